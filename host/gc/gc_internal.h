// The collector's interface to the rest of the host: thread stacks, and the
// marking of records kept by other files.
#ifndef KESTRIN_HOST_GC_GC_INTERNAL_H
#define KESTRIN_HOST_GC_GC_INTERNAL_H

#include <array>
#include <cstdint>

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
// In a forked child: drops the root lists kept in [low, high), the memory
// of a thread the fork did not copy.
void gc_forget_memory(const void *low, const void *high);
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

// A heap region: a mapping of kRegionBytes aligned to its size, slots from
// its start.  Slots below fresh have been handed out at some time; those
// from fresh on were never touched and are given out in address order.
constexpr unsigned kRegionShift = 20;
constexpr size_t kRegionBytes = size_t{1} << kRegionShift;
constexpr size_t kSlotsPerRegion = kRegionBytes / kSlotSize;
struct HeapRegion {
    char *start;
    char *fresh;
    char *end;  // past the last slot
    std::array<uint64_t, (kSlotsPerRegion + 63) / 64> marks;  // one bit per slot
};
// New regions are zero-filled and marked nowhere; nullptr when the system
// has no memory for one.  An unmapped region's slots may still be named by
// stale words: region_holding no longer finds them.
HeapRegion *map_region();
void unmap_region(HeapRegion *r);
// Gives an empty region's pages back to the system; they read as zeros.
void decommit_region(HeapRegion *r);
// The region table: the high bits of a user address (47 bits on x86-64)
// name a leaf of 16 GiB, the bits below them the region within the leaf.
constexpr unsigned kAddressBits = 47;
constexpr unsigned kRegionLeafBits = 14;
constexpr size_t kRegionLeafEntries = size_t{1} << kRegionLeafBits;
constexpr size_t kRegionTableEntries = size_t{1} << (kAddressBits - kRegionShift - kRegionLeafBits);
using RegionLeaf = std::array<HeapRegion *, kRegionLeafEntries>;
extern RegionLeaf *region_table[kRegionTableEntries];
inline RegionLeaf *&leaf_for(uintptr_t addr) { return region_table[addr >> (kRegionShift + kRegionLeafBits)]; }
inline size_t leaf_index(uintptr_t addr) { return (addr >> kRegionShift) & (kRegionLeafEntries - 1); }
// The region whose handed-out slots hold p, in constant time; nullptr for
// any other word.
inline HeapRegion *region_holding(const void *p) {
    auto addr = reinterpret_cast<uintptr_t>(p);
    if (addr >> kAddressBits) return nullptr;
    RegionLeaf *leaf = leaf_for(addr);
    if (!leaf) return nullptr;
    HeapRegion *r = (*leaf)[leaf_index(addr)];
    return r && static_cast<const char *>(p) < r->fresh ? r : nullptr;
}

// Keeps every region mapped while a heap walk reads a list of them that
// collections run by its callbacks must leave valid.
class RegionHold {
  public:
    RegionHold();
    ~RegionHold();
    RegionHold(const RegionHold &) = delete;
    RegionHold &operator=(const RegionHold &) = delete;
};

// Releases a data object's record as its free function says.
void free_data_record(void *data, KX_DATA_FUNC dfree);

// Marks the VALUEs of a kx_io_t (the IO layer owns the record).
void gc_mark_io(kx_io_t *fptr);
// True while a collection runs (no object may be made then).
bool gc_running();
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
// The same but for its class.
void mark_fields(VALUE obj);
void free_object(VALUE obj);
// The bytes obj owns outside its slot, as far as its record says (bodies,
// tables), to pace collections.  Run inside a collection: reads fields only
// and calls no module code (a data object's dsize may use the interface,
// which is closed during a collection).
size_t external_bytes(VALUE obj);
// Calls mark on the key and value of every live entry of a Hash's table,
// walking its entry block directly (st.cc).
void st_mark_pairs(const st_table *tbl, void (*mark)(VALUE));
// Marks n values (an Array's, a Struct's, an object's instance variables)
// as kx_gc_mark does each.
void gc_mark_values(const VALUE *vals, long n);
// Roots the collector marks at every collection: the interpreter's frames,
// errinfo and pinned exceptions (vm), and the global variables (core).
void mark_vm_roots();
void mark_globals();
// Unreachable suspended fibers are kept, to be unwound later (vm).
void keep_unfinished_fibers();

// ObjectSpace.each_object (each_object.cc).
void define_each_object();

}  // namespace kx

#endif
