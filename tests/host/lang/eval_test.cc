// Program text evaluated in process: values, errors, and the collector
// running while closures hold their variables.
#include <unistd.h>

#include <fstream>

#include "kx_test.h"
#include "script_cases.h"
#include "python_oracle.h"

namespace {

TEST(LangEval, ReturnsTheLastValue) {
    struct Case {
        const char *code;
        const char *inspect;
    };
    // The edges here are the empty program, which gives nil, `*nil`, which adds no element, and 2
    // ** 64 - 1, which no longer fits a 64-bit signed integer. The sum 0.1 + 0.2 differs from 0.3
    // in binary doubles, hence false.
    const Case cases[] = {
        {"1 + 2", "3"},
        {"x = 4; x * x", "16"},
        {"", "nil"},
        {"'a' + \"b#{1}\"", "\"ab1\""},
        {"[1, *[2, 3], *nil]", "[1, 2, 3]"},
        {"{a: 1}.map { |k, v| [v, k] }", "[[1, :a]]"},
        {"def twice; [yield, yield]; end; n = 0; twice { n += 1 }", "[1, 2]"},
        {"2 ** 64 - 1", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"0.1 + 0.2 == 0.3", "false"},
        {"module M; X = 5; def self.x; X; end; end; [M.x, M::X]", "[5, 5]"},
        {"__FILE__", "\"(eval)\""},
    };
    for (const Case &c : cases) EXPECT_EQ(kxt::inspect(kxt::eval(c.code)), c.inspect) << c.code;
}

TEST(LangEval, ErrorsHaveTheirClassAndMessage) {
    EXPECT_RAISES(kxt::eval("1 +"), "SyntaxError", "(eval):1: unexpected end-of-input");
    // The string opens on the second line, and that is the line the message must carry.
    EXPECT_RAISES(kxt::eval("x = 1\n\"abc"), "SyntaxError", "(eval):2: unterminated string meets end of file");
    EXPECT_RAISES(kxt::eval("undefined_thing"), "NameError",
                  "undefined local variable or method `undefined_thing' for main:Object");
    EXPECT_RAISES(kxt::eval("def two(a, b); end; two(1)"), "ArgumentError", "wrong number of arguments (1 for 2)");
    EXPECT_RAISES(kxt::eval("yield"), "LocalJumpError", "no block given (yield)");
    // m has already returned when its proc is called, so super has no running method to start
    // from.
    EXPECT_RAISES(kxt::eval("class LangSup; def m; proc { super }; end; end; LangSup.new.m.call"), "RuntimeError",
                  "super called outside of method");
    // The exception still leaves the program after the ensure clause. A global carries the proof
    // out, because the failed evaluation gives no value to inspect.
    EXPECT_RAISES(kxt::eval("begin; raise 'a'; ensure; $ensured = 1; end"), "RuntimeError", "a");
    EXPECT_EQ(kxt::eval("$ensured"), INT2FIX(1));
    EXPECT_RAISES(kxt::eval("begin; raise 'a'; rescue; raise TypeError, 'b'; end"), "TypeError", "b");
    EXPECT_RAISES(kx_load_file(kxt::str("/nonexistent/x.kx"), 0), "LoadError",
                  "cannot load such file -- /nonexistent/x.kx");
}

// Inside the clause both e and $! hold the exception. The second program then checks that $! is
// nil again once the rescue has finished.
TEST(LangEval, RescueBindsAndRestoresErrinfo) {
    EXPECT_EQ(kxt::inspect(kxt::eval("begin; raise 'in'; rescue => e; [e.message, $!.message]; end")),
              "[\"in\", \"in\"]");
    EXPECT_EQ(kxt::eval("$!"), Qnil);
}

TEST(LangEval, ClosuresKeepTheirVariablesAcrossCollections) {
    // Each proc is the sole holder of its own s. The first collection would free any string it
    // failed to reach through a closure, and the 2000 small arrays then give freed memory a chance
    // to be overwritten before the second collection and the calls.
    VALUE v = kxt::eval(
        "procs = (1..50).map { |i| s = \"v#{i}\"; proc { s + \"!\" } }\n"
        "GC.start\n"
        "junk = (1..2000).map { |i| [i.to_s] }\n"
        "GC.start\n"
        "procs.map { |pr| pr.call }.join(',')");
    std::string expect;
    // Builds "v1!,v2!," and so on up to "v50!", with the comma put before all entries but the
    // first.
    for (int i = 1; i <= 50; i++) expect += (i > 1 ? ",v" : "v") + std::to_string(i) + "!";
    EXPECT_EQ(kxt::text(v), expect);
}

// A method's environment may serve its next run: every run still starts
// with its locals unset and keeps them apart from any other run.
TEST(LangEval, EachRunOfAMethodHasItsOwnLocals) {
    // In lv_set the second run would return 1 if it saw the x of the first. In lv_rec four runs
    // are active at once, each with its own t. The procs from lv_mk outlive their runs, so those
    // variables must not be handed to a later run. lv_raise checks a run that follows one ended by
    // an exception.
    kxt::check_scripts({
        {"def lv_set(set); x = 1 if set; x; end; [lv_set(true), lv_set(false)]", "[1, nil]"},
        {"def lv_rec(n); t = n; n == 0 ? [] : lv_rec(n - 1) + [t]; end; lv_rec(3)", "[1, 2, 3]"},
        {"def lv_mk(x); proc { x }; end; a = lv_mk(1); b = lv_mk(2); [a.call, b.call]", "[1, 2]"},
        {"def lv_raise(x); y = x; raise 'no' if x; y; end; [(lv_raise(1) rescue :r), lv_raise(nil)]", "[:r, nil]"},
        // Two runs suspended at once, the first in the environment an earlier run left.
        {"def lv_pause(x, pause); y = x; Fiber.yield if pause; y; end; lv_pause(0, false);"
         " f1 = Fiber.new { lv_pause(1, true) }; f2 = Fiber.new { lv_pause(2, true) };"
         " f1.resume; f2.resume; [f1.resume, f2.resume, lv_pause(3, false)]",
         "[1, 2, 3]"},
    });
}

// The method is defined by one program and called from another, with a collection in between, so
// its body must stay reachable through the method and not through the program that defined it.
TEST(LangEval, MethodsOutliveTheirProgram) {
    kxt::eval("def lang_eval_kept(x) \"kept #{x}\" end");
    kxt::eval("GC.start");
    EXPECT_EQ(kxt::text(kxt::eval("lang_eval_kept(3)")), "kept 3");
}

TEST(LangEval, LoadRunsAFileAndReturnsTrue) {
    char path[] = "/tmp/kestrin-load-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << "$loaded_line = __LINE__\n$loaded_file = __FILE__\n";
    // The return value is just true, so the script hands its line and file name back through
    // globals.
    EXPECT_EQ(kx_load_file(kxt::str(path), 0), Qtrue);
    EXPECT_EQ(kxt::eval("$loaded_line"), INT2FIX(1));
    EXPECT_EQ(kxt::text(kxt::eval("$loaded_file")), path);
    std::ofstream(path) << "x = \n";
    EXPECT_RAISES(kx_load_file(kxt::str(path), 0), "SyntaxError", std::string(path) + ":2: unexpected end-of-input");
    unlink(path);
}

}  // namespace

namespace {

// Float literals read as python3's float() reads the same text: overflow
// is Infinity, underflow the nearest subnormal or zero.
TEST(LangEval, FloatLiteralsAreCorrectlyRounded) {
    // These sit at the edges of the double range. 1.7976931348623157e308 is the largest finite
    // value, while the same digits ending in 9 round up to Infinity. 4.9e-324 is the smallest
    // subnormal, and 2.4e-324 lies just under half of it and so becomes zero. 1e22 is exact in a
    // double but 1e23 is not.
    const std::vector<std::string> literals = {
        "1e309", "1.7976931348623157e308", "1.7976931348623159e308", "2.2250738585072014e-308",
        "4.9e-324", "2.4e-324", "1e-400", "2.5e-320", "0.1", "123456789012345678901234567890.5", "1e22", "1e23",
    };
    std::vector<std::string> input, actual;
    for (const std::string &lit : literals) {
        input.push_back(lit);
        actual.push_back(kxt::inspect(kxt::eval(lit)));
        // The negated text follows its literal in both vectors, so input, actual and the lines
        // python3 prints stay matched by index.
        input.push_back("-" + lit);
        actual.push_back(kxt::inspect(kxt::eval("-" + lit)));
    }
    std::vector<std::string> expected = oracle::python(
        std::string(oracle::kFloatText) + "import sys\nfor l in open(sys.argv[1]): print(rb(float(l)))\n", input);
    // The loop below indexes both vectors by the same i, so a short reply from python3 has to end
    // the test here.
    ASSERT_EQ(expected.size(), actual.size()) << "python3 failed";
    for (size_t i = 0; i < actual.size(); i++) EXPECT_EQ(actual[i], expected[i]) << input[i];
}

// Input nested far beyond any stack: the parser stops with the stack
// error, at every kind of nesting, and the interpreter goes on.
TEST(LangEval, NestingBeyondTheStackRaisesSystemStackError) {
    const size_t n = 1000000;
    auto repeat = [](const std::string &s, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; i++) out += s;
        return out;
    };
    // Some of these nest without any brackets: an elsif belongs to the one before it, and `x = x =
    // 1` holds one assignment inside another. As the error comes from the parser, the undefined
    // name a in the elsif case is never looked up.
    const std::string cases[] = {
        repeat("(", n) + "1" + repeat(")", n),
        repeat("[", n) + repeat("]", n),
        repeat("!", n) + "true",
        repeat("- ", n) + "1",
        repeat("not ", n) + "true",
        "if a\n" + repeat("elsif a\n", n) + "end",
        repeat("\"#{", n / 10) + repeat("}\"", n / 10),
        repeat("x = ", n) + "1",
    };
    // The programs run to millions of characters, so a failure prints just the first twenty.
    for (const std::string &code : cases)
        EXPECT_RAISES(kxt::eval(code), "SystemStackError", "stack level too deep") << code.substr(0, 20);
    EXPECT_EQ(kxt::inspect(kxt::eval("(((1)))")), "1");
}

}  // namespace

namespace {

// A bare visibility call sets how the following defs of the same body are
// made, until the body ends.
TEST(LangEval, BareVisibilityAppliesToTheFollowingDefs) {
    // [public?, private?] of each, and the refusal of a protected one.
    const std::string probe =
        "[:a, :b, :c, :d, :e].map { |m| [VisA.public_method_defined?(m), VisA.private_method_defined?(m)] } + "
        "[(begin; VisA.new.e; rescue NoMethodError => x; x.message[0, 19]; end)]";
    // code is a std::string because the first case is joined to probe when the test runs.
    struct Case {
        std::string code;
        const char *inspect;
    };
    // A protected method answers false to both questions, so e is told apart by its refusal, cut
    // to the 19 characters before the closing quote and the receiver. `def self.s` is untouched by
    // private, reopening VisC starts public again, and `public :z` with a name changes z alone.
    // module_function makes f callable on the module and private as an instance method, until a
    // bare public ends it.
    const Case cases[] = {
        {"class VisA; def a; end; private; def b; end; def c; end; public; def d; end; protected; def e; end; end; " +
             probe,
         "[[true, false], [false, true], [false, true], [true, false], [false, false], \"protected method `e\"]"},
        {"class VisB; private; def self.s; :s; end; def t; end; end; [VisB.s, VisB.private_method_defined?(:t)]",
         "[:s, true]"},
        {"class VisC; private; end; class VisC; def x; end; end; VisC.public_method_defined?(:x)", "true"},
        {"class VisD; private; def y; :y; end; def z; y; end; public :z; end; VisD.new.z", ":y"},
        {"module VisM; module_function; def f; :f; end; end; [VisM.f, VisM.private_method_defined?(:f)]",
         "[:f, true]"},
        {"module VisN; module_function; public; def g; end; end; [VisN.respond_to?(:g), VisN.public_method_defined?(:g)]",
         "[false, true]"},
    };
    for (const Case &c : cases) EXPECT_EQ(kxt::inspect(kxt::eval(c.code)), c.inspect) << c.code;
    std::string error = kxt::raised([] { kxt::eval("class VisE; private; def x; end; end; VisE.new.x"); });
    // The receiver's text varies between runs, so the comparison stops before its "#<".
    EXPECT_EQ(error.substr(0, error.find("#<")), "NoMethodError: private method `x' called for ");
}

}  // namespace
