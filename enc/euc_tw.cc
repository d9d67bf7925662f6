// EUC-TW: traditional Chinese, CNS plane 1 in two bytes of A1-FE, every
// plane in four bytes after 8E and a plane byte A1-B0.
#include "multibyte.h"

namespace {

using namespace multibyte;

constexpr Row trans[] = {
    row({{0x00, 0x7F, A}, {0x8E, 0x8E, 2}, {0xA1, 0xFE, 1}}),
    row({{0xA1, 0xFE, A}}),
    row({{0xA1, 0xB0, 3}}),
    row({{0xA1, 0xFE, 1}}),
};
constexpr Lengths EncLen_EUCTW = lengths({{0x8E, 0x8E, 4}, {0xA1, 0xFE, 2}});
constexpr Layout layout{trans, &EncLen_EUCTW, nullptr, 4, true};

OnigEncodingType encoding_EUC_TW = generic_record<layout>("EUC-TW");

}  // namespace

extern "C" KX_EXPORT void Init_euc_tw(void) { kx_enc_register(encoding_EUC_TW.name, &encoding_EUC_TW); }
