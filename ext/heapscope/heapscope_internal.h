// Shared by the files of the heapscope module.
#ifndef KESTRIN_EXT_HEAPSCOPE_INTERNAL_H
#define KESTRIN_EXT_HEAPSCOPE_INTERNAL_H

#include <cstddef>

#include "kestrin.h"

namespace heapscope {

// Counter slots: every type code; every node type plus the end marker.
constexpr int kTypeCount = 32;
constexpr int kNodeTypeEnd = 106;
constexpr int kNodeCounters = kNodeTypeEnd + 1;

VALUE type2sym(int type);           // Symbol of a type code's name [bug: unknown code]
const char *node_type_name(int type); // name of node type 0..kNodeTypeEnd-1

// Bytes the object's record owns, the record itself not counted.
size_t memsize_of(VALUE obj);

extern const kx_data_type_t iow_data_type;
VALUE iow_newobj(VALUE obj);        // a wrapper holding an internal object
void init_internal_object_wrapper(VALUE mObjectSpace);

}  // namespace heapscope

#endif
