// The printf engines: the C conversions against glibc's snprintf, objects
// through "%li" and "%+li", and the script format language against python3
// and against the language's own forms (two's complements, %b, Inf).
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "python_oracle.h"
#include "kx_test.h"
#include "script_cases.h"

namespace {

using Printer = std::function<int(char *, size_t)>;
// One call prepared for both engines. The text is the source of the argument list and serves to
// name the case when an expectation fails; each printer fills a buffer of the given size and
// returns what its engine returned.
struct CCase {
    const char *text;
    Printer mine, glibc;
};
// The format and its arguments travel as one variadic list, so both engines get exactly the same
// call and # turns the whole list, commas included, into the case's name. The lambdas capture
// nothing, so an argument has to be a constant or have static storage; an automatic local would
// not compile.
#define C_CASE(...)                                                                   \
    CCase {                                                                           \
        #__VA_ARGS__, [](char *b, size_t n) { return kestrin_snprintf(b, n, __VA_ARGS__); }, \
            [](char *b, size_t n) { return snprintf(b, n, __VA_ARGS__); }              \
    }

TEST(CFormat, MatchesGlibc) {
    // Static so that the capture-free lambdas of C_CASE can name it; both engines then print the
    // same address for %p.
    static int target;
    // The rows lean on conversions that change the value or its layout: %hhd cuts 300 to 44 (300 -
    // 256) and %hd cuts 70000 to 4464 (70000 - 65536), %.0d of 0 prints no digit, and a "*" width
    // of -6 means left-justified in 6.
    const CCase cases[] = {
        C_CASE("%d|%i|%d", 0, -7, INT_MIN),
        C_CASE("[%5d][%-5d][%05d][%+d][% d]", 42, 42, -42, 42, 42),
        C_CASE("[%.3d][%.0d][%8.3d][%-8.3d][%+.2d]", 7, 0, -7, 7, 3),
        C_CASE("%u %x %X %o", 4000000000U, 0xbeefU, 0xbeefU, 8U),
        C_CASE("[%#x][%#X][%#o][%#o][%#x]", 255U, 255U, 8U, 0U, 0U),
        C_CASE("%ld %lu %lx %li", LONG_MIN, ULONG_MAX, 0xdeadbeefcafeUL, -5L),
        C_CASE("%lld %llu %zu %zd", LLONG_MIN, ULLONG_MAX, (size_t)-1, (ssize_t)-3),
        C_CASE("%hhd %hd %hhu %hu", 300, 70000, 300, 70000),
        C_CASE("%02x:%06ld:%-3u|", 5U, 42L, 9U),
        C_CASE("[%c][%3c][%-3c]", 'a', 'b', 'c'),
        C_CASE("[%s][%.2s][%6s][%-6s][%.0s]", "text", "text", "ab", "ab", "gone"),
        C_CASE("[%*d][%*d][%.*s][%-*s]", 6, 1, -6, 2, 3, "abcdef", 4, "x"),
        C_CASE("%f %.3e %g %G", 3.14159, 12345.678, 0.0001234, 1e20),
        C_CASE("[%10.4f][%-+8.2f][%08.3f][% .1e][%#g][%#.0f]", 2.5, 2.5, -2.5, 7.0, 1.0, 3.0),
        C_CASE("%g %g %e", 1e-5, 123456789.0, 0.0),
        C_CASE("%a", 1.0),
        C_CASE("100%% %s", "sure"),
        C_CASE("%p", (void *)&target),
        C_CASE("%20p|%-20p|", (void *)0x1234, (void *)0xabc),
    };
    for (const CCase &c : cases) {
        char mine[256], theirs[256];
        int m = c.mine(mine, sizeof mine), t = c.glibc(theirs, sizeof theirs);
        EXPECT_EQ(std::string(mine), std::string(theirs)) << c.text;
        // The strings above are compared only up to their first NUL, so the returned count is
        // checked separately.
        EXPECT_EQ(m, t) << c.text;
    }
}

TEST(CFormat, TruncatesAndReturnsFullLength) {
    // The whole text is "abcd-00042", 10 characters, so 11 is the first size that holds it with
    // its NUL. Size 4 keeps "abc", size 1 keeps only the NUL, and the return value stays 10
    // throughout.
    for (size_t size : {0, 1, 4, 11, 12, 40}) {
        // With size 0 nothing may be written, not even a NUL. The preset text shows a stray write
        // and leaves a terminated string for the comparison to read.
        char mine[64] = "untouched", theirs[64] = "untouched";
        int m = kestrin_snprintf(mine, size, "%s-%05d", "abcd", 42);
        int t = snprintf(theirs, size, "%s-%05d", "abcd", 42);
        EXPECT_EQ(m, t) << size;
        EXPECT_EQ(std::string(mine), std::string(theirs)) << size;
    }
}

TEST(CFormat, ObjectsThroughLongIntegerConversion) {
    // The accent and the quotes make the two object forms differ: %li inserts the text as it is,
    // %+li the inspected form with its quotes escaped.
    VALUE s = kx_utf8_str_new_cstr("caf\xc3\xa9 \"x\"");
    struct Case {
        VALUE made;
        const char *expected;
    };
    // Only %li takes an object here; %ld and %lu in the last row still take plain C longs, and
    // mixing them shows that each conversion consumes its own argument.
    const Case cases[] = {
        {kx_sprintf("<%li>", s), "<caf\xc3\xa9 \"x\">"},
        {kx_sprintf("<%+li>", s), "<\"caf\xc3\xa9 \\\"x\\\"\">"},
        {kx_sprintf("%li %+li", kxt::sym("name"), kxt::sym("name")), "name :name"},
        {kx_sprintf("[%li][%+li]", Qnil, Qnil), "[][nil]"},
        {kx_sprintf("%li/%+li", INT2FIX(-12), kxt::str("a\nb")), "-12/\"a\\nb\""},
        {kx_sprintf("[%8li][%-8li]", kxt::str("ab"), kxt::str("cd")), "[      ab][cd      ]"},
        {kx_sprintf("%ld %lu %s=%li", -3L, 3UL, "k", kxt::str("v")), "-3 3 k=v"},
    };
    for (const Case &c : cases) EXPECT_EQ(kxt::text(c.made), c.expected);

    // kx_str_catf appends in place, so "pre:" has to survive and the result is read from buf
    // itself.
    VALUE buf = kx_str_new_cstr("pre:");
    kx_str_catf(buf, "%d-%li", 5, kxt::str("x"));
    EXPECT_EQ(kxt::text(buf), "pre:5-x");
    char c_text[32];
    kestrin_snprintf(c_text, sizeof c_text, "%li", -5L);  // C meaning in the C-level call
    EXPECT_STREQ(c_text, "-5");
}

// The case tables keep their values in native memory, out of the
// collector's sight: every value they hold is kept alive for good.
VALUE keep(VALUE v) {
    kx_gc_register_mark_object(v);
    // Returned so that a constructor call can be wrapped right inside a table's initialiser.
    return v;
}
VALUE str(const char *s) { return keep(kxt::str(s)); }
VALUE flt(double d) { return keep(kx_float_new(d)); }

VALUE format(const char *fmt, std::vector<VALUE> args) {
    return kx_str_format((int)args.size(), args.data(), kxt::str(fmt));
}

// Decimal text lets a table hold integers wider than long long; the python lines send small ones
// such as "0" through it too.
VALUE big(const char *digits) { return keep(kx_cstr_to_inum(digits, 10, 1)); }

TEST(ScriptFormat, LanguageForms) {
    // The script language spells these Inf and NaN, unlike C's inf and nan, so the rows using them
    // carry literal expectations.
    VALUE inf = flt(HUGE_VAL), nan = flt(NAN);
    struct Case {
        const char *fmt;
        std::vector<VALUE> args;
        const char *expected;
    };
    // A negative number in radix 2, 8 or 16 prints as a two's complement whose endless leading
    // digits shrink to ".." and one digit: -123 is ...ff85, hence "..f85", and -256 is "..f00". A
    // "+" or space flag gives sign and magnitude instead, "-7b". Zero padding and precision fill
    // with the repeated digit, and the dots count: %.8x of -123 is "..ffff85", eight characters.
    // The 0x prefix is not counted, so %#.8x of 123 is "0x0000007b".
    const Case cases[] = {
        {"%x %o %b", {INT2FIX(-123), INT2FIX(-123), INT2FIX(-123)}, "..f85 ..7605 ..10000101"},
        {"%X|%x|%x", {INT2FIX(-123), INT2FIX(-1), INT2FIX(-256)}, "..F85|..f|..f00"},
        {"%#x %#o %#b %#B", {INT2FIX(-123), INT2FIX(-123), INT2FIX(-123), INT2FIX(5)}, "0x..f85 ..7605 0b..10000101 0B101"},
        {"%+x % x %+b", {INT2FIX(-123), INT2FIX(-123), INT2FIX(-5)}, "-7b -7b -101"},
        {"[%020x][%20.8x][%-9x]", {INT2FIX(-123), INT2FIX(-123), INT2FIX(-123)},
         "[..ffffffffffffffff85][            ..ffff85][..f85    ]"},
        {"%x", {big("-340282366920938463463374607431768211456")}, "..f00000000000000000000000000000000"},
        {"%b %B %#b %08b %.8b", {INT2FIX(10), INT2FIX(10), INT2FIX(0), INT2FIX(5), INT2FIX(5)},
         "1010 1010 0 00000101 00000101"},
        {"%#20.8x|%#20.8b|%20.8b", {INT2FIX(123), INT2FIX(-11), INT2FIX(-11)},
         "          0x0000007b|          0b..110101|            ..110101"},
        {"%f %e|%5.1f|%-6f|%+f", {inf, inf, flt(-HUGE_VAL), nan, inf}, "Inf Inf| -Inf|NaN   |+Inf"},
        {"%d %d %i", {flt(3.99), flt(-3.99), str("0x1f")}, "3 -3 31"},
        {"%s and %p", {kxt::sym("sym"), str("q\"")}, "sym and \"q\\\"\""},
        {"%-5s|%5s|%.2s", {str("ab"), Qnil, str("abc")}, "ab   |     |ab"},
        {"%c%c%c", {INT2FIX('o'), str("kay"), INT2FIX('!')}, "ok!"},
        {"%2$s %1$s %2$s", {str("a"), str("b")}, "b a b"},
        {"%*d|%-*d|%.*f", {INT2FIX(5), INT2FIX(1), INT2FIX(3), INT2FIX(2), INT2FIX(2), flt(1.0)},
         "    1|2  |1.00"},
        {"%*d", {INT2FIX(-4), INT2FIX(7)}, "7   "},
        {"%% %%d 100%%", {}, "% %d 100%"},
    };
    for (const Case &c : cases) EXPECT_EQ(kxt::text(format(c.fmt, c.args)), c.expected) << c.fmt;
}

TEST(ScriptFormat, NamedReferences) {
    VALUE h = kx_hash_new();
    kx_hash_aset(h, kxt::sym("n"), INT2FIX(255));
    kx_hash_aset(h, kxt::sym("s"), str("x"));
    // %<n> only picks the value, so flags, width and a conversion letter still follow it, while
    // %{s} inserts the text at once and needs no letter.
    EXPECT_EQ(kxt::text(format("%<n>#x %{s}|%<s>3s", {h})), "0xff x|  x");
    EXPECT_RAISES(format("%<missing>s", {h}), "KeyError", "key<missing> not found");
    EXPECT_RAISES(format("%<n>d", {INT2FIX(1), INT2FIX(2)}), "ArgumentError", "one hash required");
}

TEST(ScriptFormat, AgreesWithPython) {
    // Each line: format, kind (i or f), value; python3 prints format % value.
    const std::vector<std::string> lines = {
        "%d\ti\t0",
        "%d\ti\t-4611686018427387904",
        "%d\ti\t4611686018427387904",
        "%+d\ti\t123456789012345678901234567890",
        "%-30d|\ti\t-98765432109876543210",
        "%030d\ti\t-98765432109876543210",
        "%.25d\ti\t12345678901234567890",
        "%x\ti\t340282366920938463463374607431768211455",
        "%#X\ti\t3735928559",
        "%o\ti\t18446744073709551616",
        "% d\ti\t42",
        "%u\ti\t7",
        "%f\tf\t3.14159",
        "%.10f\tf\t-0.1",
        "%e\tf\t6.02214076e23",
        "%G\tf\t1e-10",
        "%g\tf\t100000.0",
        "%g\tf\t1000000.0",
        "%#.3g\tf\t1.0",
        "%+012.4f\tf\t-3.5",
        "% .3e\tf\t12.0",
        "%10.2f|\tf\t1e15",
        "%f\ti\t12345678901234567890",
    };
    // An integer under %f goes through float() in python, so 12345678901234567890 is expected as
    // its nearest double, 12345678901234567168.000000.
    const char *program = R"(
import sys
for line in open(sys.argv[1]).read().splitlines():
    fmt, kind, value = line.split('\t')
    v = int(value) if kind == 'i' and 'f' not in fmt else float(value)
    print(fmt % v)
)";
    std::vector<std::string> expected = oracle::python(program, lines);
    // Fatal on purpose: the loop indexes expected by line, and a short reply would be read past
    // its end.
    ASSERT_EQ(expected.size(), lines.size()) << "python3 failed";
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        // In "%d\ti\t0" the tabs are at 2 and 4, so the format is "%d", the kind is the letter at
        // 3 and the value is "0".
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        std::string fmt = line.substr(0, t1), value = line.substr(t2 + 1);
        VALUE arg = line[t1 + 1] == 'i' ? big(value.c_str()) : flt(strtod(value.c_str(), nullptr));
        EXPECT_EQ(kxt::text(format(fmt.c_str(), {arg})), expected[i]) << line;
    }
}

TEST(ScriptFormat, Errors) {
    EXPECT_RAISES(format("%d %d", {INT2FIX(1)}), "ArgumentError", "too few arguments");
    EXPECT_RAISES(format("%y", {INT2FIX(1)}), "ArgumentError", "malformed format string - %y");
    EXPECT_RAISES(format("abc%", {}), "ArgumentError", "incomplete format specifier");
    EXPECT_RAISES(format("%5-d", {INT2FIX(1)}), "ArgumentError", "flag after width");
    EXPECT_RAISES(format("%1$s %s", {INT2FIX(1)}), "ArgumentError", "unnumbered(1) mixed with numbered");
    // The format itself is sound here; the error comes from converting the String, which has to be
    // a whole numeral, as "0x1f" is in LanguageForms.
    EXPECT_RAISES(format("%d", {str("12x")}), "ArgumentError", "invalid value for Integer(): \"12x\"");
}

TEST(ScriptFormat, KernelFunctionsAndStringPercent) {
    // 2.25 is exact in binary, so one decimal is a tie that rounds to the even digit, 2.2, then
    // zero-padded to width 5.
    EXPECT_EQ(kxt::text(kxt::call(kx_cObject, "format", {str("%05.1f"), flt(2.25)})), "002.2");
    EXPECT_EQ(kxt::text(kxt::call(kx_cObject, "sprintf", {str("%s-%s"), INT2FIX(1), INT2FIX(2)})), "1-2");
    // An Array on the right of % is spread into separate arguments; the plain String in the next
    // check is a single one.
    EXPECT_EQ(kxt::text(kxt::call(str("%s=%d"), "%", {kx_ary_new3(2, str("k"), INT2FIX(3))})), "k=3");
    EXPECT_EQ(kxt::text(kxt::call(str("<%s>"), "%", {str("one")})), "<one>");
    VALUE tainted = kx_tainted_str_new_cstr("t");
    EXPECT_TRUE(OBJ_TAINTED(format("%s", {tainted})));
    EXPECT_FALSE(OBJ_TAINTED(format("%s", {str("u")})));
    // The marks come from the format and from every text part.
    kxt::check_scripts({
        {"f = '%s|%d' % ['x'.untrust, 1]; [f.tainted?, f.untrusted?]", "[false, true]"},
        {"f = '%d'.taint % 1; [f.tainted?, f.untrusted?]", "[true, false]"},
        {"f = '%p %s' % [1, 'y'.taint.untrust]; [f.tainted?, f.untrusted?]", "[true, true]"},
        {"f = '%d %x' % [1, 2]; [f.tainted?, f.untrusted?]", "[false, false]"},
    });
}

}  // namespace
