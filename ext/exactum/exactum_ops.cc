// Exactum arithmetic, comparison, rounding and text methods.  Each converts
// its operand into a record, sizes the result record, runs the engine and
// returns the result through ToValue; operands that do not convert go to
// the interpreter's numeric coercion.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "exactum_internal.h"

namespace {

// Exposes decimal arithmetic, comparison, rounding and formatting to the interpreter as methods of
// one class. An operator turns its operand into a record, or hands the call to coercion when it
// can't; it then allocates a result sized from the operands' word counts and exponents, and lets
// the engine fill it. The Record functions work on bare records without coercion, while the
// methods around them deal with interpreter values. Raw record pointers don't keep their objects
// alive, so guards hold converted operands until the engine has finished. init_exactum_operations
// must run first, because it fills the method ids used for coercion and registers the table.
ID id_divmod, id_remainder, id_div, id_cmp, id_eq, id_le, id_ge;

// A new result object and its record; obj keeps the record alive.
struct Result {
    VALUE obj;
    Real *p;
};

// The record comes from the interpreter-object allocator, so obj is read back from the record
// itself rather than created separately.
Result new_result(size_t digits, const char *text) {
    Real *p = VpCreateKxObject(digits, text);
    return {p->obj, p};
}

// The operand of a binary operator as a record, or null when it needs the
// interpreter's coercion.  *keep holds the object of a converted operand.
Real *binary_operand(const Real *a, VALUE r, VALUE *keep) {
    // A Float is converted at DBLE_FIG digits and a Rational at as many digits as a's words hold,
    // so a two-word a gives a Rational 18 digits. These two conversions ask for an error on
    // failure; the last one asks for null, which is what sends callers to coercion.
    Real *b;
    if (KX_TYPE_P(r, T_FLOAT)) b = GetVpValueWithPrec(r, DBLE_FIG, true);
    else if (KX_TYPE_P(r, T_RATIONAL)) b = GetVpValueWithPrec(r, static_cast<long>(a->Prec * BASE_FIG), true);
    else b = GetVpValue(r, false);
    *keep = b ? b->obj : Qnil;
    // *keep is set on both paths, to Qnil when there is no record, so a caller can guard it
    // without checking first.
    return b;
}

// Words in use plus the distance of the exponent from zero. A one-word value with exponent 3 or -3
// spans 4. The division methods use this to size their quotients.
size_t span(const Real *x) { return x->Prec + static_cast<size_t>(std::abs(static_cast<int64_t>(x->exponent))); }

// Words of a/b above the point, which an integer quotient must hold whole.
size_t integer_words(const Real *a, const Real *b) {
    // The subtraction is done in 64 bits and keeps its sign until it is tested. Exponents 5 and -2
    // give 7 words; when a has the smaller exponent the quotient needs no whole words and the
    // result is 0.
    int64_t words = static_cast<int64_t>(a->exponent) - b->exponent;
    return words > 0 ? static_cast<size_t>(words) : 0;
}

// Words of an exact sum or difference, or −1 when either operand is not finite.
ptrdiff_t GetAddSubPrec(const Real *a, const Real *b) {
    // Infinity and NaN have no digits to align, so callers must test for -1, or clamp it, before
    // using the result as a size.
    if (!VpIsDef(a) || !VpIsDef(b)) return -1;
    int64_t shift = static_cast<int64_t>(a->exponent) - b->exponent;
    // The longer operand plus the gap between exponents covers both once they are aligned. Lengths
    // 2 and 1 with exponents 1 and 0 give 2 + 1 = 3 words.
    return static_cast<ptrdiff_t>(std::max(a->Prec, b->Prec) + static_cast<size_t>(shift < 0 ? -shift : shift));
}

// operation is 1 for a sum and -1 for a difference. It is passed on to the engine and also picks
// the operator character used for coercion.
VALUE add_sub(VALUE self, VALUE r, int operation) {
    Real *a = GetRecord(self);
    VALUE keep;
    Real *b = binary_operand(a, r, &keep);
    if (!b) return kx_num_coerce_bin(self, r, operation > 0 ? '+' : '-');
    // Entered only after the operand is converted and the coercion exit has passed, because
    // coercion can run interpreter code and none may run while a settings scope is open.
    SettingsScope settings;
    // A NaN operand is itself the answer, so its existing object is returned and no result is
    // allocated. The right operand is looked at first.
    if (VpIsNaN(b)) return b->obj;
    if (VpIsNaN(a)) return a->obj;
    VALUE c = WrapRecord(RecordAddSub(a, b, operation));
    // From the conversion on, only the raw pointer b is used. Without this guard the collector
    // could free the converted operand's object, and its record with it, during the calculation.
    KB_GC_GUARD(keep);
    return c;
}

}  // namespace

// Returns a bare record that the caller owns, with no interpreter object yet. A NaN operand is
// copied rather than returned, so the result never aliases an input.
Real *RecordAddSub(const Real *a, const Real *b, int operation) {
    if (VpIsNaN(b)) return VpCopy(nullptr, b);
    if (VpIsNaN(a)) return VpCopy(nullptr, a);
    ptrdiff_t mx = GetAddSubPrec(a, b);
    // When an operand is infinite, GetAddSubPrec gives -1 and a small record is enough, since the
    // result has no digits. Otherwise one spare digit is requested per word.
    RealHolder c(VpAlloc(mx < 0 ? BASE_FIG + 1 : static_cast<size_t>(mx) * (BASE_FIG + 1), "0"));
    VpAddSub(c, a, b, operation);
    return c.release();
}

Real *RecordMult(const Real *a, const Real *b) {
    // A product has at most as many words as both factors together: two words times three fit in
    // five. The extra digit per word leaves room to spare.
    RealHolder c(VpAlloc((a->Prec + b->Prec) * (BASE_FIG + 1), "0"));
    VpMult(c, a, b);
    return c.release();
}

// Forms the full product first and rounds it once to the requested digits. Zero digits means no
// rounding of its own, which leaves the product to RecordMult under the current limit.
Real *RecordMultAt(const Real *a, const Real *b, size_t digits) {
    if (digits == 0) return RecordMult(a, b);
    RealHolder c(nullptr);
    {
        // If the limit shortened the product before the final rounding, the value would be rounded
        // twice. With half-up rounding, 2.446 cut to three digits is 2.45 and then 2.5 at two,
        // while rounding once gives 2.4.
        LimitSuspended suspended;
        c.p = RecordMult(a, b);
        ReportSpecials(c);
    }
    VpLeftRound(c, VpGetRoundMode(), static_cast<ptrdiff_t>(digits));
    return c.release();
}

// Divides with spare words beyond the requested digits, then rounds the quotient to digits. The
// remainder serves only as work space for VpDivd and is dropped when the block ends.
Real *RecordDivAt(const Real *a, const Real *b, size_t digits) {
    RealHolder c(nullptr);
    {
        LimitSuspended suspended;
        c.p = VpAlloc(digits + 2 * BASE_FIG, "0");
        size_t mx = a->Prec + b->Prec + 2;
        // The work record is sized from the quotient's actual capacity, so c must be allocated
        // first. For 20 digits, c gets 38 digits or 6 words; with one-word operands mx starts at 4
        // and is raised to 7, so the remainder is given 16 words' worth of digits.
        if (mx <= c->MaxPrec) mx = c->MaxPrec + 1;
        RealHolder res(VpAlloc((mx * 2 + 2) * BASE_FIG, "#0"));
        VpDivd(c, res, a, b);
    }
    VpLeftRound(c, VpGetRoundMode(), static_cast<ptrdiff_t>(digits));
    return c.release();
}

VALUE Exactum_add(VALUE self, VALUE r) { return add_sub(self, r, 1); }
VALUE Exactum_sub(VALUE self, VALUE r) { return add_sub(self, r, -1); }

VALUE Exactum_mult(VALUE self, VALUE r) {
    Real *a = GetRecord(self);
    VALUE keep;
    Real *b = binary_operand(a, r, &keep);
    if (!b) return kx_num_coerce_bin(self, r, '*');
    SettingsScope settings;
    VALUE c = WrapRecord(RecordMult(a, b));
    KB_GC_GUARD(keep);
    return c;
}

namespace {

VALUE Exactum_div(VALUE self, VALUE r) {
    Real *a = GetRecord(self);
    VALUE keep;
    Real *b = binary_operand(a, r, &keep);
    if (!b) return kx_num_coerce_bin(self, r, '/');
    SettingsScope settings;
    // Sized from the wider operand plus one word. For 1 / 3 both spans are 2, so the quotient gets
    // (2 + 1) * 9 = 27 digits and the remainder (27 + 1) * 2 + 10 = 66.
    size_t q = (std::max(span(a), span(b)) + 1) * BASE_FIG;
    Result c = new_result(q, "#0");
    RealHolder rem(VpAlloc((q + 1) * 2 + 10, "#0"));
    VpDivd(c.p, rem, a, b);
    if (VpHasVal(b)) {
        // The quotient is rounded using an estimate of the word that would come next, taken from
        // the leading words of the remainder and the divisor. The test above keeps divisors
        // without digits, such as zero, out of this division. Widening to 64 bits is needed
        // because BASE times a word overflows 32.
        VpInternalRound(c.p, 0, c.p->frac[c.p->Prec - 1], static_cast<uint64_t>(BASE) * rem->frac[0] / b->frac[0]);
    }
    KB_GC_GUARD(keep);
    KB_GC_GUARD(c.obj);
    return ToValue(c.p);
}

// Floor division: false when the operand needs coercion.
bool DoDivmod(VALUE self, VALUE r, VALUE *div, VALUE *mod) {
    // On true, *div and *mod hold the quotient and modulus as objects that have not yet gone
    // through ToValue; the callers do that. On false neither is set.
    Real *a = GetRecord(self);
    VALUE keep;
    Real *b = binary_operand(a, r, &keep);
    if (!b) return false;
    // NaN is settled before the zero test, so NaN divided by zero gives a pair of NaNs instead of
    // raising. An infinite dividend with a zero divisor does raise.
    if (VpIsNaN(a) || VpIsNaN(b) || (VpIsInf(a) && VpIsInf(b))) {
        *div = new_result(1, "NaN").obj;
        *mod = new_result(1, "NaN").obj;
        return true;
    }
    if (VpIsZero(b)) kx_raise(kx_eZeroDivError, "divided by 0");
    if (VpIsInf(a)) {
        Result d = new_result(1, "0");
        // The quotient stays infinite with the sign given by both operands, but no modulus can be
        // defined, so that half is NaN.
        VpSetInf(d.p, VpGetSign(a) == VpGetSign(b) ? 1 : -1);
        *div = d.obj;
        *mod = new_result(1, "NaN").obj;
        return true;
    }
    if (VpIsInf(b)) {
        *div = new_result(1, "0").obj;
        *mod = self;
        return true;
    }
    if (VpIsZero(a)) {
        *div = new_result(1, "0").obj;
        *mod = new_result(1, "0").obj;
        return true;
    }
    // integer_words joins the two spans here because the quotient is about to be cut to an
    // integer, and its whole part decides the modulus.
    size_t q = (std::max({span(a), span(b), integer_words(a, b)}) + 1) * BASE_FIG;
    Result c = new_result(q, "0");
    Result res = new_result((q + 1) * 2 + 10, "#0");
    VpDivd(c.p, res.p, a, b);
    Result d = new_result(c.p->Prec * (BASE_FIG + 1), "0");
    // The quotient is truncated toward zero and the modulus rebuilt as a - d * b, so the remainder
    // VpDivd left in res is not needed and res can be reused for the product.
    VpActiveRound(d.p, c.p, VP_ROUND_DOWN, 0);
    VpMult(res.p, d.p, b);
    // The modulus gets the words of the exact difference.
    Result m = new_result(static_cast<size_t>(std::max<ptrdiff_t>(GetAddSubPrec(a, res.p), 1)) * (BASE_FIG + 1), "0");
    VpAddSub(m.p, a, res.p, -1);
    // Truncation and floor differ only when something is left over and the signs differ; then the
    // quotient drops by one and the modulus gains b. For -7 and 2, truncation gives -3 and -1, and
    // the correction turns them into -4 and 1.
    if (!VpIsZero(m.p) && VpGetSign(a) * VpGetSign(b) < 0) {
        VpAddSub(res.p, d.p, VpOne(), -1);
        ptrdiff_t mx = GetAddSubPrec(m.p, b);
        Result ff = new_result(static_cast<size_t>(std::max<ptrdiff_t>(mx, 1)) * (BASE_FIG + 1), "0");
        VpAddSub(ff.p, m.p, b, 1);
        *div = res.obj;
        *mod = ff.obj;
    } else {
        *div = d.obj;
        *mod = m.obj;
    }
    KB_GC_GUARD(keep);
    KB_GC_GUARD(c.obj);
    return true;
}

VALUE Exactum_mod(VALUE self, VALUE r) {
    VALUE div, mod;
    // The quotient is computed as well and discarded, since the modulus depends on it. Only the
    // half that is returned goes through ToValue.
    if (!DoDivmod(self, r, &div, &mod)) return kx_num_coerce_bin(self, r, '%');
    return ToValue(GetRecord(mod));
}

VALUE Exactum_divmod(VALUE self, VALUE r) {
    VALUE div, mod;
    if (!DoDivmod(self, r, &div, &mod)) return kx_num_coerce_bin(self, r, id_divmod);
    return kx_assoc_new(ToValue(GetRecord(div)), ToValue(GetRecord(mod)));
}

VALUE Exactum_remainder(VALUE self, VALUE r) {
    // Unlike the modulus, this remainder keeps the dividend's sign. The quotient may carry digits
    // past the point, so its fraction times b is added back to what the division left over. For 7
    // and 2 the quotient is 3.5 with nothing left, and 0.5 * 2 gives 1; for -7 the same steps give
    // -1.
    Real *a = GetRecord(self);
    VALUE keep;
    Real *b = binary_operand(a, r, &keep);
    if (!b) return kx_num_coerce_bin(self, r, id_remainder);
    // Takes the larger of the operands' combined capacity and the whole words of the quotient plus
    // one, so a dividend far larger than the divisor still has its integer part covered.
    size_t q = std::max(a->MaxPrec + b->MaxPrec, integer_words(a, b) + 1) * BASE_FIG;
    Result c = new_result(q, "0");
    size_t work = (q + 1) * 2 + 10;
    Result res = new_result(work, "#0"), rr = new_result(work, "#0"), ff = new_result(work, "#0");
    VpDivd(c.p, res.p, a, b);
    Result f = new_result(c.p->Prec * (BASE_FIG + 1), "0");
    VpFrac(f.p, c.p);
    VpMult(rr.p, f.p, b);
    VpAddSub(ff.p, res.p, rr.p, 1);
    KB_GC_GUARD(keep);
    KB_GC_GUARD(c.obj);
    KB_GC_GUARD(res.obj);
    KB_GC_GUARD(rr.obj);
    KB_GC_GUARD(f.obj);
    KB_GC_GUARD(ff.obj);
    return ToValue(ff.p);
}

}  // namespace

VALUE Exactum_div2(int argc, const VALUE *argv, VALUE self) {
    VALUE b, n;
    kx_scan_args(argc, argv, "11", &b, &n);
    // Without a digit count this is floor division returning an Integer. A count of zero behaves
    // like the / operator, and a positive count gives a quotient rounded to that many significant
    // digits.
    if (NIL_P(n)) {
        VALUE div, mod;
        if (!DoDivmod(self, b, &div, &mod)) return kx_num_coerce_bin(self, b, id_div);
        return Exactum_to_i(ToValue(GetRecord(div)));
    }
    size_t ix = GetPositiveInt(n);
    if (ix == 0) return Exactum_div(self, b);
    Real *av = GetRecord(self), *bv;
    {
        LimitSuspended suspended;  // an Integer's digits are all kept
        bv = GetVpValue(b, true);
    }
    // bv is only a raw pointer, so its object is held here until the division has finished.
    VALUE keep = bv->obj;
    SettingsScope settings;
    VALUE c = WrapRecord(RecordDivAt(av, bv, ix));
    KB_GC_GUARD(keep);
    return c;
}

namespace {

// self op b at n significant digits, computed with the limit suspended.
VALUE rounded_binary(VALUE self, VALUE b, VALUE n, VALUE (*op)(VALUE, VALUE)) {
    // A count of zero runs the plain operator, with the precision limit still in force.
    size_t mx = GetPositiveInt(n);
    if (mx == 0) return op(self, b);
    VALUE result;
    {
        LimitSuspended suspended;
        result = op(self, b);
    }
    // op may have gone through coercion and returned some other numeric type, so its result is
    // converted back to a record before rounding. That record is then rounded in place.
    Real *cv = GetVpValue(result, true);
    VALUE keep = cv->obj;
    VpLeftRound(cv, VpGetRoundMode(), static_cast<ptrdiff_t>(mx));
    KB_GC_GUARD(keep);
    return ToValue(cv);
}

VALUE Exactum_add2(VALUE self, VALUE b, VALUE n) { return rounded_binary(self, b, n, Exactum_add); }
VALUE Exactum_sub2(VALUE self, VALUE b, VALUE n) { return rounded_binary(self, b, n, Exactum_sub); }
}  // namespace

VALUE Exactum_mult2(VALUE self, VALUE b, VALUE n) { return rounded_binary(self, b, n, Exactum_mult); }

namespace {

// op is a single character: '*' stands for <=>, 'G' for >= and 'L' for <=, while '=', '<' and '>'
// stand for themselves. Types other than those listed leave b null and are compared through
// coercion.
VALUE ExactumCmp(VALUE self, VALUE r, char op) {
    Real *a = GetRecord(self), *b = nullptr;
    if (is_kind_of_Exactum(r)) b = GetRecord(r);
    else if (KX_TYPE_P(r, T_FIXNUM) || KX_TYPE_P(r, T_BIGNUM)) b = GetVpValue(r, false);
    else if (KX_TYPE_P(r, T_FLOAT)) b = GetVpValueWithPrec(r, DBLE_FIG, false);
    else if (KX_TYPE_P(r, T_RATIONAL)) b = GetVpValueWithPrec(r, static_cast<long>(a->Prec * BASE_FIG), false);
    if (!b) {
        switch (op) {
        case '*': return kx_num_coerce_cmp(self, r, id_cmp);
        // Coercion may return any object, so it is reduced to true or false, as == is expected to
        // give.
        case '=': return KTEST(kx_num_coerce_cmp(self, r, id_eq)) ? Qtrue : Qfalse;
        case 'G': return kx_num_coerce_relop(self, r, id_ge);
        case 'L': return kx_num_coerce_relop(self, r, id_le);
        // Only '<' and '>' get here, and the character itself serves as the method id. The
        // two-character operators need the interned ids above.
        default: return kx_num_coerce_relop(self, r, static_cast<ID>(op));
        }
    }
    VALUE keep = b->obj;
    int e = VpComp(a, b);
    KB_GC_GUARD(keep);
    // 999 marks a pair with no order, as with NaN. It must be caught before the switch, where it
    // would pass for a positive result and make > and >= true.
    if (e == 999) return op == '*' ? Qnil : Qfalse;
    switch (op) {
    case '*': return INT2FIX(e);
    case '=': return e == 0 ? Qtrue : Qfalse;
    case 'G': return e >= 0 ? Qtrue : Qfalse;
    case '>': return e > 0 ? Qtrue : Qfalse;
    case 'L': return e <= 0 ? Qtrue : Qfalse;
    case '<': return e < 0 ? Qtrue : Qfalse;
    default: kx_bug("Undefined operation in ExactumCmp()");
    }
}

VALUE Exactum_comp(VALUE self, VALUE r) { return ExactumCmp(self, r, '*'); }
VALUE Exactum_eq(VALUE self, VALUE r) { return ExactumCmp(self, r, '='); }
VALUE Exactum_lt(VALUE self, VALUE r) { return ExactumCmp(self, r, '<'); }
VALUE Exactum_le(VALUE self, VALUE r) { return ExactumCmp(self, r, 'L'); }
VALUE Exactum_gt(VALUE self, VALUE r) { return ExactumCmp(self, r, '>'); }
VALUE Exactum_ge(VALUE self, VALUE r) { return ExactumCmp(self, r, 'G'); }

VALUE Exactum_zero(VALUE self) { return VpIsZero(GetRecord(self)) ? Qtrue : Qfalse; }
// Returns the receiver rather than true, so the call can be chained with a fallback for zero.
VALUE Exactum_nonzero(VALUE self) { return VpIsZero(GetRecord(self)) ? Qnil : self; }
VALUE Exactum_uplus(VALUE self) { return self; }

VALUE Exactum_neg(VALUE self) {
    Real *a = GetRecord(self);
    Result c = new_result(a->Prec * (BASE_FIG + 1), "0");
    // The third argument multiplies the sign, so -1 copies the value negated into a fresh record
    // and self stays unchanged.
    VpAsgn(c.p, a, -1);
    KB_GC_GUARD(c.obj);
    return ToValue(c.p);
}

VALUE Exactum_abs(VALUE self) {
    Real *a = GetRecord(self);
    Result c = new_result(a->Prec * (BASE_FIG + 1), "0");
    VpAsgn(c.p, a, 1);
    // Only the sign field of the copy is flipped; the digits are left as they are.
    if (c.p->sign < 0) c.p->sign = static_cast<int16_t>(-c.p->sign);
    KB_GC_GUARD(c.obj);
    return ToValue(c.p);
}

VALUE Exactum_fix(VALUE self) {
    Real *a = GetRecord(self);
    Result c = new_result(a->Prec * (BASE_FIG + 1), "0");
    VpActiveRound(c.p, a, VP_ROUND_DOWN, 0);
    KB_GC_GUARD(c.obj);
    return ToValue(c.p);
}

VALUE Exactum_frac(VALUE self) {
    Real *a = GetRecord(self);
    Result c = new_result(a->Prec * (BASE_FIG + 1), "0");
    VpFrac(c.p, a);
    KB_GC_GUARD(c.obj);
    return ToValue(c.p);
}

// self rounded at places digits after the point by mode; an Integer when
// integral is set.
VALUE round_at(VALUE self, long places, unsigned short mode, bool integral) {
    Real *a = GetRecord(self);
    Result c{Qnil, nullptr};
    {
        // Only the allocation runs with the limit suspended. A record started from "0" is
        // otherwise capped in VpAlloc and might not hold every word of self before rounding. c is
        // declared outside the block so that it outlives it.
        LimitSuspended suspended;
        c = new_result(a->Prec * (BASE_FIG + 1), "0");
    }
    VpActiveRound(c.p, a, mode, places);
    KB_GC_GUARD(c.obj);
    return integral ? Exactum_to_i(ToValue(c.p)) : ToValue(c.p);
}

}  // namespace

VALUE Exactum_round(int argc, const VALUE *argv, VALUE self) {
    VALUE loc, mode;
    kx_scan_args(argc, argv, "02", &loc, &mode);
    // The number of arguments decides the result type: round with none gives an Integer, while
    // round(0) gives a decimal with the same value.
    if (argc == 0) return round_at(self, 0, VpGetRoundMode(), true);
    kx_check_type(loc, T_FIXNUM);
    unsigned short m = argc > 1 ? check_rounding_mode(mode) : VpGetRoundMode();
    return round_at(self, FIX2LONG(loc), m, false);
}

namespace {

VALUE fixed_mode_round(int argc, const VALUE *argv, VALUE self, unsigned short mode) {
    VALUE loc;
    kx_scan_args(argc, argv, "01", &loc);
    if (argc == 0) return round_at(self, 0, mode, true);
    // FIX2LONG only unpacks a small integer, so any other argument, nil included, has to be
    // rejected first.
    kx_check_type(loc, T_FIXNUM);
    return round_at(self, FIX2LONG(loc), mode, false);
}

VALUE Exactum_truncate(int argc, const VALUE *argv, VALUE self) { return fixed_mode_round(argc, argv, self, VP_ROUND_DOWN); }
VALUE Exactum_floor(int argc, const VALUE *argv, VALUE self) { return fixed_mode_round(argc, argv, self, VP_ROUND_FLOOR); }
VALUE Exactum_ceil(int argc, const VALUE *argv, VALUE self) { return fixed_mode_round(argc, argv, self, VP_ROUND_CEIL); }

VALUE Exactum_to_s(int argc, const VALUE *argv, VALUE self) {
    VALUE format;
    kx_scan_args(argc, argv, "01", &format);
    Real *vp = GetRecord(self);
    int fPlus = 0;
    bool plain = false;
    size_t group = 0;
    if (argc > 0) {
        if (KX_TYPE_P(format, T_STRING)) {
            kx_string_value(&format);
            kx_check_safe_obj(format);
            const char *s = KSTRING_PTR(format);
            // The format is an optional space or plus sign, then a group size, then an optional F
            // for plain notation. "+5F" gives fPlus 2, group 5 and plain. Later spaces are skipped
            // and the first other character ends the scan.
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
            group = GetPositiveInt(format);
        }
    }
    size_t nc = VpNumOfChars(vp, plain ? "F" : "E");
    // Adds one separator per group, rounded up, plus one. A one-word value in E form needs 33
    // characters, and groups of 5 add 7 + 1 for a total of 41. The string is cut to its real
    // length after formatting.
    if (group > 0) nc += (nc + group - 1) / group + 1;
    VALUE str = kx_str_new(nullptr, static_cast<long>(nc));
    char *buf = KSTRING_PTR(str);
    if (plain) VpToFString(vp, buf, group, fPlus);
    else VpToString(vp, buf, group, fPlus);
    kx_str_resize(str, static_cast<long>(std::strlen(buf)));
    return str;
}

VALUE Exactum_exponent(VALUE self) { return SSIZET2NUM(VpExponent10(GetRecord(self))); }

VALUE Exactum_inspect(VALUE self) {
    Real *vp = GetRecord(self);
    size_t nc = VpNumOfChars(vp, "E");
    // Allows for a separator every ten characters, plus 256 for the prefix, the two digit counts
    // and the punctuation. A one-word value gets 33 + 4 + 256 = 293.
    size_t room = nc + (nc + 9) / 10 + 256;
    VALUE str = kx_str_new(nullptr, static_cast<long>(room));
    char *buf = KSTRING_PTR(str);
    int n = std::snprintf(buf, room, "#<Exactum:%lx,'", static_cast<unsigned long>(self));
    VpToString(vp, buf + n, 10, 0);
    size_t len = std::strlen(buf);
    // The first number is the digits of the words in use, the second those of the words allocated;
    // both are multiples of BASE_FIG.
    std::snprintf(buf + len, room - len, "',%zu(%zu)>", vp->Prec * BASE_FIG, vp->MaxPrec * BASE_FIG);
    kx_str_resize(str, static_cast<long>(std::strlen(buf)));
    return str;
}

}  // namespace

VALUE Exactum_split(VALUE self) {
    Real *vp = GetRecord(self);
    std::string buf(VpNumOfChars(vp, "E"), '\0');
    VpSzMantissa(vp, buf.data());
    const char *digits = buf.c_str();
    long sign = 1;
    // The minus sign moves from the text into the sign element. NaN is recognised by its first
    // letter and gets sign 0, while positive values, Infinity included, keep 1.
    if (*digits == '-') sign = -1, ++digits;
    else if (*digits == 'N') sign = 0;
    VALUE parts[] = {INT2FIX(sign), kx_str_new_cstr(digits), INT2FIX(10), SSIZET2NUM(VpExponent10(vp))};
    return kx_ary_new4(4, parts);
}

void init_exactum_operations(VALUE klass) {
    // Until these are set the ids are zero, so they must be interned before any method that may
    // coerce is called.
    id_divmod = kx_intern("divmod");
    id_remainder = kx_intern("remainder");
    id_div = kx_intern("div");
    id_cmp = kx_intern("<=>");
    id_eq = kx_intern("==");
    id_le = kx_intern("<=");
    id_ge = kx_intern(">=");
    static const kx_method_def methods[] = {
        {"add", KX_METHOD_FUNC(Exactum_add2), 2},
        {"sub", KX_METHOD_FUNC(Exactum_sub2), 2},
        {"mult", KX_METHOD_FUNC(Exactum_mult2), 2},
        {"div", KX_METHOD_FUNC(Exactum_div2), -1},
        {"to_s", KX_METHOD_FUNC(Exactum_to_s), -1},
        {"split", KX_METHOD_FUNC(Exactum_split), 0},
        {"+", KX_METHOD_FUNC(Exactum_add), 1},
        {"-", KX_METHOD_FUNC(Exactum_sub), 1},
        {"+@", KX_METHOD_FUNC(Exactum_uplus), 0},
        {"-@", KX_METHOD_FUNC(Exactum_neg), 0},
        {"*", KX_METHOD_FUNC(Exactum_mult), 1},
        {"/", KX_METHOD_FUNC(Exactum_div), 1},
        {"quo", KX_METHOD_FUNC(Exactum_div), 1},
        {"%", KX_METHOD_FUNC(Exactum_mod), 1},
        {"modulo", KX_METHOD_FUNC(Exactum_mod), 1},
        {"remainder", KX_METHOD_FUNC(Exactum_remainder), 1},
        {"divmod", KX_METHOD_FUNC(Exactum_divmod), 1},
        {"abs", KX_METHOD_FUNC(Exactum_abs), 0},
        {"fix", KX_METHOD_FUNC(Exactum_fix), 0},
        {"round", KX_METHOD_FUNC(Exactum_round), -1},
        {"frac", KX_METHOD_FUNC(Exactum_frac), 0},
        {"floor", KX_METHOD_FUNC(Exactum_floor), -1},
        {"ceil", KX_METHOD_FUNC(Exactum_ceil), -1},
        {"<=>", KX_METHOD_FUNC(Exactum_comp), 1},
        {"==", KX_METHOD_FUNC(Exactum_eq), 1},
        {"===", KX_METHOD_FUNC(Exactum_eq), 1},
        {"eql?", KX_METHOD_FUNC(Exactum_eq), 1},
        {"<", KX_METHOD_FUNC(Exactum_lt), 1},
        {"<=", KX_METHOD_FUNC(Exactum_le), 1},
        {">", KX_METHOD_FUNC(Exactum_gt), 1},
        {">=", KX_METHOD_FUNC(Exactum_ge), 1},
        {"zero?", KX_METHOD_FUNC(Exactum_zero), 0},
        {"nonzero?", KX_METHOD_FUNC(Exactum_nonzero), 0},
        {"inspect", KX_METHOD_FUNC(Exactum_inspect), 0},
        {"exponent", KX_METHOD_FUNC(Exactum_exponent), 0},
        {"truncate", KX_METHOD_FUNC(Exactum_truncate), -1},
    };
    // An arity of -1 in the table marks functions taking argc and argv, which check their own
    // arguments with kx_scan_args; the others receive exactly the stated number. Several names
    // share one function, such as / and quo, or ==, === and eql?.
    kx_define_methods(klass, methods, std::size(methods));
}
