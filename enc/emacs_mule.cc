// Emacs-Mule: ASCII, and characters of two to four bytes whose first byte
// (81-9D) names the character set and whose other bytes are A0-FF.
#include <cstring>

#include "multibyte.h"

namespace {

using namespace multibyte;

constexpr int kMaxLen = 4;

constexpr Row trans[] = {
    row({{0x00, 0x7F, A}, {0x81, 0x8F, 1}, {0x90, 0x99, 2}, {0x9A, 0x9B, 4}, {0x9C, 0x9C, 5}, {0x9D, 0x9D, 6}}),
    row({{0xA0, 0xFF, A}}),
    row({{0xA0, 0xFF, 1}}),
    row({{0xA0, 0xDF, 1}}),  // no transition leads here
    row({{0xE0, 0xEF, 1}}),
    row({{0xF0, 0xF4, 2}}),
    row({{0xF5, 0xFE, 2}}),
};
// 9A and 9B characters end after three bytes, yet count as four when incomplete.
constexpr Lengths EncLen_EmacsMule = lengths({{0x81, 0x8F, 2}, {0x90, 0x99, 3}, {0x9A, 0x9D, 4}});

int mbc_enc_len(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *) {
    return state_length(trans, EncLen_EmacsMule, kMaxLen, p, e);
}

int code_to_mbclen(OnigCodePoint code, const OnigEncodingType *) {
    if (code < 0x80) return 1;
    if ((code >> 24 & 0xFF) >= 0x80) return 4;
    if ((code >> 16 & 0xFF) >= 0x80) return 3;
    if ((code >> 8 & 0xFF) >= 0x80) return 2;
    return ONIGERR_INVALID_CODE_POINT_VALUE;
}

int code_to_mbc(OnigCodePoint code, OnigUChar *buf, const OnigEncodingType *enc) {
    int n = 0;
    if (code >= 0x1000000) buf[n++] = (OnigUChar)(code >> 24);
    if (code >> 16 & 0xFF) buf[n++] = (OnigUChar)(code >> 16);
    if (code >> 8 & 0xFF) buf[n++] = (OnigUChar)(code >> 8);
    buf[n++] = (OnigUChar)code;
    return onigenc_mbclen_approximate(buf, buf + n, enc) == n ? n : ONIGERR_INVALID_CODE_POINT_VALUE;
}

// A byte that starts no valid character is copied alone, so the caller
// always moves forward.
int mbc_case_fold(OnigCaseFoldType, const OnigUChar **pp, const OnigUChar *end, OnigUChar *out,
                  const OnigEncodingType *enc) {
    const OnigUChar *p = *pp;
    if (*p < 0x80) {
        *out = OnigEncAsciiToLowerCaseTable[*p];
        (*pp)++;
        return 1;
    }
    int n = mbc_enc_len(p, end, enc);
    if (n < 1) n = 1;
    std::memcpy(out, p, (size_t)n);
    *pp += n;
    return n;
}

int is_code_ctype(OnigCodePoint code, OnigCtype ctype, const OnigEncodingType *enc) {
    if (code < 0x80) return ctype <= ONIGENC_MAX_STD_CTYPE && ONIGENC_IS_ASCII_CODE_CTYPE(code, ctype);
    return code_to_mbclen(code, enc) >= 2;
}

// Back over the bytes that cannot start a character, then forward by the
// lengths the interpreter walks with, so that a stray byte of broken text
// stands for itself rather than joining the character before it.
OnigUChar *left_adjust_char_head(const OnigUChar *start, const OnigUChar *s, const OnigUChar *end,
                                 const OnigEncodingType *enc) {
    if (s <= start) return const_cast<OnigUChar *>(s);
    const OnigUChar *p = s;
    while (p > start && *p >= 0x9E) p--;
    for (const OnigUChar *q; (q = p + onigenc_mbclen_approximate(p, end, enc)) <= s;) p = q;
    return const_cast<OnigUChar *>(p);
}

OnigEncodingType encoding_Emacs_Mule = {
    mbc_enc_len,
    "Emacs-Mule",
    kMaxLen,
    1,
    onigenc_is_mbc_newline_0x0a,
    ByteCodes<kMaxLen>::mbc_to_code,
    code_to_mbclen,
    code_to_mbc,
    mbc_case_fold,
    onigenc_ascii_apply_all_case_fold,
    onigenc_ascii_get_case_fold_codes_by_str,
    onigenc_minimum_property_name_to_ctype,
    is_code_ctype,
    onigenc_not_support_get_ctype_code_range,
    left_adjust_char_head,
    onigenc_always_true_is_allowed_reverse_match,
    0,
    0,
};

}  // namespace

extern "C" KX_EXPORT void Init_emacs_mule(void) { kx_enc_register(encoding_Emacs_Mule.name, &encoding_Emacs_Mule); }
