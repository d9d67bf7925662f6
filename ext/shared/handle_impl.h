// The library handle classes of dl and fiddle: one implementation over a
// kind K that names the class, its error class and its descriptor.
#ifndef KESTRIN_EXT_DL_HANDLE_IMPL_H
#define KESTRIN_EXT_DL_HANDLE_IMPL_H

#include <dlfcn.h>

#include <iterator>

#include "kestrin.h"

namespace dl_handle_impl {

// Wraps dlopen, dlsym and dlclose as a script-level class, stamped out per kind K. The
// garbage-collected object owns one dl_handle record, which allocation zeroes, initialize fills
// and the instance methods reach through get_handle. Symbol lookups on an instance or on the class
// end in the same dlsym helper. The open flag guards lookups and explicit closing, while
// enable_close only decides whether a library still open is closed when its record is freed or
// initialized again.
struct dl_handle {
    void *ptr;
    int open;
    int enable_close;
};

// These values select a dlsym search order and name no loaded library. With glibc RTLD_DEFAULT is
// the null pointer, so a null ptr also counts as a pseudo-handle there.
inline bool is_pseudo_handle(const void *ptr) { return ptr == RTLD_NEXT || ptr == RTLD_DEFAULT; }

inline void close_if_enabled(const dl_handle *h) {
    if (h->ptr && h->open && h->enable_close && !is_pseudo_handle(h->ptr)) dlclose(h->ptr);
}

inline void handle_free(void *p) {
    if (!p) return;
    close_if_enabled((dl_handle *)p);
    kestrin_xfree(p);
}

inline size_t handle_memsize(const void *p) { return p ? sizeof(dl_handle) : 0; }

// The descriptor of a kind: K::type_name is its name.
template <class K>
const kx_data_type_t handle_type = {K::type_name, {nullptr, handle_free, handle_memsize, {nullptr, nullptr}}, nullptr,
                                    nullptr};

template <class K>
dl_handle *get_handle(VALUE self) {
    return (dl_handle *)kx_check_typeddata(self, &handle_type<K>);
}

template <class K>
VALUE handle_alloc(VALUE) {
    // Zeroed before wrapping, so an object freed without initialize has nothing to close, and sym
    // or close on it raises because open is 0.
    dl_handle *h = ALLOC(dl_handle);
    *h = dl_handle{};
    return TypedData_Wrap_Struct(K::klass(), &handle_type<K>, h);
}

template <class K>
VALUE predefined_handle(void *pseudo) {
    // Allocates through K::klass(), which must therefore already return the class when
    // define_handle_class runs.
    VALUE obj = handle_alloc<K>(K::klass());
    dl_handle *h = get_handle<K>(obj);
    h->ptr = pseudo;
    h->open = 1;
    OBJ_FREEZE(obj);
    return obj;
}

template <class K>
VALUE handle_lookup(void *handle, VALUE name) {
    const char *cname = kx_string_value_cstr(&name);
    kx_secure(2);
    // Clears any older error, so that the dlerror call after dlsym reports on this lookup alone. A
    // symbol whose address is null is raised as unknown too.
    dlerror();
    void *addr = dlsym(handle, cname);
    if (dlerror()) addr = nullptr;
    if (!addr) kx_raise(K::error(), "unknown symbol \"%s\"", cname);
    return kx_ulong2num_inline((unsigned long)addr);
}

template <class K>
VALUE handle_close(VALUE self) {
    dl_handle *h = get_handle<K>(self);
    if (!h->open) kx_raise(K::error(), "dlclose() called too many times");
    // Cleared before anything below can raise: a failed close still leaves the handle closed, and
    // freeing the record will not call dlclose again. enable_close is not consulted here.
    h->open = 0;
    // glibc's dlclose dereferences its argument: a pseudo-handle would crash it.
    if (is_pseudo_handle(h->ptr)) kx_raise(K::error(), "invalid handle");
    int result = dlclose(h->ptr);
    if (result) kx_raise(K::error(), "%s", dlerror());
    return INT2FIX(result);
}

template <class K>
VALUE handle_initialize(int argc, VALUE *argv, VALUE self) {
    VALUE lib, flag;
    const char *path = nullptr;
    // An omitted or nil library leaves path null, for which dlopen returns the main program's
    // handle.
    int flags = RTLD_LAZY | RTLD_GLOBAL;
    int n = kx_scan_args(argc, argv, "02", &lib, &flag);
    if (n >= 1 && !NIL_P(lib)) path = kx_string_value_ptr(&lib);
    if (n == 2) flags = (int)kx_num2long_inline(flag);
    kx_secure(2);

    void *ptr = dlopen(path, flags);
    if (!ptr) {
        const char *err = dlerror();
        if (err) kx_raise(K::error(), "%s", err);
    }
    dl_handle *h = get_handle<K>(self);
    // The old library is released only after the new one has opened, so a dlopen error raised
    // above leaves the record as it was.
    close_if_enabled(h);
    h->ptr = ptr;
    h->open = 1;
    // Off by default: collecting the object leaves the library loaded, and addresses taken from it
    // stay valid.
    h->enable_close = 0;

    // With a block, the handle is closed when the block ends, even by an exception.
    if (kx_block_given_p()) kx_ensure(kx_yield, self, handle_close<K>, self);
    return Qnil;
}

template <class K>
VALUE handle_to_i(VALUE self) {
    return kx_ulong2num_inline((unsigned long)get_handle<K>(self));
}

template <class K>
VALUE handle_sym(VALUE self, VALUE name) {
    dl_handle *h = get_handle<K>(self);
    if (!h->open) kx_raise(K::error(), "closed handle");
    return handle_lookup<K>(h->ptr, name);
}

template <class K>
VALUE handle_s_sym(VALUE, VALUE name) {
    // RTLD_NEXT searches the objects loaded after the one containing the dlsym call.
    return handle_lookup<K>(RTLD_NEXT, name);
}

template <class K>
VALUE handle_enable_close(VALUE self) {
    get_handle<K>(self)->enable_close = 1;
    return Qnil;
}

template <class K>
VALUE handle_disable_close(VALUE self) {
    get_handle<K>(self)->enable_close = 0;
    return Qnil;
}

template <class K>
VALUE handle_close_enabled_p(VALUE self) {
    return get_handle<K>(self)->enable_close ? Qtrue : Qfalse;
}

// Defines the class methods, NEXT and DEFAULT, the kind's own constants
// (extra_constants, may be null), then the instance methods.
template <class K>
void define_handle_class(VALUE klass, void (*extra_constants)(VALUE)) {
    kx_define_alloc_func(klass, handle_alloc<K>);
    static const kx_method_def class_methods[] = {
        {"sym", KX_METHOD_FUNC(handle_s_sym<K>), 1},
        {"[]", KX_METHOD_FUNC(handle_s_sym<K>), 1},
    };
    kx_define_singleton_methods(klass, class_methods, std::size(class_methods));
    kx_define_const(klass, "NEXT", predefined_handle<K>(RTLD_NEXT));
    kx_define_const(klass, "DEFAULT", predefined_handle<K>(RTLD_DEFAULT));
    if (extra_constants) extra_constants(klass);

    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(handle_initialize<K>), -1},
        {"to_i", KX_METHOD_FUNC(handle_to_i<K>), 0},
        {"close", KX_METHOD_FUNC(handle_close<K>), 0},
        {"sym", KX_METHOD_FUNC(handle_sym<K>), 1},
        {"[]", KX_METHOD_FUNC(handle_sym<K>), 1},
        {"disable_close", KX_METHOD_FUNC(handle_disable_close<K>), 0},
        {"enable_close", KX_METHOD_FUNC(handle_enable_close<K>), 0},
        {"close_enabled?", KX_METHOD_FUNC(handle_close_enabled_p<K>), 0},
    };
    kx_define_methods(klass, methods, std::size(methods));
}

}  // namespace dl_handle_impl

#endif
