// EUC-JP: JIS X 0208 in two bytes of A1-FE, half-width katakana after 8E,
// JIS X 0212 in three bytes after 8F.
#include "japanese.h"

namespace {

using namespace multibyte;

// Row 0 takes the first byte, row 1 the last, and row 2 the second of three: 8F B0 A1 goes through
// rows 0, 2 and 1 and is accepted there.
constexpr Row trans[] = {
    row({{0x00, 0x7F, A}, {0x8E, 0x8E, 1}, {0x8F, 0x8F, 2}, {0xA1, 0xFE, 1}}),
    row({{0xA1, 0xFE, A}}),
    row({{0xA1, 0xFE, 1}}),
};
constexpr Lengths EncLen_EUCJP = lengths({{0x8E, 0x8E, 2}, {0x8F, 0x8F, 3}, {0xA1, 0xFE, 2}});

int mbc_enc_len(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *) {
    return state_length(trans, EncLen_EUCJP, 3, p, e);
}

int code_to_mbclen(OnigCodePoint code, const OnigEncodingType *) {
    if (code < 0x80) return 1;
    if (code > 0xFFFFFF) return ONIGERR_TOO_BIG_WIDE_CHAR_VALUE;
    // The high bit must be set in all three bytes, as in 8FB0A1. A two-byte code such as A4A1
    // fails here and goes on to the next test.
    if ((code & 0x808080) == 0x808080) return 3;
    if (code <= 0xFFFF && (code & 0x8080) == 0x8080) return 2;
    return ONIGERR_INVALID_CODE_POINT_VALUE;
}

// The bytes are written to buf before they are checked. A zero middle byte is skipped, so 8F00A1
// becomes 8F A1, which is no whole character, and the length comparison rejects it.
int code_to_mbc(OnigCodePoint code, OnigUChar *buf, const OnigEncodingType *enc) {
    OnigUChar *p = buf;
    if (code & 0xFF0000) *p++ = (OnigUChar)(code >> 16);
    if (code & 0xFF00) *p++ = (OnigUChar)(code >> 8);
    *p++ = (OnigUChar)code;
    int n = (int)(p - buf);
    return mbc_enc_len(buf, p, enc) == n ? n : ONIGERR_INVALID_CODE_POINT_VALUE;
}

OnigUChar *left_adjust_char_head(const OnigUChar *start, const OnigUChar *s, const OnigUChar *end,
                                 const OnigEncodingType *enc) {
    return euc_left_adjust_char_head(start, s, end, enc);
}

// 8E and 8F occur only as first bytes, unlike A1-FE, which may be either half of a character.
int is_allowed_reverse_match(const OnigUChar *s, const OnigUChar *, const OnigEncodingType *) {
    return *s <= 0x7E || *s == 0x8E || *s == 0x8F;
}

// The ranges hold 26 + 24 + 33 = 83 letters, exactly the kFoldPairs that fold_map has room for; a
// changed range must keep that total.
constexpr japanese::FoldRange folds[] = {
    {0xA3C1, 0xA3DA, 0x20},  // full-width Latin
    {0xA6A1, 0xA6B8, 0x20},  // Greek
    {0xA7A1, 0xA7C1, 0x30},  // Cyrillic
};
constexpr auto CaseFoldMap = japanese::fold_map(folds);

// The leading number counts the first-last pairs that follow, here and in the tables below.
constexpr OnigCodePoint CR_Hiragana[] = {1, 0xA4A1, 0xA4F3};
constexpr OnigCodePoint CR_Katakana[] = {3, 0x8EA6, 0x8EAF, 0x8EB1, 0x8EDD, 0xA5A1, 0xA5F6};
constexpr OnigCodePoint CR_Han[] = {4, 0xA1B8, 0xA1B8, 0xB0A1, 0xCFD3, 0xD0A1, 0xF4A6, 0x8FB0A1, 0x8FEDF3};
constexpr OnigCodePoint CR_Latin[] = {4, 0x0041, 0x005A, 0x0061, 0x007A, 0xA3C1, 0xA3DA, 0xA3E1, 0xA3FA};
constexpr OnigCodePoint CR_Greek[] = {2, 0xA6A1, 0xA6B8, 0xA6C1, 0xA6D8};
constexpr OnigCodePoint CR_Cyrillic[] = {2, 0xA7A1, 0xA7C1, 0xA7D1, 0xA7F1};

constexpr japanese::Member member{
    mbc_enc_len, code_to_mbclen, code_to_mbc, folds, std::size(folds), CaseFoldMap.data(),
    {CR_Hiragana, CR_Katakana, CR_Han, CR_Latin, CR_Greek, CR_Cyrillic}, true,
};

OnigEncodingType encoding_EUC_JP =
    japanese::record<member>("EUC-JP", 3, left_adjust_char_head, is_allowed_reverse_match);

}  // namespace

extern "C" KX_EXPORT void Init_euc_jp(void) { kx_enc_register(encoding_EUC_JP.name, &encoding_EUC_JP); }
