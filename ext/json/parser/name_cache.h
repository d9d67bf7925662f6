// The member names of one parse, frozen and shared between the Hashes of a
// document: an open-addressing table over the decoded bytes of each name.
// The table holds plain words; the parser keeps the Strings alive.
#ifndef KESTRIN_EXT_JSON_PARSER_NAME_CACHE_H
#define KESTRIN_EXT_JSON_PARSER_NAME_CACHE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrin.h"

namespace json_parser {

class NameCache {
  public:
    // Names longer than this are not cached: long names rarely repeat.
    static constexpr long kMaxLength = 32;
    static constexpr size_t kMaxEntries = 4096;

    void clear() {
        slots_.assign(kInitialSlots, Slot{});
        entries_ = 0;
    }

    // The cached String of these bytes, or 0.
    VALUE find(const char *bytes, long len) const {
        uint32_t h = hash(bytes, len);
        for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot &s = slots_[i];
            if (!s.name) return 0;
            if (s.hash == h && KSTRING_LEN(s.name) == len && memcmp(KSTRING_PTR(s.name), bytes, len) == 0)
                return s.name;
        }
    }

    bool full() const { return entries_ >= kMaxEntries; }

    // Adds a frozen String not yet in the table (and not full()).
    void add(VALUE name) {
        if (2 * (entries_ + 1) > slots_.size()) grow();
        place(Slot{hash(KSTRING_PTR(name), KSTRING_LEN(name)), name});
        entries_++;
    }

  private:
    struct Slot {
        uint32_t hash;
        VALUE name;
    };
    static constexpr size_t kInitialSlots = 64;

    static uint32_t hash(const char *p, long len) {
        uint64_t h = 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(len);
        for (long i = 0; i < len; i++) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001B3ULL;
        return static_cast<uint32_t>(h ^ (h >> 32));
    }

    void place(Slot slot) {
        size_t i = slot.hash & (slots_.size() - 1);
        while (slots_[i].name) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = slot;
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot &s : old)
            if (s.name) place(s);
    }

    std::vector<Slot> slots_ = std::vector<Slot>(kInitialSlots);
    size_t entries_ = 0;
};

}  // namespace json_parser

#endif
