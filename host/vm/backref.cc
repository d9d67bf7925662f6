// The frame-local last match: a native method reads and sets the slot of the
// script frame that called it.
#include "vm/vm_internal.h"

namespace kx {
namespace {
// For code that runs outside any script frame (start-up, embedders).
VALUE outside_backref = Qnil;
bool outside_registered = false;
}  // namespace

VALUE *backref_slot() {
    for (Frame *f = current_frame(); f; f = f->prev)
        if (f->backref) return f->backref;
    if (!outside_registered) {
        kx_gc_register_address(&outside_backref);
        outside_registered = true;
    }
    return &outside_backref;
}

}  // namespace kx
