// Enumerator: an iteration method and its arguments kept as an object.
// Enumerable over it replays the method with the block; `next` walks a
// snapshot of the values taken on the first call.
#include "gc/gc_internal.h"

namespace {

using namespace kx;

ID id_receiver, id_method, id_args, id_buffer, id_position, id_each;

VALUE enumerator_alloc(VALUE klass) { return newobj(klass, T_OBJECT); }

VALUE enumerator_init(VALUE self, VALUE obj, VALUE meth, int argc, const VALUE *argv) {
    kx_ivar_set(self, id_receiver, obj);
    kx_ivar_set(self, id_method, ID2SYM(kx_to_id(meth)));
    kx_ivar_set(self, id_args, kx_ary_new4(argc, argv));
    return self;
}

VALUE enumerator_initialize(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1) kx_error_arity(argc, 1, -1);
    return enumerator_init(self, argv[0], argc > 1 ? argv[1] : ID2SYM(id_each), argc > 2 ? argc - 2 : 0, argv + 2);
}

VALUE enumerator_each(int argc, const VALUE *argv, VALUE self) {
    VALUE args = kx_ivar_get(self, id_args);
    if (argc > 0) {
        args = kx_ary_dup(args);
        kx_ary_cat(args, argv, argc);
    }
    if (!kx_block_given_p()) {
        if (argc == 0) return self;
        VALUE e = enumerator_alloc(kx_obj_class(self));
        return enumerator_init(e, kx_ivar_get(self, id_receiver), kx_ivar_get(self, id_method),
                               (int)KARRAY_LEN(args), KARRAY_PTR(args));
    }
    VALUE result = kx_funcall_passing_block(kx_ivar_get(self, id_receiver), SYM2ID(kx_ivar_get(self, id_method)),
                                            (int)KARRAY_LEN(args), KARRAY_PTR(args));
    KB_GC_GUARD(args);
    return result;
}

VALUE collect_i(VALUE, VALUE ary, int argc, const VALUE *argv, VALUE) {
    kx_ary_push(ary, argc == 1 ? argv[0] : kx_ary_new4(argc, argv));
    return Qnil;
}

VALUE enumerator_next(VALUE self) {
    VALUE buffer = kx_ivar_get(self, id_buffer);
    if (NIL_P(buffer)) {
        buffer = kx_ary_new();
        kx_block_call(self, id_each, 0, nullptr, collect_i, buffer);
        kx_ivar_set(self, id_buffer, buffer);
        kx_ivar_set(self, id_position, INT2FIX(0));
    }
    long pos = FIX2LONG(kx_ivar_get(self, id_position));
    if (pos >= KARRAY_LEN(buffer)) kx_raise(kx_eStopIteration, "iteration reached an end");
    kx_ivar_set(self, id_position, INT2FIX(pos + 1));
    return KARRAY_PTR(buffer)[pos];
}

VALUE enumerator_rewind(VALUE self) {
    kx_ivar_set(self, id_buffer, Qnil);
    return self;
}

struct WithIndex {
    long index;
};

VALUE with_index_i(VALUE, VALUE data, int argc, const VALUE *argv, VALUE) {
    auto *w = reinterpret_cast<WithIndex *>(data);
    VALUE item = argc == 1 ? argv[0] : kx_ary_new4(argc, argv);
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
    id_buffer = kx_intern("buffer");
    id_position = kx_intern("position");
    id_each = kx_intern("each");
    kx_cEnumerator = kx_define_class("Enumerator", kx_cObject);
    kx_include_module(kx_cEnumerator, kx_mEnumerable);
    kx_define_alloc_func(kx_cEnumerator, enumerator_alloc);
    static const kx_method_def enumerator_methods[] = {
        {"initialize", KX_METHOD_FUNC(enumerator_initialize), -1},
        {"each", KX_METHOD_FUNC(enumerator_each), -1},
        {"next", KX_METHOD_FUNC(enumerator_next), 0},
        {"rewind", KX_METHOD_FUNC(enumerator_rewind), 0},
        {"with_index", KX_METHOD_FUNC(enumerator_with_index), -1},
        {"each_with_index", KX_METHOD_FUNC(enumerator_with_index), -1},
        {"inspect", KX_METHOD_FUNC(enumerator_inspect), 0},
    };
    kx_define_methods(kx_cEnumerator, enumerator_methods, std::size(enumerator_methods));
    kx_define_method(kx_mKernel, "to_enum", KX_METHOD_FUNC(obj_to_enum), -1);
    kx_define_method(kx_mKernel, "enum_for", KX_METHOD_FUNC(obj_to_enum), -1);
}

}  // namespace kx

extern "C" VALUE kx_enumeratorize(VALUE obj, VALUE meth, int argc, const VALUE *argv) {
    return enumerator_init(enumerator_alloc(kx_cEnumerator), obj, meth, argc, argv);
}
