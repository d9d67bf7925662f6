// A bounded cache of one file's blocks that mirrors what the file holds:
// a block enters it only when read whole from the file or written whole to
// it, and leaves it when a write of it fails (the file's bytes are then
// unknown).  It never holds a change the file lacks, so nothing is lost or
// reordered on disk by it.  Direct-mapped: block b can live only in slot
// b % slots, so a look-up is one compare and the bound needs no bookkeeping.
// A slot's memory is taken when it is first filled; when none is to be had
// the block is simply not kept.
#ifndef KESTRIN_EXT_PAGEDB_BLOCK_CACHE_H
#define KESTRIN_EXT_PAGEDB_BLOCK_CACHE_H

#include <string.h>

#include <memory>
#include <new>
#include <vector>

namespace pagedb {

class BlockCache {
public:
    BlockCache(int block_size, long slots) : block_size_(block_size), slots_((size_t)slots) {}

    // Block b, or nullptr when it is not held.
    const char *find(long b) const {
        if (slots_.empty()) return nullptr;
        const Slot &s = slots_[(size_t)b % slots_.size()];
        return s.block == b ? s.bytes.get() : nullptr;
    }

    // The file now holds bytes as block b.
    void keep(long b, const char *bytes) {
        if (slots_.empty()) return;
        Slot &s = slots_[(size_t)b % slots_.size()];
        if (!s.bytes) s.bytes.reset(new (std::nothrow) char[(size_t)block_size_]);
        if (!s.bytes) return;
        memcpy(s.bytes.get(), bytes, (size_t)block_size_);
        s.block = b;
    }

    // The file's block b is no longer known.
    void forget(long b) {
        if (slots_.empty()) return;
        Slot &s = slots_[(size_t)b % slots_.size()];
        if (s.block == b) s.block = -1;
    }

private:
    struct Slot {
        long block = -1;
        std::unique_ptr<char[]> bytes;
    };
    int block_size_;
    std::vector<Slot> slots_;
};

}  // namespace pagedb

#endif
