// The main conversion loop: the byte loop with its ISO-2022 escape parser,
// SO/SI and 8-bit first bytes, and the UTF-16 and UTF-32 unit loops.  Bytes
// come from the head of the input chain; complete characters go to the
// decoder in force.  Input cut off inside a character or an escape is
// dropped.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "direct_out.h"
#include "wabun_internal.h"

namespace wabun {

namespace {

input_state &st() { return cx().input; }

constexpr wchar ESC = 0x1B, SO = 0x0E, SI = 0x0F;

wchar std_getc() {
    if (!st().pushed.empty()) {
        wchar c = st().pushed.back();
        st().pushed.pop_back();
        return c;
    }
    return st().pos < st().in_len ? st().in[st().pos++] : EOF_CHAR;
}

// The head of the input chain, without the indirect call while the byte
// source is the head.
inline wchar getc_head() { return cx().i_getc == std_getc ? std_getc() : i_getc(); }

void std_ungetc(wchar c) {
    st().pushed.push_back(c);
}

wchar main_get(bool feed) {
    wchar c = getc_head();
    if (feed && c != EOF_CHAR && !cfg().input_encoding) code_status(c);
    return c;
}
const value_source from_input = {main_get, [](wchar c) { i_ungetc(c); }};

void send(wchar c2, wchar c1) {
    switch (st().input_mode) {
    case CODE_ASCII: decode_pair(c2, c1, from_input); return;
    case CODE_X0208: case CODE_X0213_1:
        if (cfg().ms_ucs_map_f != UCS_MAP_JIS && c2 >= 0x7F && c2 <= 0x92 && c1 >= 0x21 && c1 <= 0x7E) {
            c1 = UNICODE_FLAG | (0xE000 + (c2 - 0x7F) * 94 + (c1 - 0x21));
            c2 = 0;
        }
        oconv(c2, c1);
        return;
    case CODE_X0212: case CODE_X0213_2: oconv(c2 | G3_PREFIX, c1); return;
    default: oconv(st().input_mode, c1); return;
    }
}

void designate(wchar mode) {
    st().input_mode = mode;
    st().shift_mode = mode == CODE_X0201_KANA;
    set_input_codename("ISO-2022-JP");
    debug("ISO-2022-JP");
}

void write_all(std::initializer_list<wchar> cs) {
    for (wchar c : cs) oconv(0, c);
}

// After an ESC.  False when the input ended.
bool escape() {
    wchar c1 = i_getc();
    if (c1 == EOF_CHAR) {
        oconv(0, ESC);
        return false;
    }
    if (c1 == '$') {
        wchar c = i_getc();
        switch (c) {
        case EOF_CHAR: return false;
        case '@': case 'B': designate(CODE_X0208); return true;
        case '(': break;
        default:
            if (cfg().broken_f & 2) {
                st().input_mode = CODE_X0208;
                st().shift_mode = 0;
            } else {
                write_all({ESC, '$', c});
            }
            return true;
        }
        c = i_getc();
        switch (c) {
        case EOF_CHAR: return false;
        case '@': case 'B': designate(CODE_X0208); break;
        case 'D': designate(CODE_X0212); break;
        case 'O': case 'Q': designate(CODE_X0213_1); break;
        case 'P': designate(CODE_X0213_2); break;
        default: write_all({ESC, '$', '(', c}); break;
        }
        return true;
    }
    if (c1 == '(') {
        wchar c = i_getc();
        switch (c) {
        case EOF_CHAR: return false;
        case 'I': designate(CODE_X0201_KANA); return true;
        case 'B': case 'J': case 'H': designate(CODE_ASCII); return true;
        default:
            if (cfg().broken_f & 2) {
                designate(CODE_ASCII);
                return true;
            }
            write_all({ESC, '('});
            i_ungetc(c);
            return true;
        }
    }
    if (c1 == '&') return i_getc() != EOF_CHAR;
    if (c1 == '.') {
        wchar c = i_getc();
        if (c == EOF_CHAR) return false;
        if (c == 'A') {
            st().g2 = 1;
            return true;
        }
        write_all({ESC, '.'});
        i_ungetc(c);
        return true;
    }
    if (c1 == 'N' && st().g2) {
        wchar c = i_getc();
        if (c == EOF_CHAR) return false;
        oconv(CODE_ISO_8859_1, c & 0x7F);
        return true;
    }
    oconv(0, ESC);
    i_ungetc(c1);
    return true;
}

// ESC $ and a letter in Shift_JIS text: a run of carrier emoji, one per
// byte 0x20..0x7A, ended by the first other byte.
bool emoji_escape() {
    wchar c1 = i_getc();
    if (c1 == EOF_CHAR) {
        oconv(0, ESC);
        return false;
    }
    if (c1 != '$') {
        oconv(0, ESC);
        i_ungetc(c1);
        return true;
    }
    wchar letter = i_getc(), base;
    switch (letter) {
    case 'E': base = 0xE100; break;
    case 'F': base = 0xE200; break;
    case 'G': base = 0xE000; break;
    case 'O': base = 0xE300; break;
    case 'P': base = 0xE400; break;
    case 'Q': base = 0xE500; break;
    case EOF_CHAR: return false;
    default:
        write_all({ESC, '$'});
        i_ungetc(letter);
        return true;
    }
    for (wchar d; (d = i_getc()) != EOF_CHAR;) {
        if (d < 0x20 || d > 0x7A) return true;
        oconv(0, UNICODE_FLAG | (base + d - 0x20));
    }
    return false;
}

bool text_byte(wchar c) {
    if (c == '=') return !cfg().mime_f;  // may begin an encoded word
    return (c >= 0x20 && c <= 0x7E) || ((c == '\n' || c == '\r' || c == '\t') && !(cfg().broken_f & 4));
}
bool in_range(wchar c, wchar lo, wchar hi) { return c >= lo && c <= hi; }

// The JIS pair of a Shift_JIS lead and trail that s_iconv maps by the
// arithmetic alone, before the user-defined and vendor rows: false for any
// other, which s_iconv decides.
bool plain_sjis_pair(wchar b1, wchar b2, wchar *p2, wchar *p1) {
    if (!(in_range(b1, 0x81, 0x9F) || in_range(b1, 0xE0, 0xEC)) || !(in_range(b2, 0x40, 0x7E) || in_range(b2, 0x80, 0xFC)))
        return false;
    sjis_to_jis(b1, b2, p2, p1);
    return *p2 < DIRECT_ROW_END;
}

// The code point of a well-formed two- or three-byte UTF-8 character at p
// (n bytes there), its length in *len; 0 for anything else.
wchar utf8_bmp_char(const unsigned char *p, size_t n, int *len) {
    wchar b1 = p[0];
    if (n >= 2 && in_range(b1, 0xC2, 0xDF) && in_range(p[1], 0x80, 0xBF)) {
        *len = 2;
        return ((b1 & 0x1F) << 6) | (p[1] & 0x3F);
    }
    if (n < 3 || !in_range(b1, 0xE0, 0xEF) || !in_range(p[2], 0x80, 0xBF)) return 0;
    wchar lo = b1 == 0xE0 ? 0xA0 : 0x80, hi = b1 == 0xED ? 0x9F : 0xBF;
    if (!in_range(p[1], lo, hi)) return 0;
    *len = 3;
    return ((b1 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
}

// EUC-JP text into the UTF-8 writer while direct: the ASCII and the pairs
// before the user-defined rows that are one code point, through a pointer
// into room made once for the most such text can take.  Where the next
// byte is none of those.
size_t euc_utf8_run(const unsigned char *in, size_t pos, size_t len) {
    reserve_output(static_cast<long>(3 * (len - pos) / 2 + 1));
    sink &out = cx().out;
    unsigned char *o = reinterpret_cast<unsigned char *>(out.ptr + out.ctr), *start = o;
    while (pos < len) {
        wchar c = in[pos];
        if (text_byte(c)) {
            *o++ = static_cast<unsigned char>(c);
            pos++;
            continue;
        }
        if (pos + 1 >= len || !in_range(c, 0xA1, DIRECT_ROW_END + 0x7F) || !in_range(in[pos + 1], 0xA1, 0xFE)) break;
        wchar u = direct_pair_ucs(c & 0x7F, in[pos + 1] & 0x7F);
        if (!u) break;
        o += write_utf8(o, u);
        pos += 2;
    }
    out.ctr += o - start;
    return pos;
}

// Shift_JIS text into the JIS writer while direct: the ASCII and the pairs
// plain_sjis_pair maps, each with the escape its set needs, through a
// pointer into room made once per piece of the text.  Where the next byte
// is none of those.
size_t sjis_jis_run(const unsigned char *in, size_t pos, size_t len) {
    constexpr size_t PIECE = 4096;
    const wchar &mode = cx().encoder.output_mode;
    sink &out = cx().out;
    while (pos < len) {
        // A byte read takes four written at most: an escape and the byte,
        // or half of one and its pair.
        size_t end = pos + std::min(len - pos, PIECE);
        reserve_output(static_cast<long>(4 * (end - pos) + 4));
        unsigned char *o = reinterpret_cast<unsigned char *>(out.ptr + out.ctr);
        for (wchar p2, p1; pos < end;) {
            wchar c = in[pos];
            bool ascii = text_byte(c);
            if (!ascii && !(pos + 1 < len && plain_sjis_pair(c, in[pos + 1], &p2, &p1))) {
                out.ctr = reinterpret_cast<char *>(o) - out.ptr;
                return pos;
            }
            if (mode != (ascii ? CODE_ASCII : CODE_X0208)) {
                out.ctr = reinterpret_cast<char *>(o) - out.ptr;
                put_direct_escape(!ascii);
                o = reinterpret_cast<unsigned char *>(out.ptr + out.ctr);
            }
            if (ascii) {
                *o++ = static_cast<unsigned char>(c);
                pos++;
            } else {
                *o++ = static_cast<unsigned char>(p2);
                *o++ = static_cast<unsigned char>(p1);
                pos += 2;
            }
        }
        out.ctr = reinterpret_cast<char *>(o) - out.ptr;
    }
    return pos;
}

// UTF-8 text into the Shift_JIS writer while direct: the ASCII and the
// characters of two and three bytes whose pair direct_ucs_pair gives,
// through a pointer into room made once for the most such text can take.
// Where the next byte is none of those.
size_t utf8_sjis_run(const unsigned char *in, size_t pos, size_t len) {
    // Two or three bytes read take three written at most (lead, prefix, trail).
    reserve_output(static_cast<long>(3 * (len - pos) / 2 + 1));
    sink &out = cx().out;
    unsigned char *o = reinterpret_cast<unsigned char *>(out.ptr + out.ctr);
    while (pos < len) {
        wchar c = in[pos], pair;
        if (text_byte(c)) {
            *o++ = static_cast<unsigned char>(c);
            pos++;
            continue;
        }
        int n = 0;
        wchar u = utf8_bmp_char(in + pos, len - pos, &n);
        if (!u || !(pair = direct_ucs_pair(u))) break;
        unsigned char b1, b2;
        jis_to_sjis(pair >> 8, pair & 0xFF, &b1, &b2);
        *o++ = b1;
        if (unsigned char prefix = cfg().prefix_table[b2]) *o++ = prefix;
        *o++ = b2;
        pos += n;
    }
    out.ctr = reinterpret_cast<char *>(o) - out.ptr;
    return pos;
}

// With the input encoding given, no shift or designation in force and the
// bytes read straight from the text, the common characters go to the
// decoder without the loop's dispatch: each does just what the loop would.
// While no output filter would change a character and the encoder waits on
// nothing, ASCII and the common JIS X 0208 pairs go straight to the writer;
// that is asked again after every character that takes the chain.
void fast_run() {
    if (cx().plain_path || !cfg().input_encoding || !cfg().estab_f || st().input_mode != CODE_ASCII || st().shift_mode || !st().pushed.empty() || cx().i_getc != std_getc ||
        cfg().iso8859_f || cx().guess.iso2022_codename || cfg().ms_ucs_map_f == UCS_MAP_CP10001 || cfg().mime_decode_mode)
        return;
    const decoder d = current_decoder();
    auto direct_ready = [] { return output_filters_pass_through() && direct_encoder_ready(); };
    bool direct = direct_ready();
    const unsigned char *in = st().in;
    const size_t len = st().in_len;
    size_t pos = st().pos;
    // The decoder's own call for a character the direct writer does not
    // take; the chain may then hold something.
    auto through_chain = [&](size_t next) {
        st().pos = next;
        direct = direct_ready();
    };
    while (pos < len) {
        if (direct && d == DEC_E && cx().encoder.current == ENC_W && (pos = euc_utf8_run(in, pos, len)) >= len) break;
        if (direct && d == DEC_S && cx().encoder.current == ENC_J && (pos = sjis_jis_run(in, pos, len)) >= len) break;
        if (direct && d == DEC_W && cx().encoder.current == ENC_S && !cfg().x0213_f && (pos = utf8_sjis_run(in, pos, len)) >= len)
            break;
        wchar c = in[pos];
        if (text_byte(c)) {
            if (direct) put_direct_ascii(c);
            else oconv(0, c);
            pos++;
            continue;
        }
        if (pos + 1 >= len) break;
        wchar c1 = in[pos + 1], p2, p1;
        if (d == DEC_E && in_range(c, 0xA1, 0xFE) && in_range(c1, 0xA1, 0xFE)) {
            // Rows from 0x75 on may take e_iconv's own mappings first.
            if (direct && c < (DIRECT_ROW_END | 0x80)) {
                put_direct_pair(c & 0x7F, c1 & 0x7F);
            } else {
                st().pos = pos;
                e_iconv(c, c1, 0);
                through_chain(pos + 2);
            }
            pos += 2;
        } else if (d == DEC_S && in_range(c, 0xA0, 0xDF)) {
            st().pos = pos;
            s_iconv(CODE_X0201_KANA, c & 0x7F, 0);
            through_chain(++pos);
        } else if (d == DEC_S && (in_range(c, 0x81, 0x9F) || in_range(c, 0xE0, 0xFC)) && c1 >= 0x40) {
            if (direct && !cfg().x0213_f && plain_sjis_pair(c, c1, &p2, &p1)) {
                put_direct_pair(p2, p1);
            } else {
                st().pos = pos;
                s_iconv(c, c1, 0);
                through_chain(pos + 2);
            }
            pos += 2;
        } else if (d == DEC_W && in_range(c, 0xC2, 0xEF) && !cfg().x0213_f) {
            int n = 0;
            wchar u = utf8_bmp_char(in + pos, len - pos, &n);
            if (!u && c >= 0xE0 && pos + 2 < len && in_range(c1, 0x80, 0xBF) && in_range(in[pos + 2], 0x80, 0xBF)) {
                n = 3;  // ill-formed: w_iconv drops it
            } else if (!u) {
                break;
            }
            st().pos = pos;
            wchar pair = direct && u ? direct_ucs_pair(u) : 0;
            if (pair) {
                put_direct_pair(pair >> 8, pair & 0xFF);
            } else {
                w_iconv(c, c1, n == 3 ? in[pos + 2] : 0);
                through_chain(pos + n);
            }
            pos += n;
        } else {
            break;
        }
    }
    st().pos = pos;
}

// While guessing, once the guess has settled with the byte source alone in
// the input chain, the loop does nothing but feed the guessing machines: the
// decoders write nothing and read no state of the guess.  So the rest of the
// text goes straight to the machines, unless it holds a byte that could
// begin an escape, a shift or an encoded word, or the guess comes unsettled
// in it; from a point between characters before that, the loop goes on.
// No two tries of this path read the same bytes, and one try reads a byte
// a few times at most (settled_guess_run's passes).
void settled_guess_rest() {
    if (st().pos < st().settled_retry_at || cx().plain_path || !cfg().guess_f || cfg().input_encoding || !cfg().estab_f ||
        st().input_mode != CODE_ASCII || st().shift_mode || !st().pushed.empty() || cx().i_getc != std_getc ||
        cfg().iso8859_f || cx().guess.iso2022_codename || cfg().ms_ucs_map_f == UCS_MAP_CP10001 ||
        cfg().mime_decode_mode || cfg().x0213_f || cfg().broken_f || cfg().debug_f || st().pos >= st().in_len)
        return;
    size_t start = st().pos, stop;
    st().pos += settled_guess_run(st().in + start, st().in_len - start, &stop);
    st().settled_retry_at = start + stop + 1;
}

inline void fast_run_if(wchar held) {
    if (held) return;
    fast_run();
    settled_guess_rest();
}

void byte_loop(bool is_8bit) {
    int limit = cfg().input_encoding && cfg().input_encoding->id >= 3 && cfg().input_encoding->id <= 5 ? 0x92 : 0x7F;
    wchar c2 = 0;
    bool held_unsettled = false;  // c2 was held before the guess settled
    for (wchar c1; (fast_run_if(c2), c1 = getc_head()) != EOF_CHAR;) {
        if (!cfg().input_encoding) code_status(c1);
        if (c2 && c2 <= 0x7F && (c1 < 0x21 || c1 > 0x7E)) {
            c2 = 0;  // half a JIS pair: the byte after it stands alone
        } else if (c2) {
            // The byte that settles a guess goes through the look-ahead's
            // replay too, so that the held byte is decoded with it.
            // Inside an encoded word its charset names the decoder; text that
            // is MIME-encoded as a whole is guessed like plain input.
            bool in_word = cfg().mime_decode_mode && cfg().mimebuf_f != 7;
            if (c2 > limit && (!cfg().estab_f || held_unsettled) && !in_word) {
                if (h_conv(c2, c1) == EOF_CHAR) return;
            } else if (!(c2 > limit && c1 < 0x40)) {
                send(c2, c1);
            }
            c2 = 0;
            continue;
        }
        held_unsettled = !cfg().estab_f;
        if (is_unicode(c1)) {
            oconv(0, c1);
        } else if (st().input_mode == CODE_X0208 && c1 >= 0x7F && c1 <= 0x91) {
            c2 = c1;
        } else if (c1 >= 0xA1 && c1 <= 0xDF && cx().guess.iso2022_codename) {
            send(CODE_X0201_KANA, c1 & 0x7F);
        } else if (c1 >= 0x80) {
            if (cfg().iso8859_f) send(CODE_ISO_8859_1, c1 & 0x7F);
            else if (cfg().estab_f && ((current_decoder() == DEC_S && c1 >= 0xA0 && c1 <= 0xDF) ||
                                   (cfg().ms_ucs_map_f == UCS_MAP_CP10001 && (c1 == 0xFD || c1 == 0xFE))))
                send(CODE_X0201_KANA, c1 & 0x7F);
            else c2 = c1;
        } else if (c1 >= 0x21 && c1 <= 0x7E) {
            if (st().shift_mode) {
                if (cfg().iso8859_f) send(CODE_ISO_8859_1, c1);
                else if (c1 <= 0x5F) send(CODE_X0201_KANA, c1);
            } else if (st().input_mode == CODE_X0208 || st().input_mode == CODE_X0212 || st().input_mode == CODE_X0213_1 ||
                       st().input_mode == CODE_X0213_2) {
                c2 = c1;
            } else if (c1 == '=' && cfg().mime_f && !cfg().mime_decode_mode) {
                wchar c = getc_head();
                if (c == EOF_CHAR) {
                    oconv(0, '=');
                    return;
                }
                if (c != '?') {
                    oconv(0, '=');
                    i_ungetc(c);
                } else if ((cfg().mime_f == 8 ? mime_begin_strict() : mime_begin()) == EOF_CHAR) {
                    return;
                }
            } else {
                send(0, c1);
            }
        } else if ((c1 == SI || c1 == SO) && (!is_8bit || cfg().mime_decode_mode)) {
            st().shift_mode = c1 == SO;
        } else if (c1 == ESC && (!is_8bit || cfg().mime_decode_mode)) {
            if (!escape()) return;
        } else if (c1 == ESC && current_decoder() == DEC_S) {
            if (!emoji_escape()) return;
        } else {
            if ((c1 == '\n' || c1 == '\r') && (cfg().broken_f & 4)) {
                st().input_mode = CODE_ASCII;
                set_iconv(0, DEC_NONE);
            }
            send(0, c1);
        }
    }
}

// Reads n bytes of a unit; false when the input ends inside it.
bool read_unit(wchar *b, int n) {
    for (int k = 0; k < n; k++)
        if ((b[k] = i_getc()) == EOF_CHAR) return false;
    return true;
}

void unget_unit(const wchar *b, int n) {
    for (int k = n; k-- > 0;) i_ungetc(b[k]);
}

void utf16_loop() {
    for (wchar b[4]; read_unit(b, 2);) {
        int r = iconv_utf_16(b[0], b[1], 0, 0);
        if (r == -2) {
            if (!read_unit(b + 2, 2)) return;
            // A high surrogate without its low one is dropped alone.
            if (iconv_utf_16(b[0], b[1], b[2], b[3]) == -2) unget_unit(b + 2, 2);
        } else if (r == -14) {
            if (!read_unit(b + 2, 2)) {
                iconv_utf_16_nocombine(b[0], b[1]);
                return;
            }
            if (iconv_utf_16_combine(b[0], b[1], b[2], b[3])) {
                unget_unit(b + 2, 2);
                iconv_utf_16_nocombine(b[0], b[1]);
            }
        }
    }
}

void utf32_loop() {
    for (wchar b[4], next[4]; read_unit(b, 4);) {
        if (iconv_utf_32(b) != -14) continue;
        if (!read_unit(next, 4)) {
            iconv_utf_32_nocombine(b);
            return;
        }
        if (iconv_utf_32_combine(b, next)) {
            unget_unit(next, 4);
            iconv_utf_32_nocombine(b);
        }
    }
}

}  // namespace

void input_mode_ascii() { st().input_mode = CODE_ASCII; }
wchar current_input_mode() { return st().input_mode; }

// The extra bytes a decoder asks for come from src; those that turn out
// not to belong to a composed cell go back to it, the last one first.
void decode_pair(wchar c2, wchar c1, const value_source &src) {
    int r = iconv(c2, c1, 0);
    wchar c3 = 0;
    if (r == -1) {
        if ((c3 = src.get(true)) == EOF_CHAR) return;
        r = iconv(c2, c1, c3);
    } else if (r == -2) {
        wchar c4;
        if ((c3 = src.get(true)) == EOF_CHAR || (c4 = src.get(true)) == EOF_CHAR) return;
        iconv(c2, c1, (c3 << 8) | c4);
        return;
    }
    if (r != -3) return;
    wchar next[3] = {0, 0, 0};
    int n = 0, want = c3 ? 3 : 2;
    while (n < want && (next[n] = src.get(false)) != EOF_CHAR) n++;
    if (n == want && w_iconv_combine(c2, c1, c3, next[0], next[1], next[2]) == 0) return;
    while (n > 0) src.unget(next[--n]);
    w_iconv_nocombine(c2, c1, c3);
}

void kanji_convert(const unsigned char *p, size_t n) {
    bool is_8bit = cfg().input_encoding && std::strcmp(cfg().input_encoding->base->name, "ASCII") != 0 &&
                   std::strcmp(cfg().input_encoding->base->name, "ISO-2022-JP") != 0;
    st().input_mode = CODE_ASCII;
    st().shift_mode = st().g2 = 0;
    if (cfg().input_encoding) set_input_encoding(cfg().input_encoding);
    if (!cfg().output_encoding) cfg().output_encoding = default_encoding();
    set_output_encoding(cfg().output_encoding);
    // Half-width katakana become full width unless -x, or an encoding that
    // keeps them, said otherwise.
    if (cfg().x0201_f == -1) cfg().x0201_f = 1;
    oconv_reset(cfg().output_encoding->base->oconv);
    link_output_filters(cfg().alpha_f || cfg().x0201_f != 0);
    check_kept_results();
    cx().i_getc = std_getc;
    cx().i_ungetc = std_ungetc;
    link_input_stages();
    if (cfg().input_encoding) set_iconv(-1, cfg().input_encoding->base->iconv);
    else set_iconv(0, DEC_E);

    st().in = p;
    st().in_len = n;
    st().pos = 0;
    st().pushed.clear();
    st().settled_retry_at = 0;
    check_bom();
    switch (current_decoder()) {
    case DEC_W16: utf16_loop(); break;
    case DEC_W32: utf32_loop(); break;
    default: byte_loop(is_8bit); break;
    }
    iconv(EOF_CHAR, 0, 0);
    finish_mime_output();
}

}  // namespace wabun
