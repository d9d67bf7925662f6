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

#include <string>

#include "shared/hashdb_binding.h"

namespace {

struct NdbmEngine : hashdb::DatumItems<datum> {
    using Handle = DBM;
    static constexpr const char *class_name = "DBM";
    static constexpr const char *error_name = "DBMError";
    static constexpr const char *store_failed = "dbm_store failed";
    static constexpr const char *bulk_delete_failed = "dbm_delete failed";
    static constexpr bool takes_flags = true;
    static constexpr bool tainted_results = true;
    static constexpr bool to_s_on_store = true;

    // The ndbm open of the library itself keeps its database record when the
    // open fails and may report another errno than the one it met; this is
    // the same open (one hash file NAME.db made with ndbm's page size, fill
    // factor and size hint, the handle being a cursor on it) that closes what
    // it made and reports the library's own code.
    static Handle *open(const char *path, int flags, int mode) {
        std::string file = std::string(path) + ".db";
        DB *db = nullptr;
        int ret = db_create(&db, nullptr, 0);
        if (ret != 0) return failed(ret);
        if ((flags & O_ACCMODE) == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
        u_int32_t open_flags = ((flags & O_CREAT) ? DB_CREATE : 0) | ((flags & O_TRUNC) ? DB_TRUNCATE : 0) |
                               ((flags & O_ACCMODE) == O_RDONLY ? DB_RDONLY : 0);
        DBC *cursor = nullptr;
        if ((ret = db->set_pagesize(db, 4096)) != 0 || (ret = db->set_h_ffactor(db, 40)) != 0 ||
            (ret = db->set_h_nelem(db, 1)) != 0 ||
            (ret = db->open(db, nullptr, file.c_str(), nullptr, DB_HASH, open_flags, mode)) != 0 ||
            (ret = db->cursor(db, nullptr, &cursor, 0)) != 0) {
            db->close(db, 0);
            return failed(ret);
        }
        return reinterpret_cast<Handle *>(cursor);
    }
    // The library's own codes (negative) have no errno: they read as a file
    // that is not a database of this kind.
    static Handle *failed(int ret) {
        errno = ret > 0 ? ret : EINVAL;
        return nullptr;
    }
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
