// Direct loops for the pairs whose conversion is arithmetic or a table
// look-up per character: UTF-8 to and from UTF-16 and UTF-32; the
// single-byte sets to anything; UTF-8 to the sets without state by a table
// of every character below U+10000; the double-byte sets and GB18030 to
// UTF-8 by tables of their sequences, GB18030's four-byte codes by their
// linear index.  The tables are made once from the record's own trie and
// functions, so they hold what its walk writes.  A loop converts whole
// characters it is sure of and stops before anything else (a malformed or
// unmapped sequence, one the input ends inside); the record's walk then
// takes that sequence from the root exactly as it would have, so every
// error, partial character and stop stays the record's own.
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

// A table entry: the bytes in output order in the first three bytes, their
// count in the fourth, so that one four-byte store writes them.
inline uint32_t entry_of(const unsigned char *out, unsigned len) {
    unsigned char e[4] = {out[0], len > 1 ? out[1] : (unsigned char)0, len > 2 ? out[2] : (unsigned char)0,
                          (unsigned char)len};
    uint32_t v;
    std::memcpy(&v, e, 4);
    return v;
}
inline unsigned entry_length(uint32_t v) {
    unsigned char e[4];
    std::memcpy(e, &v, 4);
    return e[3];
}
inline void put(uint32_t entry, unsigned char *&o) {
    std::memcpy(o, &entry, 4);
    o += entry_length(entry);
}

// GB18030's four-byte codes: b0 81-FE, b1 30-39, b2 81-FE, b3 30-39, by
// their linear index from 81 30 81 30; -1 for any other bytes.
inline long gb_linear(const unsigned char *s) {
    if ((unsigned)(s[1] - 0x30) > 9 || (unsigned)(s[2] - 0x81) > 0x7D || (unsigned)(s[3] - 0x30) > 9) return -1;
    return (((long)(s[0] - 0x81) * 10 + (s[1] - 0x30)) * 126 + (s[2] - 0x81)) * 10 + (s[3] - 0x30);
}
constexpr long kGbBmpCodes = 4 * 12600;            // leads 81-84: the codes below U+10000
constexpr long kGbSupplementaryStart = 15 * 12600; // 90 30 81 30, U+10000

// A character set to UTF-8 (or a single-byte set to anything) by its
// tables: one-byte sequences, two-byte ones where the set has them, and
// with four GB18030's four-byte codes.
template <bool two, bool four>
void table_decode(const DirectLoop *loop, const unsigned char *&p, const unsigned char *end, unsigned char *&op,
                  const unsigned char *op_limit) {
    const unsigned char *s = p;
    unsigned char *o = op;
    while (s < end && o < op_limit) {
        if (two && loop->ascii && end - s >= 8 && op_limit - o > 7 && !(load8(s) & kHighBits)) {
            std::memcpy(o, s, 8);
            s += 8;
            o += 8;
            continue;
        }
        if (uint32_t e = loop->one[*s]) {
            put(e, o);
            s++;
            continue;
        }
        if (!two || end - s < 2) break;
        if (uint32_t e = loop->two[(unsigned)s[0] << 8 | s[1]]) {
            put(e, o);
            s += 2;
            continue;
        }
        if (!four || end - s < 4) break;
        long at = gb_linear(s);
        if (at < 0) break;
        if (at < kGbBmpCodes) {
            uint32_t e = loop->four[(size_t)at];
            if (!e) break;
            put(e, o);
        } else {
            unsigned long cp = (unsigned long)(at - kGbSupplementaryStart) + 0x10000;
            if (!loop->supplementary || at < kGbSupplementaryStart || cp > 0x10FFFF) break;
            o = encode_utf8((unsigned)cp, o);
        }
        s += 4;
    }
    p = s;
    op = o;
}

// UTF-8 to a set by a table of the code points below U+10000.
void table_encode(const DirectLoop *loop, const unsigned char *&p, const unsigned char *end, unsigned char *&op,
                  const unsigned char *op_limit) {
    const unsigned char *s = p;
    unsigned char *o = op;
    const uint32_t *table = loop->two.data();
    while (s < end && o < op_limit) {
        if (loop->ascii && end - s >= 8 && op_limit - o > 7 && !(load8(s) & kHighBits)) {
            std::memcpy(o, s, 8);
            s += 8;
            o += 8;
            continue;
        }
        unsigned cp, len = decode_utf8(s, end, &cp);
        if (!len || cp >= 0x10000 || !table[cp]) break;
        put(table[cp], o);
        s += len;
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

// What the record writes for the whole sequence seq..seq+len read from its
// root, into out (kFlatRoom bytes): the byte count, or -1 where that is not
// fixed by the sequence alone (an error, a sequence that ends elsewhere, a
// record with state, an action that decides).
constexpr size_t kFlatRoom = 64;
long flat_output(const kx_transcoder *tr, const unsigned char *seq, size_t len, unsigned char *out) {
    const unsigned char *bytes = tr->byte_array;
    const unsigned int *words = tr->word_array;
    unsigned info = tr->conv_tree_start;
    for (size_t i = 0; i < len; i++) {
        if ((info & 3) != 0) return -1;
        unsigned lookup = words[info / 4], lo = bytes[lookup], hi = bytes[lookup + 1];
        if (seq[i] < lo || seq[i] > hi) return -1;
        info = words[words[info / 4 + 1] / 4 + bytes[lookup + 2 + (seq[i] - lo)]];
    }
    if ((info & 3) == 0) return -1;
    unsigned char *o = out;
    if (write_table_action(info, seq, len, o)) return o - out;
    if (tr->state_size || tr->state_init_func) return -1;
    ssize_t n = -1;
    if ((info & 0x1F) == KX_TRANS_CALL_SO && tr->func_so) n = tr->func_so(nullptr, seq, len, out, kFlatRoom);
    if ((info & 0x1F) == KX_TRANS_CALL_SIO && tr->func_sio)
        n = tr->func_sio(nullptr, seq, len, (VALUE)info, out, kFlatRoom);
    return n >= 0 && (size_t)n <= kFlatRoom ? n : -1;
}

// The table entry of a sequence: what flat_output gives when it is one to
// three bytes, else 0.
uint32_t flat_entry(const kx_transcoder *tr, const unsigned char *seq, size_t len) {
    unsigned char out[kFlatRoom];
    long n = flat_output(tr, seq, len, out);
    return n >= 1 && n <= 3 ? entry_of(out, (unsigned)n) : 0;
}

bool maps_ascii_to_itself(const uint32_t *table) {
    for (unsigned char b = 0; b < 0x80; b++)
        if (table[b] != entry_of(&b, 1)) return false;
    return true;
}

// Whether GB18030's supplementary codes read from the record as counted:
// the first and last code of every lead, and the first code past U+10FFFF
// refused.
bool counts_supplementary(const kx_transcoder *tr) {
    for (unsigned lead = 0x90; lead <= 0xE3; lead++)
        for (const unsigned char *tail : {(const unsigned char *)"\x30\x81\x30", (const unsigned char *)"\x39\xFE\x39"}) {
            const unsigned char seq[4] = {(unsigned char)lead, tail[0], tail[1], tail[2]};
            unsigned long cp = (unsigned long)(gb_linear(seq) - kGbSupplementaryStart) + 0x10000;
            unsigned char want[4], got[kFlatRoom];
            if (cp > 0x10FFFF) continue;
            encode_utf8((unsigned)cp, want);
            if (flat_output(tr, seq, 4, got) != 4 || std::memcmp(want, got, 4)) return false;
        }
    unsigned char got[kFlatRoom];
    return flat_output(tr, (const unsigned char *)"\xE3\x32\x9A\x36", 4, got) < 0;
}

// The loop for tr, or none (fn unset).
void select(DirectLoop &loop, const kx_transcoder *tr) {
    for (const Named &n : kArithmetic)
        if (!std::strcmp(tr->src_encoding, n.src) && !std::strcmp(tr->dst_encoding, n.dst)) {
            loop.fn = n.fn;
            return;
        }
    if (tr->input_unit_length != 1 || tr->max_input < 1) return;
    // A record with state keeps its walk for wider sequences; its one-byte
    // table takes only the actions that write fixed bytes, which no state
    // changes (flat_output calls no function of such a record).
    const bool stateless = !tr->state_size && !tr->state_init_func;
    if (stateless && !std::strcmp(tr->src_encoding, "UTF-8")) {
        // Every character below U+10000 as the record converts it.
        loop.two.assign(0x10000, 0);
        for (unsigned cp = 0; cp < 0x10000; cp++) {
            if (cp >= 0xD800 && cp < 0xE000) continue;
            unsigned char seq[4];
            loop.two[cp] = flat_entry(tr, seq, (size_t)(encode_utf8(cp, seq) - seq));
        }
        loop.ascii = maps_ascii_to_itself(loop.two.data());
        loop.fn = table_encode;
        return;
    }
    for (unsigned b = 0; b < 256; b++) {
        const unsigned char byte = (unsigned char)b;
        loop.one[b] = flat_entry(tr, &byte, 1);
    }
    loop.ascii = maps_ascii_to_itself(loop.one);
    if (tr->max_input == 1) {
        loop.fn = table_decode<false, false>;
        return;
    }
    // A double-byte set to UTF-8; longer sequences are the walk's, but for
    // GB18030's four-byte codes.
    if (!stateless || std::strcmp(tr->dst_encoding, "UTF-8")) return;
    loop.two.assign(0x10000, 0);
    for (unsigned pair = 0x100; pair < 0x10000; pair++) {
        const unsigned char seq[2] = {(unsigned char)(pair >> 8), (unsigned char)pair};
        if (!loop.one[seq[0]]) loop.two[pair] = flat_entry(tr, seq, 2);
    }
    if (std::strcmp(tr->src_encoding, "GB18030")) {
        loop.fn = table_decode<true, false>;
        return;
    }
    loop.four.assign(kGbBmpCodes, 0);
    for (long at = 0; at < kGbBmpCodes; at++) {
        const unsigned char seq[4] = {(unsigned char)(0x81 + at / 12600), (unsigned char)(0x30 + at / 1260 % 10),
                                      (unsigned char)(0x81 + at / 10 % 126), (unsigned char)(0x30 + at % 10)};
        loop.four[(size_t)at] = flat_entry(tr, seq, 4);
    }
    loop.supplementary = counts_supplementary(tr);
    loop.fn = table_decode<true, true>;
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
