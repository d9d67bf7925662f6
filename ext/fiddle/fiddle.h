// Shared by the fiddle module's units: the classes, the C value slot and
// the conversions between type codes, libffi types, values and slots.
#ifndef KESTRIN_EXT_FIDDLE_H
#define KESTRIN_EXT_FIDDLE_H

#include <ffi.h>

#include "kestrin.h"

union fiddle_generic {
    ffi_arg fffi_arg;
    ffi_sarg fffi_sarg;
    unsigned char uchar;
    signed char schar;
    unsigned short ushort;
    signed short sshort;
    unsigned int uint;
    signed int sint;
    unsigned long ulong;
    signed long slong;
    float ffloat;
    double ddouble;
    unsigned long long ulong_long;
    signed long long slong_long;
    void *pointer;
};

extern VALUE mFiddle, fiddle_eFiddleError, cFiddleFunction, cFiddleClosure, fiddle_cHandle, fiddle_cPointer;

void Init_fiddle_function();
void Init_fiddle_closure();
void Init_fiddle_handle();
void Init_fiddle_pointer();

ffi_type *int_to_ffi_type(int type);
void value_to_generic(int type, VALUE src, fiddle_generic *dst);
VALUE generic_to_value(VALUE rettype, fiddle_generic retval);

VALUE fiddle_new_function(VALUE address, VALUE arg_types, VALUE ret_type);

#endif
