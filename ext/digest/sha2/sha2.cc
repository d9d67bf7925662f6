// digest/sha2: Digest::SHA256, SHA384 and SHA512 over libcrypto's SHA-2
// contexts.
#include <openssl/sha.h>

#include "../libcrypto_record.h"

DIGEST_LIBCRYPTO_ALGORITHM(SHA256, SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final, SHA256_DIGEST_LENGTH,
                           SHA256_CBLOCK)
// SHA512_Final writes the digest length its context was started with: 48
// bytes after SHA384_Init.
DIGEST_LIBCRYPTO_ALGORITHM(SHA384, SHA512_CTX, SHA384_Init, SHA384_Update, SHA512_Final, SHA384_DIGEST_LENGTH,
                           SHA512_CBLOCK)
DIGEST_LIBCRYPTO_ALGORITHM(SHA512, SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final, SHA512_DIGEST_LENGTH,
                           SHA512_CBLOCK)

extern "C" KX_EXPORT void Init_sha2(void) {
    digest_define_algorithm("SHA256", &SHA256_record);
    digest_define_algorithm("SHA384", &SHA384_record);
    digest_define_algorithm("SHA512", &SHA512_record);
}
