// Size classes for small native blocks.  Blocks of one class are carved
// from 64 KiB chunks, each with its own free list; chunks come from 4 MiB
// arenas mapped on demand and recorded in a bitmap over the address space,
// so that any thread can tell one of these blocks from a malloc'd one.
// The classes are guarded by the interpreter lock: a block freed without it
// (a module's thread, a blocking region) is pushed on a lock-free return
// list that the next allocation drains.  A sanitizer build keeps no classes:
// every block is malloc's, where the sanitizer sees it.
#include "gc/small_blocks.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "vm/vm_internal.h"

namespace kx {

#if defined(__SANITIZE_ADDRESS__)

void *small_block_alloc(size_t) { return nullptr; }
bool small_block_owns(const void *) { return false; }
size_t small_block_size(const void *) { return 0; }
void small_block_free(void *) {}
void small_blocks_release_empty() {}

#else

namespace {

constexpr unsigned kChunkShift = 16;
constexpr size_t kChunkBytes = size_t{1} << kChunkShift;
constexpr unsigned kArenaShift = 22;
constexpr size_t kArenaBytes = size_t{1} << kArenaShift;
constexpr unsigned kAddressBits = 47;

// 16-byte steps to 128 bytes, then 32-byte steps to kSmallBlockMax.
constexpr size_t kClassCount = 8 + (kSmallBlockMax - 128) / 32;
constexpr size_t class_of(size_t size) { return size <= 128 ? (size - 1) / 16 : 8 + (size - 129) / 32; }
constexpr size_t class_size(size_t cls) { return cls < 8 ? 16 * (cls + 1) : 128 + 32 * (cls - 7); }
static_assert(class_size(kClassCount - 1) == kSmallBlockMax);
static_assert(class_of(kSmallBlockMax) == kClassCount - 1 && class_of(129) == 8 && class_of(128) == 7);

struct FreeBlock {
    FreeBlock *next;
};

// At the start of each chunk; the blocks follow it.
struct alignas(16) Chunk {
    FreeBlock *free;  // blocks freed to this chunk
    char *bump;       // blocks from here to the end were never handed out
    Chunk *next_partial;
    uint32_t used;
    uint16_t block_size;
    bool in_partial;
};
constexpr size_t kChunkHeader = (sizeof(Chunk) + 15) & ~size_t{15};

Chunk *chunk_of(const void *p) {
    return reinterpret_cast<Chunk *>(reinterpret_cast<uintptr_t>(p) & ~(kChunkBytes - 1));
}

// One bit per arena-sized span of the address space: set for our arenas.
constexpr size_t kArenaWords = (size_t{1} << (kAddressBits - kArenaShift)) / 64;
std::atomic<uint64_t> arena_bits[kArenaWords];

// Per class, the chunks that may have room, the one to allocate from first.
Chunk *partial[kClassCount];
// Chunks holding no block whose pages went back to the system.
std::vector<Chunk *> &released = *new std::vector<Chunk *>();
char *arena_next = nullptr;
char *arena_end = nullptr;
// Blocks freed without the lock.
std::atomic<FreeBlock *> returned{nullptr};

void free_locked(void *p) {
    Chunk *c = chunk_of(p);
    auto *b = static_cast<FreeBlock *>(p);
    b->next = c->free;
    c->free = b;
    --c->used;
    if (!c->in_partial) {
        size_t cls = class_of(c->block_size);
        c->next_partial = partial[cls];
        partial[cls] = c;
        c->in_partial = true;
    }
}

void drain_returned() {
    FreeBlock *b = returned.exchange(nullptr, std::memory_order_acquire);
    while (b) {
        FreeBlock *next = b->next;
        free_locked(b);
        b = next;
    }
}

bool map_arena() {
    // Twice the size, trimmed to an aligned arena.
    void *m =
        mmap(nullptr, 2 * kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    auto base = reinterpret_cast<uintptr_t>(m);
    uintptr_t start = (base + kArenaBytes - 1) & ~(kArenaBytes - 1);
    if (start > base) munmap(m, start - base);
    uintptr_t end = base + 2 * kArenaBytes;
    if (end > start + kArenaBytes) munmap(reinterpret_cast<void *>(start + kArenaBytes), end - start - kArenaBytes);
    size_t index = start >> kArenaShift;
    arena_bits[index / 64].fetch_or(uint64_t{1} << (index % 64), std::memory_order_release);
    arena_next = reinterpret_cast<char *>(start);
    arena_end = arena_next + kArenaBytes;
    return true;
}

Chunk *new_chunk(size_t cls) {
    Chunk *c;
    if (!released.empty()) {
        c = released.back();
        released.pop_back();
    } else {
        if (arena_next == arena_end && !map_arena()) return nullptr;
        c = reinterpret_cast<Chunk *>(arena_next);
        arena_next += kChunkBytes;
    }
    c->free = nullptr;
    c->bump = reinterpret_cast<char *>(c) + kChunkHeader;
    c->used = 0;
    c->block_size = static_cast<uint16_t>(class_size(cls));
    c->next_partial = partial[cls];
    c->in_partial = true;
    partial[cls] = c;
    return c;
}

}  // namespace

void *small_block_alloc(size_t size) {
    if (!lock_held_by_caller()) return nullptr;
    if (returned.load(std::memory_order_relaxed)) drain_returned();
    size_t cls = class_of(size);
    size_t bytes = class_size(cls);
    for (Chunk *c = partial[cls];; c = partial[cls]) {
        if (!c && !(c = new_chunk(cls))) return nullptr;
        void *p;
        if (c->free) {
            p = c->free;
            c->free = c->free->next;
        } else if (c->bump + bytes <= reinterpret_cast<char *>(c) + kChunkBytes) {
            p = c->bump;
            c->bump += bytes;
        } else {
            partial[cls] = c->next_partial;
            c->in_partial = false;
            continue;
        }
        ++c->used;
        return p;
    }
}

bool small_block_owns(const void *p) {
    auto addr = reinterpret_cast<uintptr_t>(p);
    if (addr >> kAddressBits) return false;
    size_t index = addr >> kArenaShift;
    return arena_bits[index / 64].load(std::memory_order_acquire) >> (index % 64) & 1;
}

size_t small_block_size(const void *p) { return chunk_of(p)->block_size; }

void small_block_free(void *p) {
    if (lock_held_by_caller()) return free_locked(p);
    auto *b = static_cast<FreeBlock *>(p);
    b->next = returned.load(std::memory_order_relaxed);
    while (!returned.compare_exchange_weak(b->next, b, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void small_blocks_release_empty() {
    drain_returned();
    for (Chunk *&head : partial) {
        Chunk **link = &head;
        while (Chunk *c = *link) {
            if (c->used == 0) {
                *link = c->next_partial;
                released.push_back(c);
                madvise(c, kChunkBytes, MADV_DONTNEED);
            } else {
                link = &c->next_partial;
            }
        }
    }
}

#endif

}  // namespace kx
