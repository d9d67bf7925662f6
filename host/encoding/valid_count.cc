// Counting the characters of text already known to be valid in its
// encoding, where the form of the encoding lets the count skip asking the
// encoding about each character: UTF-16's units less its low surrogates,
// and EUC-JP's bytes by class.
#include <cstdint>
#include <cstring>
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

enum class Form : uint8_t { None, Utf16Le, Utf16Be, EucJp };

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

Form form_of(const kx_encoding *enc) {
    auto is = [&](const char *name) { return !std::strcmp(enc->name, name); };
    return is("UTF-16LE") ? Form::Utf16Le : is("UTF-16BE") ? Form::Utf16Be : is("EUC-JP") ? Form::EucJp : Form::None;
}

}  // namespace

long valid_text_count(const char *p, const char *e, kx_encoding *enc) {
    // Kept for the life of the process, like the encodings themselves.
    static auto &forms = *new std::unordered_map<const kx_encoding *, Form>();
    auto [at, added] = forms.try_emplace(enc, Form::None);
    if (added) at->second = form_of(enc);
    switch (at->second) {
    case Form::Utf16Le: return utf16_count(p, e, false);
    case Form::Utf16Be: return utf16_count(p, e, true);
    case Form::EucJp: return euc_jp_count(p, e);
    case Form::None: break;
    }
    return -1;
}

}  // namespace kx
