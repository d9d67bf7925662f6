// Numeric and Integer: the generic numeric methods, the Integer methods that
// do not depend on the representation, the coercion protocol every operator
// falls back on, and the conversions of numbers to C types.
#include <climits>
#include <cstdio>

#include "numeric/numeric_internal.h"

namespace kx {

namespace {

// "nil", "true", "false" (inspected, as every special value) or the class
// name: how messages name an operand.
std::string operand_label(VALUE v) {
    VALUE text = SPECIAL_CONST_P(v) ? kx_inspect(v) : kx_class_name(kx_obj_class(v));
    return std::string(KSTRING_PTR(text), (size_t)KSTRING_LEN(text));
}

std::string class_label(VALUE v) {
    VALUE text = kx_class_name(kx_obj_class(v));
    return std::string(KSTRING_PTR(text), (size_t)KSTRING_LEN(text));
}

// Where the language names special values in a conversion message.
std::string conversion_label(VALUE v) {
    if (NIL_P(v)) return "nil";
    if (v == Qtrue) return "true";
    if (v == Qfalse) return "false";
    return class_label(v);
}

// val.method, or TypeError "can't convert X into TNAME" when val has no such
// method; the result must satisfy ok.
VALUE convert_type(VALUE val, const char *tname, const char *method, bool (*ok)(VALUE)) {
    // kx_check_funcall reports a missing method as Qundef, which keeps it apart from a method that
    // returned nil; nil goes on to ok and is refused there.
    VALUE r = kx_check_funcall(val, kx_intern(method), 0, nullptr);
    if (r == Qundef)
        kx_raise(kx_eTypeError, "can't convert %s into %s", conversion_label(val).c_str(), tname);
    if (!ok(r))
        kx_raise(kx_eTypeError, "can't convert %s to %s (%s#%s gives %s)", class_label(val).c_str(),
                 tname, class_label(val).c_str(), method, class_label(r).c_str());
    return r;
}

// y.coerce(x) into *x, *y.  A coerce that is missing or raises a
// StandardError fails: with err a TypeError, else false.
bool do_coerce(VALUE *x, VALUE *y, bool err) {
    VALUE ary;
    try {
        ary = kx_check_funcall(*y, kx_intern("coerce"), 1, x);
    }
    catch (RaiseException &e) {
        // Exceptions outside StandardError keep propagating. A StandardError is treated like a
        // missing coerce, so the caller sees the same failure for both.
        if (!KTEST(kx_obj_is_kind_of(e.exc(), kx_eStandardError))) throw;
        ary = Qundef;
    }
    if (ary == Qundef) {
        // coerce_failed raises, so false is returned only to callers that passed err as false. The
        // operands are overwritten after the array has been checked, so on failure they still hold
        // the originals.
        if (err) coerce_failed(*x, *y);
        return false;
    }
    if (!KX_TYPE_P(ary, T_ARRAY) || KARRAY_LEN(ary) != 2) {
        if (err) kx_raise(kx_eTypeError, "coerce must return [x, y]");
        return false;
    }
    *x = KARRAY_PTR(ary)[0];
    *y = KARRAY_PTR(ary)[1];
    return true;
}

// These helpers dispatch by name, so a Numeric subclass that overrides an operator has its own
// version used by the generic methods below.
VALUE send0(VALUE recv, const char *name) { return kx_funcall(recv, kx_intern(name), 0); }
VALUE send1(VALUE recv, const char *name, VALUE arg) {
    return kx_funcall(recv, kx_intern(name), 1, arg);
}
bool truthy(VALUE v) { return KTEST(v); }

[[noreturn]] void float_out_of_range(double d, const char *type) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-.10g", d);
    kx_raise(kx_eRangeError, "float %s out of range of %s", buf, type);
}

[[noreturn]] void nil_to_integer() {
    kx_raise(kx_eTypeError, "no implicit conversion from nil to integer");
}

[[noreturn]] void int_out_of_range(long n, const char *type) {
    kx_raise(kx_eRangeError, "integer %ld too %s to convert to `%s'", n, n < 0 ? "small" : "big",
             type);
}

long long_in_range(VALUE val, long min, long max, const char *type) {
    // kx_num2long first rejects what a long cannot hold; the narrower bounds come second, so that
    // error can name the C type that was asked for.
    long n = kx_num2long(val);
    if (n < min || n > max) int_out_of_range(n, type);
    return n;
}

// ---- Numeric ------------------------------------------------------------------

VALUE num_coerce(VALUE x, VALUE y) {
    // Two numbers of one class are paired unchanged, which keeps their precision; otherwise both
    // become Floats. The argument comes first, as do_coerce expects of y.coerce(x).
    if (kx_class_of(x) == kx_class_of(y)) return kx_assoc_new(y, x);
    return kx_assoc_new(kx_Float(y), kx_Float(x));
}

VALUE num_uplus(VALUE x) { return x; }

VALUE num_uminus(VALUE x) {
    // Negation is 0 - x: x.coerce(0) turns the zero into something that x can be subtracted from,
    // so a subclass needs just coerce and "-".
    VALUE zero = LONG2FIX(0);
    do_coerce(&zero, &x, true);
    return send1(zero, "-", x);
}

VALUE num_cmp(VALUE x, VALUE y) { return x == y ? LONG2FIX(0) : Qnil; }
VALUE num_eql(VALUE x, VALUE y) {
    if (kx_class_of(x) != kx_class_of(y)) return Qfalse;
    return bool_value(truthy(send1(x, "==", y)));
}
VALUE num_false(VALUE) { return Qfalse; }
VALUE num_zero_p(VALUE x) { return bool_value(truthy(send1(x, "==", LONG2FIX(0)))); }
VALUE num_nonzero_p(VALUE x) { return truthy(send0(x, "zero?")) ? Qnil : x; }
VALUE num_to_int(VALUE x) { return send0(x, "to_i"); }
VALUE num_abs(VALUE x) { return truthy(send1(x, "<", LONG2FIX(0))) ? send0(x, "-@") : x; }
VALUE num_fdiv(VALUE x, VALUE y) { return send1(send0(x, "to_f"), "/", y); }

VALUE num_div(VALUE x, VALUE y) {
    // Checked up front because a Float division by zero gives an infinity or NaN instead of
    // raising, and floor would then have no Integer to return.
    if (truthy(send1(y, "==", LONG2FIX(0)))) kx_num_zerodiv();
    return send0(send1(x, "/", y), "floor");
}
// The result takes the sign of y when div floors: -7 and 3 give a div of -3, and -7 - 3 * -3 is 2.
VALUE num_modulo(VALUE x, VALUE y) { return send1(x, "-", send1(y, "*", send1(x, "div", y))); }
VALUE num_divmod(VALUE x, VALUE y) { return kx_assoc_new(num_div(x, y), num_modulo(x, y)); }
VALUE num_remainder(VALUE x, VALUE y) {
    VALUE z = send1(x, "%", y);
    auto negative = [](VALUE v) { return truthy(send1(v, "<", LONG2FIX(0))); };
    auto positive = [](VALUE v) { return truthy(send1(v, ">", LONG2FIX(0))); };
    // The remainder is to follow the sign of x, while % follows y. For -7 and 3, z is 2 and the
    // signs differ, so the result is 2 - 3 = -1. A zero z is excluded, since subtracting y would
    // turn it into -y.
    if (!truthy(send1(z, "==", LONG2FIX(0))) &&
        ((negative(x) && positive(y)) || (positive(x) && negative(y))))
        return send1(z, "-", y);
    return z;
}

VALUE num_floor(VALUE x) { return send0(kx_Float(x), "floor"); }
VALUE num_ceil(VALUE x) { return send0(kx_Float(x), "ceil"); }
VALUE num_truncate(VALUE x) { return send0(kx_Float(x), "truncate"); }
VALUE num_round(int argc, const VALUE *argv, VALUE x) {
    return kx_funcall2(kx_Float(x), kx_intern("round"), argc, argv);
}

// ---- Integer --------------------------------------------------------------------

VALUE int_true(VALUE) { return Qtrue; }
VALUE int_self(VALUE x) { return x; }
VALUE int_succ(VALUE x) { return int_plus(x, LONG2FIX(1)); }
VALUE int_pred(VALUE x) { return int_minus(x, LONG2FIX(1)); }

VALUE int_round(int argc, const VALUE *argv, VALUE x) {
    long n = digits_arg(argc, argv);
    // Digits after the point leave an Integer as it is, so 1234.round(2) is 1234; a negative count
    // rounds, and 1234.round(-2) is 1200.
    return n >= 0 ? x : int_round_digits(x, n);
}

VALUE int_times(VALUE x) {
    KX_RETURN_ENUMERATOR(x, 0, nullptr);
    if (FIXNUM_P(x)) {
        for (long i = 0, end = FIX2LONG(x); i < end; i++) kx_yield(LONG2FIX(i));
    }
    else {
        for (VALUE i = LONG2FIX(0); FIX2LONG(int_cmp(i, x)) < 0; i = int_succ(i)) kx_yield(i);
    }
    return x;
}

// upto and downto: from x by step (1 or -1) while not past limit.
VALUE int_step_to(VALUE x, VALUE limit, long step) {
    KX_RETURN_ENUMERATOR(x, 1, &limit);
    if (FIXNUM_P(x) && FIXNUM_P(limit)) {
        long end = FIX2LONG(limit);
        for (long i = FIX2LONG(x); step > 0 ? i <= end : i >= end; i += step) kx_yield(LONG2FIX(i));
    }
    else {
        // The limit may be a Float or another number, so the end test is sent as a message:
        // 1.upto(3.5) yields 1, 2 and 3. The test comes before the yield, so a limit already
        // passed yields nothing.
        const char *past = step > 0 ? ">" : "<";
        for (VALUE i = x; !truthy(send1(i, past, limit)); i = int_plus(i, LONG2FIX(step)))
            kx_yield(i);
    }
    return x;
}
VALUE int_upto(VALUE x, VALUE limit) { return int_step_to(x, limit, 1); }
VALUE int_downto(VALUE x, VALUE limit) { return int_step_to(x, limit, -1); }

VALUE int_gcd_lcm(VALUE x, VALUE y, bool gcd) {
    if (!integer_p(y)) kx_raise(kx_eTypeError, "not an integer");
    // Mpz takes small and big Integers alike, so one path serves both. GMP's result is
    // nonnegative: for -12 and 18 the gcd is 6 and the lcm 36, and an lcm with zero is 0.
    Mpz a(x), b(y), r;
    if (gcd) mpz_gcd(r.z, a.z, b.z);
    else mpz_lcm(r.z, a.z, b.z);
    return mpz_to_int(r.z);
}
VALUE int_gcd(VALUE x, VALUE y) { return int_gcd_lcm(x, y, true); }
VALUE int_lcm(VALUE x, VALUE y) { return int_gcd_lcm(x, y, false); }

// ---- Kernel ---------------------------------------------------------------------

VALUE f_integer(int argc, const VALUE *argv, VALUE) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    if (argc == 1 || NIL_P(argv[1])) return kx_Integer(argv[0]);
    if (!KX_TYPE_P(argv[0], T_STRING))
        kx_raise(kx_eArgError, "base specified for non string value");
    return kx_str_to_inum(argv[0], NUM2INT(argv[1]), 1);
}

VALUE f_float(VALUE, VALUE arg) { return kx_Float(arg); }

}  // namespace

void coerce_failed(VALUE x, VALUE y) {
    kx_raise(kx_eTypeError, "%s can't be coerced into %s", operand_label(y).c_str(),
             class_label(x).c_str());
}

void cmp_failed(VALUE x, VALUE y) {
    kx_raise(kx_eArgError, "comparison of %s with %s failed", class_label(x).c_str(),
             operand_label(y).c_str());
}

VALUE num_equal_other(VALUE x, VALUE y) {
    // Identity settles the question first; otherwise it is turned round, so that y's own ==
    // decides whether it equals a number.
    if (x == y) return Qtrue;
    return bool_value(truthy(send1(y, "==", x)));
}

long digits_arg(int argc, const VALUE *argv) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    return argc == 0 ? 0 : NUM2LONG(argv[0]);
}

VALUE int_round_digits(VALUE x, long ndigits) {
    // Halves away from zero: round the magnitude, then restore the sign.
    Mpz a(x), unit, half, r;
    bool negative = mpz_sgn(a.z) < 0;
    mpz_abs(a.z, a.z);
    // ndigits must be negative. Adding 1 before negating keeps LONG_MIN from overflowing, which
    // plain -ndigits would do: -2 gives -(-1) + 1 = 2.
    unsigned long places = (unsigned long)(-(ndigits + 1)) + 1;
    // This also keeps a huge count from building an enormous power of ten. mpz_sizeinbase may
    // report one digit too many, in which case the full computation still ends at zero.
    if (places > mpz_sizeinbase(a.z, 10)) return LONG2FIX(0);  // |x| < unit / 10
    mpz_ui_pow_ui(unit.z, 10, places);
    // unit is at least 10 and therefore even, so half is exact. 1250 at -2 digits becomes 1250 +
    // 50 = 1300, then 13, then 1300; 1249 becomes 1299, then 12, then 1200.
    mpz_fdiv_q_2exp(half.z, unit.z, 1);
    mpz_add(a.z, a.z, half.z);
    mpz_fdiv_q(a.z, a.z, unit.z);
    mpz_mul(r.z, a.z, unit.z);
    if (negative) mpz_neg(r.z, r.z);
    return mpz_to_int(r.z);
}

void init_numeric() {
    // Superclasses come first: Integer needs Numeric, and Fixnum and Bignum need Integer.
    // init_float also relies on kx_cNumeric being set here.
    kx_cNumeric = kx_define_class("Numeric", kx_cObject);
    // Comparable may not be made yet; defining it here is idempotent.
    if (!kx_mComparable) kx_mComparable = kx_define_module("Comparable");
    kx_include_module(kx_cNumeric, kx_mComparable);
    kx_cInteger = kx_define_class("Integer", kx_cNumeric);
    kx_cFixnum = kx_define_class("Fixnum", kx_cInteger);
    kx_cBignum = kx_define_class("Bignum", kx_cInteger);
    for (VALUE klass : {kx_cInteger, kx_cFixnum, kx_cBignum}) kx_undef_alloc_func(klass);
    kx_undef_method(kx_singleton_class(kx_cInteger), "new");

    struct Method {
        const char *name;
        kx_method_func_t fn;
        int arity;
    };
    const Method numeric[] = {
        {"coerce", KX_METHOD_FUNC(num_coerce), 1},
        {"+@", KX_METHOD_FUNC(num_uplus), 0},
        {"-@", KX_METHOD_FUNC(num_uminus), 0},
        {"<=>", KX_METHOD_FUNC(num_cmp), 1},
        {"eql?", KX_METHOD_FUNC(num_eql), 1},
        {"quo", KX_METHOD_FUNC(num_fdiv), 1},
        {"fdiv", KX_METHOD_FUNC(num_fdiv), 1},
        {"div", KX_METHOD_FUNC(num_div), 1},
        {"divmod", KX_METHOD_FUNC(num_divmod), 1},
        {"%", KX_METHOD_FUNC(num_modulo), 1},
        {"modulo", KX_METHOD_FUNC(num_modulo), 1},
        {"remainder", KX_METHOD_FUNC(num_remainder), 1},
        {"abs", KX_METHOD_FUNC(num_abs), 0},
        {"magnitude", KX_METHOD_FUNC(num_abs), 0},
        {"to_int", KX_METHOD_FUNC(num_to_int), 0},
        {"integer?", KX_METHOD_FUNC(num_false), 0},
        {"zero?", KX_METHOD_FUNC(num_zero_p), 0},
        {"nonzero?", KX_METHOD_FUNC(num_nonzero_p), 0},
        {"floor", KX_METHOD_FUNC(num_floor), 0},
        {"ceil", KX_METHOD_FUNC(num_ceil), 0},
        {"round", KX_METHOD_FUNC(num_round), -1},
        {"truncate", KX_METHOD_FUNC(num_truncate), 0},
    };
    for (const Method &m : numeric) kx_define_method(kx_cNumeric, m.name, m.fn, m.arity);

    // Entries with a name from the table above override Numeric's version. floor, ceil and
    // truncate return self instead of going through a Float, which would lose digits of Integers
    // beyond 2**53.
    const Method integer[] = {
        {"integer?", KX_METHOD_FUNC(int_true), 0},
        {"succ", KX_METHOD_FUNC(int_succ), 0},
        {"next", KX_METHOD_FUNC(int_succ), 0},
        {"pred", KX_METHOD_FUNC(int_pred), 0},
        {"ord", KX_METHOD_FUNC(int_self), 0},
        {"to_i", KX_METHOD_FUNC(int_self), 0},
        {"to_int", KX_METHOD_FUNC(int_self), 0},
        {"floor", KX_METHOD_FUNC(int_self), 0},
        {"ceil", KX_METHOD_FUNC(int_self), 0},
        {"truncate", KX_METHOD_FUNC(int_self), 0},
        {"round", KX_METHOD_FUNC(int_round), -1},
        {"times", KX_METHOD_FUNC(int_times), 0},
        {"upto", KX_METHOD_FUNC(int_upto), 1},
        {"downto", KX_METHOD_FUNC(int_downto), 1},
        {"gcd", KX_METHOD_FUNC(int_gcd), 1},
        {"lcm", KX_METHOD_FUNC(int_lcm), 1},
    };
    for (const Method &m : integer) kx_define_method(kx_cInteger, m.name, m.fn, m.arity);
    define_integer_operators(kx_cFixnum);
    define_integer_pow();

    kx_define_global_function("Integer", KX_METHOD_FUNC(f_integer), -1);
    kx_define_global_function("Float", KX_METHOD_FUNC(f_float), 1);
    define_numeric_step();
}

}  // namespace kx

// ---- The public interface -----------------------------------------------------------

using namespace kx;

extern "C" {

// kx_raise does not return, and callers such as flo_divmod_m and num_div rely on that by going
// straight on to divide after the call.
void kx_num_zerodiv(void) { kx_raise(kx_eZeroDivError, "divided by 0"); }

VALUE kx_num_coerce_bin(VALUE x, VALUE y, ID op) {
    do_coerce(&x, &y, true);
    return kx_funcall(x, op, 1, y);
}

VALUE kx_num_coerce_cmp(VALUE x, VALUE y, ID op) {
    if (!do_coerce(&x, &y, false)) return Qnil;
    return kx_funcall(x, op, 1, y);
}

VALUE kx_num_coerce_relop(VALUE x, VALUE y, ID op) {
    // The originals are saved because a successful coerce overwrites x and y, yet the message must
    // name what the caller compared.
    VALUE x0 = x, y0 = y;
    VALUE c;
    // A nil result counts as not comparable, the same as a failed coerce. c is assigned in the
    // second test, which runs when coercion worked; in the other case cmp_failed raises, so c is
    // not read unset.
    if (!do_coerce(&x, &y, false) || NIL_P(c = kx_funcall(x, op, 1, y))) cmp_failed(x0, y0);
    return c;
}

VALUE kx_to_int(VALUE val) {
    if (integer_p(val)) return val;
    return convert_type(val, "Integer", "to_int", integer_p);
}

VALUE kx_check_to_integer(VALUE val, const char *method) {
    if (integer_p(val)) return val;
    VALUE r = kx_check_funcall(val, kx_intern(method), 0, nullptr);
    // nil stands both for a missing method and for a result that is no Integer; an exception
    // raised by the method itself still passes through.
    return integer_p(r) ? r : Qnil;
}

VALUE kx_Integer(VALUE val) {
    if (integer_p(val)) return val;
    if (float_p(val)) return dbl_to_int(flo_value(val));
    if (KX_TYPE_P(val, T_STRING)) return kx_str_to_inum(val, 0, 1);
    if (NIL_P(val)) kx_raise(kx_eTypeError, "can't convert nil into Integer");
    // to_int is tried first without raising, and to_i is the fallback whose failure is reported.
    // nil has been refused above, before either method is looked up.
    VALUE r = kx_check_to_integer(val, "to_int");
    if (!NIL_P(r)) return r;
    return convert_type(val, "Integer", "to_i", integer_p);
}

VALUE kx_Float(VALUE val) {
    if (float_p(val)) return val;
    if (integer_p(val)) return DBL2NUM(kx_big2dbl(val));
    if (KX_TYPE_P(val, T_STRING)) return DBL2NUM(kx_str_to_dbl(val, 1));
    return convert_type(val, "Float", "to_f", float_p);
}

VALUE kx_to_float(VALUE val) {
    if (float_p(val)) return val;
    if (integer_p(val)) return DBL2NUM(kx_big2dbl(val));
    // Narrower than kx_Float, which parses strings and accepts any object with a to_f: here a
    // String is refused, and so is an object outside Numeric even when it has that method.
    if (KX_TYPE_P(val, T_STRING) || !KTEST(kx_obj_is_kind_of(val, kx_cNumeric)))
        kx_raise(kx_eTypeError, "can't convert %s into Float", conversion_label(val).c_str());
    return convert_type(val, "Float", "to_f", float_p);
}

double kx_num2dbl(VALUE val) {
    if (float_p(val)) return flo_value(val);
    if (FIXNUM_P(val)) return (double)FIX2LONG(val);
    if (bignum_p(val)) return kx_big2dbl(val);
    if (KX_TYPE_P(val, T_STRING)) kx_raise(kx_eTypeError, "no implicit conversion to float from string");
    if (NIL_P(val) || val == Qtrue || val == Qfalse)
        kx_raise(kx_eTypeError, "no implicit conversion to float from %s",
                 conversion_label(val).c_str());
    return flo_value(kx_to_float(val));
}

long kx_num2long(VALUE val) {
    // Runs at most twice: kx_to_int returns an Integer or raises, so a second pass ends at one of
    // the two Integer tests.
    for (;;) {
        if (FIXNUM_P(val)) return FIX2LONG(val);
        if (bignum_p(val)) return kx_big2long(val);
        if (float_p(val)) {
            double d = flo_value(val);
            // The bounds are exact powers of two: -2**63 fits a long and 2**63 does not, hence >=
            // and <. NaN fails both tests and is reported as out of range. The cast drops the
            // fraction, so -1.9 gives -1.
            if (d >= -0x1p63 && d < 0x1p63) return (long)d;
            float_out_of_range(d, "integer");
        }
        if (NIL_P(val)) nil_to_integer();
        val = kx_to_int(val);
    }
}

unsigned long kx_num2ulong(VALUE val) {
    for (;;) {
        if (FIXNUM_P(val)) return (unsigned long)FIX2LONG(val);
        if (bignum_p(val)) return kx_big2ulong(val);
        if (float_p(val)) {
            double d = flo_value(val);
            // A negative value goes through long, because converting a negative double straight to
            // an unsigned type is undefined. -1.0 becomes the largest unsigned long.
            if (d >= -0x1p63 && d < 0) return (unsigned long)(long)d;
            if (d >= 0 && d < 0x1p64) return (unsigned long)d;
            float_out_of_range(d, "integer");
        }
        if (NIL_P(val)) nil_to_integer();
        val = kx_to_int(val);
    }
}

long long kx_num2ll(VALUE val) {
    if (float_p(val)) {
        double d = flo_value(val);
        if (d >= -0x1p63 && d < 0x1p63) return (long long)d;
        float_out_of_range(d, "long long");
    }
    if (bignum_p(val)) {
        Mpz z(val);
        if (!mpz_fits_slong_p(z.z))
            kx_raise(kx_eRangeError, "bignum too big to convert into `long long'");
        return mpz_get_si(z.z);
    }
    return kx_num2long(val);
}

unsigned long long kx_num2ull(VALUE val) {
    if (float_p(val)) {
        double d = flo_value(val);
        if (d >= -0x1p63 && d < 0) return (unsigned long long)(long long)d;
        if (d >= 0 && d < 0x1p64) return (unsigned long long)d;
        float_out_of_range(d, "unsigned long long");
    }
    return kx_num2ulong(val);
}

long kx_num2int(VALUE val) { return long_in_range(val, INT_MIN, INT_MAX, "int"); }
long kx_fix2int(VALUE val) { return kx_num2int(val); }

unsigned long kx_num2uint(VALUE val) {
    // Negative values wrap, as far as an int reaches.
    return (unsigned int)long_in_range(val, INT_MIN, UINT_MAX, "unsigned int");
}

short kx_num2short(VALUE val) { return (short)long_in_range(val, SHRT_MIN, SHRT_MAX, "short"); }

unsigned short kx_num2ushort(VALUE val) {
    // Negatives wrap within the range of a short: -1 gives 65535, while -32769 and 65536 raise.
    return (unsigned short)long_in_range(val, SHRT_MIN, USHRT_MAX, "unsigned short");
}

long kx_num2long_inline(VALUE val) { return NUM2LONG(val); }
unsigned long kx_num2ulong_inline(VALUE val) {
    return FIXNUM_P(val) ? FIX2ULONG(val) : kx_num2ulong(val);
}
long long kx_num2ll_inline(VALUE val) { return FIXNUM_P(val) ? FIX2LONG(val) : kx_num2ll(val); }

char kx_num2char_inline(VALUE val) {
    // A nonempty String gives its first byte; an empty one falls through to the number conversion.
    // A number keeps its low 8 bits: 321 is 0x141 and gives 0x41.
    if (KX_TYPE_P(val, T_STRING) && KSTRING_LEN(val) >= 1) return KSTRING_PTR(val)[0];
    return (char)(kx_num2long_inline(val) & 0xff);
}

VALUE kx_int2num_inline(int n) { return LONG2FIX(n); }
VALUE kx_uint2num_inline(unsigned int n) { return LONG2FIX((long)n); }
// An unsigned long can be too large for LONG2FIX, so this one goes through kx_uint2inum, unlike
// the two narrower types above.
VALUE kx_ulong2num_inline(unsigned long n) { return kx_uint2inum(n); }

}  // extern "C"
