// ObjectSpace::InternalObjectWrapper: hands an interpreter-internal object
// to scripts without exposing it as a script object.
#include "heapscope_internal.h"

namespace heapscope {
namespace {

VALUE heapscope_mInternalObjectWrapper = Qnil;

void iow_mark(void *ptr) { kx_gc_mark(reinterpret_cast<VALUE>(ptr)); }

size_t iow_size(const void *ptr) { return memsize_of(reinterpret_cast<VALUE>(ptr)); }

// The wrapped object.  The class keeps Object's allocator, so a receiver
// made by `new` is a plain object and is refused here.
VALUE iow_internal(VALUE self) { return reinterpret_cast<VALUE>(kx_check_typeddata(self, &iow_data_type)); }

VALUE iow_type(VALUE self) { return type2sym(BUILTIN_TYPE(iow_internal(self))); }

VALUE iow_inspect(VALUE self) {
    VALUE obj = iow_internal(self);
    VALUE type = type2sym(BUILTIN_TYPE(obj));
    return kx_sprintf("#<InternalObject:%p %s>", (void *)obj, kx_id2name(SYM2ID(type)));
}

VALUE iow_internal_object_id(VALUE self) { return kx_obj_id(iow_internal(self)); }

}  // namespace

const kx_data_type_t iow_data_type = {
    "ObjectSpace::InternalObjectWrapper",
    {iow_mark, nullptr, iow_size, {nullptr, nullptr}},
    nullptr,
    nullptr,
};

VALUE iow_newobj(VALUE obj) {
    return TypedData_Wrap_Struct(heapscope_mInternalObjectWrapper, &iow_data_type, reinterpret_cast<void *>(obj));
}

void init_internal_object_wrapper(VALUE mObjectSpace) {
    heapscope_mInternalObjectWrapper = kx_define_class_under(mObjectSpace, "InternalObjectWrapper", kx_cObject);
    kx_gc_register_address(&heapscope_mInternalObjectWrapper);
    kx_define_method(heapscope_mInternalObjectWrapper, "type", KX_METHOD_FUNC(iow_type), 0);
    kx_define_method(heapscope_mInternalObjectWrapper, "inspect", KX_METHOD_FUNC(iow_inspect), 0);
    kx_define_method(heapscope_mInternalObjectWrapper, "internal_object_id", KX_METHOD_FUNC(iow_internal_object_id), 0);
}

}  // namespace heapscope
