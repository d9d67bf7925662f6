// GBK: simplified Chinese, two bytes after a lead byte 81-FE.
#include "multibyte.h"

namespace {

using namespace multibyte;

constexpr Row trans[] = {
    row({{0x00, 0x80, A}, {0x81, 0xFE, 1}}),
    row({{0x40, 0x7E, A}, {0x80, 0xFE, A}}),
};
constexpr Lengths EncLen_GBK = lengths({{0x81, 0xFE, 2}});
// Bytes 40-7E are also one-byte characters and 81-FE also lead bytes, so a backward scan cannot
// tell a character's start from one byte's value alone.
constexpr Flags GBK_CAN_BE_TRAIL_TABLE = flags({{0x40, 0x7E, 0}, {0x80, 0xFE, 0}});
constexpr Layout layout{trans, &EncLen_GBK, &GBK_CAN_BE_TRAIL_TABLE, 2, false};

OnigEncodingType encoding_GBK = generic_record<layout>("GBK");

}  // namespace

extern "C" KX_EXPORT void Init_gbk(void) { kx_enc_register(encoding_GBK.name, &encoding_GBK); }
