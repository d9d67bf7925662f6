// GB2312: the byte structure of EUC-KR under its own name.
#include "kestrin.h"

extern "C" KX_EXPORT void Init_gb2312(void) {
    if (kx_encoding *euc_kr = kx_enc_find("EUC-KR")) kx_enc_register("GB2312", euc_kr);
}
