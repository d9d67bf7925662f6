/* Heap object records and the generic object operations.
 *
 * Every heap object lives in one fixed-stride slot of a heap region and
 * starts with a KBasic header.  Modules may read the fields of these records
 * directly and may write the class word (0 hides an object from scripts).
 *
 * Tags (see kestrin.h): [raises: ...] lists what a call may raise; [gc: may
 * run] marks calls that allocate and so may run the collector; [runs: ...]
 * names the script methods a call invokes.  Every call here needs the
 * interpreter lock.  Returned C strings are the class's own name buffers,
 * valid while the class lives; the caller frees nothing.
 */
#ifndef KESTRIN_OBJECT_H
#define KESTRIN_OBJECT_H

#include "kestrin/value.h"
#include "kestrin/st.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* Plain object: instance variables in ivptr, indexed by the class's
 * iv_index_tbl.  KX_OBJECT_EMBED is never set by this interpreter. */
#define KX_OBJECT_EMBED KX_FL_USER(1)
typedef struct KObject {
    KBasic basic;
    long numiv;
    VALUE *ivptr;
    st_table *iv_index_tbl;
} KObject;

/* Class and module records.  KClassExt holds the superclass, the class-level
 * instance variables (class variables too) and the constants. */
typedef struct KClassExt {
    VALUE super;
    st_table *iv_tbl;
    st_table *const_tbl;
} KClassExt;

typedef struct KClass {
    KBasic basic;
    KClassExt *ptr;
    st_table *m_tbl;       /* ID -> kx_method_entry* */
    st_table *iv_index_tbl; /* ID -> slot index of instances' ivars */
} KClass;

#define KCLASS(obj) ((KClass *)(obj))
#define KCLASS_SUPER(c) (KCLASS(c)->ptr->super)

typedef struct KFloat {
    KBasic basic;
    double float_value;
} KFloat;
#define KFLOAT(obj) ((KFloat *)(obj))
#define KFLOAT_VALUE(v) (KFLOAT(v)->float_value)

/* Big integers: magnitude as little-endian 32-bit digits, sign in the
 * flags (KX_BIGNUM_SIGN set for zero and positive values). */
typedef uint32_t BDIGIT;
#define KX_BIGNUM_SIGN KX_FL_USER(1)
#define KX_BIGNUM_EMBED KX_FL_USER(2)
typedef struct KBignum {
    KBasic basic;
    long len;
    BDIGIT *digits;
} KBignum;
#define KBIGNUM(obj) ((KBignum *)(obj))
#define KBIGNUM_LEN(b) (KBIGNUM(b)->len)
#define KBIGNUM_DIGITS(b) (KBIGNUM(b)->digits)
#define KBIGNUM_POSITIVE_P(b) ((KBASIC(b)->flags & KX_BIGNUM_SIGN) != 0)

/* Struct instances: members in ptr.  The embedded count (flags bits under
 * KX_STRUCT_EMBED_LEN_MASK) is always 0 here. */
#define KX_STRUCT_EMBED_LEN_MASK (KX_FL_USER(1) | KX_FL_USER(2))
#define KX_STRUCT_EMBED_LEN_SHIFT (KX_FL_USHIFT + 1)
#define KX_STRUCT_EMBED_LEN(s) \
    ((long)((KBASIC(s)->flags & KX_STRUCT_EMBED_LEN_MASK) >> KX_STRUCT_EMBED_LEN_SHIFT))
typedef struct KStruct {
    KBasic basic;
    long len;
    VALUE *ptr;
} KStruct;
#define KSTRUCT(obj) ((KStruct *)(obj))

/* Parse nodes: node type in bits 8 to 14, line number from bit 15 up. */
#define KX_NODE_TYPESHIFT 8
#define KX_NODE_TYPEMASK (((VALUE)0x7f) << KX_NODE_TYPESHIFT)
#define KX_NODE_TYPE(n) ((int)((KBASIC(n)->flags & KX_NODE_TYPEMASK) >> KX_NODE_TYPESHIFT))
#define KX_NODE_LSHIFT (KX_NODE_TYPESHIFT + 7)
#define KX_NODE_LINE(n) ((int)(KBASIC(n)->flags >> KX_NODE_LSHIFT))
typedef struct KNode {
    KBasic basic; /* klass: unused, 0 */
    VALUE u1;
    VALUE u2;
    VALUE u3;
} KNode;
#define KNODE(obj) ((KNode *)(obj))

/* Generic object operations. */
/* The real class, not a singleton or include record.  [raises: none; gc: none; lock: held] */
VALUE kx_obj_class(VALUE obj);
/* The class word, immediates mapped to their classes.  [raises: none; gc: none; lock: held] */
VALUE kx_class_of(VALUE obj);
/* Made on first use; nil, true and false answer their classes.
 * [raises: TypeError "can't define singleton" for other immediates, Floats, Bignums; gc: may run; lock: held] */
VALUE kx_singleton_class(VALUE obj);
/* Name of kx_obj_class, or NULL when anonymous.  [raises: none; gc: none; lock: held] */
const char *kx_obj_classname(VALUE obj);
/* Ancestry test, no script code.  [raises: TypeError "class or module required"; gc: none; lock: held] */
VALUE kx_obj_is_kind_of(VALUE obj, VALUE klass);
/* Exact class test.  [raises: TypeError "class or module required"; gc: none; lock: held] */
VALUE kx_obj_is_instance_of(VALUE obj, VALUE klass);
/* Runs the allocator.  [raises: TypeError "allocator undefined for X"; gc: may run; lock: held] */
VALUE kx_obj_alloc(VALUE klass);
/* Allocate, copy ivars, initialize_copy.  [raises: any; gc: may run; lock: held; runs: #initialize_copy] */
VALUE kx_obj_dup(VALUE obj);
/* Dup plus frozen state and singleton class.  [raises: any; gc: may run; lock: held; runs: #initialize_copy] */
VALUE kx_obj_clone(VALUE obj);
/* Private initialize, passing the block.  [raises: any; gc: may run; lock: held; runs: #initialize] */
void kx_obj_call_init(VALUE obj, int argc, const VALUE *argv);
/* Class#new.  [raises: any; gc: may run; lock: held; runs: allocate, #initialize] */
VALUE kx_class_new_instance(int argc, const VALUE *argv, VALUE klass);
/* Also freezes a singleton class.  [raises: SecurityError at level 4; gc: none; lock: held] */
VALUE kx_obj_freeze(VALUE obj);
void kx_check_frozen(VALUE obj);          /* [raises: RuntimeError "can't modify frozen %s"; gc: none; lock: held] */
/* Taint and trust marks; the setters refuse frozen objects.
 * Block tag: [raises: RuntimeError when frozen (setters); gc: none; lock: held] */
VALUE kx_obj_taint(VALUE obj);
VALUE kx_obj_untaint(VALUE obj);
VALUE kx_obj_tainted(VALUE obj);
/* Object id as an Integer.  [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_obj_id(VALUE obj);
/* to_s, or the default form when to_s gives no String.  [raises: any; gc: may run; lock: held; runs: #to_s] */
VALUE kx_obj_as_string(VALUE obj);
/* inspect as a String.  [raises: any; gc: may run; lock: held; runs: #inspect] */
VALUE kx_inspect(VALUE obj);
/* obj.hash as an Integer.  [raises: any; gc: may run; lock: held; runs: #hash, #to_int] */
VALUE kx_hash(VALUE obj);

/* Instance variables.  Names may lack the "@" sigil: such variables are
 * hidden from scripts.  Objects other than T_OBJECT and classes keep theirs in
 * a side table and carry KX_FLAG_EXTERNAL_IVARS. */
/* Readers: nil when unset.  Block tag: [raises: none; gc: none; lock: held] */
VALUE kx_ivar_get(VALUE obj, ID name);
VALUE kx_ivar_defined(VALUE obj, ID name);
VALUE kx_iv_get(VALUE obj, const char *name);
VALUE kx_attr_get(VALUE obj, ID name);
size_t kx_generic_ivar_memsize(VALUE obj);
/* Writers.  Block tag: [raises: RuntimeError when frozen, ArgumentError for
 * immediates, NoMemoryError; gc: none; lock: held] */
VALUE kx_ivar_set(VALUE obj, ID name, VALUE val);
VALUE kx_iv_set(VALUE obj, const char *name, VALUE val);
void kx_copy_generic_ivar(VALUE dest, VALUE src);
/* Array of Symbols of the names with "@".  [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_obj_instance_variables(VALUE obj);

/* Safe level and taint checks. */
int kx_safe_level(void);                  /* [raises: none; gc: none; lock: held] */
void kx_secure(int level);                /* [raises: SecurityError when the level is >= level; gc: none; lock: held] */
void kx_check_safe_obj(VALUE obj);        /* [raises: SecurityError for tainted objects at level > 0; gc: none; lock: held] */

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
