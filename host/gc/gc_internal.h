// The collector's interface to the rest of the host: thread stacks, and the
// marking of records kept by other files.
#ifndef KESTRIN_HOST_GC_GC_INTERNAL_H
#define KESTRIN_HOST_GC_GC_INTERNAL_H

#include "internal.h"

#if !defined(__x86_64__)
#error "the stack scan spills the callee-saved registers of x86-64"
#endif

namespace kx KX_HIDDEN {

// The callee-saved registers of a thread, written out where the stack scan
// reads them.  setjmp is no substitute: glibc mangles the rbp it saves, and
// rbp holds ordinary values in code built without frame pointers.  With the
// registers spilled explicitly, the scan depends on no frame layout.
struct SavedRegisters {
    void *words[6];
};
inline __attribute__((always_inline)) void save_registers(SavedRegisters &regs) {
    asm volatile(
        "mov %%rbx, 0(%0)\n\t"
        "mov %%rbp, 8(%0)\n\t"
        "mov %%r12, 16(%0)\n\t"
        "mov %%r13, 24(%0)\n\t"
        "mov %%r14, 32(%0)\n\t"
        "mov %%r15, 40(%0)"
        :
        : "r"(regs.words)
        : "memory");
}
inline __attribute__((always_inline)) void *current_stack_pointer() {
    void *sp;
    asm volatile("mov %%rsp, %0" : "=r"(sp));
    return sp;
}

// The machine stack of one interpreter thread.  A thread that releases the
// interpreter lock first saves its registers and stack pointer here
// (KX_GC_SAVE_STACK), so that a collection run by another thread scans the
// words the sleeping thread still holds.
struct GcThreadStack {
    void *high = nullptr;      // the stack's base (highest address)
    void *saved_sp = nullptr;  // lowest live address while the lock is released
    SavedRegisters regs;
    GcThreadStack *next = nullptr;
    // Stacks this thread switched away from to run a fiber and that stay
    // live all the same (its own while a fiber runs, a fiber that waits on
    // the one it resumed): scanned with the thread's, chained by parked_next.
    GcThreadStack *parked = nullptr;
    GcThreadStack *parked_next = nullptr;
};
void gc_register_thread(GcThreadStack *ts);  // the calling thread's; ts->high set
void gc_unregister_thread(GcThreadStack *ts);
GcThreadStack *gc_current_thread_stack();
// Adds or removes a stack on the calling thread's parked list.
void gc_park_stack(GcThreadStack *stack);
void gc_unpark_stack(GcThreadStack *stack);
// Marks conservatively from the saved registers and live words of a stack
// that is switched away from (for mark functions of fibers).
void gc_scan_stack(const GcThreadStack *stack);
// True when obj is marked in the collection now running.
bool gc_marked(VALUE obj);
// The main thread's stack base, as the launcher gives it.
void gc_set_stack_base(void *base);
// Records where the calling thread's live stack ends, before it releases the lock.
// The stack pointer at that point lies below every register the thread's
// frames have pushed; the registers still live go to regs.
#define KX_GC_SAVE_STACK(ts) (kx::save_registers((ts)->regs), (ts)->saved_sp = kx::current_stack_pointer())

// Releases a data object's record as its free function says.
void free_data_record(void *data, KX_DATA_FUNC dfree);

// Marks the VALUEs of a kx_io_t (the IO layer owns the record).
void gc_mark_io(kx_io_t *fptr);
// True while a collection runs (no object may be made then).
bool gc_running();
// Counts bytes allocated outside the heap, to pace collections.
void gc_note_malloc(size_t size);
// Counts one allocation, slot or native block; the one that
// KESTRIN_FAIL_ALLOC names raises instead.  [raises: NoMemoryError]
void gc_count_allocation();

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
// Unreachable suspended fibers are kept, to be unwound later (vm).
void keep_unfinished_fibers();

}  // namespace kx

#endif
