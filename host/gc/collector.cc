// The collector: heap regions of fixed-stride slots, precise marking of
// host records and roots, a conservative scan of every interpreter thread's
// stack and registers, and a sweep that runs free functions.
//
// The register scan does not rely on frame pointers: each thread's
// callee-saved registers are spilled explicitly (save_registers) and
// scanned with the stack above the stack pointer of the spill.
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "gc/gc_internal.h"
#include "gc/small_blocks.h"
#include "string/string_internal.h"

namespace {

using namespace kx;

// Collections are paced by bytes: those allocated since the last one (slots,
// and the native bodies objects own, counted as they are allocated or grow)
// against those that survived it (the live slots and what their objects hold
// outside them).  A collection runs once the first matches the second, so the
// heap at most doubles between collections and the marking work per byte
// allocated stays bounded whatever the live heap's size: building a large
// structure stays linear.  Below the floor a small program does not collect
// all the time.
constexpr size_t kTriggerFloor = 4u << 20;
// Regions kept mapped however few objects live.
constexpr size_t kMinRegions = 2;
// A collection that frees this many objects or bytes, and most of the heap
// (more than twice what it keeps), hands the native memory their buffers
// held back to the system.  A program that only churns through short-lived
// objects frees about what it keeps each time and is not trimmed: trimming
// costs as much as the malloc arenas hold, and the memory is soon wanted
// again.
constexpr size_t kTrimAfterFreeing = 1u << 17;
constexpr size_t kTrimAfterFreeingBytes = 32u << 20;
// Entries of the mark stack kept between collections.  Marking a large
// structure (a long Array pushes all its elements) leaves a long stack
// behind, which goes back once the marking is done.
constexpr size_t kKeptMarkStack = 1u << 16;
// The malloc arenas' limits.  Left to glibc they adapt: freeing a large
// mapped block raises both, the trim limit up to 64 MiB, and an arena other
// than the main one gives its free top back only when a free leaves it above
// that limit (malloc_trim leaves such a top alone).  A large structure
// built on a thread that has ended would then stay resident after it is
// collected.  So they are fixed at start-up at the ceilings glibc adapts
// to, which keep churning buffers in the arenas for reuse, and a sweep
// that frees most of the heap runs with the trim limit at glibc's initial
// one: every arena's frees then give its free top back.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 64 << 20;
constexpr int kSweepTrimThreshold = 128 << 10;

// Sorted by start address.  Never destroyed: the heap lives as long as the
// process, and collections may still run while static objects are torn down.
std::vector<HeapRegion *> &regions = *new std::vector<HeapRegion *>();
// Slots freed by the last sweep, lowest address first.
VALUE freelist = 0;
// Where never-used slots are handed out from once the free list is empty.
HeapRegion *bump_region = nullptr;
size_t total_slots = 0;
size_t free_slots = 0;
int region_holds = 0;
size_t collections = 0;
size_t allocated_since = 0;
size_t survived_bytes = 0;
// What the objects marked so far own outside their slots: read while
// marking, when each record is at hand, instead of again at the sweep.
size_t marked_external = 0;
size_t marked_objects = 0;
// Memory modules hold outside the host's allocator and report
// (kx_gc_adjust_memory_usage): allocated when reported, and surviving every
// collection while it stays reported.
size_t reported_external = 0;
bool running = false;
bool disabled = false;
int stress_every = 0;
unsigned long stress_counter = 0;

std::vector<VALUE *> &root_addresses() {
    static auto *v = new std::vector<VALUE *>();
    return *v;
}
std::vector<VALUE> &mark_objects() {
    static auto *v = new std::vector<VALUE>();
    return *v;
}
std::vector<VALUE> mark_stack;

// Marking can be redirected to report references instead (heap walks).
void (*mark_redirect)(VALUE, void *) = nullptr;
void *mark_redirect_data = nullptr;

GcThreadStack *thread_stacks = nullptr;
std::mutex thread_stacks_lock;
thread_local GcThreadStack *this_thread_stack = nullptr;

// Threads may start and end (and so build and drop their root lists)
// while another thread collects.
std::mutex roots_lock;
RootedValues *rooted_head = nullptr;
PinnedValues *pinned_head = nullptr;
GcThreadStack main_stack;
std::unordered_map<VALUE, st_table *> *generic_tbl = nullptr;

bool region_before(const HeapRegion *a, const HeapRegion *b) { return a->start < b->start; }

// The lowest region with never-used slots left, if any.
HeapRegion *first_bump_region() {
    for (HeapRegion *r : regions)
        if (r->fresh < r->end) return r;
    return nullptr;
}

void add_region() {
    HeapRegion *r = map_region();
    if (!r) kx_memerror();
    regions.insert(std::upper_bound(regions.begin(), regions.end(), r, region_before), r);
    total_slots += kSlotsPerRegion;
    free_slots += kSlotsPerRegion;
    bump_region = first_bump_region();
}

// After a collection, free slots for at least as many objects as live, so
// that the heap grows by a factor with its live objects: building N live
// objects costs O(log N) collections, and a program churning through
// short-lived objects beside a large live set marks that set once per
// live set's worth of allocations.
void grow_heap() {
    while (free_slots == 0 || free_slots < total_slots - free_slots) add_region();
}

// A free slot from the free list, else the next never-used one; 0 when
// the heap is full.
VALUE take_slot() {
    if (VALUE obj = freelist) {
        freelist = KBASIC(obj)->klass;
        return obj;
    }
    HeapRegion *r = bump_region;
    if (!r) return 0;
    VALUE obj = reinterpret_cast<VALUE>(r->fresh);
    r->fresh += kSlotSize;
    if (r->fresh == r->end) bump_region = first_bump_region();
    return obj;
}

size_t slot_index(const HeapRegion *r, VALUE obj) { return ((char *)obj - r->start) / kSlotSize; }

bool test_and_set_mark(HeapRegion *r, VALUE obj) {
    size_t i = slot_index(r, obj);
    uint64_t bit = uint64_t{1} << (i % 64);
    if (r->marks[i / 64] & bit) return true;
    r->marks[i / 64] |= bit;
    return false;
}

void mark_value(VALUE v);

// The class marked last in this collection: most objects share their
// class with the one marked before them, and a class once marked stays
// marked until the sweep.  Reset as each collection starts.
VALUE last_marked_class = 0;

void mark_class_of(VALUE obj) {
    VALUE klass = KBASIC(obj)->klass;
    if (klass == last_marked_class) return;
    last_marked_class = klass;
    mark_value(klass);
}

// Records that refer to nothing but their class (no instance variables
// in a side table either): they are done with as they are marked, without
// a trip through the mark stack.
bool is_leaf(VALUE flags) {
    VALUE kind = flags & (T_MASK | KX_FLAG_EXTERNAL_IVARS);
    return kind == T_STRING || kind == T_FLOAT || kind == T_BIGNUM;
}

// What a marked object adds to the survivors: its slot, its native bytes.
void count_marked(VALUE v) {
    ++marked_objects;
    marked_external += external_bytes(v);
}

void mark_value(VALUE v) {
    if (SPECIAL_CONST_P(v)) return;
    HeapRegion *r = region_holding(reinterpret_cast<void *>(v));
    if (!r || ((char *)v - r->start) % kSlotSize != 0) return;
    VALUE flags = KBASIC(v)->flags;
    if (flags == 0) return;
    if (test_and_set_mark(r, v)) return;
    if (is_leaf(flags)) {
        count_marked(v);
        mark_class_of(v);  // a class is no leaf: this recurses no further
        return;
    }
    mark_stack.push_back(v);
}

void drain_mark_stack() {
    while (!mark_stack.empty()) {
        VALUE v = mark_stack.back();
        mark_stack.pop_back();
        count_marked(v);
        mark_class_of(v);
        mark_fields(v);
        if (KBASIC(v)->flags & KX_FLAG_EXTERNAL_IVARS) {
            st_table *tbl = generic_ivars(v, false);
            if (tbl) kx_mark_tbl(tbl);
        }
    }
}

__attribute__((no_sanitize("address"))) void scan_words(const void *low, const void *high) {
    auto lo = reinterpret_cast<uintptr_t>(low) & ~(uintptr_t)(sizeof(VALUE) - 1);
    for (auto p = reinterpret_cast<const VALUE *>(lo); (const void *)p < high; ++p) mark_value(*p);
}

// One machine stack: the registers its thread had when it stopped, and
// every word from the stack pointer of that moment up to the base.
void scan_stack(const SavedRegisters &regs, const void *sp, const void *high) {
    scan_words(regs.words, regs.words + std::size(regs.words));
    scan_words(sp, high);
}

// A stack as its thread or fiber left it: the registers saved then (a
// fiber's are on its own stack), and the words from where it stopped.
void scan_saved_stack(const GcThreadStack *ts) { scan_stack(ts->regs, ts->saved_sp, ts->high); }

__attribute__((noinline)) void scan_this_stack() {
    SavedRegisters regs;
    save_registers(regs);
    if (this_thread_stack) scan_stack(regs, current_stack_pointer(), this_thread_stack->high);
}

// The collecting thread's stack as it is now; every other thread's, and
// every parked fiber's, as it was left.
void scan_thread_stacks() {
    scan_this_stack();
    std::lock_guard<std::mutex> g(thread_stacks_lock);
    for (GcThreadStack *ts = thread_stacks; ts; ts = ts->next) {
        for (GcThreadStack *p = ts->parked; p; p = p->parked_next) scan_saved_stack(p);
        if (ts == this_thread_stack || !ts->saved_sp) continue;
        scan_saved_stack(ts);
    }
}

void mark_roots() {
    for (VALUE *addr : root_addresses()) mark_value(*addr);
    for (VALUE v : mark_objects()) mark_value(v);
    {
        std::lock_guard<std::mutex> g(roots_lock);
        for (RootedValues *r = rooted_head; r; r = r->next)
            for (VALUE v : r->v) mark_value(v);
        for (PinnedValues *p = pinned_head; p; p = p->next)
            for (VALUE v : p->vals) mark_value(v);
    }
    mark_vm_roots();
    scan_thread_stacks();
}

void clear_marks() {
    mark_stack.clear();
    marked_external = 0;
    marked_objects = 0;
    for (HeapRegion *r : regions) r->marks.fill(0);
}

// A free function that raises does not stop the sweep: the slot is
// reclaimed all the same, and the first such raise is returned to be
// passed on once the heap is consistent again.
std::exception_ptr free_slot_object(VALUE obj) {
    try {
        if (KBASIC(obj)->flags & KX_FLAG_EXTERNAL_IVARS) generic_ivars_free(obj);
        free_object(obj);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Whether a dead object owns nothing outside its slot, so that clearing
// the slot is all its death takes: a String whose bytes sit in its record,
// the commonest dead object of text walks.
bool owns_nothing_outside(VALUE obj) {
    constexpr VALUE kPlain = T_MASK | KX_FLAG_EXTERNAL_IVARS;
    return (KBASIC(obj)->flags & kPlain) == T_STRING && str_embedded(obj);
}

// The outcome of sweeping one region.
struct RegionSweep {
    size_t live = 0;
    size_t freed = 0;
    VALUE free_head = 0;           // its free slots, lowest address first
    VALUE *free_tail = &free_head;  // the link field of the last of them
};

// A dead object's slot is free once its flags are 0: every reader of the
// heap (marking, the conservative scan, heap walks) takes flags of 0 for a
// free slot and reads nothing else of it, and newobj clears the whole slot
// as it hands it out.  So the sweep writes only the flags and the link.
void sweep_region(HeapRegion *r, RegionSweep &out, std::exception_ptr &first_raise) {
    size_t used = (r->fresh - r->start) / kSlotSize;
    // Kept in locals: the slots the loop writes could alias out's fields.
    size_t live = 0;
    size_t freed = 0;
    VALUE *tail = out.free_tail;
    for (size_t i = 0; i < used; ++i) {
        uint64_t &word = r->marks[i / 64];
        if (i % 64 == 0 && word == ~uint64_t{0} && i + 64 <= used) {  // 64 live slots: nothing to do
            word = 0;
            live += 64;
            i += 63;
            continue;
        }
        KBasic *slot = reinterpret_cast<KBasic *>(r->start + i * kSlotSize);
        uint64_t bit = uint64_t{1} << (i % 64);
        if (word & bit) {
            word &= ~bit;
            ++live;
            continue;
        }
        if (slot->flags != 0) {
            if (!owns_nothing_outside(reinterpret_cast<VALUE>(slot))) {
                std::exception_ptr raised = free_slot_object(reinterpret_cast<VALUE>(slot));
                if (raised && !first_raise) first_raise = raised;
            }
            slot->flags = 0;
            ++freed;
        }
        *tail = reinterpret_cast<VALUE>(slot);
        tail = &slot->klass;
    }
    *tail = 0;
    out.live += live;
    out.freed += freed;
    out.free_tail = tail;
}

// Regions left without live objects are handed out afresh.  Beyond the
// room grow_heap would give the heap, their memory goes back to the
// system: the pages of those within half the heap's size, so that a heap
// that shrinks does so over several collections and one built again soon
// need not be collected as it grows; the whole mapping of the others.
void release_emptied(const std::vector<HeapRegion *> &emptied, size_t live_slots) {
    size_t room = std::max(kMinRegions * kSlotsPerRegion, 2 * live_slots);
    size_t keep = std::max(room, total_slots / 2);
    size_t resident = total_slots;
    for (HeapRegion *r : emptied) {
        r->fresh = r->start;
        if (region_holds != 0 || resident - kSlotsPerRegion < room) continue;
        resident -= kSlotsPerRegion;
        if (total_slots - kSlotsPerRegion < keep) {
            decommit_region(r);
            continue;
        }
        regions.erase(std::find(regions.begin(), regions.end(), r));
        total_slots -= kSlotsPerRegion;
        unmap_region(r);
    }
}

std::exception_ptr sweep() {
    std::exception_ptr first_raise;
    std::vector<HeapRegion *> emptied;
    size_t live = 0;
    size_t freed = 0;
    freelist = 0;
    VALUE *tail = &freelist;
    for (HeapRegion *r : regions) {
        RegionSweep swept;
        sweep_region(r, swept, first_raise);
        freed += swept.freed;
        if (swept.live == 0) {
            emptied.push_back(r);
            continue;
        }
        live += swept.live;
        if (swept.free_head) {
            *tail = swept.free_head;
            tail = swept.free_tail;
        }
    }
    *tail = 0;
    release_emptied(emptied, live);
    free_slots = total_slots - live;
    survived_bytes = live * kSlotSize + marked_external + reported_external;
    bump_region = first_bump_region();
    return first_raise;
}

// Whether the sweep to come frees most of the heap, by objects or by the
// bytes the pace counted since the last collection.
bool sweep_frees_most() {
    size_t used = total_slots - free_slots;
    size_t dying = used > marked_objects ? used - marked_objects : 0;
    size_t keeps = marked_objects * kSlotSize + marked_external + reported_external;
    size_t held = survived_bytes + allocated_since;
    size_t freeing = held > keeps ? held - keeps : 0;
    return (dying >= kTrimAfterFreeing && dying > 2 * marked_objects) ||
           (freeing >= kTrimAfterFreeingBytes && freeing > 2 * keeps);
}

// A sweep that gives the memory it frees back to the system: each arena's
// free top as the frees leave it, then the free pages within the arenas.
std::exception_ptr trimming_sweep() {
    mallopt(M_TRIM_THRESHOLD, kSweepTrimThreshold);
    std::exception_ptr raised = sweep();
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    malloc_trim(0);
    small_blocks_release_empty();
    return raised;
}

// Sends kx_gc_mark to fn (nullptr: real marking) for the extent of a
// scope, however the scope ends.
class MarkRedirect {
  public:
    MarkRedirect(void (*fn)(VALUE, void *), void *data) : saved_(mark_redirect), saved_data_(mark_redirect_data) {
        mark_redirect = fn;
        mark_redirect_data = data;
    }
    ~MarkRedirect() {
        mark_redirect = saved_;
        mark_redirect_data = saved_data_;
    }
    MarkRedirect(const MarkRedirect &) = delete;
    MarkRedirect &operator=(const MarkRedirect &) = delete;

  private:
    void (*saved_)(VALUE, void *);
    void *saved_data_;
};

// The extent of one collection.  However it ends, a raise from a mark or
// free function included, allocation is allowed again afterwards and a
// heap walk that had redirected marking gets its redirection back.
class CollectionScope {
  public:
    CollectionScope() { running = true; }
    ~CollectionScope() { running = false; }
    CollectionScope(const CollectionScope &) = delete;
    CollectionScope &operator=(const CollectionScope &) = delete;

  private:
    MarkRedirect real_marking_{nullptr, nullptr};  // a heap walk may have redirected marking
};

bool collection_due() { return allocated_since > std::max(kTriggerFloor, survived_bytes); }

void collect() {
    if (running || disabled) return;
    std::exception_ptr raised;
    {
        CollectionScope scope;
        marked_external = 0;
        marked_objects = 0;
        last_marked_class = 0;
        try {
            mark_roots();
            drain_mark_stack();
            keep_unfinished_fibers();
            drain_mark_stack();
        } catch (...) {
            // Marks left behind would pass for reachability next time.
            clear_marks();
            throw;
        }
        if (mark_stack.capacity() > kKeptMarkStack) std::vector<VALUE>().swap(mark_stack);
        raised = sweep_frees_most() ? trimming_sweep() : sweep();
        allocated_since = 0;
        ++collections;
    }
    if (raised) std::rethrow_exception(raised);
}

__attribute__((constructor)) void read_stress_setting() {
    if (const char *s = std::getenv("KESTRIN_GC_STRESS")) stress_every = std::atoi(s);
}

}  // namespace

namespace kx {

PinnedValues::PinnedValues(std::initializer_list<VALUE> init) {
    size_t i = 0;
    for (VALUE v : init) vals[i++] = v;
    std::lock_guard<std::mutex> g(roots_lock);
    next = pinned_head;
    if (pinned_head) pinned_head->prev = this;
    pinned_head = this;
}
PinnedValues::PinnedValues(const PinnedValues &other) : PinnedValues({other.vals[0], other.vals[1]}) {}
PinnedValues &PinnedValues::operator=(const PinnedValues &other) {
    vals[0] = other.vals[0];
    vals[1] = other.vals[1];
    return *this;
}
PinnedValues::~PinnedValues() {
    std::lock_guard<std::mutex> g(roots_lock);
    if (prev) prev->next = next;
    else pinned_head = next;
    if (next) next->prev = prev;
}

VALUE newobj(VALUE klass, VALUE flags) {
    KX_API_CHECK(Qnil, T_NONE);
    if (running) kx_bug("object allocation during garbage collection");
    gc_count_allocation();
    allocated_since += kSlotSize;
    if ((stress_every > 0 && ++stress_counter % (unsigned long)stress_every == 0) || collection_due()) {
        collect();
        grow_heap();  // else the heap would fill before the next collection is due
    }
    VALUE obj = take_slot();
    if (!obj) {
        collect();
        grow_heap();
        obj = take_slot();
    }
    --free_slots;
    std::memset(reinterpret_cast<void *>(obj), 0, kSlotSize);
    KBASIC(obj)->flags = flags;
    KBASIC(obj)->klass = klass;
    return obj;
}

bool is_heap_pointer(VALUE v) {
    if (SPECIAL_CONST_P(v)) return false;
    HeapRegion *r = region_holding(reinterpret_cast<void *>(v));
    return r && ((char *)v - r->start) % kSlotSize == 0 && KBASIC(v)->flags != 0;
}

RootedValues::RootedValues() {
    std::lock_guard<std::mutex> g(roots_lock);
    next = rooted_head;
    if (rooted_head) rooted_head->prev = this;
    rooted_head = this;
}
RootedValues::~RootedValues() {
    std::lock_guard<std::mutex> g(roots_lock);
    if (prev) prev->next = next;
    else rooted_head = next;
    if (next) next->prev = prev;
}

void gc_register_thread(GcThreadStack *ts) {
    std::lock_guard<std::mutex> g(thread_stacks_lock);
    ts->next = thread_stacks;
    thread_stacks = ts;
    this_thread_stack = ts;
}

namespace {
// Unlinks from a list of prev/next nodes those that lie in [low, high).
template <class Node> void unlink_within(Node *&head, const void *low, const void *high) {
    for (Node **p = &head; *p;) {
        Node *n = *p;
        if (static_cast<const void *>(n) >= low && static_cast<const void *>(n) < high) {
            *p = n->next;
            if (n->next) n->next->prev = n->prev;
            continue;
        }
        p = &n->next;
    }
}
}  // namespace

void gc_forget_memory(const void *low, const void *high) {
    std::lock_guard<std::mutex> g(roots_lock);
    unlink_within(rooted_head, low, high);
    unlink_within(pinned_head, low, high);
}

void gc_unregister_thread(GcThreadStack *ts) {
    std::lock_guard<std::mutex> g(thread_stacks_lock);
    for (GcThreadStack **p = &thread_stacks; *p; p = &(*p)->next) {
        if (*p == ts) {
            *p = ts->next;
            break;
        }
    }
    if (this_thread_stack == ts) this_thread_stack = nullptr;
}

GcThreadStack *gc_current_thread_stack() { return this_thread_stack; }

RegionHold::RegionHold() { ++region_holds; }
RegionHold::~RegionHold() { --region_holds; }

void gc_park_stack(GcThreadStack *stack) {
    std::lock_guard<std::mutex> g(thread_stacks_lock);
    stack->parked_next = this_thread_stack->parked;
    this_thread_stack->parked = stack;
}

void gc_unpark_stack(GcThreadStack *stack) {
    std::lock_guard<std::mutex> g(thread_stacks_lock);
    for (GcThreadStack **p = &this_thread_stack->parked; *p; p = &(*p)->parked_next) {
        if (*p == stack) {
            *p = stack->parked_next;
            stack->parked_next = nullptr;
            break;
        }
    }
}

void gc_scan_stack(const GcThreadStack *stack) {
    // A heap walk asks for references: words that merely look like one are not.
    if (mark_redirect) return;
    scan_saved_stack(stack);
}

bool gc_marked(VALUE obj) {
    HeapRegion *r = region_holding(reinterpret_cast<void *>(obj));
    size_t i = slot_index(r, obj);
    return (r->marks[i / 64] >> (i % 64)) & 1;
}
bool gc_running() { return running; }

void gc_each_region(int (*fn)(void *, void *, size_t, void *), void *data) {
    // A copy: the callback may allocate, and a new region may join the list.
    std::vector<HeapRegion *> snapshot = regions;
    for (HeapRegion *r : snapshot)
        if (fn(r->start, r->fresh, kSlotSize, data)) break;
}

void gc_each_reference(VALUE obj, void (*fn)(VALUE, void *), void *data) {
    MarkRedirect redirect(fn, data);
    mark_children(obj);
    if (KBASIC(obj)->flags & KX_FLAG_EXTERNAL_IVARS) {
        st_table *tbl = generic_ivars(obj, false);
        if (tbl) kx_mark_tbl(tbl);
    }
}

st_table *generic_ivars(VALUE obj, bool create) {
    if (!generic_tbl) generic_tbl = new std::unordered_map<VALUE, st_table *>();
    auto it = generic_tbl->find(obj);
    if (it != generic_tbl->end()) return it->second;
    if (!create) return nullptr;
    st_table *tbl = st_init_numtable();
    generic_tbl->emplace(obj, tbl);
    KBASIC(obj)->flags |= KX_FLAG_EXTERNAL_IVARS;
    return tbl;
}

void generic_ivars_free(VALUE obj) {
    if (!generic_tbl) return;
    auto it = generic_tbl->find(obj);
    if (it == generic_tbl->end()) return;
    st_free_table(it->second);
    generic_tbl->erase(it);
}

void gc_mark_values(const VALUE *vals, long n) {
    if (mark_redirect) {
        for (long i = 0; i < n; ++i) kx_gc_mark(vals[i]);
        return;
    }
    // Marking reads each value's record, likely a cache miss in a large
    // Array: ask for it a few values ahead.
    constexpr long kAhead = 8;
    for (long i = 0; i < n; ++i) {
        if (i + kAhead < n) __builtin_prefetch(reinterpret_cast<const void *>(vals[i + kAhead]));
        mark_value(vals[i]);
    }
}

void init_gc() {
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    if (!this_thread_stack) {
        void *addr;
        size_t size;
        this_thread_stack_bounds(&addr, &size);
        main_stack.high = static_cast<char *>(addr) + size;
        gc_register_thread(&main_stack);
    }
}

void gc_set_stack_base(void *base) {
    main_stack.high = base;
    if (!this_thread_stack) gc_register_thread(&main_stack);
}

}  // namespace kx

extern "C" {

void *kestrin_xmalloc(size_t size) {
    KX_API_CHECK(Qnil, T_NONE);
    gc_count_allocation();
    if (size == 0) size = 1;
    allocated_since += size;
    if (size <= kSmallBlockMax)
        if (void *p = small_block_alloc(size)) return p;
    void *p = std::malloc(size);
    if (!p) {
        collect();
        p = std::malloc(size);
        if (!p) kx_memerror();
    }
    return p;
}

void *kestrin_xmalloc2(size_t n, size_t size) {
    if (size != 0 && n > SIZE_MAX / size) kx_raise(kx_eArgError, "malloc: possible integer overflow");
    return kestrin_xmalloc(n * size);
}

void *kestrin_xcalloc(size_t n, size_t size) {
    if (size != 0 && n > SIZE_MAX / size) kx_raise(kx_eArgError, "malloc: possible integer overflow");
    void *p = kestrin_xmalloc(n * size);
    std::memset(p, 0, n * size == 0 ? 1 : n * size);
    return p;
}

void *kestrin_xrealloc(void *ptr, size_t size) {
    KX_API_CHECK(Qnil, T_NONE);
    if (ptr && small_block_owns(ptr)) {
        size_t had = small_block_size(ptr);
        if (size <= had && (size == 0 || size > had / 2)) {
            gc_count_allocation();
            return ptr;
        }
        // Another class, or malloc: counted (and paced) as a new block.
        void *p = kestrin_xmalloc(size);
        std::memcpy(p, ptr, std::min(had, size == 0 ? 1 : size));
        small_block_free(ptr);
        return p;
    }
    gc_count_allocation();
    if (size == 0) size = 1;
    // Only growth is new memory: a body resized in steps counts its final size.
    size_t had = ptr ? malloc_usable_size(ptr) : 0;
    if (size > had) allocated_since += size - had;
    void *p = std::realloc(ptr, size);
    if (!p) {
        collect();
        p = std::realloc(ptr, size);
        if (!p) kx_memerror();
    }
    return p;
}

void *kestrin_xrealloc2(void *ptr, size_t n, size_t size) {
    if (size != 0 && n > SIZE_MAX / size) kx_raise(kx_eArgError, "realloc: possible integer overflow");
    return kestrin_xrealloc(ptr, n * size);
}

void kestrin_xfree(void *ptr) {
    if (ptr && small_block_owns(ptr)) small_block_free(ptr);
    else std::free(ptr);
}

char *kestrin_strdup(const char *str) {
    size_t n = std::strlen(str) + 1;
    char *p = static_cast<char *>(kestrin_xmalloc(n));
    std::memcpy(p, str, n);
    return p;
}

__attribute__((noinline)) volatile VALUE *kx_gc_guarded_ptr(volatile VALUE *ptr) {
    asm volatile("" ::: "memory");
    return ptr;
}

void kx_gc(void) { collect(); }
VALUE kx_gc_start(void) {
    collect();
    return Qnil;
}
VALUE kx_gc_enable(void) {
    KX_API_NO_RAISE();
    bool was = disabled;
    disabled = false;
    return was ? Qtrue : Qfalse;
}
VALUE kx_gc_disable(void) {
    KX_API_NO_RAISE();
    bool was = disabled;
    disabled = true;
    return was ? Qtrue : Qfalse;
}

void kx_gc_mark(VALUE obj) {
    if (mark_redirect) {
        if (!SPECIAL_CONST_P(obj)) mark_redirect(obj, mark_redirect_data);
        return;
    }
    mark_value(obj);
}

void kx_gc_mark_maybe(VALUE obj) {
    if (kx::is_heap_pointer(obj)) kx_gc_mark(obj);
}

void kx_gc_mark_locations(const VALUE *start, const VALUE *end) {
    for (const VALUE *p = start; p < end; ++p) kx_gc_mark_maybe(*p);
}

static int mark_value_i(st_data_t, st_data_t val, st_data_t) {
    kx_gc_mark_maybe((VALUE)val);
    return ST_CONTINUE;
}
void kx_mark_tbl(st_table *tbl) {
    if (tbl) st_foreach(tbl, mark_value_i, 0);
}
void kx_mark_hash(st_table *tbl) {
    if (tbl) kx::st_mark_pairs(tbl, mark_redirect ? kx_gc_mark : mark_value);
}

void kx_gc_register_address(VALUE *addr) { root_addresses().push_back(addr); }
void kx_gc_unregister_address(VALUE *addr) {
    auto &v = root_addresses();
    v.erase(std::remove(v.begin(), v.end(), addr), v.end());
}
void kx_global_variable(VALUE *var) { kx_gc_register_address(var); }
void kx_gc_register_mark_object(VALUE obj) { mark_objects().push_back(obj); }
void kx_gc_force_recycle(VALUE) {}
void kx_gc_copy_finalizer(VALUE, VALUE) {}
size_t kx_gc_count(void) { return collections; }
void kx_gc_adjust_memory_usage(ptrdiff_t diff) {
    if (diff > 0) {
        allocated_since += (size_t)diff;
        reported_external += (size_t)diff;
    } else {
        reported_external -= std::min(reported_external, (size_t)-diff);
    }
}
void kx_gc_set_stress(int every) { stress_every = every; }

}  // extern "C"
