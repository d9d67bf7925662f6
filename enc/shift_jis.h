// Shift_JIS and Windows-31J: one byte structure, case folding and set of
// properties; the two differ only in their Han code ranges.
#ifndef KESTRIN_ENC_SHIFT_JIS_H
#define KESTRIN_ENC_SHIFT_JIS_H

#include "japanese.h"

namespace shift_jis {
namespace {

using namespace multibyte;

// Answers character length, code and head queries from one set of byte ranges. The first row
// classifies a first byte and the second row its trail, while the two tables below restate the
// lead and trail ranges for the scans that don't run the states. The ranges must change together.
// For 82 A0, the first row gives state 1 and the second gives A, so the length is 2; 82 alone asks
// for one more byte.
constexpr Row trans[] = {
    row({{0x00, 0x7F, A}, {0x81, 0x9F, 1}, {0xA1, 0xDF, A}, {0xE0, 0xFC, 1}}),
    row({{0x40, 0x7E, A}, {0x80, 0xFC, A}}),
};
constexpr Lengths EncLen_SJIS = lengths({{0x81, 0x9F, 2}, {0xE0, 0xFC, 2}});
constexpr Flags SJIS_CAN_BE_TRAIL_TABLE = flags({{0x40, 0x7E, 0}, {0x80, 0xFC, 0}});

int mbc_enc_len(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *) {
    return state_length(trans, EncLen_SJIS, 2, p, e);
}

int code_to_mbclen(OnigCodePoint code, const OnigEncodingType *) {
    // A lead byte is no code by itself: 0x81 has length 2 in the table and is refused, while 0x41
    // gives 1.
    if (code < 0x100) return EncLen_SJIS[code] == 1 ? 1 : ONIGERR_INVALID_CODE_POINT_VALUE;
    if (code > 0xFFFF) return ONIGERR_TOO_BIG_WIDE_CHAR_VALUE;
    return SJIS_CAN_BE_TRAIL_TABLE[code & 0xFF] ? 2 : ONIGERR_INVALID_CODE_POINT_VALUE;
}

int code_to_mbc(OnigCodePoint code, OnigUChar *buf, const OnigEncodingType *) {
    OnigUChar *p = buf;
    if (code & 0xFF00) *p++ = (OnigUChar)(code >> 8);
    *p++ = (OnigUChar)code;
    return (int)(p - buf);
}

OnigUChar *left_adjust_char_head(const OnigUChar *start, const OnigUChar *s, const OnigUChar *end,
                                 const OnigEncodingType *enc) {
    return trail_left_adjust_char_head(SJIS_CAN_BE_TRAIL_TABLE, EncLen_SJIS, start, s, end, enc);
}

int is_allowed_reverse_match(const OnigUChar *s, const OnigUChar *, const OnigEncodingType *) {
    // Trail bytes overlap ASCII and the lead bytes, so a byte such as 0x41 may be the second half
    // of a character and rules out a backward match.
    return !SJIS_CAN_BE_TRAIL_TABLE[*s];
}

// The third number is the distance to the lower-case code. Cyrillic needs two rows: 844E + 30 is
// 847E, but 844F + 31 is 8480.
constexpr japanese::FoldRange folds[] = {
    {0x8260, 0x8279, 0x21},  // full-width Latin
    {0x839F, 0x83B6, 0x20},  // Greek
    {0x8440, 0x844E, 0x30},  // Cyrillic, skipping 847F
    {0x844F, 0x8460, 0x31},
};
constexpr auto CaseFoldMap = japanese::fold_map(folds);

constexpr OnigCodePoint CR_Hiragana[] = {1, 0x829F, 0x82F1};
// The leading number counts the first-last pairs that follow.
constexpr OnigCodePoint CR_Katakana[] = {4, 0x00A6, 0x00AF, 0x00B1, 0x00DD, 0x8340, 0x837E, 0x8380, 0x8396};
constexpr OnigCodePoint CR_Latin[] = {4, 0x0041, 0x005A, 0x0061, 0x007A, 0x8260, 0x8279, 0x8281, 0x829A};
constexpr OnigCodePoint CR_Greek[] = {2, 0x839F, 0x83B6, 0x83BF, 0x83D6};
constexpr OnigCodePoint CR_Cyrillic[] = {3, 0x8440, 0x8460, 0x8470, 0x847F, 0x8480, 0x8491};

constexpr japanese::Member member(const OnigCodePoint *han) {
    return {mbc_enc_len, code_to_mbclen, code_to_mbc, folds, std::size(folds), CaseFoldMap.data(),
            {CR_Hiragana, CR_Katakana, han, CR_Latin, CR_Greek, CR_Cyrillic}, false};
}

template <const japanese::Member &M>
constexpr OnigEncodingType record(const char *name) {
    return japanese::record<M>(name, 2, left_adjust_char_head, is_allowed_reverse_match);
}

}  // namespace
}  // namespace shift_jis

#endif
