// Enumerators: iterators called without a block, replayed with one, and
// walked from outside one value at a time.
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "kx_test.h"
#include "script_cases.h"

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

// Every iterator of Array, Hash, Range, Struct, Integer and String answers an
// Enumerator without a block, walked by next, to_a and with_index alike.
TEST(Enumerator, EveryIteratorWithoutABlockAnswersOne) {
    kxt::check_scripts({
        {"[1, 2, 3, 4, 5].each_slice(2).to_a", "[[1, 2], [3, 4], [5]]"},
        {"[1, 2, 3].each_cons(2).to_a", "[[1, 2], [2, 3]]"},
        {"e = [1, 2, 3].each_slice(2); [e.next, e.next]", "[[1, 2], [3]]"},
        {"[1, 2, 3].each_slice(2).with_index.to_a", "[[[1, 2], 0], [[3], 1]]"},
        {"[3, 1, 2].select.with_index { |x, i| i > 0 }", "[1, 2]"},
        {"a = [1, 2, 3, 4]; a.delete_if.with_index { |x, i| i.odd? }; a", "[1, 3]"},
        {"a = [1, 2, 3]; [a.select!.each { |x| x > 1 }, a.reject!.each { |x| x > 5 }]", "[[2, 3], nil]"},
        {"a = [1, 2, 3]; a.keep_if.each { |x| x != 2 }", "[1, 3]"},
        {"[5, 6, 7].index.each { |x| x == 6 }", "1"},
        {"[5, 6, 5].rindex.each { |x| x == 5 }", "2"},
        {"[5, 6, 7].find_index.each { |x| x == 7 }", "2"},
        {"[1, 2, 3, 1].take_while.each { |x| x < 3 }", "[1, 2]"},
        {"[1, 2, 3, 1].drop_while.each { |x| x < 3 }", "[3, 1]"},
        {"(1..6).find.each { |x| x % 4 == 0 }", "4"},
        {"(1..6).each_slice(4).to_a", "[[1, 2, 3, 4], [5, 6]]"},
        {"e = (1..3).each; [e.next, e.next, e.next, (e.next rescue $!.class)]", "[1, 2, 3, StopIteration]"},
        {"(1..7).step(3).to_a", "[1, 4, 7]"},
        {"Struct.new(:a, :b).new(1, 2).each.to_a", "[1, 2]"},
        {"Struct.new(:a).new(9).each_pair.to_a", "[[:a, 9]]"},
        {"{a: 1, b: 2}.each.next", "[:a, 1]"},
        {"{a: 1, b: 2}.each_with_index.to_a", "[[[:a, 1], 0], [[:b, 2], 1]]"},
        {"{a: 1}.map.with_index { |(k, v), i| [k, v, i] }", "[[:a, 1, 0]]"},
        {"3.times.map { |i| i * i }", "[0, 1, 4]"},
        {"1.upto(3).with_index(1).to_a", "[[1, 1], [2, 2], [3, 3]]"},
        {"\"abc\".each_char.with_index.map { |c, i| c * (i + 1) }", "[\"a\", \"bb\", \"ccc\"]"},
        {"\"ab\".each_byte.next", "97"},
        {"[1, 2, 3].min_by.each { |x| -x }", "3"},
        {"[1, 2, 3].cycle.take(7)", "[1, 2, 3, 1, 2, 3, 1]"},
        {"[1, 2].cycle(2).to_a", "[1, 2, 1, 2]"},
        {"r = []; [1, 2].cycle(2) { |x| r << x }; r", "[1, 2, 1, 2]"},
        {"[].cycle { |x| raise }", "nil"},
    });
}

TEST(Enumerator, SizeWhereTheReceiverTellsIt) {
    kxt::check_scripts({
        {"[[1, 2, 3].each.size, [1, 2, 3].map.size, [1, 2, 3].each_with_index.size]", "[3, 3, 3]"},
        {"[[1, 2, 3].each_slice(2).size, [1, 2, 3, 4].each_slice(2).size, [1, 2, 3].each_cons(2).size]",
         "[2, 2, 2]"},
        {"[[1].each_cons(3).size, [].each_slice(3).size]", "[0, 0]"},
        {"[{a: 1}.each.size, {a: 1, b: 2}.select.size, Struct.new(:a).new(1).each.size]", "[1, 2, 1]"},
        {"[4.times.size, -1.times.size, 1.upto(3).size, 5.downto(1).size, 3.upto(1).size]", "[4, 0, 3, 5, 0]"},
        {"[(1..4).each.size, (1...4).each.size, (1...4).each_slice(2).size, (4..1).each.size]", "[4, 3, 2, 0]"},
        {"[\"h\u00e9\".each_char.size, \"h\u00e9\".each_byte.size]", "[2, 3]"},
        {"[1, 2].each.with_index.size", "2"},
        // Where only running the iteration would tell, nil.
        {"[\"a\\nb\".each_line.size, [1].cycle.size, (\"a\"..\"c\").each.size, [1].find_index.size]",
         "[nil, nil, nil, nil]"},
    });
}

// minmax in one pass, by <=> or by the block's order.
TEST(Enumerable, MinmaxGivesBothEnds) {
    kxt::check_scripts({
        {"[3, 1, 2].minmax", "[1, 3]"},
        {"[].minmax", "[nil, nil]"},
        {"[7].minmax", "[7, 7]"},
        {"%w[bb a ccc].minmax", "[\"a\", \"ccc\"]"},
        {"%w[bb a ccc].minmax { |a, b| b.size <=> a.size }", "[\"ccc\", \"a\"]"},
        {"(1..5).minmax", "[1, 5]"},
        {"{b: 1, a: 2}.minmax", "[[:a, 2], [:b, 1]]"},
        {"[2.5, 1, Rational(3, 1)].minmax", "[1, (3/1)]"},
        {"%w[bb a ccc].minmax_by { |s| s.size }", "[\"a\", \"ccc\"]"},
        {"[[1, 2, 3].minmax_by.each { |x| (x - 2).abs }, [].minmax_by { |x| x }]", "[[2, 1], [nil, nil]]"},
        {"[1, \"a\"].minmax", "ArgumentError: comparison of String with 1 failed"},
    });
}

}  // namespace
