// Iteration over dates: step, upto and downto.
#include <iterator>

#include "calendrum.h"

namespace calendrum {

namespace {

// Yields from the receiver on while d <=> limit keeps the sign the
// direction allows (at most 0 going forward, at least 0 going back).
VALUE walk(VALUE self, VALUE limit, VALUE by, int direction) {
    VALUE d = self;
    while (true) {
        VALUE c = f_cmp(d, limit);
        if (NIL_P(c)) break;
        long sign = NUM2LONG(c);
        if (direction > 0 ? sign > 0 : sign < 0) break;
        kx_yield(d);
        d = d_lite_plus(d, by);
    }
    return self;
}

// The sign of by: only -1, 0 or 1 from its comparison with 0 gives a
// direction; anything else could not end the walk.
int step_direction(VALUE by) {
    VALUE c = f_cmp(by, INT2FIX(0));
    if (c == INT2FIX(-1) || c == INT2FIX(0) || c == INT2FIX(1)) return (int)FIX2LONG(c);
    kx_raise(kx_eArgError, "step must compare with 0 as -1, 0 or 1");
}

VALUE d_lite_step(int argc, const VALUE *argv, VALUE self) {
    VALUE limit, by;
    kx_scan_args(argc, argv, "11", &limit, &by);
    if (argc < 2) by = INT2FIX(1);
    KX_RETURN_ENUMERATOR(self, argc, argv);
    int direction = step_direction(by);
    if (direction == 0) {
        while (true) kx_yield(self);
    }
    return walk(self, limit, by, direction);
}

VALUE d_lite_upto(VALUE self, VALUE max) {
    KX_RETURN_ENUMERATOR(self, 1, &max);
    return walk(self, max, INT2FIX(1), 1);
}

VALUE d_lite_downto(VALUE self, VALUE min) {
    KX_RETURN_ENUMERATOR(self, 1, &min);
    return walk(self, min, INT2FIX(-1), -1);
}

const kx_method_def iteration_methods[] = {
    {"step", KX_METHOD_FUNC(d_lite_step), -1},
    {"upto", KX_METHOD_FUNC(d_lite_upto), 1},
    {"downto", KX_METHOD_FUNC(d_lite_downto), 1},
};

}  // namespace

void define_iteration(VALUE klass) {
    kx_define_methods(klass, iteration_methods, std::size(iteration_methods));
}

}  // namespace calendrum
