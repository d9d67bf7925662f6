// UTF-8 to and from UTF-16 and UTF-32, both byte orders and the forms with
// a byte-order mark.  The tries only validate and split the input; the
// conversion is arithmetic.
#include <initializer_list>

#include "trans_record.h"
#include "widechars_tables.h"

namespace {

// Converts by passing through a code point: a func_so function assembles it from the source bytes,
// and a writer lays it out in the target form. The forms with a fixed byte order need no state.
// Those with a mark keep one Order byte, unknown at first: when reading, func_si sets it from the
// mark before characters are converted, and when writing, the first character sets it as its mark
// goes out. The functions check little themselves, so the trie or func_si has to reject malformed
// input first.
enum Order : unsigned char { kUnknown = 0, kBig = 1, kLittle = 2 };

// Picks the shortest form by range and returns its length. U+20AC falls below 0x10000 and gives E2
// 82 AC. Surrogates and values above 0x10FFFF are not checked here, so they must be ruled out
// before the call.
ssize_t write_utf8(unsigned cp, unsigned char *o) {
    if (cp < 0x80) {
        o[0] = (unsigned char)cp;
        return 1;
    }
    if (cp < 0x800) {
        o[0] = (unsigned char)(0xC0 | cp >> 6);
        o[1] = (unsigned char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        o[0] = (unsigned char)(0xE0 | cp >> 12);
        o[1] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
        o[2] = (unsigned char)(0x80 | (cp & 0x3F));
        return 3;
    }
    o[0] = (unsigned char)(0xF0 | cp >> 18);
    o[1] = (unsigned char)(0x80 | (cp >> 12 & 0x3F));
    o[2] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
    o[3] = (unsigned char)(0x80 | (cp & 0x3F));
    return 4;
}

// The code point of one well-formed UTF-8 character of l bytes.
unsigned read_utf8(const unsigned char *s, size_t l) {
    // Indexed by the character's length, 1 to 4, to strip the length bits from the lead byte;
    // entry 0 only fills the place. F0 9F 98 80 starts as 0 and grows to 0x1F, 0x7D8 and 0x1F600.
    static const unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    unsigned cp = s[0] & lead_mask[l];
    for (size_t i = 1; i < l; i++) cp = cp << 6 | (s[i] & 0x3F);
    return cp;
}

// Each surrogate carries ten bits of the offset from 0x10000: D83D DE00 gives 0x10000 + 0xF400 +
// 0x200 = 0x1F600. Both halves must be in their ranges, as the subtractions are unsigned.
unsigned from_pair(unsigned hi, unsigned lo) { return 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00); }

// A length of 2 means a single unit; otherwise s must hold a whole surrogate pair, since s[2] and
// s[3] are read.
ssize_t fun_so_from_utf16be(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
    unsigned unit = (unsigned)s[0] << 8 | s[1];
    return write_utf8(l == 2 ? unit : from_pair(unit, (unsigned)s[2] << 8 | s[3]), o);
}

// Only the bytes within each unit are swapped; the high surrogate still comes first.
ssize_t fun_so_from_utf16le(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
    unsigned unit = (unsigned)s[1] << 8 | s[0];
    return write_utf8(l == 2 ? unit : from_pair(unit, (unsigned)s[3] << 8 | s[2]), o);
}

// The casts come before the shifts so that a top byte of 0x80 or more is not shifted into the sign
// bit of an int.
ssize_t fun_so_from_utf32be(void *, const unsigned char *s, size_t, unsigned char *o, size_t) {
    return write_utf8((unsigned)s[0] << 24 | (unsigned)s[1] << 16 | (unsigned)s[2] << 8 | s[3], o);
}

ssize_t fun_so_from_utf32le(void *, const unsigned char *s, size_t, unsigned char *o, size_t) {
    return write_utf8((unsigned)s[3] << 24 | (unsigned)s[2] << 16 | (unsigned)s[1] << 8 | s[0], o);
}

// Writes cp as UTF-16 in the byte order given: 2 or 4 bytes.
ssize_t write_utf16(unsigned cp, bool big, unsigned char *o) {
    // Stores one 16-bit unit at the given place; the order affects the two bytes, never the
    // sequence of units.
    auto unit = [&](unsigned u, unsigned char *at) {
        at[big ? 0 : 1] = (unsigned char)(u >> 8);
        at[big ? 1 : 0] = (unsigned char)u;
    };
    if (cp < 0x10000) {
        unit(cp, o);
        return 2;
    }
    // What is left fits in 20 bits, ten for each surrogate: 0x1F600 leaves 0xF600, which gives
    // D83D and DE00.
    cp -= 0x10000;
    unit(0xD800 | cp >> 10, o);
    unit(0xDC00 | (cp & 0x3FF), o + 2);
    return 4;
}

ssize_t write_utf32(unsigned cp, bool big, unsigned char *o) {
    // Bytes are taken from the most significant down and, for little-endian, stored from the end
    // back: 0x1F600 becomes 00 01 F6 00 or 00 F6 01 00.
    for (int i = 0; i < 4; i++) o[big ? i : 3 - i] = (unsigned char)(cp >> (24 - 8 * i));
    return 4;
}

ssize_t fun_so_to_utf16be(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
    return write_utf16(read_utf8(s, l), true, o);
}
ssize_t fun_so_to_utf16le(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
    return write_utf16(read_utf8(s, l), false, o);
}
ssize_t fun_so_to_utf32be(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
    return write_utf32(read_utf8(s, l), true, o);
}
ssize_t fun_so_to_utf32le(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
    return write_utf32(read_utf8(s, l), false, o);
}

// ---- The forms with a byte-order mark ----------------------------------------------
int mark_init(void *statep) {
    *static_cast<unsigned char *>(statep) = kUnknown;
    return 0;
}

// Returns a reference into the engine's state, so assigning to it is what carries the order over
// to the next call.
unsigned char &order_of(void *statep) { return *static_cast<unsigned char *>(statep); }

// One unit of "UTF-16": the mark sets the order and is consumed; after it,
// a high surrogate goes on to the node that reads the low one.
VALUE fun_si_from_utf16(void *statep, const unsigned char *s, size_t) {
    unsigned char &order = order_of(statep);
    if (order == kUnknown) {
        if (s[0] == 0xFE && s[1] == 0xFF) order = kBig;
        else if (s[0] == 0xFF && s[1] == 0xFE) order = kLittle;
        else return KX_TRANS_INVALID;
        // The mark yields no output. Only the first unit is treated so: a later FE FF in
        // big-endian text passes the checks below and is converted as U+FEFF.
        return KX_TRANS_EMPTY;
    }
    // The surrogate range shows in the high byte alone: D8 to DB is a high half, DC to DF a low
    // half, which is invalid without a high one before it.
    unsigned char high = order == kBig ? s[0] : s[1];
    if (high < 0xD8 || high >= 0xE0) return KX_TRANS_CALL_SO;
    if (high >= 0xDC) return KX_TRANS_INVALID;
    // The node depends on the order because the byte that identifies a low surrogate comes first
    // in one and second in the other.
    return order == kBig ? widechars_root_utf16be_low : widechars_root_utf16le_low;
}

ssize_t fun_so_from_utf16(void *statep, const unsigned char *s, size_t l, unsigned char *o, size_t osize) {
    switch (order_of(statep)) {
    case kBig: return fun_so_from_utf16be(statep, s, l, o, osize);
    case kLittle: return fun_so_from_utf16le(statep, s, l, o, osize);
    // Without a known order nothing is written; func_si asks for this function only after the mark
    // has set one.
    default: return 0;
    }
}

VALUE fun_si_from_utf32(void *statep, const unsigned char *s, size_t) {
    unsigned char &order = order_of(statep);
    if (order == kUnknown) {
        // All four bytes are compared, as the little-endian mark begins with the same FF FE as
        // that of UTF-16.
        if (s[0] == 0 && s[1] == 0 && s[2] == 0xFE && s[3] == 0xFF) order = kBig;
        else if (s[0] == 0xFF && s[1] == 0xFE && s[2] == 0 && s[3] == 0) order = kLittle;
        else return KX_TRANS_INVALID;
        return KX_TRANS_EMPTY;
    }
    bool big = order == kBig;
    // Puts the three upper bytes in big-endian order so that one test serves both forms. It
    // refuses values above 0x10FFFF and the surrogates D800 to DFFF; the lowest byte can't make a
    // value invalid.
    unsigned char b0 = big ? s[0] : s[3], b1 = big ? s[1] : s[2], b2 = big ? s[2] : s[1];
    if (b0 != 0 || b1 > 0x10 || (b1 == 0 && b2 >= 0xD8 && b2 <= 0xDF)) return KX_TRANS_INVALID;
    return KX_TRANS_CALL_SO;
}

ssize_t fun_so_from_utf32(void *statep, const unsigned char *s, size_t l, unsigned char *o, size_t osize) {
    switch (order_of(statep)) {
    case kBig: return fun_so_from_utf32be(statep, s, l, o, osize);
    case kLittle: return fun_so_from_utf32le(statep, s, l, o, osize);
    default: return 0;
    }
}

// The encoders write a big-endian mark before the first character.
ssize_t fun_so_to_utf16(void *statep, const unsigned char *s, size_t l, unsigned char *o, size_t) {
    ssize_t n = 0;
    // Here the state only records whether the mark has been written, as the output is big-endian
    // throughout. Since the mark waits for a character, empty input produces none.
    if (order_of(statep) == kUnknown) {
        o[n++] = 0xFE;
        o[n++] = 0xFF;
        order_of(statep) = kBig;
    }
    return n + write_utf16(read_utf8(s, l), true, o + n);
}

ssize_t fun_so_to_utf32(void *statep, const unsigned char *s, size_t l, unsigned char *o, size_t) {
    ssize_t n = 0;
    if (order_of(statep) == kUnknown) {
        // The same single mark as in fun_so_to_utf16, as a four-byte unit.
        for (unsigned char b : {0x00, 0x00, 0xFE, 0xFF}) o[n++] = b;
        order_of(statep) = kBig;
    }
    return n + write_utf32(read_utf8(s, l), true, o + n);
}

// unit is the source's unit size in bytes: 1 marks UTF-8 input and selects the encoder type, 2 or
// 4 marks wide input and selects the decoder type.
kx_transcoder record(const char *src, const char *dst, unsigned root, int unit,
                     ssize_t (*so)(void *, const unsigned char *, size_t, unsigned char *, size_t)) {
    kx_transcoder tr = KX_TRANSCODER_TABLES(widechars, src, dst, root, unit, 4, 4,
                                            unit == 1 ? asciicompat_encoder : asciicompat_decoder);
    tr.func_so = so;
    return tr;
}

// Adds the order byte to a finished record. Encoders pass a null si, as they have no mark to read
// and their func_so handles the state alone.
kx_transcoder with_mark(kx_transcoder tr, VALUE (*si)(void *, const unsigned char *, size_t)) {
    tr.state_size = 1;
    tr.state_init_func = mark_init;
    tr.func_si = si;
    return tr;
}

// The records that read UTF-8 share one trie root; only their func_so decides which wide form
// comes out.
const kx_transcoder records[] = {
    record("UTF-16BE", "UTF-8", widechars_root_from_utf16be, 2, fun_so_from_utf16be),
    record("UTF-8", "UTF-16BE", widechars_root_from_utf8, 1, fun_so_to_utf16be),
    record("UTF-16LE", "UTF-8", widechars_root_from_utf16le, 2, fun_so_from_utf16le),
    record("UTF-8", "UTF-16LE", widechars_root_from_utf8, 1, fun_so_to_utf16le),
    record("UTF-32BE", "UTF-8", widechars_root_from_utf32be, 4, fun_so_from_utf32be),
    record("UTF-8", "UTF-32BE", widechars_root_from_utf8, 1, fun_so_to_utf32be),
    record("UTF-32LE", "UTF-8", widechars_root_from_utf32le, 4, fun_so_from_utf32le),
    record("UTF-8", "UTF-32LE", widechars_root_from_utf8, 1, fun_so_to_utf32le),
    with_mark(record("UTF-16", "UTF-8", widechars_root_from_utf16, 2, fun_so_from_utf16), fun_si_from_utf16),
    with_mark(record("UTF-8", "UTF-16", widechars_root_from_utf8, 1, fun_so_to_utf16), nullptr),
    with_mark(record("UTF-32", "UTF-8", widechars_root_from_utf32, 4, fun_so_from_utf32), fun_si_from_utf32),
    with_mark(record("UTF-8", "UTF-32", widechars_root_from_utf8, 1, fun_so_to_utf32), nullptr),
};

}  // namespace

// Registers by address, which the static array keeps valid after the call returns.
extern "C" KX_EXPORT void Init_widechars(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
