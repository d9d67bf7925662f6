// Native hash tables: the entries sit in one block in insertion order, and
// an open-addressed index (linear probing) points at them, so an insert
// costs no allocation of its own.  The table's fields keep their roles as
// far as they go: head is the first entry of the block, tail is past the
// last one taken, bins is the index of num_bins slots (twice the block's
// room, so it is never more than half full), kept in the same block after
// the entries: a table costs two allocations, its record and the block,
// and none before its first entry.  A slot holds its entry's
// position and the high half of its hash, so a probe passes over the
// entries of other hashes without loading them: in a large table each
// entry loaded is a cache miss.
//
// The hash and compare functions of a table's type may run script code,
// which may change the very table being walked or searched.  So entries
// never move while any walk or lookup is in progress (iter_lev > 0): a
// deletion only marks its entry, which stays in the block and the index
// (where probes pass over it), and walks and lookups address entries by
// position, since an insert may move the block to a larger one.  Deleted
// entries are dropped when the block is next rebuilt outside a walk.
#include <cstring>
#include <new>

#include "gc/gc_internal.h"
#include "internal.h"

struct st_table_entry {
    st_index_t hash;  // kDeletedHash once deleted, which no key hashes to
    st_data_t key;
    st_data_t record;
};

namespace {

constexpr st_index_t kMinBins = 8;
constexpr st_index_t kDeletedHash = ~st_index_t{0};

bool is_deleted(const st_table_entry &e) { return e.hash == kDeletedHash; }

// An index slot: 0 when empty, else the entry's position plus one in the
// low half and its hash's high half above.
constexpr st_index_t kPositionMask = 0xffffffffu;
constexpr st_index_t kMaxEntries = kPositionMask - 1;
st_index_t tag_of(st_index_t hash) { return hash & ~kPositionMask; }
st_index_t slot_for(st_index_t hash, st_index_t pos) { return tag_of(hash) | (pos + 1); }
st_index_t position_in(st_index_t slot) { return (slot & kPositionMask) - 1; }

// What precedes the entries in their block.
struct EntryBlock {
    st_index_t capa;   // entries the block has room for
    st_index_t first;  // no live entry lies before this position
    st_index_t dead;   // deleted entries still in it, besides the table's num_deleted
};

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
    while (n < 2 * size) n <<= 1;
    return n;
}


st_index_t do_hash(st_table *tab, st_data_t key) {
    st_index_t h = mix(tab->type->hash(key));
    return h == kDeletedHash ? h - 1 : h;
}

EntryBlock *block_of(const st_table *tab) {
    return tab->head ? reinterpret_cast<EntryBlock *>(reinterpret_cast<char *>(tab->head) - sizeof(EntryBlock))
                     : nullptr;
}
st_index_t used(const st_table *tab) { return tab->head ? (st_index_t)(tab->tail - tab->head) : 0; }
st_index_t first_live(const st_table *tab) { return tab->head ? block_of(tab)->first : 0; }

void index_entry(st_table *tab, const st_table_entry *e) {
    st_index_t mask = tab->num_bins - 1;
    st_index_t i = e->hash & mask;
    while (tab->bins[i]) i = (i + 1) & mask;
    tab->bins[i] = slot_for(e->hash, (st_index_t)(e - tab->head));
}

// Drops the block, entries and index; num_bins keeps the size the next
// block starts from.
void free_entries(st_table *tab) {
    if (EntryBlock *b = block_of(tab)) kestrin_xfree(b);
    tab->head = tab->tail = nullptr;
    tab->bins = nullptr;
}

// Moves the entries to a block with room for capa and an index twice that,
// dropping deleted entries unless a walk or lookup is in progress.  The
// block is allocated before anything changes: the collector may walk the
// table meanwhile.
void rebuild(st_table *tab, st_index_t capa) {
    if (capa > kMaxEntries) kx_memerror();
    size_t entry_bytes = sizeof(EntryBlock) + capa * sizeof(st_table_entry);
    auto *block = static_cast<EntryBlock *>(kestrin_xmalloc(entry_bytes + 2 * capa * sizeof(st_index_t)));
    auto *bins = reinterpret_cast<st_index_t *>(reinterpret_cast<char *>(block) + entry_bytes);
    std::memset(bins, 0, 2 * capa * sizeof(st_index_t));
    bool compact = tab->iter_lev == 0;
    EntryBlock *old = block_of(tab);
    auto *entries = reinterpret_cast<st_table_entry *>(block + 1);
    st_index_t n = 0, first = compact ? 0 : first_live(tab);
    for (st_index_t i = compact ? first_live(tab) : 0; i < used(tab); ++i)
        if (!compact || !is_deleted(tab->head[i])) entries[n++] = tab->head[i];
    *block = EntryBlock{capa, first, compact || !old ? 0 : old->dead};
    free_entries(tab);
    tab->head = entries;
    tab->tail = entries + n;
    tab->bins = bins;
    tab->num_bins = 2 * capa;
    if (compact) tab->num_deleted = 0;
    for (st_table_entry *e = tab->head; e < tab->tail; ++e)
        if (!is_deleted(*e)) index_entry(tab, e);
}

// Room for one more entry: the same block size again when dropping the
// deleted entries frees a good part of it, else twice the room.
void make_room(st_table *tab) {
    EntryBlock *b = block_of(tab);
    if (b && used(tab) < b->capa) return;
    st_index_t capa = b ? b->capa : tab->num_bins / 2;
    if (b && (tab->iter_lev || b->dead < capa / 4)) capa *= 2;
    rebuild(tab, capa);
}

// Closes the gaps deleted entries leave, in place, once they are half the
// block: deleting costs amortised constant time and no allocation.
void compact_in_place(st_table *tab) {
    EntryBlock *b = block_of(tab);
    if (b->dead < 8 || b->dead < used(tab) / 2) return;
    st_table_entry *to = tab->head;
    for (st_table_entry *e = tab->head + b->first; e < tab->tail; ++e)
        if (!is_deleted(*e)) *to++ = *e;
    tab->tail = to;
    b->first = b->dead = 0;
    std::memset(tab->bins, 0, tab->num_bins * sizeof(st_index_t));
    for (st_table_entry *e = tab->head; e < tab->tail; ++e) index_entry(tab, e);
}

// Keeps entries in place for the extent of a walk or lookup, also when
// script code run by the type's functions raises out of it.  The entries
// deleted meanwhile then count as dead ones, dropped by a later change (not
// here: a lookup's caller still holds the entry it found).
class Pin {
  public:
    explicit Pin(st_table *tab) : tab_(tab) { ++tab_->iter_lev; }
    ~Pin() {
        if (--tab_->iter_lev || !tab_->num_deleted) return;
        block_of(tab_)->dead += tab_->num_deleted;
        tab_->num_deleted = 0;
    }
    Pin(const Pin &) = delete;
    Pin &operator=(const Pin &) = delete;

  private:
    st_table *tab_;
};

// Marks a live entry deleted: it stays where it is while a walk or lookup
// may stand on it (a tombstone the table counts in num_deleted).
void remove_entry(st_table *tab, st_table_entry *e) {
    e->hash = kDeletedHash;
    --tab->num_entries;
    EntryBlock *b = block_of(tab);
    if (e - tab->head == (ptrdiff_t)b->first)
        while (b->first < used(tab) && is_deleted(tab->head[b->first])) ++b->first;
    if (tab->iter_lev) {
        ++tab->num_deleted;
        return;
    }
    ++b->dead;
    compact_in_place(tab);
}

// The live entry for key, or nullptr.  The table is pinned while the type's
// functions run, since they may change it; the entry returned is live and
// stays so until the caller runs script code again.
st_table_entry *find(st_table *tab, st_data_t key, st_index_t *hashp = nullptr) {
    Pin pin(tab);
    st_index_t hash = do_hash(tab, key);
    if (hashp) *hashp = hash;
    if (!tab->bins) return nullptr;
    st_index_t tag = tag_of(hash);
    for (;;) {
        const st_index_t *bins = tab->bins;
        st_index_t mask = tab->num_bins - 1;
        bool moved = false;
        for (st_index_t i = hash & mask; st_index_t slot = bins[i]; i = (i + 1) & mask) {
            if (tag_of(slot) != tag) continue;
            st_table_entry *e = tab->head + position_in(slot);
            if (e->hash != hash) continue;  // a deleted entry's matches no hash
            if (e->key == key) return e;
            ptrdiff_t pos = e - tab->head;
            int cmp = tab->type->compare(key, e->key);
            // The compare may have removed the entry, or moved the block.
            e = tab->head + pos;
            if (cmp == 0 && !is_deleted(*e)) return e;
            if (tab->bins != bins) {
                moved = true;
                break;
            }
        }
        if (!moved) return nullptr;
    }
}

void add_entry(st_table *tab, st_data_t key, st_data_t value, st_index_t hash) {
    make_room(tab);
    st_table_entry *e = tab->tail++;
    *e = st_table_entry{hash, key, value};
    index_entry(tab, e);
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

namespace kx {

void st_mark_pairs(const st_table *tbl, void (*mark)(VALUE)) {
    // Marking reads each key's record, likely a cache miss in a large
    // table: ask for it a few entries ahead.
    constexpr st_index_t kAhead = 8;
    st_index_t n = used(tbl);
    for (st_index_t i = first_live(tbl); i < n; ++i) {
        if (i + kAhead < n) __builtin_prefetch(reinterpret_cast<const void *>(tbl->head[i + kAhead].key));
        const st_table_entry &e = tbl->head[i];
        if (is_deleted(e)) continue;
        mark((VALUE)e.key);
        mark((VALUE)e.record);
    }
}

}  // namespace kx

extern "C" {

st_table *st_init_table_with_size(const struct st_hash_type *type, st_index_t size) {
    auto *tab = static_cast<st_table *>(kestrin_xmalloc(sizeof(st_table)));
    *tab = st_table{type, bins_for(size), 0, nullptr, nullptr, nullptr, 0, 0};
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
    free_entries(table);
    kestrin_xfree(table);
}

void st_clear(st_table *table) {
    KX_API_NO_RAISE();
    if (table->iter_lev) {
        for (st_index_t i = first_live(table); i < used(table); ++i)
            if (!is_deleted(table->head[i])) remove_entry(table, &table->head[i]);
        return;
    }
    free_entries(table);
    table->num_entries = table->num_deleted = 0;
}

st_table *st_copy(st_table *table) {
    st_table *copy = st_init_table_with_size(table->type, table->num_entries);
    for (st_index_t i = first_live(table); i < used(table); ++i) {
        const st_table_entry &e = table->head[i];
        if (!is_deleted(e)) add_entry(copy, e.key, e.record, e.hash);
    }
    return copy;
}

size_t st_memsize(const st_table *table) {
    return sizeof(st_table) + (table->head ? sizeof(EntryBlock) + table->num_bins * sizeof(st_index_t) : 0) +
           used(table) * sizeof(st_table_entry);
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
    for (st_index_t i = first_live(table); i < used(table); ++i) {
        if (is_deleted(table->head[i])) continue;
        int ret = func(table->head[i].key, table->head[i].record, arg);
        st_table_entry *e = &table->head[i];  // the callback may have moved the block
        switch (ret) {
            case ST_STOP:
                return 0;
            case ST_DELETE:
                // The callback may have removed it already.
                if (!is_deleted(*e)) remove_entry(table, e);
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
    if (table->num_entries == 0) return 0;
    const st_table_entry &e = table->head[first_live(table)];
    if (key) *key = e.key;
    if (value) *value = e.record;
    return 1;
}

int st_shift(st_table *table, st_data_t *key, st_data_t *value) {
    if (!st_first(table, key, value)) return 0;
    remove_entry(table, &table->head[first_live(table)]);
    return 1;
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
