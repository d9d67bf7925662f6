// Numeric#step: from self by a step up to a limit (none: without end).
// With a Float among the three, the values are computed from a count taken
// once, so that error does not pile up over the steps and the limit itself
// comes out when it lies on the way.
#include <cfloat>
#include <cmath>

#include "numeric/numeric_internal.h"

namespace {

bool greater(VALUE a, VALUE b) { return KTEST(kx_funcall(a, kx_intern(">"), 1, b)); }
bool less(VALUE a, VALUE b) { return KTEST(kx_funcall(a, kx_intern("<"), 1, b)); }

void float_step(double from, double limit, double unit, bool endless) {
    if (endless) {
        for (double i = 0;; i++) kx_yield(DBL2NUM(i * unit + from));
    }
    double n = (limit - from) / unit;
    double err = (std::fabs(from) + std::fabs(limit) + std::fabs(limit - from)) / std::fabs(unit) * DBL_EPSILON;
    if (std::isinf(unit)) {
        if (unit > 0 ? from <= limit : from >= limit) kx_yield(DBL2NUM(from));
        return;
    }
    if (err > 0.5) err = 0.5;
    n = std::floor(n + err);
    for (double i = 0; i <= n; i++) {
        double d = i * unit + from;
        if (unit >= 0 ? limit < d : d < limit) d = limit;
        kx_yield(DBL2NUM(d));
    }
}

// step(limit = nil, step = 1)
VALUE num_step(int argc, const VALUE *argv, VALUE self) {
    KX_RETURN_ENUMERATOR(self, argc, argv);
    VALUE limit, unit;
    kx_scan_args(argc, argv, "02", &limit, &unit);
    if (argc < 2) unit = INT2FIX(1);
    if (FIXNUM_P(unit) ? FIX2LONG(unit) == 0 : KTEST(kx_funcall(unit, kx_intern("=="), 1, INT2FIX(0))))
        kx_raise(kx_eArgError, "step can't be 0");
    bool endless = NIL_P(limit);
    if (kx::float_p(self) || kx::float_p(limit) || kx::float_p(unit)) {
        float_step(NUM2DBL(self), endless ? 0 : NUM2DBL(limit), NUM2DBL(unit), endless);
        return self;
    }
    bool down = less(unit, INT2FIX(0));
    for (VALUE i = self; endless || !(down ? less(i, limit) : greater(i, limit));
         i = kx_funcall(i, kx_intern("+"), 1, unit))
        kx_yield(i);
    return self;
}

}  // namespace

namespace kx {

void define_numeric_step() { kx_define_method(kx_cNumeric, "step", KX_METHOD_FUNC(num_step), -1); }

}  // namespace kx
