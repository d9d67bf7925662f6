// Walking a string character by character: the length of each character,
// the byte offset of the nth and the count.  Invalid or truncated bytes
// count one character each (min_enc_len bytes where the encoding has
// wider units).
//
// Long texts are walked through a memo of the encoding's answer for every
// pair of leading bytes, taken once from its own length function: for all
// the two-byte encodings the pair decides the character, so counting needs
// no call per character.  Pairs whose answer needs more bytes (three- and
// four-byte forms, truncations) still ask the record.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encoding/encoding_internal.h"
#include "string/string_internal.h"

namespace {

using namespace kx;

// Texts shorter than this are walked without the memo, which costs one call
// per pair of bytes to build.
constexpr long kMemoThreshold = 4096;
// Texts at least this long are counted from their encoding's form.
constexpr long kCountedThreshold = 64;

// What a pair of leading bytes makes of a character: a valid one of one
// byte or two, nothing decided (wider forms, truncations), or an invalid
// unit; for the last two the record must be asked.
enum PairKind : uint8_t { kOneByte = 0, kTwoBytes = 1, kAsk = 2, kInvalid = 3 };

struct StepMemo {
    // Indexed by the pair as it loads from memory (first | second << 8).
    std::array<uint8_t, 65536> kinds;
};

uint16_t pair_at(const char *p) {
    uint16_t pair;
    std::memcpy(&pair, p, 2);
    return pair;
}

std::unique_ptr<StepMemo> build_memo(kx_encoding *enc) {
    auto memo = std::make_unique<StepMemo>();
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            char bytes[2] = {(char)first, (char)second};
            int r = kx_enc_precise_mbclen(bytes, bytes + 2, enc);
            memo->kinds[pair_at(bytes)] = ONIGENC_MBCLEN_INVALID_P(r) ? kInvalid
                                          : !ONIGENC_MBCLEN_CHARFOUND_P(r) ? kAsk
                                          : r == 1                         ? kOneByte
                                          : r == 2                         ? kTwoBytes
                                                                           : kAsk;
        }
    }
    return memo;
}

// The memo for walking n bytes of enc, or null when a plain walk is as good.
const StepMemo *memo_for(kx_encoding *enc, long n) {
    if (n < kMemoThreshold || enc->max_enc_len < 2 || enc->min_enc_len > 2) return nullptr;
    // Kept for the life of the process, like the records themselves.
    static auto &memos = *new std::unordered_map<const kx_encoding *, std::unique_ptr<StepMemo>>();
    auto &slot = memos[enc];
    if (!slot) slot = build_memo(enc);
    return slot.get();
}

// Walks up to nth characters from p; returns where it stopped and counts
// what it passed in *walked.
//
// With the memo every byte is looked at once, in order, and whether it
// starts a character follows from the byte before: a byte after a start
// whose pair takes two bytes is the second half of that character, any
// other byte starts one.  The pairs are looked up independently of each
// other, so the walk never waits on one lookup to find the next; only
// pairs that do not decide their character (wider forms, the last byte)
// ask the record.
const char *walk(const char *p, const char *e, long nth, kx_encoding *enc, long *walked) {
    const StepMemo *memo = memo_for(enc, e - p);
    long n = 0;
    if (!memo) {
        for (; n < nth && p < e; ++n) p += char_len(p, e, enc);
        *walked = n;
        return p;
    }
    const char *last = e - 1;  // every byte before it has a successor
    unsigned start = 1;        // 1 when p starts a character
    while (p < last) {
        if (n == nth) {
            if (start) break;
            start = 1;
            ++p;
            continue;
        }
        // At most one character starts per byte, so within the next
        // nth - n bytes the count cannot pass nth.
        const char *stop = last - p > nth - n ? p + (nth - n) : last;
        while (p < stop) {
            unsigned kind = memo->kinds[pair_at(p)];
            if (start & (kind >> 1)) {
                ++n;
                p += char_len(p, e, enc);
                continue;
            }
            n += start;
            start = (start & kind) ^ 1;  // no branch on start, which follows the text
            ++p;
        }
    }
    if (p == last) {
        if (start && n < nth) ++n, ++p;
        else if (!start) ++p;
    }
    *walked = n;
    return p;
}

}  // namespace

namespace kx {

bool single_byte(kx_encoding *enc) { return enc->max_enc_len == 1; }

const uint8_t *pair_steps(kx_encoding *enc, long n) {
    const StepMemo *memo = memo_for(enc, n);
    return memo ? memo->kinds.data() : nullptr;
}

int char_len(const char *p, const char *e, kx_encoding *enc) {
    return single_byte(enc) ? 1 : kx_enc_mbclen(p, e, enc);
}

long char_offset(const char *p, const char *e, long nth, kx_encoding *enc) {
    if (single_byte(enc)) return nth <= e - p ? nth : -1;
    long walked;
    const char *s = walk(p, e, nth, enc, &walked);
    return walked < nth ? -1 : s - p;
}

long char_count(const char *p, const char *e, kx_encoding *enc) {
    if (single_byte(enc)) return e - p;
    long walked;
    walk(p, e, e - p, enc, &walked);
    return walked;
}

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr long kBlock = 64;

// How many of the 8 bytes in w continue a UTF-8 character (10xxxxxx).
long continuations(uint64_t w) { return count_high(w & ~(w << 1) & kHighBits); }

bool continues(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

// Character starts (bytes that do not continue a UTF-8 character) among
// the blocks of 64 bytes at p, at most kMostBlocks of them: 16 bytes at a
// time where the CPU has SSE2, their marks summed once.
constexpr long kMostBlocks = 63;  // each byte lane counts at most 4 a block, to 252
long block_starts(const char *p, long blocks = 1) {
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8((char)0xC0);  // continuation bytes are below it, signed
    __m128i marks = _mm_setzero_si128();
    for (long k = 0; k < 4 * blocks; ++k) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        marks = _mm_sub_epi8(marks, _mm_cmplt_epi8(x, below));  // each match is -1
    }
    __m128i sums = _mm_sad_epu8(marks, _mm_setzero_si128());
    return blocks * kBlock - (long)(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#else
    long n = blocks * kBlock;
    for (long k = 0; k < blocks * kBlock; k += 8) n -= continuations(load8(p + k));
    return n;
#endif
}

// Blocks taken at once by the walks to an offset while far from it.
constexpr long kStride = 4;

// Characters of valid UTF-8 in [p, e).
long utf8_count(const char *p, const char *e) {
    long n = 0;
    for (long blocks; (blocks = std::min((e - p) / kBlock, kMostBlocks)) > 0; p += blocks * kBlock)
        n += block_starts(p, blocks);
    n += e - p;
    for (; e - p >= 8; p += 8) n -= continuations(load8(p));
    for (; p < e; ++p) n -= continues(*p);
    return n;
}

// Byte offset of character nth of valid UTF-8 in [p, e), or -1 when there
// are fewer: strides of blocks, blocks, then words are passed while the
// characters starting in them do not reach nth.
long utf8_offset(const char *p, const char *e, long nth) {
    const char *s = p;
    for (long starts; e - s >= kStride * kBlock && (starts = block_starts(s, kStride)) <= nth; s += kStride * kBlock)
        nth -= starts;
    for (long starts; e - s >= kBlock && (starts = block_starts(s)) <= nth; s += kBlock) nth -= starts;
    for (long starts; e - s >= 8 && (starts = 8 - continuations(load8(s))) <= nth; s += 8) nth -= starts;
    for (; s < e; ++s) {
        if (continues(*s)) continue;
        if (nth == 0) return s - p;
        --nth;
    }
    return nth == 0 ? e - p : -1;
}

// Byte offset of the character k >= 1 from the end of valid UTF-8 in
// [p, e), or -1 when there are fewer: strides of blocks, then blocks, from
// the end are passed while they start fewer than k.
long utf8_offset_back(const char *p, const char *e, long k) {
    const char *s = e;
    for (long starts; s - p >= kStride * kBlock && (starts = block_starts(s - kStride * kBlock, kStride)) < k;
         s -= kStride * kBlock)
        k -= starts;
    for (long starts; s - p >= kBlock && (starts = block_starts(s - kBlock)) < k; s -= kBlock) k -= starts;
    while (s > p)
        if (!continues(*--s) && --k == 0) return s - p;
    return -1;
}

}  // namespace

// A single-byte encoding walks bytes whatever its code range: none is
// computed for it.
StrChars::StrChars(VALUE str, bool scan)
    : p(KSTRING_PTR(str)), e(KSTRING_END(str)), enc(str_encoding(str)),
      range_(scan && !single_byte(enc) ? str_coderange(str) : KBASIC(str)->flags & KX_ENC_CODERANGE_MASK) {
    form_ = single_byte(enc) || range_ == kCodeRange7bit               ? Form::Bytes
            : range_ == kCodeRangeValid && enc == kx_utf8_encoding() ? Form::Utf8
                                                                      : Form::Encoded;
    if (form_ == Form::Encoded) pairs_ = pair_steps(enc, e - p);
}

long StrChars::count() const {
    if (form_ == Form::Bytes) return e - p;
    if (form_ == Form::Utf8) return utf8_count(p, e);
    if (e - p >= kCountedThreshold) {
        const char *rest;
        if (long n = counted_prefix(p, e, enc, range_ == kCodeRangeValid, &rest); n >= 0)
            return n + char_count(rest, e, enc);
    }
    return char_count(p, e, enc);
}

long StrChars::offset(long nth) const {
    if (form_ == Form::Bytes) return nth <= e - p ? nth : -1;
    if (form_ == Form::Encoded) return char_offset(p, e, nth, enc);
    return utf8_offset(p, e, nth);
}

long StrChars::offset_at(long idx) const {
    if (idx >= 0) return offset(idx);
    if (idx < -(e - p)) return -1;  // more characters than bytes (and no negation to overflow)
    if (form_ == Form::Bytes) return (e - p) + idx;
    if (form_ == Form::Utf8) return utf8_offset_back(p, e, -idx);
    long n = count();
    return n + idx >= 0 ? offset(n + idx) : -1;
}

long StrChars::index_of(long off) const {
    if (form_ == Form::Bytes) return off;
    if (form_ == Form::Utf8) {
        if (p + off < e && continues(p[off])) return -1;
        return utf8_count(p, p + off);
    }
    long n = 0;
    const char *s = p;
    for (; s < p + off; ++n) s += char_len(s, e, enc);
    return s == p + off ? n : -1;
}

}  // namespace kx
