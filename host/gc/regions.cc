// Heap regions: aligned mappings of their own, so that the region of any
// word is found by its high bits in a two-level table, without a search,
// and so that an emptied region goes back to the system whole.
#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "gc/gc_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace kx;

// A mapping of kRegionBytes aligned to its size: twice that is mapped and
// the ends that fall outside the alignment are unmapped again.
char *map_aligned() {
    size_t span = 2 * kRegionBytes;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    auto base = reinterpret_cast<uintptr_t>(m);
    uintptr_t aligned = (base + kRegionBytes - 1) & ~(uintptr_t)(kRegionBytes - 1);
    if (aligned > base) munmap(m, aligned - base);
    uintptr_t tail = aligned + kRegionBytes;
    if (base + span > tail) munmap(reinterpret_cast<void *>(tail), base + span - tail);
    return reinterpret_cast<char *>(aligned);
}

// A leaf of the region table, zero-filled.  It is 128 KiB of which a program
// uses a few entries: mapped, its pages stay untouched until used, where
// writing it whole would cost start-up 32 page faults.  Leaves live as long
// as the process (the regions list holds the regions too).
RegionLeaf *map_leaf() {
    void *m = mmap(nullptr, sizeof(RegionLeaf), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return m == MAP_FAILED ? nullptr : static_cast<RegionLeaf *>(m);
}

}  // namespace

namespace kx {

RegionLeaf *region_table[kRegionTableEntries];

HeapRegion *map_region() {
    char *start = map_aligned();
    if (!start) return nullptr;
    auto addr = reinterpret_cast<uintptr_t>(start);
    RegionLeaf *&slot_leaf = leaf_for(addr);
    if (!slot_leaf) slot_leaf = map_leaf();
    auto *r = slot_leaf ? new (std::nothrow) HeapRegion{} : nullptr;
    if (!r) {
        munmap(start, kRegionBytes);
        return nullptr;
    }
    r->start = start;
    r->fresh = start;
    r->end = start + kSlotsPerRegion * kSlotSize;
#if defined(__SANITIZE_ADDRESS__)
    // Slots hold the only references to native buffers: the leak checker
    // must read them as it reads the malloc heap.
    __lsan_register_root_region(start, kRegionBytes);
#endif
    (*slot_leaf)[leaf_index(addr)] = r;
    return r;
}

void decommit_region(HeapRegion *r) { madvise(r->start, kRegionBytes, MADV_DONTNEED); }

void unmap_region(HeapRegion *r) {
    auto addr = reinterpret_cast<uintptr_t>(r->start);
    (*leaf_for(addr))[leaf_index(addr)] = nullptr;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_unregister_root_region(r->start, kRegionBytes);
#endif
    munmap(r->start, kRegionBytes);
    delete r;
}

}  // namespace kx
