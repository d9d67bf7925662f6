/* Arrays, hashes, ranges and structs.
 *
 * Mutators raise RuntimeError "can't modify frozen Array" (or Hash) on a
 * frozen receiver.  Hashes keep insertion order; their native table (an
 * st_table over VALUE keys compared with eql? and hash) is kx_hash_tbl.
 * Calls that make objects may run the collector.
 *
 * Every call here needs the interpreter lock.  An Array's ptr belongs to
 * the Array and stays valid only until the next call that may change its
 * length or run script code.  Calls that compare or hash elements or keys
 * run their ==, eql? and hash, and so may raise anything.
 */
#ifndef KESTRIN_ARRAY_H
#define KESTRIN_ARRAY_H

#include "kestrin/value.h"
#include "kestrin/st.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

typedef struct KArray {
    KBasic basic;
    long len;
    long capa;
    VALUE *ptr;
} KArray;

#define KARRAY(obj) ((KArray *)(obj))
#define KARRAY_LEN(a) (KARRAY(a)->len)
#define KARRAY_PTR(a) (KARRAY(a)->ptr)

/* Construction.  Block tag: [raises: ArgumentError "negative array size
 * (or size too big)" or "array size too big", NoMemoryError; gc: may run; lock: held] */
VALUE kx_ary_new(void);
VALUE kx_ary_new2(long capa);
VALUE kx_ary_new_capa(long capa);
VALUE kx_ary_new3(long n, ...);
VALUE kx_ary_new4(long n, const VALUE *elts);
VALUE kx_ary_new_from_values(long n, const VALUE *elts);
VALUE kx_ary_tmp_new(long capa);                /* hidden (class 0) */
VALUE kx_assoc_new(VALUE car, VALUE cdr);       /* [car, cdr] */
VALUE kx_ary_dup(VALUE ary);                    /* [raises: NoMemoryError; gc: may run; lock: held] */
/* Mutators; they refuse a frozen Array.  Block tag: [raises: RuntimeError
 * "can't modify frozen Array", NoMemoryError; gc: may run; lock: held] */
VALUE kx_ary_push(VALUE ary, VALUE item);
/* Yields each element to the current block; returns ary.  [raises:
 * LocalJumpError without a block, any; gc: may run; lock: held; runs: the block] */
VALUE kx_ary_each(VALUE ary);
VALUE kx_ary_pop(VALUE ary);
VALUE kx_ary_unshift(VALUE ary, VALUE item);
VALUE kx_ary_clear(VALUE ary);
/* Also IndexError "index N too small for array; minimum: -M" or "index N too big". */
void kx_ary_store(VALUE ary, long idx, VALUE val);
/* Reads.  Block tag: [raises: none; gc: none; lock: held] */
VALUE kx_ary_entry(VALUE ary, long offset);     /* nil out of range; negative counts from the end */
size_t kx_ary_memsize(VALUE ary);
VALUE kx_ary_freeze(VALUE ary);                 /* as kx_obj_freeze [raises: SecurityError at level 4; gc: none; lock: held] */
/* Conversions.  Block tag: [raises: TypeError, any; gc: may run; lock: held; runs: #to_ary] */
VALUE kx_ary_to_ary(VALUE obj);                 /* to_ary, or [obj] */
VALUE kx_check_array_type(VALUE obj);           /* an Array, or nil when obj has no to_ary */

typedef struct KHash {
    KBasic basic;
    st_table *ntbl;
    long iter_lev;
    VALUE ifnone; /* the default value, or the default Proc */
} KHash;
#define KHASH(obj) ((KHash *)(obj))
#define KX_HASH_PROC_DEFAULT KX_FL_USER(2)

VALUE kx_hash_new(void);                       /* [raises: NoMemoryError; gc: may run; lock: held] */
/* An empty Hash with room for capa keys before it grows.  [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_hash_new_capa(long capa);
/* Key lookups and updates hash the key and compare it with eql?.  Block
 * tag: [raises: any; gc: may run; lock: held; runs: #hash, #eql? of the key] */
VALUE kx_hash_lookup(VALUE hash, VALUE key);   /* nil when absent */
VALUE kx_hash_lookup2(VALUE hash, VALUE key, VALUE def);
VALUE kx_hash_aref(VALUE hash, VALUE key);     /* the default when absent; also runs default, the default Proc */
/* Also RuntimeError "can't modify frozen Hash", and "can't add a new key
 * into hash during iteration"; an unfrozen String key is copied and frozen. */
VALUE kx_hash_aset(VALUE hash, VALUE key, VALUE val);
VALUE kx_hash_delete(VALUE hash, VALUE key);   /* the value, or nil; also refuses a frozen Hash */
/* Drops the pairs the current block is truthy for; returns hash.
 * [raises: RuntimeError when frozen, LocalJumpError, any; gc: may run; lock: held; runs: the block] */
VALUE kx_hash_delete_if(VALUE hash);
VALUE kx_hash_freeze(VALUE hash);              /* as kx_obj_freeze [raises: SecurityError at level 4; gc: none; lock: held] */
VALUE kx_hash_size(VALUE hash);                /* [raises: none; gc: none; lock: held] */
/* Copies.  Block tag: [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_hash_keys(VALUE hash);
VALUE kx_hash_values(VALUE hash);
st_table *kx_hash_tbl(VALUE hash);             /* creates the table if need be; the Hash owns it */
/* Calls func for each pair, oldest first; func returns an st_retval.
 * [raises: what func raises; gc: as func; lock: held; runs: func] */
void kx_hash_foreach(VALUE hash, int (*func)(VALUE key, VALUE val, VALUE arg), VALUE arg);
/* A Hash, or nil when obj has no to_hash.  [raises: TypeError, any; gc: may run; lock: held; runs: #to_hash] */
VALUE kx_check_hash_type(VALUE obj);

/* A new Struct class; member names, then NULL.  [raises: NameError,
 * ArgumentError, any; gc: may run; lock: held; runs: inherited] */
VALUE kx_struct_define(const char *name, ...);
/* An instance with one VALUE per member.  [raises: any; gc: may run; lock: held; runs: #initialize] */
VALUE kx_struct_new(VALUE klass, ...);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
