// Property lists of encodings with script properties: a name table mapping
// property names to class numbers, and the code-range tables behind them.
// Built once on first use and kept for the life of the process.
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "kestrin/internal/onigenc.h"

namespace {

// A name table key: the bytes s..end, not NUL-terminated, so that lookups
// can use a slice of regex source without copying it.
struct NameKey {
    const OnigUChar *s;
    const OnigUChar *end;
};

int name_key_compare(st_data_t a, st_data_t b) {
    const auto *x = reinterpret_cast<const NameKey *>(a);
    const auto *y = reinterpret_cast<const NameKey *>(b);
    size_t lx = (size_t)(x->end - x->s), ly = (size_t)(y->end - y->s);
    return lx != ly || std::memcmp(x->s, y->s, lx) != 0;
}

st_index_t name_key_hash(st_data_t a) {
    const auto *x = reinterpret_cast<const NameKey *>(a);
    return st_hash_bytes(x->s, (size_t)(x->end - x->s), 0);
}

const st_hash_type kNameKeyType = {name_key_compare, name_key_hash};

}  // namespace

extern "C" {

int onigenc_property_list_init(int (*init)(void)) { return init(); }

int onigenc_property_list_add_property(const OnigUChar *name, const OnigCodePoint *ranges,
                                       hash_table_type **table, const OnigCodePoint ***list, int *num,
                                       int *size) {
    if (*num >= *size) {
        int grown = *size > 0 ? *size * 2 : 8;
        auto *bigger = static_cast<const OnigCodePoint **>(
            std::realloc(static_cast<void *>(*list), sizeof(**list) * (size_t)grown));
        if (!bigger) return ONIGERR_MEMORY;
        *list = bigger;
        *size = grown;
    }
    size_t len = std::strlen(reinterpret_cast<const char *>(name));
    auto *key = static_cast<NameKey *>(std::malloc(sizeof(NameKey)));
    auto *copy = static_cast<OnigUChar *>(std::malloc(len + 1));
    if (!key || !copy) {
        std::free(key);
        std::free(copy);
        return ONIGERR_MEMORY;
    }
    std::memcpy(copy, name, len + 1);
    *key = NameKey{copy, copy + len};
    if (!*table) *table = st_init_table(&kNameKeyType);
    st_insert(*table, reinterpret_cast<st_data_t>(key), (st_data_t)(ONIGENC_MAX_STD_CTYPE + 1 + *num));
    (*list)[(*num)++] = ranges;
    return 0;
}

int onig_st_lookup_strend(hash_table_type *table, const OnigUChar *p, const OnigUChar *end,
                          hash_data_type *value) {
    if (!table || p > end) return 0;
    NameKey key{p, end};
    return st_lookup(table, reinterpret_cast<st_data_t>(&key), value);
}

int onig_is_in_code_range(const OnigCodePoint *ranges, OnigCodePoint code) {
    OnigCodePoint n = ranges[0];
    const OnigCodePoint *pairs = ranges + 1;
    OnigCodePoint lo = 0, hi = n;
    while (lo < hi) {  // first pair whose last code is not below code
        OnigCodePoint mid = lo + (hi - lo) / 2;
        if (pairs[2 * mid + 1] < code) lo = mid + 1;
        else hi = mid;
    }
    return lo < n && pairs[2 * lo] <= code;
}

}  // extern "C"
