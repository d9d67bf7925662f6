// Continuations as escapes: callcc { |k| ... } returns what k.call passes
// while the callcc is still running, unwinding the frames in between as a
// throw to a catch does (the continuation is the tag).  A continuation
// whose callcc has returned cannot be re-entered.
#include "vm/vm_internal.h"

namespace {

using namespace kx;

VALUE cContinuation = Qnil;

struct ContRec {
    bool active = false;          // its callcc is still running
    const void *fiber = nullptr;  // the fiber that runs that callcc
    VALUE thread = Qnil;
};

void cont_mark(void *p) { kx_gc_mark(static_cast<ContRec *>(p)->thread); }
void cont_free(void *p) { delete static_cast<ContRec *>(p); }
size_t cont_memsize(const void *) { return sizeof(ContRec); }

const kx_data_type_t cont_type = {"continuation", {cont_mark, cont_free, cont_memsize, {}}, nullptr, nullptr};

ContRec *cont_rec(VALUE cont) { return static_cast<ContRec *>(kx_check_typeddata(cont, &cont_type)); }

VALUE f_callcc(VALUE) {
    auto *c = new ContRec;
    VALUE cont = kx_data_typed_object_alloc(cContinuation, c, &cont_type);
    c->fiber = running_fiber();
    c->thread = kx_thread_current();
    c->active = true;
    struct Finish {
        ContRec *c;
        ~Finish() { c->active = false; }
    } finish{c};
    try {
        return kx_yield(cont);
    } catch (ThrowException &e) {
        if (e.tag() != cont) throw;
        return e.value();
    }
}

VALUE cont_call(int argc, const VALUE *argv, VALUE self) {
    ContRec *c = cont_rec(self);
    if (!c->active)
        kx_raise(kx_eRuntimeError, "continuation called after its callcc returned; re-entry is not supported");
    if (c->thread != kx_thread_current()) kx_raise(kx_eRuntimeError, "continuation called across threads");
    if (c->fiber != running_fiber()) kx_raise(kx_eRuntimeError, "continuation called across fiber");
    VALUE val = argc == 0 ? Qnil : argc == 1 ? argv[0] : kx_ary_new4(argc, argv);
    throw ThrowException(self, val);
}

}  // namespace

namespace kx {

void init_continuation() {
    cContinuation = kx_define_class("Continuation", kx_cObject);
    kx_gc_register_address(&cContinuation);
    kx_undef_alloc_func(cContinuation);
    kx_define_method(cContinuation, "call", KX_METHOD_FUNC(cont_call), -1);
    kx_define_method(cContinuation, "[]", KX_METHOD_FUNC(cont_call), -1);
    kx_define_global_function("callcc", KX_METHOD_FUNC(f_callcc), 0);
}

}  // namespace kx
