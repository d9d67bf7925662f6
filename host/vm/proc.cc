// Proc objects: a block kept beyond the call that received it.
#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

namespace {

using namespace kx;

// Turns blocks into Proc objects and calls them. proc_wrap copies a Block to the heap and gives it
// to a typed data object, which deletes it when freed. block_to_proc stores the resulting Proc in
// the original block, so converting one block repeatedly gives the same object. Calls from scripts
// and from the C API meet in call_proc_block, which runs the block and ends a break aimed at it.
void proc_mark(void *ptr) {
    auto *blk = static_cast<Block *>(ptr);
    // The proc field needs no mark, since in a wrapped Block it refers to the very Proc being
    // marked.
    kx_gc_mark(blk->data);
    kx_gc_mark(blk->self);
}

void proc_free(void *ptr) { delete static_cast<Block *>(ptr); }

size_t proc_memsize(const void *) { return sizeof(Block); }

const kx_data_type_t proc_data_type = {
    "proc", {proc_mark, proc_free, proc_memsize, {nullptr, nullptr}}, nullptr, nullptr};

VALUE proc_wrap(const Block &blk) {
    auto *copy = new Block(blk);
    copy->home = nullptr;  // a Proc outlives the frame that made its block
    VALUE proc = kx_data_typed_object_alloc(kx_cProc, copy, &proc_data_type);
    // Points the copy back at its own Proc, so block_to_proc on it returns that object instead of
    // wrapping it again.
    copy->proc = proc;
    return proc;
}

Block *proc_ptr(VALUE self) { return static_cast<Block *>(kx_check_typeddata(self, &proc_data_type)); }

VALUE call_proc_block(const Block *blk, int argc, const VALUE *argv, VALUE blockarg) {
    try {
        return yield_block(blk, argc, argv, blockarg);
    } catch (BreakException &e) {
        // Blocks are compared by address: a break out of this block ends the call with the break's
        // value, and one aimed at another block travels on to its own target.
        if (e.target != blk) throw;
        return e.value();
    }
}

VALUE proc_call(int argc, const VALUE *argv, VALUE self) {
    Frame *f = current_frame();
    // The block given to call itself is passed on as the block argument of the Proc's body, or nil
    // if there is none.
    VALUE blockarg = f && f->block ? block_to_proc(f->block) : Qnil;
    return call_proc_block(proc_ptr(self), argc, argv, blockarg);
}

// A Block holds two counts, and its lambda flag decides which one is reported.
int arity_of(const Block *blk) { return blk->lambda ? blk->arity : blk->proc_arity; }

VALUE proc_arity(VALUE self) { return INT2FIX(arity_of(proc_ptr(self))); }

VALUE proc_to_proc(VALUE self) { return self; }

VALUE proc_s_new(int argc, const VALUE *argv, VALUE klass) {
    Frame *f = current_frame();
    if (!f || !f->block) kx_raise(kx_eArgError, "tried to create Proc object without a block");
    VALUE proc = block_to_proc(f->block);
    if (klass != kx_cProc) {
        // A subclass gets its own copy, because the Proc from block_to_proc is cached in the block
        // and may be in use elsewhere; changing its class would show there too. Only this branch
        // passes the arguments on to the initializer.
        proc = proc_wrap(*proc_block(proc));
        KBASIC(proc)->klass = klass;
        kx_obj_call_init(proc, argc, argv);
    }
    return proc;
}

VALUE proc_lambda_p(VALUE self) { return proc_ptr(self)->lambda ? Qtrue : Qfalse; }

VALUE f_proc(VALUE) { return kx_block_proc(); }

// A literal block becomes a lambda; a block passed on from a Proc stays
// that Proc.
VALUE f_lambda(VALUE) {
    Frame *f = current_frame();
    if (!f || !f->block) kx_raise(kx_eArgError, "tried to create Proc object without a block");
    if (!NIL_P(f->block->proc)) return f->block->proc;
    // Set before the conversion, because block_to_proc copies the Block and the copy must carry
    // the flag.
    const_cast<Block *>(f->block)->lambda = true;
    return block_to_proc(f->block);
}

}  // namespace

namespace kx {

// The cache gives a block one identity: two conversions during the same call return the same
// object.
VALUE block_to_proc(const Block *blk) {
    if (!NIL_P(blk->proc)) return blk->proc;
    VALUE proc = proc_wrap(*blk);
    const_cast<Block *>(blk)->proc = proc;
    return proc;
}

// Doubles as a type test, returning null for anything that is not a Proc. Immediates are ruled out
// first, as they have no object header to look at.
const Block *proc_block(VALUE proc) {
    if (SPECIAL_CONST_P(proc) || !kx_typeddata_is_kind_of(proc, &proc_data_type)) return nullptr;
    return static_cast<Block *>(DATA_PTR(proc));
}

// Leaves the given Proc unchanged and returns a new one unless it is a lambda already. The
// argument must be a Proc, since the block is used without a null check.
VALUE proc_as_lambda(VALUE proc) {
    const Block *blk = proc_block(proc);
    if (blk->lambda) return proc;
    Block copy = *blk;
    copy.lambda = true;
    return proc_wrap(copy);
}

void init_proc() {
    kx_cProc = kx_define_class("Proc", kx_cObject);
    // With no allocator, a Proc can be made only from a Block, which proc_ptr and its callers rely
    // on.
    kx_undef_alloc_func(kx_cProc);
    kx_define_singleton_method(kx_cProc, "new", KX_METHOD_FUNC(proc_s_new), -1);
    static const kx_method_def proc_methods[] = {
        {"call", KX_METHOD_FUNC(proc_call), -1},
        {"()", KX_METHOD_FUNC(proc_call), -1},
        {"[]", KX_METHOD_FUNC(proc_call), -1},
        {"yield", KX_METHOD_FUNC(proc_call), -1},
        {"arity", KX_METHOD_FUNC(proc_arity), 0},
        {"to_proc", KX_METHOD_FUNC(proc_to_proc), 0},
        {"lambda?", KX_METHOD_FUNC(proc_lambda_p), 0},
    };
    kx_define_methods(kx_cProc, proc_methods, std::size(proc_methods));
    kx_define_global_function("proc", KX_METHOD_FUNC(f_proc), 0);
    kx_define_global_function("lambda", KX_METHOD_FUNC(f_lambda), 0);
}

}  // namespace kx

extern "C" {

VALUE kx_block_proc(void) {
    Frame *f = current_frame();
    // A native method called with a block: the block belongs to that frame.
    if (!f || !f->block) kx_raise(kx_eArgError, "tried to create Proc object without a block");
    return block_to_proc(f->block);
}

// Wraps a C function as a Proc. Its self is that of the frame running now, and data is kept alive
// by proc_mark.
VALUE kx_proc_new(kx_block_call_func_t fn, VALUE data) {
    Block blk;
    blk.fn = fn;
    blk.data = data;
    blk.self = kx_frame_self();
    return proc_wrap(blk);
}

VALUE kx_proc_call(VALUE proc, VALUE args) {
    // A copy: the block may change the Array it was given.
    VALUE a = kx_ary_dup(kx_ary_to_ary(args));
    VALUE result = call_proc_block(proc_ptr(proc), (int)KARRAY_LEN(a), KARRAY_PTR(a), Qnil);
    // The callee reads its arguments through a raw pointer into the array, so the array must stay
    // reachable until the call has returned.
    KB_GC_GUARD(a);
    return result;
}

// pass_procval becomes the block argument of the call; Qnil means none, as in kx_proc_call.
VALUE kx_proc_call_with_block(VALUE proc, int argc, const VALUE *argv, VALUE pass_procval) {
    return call_proc_block(proc_ptr(proc), argc, argv, pass_procval);
}

int kx_proc_arity(VALUE proc) {
    KX_API_NO_RAISE();
    return arity_of(proc_ptr(proc));
}

VALUE kx_obj_is_proc(VALUE obj) {
    KX_API_NO_RAISE();
    return proc_block(obj) ? Qtrue : Qfalse;
}

}  // extern "C"
