// Programs run through the kestrin launcher: their output, error report
// and exit status.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "kx_test.h"

namespace {

// One run of the launcher: the arguments it gets, then the output, exit status and error text it
// must produce. The tables fill the members by position, so their order matters: status comes
// before err, and a row with three values expects status 0 and no error text.
struct Case {
    const char *name;
    std::vector<std::string> args;
    // A std::string can hold the NUL byte that the first escapes case prints. That case needs the
    // s suffix, since converting a plain literal would stop at the NUL.
    std::string out;
    int status = 0;
    // Compared even when a row leaves it out, so unexpected error text fails a case whose output
    // and status are right.
    std::string err = "";
};

// Gives each case its own run and compares output, error text and status in full, final newline
// included. EXPECT rather than ASSERT lets one failing case report all three differences and the
// remaining cases still run.
void check(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        kxt::RunResult r = kxt::run_kestrin(c.args);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

// Shorthand for a program passed as a single -e argument that must end normally: status and err
// keep their defaults. A program that should fail or needs other options has to be written as a
// full Case.
Case e(const char *name, const std::string &code, const std::string &out) {
    return Case{name, {"-e", code}, out};
}

// A file with `text` in a fresh directory, removed with it at exit.
std::string temp_file(const std::string &name, const std::string &text) {
    // Being a function-local static, the directory is made on the first call and shared by all
    // later ones in this process. Files therefore need distinct names: a second call with the same
    // name truncates the earlier file.
    static struct TempDir {
        TempDir() {
            // mkdtemp writes the final name over the six X characters, so this must be a writable
            // array and not a pointer to a literal. It returns a pointer into the same array,
            // which the assignment to path copies before the array goes out of scope.
            char tmpl[] = "/tmp/kestrin-lang-XXXXXX";
            path = mkdtemp(tmpl);
        }
        ~TempDir() { std::filesystem::remove_all(path); }
        std::string path;
    } dir;
    std::string path = dir.path + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the text is on disk before a launcher is told the path.
    std::ofstream(path) << text;
    return path;
}

TEST(LangLauncher, LiteralsAndEscapes) {
    using namespace std::string_literals;
    // Raw literals hand the backslashes to the program under test, while the ordinary literals of
    // the expected text are decoded by the C++ compiler. The expected text of the unicode case is
    // split before the A because a C++ hex escape takes as many hex digits as follow, and A is
    // one. The last integer, -0x8000000000000000, is the lowest 64-bit value, whose magnitude
    // alone does not fit a signed 64-bit integer.
    check({
        e("double-quoted escapes", R"(print "a\tb\r\n", "\e\s\0|\x41\101\z")", "a\tb\r\n\x1b \0|AAz"s),
        e("unicode escapes", R"(print "\u00e9\u{1F600 41}", "\u20AC")", "\xc3\xa9\xf0\x9f\x98\x80" "A\xe2\x82\xac"),
        e("single quotes keep other escapes", R"(print 'x\'y\\z\n')", "x'y\\z\\n"),
        e("interpolation calls to_s", R"(x = 5; print "v=#{x * 2}!#{nil}#{:s}#{[1]}")", "v=10!s[1]"),
        e("integers", "p 0x1f, 0b101, 0o17, 017, 1_000, -5, 2 ** 100, 12345678901234567890, -0x8000000000000000",
          "31\n5\n15\n15\n1000\n-5\n1267650600228229401496703205376\n12345678901234567890\n"
          "-9223372036854775808\n"),
        e("floats", "p 1.5, 1e3, 1.5e-3, -2.5", "1.5\n1000.0\n0.0015\n-2.5\n"),
        e("inspect of values", R"(p "q\"x", :sym, :"a b", :+, [1, [2, nil]], {1 => "a", b: :c}, true, 1..2, 1...3)",
          "\"q\\\"x\"\n:sym\n:\"a b\"\n:+\n[1, [2, nil]]\n{1=>\"a\", :b=>:c}\ntrue\n1..2\n1...3\n"),
        e("string literals are fresh objects", R"(a = []; 2.times { a << "x" }; a[0] << "y"; p a)", "[\"xy\", \"x\"]\n"),
        e("main object", "p self; puts self.to_s; @x = 5; p @x", "main\nmain\n5\n"),
        e("constants", "p Comparable, ::String == String, Float::INFINITY > 1", "Comparable\ntrue\ntrue\n"),
    });
}

// Most operands give a different number when grouped wrongly. 2 + 3 * 4 ** 2 is 2 + 3 * 16 = 50,
// where (3 * 4) ** 2 would lead to 146; 2 ** 3 ** 2 is 2 ** 9 = 512, where grouping from the left
// gives 64; 10 - 2 - 3 is 5, where grouping from the right gives 11.
TEST(LangLauncher, OperatorsFollowPrecedence) {
    // A minus sign before a number is treated in two ways: -2 ** 2 negates the power and gives -4,
    // but in -2.abs the sign is part of the literal, so abs sees -2 and gives 2.
    check({
        e("power binds tightest", "p 2 + 3 * 4 ** 2", "50\n"),
        e("unary minus below power", "p -2 ** 2", "-4\n"),
        e("power is right-associative", "p 2 ** 3 ** 2", "512\n"),
        e("sign binds to the literal", "p -2.abs", "2\n"),
        e("left-associative minus", "p 10 - 2 - 3", "5\n"),
        e("bit operators", "p 1 | 2 & 3, 1 << 2 + 1, 6 ^ 3", "3\n8\n5\n"),
        e("comparison and equality", "p 1 < 2 == true, 5 != 5, !true, (1 <=> 2)", "true\nfalse\nfalse\n-1\n"),
        e("logic yields operands", "p(nil || 2, 1 && nil, false || nil)", "2\nnil\nnil\n"),
        e("ternary", "p 1 == 1 ? :y : :n", ":y\n"),
        e("ranges", "p((1..3).to_a, (1...3).to_a)", "[1, 2, 3]\n[1, 2]\n"),
        e("! uses the object's method", "o = Object.new; def o.!; :neg; end; p !o, (not 1)", ":neg\nfalse\n"),
    });
}

// The op-assign case runs a through 1, 3 and 9. The first ||= stores 4 in the still unset b and
// the second leaves it alone, while &&= replaces c because c is already true.
TEST(LangLauncher, VariablesAndAssignment) {
    // h[:k] ||= [] must store the new array in the hash and not just yield it, or the 1 appended
    // afterwards would be lost. In the last case the comment line between two leading-dot lines
    // must not end the expression.
    check({
        e("chained assignment", "a = b = 3; p a + b", "6\n"),
        e("op-assign", "a = 1; a += 2; a *= 3; b ||= 4; b ||= 5; c = 1; c &&= 7; p a, b, c", "9\n4\n7\n"),
        e("index op-assign", "h = {}; h[:k] ||= []; h[:k] << 1; a = [1, 2]; a[0] += 10; p h, a",
          "{:k=>[1]}\n[11, 2]\n"),
        e("attribute assignment calls the writer", "S = Struct.new(:n); s = S.new(1); v = (s.n = 5); s.n += 1; p v, s.n",
          "5\n6\n"),
        e("globals", "$g = 2; $g += 1; p $g", "3\n"),
        e("lines starting with . continue", "x = [3, 1, 2]\n  .sort\n  # note\n  .map { |v| v * 2 }\np x",
          "[2, 4, 6]\n"),
    });
}

// Blocks keep variables, not copies of their values. In the closure case each call of mk makes its
// own n, shared by the two procs it returns: two calls of a[0] make a[1] see 2, while b has
// counted only 1.
TEST(LangLauncher, CallsBlocksAndClosures) {
    // The next and break case tells the two apart: next 0 replaces just the element for x == 2,
    // giving [1, 0, 3], while break ends each itself and makes 2 * 10 = 20 its value. With a do
    // block after an assignment, the block must still reach map, or r would not be [10, 20].
    check({
        e("block sums into an outer local", "s = 0; [1, 2, 3].each { |x| s += x }; p s", "6\n"),
        e("closures share their variables", "c = 0; add = proc { |k| c += k }; add.call(5); add.call(2); p c", "7\n"),
        e("closures outlive their scope",
          "def mk; n = 0; [proc { n += 1 }, proc { n }]; end\n"
          "a = mk; b = mk; a[0].call; a[0].call; b[0].call; p a[1].call, b[1].call",
          "2\n1\n"),
        e("several parameters destructure", "[[1, 2], [3, 4]].each { |a, b| print a + b, \" \" }", "3 7 "),
        e("block-local variables", "x = 1; [5].each { |v; x| x = v }; p x", "1\n"),
        e("do block binds to the command", "r = [1, 2].map do |x| x * 10 end; p r", "[10, 20]\n"),
        e("next and break", "p [1, 2, 3].map { |x| next 0 if x == 2; x }, [1, 2, 3].each { |x| break x * 10 if x == 2 }",
          "[1, 0, 3]\n20\n"),
        e("splat, trailing hash and block pass",
          "def f(*a, &b) [a, b ? b.call : nil] end; p f(1, *[2, 3], k: 4) { 5 }, [1, 2].map(&:to_s)",
          "[[1, 2, 3, {:k=>4}], 5]\n[\"1\", \"2\"]\n"),
        e("command call without parentheses", "puts 1, 2\np [1].map { |x| x + 1 }", "1\n2\n[2]\n"),
    });
}

// In the loop case next skips the break while i is 1 and 2, and at 3 the loop ends with 6 as its
// value. The ensure clauses print whether or not something was raised, and else prints only when
// nothing was: 2 follows "bad", and 5 comes between 3 and 6.
TEST(LangLauncher, ControlFlowAndMethods) {
    // Bare super inside a block passes on the arguments of the enclosing method, here k = 2: A#get
    // gives 3 * 2 = 6 and the block adds 1. A default may use an earlier parameter, so f(1) sets b
    // to 2.
    check({
        e("if elsif else", "x = 5; if x > 9 then p 1 elsif x > 3 then p 2 else p 3 end", "2\n"),
        e("unless and modifiers", "unless false\n p 1\nend\np 2 if true\np 3 unless true", "1\n2\n"),
        e("while and until", "i = 0; while i < 3 do i += 1 end; until i == 0; i -= 1; end; p i", "0\n"),
        e("loop break and next", "i = 0; r = while true; i += 1; next if i < 3; break i * 2; end; p r", "6\n"),
        e("case with ===", "[1, \"s\", :x].each { |v| case v when Integer then p :i when String, Symbol then p :o end }",
          ":i\n:o\n:o\n"),
        e("rescue, else and ensure",
          "begin; raise ArgumentError, \"bad\"; rescue TypeError; p 0; rescue ArgumentError => e; p e.message; "
          "else p 1; ensure p 2; end\nbegin; p 3; rescue; p 4; else p 5; ensure p 6; end",
          "\"bad\"\n2\n3\n5\n6\n"),
        e("rescue modifier", "x = (raise(\"x\") rescue :saved); p x", ":saved\n"),
        e("parameters", "def f(a, b = a * 2, *r, &k) [a, b, r, k && k.call] end; p f(1), f(1, 2, 3, 4) { :b }",
          "[1, 2, [], nil]\n[1, 2, [3, 4], :b]\n"),
        e("yield and block_given?", "def y2; block_given? ? yield(1, 2) : :none; end; p y2 { |a, b| a + b }, y2", "3\n:none\n"),
        e("return from a block ends the method", "def g; [1, 2].each { |x| return x * 7 }; 0; end; p g", "7\n"),
        e("recursion", "def fib(n) n < 2 ? n : fib(n - 1) + fib(n - 2) end; p fib(20)", "6765\n"),
        e("classes and super",
          "class A; def initialize(x); @x = x; end; def get(k); @x * k; end; end\n"
          "class B < A; def get(k); [1].map { super + 1 }[0]; end; end; p B.new(3).get(2), B.superclass",
          "7\nA\n"),
    });
}

// An uncaught exception gives status 1 and a report that starts with the innermost frame, followed
// by one tab-indented "from" line for each caller. Failures that belong to no program line, such
// as a bad option or a missing script, start with the launcher's name instead of a file and line.
TEST(LangLauncher, ExitStatusAndErrorReports) {
    check({
        {"exit status", {"-e", "puts 1; exit(3)"}, "1\n", 3},
        {"exit without status", {"-e", "exit"}, "", 0},
        {"uncaught raise", {"-e", "raise \"boom\""}, "", 1, "-e:1:in `<main>': boom (RuntimeError)\n"},
        {"report names the line", {"-e", "x = 1\nraise ArgumentError, 'bad'"}, "", 1,
         "-e:2:in `<main>': bad (ArgumentError)\n"},
        {"empty message names the class", {"-e", "raise RuntimeError, \"\""}, "", 1,
         "-e:1:in `<main>': RuntimeError (RuntimeError)\n"},
        {"deeper backtraces", {"-e", "def f\n  raise \"in f\"\nend\nf"}, "", 1,
         "-e:2:in `f': in f (RuntimeError)\n\tfrom -e:4:in `<main>'\n"},
        {"undefined name", {"-e", "nosuch"}, "", 1,
         "-e:1:in `<main>': undefined local variable or method `nosuch' for main:Object (NameError)\n"},
        {"private method called with a receiver", {"-e", "def hi; end; 1.hi"}, "", 1,
         "-e:1:in `<main>': private method `hi' called for 1:Fixnum (NoMethodError)\n"},
        {"syntax error", {"-e", "p(1"}, "", 1, "-e:1: syntax error, unexpected end-of-input\n"},
        {"syntax error of the second -e", {"-e", "p 1", "-e", "end"}, "", 1, "-e:2: syntax error, unexpected 'end'\n"},
        {"-e lines join", {"-e", "x = 2", "-e", "p x", "-e", "raise 'e3'"}, "2\n", 1,
         "-e:3:in `<main>': e3 (RuntimeError)\n"},
        {"end procs run before the report", {"-e", "at_exit { puts 'bye' }; raise 'x'"}, "bye\n", 1,
         "-e:1:in `<main>': x (RuntimeError)\n"},
        {"exit in an end proc", {"-e", "at_exit { exit 4 }; p 1"}, "1\n", 4},
        {"missing -r feature", {"-r", "no_such_feature", "-e", "p 1"}, "", 1,
         "kestrin: cannot load such file -- no_such_feature (LoadError)\n"},
        {"invalid option", {"-q"}, "", 1, "kestrin: invalid option -q  (-h will show valid options) (RuntimeError)\n"},
        {"invalid long option", {"--nope"}, "", 1,
         "kestrin: invalid option --nope  (-h will show valid options) (RuntimeError)\n"},
        {"missing script", {"/nonexistent/x.kx"}, "", 1,
         "kestrin: No such file or directory -- /nonexistent/x.kx (LoadError)\n"},
    });
}

// Option parsing stops at the first plain argument, so -b after a stays in ARGV. A -- also stops
// it and is itself dropped, which lets -x through as the first argument.
TEST(LangLauncher, Options) {
    // $VERBOSE has three settings: nil for -W0, false for -W1 and by default, true for -w and -v.
    // In the combined case the code is whatever follows the e in the same argument.
    check({
        {"ARGV after -e", {"-e", "p ARGV", "a", "-b"}, "[\"a\", \"-b\"]\n"},
        {"combined -e", {"-ep ARGV.size"}, "0\n"},
        {"-- ends the options", {"-e", "p ARGV", "--", "-x"}, "[\"-x\"]\n"},
        {"-I prepends in order", {"-I", "/d1", "-I/d2", "-e", "p $LOAD_PATH[0, 2]"}, "[\"/d1\", \"/d2\"]\n"},
        {"verbosity", {"-e", "p $VERBOSE"}, "false\n"},
        {"-w", {"-w", "-e", "p $VERBOSE"}, "true\n"},
        {"-v", {"-v", "-e", "p $VERBOSE"}, "true\n"},
        {"-W0", {"-W0", "-e", "p $VERBOSE"}, "nil\n"},
        {"-W1", {"-W1", "-e", "p $VERBOSE"}, "false\n"},
    });
}

TEST(LangLauncher, ScriptsFromFilesAndStandardInput) {
    std::string script = temp_file("args.kx", "# args\np ARGV\np __FILE__ == $0\n");
    std::string broken = temp_file("broken.kx", "x = 1\n\nif x\n");
    std::string lib = temp_file("lib.kx", "def helper\n  42\nend\n");
    std::string feature = temp_file("feat.kx", "puts 'loaded'\n");
    // A method defined by a loaded file stays callable from the loading program, as helper shows.
    // A failing load adds a frame of its own to the report. The last case passes the directory of
    // args.kx to -I and finds feat.kx there because temp_file puts its files in one directory.
    check({
        {"script ARGV and $0", {script, "a", "b"}, "[\"a\", \"b\"]\ntrue\n"},
        {"script syntax error", {broken}, "", 1, broken + ":4: syntax error, unexpected end-of-input\n"},
        {"load", {"-e", "p load(\"" + lib + "\"); p helper"}, "true\n42\n"},
        {"load missing", {"-e", "load 'nofile.kx'"}, "", 1,
         "-e:1:in `load': cannot load such file -- nofile.kx (LoadError)\n\tfrom -e:1:in `<main>'\n"},
        {"load through $LOAD_PATH", {"-I", script.substr(0, script.rfind('/')), "-e", "load 'feat.kx'"}, "loaded\n"},
    });
    // Case has no member for standard input, so these two runs call run_kestrin directly. With no
    // arguments at all the program is read from standard input.
    kxt::RunResult r = kxt::run_kestrin({}, "x = 20\np x + 1\n");
    EXPECT_EQ(r.out, "21\n");
    EXPECT_EQ(r.status, 0);
    // The "-" names standard input as the script, which leaves room for arguments after it, and
    // __FILE__ is then "-".
    r = kxt::run_kestrin({"-", "arg"}, "p ARGV, __FILE__\n");
    EXPECT_EQ(r.out, "[\"arg\"]\n\"-\"\n");
}

// Each interpolation's code is read once, by the lexer that finds its end:
// 5,000 levels take about a second (read again at every level, 2,000 took
// over two minutes in the sanitizer build), and keep their text in order.
TEST(LangLauncher, DeepInterpolationIsReadOnce) {
    // The expected length below is derived from this count, so it can be changed alone, but the
    // time limit was chosen for this size.
    const int levels = 5000;
    std::string code = "1";
    // Each pass wraps the code in one more string literal: after one pass it is "a#{1}b", after
    // two "a#{"a#{1}b"}b". The value gains an a in front and a b behind each time, so it ends up 2
    // * 5000 + 1 = 10001 characters long.
    for (int i = 0; i < levels; i++) code = "\"a#{" + code + "}b\"";
    // squeeze reduces each run of equal letters to one, so a1b proves that the a's all come before
    // the 1 and the b's after it without printing the whole string.
    std::string script = temp_file("deep.kx", "s = " + code + "\np s.size, s.squeeze\n");
    // A collection at every allocation would scan the deep stack each time.
    auto start = std::chrono::steady_clock::now();
    kxt::RunResult r = kxt::run_kestrin_timed(60, {script}, {"KESTRIN_GC_STRESS=0"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.out, std::to_string(2 * levels + 1) + "\n\"a1b\"\n") << r.err.substr(0, 200);
    EXPECT_EQ(r.status, 0);
    // Wall time of the whole run, process start included. The limit is about ten times the
    // expected second, enough for a slow machine but far below what reading the code again at each
    // level would take.
    EXPECT_LT(seconds, 10.0);
}

}  // namespace
