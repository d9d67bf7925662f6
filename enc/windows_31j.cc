// Windows-31J: Shift_JIS with the vendor extension kanji as Han.
#include "shift_jis.h"

namespace {

constexpr OnigCodePoint CR_Han[] = {6,      0x8157, 0x8157, 0x889F, 0x9872, 0x989F, 0x9FFC,
                                    0xE040, 0xEAA4, 0xED40, 0xEEEC, 0xFA5C, 0xFC4B};
constexpr japanese::Member member = shift_jis::member(CR_Han);
OnigEncodingType encoding_Windows_31J = shift_jis::record<member>("Windows-31J");

}  // namespace

extern "C" KX_EXPORT void Init_windows_31j(void) {
    kx_enc_register(encoding_Windows_31J.name, &encoding_Windows_31J);
}
