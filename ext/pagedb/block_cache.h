// A bounded cache of one file's blocks that mirrors what the file holds:
// a block enters it only when read whole from the file or written whole to
// it, and leaves it when a write of it fails (the file's bytes are then
// unknown).  It never holds a change the file lacks, so nothing is lost or
// reordered on disk by it.
// An open-addressed table of block numbers, scattered by a multiplicative
// hash (a file's blocks come in runs) and probed linearly; it doubles while
// more than half full, so memory follows what is held, up to the bound.  At
// the bound a new block takes the place of one held at or after its home
// slot, so no bookkeeping of ages is needed.  The table and the blocks live
// in mappings advised for huge pages: look-ups that wander over a large
// cache then seldom miss the TLB.  When memory is not to be had the block
// is simply not kept.
#ifndef KESTRIN_EXT_PAGEDB_BLOCK_CACHE_H
#define KESTRIN_EXT_PAGEDB_BLOCK_CACHE_H

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <vector>

namespace pagedb {

// Anonymous memory of at least size bytes, 2 MiB-aligned when that large
// and advised for huge pages; nullptr when none is to be had.
class Mapping {
public:
    static constexpr size_t kHuge = 2u << 20;
    Mapping() = default;
    explicit Mapping(size_t size) {
        size_t slack = size >= kHuge ? kHuge : 0;
        void *p = mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        char *start = static_cast<char *>(p), *aligned = start;
        if (slack) {
            aligned = reinterpret_cast<char *>(((uintptr_t)start + kHuge - 1) & ~(uintptr_t)(kHuge - 1));
            if (aligned > start) munmap(start, (size_t)(aligned - start));
            if (aligned + size < start + size + slack) munmap(aligned + size, (size_t)(start + slack - aligned));
            madvise(aligned, size, MADV_HUGEPAGE);
        }
        base_ = aligned;
        size_ = size;
    }
    Mapping(Mapping &&o) noexcept : base_(o.base_), size_(o.size_) { o.base_ = nullptr; }
    Mapping &operator=(Mapping &&o) noexcept {
        if (this != &o) {
            release();
            base_ = o.base_;
            size_ = o.size_;
            o.base_ = nullptr;
        }
        return *this;
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping() { release(); }
    char *base() const { return base_; }
    size_t size() const { return size_; }

private:
    void release() {
        if (base_) munmap(base_, size_);
        base_ = nullptr;
    }
    char *base_ = nullptr;
    size_t size_ = 0;
};

class BlockCache {
public:
    BlockCache(int block_size, long bound) : block_size_((size_t)block_size), bound_(bound > 0 ? (size_t)bound : 0) {}

    // Block b, or nullptr when it is not held.
    const char *find(long b) const {
        size_t i = index_of(b);
        return i == kNone ? nullptr : slots()[i].bytes;
    }

    // The file now holds bytes as block b.
    void keep(long b, const char *bytes) {
        char *room = room_for(b);
        if (room) memcpy(room, bytes, block_size_);
    }

    // The file's block b is no longer known.
    void forget(long b) {
        size_t i = index_of(b);
        if (i == kNone) return;
        give_back(slots()[i].bytes);
        erase(i);
    }

    size_t held() const { return held_; }

private:
    struct Slot {
        long block;  // -1: free
        char *bytes;
    };
    static constexpr size_t kNone = (size_t)-1;
    static constexpr size_t kFirstTable = 16;
    static constexpr size_t kFirstChunk = 64u << 10;

    Slot *slots() const { return reinterpret_cast<Slot *>(table_.base()); }
    size_t home(long b) const { return (size_t)(((uint64_t)b * 0x9E3779B97F4A7C15ull) >> shift_); }
    size_t after(size_t i) const { return (i + 1) & (capacity_ - 1); }

    size_t index_of(long b) const {
        if (held_ == 0) return kNone;
        const Slot *s = slots();
        for (size_t i = home(b);; i = after(i)) {
            if (s[i].block == b) return i;
            if (s[i].block < 0) return kNone;
        }
    }

    // The memory block b is to be copied to, or nullptr when it cannot be kept.
    char *room_for(long b) {
        size_t i = index_of(b);
        if (i != kNone) return slots()[i].bytes;
        if (bound_ == 0) return nullptr;
        Slot *s = slots();
        if (held_ < bound_) {
            if (2 * (held_ + 1) > capacity_ && !grow()) return nullptr;
            char *bytes = take();
            if (!bytes) return nullptr;
            held_++;
            return put(b, bytes);
        }
        // Full: b replaces the block at its home slot, which stays where
        // every probe passing it expects an occupied slot; or, that slot
        // being free, the first block held after it, whose removal cannot
        // reach back to the free home slot.
        size_t h = home(b);
        if (s[h].block >= 0) {
            s[h].block = b;
            return s[h].bytes;
        }
        size_t j = after(h);
        while (s[j].block < 0) j = after(j);
        char *bytes = s[j].bytes;
        erase(j);
        held_++;
        return put(b, bytes);
    }

    // Places b, not held, at the first free slot from its home.
    char *put(long b, char *bytes) {
        Slot *s = slots();
        size_t i = home(b);
        while (s[i].block >= 0) i = after(i);
        s[i] = Slot{b, bytes};
        return bytes;
    }

    // Frees slot i, moving back the later blocks of its run that would no
    // longer be found past the gap.
    void erase(size_t i) {
        Slot *s = slots();
        held_--;
        s[i].block = -1;
        for (size_t j = after(i); s[j].block >= 0; j = after(j)) {
            size_t h = home(s[j].block);
            // j's block stays when its home lies cyclically in (i, j].
            bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (stays) continue;
            s[i] = s[j];
            s[j].block = -1;
            i = j;
        }
    }

    // Doubles the table; false when memory for it is not to be had.
    bool grow() {
        size_t capacity = capacity_ == 0 ? kFirstTable : 2 * capacity_;
        Mapping table(capacity * sizeof(Slot));
        if (!table.base()) return false;
        Mapping old = static_cast<Mapping &&>(table_);
        size_t old_capacity = capacity_;
        table_ = static_cast<Mapping &&>(table);
        capacity_ = capacity;
        shift_ = 64;
        for (size_t c = capacity; c > 1; c >>= 1) shift_--;
        Slot *s = slots();
        for (size_t i = 0; i < capacity; i++) s[i].block = -1;
        const Slot *from = reinterpret_cast<const Slot *>(old.base());
        for (size_t i = 0; i < old_capacity; i++)
            if (from[i].block >= 0) put(from[i].block, from[i].bytes);
        return true;
    }

    // Room for one block: one given back, or the next of the newest chunk
    // (chunks double up to a huge page each); nullptr when none is had.
    char *take() {
        if (free_) {
            char *bytes = free_;
            memcpy(&free_, bytes, sizeof free_);
            return bytes;
        }
        if (chunks_.empty() || chunk_used_ + block_size_ > chunks_.back().size()) {
            size_t size = chunks_.empty() ? kFirstChunk : chunks_.back().size() * 2;
            if (size > Mapping::kHuge) size = Mapping::kHuge;
            if (size < block_size_) size = block_size_;
            Mapping chunk(size);
            if (!chunk.base()) return nullptr;
            try {
                chunks_.push_back(static_cast<Mapping &&>(chunk));
            } catch (...) {
                return nullptr;
            }
            chunk_used_ = 0;
        }
        char *bytes = chunks_.back().base() + chunk_used_;
        chunk_used_ += block_size_;
        return bytes;
    }

    void give_back(char *bytes) {
        memcpy(bytes, &free_, sizeof free_);
        free_ = bytes;
    }

    size_t block_size_;
    size_t bound_;
    size_t held_ = 0;
    size_t capacity_ = 0;
    int shift_ = 64;
    Mapping table_;
    std::vector<Mapping> chunks_;
    size_t chunk_used_ = 0;
    char *free_ = nullptr;  // blocks given back, each holding the next one's address
};

}  // namespace pagedb

#endif
