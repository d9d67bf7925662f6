/* Memory, the collector and data objects.
 *
 * The collector is a non-moving mark and sweep.  It marks registered roots,
 * global variables, the frames of running methods and, conservatively, every
 * word of the machine stack and registers: a VALUE held in a native local
 * stays alive.  VALUEs kept anywhere else in native memory must be reached
 * through a mark function or a registered root.  Free functions run at
 * sweep, without the interpreter running script code.  The scan of
 * registers spills them explicitly; it needs no frame pointers.
 *
 * Mark and free functions run inside a collection, on the collecting
 * thread, with the interpreter lock held.  They may not:
 *   - allocate objects or call anything that may (a new String, an
 *     exception, a method call): allocation during a collection is fatal;
 *   - call script code or yield to a block;
 *   - raise; the collector sweeps on (a raising free function's record is
 *     reclaimed all the same) and, the collection done, passes the first
 *     raise to the caller of the allocation or kx_gc that started it;
 *   - take or release the interpreter lock, or enter a blocking region;
 *   - start a collection (kx_gc and its kin do nothing inside one);
 *   - read other objects from a free function: they may be freed already in
 *     the same sweep.  A free function releases its own record only.
 * A mark function calls kx_gc_mark and its kin on its own VALUE fields and
 * nothing else; a free function must accept a record left half-built by an
 * allocation that failed.
 *
 * The allocators raise NoMemoryError instead of returning NULL, and may run
 * the collector first.  Setting KESTRIN_GC_STRESS=N in the environment
 * collects at every Nth object allocation (1: every one).
 *
 * Every call here needs the interpreter lock: the allocators may collect.
 * Memory from kestrin_x* belongs to the caller, who frees it with
 * kestrin_xfree.
 *
 * KESTRIN_FAIL_ALLOC=N makes the Nth allocation (objects and kestrin_xmalloc
 * and its kin alike) raise NoMemoryError "failed to allocate memory";
 * KESTRIN_COUNT_ALLOC=1 prints the number of allocations to standard error
 * at exit.  KESTRIN_CHECK=1 checks the preconditions of the interface at
 * its entry points (the lock is held, no collection is running, arguments
 * have the expected types) and aborts with a report on a failed check.
 */
#ifndef KESTRIN_GC_H
#define KESTRIN_GC_H

#include "kestrin/value.h"
#include "kestrin/st.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* Native memory; collects and retries once when malloc fails.  The n *
 * size forms also raise ArgumentError when the product overflows.  Block
 * tag: [raises: NoMemoryError; gc: may run; lock: held] */
void *kestrin_xmalloc(size_t size);
void *kestrin_xmalloc2(size_t n, size_t size);    /* n * size */
void *kestrin_xcalloc(size_t n, size_t size);
void *kestrin_xrealloc(void *ptr, size_t size);
void *kestrin_xrealloc2(void *ptr, size_t n, size_t size);
char *kestrin_strdup(const char *str);
void kestrin_xfree(void *ptr);                    /* [raises: none; gc: none; lock: any] */
#define ALLOC_N(type, n) ((type *)kestrin_xmalloc2((n), sizeof(type)))
#define ALLOC(type) ((type *)kestrin_xmalloc(sizeof(type)))
#define ZALLOC(type) ((type *)kestrin_xcalloc(1, sizeof(type)))
#define REALLOC_N(var, type, n) ((var) = (type *)kestrin_xrealloc2((void *)(var), (n), sizeof(type)))

/* A full collection now, running free functions at sweep.  Block tag:
 * [raises: what a free function raises; gc: runs; lock: held] */
void kx_gc(void);
/* Switches and counters.  Block tag: [raises: none; gc: none; lock: held] */
void kx_gc_force_recycle(VALUE obj);              /* a hint; this collector ignores it */
/* Marking, from mark functions only.  Block tag: [raises: none; gc: inside one; lock: held] */
void kx_gc_mark(VALUE obj);
void kx_gc_mark_maybe(VALUE obj);                 /* obj may be any word */
/* Roots.  The address stays the caller's; register it before storing a
 * VALUE there.  Block tag: [raises: NoMemoryError; gc: none; lock: held] */
void kx_gc_register_address(VALUE *addr);         /* a permanent root */
void kx_gc_unregister_address(VALUE *addr);
void kx_global_variable(VALUE *var);              /* the same as kx_gc_register_address */
void kx_gc_register_mark_object(VALUE obj);       /* keeps obj for the life of the process */

/* Plain data objects: a native record with its mark and free functions.
 * KX_DEFAULT_FREE frees the record with kestrin_xfree. */
typedef void (*KX_DATA_FUNC)(void *);
#define KX_DEFAULT_FREE ((KX_DATA_FUNC)-1)
#define KX_TYPED_DEFAULT_FREE KX_DEFAULT_FREE

typedef struct KData {
    KBasic basic;
    KX_DATA_FUNC dmark;
    KX_DATA_FUNC dfree;
    void *data;
} KData;

/* Typed data objects: the descriptor names the kind; unwrapping compares
 * descriptors, walking each one's parent chain. */
typedef struct kx_data_type_struct kx_data_type_t;
struct kx_data_type_struct {
    const char *wrap_struct_name;
    struct {
        KX_DATA_FUNC dmark;
        KX_DATA_FUNC dfree;
        size_t (*dsize)(const void *);
        void *reserved[2];
    } function;
    const kx_data_type_t *parent;
    void *data;
};

typedef struct KTypedData {
    KBasic basic;
    const kx_data_type_t *type;
    VALUE typed_flag; /* 1: tells a typed object from a plain one */
    void *data;
} KTypedData;

#define KDATA(obj) ((KData *)(obj))
#define KTYPEDDATA(obj) ((KTypedData *)(obj))
#define DATA_PTR(obj) (KDATA(obj)->data)
#define KTYPEDDATA_P(obj) (KTYPEDDATA(obj)->typed_flag == 1)

/* Wrap a record; the object owns it from the call on and frees it through
 * dfree at sweep, or before the raise when the object cannot be made.
 * Block tag: [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_data_object_alloc(VALUE klass, void *datap, KX_DATA_FUNC dmark, KX_DATA_FUNC dfree);
VALUE kx_data_typed_object_alloc(VALUE klass, void *datap, const kx_data_type_t *type);
/* Kind tests.  Block tag: [raises: none; gc: none; lock: any for the first, held for the second] */
int kx_typeddata_is_kind_of(VALUE obj, const kx_data_type_t *type);
/* The record of a typed object of that kind (may be NULL)
 * [raises: TypeError "wrong argument type X (expected NAME)"; gc: none; lock: held] */
void *kx_check_typeddata(VALUE obj, const kx_data_type_t *type);
void kx_check_type(VALUE obj, int type);  /* [raises: TypeError "wrong argument type X (expected Y)"; gc: none; lock: held] */

#define Data_Wrap_Struct(klass, mark, free, sval) \
    kx_data_object_alloc((klass), (sval), (KX_DATA_FUNC)(mark), (KX_DATA_FUNC)(free))
#define TypedData_Wrap_Struct(klass, type, sval) kx_data_typed_object_alloc((klass), (sval), (type))
#define Data_Get_Struct(obj, type, sval) \
    do { kx_check_type((obj), T_DATA); (sval) = (type *)DATA_PTR(obj); } while (0)
#define TypedData_Get_Struct(obj, type, data_type, sval) \
    ((sval) = (type *)kx_check_typeddata((obj), (data_type)))

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
