// Multiplication and long division with remainder of decimal records.
#include <algorithm>
#include <cstring>
#include <utility>

#include "exactum_engine.h"

namespace {

// 2**64 = TWO64_HIGH × BASE + TWO64_LOW.
constexpr uint64_t TWO64_HIGH = 18446744073u, TWO64_LOW = 709551616u;

// The exact product of a and b (a->Prec + b->Prec words, word 0 receiving
// only carries) in w.  Each column is summed in 128 bits and split once, so
// the inner loop is a plain multiply-accumulate.
void multiply_words(uint32_t *w, const Real *a, const Real *b) {
    size_t na = a->Prec, nb = b->Prec, nc = na + nb;
    const uint32_t *af = a->frac, *bf = b->frac;
    uint64_t carry = 0;
    for (size_t k = nc - 1; k >= 1; --k) {
        // Pairs with i + j + 1 = k.
        size_t i_first = k > nb ? k - nb : 0, i_last = std::min(k - 1, na - 1);
        unsigned __int128 sum = carry;
        for (size_t i = i_first; i <= i_last; ++i) sum += static_cast<uint64_t>(af[i]) * bf[k - 1 - i];
        uint64_t high = static_cast<uint64_t>(sum >> 64), low = static_cast<uint64_t>(sum);
        uint64_t t = high * TWO64_LOW + low % BASE;
        w[k] = static_cast<uint32_t>(t % BASE);
        carry = high * TWO64_HIGH + low / BASE + t / BASE;  // the column sum divided by BASE
    }
    w[0] = static_cast<uint32_t>(carry);
}

[[noreturn]] void space_error() { kx_bug("ERROR(VpDivd): space for remainder too small."); }

// r[end − b->Prec + 1 .. end] −= q × b, the borrow taken from the word
// above; q never exceeds the true quotient word, so nothing goes negative.
void subtract_multiple(Real *r, size_t end, const Real *b, uint64_t q) {
    // Each product splits on its own; only the small borrow runs from word
    // to word, so the divisions by BASE do not wait on one another, and the
    // next borrow comes from two sign tests made side by side.
    uint64_t high = 0;  // the high part of the product below
    int64_t borrow = 0;
    size_t ind_r = end;
    for (size_t k = b->Prec; k-- > 0; --ind_r) {
        uint64_t p = q * b->frac[k], p_high = p / BASE;
        // t lies in [−2 × BASE, BASE): one borrow below zero, two below −BASE.
        int64_t t = static_cast<int64_t>(r->frac[ind_r]) - static_cast<int64_t>(p - p_high * BASE + high) - borrow;
        borrow = static_cast<int64_t>((static_cast<uint64_t>(t) >> 63) +
                                      (static_cast<uint64_t>(t + static_cast<int64_t>(BASE)) >> 63));
        r->frac[ind_r] = static_cast<uint32_t>(t + borrow * static_cast<int64_t>(BASE));
        high = p_high;
    }
    r->frac[ind_r] -= static_cast<uint32_t>(high + static_cast<uint64_t>(borrow));
}

}  // namespace

size_t VpMult(Real *c, const Real *a, const Real *b) {
    if (VpIsDefOP(c, a, b, OP_MULT) != 1) return 0;
    if (VpIsZero(a) || VpIsZero(b)) {
        VpSetZero(c, VpGetSign(a) * VpGetSign(b));
        return 1;
    }
    if (VpIsOne(a)) return VpAsgn(c, b, VpGetSign(a));
    if (VpIsOne(b)) return VpAsgn(c, a, VpGetSign(b));
    if (b->Prec > a->Prec) std::swap(a, b);
    size_t words = a->Prec + b->Prec;

    RealHolder work(nullptr);
    Real *w = c;
    if (c->MaxPrec - 1 < words - 1) {
        work.p = VpAlloc(words * BASE_FIG, "#0");
        w = work;
    }
    w->exponent = a->exponent;
    VpSetSign(w, VpGetSign(a) * VpGetSign(b));
    if (!AddExponent(w, b->exponent)) {
        if (w != c) VpAsgn(c, w, 1);
        return 0;
    }
    w->Prec = words;
    multiply_words(w->frac, a, b);
    if (w != c) {
        VpNmlz(w);
        VpAsgn(c, w, 1);
    } else {
        VpLimitRound(c, 0);
    }
    return c->Prec * BASE_FIG;
}

size_t VpDivd(Real *c, Real *r, const Real *a, const Real *b) {
    size_t word_a = a->Prec, word_b = b->Prec, word_c = c->MaxPrec, word_r = r->MaxPrec;
    VpSetNaN(r);
    if (VpIsDefOP(c, a, b, OP_DIV) != 1) return c->Prec * BASE_FIG;
    if (VpIsZero(a) && VpIsZero(b)) {
        VpSetNaN(c);
        return VpException(VP_EXCEPTION_NaN, "(VpDivd) 0/0 not defined(NaN)", 0);
    }
    if (VpIsZero(b)) {
        VpSetInf(c, VpGetSign(a) * VpGetSign(b));
        return VpException(VP_EXCEPTION_ZERODIVIDE, "(VpDivd) Divide by zero", 0);
    }
    if (VpIsZero(a)) {
        VpSetZero(c, VpGetSign(a) * VpGetSign(b));
        VpSetZero(r, VpGetSign(a) * VpGetSign(b));
        return c->Prec * BASE_FIG;
    }
    if (VpIsOne(b)) {
        VpAsgn(c, a, VpGetSign(b));
        VpSetZero(r, VpGetSign(a));
        return c->Prec * BASE_FIG;
    }
    if (word_a >= word_r) space_error();

    r->frac[0] = 0;
    std::memcpy(r->frac + 1, a->frac, word_a * sizeof(uint32_t));
    std::memset(r->frac + word_a + 1, 0, (word_r - word_a - 1) * sizeof(uint32_t));
    std::memset(c->frac, 0, word_c * sizeof(uint32_t));

    // b's leading two words, and the same rounded up when more words follow.
    uint64_t b1b2 = static_cast<uint64_t>(b->frac[0]) * BASE + (word_b > 1 ? b->frac[1] : 0);
    uint64_t b1b2p1 = word_b > 2 ? b1b2 + 1 : b1b2;

    size_t n = std::min(word_c, word_r - 1);
    for (size_t ind_c = 0; ind_c < n;) {
        if (r->frac[ind_c] == 0) {
            ++ind_c;
            continue;
        }
        uint64_t r1r2 = static_cast<uint64_t>(r->frac[ind_c]) * BASE + r->frac[ind_c + 1];
        uint64_t q = 0;
        size_t end = 0;
        size_t qword = ind_c;
        bool estimate_low = false;
        if (r1r2 == b1b2) {
            // Equal leading words: the quotient word is 1 unless r's later words are smaller.
            bool r_smaller = false;
            for (size_t k = 2; k < word_b; ++k) {
                if (r->frac[ind_c + k] < b->frac[k]) { r_smaller = true; break; }
                if (r->frac[ind_c + k] > b->frac[k]) break;
            }
            if (!r_smaller) {
                end = ind_c + word_b - 1;
                if (end >= word_r) space_error();
                uint32_t borrow = 0;
                for (size_t k = word_b, ind_r = end; k-- > 0; --ind_r) {
                    uint32_t bw = b->frac[k] + borrow;
                    borrow = r->frac[ind_r] < bw;
                    r->frac[ind_r] = borrow ? r->frac[ind_r] + BASE - bw : r->frac[ind_r] - bw;
                }
                ++c->frac[ind_c];
                goto carry;
            }
            estimate_low = true;
        } else if (r1r2 >= b1b2p1) {
            q = r1r2 / b1b2p1;
            end = ind_c + word_b - 1;
        } else {
            estimate_low = true;
        }
        if (estimate_low) {
            // The quotient word after ind_c, estimated from three words of r
            // over b's leading two rounded up: at most one short of the true
            // word, where b's leading word alone could be far from it.
            if (ind_c + 1 >= word_c) break;
            uint64_t r3 = ind_c + 2 < word_r ? r->frac[ind_c + 2] : 0;
            unsigned __int128 r1r2r3 = static_cast<unsigned __int128>(r1r2) * BASE + r3;
            q = static_cast<uint64_t>(r1r2r3 / b1b2p1);
            qword = ind_c + 1;
            end = ind_c + word_b;
        }
        c->frac[qword] += static_cast<uint32_t>(q);
        if (end >= word_r) space_error();
        subtract_multiple(r, end, b, q);
    carry:
        for (size_t k = qword; k > 0 && c->frac[k] >= BASE; --k) {
            c->frac[k] -= BASE;
            ++c->frac[k - 1];
        }
    }

    c->Prec = word_c;
    c->exponent = a->exponent;
    if (!AddExponent(c, 2)) return 0;
    if (!AddExponent(c, -static_cast<int64_t>(b->exponent))) return 0;
    VpSetSign(c, VpGetSign(a) * VpGetSign(b));
    VpNmlz(c);
    r->Prec = word_r;
    r->exponent = a->exponent;
    if (!AddExponent(r, 1)) return 0;
    VpSetSign(r, VpGetSign(a));
    VpNmlz(r);
    return c->Prec * BASE_FIG;
}
