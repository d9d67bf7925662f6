// Base64, uuencode and quoted-printable for Array#pack and String#unpack.
#include "string/pack_text.h"

#include <cstring>

namespace kx {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Returns the index of c in kB64, 0 to 63, or -1 for a byte outside it.
int b64_value(unsigned char c) {
    // strchr also matches the terminating zero, so a zero byte would come back as 64. The test on
    // c keeps it out.
    const char *p = c ? std::strchr(kB64, c) : nullptr;
    return p ? (int)(p - kB64) : -1;
}

// Groups of three bytes as four characters of the alphabet; a short last
// group is padded with pad.
void encode_groups(std::string &out, std::string_view in, const char *alphabet, char pad) {
    // Bytes are cast to unsigned char before shifting, since a negative char would set all the
    // high bits of v.
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int k = 3; k >= 0; k--) out.push_back(alphabet[(v >> (6 * k)) & 0x3f]);
    }
    // One or two bytes are left, placed at the top of the 24-bit group with zeros below. With
    // kB64, "M" (0x4D) gives v = 0x4D0000, whose first sextets are 19 and 16, so the output is
    // "TQ==".
    if (size_t rest = in.size() - i) {
        unsigned v = (unsigned char)in[i] << 16 | (rest == 2 ? (unsigned char)in[i + 1] << 8 : 0);
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 0x3f]);
        out.push_back(rest == 2 ? alphabet[(v >> 6) & 0x3f] : pad);
        out.push_back(pad);
    }
}

// The uuencode alphabet: character 32 + v, with "`" for zero.
constexpr char kUu[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view in, size_t line) {
    std::string out;
    if (line == 0) {
        encode_groups(out, in, kB64, '=');
        return out;
    }
    // Each line is encoded on its own, so a line length that is no multiple of 3 puts padding
    // inside the text and not just at its end.
    for (size_t i = 0; i < in.size(); i += line) {
        encode_groups(out, in.substr(i, line), kB64, '=');
        out.push_back('\n');
    }
    return out;
}

std::string base64_decode(std::string_view in, bool strict) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    size_t i = 0;
    for (; i < in.size(); i++) {
        unsigned char c = (unsigned char)in[i];
        if (c == '=') break;
        int v = b64_value(c);
        if (v < 0) {
            if (strict) kx_raise(kx_eArgError, "invalid base64");
            continue;
        }
        // Old bits run off the top of acc harmlessly: only the low `bits` bits are still to be
        // written, and after each round these are fewer than 8.
        acc = (acc << 6) | (unsigned)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back((char)((acc >> bits) & 0xff));
        }
    }
    if (strict) {
        // i stands at the first "=" or at the end, so pad counts everything from there, and the
        // loop below checks that it is all "=".
        size_t pad = in.size() - i;
        // Two padding characters leave 4 unused bits and one leaves 2, and these must be zero.
        // "TQ==" passes, as 19 and 16 make 1232 with four zero low bits; "TR==" fails because its
        // lowest bit is set.
        bool ok = in.size() % 4 == 0 && pad <= 2 && (pad == 0 ? bits == 0 : pad == 2 ? bits == 4 : bits == 2) &&
                  (acc & ((1u << bits) - 1)) == 0;
        for (size_t k = i; ok && k < in.size(); k++) ok = in[k] == '=';
        if (!ok) kx_raise(kx_eArgError, "invalid base64");
    }
    return out;
}

std::string uu_encode(std::string_view in, size_t line) {
    std::string out;
    // line must not be 0, or i would never advance, and at most 63, the last index of kUu, because
    // the length is written as one character. "Cat" becomes "#0V%T": "#" is 32 + 3, followed by
    // the sextets 16, 54, 5 and 52.
    for (size_t i = 0; i < in.size(); i += line) {
        std::string_view part = in.substr(i, line);
        out.push_back(kUu[part.size()]);
        encode_groups(out, part, kUu, kUu[0]);
        out.push_back('\n');
    }
    return out;
}

std::string uu_decode(std::string_view in, size_t *used) {
    std::string out;
    size_t i = 0;
    auto in_alphabet = [](unsigned char c) { return c >= ' ' && c <= '`'; };
    // A line starts with its length character. A space or a byte outside the alphabet ends the
    // data there, while "`" is 64 & 63 = 0, an empty line that is consumed.
    while (i < in.size() && in_alphabet((unsigned char)in[i]) && in[i] != ' ') {
        size_t len = ((unsigned char)in[i++] - ' ') & 077;
        size_t line_end = in.find('\n', i);
        if (line_end == std::string_view::npos) line_end = in.size();
        // Reads as zero past the line's end or outside the alphabet, so a line shorter than its
        // length character promises still yields len bytes, filled up with zeros.
        auto sextet = [&](size_t at) {
            return at < line_end && in_alphabet((unsigned char)in[at]) ? ((unsigned char)in[at] - ' ') & 077 : 0;
        };
        for (size_t produced = 0; produced < len; i += 4) {
            unsigned v = sextet(i) << 18 | sextet(i + 1) << 12 | sextet(i + 2) << 6 | sextet(i + 3);
            for (int k = 2; k >= 0 && produced < len; --k, ++produced) out.push_back((char)((v >> (8 * k)) & 0xff));
        }
        // Goes to the next line from line_end and not from i, which may have stopped before
        // trailing characters or run past the end of a short line.
        i = line_end < in.size() ? line_end + 1 : in.size();
    }
    *used = i;
    return out;
}

std::string qp_encode(std::string_view in, size_t line) {
    std::string out;
    size_t n = 0;  // characters on the line so far
    int prev = -1;
    for (unsigned char c : in) {
        if (c > 126 || (c < 32 && c != '\n' && c != '\t') || c == '=') {
            out.push_back('=');
            out.push_back(kHexUpper[c >> 4]);
            out.push_back(kHexUpper[c & 15]);
            n += 3;
            // Forgets a space or tab before the escape, which would otherwise cause a needless
            // soft break at a following newline.
            prev = -1;
        } else if (c == '\n') {
            // Spaces before a line's end would be lost in transport: a soft break keeps them.
            if (prev == ' ' || prev == '\t') out += "=\n";
            out.push_back('\n');
            n = 0;
            prev = c;
            continue;
        } else {
            out.push_back((char)c);
            n++;
            prev = c;
        }
        if (n > line) {
            out += "=\n";
            n = 0;
            // The soft break already protects a trailing space, so a newline coming next must not
            // add a second one.
            prev = '\n';
        }
    }
    if (n > 0) out += "=\n";
    return out;
}

std::string qp_decode(std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '=') {
            out.push_back(in[i]);
            continue;
        }
        if (i + 1 < in.size() && in[i + 1] == '\n') {
            i += 1;
            continue;
        }
        if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
            i += 2;
            continue;
        }
        int hi = i + 1 < in.size() ? hex_value((unsigned char)in[i + 1]) : -1;
        int lo = i + 2 < in.size() ? hex_value((unsigned char)in[i + 2]) : -1;
        // Only the "=" is consumed here; the characters after it go through the loop as usual, so
        // "=4" at the end of the text stays "=4".
        if (hi < 0 || lo < 0) {
            out.push_back('=');
            continue;
        }
        out.push_back((char)(hi << 4 | lo));
        i += 2;
    }
    return out;
}

}  // namespace kx
