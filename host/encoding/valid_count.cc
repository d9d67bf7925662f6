// Counting characters from the form of the encoding, where it lets the
// count skip asking the encoding about each one: UTF-16's units less its
// low surrogates and EUC-JP's bytes by class for text known to be valid,
// and for any text of GB18030 and of the sets of one- and two-byte
// characters, their lead bytes found and checked 64 at a time up to the
// first block that is not plainly valid, where the walk takes over.
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encoding/encoding_internal.h"

namespace kx {
namespace {

constexpr uint64_t kHigh = 0x8080808080808080ULL, kLow7 = 0x7F7F7F7F7F7F7F7FULL;

// Bit 7 set in each byte of w that is zero, exactly (no borrow between bytes).
inline uint64_t zero_bytes(uint64_t w) { return ~(((w & kLow7) + kLow7) | w) & kHigh; }

enum class Form : uint8_t { None, Utf16Le, Utf16Be, EucJp, DoubleByte, Gb18030 };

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

// A set of bytes as at most three ranges [lo, lo + n).
struct ByteSet {
    unsigned char lo[3] = {0, 0, 0}, n[3] = {0, 0, 0};
    int ranges = 0;
    bool has(unsigned char b) const {
        for (int i = 0; i < ranges; i++)
            if ((unsigned char)(b - lo[i]) < n[i]) return true;
        return false;
    }
    // Adds b, above every byte added before; false when a fourth range would be needed.
    bool add(unsigned b) {
        if (ranges && lo[ranges - 1] + n[ranges - 1] == b && n[ranges - 1] < 0xFF) {
            n[ranges - 1]++;
            return true;
        }
        if (ranges == 3) return false;
        lo[ranges] = (unsigned char)b;
        n[ranges++] = 1;
        return true;
    }
};

// Bit i set where byte i of the 64 at p is in set: [lo, lo + n) of the
// unsigned bytes is a signed comparison once bit 7 is flipped.
inline uint64_t mask_of(const char *p, const ByteSet &set) {
    uint64_t m = 0;
#if defined(__SSE2__)
    const __m128i flip = _mm_set1_epi8((char)0x80);
    __m128i x[4];
    for (int k = 0; k < 4; k++) x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
    __m128i in[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (int i = 0; i < set.ranges; i++) {
        const __m128i lo = _mm_set1_epi8((char)set.lo[i]), n = _mm_set1_epi8((char)(set.n[i] ^ 0x80));
        for (int k = 0; k < 4; k++)
            in[k] = _mm_or_si128(in[k], _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(x[k], lo), flip), n));
    }
    for (int k = 0; k < 4; k++) m |= (uint64_t)(unsigned)_mm_movemask_epi8(in[k]) << (16 * k);
#else
    for (int i = 0; i < 64; i++) m |= (uint64_t)set.has((unsigned char)p[i]) << i;
#endif
    return m;
}

constexpr uint64_t kEven = 0x5555555555555555ULL;

// The leads that start characters among 64 bytes whose lead-class bytes
// are the bits of m, if the bytes are one- and two-byte characters; trail:
// byte 0 ends a character begun before.  A byte of no lead class ends a
// character (it is one, or a trail), so each run of lead-class bytes
// begins one: its first, third, ... bytes are leads.  Runs are told apart
// by the parity of their first bit; adding the even-started runs' first
// bits carries through each of them and clears it.
inline uint64_t leads_of(uint64_t m, bool trail) {
    uint64_t even_starts = m & ~(m << 1) & kEven & ~(uint64_t)trail;
    uint64_t even_runs = m & ~(m + even_starts), odd_runs = m & ~even_runs;
    return (even_runs & kEven) | (odd_runs & ~kEven);
}

// A set of one- and two-byte characters: the lead bytes, the trails every
// lead takes, and the bytes that are characters alone.
struct DoubleByteSet {
    ByteSet leads, trails, singles;
};

// Blocks of 64 bytes that are one- and two-byte characters of set, from p
// (a character boundary, *trail clear) up to the first block that is not,
// or the last whole one.  Answers the characters begun before *rest, a
// boundary where the walk goes on.
long double_byte_prefix(const char *p, const char *e, const DoubleByteSet &set, const char **rest) {
    long n = 0;
    bool trail = false;
    for (; e - p >= 64; p += 64) {
        uint64_t leads = leads_of(mask_of(p, set.leads), trail);
        uint64_t trails = leads << 1 | (uint64_t)trail, starts = ~trails;
        if ((trails & ~mask_of(p, set.trails)) | (starts & ~leads & ~mask_of(p, set.singles))) break;
        n += std::popcount(starts);
        trail = leads >> 63;
    }
    // The character whose trail is p[0], counted already, is walked again.
    *rest = p - trail;
    return n - trail;
}

// GB18030: one byte below 80, else a lead 81-FE and a trail 40-7E or
// 80-FE, or a lead, a digit 30-39, a lead and a digit.  A block is taken
// as one- and two-byte characters up to the first digit where a trail
// would be, which makes the lead before it a four-byte character's; past
// that character the block is taken again the same way.
struct Gb18030Sets {
    ByteSet leads, digits, trails, singles;
};

const Gb18030Sets &gb18030_sets() {
    static const Gb18030Sets sets = [] {
        Gb18030Sets s;
        for (unsigned b = 0; b < 256; b++) {
            if (b >= 0x81 && b <= 0xFE) s.leads.add(b);
            if (b >= 0x30 && b <= 0x39) s.digits.add(b);
            if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) s.trails.add(b);
            if (b < 0x80) s.singles.add(b);
        }
        return s;
    }();
    return sets;
}

// The characters that start in the 64 bytes at p, or -1 when they are not
// GB18030.  *at: how many bytes of a character begun before the block are
// read (0-3), in and out.
long gb18030_block(const char *p, unsigned *at, const Gb18030Sets &sets) {
    const uint64_t lead = mask_of(p, sets.leads), digit = mask_of(p, sets.digits);
    const uint64_t trail_ok = mask_of(p, sets.trails), single = mask_of(p, sets.singles);
    uint64_t bad = 0;
    long n = 0;
    int k = 0;  // the first byte not yet taken, where a character starts or (trail) its second byte is
    bool trail = *at == 1;
    if (*at == 2) bad |= (~lead & 1) | (~digit & 2), k = 2;
    if (*at == 3) bad |= ~digit & 1, k = 1;
    for (;;) {
        const uint64_t from = ~0ULL << k;
        const uint64_t leads = leads_of(lead & from & ~((uint64_t)trail << k), false);
        const uint64_t trails = leads << 1 | (uint64_t)trail << k;
        const uint64_t four = trails & digit & from;  // second bytes of four-byte characters
        const uint64_t span = from & (four ? (four & -four) - 1 : ~0ULL);
        const uint64_t starts = ~trails & span;
        bad |= (trails & span & ~trail_ok) | (starts & ~leads & ~single);
        n += std::popcount(starts);
        if (!four) {
            *at = (unsigned)(leads >> 63);
            break;
        }
        // The lead before digit j starts a four-byte character: j + 1 is a
        // lead and j + 2 a digit, in this block or the next.
        const int j = std::countr_zero(four);
        if (j + 1 < 64) bad |= ~lead & 1ULL << (j + 1);
        if (j + 2 < 64) bad |= ~digit & 1ULL << (j + 2);
        if (j + 2 >= 64) {
            *at = (unsigned)(65 - j);
            break;
        }
        k = j + 3;
        trail = false;
        if (k == 64) {
            *at = 0;
            break;
        }
    }
    return bad ? -1 : n;
}

long gb18030_prefix(const char *p, const char *e, const char **rest) {
    const Gb18030Sets &sets = gb18030_sets();
    long n = 0;
    unsigned at = 0;
    for (; e - p >= 64; p += 64) {
        unsigned next = at;
        long c = gb18030_block(p, &next, sets);
        if (c < 0) break;
        n += c;
        at = next;
    }
    // The character begun last, counted already, is walked again.
    *rest = p - at;
    return n - (at > 0);
}

// The form of a set of one- and two-byte characters, as its own length
// function answers for each byte and pair: false when a lead takes other
// trails than the rest, a pair asks for more, or a set needs more ranges.
bool double_byte_set(kx_encoding *enc, DoubleByteSet *set) {
    if (enc->min_enc_len != 1 || enc->max_enc_len != 2) return false;
    auto len = [enc](std::initializer_list<OnigUChar> bytes) {
        return enc->precise_mbc_enc_len(bytes.begin(), bytes.end(), enc);
    };
    int first_lead = -1;
    for (int b = 0; b < 256; b++) {
        int r = len({(OnigUChar)b});
        if (r == 1 && !set->singles.add((unsigned)b)) return false;
        if (!ONIGENC_MBCLEN_NEEDMORE_P(r)) continue;
        if (!set->leads.add((unsigned)b)) return false;
        if (first_lead < 0) first_lead = b;
        for (int t = 0; t < 256; t++) {
            int pair = len({(OnigUChar)b, (OnigUChar)t});
            if (pair != 2 && !ONIGENC_MBCLEN_INVALID_P(pair)) return false;
            if (b == first_lead && pair == 2 && !set->trails.add((unsigned)t)) return false;
            if (b != first_lead && (pair == 2) != set->trails.has((unsigned char)t)) return false;
        }
    }
    return set->leads.ranges > 0;
}

struct Counting {
    Form form = Form::None;
    DoubleByteSet set;
};

Counting counting_of(kx_encoding *enc) {
    auto is = [&](const char *name) { return !std::strcmp(enc->name, name); };
    Counting c;
    c.form = is("UTF-16LE") ? Form::Utf16Le : is("UTF-16BE") ? Form::Utf16Be : is("EUC-JP") ? Form::EucJp
             : is("GB18030")                                                   ? Form::Gb18030
             : double_byte_set(enc, &c.set)                                    ? Form::DoubleByte
                                                                               : Form::None;
    return c;
}

}  // namespace

long counted_prefix(const char *p, const char *e, kx_encoding *enc, bool valid, const char **rest) {
    // Kept for the life of the process, like the encodings themselves.
    static auto &forms = *new std::unordered_map<const kx_encoding *, Counting>();
    auto [at, added] = forms.try_emplace(enc);
    if (added) at->second = counting_of(enc);
    *rest = e;
    switch (at->second.form) {
    case Form::Utf16Le: return valid ? utf16_count(p, e, false) : -1;
    case Form::Utf16Be: return valid ? utf16_count(p, e, true) : -1;
    case Form::EucJp: return valid ? euc_jp_count(p, e) : -1;
    case Form::DoubleByte: return double_byte_prefix(p, e, at->second.set, rest);
    case Form::Gb18030: return gb18030_prefix(p, e, rest);
    case Form::None: break;
    }
    return -1;
}

}  // namespace kx
