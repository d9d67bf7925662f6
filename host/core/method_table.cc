// Registration tables: each record behaves exactly as the one-method form it
// stands for, in the same order, but its name is interned once however many
// tables (a module function's two) it goes into, and the target's table is
// sized once for the whole registration.
#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

namespace {

using namespace kx;

// A class's empty method table sized once for a whole registration table,
// which would otherwise grow step by step.  A module's table may be shared
// with the records that include it, so it stays as it is.
void reserve_methods(VALUE klass, size_t count) {
    st_table *&tbl = KCLASS(klass)->m_tbl;
    if (BUILTIN_TYPE(klass) != T_CLASS || !tbl || tbl->num_entries != 0 || tbl->num_bins >= 2 * count) return;
    st_table *sized = st_init_numtable_with_size(count);
    st_free_table(tbl);
    tbl = sized;
}

// How a record's visibility is chosen: as kx_define_method (initialize and
// initialize_copy private, the rest public), or the same for every record.
constexpr int kByName = -1;

int visibility_of(ID mid, int visibility) {
    if (visibility != kByName) return visibility;
    static const ID initialize = kx_intern("initialize"), initialize_copy = kx_intern("initialize_copy");
    return mid == initialize || mid == initialize_copy ? KX_METHOD_PRIVATE : KX_METHOD_PUBLIC;
}

MethodEntry entry_for(const kx_method_def &def, int visibility) {
    if (def.arity < -1 || def.arity > 7) kx_bug("arity out of range: %d for -1..7", def.arity);
    MethodEntry me;
    me.func = def.func;
    me.arity = def.arity;
    me.visibility = visibility;
    return me;
}

// Each record into klass with the visibility given, and, when singleton is
// a class, into it as well as a public method.
void define_all(VALUE klass, int visibility, VALUE singleton, const kx_method_def *defs, size_t count) {
    reserve_methods(klass, count);
    if (singleton) reserve_methods(singleton, count);
    for (size_t i = 0; i < count; ++i) {
        ID mid = kx_intern(defs[i].name);
        add_method(klass, mid, entry_for(defs[i], visibility_of(mid, visibility)));
        if (singleton) add_method(singleton, mid, entry_for(defs[i], KX_METHOD_PUBLIC));
    }
}

}  // namespace

extern "C" {

void kx_define_methods(VALUE klass, const kx_method_def *defs, size_t count) {
    define_all(klass, kByName, 0, defs, count);
}

void kx_define_private_methods(VALUE klass, const kx_method_def *defs, size_t count) {
    define_all(klass, KX_METHOD_PRIVATE, 0, defs, count);
}

void kx_define_singleton_methods(VALUE obj, const kx_method_def *defs, size_t count) {
    define_all(kx_singleton_class(obj), KX_METHOD_PUBLIC, 0, defs, count);
}

void kx_define_module_functions(VALUE module, const kx_method_def *defs, size_t count) {
    define_all(module, KX_METHOD_PRIVATE, kx_singleton_class(module), defs, count);
}

}  // extern "C"
