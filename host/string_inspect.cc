// The quoted forms of a String: inspect, which keeps the valid characters of
// a Unicode string readable, and dump, which is pure ASCII.
#include <cstdio>

#include "string_internal.h"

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

// Writes two uppercase digits, so 0x7f becomes \x7F. Taking an unsigned char keeps high bytes from
// being sign-extended into longer numbers.
void append_hex(std::string &out, unsigned char c) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
}

// The minimum length of 1 leaves out Unicode encodings with wider units, whose characters could
// not be walked as single ASCII bytes.
bool is_unicode(kx_encoding *enc) { return (enc->flags & ONIGENC_FLAG_UNICODE) && enc->min_enc_len == 1; }

}  // namespace

namespace kx {

// Appends to out without clearing it. Bytes from 0x80 up are copied only as whole valid
// characters, when dump is off and the encoding passes is_unicode; otherwise each becomes a hex
// escape.
void append_inspected(std::string &out, std::string_view s, kx_encoding *enc, bool dump) {
    const char *p = s.data(), *e = p + s.size();
    bool unicode = !dump && is_unicode(enc);
    out += '"';
    while (p < e) {
        unsigned char c = (unsigned char)*p;
        if (c >= 0x80) {
            // The -1 counts as no character found, so a single-byte encoding takes the hex path.
            int r = single_byte(enc) ? -1
                                     : enc->precise_mbc_enc_len(reinterpret_cast<const OnigUChar *>(p),
                                                                reinterpret_cast<const OnigUChar *>(e), enc);
            if (unicode && ONIGENC_MBCLEN_CHARFOUND_P(r) && r <= e - p) {
                out.append(p, (size_t)r);
                p += r;
            } else {
                append_hex(out, c);
                ++p;
            }
            continue;
        }
        // Stepping first makes *p the following byte, which the '#' test needs: "#{" is written
        // "\#{", so it does not read back as interpolation, while a lone '#' stays bare.
        ++p;
        if (char letter = named_escape(c)) {
            out += '\\';
            out += letter;
        } else if (c == '#' && p < e && (*p == '{' || *p == '$' || *p == '@')) {
            out += "\\#";
        } else if (c == 0 && unicode) {
            out += "\\u0000";
        } else if (c < 0x20 || c == 0x7f) {
            append_hex(out, c);
        } else {
            out += (char)c;
        }
    }
    out += '"';
}

}  // namespace kx

extern "C" {

VALUE kx_str_inspect(VALUE str) {
    kx_encoding *enc = kx::str_encoding(str);
    std::string out;
    kx::append_inspected(out, kx::str_view(str), enc, false);
    // The escaped text is examined, not str: a string whose high bytes were all invalid comes out
    // as pure ASCII and is marked US-ASCII.
    int idx = is_unicode(enc) && !kx::ascii_only(out) ? kx::str_encidx(str) : KX_ENCINDEX_US_ASCII;
    return kx::str_alloc_with(kx_cString, out.data(), (long)out.size(), idx);
}

// Passing true turns every high byte into an escape, whatever the encoding. The result is modelled
// on str, where inspect makes a plain kx_cString.
VALUE kx_str_dump(VALUE str) {
    std::string out;
    kx::append_inspected(out, kx::str_view(str), kx::str_encoding(str), true);
    return kx::str_like(str, out.data(), (long)out.size());
}

}  // extern "C"
