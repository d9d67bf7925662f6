// The Exactum class: decimal records wrapped in typed data objects, their
// construction from text and other numbers, the class methods over the
// per-thread modes, marshalling, conversions, and Init_exactum.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "exactum_internal.h"

// Ties the decimal engine's Real records to host objects. A typed data object owns one record and
// the record points back through obj; a record without an object belongs to the code holding it
// until wrap hands it over or VpFree releases it. Input of other types goes through Exactum_new
// for construction and GetVpValueWithPrec for operands, and ToValue reports NaN and infinities
// before it returns a record's object. Init_exactum interns the ids and starts the engine before
// it creates the class and its constants.
VALUE exactum_cExactum;

namespace {

ID id_up, id_down, id_truncate, id_half_up, id_default, id_half_down, id_half_even, id_banker, id_ceiling,
    id_ceil, id_floor, id_to_r, id_eq, id_div, id_to_i, id_pow, id_mul;

void Exactum_delete(void *pv) { VpFree(static_cast<Real *>(pv)); }

size_t Exactum_memsize(const void *ptr) {
    const Real *pv = static_cast<const Real *>(ptr);
    return pv ? VpRecordSize(pv->MaxPrec) : 0;
}

const kx_data_type_t Exactum_data_type = {"Exactum", {nullptr, Exactum_delete, Exactum_memsize, {}}, nullptr, nullptr};

// Wraps pv in a new object of klass; the object owns the record from here on.
VALUE wrap(Real *pv, VALUE klass) {
    VALUE obj = kx_data_typed_object_alloc(klass, pv, &Exactum_data_type);
    // The back pointer lets engine code return p->obj directly, and callers test it to learn
    // whether a record already has an owner.
    pv->obj = obj;
    return obj;
}

// Finite records pass silently. The always flag goes on to VpException: 0 on the result paths, 1
// from Exactum_check_num, used where a special value has no answer, as in to_i and to_r.
void report_specials(const Real *p, int always) {
    if (VpIsNaN(p)) VpException(VP_EXCEPTION_NaN, "Computation results to 'NaN'(Not a Number)", always);
    else if (VpIsPosInf(p)) VpException(VP_EXCEPTION_INFINITY, "Computation results to 'Infinity'", always);
    else if (VpIsNegInf(p)) VpException(VP_EXCEPTION_INFINITY, "Computation results to '-Infinity'", always);
}

Real *integer_record(VALUE v) {
    if (FIXNUM_P(v)) {
        // The longest 64-bit value, -9223372036854775808, takes 20 characters and a terminator.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%ld", FIX2LONG(v));
        return VpCreateKxObject(2 * BASE_FIG + 1, buf);
    }
    VALUE text = kx_big2str(v, 10);
    return VpCreateKxObject(static_cast<size_t>(KSTRING_LEN(text)) + 10, KSTRING_PTR(text));
}

[[noreturn]] void without_precision(VALUE v) {
    kx_raise(kx_eArgError, "%s can't be coerced into Exactum without a precision", kx_obj_classname(v));
}

// The record made from value (and the optional digits) for new and Exactum().
Real *Exactum_new(int argc, const VALUE *argv) {
    // Two kinds of record come back, told apart by obj: one that an object already owns, for an
    // Exactum or a converted number, and a bare one parsed from text, which the caller must wrap
    // or free.
    VALUE value, digits;
    kx_scan_args(argc, argv, "11", &value, &digits);
    long mf = argc > 1 ? static_cast<long>(GetPositiveInt(digits)) : 0;
    if (is_kind_of_Exactum(value)) return GetRecord(value);
    switch (kx_type(value)) {
    case T_FIXNUM:
    case T_BIGNUM: return GetVpValue(value, true);
    case T_FLOAT:
        // Asking a double for more than DBLE_FIG digits is refused; Rationals skip this limit and
        // share the check that a precision was given.
        if (mf > DBLE_FIG) kx_raise(kx_eArgError, "precision too large.");
        [[fallthrough]];
    case T_RATIONAL:
        if (NIL_P(digits)) kx_raise(kx_eArgError, "can't omit precision for a %s.", kx_class2name(kx_class_of(value)));
        return GetVpValueWithPrec(value, mf, true);
    default: break;
    }
    const char *text = kx_string_value_cstr(&value);
    return VpAlloc(static_cast<size_t>(mf), text);
}

// Gives the object a record from the start, so GetRecord has something to return before initialize
// runs.
VALUE Exactum_s_allocate(VALUE klass) { return VpNewKxClass(0, nullptr, klass)->obj; }

VALUE Exactum_initialize(int argc, const VALUE *argv, VALUE self) {
    Real *pv = GetRecord(self);
    Real *x = Exactum_new(argc, argv);
    VALUE keep = x->obj;
    // An owned record is copied, never taken over, since its object will free it. VpCopy may move
    // pv, hence the assignment.
    if (x->obj) {
        ToValue(x);
        pv = VpCopy(pv, x);
    } else {
        // The holder frees the new record if reporting raises; only after that is the old one
        // given up, so a raise leaves self as it was.
        RealHolder fresh(x);
        report_specials(x, 0);
        VpFree(pv);
        pv = fresh.release();
    }
    // Keeps the source object from being collected while its record is still being read.
    KB_GC_GUARD(keep);
    DATA_PTR(self) = pv;
    pv->obj = self;
    return self;
}

VALUE Exactum_global_new(int argc, const VALUE *argv, VALUE) {
    Real *x = Exactum_new(argc, argv);
    VALUE keep = x->obj;
    // A borrowed record is duplicated so the result never shares storage with the argument.
    RealHolder owned(x->obj ? VpCopy(nullptr, x) : x);
    report_specials(owned, 0);
    KB_GC_GUARD(keep);
    // Released before wrapping because a failed object allocation frees the record itself; a
    // holder still in charge would free it twice.
    Real *p = owned.release();
    return wrap(p, exactum_cExactum);
}

VALUE Exactum_initialize_copy(VALUE self, VALUE other) {
    Real *pv = GetRecord(self), *x = GetRecord(other);
    // Copying a record onto itself would read from memory that the realloc in VpCopy may already
    // have released.
    if (self != other) DATA_PTR(self) = VpCopy(pv, x);
    return self;
}

VALUE Exactum_mode(int argc, const VALUE *argv, VALUE) {
    VALUE which, val;
    kx_scan_args(argc, argv, "11", &which, &val);
    kx_check_type(which, T_FIXNUM);
    long f = FIX2LONG(which);
    if (f & VP_EXCEPTION_ALL) {
        if (argc < 2) return INT2FIX(VpGetException());
        if (val != Qtrue && val != Qfalse) kx_raise(kx_eArgError, "second argument must be true or false");
        for (unsigned short code : {VP_EXCEPTION_INFINITY, VP_EXCEPTION_NaN, VP_EXCEPTION_UNDERFLOW,
                                    VP_EXCEPTION_ZERODIVIDE}) {
            if (!(f & code)) continue;
            // Read afresh for each code, so a mask naming several exceptions accumulates its
            // changes instead of keeping only the last.
            unsigned short mode = VpGetException();
            VpSetException(static_cast<unsigned short>(val == Qtrue ? mode | code : mode & ~code));
        }
        return INT2FIX(VpGetException());
    }
    if (f == VP_ROUND_MODE) {
        if (argc < 2) return INT2FIX(VpGetRoundMode());
        return INT2FIX(VpSetRoundMode(check_rounding_mode(val)));
    }
    kx_raise(kx_eTypeError, "first argument for Exactum#mode invalid");
}

VALUE Exactum_limit(int argc, const VALUE *argv, VALUE) {
    VALUE n;
    kx_scan_args(argc, argv, "01", &n);
    VALUE previous = SIZET2NUM(VpGetPrecLimit());
    if (argc > 0 && !NIL_P(n)) VpSetPrecLimit(GetPositiveInt(n));
    return previous;
}

VALUE Exactum_double_fig(VALUE) { return INT2FIX(decimal_double_figures()); }
VALUE Exactum_version(VALUE) { return kx_str_new_cstr("1.1.0"); }

VALUE yield_nil(VALUE) { return kx_yield(Qnil); }

// Runs the block and puts the setting back afterwards, also after a raise
// or a non-local exit.
template <typename Get, typename Set>
VALUE with_setting_saved(Get get, Set set) {
    auto saved = get();
    int state = 0;
    // kx_protect turns a raise or break in the block into a non-zero state, which lets the restore
    // run before kx_jump_tag carries on with the exit.
    VALUE result = kx_protect(yield_nil, Qnil, &state);
    set(saved);
    if (state) kx_jump_tag(state);
    return result;
}

VALUE Exactum_save_exception_mode(VALUE) { return with_setting_saved(VpGetException, VpSetException); }
VALUE Exactum_save_rounding_mode(VALUE) { return with_setting_saved(VpGetRoundMode, VpSetRoundMode); }
VALUE Exactum_save_limit(VALUE) { return with_setting_saved(VpGetPrecLimit, VpSetPrecLimit); }

VALUE Exactum_prec(VALUE self) {
    Real *p = GetRecord(self);
    // Records count in words of BASE_FIG digits, so both figures are multiples of BASE_FIG: digits
    // in use, then capacity.
    return kx_assoc_new(SIZET2NUM(p->Prec * BASE_FIG), SIZET2NUM(p->MaxPrec * BASE_FIG));
}

VALUE Exactum_hash(VALUE self) {
    const Real *p = GetRecord(self);
    // +0 and −0 are eql?, so they hash alike.
    int16_t sign = VpIsZero(p) ? int16_t{VP_SIGN_POSITIVE_ZERO} : p->sign;
    uintptr_t hash = static_cast<uintptr_t>(static_cast<intptr_t>(sign));
    // Only for the signs 2 and -2 do digits and exponent take part; other values hash by their
    // sign alone.
    if (hash == 2 || hash == static_cast<uintptr_t>(-2)) {
        hash ^= kx_memhash(p->frac, static_cast<long>(p->Prec * sizeof(uint32_t)));
        hash += static_cast<uintptr_t>(static_cast<intptr_t>(p->exponent));
    }
    // Shifting left and back drops the top bit, leaving a value from -2**62 to 2**62-1 that fits a
    // fixnum on a 64-bit host.
    return INT2FIX(static_cast<intptr_t>(hash << 1) >> 1);
}

VALUE Exactum_dump(int argc, const VALUE *argv, VALUE self) {
    VALUE unused;
    kx_scan_args(argc, argv, "01", &unused);
    Real *vp = GetRecord(self);
    // The dump reads as capacity in digits, a colon, then the number's text. The 50 extra bytes
    // cover the prefix, at most 20 digits and a colon, and the terminator.
    size_t room = VpNumOfChars(vp, "E") + 50;
    VALUE dump = kx_str_new(nullptr, static_cast<long>(room));
    char *buf = KSTRING_PTR(dump);
    int n = std::snprintf(buf, room, "%zu:", vp->MaxPrec * BASE_FIG);
    VpToString(vp, buf + n, 0, 0);
    kx_str_resize(dump, static_cast<long>(std::strlen(buf)));
    return dump;
}

// The digit count of a marshalled decimal is capped far above any record
// the engine makes from text, so a hostile count cannot ask for a huge or
// wrapped allocation.
constexpr size_t MAX_LOAD_DIGITS = SIZE_MAX / 64;

VALUE Exactum_load(VALUE klass, VALUE str) {
    kx_string_value(&str);
    kx_check_safe_obj(str);
    const char *s = KSTRING_PTR(str), *end = s + KSTRING_LEN(str);
    size_t m = 0;
    for (; s < end && *s != ':'; ++s) {
        // Checking m before the multiplication keeps it from wrapping: at most SIZE_MAX / 64 times
        // 10 plus 9 still fits.
        if (!kx_isdigit(static_cast<unsigned char>(*s)) || m > MAX_LOAD_DIGITS)
            kx_raise(kx_eTypeError, "load failed: invalid character in the marshaled string");
        m = m * 10 + static_cast<size_t>(*s - '0');
    }
    // Steps over the colon; input without one has been read entirely as the count and leaves empty
    // text.
    if (s < end) ++s;
    if (m > static_cast<size_t>(BASE_FIG)) m -= BASE_FIG;
    std::string text(s, static_cast<size_t>(end - s));
    Real *pv = VpNewKxClass(m, text.c_str(), klass);
    // From digits to words. A dump of 4 words arrives as 4 * BASE_FIG digits, becomes 3 words
    // after the subtraction, and the m + 1 below restores the cap of 4.
    m /= BASE_FIG;
    // Lowering the capacity to the dumped one never drops words in use.
    if (m && pv->MaxPrec > m) pv->MaxPrec = std::max(m + 1, pv->Prec);
    return ToValue(pv);
}

// The digits of p as an Integer times the power of ten that places them.
VALUE significand_and_shift(Real *p, long &shift) {
    VALUE parts = Exactum_split(p->obj);
    // Element 1 of the split holds the digits as text without a sign, which is why the sign is
    // applied afterwards.
    VALUE digits = KARRAY_PTR(parts)[1];
    VALUE numerator = kx_funcall(digits, id_to_i, 0);
    if (VpGetSign(p) < 0) numerator = kx_funcall(numerator, id_mul, 1, INT2FIX(-1));
    // For 12.345 the digits are 12345 and the exponent is 2, so shift is 2 - 5 = -3 and the value
    // is 12345 * 10**-3.
    shift = static_cast<long>(VpExponent10(p)) - KSTRING_LEN(digits);
    return numerator;
}

VALUE Exactum_to_r(VALUE self) {
    Real *p = GetRecord(self);
    Exactum_check_num(p);
    long shift;
    VALUE numerator = significand_and_shift(p, shift);
    // A negative shift goes into the denominator: -0.5 has digits 5 and exponent 0, so it becomes
    // Rational(-5, 10).
    if (shift < 0) return kx_Rational(numerator, kx_funcall(INT2FIX(10), id_pow, 1, LONG2FIX(-shift)));
    return kx_Rational(kx_funcall(numerator, id_mul, 1, kx_funcall(INT2FIX(10), id_pow, 1, LONG2FIX(shift))),
                       INT2FIX(1));
}

VALUE Exactum_to_f(VALUE self) {
    Real *p = GetRecord(self);
    double d;
    ptrdiff_t e;
    // A return other than 1 means d is already the final answer.
    if (VpVtoD(&d, &e, p) != 1) return DBL2NUM(d);
    bool overflow = false, underflow = false;
    // Exponents far outside a double's range are settled here without making text; the BASE_FIG
    // margin leaves borderline ones to strtod.
    if (e > 308 + BASE_FIG) overflow = true;
    else if (e < -307 - BASE_FIG) underflow = true;
    else {
        std::string buf(VpNumOfChars(p, "E"), '\0');
        VpToString(p, buf.data(), 0, 0);
        // strtod does not clear errno on success, so an old ERANGE would be mistaken for a new
        // one.
        errno = 0;
        d = std::strtod(buf.c_str(), nullptr);
        if (errno == ERANGE) {
            // A tiny non-zero result can carry ERANGE too; it sets neither flag and is returned as
            // the denormal it is.
            if (d == 0.0) underflow = true;
            else if (std::fabs(d) >= HUGE_VAL) overflow = true;
        }
        if (!overflow && !underflow) return DBL2NUM(d);
    }
    if (overflow) {
        VpException(VP_EXCEPTION_INFINITY, "Exactum to Float conversion", 0);
        // Reached only when VpException returns instead of raising; the sign of the decimal
        // carries over to the infinity, and below to the zero.
        return DBL2NUM(p->sign >= 0 ? VpGetDoublePosInf() : VpGetDoubleNegInf());
    }
    VpException(VP_EXCEPTION_UNDERFLOW, "Exactum to Float conversion", 0);
    return DBL2NUM(p->sign >= 0 ? 0.0 : VpGetDoubleNegZero());
}

VALUE Exactum_coerce(VALUE self, VALUE other) {
    // A Float operand pulls self down to Float, so mixed arithmetic of that kind runs in doubles.
    if (KX_TYPE_P(other, T_FLOAT)) return kx_assoc_new(other, kx_funcall(self, kx_intern("to_f"), 0));
    Real *p = GetRecord(self);
    // A Rational may have no finite decimal form, so it is converted with as many digits as self
    // has in use.
    Real *b = KX_TYPE_P(other, T_RATIONAL) ? GetVpValueWithPrec(other, static_cast<long>(p->Prec * BASE_FIG), true)
                                           : GetVpValue(other, true);
    return kx_assoc_new(b->obj, self);
}

VALUE Exactum_sign(VALUE self) { return INT2FIX(GetRecord(self)->sign); }
VALUE Exactum_IsNaN(VALUE self) { return VpIsNaN(GetRecord(self)) ? Qtrue : Qfalse; }
VALUE Exactum_IsInfinite(VALUE self) {
    Real *p = GetRecord(self);
    return VpIsPosInf(p) ? INT2FIX(1) : VpIsNegInf(p) ? INT2FIX(-1) : Qnil;
}
VALUE Exactum_IsFinite(VALUE self) {
    Real *p = GetRecord(self);
    return VpIsNaN(p) || VpIsInf(p) ? Qfalse : Qtrue;
}

}  // namespace

Real *VpNewKxClass(size_t digits, const char *text, VALUE klass) {
    Real *pv = VpAlloc(digits, text);
    wrap(pv, klass);  // frees the record itself when the object cannot be made
    return pv;
}

Real *VpCreateKxObject(size_t digits, const char *text) { return VpNewKxClass(digits, text, exactum_cExactum); }

Real *GetRecord(VALUE self) { return static_cast<Real *>(kx_check_typeddata(self, &Exactum_data_type)); }

bool is_kind_of_Exactum(VALUE v) { return kx_typeddata_is_kind_of(v, &Exactum_data_type); }

Real *VpCopy(Real *dst, const Real *src) {
    size_t bytes = VpRecordSize(src->MaxPrec);
    // Saved first, since the memcpy overwrites obj with the source's owner. A null dst yields an
    // unowned copy. Callers must use the returned pointer, as the realloc may move the record.
    VALUE obj = dst ? dst->obj : 0;
    dst = static_cast<Real *>(VpMemRealloc(dst, bytes));
    std::memcpy(dst, src, bytes);
    dst->obj = obj;
    return dst;
}

VALUE ToValue(Real *p) {
    report_specials(p, 0);
    return p->obj;
}

VALUE WrapRecord(Real *p) {
    wrap(p, exactum_cExactum);  // when the object cannot be made, the host frees the record
    return ToValue(p);
}

void ReportSpecials(const Real *p) { report_specials(p, 0); }

void Exactum_check_num(const Real *p) { report_specials(p, 1); }

// Converts step by step until v is an Exactum: a Float becomes a Rational, a Rational becomes a
// quotient. With prec 2, 0.5 turns into 1/2, then 1.div(2, 2), whose decimal result ends the loop.
// A prec of -1 means none was given, and a failure raises under must or else returns null.
Real *GetVpValueWithPrec(VALUE v, long prec, bool must) {
    VALUE first_rational = Qundef;
    for (;;) {
        if (is_kind_of_Exactum(v)) return GetRecord(v);
        switch (kx_type(v)) {
        case T_FIXNUM:
        case T_BIGNUM: return integer_record(v);
        case T_FLOAT:
            if (prec < 0) {
                if (must) without_precision(v);
                return nullptr;
            }
            if (prec > DBLE_FIG) break;
            v = kx_funcall(v, id_to_r, 0);
            continue;
        case T_RATIONAL: {
            if (prec < 0) {
                if (must) without_precision(v);
                return nullptr;
            }
            // Meeting the same Rational again means the division made no progress; leaving the
            // switch reports failure instead of looping forever.
            if (first_rational == Qundef) first_rational = v;
            else if (first_rational == v) break;
            Real *num = GetVpValueWithPrec(KRATIONAL(v)->num, -1, must);
            if (!num) return nullptr;
            VALUE keep = first_rational;
            v = kx_funcall(num->obj, id_div, 2, KRATIONAL(v)->den, LONG2NUM(prec));
            KB_GC_GUARD(keep);
            continue;
        }
        default: break;
        }
        if (must) cannot_be_coerced_into_Exactum(kx_eTypeError, v);
        return nullptr;
    }
}

Real *GetVpValue(VALUE v, bool must) { return GetVpValueWithPrec(v, -1, must); }

void cannot_be_coerced_into_Exactum(VALUE exc, VALUE v) {
    // Values such as nil are named by inspection and others by class; the copy below keeps the
    // append from changing a shared class name string.
    VALUE text = SPECIAL_CONST_P(v) ? kx_inspect(v) : kx_class_name(kx_class_of(v));
    VALUE message = kx_str_dup(text);
    kx_str_cat_cstr(message, " can't be coerced into Exactum");
    kx_exc_raise(kx_exc_new3(exc, message));
}

unsigned short check_rounding_mode(VALUE v) {
    if (SYMBOL_P(v)) {
        ID id = kx_sym2id(v);
        if (id == id_up) return VP_ROUND_UP;
        if (id == id_down || id == id_truncate) return VP_ROUND_DOWN;
        if (id == id_half_up || id == id_default) return VP_ROUND_HALF_UP;
        if (id == id_half_down) return VP_ROUND_HALF_DOWN;
        if (id == id_half_even || id == id_banker) return VP_ROUND_HALF_EVEN;
        if (id == id_ceiling || id == id_ceil) return VP_ROUND_CEIL;
        if (id == id_floor) return VP_ROUND_FLOOR;
        kx_raise(kx_eArgError, "invalid rounding mode");
    }
    kx_check_type(v, T_FIXNUM);
    unsigned short mode = static_cast<unsigned short>(FIX2LONG(v));
    if (!VpIsRoundMode(mode)) kx_raise(kx_eArgError, "invalid rounding mode");
    return mode;
}

size_t GetPositiveInt(VALUE v) {
    kx_check_type(v, T_FIXNUM);
    long n = FIX2LONG(v);
    // Only negatives are refused; zero passes.
    if (n < 0) kx_raise(kx_eArgError, "argument must be positive");
    return static_cast<size_t>(n);
}

VALUE Exactum_to_i(VALUE self) {
    Real *p = GetRecord(self);
    Exactum_check_num(p);
    ptrdiff_t e = VpExponent10(p);
    // An exponent of 0 or less means a magnitude below 1: 0.5 has exponent 0 and truncates to 0.
    if (e <= 0) return INT2FIX(0);
    // The whole integer part sits in the first word, so big integers are avoided. Widening to long
    // first keeps a negative sign from wrapping in the word's unsigned type.
    if (e <= BASE_FIG) return LONG2NUM(static_cast<long>(VpGetSign(p)) * p->frac[0]);
    long shift;
    VALUE numerator = significand_and_shift(p, shift);
    VALUE result;
    if (shift < 0) {
        // Truncation toward zero, as for the small values: divide the magnitude.
        VALUE divisor = kx_funcall(INT2FIX(10), id_pow, 1, LONG2FIX(-shift));
        bool negative = VpGetSign(p) < 0;
        // A flooring division would take -12345 by 1000 to -13; dividing 12345 and negating gives
        // -12.
        if (negative) numerator = kx_funcall(numerator, id_mul, 1, INT2FIX(-1));
        result = kx_funcall(numerator, id_div, 1, divisor);
        if (negative) result = kx_funcall(result, id_mul, 1, INT2FIX(-1));
    } else {
        result = kx_funcall(numerator, id_mul, 1, kx_funcall(INT2FIX(10), id_pow, 1, LONG2FIX(shift)));
    }
    // An enormous power of ten may come back as an infinite Float instead of an Integer.
    if (KX_TYPE_P(result, T_FLOAT)) kx_raise(kx_eFloatDomainError, "Infinity");
    return result;
}

extern "C" KX_EXPORT void Init_exactum(void) {
    struct {
        ID *id;
        const char *name;
    } names[] = {{&id_up, "up"},           {&id_down, "down"},         {&id_truncate, "truncate"},
                 {&id_half_up, "half_up"}, {&id_default, "default"},   {&id_half_down, "half_down"},
                 {&id_half_even, "half_even"}, {&id_banker, "banker"}, {&id_ceiling, "ceiling"},
                 {&id_ceil, "ceil"},       {&id_floor, "floor"},       {&id_to_r, "to_r"},
                 {&id_eq, "=="},           {&id_div, "div"},           {&id_to_i, "to_i"},
                 {&id_pow, "**"},          {&id_mul, "*"}};
    // Runs before anything can ask for a conversion or a rounding mode by symbol, since both
    // depend on these ids.
    for (auto &n : names) *n.id = kx_intern(n.name);
    VpInit(BASE);
    exactum_cExactum = kx_define_class("Exactum", kx_cNumeric);
    kx_define_alloc_func(exactum_cExactum, Exactum_s_allocate);
    kx_define_global_function("Exactum", KX_METHOD_FUNC(Exactum_global_new), -1);

    static const kx_method_def class_methods[] = {
        {"mode", KX_METHOD_FUNC(Exactum_mode), -1},
        {"limit", KX_METHOD_FUNC(Exactum_limit), -1},
        {"double_fig", KX_METHOD_FUNC(Exactum_double_fig), 0},
        {"_load", KX_METHOD_FUNC(Exactum_load), 1},
        {"ver", KX_METHOD_FUNC(Exactum_version), 0},
        {"save_exception_mode", KX_METHOD_FUNC(Exactum_save_exception_mode), 0},
        {"save_rounding_mode", KX_METHOD_FUNC(Exactum_save_rounding_mode), 0},
        {"save_limit", KX_METHOD_FUNC(Exactum_save_limit), 0},
    };
    kx_define_singleton_methods(exactum_cExactum, class_methods, std::size(class_methods));

    static const std::pair<const char *, long> constants[] = {
        {"BASE", BASE},
        {"EXCEPTION_ALL", VP_EXCEPTION_ALL},
        {"EXCEPTION_NaN", VP_EXCEPTION_NaN},
        {"EXCEPTION_INFINITY", VP_EXCEPTION_INFINITY},
        {"EXCEPTION_UNDERFLOW", VP_EXCEPTION_UNDERFLOW},
        {"EXCEPTION_OVERFLOW", VP_EXCEPTION_OVERFLOW},
        {"EXCEPTION_ZERODIVIDE", VP_EXCEPTION_ZERODIVIDE},
        {"ROUND_MODE", VP_ROUND_MODE},
        {"ROUND_UP", VP_ROUND_UP},
        {"ROUND_DOWN", VP_ROUND_DOWN},
        {"ROUND_HALF_UP", VP_ROUND_HALF_UP},
        {"ROUND_HALF_DOWN", VP_ROUND_HALF_DOWN},
        {"ROUND_CEILING", VP_ROUND_CEIL},
        {"ROUND_FLOOR", VP_ROUND_FLOOR},
        {"ROUND_HALF_EVEN", VP_ROUND_HALF_EVEN},
        {"SIGN_NaN", VP_SIGN_NaN},
        {"SIGN_POSITIVE_ZERO", VP_SIGN_POSITIVE_ZERO},
        {"SIGN_NEGATIVE_ZERO", VP_SIGN_NEGATIVE_ZERO},
        {"SIGN_POSITIVE_FINITE", VP_SIGN_POSITIVE_FINITE},
        {"SIGN_NEGATIVE_FINITE", VP_SIGN_NEGATIVE_FINITE},
        {"SIGN_POSITIVE_INFINITE", VP_SIGN_POSITIVE_INFINITE},
        {"SIGN_NEGATIVE_INFINITE", VP_SIGN_NEGATIVE_INFINITE},
    };
    for (auto &c : constants) kx_define_const(exactum_cExactum, c.first, LONG2NUM(c.second));
    for (const char *special : {"+Infinity", "NaN"}) {
        VALUE arg = kx_str_new_cstr(special);
        // Goes through the ordinary constructor, so the engine and the class must be ready by now.
        kx_define_const(exactum_cExactum, special[0] == '+' ? "INFINITY" : "NAN", Exactum_global_new(1, &arg, Qnil));
    }

    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(Exactum_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(Exactum_initialize_copy), 1},
        {"precs", KX_METHOD_FUNC(Exactum_prec), 0},
        {"hash", KX_METHOD_FUNC(Exactum_hash), 0},
        {"to_i", KX_METHOD_FUNC(Exactum_to_i), 0},
        {"to_int", KX_METHOD_FUNC(Exactum_to_i), 0},
        {"to_r", KX_METHOD_FUNC(Exactum_to_r), 0},
        {"to_f", KX_METHOD_FUNC(Exactum_to_f), 0},
        {"coerce", KX_METHOD_FUNC(Exactum_coerce), 1},
        {"sign", KX_METHOD_FUNC(Exactum_sign), 0},
        {"nan?", KX_METHOD_FUNC(Exactum_IsNaN), 0},
        {"infinite?", KX_METHOD_FUNC(Exactum_IsInfinite), 0},
        {"finite?", KX_METHOD_FUNC(Exactum_IsFinite), 0},
        {"_dump", KX_METHOD_FUNC(Exactum_dump), -1},
    };
    kx_define_methods(exactum_cExactum, methods, std::size(methods));
    init_exactum_operations(exactum_cExactum);
    init_exactum_math(exactum_cExactum);

}
