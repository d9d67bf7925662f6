// Input stages that undo escapes before the decoders see the bytes: the
// CAP form (":" and two hex digits), URL escapes ("%" and two hex digits),
// numeric character references ("&#" digits ";"), the recomposition of
// decomposed UTF-8 and designations that lost their ESC.  An escape that
// does not parse is passed on unchanged.
#include <cstring>
#include <iterator>

#include "wabun_internal.h"
#include "wabun_tables.h"

namespace wabun {

namespace {

escape_state &st() { return cx().escapes; }

int hex_value(wchar c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

wchar hex_getc(wchar escape, getc_fn get, ungetc_fn unget) {
    wchar c1 = get();
    if (c1 != escape) return c1;
    wchar c2 = get();
    if (hex_value(c2) < 0) {
        unget(c2);
        return escape;
    }
    wchar c3 = get();
    if (hex_value(c3) < 0) {
        unget(c3);
        unget(c2);
        return escape;
    }
    return hex_value(c2) * 16 + hex_value(c3);
}

wchar cap_getc() { return hex_getc(':', st().cap_next, st().cap_unnext); }
void cap_ungetc(wchar c) { st().cap_unnext(c); }
wchar url_getc() { return hex_getc('%', st().url_next, st().url_unnext); }
void url_ungetc(wchar c) { st().url_unnext(c); }

// A reference names a Unicode scalar value; NUL, surrogates and anything
// larger fail and stay in the text as written.
wchar numchar_getc() {
    wchar c = st().numchar_next();
    if (c != '&') return c;
    wchar read[12];
    int n = 0;
    auto next = [&] { return read[n++] = st().numchar_next(); };
    auto fail = [&] {
        while (n > 0) {
            wchar b = read[--n];
            if (b != EOF_CHAR) st().numchar_unnext(b);
        }
        return static_cast<wchar>('&');
    };
    if (next() != '#') return fail();
    wchar d = next();
    bool hex = d == 'x' || d == 'X';
    int base = hex ? 16 : 10, limit = hex ? 7 : 8, digits = 0;
    if (hex) d = next();
    long value = 0;
    for (;;) {
        int v = hex ? hex_value(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
        if (v < 0) {
            if (d != ';') return fail();
            break;
        }
        value = value * base + v;
        if (++digits == limit) break;
        d = next();
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return fail();
    return UNICODE_FLAG | static_cast<wchar>(value);
}
void numchar_ungetc(wchar c) { st().numchar_unnext(c); }

// Decomposed UTF-8 (UTF8-MAC) recomposed: a binary search over the table
// reads bytes while they match; a whole match replaces just its prefix by
// the composed bytes, and the search goes on over the same bounds with what
// was read ahead kept behind them.  No decomposed text is longer than the
// buffer, and a composed text starts none, so a match ends the search in
// effect; one that would not fit the buffer is left undone.

wchar nfc_getc() {
    wchar c = st().nfc_next();
    if (c == EOF_CHAR || c > 0xFF || (c >= 0x80 && c <= 0xBF)) return c;
    constexpr int CAP = 9;
    wchar buf[CAP] = {c};
    int n = 1, lower = 0, upper = static_cast<int>(std::size(nfc_pairs)) - 1;
    while (lower <= upper) {
        int mid = (lower + upper) / 2;
        const unsigned char *d = nfc_pairs[mid].nfd;
        int i = 0;
        bool ended = false;
        for (; i < CAP && d[i]; i++) {
            if (i == n) {
                wchar v = st().nfc_next();
                if (v == EOF_CHAR) {
                    ended = true;
                    break;
                }
                buf[n++] = v;
            }
            if (buf[i] != d[i]) break;
        }
        if (ended) break;
        if (i < CAP && d[i]) {
            if (d[i] < buf[i]) lower = mid + 1;
            else upper = mid - 1;
            continue;
        }
        const unsigned char *composed = nfc_pairs[mid].nfc;
        int len = static_cast<int>(std::strlen(reinterpret_cast<const char *>(composed)));
        if (n + len - i > CAP) break;
        std::memmove(buf + len, buf + i, static_cast<size_t>(n - i) * sizeof(wchar));
        for (int k = 0; k < len; k++) buf[k] = composed[k];
        n += len - i;
    }
    for (int k = n; k-- > 1;) st().nfc_unnext(buf[k]);
    return buf[0];
}
void nfc_ungetc(wchar c) { st().nfc_unnext(c); }

// Designations whose ESC was lost in transit: "$@", "$B" in ASCII or
// katakana mode, "(J", "(B" in kanji or katakana mode, get it back.

wchar broken_getc() {
    if (st().broken_n) return st().broken_held[--st().broken_n];
    wchar c = st().broken_next();
    wchar mode = current_input_mode();
    bool lead_dollar = c == '$' && (mode == CODE_ASCII || mode == CODE_X0201_KANA);
    bool lead_paren = c == '(' && (mode == CODE_X0208 || mode == CODE_X0201_KANA);
    if (st().broken_prev != 0x1B && (lead_dollar || lead_paren)) {
        wchar c1 = st().broken_next();
        st().broken_prev = 0;
        if ((lead_dollar && (c1 == '@' || c1 == 'B')) || (lead_paren && (c1 == 'J' || c1 == 'B'))) {
            st().broken_held[st().broken_n++] = c1;
            st().broken_held[st().broken_n++] = c;
            return 0x1B;
        }
        if (c1 != EOF_CHAR) st().broken_unnext(c1);
        return c;
    }
    st().broken_prev = c;
    return c;
}

// A value read from the held ones goes back in front of them; anything else
// back to the stage it came from, so the order is kept.
void broken_ungetc(wchar c) {
    if (st().broken_n && st().broken_n < 3) st().broken_held[st().broken_n++] = c;
    else st().broken_unnext(c);
}

void link(getc_fn &next, ungetc_fn &unnext, getc_fn stage, ungetc_fn unstage) {
    next = cx().i_getc;
    unnext = cx().i_ungetc;
    cx().i_getc = stage;
    cx().i_ungetc = unstage;
}

}  // namespace

void link_input_stages() {
    if (cfg().cap_f) link(st().cap_next, st().cap_unnext, cap_getc, cap_ungetc);
    if (cfg().url_f) link(st().url_next, st().url_unnext, url_getc, url_ungetc);
    if (cfg().numchar_f) link(st().numchar_next, st().numchar_unnext, numchar_getc, numchar_ungetc);
    if (cfg().nfc_f) link(st().nfc_next, st().nfc_unnext, nfc_getc, nfc_ungetc);
    link_fixed_mime();
    st().broken_n = 0;
    st().broken_prev = 0;
    if (cfg().broken_f & 1) link(st().broken_next, st().broken_unnext, broken_getc, broken_ungetc);
}

}  // namespace wabun
