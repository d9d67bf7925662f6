/* Classes, modules, methods, constants and variables.
 *
 * Native methods are registered with an arity: 0 to 7 fixed arguments, the
 * function taking the receiver first and then the arguments, or -1, the
 * function taking (argc, argv, self).  The dispatcher checks fixed arities
 * and raises ArgumentError "wrong number of arguments (N for M)".
 *
 * Definitions may run the collector; lookups do not, except where a
 * constant lookup triggers an autoload, which requires a feature and so runs
 * anything.  Every call here needs the interpreter lock.  Names passed in
 * are copied (interned); returned C strings are the interpreter's, valid for
 * the life of the process (symbol names) or of the class (class names).
 */
#ifndef KESTRIN_CLASS_H
#define KESTRIN_CLASS_H

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* A native method or allocator, cast to this generic type for registration;
 * the dispatcher calls it through the exact type its arity names. */
#ifdef __cplusplus
typedef VALUE (*kx_method_func_t)(...);
#else
typedef VALUE (*kx_method_func_t)();
#endif
#define KX_METHOD_FUNC(f) ((kx_method_func_t)(void (*)(void))(f))

/* What an allocator registered with kx_define_alloc_func returns: a fresh
 * object of klass. */
typedef VALUE (*kx_alloc_func_t)(VALUE klass);

/* Interned names.  IDs up to KX_ID_LAST_OPERATOR name operators; any other
 * ID carries its kind in its low KX_ID_SCOPE_SHIFT bits. */
#define KX_ID_SCOPE_SHIFT 3
#define KX_ID_SCOPE_MASK 0x07
#define KX_ID_LOCAL 0x00
#define KX_ID_INSTANCE 0x01
#define KX_ID_GLOBAL 0x03
#define KX_ID_ATTRSET 0x04
#define KX_ID_CONST 0x05
#define KX_ID_CLASS 0x06
#define KX_ID_JUNK 0x07
#define KX_ID_LAST_OPERATOR 163
/* Interning keeps names in native memory, never as objects.  Block tag:
 * [raises: NoMemoryError; gc: none; lock: held] */
ID kx_intern(const char *name);
ID kx_intern2(const char *name, long len);
ID kx_intern_str(VALUE str);              /* str must be a String */
/* Name tests and conversions.  Block tag: [raises: none; gc: none; lock: held] */
const char *kx_id2name(ID id);            /* NULL for an ID that has no name */
VALUE kx_id2sym(ID id);
ID kx_sym2id(VALUE sym);
/* The name as a new String, or nil.  [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_id2str(ID id);
VALUE kx_sym_to_s(VALUE sym);             /* [raises: NoMemoryError; gc: may run; lock: held] */

/* Definition.  Defining an existing class with another superclass raises
 * TypeError "superclass mismatch for class NAME"; a constant of that name
 * that is no class raises TypeError "NAME is not a class".  A new class is
 * announced to its superclass's inherited hook.  Block tag for the class
 * forms: [raises: TypeError, any; gc: may run; lock: held; runs: inherited,
 * an autoload of the name] */
VALUE kx_define_class(const char *name, VALUE super);
VALUE kx_define_class_under(VALUE outer, const char *name, VALUE super);
/* Module forms.  [raises: TypeError "NAME is not a module", any; gc: may run;
 * lock: held; runs: an autoload of the name] */
VALUE kx_define_module(const char *name);
VALUE kx_define_module_under(VALUE outer, const char *name);
/* Hierarchy reads.  Block tag: [raises: none; gc: none; lock: held] */
VALUE kx_class_superclass(VALUE klass);   /* next real class up, or nil */
const char *kx_class2name(VALUE klass);   /* the path, or NULL when anonymous */
int kx_class_inherited_p(VALUE mod, VALUE arg); /* 1 when mod <= arg */
/* The path as a new String; an anonymous class's inspect text.
 * [raises: any; gc: may run; lock: held; runs: #inspect of a singleton's object] */
VALUE kx_class_name(VALUE klass);
/* Calls module.included(klass).  [raises: TypeError, RuntimeError when frozen, any; gc: may run; lock: held; runs: included] */
void kx_include_module(VALUE klass, VALUE module);
/* Calls module.extended(obj).  [raises: TypeError, RuntimeError when frozen, any; gc: may run; lock: held; runs: extended] */
void kx_extend_object(VALUE obj, VALUE module);

/* Methods.  Definitions replace an existing entry of the class and run no
 * hook; "initialize" and "initialize_copy" are always private.  An arity
 * outside -1..7 is a bug (kx_bug aborts).  Block tag for the definitions
 * and removals: [raises: RuntimeError when klass is frozen, TypeError "no
 * class to add method"; gc: none; lock: held] */
void kx_define_method(VALUE klass, const char *name, kx_method_func_t func, int arity);
void kx_define_private_method(VALUE klass, const char *name, kx_method_func_t func, int arity);
void kx_undef_method(VALUE klass, const char *name);   /* lookup stops here with NoMethodError */
void kx_define_attr(VALUE klass, const char *name, int read, int write);
void kx_undef_alloc_func(VALUE klass);   /* allocate raises TypeError "allocator undefined for X" */
/* Forms that may make a singleton class.  [raises: as above, TypeError
 * "can't define singleton"; gc: may run; lock: held] */
void kx_define_alloc_func(VALUE klass, kx_alloc_func_t func); /* defines klass.allocate */
void kx_define_singleton_method(VALUE obj, const char *name, kx_method_func_t func, int arity);
void kx_define_module_function(VALUE module, const char *name, kx_method_func_t func, int arity); /* private plus singleton */
void kx_define_global_function(const char *name, kx_method_func_t func, int arity); /* a Kernel module function */
/* Registration tables: one record per method, defined in table order by
 * the one-method form of the same name (so "initialize" stays private), so
 * an alias registered after a table sees its entries.  count is the number
 * of records (std::size of a static table); the table is read only during
 * the call.  Block tag: [raises: RuntimeError when the target is frozen,
 * TypeError; gc: none, may run for the singleton and module-function forms;
 * lock: held] */
typedef struct kx_method_def {
    const char *name;
    kx_method_func_t func;  /* KX_METHOD_FUNC(f) */
    int arity;
} kx_method_def;
void kx_define_methods(VALUE klass, const kx_method_def *defs, size_t count);
void kx_define_private_methods(VALUE klass, const kx_method_def *defs, size_t count);
void kx_define_singleton_methods(VALUE obj, const kx_method_def *defs, size_t count);
void kx_define_module_functions(VALUE module, const kx_method_def *defs, size_t count);
/* Aliases copy the entry found by lookup.  [raises: NameError when old_name is undefined; gc: none; lock: held] */
void kx_define_alias(VALUE klass, const char *new_name, const char *old_name);
/* Queries, no script code.  Block tag: [raises: none; gc: none; lock: held] */
kx_alloc_func_t kx_get_alloc_func(VALUE klass);
int kx_method_boundp(VALUE klass, ID id, int exclude_private);
/* Asks respond_to? when a script redefined it, else the method table and
 * respond_to_missing?.  [raises: any; gc: may run; lock: held; runs: respond_to?, respond_to_missing?] */
int kx_respond_to(VALUE obj, ID id);       /* public methods only; as kx_obj_respond_to */
/* Whether id, looked up from klass, finds the native method func itself (not
 * a redefinition, attribute, alias of another function or undef), so a
 * caller may do that method's work without dispatch.  [raises: none; gc: none; lock: held] */
int kx_method_is_native(VALUE klass, ID id, kx_method_func_t func);
/* Changes whenever a method or allocator is defined, removed, undefined or
 * made public or private, or a module is included, anywhere: a lookup's
 * answer (kx_get_alloc_func's too) may be kept for as long as this stays the same.  [raises: none; gc: none; lock: held] */
unsigned long kx_method_serial(void);

/* Visibility of a defined method, as Module#public and #private set it. */
#define KX_METHOD_PUBLIC 0
#define KX_METHOD_PRIVATE 1
#define KX_METHOD_PROTECTED 2

/* Constants.  Names of constants may be lower case (hidden modules).
 * Setting one names an anonymous class or module it holds; resetting one
 * warns "already initialized constant NAME".  Block tag for the setters:
 * [raises: TypeError "no class/module to define constant NAME"; gc: may run; lock: held] */
void kx_define_const(VALUE klass, const char *name, VALUE val);
void kx_const_set(VALUE klass, ID id, VALUE val);
/* Lookups; an autoload registered for the name requires its feature first.
 * Block tag: [raises: NameError "uninitialized constant X", LoadError, any;
 * gc: may run; lock: held; runs: the autoloaded feature, const_missing (kx_const_get)] */
VALUE kx_const_get(VALUE klass, ID id);      /* with ancestors and Object; then const_missing */
VALUE kx_const_get_at(VALUE klass, ID id);   /* this class only */
/* Tests, an autoload counting as defined.  Block tag: [raises: none; gc: none; lock: held] */
int kx_const_defined(VALUE klass, ID id);
/* Tests, an autoload counting as defined.  [raises: none; gc: none; lock: held] */
int kx_const_defined_at(VALUE klass, ID id);
VALUE kx_const_remove(VALUE klass, ID id);   /* the value [raises: NameError "constant X::Y not defined"; gc: none; lock: held] */
/* "A::B", each part looked up (autoloads included) in the one before.
 * [raises: ArgumentError "undefined class/module A::B", TypeError "A::B does
 * not refer to class/module", any; gc: may run; lock: held; runs: autoloads, #to_str of path] */
VALUE kx_path2class(const char *path);
VALUE kx_path_to_class(VALUE path);
/* Registers an autoload: the first look-up of name under klass requires
 * feature (copied).  [raises: none; gc: none; lock: held] */
void kx_autoload(VALUE klass, ID name, const char *feature);

/* Global variables ("$name").  A virtual variable has a getter and a setter
 * in place of storage; a variable without a setter is read-only. */
typedef VALUE kx_gvar_getter_t(ID id, void *data);
typedef void kx_gvar_setter_t(VALUE val, ID id, void *data);
/* Reads: nil for an unknown name.  [raises: what the getter raises; gc: as the getter; lock: held; runs: the getter] */
VALUE kx_gv_get(const char *name);

/* The standard classes and modules, set once at start-up; read them with the lock held. */
extern VALUE kx_cObject, kx_mComparable, kx_mEnumerable, kx_cNilClass, kx_cTrueClass, kx_cFalseClass,
    kx_cNumeric, kx_cInteger, kx_cFixnum, kx_cBignum, kx_cFloat, kx_cString, kx_cArray, kx_cHash, kx_cData,
    kx_cIO, kx_cFile, kx_cTime, kx_cRational, kx_mErrno, kx_mWaitReadable, kx_mWaitWritable, kx_cDir,
    kx_mFileTest;

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
