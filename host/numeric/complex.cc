// Complex: numbers a + bi whose parts are any real numbers (Integer, Float,
// Rational), with exact arithmetic while the parts are exact and floating
// point once a Float takes part.
#include <algorithm>
#include <cmath>
#include <string>

#include "collections/hash_code.h"
#include "kestrin/internal/concat.h"
#include "numeric/numeric_internal.h"

namespace kx {

namespace {

// Part arithmetic is dispatched by method name, so one formula serves Integer, Float and Rational
// parts, and the operands decide whether the result is exact or a Float.
VALUE call(VALUE recv, const char *op, VALUE arg) { return kx_funcall(recv, kx_intern(op), 1, arg); }
VALUE call0(VALUE recv, const char *op) { return kx_funcall(recv, kx_intern(op), 0); }
VALUE add(VALUE a, VALUE b) { return call(a, "+", b); }
VALUE sub(VALUE a, VALUE b) { return call(a, "-", b); }
VALUE mul(VALUE a, VALUE b) { return call(a, "*", b); }
// The exact formulas divide with "quo" because "/" on two Integers would drop the remainder: 1 quo
// 2 is the Rational 1/2.
VALUE quo(VALUE a, VALUE b) { return call(a, "quo", b); }

// Neither accessor checks its argument, so complex_p must already hold for z.
VALUE re(VALUE z) { return KCOMPLEX(z)->real; }
VALUE im(VALUE z) { return KCOMPLEX(z)->imag; }

// Complex is itself a subclass of Numeric, so it has to be excluded by hand before the kind_of
// test lets other Numeric classes through as parts.
bool real_p(VALUE v) {
    if (integer_p(v) || float_p(v) || rational_p(v)) return true;
    return !SPECIAL_CONST_P(v) && !complex_p(v) && KTEST(kx_obj_is_kind_of(v, kx_cNumeric));
}

// An exact zero: the Integer 0 or a zero Rational (a Float zero is inexact).
bool exact_zero(VALUE v) {
    // Because 0.0 fails this test, dividing by it goes on to Float arithmetic, while an exact zero
    // divisor raises.
    return (integer_p(v) && int_sign(v) == 0) || (rational_p(v) && int_sign(KRATIONAL(v)->num) == 0);
}

// Also registered as the class's allocator, so both parts get a valid 0 at once and an object
// awaiting marshal_load is already readable.
VALUE complex_alloc(VALUE klass) {
    VALUE z = newobj(klass, T_COMPLEX);
    KCOMPLEX(z)->real = LONG2FIX(0);
    KCOMPLEX(z)->imag = LONG2FIX(0);
    return z;
}

// Stores the parts unchecked. Values that come straight from a caller go through kx_complex_new,
// or are tested with real_p first.
VALUE complex_of(VALUE real, VALUE imag) {
    VALUE z = complex_alloc(kx_cComplex);
    KCOMPLEX(z)->real = real;
    KCOMPLEX(z)->imag = imag;
    return z;
}

VALUE coerce(VALUE x, VALUE y, const char *op) { return kx_num_coerce_bin(x, y, kx_intern(op)); }

VALUE cpx_plus(VALUE x, VALUE y) {
    if (complex_p(y)) return complex_of(add(re(x), re(y)), add(im(x), im(y)));
    // A real operand leaves the imaginary part untouched, so (1+2i) + 1.5 is 2.5+2i, with the 2
    // still an Integer.
    if (real_p(y)) return complex_of(add(re(x), y), im(x));
    return coerce(x, y, "+");
}
VALUE cpx_minus(VALUE x, VALUE y) {
    if (complex_p(y)) return complex_of(sub(re(x), re(y)), sub(im(x), im(y)));
    if (real_p(y)) return complex_of(sub(re(x), y), im(x));
    return coerce(x, y, "-");
}
VALUE cpx_mul(VALUE x, VALUE y) {
    if (complex_p(y)) {
        VALUE a = re(x), b = im(x), c = re(y), d = im(y);
        // For (1+2i)(3+4i) this gives (3-8) + (4+6)i, that is -5+10i.
        return complex_of(sub(mul(a, c), mul(b, d)), add(mul(a, d), mul(b, c)));
    }
    // Scaling each part directly avoids the cross terms with a zero imaginary part, where an
    // infinite part times 0 would turn into NaN.
    if (real_p(y)) return complex_of(mul(re(x), y), mul(im(x), y));
    return coerce(x, y, "*");
}

// Division by a complex divisor in floating point, scaled by the larger
// part of the divisor so that no intermediate overflows needlessly.
VALUE float_quotient(double a, double b, double c, double d) {
    // Both ratios below would be 0/0 here, so each part is divided by zero on its own: a nonzero
    // part gives an infinity, a zero part NaN.
    if (c == 0.0 && d == 0.0) return complex_of(DBL2NUM(a / 0.0), DBL2NUM(b / 0.0));
    if (std::fabs(c) >= std::fabs(d)) {
        // The ratio is at most 1 in size, and c*c + d*d is never formed. For (1+2i)/(4+2i), ratio
        // is 0.5 and denom 5, giving (1+1)/5 = 0.4 and (2-0.5)/5 = 0.3.
        double ratio = d / c, denom = c + d * ratio;
        return complex_of(DBL2NUM((a + b * ratio) / denom), DBL2NUM((b - a * ratio) / denom));
    }
    // The mirror case, with d the larger part and so not zero. A NaN in the divisor fails the
    // comparison above, lands here and spreads to both results.
    double ratio = c / d, denom = c * ratio + d;
    return complex_of(DBL2NUM((a * ratio + b) / denom), DBL2NUM((b * ratio - a) / denom));
}

VALUE cpx_div(VALUE x, VALUE y) {
    if (complex_p(y)) {
        VALUE a = re(x), b = im(x), c = re(y), d = im(y);
        // One Float among the four parts moves the whole division to doubles; the exact formula
        // below is for operands without one.
        if (float_p(a) || float_p(b) || float_p(c) || float_p(d))
            return float_quotient(kx_num2dbl(a), kx_num2dbl(b), kx_num2dbl(c), kx_num2dbl(d));
        VALUE norm = add(mul(c, c), mul(d, d));
        // The norm is a sum of squares, so it is zero only when both divisor parts are. Otherwise
        // (1+2i)/(3+4i) has norm 25 and yields 11/25 + 2/25 i.
        if (exact_zero(norm)) kx_num_zerodiv();
        return complex_of(quo(add(mul(a, c), mul(b, d)), norm), quo(sub(mul(b, c), mul(a, d)), norm));
    }
    if (real_p(y)) {
        if (exact_zero(y)) kx_num_zerodiv();
        return complex_of(quo(re(x), y), quo(im(x), y));
    }
    return coerce(x, y, "/");
}

VALUE cpx_fdiv(VALUE x, VALUE y) {
    // Turning the dividend's parts into Floats first is enough to make cpx_div return Float parts,
    // even for an Integer divisor.
    VALUE fx = complex_of(DBL2NUM(kx_num2dbl(re(x))), DBL2NUM(kx_num2dbl(im(x))));
    return cpx_div(fx, y);
}

VALUE one() { return complex_of(LONG2FIX(1), LONG2FIX(0)); }

// z ** w through the polar form: |z|**w times e**(i w arg z).
VALUE float_power(double a, double b, double c, double d) {
    // This test comes before the one for a zero base, so 0 ** 0 is 1.0+0.0i.
    if (c == 0.0 && d == 0.0) return complex_of(DBL2NUM(1.0), DBL2NUM(0.0));
    if (a == 0.0 && b == 0.0) {
        // A zero base has no logarithm or usable angle, so it is settled before the polar form;
        // just a positive real exponent gives zero.
        if (d != 0.0 || c < 0.0) kx_raise(kx_eZeroDivError, "0.0 to a negative or complex power");
        return complex_of(DBL2NUM(0.0), DBL2NUM(0.0));
    }
    // With w = c + di, the length is |z|**c * e**(-d*at) and the angle c*at + d*log|z|. For i **
    // i, vabs is 1 and at is pi/2, so the length becomes e**(-pi/2), about 0.208, and the angle 0.
    double vabs = std::hypot(a, b), len = std::pow(vabs, c), at = std::atan2(b, a), phase = at * c;
    if (d != 0.0) {
        len /= std::exp(at * d);
        phase += d * std::log(vabs);
    }
    return complex_of(DBL2NUM(len * std::cos(phase)), DBL2NUM(len * std::sin(phase)));
}

// The bits of an exact part: an Integer, or a Rational's larger term.
size_t exact_bits(VALUE v) {
    if (rational_p(v)) return std::max(exact_bits(KRATIONAL(v)->num), exact_bits(KRATIONAL(v)->den));
    Mpz m(v);
    // The size ignores the sign, and GMP reports 1 for zero, so the estimate built on it is never
    // zero.
    return mpz_sizeinbase(m.z, 2);
}

// Whether exact z ** n would pass a billion bits, so that a Float says what
// it is, as Integer#** and Rational#** do.  0, 1, -1, i and -i never grow.
bool exact_power_too_big(VALUE z, VALUE n) {
    VALUE a = re(z), b = im(z);
    // A Float part keeps a fixed size however high the power, so only exact parts need the
    // estimate.
    if (!(integer_p(a) || rational_p(a)) || !(integer_p(b) || rational_p(b))) return false;
    if (FIXNUM_P(a) && FIXNUM_P(b) && std::labs(FIX2LONG(a)) + std::labs(FIX2LONG(b)) <= 1) return false;
    double bits = (double)std::max(exact_bits(a), exact_bits(b));
    // Computed in double so that a huge exponent can't overflow the product. For 3+4i the larger
    // part has 3 bits, so exponents up to 357913941 stay exact and the next one goes to Float.
    return bits * std::fabs(int_to_dbl(n)) > 0x1p30;
}

VALUE cpx_pow(VALUE x, VALUE y) {
    // These two reductions let exponents such as 2+0i or 2/1 reach the exact integer path rather
    // than the polar one.
    if (complex_p(y) && exact_zero(im(y))) y = re(y);
    if (rational_p(y) && KRATIONAL(y)->den == LONG2FIX(1)) y = KRATIONAL(y)->num;
    // Has to run before the loop below, which would otherwise start building the enormous exact
    // parts.
    if (integer_p(y) && exact_power_too_big(x, y)) {
        kx_warning("in a**b, b may be too big");
        return float_power(kx_num2dbl(re(x)), kx_num2dbl(im(x)), int_to_dbl(y), 0.0);
    }
    if (integer_p(y)) {
        // Square and multiply over the bits of |y|, lowest first.
        bool negative = int_sign(y) < 0;
        // The sign is saved above because the absolute value taken next discards it.
        Mpz e(y);
        mpz_abs(e.z, e.z);
        VALUE result = one(), power = x;
        size_t bits = mpz_sizeinbase(e.z, 2);
        // For (1+i) ** 5, bits 101, the result takes 1+i, power becomes 2i and then -4, and the
        // last bit gives -4-4i. A zero exponent skips the loop and leaves 1+0i.
        for (size_t i = 0; i < bits && mpz_sgn(e.z) != 0; i++) {
            if (mpz_tstbit(e.z, i)) result = cpx_mul(result, power);
            // The square after the top bit would go unused, and it would be the largest of all.
            if (i + 1 < bits) power = cpx_mul(power, power);
        }
        // A negative exponent inverts at the end, so (1+i) ** -1 is 1/2 - 1/2 i, and an exact zero
        // base raises in cpx_div.
        return negative ? cpx_div(one(), result) : result;
    }
    if (complex_p(y))
        return float_power(kx_num2dbl(re(x)), kx_num2dbl(im(x)), kx_num2dbl(re(y)), kx_num2dbl(im(y)));
    if (real_p(y)) return float_power(kx_num2dbl(re(x)), kx_num2dbl(im(x)), kx_num2dbl(y), 0.0);
    return coerce(x, y, "**");
}

// Negating each part, rather than subtracting it from 0, turns a Float 0.0 into -0.0.
VALUE cpx_uminus(VALUE x) { return complex_of(call0(re(x), "-@"), call0(im(x), "-@")); }

VALUE cpx_equal(VALUE x, VALUE y) {
    if (complex_p(y))
        return bool_value(KTEST(call(re(x), "==", re(y))) && KTEST(call(im(x), "==", im(y))));
    // A real equals a Complex whose imaginary part compares equal to 0, so a 0.0 there counts as
    // well as an exact 0.
    if (real_p(y)) return bool_value(KTEST(call(re(x), "==", y)) && KTEST(call(im(x), "==", LONG2FIX(0))));
    return num_equal_other(x, y);
}

// Stricter than ==: parts must match in class too, so 1+0i and 1.0+0i are == but not eql?. Keep
// cpx_hash in step, since eql? objects must hash alike.
VALUE cpx_eql(VALUE x, VALUE y) {
    return bool_value(complex_p(y) && KTEST(kx_funcall(re(x), kx_intern("eql?"), 1, re(y))) &&
                      KTEST(kx_funcall(im(x), kx_intern("eql?"), 1, im(y))));
}

VALUE cpx_hash(VALUE x) { return hash_finish(hash_mix(hash_word(re(x)), hash_word(im(x)))); }

// The pair holds the other operand first, so the caller can apply its operator in the original
// order, which matters for "-" and "/".
VALUE cpx_coerce(VALUE x, VALUE y) {
    if (complex_p(y)) return kx_assoc_new(y, x);
    if (real_p(y)) return kx_assoc_new(complex_of(y, LONG2FIX(0)), x);
    coerce_failed(x, y);
}

VALUE cpx_real(VALUE x) { return re(x); }
VALUE cpx_imag(VALUE x) { return im(x); }
// hypot avoids overflow in the squares and always gives a Float: 3+4i has abs 5.0, while abs2
// stays the exact 25.
VALUE cpx_abs(VALUE x) { return DBL2NUM(std::hypot(kx_num2dbl(re(x)), kx_num2dbl(im(x)))); }
VALUE cpx_abs2(VALUE x) { return add(mul(re(x), re(x)), mul(im(x), im(x))); }
VALUE cpx_arg(VALUE x) { return DBL2NUM(std::atan2(kx_num2dbl(im(x)), kx_num2dbl(re(x)))); }
VALUE cpx_conj(VALUE x) { return complex_of(re(x), call0(im(x), "-@")); }
VALUE cpx_rect(VALUE x) { return kx_assoc_new(re(x), im(x)); }
VALUE cpx_polar(VALUE x) { return kx_assoc_new(cpx_abs(x), cpx_arg(x)); }
VALUE cpx_false(VALUE) { return Qfalse; }

// The real part as another class, when the imaginary part is an exact zero.
VALUE real_part_as(VALUE x, const char *method, const char *cname) {
    // Only an exact zero will do: 3+0i converts to 3, but 3+0.0i raises.
    if (!exact_zero(im(x)))
        kx_raise(kx_eRangeError, "can't convert %s into %s", to_std(kx_obj_as_string(x)).c_str(), cname);
    return call0(re(x), method);
}
VALUE cpx_to_i(VALUE x) { return real_part_as(x, "to_i", "Integer"); }
VALUE cpx_to_f(VALUE x) { return real_part_as(x, "to_f", "Float"); }
VALUE cpx_to_r(VALUE x) { return real_part_as(x, "to_r", "Rational"); }

// "a+bi" with each part in the form text gives; "*" separates an imaginary
// part whose text ends in no digit ("NaN*i", "(1/2)*i").
std::string cpx_text(VALUE x, VALUE (*text)(VALUE)) {
    VALUE b = im(x);
    // The sign bit, unlike a "<" test, also catches -0.0, so 1-0.0i keeps its minus. NaN is
    // excluded because its sign bit means nothing.
    bool negative = float_p(b) ? std::signbit(flo_value(b)) && !std::isnan(flo_value(b)) : KTEST(call(b, "<", LONG2FIX(0)));
    std::string out = to_std(text(re(x)));
    out += negative ? "-" : "+";
    // The sign is already written, so a negative part is negated first; otherwise -2 would show as
    // "--2".
    out += to_std(text(negative ? call0(b, "-@") : b));
    if (!kx_isdigit((unsigned char)out.back())) out += "*";
    return out + "i";
}
VALUE cpx_to_s(VALUE x) {
    std::string s = cpx_text(x, kx_obj_as_string);
    return kx_usascii_str_new(s.data(), (long)s.size());
}
VALUE cpx_inspect(VALUE x) {
    std::string s = concat({"(", cpx_text(x, kx_inspect), ")"});
    return kx_usascii_str_new(s.data(), (long)s.size());
}

VALUE cpx_marshal_dump(VALUE x) { return kx_assoc_new(re(x), im(x)); }
VALUE cpx_marshal_load(VALUE x, VALUE ary) {
    kx_check_frozen(x);
    if (!KX_TYPE_P(ary, T_ARRAY) || KARRAY_LEN(ary) != 2)
        kx_raise(kx_eArgError, "marshaled complex must have an array whose length is 2");
    // Building a temporary makes kx_complex_new verify both parts before x is touched, so a bad
    // array leaves x as it was.
    VALUE z = kx_complex_new(KARRAY_PTR(ary)[0], KARRAY_PTR(ary)[1]);
    KCOMPLEX(x)->real = re(z);
    KCOMPLEX(x)->imag = im(z);
    return x;
}

VALUE s_rect(int argc, const VALUE *argv, VALUE) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    return kx_complex_new(argv[0], argc == 2 ? argv[1] : LONG2FIX(0));
}
VALUE s_polar(int argc, const VALUE *argv, VALUE) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    return kx_complex_polar(argv[0], argc == 2 ? argv[1] : LONG2FIX(0));
}

// Kernel#Complex(a, b): a + b i for any numbers, Complex ones included, or
// their texts.
VALUE f_complex(int argc, const VALUE *argv, VALUE) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    VALUE a = argv[0], b = argc == 2 ? argv[1] : LONG2FIX(0);
    // Texts become Complex values here, so the checks below see numbers in either position.
    if (KX_TYPE_P(a, T_STRING)) a = str_to_complex_strict(a);
    if (KX_TYPE_P(b, T_STRING)) b = str_to_complex_strict(b);
    for (VALUE v : {a, b})
        if (!real_p(v) && !complex_p(v)) {
            if (NIL_P(v)) kx_raise(kx_eTypeError, "can't convert nil into Complex");
            kx_raise(kx_eTypeError, "can't convert %s into Complex", to_std(kx_class_name(kx_obj_class(v))).c_str());
        }
    // A lone Complex is returned as the same object, not a copy.
    if (argc == 1 && complex_p(a)) return a;
    if (real_p(a) && real_p(b)) return complex_of(a, b);
    VALUE ca = complex_p(a) ? a : complex_of(a, LONG2FIX(0));
    // b may be complex, so i*b can feed both parts: Complex(1+2i, 3+4i) is (1+2i) + (-4+3i) =
    // -3+5i.
    return cpx_plus(ca, cpx_mul(complex_of(LONG2FIX(0), LONG2FIX(1)), b));
}

// ---- Numeric as a complex number with no imaginary part -------------------------------

VALUE num_real(VALUE x) { return x; }
// An exact 0 even for a Float receiver.
VALUE num_imag(VALUE) { return LONG2FIX(0); }
VALUE num_abs2(VALUE x) { return mul(x, x); }
VALUE num_arg(VALUE x) {
    // Tested first because a NaN may carry either sign bit and would otherwise get 0 or pi.
    if (float_p(x) && std::isnan(flo_value(x))) return x;
    // The sign bit gives -0.0 the angle pi, in line with atan2 in cpx_arg.
    bool negative = float_p(x) ? std::signbit(flo_value(x)) : KTEST(call(x, "<", LONG2FIX(0)));
    return negative ? DBL2NUM(M_PI) : LONG2FIX(0);
}
VALUE num_rect(VALUE x) { return kx_assoc_new(x, LONG2FIX(0)); }
VALUE num_polar(VALUE x) { return kx_assoc_new(call0(x, "abs"), num_arg(x)); }
VALUE num_true(VALUE) { return Qtrue; }

}  // namespace

void init_complex() {
    kx_cComplex = kx_define_class("Complex", kx_cNumeric);
    kx_define_alloc_func(kx_cComplex, complex_alloc);
    // Without "new", instances are made through rect, polar or Complex(), which check their
    // arguments; the allocator stays for unmarshaling.
    kx_undef_method(kx_singleton_class(kx_cComplex), "new");
    static const kx_method_def singleton[] = {
        {"rectangular", KX_METHOD_FUNC(s_rect), -1},
        {"rect", KX_METHOD_FUNC(s_rect), -1},
        {"polar", KX_METHOD_FUNC(s_polar), -1},
    };
    kx_define_singleton_methods(kx_cComplex, singleton, std::size(singleton));
    static const kx_method_def methods[] = {
        {"+", KX_METHOD_FUNC(cpx_plus), 1},
        {"-", KX_METHOD_FUNC(cpx_minus), 1},
        {"*", KX_METHOD_FUNC(cpx_mul), 1},
        {"/", KX_METHOD_FUNC(cpx_div), 1},
        {"quo", KX_METHOD_FUNC(cpx_div), 1},
        {"fdiv", KX_METHOD_FUNC(cpx_fdiv), 1},
        {"**", KX_METHOD_FUNC(cpx_pow), 1},
        {"-@", KX_METHOD_FUNC(cpx_uminus), 0},
        {"==", KX_METHOD_FUNC(cpx_equal), 1},
        {"eql?", KX_METHOD_FUNC(cpx_eql), 1},
        {"hash", KX_METHOD_FUNC(cpx_hash), 0},
        {"coerce", KX_METHOD_FUNC(cpx_coerce), 1},
        {"real", KX_METHOD_FUNC(cpx_real), 0},
        {"imaginary", KX_METHOD_FUNC(cpx_imag), 0},
        {"imag", KX_METHOD_FUNC(cpx_imag), 0},
        {"abs", KX_METHOD_FUNC(cpx_abs), 0},
        {"magnitude", KX_METHOD_FUNC(cpx_abs), 0},
        {"abs2", KX_METHOD_FUNC(cpx_abs2), 0},
        {"arg", KX_METHOD_FUNC(cpx_arg), 0},
        {"angle", KX_METHOD_FUNC(cpx_arg), 0},
        {"phase", KX_METHOD_FUNC(cpx_arg), 0},
        {"conjugate", KX_METHOD_FUNC(cpx_conj), 0},
        {"conj", KX_METHOD_FUNC(cpx_conj), 0},
        {"rectangular", KX_METHOD_FUNC(cpx_rect), 0},
        {"rect", KX_METHOD_FUNC(cpx_rect), 0},
        {"polar", KX_METHOD_FUNC(cpx_polar), 0},
        {"real?", KX_METHOD_FUNC(cpx_false), 0},
        {"to_i", KX_METHOD_FUNC(cpx_to_i), 0},
        {"to_f", KX_METHOD_FUNC(cpx_to_f), 0},
        {"to_r", KX_METHOD_FUNC(cpx_to_r), 0},
        {"to_s", KX_METHOD_FUNC(cpx_to_s), 0},
        {"inspect", KX_METHOD_FUNC(cpx_inspect), 0},
    };
    kx_define_methods(kx_cComplex, methods, std::size(methods));
    // A Complex has no order.
    for (const char *name : {"<", "<=", ">", ">=", "between?", "floor", "ceil", "round", "truncate", "div", "%",
                             "modulo", "divmod", "remainder"})
        kx_undef_method(kx_cComplex, name);
    static const kx_method_def marshal_hooks[] = {
        {"marshal_dump", KX_METHOD_FUNC(cpx_marshal_dump), 0},
        {"marshal_load", KX_METHOD_FUNC(cpx_marshal_load), 1},
    };
    kx_define_private_methods(kx_cComplex, marshal_hooks, std::size(marshal_hooks));
    // complex_of reads kx_cComplex, so the constant can be made only after the class is defined.
    kx_define_const(kx_cComplex, "I", complex_of(LONG2FIX(0), LONG2FIX(1)));

    // Numeric's other subclasses inherit these, while Complex overrides every one of them in its
    // own table above.
    static const kx_method_def numeric_methods[] = {
        {"real", KX_METHOD_FUNC(num_real), 0},
        {"imaginary", KX_METHOD_FUNC(num_imag), 0},
        {"imag", KX_METHOD_FUNC(num_imag), 0},
        {"abs2", KX_METHOD_FUNC(num_abs2), 0},
        {"arg", KX_METHOD_FUNC(num_arg), 0},
        {"angle", KX_METHOD_FUNC(num_arg), 0},
        {"phase", KX_METHOD_FUNC(num_arg), 0},
        {"conjugate", KX_METHOD_FUNC(num_real), 0},
        {"conj", KX_METHOD_FUNC(num_real), 0},
        {"rectangular", KX_METHOD_FUNC(num_rect), 0},
        {"rect", KX_METHOD_FUNC(num_rect), 0},
        {"polar", KX_METHOD_FUNC(num_polar), 0},
        {"real?", KX_METHOD_FUNC(num_true), 0},
    };
    kx_define_methods(kx_cNumeric, numeric_methods, std::size(numeric_methods));
    kx_define_global_function("Complex", KX_METHOD_FUNC(f_complex), -1);
}

}  // namespace kx

// ---- The public interface -----------------------------------------------------------

using namespace kx;

extern "C" {

// The checked way in, used by rect, marshal_load and the text scanner. It refuses a Complex as a
// part, so values never nest.
VALUE kx_complex_new(VALUE real, VALUE imag) {
    if (!real_p(real) || !real_p(imag)) kx_raise(kx_eTypeError, "not a real");
    return complex_of(real, imag);
}

VALUE kx_complex_polar(VALUE abs, VALUE arg) {
    if (!real_p(abs) || !real_p(arg)) kx_raise(kx_eTypeError, "not a real");
    // An exact zero angle keeps abs as given, so polar(2, 0) is 2+0i with Integer parts.
    if (exact_zero(arg)) return complex_of(abs, LONG2FIX(0));
    double r = kx_num2dbl(abs), theta = kx_num2dbl(arg);
    // Otherwise both parts are rounded Floats: polar(2, pi/2) has a real part near 1.2e-16 rather
    // than 0.
    return complex_of(DBL2NUM(r * std::cos(theta)), DBL2NUM(r * std::sin(theta)));
}

}  // extern "C"
