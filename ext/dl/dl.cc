// dl: the module frame, the native type vocabulary and raw memory.
#include <dlfcn.h>

#include <iterator>

#include "dl.h"
#include "shared/memory_impl.h"
#include "shared/type_table.h"

// Builds the DL module: its errors, constants, raw memory functions and, through three init
// functions, its Handle, CFunc and CPtr classes. The order inside Init_dl matters, since the later
// steps use the module, error classes and ids set by the earlier ones.
VALUE dl_mDL, dl_eDLError, dl_eDLTypeError;
ID dl_id_cdecl, dl_id_stdcall;

namespace {

VALUE dl_dlopen(int argc, VALUE *argv, VALUE) { return kx_class_new_instance(argc, argv, dl_cDLHandle); }

}  // namespace

extern "C" KX_EXPORT void Init_dl(void) {
    dl_id_cdecl = kx_intern2("cdecl", 5);
    dl_id_stdcall = kx_intern2("stdcall", 7);

    kx_gc_register_address(&dl_mDL);
    kx_gc_register_address(&dl_eDLError);
    kx_gc_register_address(&dl_eDLTypeError);
    dl_mDL = kx_define_module("DL");
    dl_eDLError = kx_define_class_under(dl_mDL, "DLError", kx_eStandardError);
    // As a subclass of DLError it is caught by code that rescues DLError.
    dl_eDLTypeError = kx_define_class_under(dl_mDL, "DLTypeError", dl_eDLError);

    kx_define_const(dl_mDL, "MAX_CALLBACK", INT2FIX(DL_MAX_CALLBACK));
    kx_define_const(dl_mDL, "DLSTACK_SIZE", INT2FIX(DLSTACK_SIZE));

    // Either constant loads the library whose init builds both tables, so the 900 entry points
    // cost nothing until one is named.
    kx_autoload(dl_mDL, kx_intern("CdeclCallbackAddrs"), "dl/callback.so");
    kx_autoload(dl_mDL, kx_intern("CdeclCallbackProcs"), "dl/callback.so");

    kx_define_const(dl_mDL, "RTLD_GLOBAL", INT2FIX(RTLD_GLOBAL));
    kx_define_const(dl_mDL, "RTLD_LAZY", INT2FIX(RTLD_LAZY));
    kx_define_const(dl_mDL, "RTLD_NOW", INT2FIX(RTLD_NOW));
    for (auto group : {dl_type_table::CODES, dl_type_table::ALIGNMENTS, dl_type_table::SIZES})
        dl_type_table::define_constants(dl_mDL, group);

    dl_memory_impl::define_wrap_functions(dl_mDL);
    kx_define_module_function(dl_mDL, "dlopen", KX_METHOD_FUNC(dl_dlopen), -1);
    dl_memory_impl::define_memory_functions(dl_mDL);

    // The address goes out as an integer, so it can be handed back where a C function address is
    // expected.
    kx_define_const(dl_mDL, "KESTRIN_FREE", kx_ulong2num_inline((unsigned long)(void *)kestrin_xfree));
    kx_define_const(dl_mDL, "BUILD_KESTRIN_PLATFORM", kx_str_new_cstr("unknown-unknown"));
    kx_define_const(dl_mDL, "BUILD_KESTRIN_VERSION", kx_str_new_cstr(KESTRIN_VERSION));

    Init_dlhandle();
    Init_dlcfunc();
    Init_dlptr();
}
