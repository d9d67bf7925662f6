// Native hash tables: chained bins over entries kept on a doubly linked list
// in insertion order.
//
// The hash and compare functions of a table's type may run script code,
// which may change the very table being walked or searched.  So while any
// walk or lookup is in progress (iter_lev > 0) a deletion only unhooks the
// entry from its bin and marks it deleted; the entry stays on the order list
// (its links stay valid for whoever stands on it) until the last walk ends.
#include <cstring>

#include "internal.h"

struct st_table_entry {
    st_index_t hash;
    st_data_t key;
    st_data_t record;
    st_table_entry *next;   // bin chain
    st_table_entry *older;  // insertion order
    st_table_entry *newer;
    bool deleted;
};

namespace {

constexpr st_index_t kMinBins = 8;

// Spreads every input bit over the word, so that bins can be chosen by the
// low bits even for keys such as aligned addresses.
st_index_t mix(st_index_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

st_index_t bins_for(st_index_t size) {
    st_index_t n = kMinBins;
    while (n < size) n <<= 1;
    return n;
}

st_table_entry **alloc_bins(st_index_t n) {
    return static_cast<st_table_entry **>(kestrin_xcalloc(n, sizeof(st_table_entry *)));
}

st_index_t do_hash(st_table *tab, st_data_t key) { return mix(tab->type->hash(key)); }
st_table_entry **bin_of(st_table *tab, st_index_t hash) {
    return &tab->bins[hash & (tab->num_bins - 1)];
}

void unlink_order(st_table *tab, st_table_entry *e) {
    if (e->older) e->older->newer = e->newer;
    else tab->head = e->newer;
    if (e->newer) e->newer->older = e->older;
    else tab->tail = e->older;
}

void unlink_bin(st_table *tab, st_table_entry *e) {
    for (st_table_entry **p = bin_of(tab, e->hash); *p; p = &(*p)->next) {
        if (*p == e) {
            *p = e->next;
            return;
        }
    }
}

void drop_tombstones(st_table *tab) {
    for (st_table_entry *e = tab->head; e && tab->num_deleted;) {
        st_table_entry *newer = e->newer;
        if (e->deleted) {
            unlink_order(tab, e);
            kestrin_xfree(e);
            --tab->num_deleted;
        }
        e = newer;
    }
}

// Keeps entries from being freed for the extent of a walk or lookup, also
// when script code run by the type's functions raises out of it.
class Pin {
  public:
    explicit Pin(st_table *tab) : tab_(tab) { ++tab_->iter_lev; }
    ~Pin() {
        if (--tab_->iter_lev == 0 && tab_->num_deleted) drop_tombstones(tab_);
    }
    Pin(const Pin &) = delete;
    Pin &operator=(const Pin &) = delete;

  private:
    st_table *tab_;
};

// Unhooks a live entry: freed now, or left as a tombstone while pinned.
void remove_entry(st_table *tab, st_table_entry *e) {
    unlink_bin(tab, e);
    --tab->num_entries;
    if (tab->iter_lev) {
        e->deleted = true;
        ++tab->num_deleted;
    } else {
        unlink_order(tab, e);
        kestrin_xfree(e);
    }
}

// The live entry for key, or nullptr.  The table is pinned while the type's
// functions run, since they may change it; the entry returned is live and
// stays so until the caller runs script code again.
st_table_entry *find(st_table *tab, st_data_t key, st_index_t *hashp = nullptr) {
    Pin pin(tab);
    st_index_t hash = do_hash(tab, key);
    if (hashp) *hashp = hash;
    for (st_table_entry *e = *bin_of(tab, hash); e; e = e->next) {
        if (e->hash == hash && (e->key == key || tab->type->compare(key, e->key) == 0)) {
            // The compare may have removed it from the chain meanwhile.
            if (!e->deleted) return e;
        }
    }
    return nullptr;
}

void rehash(st_table *tab, st_index_t num_bins) {
    // Allocate first: the collector may walk the table meanwhile.
    st_table_entry **bins = alloc_bins(num_bins);
    kestrin_xfree(tab->bins);
    tab->bins = bins;
    tab->num_bins = num_bins;
    for (st_table_entry *e = tab->head; e; e = e->newer) {
        if (e->deleted) continue;
        st_table_entry **bin = bin_of(tab, e->hash);
        e->next = *bin;
        *bin = e;
    }
}

void add_entry(st_table *tab, st_data_t key, st_data_t value, st_index_t hash) {
    if (tab->num_entries + 1 > tab->num_bins) rehash(tab, tab->num_bins * 2);
    auto *e = static_cast<st_table_entry *>(kestrin_xmalloc(sizeof(st_table_entry)));
    *e = st_table_entry{hash, key, value, nullptr, tab->tail, nullptr, false};
    st_table_entry **bin = bin_of(tab, hash);
    e->next = *bin;
    *bin = e;
    if (tab->tail) tab->tail->newer = e;
    else tab->head = e;
    tab->tail = e;
    ++tab->num_entries;
}

// 64-bit FNV-1a over the bytes, the seed folded into the offset basis.
template <class Fold>
st_index_t fnv1a(const unsigned char *p, size_t len, st_index_t seed, Fold fold) {
    uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    for (size_t i = 0; i < len; ++i) {
        h ^= fold(p[i]);
        h *= 0x100000001b3ULL;
    }
    return h;
}

unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

int num_compare(st_data_t a, st_data_t b) { return a != b; }
st_index_t num_hash(st_data_t n) { return n; }

int str_compare(st_data_t a, st_data_t b) {
    return std::strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
}
st_index_t str_hash(st_data_t s) {
    const char *p = reinterpret_cast<const char *>(s);
    return st_hash_bytes(p, std::strlen(p), 0);
}

int strcase_compare(st_data_t a, st_data_t b) {
    return st_strcasecmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
}
st_index_t strcase_hash(st_data_t s) {
    const char *p = reinterpret_cast<const char *>(s);
    return fnv1a(reinterpret_cast<const unsigned char *>(p), std::strlen(p), 0, ascii_lower);
}

const st_hash_type num_type = {num_compare, num_hash};
const st_hash_type str_type = {str_compare, str_hash};
const st_hash_type strcase_type = {strcase_compare, strcase_hash};

}  // namespace

extern "C" {

st_table *st_init_table_with_size(const struct st_hash_type *type, st_index_t size) {
    st_index_t n = bins_for(size);
    auto *tab = static_cast<st_table *>(kestrin_xmalloc(sizeof(st_table)));
    st_table_entry **bins;
    try {
        bins = alloc_bins(n);
    } catch (...) {
        kestrin_xfree(tab);
        throw;
    }
    *tab = st_table{type, n, 0, bins, nullptr, nullptr, 0, 0};
    return tab;
}

st_table *st_init_table(const struct st_hash_type *type) {
    return st_init_table_with_size(type, 0);
}
st_table *st_init_numtable(void) { return st_init_table(&num_type); }
st_table *st_init_numtable_with_size(st_index_t size) {
    return st_init_table_with_size(&num_type, size);
}
st_table *st_init_strtable(void) { return st_init_table(&str_type); }
st_table *st_init_strcasetable(void) { return st_init_table(&strcase_type); }

void st_free_table(st_table *table) {
    KX_API_NO_RAISE();
    if (!table) return;
    for (st_table_entry *e = table->head; e;) {
        st_table_entry *newer = e->newer;
        kestrin_xfree(e);
        e = newer;
    }
    kestrin_xfree(table->bins);
    kestrin_xfree(table);
}

void st_clear(st_table *table) {
    KX_API_NO_RAISE();
    if (table->iter_lev) {
        for (st_table_entry *e = table->head; e; e = e->newer) {
            if (!e->deleted) remove_entry(table, e);
        }
        return;
    }
    for (st_table_entry *e = table->head; e;) {
        st_table_entry *newer = e->newer;
        kestrin_xfree(e);
        e = newer;
    }
    std::memset(table->bins, 0, table->num_bins * sizeof(st_table_entry *));
    table->head = table->tail = nullptr;
    table->num_entries = 0;
}

st_table *st_copy(st_table *table) {
    st_table *copy = st_init_table_with_size(table->type, table->num_entries);
    for (st_table_entry *e = table->head; e; e = e->newer) {
        if (!e->deleted) add_entry(copy, e->key, e->record, e->hash);
    }
    return copy;
}

size_t st_memsize(const st_table *table) {
    return sizeof(st_table) + table->num_bins * sizeof(st_table_entry *) +
           (table->num_entries + table->num_deleted) * sizeof(st_table_entry);
}

int st_insert2(st_table *table, st_data_t key, st_data_t value, st_data_t (*func)(st_data_t)) {
    st_index_t hash;
    if (st_table_entry *e = find(table, key, &hash)) {
        e->record = value;
        return 1;
    }
    add_entry(table, func ? func(key) : key, value, hash);
    return 0;
}

int st_insert(st_table *table, st_data_t key, st_data_t value) {
    return st_insert2(table, key, value, nullptr);
}

void st_add_direct(st_table *table, st_data_t key, st_data_t value) {
    add_entry(table, key, value, do_hash(table, key));
}

int st_lookup(st_table *table, st_data_t key, st_data_t *value) {
    st_table_entry *e = find(table, key);
    if (!e) return 0;
    if (value) *value = e->record;
    return 1;
}

int st_get_key(st_table *table, st_data_t key, st_data_t *result) {
    st_table_entry *e = find(table, key);
    if (!e) return 0;
    if (result) *result = e->key;
    return 1;
}

int st_delete(st_table *table, st_data_t *key, st_data_t *value) {
    st_table_entry *e = find(table, *key);
    if (!e) {
        if (value) *value = 0;
        return 0;
    }
    *key = e->key;
    if (value) *value = e->record;
    remove_entry(table, e);
    return 1;
}

int st_foreach(st_table *table, int (*func)(st_data_t key, st_data_t val, st_data_t arg),
               st_data_t arg) {
    Pin pin(table);
    for (st_table_entry *e = table->head; e; e = e->newer) {
        if (e->deleted) continue;
        switch (func(e->key, e->record, arg)) {
            case ST_STOP:
                return 0;
            case ST_DELETE:
                // The callback may have removed it already.
                if (!e->deleted) remove_entry(table, e);
                break;
            default:
                break;
        }
    }
    return 0;
}

int st_foreach_safe(st_table *table, int (*func)(st_data_t key, st_data_t val, st_data_t arg),
                    st_data_t arg) {
    return st_foreach(table, func, arg);
}

int st_first(st_table *table, st_data_t *key, st_data_t *value) {
    for (st_table_entry *e = table->head; e; e = e->newer) {
        if (e->deleted) continue;
        if (key) *key = e->key;
        if (value) *value = e->record;
        return 1;
    }
    return 0;
}

int st_shift(st_table *table, st_data_t *key, st_data_t *value) {
    for (st_table_entry *e = table->head; e; e = e->newer) {
        if (e->deleted) continue;
        if (key) *key = e->key;
        if (value) *value = e->record;
        remove_entry(table, e);
        return 1;
    }
    return 0;
}

int st_strcasecmp(const char *s1, const char *s2) {
    return st_strncasecmp(s1, s2, SIZE_MAX);
}

int st_strncasecmp(const char *s1, const char *s2, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = ascii_lower(static_cast<unsigned char>(s1[i]));
        unsigned char b = ascii_lower(static_cast<unsigned char>(s2[i]));
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
    return 0;
}

st_index_t st_hash_bytes(const void *ptr, size_t len, st_index_t seed) {
    return fnv1a(static_cast<const unsigned char *>(ptr), len, seed,
                 [](unsigned char c) { return c; });
}

}  // extern "C"
