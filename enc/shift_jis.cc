// Shift_JIS: JIS X 0208 in two bytes, half-width katakana in one.
#include "shift_jis.h"

namespace {

constexpr OnigCodePoint CR_Han[] = {4, 0x8157, 0x8157, 0x889F, 0x9872, 0x989F, 0x9FFC, 0xE040, 0xEAA4};
constexpr japanese::Member member = shift_jis::member(CR_Han);
OnigEncodingType encoding_Shift_JIS = shift_jis::record<member>("Shift_JIS");

}  // namespace

extern "C" KX_EXPORT void Init_shift_jis(void) { kx_enc_register(encoding_Shift_JIS.name, &encoding_Shift_JIS); }
