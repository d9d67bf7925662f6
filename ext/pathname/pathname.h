// Shared by the Pathname sources: the class, the path accessor and the
// wrapping of results in the receiver's class.
#ifndef KESTRIN_EXT_PATHNAME_PATHNAME_H
#define KESTRIN_EXT_PATHNAME_PATHNAME_H

#include "kestrin.h"

namespace pathname {

extern VALUE cPathname;

// The receiver's path String.  [raises: TypeError "unexpected @path"]
VALUE path_of(VALUE self);
// A new object of self's class (self itself when it is a class) over value.
VALUE wrap(VALUE self, VALUE value);

void init_forwarding();
void init_path_ops();

}  // namespace pathname

#endif
