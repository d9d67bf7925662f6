// Enumerators: iterators called without a block, replayed with one.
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

}  // namespace
