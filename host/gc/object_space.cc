// The GC and ObjectSpace modules.
#include "gc/gc_internal.h"

namespace {

VALUE gc_s_start(VALUE) { return kx_gc_start(); }
VALUE gc_s_count(VALUE) { return SIZET2NUM(kx_gc_count()); }
VALUE gc_s_enable(VALUE) { return kx_gc_enable(); }
VALUE gc_s_disable(VALUE) { return kx_gc_disable(); }
VALUE gc_s_set_stress(VALUE, VALUE flag) {
    // The Fixnum test comes first so that a number keeps its value as the interval: 0 switches
    // stress off and 3 collects at every third allocation. Anything else counts by truth alone, so
    // true becomes 1, a collection at every allocation.
    kx_gc_set_stress(FIXNUM_P(flag) ? (int)FIX2LONG(flag) : KTEST(flag) ? 1 : 0);
    return flag;
}

}  // namespace

namespace kx {

void init_gc_module() {
    kx_mGC = kx_define_module("GC");
    static const kx_method_def gc_functions[] = {
        {"start", KX_METHOD_FUNC(gc_s_start), 0},
        {"count", KX_METHOD_FUNC(gc_s_count), 0},
        {"enable", KX_METHOD_FUNC(gc_s_enable), 0},
        {"disable", KX_METHOD_FUNC(gc_s_disable), 0},
        {"stress=", KX_METHOD_FUNC(gc_s_set_stress), 1},
    };
    kx_define_module_functions(kx_mGC, gc_functions, std::size(gc_functions));
    kx_mObjectSpace = kx_define_module("ObjectSpace");
    // The same function serves both modules, so ObjectSpace.garbage_collect behaves exactly as
    // GC.start.
    kx_define_module_function(kx_mObjectSpace, "garbage_collect", KX_METHOD_FUNC(gc_s_start), 0);
    define_each_object();
}

}  // namespace kx
