// DL::CPtr: a native address with an optional size and free function.
#include "shared/cptr_impl.h"
#include "dl.h"

// Supplies the DL names, classes and errors that the shared pointer templates need and exposes
// their instantiations as plain functions. Init_dlptr creates the class first and then lets
// define_pointer_class fill it in.
VALUE dl_cDLCPtr;

namespace {

// klass() and error() are functions because those values exist only once the init functions have
// run.
struct dl_kind {
    static constexpr const char *type_name = "dl/ptr";
    static constexpr const char *ptr_expected = "DL::PtrData was expected";
    static constexpr const char *to_ptr_expected = "to_ptr should return a CPtr object";
    static VALUE klass() { return dl_cDLCPtr; }
    static VALUE error() { return dl_eDLError; }
    // A DL::CFunc given as free function contributes its address.
    static freefunc_t function_object_address(VALUE func) {
        // A null result also stands for an object that is not a CFunc.
        return dl_dlcfunc_kind_p(func) ? (freefunc_t)dl_dlcfunc2ptr(func) : nullptr;
    }
    // A null func yields nil, by way of dl_dlcfunc_new.
    static VALUE free_function(freefunc_t func) {
        return dl_dlcfunc_new((void (*)())func, dl_type_table::TYPE_VOID, "free<anonymous>", dl_id_cdecl);
    }
};

}  // namespace

VALUE dl_dlptr_new2(VALUE klass, void *ptr, long size, freefunc_t func) {
    return dl_cptr_impl::ptr_new2<dl_kind>(klass, ptr, size, func);
}

VALUE dl_dlptr_new(void *ptr, long size, freefunc_t func) { return dl_cptr_impl::ptr_new<dl_kind>(ptr, size, func); }

VALUE dl_dlptr_malloc(long size, freefunc_t func) { return dl_cptr_impl::ptr_malloc<dl_kind>(size, func); }

void *dl_dlptr2cptr(VALUE val) { return dl_cptr_impl::ptr2cptr<dl_kind>(val); }

void Init_dlptr() {
    kx_gc_register_address(&dl_cDLCPtr);
    dl_cDLCPtr = kx_define_class_under(dl_mDL, "CPtr", kx_cObject);
    dl_cptr_impl::define_pointer_class<dl_kind>(dl_mDL, dl_cDLCPtr);
}
