// digest/sha1: Digest::SHA1 over libcrypto's SHA-1 context.
#include <openssl/sha.h>

#include "../libcrypto_record.h"

DIGEST_LIBCRYPTO_ALGORITHM(SHA1, SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, SHA_DIGEST_LENGTH, SHA_CBLOCK)

extern "C" KX_EXPORT void Init_sha1(void) { digest_define_algorithm("SHA1", &SHA1_record); }
