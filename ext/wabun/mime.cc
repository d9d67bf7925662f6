// MIME encoded words in the input: "=?charset?B?...?=" and "...?Q?...?=".
// The main loop finds "=?"; the start routines read the header, and the
// MIME stage, switched in front of the input chain for one word, hands out
// the decoded bytes.  A word that does not parse is passed on unchanged.
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "wabun_internal.h"

namespace wabun {

namespace {

// Decodes MIME words while the input is being read. mime_begin_strict() or mime_begin() reads a
// header and sets mime_decode_mode; switch_in() then puts mime_getc() in front of the input chain,
// and it decodes through quoted_printable() or base64() until the mode is 0 or 1, when
// switch_out() restores the chain. The shared ring holds the bytes ready to be handed out between
// top and last; for a strict B word it also holds the undecoded text between input and input_end.
// Mode 1 means the ring holds raw text to pass on, with no decoding after it.
mime_state &st() { return cx().mime; }

// Ring positions run on freely and are reduced modulo RING at each access. Stepping below 0
// reaches the neighbouring slot only when RING is a power of two.
constexpr uint32_t RING = MIME_RING;

struct header {
    const char *text;
    decoder iconv;  // DEC_NONE: the decoder in force stays
};
// A row must end in its method letter and '?', because mime_begin_strict() takes the letter from
// the last place but one.
const header headers[] = {
    {"=?EUC-JP?B?", DEC_E},      {"=?SHIFT_JIS?B?", DEC_S},      {"=?ISO-8859-1?Q?", DEC_NONE},
    {"=?ISO-8859-1?B?", DEC_NONE}, {"=?ISO-2022-JP?B?", DEC_NONE}, {"=?ISO-2022-JP?Q?", DEC_NONE},
    {"=?UTF-8?B?", DEC_W},       {"=?UTF-8?Q?", DEC_W},          {"=?US-ASCII?Q?", DEC_NONE},
};

void ring_put(wchar c) { st().ring[st().last++ % RING] = static_cast<unsigned char>(c); }
bool strict() { return cfg().mime_f == 8; }

wchar mime_getc();
// Moving top back makes this the next byte handed out, even from an empty ring, since top then
// differs from last.
void mime_ungetc(wchar c) { st().ring[--st().top % RING] = static_cast<unsigned char>(c); }

// The strict word's text comes from the ring while it is being decoded;
// a decoder reading past the word's end reads on in the input.
wchar mime_getc_buf() {
    if (!cfg().mimebuf_f && st().input != st().input_end) return st().ring[st().input++ % RING];
    return st().m_buf_next();
}
void mime_ungetc_buf(wchar c) {
    // A byte read from beyond the word can come back here too: it takes the slot of the last byte
    // consumed and is read again from there.
    if (!cfg().mimebuf_f && st().input != st().input_from) st().ring[--st().input % RING] = static_cast<unsigned char>(c);
    else st().m_buf_unnext(c);
}

void switch_in() {
    // Linking twice would make m_next point at mime_getc() itself, which would then call itself
    // without end.
    if (cx().i_getc == mime_getc) return;
    st().m_next = cx().i_getc;
    st().m_unnext = cx().i_ungetc;
    cx().i_getc = mime_getc;
    cx().i_ungetc = mime_ungetc;
    // Strict mode adds a layer: mime_getc() reads through mime_getc_buf(), which falls back on the
    // saved input routine.
    if (strict()) {
        st().m_buf_next = st().m_next;
        st().m_buf_unnext = st().m_unnext;
        st().m_next = mime_getc_buf;
        st().m_unnext = mime_ungetc_buf;
    }
}

void switch_out() {
    // Undoes switch_in() in reverse, so mime_f must not change between the two calls.
    if (strict()) {
        st().m_next = st().m_buf_next;
        st().m_unnext = st().m_buf_unnext;
    }
    cx().i_getc = st().m_next;
    cx().i_ungetc = st().m_unnext;
    if (st().iconv_saved) {
        set_iconv(0, st().iconv_back);
        st().iconv_saved = false;
    }
}

int base64_value(wchar c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    return 63;  // '/', '_' and anything else
}

int hex_value(wchar c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// After a word: blanks up to another word are dropped, blanks before other
// text kept; a folded header line counts as one blank.
wchar after_word() {
    std::string blanks;
    wchar c;
    for (;;) {
        c = i_getc();
        if (c == ' ' || c == '\t') {
            blanks += static_cast<char>(c);
            continue;
        }
        // CR LF blank finds its blank in e, LF blank in d; a lone CR is no fold.
        if (c == '\n' || c == '\r') {
            wchar d = i_getc(), e = EOF_CHAR;
            if (c == '\r' && d == '\n') e = i_getc();
            wchar fold = c == '\n' ? d : d == '\n' ? e : EOF_CHAR;
            if (fold == ' ' || fold == '\t') {
                blanks += ' ';
                continue;
            }
            // Pushed back last first, so that d is read again before e.
            if (e != EOF_CHAR) i_ungetc(e);
            if (d != EOF_CHAR) i_ungetc(d);
        }
        break;
    }
    if (blanks.empty() || c == '=') return c;
    if (c != EOF_CHAR) i_ungetc(c);
    // The blanks go back in reverse and the first is returned: for two blanks and "a", "a" goes
    // back, then the second blank.
    for (size_t k = blanks.size(); k-- > 1;) i_ungetc(static_cast<unsigned char>(blanks[k]));
    return static_cast<unsigned char>(blanks[0]);
}

// The whole input is MIME text (-mB, -mQ): no word ends it.
bool fixed() { return cfg().mimebuf_f == 7; }

wchar quoted_printable() {
    // A word's mode drops to 0 as soon as it may be over, and the paths that go on set 'Q' again;
    // fixed input keeps its mode throughout.
    const wchar exit_mode = fixed() ? cfg().mime_decode_mode : 0;
    wchar c1 = st().m_next();
    for (;;) {
        if (c1 == EOF_CHAR) return EOF_CHAR;
        if (c1 == '_' && !fixed()) return ' ';
        if (c1 <= 0x20 || c1 >= 0x7F) {
            cfg().mime_decode_mode = exit_mode;
            return c1;
        }
        if (c1 != '=' && (c1 != '?' || fixed())) return c1;
        cfg().mime_decode_mode = exit_mode;
        wchar c2 = st().m_next();
        if (c2 == EOF_CHAR) return EOF_CHAR;
        if (c1 == '?' && c2 == '=') {
            input_mode_ascii();
            return after_word();
        }
        // The following line's leading blanks go too, and c1 already holds the next character when
        // the loop repeats: "ab=", CR LF, "  cd" gives "abcd".
        if (c1 == '=' && c2 < 0x20) {  // a soft line break
            while ((c1 = st().m_next()) != EOF_CHAR && c1 <= 0x20) {
            }
            cfg().mime_decode_mode = 'Q';
            continue;
        }
        if (c1 == '?') {
            cfg().mime_decode_mode = 'Q';
            st().m_unnext(c2);
            return '?';
        }
        wchar c3 = st().m_next();
        if (c3 == EOF_CHAR) return EOF_CHAR;
        if (c2 == ' ') return c2;
        cfg().mime_decode_mode = 'Q';
        // "=41" gives 4 * 16 + 1 = 65, 'A'.
        return hex_value(c2) * 16 + hex_value(c3);
    }
}

// A base64 character after the first of a quantum; a blank ends a strict
// word and is returned in place.
bool read_quantum_byte(wchar &c) {
    do c = st().m_next();
    while (!strict() && c != EOF_CHAR && c <= 0x20);
    // End of input also returns true, so callers must test c for EOF_CHAR themselves.
    return !(strict() && c != EOF_CHAR && c <= 0x20);
}

wchar base64() {
    // Set before reading, so that each early return leaves the word ended; a full quantum sets 'B'
    // again below.
    cfg().mime_decode_mode = fixed() ? 'B' : 0;
    wchar c1, c2, c3, c4;
    do c1 = st().m_next();
    while (c1 != EOF_CHAR && c1 <= 0x20);
    if (c1 == EOF_CHAR) return EOF_CHAR;
    if (!read_quantum_byte(c2)) {
        if (!fixed()) input_mode_ascii();
        return c2;
    }
    if (c2 == EOF_CHAR) return EOF_CHAR;
    if (c1 == '?' && c2 == '=') {
        input_mode_ascii();
        return after_word();
    }
    for (wchar *c : {&c3, &c4}) {
        if (!read_quantum_byte(*c)) {
            if (!fixed()) input_mode_ascii();
            return *c;
        }
        if (*c == EOF_CHAR) return EOF_CHAR;
    }
    cfg().mime_decode_mode = 'B';
    int t1 = base64_value(c1), t2 = base64_value(c2), t3 = base64_value(c3), t4 = base64_value(c4);
    if (c2 == '=') return c1;
    // "TWFu" has the values 19, 22, 5 and 46, which give 77, 97 and 110, "Man". With "QQ==" just
    // the first byte is stored, 65.
    ring_put((t1 << 2) | (t2 >> 4));
    if (c3 != '=') ring_put(((t2 << 4) & 0xF0) | (t3 >> 2));
    if (c4 != '=') ring_put(((t3 << 6) & 0xC0) | t4);
    // The first byte was stored in every case, so the ring cannot be empty here; the others wait
    // for the next calls of mime_getc().
    return st().ring[st().top++ % RING];
}

wchar mime_getc() {
    if (st().top != st().last) return st().ring[st().top++ % RING];
    // Reached once the ring is drained: the word has ended (0) or its raw text has been handed out
    // (1), so reading goes on in the restored chain.
    if (cfg().mime_decode_mode == 0 || cfg().mime_decode_mode == 1) {
        cfg().mime_decode_mode = 0;
        switch_out();
        return i_getc();
    }
    return cfg().mime_decode_mode == 'Q' ? quoted_printable() : base64();
}

// '=' and '?' belong to the set so that the closing "?=" gets as far as the test for it in
// integrity().
bool base64_char(wchar c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == '?';
}

// Reads a B word ahead into the ring after its header as it was read: a
// whole word is decoded from there, a broken one handed out unchanged.
wchar integrity(const std::string &header_read) {
    // Decoded bytes will overwrite the slots from top while the text is read from behind the
    // header. Four characters read yield at most three bytes written, so writing does not catch up
    // with reading.
    st().input = st().last = st().top;
    for (char b : header_read) st().ring[st().input++ % RING] = static_cast<unsigned char>(b);
    uint32_t q = st().input;
    wchar prev = 0;
    for (wchar c; (c = i_getc()) != EOF_CHAR; prev = c) {
        // The ring is full: the word is too long to check, so it is passed on as it was read.
        if ((st().input - st().top) % RING == 0) {
            i_ungetc(c);
            break;
        }
        st().ring[st().input++ % RING] = static_cast<unsigned char>(c);
        // prev starts at 0, not at the header's own '?', so a '=' right after the header does not
        // count as the end.
        if (c == '=' && prev == '?') {
            st().input_end = st().input;
            st().input = st().input_from = q;
            switch_in();
            return 1;
        }
        if (!base64_char(c)) break;
    }
    // Everything from the header to the offending character becomes waiting output, and mode 1
    // takes the stage out after it.
    st().last = st().input;
    cfg().mime_decode_mode = 1;
    switch_in();
    return 1;
}

}  // namespace

void link_fixed_mime() {
    // The mode letter was already set by the option. As mimebuf_f is 7, mime_getc_buf() passes
    // over the ring and reads the input directly.
    if (cfg().mime_f && fixed()) switch_in();
}

bool may_begin_strict_word(wchar c) {
    wchar up = c >= 'a' && c <= 'z' ? c - 0x20 : c;
    for (const header &h : headers)
        if (up == static_cast<unsigned char>(h.text[2])) return true;
    return false;
}

// The caller has already consumed "=?". Returns 1 when a header was accepted, otherwise the
// character that did not fit, which is also pushed back, or EOF_CHAR.
wchar mime_begin_strict() {
    cfg().mime_decode_mode = 0;
    std::string read = "=?";
    size_t row = 0, pos = 2;
    while (headers[row].text[pos]) {
        wchar c = i_getc();
        wchar up = c >= 'a' && c <= 'z' ? c - 0x20 : c;
        if (c == EOF_CHAR || up != static_cast<unsigned char>(headers[row].text[pos])) {
            // The current row is the first one that agrees with the text so far, so searching
            // later rows is enough. For "ISO-2" the row moves from EUC-JP to the first ISO-8859-1
            // row at 'I', and to ISO-2022-JP at '2'.
            size_t next = row + 1;
            for (; next < std::size(headers); next++)
                if (std::strlen(headers[next].text) > pos &&
                    !std::string(headers[next].text).compare(2, pos - 2, std::string(headers[row].text), 2, pos - 2) &&
                    up == static_cast<unsigned char>(headers[next].text[pos]))
                    break;
            if (c == EOF_CHAR || next == std::size(headers)) {
                if (c != EOF_CHAR) i_ungetc(c);
                // The text goes straight to the output in the case it was typed in, so the main
                // loop does not see this "=?" again.
                for (char b : read) oconv(0, static_cast<unsigned char>(b));
                return c;
            }
            row = next;
        }
        read += static_cast<char>(c);
        pos++;
    }
    const header &h = headers[row];
    cfg().mime_decode_mode = h.text[pos - 2];
    // Must be taken before set_iconv() below; switch_out() puts it back after the word.
    st().iconv_back = current_decoder();
    st().iconv_saved = true;
    if (h.iconv != DEC_NONE) {
        set_iconv(0, h.iconv);
        clear_start_score(h.iconv);
    }
    // Checking a B word needs reading ahead, so unbuffered input and Q words are decoded directly,
    // with mimebuf_f at 1 to bypass the ring.
    if (cfg().mime_decode_mode == 'B' && !cfg().unbuf_f) {
        cfg().mimebuf_f = 0;
        return integrity(read);
    }
    switch_in();
    cfg().mimebuf_f = 1;
    return 1;
}

// The looser form: the charset name is not looked up and the decoder stays. The header is kept in
// the ring in case it turns out to be plain text, and the search stops at 20 characters.
wchar mime_begin() {
    uint32_t k = st().last;
    ring_put('=');
    ring_put('?');
    wchar c = 0;
    int i = 2;
    bool ended = false;
    auto name_byte = [](wchar b) {
        return b == '\n' || b == ' ' || b == '\r' || b == '-' || b == '_' || (b >= 'a' && b <= 'z') ||
               (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    };
    for (; i < 20; i++) {
        if ((c = i_getc()) == EOF_CHAR) {
            ended = true;
            break;
        }
        ring_put(c);
        if (!name_byte(c)) break;
    }
    if (!ended && i < 20) {
        // This '=' may start a word of its own, so it leaves the ring and goes back to the input.
        if (c == '=') {
            st().last--;
            i_ungetc(c);
        } else if (c == '?') {
            c = i_getc();
            i++;
            if (c == EOF_CHAR) {
                ended = true;
            } else {
                ring_put(c);
                if (i < 20) {
                    if (c == 'B' || c == 'b') cfg().mime_decode_mode = 'B';
                    else if (c == 'Q' || c == 'q') cfg().mime_decode_mode = 'Q';
                }
                if (cfg().mime_decode_mode) {
                    c = i_getc();
                    i++;
                    if (c == EOF_CHAR) ended = true;
                    else ring_put(c);
                    if (i < 20 && !ended && c != '?') cfg().mime_decode_mode = 0;
                }
            }
        }
    }
    switch_in();
    // No valid header: the ring's text is handed out as read. Otherwise moving last back to k
    // drops the header, and decoding starts with the next read.
    if (!cfg().mime_decode_mode) cfg().mime_decode_mode = 1;
    else st().last = k;
    return ended ? 0 : c;
}

}  // namespace wabun
