// digest/md5: Digest::MD5 over libcrypto's MD5 context.
#include <openssl/md5.h>

#include "../libcrypto_record.h"

DIGEST_LIBCRYPTO_ALGORITHM(MD5, MD5_CTX, MD5_Init, MD5_Update, MD5_Final, MD5_DIGEST_LENGTH, MD5_CBLOCK)

extern "C" KX_EXPORT void Init_md5(void) { digest_define_algorithm("MD5", &MD5_record); }
