// DL::Handle: an opened native library, or one of the linker's pseudo-handles.
#include "dl.h"
#include "shared/handle_impl.h"

VALUE dl_cDLHandle;

namespace {

struct dl_kind {
    static constexpr const char *type_name = "dl/handle";
    static VALUE klass() { return dl_cDLHandle; }
    static VALUE error() { return dl_eDLError; }
};

}  // namespace

void Init_dlhandle() {
    kx_gc_register_address(&dl_cDLHandle);
    dl_cDLHandle = kx_define_class_under(dl_mDL, "Handle", kx_cObject);
    dl_handle_impl::define_handle_class<dl_kind>(dl_cDLHandle, nullptr);
}
