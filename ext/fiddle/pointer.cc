// Fiddle::Pointer: dl's native pointer under fiddle's names; its free
// function is a plain address and reads back as a Fiddle::Function.
#include "shared/cptr_impl.h"
#include "fiddle.h"
#include "shared/type_table.h"

// Builds the Fiddle::Pointer class from the shared pointer template, supplying the names, classes
// and free-function conversions that differ here.
VALUE fiddle_cPointer;

namespace {

struct fiddle_kind {
    static constexpr const char *type_name = "fiddle/pointer";
    static constexpr const char *ptr_expected = "Fiddle::Pointer was expected";
    static constexpr const char *to_ptr_expected = "to_ptr should return a Fiddle::Pointer object";
    static VALUE klass() { return fiddle_cPointer; }
    static VALUE error() { return fiddle_eFiddleError; }
    // Ignores its argument and reports no address, so this kind never takes a free function out of
    // a function object.
    static dl_cptr_impl::freefunc_t function_object_address(VALUE) { return nullptr; }
    // A null function reads back as nil. Otherwise the address is wrapped as a function taking one
    // void pointer and returning void, the shape of C's free.
    static VALUE free_function(dl_cptr_impl::freefunc_t func) {
        if (!func) return Qnil;
        VALUE voidp = INT2FIX(dl_type_table::TYPE_VOIDP);
        VALUE args = kx_ary_new_from_values(1, &voidp);
        return fiddle_new_function(kx_ulong2num_inline((unsigned long)func), args,
                                      INT2FIX(dl_type_table::TYPE_VOID));
    }
};

}  // namespace

void Init_fiddle_pointer() {
    kx_gc_register_address(&fiddle_cPointer);
    fiddle_cPointer = kx_define_class_under(mFiddle, "Pointer", kx_cObject);
    dl_cptr_impl::define_pointer_class<fiddle_kind>(mFiddle, fiddle_cPointer);
}
