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

constexpr int PENDING = 75;
constexpr int PLAIN = 0, FOLDED = -1, B_START = 'B', B_ONE = 2, B_TWO = 1, Q_WORD = 'Q';
constexpr wchar CR = '\r', LF = '\n';

const char basis_64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char hex_digits[] = "0123456789ABCDEF";
const char boundary_text[] = "boundary=\"";
constexpr int BOUNDARY_LEN = sizeof boundary_text - 1;

unsigned char pending[PENDING];  // plain bytes not yet written: blanks and the word after them
int pending_n;
int mode;   // PLAIN, FOLDED, a B state or Q_WORD
int col;    // characters on the output line
int group;  // the last byte added to the open base64 group
wchar out_mode;  // the code set of the bytes the encoder last wrote
stage_fn o_encoder;
bool fixed;
long fixed_start;
bool reopening;  // open_mime is sending the pending bytes into its word

bool blank(int c) { return c == ' ' || c == '\t'; }
bool line_end(int c) { return c == CR || c == LF; }
bool space_or_eol(int c) { return blank(c) || line_end(c); }

void put(int c) {
    put_byte(c);
    col = line_end(c) ? 0 : col + 1;
}

void put_newline() {
    if (S.eolmode_f != '\n' && S.eolmode_f) put_byte(CR);
    if (S.eolmode_f != '\r') put_byte(LF);
    col = 0;
}

void addchar(int c) {
    switch (mode) {
    case B_START:
        group = c;
        put_byte(basis_64[c >> 2]);
        col++;
        mode = B_ONE;
        return;
    case B_ONE:
        put_byte(basis_64[((group & 3) << 4) | (c >> 4)]);
        group = c;
        col++;
        mode = B_TWO;
        return;
    case B_TWO:
        put_byte(basis_64[((group & 0x0F) << 2) | (c >> 6)]);
        put_byte(basis_64[c & 0x3F]);
        col += 2;
        mode = B_START;
        return;
    case Q_WORD:
        if (line_end(c)) {
            put_byte(c);
            col = 0;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            put(c);
        } else {
            put_byte('=');
            put_byte(hex_digits[c >> 4]);
            put_byte(hex_digits[c & 0x0F]);
            col += 3;
        }
        return;
    default: put(c);
    }
}

void close_mime() {
    put_byte('?');
    put_byte('=');
    col += 2;
    mode = PLAIN;
}

void eof_mime() {
    if (mode == B_ONE) {
        put_byte(basis_64[(group & 3) << 4]);
        put_byte('=');
        put_byte('=');
        col += 3;
    } else if (mode == B_TWO) {
        put_byte(basis_64[(group & 0x0F) << 2]);
        put_byte('=');
        col += 2;
    }
    if (mode > 0) {
        if (!fixed) close_mime();
        else if (mode != Q_WORD) mode = B_START;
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
    if (jis_kanji && S.x0213_f) return jis_x0213_header;
    if (jis_kanji && S.x0212_f) return jis_x0212_header;
    for (const out_header &h : out_headers)
        if (h.code == code) return h;
    return out_headers[0];  // the encoders write no other code set
}

void mime_putc(wchar c);

void open_mime(wchar code) {
    const out_header &h = header_for(code);
    mode = h.method;
    int i = 0;
    if (col > 45) {
        if (pending_n && blank(pending[0])) put_byte(pending[i++]);
        put_newline();
        put(' ');
        if (i < pending_n && space_or_eol(pending[i])) i++;
    }
    for (; i < pending_n && space_or_eol(pending[i]); i++) put(pending[i]);
    for (const char *p = h.text; *p; p++) put(static_cast<unsigned char>(*p));
    unsigned char rest[PENDING];
    int n = pending_n - i;
    std::memcpy(rest, pending + i, static_cast<size_t>(n));
    pending_n = 0;
    bool outer = !reopening;
    reopening = true;
    for (int k = 0; k < n; k++) mime_putc(rest[k]);
    if (outer) reopening = false;
}

void flush_raw() {
    for (int k = 0; k < pending_n; k++) put(pending[k]);
    pending_n = 0;
}

void encode_pending() {
    for (int k = 0; k < pending_n; k++) addchar(pending[k]);
    pending_n = 0;
}

// The callers flush at 75 pending bytes; a full buffer is written out
// rather than overrun.
void append(int c) {
    if (pending_n >= PENDING) flush_raw();
    unsigned n = static_cast<unsigned>(pending_n) % PENDING;
    pending[n] = static_cast<unsigned char>(c);
    pending_n = static_cast<int>(n) + 1;
}

// A plain line that would run past 76 columns is folded before the pending
// word; a boundary parameter is split right after its '='.
void fold_plain() {
    for (int p = 0; p + BOUNDARY_LEN < pending_n; p++) {
        if (std::memcmp(pending + p, boundary_text, BOUNDARY_LEN) != 0) continue;
        int s = p + 8;
        if (s == pending_n - 10) break;
        for (int k = 0; k <= s; k++) put(pending[k]);
        put_newline();
        col = 1;
        std::memmove(pending + 1, pending + s + 1, static_cast<size_t>(pending_n - s - 1));
        pending_n -= s;
        return;
    }
    put_newline();
    if (!pending_n || !space_or_eol(pending[0])) put(' ');
}

void end_of_data() {
    if (mode == FOLDED && pending_n > 1) open_mime(out_mode);
    unsigned char b[PENDING];
    int n = pending_n;
    std::memcpy(b, pending, static_cast<size_t>(n));
    pending_n = 0;
    if (mode <= 0) {
        for (int k = 0; k < n; k++) addchar(b[k]);
    } else if (n && blank(b[n - 1])) {
        for (int k = 0; k < n; k++) addchar(b[k]);
        eof_mime();
    } else {
        int k = 0;
        for (; k < n && !(space_or_eol(b[k]) && col < 71); k++) addchar(b[k]);
        eof_mime();
        for (; k < n; k++) put(b[k]);
    }
}

void finish_char(wchar c) {
    if (pending_n) {
        unsigned char b[PENDING];
        int n = pending_n, k = 0;
        std::memcpy(b, pending, static_cast<size_t>(n));
        pending_n = 0;
        for (; k < n && !line_end(b[k]); k++) addchar(b[k]);
        if (k < n) {
            eof_mime();
            col = 0;
            for (; k < n; k++) put(b[k]);
            open_mime(out_mode);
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
        if (col > 70) {
            close_mime();
            put_newline();
            put(' ');
            open_mime(out_mode);
        }
        if (c == 0x7F || std::strchr("?=_().\"", static_cast<int>(c))) addchar(c);
        else put(c);
        return;
    }
    close_mime();
    if (col > 70) put_newline();
    if (!blank(c)) put(' ');
    if (c != 0x1B) put(c);
}

void plain_byte(wchar c, bool single) {
    if (single && space_or_eol(c)) {
        bool folded = mode == FOLDED;
        if (line_end(c)) {
            if (folded) {
                open_mime(out_mode);
                out_mode = CODE_ASCII;
            } else {
                col = 0;
            }
        }
        flush_raw();
        if (folded) {
            eof_mime();
            col = 0;
            mode = PLAIN;
        }
        append(c);
        return;
    }
    if (single) {
        if (col > 1 && col + pending_n > 76 && !(pending_n && line_end(pending[0]))) fold_plain();
        append(c);
        // A word too long for plain text is encoded; one that comes back
        // here while its own word is being opened (a Q word closed by a
        // control) is written as it is rather than opened again.
        if (pending_n > 74) {
            if (reopening) flush_raw();
            else open_mime(out_mode);
        }
        return;
    }
    if (pending_n) {
        int last = pending[pending_n - 1];
        if (line_end(last)) {
            flush_raw();
        } else if (last == ' ') {
            for (int k = 0; k < pending_n - 1; k++) put(pending[k]);
            pending[0] = ' ';
            pending_n = 1;
        }
    }
    open_mime(out_mode);
    finish_char(c);
}

void word_byte(wchar c) {
    if (pending_n && line_end(pending[pending_n - 1])) {
        if (blank(c)) {
            encode_pending();
        } else {
            eof_mime();
            flush_raw();
        }
        pending_n = 0;
        append(c);
        return;
    }
    if (space_or_eol(c)) {
        for (int k = 0; k < pending_n; k++) {
            if (pending[k] > 0x20 && pending[k] < 0x7F) {
                eof_mime();
                flush_raw();
                break;
            }
        }
        append(c);
        if (pending_n > 74) {
            eof_mime();
            flush_raw();
        }
        return;
    }
    if (pending_n && c > 0x20 && c != '=') {
        append(c);
        if (pending_n > 74) encode_pending();
        return;
    }
    finish_char(c);
}

void mime_putc(wchar c) {
    if (fixed) {
        if (mode == Q_WORD) {
            if (col > 71 && c != EOF_CHAR && !line_end(c)) {
                put_byte('=');
                put_newline();
            }
        } else {
            if (col > 71) {
                eof_mime();
                put_newline();
            }
            if (c == EOF_CHAR) eof_mime();
        }
        if (c != EOF_CHAR) addchar(c);
        return;
    }
    if (c == EOF_CHAR) return end_of_data();
    bool ascii_set = out_mode == CODE_ASCII || out_mode == CODE_ISO_8859_1;
    if (mode == Q_WORD && c < 0x80 && ascii_set) {
        q_word_ascii(c);
        if (c != 0x1B || mode > 0) return;
    }
    bool single = c < 0x80 && (ascii_set || out_mode == CODE_UTF_8);
    if (mode <= 0) plain_byte(c, single);
    else if (single) word_byte(c);
    else finish_char(c);
}

// The code set of what the encoder just wrote for (c2, c1).
wchar written_code(wchar c2, wchar c1) {
    encoder e = S.output_encoding->base->oconv;
    if (e == ENC_J) return encoder_output_mode();
    if (e == ENC_W || e == ENC_W16 || e == ENC_W32) return CODE_UTF_8;
    if (c2 == EOF_CHAR) return out_mode;
    if (c2 == CODE_ISO_8859_1) return CODE_ISO_8859_1;
    if (c2 == 0 && (!is_unicode(c1) || (c1 & ~CLASS_MASK) < 0x80)) return CODE_ASCII;
    return e == ENC_E ? CODE_EUC_JP : CODE_SHIFT_JIS;
}

// The encoder, its bytes for one character taken back and sent through the
// MIME sink; its end of data closes an open word.
void encode_to_mime(wchar c2, wchar c1) {
    long start = out.ctr;
    o_encoder(c2, c1);
    unsigned char b[64];
    long n = out.ctr - start;
    std::string more;
    if (n > static_cast<long>(sizeof b)) more.assign(out.ptr + start, static_cast<size_t>(n));
    else std::memcpy(b, out.ptr + start, static_cast<size_t>(n));
    out.ctr = start;
    out_mode = written_code(c2, c1);
    const unsigned char *bytes = more.empty() ? b : reinterpret_cast<const unsigned char *>(more.data());
    for (long k = 0; k < n; k++) mime_putc(bytes[k]);
    if (c2 == EOF_CHAR) mime_putc(EOF_CHAR);
}

void fold_before(bool close) {
    encode_to_mime(EOF_CHAR, 0);
    newline_to(encode_to_mime);
    encode_to_mime(0, ' ');
    col = 1;
    if (close) mode = FOLDED;
}

// Line control before each character: a multi-byte character that would
// not fit folds the line first, and a new word opens for it.
void base64_conv(wchar c2, wchar c1) {
    int w = col + (pending_n / 3) * 4;
    bool wide = c2 != 0 || (is_unicode(c1) && (c1 & ~CLASS_MASK) >= 0x80);
    if (mode <= 0) {
        if (wide && c2 != EOF_CHAR && w > 60) {
            open_mime(out_mode);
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
    pending_n = 0;
    col = 0;
    group = 0;
    reopening = false;
    fixed = S.mimeout_f == 7;
    mode = fixed ? S.mimeout_mode : PLAIN;
    out_mode = written_code(0, 0);
    fixed_start = out.ctr;
    if (S.mimeout_f != 1) return;
    o_encoder = oconv_head;
    oconv_head = base64_conv;
}

void finish_mime_output() {
    if (!fixed || output_discarded()) return;
    std::string text(out.ptr + fixed_start, static_cast<size_t>(out.ctr - fixed_start));
    out.ctr = fixed_start;
    for (unsigned char c : text) mime_putc(c);
    mime_putc(EOF_CHAR);
}

}  // namespace wabun
