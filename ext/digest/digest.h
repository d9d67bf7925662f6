/* The algorithm record of the digest framework, for modules that plug an
 * algorithm into Digest::Base.
 *
 * An algorithm module owns one constant digest_metadata_t per class and
 * attaches it to the class's hidden "metadata" instance variable; the
 * framework finds it there on every operation, so algorithm modules need no
 * link to the digest module itself, only a loaded "digest" feature.  The
 * framework allocates ctx_size bytes per object, copies them byte for byte
 * when an object is cloned, and never copies or frees the record.
 * The record's functions must not raise or call into the interpreter.
 */
#ifndef KESTRIN_EXT_DIGEST_H
#define KESTRIN_EXT_DIGEST_H

#include <stddef.h>

#include "kestrin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KX_DIGEST_API_VERSION 2

typedef void (*digest_hash_init_func_t)(void *ctx);
typedef void (*digest_hash_update_func_t)(void *ctx, const unsigned char *data, size_t len);
/* Writes exactly digest_len bytes to out. */
typedef void (*digest_hash_finish_func_t)(void *ctx, unsigned char *out);

typedef struct {
    int api_version; /* KX_DIGEST_API_VERSION */
    size_t digest_len;
    size_t block_len;
    size_t ctx_size;
    digest_hash_init_func_t init_func;
    digest_hash_update_func_t update_func;
    digest_hash_finish_func_t finish_func;
} digest_metadata_t;

/* Loads "digest", defines Digest::<name> < Digest::Base and attaches meta
 * to it.  [raises: LoadError, TypeError on a superclass mismatch; gc: may run] */
static inline VALUE digest_define_algorithm(const char *name, const digest_metadata_t *meta) {
    kx_require("digest");
    VALUE mDigest = kx_path2class("Digest");
    VALUE cDigest_Base = kx_path2class("Digest::Base");
    VALUE klass = kx_define_class_under(mDigest, name, cDigest_Base);
    VALUE record = kx_data_object_alloc(kx_cObject, (void *)meta, NULL, NULL);
    kx_ivar_set(klass, kx_intern("metadata"), record);
    return klass;
}

#ifdef __cplusplus
}
#endif

#endif
