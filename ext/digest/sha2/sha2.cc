// digest/sha2: Digest::SHA256, SHA384 and SHA512 over libcrypto's SHA-2
// contexts.
#include <openssl/sha.h>

#include "../libcrypto_record.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

extern "C" KX_EXPORT void SHA256_Finish(void *ctx, unsigned char *out) {
    digest_libcrypto::finish<SHA256_CTX, SHA256_Final>(ctx, out);
}
// SHA512_Final writes the digest length its context was started with: 48
// bytes after SHA384_Init.
extern "C" KX_EXPORT void SHA384_Finish(void *ctx, unsigned char *out) {
    digest_libcrypto::finish<SHA512_CTX, SHA512_Final>(ctx, out);
}
extern "C" KX_EXPORT void SHA512_Finish(void *ctx, unsigned char *out) {
    digest_libcrypto::finish<SHA512_CTX, SHA512_Final>(ctx, out);
}

namespace {
using digest_libcrypto::record;
constexpr digest_metadata_t sha256 =
    record<SHA256_CTX, SHA256_Init, SHA256_Update>(SHA256_DIGEST_LENGTH, SHA256_CBLOCK, SHA256_Finish);
constexpr digest_metadata_t sha384 =
    record<SHA512_CTX, SHA384_Init, SHA384_Update>(SHA384_DIGEST_LENGTH, SHA512_CBLOCK, SHA384_Finish);
constexpr digest_metadata_t sha512 =
    record<SHA512_CTX, SHA512_Init, SHA512_Update>(SHA512_DIGEST_LENGTH, SHA512_CBLOCK, SHA512_Finish);
}  // namespace

#pragma GCC diagnostic pop

extern "C" KX_EXPORT void Init_sha2(void) {
    digest_define_algorithm("SHA256", &sha256);
    digest_define_algorithm("SHA384", &sha384);
    digest_define_algorithm("SHA512", &sha512);
}
