// dl: the module frame, the native type vocabulary and raw memory.
#include <dlfcn.h>

#include <iterator>

#include "dl.h"
#include "memory_impl.h"
#include "type_table.h"

VALUE kx_mDL, kx_eDLError, kx_eDLTypeError;
ID kxdl_id_cdecl, kxdl_id_stdcall;

namespace {

VALUE dl_dlopen(int argc, VALUE *argv, VALUE) { return kx_class_new_instance(argc, argv, kx_cDLHandle); }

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
    for (auto group : {dl_type_table::CODES, dl_type_table::ALIGNMENTS, dl_type_table::SIZES})
        dl_type_table::define_constants(kx_mDL, group);

    dl_memory_impl::define_wrap_functions(kx_mDL);
    kx_define_module_function(kx_mDL, "dlopen", KX_METHOD_FUNC(dl_dlopen), -1);
    dl_memory_impl::define_memory_functions(kx_mDL);

    kx_define_const(kx_mDL, "KESTRIN_FREE", kx_ulong2num_inline((unsigned long)(void *)kestrin_xfree));
    kx_define_const(kx_mDL, "BUILD_KESTRIN_PLATFORM", kx_str_new_cstr("unknown-unknown"));
    kx_define_const(kx_mDL, "BUILD_KESTRIN_VERSION", kx_str_new_cstr(KESTRIN_VERSION));

    Init_dlhandle();
    Init_dlcfunc();
    Init_dlptr();
}
