// DL::Handle: an opened native library, or one of the linker's pseudo-handles.
#include <dlfcn.h>

#include <iterator>

#include "dl.h"

VALUE kx_cDLHandle;

namespace {

bool is_pseudo_handle(const void *ptr) { return ptr == RTLD_NEXT || ptr == RTLD_DEFAULT; }

void dlhandle_free(void *p) {
    dl_handle *h = (dl_handle *)p;
    if (!h) return;
    if (h->ptr && h->open && h->enable_close && !is_pseudo_handle(h->ptr)) dlclose(h->ptr);
    kestrin_xfree(h);
}

size_t dlhandle_memsize(const void *p) { return p ? sizeof(dl_handle) : 0; }

const kx_data_type_t dlhandle_type = {
    "dl/handle", {nullptr, dlhandle_free, dlhandle_memsize, {nullptr, nullptr}}, nullptr, nullptr};

dl_handle *get_handle(VALUE self) { return (dl_handle *)kx_check_typeddata(self, &dlhandle_type); }

VALUE dlhandle_alloc(VALUE) {
    dl_handle *h = ALLOC(dl_handle);
    *h = dl_handle{};
    return TypedData_Wrap_Struct(kx_cDLHandle, &dlhandle_type, h);
}

VALUE predefined_dlhandle(void *pseudo) {
    VALUE obj = dlhandle_alloc(kx_cDLHandle);
    dl_handle *h = get_handle(obj);
    h->ptr = pseudo;
    h->open = 1;
    OBJ_FREEZE(obj);
    return obj;
}

VALUE dlhandle_sym(void *handle, VALUE name) {
    const char *cname = kx_string_value_cstr(&name);
    kx_secure(2);
    dlerror();
    void *addr = dlsym(handle, cname);
    if (dlerror()) addr = nullptr;
    if (!addr) kx_raise(kx_eDLError, "unknown symbol \"%s\"", cname);
    return kx_ulong2num_inline((unsigned long)addr);
}

VALUE dlhandle_close(VALUE self) {
    dl_handle *h = get_handle(self);
    if (!h->open) kx_raise(kx_eDLError, "dlclose() called too many times");
    h->open = 0;
    // glibc's dlclose dereferences its argument: a pseudo-handle would crash it.
    if (is_pseudo_handle(h->ptr)) kx_raise(kx_eDLError, "invalid handle");
    int result = dlclose(h->ptr);
    if (result) kx_raise(kx_eDLError, "%s", dlerror());
    return INT2FIX(result);
}

VALUE dlhandle_initialize(int argc, VALUE *argv, VALUE self) {
    VALUE lib, flag;
    const char *path = nullptr;
    int flags = RTLD_LAZY | RTLD_GLOBAL;
    int n = kx_scan_args(argc, argv, "02", &lib, &flag);
    if (n >= 1 && !NIL_P(lib)) path = kx_string_value_ptr(&lib);
    if (n == 2) flags = (int)kx_num2long_inline(flag);
    kx_secure(2);

    void *ptr = dlopen(path, flags);
    if (!ptr) {
        const char *err = dlerror();
        if (err) kx_raise(kx_eDLError, "%s", err);
    }
    dl_handle *h = get_handle(self);
    if (h->ptr && h->open && h->enable_close && !is_pseudo_handle(h->ptr)) dlclose(h->ptr);
    h->ptr = ptr;
    h->open = 1;
    h->enable_close = 0;

    if (kx_block_given_p()) kx_ensure(kx_yield, self, dlhandle_close, self);
    return Qnil;
}

VALUE dlhandle_to_i(VALUE self) { return kx_ulong2num_inline((unsigned long)get_handle(self)); }

VALUE dlhandle_sym_method(VALUE self, VALUE name) {
    dl_handle *h = get_handle(self);
    if (!h->open) kx_raise(kx_eDLError, "closed handle");
    return dlhandle_sym(h->ptr, name);
}

VALUE dlhandle_s_sym(VALUE, VALUE name) { return dlhandle_sym(RTLD_NEXT, name); }

VALUE dlhandle_enable_close(VALUE self) {
    get_handle(self)->enable_close = 1;
    return Qnil;
}

VALUE dlhandle_disable_close(VALUE self) {
    get_handle(self)->enable_close = 0;
    return Qnil;
}

VALUE dlhandle_close_enabled_p(VALUE self) { return get_handle(self)->enable_close ? Qtrue : Qfalse; }

}  // namespace

void Init_dlhandle() {
    kx_gc_register_address(&kx_cDLHandle);
    kx_cDLHandle = kx_define_class_under(kx_mDL, "Handle", kx_cObject);
    kx_define_alloc_func(kx_cDLHandle, dlhandle_alloc);

    static const kx_method_def class_methods[] = {
        {"sym", KX_METHOD_FUNC(dlhandle_s_sym), 1},
        {"[]", KX_METHOD_FUNC(dlhandle_s_sym), 1},
    };
    kx_define_singleton_methods(kx_cDLHandle, class_methods, std::size(class_methods));
    kx_define_const(kx_cDLHandle, "NEXT", predefined_dlhandle(RTLD_NEXT));
    kx_define_const(kx_cDLHandle, "DEFAULT", predefined_dlhandle(RTLD_DEFAULT));

    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(dlhandle_initialize), -1},
        {"to_i", KX_METHOD_FUNC(dlhandle_to_i), 0},
        {"close", KX_METHOD_FUNC(dlhandle_close), 0},
        {"sym", KX_METHOD_FUNC(dlhandle_sym_method), 1},
        {"[]", KX_METHOD_FUNC(dlhandle_sym_method), 1},
        {"disable_close", KX_METHOD_FUNC(dlhandle_disable_close), 0},
        {"enable_close", KX_METHOD_FUNC(dlhandle_enable_close), 0},
        {"close_enabled?", KX_METHOD_FUNC(dlhandle_close_enabled_p), 0},
    };
    kx_define_methods(kx_cDLHandle, methods, std::size(methods));
}
