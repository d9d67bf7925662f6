// Counting the characters of text already known to be valid in its
// encoding, where the form of the encoding lets the count skip asking the
// encoding about each character: UTF-16's units less its low surrogates,
// EUC-JP's bytes by class, and the one- and two-byte sets by their leads.
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "encoding/encoding_internal.h"

namespace kx {
namespace {

constexpr uint64_t kHigh = 0x8080808080808080ULL, kLow7 = 0x7F7F7F7F7F7F7F7FULL;

inline uint64_t load8(const char *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Bit 7 set in each byte of w that is zero, exactly (no borrow between bytes).
inline uint64_t zero_bytes(uint64_t w) { return ~(((w & kLow7) + kLow7) | w) & kHigh; }

// How many bytes of w have bit 7 set, with no other bits set: a multiply
// sums them where a portable popcount would be a library call.
inline long count_high(uint64_t w) { return (long)(((w >> 7) * 0x0101010101010101ULL) >> 56); }

enum class Form : uint8_t { None, Utf16, EucJp, LeadStep };

struct Counter {
    Form form = Form::None;
    bool big = false;        // UTF-16's byte order
    uint8_t step[256] = {};  // LeadStep: bytes of the character a lead starts
};

// UTF-16 units less the low surrogates, which end a pair.
long utf16_count(const char *p, const char *e, bool big) {
    const long units = (e - p) / 2;
    // The high byte of each unit, DC-DF in a low surrogate; 8-byte words
    // start on a unit, so the bytes keep their places.
    const uint64_t high_byte = big ? 0x0000000000000080ULL * 0x0001000100010001ULL
                                   : 0x0000000000008000ULL * 0x0001000100010001ULL;
    long lows = 0;
    for (; e - p >= 8; p += 8) {
        uint64_t w = (load8(p) & 0xFCFCFCFCFCFCFCFCULL) ^ 0xDCDCDCDCDCDCDCDCULL;
        lows += count_high(zero_bytes(w) & high_byte);
    }
    for (; e - p >= 2; p += 2) lows += ((unsigned char)p[big ? 0 : 1] & 0xFC) == 0xDC;
    return units - lows;
}

// EUC-JP: every byte of a wide character is 80-FF, a three-byte one starts
// with 8F (found nowhere else), every other is two bytes.
long euc_jp_count(const char *p, const char *e) {
    long ascii = 0, high = 0, ss3 = 0;
    for (; e - p >= 8; p += 8) {
        uint64_t w = load8(p);
        long h = count_high(w & kHigh);
        high += h;
        ascii += 8 - h;
        ss3 += count_high(zero_bytes(w ^ 0x8F8F8F8F8F8F8F8FULL));
    }
    for (; p < e; ++p) {
        unsigned char b = (unsigned char)*p;
        if (b < 0x80) ++ascii;
        else ++high, ss3 += b == 0x8F;
    }
    return ascii + (high - ss3) / 2;
}

// One- and two-byte characters, the length given by the lead: a byte
// starts a character unless the byte before started one and leads two.
// Each byte is looked up on its own and the chain from byte to byte is a
// bit operation, so the walk never waits on a look-up to find the next.
long lead_step_count(const char *p, const char *e, const uint8_t *step) {
    long n = 0;
    unsigned start = 1;
    for (; p < e; ++p) {
        n += start;
        start = (start & (step[(unsigned char)*p] >> 1)) ^ 1;
    }
    return n;
}

// One byte alone: 1 when it is a character, 0 when it starts a wider one.
uint8_t single(kx_encoding *enc, int b) {
    char byte = (char)b;
    int r = kx_enc_precise_mbclen(&byte, &byte + 1, enc);
    return ONIGENC_MBCLEN_CHARFOUND_P(r) ? 1 : 0;
}

std::unique_ptr<Counter> make_counter(kx_encoding *enc) {
    auto c = std::make_unique<Counter>();
    const char *name = enc->name;
    auto is = [&](const char *n) { return !std::strcmp(name, n); };
    if (is("UTF-16LE") || is("UTF-16BE")) {
        c->form = Form::Utf16;
        c->big = is("UTF-16BE");
    } else if (is("EUC-JP")) {
        c->form = Form::EucJp;
    } else if (enc->min_enc_len == 1 && enc->max_enc_len == 2 && !kx_enc_dummy_p(enc)) {
        // A set of one- and two-byte characters: a byte that is no
        // character alone leads a two-byte one.
        c->form = Form::LeadStep;
        for (int b = 0; b < 256; b++) c->step[b] = single(enc, b) ? 1 : 2;
    }
    return c;
}

}  // namespace

long valid_text_count(const char *p, const char *e, kx_encoding *enc) {
    // Kept for the life of the process, like the encodings themselves.
    static auto &counters = *new std::unordered_map<const kx_encoding *, std::unique_ptr<Counter>>();
    auto &slot = counters[enc];
    if (!slot) slot = make_counter(enc);
    const Counter &c = *slot;
    switch (c.form) {
    case Form::Utf16: return utf16_count(p, e, c.big);
    case Form::EucJp: return euc_jp_count(p, e);
    case Form::LeadStep: return lead_step_count(p, e, c.step);
    case Form::None: break;
    }
    return -1;
}

}  // namespace kx
