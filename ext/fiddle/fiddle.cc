// fiddle: the module frame, its constants and raw memory.
#include <ffi.h>

#include <iterator>

#include "fiddle.h"
#include "shared/memory_impl.h"
#include "shared/type_table.h"

// Builds the Fiddle module when the extension is loaded: the error class, the type, alignment and
// size constants, the memory functions and a per-thread last error. The parts that define
// functions, closures, handles and pointers are set up last.
VALUE mFiddle, fiddle_eFiddleError;

namespace {

// Fiddle::Function#call hands errno to Fiddle.last_error=; these keep it
// per thread until a script library replaces them.
ID id_last_error;

VALUE fiddle_last_error(VALUE) { return kx_thread_local_aref(kx_thread_current(), id_last_error); }

// Stores err under the current thread, so native calls in one thread do not overwrite the error
// seen by another.
VALUE fiddle_set_last_error(VALUE, VALUE err) {
    kx_thread_local_aset(kx_thread_current(), id_last_error, err);
    return err;
}

}  // namespace

extern "C" KX_EXPORT void Init_fiddle(void) {
    kx_gc_register_address(&mFiddle);
    kx_gc_register_address(&fiddle_eFiddleError);
    mFiddle = kx_define_module("Fiddle");
    fiddle_eFiddleError = kx_define_class_under(mFiddle, "DLError", kx_eStandardError);

    dl_type_table::define_constants(mFiddle, dl_type_table::CODES);
    dl_type_table::define_constants(mFiddle, dl_type_table::ALIGNMENTS);
    kx_define_const(mFiddle, "WINDOWS", Qfalse);
    dl_type_table::define_constants(mFiddle, dl_type_table::SIZES);
    // The address of the interpreter's own free function as a number, for scripts to pass where
    // native code wants a pointer to one.
    kx_define_const(mFiddle, "KESTRIN_FREE", kx_ulong2num_inline((unsigned long)(void *)kestrin_xfree));
    kx_define_const(mFiddle, "BUILD_KESTRIN_PLATFORM", kx_str_new_cstr("unknown-unknown"));

    dl_memory_impl::define_wrap_functions(mFiddle);
    dl_memory_impl::define_memory_functions(mFiddle);
    id_last_error = kx_intern("__FIDDLE_LAST_ERROR__");
    static const kx_method_def last_error[] = {
        {"last_error", KX_METHOD_FUNC(fiddle_last_error), 0},
        {"last_error=", KX_METHOD_FUNC(fiddle_set_last_error), 1},
    };
    kx_define_singleton_methods(mFiddle, last_error, std::size(last_error));

    // These run after mFiddle is set, since Init_fiddle_closure, for one, defines its class under
    // it.
    Init_fiddle_function();
    Init_fiddle_closure();
    Init_fiddle_handle();
    Init_fiddle_pointer();
}
