// The encodings the interpreter defines itself: ASCII-8BIT, UTF-8 and
// US-ASCII.
#include "internal.h"
#include "kestrin/internal/onigenc.h"

namespace {

// Defines the three built-in encoding records and hands out their addresses. The UTF-8 functions
// do their own decoding and encoding, while folding, classes and properties go to the shared
// Unicode helpers. The two single-byte encodings are assembled mostly from the shared one-byte and
// ASCII helpers. A caller reaches all of this through the function pointers of a record, and
// lengths follow one convention: positive for a whole character, -1 for invalid bytes, lower when
// bytes are missing.
int ascii_len(const OnigUChar *p, const OnigUChar *, const OnigEncodingType *) { return *p < 0x80 ? 1 : -1; }

// UTF-8 as RFC 3629 defines it: no overlongs, no surrogates, at most U+10FFFF.
int utf8_len(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *) {
    unsigned c = p[0];
    int n;
    // Only the second byte has narrowed bounds; they shut out overlong forms, surrogates and codes
    // past U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    // A continuation byte cannot start a character, and C0 or C1 would only spell ASCII in two
    // bytes.
    if (c < 0xC2) return -1;
    if (c < 0xE0) n = 2;
    else if (c < 0xF0) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c < 0xF5) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < n; ++i) {
        // A lone F0 at the end of the text stops at i = 1 with n = 4 and gives -4, three bytes
        // short.
        if (p + i >= e) return -1 - (n - i);
        unsigned b = p[i];
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return -1;
    }
    return n;
}

OnigCodePoint utf8_code(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *enc) {
    int n = utf8_len(p, e, enc);
    // Covers ASCII as well as invalid and truncated input, for which the raw first byte is
    // returned.
    if (n <= 1) return *p;
    // For C3 A9, n is 2 and the mask 0x1F, leaving 3; the next byte adds 0x29, giving 0xE9.
    OnigCodePoint c = p[0] & (0x7F >> n);
    for (int i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3F);
    return c;
}

int ascii_code_len(OnigCodePoint code, const OnigEncodingType *) { return code < 0x80 ? 1 : -1; }
int utf8_code_len(OnigCodePoint c, const OnigEncodingType *) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    // Surrogates have no UTF-8 form, so they are refused here just as utf8_len refuses their
    // bytes.
    if (c < 0x10000) return (c >= 0xD800 && c <= 0xDFFF) ? -1 : 3;
    return c <= 0x10FFFF ? 4 : -1;
}

int utf8_to_mbc(OnigCodePoint c, OnigUChar *buf, const OnigEncodingType *enc) {
    int n = utf8_code_len(c, enc);
    if (n < 0) return n;
    if (n == 1) {
        buf[0] = (OnigUChar)c;
        return 1;
    }
    // Works from the last byte back, so that c ends up holding just the bits of the lead byte.
    for (int i = n - 1; i > 0; --i) {
        buf[i] = (OnigUChar)(0x80 | (c & 0x3F));
        c >>= 6;
    }
    // For U+00E9 the loop writes A9 and leaves 3; 0xFF00 >> 2 ends in C0, giving C3.
    buf[0] = (OnigUChar)((0xFF00 >> n) | c);
    return n;
}

OnigUChar *utf8_left_adjust(const OnigUChar *start, const OnigUChar *s, const OnigUChar *, const OnigEncodingType *) {
    while (s > start && (*s & 0xC0) == 0x80) --s;
    return const_cast<OnigUChar *>(s);
}

// Classes of ASCII-8BIT and US-ASCII: ASCII's.
int ascii_is_code_ctype(OnigCodePoint code, OnigCtype ctype, const OnigEncodingType *) {
    // Codes from 0x80 up belong to no class, even in ASCII-8BIT where they are valid characters.
    // Both bounds are tested before the table macro is used.
    return code < 0x80 && ctype <= ONIGENC_MAX_STD_CTYPE && ONIGENC_IS_ASCII_CODE_CTYPE(code, ctype);
}

// UTF-8 folds, classes and properties are Unicode's.
int utf8_mbc_case_fold(OnigCaseFoldType flag, const OnigUChar **pp, const OnigUChar *end, OnigUChar *out,
                       const OnigEncodingType *enc) {
    // A record slot passes the encoding last and the Unicode helper takes it first, so this
    // wrapper only reorders the arguments.
    return onigenc_unicode_mbc_case_fold(enc, flag, pp, end, out);
}

int utf8_get_case_fold_codes_by_str(OnigCaseFoldType flag, const OnigUChar *p, const OnigUChar *end,
                                    OnigCaseFoldCodeItem items[], const OnigEncodingType *enc) {
    return onigenc_unicode_get_case_fold_codes_by_str(enc, flag, p, end, items);
}

// ASCII characters are single bytes: the ranges start at 0x80.
int utf8_get_ctype_code_range(OnigCtype ctype, OnigCodePoint *sb_out, const OnigCodePoint *ranges[],
                              const OnigEncodingType *enc) {
    int r = onigenc_widechars_get_ctype_code_range(ctype, sb_out, ranges, enc);
    // Replaces the bound the helper stored, and only on success, so an error code passes through
    // with nothing added.
    if (r == 0) *sb_out = 0x80;
    return r;
}

// The slots are filled by position, so their order must follow the struct.
OnigEncodingType ascii8bit_record = {
    onigenc_monocode_mbc_enc_len, "ASCII-8BIT", 1, 1, onigenc_is_mbc_newline_0x0a,
    onigenc_monocode_mbc_to_code, onigenc_monocode_code_to_mbclen, onigenc_monocode_code_to_mbc,
    onigenc_ascii_mbc_case_fold, onigenc_ascii_apply_all_case_fold, onigenc_ascii_get_case_fold_codes_by_str,
    onigenc_minimum_property_name_to_ctype, ascii_is_code_ctype, onigenc_not_support_get_ctype_code_range,
    onigenc_monocode_left_adjust_char_head, onigenc_always_true_is_allowed_reverse_match, 0, 0};
OnigEncodingType utf8_record = {
    utf8_len, "UTF-8", 4, 1, onigenc_is_mbc_newline_0x0a, utf8_code, utf8_code_len, utf8_to_mbc,
    utf8_mbc_case_fold, onigenc_unicode_apply_all_case_fold, utf8_get_case_fold_codes_by_str,
    onigenc_unicode_property_name_to_ctype, onigenc_unicode_is_code_ctype, utf8_get_ctype_code_range,
    utf8_left_adjust, onigenc_always_true_is_allowed_reverse_match, 0, ONIGENC_FLAG_UNICODE};
// Differs from ASCII-8BIT in its two length functions, which reject bytes and codes from 0x80 up.
OnigEncodingType usascii_record = {
    ascii_len, "US-ASCII", 1, 1, onigenc_is_mbc_newline_0x0a, onigenc_monocode_mbc_to_code, ascii_code_len,
    onigenc_monocode_code_to_mbc, onigenc_ascii_mbc_case_fold, onigenc_ascii_apply_all_case_fold,
    onigenc_ascii_get_case_fold_codes_by_str, onigenc_minimum_property_name_to_ctype, ascii_is_code_ctype,
    onigenc_not_support_get_ctype_code_range, onigenc_monocode_left_adjust_char_head,
    onigenc_always_true_is_allowed_reverse_match, 0, 0};

}  // namespace

extern "C" {

// These return the address of the one static record, so encodings can be compared by pointer.
kx_encoding *kx_ascii8bit_encoding(void) { return &ascii8bit_record; }
kx_encoding *kx_utf8_encoding(void) { return &utf8_record; }
kx_encoding *kx_usascii_encoding(void) { return &usascii_record; }

}  // extern "C"
