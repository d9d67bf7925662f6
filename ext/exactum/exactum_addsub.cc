// Addition and subtraction of decimal records, assignment with rounding,
// normal form, exponent changes with overflow checks, and comparison.
#include <algorithm>
#include <cstring>

#include "exactum_engine.h"

namespace {

// VpSetPTR stores this in b_pos, and VpAddAbs and VpSubAbs have to test for it before their loops:
// added to the shift, SIZE_MAX would wrap round to a small index.
constexpr size_t NONE = SIZE_MAX;  // b lies wholly below the result's precision

// How the operands of an addition line up with the result (a the larger).
struct Alignment {
    size_t word_shift;
    size_t a_pos, b_pos, c_pos;  // one past the last word that takes part
    uint32_t av, bv;             // first words of a and b that do not fit
};

// Lines a and b up in c; false when c's exponent overflows.
bool VpSetPTR(const Real *a, const Real *b, Real *c, Alignment &al) {
    // frac[0] stays spare for the final carry, so operand words land from frac[1] on. It is
    // cleared before a and b are read, so c must be a separate record from both.
    c->frac[0] = 0;
    al.av = al.bv = 0;
    // An a with the lower exponent would turn this into a huge unsigned shift.
    al.word_shift = static_cast<size_t>(static_cast<int64_t>(a->exponent) - b->exponent);
    size_t right_word = std::max(a->Prec, b->Prec + al.word_shift);
    size_t left_word = c->MaxPrec - 1;
    // Some words do not fit. With MaxPrec 4, a->Prec 2, b->Prec 3 and a shift of 2, five words are
    // needed and three are free: a_pos is 2, b_pos is 1 and bv takes b->frac[1].
    if (right_word > left_word) {
        al.c_pos = c->MaxPrec;
        if (a->Prec >= c->MaxPrec) {
            al.a_pos = c->MaxPrec - 1;
            al.av = a->frac[al.a_pos];
        } else {
            al.a_pos = a->Prec;
        }
        if (b->Prec + al.word_shift >= c->MaxPrec) {
            if (c->MaxPrec >= al.word_shift + 1) {
                al.b_pos = c->MaxPrec - al.word_shift - 1;
                al.bv = b->frac[al.b_pos];
            } else {
                al.b_pos = NONE;
            }
        } else {
            al.b_pos = b->Prec;
        }
    } else {
        al.a_pos = a->Prec;
        al.b_pos = b->Prec;
        al.c_pos = right_word + 1;
    }
    c->Prec = al.c_pos;
    // The spare word in front counts as a digit word, so the exponent rises by one to keep the
    // value.
    c->exponent = a->exponent;
    return AddExponent(c, 1) != 0;
}

uint32_t VpAddAbs(const Real *a, const Real *b, Real *c) {
    Alignment al;
    if (!VpSetPTR(a, b, c, al)) return 0;
    if (al.b_pos == NONE) {
        VpAsgn(c, a, 1);
        return 0;
    }
    uint32_t mrv = al.av + al.bv;  // below 2 × BASE: fits the word type
    size_t a_pos = al.a_pos, b_pos = al.b_pos, c_pos = al.c_pos, shift = al.word_shift;
    uint32_t carry = 0;
    // Words of b below a's end are copied. Once b is used up, lowering shift fills the gap between
    // the operands with zeros until both stand at the same place.
    while (b_pos + shift > a_pos) {
        --c_pos;
        if (b_pos > 0) c->frac[c_pos] = b->frac[--b_pos];
        else c->frac[c_pos] = 0, --shift;
    }
    while (a_pos > b_pos + shift) c->frac[--c_pos] = a->frac[--a_pos];
    // 600000000 + 700000000 stores 300000000 and carries 1.
    while (b_pos > 0) {
        uint32_t w = a->frac[--a_pos] + b->frac[--b_pos] + carry;
        carry = w >= BASE;
        c->frac[--c_pos] = carry ? w - BASE : w;
    }
    while (a_pos > 0) {
        uint32_t w = a->frac[--a_pos] + carry;
        carry = w >= BASE;
        c->frac[--c_pos] = carry ? w - BASE : w;
    }
    // c_pos is 1 here, so the carry lands in the spare word.
    if (c_pos > 0) c->frac[c_pos - 1] += carry;
    return mrv;
}

uint32_t VpSubAbs(const Real *a, const Real *b, Real *c) {
    Alignment al;
    if (!VpSetPTR(a, b, c, al)) return 0;
    if (al.b_pos == NONE) {
        VpAsgn(c, a, 1);
        return 0;
    }
    uint32_t mrv = 0, borrow = 0;
    if (al.av >= al.bv) mrv = al.av - al.bv;
    else borrow = 1;
    size_t a_pos = al.a_pos, b_pos = al.b_pos, c_pos = al.c_pos, shift = al.word_shift;
    // a counts as zero here, so the words come out of BASE: without a borrow, 250000000 in b
    // leaves 750000000, and a gap word after it becomes 999999999.
    while (b_pos + shift > a_pos) {
        --c_pos;
        if (b_pos > 0) c->frac[c_pos] = BASE - b->frac[--b_pos] - borrow;
        else c->frac[c_pos] = BASE - borrow, --shift;
        borrow = 1;
    }
    while (a_pos > b_pos + shift) c->frac[--c_pos] = a->frac[--a_pos];
    while (b_pos > 0) {
        // Adding the borrow to b's word keeps the unsigned subtraction from wrapping: 3 against 5
        // with a borrow compares 3 with 6 and stores 999999997.
        uint32_t aw = a->frac[--a_pos], bw = b->frac[--b_pos] + borrow;
        borrow = aw < bw;
        c->frac[--c_pos] = borrow ? BASE + aw - bw : aw - bw;
    }
    while (a_pos > 0) {
        uint32_t aw = a->frac[--a_pos];
        uint32_t next = aw < borrow;
        c->frac[--c_pos] = next ? BASE + aw - borrow : aw - borrow;
        borrow = next;
    }
    // With a the larger magnitude no borrow is left; otherwise the zero in frac[0] would wrap.
    if (c_pos > 0) c->frac[c_pos - 1] -= borrow;
    return mrv;
}

}  // namespace

int AddExponent(Real *a, int64_t n) {
    int64_t e = a->exponent, m = e + n;
    // The limit applies to decimal digits: 238609294 words make 2147483646 and pass, one more word
    // overflows. The record becomes a signed infinity, or below a signed zero, before the report,
    // which may raise.
    if (e > 0 && n > 0 && (BASE_FIG * m > MAX_DECIMAL_EXPONENT)) {
        VpSetInf(a, VpGetSign(a));
        return VpException(VP_EXCEPTION_OVERFLOW, "Exponent overflow", 0);
    }
    if (e <= 0 && n < 0 && (BASE_FIG * m < MIN_DECIMAL_EXPONENT)) {
        VpSetZero(a, VpGetSign(a));
        return VpException(VP_EXCEPTION_UNDERFLOW, "Exponent underflow", 0);
    }
    a->exponent = static_cast<int32_t>(m);
    return 1;
}

int VpNmlz(Real *a) {
    if (!VpIsDef(a) || VpIsZero(a)) {
        a->frac[0] = 0;
        a->Prec = 1;
        return 0;
    }
    // Trailing zeros go first, which also finds an all-zero record; the scan for leading zeros has
    // no bound of its own and needs a nonzero word. {0, 5, 0} with exponent 2 ends as {5} with
    // exponent 1.
    size_t ind_a = a->Prec;
    while (ind_a > 0 && a->frac[ind_a - 1] == 0) --ind_a;
    if (ind_a == 0) {
        VpSetZero(a, VpGetSign(a));
        return 0;
    }
    a->Prec = ind_a;
    size_t i = 0;
    while (a->frac[i] == 0) ++i;
    if (i > 0) {
        a->Prec -= i;
        // On underflow a is already zero with one word, so the shift must not follow.
        if (!AddExponent(a, -static_cast<int64_t>(i))) return 0;
        std::memmove(a->frac, a->frac + i, a->Prec * sizeof(uint32_t));
    }
    return 1;
}

size_t VpAsgn(Real *c, const Real *a, int isw) {
    if (VpIsNaN(a)) {
        VpSetNaN(c);
        return 0;
    }
    if (VpIsInf(a)) {
        VpSetInf(c, isw * VpGetSign(a));
        return 0;
    }
    if (VpIsZero(a)) {
        VpSetZero(c, isw * VpGetSign(a));
        return 1;
    }
    c->exponent = a->exponent;
    VpSetSign(c, isw * VpGetSign(a));
    size_t n = std::min(a->Prec, c->MaxPrec);
    c->Prec = n;
    std::memmove(c->frac, a->frac, n * sizeof(uint32_t));
    if (isw != VP_ASSIGN_NO_ROUND) {
        // Rounding sees the last word kept and the first one dropped. If all words fit, only the
        // precision limit can still shorten c.
        if (c->Prec < a->Prec) VpInternalRound(c, n, a->frac[n - 1], a->frac[n]);
        else VpLimitRound(c, 0);
    }
    return c->Prec * BASE_FIG;
}

size_t VpAddSub(Real *c, const Real *a, const Real *b, int operation) {
    if (VpIsDefOP(c, a, b, operation > 0 ? OP_ADD : OP_SUB) != 1) return 0;
    if (VpIsZero(a)) {
        // operation serves as isw here, so it has to be 1 or -1; subtracting from zero flips b's
        // sign.
        if (!VpIsZero(b)) return VpAsgn(c, b, operation);
        if (VpGetSign(a) < 0 && operation * VpGetSign(b) < 0) VpSetZero(c, -1);
        else VpSetZero(c, 1);
        return 1;
    }
    if (VpIsZero(b)) return VpAsgn(c, a, 1);

    int sw = operation > 0 ? 1 : -1;
    // Order by magnitude.
    const Real *larger = a, *smaller = b;
    bool equal = false;
    // Ordering by exponent, then words, then length holds only for normal form, without leading or
    // trailing zero words.
    if (a->exponent != b->exponent) {
        if (a->exponent < b->exponent) larger = b, smaller = a;
    } else {
        size_t n = std::min(a->Prec, b->Prec), i = 0;
        while (i < n && a->frac[i] == b->frac[i]) ++i;
        if (i < n) {
            if (a->frac[i] < b->frac[i]) larger = b, smaller = a;
        } else if (a->Prec != b->Prec) {
            if (a->Prec < b->Prec) larger = b, smaller = a;
        } else {
            equal = true;
        }
    }
    if (equal && VpGetSign(a) + sw * VpGetSign(b) == 0) {
        VpSetZero(c, 1);
        return BASE_FIG;
    }
    // 2 or -2 when the effective signs agree and magnitudes add, 0 when they differ and magnitudes
    // subtract. -5 - 3 gives -2, so 8 is stored with a negative sign.
    int isw = VpGetSign(a) + sw * VpGetSign(b);
    uint32_t mrv;
    if (isw) {
        // c may still hold a NaN or infinity sign from earlier use, which the VpIsDef test below
        // would mistake for an overflow.
        VpSetSign(c, 1);
        mrv = VpAddAbs(larger, smaller, c);
        if (!VpIsDef(c)) return 0;
        VpSetSign(c, isw / 2);
    } else {
        VpSetSign(c, 1);
        mrv = VpSubAbs(larger, smaller, c);
        if (!VpIsDef(c)) return 0;
        // For 3 - 5 the larger is b, whose sign is turned by sw, giving -2.
        VpSetSign(c, larger == a ? VpGetSign(a) : VpGetSign(larger) * sw);
    }
    VpInternalRound(c, 0, c->Prec > 0 ? c->frac[c->Prec - 1] : 0, mrv);
    return c->Prec * BASE_FIG;
}

// 999 marks an unordered pair, so callers must check for it before reading the result as a sign.
int VpComp(const Real *a, const Real *b) {
    if (VpIsNaN(a) || VpIsNaN(b)) return 999;
    auto clamp = [](int e) { return e > 0 ? 1 : e < 0 ? -1 : 0; };
    if (VpIsInf(a)) return clamp(VpIsInf(b) ? a->sign - b->sign : a->sign);
    if (VpIsInf(b)) return VpIsNegInf(b) ? 1 : -1;
    if (VpIsZero(a)) return VpIsZero(b) ? 0 : -VpGetSign(b);
    if (VpIsZero(b)) return VpGetSign(a);
    int sa = VpGetSign(a), sb = VpGetSign(b);
    if (sa > sb) return 1;
    if (sa < sb) return -1;
    // The signs are equal from here on, so a larger magnitude returns the sign itself: 1 for
    // positives, -1 for negatives.
    if (a->exponent > b->exponent) return sa;
    if (a->exponent < b->exponent) return -sb;
    size_t n = std::min(a->Prec, b->Prec);
    for (size_t i = 0; i < n; ++i) {
        if (a->frac[i] > b->frac[i]) return sa;
        if (a->frac[i] < b->frac[i]) return -sb;
    }
    // The longer record is larger because its extra words do not end in zero: -1.5 against -1 has
    // words {1, 500000000} against {1} and returns -1.
    if (a->Prec > b->Prec) return sa;
    if (a->Prec < b->Prec) return -sb;
    return 0;
}
