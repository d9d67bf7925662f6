// Size classes for the small native blocks of kestrin_xmalloc: String,
// Array and Hash bodies of up to a few hundred bytes come from chunks the
// heap owns instead of malloc, and go back to their class when freed.
#ifndef KESTRIN_HOST_GC_SMALL_BLOCKS_H
#define KESTRIN_HOST_GC_SMALL_BLOCKS_H

#include <cstddef>

namespace kx {

// Blocks above this size, and every block in a sanitizer build (so that it
// sees each one), come from malloc.
constexpr size_t kSmallBlockMax = 256;

// A block of at least size bytes (size in 1..kSmallBlockMax), or nullptr
// when the class has no room or the caller does not hold the lock: the
// caller then uses malloc.  Counts nothing towards the pace.
void *small_block_alloc(size_t size);
// Whether p came from small_block_alloc (any thread, any lock state).
bool small_block_owns(const void *p);
// The usable size of a block small_block_owns.
size_t small_block_size(const void *p);
// Returns a block small_block_owns to its class.  Without the interpreter
// lock the block goes on a return list the next allocation takes back.
void small_block_free(void *p);
// Gives the pages of chunks that hold no block back to the system (after a
// sweep that freed most of the heap).
void small_blocks_release_empty();

}  // namespace kx

#endif
