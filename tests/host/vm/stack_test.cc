// The native stack check: recursion that would overflow raises
// SystemStackError (through the launcher, where it crashed before), while
// legitimate depths still run.
#include <pthread.h>

#include <cstdio>
#include <fstream>

#include "kx_test.h"

namespace {

// A stack of 8 MiB, held so that the launcher cannot raise it: the runaway
// depths below overflow it in every build, where an optimised build's small
// frames let some of them fit the launcher's own 64 MiB.
const size_t kStack = size_t(8) << 20;

// Each program runs in its own process: a failing check ends in a signal.
// Deep stacks make a collection at every allocation scan them whole: the
// stress mode would take minutes here and adds nothing to the check.
kxt::RunResult run(const std::string &code, size_t stack_limit = 0) {
    return kxt::run_kestrin_timed(120, {"-e", code}, {"KESTRIN_GC_STRESS=0"}, stack_limit);
}

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

std::string repeat(const std::string &s, size_t times) {
    std::string out;
    out.reserve(s.size() * times);
    for (size_t i = 0; i < times; i++) out += s;
    return out;
}

const std::string kTooDeep = "stack level too deep (SystemStackError)";

// Nested 100,000 deep, built by a loop (a and b equal but distinct).
const std::string kDeepArrays = "a = []; b = []; 100000.times { a = [a]; b = [b] }; ";
const std::string kDeepHashes = "a = {}; b = {}; 100000.times { a = {1 => a}; b = {1 => b} }; ";
// Nested 1,000,000 deep: inspect writes a nest into one buffer, with so
// little stack a level that 100,000 levels fit.
const std::string kDeeperArray = "a = []; 1000000.times { a = [a] }; ";
const std::string kDeeperHash = "a = {}; 1000000.times { a = {1 => a} }; ";

// The report's first line: "-e:1:in `NAME': stack level too deep ...", NAME
// one of the recursion's methods (which check trips first depends on where
// the stack starts).
bool reports_too_deep(const std::string &err, const std::vector<const char *> &names) {
    std::string line = first_line(err);
    for (const char *name : names)
        if (line == std::string("-e:1:in `") + name + "': " + kTooDeep) return true;
    return false;
}

TEST(StackCheck, RunawayRecursionRaisesSystemStackError) {
    struct Case {
        const char *name;
        std::string code;
        std::vector<const char *> frames;
    };
    const Case cases[] = {
        {"method", "def f(n); f(n + 1); end; f(0)", {"f"}},
        {"method on a fiber's stack", "def f(n); f(n + 1); end; Fiber.new { f(0) }.resume", {"f"}},
        {"default proc", "Hash.new { |h, k| h[k] }[1]", {"block in <main>", "[]"}},
        {"coerce handing the call back", "class C; def coerce(o); [o, self]; end; end; 1 + C.new", {"+", "coerce"}},
        {"block", "pr = nil; pr = proc { pr.call }; pr.call", {"block in <main>", "call"}},
        {"Array#inspect", kDeeperArray + "a.inspect", {"inspect"}},
        {"Array#to_s", kDeeperArray + "a.to_s", {"inspect", "to_s"}},
        {"Array#hash", kDeepArrays + "a.hash", {"hash"}},
        {"Array#==", kDeepArrays + "a == b", {"=="}},
        {"Array#eql?", kDeepArrays + "a.eql?(b)", {"eql?"}},
        {"Array#<=>", kDeepArrays + "a <=> b", {"<=>"}},
        {"Hash#inspect", kDeeperHash + "a.inspect", {"inspect"}},
        {"Hash#hash", kDeepHashes + "a.hash", {"hash"}},
        {"Hash#==", kDeepHashes + "a == b", {"=="}},
    };
    for (const Case &c : cases) {
        kxt::RunResult r = run(c.code, kStack);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_TRUE(reports_too_deep(r.err, c.frames)) << c.name << "\n" << first_line(r.err);
        EXPECT_EQ(r.out, "") << c.name;
    }
}

// Programs of one long chain of receivers or operands: the tree nests as
// deep as the chain is long, with no method call between two levels.
TEST(StackCheck, LongOperandChainsRaiseSystemStackError) {
    // A million levels of even the smallest frames overflow kStack.
    const size_t n = 1000000;
    struct Case {
        const char *name;
        std::string code;
    };
    const Case cases[] = {
        {"sum", "p " + repeat("1 + ", n) + "1"},
        {"method chain", "x = 0; p x" + repeat(".succ", n)},
        {"unary minus", "p " + repeat("-", n) + "1"},
        {"negation", "p " + repeat("!", n) + "true"},
        {"defined? of a chain", "x = 0; p defined?(x" + repeat(".succ", n) + ")"},
    };
    for (const Case &c : cases) {
        std::string path = kxt::temp_path("chain.kx");
        std::ofstream(path) << c.code << "\n";
        kxt::RunResult r = kxt::run_kestrin_timed(120, {path}, {"KESTRIN_GC_STRESS=0"}, kStack);
        // Raised by the evaluator ("PATH:1:in `NAME': ...") or, for a
        // chain that nests in the parser too, while parsing ("kestrin: ...").
        std::string line = first_line(r.err);
        bool reported = line.rfind(path + ":1:in `", 0) == 0 || line.rfind("kestrin: ", 0) == 0;
        EXPECT_TRUE(reported && line.size() > kTooDeep.size() &&
                    line.compare(line.size() - kTooDeep.size(), kTooDeep.size(), kTooDeep) == 0)
            << c.name << "\n" << line.substr(0, 200);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        std::remove(path.c_str());
    }
}

TEST(StackCheck, SystemStackErrorIsAnExceptionButNoStandardError) {
    const std::string f = "def f(n); f(n + 1); end; ";
    kxt::RunResult r = run(f + "begin; f(0); rescue SystemStackError => e; p e.message, e.class.superclass; end; "
                               "begin; f(0); rescue Exception => e; p e.class; end; p :after");
    EXPECT_EQ(r.out, "\"stack level too deep\"\nException\nSystemStackError\n:after\n");
    EXPECT_EQ(r.status, 0) << r.err;
    r = run(f + "begin; f(0); rescue => e; p :caught; end");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(reports_too_deep(r.err, {"f"})) << r.err.substr(0, 200);
    EXPECT_EQ(r.status, 1);
}

TEST(StackCheck, ThreadsKnowTheirOwnStacks) {
    kxt::RunResult r = run("def f(n); f(n + 1); end; "
                           "t = Thread.new { begin; f(0); rescue SystemStackError => e; e.message; end }; "
                           "p t.value; begin; Thread.new { f(0) }.join; rescue Exception => e; p e.class; end");
    EXPECT_EQ(r.out, "\"stack level too deep\"\nSystemStackError\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(StackCheck, LegitimateDepthsRun) {
    const std::string parens(10000, '(');
    const std::string closing(10000, ')');
    struct Case {
        const char *name;
        std::string code;
        std::string out;
    };
    const Case cases[] = {
        {"10,000 calls", "def f(n); n == 0 ? 0 : f(n - 1); end; p f(10000)", "0\n"},
        {"10,000 calls through blocks", "def g(n, &b); n == 0 ? b.call : g(n - 1, &b); end; p g(10000) { :done }",
         ":done\n"},
        {"10,000 nested parentheses", "p " + parens + "1 + 2" + closing, "3\n"},
        {"a sum of 10,001 terms", "p 1" + repeat(" + 1", 10000), "10001\n"},
        {"a chain of 10,000 calls", "p 0" + repeat(".succ", 10000), "10000\n"},
        {"Array#flatten 100,000 deep", kDeepArrays + "p a.push(1).flatten", "[1]\n"},
        {"self-containing Array", "a = [1]; a << a; p a; puts a.to_s", "[1, [...]]\n[1, [...]]\n"},
        {"self-containing Hash", "h = {}; h[:k] = h; p h", "{:k=>{...}}\n"},
        {"self-referring object",
         "class Foo; def initialize; @a = self; @b = [self]; end; end; p Foo.new.inspect.gsub(/0x\\h+/, 'X')",
         "\"#<Foo:X @a=#<Foo:X ...>, @b=[#<Foo:X ...>]>\"\n"},
        {"objects referring to each other",
         "class A; end; class B; end; a = A.new; b = B.new; a.instance_variable_set(:@b, b); "
         "b.instance_variable_set(:@a, a); puts a.inspect.gsub(/0x\\h+/, 'X'), b.inspect.gsub(/0x\\h+/, 'X')",
         "#<A:X @b=#<B:X @a=#<A:X ...>>>\n#<B:X @a=#<A:X @b=#<B:X ...>>>\n"},
        // Each level's text is written into the one result, not copied into
        // its parent's: the peak resident size barely moves.
        {"inspect of 20,000-deep nests",
         "def peak; File.read('/proc/self/status')[/VmHWM:\\s+(\\d+)/, 1].to_i; end; "
         "a = []; h = {}; 20000.times { a = [a]; h = {1 => h} }; before = peak; "
         "sizes = [a.inspect.size, a.to_s.size, h.inspect.size, h.to_s.size]; p sizes, peak - before < 100_000",
         "[40002, 40002, 100002, 100002]\ntrue\n"},
    };
    for (const Case &c : cases) {
        kxt::RunResult r = run(c.code);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

// "#<BasicObject:0x...>" with hex digits in place of the dots.
bool is_plain_description(const std::string &text) {
    const std::string head = "#<BasicObject:0x";
    if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + 2 || text.back() != '>') return false;
    std::string digits = text.substr(head.size(), text.size() - head.size() - 1);
    return !digits.empty() && digits.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(StackCheck, ObjectsWithoutInspectAreDescribedPlainly) {
    struct Case {
        const char *code;
        std::string before, after;  // around the description
    };
    const Case cases[] = {
        {"p BasicObject.new", "-e:1:in `method_missing': undefined method `inspect' for ", " (NoMethodError)"},
        {"BasicObject.new.foo", "-e:1:in `method_missing': undefined method `foo' for ", " (NoMethodError)"},
    };
    for (const Case &c : cases) {
        kxt::RunResult r = run(c.code);
        std::string line = first_line(r.err);
        bool framed = line.size() > c.before.size() + c.after.size() && line.compare(0, c.before.size(), c.before) == 0 &&
                      line.compare(line.size() - c.after.size(), c.after.size(), c.after) == 0;
        EXPECT_TRUE(framed && is_plain_description(line.substr(c.before.size(), line.size() - c.before.size() -
                                                                                  c.after.size())))
            << c.code << "\n" << r.err;
        EXPECT_EQ(r.status, 1) << c.code;
    }
}

// Recurses through the public check (at most `limit` levels, far more than
// any stack holds) and records the deepest frame reached.
struct Probe {
    char *deepest = nullptr;
    long levels = 0;
};

__attribute__((noinline)) void descend(Probe &probe, long limit) {
    volatile char frame[512];
    frame[0] = 0;
    kx_stack_check();
    probe.deepest = const_cast<char *>(&frame[0]);
    if (++probe.levels < limit) descend(probe, limit);
    frame[1] = frame[0];  // not a tail call
}

TEST(StackCheck, PublicCheckRaisesNearTheEndOfTheStack) {
    Probe probe;
    EXPECT_RAISES(descend(probe, 1L << 40), "SystemStackError", "stack level too deep");
    // glibc's own account of this thread's stack, the independent witness.
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    void *low;
    size_t size;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    char *bottom = static_cast<char *>(low);
    EXPECT_GT(probe.deepest, bottom);
    EXPECT_LT(probe.deepest, bottom + size / 2) << "raised with most of the stack unused";
    // And the check passes again once the frames are gone.
    EXPECT_EQ(kxt::raised([] { kx_stack_check(); }), "");
}

}  // namespace
