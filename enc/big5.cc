// The Big5 family: traditional Chinese, two bytes after a lead byte.  Big5
// leads with A1-FE, Big5-HKSCS adds 87-A0 and Big5-UAO 81-A0; the second
// byte and the possible trail bytes are the same in all three.
#include "multibyte.h"

namespace {

using namespace multibyte;

// Each table is the record's start state followed by the shared second-byte state.
constexpr Row second = row({{0x40, 0x7E, A}, {0xA1, 0xFE, A}});
constexpr Row big5_trans[] = {row({{0x00, 0x7F, A}, {0xA1, 0xFE, 1}}), second};
constexpr Row hkscs_trans[] = {row({{0x00, 0x7F, A}, {0x87, 0xFE, 1}}), second};
// UAO text as its converter writes it leads with 81-86 as well, so UAO
// takes every lead byte its need-more table has; the same table finds its
// heads when scanning back.
constexpr Row uao_trans[] = {row({{0x00, 0x7F, A}, {0x81, 0xFE, 1}}), second};

constexpr Lengths EncLen_BIG5 = lengths({{0xA1, 0xFE, 2}});
constexpr Lengths EncLen_BIG5_HKSCS = lengths({{0x87, 0xFE, 2}});
constexpr Lengths EncLen_BIG5_UAO = lengths({{0x81, 0xFE, 2}});
constexpr Flags BIG5_CAN_BE_TRAIL_TABLE = flags({{0x40, 0x7E, 0}, {0x80, 0xFE, 0}});

constexpr Layout big5{big5_trans, &EncLen_BIG5, &BIG5_CAN_BE_TRAIL_TABLE, 2, false};
constexpr Layout hkscs{hkscs_trans, &EncLen_BIG5_HKSCS, &BIG5_CAN_BE_TRAIL_TABLE, 2, false};
constexpr Layout uao{uao_trans, &EncLen_BIG5_UAO, &BIG5_CAN_BE_TRAIL_TABLE, 2, false};

OnigEncodingType encoding_BIG5 = generic_record<big5>("Big5");
OnigEncodingType encoding_BIG5_HKSCS = generic_record<hkscs>("Big5-HKSCS");
OnigEncodingType encoding_BIG5_UAO = generic_record<uao>("Big5-UAO");

}  // namespace

extern "C" KX_EXPORT void Init_big5(void) { kx_enc_register(encoding_BIG5.name, &encoding_BIG5); }
extern "C" KX_EXPORT void Init_big5_hkscs(void) {
    kx_enc_register(encoding_BIG5_HKSCS.name, &encoding_BIG5_HKSCS);
}
extern "C" KX_EXPORT void Init_big5_uao(void) { kx_enc_register(encoding_BIG5_UAO.name, &encoding_BIG5_UAO); }
