// Direct loops for the pairs whose conversion is arithmetic or one table
// look-up per byte: UTF-8 to and from UTF-16 and UTF-32, and the
// single-byte sets to anything.  A loop converts whole characters it is
// sure of and stops before anything else (a malformed or unmapped sequence,
// one the input ends inside); the record's walk then takes that sequence
// from the root exactly as it would have, so every error, partial character
// and stop stays the record's own.
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "transcode/transcode_internal.h"

namespace kx {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline uint64_t load8(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// A wide unit of `bytes` bytes in the byte order given.
template <int bytes, bool big> inline unsigned read_unit(const unsigned char *p) {
    unsigned u = 0;
    for (int i = 0; i < bytes; i++) u |= (unsigned)p[big ? i : bytes - 1 - i] << (8 * (bytes - 1 - i));
    return u;
}
template <int bytes, bool big> inline void write_unit(unsigned u, unsigned char *p) {
    for (int i = 0; i < bytes; i++) p[big ? i : bytes - 1 - i] = (unsigned char)(u >> (8 * (bytes - 1 - i)));
}

// One well-formed UTF-8 character at p (shortest form, no surrogates, at
// most U+10FFFF): its code point and length, or 0 when there is none
// whole before end.
inline unsigned decode_utf8(const unsigned char *p, const unsigned char *end, unsigned *cp) {
    unsigned b0 = p[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t left = (size_t)(end - p);
    if (b0 < 0xC2) return 0;
    if (b0 < 0xE0) {
        if (left < 2 || (p[1] & 0xC0) != 0x80) return 0;
        *cp = (b0 & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (b0 < 0xF0) {
        if (left < 3) return 0;
        unsigned b1 = p[1], lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
        if (b1 < lo || b1 > hi || (p[2] & 0xC0) != 0x80) return 0;
        *cp = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (p[2] & 0x3F);
        return 3;
    }
    if (b0 > 0xF4 || left < 4) return 0;
    unsigned b1 = p[1], lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    *cp = (b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    return 4;
}

inline unsigned char *encode_utf8(unsigned cp, unsigned char *o) {
    if (cp < 0x80) {
        *o = (unsigned char)cp;
        return o + 1;
    }
    if (cp < 0x800) {
        o[0] = (unsigned char)(0xC0 | cp >> 6);
        o[1] = (unsigned char)(0x80 | (cp & 0x3F));
        return o + 2;
    }
    if (cp < 0x10000) {
        o[0] = (unsigned char)(0xE0 | cp >> 12);
        o[1] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
        o[2] = (unsigned char)(0x80 | (cp & 0x3F));
        return o + 3;
    }
    o[0] = (unsigned char)(0xF0 | cp >> 18);
    o[1] = (unsigned char)(0x80 | (cp >> 12 & 0x3F));
    o[2] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
    o[3] = (unsigned char)(0x80 | (cp & 0x3F));
    return o + 4;
}

// UTF-8 to UTF-16 (bytes 2) or UTF-32 (bytes 4).  Runs of eight ASCII
// bytes are widened at once where the last of them still starts below
// op_limit, as the walk would have started each.
template <int bytes, bool big>
void from_utf8(const DirectLoop *, const unsigned char *&p, const unsigned char *end, unsigned char *&op,
               const unsigned char *op_limit) {
    const unsigned char *s = p;
    unsigned char *o = op;
    while (s < end && o < op_limit) {
        if (end - s >= 8 && op_limit - o > 7 * bytes && !(load8(s) & kHighBits)) {
            for (int i = 0; i < 8; i++) write_unit<bytes, big>(s[i], o + bytes * i);
            s += 8;
            o += 8 * bytes;
            continue;
        }
        unsigned cp, len = decode_utf8(s, end, &cp);
        if (!len) break;
        s += len;
        if (bytes == 4 || cp < 0x10000) {
            write_unit<bytes, big>(cp, o);
            o += bytes;
        } else {
            cp -= 0x10000;
            write_unit<2, big>(0xD800 | cp >> 10, o);
            write_unit<2, big>(0xDC00 | (cp & 0x3FF), o + 2);
            o += 4;
        }
    }
    p = s;
    op = o;
}

// UTF-16 to UTF-8: surrogate pairs whole, a lone or unpaired surrogate left
// to the walk.
template <bool big>
void utf16_to_utf8(const DirectLoop *, const unsigned char *&p, const unsigned char *end, unsigned char *&op,
                   const unsigned char *op_limit) {
    const unsigned char *s = p;
    unsigned char *o = op;
    while (end - s >= 2 && o < op_limit) {
        unsigned u = read_unit<2, big>(s);
        if (u < 0x80) {
            *o++ = (unsigned char)u;
            s += 2;
            continue;
        }
        if (u >= 0xD800 && u < 0xE000) {
            if (u >= 0xDC00 || end - s < 4) break;
            unsigned lo = read_unit<2, big>(s + 2);
            if (lo < 0xDC00 || lo >= 0xE000) break;
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            s += 2;
        }
        s += 2;
        o = encode_utf8(u, o);
    }
    p = s;
    op = o;
}

template <bool big>
void utf32_to_utf8(const DirectLoop *, const unsigned char *&p, const unsigned char *end, unsigned char *&op,
                   const unsigned char *op_limit) {
    const unsigned char *s = p;
    unsigned char *o = op;
    while (end - s >= 4 && o < op_limit) {
        unsigned u = read_unit<4, big>(s);
        if (u > 0x10FFFF || (u >= 0xD800 && u < 0xE000)) break;
        s += 4;
        o = encode_utf8(u, o);
    }
    p = s;
    op = o;
}

// A single-byte set through the table the record's root makes: each byte
// whose root action writes fixed bytes, written from four bytes at once.
void byte_table(const DirectLoop *loop, const unsigned char *&p, const unsigned char *end, unsigned char *&op,
                const unsigned char *op_limit) {
    const unsigned char *s = p;
    unsigned char *o = op;
    const uint32_t *table = loop->bytes;
    const unsigned char *lengths = loop->lengths;
    while (s < end && o < op_limit) {
        unsigned b = *s;
        unsigned len = lengths[b];
        if (!len) break;
        std::memcpy(o, &table[b], 4);
        o += len;
        s++;
    }
    p = s;
    op = o;
}

struct Named {
    const char *src, *dst;
    DirectLoop::Fn fn;
};

const Named kArithmetic[] = {
    {"UTF-8", "UTF-16BE", from_utf8<2, true>},   {"UTF-8", "UTF-16LE", from_utf8<2, false>},
    {"UTF-8", "UTF-32BE", from_utf8<4, true>},   {"UTF-8", "UTF-32LE", from_utf8<4, false>},
    {"UTF-16BE", "UTF-8", utf16_to_utf8<true>},  {"UTF-16LE", "UTF-8", utf16_to_utf8<false>},
    {"UTF-32BE", "UTF-8", utf32_to_utf8<true>},  {"UTF-32LE", "UTF-8", utf32_to_utf8<false>},
};

// The fixed bytes a root action writes for the one byte b, as
// write_table_action writes them; 0 when it writes anything else.
unsigned fixed_output(unsigned info, unsigned char b, uint32_t *bytes) {
    switch (info & 0x1F) {
    case KX_TRANS_COPY: *bytes = b; return 1;
    case KX_TRANS_OUT1: *bytes = info >> 8 & 0xFF; return 1;
    case KX_TRANS_OUT2: *bytes = info >> 8 & 0xFFFF; return 2;
    case KX_TRANS_OUT3: *bytes = info >> 8; return 3;
    default: return 0;
    }
}

// The loop for tr, or none (fn unset).
void select(DirectLoop &loop, const kx_transcoder *tr) {
    for (const Named &n : kArithmetic)
        if (!std::strcmp(tr->src_encoding, n.src) && !std::strcmp(tr->dst_encoding, n.dst)) {
            loop.fn = n.fn;
            return;
        }
    // A set of one-byte characters: every sequence is one byte at the root.
    if (tr->input_unit_length != 1 || tr->max_input != 1) return;
    const unsigned char *index = tr->byte_array + tr->word_array[tr->conv_tree_start / 4];
    const unsigned int *infos = tr->word_array + tr->word_array[tr->conv_tree_start / 4 + 1] / 4;
    unsigned lo = index[0], hi = index[1];
    for (unsigned b = lo; b <= hi; b++) {
        unsigned info = infos[index[2 + b - lo]];
        uint32_t fixed = 0;
        loop.lengths[b] = (unsigned char)fixed_output(info, (unsigned char)b, &fixed);
        // Kept in output order, whatever the machine's byte order.
        unsigned char out[4] = {(unsigned char)fixed, (unsigned char)(fixed >> 8), (unsigned char)(fixed >> 16), 0};
        std::memcpy(&loop.bytes[b], out, 4);
    }
    loop.fn = byte_table;
}

}  // namespace

const DirectLoop *direct_loop_for(const kx_transcoder *tr) {
    // Made once per record (records live as long as the process), so short
    // conversions do not pay for building a table.
    static std::mutex lock;
    static std::unordered_map<const kx_transcoder *, std::unique_ptr<DirectLoop>> loops;
    std::lock_guard<std::mutex> hold(lock);
    auto &loop = loops[tr];
    if (!loop) {
        loop.reset(new DirectLoop());
        select(*loop, tr);
    }
    return loop->fn ? loop.get() : nullptr;
}

}  // namespace kx
