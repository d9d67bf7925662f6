/* Values, immediates and the object header.
 *
 * A VALUE is one machine word: either an immediate (false, true, nil, the
 * undefined marker, a small integer or a symbol) or the address of a heap
 * object, whose first two words are the KBasic header.  Everything in this
 * header is a macro or an inline test: nothing here raises, allocates or
 * needs the interpreter lock.
 */
#ifndef KESTRIN_VALUE_H
#define KESTRIN_VALUE_H

#include <stddef.h>
#include <stdint.h>

/* Brackets the declarations of every public header: the host library is
 * built with hidden visibility and exports exactly these. */
#define KX_API_BEGIN _Pragma("GCC visibility push(default)")
#define KX_API_END _Pragma("GCC visibility pop")

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* Marks the entry points a module library exports (Init_<name>). */
#define KX_EXPORT __attribute__((visibility("default")))

typedef uintptr_t VALUE;
typedef uintptr_t ID;
typedef intptr_t SIGNED_VALUE;

/* Immediates. */
#define Qfalse ((VALUE)0)
#define Qtrue ((VALUE)2)
#define Qnil ((VALUE)4)
#define Qundef ((VALUE)6)

#define KX_FIXNUM_FLAG 0x01
#define KX_SYMBOL_FLAG 0x0e
#define KX_SPECIAL_SHIFT 8

/* The small-integer range is the word's, less the tag bit. */
#define KX_FIXNUM_MAX (INTPTR_MAX >> 1)
#define KX_FIXNUM_MIN (INTPTR_MIN >> 1)

#define KTEST(v) (((VALUE)(v) & ~Qnil) != 0)
#define NIL_P(v) ((VALUE)(v) == Qnil)
#define FIXNUM_P(v) (((SIGNED_VALUE)(v)) & KX_FIXNUM_FLAG)
#define SYMBOL_P(v) (((VALUE)(v) & 0xff) == KX_SYMBOL_FLAG)
#define IMMEDIATE_P(v) ((VALUE)(v) & 0x03)
#define SPECIAL_CONST_P(v) (IMMEDIATE_P(v) || !KTEST(v))

#define INT2FIX(i) ((VALUE)(((SIGNED_VALUE)(i)) * 2 + KX_FIXNUM_FLAG))
#define FIX2LONG(v) ((long)(((SIGNED_VALUE)(v)) >> 1))
#define FIX2ULONG(v) ((unsigned long)FIX2LONG(v))
#define FIXABLE(n) ((n) <= KX_FIXNUM_MAX && (n) >= KX_FIXNUM_MIN)
#define POSFIXABLE(n) ((n) <= KX_FIXNUM_MAX)
#define LONG2FIX(i) INT2FIX(i)

#define ID2SYM(id) ((VALUE)(((VALUE)(id)) << KX_SPECIAL_SHIFT | KX_SYMBOL_FLAG))
#define SYM2ID(v) ((ID)(((VALUE)(v)) >> KX_SPECIAL_SHIFT))

/* Object header: the first two words of every heap object. */
typedef struct KBasic {
    VALUE flags;
    VALUE klass;
} KBasic;

/* Type codes, in bits 0 to 4 of the flags word. */
enum kx_value_type {
    T_NONE = 0x00,
    T_OBJECT = 0x01,
    T_CLASS = 0x02,
    T_MODULE = 0x03,
    T_FLOAT = 0x04,
    T_STRING = 0x05,
    T_REGEXP = 0x06,
    T_ARRAY = 0x07,
    T_HASH = 0x08,
    T_STRUCT = 0x09,
    T_BIGNUM = 0x0a,
    T_FILE = 0x0b,
    T_DATA = 0x0c,
    T_MATCH = 0x0d,
    T_COMPLEX = 0x0e,
    T_RATIONAL = 0x0f,
    T_NIL = 0x11,
    T_TRUE = 0x12,
    T_FALSE = 0x13,
    T_SYMBOL = 0x14,
    T_FIXNUM = 0x15,
    T_UNDEF = 0x1b,
    T_NODE = 0x1c,
    T_ICLASS = 0x1d,
    T_ZOMBIE = 0x1e,
    T_MASK = 0x1f
};

/* Flag bits of the flags word.  Bits from KX_FL_USHIFT up belong to the
 * object's type; the collector keeps its mark bits elsewhere. */
#define KX_FLAG_TAINTED 0x100
#define KX_FLAG_UNTRUSTED 0x200
#define KX_FLAG_EXTERNAL_IVARS 0x400
#define KX_FLAG_FROZEN 0x800
#define KX_FL_USHIFT 12
#define KX_FL_USER(n) (((VALUE)1) << (KX_FL_USHIFT + (n)))

/* A class record that is some object's singleton class. */
#define KX_FL_SINGLETON KX_FL_USER(0)

#define KBASIC(obj) ((KBasic *)(obj))
#define KBASIC_CLASS(obj) (KBASIC(obj)->klass)
#define BUILTIN_TYPE(obj) ((int)(KBASIC(obj)->flags & T_MASK))

#define OBJ_FROZEN(x) (!SPECIAL_CONST_P(x) && (KBASIC(x)->flags & KX_FLAG_FROZEN))
#define OBJ_TAINTED(x) (!SPECIAL_CONST_P(x) && (KBASIC(x)->flags & KX_FLAG_TAINTED))
#define OBJ_UNTRUSTED(x) (!SPECIAL_CONST_P(x) && (KBASIC(x)->flags & KX_FLAG_UNTRUSTED))
#define OBJ_FREEZE(x) (KBASIC(x)->flags |= KX_FLAG_FROZEN)
#define OBJ_TAINT(x) (KBASIC(x)->flags |= KX_FLAG_TAINTED)
/* Copies the tainted and untrusted marks of s to x. */
#define OBJ_INFECT(x, s)                                                                      \
    do {                                                                                      \
        if (!SPECIAL_CONST_P(x) && !SPECIAL_CONST_P(s))                                       \
            KBASIC(x)->flags |= KBASIC(s)->flags & (KX_FLAG_TAINTED | KX_FLAG_UNTRUSTED);     \
    } while (0)

/* The type code of any value, immediates included.  [raises: none; gc: none; lock: any] */
static inline int kx_type(VALUE v) {
    if (IMMEDIATE_P(v)) {
        if (FIXNUM_P(v)) return T_FIXNUM;
        if (SYMBOL_P(v)) return T_SYMBOL;
        if (v == Qtrue) return T_TRUE;
        if (v == Qundef) return T_UNDEF;
    }
    else if (!KTEST(v)) {
        return v == Qnil ? T_NIL : T_FALSE;
    }
    return BUILTIN_TYPE(v);
}
#define KX_TYPE(v) kx_type((VALUE)(v))
#define KX_TYPE_P(v, t) (kx_type((VALUE)(v)) == (t))

/* Keeps a VALUE held only in a native local visible to the stack scan up
 * to this point: the variable's address escapes to an opaque function.
 * [raises: none; gc: none; lock: any] */
volatile VALUE *kx_gc_guarded_ptr(volatile VALUE *ptr);
#define KB_GC_GUARD(v) (*kx_gc_guarded_ptr(&(v)))

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
