// Fiddle::Handle: dl's library handle under fiddle's names.
#include <dlfcn.h>

#include "fiddle.h"
#include "shared/handle_impl.h"

// Builds the Fiddle::Handle class by giving the shared handle template this module's class, error
// class and type name.
VALUE fiddle_cHandle;

namespace {

struct fiddle_kind {
    static constexpr const char *type_name = "fiddle/handle";
    static VALUE klass() { return fiddle_cHandle; }
    static VALUE error() { return fiddle_eFiddleError; }
};

// Passed to define_handle_class as a callback. The values come from the platform's dlfcn.h, so
// scripts should use the names, not numbers.
void define_rtld_constants(VALUE klass) {
    kx_define_const(klass, "RTLD_GLOBAL", INT2FIX(RTLD_GLOBAL));
    kx_define_const(klass, "RTLD_LAZY", INT2FIX(RTLD_LAZY));
    kx_define_const(klass, "RTLD_NOW", INT2FIX(RTLD_NOW));
}

}  // namespace

void Init_fiddle_handle() {
    kx_gc_register_address(&fiddle_cHandle);
    fiddle_cHandle = kx_define_class_under(mFiddle, "Handle", kx_cObject);
    dl_handle_impl::define_handle_class<fiddle_kind>(fiddle_cHandle, define_rtld_constants);
}
