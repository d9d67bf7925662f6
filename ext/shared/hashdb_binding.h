// The hash-like database class, written once over an engine adapter: PAGEDB
// (the page-file engine) and DBM (Berkeley DB's ndbm interface) are both
// this binding.  The adapter supplies the handle type and its calls, the
// class and error names and texts, and the few behaviours that differ:
//   struct Engine {
//     using Handle = ...;
//     static constexpr const char *class_name, *error_name;   // "PAGEDB", ...
//     static constexpr const char *store_failed, *bulk_delete_failed;
//     static constexpr bool takes_flags;       // initialize's third argument
//     static constexpr bool tainted_results;   // else external-encoding Strings
//     static constexpr bool to_s_on_store;     // store converts with to_s, nil stores ""
//     static Handle *open(const char *path, int flags, int mode);   // null with errno
//     static void after_open(Handle *);
//     static void close(Handle *);
//     static bool fetch(Handle *, Bytes key, Bytes *val);
//     static bool store(Handle *, Bytes key, Bytes val);             // replace; errno on failure
//     static bool remove(Handle *, Bytes key);
//     static bool first(Handle *, Bytes *key);
//     static bool next(Handle *, Bytes *key);
//   };
// Every engine call runs holding the interpreter lock; walks unwrap the
// object again after each yield, so a block that closes it ends the walk.
#ifndef KESTRIN_EXT_PAGEDB_HASHDB_BINDING_H
#define KESTRIN_EXT_PAGEDB_HASHDB_BINDING_H

#include <errno.h>
#include <fcntl.h>

#include <cstring>
#include <iterator>

#include "kestrin.h"

namespace hashdb {

struct Bytes {
    const char *ptr;
    long len;
};

inline Bytes bytes_of(VALUE str) { return Bytes{KSTRING_PTR(str), KSTRING_LEN(str)}; }

// The conversions of an engine whose items are ndbm's {dptr, dsize} pairs:
// its adapter derives from DatumItems<datum>.  An item with a null dptr is
// absent.
template <class Datum> struct DatumItems {
    static Datum datum_of(Bytes b) { return Datum{const_cast<char *>(b.ptr), (int)b.len}; }
    static bool out(Datum d, Bytes *b) {
        *b = Bytes{d.dptr, d.dsize};
        return d.dptr != nullptr;
    }
};

// Marks flags given as the class's constants (DBM::READER and so on).
constexpr long FLAG_MARKER = 0x20000000;

template <class E> struct Binding {
    using Handle = typename E::Handle;

    // The record of an open object; size is the cached pair count, -1 unknown.
    // Open records are listed so that exit closes them: a library may hold
    // changes in memory until its close.
    struct Record {
        long size;
        Handle *handle;
        Record *prev, *next;
    };

    static inline VALUE cls = Qnil, error = Qnil;
    static inline ID id_each_pair;
    static inline Record *open_records = nullptr;

    static void list_open(Record *rec) {
        rec->prev = nullptr;
        rec->next = open_records;
        if (open_records != nullptr) open_records->prev = rec;
        open_records = rec;
    }

    static void close_handle(Record *rec) {
        if (rec->prev != nullptr) rec->prev->next = rec->next;
        else open_records = rec->next;
        if (rec->next != nullptr) rec->next->prev = rec->prev;
        E::close(rec->handle);
        rec->handle = nullptr;
    }

    static void close_all_at_exit(VALUE) {
        while (open_records != nullptr) close_handle(open_records);
    }

    [[noreturn]] static void raise_closed() { kx_raise(error, "closed %s file", E::class_name); }

    static void free_record(void *ptr) {
        Record *rec = static_cast<Record *>(ptr);
        if (rec == nullptr) return;
        if (rec->handle != nullptr) close_handle(rec);
        kestrin_xfree(rec);
    }

    static VALUE alloc(VALUE klass) { return kx_data_object_alloc(klass, nullptr, nullptr, free_record); }

    static Record *record(VALUE self) {
        kx_check_type(self, T_DATA);
        Record *rec = static_cast<Record *>(DATA_PTR(self));
        if (rec == nullptr || rec->handle == nullptr) raise_closed();
        return rec;
    }

    static void modify_guard(VALUE self) {
        kx_secure(4);
        if (OBJ_FROZEN(self)) kx_error_frozen(E::class_name);
    }

    // A key or value argument for lookups: a String in the default external
    // encoding.  Binary Strings are bytes, not text: they go as they are.
    static VALUE export_arg(VALUE arg) {
        kx_string_value(&arg);
        kx_check_safe_obj(arg);
        if (kx_enc_get(arg) == kx_ascii8bit_encoding()) return arg;
        return kx_str_export_to_enc(arg, kx_default_external());
    }

    static VALUE result_str(Bytes b) {
        return E::tainted_results ? kx_tainted_str_new(b.ptr, b.len) : kx_external_str_new(b.ptr, b.len);
    }

    static VALUE fetch_value(Handle *h, VALUE key) {
        Bytes val;
        return E::fetch(h, bytes_of(key), &val) ? result_str(val) : Qnil;
    }

    // The value of key (an exported String), the block's answer for an
    // absent key when the default is nil, or the default.
    static VALUE fetch_step(VALUE self, VALUE key, VALUE ifnone) {
        key = export_arg(key);
        Record *rec = record(self);
        Bytes val;
        if (E::fetch(rec->handle, bytes_of(key), &val)) return result_str(val);
        if (NIL_P(ifnone) && kx_block_given_p()) return kx_yield(result_str(bytes_of(key)));
        return ifnone;
    }

    // ---- opening and closing -----------------------------------------------

    static VALUE path_of(VALUE name) {
        kx_string_value(&name);
        if (std::memchr(KSTRING_PTR(name), '\0', (size_t)KSTRING_LEN(name)) != nullptr)
            kx_raise(kx_eArgError, "string contains null byte");
        return name;
    }

    static VALUE initialize(int argc, const VALUE *argv, VALUE self) {
        VALUE name, vmode, vflags = Qnil;
        if constexpr (E::takes_flags) {
            kx_scan_args(argc, argv, "12", &name, &vmode, &vflags);
        } else {
            kx_scan_args(argc, argv, "11", &name, &vmode);
        }
        long mode = argc < 2 ? 0666 : NIL_P(vmode) ? -1 : kx_num2long_inline(vmode);
        long flags = NIL_P(vflags) ? 0 : kx_num2long_inline(vflags);
        VALUE path = path_of(name);
        const char *cpath = KSTRING_PTR(path);
        // The record first: once a handle is open nothing may raise before
        // the object owns it.
        Record *rec = static_cast<Record *>(kestrin_xmalloc(sizeof(Record)));
        Handle *h = nullptr;
        if (flags & FLAG_MARKER) {
            int oflags = (int)(flags & ~FLAG_MARKER);
            // A nil mode still creates a plain data file, never one with the
            // set-id, sticky or execute bits.
            h = E::open(cpath, oflags, mode < 0 ? 0666 : (int)mode);
        } else {
            // A lesser mode is tried only where it may mend the failure (a
            // permission); anything else, a lock held by another handle or
            // descriptors used up, is reported as the first try met it.
            auto lesser_may_open = [] { return errno == EACCES || errno == EPERM || errno == EROFS; };
            bool go_on = true;
            if (mode >= 0) {
                h = E::open(cpath, O_RDWR | O_CREAT, (int)mode);
                go_on = h == nullptr && lesser_may_open();
            }
            if (go_on) {
                h = E::open(cpath, O_RDWR, 0);
                if (h == nullptr && lesser_may_open()) h = E::open(cpath, O_RDONLY, 0);
            }
        }
        if (h == nullptr) {
            int saved = errno;
            kestrin_xfree(rec);
            if (saved == EWOULDBLOCK)
                kx_raise(error, "database locked by another handle (one writer or any number of readers): %s", cpath);
            if (mode == -1) return Qnil;
            errno = saved;
            kx_sys_fail_str(path);
        }
        E::after_open(h);
        rec->size = -1;
        rec->handle = h;
        list_open(rec);
        DATA_PTR(self) = rec;
        return self;
    }

    static VALUE close_db(VALUE self) {
        close_handle(record(self));
        return Qnil;
    }

    static VALUE s_open(int argc, const VALUE *argv, VALUE klass) {
        VALUE obj = alloc(klass);
        if (NIL_P(initialize(argc, argv, obj))) return Qnil;
        if (kx_block_given_p()) return kx_ensure(kx_yield, obj, close_db, obj);
        return obj;
    }

    static VALUE closed_p(VALUE self) {
        kx_check_type(self, T_DATA);
        Record *rec = static_cast<Record *>(DATA_PTR(self));
        return rec == nullptr || rec->handle == nullptr ? Qtrue : Qfalse;
    }

    // ---- lookups --------------------------------------------------------------

    static VALUE aref(VALUE self, VALUE key) { return fetch_step(self, key, Qnil); }

    static VALUE fetch_m(int argc, const VALUE *argv, VALUE self) {
        VALUE key, ifnone;
        int given = kx_scan_args(argc, argv, "11", &key, &ifnone);
        VALUE value = fetch_step(self, key, ifnone);
        if (given == 1 && !kx_block_given_p() && NIL_P(value)) kx_raise(kx_eIndexError, "key not found");
        return value;
    }

    static VALUE values_at(int argc, const VALUE *argv, VALUE self) {
        VALUE ary = kx_ary_new_capa(argc);
        for (int i = 0; i < argc; i++) kx_ary_push(ary, fetch_step(self, argv[i], Qnil));
        return ary;
    }

    // The first key whose value has the bytes of val, or nil.
    static VALUE key_of(VALUE self, VALUE val) {
        val = export_arg(val);
        Record *rec = record(self);
        Bytes k, v;
        for (bool more = E::first(rec->handle, &k); more; more = E::next(rec->handle, &k)) {
            VALUE key = result_str(k);
            if (E::fetch(rec->handle, bytes_of(key), &v) && v.len == KSTRING_LEN(val) &&
                std::memcmp(v.ptr, KSTRING_PTR(val), (size_t)v.len) == 0)
                return key;
        }
        return Qnil;
    }

    static VALUE key(VALUE self, VALUE val) { return key_of(self, val); }

    static VALUE index(VALUE self, VALUE val) {
        kx_warn("%s#index is deprecated; use %s#key", E::class_name, E::class_name);
        return key_of(self, val);
    }

    static VALUE has_key(VALUE self, VALUE key) {
        key = export_arg(key);
        Bytes v;
        return E::fetch(record(self)->handle, bytes_of(key), &v) ? Qtrue : Qfalse;
    }

    static VALUE has_value(VALUE self, VALUE val) { return NIL_P(key_of(self, val)) ? Qfalse : Qtrue; }

    // ---- walks -----------------------------------------------------------------

    // Calls visit(key String) for each key; visit returns false to stop.
    // The record is fetched again after each visit (it may have closed it).
    template <class Visit> static void walk_keys(VALUE self, Visit visit) {
        Record *rec = record(self);
        Bytes k;
        for (bool more = E::first(rec->handle, &k); more; more = E::next(rec->handle, &k)) {
            VALUE key = result_str(k);
            if (!visit(rec, key)) return;
            rec = record(self);
        }
    }

    static VALUE pair_of(Record *rec, VALUE key) { return kx_assoc_new(key, fetch_value(rec->handle, key)); }

    static VALUE each_pair(VALUE self) {
        KX_RETURN_ENUMERATOR(self, 0, nullptr);
        walk_keys(self, [](Record *rec, VALUE key) { return kx_yield(pair_of(rec, key)), true; });
        return self;
    }

    static VALUE each_key(VALUE self) {
        KX_RETURN_ENUMERATOR(self, 0, nullptr);
        walk_keys(self, [](Record *, VALUE key) { return kx_yield(key), true; });
        return self;
    }

    static VALUE each_value(VALUE self) {
        KX_RETURN_ENUMERATOR(self, 0, nullptr);
        walk_keys(self, [](Record *rec, VALUE key) { return kx_yield(fetch_value(rec->handle, key)), true; });
        return self;
    }

    static VALUE select(VALUE self) {
        VALUE result = kx_ary_new();
        walk_keys(self, [result](Record *rec, VALUE key) {
            VALUE pair = pair_of(rec, key);
            if (KTEST(kx_yield(pair))) kx_ary_push(result, pair);
            return true;
        });
        return result;
    }

    static VALUE keys(VALUE self) {
        VALUE ary = kx_ary_new();
        walk_keys(self, [ary](Record *, VALUE key) { return kx_ary_push(ary, key), true; });
        return ary;
    }

    static VALUE values(VALUE self) {
        VALUE ary = kx_ary_new();
        walk_keys(self, [ary](Record *rec, VALUE key) { return kx_ary_push(ary, fetch_value(rec->handle, key)), true; });
        return ary;
    }

    static VALUE to_a(VALUE self) {
        VALUE ary = kx_ary_new();
        walk_keys(self, [ary](Record *rec, VALUE key) { return kx_ary_push(ary, pair_of(rec, key)), true; });
        return ary;
    }

    static VALUE to_hash(VALUE self) {
        VALUE hash = kx_hash_new();
        walk_keys(self, [hash](Record *rec, VALUE key) {
            return kx_hash_aset(hash, key, fetch_value(rec->handle, key)), true;
        });
        return hash;
    }

    static VALUE invert(VALUE self) {
        VALUE hash = kx_hash_new();
        walk_keys(self, [hash](Record *rec, VALUE key) {
            return kx_hash_aset(hash, fetch_value(rec->handle, key), key), true;
        });
        return hash;
    }

    static VALUE reject(VALUE self) { return kx_hash_delete_if(to_hash(self)); }

    static VALUE length(VALUE self) {
        Record *rec = record(self);
        if (rec->size > 0) return LONG2FIX(rec->size);
        long count = 0;
        Bytes k;
        for (bool more = E::first(rec->handle, &k); more; more = E::next(rec->handle, &k)) count++;
        rec->size = count;
        return LONG2FIX(count);
    }

    static VALUE empty_p(VALUE self) {
        Record *rec = record(self);
        if (rec->size == -1) {
            Bytes k;
            return E::first(rec->handle, &k) ? Qfalse : Qtrue;
        }
        return rec->size == 0 ? Qtrue : Qfalse;
    }

    // ---- changes -----------------------------------------------------------------

    static VALUE delete_key(VALUE self, VALUE key) {
        modify_guard(self);
        key = export_arg(key);
        Record *rec = record(self);
        rec->size = -1;
        Bytes v;
        if (!E::fetch(rec->handle, bytes_of(key), &v)) return kx_block_given_p() ? kx_yield(key) : Qnil;
        VALUE value = result_str(v);
        if (!E::remove(rec->handle, bytes_of(key))) {
            rec->size = -1;
            kx_raise(error, "dbm_delete failed");
        }
        return value;
    }

    static VALUE store(VALUE self, VALUE key, VALUE val) {
        if constexpr (E::to_s_on_store) {
            modify_guard(self);
            key = kx_obj_as_string(key);
            val = kx_obj_as_string(val);
        } else {
            if (NIL_P(val)) {
                delete_key(self, key);
                return Qnil;
            }
            modify_guard(self);
            key = export_arg(key);
            val = export_arg(val);
        }
        Record *rec = record(self);
        rec->size = -1;
        if (!E::store(rec->handle, bytes_of(key), bytes_of(val))) {
            // A read-only database: the errno exception (EPERM from the page
            // engine, EACCES from Berkeley DB).
            if (errno == EPERM || errno == EACCES) kx_sys_fail(nullptr);
            kx_raise(error, "%s", E::store_failed);
        }
        return val;
    }

    // The first pair, deleted; nil when there is none.  A pair that cannot
    // be deleted raises, so a shift loop over a read-only database ends.
    static VALUE shift(VALUE self) {
        modify_guard(self);
        Record *rec = record(self);
        Bytes k;
        if (!E::first(rec->handle, &k)) return Qnil;
        VALUE key = result_str(k);
        VALUE value = fetch_value(rec->handle, key);
        if constexpr (E::to_s_on_store) rec->size = -1;
        if (!E::remove(rec->handle, bytes_of(key))) {
            rec->size = -1;
            kx_raise(error, "dbm_delete failed");
        }
        if constexpr (!E::to_s_on_store) {
            if (rec->size > 0) rec->size--;
        }
        return kx_assoc_new(key, value);
    }

    static VALUE call_block(VALUE arg) { return kx_yield(arg); }

    static VALUE delete_if(VALUE self) {
        VALUE doomed = kx_ary_tmp_new(0);
        modify_guard(self);
        Record *rec = record(self);
        long old_size = rec->size;
        rec->size = -1;
        int state = 0;
        Bytes k;
        for (bool more = E::first(rec->handle, &k); more; more = E::next(rec->handle, &k)) {
            VALUE key = result_str(k);
            VALUE value = fetch_value(rec->handle, key);
            if constexpr (E::to_s_on_store) kx_obj_freeze(key);
            VALUE answer = kx_protect(call_block, kx_assoc_new(kx_str_dup(key), value), &state);
            if (state != 0) break;
            if (KTEST(answer)) kx_ary_push(doomed, key);
            rec = record(self);
        }
        rec = record(self);
        for (long i = 0; i < KARRAY_LEN(doomed); i++) {
            VALUE key = kx_ary_entry(doomed, i);
            if constexpr (!E::to_s_on_store) key = export_arg(key);
            if (!E::remove(rec->handle, bytes_of(key))) kx_raise(error, "%s", E::bulk_delete_failed);
        }
        if (state != 0) kx_jump_tag(state);
        if (old_size > 0) rec->size = old_size - KARRAY_LEN(doomed);
        kx_ary_clear(doomed);
        return self;
    }

    static VALUE clear(VALUE self) {
        modify_guard(self);
        Record *rec = record(self);
        rec->size = -1;
        Bytes k;
        while (E::first(rec->handle, &k)) {
            // The key lies in the engine's buffer: copy it before deleting.
            VALUE key = kx_str_new(k.ptr, k.len);
            if (!E::remove(rec->handle, bytes_of(key))) kx_raise(error, "%s", E::bulk_delete_failed);
        }
        rec->size = 0;
        return self;
    }

    static VALUE update_i(VALUE pair, VALUE self, int, const VALUE *, VALUE) {
        kx_check_type(pair, T_ARRAY);
        if (KARRAY_LEN(pair) < 2) kx_raise(kx_eArgError, "pair must be [key, value]");
        store(self, kx_ary_entry(pair, 0), kx_ary_entry(pair, 1));
        return Qnil;
    }

    static VALUE update(VALUE self, VALUE other) {
        kx_block_call(other, id_each_pair, 0, nullptr, update_i, self);
        return self;
    }

    static VALUE replace(VALUE self, VALUE other) {
        clear(self);
        return update(self, other);
    }

    // Defines the class and its error class; returns the class.
    static VALUE define() {
        id_each_pair = kx_intern("each_pair");
        cls = kx_define_class(E::class_name, kx_cObject);
        kx_gc_register_address(&cls);
        error = kx_define_class(E::error_name, kx_eStandardError);
        kx_gc_register_address(&error);
        kx_include_module(cls, kx_mEnumerable);
        kx_define_alloc_func(cls, alloc);
        kx_define_singleton_method(cls, "open", KX_METHOD_FUNC(s_open), -1);
        static const kx_method_def methods[] = {
            {"initialize", KX_METHOD_FUNC(initialize), -1},
            {"close", KX_METHOD_FUNC(close_db), 0},
            {"closed?", KX_METHOD_FUNC(closed_p), 0},
            {"[]", KX_METHOD_FUNC(aref), 1},
            {"fetch", KX_METHOD_FUNC(fetch_m), -1},
            {"[]=", KX_METHOD_FUNC(store), 2},
            {"store", KX_METHOD_FUNC(store), 2},
            {"index", KX_METHOD_FUNC(index), 1},
            {"key", KX_METHOD_FUNC(key), 1},
            {"select", KX_METHOD_FUNC(select), 0},
            {"values_at", KX_METHOD_FUNC(values_at), -1},
            {"length", KX_METHOD_FUNC(length), 0},
            {"size", KX_METHOD_FUNC(length), 0},
            {"empty?", KX_METHOD_FUNC(empty_p), 0},
            {"each", KX_METHOD_FUNC(each_pair), 0},
            {"each_value", KX_METHOD_FUNC(each_value), 0},
            {"each_key", KX_METHOD_FUNC(each_key), 0},
            {"each_pair", KX_METHOD_FUNC(each_pair), 0},
            {"keys", KX_METHOD_FUNC(keys), 0},
            {"values", KX_METHOD_FUNC(values), 0},
            {"shift", KX_METHOD_FUNC(shift), 0},
            {"delete", KX_METHOD_FUNC(delete_key), 1},
            {"delete_if", KX_METHOD_FUNC(delete_if), 0},
            {"reject!", KX_METHOD_FUNC(delete_if), 0},
            {"reject", KX_METHOD_FUNC(reject), 0},
            {"clear", KX_METHOD_FUNC(clear), 0},
            {"invert", KX_METHOD_FUNC(invert), 0},
            {"update", KX_METHOD_FUNC(update), 1},
            {"replace", KX_METHOD_FUNC(replace), 1},
            {"has_key?", KX_METHOD_FUNC(has_key), 1},
            {"include?", KX_METHOD_FUNC(has_key), 1},
            {"key?", KX_METHOD_FUNC(has_key), 1},
            {"member?", KX_METHOD_FUNC(has_key), 1},
            {"has_value?", KX_METHOD_FUNC(has_value), 1},
            {"value?", KX_METHOD_FUNC(has_value), 1},
            {"to_a", KX_METHOD_FUNC(to_a), 0},
            {"to_hash", KX_METHOD_FUNC(to_hash), 0},
        };
        kx_define_methods(cls, methods, std::size(methods));
        kx_set_end_proc(close_all_at_exit, Qnil);
        return cls;
    }
};

}  // namespace hashdb

#endif
