// Operators on small integers, which the evaluator computes itself, give
// what the methods give: Bignums past the Fixnum range, and a redefined,
// aliased, undefined or removed method is honoured at once.  Block runs
// start with fresh variables although their environments are reused.
#include <string>

#include "concat.h"
#include "kx_test.h"

namespace {

std::string decimal(__int128 v) {
    if (v == 0) return "0";
    bool negative = v < 0;
    std::string digits;
    // Takes digits from the right and puts each in front. For a negative value the remainder is
    // negated and not v itself, since the lowest __int128 has no positive counterpart: -42 gives
    // 2, then 4, and the sign is added at the end.
    for (; v != 0; v /= 10) digits.insert(digits.begin(), (char)('0' + (negative ? -(v % 10) : v % 10)));
    return negative ? "-" + digits : digits;
}

// Gives the text that inspecting [r, r.class] must produce. Both Fixnum bounds are inclusive, so
// the first value beyond either one is expected as a Bignum.
std::string expect_number(__int128 v) {
    bool fixnum = v >= KX_FIXNUM_MIN && v <= KX_FIXNUM_MAX;
    return kxt::concat({"[", decimal(v), ", ", fixnum ? "Fixnum" : "Bignum", "]"});
}

TEST(LangFastOps, ArithmeticAtTheFixnumBoundsMatchesWideIntegers) {
    const long max = KX_FIXNUM_MAX, min = KX_FIXNUM_MIN;
    // Most pairs put at least one result on or past a bound. max / 2 + 1 doubled lands one past an
    // odd max, and 3037000500 squared is 9223372037000250000, just above the largest 64-bit signed
    // integer. The small pairs add a negative factor, zeros and a difference of zero.
    const std::pair<long, long> operands[] = {
        {max, 1}, {min, -1}, {min, 1}, {max, -1}, {max, max}, {min, min}, {max, min},
        {max / 2 + 1, 2}, {3037000500, 3037000500}, {-3037000500, 3037000500}, {-7, 3}, {0, 0}, {5, 5},
    };
    for (auto [a, b] : operands) {
        std::string bind = "a = " + std::to_string(a) + "; b = " + std::to_string(b) + "; ";
        // Widening has to come before the arithmetic, because max * max computed in long would
        // overflow.
        __int128 x = a, y = b;
        const std::pair<const char *, __int128> arith[] = {{"+", x + y}, {"-", x - y}, {"*", x * y}};
        for (auto [op, want] : arith) {
            std::string expr = std::string("a ") + op + " b";
            EXPECT_EQ(kxt::inspect(kxt::eval(bind + "r = " + expr + "; [r, r.class]")), expect_number(want)) << bind << expr;
            // The assigning form is evaluated separately and a is read back, so both the result
            // and its storing are checked.
            std::string assign = std::string("a ") + op + "= b";
            EXPECT_EQ(kxt::inspect(kxt::eval(bind + assign + "; [a, a.class]")), expect_number(want)) << bind << assign;
        }
        const std::pair<const char *, bool> compare[] = {
            {"<", a < b}, {"<=", a <= b}, {">", a > b}, {">=", a >= b}, {"==", a == b}, {"!=", a != b},
        };
        for (auto [op, want] : compare) {
            std::string expr = std::string("a ") + op + " b";
            EXPECT_EQ(kxt::eval(bind + expr), want ? Qtrue : Qfalse) << bind << expr;
        }
    }
}

TEST(LangFastOps, OtherOperandsTakeTheMethod) {
    struct Case {
        const char *code;
        const char *inspect;
    };
    // Float, Bignum and String operands fall outside the small-integer case, on either side of the
    // operator: 1 - big has the Fixnum first and still needs a Bignum result. The `||=` and `&&=`
    // forms assign here because x is nil and y is not.
    const Case cases[] = {
        {"[1 + 0.5, 2 * 1.5, 1 < 1.5, 2 == 2.0]", "[1.5, 3.0, true, true]"},
        {"big = 2 ** 70; [big - 1, 1 - big, big > 1]", "[1180591620717411303423, -1180591620717411303423, true]"},
        {"s = 'a'; s += 'b'; [s, 'x' * 3, 'a' < 'b', 'a' == 'a']", "[\"ab\", \"xxx\", true, true]"},
        {"x = nil; x ||= 4; y = 5; y &&= y + 1; [x, y]", "[4, 6]"},
    };
    for (const Case &c : cases) EXPECT_EQ(kxt::inspect(kxt::eval(c.code)), c.inspect) << c.code;
    EXPECT_RAISES(kxt::eval("1 + nil"), "TypeError", "nil can't be coerced into Fixnum");
}

// Each program changes Fixnum for good, so it runs in a process of its own.
TEST(LangFastOps, ChangedOperatorMethodsAreHonoured) {
    struct Case {
        const char *code;
        const char *out;
    };
    // The first program computes 1 + 2 before the change and keeps 3, then gets 42 from both `+`
    // and `+=`, while the Array `+` around them is unaffected. In the second, `1 != 2` is false
    // because it asks the redefined `==`. The fourth shows a restored `+` taking effect again: a
    // is 0, and the later 1 + 1 is 2.
    const Case cases[] = {
        {"a = [1 + 2]; class Fixnum; def +(o) 42 end; end; i = 1; i += 1; p a + [1 + 2, i]", "[3, 42, 42]\n"},
        {"class Fixnum; def <(o) :lt end; def ==(o) true end; end; p [1 < 2, 1 != 2, 3 == 4]", "[:lt, false, true]\n"},
        {"class Fixnum; alias_method :<, :>; end; p [1 < 2, 2 < 1]", "[false, true]\n"},
        {"class Fixnum; alias_method :plus, :+; def +(o) 0 end; end; a = 1 + 1\n"
         "class Fixnum; alias_method :+, :plus; end; p [a, 1 + 1]",
         "[0, 2]\n"},
        {"class Fixnum; undef_method :*; end; begin; 2 * 3; rescue NoMethodError => e; p e.message; end",
         "\"undefined method `*' for 2:Fixnum\"\n"},
        {"p 1 - 1; class Fixnum; remove_method :-; end; x = 1\n"
         "begin; x -= 1; rescue NoMethodError => e; p e.message; end",
         "0\n\"undefined method `-' for 1:Fixnum\"\n"},
    };
    for (const Case &c : cases) {
        // An empty error stream and status 0 are checked too, so a program that prints the right
        // text and then fails is still caught.
        kxt::RunResult r = kxt::run_kestrin({"-e", c.code});
        EXPECT_EQ(r.out, c.out) << c.code;
        EXPECT_EQ(r.err, "") << c.code;
        EXPECT_EQ(r.status, 0) << c.code;
    }
}

TEST(LangFastOps, EveryBlockRunStartsWithFreshVariables) {
    struct Case {
        const char *code;
        const char *inspect;
    };
    // A value left by an earlier run would show at once: z is set in run 0 alone, so later runs
    // must read nil, and x would climb to 3 instead of staying 1. In the recursive proc the
    // innermost call finishes first, which gives 0, 1, 2, 3. Yielding [4, 5] to two parameters
    // spreads the array, whereas a bare yield leaves |a| nil and |*a| empty.
    const Case cases[] = {
        {"r = []; 3.times { |i| z = i if i == 0; r << z }; r", "[0, nil, nil]"},
        {"r = []; 3.times { x ||= 0; x += 1; r << x }; r", "[1, 1, 1]"},
        // A run that starts while another is in progress keeps its own variables.
        {"r = []; f = proc { |n| a = n; f.call(n - 1) if n > 0; r << a }; f.call(3); r", "[0, 1, 2, 3]"},
        {"b = proc { |v| x = v; Fiber.yield; x }; f1 = Fiber.new { b.call(1) }; f2 = Fiber.new { b.call(2) }\n"
         "f1.resume; f2.resume; [f1.resume, f2.resume]",
         "[1, 2]"},
        // Blocks made in a run keep that run's variables.
        {"ps = []; 3.times { |i| x = i * 10; ps << proc { x } }; ps.map { |q| q.call }", "[0, 10, 20]"},
        {"r = []; 2.times { |i| begin; y = i; raise 'x' if i == 0; rescue; end; r << y; w = 1 if i == 0; r << w }; r",
         "[0, 1, 1, nil]"},
        // Parameters given no value are nil on every run, the later ones too.
        {"def ff_y; yield 1, 2; yield 3; yield; yield [4, 5]; end; r = []; ff_y { |a, b| r << [a, b] }; r",
         "[[1, 2], [3, nil], [nil, nil], [4, 5]]"},
        {"def ff_y1; yield 1, 2; yield; end; r = []; ff_y1 { |a| r << a }; ff_y1 { |*a| r << a }; r",
         "[1, nil, [1, 2], []]"},
        // A method without a block parameter still yields to its block and hands it on.
        {"def ff_m(x, &k); [block_given?, yield(x), ff_n(x, &k)]; end; def ff_n(x); [block_given?, yield(x)]; end;"
         " ff_m(2) { |v| v * 3 }",
         "[true, 6, [true, 6]]"},
    };
    for (const Case &c : cases) EXPECT_EQ(kxt::inspect(kxt::eval(c.code)), c.inspect) << c.code;
}

TEST(LangFastOps, LongArgumentListsSurviveCollections) {
    // junk.call collects and then allocates 3000 strings while the surrounding list is half built,
    // so the strings evaluated before it must already be visible to the collector. It returns '',
    // which shows as the empty field in "bb,,cc". The same is tried with a splat in the middle of
    // an argument list and with an array literal.
    VALUE v = kxt::eval(
        "def all(*a) a end\n"
        "junk = proc { GC.start; (1..3000).map { |i| i.to_s * 3 }; '' }\n"
        "r = all('a' * 2, 'b' * 2, junk.call, 'c' * 2, 'd' * 2, 'e' * 2, 'f' * 2, 'g' * 2, 'h' * 2,\n"
        "        'i' * 2, junk.call, *['j' * 2, 'k' * 2], junk.call, 'l' * 2)\n"
        "[r.join(','), ['m' * 2, junk.call, 'n' * 2, 'o' * 2, 'p' * 2, 'q' * 2, 'r' * 2, 's' * 2, 't' * 2,\n"
        "               junk.call, 'u' * 2].join(',')]");
    EXPECT_EQ(kxt::inspect(v), "[\"aa,bb,,cc,dd,ee,ff,gg,hh,ii,,jj,kk,,ll\", \"mm,,nn,oo,pp,qq,rr,ss,tt,,uu\"]");
}

}  // namespace
