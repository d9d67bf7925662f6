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
int kx_is_const_id(ID id);
int kx_is_instance_id(ID id);
int kx_is_local_id(ID id);
/* The name as a new String, or nil.  [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_id2str(ID id);
VALUE kx_sym_to_s(VALUE sym);             /* [raises: NoMemoryError; gc: may run; lock: held] */
/* Symbol or String.  [raises: TypeError "X is not a symbol"; gc: may run; lock: held; runs: #to_str] */
ID kx_to_id(VALUE name);

/* Definition.  Defining an existing class with another superclass raises
 * TypeError "superclass mismatch for class NAME"; a constant of that name
 * that is no class raises TypeError "NAME is not a class".  A new class is
 * announced to its superclass's inherited hook.  Block tag for the class
 * forms: [raises: TypeError, any; gc: may run; lock: held; runs: inherited,
 * an autoload of the name] */
VALUE kx_define_class(const char *name, VALUE super);
VALUE kx_define_class_under(VALUE outer, const char *name, VALUE super);
VALUE kx_define_class_id_under(VALUE outer, ID name, VALUE super);
/* Module forms.  [raises: TypeError "NAME is not a module", any; gc: may run;
 * lock: held; runs: an autoload of the name] */
VALUE kx_define_module(const char *name);
VALUE kx_define_module_under(VALUE outer, const char *name);
VALUE kx_define_module_id_under(VALUE outer, ID name);
/* Anonymous class.  [raises: TypeError for a non-class or singleton super; gc: may run; lock: held] */
VALUE kx_class_new(VALUE super);
VALUE kx_module_new(void);                /* anonymous module [raises: NoMemoryError; gc: may run; lock: held] */
/* Hierarchy reads.  Block tag: [raises: none; gc: none; lock: held] */
VALUE kx_class_superclass(VALUE klass);   /* next real class up, or nil */
VALUE kx_class_real(VALUE klass);         /* skips singletons and include records */
const char *kx_class2name(VALUE klass);   /* the path, or NULL when anonymous */
int kx_class_inherited_p(VALUE mod, VALUE arg); /* 1 when mod <= arg */
VALUE kx_mod_include_p(VALUE klass, VALUE module);
/* The path as a new String; an anonymous class's inspect text.
 * [raises: any; gc: may run; lock: held; runs: #inspect of a singleton's object] */
VALUE kx_class_name(VALUE klass);
/* The path String itself, or a new inspect text when anonymous.  [raises:
 * any; gc: may run; lock: held; runs: #inspect of a singleton's object] */
VALUE kx_class_path(VALUE klass);
VALUE kx_mod_ancestors(VALUE mod);        /* [raises: NoMemoryError; gc: may run; lock: held] */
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
void kx_define_protected_method(VALUE klass, const char *name, kx_method_func_t func, int arity);
void kx_define_method_id(VALUE klass, ID name, kx_method_func_t func, int arity);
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
void kx_alias(VALUE klass, ID new_name, ID old_name);
void kx_undef(VALUE klass, ID name);                   /* [raises: NameError when undefined; gc: none; lock: held] */
void kx_remove_method(VALUE klass, const char *name);  /* [raises: NameError when not defined here; gc: none; lock: held] */
/* Queries, no script code.  Block tag: [raises: none; gc: none; lock: held] */
kx_alloc_func_t kx_get_alloc_func(VALUE klass);
int kx_method_boundp(VALUE klass, ID id, int exclude_private);
/* Asks respond_to? when a script redefined it, else the method table and
 * respond_to_missing?.  [raises: any; gc: may run; lock: held; runs: respond_to?, respond_to_missing?] */
int kx_obj_respond_to(VALUE obj, ID id, int include_private);
int kx_respond_to(VALUE obj, ID id);       /* public methods only; as kx_obj_respond_to */
/* Arity of the method, -1 when variable, 0 when undefined.  [raises: none; gc: none; lock: held] */
int kx_method_arity(VALUE klass, ID id);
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
void kx_export_method(VALUE klass, ID name, int visibility); /* [raises: NameError; gc: none; lock: held] */

/* Constants.  Names of constants may be lower case (hidden modules).
 * Setting one names an anonymous class or module it holds; resetting one
 * warns "already initialized constant NAME".  Block tag for the setters:
 * [raises: TypeError "no class/module to define constant NAME"; gc: may run; lock: held] */
void kx_define_const(VALUE klass, const char *name, VALUE val);
void kx_define_global_const(const char *name, VALUE val);
void kx_const_set(VALUE klass, ID id, VALUE val);
/* Lookups; an autoload registered for the name requires its feature first.
 * Block tag: [raises: NameError "uninitialized constant X", LoadError, any;
 * gc: may run; lock: held; runs: the autoloaded feature, const_missing (kx_const_get)] */
VALUE kx_const_get(VALUE klass, ID id);      /* with ancestors and Object; then const_missing */
VALUE kx_const_get_at(VALUE klass, ID id);   /* this class only */
VALUE kx_const_get_from(VALUE klass, ID id); /* ancestors, not Object */
/* Tests, an autoload counting as defined.  Block tag: [raises: none; gc: none; lock: held] */
int kx_const_defined(VALUE klass, ID id);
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

/* Class variables, looked up along the ancestors. */
VALUE kx_cvar_get(VALUE klass, ID id);       /* [raises: NameError "uninitialized class variable X in Y"; gc: none; lock: held] */
/* Setters: the owning ancestor's, else klass's.  [raises: NoMemoryError; gc: none; lock: held] */
void kx_cvar_set(VALUE klass, ID id, VALUE val);
void kx_define_class_variable(VALUE klass, const char *name, VALUE val);
VALUE kx_cvar_defined(VALUE klass, ID id);   /* [raises: none; gc: none; lock: held] */

/* Global variables ("$name").  A virtual variable has a getter and a setter
 * in place of storage; a variable without a setter is read-only. */
typedef VALUE kx_gvar_getter_t(ID id, void *data);
typedef void kx_gvar_setter_t(VALUE val, ID id, void *data);
/* Definitions; the storage stays the caller's and becomes a collector root.
 * Block tag: [raises: NoMemoryError; gc: none; lock: held] */
void kx_define_variable(const char *name, VALUE *var);
void kx_define_readonly_variable(const char *name, VALUE *var);
void kx_define_virtual_variable(const char *name, kx_gvar_getter_t *getter, kx_gvar_setter_t *setter);
void kx_define_hooked_variable(const char *name, VALUE *var, kx_gvar_getter_t *getter,
                               kx_gvar_setter_t *setter);
/* Reads: nil for an unknown name.  [raises: what the getter raises; gc: as the getter; lock: held; runs: the getter] */
VALUE kx_gv_get(const char *name);
VALUE kx_gvar_get(ID id);
/* Writes.  [raises: NameError "$X is a read-only variable", what the setter
 * raises; gc: as the setter; lock: held; runs: the setter] */
VALUE kx_gv_set(const char *name, VALUE val);
VALUE kx_gvar_set(ID id, VALUE val);
/* Qtrue once the global has been assigned (nil included) or is defined with
 * storage or a getter.  [raises: none; gc: none; lock: held] */
VALUE kx_gvar_defined(ID id);

/* The standard classes and modules, set once at start-up; read them with the lock held. */
extern VALUE kx_cBasicObject, kx_cObject, kx_cModule, kx_cClass, kx_mKernel, kx_mComparable,
    kx_mEnumerable, kx_cNilClass, kx_cTrueClass, kx_cFalseClass, kx_cNumeric, kx_cInteger,
    kx_cFixnum, kx_cBignum, kx_cFloat, kx_cString, kx_cSymbol, kx_cArray, kx_cHash, kx_cRange,
    kx_cProc, kx_cMethod, kx_cData, kx_cEncoding, kx_cIO, kx_cFile, kx_cStruct, kx_cTime,
    kx_cRegexp, kx_cMatch, kx_cThread, kx_cRational, kx_cComplex, kx_cEnumerator, kx_mGC,
    kx_mObjectSpace, kx_mProcess, kx_mMath, kx_mErrno, kx_mWaitReadable, kx_mWaitWritable,
    kx_cRandom, kx_cDir, kx_mFileTest, kx_cStat;

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
