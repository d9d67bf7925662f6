// ObjectSpace.each_object: the live objects a script can see, optionally of
// one class or module.  They are gathered first (held as roots), so the
// block may allocate and collect while it runs over them.
#include "gc/gc_internal.h"
#include "kestrin/internal/heap.h"

namespace {

// Objects of the heap that scripts may hold: no internal records, no
// singleton classes, no half-freed slots.
bool visible(VALUE obj) {
    if (KBASIC(obj)->flags == 0 || kx_heapscope_internal_object_p(obj)) return false;
    switch (BUILTIN_TYPE(obj)) {
    case T_NONE: case T_NODE: case T_ICLASS: case T_ZOMBIE: return false;
    case T_CLASS: return !(KBASIC(obj)->flags & KX_FL_SINGLETON);
    default: return true;
    }
}

struct Gather {
    VALUE klass;  // 0: every object
    kx::RootedValues *found;
};

int gather_region(void *start, void *end, size_t stride, void *data) {
    auto *g = static_cast<Gather *>(data);
    for (char *p = static_cast<char *>(start); p < static_cast<char *>(end); p += stride) {
        VALUE obj = reinterpret_cast<VALUE>(p);
        if (visible(obj) && (!g->klass || KTEST(kx_obj_is_kind_of(obj, g->klass)))) g->found->v.push_back(obj);
    }
    return 0;
}

// each_object(mod = nil) { |obj| }: the number of objects yielded.
VALUE os_each_object(int argc, const VALUE *argv, VALUE self) {
    KX_RETURN_ENUMERATOR(self, argc, argv);
    VALUE klass;
    kx_scan_args(argc, argv, "01", &klass);
    if (!NIL_P(klass) && !KX_TYPE_P(klass, T_CLASS) && !KX_TYPE_P(klass, T_MODULE))
        kx_raise(kx_eTypeError, "class or module required");
    kx::RootedValues found;
    Gather g{NIL_P(klass) ? 0 : klass, &found};
    kx_heapscope_each_objects(gather_region, &g);
    for (VALUE obj : found.v) kx_yield(obj);
    return LONG2NUM((long)found.v.size());
}

}  // namespace

namespace kx {

void define_each_object() {
    kx_define_module_function(kx_mObjectSpace, "each_object", KX_METHOD_FUNC(os_each_object), -1);
}

}  // namespace kx
