// Enumerator: an iteration method and its arguments kept as an object.
// Enumerable over it replays the method with the block; `next` runs the
// iteration on a fiber of its own, which hands over one value at a time.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

namespace {

using namespace kx;

// receiver, method and args are set by enumerator_init. fiber, lookahead and stop hold the
// progress of next and peek and are reset by rewind. result is set on the StopIteration object,
// not on the enumerator.
ID id_receiver, id_method, id_args, id_fiber, id_lookahead, id_stop, id_result, id_each, id_rewind;

VALUE enumerator_alloc(VALUE klass) { return newobj(klass, T_OBJECT); }

VALUE enumerator_init(VALUE self, VALUE obj, VALUE meth, int argc, const VALUE *argv) {
    kx_ivar_set(self, id_receiver, obj);
    kx_ivar_set(self, id_method, ID2SYM(kx_to_id(meth)));
    kx_ivar_set(self, id_args, kx_ary_new4(argc, argv));
    return self;
}

VALUE enumerator_initialize(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1) kx_error_arity(argc, 1, -1);
    // With obj alone this stands for obj.each without arguments; obj, :each_slice, 2 keeps
    // each_slice with [2].
    return enumerator_init(self, argv[0], argc > 1 ? argv[1] : ID2SYM(id_each), argc > 2 ? argc - 2 : 0, argv + 2);
}

VALUE enumerator_each(int argc, const VALUE *argv, VALUE self) {
    VALUE args = kx_ivar_get(self, id_args);
    if (argc > 0) {
        // Copied first, because the stored list must stay as it is for later replays.
        args = kx_ary_dup(args);
        kx_ary_cat(args, argv, argc);
    }
    if (!kx_block_given_p()) {
        // Without a block nothing runs: the answer is self if no argument was added, else a new
        // enumerator of the same class with the longer list.
        if (argc == 0) return self;
        VALUE e = enumerator_alloc(kx_obj_class(self));
        return enumerator_init(e, kx_ivar_get(self, id_receiver), kx_ivar_get(self, id_method),
                               (int)KARRAY_LEN(args), KARRAY_PTR(args));
    }
    // A function call, as the method was named from inside the receiver: private methods too.
    VALUE result = call_method(kx_ivar_get(self, id_receiver), SYM2ID(kx_ivar_get(self, id_method)),
                               (int)KARRAY_LEN(args), KARRAY_PTR(args), current_frame()->block, CallScope::Function);
    // The call reads its arguments from inside the buffer of args, so args must stay reachable
    // until the call has returned.
    KB_GC_GUARD(args);
    return result;
}

// Each value the iteration yields goes to the caller of next.
VALUE next_i(VALUE, VALUE, int argc, const VALUE *argv, VALUE) {
    VALUE v = argc == 0 ? Qnil : argc == 1 ? argv[0] : kx_ary_new4(argc, argv);
    // Suspends the fiber in the middle of the iteration. What fiber_yield returns on resumption
    // becomes the block's answer to the iterating method.
    return fiber_yield(1, &v);
}

// The body of the iteration's fiber.  At the end it leaves the
// StopIteration that every later next raises, with the iteration's value.
VALUE next_body(VALUE self, VALUE) {
    VALUE result = kx_block_call(self, id_each, 0, nullptr, next_i, Qnil);
    VALUE stop = kx_exc_new2(kx_eStopIteration, "iteration reached an end");
    kx_ivar_set(stop, id_result, result);
    // Has to be stored before the fiber ends: next_value sees a dead fiber and looks here to learn
    // that the iteration is complete.
    kx_ivar_set(self, id_stop, stop);
    return Qnil;
}

VALUE next_value(VALUE self) {
    VALUE stop = kx_ivar_get(self, id_stop);
    // A finished iteration raises the same stored object again and does not start over until
    // rewind clears it.
    if (!NIL_P(stop)) kx_exc_raise(stop);
    VALUE fiber = kx_ivar_get(self, id_fiber);
    // A fiber ended by an exception is gone; the iteration starts afresh.
    if (NIL_P(fiber) || !fiber_alive(fiber)) {
        fiber = fiber_new(next_body, self);
        kx_ivar_set(self, id_fiber, fiber);
    }
    VALUE v = fiber_resume(fiber, 0, nullptr);
    // A live fiber has handed over a value. One that has ended has not: v is then next_body's
    // return value, so the stored StopIteration is raised in its place.
    if (!fiber_alive(fiber)) {
        kx_ivar_set(self, id_fiber, Qnil);
        stop = kx_ivar_get(self, id_stop);
        if (!NIL_P(stop)) kx_exc_raise(stop);
    }
    return v;
}

VALUE enumerator_next(VALUE self) {
    VALUE ahead = kx_ivar_get(self, id_lookahead);
    // The value is wrapped in a one-element array, so a peeked nil still counts as a value.
    // Clearing the field lets the following next move on.
    if (!NIL_P(ahead)) {
        kx_ivar_set(self, id_lookahead, Qnil);
        return KARRAY_PTR(ahead)[0];
    }
    return next_value(self);
}

VALUE enumerator_peek(VALUE self) {
    VALUE ahead = kx_ivar_get(self, id_lookahead);
    if (NIL_P(ahead)) {
        // If next_value raises at the end of the iteration, nothing is stored. Once a value is
        // stored, further peeks return it without resuming the fiber.
        ahead = kx_ary_new3(1, next_value(self));
        kx_ivar_set(self, id_lookahead, ahead);
    }
    return KARRAY_PTR(ahead)[0];
}

VALUE enumerator_rewind(VALUE self) {
    // The receiver may have a position of its own, so it is rewound too if it has such a method.
    // The three fields below are cleared together: one left over would make next return an old
    // value or raise the old end.
    kx_check_funcall(kx_ivar_get(self, id_receiver), id_rewind, 0, nullptr);
    kx_ivar_set(self, id_fiber, Qnil);
    kx_ivar_set(self, id_lookahead, Qnil);
    kx_ivar_set(self, id_stop, Qnil);
    return self;
}

VALUE stop_result(VALUE self) { return kx_ivar_get(self, id_result); }

struct WithIndex {
    long index;
};

VALUE with_index_i(VALUE, VALUE data, int argc, const VALUE *argv, VALUE) {
    auto *w = reinterpret_cast<WithIndex *>(data);
    VALUE item = argc == 1 ? argv[0] : kx_ary_new4(argc, argv);
    // The block's answer goes back to the iterating method, so a map with an index collects what
    // the block returns.
    return kx_yield_values(2, item, LONG2NUM(w->index++));
}

VALUE enumerator_with_index(int argc, const VALUE *argv, VALUE self) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    if (!kx_block_given_p()) {
        VALUE e = enumerator_alloc(kx_obj_class(self));
        return enumerator_init(e, self, ID2SYM(kx_intern("with_index")), argc, argv);
    }
    WithIndex w{argc > 0 ? NUM2LONG(argv[0]) : 0};
    return kx_block_call(self, id_each, 0, nullptr, with_index_i, reinterpret_cast<VALUE>(&w));
}

// Methods that yield once for each element of their receiver.
constexpr std::string_view kOncePerElement[] = {
    "each", "each_pair", "each_key", "each_value", "each_index", "each_char", "reverse_each", "each_with_index",
    "each_with_object", "with_index", "map", "collect", "map!", "collect!", "flat_map", "collect_concat", "select",
    "filter", "find_all", "reject", "select!", "reject!", "keep_if", "delete_if", "partition", "group_by",
    "sort_by", "min_by", "max_by", "minmax_by",
};

// Works by method call, so that Bignums are handled and nothing is squeezed into a long.
VALUE int_op(VALUE a, const char *op, VALUE b) { return kx_funcall(a, kx_intern(op), 1, b); }
VALUE non_negative(VALUE n) { return KTEST(int_op(n, "<", INT2FIX(0))) ? INT2FIX(0) : n; }
bool is_integer(VALUE v) { return FIXNUM_P(v) || KX_TYPE_P(v, T_BIGNUM); }

// The count of values the iteration yields where the receiver tells it
// without running it; nil elsewhere.
VALUE enumerator_size(VALUE self) {
    VALUE recv = kx_ivar_get(self, id_receiver), args = kx_ivar_get(self, id_args);
    const char *name = kx_id2name(SYM2ID(kx_ivar_get(self, id_method)));
    std::string_view meth = name ? name : "";
    long argc = KARRAY_LEN(args);
    VALUE arg0 = argc > 0 ? KARRAY_PTR(args)[0] : Qnil;
    if (is_integer(recv)) {
        if (meth == "times") return non_negative(recv);
        // 3.upto(7) gives 7 - 3 + 1 = 5; 7.upto(3) gives -3, which becomes 0.
        if (meth == "upto" && is_integer(arg0)) return non_negative(int_op(int_op(arg0, "-", recv), "+", INT2FIX(1)));
        if (meth == "downto" && is_integer(arg0))
            return non_negative(int_op(int_op(recv, "-", arg0), "+", INT2FIX(1)));
        return Qnil;
    }
    if (KX_TYPE_P(recv, T_STRING) && meth == "each_byte") return LONG2NUM(KSTRING_LEN(recv));
    bool once = std::find(std::begin(kOncePerElement), std::end(kOncePerElement), meth) != std::end(kOncePerElement);
    bool by_n = (meth == "each_slice" || meth == "each_cons") && is_integer(arg0);
    if (!(once || by_n) || (KX_TYPE_P(recv, T_STRING) && meth != "each_char")) return Qnil;
    VALUE n = Qnil;
    if (KTEST(kx_obj_is_kind_of(recv, kx_cRange))) {
        VALUE beg, end;
        int excl;
        kx_range_values(recv, &beg, &end, &excl);
        if (!is_integer(beg) || !is_integer(end)) return Qnil;
        // 1..4 gives 4 and 1...4 gives 3; 5..1 gives -3, which becomes 0.
        n = non_negative(int_op(int_op(end, "-", beg), "+", INT2FIX(excl ? 0 : 1)));
    } else if (kx_respond_to(recv, kx_intern("size"))) {
        n = kx_funcall(recv, kx_intern("size"), 0);
    }
    // A size that is no integer, nil included, is passed on as it is.
    if (!is_integer(n) || once) return n;
    // 10 elements by 3 have 10 - 3 + 1 = 8 windows; 2 elements by 3 have none.
    if (meth == "each_cons") return non_negative(int_op(int_op(n, "-", arg0), "+", INT2FIX(1)));
    // Rounds up to count a last, shorter slice: 10 elements by 3 give (10 + 3 - 1) / 3 = 4.
    return int_op(int_op(int_op(n, "+", arg0), "-", INT2FIX(1)), "/", arg0);
}

VALUE enumerator_inspect(VALUE self) {
    return kx_sprintf("#<%s: %+li:%li>", kx_obj_classname(self), kx_ivar_get(self, id_receiver),
                      kx_ivar_get(self, id_method));
}

VALUE obj_to_enum(int argc, const VALUE *argv, VALUE self) {
    VALUE meth = argc > 0 ? argv[0] : ID2SYM(id_each);
    return kx_enumeratorize(self, meth, argc > 0 ? argc - 1 : 0, argv + 1);
}

}  // namespace

namespace kx {

void init_enumerator() {
    id_receiver = kx_intern("receiver");
    id_method = kx_intern("method");
    id_args = kx_intern("args");
    id_fiber = kx_intern("fiber");
    id_lookahead = kx_intern("lookahead");
    id_stop = kx_intern("stop");
    id_result = kx_intern("result");
    id_each = kx_intern("each");
    id_rewind = kx_intern("rewind");
    kx_cEnumerator = kx_define_class("Enumerator", kx_cObject);
    // kx_mEnumerable must have been made by now, and kx_eStopIteration must exist for the
    // definition of result below.
    kx_include_module(kx_cEnumerator, kx_mEnumerable);
    kx_define_alloc_func(kx_cEnumerator, enumerator_alloc);
    static const kx_method_def enumerator_methods[] = {
        {"initialize", KX_METHOD_FUNC(enumerator_initialize), -1},
        {"each", KX_METHOD_FUNC(enumerator_each), -1},
        {"next", KX_METHOD_FUNC(enumerator_next), 0},
        {"peek", KX_METHOD_FUNC(enumerator_peek), 0},
        {"rewind", KX_METHOD_FUNC(enumerator_rewind), 0},
        {"with_index", KX_METHOD_FUNC(enumerator_with_index), -1},
        {"each_with_index", KX_METHOD_FUNC(enumerator_with_index), -1},
        {"size", KX_METHOD_FUNC(enumerator_size), 0},
        {"inspect", KX_METHOD_FUNC(enumerator_inspect), 0},
    };
    kx_define_methods(kx_cEnumerator, enumerator_methods, std::size(enumerator_methods));
    kx_define_method(kx_eStopIteration, "result", KX_METHOD_FUNC(stop_result), 0);
    kx_define_method(kx_mKernel, "to_enum", KX_METHOD_FUNC(obj_to_enum), -1);
    kx_define_method(kx_mKernel, "enum_for", KX_METHOD_FUNC(obj_to_enum), -1);
}

}  // namespace kx

extern "C" VALUE kx_enumeratorize(VALUE obj, VALUE meth, int argc, const VALUE *argv) {
    // Fills the object directly instead of calling initialize, so an initialize redefined in the
    // program is not run.
    return enumerator_init(enumerator_alloc(kx_cEnumerator), obj, meth, argc, argv);
}
