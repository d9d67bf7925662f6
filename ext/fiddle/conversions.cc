// Type codes to libffi types, values to C slots and C slots to values;
// a negative code names the unsigned variant of the same size.
#include <cstdlib>

#include "fiddle.h"
#include "shared/type_table.h"

using namespace dl_type_table;

// Translates between script values and C data by numeric type code. This function picks the libffi
// descriptor that sets a value's size and passing convention, value_to_generic fills an argument
// slot and generic_to_value reads a result slot. The same code must be used for the descriptor and
// the slot, because the slot itself does not record which member was written. Here the sign of a
// code matters only for integers, and an unknown code raises.
ffi_type *int_to_ffi_type(int type) {
    bool is_signed = type >= 0;
    switch (std::abs(type)) {
    case TYPE_VOID: return &ffi_type_void;
    case TYPE_VOIDP: return &ffi_type_pointer;
    case TYPE_CHAR: return is_signed ? &ffi_type_schar : &ffi_type_uchar;
    case TYPE_SHORT: return is_signed ? &ffi_type_sshort : &ffi_type_ushort;
    case TYPE_INT: return is_signed ? &ffi_type_sint : &ffi_type_uint;
    case TYPE_LONG: return is_signed ? &ffi_type_slong : &ffi_type_ulong;
    case TYPE_LONG_LONG: return is_signed ? &ffi_type_sint64 : &ffi_type_uint64;
    case TYPE_FLOAT: return &ffi_type_float;
    case TYPE_DOUBLE: return &ffi_type_double;
    }
    kx_raise(kx_eRuntimeError, "unknown type %d", std::abs(type));
}

// Writes only the member that belongs to type and leaves dst alone for void. Narrow types are cut
// by the cast without a range check, so 300 as TYPE_CHAR is stored as 44.
void value_to_generic(int type, VALUE src, fiddle_generic *dst) {
    switch (type) {
    case TYPE_VOID: return;
    // kx_Integer runs first so that objects convertible to an integer can serve as addresses.
    case TYPE_VOIDP: dst->pointer = (void *)kx_num2ulong_inline(kx_Integer(src)); return;
    case TYPE_CHAR: dst->schar = (signed char)kx_num2long_inline(src); return;
    case -TYPE_CHAR: dst->uchar = (unsigned char)kx_num2ulong_inline(src); return;
    case TYPE_SHORT: dst->sshort = (short)kx_num2long_inline(src); return;
    case -TYPE_SHORT: dst->ushort = (unsigned short)kx_num2ulong_inline(src); return;
    case TYPE_INT: dst->sint = (int)kx_num2long_inline(src); return;
    case -TYPE_INT: dst->uint = (unsigned int)kx_num2ulong_inline(src); return;
    case TYPE_LONG: dst->slong = kx_num2long_inline(src); return;
    case -TYPE_LONG: dst->ulong = kx_num2ulong_inline(src); return;
    case TYPE_LONG_LONG: dst->slong_long = kx_num2ll_inline(src); return;
    case -TYPE_LONG_LONG: dst->ulong_long = kx_num2ull(src); return;
    case TYPE_FLOAT: dst->ffloat = (float)kx_num2dbl(src); return;
    case TYPE_DOUBLE: dst->ddouble = kx_num2dbl(src); return;
    }
    kx_raise(kx_eRuntimeError, "unknown type %d", type);
}

// Reads the member that rettype names, so the call must have stored its result through that same
// member. Void gives nil and a pointer is wrapped through Pointer's [] method.
VALUE generic_to_value(VALUE rettype, fiddle_generic retval) {
    int type = (int)kx_num2long_inline(rettype);
    VALUE cPointer = kx_const_get(mFiddle, kx_intern("Pointer"));
    switch (type) {
    case TYPE_VOID: return Qnil;
    case TYPE_VOIDP: {
        VALUE addr = kx_ulong2num_inline((unsigned long)retval.pointer);
        return kx_funcall(cPointer, kx_intern("[]"), 1, addr);
    }
    // A char or short fits an immediate integer whatever its value; from int upwards the
    // conversion has to allow for larger numbers.
    case TYPE_CHAR: return INT2FIX(retval.schar);
    case -TYPE_CHAR: return INT2FIX(retval.uchar);
    case TYPE_SHORT: return INT2FIX(retval.sshort);
    case -TYPE_SHORT: return INT2FIX(retval.ushort);
    case TYPE_INT: return INT2NUM(retval.sint);
    case -TYPE_INT: return UINT2NUM(retval.uint);
    case TYPE_LONG: return LONG2NUM(retval.slong);
    case -TYPE_LONG: return kx_ulong2num_inline(retval.ulong);
    case TYPE_LONG_LONG: return kx_ll2inum(retval.slong_long);
    case -TYPE_LONG_LONG: return kx_ull2inum(retval.ulong_long);
    case TYPE_FLOAT: return kx_float_new(retval.ffloat);
    case TYPE_DOUBLE: return kx_float_new(retval.ddouble);
    }
    kx_raise(kx_eRuntimeError, "unknown type %d", type);
}
