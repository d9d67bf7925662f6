// digest/sha1: Digest::SHA1 over libcrypto's SHA-1 context.
#include <openssl/sha.h>

#include "../libcrypto_record.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

extern "C" KX_EXPORT void SHA1_Finish(void *ctx, unsigned char *out) {
    digest_libcrypto::finish<SHA_CTX, SHA1_Final>(ctx, out);
}

namespace {
constexpr digest_metadata_t sha1 =
    digest_libcrypto::record<SHA_CTX, SHA1_Init, SHA1_Update>(SHA_DIGEST_LENGTH, SHA_CBLOCK, SHA1_Finish);
}  // namespace

#pragma GCC diagnostic pop

extern "C" KX_EXPORT void Init_sha1(void) { digest_define_algorithm("SHA1", &sha1); }
