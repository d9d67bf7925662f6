// The collector's interface to the rest of the host: thread stacks, and the
// marking of records kept by other files.
#ifndef KESTRIN_HOST_GC_GC_INTERNAL_H
#define KESTRIN_HOST_GC_GC_INTERNAL_H

#include <csetjmp>

#include "internal.h"

namespace kx KX_HIDDEN {

// The machine stack of one interpreter thread.  A thread that releases the
// interpreter lock first saves its registers and stack pointer here
// (gc_save_stack), so that a collection run by another thread scans the
// words the sleeping thread still holds.
struct GcThreadStack {
    void *high = nullptr;      // the stack's base (highest address)
    void *saved_sp = nullptr;  // lowest live address while the lock is released
    std::jmp_buf regs;
    GcThreadStack *next = nullptr;
};
void gc_register_thread(GcThreadStack *ts);  // the calling thread's; ts->high set
void gc_unregister_thread(GcThreadStack *ts);
GcThreadStack *gc_current_thread_stack();
// The main thread's stack base, as the launcher gives it.
void gc_set_stack_base(void *base);
// Records where the calling thread's live stack ends, before it releases the lock.
// The stack pointer at that point lies below every register the thread's
// frames have pushed; the registers themselves go to regs.
#define KX_GC_SAVE_STACK(ts) (setjmp((ts)->regs), (ts)->saved_sp = kx::current_stack_pointer())
inline __attribute__((always_inline)) void *current_stack_pointer() {
    void *sp;
    asm volatile("mov %%rsp, %0" : "=r"(sp));
    return sp;
}

// Marks the VALUEs of a kx_io_t (the IO layer owns the record).
void gc_mark_io(kx_io_t *fptr);
// True while a collection runs (no object may be made then).
bool gc_running();
// Counts bytes allocated outside the heap, to pace collections.
void gc_note_malloc(size_t size);

// Heap walking for introspection: calls fn(start, end, stride) per region.
void gc_each_region(int (*fn)(void *start, void *end, size_t stride, void *data), void *data);
// Redirects kx_gc_mark to fn while children of obj are reported.
void gc_each_reference(VALUE obj, void (*fn)(VALUE ref, void *data), void *data);

// Generic instance variables of objects that have no ivar slots.
st_table *generic_ivars(VALUE obj, bool create);
void generic_ivars_free(VALUE obj);

// What a record refers to and owns, by type (record_types.cc).
void mark_children(VALUE obj);
void free_object(VALUE obj);
// Roots the collector marks at every collection: the interpreter's frames,
// errinfo and pinned exceptions (vm), and the global variables (core).
void mark_vm_roots();
void mark_globals();

}  // namespace kx

#endif
