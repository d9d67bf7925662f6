// Enumerators: iterators called without a block, replayed with one, and
// walked from outside one value at a time.
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "kx_test.h"

namespace {

TEST(Enumerator, IteratorsWithoutABlockReplayLater) {
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        {"[1, 2, 3].each_with_index.to_a", "[[1, 0], [2, 1], [3, 2]]"},
        {"[4, 5].each.with_index(1).map { |x, i| x * i }", "[4, 10]"},
        {"[1, 2].map.inspect", "\"#<Enumerator: [1, 2]:map>\""},
        {"{a: 1}.each.to_a", "[[:a, 1]]"},
        {"\"ab\".each_char.to_a", "[\"a\", \"b\"]"},
        {"e = [7, 8].each; [e.next, e.next]", "[7, 8]"},
        {"[1, 2].each_with_object([]).to_a", "[[1, []], [2, []]]"},
        // The method is called as the receiver would call it: private ones too.
        {"def pairs; yield 1; yield 2; end; to_enum(:pairs).to_a", "[1, 2]"},
    };
    for (auto &c : cases) EXPECT_EQ(kxt::inspect(kxt::eval(c.code)), c.expected) << c.code;
}

TEST(Enumerator, NextStopsAtTheEnd) {
    EXPECT_RAISES(kxt::eval("e = [1].each; e.next; e.next"), "StopIteration", "iteration reached an end");
    EXPECT_EQ(kxt::inspect(kxt::eval("e = [1].each; e.next; e.rewind; e.next")), "1");
}

TEST(Enumerator, NextRunsTheIterationOneValueAtATime) {
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        // The iteration advances only as far as the values taken.
        {"log = []; o = Object.new; def o.each(log); 3.times { |i| log << i; yield i }; end; "
         "e = o.to_enum(:each, log); a = e.next; b = e.next; [a, b, log]",
         "[0, 1, [0, 1]]"},
        // What each yields: nothing is nil, several values an Array.
        {"def vals; yield; yield 1; yield 1, 2; yield [3]; end; e = to_enum(:vals); [e.next, e.next, e.next, e.next]",
         "[nil, 1, [1, 2], [3]]"},
        // peek shows the next value without taking it.
        {"e = [1, 2].each; [e.peek, e.peek, e.next, e.peek, e.next]", "[1, 1, 1, 2, 2]"},
        {"e = [nil, 2].each; [e.peek, e.next, e.next]", "[nil, nil, 2]"},
        // The end raises again on every later call, peek included.
        {"e = [].each; r = []; 2.times { begin; e.next; rescue StopIteration => x; r << x.message; end }; "
         "begin; e.peek; rescue StopIteration => x; r << x.class; end; r",
         "[\"iteration reached an end\", \"iteration reached an end\", StopIteration]"},
        // StopIteration#result is the value the iteration method returned.
        {"def three; yield 1; :finished; end; e = to_enum(:three); e.next; begin; e.next; rescue StopIteration => x; "
         "x.result; end",
         ":finished"},
        {"e = [5, 6].each; e.next; e.next; begin; e.next; rescue StopIteration => x; x.result; end", "[5, 6]"},
        // loop ends at StopIteration.
        {"e = [1, 2, 3].each; s = 0; loop { s += e.next }; s", "6"},
        // rewind starts over and tells the receiver when it can hear it.
        {"e = [1, 2, 3].each; e.next; e.next; e.rewind; [e.next, e.next]", "[1, 2]"},
        {"o = Object.new; def o.each; yield :x; end; def o.rewind; @rewound = true; end; "
         "e = o.to_enum; e.next; e.rewind; o.instance_variable_get(:@rewound)",
         "true"},
        // Two enumerators over one object walk independently.
        {"a = [1, 2].each; b = [1, 2].each; [a.next, a.next, b.next]", "[1, 2, 1]"},
        // An enumerator walked from inside a fiber.
        {"e = [1, 2].each; Fiber.new { [e.next, e.next] }.resume", "[1, 2]"},
        // An exception from the iteration reaches next; the next call starts afresh.
        {"o = Object.new; def o.each; @n = (@n || 0) + 1; yield @n; raise 'failed'; end; "
         "e = o.to_enum; r = [e.next]; begin; e.next; rescue => x; r << x.message; end; r << e.next",
         "[1, \"failed\", 2]"},
    };
    for (auto &c : cases) EXPECT_EQ(kxt::inspect(kxt::eval(c.code)), c.expected) << c.code;
}

// Runs a program in the launcher, killed if it takes longer than a few
// seconds; its standard output, or "killed".
std::string run_limited(const std::string &program) {
    std::string path = kxt::temp_path("enumerator_program.kx");
    std::ofstream(path) << program;
    std::string cmd = "timeout -s KILL 10 " KESTRIN_LAUNCHER " " + path;
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = pclose(p);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 128 + 9) return "killed";
    return out;
}

TEST(Enumerator, NextOverAnEndlessIterationReturns) {
    EXPECT_EQ(run_limited("def gen; i = 0; loop { yield i; i += 1 }; end\n"
                          "e = to_enum(:gen)\n"
                          "p e.next, e.next\n"),
              "0\n1\n");
}

}  // namespace
