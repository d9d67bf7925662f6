// The quoted forms of a String: inspect, which keeps the valid characters of
// a Unicode string readable, and dump, which is pure ASCII.
#include <cstdio>

#include "string/string_internal.h"

namespace {

// The letter of a backslash escape of the byte, or 0 when it has none.
char named_escape(unsigned char c) {
    switch (c) {
    case '\n': return 'n';
    case '\t': return 't';
    case '\r': return 'r';
    case '\f': return 'f';
    case '\v': return 'v';
    case '\a': return 'a';
    case '\b': return 'b';
    case 0x1b: return 'e';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
    }
}

void append_hex(std::string &out, unsigned char c) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
}

// A Unicode encoding whose valid characters inspect shows as they are.
bool is_unicode(kx_encoding *enc) {
    return (enc->flags & ONIGENC_FLAG_UNICODE) && enc->min_enc_len == 1 && !kx_enc_dummy_p(enc);
}

// Appends the escape of one character that is not shown as it is: by code
// point in a Unicode encoding, as \x{CODE} for another multi-byte character.
void append_escaped_char(std::string &out, OnigCodePoint c, int len, bool unicode) {
    char buf[16];
    if (unicode) snprintf(buf, sizeof buf, c < 0x10000 ? "\\u%04X" : "\\u{%X}", c);
    else if (len == 1) snprintf(buf, sizeof buf, "\\x%02X", c);
    else snprintf(buf, sizeof buf, "\\x{%X}", c);
    out += buf;
}

}  // namespace

namespace kx {

// Walks s by characters, so that no trail byte of a multi-byte character
// (an ASCII byte in Shift_JIS, UTF-16 or UTF-32) reads as a character of its
// own; invalid bytes are escaped one by one.
void append_inspected(std::string &out, std::string_view s, kx_encoding *enc, bool dump) {
    auto p = reinterpret_cast<const OnigUChar *>(s.data()), e = p + s.size();
    bool unicode = !dump && (enc->flags & ONIGENC_FLAG_UNICODE) && !kx_enc_dummy_p(enc);
    bool shown_as_is = !dump && is_unicode(enc);
    out += '"';
    while (p < e) {
        int r = dump ? (*p < 0x80 ? 1 : -1)
                     : kx_enc_precise_mbclen(reinterpret_cast<const char *>(p), reinterpret_cast<const char *>(e), enc);
        if (!ONIGENC_MBCLEN_CHARFOUND_P(r)) {
            append_hex(out, *p++);
            continue;
        }
        OnigCodePoint c = dump ? *p : enc->mbc_to_code(p, e, enc);
        const OnigUChar *next = p + r;
        if (c >= 0x80) {
            if (shown_as_is) out.append(reinterpret_cast<const char *>(p), (size_t)r);
            else append_escaped_char(out, c, r, unicode);
        } else if (char letter = named_escape((unsigned char)c)) {
            out += '\\';
            out += letter;
        } else if (c == '#' && next < e && enc->min_enc_len == 1 &&
                   (*next == '{' || *next == '$' || *next == '@')) {
            out += "\\#";
        } else if (c == 0 && unicode) {
            out += "\\u0000";
        } else if (c < 0x20 || c == 0x7f) {
            append_hex(out, (unsigned char)c);
        } else {
            out += (char)c;
        }
        p = next;
    }
    out += '"';
}

}  // namespace kx

extern "C" {

VALUE kx_str_inspect(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    kx_encoding *enc = kx::str_encoding(str);
    std::string out;
    kx::append_inspected(out, kx::str_view(str), enc, false);
    int idx = is_unicode(enc) && !kx::ascii_only(out) ? kx::str_encidx(str) : KX_ENCINDEX_US_ASCII;
    return kx::str_alloc_with(kx_cString, out.data(), (long)out.size(), idx);
}

VALUE kx_str_dump(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    std::string out;
    kx::append_inspected(out, kx::str_view(str), kx::str_encoding(str), true);
    return kx::str_like(str, out.data(), (long)out.size());
}

}  // extern "C"
