/* RIPEMD-160 (ISO/IEC 10118-3), the context and functions digest/rmd160
 * exports.  None of them raises or touches the interpreter. */
#ifndef KESTRIN_EXT_DIGEST_RMD160_H
#define KESTRIN_EXT_DIGEST_RMD160_H

#include <stddef.h>
#include <stdint.h>

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KX_RMD160_BLOCK_LENGTH 64
#define KX_RMD160_DIGEST_LENGTH 20

typedef struct {
    uint32_t state[5];  /* chaining values h0..h4 */
    uint32_t length[2]; /* bytes fed so far: low word, high word */
    unsigned char bbuffer[KX_RMD160_BLOCK_LENGTH]; /* partial block */
    uint32_t buflen;    /* valid bytes in bbuffer, 0..63 between calls */
} RMD160_CTX;

void Digest_RMD160_Init(RMD160_CTX *ctx);
/* Compresses one block of 16 words into the 5 state words. */
void Digest_RMD160_Transform(uint32_t state[5], const uint32_t block[16]);
/* The count is a size_t: inputs of 4 GiB and more carry into the high word. */
void Digest_RMD160_Update(RMD160_CTX *ctx, const unsigned char *data, size_t nbytes);
/* Pads and writes the 20-byte digest to out (may be NULL); leaves length and
 * buflen as they were. */
void Digest_RMD160_Finish(RMD160_CTX *ctx, unsigned char *out);

#ifdef __cplusplus
}
#endif

#endif
