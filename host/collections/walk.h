// Walks through objects that hold others, as inspect, ==, eql?, hash and
// <=> make: the guard that cuts a cycle, and inspect text written into one
// buffer.
#ifndef KESTRIN_HOST_COLLECTIONS_WALK_H
#define KESTRIN_HOST_COLLECTIONS_WALK_H

#include "internal.h"

namespace kx KX_HIDDEN {

// Detects re-entry into the same operation on the same object (or pair of
// objects) on this thread, as inspect, join, == and hash meet in a
// container that holds itself.  [raises: SystemStackError when nested too deep]
class RecursionGuard {
  public:
    RecursionGuard(const void *op, VALUE obj, VALUE paired = Qundef);
    ~RecursionGuard();
    RecursionGuard(const RecursionGuard &) = delete;
    RecursionGuard &operator=(const RecursionGuard &) = delete;
    bool recursive() const { return !pushed_; }

  private:
    const void *op_;
    VALUE obj_, paired_;
    bool pushed_;
};

// Appends obj.inspect to buf.  An Array or Hash whose inspect is the
// built-in one writes itself straight into buf, so the text of a deep nest
// is written once, not copied again into every enclosing level.
void inspect_append(VALUE buf, VALUE obj);
// The same for an Array or a Hash only: false, with nothing written, for
// anything else or when its class has its own inspect.
bool ary_inspect_into(VALUE buf, VALUE obj);
bool hash_inspect_into(VALUE buf, VALUE obj);

}  // namespace kx

#endif
