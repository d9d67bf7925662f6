// EUC-KR: Korean, two bytes of A1-FE.
#include "multibyte.h"

namespace {

using namespace multibyte;

// Row 0 takes the first byte and row 1 the second: B0 A1 is accepted in row 1, while 41 ends a
// character in row 0.
constexpr Row trans[] = {
    row({{0x00, 0x7F, A}, {0xA1, 0xFE, 1}}),
    row({{0xA1, 0xFE, A}}),
};
constexpr Lengths EncLen_EUCKR = lengths({{0xA1, 0xFE, 2}});
constexpr Layout layout{trans, &EncLen_EUCKR, nullptr, 2, true};

OnigEncodingType encoding_EUC_KR = generic_record<layout>("EUC-KR");

}  // namespace

extern "C" KX_EXPORT void Init_euc_kr(void) { kx_enc_register(encoding_EUC_KR.name, &encoding_EUC_KR); }
