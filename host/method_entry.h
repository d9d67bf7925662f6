// A method table's entry: what kind of method it is and what runs it.  The
// class records own their entries, so the collector marks and frees them
// (gc/record_types.cc) as the dispatcher and the object model use them.
#ifndef KESTRIN_HOST_METHOD_ENTRY_H
#define KESTRIN_HOST_METHOD_ENTRY_H

#include "internal.h"

namespace kx KX_HIDDEN {

// ProcBody: a method whose body is a Proc (define_method, script `def`): its
// block runs with the method's arguments, the caller's block as its Proc
// argument, and the method's frame (self = the receiver, kx_frame_self()).
enum class MethodKind { CFunc, AttrReader, AttrWriter, Undefined, ProcBody };
struct MethodEntry {
    MethodKind kind = MethodKind::CFunc;
    kx_method_func_t func = nullptr;
    int arity = 0;
    int visibility = KX_METHOD_PUBLIC;
    VALUE owner = Qnil;   // defining class or module
    ID original_id = 0;   // name at definition (kept across aliases)
    ID attr_id = 0;       // ivar of an attribute method
    VALUE body = Qnil;    // Proc of a ProcBody method; for a CFunc, the frame's entry_body
};

}  // namespace kx

#endif
