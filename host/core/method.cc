// Defining, aliasing, hiding and querying methods; allocators.
#include <cstring>

#include "gc/gc_internal.h"
#include "vm/vm_internal.h"
#include "core/core_internal.h"

namespace {

using namespace kx;

// Implements the native interface for adding, aliasing, hiding, removing and querying methods, and
// for setting how a class allocates its instances. Each way of adding a method builds a
// MethodEntry and hands it to add_method, while queries go through method_lookup, which also sees
// inherited entries. Code that changes or deletes an entry in place must clear the method caches
// itself. Allocators are stored on the class as a hidden variable and reached from scripts through
// a generated allocate method. init_method has to run first, because the IDs used here are zero
// until then.
ID id_allocate, id_method_added, id_respond_to, id_respond_to_missing;

void define(VALUE klass, ID mid, kx_method_func_t func, int arity, int visibility) {
    // Arity -1 selects the argc/argv form and 0 to 7 a fixed parameter count. Anything else is a
    // mistake in native code, so it ends in kx_bug and not in a script exception.
    if (arity < -1 || arity > 7) kx_bug("arity out of range: %d for -1..7", arity);
    MethodEntry me;
    me.func = func;
    me.arity = arity;
    me.visibility = visibility;
    add_method(klass, mid, me);
}

// Looks in the class's own table only and returns null for an inherited method. The pointer leads
// to the stored entry, so writing through it changes the method itself.
MethodEntry *own_entry(VALUE klass, ID mid) {
    st_data_t val;
    if (KCLASS(klass)->m_tbl && st_lookup(KCLASS(klass)->m_tbl, mid, &val))
        return reinterpret_cast<MethodEntry *>(val);
    return nullptr;
}

// The body of every generated allocate. It looks the allocator up at call time, so a later
// kx_define_alloc_func or kx_undef_alloc_func takes effect without redefining allocate.
VALUE allocator_trampoline(VALUE klass) {
    kx_alloc_func_t fn = kx_get_alloc_func(klass);
    if (!fn) {
        VALUE real = kx_class_real(klass);
        kx_raise(kx_eTypeError, "allocator undefined for %li", kx_class_path(real));
    }
    return fn(klass);
}

// Allocators are kept beside the method table under a hidden name.
ID id_alloc_func;

}  // namespace

namespace kx {

void init_method() {
    id_allocate = kx_intern("allocate");
    id_method_added = kx_intern("method_added");
    id_respond_to = kx_intern("respond_to?");
    id_respond_to_missing = kx_intern("respond_to_missing?");
    // The name lacks the leading "@", so instance_variable_get and its relatives, which check the
    // form of the name first, refuse it.
    id_alloc_func = kx_intern("__alloc_func__");
}

void define_alloc(VALUE klass, kx_alloc_func_t fn) { kx_define_alloc_func(klass, fn); }

}  // namespace kx

extern "C" {

// Public whatever the name; the rule that keeps initialize private is applied by kx_define_method,
// not here.
void kx_define_method_id(VALUE klass, ID mid, kx_method_func_t func, int arity) {
    define(klass, mid, func, arity, KX_METHOD_PUBLIC);
}

void kx_define_method(VALUE klass, const char *name, kx_method_func_t func, int arity) {
    ID mid = kx_intern(name);
    // initialize and initialize_copy are always private.
    bool priv = std::strcmp(name, "initialize") == 0 || std::strcmp(name, "initialize_copy") == 0;
    define(klass, mid, func, arity, priv ? KX_METHOD_PRIVATE : KX_METHOD_PUBLIC);
}

void kx_define_private_method(VALUE klass, const char *name, kx_method_func_t func, int arity) {
    define(klass, kx_intern(name), func, arity, KX_METHOD_PRIVATE);
}

void kx_define_protected_method(VALUE klass, const char *name, kx_method_func_t func, int arity) {
    define(klass, kx_intern(name), func, arity, KX_METHOD_PROTECTED);
}

void kx_define_singleton_method(VALUE obj, const char *name, kx_method_func_t func, int arity) {
    define(kx_singleton_class(obj), kx_intern(name), func, arity, KX_METHOD_PUBLIC);
}

// Stores two independent entries, a private one in the module and a public one on its singleton
// class. Redefining one later leaves the other as it was.
void kx_define_module_function(VALUE module, const char *name, kx_method_func_t func, int arity) {
    kx_define_private_method(module, name, func, arity);
    kx_define_singleton_method(module, name, func, arity);
}

void kx_define_global_function(const char *name, kx_method_func_t func, int arity) {
    kx_define_module_function(kx_mKernel, name, func, arity);
}

void kx_alias(VALUE klass, ID new_id, ID old_id) {
    VALUE found_in;
    const MethodEntry *me = method_lookup(klass, old_id, &found_in);
    if (!me) {
        // A module has no superclass leading to Object, so a name such as to_s is looked up there
        // separately before the alias is refused.
        if (BUILTIN_TYPE(klass) == T_MODULE) me = method_lookup(kx_cObject, old_id, &found_in);
        if (!me)
            kx_name_error(old_id, "undefined method `%li' for %s `%s'", kx_id2str(old_id),
                          BUILTIN_TYPE(klass) == T_MODULE ? "module" : "class", kx_class2name(klass));
    }
    // Copied by value, so the new name keeps this body even if the old name is later redefined or
    // removed.
    MethodEntry copy = *me;
    add_method(klass, new_id, copy);
}

void kx_define_alias(VALUE klass, const char *new_name, const char *old_name) {
    kx_alias(klass, kx_intern(new_name), kx_intern(old_name));
}

// Adds an Undefined entry that stops lookup at this class, so a superclass's method of that name
// no longer shows. Unlike kx_undef it does not check that the method exists.
void kx_undef_method(VALUE klass, const char *name) {
    MethodEntry me;
    me.kind = MethodKind::Undefined;
    add_method(klass, kx_intern(name), me);
}

void kx_undef(VALUE klass, ID id) {
    if (!method_lookup(klass, id, nullptr))
        kx_name_error(id, "undefined method `%li' for %s `%s'", kx_id2str(id),
                      BUILTIN_TYPE(klass) == T_MODULE ? "module" : "class", kx_class2name(klass));
    MethodEntry me;
    me.kind = MethodKind::Undefined;
    add_method(klass, id, me);
}

// Deletes only the class's own entry, after which an inherited method of the same name becomes
// visible again. A name that is merely inherited raises NameError.
void kx_remove_method(VALUE klass, const char *name) {
    ID id = kx_intern(name);
    st_data_t key = id, val;
    if (!st_delete(KCLASS(klass)->m_tbl, &key, &val))
        kx_name_error(id, "method `%s' not defined in %s", name, kx_class2name(klass));
    delete reinterpret_cast<MethodEntry *>(val);
    // Needed after the delete, since a cached lookup could still point to the freed entry.
    kx::clear_method_cache_all();
}

// Creates accessors without a native function: the entry holds just its kind and the variable's
// ID. With name "size" and both flags set, size reads @size and size= writes it.
void kx_define_attr(VALUE klass, const char *name, int read, int write) {
    ID ivar = kx_intern((std::string("@") + name).c_str());
    if (read) {
        MethodEntry me;
        me.kind = MethodKind::AttrReader;
        me.attr_id = ivar;
        add_method(klass, kx_intern(name), me);
    }
    if (write) {
        MethodEntry me;
        me.kind = MethodKind::AttrWriter;
        me.attr_id = ivar;
        add_method(klass, kx_intern((std::string(name) + "=").c_str()), me);
    }
}

void kx_define_alloc_func(VALUE klass, kx_alloc_func_t func) {
    kx_check_frozen(klass);
    // The function pointer is wrapped in a data object to fit into a variable; it has no mark or
    // free function because it owns nothing. A null func is stored as Qfalse, the same mark
    // kx_undef_alloc_func leaves.
    kx_ivar_set(klass, id_alloc_func, func ? kx_data_object_alloc(0, reinterpret_cast<void *>(func), nullptr, nullptr) : Qfalse);
    define(kx_singleton_class(klass), id_allocate, KX_METHOD_FUNC(allocator_trampoline), 0, KX_METHOD_PUBLIC);
}

void kx_undef_alloc_func(VALUE klass) {
    kx_check_frozen(klass);
    kx_ivar_set(klass, id_alloc_func, Qfalse);
    kx::clear_method_cache_all();  // allocate answers differently now
}

kx_alloc_func_t kx_get_alloc_func(VALUE klass) {
    KX_API_NO_RAISE();
    // The end of the chain is reported as Qnil, which is turned into 0 here so that the loop's
    // test can stop on it.
    for (VALUE c = kx_class_real(klass); c; c = kx_class_superclass(c) == Qnil ? 0 : kx_class_superclass(c)) {
        VALUE holder = kx_ivar_get(c, id_alloc_func);
        // Qfalse and nil mean different things: Qfalse says allocation is forbidden from here down
        // and ends the search, while nil says this class has no entry and the superclass is asked.
        if (holder == Qfalse) return nullptr;
        if (!NIL_P(holder)) return reinterpret_cast<kx_alloc_func_t>(DATA_PTR(holder));
    }
    return nullptr;
}

int kx_method_boundp(VALUE klass, ID id, int exclude_private) {
    KX_API_NO_RAISE();
    const MethodEntry *me = method_lookup(klass, id, nullptr);
    if (!me) return 0;
    return !(exclude_private && me->visibility == KX_METHOD_PRIVATE);
}

int kx_obj_respond_to(VALUE obj, ID id, int include_private) {
    VALUE klass = kx_class_of(obj);
    const MethodEntry *rt = method_lookup(klass, id_respond_to, nullptr);
    // An owner other than Kernel means the class has its own respond_to?, which then decides
    // alone. Otherwise the steps below give the default answer without a script call.
    if (rt && rt->owner != kx_mKernel)
        return KTEST(kx_funcall(obj, id_respond_to, 2, ID2SYM(id), include_private ? Qtrue : Qfalse));
    if (kx_method_boundp(klass, id, !include_private)) return 1;
    const MethodEntry *rtm = method_lookup(klass, id_respond_to_missing, nullptr);
    // Kernel's own version always returns false, so it is called only when overridden.
    if (rtm && rtm->owner != kx_mKernel)
        return KTEST(kx_funcall(obj, id_respond_to_missing, 2, ID2SYM(id), include_private ? Qtrue : Qfalse));
    return 0;
}

int kx_respond_to(VALUE obj, ID id) { return kx_obj_respond_to(obj, id, 0); }

int kx_method_arity(VALUE klass, ID id) {
    KX_API_NO_RAISE();
    const MethodEntry *me = method_lookup(klass, id, nullptr);
    // A missing method gives 0, the same as a method without parameters, so callers that care must
    // check existence first.
    if (!me) return 0;
    switch (me->kind) {
    case MethodKind::AttrReader: return 0;
    case MethodKind::AttrWriter: return 1;
    case MethodKind::ProcBody: return kx_proc_arity(me->body);
    default: return me->arity;
    }
}

int kx_method_is_native(VALUE klass, ID id, kx_method_func_t func) {
    KX_API_NO_RAISE();
    const MethodEntry *me = method_lookup(klass, id, nullptr);
    // True only while the name still leads to this very function, which shows whether a built-in
    // has been overridden.
    return me && me->kind == MethodKind::CFunc && me->func == func;
}

void kx_export_method(VALUE klass, ID name, int visibility) {
    MethodEntry *own = own_entry(klass, name);
    // An entry in the class's own table is changed in place, and the caches are cleared because
    // add_method is not involved.
    if (own) {
        own->visibility = visibility;
        kx::clear_method_cache_all();
        return;
    }
    const MethodEntry *me = method_lookup(klass, name, nullptr);
    if (!me && BUILTIN_TYPE(klass) == T_MODULE) me = method_lookup(kx_cObject, name, nullptr);
    if (!me) kx_name_error(name, "undefined method `%li' for class `%s'", kx_id2str(name), kx_class2name(klass));
    // An inherited method is copied into klass with the new visibility, so the superclass and its
    // other subclasses keep theirs.
    MethodEntry copy = *me;
    copy.visibility = visibility;
    add_method(klass, name, copy);
}

}  // extern "C"
