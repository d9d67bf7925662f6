// Whether a settled UTF-8 guess stays settled to the end of the text with
// nothing left that could change its name: the UTF-8 machine's byte rules
// and the bytes that could begin an escape, a shift or an encoded word,
// tested 64 bytes at a time as one bit per byte.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wabun_internal.h"

namespace wabun {

namespace {

// Bit k of each mask stands for byte k of a 64-byte block.
struct block_masks {
    uint64_t cont;      // 80..BF
    uint64_t lead;      // C0..FF: a character of two bytes at least
    uint64_t lead3;     // E0..FF: of three at least
    uint64_t lead4;     // F0..FF: of four
    uint64_t refused;   // F5..FF, ESC, SO, SI: the machine gives up, or a shift may begin
    uint64_t equals;    // '='
    uint64_t question;  // '?'
};

inline __attribute__((always_inline)) block_masks masks_of(const unsigned char *p) {
    block_masks m{};
#if defined(__SSE2__)
    for (int k = 0; k < 4; k++) {
        // Signed compares: 80..FF are the negative bytes.
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        const __m128i cont = _mm_cmplt_epi8(x, _mm_set1_epi8(-0x40));
        const __m128i shift = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(0x1B)),
                                           _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(1)), _mm_set1_epi8(0x0F)));
        auto bits = [k](__m128i v) { return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k); };
        const uint64_t high = bits(x);
        m.cont |= bits(cont);
        m.lead |= high & ~bits(cont);
        m.lead3 |= high & bits(_mm_cmpgt_epi8(x, _mm_set1_epi8(-0x21)));
        m.lead4 |= high & bits(_mm_cmpgt_epi8(x, _mm_set1_epi8(-0x11)));
        m.refused |= (high & bits(_mm_cmpgt_epi8(x, _mm_set1_epi8(-0x0C)))) | bits(shift);
        m.equals |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('=')));
        m.question |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('?')));
    }
#else
    for (int k = 0; k < 64; k++) {
        const unsigned c = p[k];
        const uint64_t bit = uint64_t{1} << k;
        if (c >= 0x80 && c <= 0xBF) m.cont |= bit;
        if (c >= 0xC0) m.lead |= bit;
        if (c >= 0xE0) m.lead3 |= bit;
        if (c >= 0xF0) m.lead4 |= bit;
        if (c >= 0xF5 || c == 0x1B || c == 0x0E || c == 0x0F) m.refused |= bit;
        if (c == '=') m.equals |= bit;
        if (c == '?') m.question |= bit;
    }
#endif
    return m;
}

}  // namespace

// From the UTF-8 machine between characters at p[0]: every byte of 80..BF
// is one a lead before it asks for (one after C0..DF, two after E0..EF,
// three after F0..F4), every byte a lead asks for is one of those, and no
// byte is F5..FF, ESC, SO or SI.  A character the text ends in is fine: the
// machine gives up only at a byte.  Read strictly, "=?" followed by a byte
// no header goes on with stays text, and the machines never see its '?'
// (which, between characters, changes none of them either).
bool utf8_rest_keeps_guess(const unsigned char *p, size_t n, bool strict_words) {
    block_masks before{};
    for (size_t i = 0; i < n; i += 64) {
        block_masks m;
        uint64_t in_text = ~uint64_t{0};
        if (n - i >= 64) {
            m = masks_of(p + i);
        } else {
            unsigned char last[64] = {};  // NUL bytes ask for nothing and break nothing
            std::memcpy(last, p + i, n - i);
            m = masks_of(last);
            in_text = (uint64_t{1} << (n - i)) - 1;
        }
        const uint64_t asked = (m.lead << 1 | before.lead >> 63) | (m.lead3 << 2 | before.lead3 >> 62) |
                               (m.lead4 << 3 | before.lead4 >> 61);
        const uint64_t opener = (m.equals << 1 | before.equals >> 63) & m.question;
        if ((asked & in_text) != m.cont || m.refused) return false;
        for (uint64_t o = opener; o; o &= o - 1) {
            size_t after = i + static_cast<size_t>(__builtin_ctzll(o)) + 1;  // the byte after the '?'
            if (!strict_words || after >= n || may_begin_strict_word(p[after])) return false;
        }
        before = m;
    }
    return true;
}

}  // namespace wabun
