// Registration tables: each record goes through the one-method form, so a
// table behaves exactly as the calls it stands for, in the same order.
#include "internal.h"

namespace {

using DefineOne = void (*)(VALUE, const char *, kx_method_func_t, int);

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

void define_all(DefineOne define, VALUE target, const kx_method_def *defs, size_t count) {
    for (size_t i = 0; i < count; ++i) define(target, defs[i].name, defs[i].func, defs[i].arity);
}

}  // namespace

extern "C" {

void kx_define_methods(VALUE klass, const kx_method_def *defs, size_t count) {
    reserve_methods(klass, count);
    define_all(kx_define_method, klass, defs, count);
}

void kx_define_private_methods(VALUE klass, const kx_method_def *defs, size_t count) {
    reserve_methods(klass, count);
    define_all(kx_define_private_method, klass, defs, count);
}

void kx_define_singleton_methods(VALUE obj, const kx_method_def *defs, size_t count) {
    reserve_methods(kx_singleton_class(obj), count);
    define_all(kx_define_singleton_method, obj, defs, count);
}

void kx_define_module_functions(VALUE module, const kx_method_def *defs, size_t count) {
    reserve_methods(kx_singleton_class(module), count);
    define_all(kx_define_module_function, module, defs, count);
}

}  // extern "C"
