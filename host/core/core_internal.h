// Internals shared by the object-model files.
#ifndef KESTRIN_HOST_CORE_CORE_INTERNAL_H
#define KESTRIN_HOST_CORE_CORE_INTERNAL_H

#include "internal.h"

namespace kx KX_HIDDEN {

// ---- Core internals shared by the object-model files -----------------------
void boot_classes();
void init_module_methods();  // Module's script methods, defined by init_object
void clear_method_cache_all();
void name_class_on_assign(VALUE outer, ID id, VALUE val);  // names a class on first assignment
void include_module_into(VALUE klass, VALUE module);        // include without the `included` hook
const char *builtin_type_name(int type);                    // "String" for T_STRING; nullptr when unknown

}  // namespace kx

#endif
