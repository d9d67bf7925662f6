// Decimal records as text (digits, exponent and plain forms, digit
// grouping) and to and from doubles.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "exactum_engine.h"

namespace {

// Writes the nine digits of w at p; returns the end.
char *put_word(char *p, uint32_t w) {
    // Filling from the right keeps the leading zeros, so 45 becomes 000000045.
    for (int i = BASE_FIG - 1; i >= 0; --i, w /= 10) p[i] = static_cast<char>('0' + w % 10);
    return p + BASE_FIG;
}

// Writes w without leading zeros at p; returns the end.
char *put_word_short(char *p, uint32_t w) {
    // The scan for leading zeros stops at the last digit, so a zero word still gives one 0.
    char tmp[BASE_FIG];
    char *end = put_word(tmp, w);
    const char *s = tmp;
    while (s < end - 1 && *s == '0') ++s;
    size_t n = static_cast<size_t>(end - s);
    std::memcpy(p, s, n);
    return p + n;
}

// The significant digits of a value with frac[0] ≠ 0, trailing zeros removed.
char *put_significant_digits(char *p, const Real *a) {
    // Only the first word may lose its leading zeros; in later words they are digits of the value.
    // Words 12 and 345 give 12000000345. The trimming loop needs no lower bound because frac[0]
    // holds a non-zero digit.
    p = put_word_short(p, a->frac[0]);
    for (size_t i = 1; i < a->Prec; ++i) p = put_word(p, a->frac[i]);
    while (p[-1] == '0') --p;
    return p;
}

// An fPlus of 1 puts a space and 2 a plus before a value that is not negative; other codes put
// nothing.
char *put_sign(char *p, const Real *a, int fPlus) {
    if (a->sign < 0) *p++ = '-';
    else if (fPlus == 1) *p++ = ' ';
    else if (fPlus == 2) *p++ = '+';
    return p;
}

}  // namespace

// Gives the exponent for the form 0.digits times a power of ten. For 123.456 it starts at 9 and
// drops by one for each of the six leading zeros in the word 000000123, leaving 3.
ptrdiff_t VpExponent10(const Real *a) {
    if (!VpHasVal(a)) return 0;
    ptrdiff_t ex = static_cast<ptrdiff_t>(a->exponent) * BASE_FIG;
    for (uint32_t n = BASE1; a->frac[0] < n; n /= 10) --ex;
    return ex;
}

// Writes sign and digits without a point or exponent, so 123.456 gives 123456 and the scale has to
// come from VpExponent10. The caller's buffer must hold nine characters per word, a sign and the
// terminator.
void VpSzMantissa(const Real *a, char *buf) {
    const char *special = VpIsNaN(a) ? "NaN"
                          : VpIsPosInf(a) ? "Infinity"
                          : VpIsNegInf(a) ? "-Infinity"
                          : VpIsPosZero(a) ? "0"
                          : VpIsNegZero(a) ? "-0"
                                           : nullptr;
    if (special) {
        std::strcpy(buf, special);
        return;
    }
    char *p = buf;
    if (a->sign < 0) *p++ = '-';
    p = put_significant_digits(p, a);
    *p = '\0';
}

// Returns 1 when a was special and buf is complete, 0 with buf untouched when the caller still has
// to write digits.
int VpToSpecialString(const Real *a, char *buf, int fPlus) {
    const char *plus = fPlus == 1 ? " " : fPlus == 2 ? "+" : "";
    if (VpIsNaN(a)) {
        std::strcpy(buf, "NaN");
    } else if (VpIsPosInf(a)) {
        std::snprintf(buf, 16, "%sInfinity", plus);
    } else if (VpIsNegInf(a)) {
        std::strcpy(buf, "-Infinity");
    } else if (VpIsPosZero(a)) {
        std::snprintf(buf, 16, "%s0.0", plus);
    } else if (VpIsNegZero(a)) {
        std::strcpy(buf, "-0.0");
    } else {
        return 0;
    }
    return 1;
}

// 123.456 becomes 0.123456E3. Grouping lengthens the text in place, so buf needs room for the
// added spaces too.
void VpToString(const Real *a, char *buf, size_t group, int fPlus) {
    if (VpToSpecialString(a, buf, fPlus)) return;
    char *p = put_sign(buf, a, fPlus);
    *p++ = '0';
    *p++ = '.';
    p = put_significant_digits(p, a);
    std::sprintf(p, "E%td", VpExponent10(a));
    if (group > 0) VpFormatSt(buf, group);
}

void VpToFString(const Real *a, char *buf, size_t group, int fPlus) {
    if (VpToSpecialString(a, buf, fPlus)) return;
    char *p = put_sign(buf, a, fPlus);
    int64_t ex = a->exponent;
    if (ex <= 0) {
        *p++ = '0';
        *p++ = '.';
        for (int64_t i = 0; i < -ex; ++i) p = put_word(p, 0);
        // The point is already written, so ex is set below zero to keep the loops that follow from
        // writing another.
        ex = -1;
    }
    for (size_t i = 0; i < a->Prec; ++i) {
        --ex;
        // Leading zeros are dropped only in the integer part. In 0.045 the first word is 045000000
        // and its zero carries place value.
        if (i == 0 && ex >= 0) p = put_word_short(p, a->frac[0]);
        else p = put_word(p, a->frac[i]);
        if (ex == 0) *p++ = '.';
    }
    // Integer words past the stored ones are zeros: one stored word with exponent 3 takes two more
    // before the point.
    while (--ex >= 0) {
        p = put_word(p, 0);
        if (ex == 0) *p++ = '.';
    }
    while (p[-1] == '0') --p;
    // Trimming stops at the point, so 1200 keeps its own zeros and ends as 1200.0.
    if (p[-1] == '.') *p++ = '0';
    *p = '\0';
    if (group > 0) VpFormatSt(buf, group);
}

// Groups are counted from the left on each side of the point: with group 3, 1234567.1234 becomes
// 123 456 7.123 4. The source is copied first because the output overtakes the input in the same
// buffer, and the exponent part is passed through ungrouped.
void VpFormatSt(char *text, size_t group) {
    std::string src(text);
    char *out = text;
    size_t count = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        char ch = src[i];
        if (ch == 'E') {
            std::strcpy(out, src.c_str() + i);
            return;
        }
        if (!kx_isspace(static_cast<unsigned char>(ch)) && ch != '-' && ch != '+') {
            if (ch == '.') {
                count = 0;
            } else if (++count > group) {
                *out++ = ' ';
                count = 1;
            }
        }
        *out++ = ch;
    }
    *out = '\0';
}

// Splits m into *d times ten to the power *e, with *e a multiple of nine. Returns 1 for such a
// value, 0 for a zero, 2 for an infinity and -1 for NaN; in the last three cases *d is the whole
// answer and *e is 0.
int VpVtoD(double *d, ptrdiff_t *e, const Real *m) {
    *e = 0;
    if (VpIsNaN(m)) {
        *d = VpGetDoubleNaN();
        return -1;
    }
    if (VpIsPosZero(m) || VpIsNegZero(m)) {
        *d = VpIsPosZero(m) ? 0.0 : VpGetDoubleNegZero();
        return 0;
    }
    if (VpIsInf(m)) {
        *d = VpIsPosInf(m) ? VpGetDoublePosInf() : VpGetDoubleNegInf();
        return 2;
    }
    double value = 0.0, div = 1.0;
    // The first two words enter the sum as fractions of one; later words do not.
    size_t n = m->Prec < 2 ? m->Prec : 2;
    for (size_t i = 0; i < n; ++i) {
        div /= BASE;
        value += m->frac[i] * div;
    }
    *e = static_cast<ptrdiff_t>(m->exponent) * BASE_FIG;
    *d = value * VpGetSign(m);
    return 1;
}

void VpDtoV(Real *m, double d) {
    if (std::isnan(d)) {
        VpSetNaN(m);
        return;
    }
    if (std::isinf(d)) {
        VpSetInf(m, d > 0 ? 1 : -1);
        return;
    }
    if (d == 0.0) {
        VpSetZero(m, 1);
        return;
    }
    // Scaling brings val to at least 1/BASE and below 1, so that the first word taken out is not
    // zero. 123.456 is divided once, giving ne = 1 and a first word of 123.
    double val = std::fabs(d);
    int32_t ne = 0;
    if (val >= 1.0) {
        while (val >= 1.0) val /= BASE, ++ne;
    } else {
        for (double small = 1.0 / BASE; val < small; val *= BASE) --ne;
    }
    std::memset(m->frac, 0, m->MaxPrec * sizeof(uint32_t));
    size_t ind_m = 0;
    for (; val > 0.0 && ind_m < m->MaxPrec; ++ind_m) {
        val *= BASE;
        uint32_t w = static_cast<uint32_t>(val);
        val -= w;
        m->frac[ind_m] = w;
    }
    // The loop stops one past the last word it filled. If the record has room, that extra word is
    // zero from the memset; otherwise the index is pulled back into range.
    if (ind_m >= m->MaxPrec) ind_m = m->MaxPrec - 1;
    VpSetSign(m, d > 0 ? 1 : -1);
    m->Prec = ind_m + 1;
    m->exponent = ne;
    // What is left of val supplies the next word, which decides how the last stored one is
    // rounded.
    VpInternalRound(m, 0, m->frac[m->Prec - 1], static_cast<uint64_t>(val * BASE));
}
