// GB18030: ASCII, two bytes after a lead byte 81-FE, and four bytes of the
// form lead, digit, lead, digit.  Finding a character's start backwards
// needs a state machine: digits and lead bytes mix in the four-byte form, so
// only the parity of the runs of each tells where a character begins.
#include "multibyte.h"

namespace {

using namespace multibyte;

constexpr Row trans[] = {
    row({{0x00, 0x7F, A}, {0x81, 0xFE, 1}}),
    row({{0x30, 0x39, 2}, {0x40, 0x7E, A}, {0x80, 0xFE, A}}),
    row({{0x81, 0xFE, 3}}),
    row({{0x30, 0x39, A}}),
};

// Bytes still needed when the text ends in each state; after a lead byte
// the character may be two bytes long, so only one more is sure.
constexpr int need_in_state[] = {1, 1, 2, 1};

int gb18030_mbc_enc_len(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *) {
    state_t s = 0;
    for (int n = 0; n < 4; n++) {
        if (p + n >= e) return ONIGENC_CONSTRUCT_MBCLEN_NEEDMORE(need_in_state[s]);
        s = trans[s][p[n]];
        if (s == A) return n + 1;
        if (s == F) return ONIGENC_CONSTRUCT_MBCLEN_INVALID();
    }
    return ONIGENC_CONSTRUCT_MBCLEN_INVALID();
}

OnigCodePoint gb18030_mbc_to_code(const OnigUChar *p, const OnigUChar *end, const OnigEncodingType *enc) {
    if (p >= end) return 0;
    return code_of(onigenc_mbclen_approximate(p, end, enc), p, end);
}

// Byte classes of the backward scan.
enum ByteClass : unsigned char {
    C1,  // only a one-byte character
    C2,  // only the second byte of a two-byte character
    C4,  // a digit of a four-byte character
    CM,  // a lead byte, or the second byte of a two-byte character
};

constexpr std::array<ByteClass, 256> byte_classes() {
    std::array<ByteClass, 256> r{};
    r.fill(C1);
    for (int b = 0x30; b <= 0x39; b++) r[b] = C4;
    for (int b = 0x40; b <= 0x7E; b++) r[b] = C2;
    r[0x80] = C2;
    for (int b = 0x81; b <= 0xFE; b++) r[b] = CM;
    return r;
}
constexpr std::array<ByteClass, 256> GB18030_MAP = byte_classes();

// States of the backward scan, named by what has been read from s back.
enum : signed char {
    S_START,
    S_one_C2,
    S_one_C4,
    S_one_CM,
    S_odd_CM_one_CX,
    S_even_CM_one_CX,
    S_one_CMC4,
    S_odd_CMC4,
    S_one_C4_odd_CMC4,
    S_even_CMC4,
    S_one_C4_even_CMC4,
    S_odd_CM_odd_CMC4,
    S_even_CM_odd_CMC4,
    S_odd_CM_even_CMC4,
    S_even_CM_even_CMC4,
    S_odd_C4CM,
    S_one_CM_odd_C4CM,
    S_even_C4CM,
    S_one_CM_even_C4CM,
    S_even_CM_odd_C4CM,
    S_odd_CM_odd_C4CM,
    S_even_CM_even_C4CM,
    S_odd_CM_even_C4CM,
};

// The verdicts: the character starts k bytes before s.
constexpr signed char at(int k) { return (signed char)(-1 - k); }
constexpr int back_of(signed char verdict) { return -1 - verdict; }

// Next state or verdict by the class of the byte read, and the verdict
// when the text begins before it.
constexpr int kEndOfText = 4;
constexpr signed char back_scan[][5] = {
    /* S_START */             {at(0), S_one_C2, S_one_C4, S_one_CM, at(0)},
    /* S_one_C2 */            {at(0), at(0), at(0), S_odd_CM_one_CX, at(0)},
    /* S_one_C4 */            {at(0), at(0), at(0), S_one_CMC4, at(0)},
    /* S_one_CM */            {at(0), at(0), S_odd_C4CM, S_odd_CM_one_CX, at(0)},
    /* S_odd_CM_one_CX */     {at(1), at(1), at(1), S_even_CM_one_CX, at(1)},
    /* S_even_CM_one_CX */    {at(0), at(0), at(0), S_odd_CM_one_CX, at(0)},
    /* S_one_CMC4 */          {at(1), at(1), S_one_C4_odd_CMC4, S_even_CM_one_CX, at(1)},
    /* S_odd_CMC4 */          {at(1), at(1), S_one_C4_odd_CMC4, S_odd_CM_odd_CMC4, at(1)},
    /* S_one_C4_odd_CMC4 */   {at(1), at(1), at(1), S_even_CMC4, at(1)},
    /* S_even_CMC4 */         {at(3), at(3), S_one_C4_even_CMC4, S_odd_CM_even_CMC4, at(3)},
    /* S_one_C4_even_CMC4 */  {at(3), at(3), at(3), S_odd_CMC4, at(3)},
    /* S_odd_CM_odd_CMC4 */   {at(3), at(3), at(3), S_even_CM_odd_CMC4, at(3)},
    /* S_even_CM_odd_CMC4 */  {at(1), at(1), at(1), S_odd_CM_odd_CMC4, at(1)},
    /* S_odd_CM_even_CMC4 */  {at(1), at(1), at(1), S_even_CM_even_CMC4, at(1)},
    /* S_even_CM_even_CMC4 */ {at(3), at(3), at(3), S_odd_CM_even_CMC4, at(3)},
    /* S_odd_C4CM */          {at(0), at(0), at(0), S_one_CM_odd_C4CM, at(0)},
    /* S_one_CM_odd_C4CM */   {at(2), at(2), S_even_C4CM, S_even_CM_odd_C4CM, at(2)},
    /* S_even_C4CM */         {at(2), at(2), at(2), S_one_CM_even_C4CM, at(2)},
    /* S_one_CM_even_C4CM */  {at(0), at(0), S_odd_C4CM, S_even_CM_even_C4CM, at(0)},
    /* S_even_CM_odd_C4CM */  {at(0), at(0), at(0), S_odd_CM_odd_C4CM, at(0)},
    /* S_odd_CM_odd_C4CM */   {at(2), at(2), at(2), S_even_CM_odd_C4CM, at(2)},
    /* S_even_CM_even_C4CM */ {at(2), at(2), at(2), S_odd_CM_even_C4CM, at(2)},
    /* S_odd_CM_even_C4CM */  {at(0), at(0), at(0), S_even_CM_even_C4CM, at(0)},
};
static_assert(std::size(back_scan) == S_odd_CM_even_C4CM + 1);

OnigUChar *gb18030_left_adjust_char_head(const OnigUChar *start, const OnigUChar *s, const OnigUChar *,
                                         const OnigEncodingType *) {
    if (s < start) return const_cast<OnigUChar *>(s);
    signed char state = S_START;
    for (const OnigUChar *p = s + 1; p > start;) {
        state = back_scan[state][GB18030_MAP[*--p]];
        if (state < 0) return const_cast<OnigUChar *>(s - back_of(state));
    }
    return const_cast<OnigUChar *>(s - back_of(back_scan[state][kEndOfText]));
}

int gb18030_is_allowed_reverse_match(const OnigUChar *s, const OnigUChar *, const OnigEncodingType *) {
    return GB18030_MAP[*s] == C1;
}

// Code values written, case folding and classes are the generic ones of an
// up-to-four-byte encoding.
using Wide = ByteCodes<4>;

OnigEncodingType encoding_GB18030 = {
    gb18030_mbc_enc_len,
    "GB18030",
    4,
    1,
    onigenc_is_mbc_newline_0x0a,
    gb18030_mbc_to_code,
    onigenc_mb4_code_to_mbclen,
    Wide::code_to_mbc,
    Wide::mbc_case_fold,
    onigenc_ascii_apply_all_case_fold,
    onigenc_ascii_get_case_fold_codes_by_str,
    onigenc_minimum_property_name_to_ctype,
    Wide::is_code_ctype,
    onigenc_not_support_get_ctype_code_range,
    gb18030_left_adjust_char_head,
    gb18030_is_allowed_reverse_match,
    0,
    0,
};

}  // namespace

extern "C" KX_EXPORT void Init_gb18030(void) { kx_enc_register(encoding_GB18030.name, &encoding_GB18030); }
