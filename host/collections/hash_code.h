// Hash codes that the container and number classes build from the hash
// values of their parts.
#ifndef KESTRIN_HOST_COLLECTIONS_HASH_CODE_H
#define KESTRIN_HOST_COLLECTIONS_HASH_CODE_H

#include <cstdint>

#include "internal.h"

namespace kx KX_HIDDEN {

// obj.hash as a word: a Bignum's every digit counts.  [raises: what obj.hash raises]
uint64_t hash_word(VALUE obj);
// A mixing step for combining words.
uint64_t hash_mix(uint64_t h, uint64_t v);
// The combined word as a hash value, always a Fixnum.
VALUE hash_finish(uint64_t h);

}  // namespace kx

#endif
