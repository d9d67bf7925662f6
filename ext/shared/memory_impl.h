// The raw-memory and object-word module functions that dl and fiddle both
// define, with the same checks.
#ifndef KESTRIN_EXT_DL_MEMORY_IMPL_H
#define KESTRIN_EXT_DL_MEMORY_IMPL_H

#include <iterator>

#include "kestrin.h"

namespace dl_memory_impl {

// Hands raw addresses to scripts as plain integers and takes them back. Every function but dlwrap
// calls kx_secure(4) before it allocates, resizes, frees or turns an integer into an object word.
// The two define functions register the wrap pair and the allocator trio separately, so a module
// can take either set.
inline VALUE dlwrap(VALUE, VALUE obj) { return kx_ulong2num_inline((unsigned long)obj); }

inline VALUE dlunwrap(VALUE, VALUE addr) {
    kx_secure(4);
    return (VALUE)kx_num2ulong_inline(addr);
}

inline VALUE malloc(VALUE, VALUE size) {
    kx_secure(4);
    void *ptr = kestrin_xmalloc((size_t)kx_num2long_inline(size));
    return kx_ulong2num_inline((unsigned long)ptr);
}

// The block may move, so the caller has to go on with the returned integer and drop the one passed
// in.
inline VALUE realloc(VALUE, VALUE addr, VALUE size) {
    void *ptr = (void *)kx_num2ulong_inline(addr);
    kx_secure(4);
    ptr = kestrin_xrealloc(ptr, (size_t)kx_num2long_inline(size));
    return kx_ulong2num_inline((unsigned long)ptr);
}

inline VALUE free(VALUE, VALUE addr) {
    void *ptr = (void *)kx_num2ulong_inline(addr);
    kx_secure(4);
    kestrin_xfree(ptr);
    return Qnil;
}

inline void define_wrap_functions(VALUE module) {
    static const kx_method_def functions[] = {
        {"dlwrap", KX_METHOD_FUNC(dlwrap), 1},
        {"dlunwrap", KX_METHOD_FUNC(dlunwrap), 1},
    };
    kx_define_module_functions(module, functions, std::size(functions));
}

// The function names here resolve to this namespace's wrappers, not to the C library's.
inline void define_memory_functions(VALUE module) {
    static const kx_method_def functions[] = {
        {"malloc", KX_METHOD_FUNC(malloc), 1},
        {"realloc", KX_METHOD_FUNC(realloc), 2},
        {"free", KX_METHOD_FUNC(free), 1},
    };
    kx_define_module_functions(module, functions, std::size(functions));
}

}  // namespace dl_memory_impl

#endif
