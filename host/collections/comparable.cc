// Comparable: the relational operators over <=>, and the comparison
// helpers the sorting methods share.
#include "collections/collections_internal.h"


namespace kx {

VALUE comparable_module() {
    if (!kx_mComparable) kx_mComparable = kx_define_module("Comparable");
    return kx_mComparable;
}

void cmperr(VALUE x, VALUE y) {
    // Immediates print as themselves: "comparison of Foo with 1 failed".
    std::string self = to_std(kx_class_name(kx_obj_class(x)));
    std::string other = SPECIAL_CONST_P(y) ? inspect_std(y) : to_std(kx_class_name(kx_obj_class(y)));
    kx_raise(kx_eArgError, "comparison of %s with %s failed", self.c_str(), other.c_str());
}

int cmpint(VALUE result, VALUE a, VALUE b) {
    if (NIL_P(result)) cmperr(a, b);
    if (FIXNUM_P(result)) {
        long n = FIX2LONG(result);
        return n > 0 ? 1 : n < 0 ? -1 : 0;
    }
    if (KX_TYPE_P(result, T_BIGNUM)) return KBIGNUM_POSITIVE_P(result) ? 1 : -1;
    if (KTEST(kx_funcall(result, kx_intern(">"), 1, INT2FIX(0)))) return 1;
    if (KTEST(kx_funcall(result, kx_intern("<"), 1, INT2FIX(0)))) return -1;
    return 0;
}

int compare(VALUE a, VALUE b) {
    if (FIXNUM_P(a) && FIXNUM_P(b)) return fixnum_compare(a, b);
    return cmpint(kx_funcall(a, kx_intern("<=>"), 1, b), a, b);
}

namespace {

VALUE cmp_call(VALUE x, VALUE y) { return kx_funcall(x, kx_intern("<=>"), 1, y); }

int cmp_checked(VALUE x, VALUE y) { return cmpint(cmp_call(x, y), x, y); }

// == answers false, rather than raising, when <=> fails or raises a
// StandardError: two objects that cannot be compared are not equal.
VALUE cmp_equal(VALUE x, VALUE y) {
    if (x == y) return Qtrue;
    // A <=> that asks == of the same pair again ends the cycle unequal.
    static const char op = 0;
    RecursionGuard guard(&op, x, y);
    if (guard.recursive()) return Qfalse;
    try {
        VALUE c = cmp_call(x, y);
        if (NIL_P(c)) return Qfalse;
        return cmpint(c, x, y) == 0 ? Qtrue : Qfalse;
    } catch (const RaiseException &e) {
        if (!KTEST(kx_obj_is_kind_of(e.exc(), kx_eStandardError))) throw;
        return Qfalse;
    }
}

VALUE cmp_gt(VALUE x, VALUE y) { return cmp_checked(x, y) > 0 ? Qtrue : Qfalse; }
VALUE cmp_ge(VALUE x, VALUE y) { return cmp_checked(x, y) >= 0 ? Qtrue : Qfalse; }
VALUE cmp_lt(VALUE x, VALUE y) { return cmp_checked(x, y) < 0 ? Qtrue : Qfalse; }
VALUE cmp_le(VALUE x, VALUE y) { return cmp_checked(x, y) <= 0 ? Qtrue : Qfalse; }

VALUE cmp_between(VALUE x, VALUE min, VALUE max) {
    return cmp_checked(x, min) >= 0 && cmp_checked(x, max) <= 0 ? Qtrue : Qfalse;
}

}  // namespace

void init_comparable() {
    VALUE m = comparable_module();
    static const kx_method_def comparable_methods[] = {
        {"==", KX_METHOD_FUNC(cmp_equal), 1},
        {">", KX_METHOD_FUNC(cmp_gt), 1},
        {">=", KX_METHOD_FUNC(cmp_ge), 1},
        {"<", KX_METHOD_FUNC(cmp_lt), 1},
        {"<=", KX_METHOD_FUNC(cmp_le), 1},
        {"between?", KX_METHOD_FUNC(cmp_between), 2},
    };
    kx_define_methods(m, comparable_methods, std::size(comparable_methods));
}

}  // namespace kx
