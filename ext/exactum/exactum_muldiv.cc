// Multiplication and long division with remainder of decimal records.
#include <algorithm>
#include <cmath>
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

// c->frac[0 .. n) = the quotient of r by b, b's leading word facing r's word
// of the same index, the remainder left in r: each quotient word subtracts
// its multiple of b at once, borrows settled from word to word.
void divide_word_by_word(Real *c, Real *r, const Real *b, size_t n) {
    size_t word_b = b->Prec, word_c = c->MaxPrec, word_r = r->MaxPrec;
    // b's leading two words, and the same rounded up when more words follow.
    uint64_t b1b2 = static_cast<uint64_t>(b->frac[0]) * BASE + (word_b > 1 ? b->frac[1] : 0);
    uint64_t b1b2p1 = word_b > 2 ? b1b2 + 1 : b1b2;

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

}

// The same quotient and remainder as divide_word_by_word for a divisor of
// one word: each quotient word from the remainder so far and the next word,
// in 64 bits.
void divide_by_one_word(Real *c, Real *r, uint64_t divisor, size_t n) {
    uint64_t rest = 0;
    for (size_t k = 0; k < n; ++k) {
        uint64_t v = rest * BASE + r->frac[k];
        uint64_t q = v / divisor;
        rest = v - q * divisor;
        c->frac[k] = static_cast<uint32_t>(q);
        r->frac[k] = 0;
    }
    r->frac[n - 1] = static_cast<uint32_t>(rest);
}

// Words of the divisor from which the lazy form pays.
constexpr size_t kLazyFromWords = 8;

// The sums of one remainder word stay below 2**63 in magnitude while the
// quotient words subtracted since its carries were settled add up to this
// (each times a word below BASE, plus the word itself).
constexpr uint64_t kLazyBudget = 9000000000u;

int64_t floor_div_base(int64_t v) {
    int64_t q = v / static_cast<int64_t>(BASE);
    return v - q * static_cast<int64_t>(BASE) < 0 ? q - 1 : q;
}

// Settles the carries of R[top + 1 .. last] into R[top], leaving those words
// in [0, BASE).
void settle(int64_t *R, size_t top, size_t last) {
    int64_t carry = 0;
    for (size_t j = last; j > top; --j) {
        int64_t v = R[j] + carry;
        carry = floor_div_base(v);
        R[j] = v - carry * static_cast<int64_t>(BASE);
    }
    R[top] += carry;
}

// Whether the settled remainder R[top ..] is at least b with b's leading
// word facing R[top].
bool at_least_divisor(const int64_t *R, size_t top, size_t words, const Real *b) {
    for (size_t i = 0; top + i < words; ++i) {
        int64_t bw = i < b->Prec ? b->frac[i] : 0;
        if (R[top + i] != bw) return R[top + i] > bw;
    }
    return true;
}

struct LazyWords {
    int64_t *p;
    explicit LazyWords(size_t n) : p(static_cast<int64_t *>(VpMemAlloc(n * sizeof(int64_t)))) {}
    LazyWords(const LazyWords &) = delete;
    LazyWords &operator=(const LazyWords &) = delete;
    ~LazyWords() { kestrin_xfree(p); }
};

// The same quotient and remainder as divide_word_by_word, with the
// remainder's words held as signed 64-bit sums: a quotient word's multiple
// is subtracted without splitting its products or passing borrows, so the
// words do not wait on one another, and carries are settled only as often
// as the sums could overflow.  A quotient word is estimated from three
// words of the remainder over three of b in floating point: it may be one
// off either way (even negative), which the next word makes good; the last
// is corrected against the settled remainder, and the quotient's carries
// are settled at the end.
void divide_lazily(Real *c, Real *r, const Real *b, size_t n) {
    size_t word_b = b->Prec, word_r = r->MaxPrec;
    LazyWords buffer(word_r + n);
    int64_t *R = buffer.p, *Q = buffer.p + word_r;
    for (size_t j = 0; j < word_r; ++j) R[j] = r->frac[j];
    const double base = BASE;
    const double divisor = (static_cast<double>(b->frac[0]) * base + b->frac[1]) * base + b->frac[2];
    uint64_t spent = 0;
    size_t last = 0;  // the lowest word a multiple has reached
    for (size_t k = 0; k < n; ++k) {
        if (k > 0) {
            // The remainder above word k is less than twice b: folded into
            // word k it fits, however large the two sums were.
            R[k] = static_cast<int64_t>(static_cast<__int128>(R[k - 1]) * BASE + R[k]);
            R[k - 1] = 0;
        }
        double top = (static_cast<double>(R[k]) * base + static_cast<double>(R[k + 1])) * base +
                     static_cast<double>(k + 2 < word_r ? R[k + 2] : 0);
        int64_t q = static_cast<int64_t>(std::floor(top / divisor));
        uint64_t size = static_cast<uint64_t>(q < 0 ? -q : q);
        if (spent + size > kLazyBudget) {
            settle(R, k, last);
            spent = 0;
        }
        spent += size;
        Q[k] = q;
        if (q != 0) {
            int64_t *w = R + k;
            const uint32_t *bf = b->frac;
            for (size_t i = 0; i < word_b; ++i) w[i] -= q * static_cast<int64_t>(bf[i]);
            last = std::max(last, k + word_b - 1);
        }
    }
    size_t top = n - 1;
    last = std::max(last, top);
    settle(R, top, last);
    // The remainder lies in [−b, 2b): at most two corrections.
    while (R[top] < 0 || at_least_divisor(R, top, word_r, b)) {
        int64_t sign = R[top] < 0 ? 1 : -1;  // add b back, or take one more
        for (size_t i = 0; i < word_b; ++i) R[top + i] += sign * static_cast<int64_t>(b->frac[i]);
        Q[top] -= sign;
        last = std::max(last, top + word_b - 1);
        settle(R, top, last);
    }
    for (size_t j = 0; j < word_r; ++j) r->frac[j] = static_cast<uint32_t>(R[j]);
    int64_t carry = 0;
    for (size_t k = n; k-- > 0;) {
        int64_t v = Q[k] + carry;
        carry = floor_div_base(v);
        c->frac[k] = static_cast<uint32_t>(v - carry * static_cast<int64_t>(BASE));
    }
    if (carry != 0) kx_bug("ERROR(VpDivd): quotient out of range.");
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

    size_t n = std::min(word_c, word_r - 1);
    // The short and lazy forms give the words of c only: the word-by-word
    // form may give one more when r is the shorter.  The lazy form also
    // needs every multiple's words inside r.
    if (word_b == 1 && n == word_c) divide_by_one_word(c, r, b->frac[0], n);
    else if (word_b >= kLazyFromWords && n == word_c && n + word_b - 2 < word_r) divide_lazily(c, r, b, n);
    else divide_word_by_word(c, r, b, n);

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
