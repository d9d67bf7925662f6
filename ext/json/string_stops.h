// The bytes a JSON string cannot hold as they are: the quotation mark, the
// backslash and the control bytes.  The parser stops at them to decode, the
// generator to escape; both look for them a chunk at a time.
#ifndef KESTRIN_EXT_JSON_STRING_STOPS_H
#define KESTRIN_EXT_JSON_STRING_STOPS_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct StringStops {
    bool stops[256];
    constexpr StringStops() : stops() {
        for (int c = 0; c < 0x20; c++) stops[c] = true;
        stops['"'] = stops['\\'] = true;
    }
    bool operator[](unsigned char c) const { return stops[c]; }
};
constexpr StringStops kStringStops;

constexpr long kStopChunk = 16;

// Bit i set where byte i of the kStopChunk bytes at p is a stop.
inline unsigned chunk_stops(const void *p) {
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(static_cast<const __m128i *>(p));
    __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    // Unsigned v <= 0x1F exactly when max(v, 0x1F) is 0x1F.
    __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
#else
    const auto *b = static_cast<const unsigned char *>(p);
    unsigned m = 0;
    for (int i = 0; i < kStopChunk; i++) m |= static_cast<unsigned>(kStringStops[b[i]]) << i;
    return m;
#endif
}

}  // namespace

#endif
