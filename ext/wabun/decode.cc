// The input decoders: the bytes of one character in, a pair to oconv out.
// They keep no state; when a character needs more bytes, or may combine
// with the next one under JIS X 0213, they answer a code and the main loop
// reads ahead and calls again.
#include <utility>

#include "wabun_internal.h"
#include "wabun_tables.h"

namespace wabun {

namespace {

bool in_range(wchar c, wchar lo, wchar hi) { return c >= lo && c <= hi; }

// A linear scan of the composed cells by base alone. It says only that a mark could follow, so the
// callers test x0213_f first and then have to look at the next character.
bool x0213_wait_combining(wchar wc) {
    for (const x0213_composed &x : x0213_composed_cells)
        if (x.base == wc) return true;
    return false;
}

// These five marks are also listed in is_composable_base of the encoder; a mark added to one list
// alone would be joined in only one direction.
bool x0213_combining(wchar wc) {
    for (wchar mark : {0x309A, 0x0300, 0x0301, 0x02E5, 0x02E9})
        if (mark == wc) return true;
    return false;
}

// The CP51932 forms of EUC-JP input: a pair through its Shift_JIS code
// and back; bytes below 0x100 lose bit 7.  An IBM extension code keeps its
// second-plane pair while the IBM codes are in force.
void normalise_via_sjis(wchar &c2, wchar &c1) {
    unsigned char b1, b2;
    wchar p2, p1;
    // Each of the three exits leaves the pair as it came, so the caller can write c2 and c1
    // whatever happened here.
    if (!e2s_conv(c2, c1, &b1, &b2) || (b1 >= 0xFA && cfg().cp932inv_f) || !s2e_conv(b1, b2, &p2, &p1)) return;
    // A value from 0x100 up carries the plane prefix, which a mask of 0x7F would strip.
    c2 = p2 < 0x100 ? p2 & 0x7F : p2;
    c1 = p2 < 0x100 ? p1 & 0x7F : p1;
}

// Computes only and checks nothing, so the bytes must have been validated before. Bytes beyond the
// lead's length are ignored: E3 81 82 gives 0x3000 | 0x40 | 0x02 = U+3042.
wchar utf8_value(wchar b1, wchar b2, wchar b3, wchar b4) {
    if (b1 < 0xC0) return b1;
    if (b1 < 0xE0) return ((b1 & 0x1F) << 6) | (b2 & 0x3F);
    if (b1 < 0xF0) return ((b1 & 0x0F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
    return ((b1 & 0x07) << 18) | ((b2 & 0x3F) << 12) | ((b3 & 0x3F) << 6) | (b4 & 0x3F);
}

// The range each continuation byte of a UTF-8 lead must be in; a lead
// without an entry is invalid.
struct utf8_rule {
    int length;
    wchar lo2, hi2;
};
// The narrowed second bytes keep out what the bit layout alone would let through: overlong forms
// after E0 and F0, surrogates after ED, and values above U+10FFFF after F4.
constexpr utf8_rule rule_of(int b1) {
    if (b1 >= 0xC2 && b1 <= 0xDF) return {2, 0x80, 0xBF};
    if (b1 == 0xE0) return {3, 0xA0, 0xBF};
    if (b1 == 0xED) return {3, 0x80, 0x9F};
    if (b1 >= 0xE1 && b1 <= 0xEF) return {3, 0x80, 0xBF};
    if (b1 == 0xF0) return {4, 0x90, 0xBF};
    if (b1 >= 0xF1 && b1 <= 0xF3) return {4, 0x80, 0xBF};
    if (b1 == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}
struct utf8_rules {
    utf8_rule lead[64];  // 0xC0..0xFF
    constexpr utf8_rules() : lead() {
        for (int i = 0; i < 64; i++) lead[i] = rule_of(0xC0 + i);
    }
};
constexpr utf8_rules rules;
utf8_rule utf8_lead_rule(wchar b1) { return b1 >= 0xC0 && b1 <= 0xFF ? rules.lead[b1 - 0xC0] : utf8_rule{0, 0, 0}; }

bool continuation(wchar b) { return in_range(b, 0x80, 0xBF); }

// Answers 0 when the character is dealt with, -13 when it is no valid code point and -14 when the
// next character is needed. With nocombine set, -14 cannot come back, which is how a base that
// found no mark gets written.
int unicode_iconv(wchar wc, bool nocombine) {
    if (wc < 0x80) {
        oconv(0, wc);
        return 0;
    }
    if (in_range(wc, 0xD800, 0xDFFF) || wc >= 0x10FFFF) return -13;
    if (wc < 0xFFFF) {
        if (!nocombine && cfg().x0213_f && x0213_wait_combining(wc)) return -14;
        // Tested after the wait for a mark, so read-ahead goes the same way whether or not output
        // is being discarded.
        if (output_discarded()) return 0;
        wchar c2, c1;
        if (w2e_conv(wc, &c2, &c1)) oconv(c2, c1);
        else oconv(0, UNICODE_FLAG | wc);
        return 0;
    }
    oconv(0, UNICODE_FLAG | wc);
    return 0;
}

// Nothing is written on -13 or -15, so the base is then still to be output on its own.
int unicode_iconv_combine(wchar wc, wchar wc2) {
    if (in_range(wc2, 0xD800, 0xDFFF) || wc2 >= 0x10FFFF) return -13;
    wchar c2, c1;
    if (wc2 < 0x80 || wc2 >= 0xFFFF || !x0213_combining(wc2) || !w2e_composed(wc, wc2, &c2, &c1)) return -15;
    oconv(c2, c1);
    return 0;
}

wchar utf16_unit(wchar hi, wchar lo) { return (hi << 8) | lo; }

// The unit's bytes in big-endian order.
void utf16_order(wchar &b1, wchar &b2) {
    // Every setting but 1 swaps, whereas utf32_value refuses settings outside 1..4.
    if (cfg().input_endian != 1) std::swap(b1, b2);
}

}  // namespace

int e_iconv(wchar c2, wchar c1, wchar c0) {
    if (c2 == CODE_X0201_KANA || c2 == 0x8E) {
        // 0x22 0x2E is the geta mark of JIS X 0208, which stands in for each half-width kana here.
        if (cfg().iso2022jp_f && !cfg().x0201_f) c2 = 0x22, c1 = 0x2E;
        else c2 = CODE_X0201_KANA, c1 &= 0x7F;
    } else if (c2 == 0x8F) {
        // Asked before anything is written, so the call can simply be repeated with the third
        // byte.
        if (c0 == 0) return -1;
        if (!cfg().cp51932_f && !cfg().x0213_f && in_range(c1, 0xF5, 0xFE) && in_range(c0, 0xA1, 0xFE)) {
            c2 = 0;
            // Continues the private-use block of the two-byte form: 8F F5 A1 gives U+E3AC and 8F
            // FE FE gives 0xE3AC + 9 * 94 + 93 = U+E757.
            c1 = UNICODE_FLAG | (0xE3AC + (c1 - 0xF5) * 94 + (c0 - 0xA1));
        } else {
            c2 = G3_PREFIX | (c1 & 0x7F);
            c1 = c0 & 0x7F;
            // Under JIS mapping the second plane stays JIS X 0212, as other readers of EUC-JP take it.
            if (cfg().cp51932_f && cfg().ms_ucs_map_f != UCS_MAP_JIS) normalise_via_sjis(c2, c1);
        }
    } else if (c2 >= 0x20) {
        if (!cfg().cp51932_f && cfg().ms_ucs_map_f != UCS_MAP_JIS && in_range(c2, 0xF5, 0xFE) && in_range(c1, 0xA1, 0xFE)) {
            // c1 has to be computed before c2 is cleared. F5 A1 gives U+E000 and FE FE gives
            // U+E3AB, just below the three-byte block.
            c1 = UNICODE_FLAG | (0xE000 + (c2 - 0xF5) * 94 + (c1 - 0xA1));
            c2 = 0;
        } else {
            c2 &= 0x7F;
            c1 &= 0x7F;
            if (cfg().cp51932_f && in_range(c2, 0x79, 0x7C)) normalise_via_sjis(c2, c1);
        }
    }
    oconv(c2, c1);
    return 0;
}

// Answers 1, with nothing written, when the pair has no JIS code, and otherwise 0, even for a pair
// that is dropped.
int s_iconv(wchar c2, wchar c1, wchar) {
    if (c2 == CODE_X0201_KANA || in_range(c2, 0xA1, 0xDF)) {
        if (cfg().iso2022jp_f && !cfg().x0201_f) c2 = 0x22, c1 = 0x2E;
        else c1 &= 0x7F;
    } else if (c2 >= 0x20) {
        if (!cfg().x0213_f && in_range(c2, 0xF0, 0xF9) && in_range(c1, 0x40, 0xFC)) {
            if (c1 == 0x7F) return 0;
            // Each lead byte holds 188 cells, and trail 0x7F is skipped: F0 7E gives U+E03E, F0 80
            // gives 0x40 - 1 = U+E03F, and F9 FC ends the block at U+E757.
            c1 = UNICODE_FLAG | (0xE000 + (c2 - 0xF0) * 188 + (c1 - 0x40) - (c1 > 0x7E ? 1 : 0));
            c2 = 0;
        } else {
            wchar p2, p1;
            if (output_discarded()) return 0;
            if (!s2e_conv(c2, c1, &p2, &p1)) return 1;
            // Works in place on the cell that s2e_conv has just filled in, so it must come after
            // it.
            if (cfg().cp932inv_f && !cfg().x0213_f && (in_range(c2, 0xED, 0xEE) || c2 >= 0xFA)) ibm_code_cell(&p2, &p1);
            c2 = p2;
            c1 = p1;
        }
    }
    oconv(c2, c1);
    return 0;
}

// Answers 0 when done, -1 when one more byte is needed, -2 when two are, and -3 when the next
// character may combine.
int w_iconv(wchar c2, wchar c1, wchar c0) {
    // c0 carries the third byte alone or the third and fourth packed together: for F0 9F 98 80 it
    // is 0x9880, which splits into 0x98 and 0x80.
    wchar b3 = c0 > 0xFF ? c0 >> 8 : c0, b4 = c0 > 0xFF ? c0 & 0xFF : 0;
    if (c2 == 0) b3 = 0;
    if (in_range(c2, 0x80, 0xFF)) {
        utf8_rule rule = utf8_lead_rule(c2);
        if (rule.length == 0) return 0;
        // A zero third byte means it has not been read yet. The checks below drop a malformed
        // sequence by answering 0 without output.
        if (rule.length >= 3 && b3 == 0) return rule.length == 3 ? -1 : -2;
        if (!in_range(c1, rule.lo2, rule.hi2)) return 0;
        if (rule.length >= 3 && !continuation(b3)) return 0;
        if (rule.length == 4 && !continuation(b4)) return 0;
    }
    if (c2 < 0x80 || c2 > 0xFF) {  // a byte, EOF_CHAR or a code-set number
        oconv(c2, c1);
        return 0;
    }
    wchar wc = utf8_value(c2, c1, b3, b4);
    // Four-byte characters skip the JIS lookup and go on as code points; w_iconv_nocombine takes
    // only three bytes.
    if ((c2 & 0xF8) == 0xF0) {
        oconv(0, UNICODE_FLAG | wc);
        return 0;
    }
    if (cfg().x0213_f && x0213_wait_combining(wc)) return -3;
    return w_iconv_nocombine(c2, c1, b3);
}

int w_iconv_nocombine(wchar b1, wchar b2, wchar b3) {
    if (output_discarded()) return 0;
    wchar c2, c1, wc = utf8_value(b1, b2, b3, 0);
    if (w2e_conv(wc, &c2, &c1)) oconv(c2, c1);
    else oconv(0, UNICODE_FLAG | wc);
    return 0;
}

int w_iconv_combine(wchar b1, wchar b2, wchar b3, wchar b4, wchar b5, wchar b6) {
    // b6 is zero for a two-byte mark such as CC 80 (U+0300) and set for a three-byte one such as
    // E3 82 9A (U+309A); the lead's length has to agree. The first character is not checked again.
    if (utf8_lead_rule(b4).length != (b6 ? 3 : 2) || !continuation(b5) || (b6 && !continuation(b6))) return -1;
    return unicode_iconv_combine(utf8_value(b1, b2, b3, 0), utf8_value(b4, b5, b6, 0));
}

int w_iconv16(wchar c2, wchar c1, wchar) {
    oconv(c2, c1);
    return 16;
}

int w_iconv32(wchar c2, wchar c1, wchar) {
    oconv(c2, c1);
    return 32;
}

int iconv_utf_16(wchar b1, wchar b2, wchar b3, wchar b4) {
    // Tested before the swap, which would move the marker into b2.
    if (b1 == EOF_CHAR) {
        oconv(EOF_CHAR, 0);
        return 0;
    }
    utf16_order(b1, b2);
    wchar wc = utf16_unit(b1, b2);
    if (in_range(b1, 0xD8, 0xDB)) {
        utf16_order(b3, b4);
        if (!in_range(b3, 0xDC, 0xDF)) return -2;
        // One subtraction removes both surrogate bases and adds 0x10000: D83D DE00 gives 0x360F400
        // + 0xDE00 - 0x35FDC00 = 0x1F600.
        wc = (wc << 10) + utf16_unit(b3, b4) - 0x35FDC00;
    }
    return unicode_iconv(wc, false);
}

int iconv_utf_16_combine(wchar b1, wchar b2, wchar b3, wchar b4) {
    utf16_order(b1, b2);
    utf16_order(b3, b4);
    // No combining mark lies beyond U+FFFF, so a high surrogate settles the matter without its
    // second half.
    if (in_range(b3, 0xD8, 0xDB)) return -15;
    return unicode_iconv_combine(utf16_unit(b1, b2), utf16_unit(b3, b4));
}

int iconv_utf_16_nocombine(wchar b1, wchar b2) {
    utf16_order(b1, b2);
    return unicode_iconv(utf16_unit(b1, b2), true);
}

// A unit whose most significant byte is not zero is no code point.
wchar utf32_value(const wchar b[4]) {
    // Each row lists the byte positions from most to least significant: under setting 2 the bytes
    // 42 30 00 00 read as 0x3042. A valid result is never negative, so callers test the sign for
    // the error.
    static const int order[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}};
    if (cfg().input_endian < 1 || cfg().input_endian > 4) return -13;
    const int *o = order[cfg().input_endian - 1];
    if (b[o[0]]) return -13;
    return (b[o[1]] << 16) | (b[o[2]] << 8) | b[o[3]];
}

int iconv_utf_32(const wchar b[4]) {
    if (b[0] == EOF_CHAR) {
        oconv(EOF_CHAR, 0);
        return 0;
    }
    wchar wc = utf32_value(b);
    return wc < 0 ? wc : unicode_iconv(wc, false);
}

int iconv_utf_32_combine(const wchar b[4], const wchar next[4]) {
    wchar wc = utf32_value(b), wc2 = utf32_value(next);
    if (wc < 0) return wc;
    if (wc2 < 0) return wc2;
    return unicode_iconv_combine(wc, wc2);
}

int iconv_utf_32_nocombine(const wchar b[4]) {
    wchar wc = utf32_value(b);
    return wc < 0 ? wc : unicode_iconv(wc, true);
}

iconv_fn decoder_func(decoder d) {
    switch (d) {
    case DEC_S: return s_iconv;
    case DEC_W: return w_iconv;
    case DEC_W16: return w_iconv16;
    case DEC_W32: return w_iconv32;
    default: return e_iconv;
    }
}

}  // namespace wabun
