// digest/rmd160: Digest::RMD160 over this module's own RIPEMD-160.
#include "rmd160.h"

#include "../digest.h"

namespace {

// The record's function types take untyped contexts.
void rmd160_init(void *ctx) { Digest_RMD160_Init(static_cast<RMD160_CTX *>(ctx)); }
void rmd160_update(void *ctx, const unsigned char *data, size_t len) {
    Digest_RMD160_Update(static_cast<RMD160_CTX *>(ctx), data, len);
}
void rmd160_finish(void *ctx, unsigned char *out) {
    Digest_RMD160_Finish(static_cast<RMD160_CTX *>(ctx), out);
}

constexpr digest_metadata_t rmd160 = {
    KX_DIGEST_API_VERSION, KX_RMD160_DIGEST_LENGTH, KX_RMD160_BLOCK_LENGTH, sizeof(RMD160_CTX),
    rmd160_init,           rmd160_update,           rmd160_finish,
};

}  // namespace

extern "C" KX_EXPORT void Init_rmd160(void) { digest_define_algorithm("RMD160", &rmd160); }
