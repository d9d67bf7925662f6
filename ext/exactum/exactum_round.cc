// Rounding of decimal records by the seven rounding modes, and packing the
// digits of a decimal text into a record.
#include <algorithm>
#include <cstring>

#include "exactum_engine.h"

namespace {

// Whether the kept digits move away from zero.  first is the first
// discarded digit, any_discarded whether any discarded digit is non-zero,
// any_after_first whether one after the first is, last_kept_odd whether
// the last kept digit is odd.
bool rounds_up(unsigned short mode, const Real *y, uint32_t first, bool any_discarded, bool any_after_first,
               bool last_kept_odd) {
    // The sign decides for the directed modes: with something discarded, VP_ROUND_CEIL takes 1.2
    // to 2 and -1.2 to -1, and VP_ROUND_FLOOR does the reverse. Half-even looks at parity only on
    // an exact tie, so 2.5 gives 2 and 3.5 gives 4.
    switch (mode) {
    case VP_ROUND_UP: return any_discarded;
    case VP_ROUND_HALF_UP: return first >= 5;
    case VP_ROUND_HALF_DOWN: return first > 5 || (first == 5 && any_after_first);
    case VP_ROUND_CEIL: return any_discarded && y->sign > 0;
    case VP_ROUND_FLOOR: return any_discarded && y->sign <= 0;
    case VP_ROUND_HALF_EVEN:
        return first > 5 || (first == 5 && (any_after_first || last_kept_odd));
    default: return false;  // VP_ROUND_DOWN and unknown codes truncate
    }
}

// Entry n is ten to the power n. VpMidRound uses the last entry, equal to BASE, when the cut falls
// on a word boundary.
constexpr uint32_t POW10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

}  // namespace

// Rounds y in place to nf digits after the point; a negative nf counts to its left. Returns 0 when
// there was nothing to cut or y was set to zero at once, and 1 after a cut, even if the value came
// out unchanged.
int VpMidRound(Real *y, unsigned short mode, ptrdiff_t nf) {
    if (!VpHasVal(y)) return 0;
    // p is the index of the first discarded digit, counted from the top digit of frac[0]. For
    // 123.456, held as words 123 and 456000000 with exponent 1, and nf 1, p is 1 + 9 = 10: word 1,
    // digit 1, which is the 5.
    int64_t p = static_cast<int64_t>(nf) + static_cast<int64_t>(BASE_FIG) * y->exponent, exptoadd = 0;
    if (p < 0) {
        // The position lies before the first digit: only the modes that move
        // any non-zero remainder away from zero keep a value.
        if (mode != VP_ROUND_UP && mode != VP_ROUND_CEIL && mode != VP_ROUND_FLOOR) {
            VpSetZero(y, VpGetSign(y));
            return 0;
        }
        // The cut is made just before frac[0] and the missing powers of ten are put back at the
        // end. For 5 with nf -12, p is -3: rounding up first gives 10^9, then the shift by three
        // gives 10^12.
        exptoadd = -p;
        p = 0;
    }
    size_t ix = static_cast<size_t>(p / BASE_FIG);
    if (ix >= y->Prec) return 0;
    uint32_t v = y->frac[ix];
    int ioffset = static_cast<int>(p % BASE_FIG), n = BASE_FIG - 1 - ioffset;
    uint32_t shifter = POW10[n];
    // With 456000000 and n = 7, the remainder by 10^8 covers the 5 and what follows, and the
    // remainder by 10^7 only what follows. The scan below adds the later words, so it has to run
    // before they are cleared.
    bool fracf = v % (10 * static_cast<uint64_t>(shifter)) > 0, fracf_1further = v % shifter > 0;
    for (size_t i = ix + 1; i < y->Prec; ++i) {
        if (y->frac[i]) {
            fracf = fracf_1further = true;
            break;
        }
    }
    std::memset(y->frac + ix + 1, 0, (y->Prec - ix - 1) * sizeof(uint32_t));

    v /= shifter;
    uint64_t div = v / 10;
    v %= 10;
    // When the cut falls on a word boundary, the last kept digit sits in the previous word. BASE
    // is even, so the parity of a word is that of its last digit.
    bool odd = ioffset > 0 ? (div & 1) : (ix > 0 && (y->frac[ix - 1] & 1));
    if (rounds_up(mode, y, v, fracf, fracf_1further, odd)) ++div;
    div *= POW10[n + 1];
    // Reached when the kept digits were all nines or the cut was on a word boundary. The carry
    // then goes into the word before, or, with no such word, y becomes a single 1 one word higher:
    // 999999999 with nf -1 turns into 10^9.
    if (div >= BASE) {
        if (ix > 0) {
            y->frac[ix] = 0;
            VpRdup(y, ix);
        } else {
            int s = VpGetSign(y);
            int32_t e = y->exponent;
            VpSetOne(y);
            VpSetSign(y, s);
            y->exponent = e;
            AddExponent(y, 1);
        }
    } else {
        y->frac[ix] = static_cast<uint32_t>(div);
        VpNmlz(y);
    }
    if (exptoadd > 0 && VpHasVal(y)) {
        if (!AddExponent(y, exptoadd / BASE_FIG)) return 1;
        for (int64_t i = exptoadd % BASE_FIG; i > 0; --i) {
            y->frac[0] *= 10;
            if (y->frac[0] >= BASE) {
                y->frac[0] /= BASE;
                if (!AddExponent(y, 1)) return 1;
            }
        }
    }
    return 1;
}

// Rounds to nf significant digits by turning them into a count after the point. For 123.456 and nf
// 4: 4 - 9 = -5, less 2 for the further digits of 123 is -7, plus 8 is 1, which gives 123.5 under
// half-up.
int VpLeftRound(Real *y, unsigned short mode, ptrdiff_t nf) {
    if (!VpHasVal(y)) return 0;
    nf -= static_cast<ptrdiff_t>(BASE_FIG) * y->exponent;
    for (uint32_t v = y->frac[0]; (v /= 10) != 0;) --nf;
    return VpMidRound(y, mode, nf + BASE_FIG - 1);
}

// The copy is made without rounding so that the digits are rounded just once; two steps could take
// 1.45 to 1.5 and then to 2.
int VpActiveRound(Real *y, const Real *x, unsigned short mode, ptrdiff_t nf) {
    if (VpAsgn(y, x, VP_ASSIGN_NO_ROUND) <= 1) return 0;
    return VpMidRound(y, mode, nf);
}

// Applies the global precision limit. VpInternalRound takes any non-zero result, the -1 included,
// as a sign that no further rounding is due.
int VpLimitRound(Real *c, size_t ixDigit) {
    size_t limit = VpGetPrecLimit();
    if (!VpNmlz(c)) return -1;
    if (!limit) return 0;
    if (!ixDigit) ixDigit = c->Prec - 1;
    // The limit is turned into whole words, rounded up: a limit of 20 digits takes 3 words, so a
    // value ending at word 1 has nothing to cut.
    if ((limit + BASE_FIG - 1) / BASE_FIG > ixDigit + 1) return 0;
    return VpLeftRound(c, VpGetRoundMode(), static_cast<ptrdiff_t>(limit));
}

// Rounds c by the word v that was cut off after its last word; vPrev is the last kept word, needed
// only for the parity test of half-even. A limit that has already rounded c takes precedence, as a
// second rounding would act on digits that are gone.
void VpInternalRound(Real *c, size_t ixDigit, uint32_t vPrev, uint64_t v) {
    unsigned short mode = VpGetRoundMode();
    if (VpLimitRound(c, ixDigit)) return;
    if (!v) return;
    v /= BASE1;  // only the leading digit of the cut-off word decides
    bool up;
    switch (mode) {
    case VP_ROUND_UP: up = v > 0; break;
    case VP_ROUND_HALF_UP: up = v >= 5; break;
    case VP_ROUND_HALF_DOWN: up = v >= 6; break;
    case VP_ROUND_CEIL: up = v > 0 && c->sign > 0; break;
    case VP_ROUND_FLOOR: up = v > 0 && c->sign <= 0; break;
    case VP_ROUND_HALF_EVEN: up = v > 5 || (v == 5 && (vPrev & 1)); break;
    default: up = false;
    }
    if (up) {
        VpRdup(c, ixDigit);
        VpNmlz(c);
    }
}

// Adds one to the word before ind_m, or to the last word when ind_m is 0. Words 5 and 999999999
// become 6 and 0. If the carry leaves the first word, every word from there on was full, so the
// value collapses to a single 1 with a higher exponent; 0 is returned if that exponent cannot be
// raised.
int VpRdup(Real *m, size_t ind_m) {
    if (!ind_m) ind_m = m->Prec;
    uint32_t carry = 1;
    while (carry > 0 && ind_m--) {
        m->frac[ind_m] += carry;
        if (m->frac[ind_m] >= BASE) m->frac[ind_m] -= BASE;
        else carry = 0;
    }
    if (carry > 0) {
        if (!AddExponent(m, 1)) return 0;
        m->Prec = 1;
        m->frac[0] = 1;
    } else {
        VpNmlz(m);
    }
    return 1;
}

// The first exponent words are the integer part, so the fraction starts at word ex: 123.456 leaves
// the word 456000000 with exponent 0. A value with no integer part is copied whole, and one with
// no words past the point gives a zero with the sign of x.
void VpFrac(Real *y, const Real *x) {
    if (!VpHasVal(x) || x->exponent <= 0) {
        VpAsgn(y, x, 1);
        return;
    }
    size_t ex = static_cast<size_t>(x->exponent);
    if (ex >= x->Prec) {
        VpSetZero(y, VpGetSign(x));
        return;
    }
    y->Prec = std::min(x->Prec - ex, y->MaxPrec);
    y->exponent = 0;
    VpSetSign(y, VpGetSign(x));
    // memmove allows y and x to be the same record, where the ranges overlap.
    std::memmove(y->frac, x->frac + ex, y->Prec * sizeof(uint32_t));
    VpNmlz(y);
}

// Packs sign, digits and exponent into a. The counts ni, nf and ne cover digits only; a leading
// sign in int_chr or exp_chr is skipped in addition to them. Characters are not checked here, so
// they must already be decimal digits.
int VpCtoV(Real *a, const char *int_chr, size_t ni, const char *frac, size_t nf, const char *exp_chr, size_t ne) {
    std::memset(a->frac, 0, a->MaxPrec * sizeof(uint32_t));

    // The exponent, with the point where 9 × e leaves the 32-bit range as overflow.
    int64_t e = 0;
    int exponent_sign = 1;
    bool overflow = false;
    if (ne > 0) {
        size_t i = 0;
        if (exp_chr[0] == '-') exponent_sign = -1, ++i;
        else if (exp_chr[0] == '+') ++i;
        for (size_t end = i + ne; i < end; ++i) {
            int64_t es = BASE_FIG * e;
            e = 10 * e + (exp_chr[i] - '0');
            if (BASE_FIG * e > MAX_DECIMAL_EXPONENT) {
                e = es;
                overflow = true;
                break;
            }
        }
    }

    int sign = 1;
    if (int_chr[0] == '-') sign = -1, ++int_chr;
    else if (int_chr[0] == '+') ++int_chr;

    // Decimal exponent of 0.digits, then moved up to a whole word.
    int64_t digits = static_cast<int64_t>(std::min<size_t>(ni, INT32_MAX));
    // For 1234.5e3 this is 3 + 4 = 7. The loop below raises it to 9 with j = 2, so two leading
    // zeros go into the first word, which ends up as 001234500 with word exponent 1.
    e = exponent_sign * e + digits;
    bool positive_exponent = e > 0;
    size_t j = 0;
    while ((e < 0 ? -e : e) % BASE_FIG != 0) ++e, ++j;
    int64_t word_exponent = e / BASE_FIG;
    if (word_exponent > INT32_MAX || word_exponent < INT32_MIN) overflow = true;

    if (overflow) {
        bool all_zero = true;
        for (size_t i = 0; i < ni && all_zero; ++i) all_zero = int_chr[i] == '0';
        for (size_t i = 0; i < nf && all_zero; ++i) all_zero = frac[i] == '0';
        // Zero digits stay zero whatever the exponent, and a number too small to hold becomes a
        // signed zero; only a large non-zero one becomes infinite.
        if (all_zero || !positive_exponent) {
            VpSetZero(a, sign);
        } else {
            VpSetInf(a, sign);
            VpException(VP_EXCEPTION_INFINITY, "exponent overflow", 0);
        }
        return 1;
    }

    size_t ind_a = 0, pos = j;
    bool truncated = false;
    auto put = [&](char ch) {
        if (pos == BASE_FIG) {
            // Refuses the digit before anything changes, so the last word stays full and the
            // padding below adds nothing. Digits past this point are dropped without rounding.
            if (ind_a + 1 >= a->MaxPrec) return false;
            ++ind_a;
            pos = 0;
        }
        a->frac[ind_a] = a->frac[ind_a] * 10 + static_cast<uint32_t>(ch - '0');
        ++pos;
        return true;
    };
    for (size_t i = 0; i < ni && !truncated; ++i) truncated = !put(int_chr[i]);
    for (size_t i = 0; i < nf && !truncated; ++i) truncated = !put(frac[i]);
    if (truncated) kx_warn("Conversion from String to Exactum overflow (last few digits discarded).");
    // Digits are aligned to the left of a word: a last word with only 456 read has to become
    // 456000000.
    for (; pos < BASE_FIG; ++pos) a->frac[ind_a] *= 10;
    a->Prec = ind_a + 1;
    a->exponent = static_cast<int32_t>(word_exponent);
    VpSetSign(a, sign);
    VpNmlz(a);
    return 1;
}
