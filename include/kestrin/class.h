/* Classes, modules, methods, constants and variables.
 *
 * Native methods are registered with an arity: 0 to 7 fixed arguments, the
 * function taking the receiver first and then the arguments, or -1, the
 * function taking (argc, argv, self).  The dispatcher checks fixed arities
 * and raises ArgumentError "wrong number of arguments (N for M)".
 *
 * Definitions may run the collector; lookups do not.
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
ID kx_intern(const char *name);
ID kx_intern2(const char *name, long len);
ID kx_intern_str(VALUE str);
const char *kx_id2name(ID id);            /* NULL for an ID that has no name */
VALUE kx_id2str(ID id);                   /* the name as a new String, or nil */
VALUE kx_id2sym(ID id);
ID kx_sym2id(VALUE sym);
ID kx_to_id(VALUE name);                  /* Symbol or String [raises: TypeError] */
VALUE kx_sym_to_s(VALUE sym);
int kx_is_const_id(ID id);
int kx_is_instance_id(ID id);
int kx_is_local_id(ID id);

/* Definition.  Defining an existing class with another superclass raises
 * TypeError "superclass mismatch for class NAME". */
VALUE kx_define_class(const char *name, VALUE super);
VALUE kx_define_class_under(VALUE outer, const char *name, VALUE super);
VALUE kx_define_class_id_under(VALUE outer, ID name, VALUE super);
VALUE kx_define_module(const char *name);
VALUE kx_define_module_under(VALUE outer, const char *name);
VALUE kx_define_module_id_under(VALUE outer, ID name);
VALUE kx_class_new(VALUE super);          /* anonymous class */
VALUE kx_module_new(void);                /* anonymous module */
VALUE kx_class_superclass(VALUE klass);   /* next real class up, or nil */
VALUE kx_class_real(VALUE klass);         /* skips singletons and include records */
VALUE kx_class_name(VALUE klass);         /* the path as a String; an anonymous class's inspect text */
const char *kx_class2name(VALUE klass);
VALUE kx_class_path(VALUE klass);
VALUE kx_mod_ancestors(VALUE mod);
int kx_class_inherited_p(VALUE mod, VALUE arg); /* 1 when mod <= arg */
void kx_include_module(VALUE klass, VALUE module);  /* calls module.included(klass) */
void kx_extend_object(VALUE obj, VALUE module);     /* calls module.extended(obj) */
VALUE kx_mod_include_p(VALUE klass, VALUE module);

/* Methods. */
void kx_define_method(VALUE klass, const char *name, kx_method_func_t func, int arity);
void kx_define_private_method(VALUE klass, const char *name, kx_method_func_t func, int arity);
void kx_define_protected_method(VALUE klass, const char *name, kx_method_func_t func, int arity);
void kx_define_singleton_method(VALUE obj, const char *name, kx_method_func_t func, int arity);
void kx_define_module_function(VALUE module, const char *name, kx_method_func_t func, int arity);
void kx_define_global_function(const char *name, kx_method_func_t func, int arity);
void kx_define_method_id(VALUE klass, ID name, kx_method_func_t func, int arity);
void kx_define_alias(VALUE klass, const char *new_name, const char *old_name);
void kx_alias(VALUE klass, ID new_name, ID old_name);  /* [raises: NameError] */
void kx_undef_method(VALUE klass, const char *name);   /* lookup stops here with NoMethodError */
void kx_undef(VALUE klass, ID name);                   /* [raises: NameError when undefined] */
void kx_remove_method(VALUE klass, const char *name);
void kx_define_attr(VALUE klass, const char *name, int read, int write);
void kx_define_alloc_func(VALUE klass, kx_alloc_func_t func);
void kx_undef_alloc_func(VALUE klass);   /* allocate raises TypeError "allocator undefined for X" */
kx_alloc_func_t kx_get_alloc_func(VALUE klass);
int kx_method_boundp(VALUE klass, ID id, int exclude_private);
int kx_obj_respond_to(VALUE obj, ID id, int include_private);
int kx_respond_to(VALUE obj, ID id);
int kx_method_arity(VALUE klass, ID id);   /* arity of the method, -1 when variable */

/* Visibility of a defined method, as Module#public and #private set it. */
#define KX_METHOD_PUBLIC 0
#define KX_METHOD_PRIVATE 1
#define KX_METHOD_PROTECTED 2
void kx_export_method(VALUE klass, ID name, int visibility); /* [raises: NameError] */

/* Constants.  Names of constants may be lower case (hidden modules). */
void kx_define_const(VALUE klass, const char *name, VALUE val);
void kx_define_global_const(const char *name, VALUE val);
void kx_const_set(VALUE klass, ID id, VALUE val);
VALUE kx_const_get(VALUE klass, ID id);      /* with ancestors, Object and autoload [raises: NameError] */
VALUE kx_const_get_at(VALUE klass, ID id);   /* this class only, autoload included */
VALUE kx_const_get_from(VALUE klass, ID id); /* ancestors, not Object */
int kx_const_defined(VALUE klass, ID id);
int kx_const_defined_at(VALUE klass, ID id);
VALUE kx_const_remove(VALUE klass, ID id);
VALUE kx_path2class(const char *path);       /* "A::B" [raises: ArgumentError "undefined class/module A::B", TypeError] */
VALUE kx_path_to_class(VALUE path);
/* Registers an autoload: the first look-up of name under klass requires feature. */
void kx_autoload(VALUE klass, ID name, const char *feature);

/* Class variables. */
VALUE kx_cvar_get(VALUE klass, ID id);       /* [raises: NameError] */
void kx_cvar_set(VALUE klass, ID id, VALUE val);
VALUE kx_cvar_defined(VALUE klass, ID id);
void kx_define_class_variable(VALUE klass, const char *name, VALUE val);

/* Global variables ("$name").  A virtual variable has a getter and a setter
 * in place of storage. */
typedef VALUE kx_gvar_getter_t(ID id, void *data);
typedef void kx_gvar_setter_t(VALUE val, ID id, void *data);
void kx_define_variable(const char *name, VALUE *var);          /* storage; a collector root */
void kx_define_readonly_variable(const char *name, VALUE *var);
void kx_define_virtual_variable(const char *name, kx_gvar_getter_t *getter, kx_gvar_setter_t *setter);
void kx_define_hooked_variable(const char *name, VALUE *var, kx_gvar_getter_t *getter,
                               kx_gvar_setter_t *setter);
VALUE kx_gv_get(const char *name);
VALUE kx_gv_set(const char *name, VALUE val);
VALUE kx_gvar_get(ID id);
VALUE kx_gvar_set(ID id, VALUE val);

/* The standard classes and modules. */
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
