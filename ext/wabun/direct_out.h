// The direct writer of the conversion's runs: ASCII and the JIS X 0208
// pairs before the user-defined rows, written as encode writes them while
// direct_encoder_ready() holds, inline in the run's loop.  The Shift_JIS
// arithmetic of those rows is here too, for the encoder and the codes.
#pragma once
#include "wabun_internal.h"

namespace wabun {

// Shift_JIS bytes of a pair of the rows 0x21..0x7E and back; the lead
// byte of the latter is 0x81..0x9F or 0xE0..0xEF, its trail byte 0x40..0xFC
// but 0x7F.
inline void jis_to_sjis(wchar c2, wchar c1, unsigned char *b1, unsigned char *b2) {
    int row = c2 - 0x21, lower = c1 - 0x21 + 0x40;
    *b1 = static_cast<unsigned char>((row >> 1) + (row < 62 ? 0x81 : 0xC1));
    *b2 = static_cast<unsigned char>((row & 1) ? c1 - 0x21 + 0x9F : lower + (lower >= 0x7F));
}
inline void sjis_to_jis(wchar b1, wchar b2, wchar *c2, wchar *c1) {
    int row = (b1 < 0xA0 ? b1 - 0x81 : b1 - 0xC1) * 2, upper = b2 >= 0x9F;
    *c2 = row + upper + 0x21;
    *c1 = upper ? b2 - 0x9F + 0x21 : b2 - 0x40 - (b2 > 0x7F) + 0x21;
}

// A code point's UTF-8 bytes at p; their count.
__attribute__((always_inline)) inline int write_utf8(unsigned char *p, wchar u) {
    if (u < 0x80) {
        p[0] = static_cast<unsigned char>(u);
        return 1;
    }
    if (u < 0x800) {
        p[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        p[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        return 2;
    }
    if (u < 0x10000) {
        p[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
        p[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
        p[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        return 3;
    }
    p[0] = static_cast<unsigned char>(0xF0 | (u >> 18));
    p[1] = static_cast<unsigned char>(0x80 | ((u >> 12) & 0x3F));
    p[2] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    p[3] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 4;
}

// A code point in UTF-8.  The bytes go through a local pointer: a store
// through the result's char pointer would otherwise make the compiler load
// the count again each time.
__attribute__((always_inline)) inline void put_utf8(wchar u) {
    reserve_output(4);
    sink &out = cx().out;
    out.ctr += write_utf8(reinterpret_cast<unsigned char *>(out.ptr + out.ctr), u);
}

// The JIS encoder's escape into JIS X 0208 (kanji) or ASCII.
void put_direct_escape(bool kanji);
// The pair's characters, as encode writes them, where they are not one.
void put_direct_pair_sequence(wchar c2, wchar c1);

// What pair_out writes for such a pair, without its checks for the rows
// and planes the pair is not in.
__attribute__((always_inline)) inline void put_direct_pair(wchar c2, wchar c1) {
    switch (cx().encoder.current) {
    case ENC_W:
        if (wchar one = direct_pair_ucs(c2, c1)) put_utf8(one);
        else put_direct_pair_sequence(c2, c1);
        return;
    case ENC_J:
        if (cx().encoder.output_mode != CODE_X0208) put_direct_escape(true);
        break;
    case ENC_S: {
        unsigned char b1, b2;
        jis_to_sjis(c2, c1, &b1, &b2);
        reserve_output(3);
        put_reserved(b1);
        if (unsigned char prefix = cfg().prefix_table[b2]) put_reserved(prefix);
        put_reserved(b2);
        return;
    }
    default:
        c2 |= 0x80;
        c1 |= 0x80;
        break;
    }
    reserve_output(2);
    put_reserved(c2);
    put_reserved(c1);
}

__attribute__((always_inline)) inline void put_direct_ascii(wchar c) {
    if (cx().encoder.current == ENC_W) {
        put_utf8(c);
        return;
    }
    if (cx().encoder.current == ENC_J && cx().encoder.output_mode != CODE_ASCII) put_direct_escape(false);
    put_byte(c);
}

}  // namespace wabun
