// MIME output.  Header mode (-M) writes the converted text as encoded words:
// plain ASCII runs stay plain, runs of other bytes become "=?charset?B?...?="
// or Q words, and lines are folded near 76 columns.  Fixed mode (-MB, -MQ)
// writes the whole output as base64 or quoted-printable in lines of about
// 72 characters.  The encoder's bytes for each character are taken back out
// of the result and run through the MIME sink, which writes the final form.
#include <cstring>
#include <string>

#include "wabun_internal.h"

namespace wabun {

namespace {

mime_out_state &st() { return cx().mime_out; }

constexpr int PENDING = MIME_PENDING;
constexpr int PLAIN = 0, FOLDED = -1, B_START = 'B', B_ONE = 2, B_TWO = 1, Q_WORD = 'Q';
constexpr wchar CR = '\r', LF = '\n';

const char basis_64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char hex_digits[] = "0123456789ABCDEF";
const char boundary_text[] = "boundary=\"";
constexpr int BOUNDARY_LEN = sizeof boundary_text - 1;

bool blank(int c) { return c == ' ' || c == '\t'; }
bool line_end(int c) { return c == CR || c == LF; }
bool space_or_eol(int c) { return blank(c) || line_end(c); }

void put(int c) {
    put_byte(c);
    st().col = line_end(c) ? 0 : st().col + 1;
}

void put_newline() {
    if (cfg().eolmode_f != '\n' && cfg().eolmode_f) put_byte(CR);
    if (cfg().eolmode_f != '\r') put_byte(LF);
    st().col = 0;
}

void addchar(int c) {
    switch (st().mode) {
    case B_START:
        st().group = c;
        put_byte(basis_64[c >> 2]);
        st().col++;
        st().mode = B_ONE;
        return;
    case B_ONE:
        put_byte(basis_64[((st().group & 3) << 4) | (c >> 4)]);
        st().group = c;
        st().col++;
        st().mode = B_TWO;
        return;
    case B_TWO:
        put_byte(basis_64[((st().group & 0x0F) << 2) | (c >> 6)]);
        put_byte(basis_64[c & 0x3F]);
        st().col += 2;
        st().mode = B_START;
        return;
    case Q_WORD:
        if (line_end(c)) {
            put_byte(c);
            st().col = 0;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            put(c);
        } else {
            put_byte('=');
            put_byte(hex_digits[c >> 4]);
            put_byte(hex_digits[c & 0x0F]);
            st().col += 3;
        }
        return;
    default: put(c);
    }
}

void close_mime() {
    put_byte('?');
    put_byte('=');
    st().col += 2;
    st().mode = PLAIN;
}

void eof_mime() {
    if (st().mode == B_ONE) {
        put_byte(basis_64[(st().group & 3) << 4]);
        put_byte('=');
        put_byte('=');
        st().col += 3;
    } else if (st().mode == B_TWO) {
        put_byte(basis_64[(st().group & 0x0F) << 2]);
        put_byte('=');
        st().col += 2;
    }
    if (st().mode > 0) {
        if (!st().fixed) close_mime();
        else if (st().mode != Q_WORD) st().mode = B_START;
    }
}

// The header for the code set just written.  The JIS X 0212 and X 0213
// code sets, and JIS X 0208 text of an output that may switch to them
// within one word, are labelled with the ISO-2022-JP variant that holds
// them: ISO-2022-JP-1 (RFC 2237) for X 0212, ISO-2022-JP-2004 for X 0213
// (the designations the encoder writes are those of the 2004 edition).
struct out_header {
    const char *text;
    wchar code;
    int method;
};
const out_header out_headers[] = {
    {"=?EUC-JP?B?", CODE_EUC_JP, 'B'},      {"=?SHIFT_JIS?B?", CODE_SHIFT_JIS, 'B'},
    {"=?ISO-8859-1?Q?", CODE_ISO_8859_1, 'Q'}, {"=?ISO-8859-1?B?", CODE_ISO_8859_1, 'B'},
    {"=?ISO-2022-JP?B?", CODE_X0208, 'B'},   {"=?ISO-2022-JP?B?", CODE_X0201_KANA, 'B'},
    {"=?ISO-2022-JP?Q?", CODE_X0201_KANA, 'Q'}, {"=?UTF-8?B?", CODE_UTF_8, 'B'},
    {"=?UTF-8?Q?", CODE_UTF_8, 'Q'},         {"=?US-ASCII?Q?", CODE_ASCII, 'Q'},
};
const out_header jis_x0212_header = {"=?ISO-2022-JP-1?B?", CODE_X0212, 'B'};
const out_header jis_x0213_header = {"=?ISO-2022-JP-2004?B?", CODE_X0213_1, 'B'};

const out_header &header_for(wchar code) {
    bool jis_kanji = code == CODE_X0208 || code == CODE_X0212 || code == CODE_X0213_1 || code == CODE_X0213_2;
    if (jis_kanji && cfg().x0213_f) return jis_x0213_header;
    if (jis_kanji && cfg().x0212_f) return jis_x0212_header;
    for (const out_header &h : out_headers)
        if (h.code == code) return h;
    return out_headers[0];  // the encoders write no other code set
}

void mime_putc(wchar c);

void open_mime(wchar code) {
    const out_header &h = header_for(code);
    st().mode = h.method;
    int i = 0;
    if (st().col > 45) {
        if (st().pending_n && blank(st().pending[0])) put_byte(st().pending[i++]);
        put_newline();
        put(' ');
        if (i < st().pending_n && space_or_eol(st().pending[i])) i++;
    }
    for (; i < st().pending_n && space_or_eol(st().pending[i]); i++) put(st().pending[i]);
    for (const char *p = h.text; *p; p++) put(static_cast<unsigned char>(*p));
    unsigned char rest[PENDING];
    int n = st().pending_n - i;
    std::memcpy(rest, st().pending + i, static_cast<size_t>(n));
    st().pending_n = 0;
    bool outer = !st().reopening;
    st().reopening = true;
    for (int k = 0; k < n; k++) mime_putc(rest[k]);
    if (outer) st().reopening = false;
}

void flush_raw() {
    for (int k = 0; k < st().pending_n; k++) put(st().pending[k]);
    st().pending_n = 0;
}

void encode_pending() {
    for (int k = 0; k < st().pending_n; k++) addchar(st().pending[k]);
    st().pending_n = 0;
}

// The callers flush at 75 pending bytes; a full buffer is written out
// rather than overrun.
void append(int c) {
    if (st().pending_n >= PENDING) flush_raw();
    unsigned n = static_cast<unsigned>(st().pending_n) % PENDING;
    st().pending[n] = static_cast<unsigned char>(c);
    st().pending_n = static_cast<int>(n) + 1;
}

// A plain line that would run past 76 columns is folded before the pending
// word; a boundary parameter is split right after its '='.
void fold_plain() {
    for (int p = 0; p + BOUNDARY_LEN < st().pending_n; p++) {
        if (std::memcmp(st().pending + p, boundary_text, BOUNDARY_LEN) != 0) continue;
        int s = p + 8;
        if (s == st().pending_n - 10) break;
        for (int k = 0; k <= s; k++) put(st().pending[k]);
        put_newline();
        st().col = 1;
        std::memmove(st().pending + 1, st().pending + s + 1, static_cast<size_t>(st().pending_n - s - 1));
        st().pending_n -= s;
        return;
    }
    put_newline();
    if (!st().pending_n || !space_or_eol(st().pending[0])) put(' ');
}

void end_of_data() {
    if (st().mode == FOLDED && st().pending_n > 1) open_mime(st().out_mode);
    unsigned char b[PENDING];
    int n = st().pending_n;
    std::memcpy(b, st().pending, static_cast<size_t>(n));
    st().pending_n = 0;
    if (st().mode <= 0) {
        for (int k = 0; k < n; k++) addchar(b[k]);
    } else if (n && blank(b[n - 1])) {
        for (int k = 0; k < n; k++) addchar(b[k]);
        eof_mime();
    } else {
        int k = 0;
        for (; k < n && !(space_or_eol(b[k]) && st().col < 71); k++) addchar(b[k]);
        eof_mime();
        for (; k < n; k++) put(b[k]);
    }
}

void finish_char(wchar c) {
    if (st().pending_n) {
        unsigned char b[PENDING];
        int n = st().pending_n, k = 0;
        std::memcpy(b, st().pending, static_cast<size_t>(n));
        st().pending_n = 0;
        for (; k < n && !line_end(b[k]); k++) addchar(b[k]);
        if (k < n) {
            eof_mime();
            st().col = 0;
            for (; k < n; k++) put(b[k]);
            open_mime(st().out_mode);
        }
    }
    addchar(c);
}

void q_word_ascii(wchar c) {
    if (line_end(c)) {
        close_mime();
        put(c);
        return;
    }
    if (c > 0x20) {
        if (st().col > 70) {
            close_mime();
            put_newline();
            put(' ');
            open_mime(st().out_mode);
        }
        if (c == 0x7F || std::strchr("?=_().\"", static_cast<int>(c))) addchar(c);
        else put(c);
        return;
    }
    close_mime();
    if (st().col > 70) put_newline();
    if (!blank(c)) put(' ');
    if (c != 0x1B) put(c);
}

void plain_byte(wchar c, bool single) {
    if (single && space_or_eol(c)) {
        bool folded = st().mode == FOLDED;
        if (line_end(c)) {
            if (folded) {
                open_mime(st().out_mode);
                st().out_mode = CODE_ASCII;
            } else {
                st().col = 0;
            }
        }
        flush_raw();
        if (folded) {
            eof_mime();
            st().col = 0;
            st().mode = PLAIN;
        }
        append(c);
        return;
    }
    if (single) {
        if (st().col > 1 && st().col + st().pending_n > 76 && !(st().pending_n && line_end(st().pending[0]))) fold_plain();
        append(c);
        // A word too long for plain text is encoded; one that comes back
        // here while its own word is being opened (a Q word closed by a
        // control) is written as it is rather than opened again.
        if (st().pending_n > 74) {
            if (st().reopening) flush_raw();
            else open_mime(st().out_mode);
        }
        return;
    }
    if (st().pending_n) {
        int last = st().pending[st().pending_n - 1];
        if (line_end(last)) {
            flush_raw();
        } else if (last == ' ') {
            for (int k = 0; k < st().pending_n - 1; k++) put(st().pending[k]);
            st().pending[0] = ' ';
            st().pending_n = 1;
        }
    }
    open_mime(st().out_mode);
    finish_char(c);
}

void word_byte(wchar c) {
    if (st().pending_n && line_end(st().pending[st().pending_n - 1])) {
        if (blank(c)) {
            encode_pending();
        } else {
            eof_mime();
            flush_raw();
        }
        st().pending_n = 0;
        append(c);
        return;
    }
    if (space_or_eol(c)) {
        for (int k = 0; k < st().pending_n; k++) {
            if (st().pending[k] > 0x20 && st().pending[k] < 0x7F) {
                eof_mime();
                flush_raw();
                break;
            }
        }
        append(c);
        if (st().pending_n > 74) {
            eof_mime();
            flush_raw();
        }
        return;
    }
    if (st().pending_n && c > 0x20 && c != '=') {
        append(c);
        if (st().pending_n > 74) encode_pending();
        return;
    }
    finish_char(c);
}

void mime_putc(wchar c) {
    if (st().fixed) {
        if (st().mode == Q_WORD) {
            if (st().col > 71 && c != EOF_CHAR && !line_end(c)) {
                put_byte('=');
                put_newline();
            }
        } else {
            if (st().col > 71) {
                eof_mime();
                put_newline();
            }
            if (c == EOF_CHAR) eof_mime();
        }
        if (c != EOF_CHAR) addchar(c);
        return;
    }
    if (c == EOF_CHAR) return end_of_data();
    bool ascii_set = st().out_mode == CODE_ASCII || st().out_mode == CODE_ISO_8859_1;
    if (st().mode == Q_WORD && c < 0x80 && ascii_set) {
        q_word_ascii(c);
        if (c != 0x1B || st().mode > 0) return;
    }
    bool single = c < 0x80 && (ascii_set || st().out_mode == CODE_UTF_8);
    if (st().mode <= 0) plain_byte(c, single);
    else if (single) word_byte(c);
    else finish_char(c);
}

// The code set of what the encoder just wrote for (c2, c1).
wchar written_code(wchar c2, wchar c1) {
    encoder e = cfg().output_encoding->base->oconv;
    if (e == ENC_J) return encoder_output_mode();
    if (e == ENC_W || e == ENC_W16 || e == ENC_W32) return CODE_UTF_8;
    if (c2 == EOF_CHAR) return st().out_mode;
    if (c2 == CODE_ISO_8859_1) return CODE_ISO_8859_1;
    if (c2 == 0 && (!is_unicode(c1) || (c1 & ~CLASS_MASK) < 0x80)) return CODE_ASCII;
    return e == ENC_E ? CODE_EUC_JP : CODE_SHIFT_JIS;
}

// The encoder, its bytes for one character taken back and sent through the
// MIME sink; its end of data closes an open word.
void encode_to_mime(wchar c2, wchar c1) {
    long start = cx().out.ctr;
    st().o_encoder(c2, c1);
    unsigned char b[64];
    long n = cx().out.ctr - start;
    std::string more;
    if (n > static_cast<long>(sizeof b)) more.assign(cx().out.ptr + start, static_cast<size_t>(n));
    else std::memcpy(b, cx().out.ptr + start, static_cast<size_t>(n));
    cx().out.ctr = start;
    st().out_mode = written_code(c2, c1);
    const unsigned char *bytes = more.empty() ? b : reinterpret_cast<const unsigned char *>(more.data());
    for (long k = 0; k < n; k++) mime_putc(bytes[k]);
    if (c2 == EOF_CHAR) mime_putc(EOF_CHAR);
}

void fold_before(bool close) {
    encode_to_mime(EOF_CHAR, 0);
    newline_to(encode_to_mime);
    encode_to_mime(0, ' ');
    st().col = 1;
    if (close) st().mode = FOLDED;
}

// Line control before each character: a multi-byte character that would
// not fit folds the line first, and a new word opens for it.
void base64_conv(wchar c2, wchar c1) {
    int w = st().col + (st().pending_n / 3) * 4;
    bool wide = c2 != 0 || (is_unicode(c1) && (c1 & ~CLASS_MASK) >= 0x80);
    if (st().mode <= 0) {
        if (wide && c2 != EOF_CHAR && w > 60) {
            open_mime(st().out_mode);
            fold_before(true);
        }
    } else if (c2 == EOF_CHAR) {
        if (w > 73) fold_before(false);
    } else if ((c2 != 0 || c1 > 0x7F) && w > 66) {
        fold_before(true);
    }
    encode_to_mime(c2, c1);
}

}  // namespace

void link_mime_output() {
    st().pending_n = 0;
    st().col = 0;
    st().group = 0;
    st().reopening = false;
    st().fixed = cfg().mimeout_f == 7;
    st().mode = st().fixed ? cfg().mimeout_mode : PLAIN;
    st().out_mode = written_code(0, 0);
    st().fixed_start = cx().out.ctr;
    if (cfg().mimeout_f != 1) return;
    st().o_encoder = cx().oconv_head;
    cx().oconv_head = base64_conv;
}

void finish_mime_output() {
    if (!st().fixed || output_discarded()) return;
    std::string text(cx().out.ptr + st().fixed_start, static_cast<size_t>(cx().out.ctr - st().fixed_start));
    cx().out.ctr = st().fixed_start;
    for (unsigned char c : text) mime_putc(c);
    mime_putc(EOF_CHAR);
}

}  // namespace wabun
