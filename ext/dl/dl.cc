// dl: the module frame, the native type vocabulary and raw memory.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <sys/types.h>

#include "dl.h"

VALUE kx_mDL, kx_eDLError, kx_eDLTypeError;
ID kxdl_id_cdecl, kxdl_id_stdcall;

namespace {

// The interpreter version the module is built for (the host has no
// version constant of its own).
const char kBuildVersion[] = "1.9.3";

struct type_row {
    const char *name;
    int code;
    int size;  // 0: the type has no size or alignment constant
    int align;
};

// Codes of the same-width type stand in for the size and pointer aliases,
// negated for the unsigned ones.  Sizes and alignments are this platform's.
const type_row kTypes[] = {
    {"VOID", DLTYPE_VOID, 0, 0},
    {"VOIDP", DLTYPE_VOIDP, sizeof(void *), alignof(void *)},
    {"CHAR", DLTYPE_CHAR, sizeof(char), alignof(char)},
    {"SHORT", DLTYPE_SHORT, sizeof(short), alignof(short)},
    {"INT", DLTYPE_INT, sizeof(int), alignof(int)},
    {"LONG", DLTYPE_LONG, sizeof(long), alignof(long)},
    {"LONG_LONG", DLTYPE_LONG_LONG, sizeof(long long), alignof(long long)},
    {"FLOAT", DLTYPE_FLOAT, sizeof(float), alignof(float)},
    {"DOUBLE", DLTYPE_DOUBLE, sizeof(double), alignof(double)},
    {"SIZE_T", -DLTYPE_LONG, sizeof(size_t), alignof(size_t)},
    {"SSIZE_T", DLTYPE_LONG, sizeof(ssize_t), alignof(ssize_t)},
    {"PTRDIFF_T", DLTYPE_LONG, sizeof(ptrdiff_t), alignof(ptrdiff_t)},
    {"INTPTR_T", DLTYPE_LONG, sizeof(intptr_t), alignof(intptr_t)},
    {"UINTPTR_T", -DLTYPE_LONG, sizeof(uintptr_t), alignof(uintptr_t)},
};
static_assert(sizeof(long) == sizeof(void *), "the aliases assume LP64");

void define_type_constants(VALUE module) {
    const char *prefixes[] = {"TYPE_", "ALIGN_", "SIZEOF_"};
    for (int group = 0; group < 3; group++) {
        for (const type_row &row : kTypes) {
            if (group > 0 && row.size == 0) continue;
            int value = group == 0 ? row.code : group == 1 ? row.align : row.size;
            kx_define_const(module, (std::string(prefixes[group]) + row.name).c_str(), INT2FIX(value));
        }
    }
}

VALUE dl_dlwrap(VALUE, VALUE obj) { return kx_ulong2num_inline((unsigned long)obj); }

VALUE dl_dlunwrap(VALUE, VALUE addr) {
    kx_secure(4);
    return (VALUE)kx_num2ulong_inline(addr);
}

VALUE dl_dlopen(int argc, VALUE *argv, VALUE) { return kx_class_new_instance(argc, argv, kx_cDLHandle); }

VALUE dl_malloc(VALUE, VALUE size) {
    kx_secure(4);
    void *ptr = kestrin_xmalloc((size_t)kx_num2long_inline(size));
    return kx_ulong2num_inline((unsigned long)ptr);
}

VALUE dl_realloc(VALUE, VALUE addr, VALUE size) {
    void *ptr = (void *)kx_num2ulong_inline(addr);
    kx_secure(4);
    ptr = kestrin_xrealloc(ptr, (size_t)kx_num2long_inline(size));
    return kx_ulong2num_inline((unsigned long)ptr);
}

VALUE dl_free(VALUE, VALUE addr) {
    void *ptr = (void *)kx_num2ulong_inline(addr);
    kx_secure(4);
    kestrin_xfree(ptr);
    return Qnil;
}

}  // namespace

extern "C" KX_EXPORT void Init_dl(void) {
    kxdl_id_cdecl = kx_intern2("cdecl", 5);
    kxdl_id_stdcall = kx_intern2("stdcall", 7);

    kx_gc_register_address(&kx_mDL);
    kx_gc_register_address(&kx_eDLError);
    kx_gc_register_address(&kx_eDLTypeError);
    kx_mDL = kx_define_module("DL");
    kx_eDLError = kx_define_class_under(kx_mDL, "DLError", kx_eStandardError);
    kx_eDLTypeError = kx_define_class_under(kx_mDL, "DLTypeError", kx_eDLError);

    kx_define_const(kx_mDL, "MAX_CALLBACK", INT2FIX(DL_MAX_CALLBACK));
    kx_define_const(kx_mDL, "DLSTACK_SIZE", INT2FIX(DLSTACK_SIZE));

    kx_autoload(kx_mDL, kx_intern("CdeclCallbackAddrs"), "dl/callback.so");
    kx_autoload(kx_mDL, kx_intern("CdeclCallbackProcs"), "dl/callback.so");

    kx_define_const(kx_mDL, "RTLD_GLOBAL", INT2FIX(RTLD_GLOBAL));
    kx_define_const(kx_mDL, "RTLD_LAZY", INT2FIX(RTLD_LAZY));
    kx_define_const(kx_mDL, "RTLD_NOW", INT2FIX(RTLD_NOW));
    define_type_constants(kx_mDL);

    static const kx_method_def functions[] = {
        {"dlwrap", KX_METHOD_FUNC(dl_dlwrap), 1},   {"dlunwrap", KX_METHOD_FUNC(dl_dlunwrap), 1},
        {"dlopen", KX_METHOD_FUNC(dl_dlopen), -1},  {"malloc", KX_METHOD_FUNC(dl_malloc), 1},
        {"realloc", KX_METHOD_FUNC(dl_realloc), 2}, {"free", KX_METHOD_FUNC(dl_free), 1},
    };
    kx_define_module_functions(kx_mDL, functions, std::size(functions));

    kx_define_const(kx_mDL, "KESTRIN_FREE", kx_ulong2num_inline((unsigned long)(void *)kestrin_xfree));
    kx_define_const(kx_mDL, "BUILD_KESTRIN_PLATFORM", kx_str_new_cstr("unknown-unknown"));
    kx_define_const(kx_mDL, "BUILD_KESTRIN_VERSION", kx_str_new_cstr(kBuildVersion));

    Init_dlhandle();
    Init_dlcfunc();
    Init_dlptr();
}
