// Whether a guess settled on UTF-8 or EUC-JP stays settled to the end of
// the text with nothing left that could change its name: the settled
// machine's byte rules and the bytes that could begin an escape, a shift or
// an encoded word, tested 64 bytes at a time as one bit per byte.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wabun_internal.h"

namespace wabun {

namespace {

// A 64-byte block; bit k of a mask stands for its byte k.
struct block {
    const unsigned char *p;
#if defined(__SSE2__)
    __m128i x[4];
    explicit block(const unsigned char *b) : p(b) {
        for (int k = 0; k < 4; k++) x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * k));
    }
#else
    explicit block(const unsigned char *b) : p(b) {}
#endif

    // The bytes in lo..hi.
    inline __attribute__((always_inline)) uint64_t in(unsigned char lo, unsigned char hi) const {
        uint64_t m = 0;
#if defined(__SSE2__)
        // x - lo at most hi - lo, unsigned, as a signed compare with the sign bits flipped.
        const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80)), from = _mm_set1_epi8(static_cast<char>(lo));
        const __m128i limit = _mm_set1_epi8(static_cast<char>((hi - lo + 1) ^ 0x80));
        for (int k = 0; k < 4; k++) {
            __m128i inside = _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(x[k], from), flip), limit);
            m |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(inside))) << (16 * k);
        }
#else
        for (int k = 0; k < 64; k++) m |= static_cast<uint64_t>(p[k] >= lo && p[k] <= hi) << k;
#endif
        return m;
    }
    uint64_t is(unsigned char c) const { return in(c, c); }
};

// The checks every settled machine shares, block by block over p[0..n):
// the machine's own test (rules(b, in_text) false where it would give up
// or its name could change), then ESC, SO, SI and "=?".  Read strictly,
// "=?" followed by a byte no header goes on with stays text, and the
// machines never see its '?' (which, between characters, changes none of
// them either).
template <class Rules>
bool rest_keeps_guess(const unsigned char *p, size_t n, bool strict_words, Rules rules) {
    uint64_t equals_before = 0;
    for (size_t i = 0; i < n; i += 64) {
        unsigned char last[64] = {};  // NUL bytes ask for nothing and break nothing
        uint64_t in_text = ~uint64_t{0};
        const unsigned char *at = p + i;
        if (n - i < 64) {
            std::memcpy(last, at, n - i);
            at = last;
            in_text = (uint64_t{1} << (n - i)) - 1;
        }
        const block b(at);
        if (!rules(b, in_text) || b.is(0x1B) || b.in(0x0E, 0x0F)) return false;
        const uint64_t equals = b.is('=');
        for (uint64_t o = (equals << 1 | equals_before >> 63) & b.is('?'); o; o &= o - 1) {
            size_t after = i + static_cast<size_t>(__builtin_ctzll(o)) + 1;  // the byte after the '?'
            if (!strict_words || after >= n || may_begin_strict_word(p[after])) return false;
        }
        equals_before = equals;
    }
    return true;
}

constexpr uint64_t EVEN = 0x5555555555555555;  // the even bits

}  // namespace

// Every byte of 80..BF is one a lead before it asks for (one after C0..DF,
// two after E0..EF, three after F0..F4), every byte a lead asks for is one
// of those, and no byte is F5..FF.  A character the text ends in is fine:
// the machine gives up only at a byte.
bool utf8_rest_keeps_guess(const unsigned char *p, size_t n, bool strict_words) {
    uint64_t lead_before = 0, lead3_before = 0, lead4_before = 0;
    return rest_keeps_guess(p, n, strict_words, [&](const block &b, uint64_t in_text) {
        const uint64_t cont = b.in(0x80, 0xBF), lead = b.in(0xC0, 0xFF), lead3 = b.in(0xE0, 0xFF), lead4 = b.in(0xF0, 0xFF);
        const uint64_t asked = (lead << 1 | lead_before >> 63) | (lead3 << 2 | lead3_before >> 62) | (lead4 << 3 | lead4_before >> 61);
        lead_before = lead, lead3_before = lead3, lead4_before = lead4;
        return (asked & in_text) == cont && !b.in(0xF5, 0xFF);
    });
}

// The bytes of 80..FF are pairs of A1..FE, or 8E and one of A1..FE, read
// in order through each run of such bytes; no lead's row could add one of
// name_bits (8F, whose characters all might, is refused with the other
// bytes that make the machine give up; 8E too where the name reads the
// half-width kana).  A character the text ends in is fine.
bool euc_rest_keeps_guess(const unsigned char *p, size_t n, bool strict_words, wchar name_bits) {
    // Where a character is unmapped its score is not its row's.
    if (name_bits & (SCORE_UNMAPPED | SCORE_BROKEN)) return false;
    bool named_row[256] = {}, named_elsewhere = false;  // elsewhere: outside rows A0..AF and F0..FF
    for (int lead = 0xA1; lead <= 0xFE; lead++) {
        named_row[lead] = euc_row_score(lead) & name_bits;
        named_elsewhere |= named_row[lead] && (lead & 0x70) != 0x20 && (lead & 0x70) != 0x70;
    }
    const bool kana_allowed = !(name_bits & SCORE_HALF_KANA);
    uint64_t lead_before = 0;  // bit 63: the block before ended in a lead
    return rest_keeps_guess(p, n, strict_words, [&](const block &b, uint64_t in_text) {
        const uint64_t pairable = b.in(0xA1, 0xFE), kana = kana_allowed ? b.is(0x8E) : 0, paired = pairable | kana;
        if (b.in(0x80, 0xFF) & ~paired) return false;
        // A run's leads sit at even distances from its start: the runs that
        // start at an even bit are the ones the start's carry runs through.
        // A run the block before left at a lead goes on with a trail.
        const uint64_t continued = lead_before >> 63;
        if (continued && !(paired & 1) && (in_text & 1)) return false;
        const uint64_t starts = paired & ~(paired << 1) & ~continued;
        const uint64_t even_runs = ((paired + (starts & EVEN)) ^ paired) & paired;
        const uint64_t leads = (even_runs & EVEN) | (paired & ~even_runs & ~EVEN), trails = paired & ~leads;
        lead_before = leads;
        if (trails & kana || (leads << 1) & ~paired & in_text) return false;
        const uint64_t rows = named_elsewhere ? ~uint64_t{0} : b.in(0xA0, 0xAF) | b.in(0xF0, 0xFF);
        for (uint64_t l = leads & rows; l; l &= l - 1)
            if (named_row[b.p[__builtin_ctzll(l)]]) return false;
        return true;
    });
}

}  // namespace wabun
