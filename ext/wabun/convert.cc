// The main conversion loop: the byte loop with its ISO-2022 escape parser
// and the EUC-JP, Shift_JIS and UTF-8 decoders, and the UTF-16 and UTF-32
// unit loops.  Input cut off inside a character or an escape is dropped.
#include <initializer_list>

#include "wabun_internal.h"

namespace wabun {

namespace {

const unsigned char *in;
size_t in_len, pos;
wchar input_mode;

int next() {
    if (pos >= in_len) return EOF_CHAR;
    int c = in[pos++];
    if (!S.input_encoding) code_status(c);
    return c;
}

int peek() { return pos < in_len ? in[pos] : EOF_CHAR; }

void unicode_out(wchar u) { oconv(0, u < 0x80 ? u : UNICODE_FLAG | u); }

void designate(wchar mode) {
    input_mode = mode;
    if (!S.input_encoding) set_input_codename("ISO-2022-JP");
}

// After an ESC: a designation changes input_mode; anything else is passed on.
void escape() {
    int c1 = next();
    if (c1 == EOF_CHAR) return;
    if (c1 == '$') {
        int c2 = next();
        if (c2 == '@' || c2 == 'B') return designate(CODE_X0208);
        if (c2 == '(') {
            int c3 = next();
            switch (c3) {
            case '@': case 'B': return designate(CODE_X0208);
            case 'D': return designate(CODE_X0212);
            case 'O': case 'Q': return designate(CODE_X0213_1);
            case 'P': return designate(CODE_X0213_2);
            case EOF_CHAR: return;
            default:
                for (int c : std::initializer_list<int>{0x1B, '$', '(', c3}) oconv(0, c);
                return;
            }
        }
        if (c2 == EOF_CHAR) return;
        for (int c : std::initializer_list<int>{0x1B, '$', c2}) oconv(0, c);
        return;
    }
    if (c1 == '(') {
        int c2 = next();
        switch (c2) {
        case 'B': case 'J': case 'H': input_mode = CODE_ASCII; return;
        case 'I': return designate(CODE_X0201_KANA);
        case EOF_CHAR: return;
        default:
            for (int c : std::initializer_list<int>{0x1B, '(', c2}) oconv(0, c);
            return;
        }
    }
    if (c1 == '&') {
        if (peek() == '@') next();
        return;
    }
    oconv(0, 0x1B);
    oconv(0, c1);
}

void seven_bit(int c) {
    if (c >= 0x21 && c <= 0x7E) {
        switch (input_mode) {
        case CODE_X0208: case CODE_X0213_1: case CODE_X0212: case CODE_X0213_2: {
            int c1 = next();
            if (c1 == EOF_CHAR) return;
            if (c1 < 0x21 || c1 > 0x7E) {
                oconv(0, c1);
                return;
            }
            bool g3 = input_mode == CODE_X0212 || input_mode == CODE_X0213_2;
            oconv(g3 ? (G3_PREFIX | c) : c, c1);
            return;
        }
        case CODE_X0201_KANA:
            if (c <= 0x5F) oconv(CODE_X0201_KANA, c);
            return;
        default: break;
        }
    }
    oconv(0, c);
}

void euc_byte(int c) {
    if (c == 0x8E) {
        int c1 = next();
        if (c1 >= 0xA1 && c1 <= 0xDF) oconv(CODE_X0201_KANA, c1 & 0x7F);
    } else if (c == 0x8F) {
        int c1 = next(), c0 = c1 == EOF_CHAR ? EOF_CHAR : next();
        if (c1 >= 0xA1 && c1 <= 0xFE && c0 >= 0xA1 && c0 <= 0xFE) oconv(G3_PREFIX | (c1 & 0x7F), c0 & 0x7F);
    } else if (c >= 0xA1 && c <= 0xFE) {
        int c1 = next();
        if (c1 >= 0xA1 && c1 <= 0xFE) oconv(c & 0x7F, c1 & 0x7F);
    }
}

void sjis_byte(int c) {
    if (c >= 0xA1 && c <= 0xDF) {
        oconv(CODE_X0201_KANA, c & 0x7F);
        return;
    }
    int c1 = next();
    if (c1 == EOF_CHAR) return;
    wchar p2, p1;
    if (s2e_conv(c, c1, &p2, &p1)) oconv(p2, p1);
}

void utf8_byte(int c) {
    int need = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
    if (need < 0) return;
    wchar u = c & (0x3F >> need);
    for (int k = 0; k < need; k++) {
        int b = peek();
        if (b < 0x80 || b > 0xBF) return;
        next();
        u = (u << 6) | (b & 0x3F);
    }
    static const wchar least[] = {0, 0x80, 0x800, 0x10000};
    if (u < least[need] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return;
    unicode_out(u);
}

void byte_loop() {
    input_mode = CODE_ASCII;
    for (int c; (c = next()) != EOF_CHAR;) {
        if (c == 0x1B) {
            escape();
        } else if (c == 0x0E) {
            input_mode = CODE_X0201_KANA;
        } else if (c == 0x0F) {
            input_mode = CODE_ASCII;
        } else if (c < 0x80) {
            seven_bit(c);
        } else if (S.iso8859_f) {
            oconv(CODE_ISO_8859_1, c & 0x7F);
        } else {
            if (!S.estab_f) set_iconv(1, guess_ahead(in + pos, in_len - pos));
            switch (current_decoder()) {
            case DEC_S: sjis_byte(c); break;
            case DEC_W: utf8_byte(c); break;
            default: euc_byte(c); break;
            }
        }
    }
}

wchar unit16(size_t at) {
    return S.input_endian == 2 ? in[at] | (in[at + 1] << 8) : (in[at] << 8) | in[at + 1];
}

void utf16_loop() {
    for (; pos + 2 <= in_len; pos += 2) {
        wchar u = unit16(pos);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (pos + 4 > in_len) return;
            wchar lo = unit16(pos + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) continue;
            pos += 2;
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            continue;
        }
        unicode_out(u);
    }
}

void utf32_loop() {
    static const int order[5][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}};
    const int *o = order[S.input_endian >= 1 && S.input_endian <= 4 ? S.input_endian : 1];
    for (; pos + 4 <= in_len; pos += 4) {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) v = (v << 8) | in[pos + o[k]];
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) continue;
        unicode_out(static_cast<wchar>(v));
    }
}

}  // namespace

void kanji_convert(const unsigned char *p, size_t n) {
    if (S.input_encoding) {
        set_input_encoding(S.input_encoding);
    }
    if (!S.output_encoding) S.output_encoding = default_encoding();
    set_output_encoding(S.output_encoding);
    if (S.x0201_f == -1) S.x0201_f = 1;
    oconv_reset(S.output_encoding->base->oconv);
    if (S.input_encoding) set_iconv(-1, S.input_encoding->base->iconv);
    else set_iconv(0, DEC_E);

    in = p;
    in_len = n;
    pos = 0;
    size_t skip;
    if (check_bom(p, n, &skip)) pos = skip;
    switch (current_decoder()) {
    case DEC_W16: utf16_loop(); break;
    case DEC_W32: utf32_loop(); break;
    default: byte_loop(); break;
    }
    oconv(EOF_CHAR, 0);
}

}  // namespace wabun
