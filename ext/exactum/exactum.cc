// The Exactum class: decimal records wrapped in typed data objects, made
// from text, with the arithmetic operators between decimals and the text
// forms.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "exactum_engine.h"

extern "C" KX_EXPORT VALUE kx_cExactum;
VALUE kx_cExactum;

namespace {

void Exactum_delete(void *pv) { VpFree(static_cast<Real *>(pv)); }

size_t Exactum_memsize(const void *ptr) {
    const Real *pv = static_cast<const Real *>(ptr);
    return pv ? VpRecordSize(pv->MaxPrec) : 0;
}

const kx_data_type_t Exactum_data_type = {"Exactum", {nullptr, Exactum_delete, Exactum_memsize, {}}, nullptr, nullptr};

// Wraps pv in a new object of klass; the object owns the record from here on.
VALUE wrap(Real *pv, VALUE klass) {
    VALUE obj = kx_data_typed_object_alloc(klass, pv, &Exactum_data_type);
    pv->obj = obj;
    return obj;
}

Real *VpNewKxClass(size_t digits, const char *text, VALUE klass) {
    RealHolder pv(VpAlloc(digits, text));
    wrap(pv, klass);
    return pv.release();
}

Real *VpCreateKxObject(size_t digits, const char *text) { return VpNewKxClass(digits, text, kx_cExactum); }

Real *get_record(VALUE self) { return static_cast<Real *>(kx_check_typeddata(self, &Exactum_data_type)); }

// A copy of x's record in dst (resized to x's capacity), keeping dst's object.
Real *VpCopy(Real *dst, const Real *x) {
    size_t bytes = VpRecordSize(x->MaxPrec);
    VALUE obj = dst ? dst->obj : 0;
    dst = static_cast<Real *>(VpMemRealloc(dst, bytes));
    std::memcpy(dst, x, bytes);
    dst->obj = obj;
    return dst;
}

// Reports NaN and infinite results by the exception mode; the record's object.
VALUE ToValue(Real *p) {
    if (VpIsNaN(p)) VpException(VP_EXCEPTION_NaN, "Computation results to 'NaN'(Not a Number)", 0);
    else if (VpIsPosInf(p)) VpException(VP_EXCEPTION_INFINITY, "Computation results to 'Infinity'", 0);
    else if (VpIsNegInf(p)) VpException(VP_EXCEPTION_INFINITY, "Computation results to '-Infinity'", 0);
    return p->obj;
}

size_t positive_int(VALUE v) {
    kx_check_type(v, T_FIXNUM);
    long n = FIX2LONG(v);
    if (n < 0) kx_raise(kx_eArgError, "argument must be positive");
    return static_cast<size_t>(n);
}

// The record made from value (an Exactum or decimal text) and the digits.
Real *Exactum_new(int argc, const VALUE *argv) {
    VALUE value, digits;
    kx_scan_args(argc, argv, "11", &value, &digits);
    size_t mf = argc > 1 ? positive_int(digits) : 0;
    if (kx_typeddata_is_kind_of(value, &Exactum_data_type)) return get_record(value);
    const char *text = kx_string_value_cstr(&value);
    return VpAlloc(mf, text);
}

VALUE Exactum_s_allocate(VALUE klass) { return VpNewKxClass(0, nullptr, klass)->obj; }

VALUE Exactum_initialize(int argc, const VALUE *argv, VALUE self) {
    Real *pv = get_record(self);
    Real *x = Exactum_new(argc, argv);
    if (x->obj) {
        pv = VpCopy(pv, x);
    } else {
        RealHolder fresh(x);
        ToValue(x);
        VpFree(pv);
        pv = fresh.release();
    }
    DATA_PTR(self) = pv;
    pv->obj = self;
    ToValue(pv);
    return self;
}

VALUE Exactum_global_new(int argc, const VALUE *argv, VALUE) {
    Real *x = Exactum_new(argc, argv);
    RealHolder owned(x->obj ? VpCopy(nullptr, x) : x);
    ToValue(owned);
    wrap(owned, kx_cExactum);
    return owned.release()->obj;
}

VALUE Exactum_initialize_copy(VALUE self, VALUE other) {
    Real *pv = get_record(self), *x = get_record(other);
    if (self != other) {
        DATA_PTR(self) = VpCopy(pv, x);
    }
    return self;
}

Real *operand(VALUE v) {
    if (!kx_typeddata_is_kind_of(v, &Exactum_data_type)) {
        kx_raise(kx_eTypeError, "%s can't be coerced into Exactum", KSTRING_PTR(kx_class_name(kx_class_of(v))));
    }
    return get_record(v);
}

// max(a.Prec, b.Prec) + |a.exponent − b.exponent| words, or 0 when either is not finite.
size_t add_sub_words(const Real *a, const Real *b) {
    if (!VpIsDef(a) || !VpIsDef(b)) return 0;
    int64_t shift = static_cast<int64_t>(a->exponent) - b->exponent;
    return std::max(a->Prec, b->Prec) + static_cast<size_t>(shift < 0 ? -shift : shift);
}

VALUE add_sub(VALUE self, VALUE r, int operation) {
    Real *a = get_record(self), *b = operand(r);
    if (VpIsNaN(b)) return b->obj;
    if (VpIsNaN(a)) return a->obj;
    size_t mx = add_sub_words(a, b);
    Real *c = VpCreateKxObject(mx ? mx * (BASE_FIG + 1) : BASE_FIG + 1, "0");
    VpAddSub(c, a, b, operation);
    return ToValue(c);
}

VALUE Exactum_add(VALUE self, VALUE r) { return add_sub(self, r, 1); }
VALUE Exactum_sub(VALUE self, VALUE r) { return add_sub(self, r, -1); }

VALUE Exactum_mult(VALUE self, VALUE r) {
    Real *a = get_record(self), *b = operand(r);
    Real *c = VpCreateKxObject((a->Prec + b->Prec) * (BASE_FIG + 1), "0");
    VpMult(c, a, b);
    return ToValue(c);
}

VALUE Exactum_div(VALUE self, VALUE r) {
    Real *a = get_record(self), *b = operand(r);
    auto span = [](const Real *x) { return x->Prec + static_cast<size_t>(std::abs(static_cast<int64_t>(x->exponent))); };
    size_t q = (std::max(span(a), span(b)) + 1) * BASE_FIG;
    Real *c = VpCreateKxObject(q, "#0");
    RealHolder rem(VpAlloc((q + 1) * 2 + 10, "#0"));
    VpDivd(c, rem, a, b);
    if (VpHasVal(b)) {
        VpInternalRound(c, 0, c->frac[c->Prec - 1], static_cast<uint64_t>(BASE) * rem->frac[0] / b->frac[0]);
    }
    return ToValue(c);
}

VALUE Exactum_to_s(int argc, const VALUE *argv, VALUE self) {
    VALUE format;
    kx_scan_args(argc, argv, "01", &format);
    Real *vp = get_record(self);
    int fPlus = 0;
    bool plain = false;
    size_t group = 0;
    if (argc > 0) {
        if (KX_TYPE_P(format, T_STRING)) {
            kx_string_value(&format);
            const char *s = KSTRING_PTR(format);
            if (*s == ' ') fPlus = 1, ++s;
            else if (*s == '+') fPlus = 2, ++s;
            for (; *s; ++s) {
                if (kx_isspace(static_cast<unsigned char>(*s))) continue;
                if (*s >= '0' && *s <= '9') {
                    group = group * 10 + static_cast<size_t>(*s - '0');
                    continue;
                }
                if (*s == 'F' || *s == 'f') plain = true;
                break;
            }
        } else {
            group = positive_int(format);
        }
    }
    size_t nc = VpNumOfChars(vp, plain ? "F" : "E");
    if (group > 0) nc += (nc + group - 1) / group + 1;
    VALUE str = kx_str_new(nullptr, static_cast<long>(nc));
    char *buf = KSTRING_PTR(str);
    if (plain) VpToFString(vp, buf, group, fPlus);
    else VpToString(vp, buf, group, fPlus);
    kx_str_resize(str, static_cast<long>(std::strlen(buf)));
    return str;
}

}  // namespace

extern "C" KX_EXPORT void Init_exactum(void) {
    VpInit(BASE);
    kx_cExactum = kx_define_class("Exactum", kx_cNumeric);
    kx_define_alloc_func(kx_cExactum, Exactum_s_allocate);
    kx_define_global_function("Exactum", KX_METHOD_FUNC(Exactum_global_new), -1);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(Exactum_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(Exactum_initialize_copy), 1},
        {"to_s", KX_METHOD_FUNC(Exactum_to_s), -1},
        {"+", KX_METHOD_FUNC(Exactum_add), 1},
        {"-", KX_METHOD_FUNC(Exactum_sub), 1},
        {"*", KX_METHOD_FUNC(Exactum_mult), 1},
        {"/", KX_METHOD_FUNC(Exactum_div), 1},
    };
    kx_define_methods(kx_cExactum, methods, std::size(methods));
}
