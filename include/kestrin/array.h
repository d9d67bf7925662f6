/* Arrays, hashes, ranges and structs.
 *
 * Mutators raise RuntimeError "can't modify frozen Array" (or Hash) on a
 * frozen receiver.  Hashes keep insertion order; their native table (an
 * st_table over VALUE keys compared with eql? and hash) is kx_hash_tbl.
 * Calls that make objects may run the collector.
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

VALUE kx_ary_new(void);
VALUE kx_ary_new2(long capa);
VALUE kx_ary_new_capa(long capa);
VALUE kx_ary_new3(long n, ...);
VALUE kx_ary_new4(long n, const VALUE *elts);
VALUE kx_ary_new_from_values(long n, const VALUE *elts);
VALUE kx_ary_tmp_new(long capa);                /* hidden (class 0) */
VALUE kx_assoc_new(VALUE car, VALUE cdr);       /* [car, cdr] */
VALUE kx_ary_dup(VALUE ary);
VALUE kx_ary_push(VALUE ary, VALUE item);
VALUE kx_ary_pop(VALUE ary);
VALUE kx_ary_shift(VALUE ary);
VALUE kx_ary_unshift(VALUE ary, VALUE item);
VALUE kx_ary_cat(VALUE ary, const VALUE *ptr, long len);
VALUE kx_ary_concat(VALUE ary, VALUE other);
VALUE kx_ary_entry(VALUE ary, long offset);     /* nil out of range; negative counts from the end */
void kx_ary_store(VALUE ary, long idx, VALUE val);
VALUE kx_ary_clear(VALUE ary);
VALUE kx_ary_freeze(VALUE ary);
VALUE kx_ary_join(VALUE ary, VALUE sep);
VALUE kx_ary_reverse(VALUE ary);
VALUE kx_ary_sort_bang(VALUE ary);
VALUE kx_ary_includes(VALUE ary, VALUE item);
VALUE kx_ary_delete(VALUE ary, VALUE item);
VALUE kx_ary_to_ary(VALUE obj);                 /* to_ary, or [obj] */
VALUE kx_ary_subseq(VALUE ary, long beg, long len);
VALUE kx_ary_aref(int argc, const VALUE *argv, VALUE ary);
VALUE kx_ary_inspect(VALUE ary);
VALUE kx_ary_each(VALUE ary);                   /* yields each element to the current block; returns ary [raises: LocalJumpError without a block; anything the block raises] */
VALUE kx_check_array_type(VALUE obj);           /* an Array, or nil when obj has no to_ary */
size_t kx_ary_memsize(VALUE ary);

typedef struct KHash {
    KBasic basic;
    st_table *ntbl;
    long iter_lev;
    VALUE ifnone; /* the default value, or the default Proc */
} KHash;
#define KHASH(obj) ((KHash *)(obj))
#define KX_HASH_PROC_DEFAULT KX_FL_USER(2)

VALUE kx_hash_new(void);
VALUE kx_hash_aref(VALUE hash, VALUE key);     /* the default when absent */
VALUE kx_hash_lookup(VALUE hash, VALUE key);   /* nil when absent */
VALUE kx_hash_lookup2(VALUE hash, VALUE key, VALUE def);
VALUE kx_hash_fetch(VALUE hash, VALUE key);    /* [raises: KeyError "key not found"] */
VALUE kx_hash_aset(VALUE hash, VALUE key, VALUE val);
VALUE kx_hash_delete(VALUE hash, VALUE key);   /* the value, or nil */
VALUE kx_hash_delete_if(VALUE hash);           /* drops the pairs the current block is truthy for; returns hash */
VALUE kx_hash_clear(VALUE hash);
VALUE kx_hash_freeze(VALUE hash);
VALUE kx_hash_dup(VALUE hash);
VALUE kx_hash_keys(VALUE hash);
VALUE kx_hash_values(VALUE hash);
VALUE kx_hash_size(VALUE hash);
st_table *kx_hash_tbl(VALUE hash);             /* creates the table if need be */
void kx_hash_foreach(VALUE hash, int (*func)(VALUE key, VALUE val, VALUE arg), VALUE arg);
VALUE kx_check_hash_type(VALUE obj);           /* a Hash, or nil when obj has no to_hash */
extern const struct st_hash_type kx_objhash_type; /* VALUE keys by eql? and hash */

VALUE kx_range_new(VALUE beg, VALUE end, int exclude_end);
/* Begin, end and exclusion of a Range; 0 when obj is no Range. */
int kx_range_values(VALUE range, VALUE *begp, VALUE *endp, int *exclp);
/* Start and length of a Range over len elements: Qtrue, Qfalse when not a Range, Qnil out of range. */
VALUE kx_range_beg_len(VALUE range, long *begp, long *lenp, long len, int err);

VALUE kx_struct_define(const char *name, ...); /* member names, then NULL */
VALUE kx_struct_new(VALUE klass, ...);
VALUE kx_struct_aref(VALUE s, VALUE idx);
VALUE kx_struct_aset(VALUE s, VALUE idx, VALUE val);
VALUE kx_struct_getmember(VALUE s, ID id);
VALUE kx_struct_members(VALUE s);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
