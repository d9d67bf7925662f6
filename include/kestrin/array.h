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
VALUE kx_ary_subseq(VALUE ary, long beg, long len); /* nil out of range [raises: NoMemoryError; gc: may run; lock: held] */
/* Mutators; they refuse a frozen Array.  Block tag: [raises: RuntimeError
 * "can't modify frozen Array", NoMemoryError; gc: may run; lock: held] */
VALUE kx_ary_push(VALUE ary, VALUE item);
VALUE kx_ary_pop(VALUE ary);
VALUE kx_ary_shift(VALUE ary);
VALUE kx_ary_unshift(VALUE ary, VALUE item);
VALUE kx_ary_cat(VALUE ary, const VALUE *ptr, long len);
VALUE kx_ary_clear(VALUE ary);
VALUE kx_ary_reverse(VALUE ary);
/* Also IndexError "index N too small for array; minimum: -M" or "index N too big". */
void kx_ary_store(VALUE ary, long idx, VALUE val);
/* other converted with to_ary.  [raises: as the mutators, TypeError, any; gc: may run; lock: held; runs: #to_ary] */
VALUE kx_ary_concat(VALUE ary, VALUE other);
/* Reads.  Block tag: [raises: none; gc: none; lock: held] */
VALUE kx_ary_entry(VALUE ary, long offset);     /* nil out of range; negative counts from the end */
size_t kx_ary_memsize(VALUE ary);
VALUE kx_ary_freeze(VALUE ary);                 /* as kx_obj_freeze [raises: SecurityError at level 4; gc: none; lock: held] */
/* Elements joined by sep.  [raises: ArgumentError "recursive array join",
 * TypeError, any; gc: may run; lock: held; runs: #to_str, #to_ary, #to_s of the elements] */
VALUE kx_ary_join(VALUE ary, VALUE sep);
/* Sorts in place by <=>, or by the current block when one is given.
 * [raises: as the mutators, ArgumentError "comparison of X with Y failed",
 * any; gc: may run; lock: held; runs: #<=>, the block] */
VALUE kx_ary_sort_bang(VALUE ary);
/* Element searches by ==.  [raises: any; gc: may run; lock: held; runs: #==]
 * kx_ary_delete also refuses a frozen Array. */
VALUE kx_ary_includes(VALUE ary, VALUE item);
VALUE kx_ary_delete(VALUE ary, VALUE item);
/* Conversions.  Block tag: [raises: TypeError, any; gc: may run; lock: held; runs: #to_ary] */
VALUE kx_ary_to_ary(VALUE obj);                 /* to_ary, or [obj] */
VALUE kx_check_array_type(VALUE obj);           /* an Array, or nil when obj has no to_ary */
/* Array#[].  [raises: TypeError, RangeError, ArgumentError, any; gc: may run; lock: held; runs: #to_int, a Range's bounds] */
VALUE kx_ary_aref(int argc, const VALUE *argv, VALUE ary);
/* [raises: any; gc: may run; lock: held; runs: #inspect of the elements] */
VALUE kx_ary_inspect(VALUE ary);
/* Yields each element to the current block; returns ary.  [raises:
 * LocalJumpError without a block, any; gc: may run; lock: held; runs: the block] */
VALUE kx_ary_each(VALUE ary);

typedef struct KHash {
    KBasic basic;
    st_table *ntbl;
    long iter_lev;
    VALUE ifnone; /* the default value, or the default Proc */
} KHash;
#define KHASH(obj) ((KHash *)(obj))
#define KX_HASH_PROC_DEFAULT KX_FL_USER(2)

VALUE kx_hash_new(void);                       /* [raises: NoMemoryError; gc: may run; lock: held] */
/* Key lookups and updates hash the key and compare it with eql?.  Block
 * tag: [raises: any; gc: may run; lock: held; runs: #hash, #eql? of the key] */
VALUE kx_hash_lookup(VALUE hash, VALUE key);   /* nil when absent */
VALUE kx_hash_lookup2(VALUE hash, VALUE key, VALUE def);
VALUE kx_hash_aref(VALUE hash, VALUE key);     /* the default when absent; also runs default, the default Proc */
VALUE kx_hash_fetch(VALUE hash, VALUE key);    /* also KeyError "key not found" */
/* Also RuntimeError "can't modify frozen Hash", and "can't add a new key
 * into hash during iteration"; an unfrozen String key is copied and frozen. */
VALUE kx_hash_aset(VALUE hash, VALUE key, VALUE val);
VALUE kx_hash_delete(VALUE hash, VALUE key);   /* the value, or nil; also refuses a frozen Hash */
/* Drops the pairs the current block is truthy for; returns hash.
 * [raises: RuntimeError when frozen, LocalJumpError, any; gc: may run; lock: held; runs: the block] */
VALUE kx_hash_delete_if(VALUE hash);
VALUE kx_hash_clear(VALUE hash);               /* [raises: RuntimeError when frozen; gc: none; lock: held] */
VALUE kx_hash_freeze(VALUE hash);              /* as kx_obj_freeze [raises: SecurityError at level 4; gc: none; lock: held] */
VALUE kx_hash_size(VALUE hash);                /* [raises: none; gc: none; lock: held] */
/* Copies.  Block tag: [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_hash_dup(VALUE hash);
VALUE kx_hash_keys(VALUE hash);
VALUE kx_hash_values(VALUE hash);
st_table *kx_hash_tbl(VALUE hash);             /* creates the table if need be; the Hash owns it */
/* Calls func for each pair, oldest first; func returns an st_retval.
 * [raises: what func raises; gc: as func; lock: held; runs: func] */
void kx_hash_foreach(VALUE hash, int (*func)(VALUE key, VALUE val, VALUE arg), VALUE arg);
/* A Hash, or nil when obj has no to_hash.  [raises: TypeError, any; gc: may run; lock: held; runs: #to_hash] */
VALUE kx_check_hash_type(VALUE obj);
extern const struct st_hash_type kx_objhash_type; /* VALUE keys by eql? and hash */

/* Checks beg <=> end unless both are Fixnums.  [raises: ArgumentError "bad
 * value for range", any; gc: may run; lock: held; runs: #<=> of beg] */
VALUE kx_range_new(VALUE beg, VALUE end, int exclude_end);
/* Begin, end and exclusion of a Range, or of any object answering begin,
 * end and exclude_end?; 0 otherwise.  [raises: any; gc: may run; lock: held;
 * runs: respond_to?, begin, end, exclude_end?] */
int kx_range_values(VALUE range, VALUE *begp, VALUE *endp, int *exclp);
/* Start and length of a Range over len elements: Qtrue, Qfalse when not a
 * Range, Qnil out of range.  [raises: RangeError "A..B out of range" when
 * err, TypeError, any; gc: may run; lock: held; runs: as kx_range_values, #to_int] */
VALUE kx_range_beg_len(VALUE range, long *begp, long *lenp, long len, int err);

/* A new Struct class; member names, then NULL.  [raises: NameError,
 * ArgumentError, any; gc: may run; lock: held; runs: inherited] */
VALUE kx_struct_define(const char *name, ...);
/* An instance with one VALUE per member.  [raises: any; gc: may run; lock: held; runs: #initialize] */
VALUE kx_struct_new(VALUE klass, ...);
/* Member access by index, name or Symbol.  Block tag: [raises: IndexError,
 * NameError, TypeError, RuntimeError when frozen (aset), any; gc: may run;
 * lock: held; runs: #to_int of idx] */
VALUE kx_struct_aref(VALUE s, VALUE idx);
VALUE kx_struct_aset(VALUE s, VALUE idx, VALUE val);
VALUE kx_struct_getmember(VALUE s, ID id);     /* [raises: NameError "`X' is not a struct member"; gc: none; lock: held] */
VALUE kx_struct_members(VALUE s);              /* [raises: NoMemoryError; gc: may run; lock: held] */

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
