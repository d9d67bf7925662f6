// Numbers as scripts see them: operator tables for Fixnum, Bignum and Float
// mixed, the coercion and comparison errors, conversions to C types, Float
// text against python3, and text to numbers.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"

namespace {

// The last argument asks for strict parsing, so a mistyped literal in a table raises instead of
// being cut short at the bad character. Values beyond a C long can be written this way.
VALUE num(const char *text) { return kx_cstr_to_inum(text, 10, 1); }
VALUE fix(long n) { return LONG2FIX(n); }
VALUE flo(double d) { return DBL2NUM(d); }

// Text of a result: Arrays element by element, everything else its inspect.
std::string show(VALUE v) {
    // Anything but an Array ends the recursion here, so nested Arrays print with their brackets at
    // each level.
    if (!KX_TYPE_P(v, T_ARRAY)) return kxt::inspect(v);
    std::string out = "[";
    // The separator goes before every element but the first, giving texts such as [-4, 1].
    for (long i = 0; i < KARRAY_LEN(v); i++) out += (i ? ", " : "") + show(KARRAY_PTR(v)[i]);
    return out + "]";
}

// A table row: the call recv.name(args) and the text show() must give for its result. Comparing
// text also pins the class, since 3 and 3.0 differ, and a String result carries its quotes.
struct OpCase {
    VALUE recv;
    const char *name;
    std::vector<VALUE> args;
    const char *expected;
};

// Runs the rows in order with EXPECT, so one wrong result does not hide the later ones. The
// failure message shows the receiver, the method and the first argument; further arguments, as in
// between?, are left out.
void run_cases(const std::vector<OpCase> &cases) {
    for (const OpCase &c : cases) {
        EXPECT_EQ(show(kxt::call(c.recv, c.name, c.args)), c.expected)
            << show(c.recv) << " " << c.name << " " << (c.args.empty() ? "" : show(c.args[0]));
    }
}

TEST(Integer, OperatorsRoundTowardNegativeInfinity) {
    // Division floors: -7 / 2 is -3.5 and becomes -4, so % gives -7 - (-4 * 2) = 1 and takes the
    // divisor's sign. remainder truncates instead and takes the receiver's sign, hence -1. With a
    // Float operand, div and the first half of divmod still give an Integer, while the modulus
    // becomes a Float. The Bignum rows follow the same rule: 3 * -33333333333333333334 is 2 below
    // the receiver.
    run_cases({
        {fix(7), "/", {fix(2)}, "3"},
        {fix(-7), "/", {fix(2)}, "-4"},
        {fix(7), "/", {fix(-2)}, "-4"},
        {fix(-7), "/", {fix(-2)}, "3"},
        {fix(-7), "%", {fix(2)}, "1"},
        {fix(7), "%", {fix(-2)}, "-1"},
        {fix(-7), "modulo", {fix(-2)}, "-1"},
        {fix(-7), "divmod", {fix(2)}, "[-4, 1]"},
        {fix(-7), "div", {fix(2)}, "-4"},
        {fix(-7), "remainder", {fix(2)}, "-1"},
        {fix(7), "remainder", {fix(-2)}, "1"},
        {fix(-7), "div", {flo(2.0)}, "-4"},
        {fix(7), "divmod", {flo(-2.0)}, "[-4, -1.0]"},
        {fix(-7), "%", {flo(2.5)}, "0.5"},
        {num("-100000000000000000000"), "/", {fix(3)}, "-33333333333333333334"},
        {num("-100000000000000000000"), "%", {fix(3)}, "2"},
    });
}

TEST(Integer, MixedOperandsTable) {
    // 9007199254740993 is 2 ** 53 + 1, which no double can hold; turning it into a Float would
    // round it to 2 ** 53 and make it equal to its neighbour, so these rows require an exact
    // comparison. == and <=> against a String answer false and nil rather than raising. coerce
    // returns the argument first and the receiver second, and turns both into Floats as soon as
    // one of them is a Float. A negative power gives a Float, whereas quo gives a Rational.
    run_cases({
        {fix(1), "+", {flo(0.5)}, "1.5"},
        {fix(3), "-", {flo(0.5)}, "2.5"},
        {fix(3), "*", {flo(0.5)}, "1.5"},
        {fix(7), "/", {flo(2.0)}, "3.5"},
        {fix(1), "/", {flo(0.0)}, "Infinity"},
        {fix(2), "**", {fix(-1)}, "0.5"},
        {fix(2), "**", {fix(-2)}, "0.25"},
        {fix(2), "**", {flo(0.5)}, "1.4142135623730951"},
        {fix(2), "**", {fix(100)}, "1267650600228229401496703205376"},
        {fix(-3), "**", {fix(3)}, "-27"},
        {fix(0), "**", {fix(0)}, "1"},
        {fix(7), "fdiv", {fix(2)}, "3.5"},
        {fix(7), "quo", {fix(2)}, "(7/2)"},
        {num("100000000000000000000"), "+", {flo(1.0)}, "1.0e+20"},
        {num("100000000000000000000"), "+", {fix(1)}, "100000000000000000001"},
        {fix(1), "<=>", {flo(2.5)}, "-1"},
        {fix(3), "<=>", {flo(NAN)}, "nil"},
        {fix(1), "==", {flo(1.0)}, "true"},
        {fix(1), "eql?", {flo(1.0)}, "false"},
        {fix(1), "eql?", {fix(1)}, "true"},
        {num("9007199254740993"), "==", {flo(9007199254740992.0)}, "false"},
        {num("9007199254740993"), ">", {flo(9007199254740992.0)}, "true"},
        {num("100000000000000000000"), "eql?", {num("100000000000000000000")}, "true"},
        {num("100000000000000000000"), "<", {flo(HUGE_VAL)}, "true"},
        {fix(1), "==", {kxt::str("1")}, "false"},
        {fix(1), "<=>", {kxt::str("1")}, "nil"},
        {fix(1), "coerce", {fix(2)}, "[2, 1]"},
        {fix(1), "coerce", {flo(2.5)}, "[2.5, 1.0]"},
        {flo(1.5), "coerce", {fix(2)}, "[2.0, 1.5]"},
        {num("100000000000000000000"), "coerce", {fix(1)}, "[1, 100000000000000000000]"},
    });
}

TEST(Integer, MethodsTable) {
    VALUE big = num("-100000000000000000000");
    // Bit operations treat a negative number as two's complement with endless sign bits, so bit
    // 200 of -1 is 1 and -16 >> 2 is -4. A negative shift count reverses the direction: 1 << -1 is
    // 1 >> 1, or 0. bit_length leaves out the sign, so 255 and -256 both need 8. The Bignum has 67
    // bits and reports 12 bytes. Rounding 1234 to hundred thousands gives 0, because it is below
    // half a step.
    run_cases({
        {fix(-5), "abs", {}, "5"},
        {big, "abs", {}, "100000000000000000000"},
        {big, "magnitude", {}, "100000000000000000000"},
        {fix(5), "-@", {}, "-5"},
        {fix(5), "~", {}, "-6"},
        {fix(5), "succ", {}, "6"},
        {fix(5), "next", {}, "6"},
        {fix(5), "pred", {}, "4"},
        {fix(0), "zero?", {}, "true"},
        {big, "zero?", {}, "false"},
        {fix(-3), "odd?", {}, "true"},
        {big, "even?", {}, "true"},
        {fix(1), "size", {}, "8"},
        {big, "size", {}, "12"},
        {fix(255), "bit_length", {}, "8"},
        {fix(-256), "bit_length", {}, "8"},
        {fix(65), "chr", {}, "\"A\""},
        {fix(97), "ord", {}, "97"},
        {fix(255), "to_s", {fix(2)}, "\"11111111\""},
        {fix(-255), "to_s", {fix(36)}, "\"-73\""},
        {fix(35), "inspect", {}, "\"35\""},
        {fix(5), "to_f", {}, "5.0"},
        {fix(5), "floor", {}, "5"},
        {fix(15), "round", {fix(-1)}, "20"},
        {fix(-15), "round", {fix(-1)}, "-20"},
        {fix(14), "round", {fix(-1)}, "10"},
        {fix(1234), "round", {fix(-5)}, "0"},
        {fix(5), "round", {fix(2)}, "5"},
        {fix(12), "gcd", {fix(18)}, "6"},
        {fix(-12), "lcm", {fix(18)}, "36"},
        {fix(5), "[]", {fix(0)}, "1"},
        {fix(5), "[]", {fix(1)}, "0"},
        {fix(-1), "[]", {fix(200)}, "1"},
        {fix(6), "&", {fix(3)}, "2"},
        {fix(6), "|", {fix(3)}, "7"},
        {fix(6), "^", {fix(3)}, "5"},
        {fix(-16), ">>", {fix(2)}, "-4"},
        {fix(1), "<<", {fix(-1)}, "0"},
        {fix(1), "integer?", {}, "true"},
        {flo(1.0), "integer?", {}, "false"},
        {fix(3), "between?", {fix(1), fix(5)}, "true"},
    });
}

TEST(Integer, IterationYieldsEachValue) {
    // The rows cover an empty count, an upto whose limit lies below its start, and a run that
    // crosses 2 ** 62 (4611686018427387904), where the yielded values must go on without a gap or
    // a wrap.
    struct Case {
        VALUE recv;
        const char *name;
        VALUE arg;  // Qundef for none; kept here, on the stack, where the collector sees it
        const char *yielded;
    } cases[] = {
        {fix(3), "times", Qundef, "0 1 2 "},
        {fix(0), "times", Qundef, ""},
        {fix(2), "upto", fix(5), "2 3 4 5 "},
        {fix(5), "upto", fix(2), ""},
        {fix(5), "downto", fix(3), "5 4 3 "},
        {num("4611686018427387902"), "upto", num("4611686018427387905"),
         "4611686018427387902 4611686018427387903 4611686018427387904 4611686018427387905 "},
    };
    for (const Case &c : cases) {
        std::string seen;
        std::vector<VALUE> args;
        // Qundef only marks a missing argument in the table and must not reach the method, so
        // times is called with an empty list.
        if (c.arg != Qundef) args.push_back(c.arg);
        // The block records what it is given, each value followed by a space, which is why the
        // expected texts end in one. v.at(0) throws if a yield passes no value, where plain
        // indexing would read past the end.
        VALUE r = kxt::call_with_block(c.recv, c.name, args, [&](std::vector<VALUE> v) {
            seen += show(v.at(0)) + " ";
            return Qnil;
        });
        EXPECT_EQ(seen, c.yielded) << c.name;
        // The VALUEs themselves are compared, not their texts: the method has to hand back its
        // receiver, even when the block did not run.
        EXPECT_EQ(r, c.recv);
    }
    // Without a block: an Enumerator over the same values.
    EXPECT_EQ(kxt::inspect(kxt::call(kxt::call(fix(3), "times"), "to_a")), "[0, 1, 2]");
    // Both ends count, so going from 3 down to 1 yields three values.
    EXPECT_EQ(kxt::inspect(kxt::call(kxt::call(fix(3), "downto", {fix(1)}), "to_a")), "[3, 2, 1]");
}

TEST(Numeric, ErrorsTable) {
    VALUE big = num("100000000000000000000");
    // Arithmetic with a non-number is a TypeError, while an ordering comparison is an
    // ArgumentError. The messages name nil and true by value and other operands by class, and tell
    // Fixnum from Bignum. div and divmod by 0.0 raise because their quotient must be an Integer; 1
    // / 0.0 in the table above gives Infinity.
    struct Case {
        VALUE recv;
        const char *name;
        std::vector<VALUE> args;
        const char *klass;
        const char *message;
    } cases[] = {
        {fix(1), "/", {fix(0)}, "ZeroDivisionError", "divided by 0"},
        {fix(1), "%", {fix(0)}, "ZeroDivisionError", "divided by 0"},
        {fix(1), "divmod", {fix(0)}, "ZeroDivisionError", "divided by 0"},
        {fix(1), "div", {flo(0.0)}, "ZeroDivisionError", "divided by 0"},
        {big, "/", {fix(0)}, "ZeroDivisionError", "divided by 0"},
        {flo(1.0), "divmod", {flo(0.0)}, "ZeroDivisionError", "divided by 0"},
        {fix(1), "+", {kxt::str("a")}, "TypeError", "String can't be coerced into Fixnum"},
        {fix(1), "*", {Qnil}, "TypeError", "nil can't be coerced into Fixnum"},
        {fix(1), "-", {Qtrue}, "TypeError", "true can't be coerced into Fixnum"},
        {big, "+", {Qnil}, "TypeError", "nil can't be coerced into Bignum"},
        {flo(1.5), "+", {kxt::str("a")}, "TypeError", "String can't be coerced into Float"},
        {fix(1), "**", {kxt::str("a")}, "TypeError", "String can't be coerced into Fixnum"},
        {fix(1), "<", {kxt::str("a")}, "ArgumentError", "comparison of Fixnum with String failed"},
        {fix(1), ">=", {Qnil}, "ArgumentError", "comparison of Fixnum with nil failed"},
        {big, "<=", {kxt::str("a")}, "ArgumentError", "comparison of Bignum with String failed"},
        {flo(1.0), ">", {Qnil}, "ArgumentError", "comparison of Float with nil failed"},
        {fix(256), "chr", {}, "RangeError", "256 out of char range"},
        {fix(-1), "chr", {}, "RangeError", "-1 out of char range"},
        {fix(10), "to_s", {fix(37)}, "ArgumentError", "invalid radix 37"},
        {big, "to_s", {fix(1)}, "ArgumentError", "invalid radix 1"},
        {fix(1), "&", {flo(1.5)}, "TypeError", "can't convert Float into Integer"},
        {fix(1), "gcd", {flo(1.5)}, "TypeError", "not an integer"},
        {flo(NAN), "to_i", {}, "FloatDomainError", "NaN"},
        {flo(HUGE_VAL), "floor", {}, "FloatDomainError", "Infinity"},
        {flo(-HUGE_VAL), "ceil", {}, "FloatDomainError", "-Infinity"},
        {flo(NAN), "round", {}, "FloatDomainError", "NaN"},
    };
    for (const Case &c : cases) {
        // kxt::raised runs the call and gives the exception as "Class: message", so one string
        // comparison checks both parts.
        EXPECT_EQ(kxt::raised([&] { kxt::call(c.recv, c.name, c.args); }),
                  std::string(c.klass) + ": " + c.message)
            << show(c.recv) << " " << c.name;
    }
    // Numbers cannot be made with new. Here the exception object itself is captured and its exact
    // class compared; the message is left unchecked.
    for (const char *klass : {"Integer", "Fixnum", "Bignum", "Float"}) {
        VALUE err = kxt::capture([&] { kxt::call(kxt::cls(klass), "new"); });
        EXPECT_EQ(kx_obj_class(err), kx_eNoMethodError) << klass;
    }
}

TEST(Numeric, CoercionReachesTheOperandsCoerce) {
    // An object whose coerce answers [Float, Float] takes part in arithmetic
    // and comparisons; one without coerce fails as a non-number.
    VALUE klass = kx_class_new(kx_cObject);
    // The unary plus turns the lambda into a plain function pointer, which works only while it
    // captures nothing. The trailing 1 is the number of arguments besides self.
    kx_define_method(klass, "coerce", KX_METHOD_FUNC(+[](VALUE self, VALUE other) {
                         (void)self;
                         return kx_assoc_new(kx_Float(other), DBL2NUM(0.25));
                     }), 1);
    VALUE obj = kx_class_new_instance(0, nullptr, klass);
    // 1 + obj becomes 1.0 + 0.25, and 2.0 * obj becomes 2.0 * 0.25. Subtracting 0.25 from 10 ** 20
    // leaves 1.0e+20, because neighbouring doubles there are 16384 apart.
    run_cases({
        {fix(1), "+", {obj}, "1.25"},
        {num("100000000000000000000"), "-", {obj}, "1.0e+20"},
        {flo(2.0), "*", {obj}, "0.5"},
        {fix(1), "<=>", {obj}, "1"},
        {fix(1), ">", {obj}, "true"},
    });
}

TEST(Float, MethodsTable) {
    // The modulus follows the divisor's sign: 7.5 % -2.0 has the floored quotient -4 and leaves
    // 7.5 - 8 = -0.5. A zero divisor gives NaN for % and an infinity for /, but raises for divmod,
    // as ErrorsTable shows. Rounding without digits, or with a negative count, prints as an
    // Integer. Comparison with 2 ** 53 + 1 is exact from the Float side too. eql? takes the class
    // into account but not the sign of zero.
    run_cases({
        {flo(2.5), "round", {}, "3"},
        {flo(-2.5), "round", {}, "-3"},
        {flo(2.4), "round", {}, "2"},
        {flo(1.23456), "round", {fix(2)}, "1.23"},
        {flo(15.0), "round", {fix(-1)}, "20"},
        {flo(14.9), "round", {fix(-1)}, "10"},
        {flo(-2.4), "floor", {}, "-3"},
        {flo(-2.4), "ceil", {}, "-2"},
        {flo(-2.7), "truncate", {}, "-2"},
        {flo(-2.7), "to_i", {}, "-2"},
        {flo(1e20), "to_i", {}, "100000000000000000000"},
        {flo(7.5), "%", {fix(2)}, "1.5"},
        {flo(-7.5), "%", {fix(2)}, "0.5"},
        {flo(7.5), "%", {flo(-2.0)}, "-0.5"},
        {flo(-7.5), "divmod", {fix(2)}, "[-4, 0.5]"},
        {flo(1.0), "%", {flo(0.0)}, "NaN"},
        {flo(1.0), "/", {fix(0)}, "Infinity"},
        {flo(-1.0), "/", {flo(0.0)}, "-Infinity"},
        {flo(2.0), "**", {fix(10)}, "1024.0"},
        {flo(4.0), "**", {flo(0.5)}, "2.0"},
        {flo(1.5), "-@", {}, "-1.5"},
        {flo(-1.5), "abs", {}, "1.5"},
        {flo(1.5), "+", {num("100000000000000000000")}, "1.0e+20"},
        {flo(1.0), "<=>", {fix(2)}, "-1"},
        {flo(NAN), "<=>", {fix(2)}, "nil"},
        {flo(NAN), "==", {flo(NAN)}, "false"},
        {flo(9007199254740992.0), "==", {num("9007199254740993")}, "false"},
        {flo(1.0), "==", {fix(1)}, "true"},
        {flo(1.0), "eql?", {fix(1)}, "false"},
        {flo(0.0), "eql?", {flo(-0.0)}, "true"},
        {flo(NAN), "nan?", {}, "true"},
        {flo(HUGE_VAL), "infinite?", {}, "1"},
        {flo(-HUGE_VAL), "infinite?", {}, "-1"},
        {flo(1.0), "infinite?", {}, "nil"},
        {flo(1.0), "finite?", {}, "true"},
        {flo(0.0), "zero?", {}, "true"},
        {flo(1.0), "nonzero?", {}, "1.0"},
        {flo(7.0), "fdiv", {fix(2)}, "3.5"},
        {flo(1.5), "to_f", {}, "1.5"},
    });
    // 0.0 and -0.0 are eql? in the table above, and equal Hash keys need equal hashes, so a hash
    // of the raw bits, which differ in the sign, would break lookups.
    EXPECT_EQ(kxt::call(flo(0.0), "hash"), kxt::call(flo(-0.0), "hash"));
    // The two Bignums come from separate conversions, so the hash has to depend on the number and
    // not on the object.
    EXPECT_EQ(kxt::call(num("100000000000000000000"), "hash"),
              kxt::call(num("100000000000000000000"), "hash"));
}

TEST(Float, ConstantsAndText) {
    VALUE f = kxt::cls("Float");
    struct Case {
        const char *name;
        const char *text;
    } cases[] = {
        {"INFINITY", "Infinity"}, {"NAN", "NaN"}, {"EPSILON", "2.220446049250313e-16"},
        {"MAX", "1.7976931348623157e+308"}, {"MIN", "2.2250738585072014e-308"}, {"DIG", "15"},
    };
    // The constants are looked up directly by interned name, without running a script.
    for (const Case &c : cases) EXPECT_EQ(show(kx_const_get(f, kx_intern(c.name))), c.text) << c.name;

    // The rows mark where the notation changes: 0.0001 and 1e15 are written out, 1e-5 and 1e16
    // switch to an exponent. The exponent has a sign and at least two digits, and the mantissa
    // keeps a digit after the point, as in 1.0e-05. 5e-324 is the smallest subnormal double.
    struct Text {
        double d;
        const char *text;
    } texts[] = {
        {1.0, "1.0"}, {1.5, "1.5"}, {-1.5, "-1.5"}, {100.0, "100.0"}, {1e20, "1.0e+20"},
        {1e-5, "1.0e-05"}, {1e16, "1.0e+16"}, {1e15, "1000000000000000.0"}, {0.0001, "0.0001"},
        {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}, {-0.0, "-0.0"}, {0.0, "0.0"},
        {1.5e300, "1.5e+300"}, {5e-324, "5.0e-324"}, {HUGE_VAL, "Infinity"},
        {-HUGE_VAL, "-Infinity"}, {NAN, "NaN"}, {123456789.125, "123456789.125"},
    };
    // Calls kx_flo_to_s itself, so the formatter is checked without method dispatch or inspect in
    // between.
    for (const Text &t : texts) EXPECT_EQ(kxt::text(kx_flo_to_s(flo(t.d))), t.text) << t.text;
}

TEST(FloatOracle, ShortestTextMatchesPython) {
    std::mt19937_64 rng(7);
    std::vector<std::string> input;
    std::vector<double> values;
    for (int i = 0; i < 600; i++) {
        // A third of the rounds use 64 random bits as they are, which spreads the values over the
        // whole exponent range.
        uint64_t bits = rng();
        // Keeps the sign and the 52 fraction bits and replaces the exponent field. 1023 is the
        // bias, so the power of two runs from -25 to 24 and the values have ordinary sizes, where
        // fixed notation is common.
        if (i % 3 == 1) bits = (bits & 0x800fffffffffffffULL) | ((uint64_t)(1023 + i % 50 - 25) << 52);
        // The number below 2000000 fills at most 21 bits, so after the shift by 32 the pattern
        // stays below 2 ** 53. That leaves the exponent field at 0 or 1: subnormals and the
        // smallest normal doubles.
        if (i % 3 == 2) bits = ((uint64_t)(rng() % 2000000) << 32) >> (rng() % 20);  // small and subnormal
        double d;
        // Copying the bytes reinterprets the pattern as a double without breaking the aliasing
        // rules.
        std::memcpy(&d, &bits, sizeof d);
        // Skipping happens before either push, so input and values stay in step. Infinities are
        // kept.
        if (std::isnan(d)) continue;
        char hex[32];
        // The padding to 16 digits matters: bytes.fromhex needs whole pairs, and the '>d' format
        // needs exactly eight bytes, most significant first.
        std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)bits);
        input.push_back(hex);
        values.push_back(d);
    }
    std::vector<std::string> expected = oracle::python(
        std::string(oracle::kFloatText) +
            "import sys, struct\n"
            "for line in open(sys.argv[1]):\n"
            "    print(rb(struct.unpack('>d', bytes.fromhex(line.strip()))[0]))\n",
        input);
    // Compared with values rather than the 600 rounds, since NaN patterns were dropped; it also
    // guards the indexing below.
    ASSERT_EQ(expected.size(), values.size()) << "python3 failed";
    for (size_t i = 0; i < values.size(); i++)
        EXPECT_EQ(kxt::text(kx_flo_to_s(flo(values[i]))), expected[i]) << input[i];
}

TEST(Conversion, ToCTypes) {
    VALUE two64 = num("18446744073709551616");
    // Floats are cut toward zero on the way to a C integer, so -2.9 gives -2 and not the -3 that
    // floor would give.
    EXPECT_EQ(NUM2LONG(flo(2.9)), 2);
    EXPECT_EQ(NUM2LONG(flo(-2.9)), -2);
    EXPECT_EQ(NUM2LONG(num("-9223372036854775808")), LONG_MIN);
    EXPECT_EQ(NUM2INT(fix(INT_MIN)), INT_MIN);
    // A small negative number wraps into the unsigned type instead of raising: -1 becomes 2 ** 32
    // - 1 here and ULONG_MAX below.
    EXPECT_EQ(NUM2UINT(fix(-1)), 4294967295U);
    EXPECT_EQ(NUM2ULONG(fix(-1)), ULONG_MAX);
    EXPECT_EQ(NUM2ULONG(num("18446744073709551615")), ULONG_MAX);
    EXPECT_EQ(NUM2ULL(num("18446744073709551615")), ULLONG_MAX);
    EXPECT_EQ(NUM2LL(num("-9223372036854775808")), LLONG_MIN);
    EXPECT_EQ(NUM2SHORT(fix(-32768)), -32768);
    EXPECT_EQ(NUM2USHORT(fix(65535)), 65535);
    EXPECT_EQ(NUM2DBL(fix(3)), 3.0);
    // 2 ** 64 does not fit an unsigned long, but it is a power of two and so converts to a double
    // exactly.
    EXPECT_EQ(NUM2DBL(two64), 0x1p64);
    // A String gives its first byte.
    EXPECT_EQ(kx_num2char_inline(kxt::str("Az")), 'A');
    // A number gives its low byte: 321 is 256 + 65, and 65 is 'A'.
    EXPECT_EQ(kx_num2char_inline(fix(321)), 'A');
    EXPECT_EQ(kx_num2ulong_inline(num("18446744073709551615")), ULONG_MAX);
    EXPECT_EQ(show(kx_ulong2num_inline(ULONG_MAX)), "18446744073709551615");
    EXPECT_EQ(kx_float_value(flo(2.5)), 2.5);

    // Each row holds its conversion as a callable, because the macros differ in their result types
    // and must not run until kxt::raised is there to catch the exception. The lambdas refer to
    // two64, which lives until the test ends.
    struct Case {
        std::function<void()> convert;
        const char *klass;
        const char *message;
    } cases[] = {
        {[&] { (void)NUM2INT(num("4294967296")); }, "RangeError", "integer 4294967296 too big to convert to `int'"},
        {[&] { (void)NUM2INT(num("-4294967297")); }, "RangeError", "integer -4294967297 too small to convert to `int'"},
        {[&] { (void)NUM2UINT(num("4294967296")); }, "RangeError", "integer 4294967296 too big to convert to `unsigned int'"},
        {[&] { (void)NUM2SHORT(fix(40000)); }, "RangeError", "integer 40000 too big to convert to `short'"},
        {[&] { (void)NUM2USHORT(fix(-40000)); }, "RangeError", "integer -40000 too small to convert to `unsigned short'"},
        {[&] { (void)NUM2LONG(two64); }, "RangeError", "bignum too big to convert into `long'"},
        {[&] { (void)NUM2ULONG(num("36893488147419103232")); }, "RangeError", "bignum too big to convert into `unsigned long'"},
        {[&] { (void)NUM2LL(two64); }, "RangeError", "bignum too big to convert into `long long'"},
        {[&] { (void)NUM2LONG(flo(1e30)); }, "RangeError", "float 1e+30 out of range of integer"},
        {[&] { (void)NUM2LONG(Qnil); }, "TypeError", "no implicit conversion from nil to integer"},
        {[&] { (void)NUM2LONG(Qtrue); }, "TypeError", "can't convert true into Integer"},
        {[&] { (void)NUM2INT(kxt::str("1")); }, "TypeError", "can't convert String into Integer"},
        {[&] { (void)NUM2DBL(kxt::str("1")); }, "TypeError", "no implicit conversion to float from string"},
        {[&] { (void)NUM2DBL(Qnil); }, "TypeError", "no implicit conversion to float from nil"},
        {[&] { (void)NUM2DBL(Qtrue); }, "TypeError", "no implicit conversion to float from true"},
        {[&] { (void)NUM2DBL(Qfalse); }, "TypeError", "no implicit conversion to float from false"},
        {[&] { (void)kx_to_int(Qnil); }, "TypeError", "can't convert nil into Integer"},
    };
    for (const Case &c : cases) EXPECT_EQ(kxt::raised(c.convert), std::string(c.klass) + ": " + c.message);
}

TEST(Text, IntegerTexts) {
    // A base of 0 lets the prefix decide: 0x, 0b, 0o, 0d, or a bare leading 0 for octal, so "017"
    // is 8 + 7 = 15. An explicit base accepts its own prefix as well. In base 36 "Zz" is 35 * 36 +
    // 35 = 1295, letters counting the same in either case. With badcheck 0 the parser keeps what
    // it read before the first bad character: "1__2" gives 1, and "08" gives 0 because 8 is no
    // octal digit.
    struct Case {
        const char *text;
        int base;
        int badcheck;
        const char *value;
    } cases[] = {
        {"12", 10, 1, "12"},
        {"  -0x1F", 0, 1, "-31"},
        {"+0b101", 0, 1, "5"},
        {"0o17", 0, 1, "15"},
        {"017", 0, 1, "15"},
        {"0_17", 0, 1, "15"},
        {"0d19", 0, 1, "19"},
        {"0", 0, 1, "0"},
        {"1_000_000", 10, 1, "1000000"},
        {"ff", 16, 1, "255"},
        {"0xff", 16, 1, "255"},
        {"0b11", 2, 1, "3"},
        {"Zz", 36, 1, "1295"},
        {"\t12 \n", 10, 1, "12"},
        {"123456789012345678901234567890", 10, 1, "123456789012345678901234567890"},
        {"-0x8000000000000000", 0, 1, "-9223372036854775808"},
        {"12x", 10, 0, "12"},
        {"1__2", 10, 0, "1"},
        {"12_", 10, 0, "12"},
        {"_12", 10, 0, "0"},
        {"x", 10, 0, "0"},
        {"", 10, 0, "0"},
        {"0x", 16, 0, "0"},
        {"-", 10, 0, "0"},
        {"08", 0, 0, "0"},
        {"0x1g", 16, 0, "1"},
        {"z", 10, 0, "0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(show(kx_cstr_to_inum(c.text, c.base, c.badcheck)), c.value) << '"' << c.text << '"';

    // Under strict parsing the whole text must be a number. Spaces around it are allowed, but not
    // after the sign; an underscore must stand singly between digits, so not at an end, doubled or
    // right after a prefix.
    for (const char *bad : {"12x", "1__2", "12_", "_12", "", " ", "0x", "- 1", "08", "1 2", "+-1", "0b2",
                            "0x_1", "1.5"}) {
        // The message quotes the text the way inspect prints it, so the expected string is built
        // with inspect too.
        EXPECT_EQ(kxt::raised([&] { kx_cstr_to_inum(bad, 0, 1); }),
                  "ArgumentError: invalid value for Integer(): " + kxt::inspect(kxt::str(bad)))
            << '"' << bad << '"';
    }
    // The radix is checked even though "1" would be a valid digit in a larger base; 36 is accepted
    // in the table above.
    EXPECT_RAISES(kx_cstr_to_inum("1", 37, 1), "ArgumentError", "invalid radix 37");
    // The explicit length keeps the null byte inside the std::string. The literal is split in two
    // because "\02" would be read as one octal escape.
    EXPECT_RAISES(kx_str_to_inum(kxt::str(std::string("1\0" "2", 3)), 10, 1), "ArgumentError",
                  "string contains null byte");
    // Without strict checking the null byte ends the number, so the 3 behind it is ignored.
    EXPECT_EQ(kx_str_to_inum(kxt::str(std::string("12\0" "3", 4)), 10, 0), fix(12));
    // Base 0 honours the 0x prefix, and base 8 in the next line reads "10" as eight.
    EXPECT_EQ(kx_cstr2inum("0x10", 0), fix(16));
    EXPECT_EQ(kx_str2inum(kxt::str("10"), 8), fix(8));
}

TEST(Text, KernelIntegerAndFloat) {
    // The Kernel functions are called with nil as the receiver. A second argument to Integer is
    // the base, so "12" in base 8 is 10. Integer truncates a Float toward zero. Float accepts
    // surrounding spaces, single underscores, a missing digit before the point and hexadecimal,
    // and turns an overflowing "1e400" into Infinity without raising.
    run_cases({
        {Qnil, "Integer", {kxt::str("0x1A")}, "26"},
        {Qnil, "Integer", {kxt::str("12")}, "12"},
        {Qnil, "Integer", {kxt::str("12"), fix(8)}, "10"},
        {Qnil, "Integer", {flo(-3.99)}, "-3"},
        {Qnil, "Integer", {flo(1e20)}, "100000000000000000000"},
        {Qnil, "Integer", {fix(5)}, "5"},
        {Qnil, "Float", {kxt::str("1.5")}, "1.5"},
        {Qnil, "Float", {kxt::str(" -1_000.25e1 ")}, "-10002.5"},
        {Qnil, "Float", {kxt::str(".5")}, "0.5"},
        {Qnil, "Float", {kxt::str("0x1A")}, "26.0"},
        {Qnil, "Float", {kxt::str("1e400")}, "Infinity"},
        {Qnil, "Float", {fix(3)}, "3.0"},
        {Qnil, "Float", {num("100000000000000000000")}, "1.0e+20"},
    });
    // These texts fail as a whole, including "1." and "1e", which the lenient scanner in the next
    // test reads as 1.0. The word "Infinity" is not accepted as input although a Float prints that
    // way. A base is refused when the value is not a String.
    struct Case {
        std::vector<VALUE> args;
        const char *function;
        const char *error;
    } cases[] = {
        {{Qnil}, "Integer", "TypeError: can't convert nil into Integer"},
        {{kxt::str("12x")}, "Integer", "ArgumentError: invalid value for Integer(): \"12x\""},
        {{fix(12), fix(8)}, "Integer", "ArgumentError: base specified for non string value"},
        {{flo(NAN)}, "Integer", "FloatDomainError: NaN"},
        {{Qnil}, "Float", "TypeError: can't convert nil into Float"},
        {{Qtrue}, "Float", "TypeError: can't convert true into Float"},
        {{kxt::str("1.5x")}, "Float", "ArgumentError: invalid value for Float(): \"1.5x\""},
        {{kxt::str("")}, "Float", "ArgumentError: invalid value for Float(): \"\""},
        {{kxt::str("1.")}, "Float", "ArgumentError: invalid value for Float(): \"1.\""},
        {{kxt::str("1e")}, "Float", "ArgumentError: invalid value for Float(): \"1e\""},
        {{kxt::str("Infinity")}, "Float", "ArgumentError: invalid value for Float(): \"Infinity\""},
        {{kxt::str("1__0")}, "Float", "ArgumentError: invalid value for Float(): \"1__0\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kxt::raised([&] { kxt::call(Qnil, c.function, c.args); }), c.error) << c.error;
}

TEST(Text, FloatTextsAndScanners) {
    // With badcheck 0 the longest valid start of the text counts and the rest is dropped, so "1e"
    // is 1.0 and text without a number is 0.0. "0x10" gives 0.0 here, stopping at the x, unlike
    // Float("0x1A") above.
    struct Case {
        const char *text;
        double value;
    } lenient[] = {
        {"1.5abc", 1.5}, {"abc", 0.0}, {"1e", 1.0}, {"1.", 1.0}, {"  -2.5e-3x", -2.5e-3},
        {"1_0.5", 10.5}, {"0x10", 0.0}, {"", 0.0}, {"1e+2", 100.0},
    };
    for (const Case &c : lenient) EXPECT_EQ(kx_cstr_to_dbl(c.text, 0), c.value) << c.text;
    // The five bytes are 1.5, a null byte and a 7. The lenient mode stops at the null byte, while
    // the strict mode in the next line refuses the string.
    EXPECT_EQ(kx_str_to_dbl(kxt::str(std::string("1.5\0" "7", 5)), 0), 1.5);
    EXPECT_RAISES(kx_str_to_dbl(kxt::str(std::string("1.5\0" "7", 5)), 1), "ArgumentError",
                  "string for Float contains null byte");

    char *end = nullptr;
    const char *text = "  12.5xyz";
    // Leading spaces are skipped, and end is left at the first character that is not part of the
    // number.
    EXPECT_EQ(kestrin_strtod(text, &end), 12.5);
    EXPECT_STREQ(end, "xyz");
    // C's own strtod would read "inf" as infinity; this one takes no characters, returns 0.0 and
    // leaves end at the start.
    EXPECT_EQ(kestrin_strtod("inf", &end), 0.0);
    EXPECT_STREQ(end, "inf");
    // errno is cleared first because a successful call need not reset it, and a leftover ERANGE
    // would let the check below pass by accident.
    errno = 0;
    EXPECT_EQ(kestrin_strtod("1e400", &end), HUGE_VAL);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(kestrin_strtoul("0x1f", &end, 16), 31UL);
    // Base 0 takes the leading 0 as octal: 7 * 8 + 7 = 63.
    EXPECT_EQ(kestrin_strtoul(" 077", &end, 0), 63UL);
    EXPECT_EQ(kestrin_strtoul("12z", &end, 10), 12UL);
    EXPECT_STREQ(end, "z");
    errno = 0;
    // The number is above 2 ** 64 - 1, so the result is held at ULONG_MAX and the overflow shows
    // in errno.
    EXPECT_EQ(kestrin_strtoul("99999999999999999999", &end, 10), ULONG_MAX);
    EXPECT_EQ(errno, ERANGE);
    size_t len = 0;
    // The second argument limits how many characters are read, and len receives how many were
    // used. "1238" stops at the 8, which is no octal digit: 64 + 2 * 8 + 3 = 83 with 3 used.
    EXPECT_EQ(kestrin_scan_oct("1238", 4, &len), 83UL);
    EXPECT_EQ(len, 3U);
    // Here the limit ends the scan although a third valid digit follows: 7 * 8 + 7 = 63.
    EXPECT_EQ(kestrin_scan_oct("777", 2, &len), 63UL);
    EXPECT_EQ(len, 2U);
    // Hex digits count in either case, and the g ends the scan: 15 * 16 + 15 = 255 with 2 used.
    EXPECT_EQ(kestrin_scan_hex("fFg", 3, &len), 255UL);
    EXPECT_EQ(len, 2U);
}

}  // namespace
