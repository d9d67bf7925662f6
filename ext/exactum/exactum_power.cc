// Square root by Newton iteration seeded from a double, and integer powers
// by repeated squaring, on decimal records.
#include <algorithm>
#include <cmath>

#include "exactum_engine.h"

int VpSqrt(Real *y, const Real *x) {
    if (!VpHasVal(x)) {
        if (VpIsZero(x) || VpGetSign(x) > 0) {
            VpAsgn(y, x, 1);  // ±0 and +Infinity are their own roots
            return 1;
        }
        VpSetNaN(y);
        return VpException(VP_EXCEPTION_OP, "(VpSqrt) SQRT(NaN or negative value)", 0);
    }
    if (VpGetSign(x) < 0) {
        VpSetNaN(y);
        return VpException(VP_EXCEPTION_OP, "(VpSqrt) SQRT(negative value)", 0);
    }
    if (VpIsOne(x)) {
        VpSetOne(y);
        return 1;
    }
    size_t n = std::max(y->MaxPrec, x->MaxPrec);
    RealHolder f(VpAlloc(y->MaxPrec * (BASE_FIG + 2), "#1"));
    RealHolder r(VpAlloc(2 * n * (BASE_FIG + 2), "#1"));
    size_t y_prec = y->MaxPrec;
    int64_t prec = static_cast<int64_t>(x->exponent) - static_cast<int64_t>(y_prec);
    prec += x->exponent > 0 ? 1 : -1;

    double val;
    ptrdiff_t e;
    VpVtoD(&val, &e, x);
    e /= BASE_FIG;
    ptrdiff_t half = e / 2;
    if (e % 2 != 0) {
        val /= BASE;
        half = (e + 1) / 2;
    }
    VpDtoV(y, std::sqrt(val));
    AddExponent(y, half);
    // A correction below the root's last word ends the iteration; measured
    // from x's exponent alone, a large x would stop at the double's digits.
    prec = std::min(prec, static_cast<int64_t>(y->exponent) - static_cast<int64_t>(y_prec));

    y->MaxPrec = std::min<size_t>(2, y_prec);
    f->MaxPrec = y->MaxPrec + 1;
    size_t limit = std::max<size_t>(y_prec * BASE_FIG, 100);
    for (size_t step = 0; step < limit; ++step) {
        y->MaxPrec = std::min(y->MaxPrec * 2, y_prec);
        f->MaxPrec = y->MaxPrec;
        VpDivd(f, r, x, y);        // f = x / y
        VpAddSub(r, f, y, -1);     // r = x / y − y
        VpMult(f, VpPt5(), r);     // f = (x / y − y) / 2
        if (VpIsZero(f)) break;
        VpAddSub(r, f, y, 1);      // r = y + f
        VpAsgn(y, r, 1);
        if (f->exponent <= prec) break;
    }
    if (VpHasVal(y)) VpSetSign(y, 1);
    y->MaxPrec = y_prec;
    return 1;
}

int VpPower(Real *y, const Real *x, int64_t n) {
    auto odd = [](int64_t v) { return (v % 2) != 0; };
    if (VpIsZero(x)) {
        if (n == 0) {
            VpSetOne(y);
            return 1;
        }
        int sign = VpGetSign(x);
        if (sign < 0) sign = odd(n) ? -1 : 1;
        if (n < 0) VpSetInf(y, sign);
        else VpSetZero(y, sign);
        return 1;
    }
    if (VpIsNaN(x)) {
        VpSetNaN(y);
        return 1;
    }
    if (VpIsInf(x)) {
        if (n == 0) {
            VpSetOne(y);
            return 1;
        }
        int sign = !odd(n) || VpIsPosInf(x) ? 1 : -1;
        if (n > 0) VpSetInf(y, sign);
        else VpSetZero(y, sign);
        return 1;
    }
    if (x->exponent == 1 && x->Prec == 1 && x->frac[0] == 1) {
        VpSetOne(y);
        if (VpGetSign(x) < 0 && odd(n)) VpSetSign(y, -1);
        return 1;
    }
    if (n == 0) {
        VpSetOne(y);
        return 1;
    }
    bool reciprocal = n < 0;
    uint64_t left = reciprocal ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    RealHolder w1(VpAlloc((y->MaxPrec + 2) * BASE_FIG, "#0"));
    RealHolder w2(VpAlloc((w1->MaxPrec * 2 + 1) * BASE_FIG, "#0"));
    VpAsgn(y, x, 1);
    --left;
    while (left > 0) {
        // y × x to the largest power of two not above what is left.
        VpAsgn(w1, x, 1);
        uint64_t s = 1;
        while (2 * s <= left) {
            VpMult(w2, w1, w1);
            VpAsgn(w1, w2, 1);
            s *= 2;
        }
        left -= s;
        VpMult(w2, y, w1);
        VpAsgn(y, w2, 1);
    }
    if (reciprocal) {
        VpDivd(w1, w2, VpOne(), y);
        VpAsgn(y, w1, 1);
    }
    return 1;
}
