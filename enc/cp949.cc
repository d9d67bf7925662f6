// CP949: Korean, EUC-KR extended with lead bytes from 81 and letters as trail bytes.
#include "multibyte.h"

namespace {

using namespace multibyte;

constexpr Row trans[] = {
    row({{0x00, 0x80, A}, {0x81, 0xFE, 1}}),
    row({{0x41, 0x5A, A}, {0x61, 0x7A, A}, {0x81, 0xFE, A}}),
};
constexpr Lengths EncLen_CP949 = lengths({{0x81, 0xFE, 2}});
// Wider than the second-byte row: what a trail byte may be when scanning back.
constexpr Flags CP949_CAN_BE_TRAIL_TABLE = flags({{0x40, 0x7E, 0}, {0x80, 0xFE, 0}});
constexpr Layout layout{trans, &EncLen_CP949, &CP949_CAN_BE_TRAIL_TABLE, 2, false};

OnigEncodingType encoding_CP949 = generic_record<layout>("CP949");

}  // namespace

extern "C" KX_EXPORT void Init_cp949(void) { kx_enc_register(encoding_CP949.name, &encoding_CP949); }
