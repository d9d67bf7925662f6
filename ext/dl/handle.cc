// DL::Handle: an opened native library, or one of the linker's pseudo-handles.
#include "dl.h"
#include "handle_impl.h"

VALUE kx_cDLHandle;

namespace {

struct dl_kind {
    static constexpr const char *type_name = "dl/handle";
    static VALUE klass() { return kx_cDLHandle; }
    static VALUE error() { return kx_eDLError; }
};

}  // namespace

void Init_dlhandle() {
    kx_gc_register_address(&kx_cDLHandle);
    kx_cDLHandle = kx_define_class_under(kx_mDL, "Handle", kx_cObject);
    dl_handle_impl::define_handle_class<dl_kind>(kx_cDLHandle, nullptr);
}
