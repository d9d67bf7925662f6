// Registration tables: each record goes through the one-method form, so a
// table behaves exactly as the calls it stands for, in the same order.
#include "kestrin.h"

namespace {

using DefineOne = void (*)(VALUE, const char *, kx_method_func_t, int);

void define_all(DefineOne define, VALUE target, const kx_method_def *defs, size_t count) {
    for (size_t i = 0; i < count; ++i) define(target, defs[i].name, defs[i].func, defs[i].arity);
}

}  // namespace

extern "C" {

void kx_define_methods(VALUE klass, const kx_method_def *defs, size_t count) {
    define_all(kx_define_method, klass, defs, count);
}

void kx_define_private_methods(VALUE klass, const kx_method_def *defs, size_t count) {
    define_all(kx_define_private_method, klass, defs, count);
}

void kx_define_singleton_methods(VALUE obj, const kx_method_def *defs, size_t count) {
    define_all(kx_define_singleton_method, obj, defs, count);
}

void kx_define_module_functions(VALUE module, const kx_method_def *defs, size_t count) {
    define_all(kx_define_module_function, module, defs, count);
}

}  // extern "C"
