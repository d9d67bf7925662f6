// Queue and SizedQueue: FIFO hand-over between threads.  Consumers wait on
// an empty queue, producers on a full sized one; closing wakes them all.
#include <deque>

#include "vm/vm_internal.h"

namespace kx {
namespace {

// Threads hand values over through one record per queue object, a deque with two wait lists. A
// push appends and wakes one reader; a pop takes from the front and wakes one writer. Both waiting
// loops test the record again after each wake-up, since a wake-up reserves neither an item nor a
// place. The sized variant shares the record and the pop, close and clear code, and adds a push
// that waits for room.
VALUE eClosedQueueError = Qnil;

struct QueueRec {
    std::deque<VALUE> items;
    WaitList readers, writers;
    long max = 0;  // SizedQueue's capacity; 0: unbounded
    // Set by queue_close and never reset. It stops pushes at once, but items already queued can
    // still be popped.
    bool closed = false;
};

// The deque keeps its values in C++ heap memory, so they stay alive through this marking. Any
// further VALUE added to QueueRec needs marking here too.
void queue_mark(void *p) {
    auto *q = static_cast<QueueRec *>(p);
    for (VALUE v : q->items) kx_gc_mark(v);
    q->readers.mark();
    q->writers.mark();
}
void queue_free(void *p) { delete static_cast<QueueRec *>(p); }
size_t queue_size(const void *p) {
    auto *q = static_cast<const QueueRec *>(p);
    // Counts the queued elements, not the deque's spare block space: three items add 3 *
    // sizeof(VALUE).
    return sizeof(QueueRec) + q->items.size() * sizeof(VALUE);
}
const kx_data_type_t queue_type = {"queue", {queue_mark, queue_free, queue_size, {}}, nullptr, nullptr};

VALUE queue_alloc(VALUE klass) {
    // The object exists before its record does, so an allocation that raises here leaves no
    // QueueRec behind.
    VALUE obj = kx_data_typed_object_alloc(klass, nullptr, &queue_type);
    KTYPEDDATA(obj)->data = new QueueRec;
    return obj;
}

QueueRec *queue_rec(VALUE self) {
    auto *q = static_cast<QueueRec *>(kx_check_typeddata(self, &queue_type));
    if (!q) kx_raise(kx_eTypeError, "uninitialized queue");
    return q;
}

[[noreturn]] void raise_closed() { kx_raise(eClosedQueueError, "queue closed"); }

// Queue.new(items = nil): starts with the elements of an Enumerable.
VALUE queue_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE init;
    kx_scan_args(argc, argv, "01", &init);
    if (NIL_P(init)) return self;
    VALUE ary = kx_check_array_type(init);
    // What is not already an array must give one through to_a; an undefined result and a result of
    // another type both end in the TypeError.
    if (NIL_P(ary)) {
        VALUE a = kx_check_funcall(init, kx_intern("to_a"), 0, nullptr);
        if (a == Qundef || !KX_TYPE_P(a, T_ARRAY))
            kx_raise(kx_eTypeError, "can't convert %s into Array", kx_obj_classname(init));
        ary = a;
    }
    QueueRec *q = queue_rec(self);
    for (long i = 0; i < KARRAY_LEN(ary); i++) q->items.push_back(KARRAY_PTR(ary)[i]);
    return self;
}

// Shared by both pushes, which test closed, and for a sized queue the capacity, before calling it.
// One new item can serve one reader, so one is woken.
void push_item(QueueRec *q, VALUE obj) {
    q->items.push_back(obj);
    q->readers.wake_one();
}

VALUE queue_push(VALUE self, VALUE obj) {
    QueueRec *q = queue_rec(self);
    if (q->closed) raise_closed();
    push_item(q, obj);
    return self;
}

// pop(non_block = false): a closed, empty queue gives nil.
VALUE queue_pop(int argc, const VALUE *argv, VALUE self) {
    VALUE non_block;
    kx_scan_args(argc, argv, "01", &non_block);
    QueueRec *q = queue_rec(self);
    // A loop, not a single test: another thread may take the item before the woken reader runs.
    while (q->items.empty()) {
        // Tested before closed, so a non-blocking pop of an empty queue raises ThreadError even
        // when the queue is closed.
        if (KTEST(non_block)) kx_raise(kx_eThreadError, "queue empty");
        if (q->closed) return Qnil;
        q->readers.wait(-1);
    }
    VALUE v = q->items.front();
    q->items.pop_front();
    // One place came free, so one writer is enough. On a plain queue this list stays empty, as
    // only sized_push waits on it.
    q->writers.wake_one();
    return v;
}

VALUE queue_close(VALUE self) {
    QueueRec *q = queue_rec(self);
    q->closed = true;
    // Everyone must wake, because no later push will come: readers that find nothing left return
    // nil, and waiting writers raise ClosedQueueError.
    q->readers.wake_all();
    q->writers.wake_all();
    return self;
}

VALUE queue_closed_p(VALUE self) { return queue_rec(self)->closed ? Qtrue : Qfalse; }
VALUE queue_empty_p(VALUE self) { return queue_rec(self)->items.empty() ? Qtrue : Qfalse; }
VALUE queue_length(VALUE self) { return LONG2NUM((long)queue_rec(self)->items.size()); }

VALUE queue_clear(VALUE self) {
    QueueRec *q = queue_rec(self);
    q->items.clear();
    // Clearing can free many places at once, so all writers retry; those beyond the capacity wait
    // again.
    q->writers.wake_all();
    return self;
}

VALUE queue_num_waiting(VALUE self) {
    QueueRec *q = queue_rec(self);
    return LONG2NUM(q->readers.size() + q->writers.size());
}

// ---- SizedQueue ---------------------------------------------------------------------

long capacity_of(VALUE max) {
    long n = NUM2LONG(max);
    if (n <= 0) kx_raise(kx_eArgError, "queue size must be positive");
    return n;
}

VALUE sized_initialize(VALUE self, VALUE max) {
    queue_rec(self)->max = capacity_of(max);
    return self;
}

// push(obj, non_block = false): waits while the queue is full.
VALUE sized_push(int argc, const VALUE *argv, VALUE self) {
    VALUE obj, non_block;
    kx_scan_args(argc, argv, "11", &obj, &non_block);
    QueueRec *q = queue_rec(self);
    for (;;) {
        if (q->closed) raise_closed();
        if ((long)q->items.size() < q->max) break;
        if (KTEST(non_block)) kx_raise(kx_eThreadError, "queue full");
        q->writers.wait(-1);
    }
    push_item(q, obj);
    return self;
}

VALUE sized_max(VALUE self) { return LONG2NUM(queue_rec(self)->max); }

VALUE sized_set_max(VALUE self, VALUE max) {
    QueueRec *q = queue_rec(self);
    // A bad capacity raises before the assignment and leaves the old one. Lowering it drops
    // nothing: going from 5 to 2 with five items queued, pushes wait until four have been popped.
    q->max = capacity_of(max);
    q->writers.wake_all();
    return max;
}

}  // namespace

void init_queue() {
    // Registered before the class is created, so the collector knows the variable from the moment
    // it holds a value.
    kx_gc_register_address(&eClosedQueueError);
    // As a StopIteration, it is also caught by code that rescues the end of an iteration.
    eClosedQueueError = kx_define_class("ClosedQueueError", kx_eStopIteration);
    VALUE queue = kx_define_class_under(kx_cThread, "Queue", kx_cObject);
    kx_define_const(kx_cObject, "Queue", queue);
    kx_define_alloc_func(queue, queue_alloc);
    static const kx_method_def queue_methods[] = {
        {"initialize", KX_METHOD_FUNC(queue_initialize), -1},
        {"push", KX_METHOD_FUNC(queue_push), 1},
        {"<<", KX_METHOD_FUNC(queue_push), 1},
        {"enq", KX_METHOD_FUNC(queue_push), 1},
        {"pop", KX_METHOD_FUNC(queue_pop), -1},
        {"shift", KX_METHOD_FUNC(queue_pop), -1},
        {"deq", KX_METHOD_FUNC(queue_pop), -1},
        {"close", KX_METHOD_FUNC(queue_close), 0},
        {"closed?", KX_METHOD_FUNC(queue_closed_p), 0},
        {"empty?", KX_METHOD_FUNC(queue_empty_p), 0},
        {"length", KX_METHOD_FUNC(queue_length), 0},
        {"size", KX_METHOD_FUNC(queue_length), 0},
        {"clear", KX_METHOD_FUNC(queue_clear), 0},
        {"num_waiting", KX_METHOD_FUNC(queue_num_waiting), 0},
    };
    kx_define_methods(queue, queue_methods, std::size(queue_methods));

    VALUE sized = kx_define_class_under(kx_cThread, "SizedQueue", queue);
    kx_define_const(kx_cObject, "SizedQueue", sized);
    // These entries replace the parent's fixed-arity pushes, as a sized push takes an optional
    // non_block; the rest is inherited.
    static const kx_method_def sized_methods[] = {
        {"initialize", KX_METHOD_FUNC(sized_initialize), 1},
        {"push", KX_METHOD_FUNC(sized_push), -1},
        {"<<", KX_METHOD_FUNC(sized_push), -1},
        {"enq", KX_METHOD_FUNC(sized_push), -1},
        {"max", KX_METHOD_FUNC(sized_max), 0},
        {"max=", KX_METHOD_FUNC(sized_set_max), 1},
    };
    kx_define_methods(sized, sized_methods, std::size(sized_methods));
    kx_provide("thread");
}

}  // namespace kx
