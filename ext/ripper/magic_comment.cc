// Comments that carry settings: "-*-" marker pairs reported as
// magic_comment events, and the coding comment that sets the source
// encoding.
#include <cctype>
#include <cstring>

#include "ripper.h"

namespace {

// Reads settings out of comment text in two separate ways. parser_magic_comment takes the text
// between two "-*-" markers and dispatches an event for each name and value in it.
// set_file_encoding searches a comment for a coding name and passes it, cut by
// parser_encode_length, to parser_set_encode, which changes the record's encoding or raises.
// comment_at_top tests whether a comment opens the first line, or the second after a shebang.
inline bool is_space(char c) { return is_space_byte((unsigned char)c); }
inline bool is_pair_separator(char c) { return c == '\'' || c == '"' || c == ':' || c == ';'; }
inline bool is_name_byte(char c) {
    unsigned char u = (unsigned char)c;
    return c == '-' || c == '_' || (u < 0x80 && (std::isalnum(u) != 0));
}

// Returns the byte after the next "-*-", or null. i is a place where the marker's last dash could
// stand, and the byte found there decides how far to jump. In "# -*- x", index 2 is a dash that
// may open a marker, so i moves to 4, matches there and index 5 is returned.
const char *magic_comment_marker(const char *str, long len) {
    long i = 2;
    while (i < len) {
        switch (str[i]) {
        case '-':
            if (str[i - 1] == '*' && str[i - 2] == '-') return str + i + 1;
            i += 2;
            break;
        case '*':
            if (i + 1 >= len) return nullptr;
            if (str[i + 1] != '-') i += 4;
            else if (str[i - 1] != '-') i += 2;
            else return str + i + 2;
            break;
        default: i += 3; break;
        }
    }
    return nullptr;
}

[[noreturn]] void raise_with_source_position(parser_params *p, VALUE msg) {
    VALUE backtrace = kx_make_backtrace();
    kx_ary_unshift(backtrace, kx_sprintf("%s:%d", p->parser_kestrin_sourcefile ? p->parser_kestrin_sourcefile : "",
                                         p->parser_kestrin_sourceline));
    VALUE args[3] = {kx_eArgError, msg, backtrace};
    kx_exc_raise(kx_make_exception(3, args));
}

void parser_set_encode(parser_params *p, const char *name) {
    int index = kx_enc_find_index(name);
    if (index < 0) raise_with_source_position(p, kx_sprintf("unknown encoding name: %s", name));
    kx_encoding *enc = kx_enc_from_index(index);
    if (!kx_enc_asciicompat(enc))
        raise_with_source_position(p, kx_sprintf("%s is not ASCII compatible", kx_enc_name(enc)));
    // Reached only after both checks, so a refused name leaves the earlier encoding in place.
    p->enc = enc;
}

}  // namespace

// Returns 1 once both markers are found, even with no pair between them. "-*- coding: utf-8; mode:
// ruby -*-" dispatches coding with utf-8, then mode with ruby.
int parser_magic_comment(parser_params *p, const char *str, long len) {
    if (len <= 7) return 0;
    const char *beg = magic_comment_marker(str, len);
    if (!beg) return 0;
    const char *end = magic_comment_marker(beg, str + len - beg);
    if (!end) return 0;
    const char *s = beg, *stop = end - 3;
    while (s < stop) {
        while (s < stop && *s && (is_pair_separator(*s) || is_space(*s))) s++;
        const char *name = s;
        while (s < stop && !is_pair_separator(*s) && !is_space(*s)) s++;
        const char *name_end = s;
        while (s < stop && is_space(*s)) s++;
        if (s >= stop) break;
        // A word with no colon after it is dropped, and the scan goes on from there.
        if (*s != ':') continue;
        do s++;
        while (s < stop && is_space(*s));
        if (s >= stop) break;
        const char *vbeg, *vend;
        if (*s == '"') {
            // A backslash takes the next byte along, so an escaped quote does not end the value;
            // the backslash stays in the value.
            for (vbeg = ++s; s < stop && *s != '"'; s++)
                if (*s == '\\' && s + 1 < stop) s++;
            vend = s;
            if (s < stop) s++;
        } else {
            for (vbeg = s; s < stop && *s != '"' && *s != ';' && !is_space(*s); s++) {}
            vend = s;
        }
        while (s < stop && (*s == ';' || is_space(*s))) s++;
        // Fresh Strings for every pair: a handler may keep them.
        VALUE key = kx_enc_str_new(name, name_end - name, p->enc);
        for (char *c = KSTRING_PTR(key), *e = c + KSTRING_LEN(key); c < e; c++)
            if (*c == '-') *c = '_';
        VALUE val = kx_enc_str_new(vbeg, vend - vbeg, p->enc);
        ripper_dispatch2(p, ripper_id_magic_comment, key, val);
    }
    return 1;
}

// Expects parser_lex_p just past the comment's first byte, and accepts only whitespace before that
// byte on the line.
int comment_at_top(parser_params *p) {
    if (p->line_count != (p->has_shebang ? 2 : 1)) return 0;
    for (const char *c = p->parser_lex_pbeg, *hash = p->parser_lex_p - 1; c < hash; c++)
        if (!is_space(*c)) return 0;
    return 1;
}

// Cuts a line-ending suffix: "utf-8-unix" goes from 10 bytes to 5. "utf8-mac" is kept whole, but
// "utf-8-mac" becomes "utf-8". A bare suffix is not cut to nothing.
long parser_encode_length(const char *name, long len) {
    if (len > 5 && name[len - 5] == '-' && kx_memcicmp(name + len - 4, "unix", 4) == 0) return len - 5;
    if (len > 4 && name[len - 4] == '-') {
        if (kx_memcicmp(name + len - 3, "dos", 3) == 0) return len - 4;
        if (kx_memcicmp(name + len - 3, "mac", 3) == 0 && !(len == 8 && kx_memcicmp(name, "utf8-mac", 8) == 0))
            return len - 4;
    }
    return len;
}

void set_file_encoding(parser_params *p, const char *str, const char *send) {
    bool sep = false;
    // A skipping search for "coding" followed by a separator or a space.
    for (;;) {
        if (send - str <= 6) return;
        // str[6] is the byte after a possible "coding". A letter of the word moves str so that the
        // letter falls into its own place: in "encoding: x" the n at index 6 moves str by 2, onto
        // "coding:".
        switch (str[6]) {
        case 'C': case 'c': str += 6; continue;
        case 'O': case 'o': str += 5; continue;
        case 'D': case 'd': str += 4; continue;
        case 'I': case 'i': str += 3; continue;
        case 'N': case 'n': str += 2; continue;
        case 'G': case 'g': str += 1; continue;
        case '=': case ':': sep = true; break;
        default:
            if (!is_space(str[6])) {
                str += 6;
                continue;
            }
        }
        if (st_strncasecmp(str, "coding", 6) == 0) break;
        str += 6;
    }
    str += 7;  // the word and the separator or space after it
    for (;;) {
        while (str < send && is_space(*str)) str++;
        if (str >= send) return;
        if (sep) break;
        // "coding = x" passes here and goes round once more to skip spaces, while "coding x" sets
        // nothing.
        if (*str != '=' && *str != ':') return;
        sep = true;
        str++;
    }
    const char *beg = str;
    while (str < send && is_name_byte(*str)) str++;
    long len = parser_encode_length(beg, str - beg);
    VALUE name = kx_str_new(beg, len);
    parser_set_encode(p, KSTRING_PTR(name));
    kx_str_set_len(name, 0);
}
