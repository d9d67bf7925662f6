// Wait lists of the synchronisation objects.
#include "vm/vm_internal.h"

namespace kx {

void WaitList::wait(double timeout) {
    VALUE self = kx_thread_current();
    add(self);
    struct Leave {
        WaitList &list;
        VALUE self;
        bool returned = false;
        ~Leave() {
            // Still listed: nobody woke us (a timeout or an interrupt).  Woken
            // but leaving by an exception: the wake belongs to the next one.
            if (!list.remove(self) && !returned) list.wake_one();
        }
    } leave{*this, self};
    thread_sleep_until_woken(timeout);
    leave.returned = true;
}

bool WaitList::remove(VALUE thread) {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (*it == thread) {
            threads_.erase(it);
            return true;
        }
    }
    return false;
}

void WaitList::wake_one() {
    if (threads_.empty()) return;
    VALUE t = threads_.front();
    threads_.pop_front();
    thread_wake(t);
}

void WaitList::wake_all() {
    while (!threads_.empty()) wake_one();
}

void WaitList::mark() const {
    for (VALUE t : threads_) kx_gc_mark(t);
}

}  // namespace kx
