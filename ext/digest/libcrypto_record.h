// Adapters from libcrypto's low-level digest functions to the record's
// function types.  The library's functions return int and take their own
// context type; calling them through the record's pointer types would be
// undefined, so each record holds these one-line wrappers instead.  The
// low-level functions are deprecated in OpenSSL 3.0 but still exported, and
// the framework needs their plain, byte-copyable contexts.
#ifndef KESTRIN_EXT_DIGEST_LIBCRYPTO_RECORD_H
#define KESTRIN_EXT_DIGEST_LIBCRYPTO_RECORD_H

#include <cstddef>

#include "digest.h"

// The calls below name deprecated functions through template parameters;
// the warning is about those calls, so it is silenced for them alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace digest_libcrypto {

template <typename Ctx, int (*Init)(Ctx *)>
void init(void *ctx) {
    Init(static_cast<Ctx *>(ctx));
}

template <typename Ctx, int (*Update)(Ctx *, const void *, size_t)>
void update(void *ctx, const unsigned char *data, size_t len) {
    Update(static_cast<Ctx *>(ctx), data, len);
}

// The library's final functions take the output first.
template <typename Ctx, int (*Final)(unsigned char *, Ctx *)>
void finish(void *ctx, unsigned char *out) {
    Final(out, static_cast<Ctx *>(ctx));
}

template <typename Ctx, int (*Init)(Ctx *), int (*Update)(Ctx *, const void *, size_t)>
constexpr digest_metadata_t record(size_t digest_len, size_t block_len,
                                      digest_hash_finish_func_t finish_func) {
    return {KX_DIGEST_API_VERSION, digest_len,     block_len,  sizeof(Ctx),
            init<Ctx, Init>,       update<Ctx, Update>, finish_func};
}

}  // namespace digest_libcrypto

#pragma GCC diagnostic pop

// One algorithm over libcrypto's CTX, INIT, UPDATE and FINAL: the module's
// exported finish adapter NAME_Finish and its record NAME_record.  The
// deprecated names are used in the expansion, so the warning is silenced
// there too.
#define DIGEST_LIBCRYPTO_ALGORITHM(NAME, CTX, INIT, UPDATE, FINAL, DIGEST_LEN, BLOCK_LEN)                   \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")          \
    extern "C" KX_EXPORT void NAME##_Finish(void *ctx, unsigned char *out) {                                \
        digest_libcrypto::finish<CTX, FINAL>(ctx, out);                                                    \
    }                                                                                                      \
    static constexpr digest_metadata_t NAME##_record =                                                      \
        digest_libcrypto::record<CTX, INIT, UPDATE>(DIGEST_LEN, BLOCK_LEN, NAME##_Finish);                   \
    _Pragma("GCC diagnostic pop")

#endif
