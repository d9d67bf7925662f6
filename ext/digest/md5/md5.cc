// digest/md5: Digest::MD5 over libcrypto's MD5 context.
#include <openssl/md5.h>

#include "../libcrypto_record.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

extern "C" KX_EXPORT void MD5_Finish(void *ctx, unsigned char *out) {
    digest_libcrypto::finish<MD5_CTX, MD5_Final>(ctx, out);
}

namespace {
constexpr digest_metadata_t md5 =
    digest_libcrypto::record<MD5_CTX, MD5_Init, MD5_Update>(MD5_DIGEST_LENGTH, MD5_CBLOCK, MD5_Finish);
}  // namespace

#pragma GCC diagnostic pop

extern "C" KX_EXPORT void Init_md5(void) { digest_define_algorithm("MD5", &md5); }
