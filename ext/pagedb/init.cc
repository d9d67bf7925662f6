// PAGEDB: the hash-like database class over the page-file engine.
#include "shared/hashdb_binding.h"
#include "pagedb.h"

namespace {

// Adapts the page-file functions to the static interface that hashdb::Binding expects, which
// supplies the script class itself. Keys and values arrive as Bytes, are turned into datum for the
// engine, and results return through out. Lengths are checked here before the engine is called,
// and the constants supply names, messages and behaviour switches to the binding.
struct PageEngine : hashdb::DatumItems<datum> {
    using Handle = DBM;
    static constexpr const char *class_name = "PAGEDB";
    static constexpr const char *error_name = "PAGEDBError";
    static constexpr const char *store_failed = "pagedb_store failed";
    static constexpr const char *bulk_delete_failed = "pagedb_delete failed";
    static constexpr bool takes_flags = false;
    static constexpr bool tainted_results = false;
    static constexpr bool to_s_on_store = false;

    static Handle *open(const char *path, int flags, int mode) { return pagedb_open(path, flags, mode); }
    static void after_open(Handle *) {}
    static void close(Handle *h) { pagedb_close(h); }
    static bool fetch(Handle *h, hashdb::Bytes key, hashdb::Bytes *val) {
        // Pairs hold at most PAGEDB_PAIRMAX bytes: a longer key is absent.
        if (key.len > PAGEDB_PAIRMAX) return false;
        return out(pagedb_fetch(h, datum_of(key)), val);
    }
    static bool store(Handle *h, hashdb::Bytes key, hashdb::Bytes val) {
        // The limit is on key and value together: a 1000-byte key fits with 8 bytes of value
        // (1008), while 9 fails with EINVAL and never reaches the engine.
        if (key.len + val.len > PAGEDB_PAIRMAX) {
            errno = EINVAL;
            return false;
        }
        return pagedb_store(h, datum_of(key), datum_of(val), PAGEDB_REPLACE) == 0;
    }
    static bool remove(Handle *h, hashdb::Bytes key) {
        if (key.len > PAGEDB_PAIRMAX) return false;
        return pagedb_delete(h, datum_of(key)) == 0;
    }
    static bool first(Handle *h, hashdb::Bytes *key) { return out(pagedb_firstkey(h), key); }
    static bool next(Handle *h, hashdb::Bytes *key) { return out(pagedb_nextkey(h), key); }
};

}  // namespace

extern "C" KX_EXPORT void Init_pagedb(void) { hashdb::Binding<PageEngine>::define(); }
