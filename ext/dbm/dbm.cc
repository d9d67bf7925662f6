// DBM: the hash-like database class over Berkeley DB's ndbm interface (one
// file, name + ".db").  The same binding as PAGEDB; the ndbm entry points
// are called by their library names, which no other dbm library exports.
#define DB_DBM_HSEARCH 1
#include <db.h>
// The historic single-database dbm names collide with ordinary words.
#undef fetch
#undef store
#undef firstkey
#undef nextkey
#undef dbminit
#undef dbmclose
#undef hcreate
#undef hdestroy
#undef hsearch

#include "hashdb_binding.h"

namespace {

struct NdbmEngine {
    using Handle = DBM;
    static constexpr const char *class_name = "DBM";
    static constexpr const char *error_name = "DBMError";
    static constexpr const char *store_failed = "dbm_store failed";
    static constexpr const char *bulk_delete_failed = "dbm_delete failed";
    static constexpr bool takes_flags = true;
    static constexpr bool tainted_results = true;
    static constexpr bool to_s_on_store = true;

    static datum datum_of(hashdb::Bytes b) { return datum{const_cast<char *>(b.ptr), (int)b.len}; }
    static bool out(datum d, hashdb::Bytes *b) {
        *b = hashdb::Bytes{d.dptr, d.dsize};
        return d.dptr != nullptr;
    }

    static Handle *open(const char *path, int flags, int mode) { return __db_ndbm_open(path, flags, mode); }
    static void after_open(Handle *h) {
        kx_fd_fix_cloexec(__db_ndbm_pagfno(h));
        kx_fd_fix_cloexec(__db_ndbm_dirfno(h));
        // The handle is the library's cursor; its database writes no
        // messages of its own.
        DB *db = reinterpret_cast<DBC *>(h)->dbp;
        db->set_errfile(db, nullptr);
    }
    static void close(Handle *h) { __db_ndbm_close(h); }
    static bool fetch(Handle *h, hashdb::Bytes key, hashdb::Bytes *val) {
        return out(__db_ndbm_fetch(h, datum_of(key)), val);
    }
    static bool store(Handle *h, hashdb::Bytes key, hashdb::Bytes val) {
        if (__db_ndbm_store(h, datum_of(key), datum_of(val), DBM_REPLACE) == 0) return true;
        int saved = errno;
        __db_ndbm_clearerr(h);
        errno = saved;
        return false;
    }
    static bool remove(Handle *h, hashdb::Bytes key) { return __db_ndbm_delete(h, datum_of(key)) == 0; }
    static bool first(Handle *h, hashdb::Bytes *key) { return out(__db_ndbm_firstkey(h), key); }
    static bool next(Handle *h, hashdb::Bytes *key) { return out(__db_ndbm_nextkey(h), key); }
};

}  // namespace

extern "C" KX_EXPORT void Init_dbm(void) {
    VALUE cls = hashdb::Binding<NdbmEngine>::define();
    kx_define_const(cls, "READER", LONG2NUM(O_RDONLY | hashdb::FLAG_MARKER));
    kx_define_const(cls, "WRITER", LONG2NUM(O_RDWR | hashdb::FLAG_MARKER));
    kx_define_const(cls, "WRCREAT", LONG2NUM(O_RDWR | O_CREAT | hashdb::FLAG_MARKER));
    kx_define_const(cls, "NEWDB", LONG2NUM(O_RDWR | O_CREAT | O_TRUNC | hashdb::FLAG_MARKER));
    kx_define_const(cls, "VERSION", kx_str_new_cstr(db_version(nullptr, nullptr, nullptr)));
}
