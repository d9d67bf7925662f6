// The Range class: iteration, membership, extremes, text forms, errors and
// the native span calculation that indexing relies on.
#include <functional>
#include <string>
#include <vector>

#include "collection_test.h"

namespace {

using namespace coll;
using kxt::inspect;
using kxt::str;

// Boxes a C double as a Float value, so the tables below can spell float ends and steps briefly.
VALUE F(double d) { return kx_float_new(d); }
// Builds a range natively, two dots by default and three with excl. The constructor itself checks
// the ends: R(1, "a") raises ArgumentError before any method is called, which the error table
// relies on.
VALUE R(VALUE b, VALUE e, bool excl = false) { return kx_range_new(b, e, excl); }

// Every value a method yields, in order.
VALUE yielded(VALUE recv, const char *name, Args args = {}) {
    // The block captures this handle by copy, but both handles name the same array, so pushes made
    // inside the block show up in the returned log. Just the first yielded argument is kept, and
    // the block answers nil.
    VALUE log = kx_ary_new();
    with_block(recv, name, args, [log](std::vector<VALUE> a) {
        kx_ary_push(log, a[0]);
        return Qnil;
    });
    return log;
}

// Each row gives a name, a call to run, and the inspect text expected of its result. Calls that
// give several results wrap them in one array, so a single string covers them all.
TEST(Range, Cases) {
    check({
        {"inspect and to_s", [] { return A({call(R(I(1), I(5)), "inspect"), call(R(I(1), I(5), true), "to_s"), call(R(str("a"), str("c")), "inspect")}); },
         "[\"1..5\", \"1...5\", \"\\\"a\\\"..\\\"c\\\"\"]"},
        {"each over integers", [] { return yielded(R(I(-1), I(2)), "each"); }, "[-1, 0, 1, 2]"},
        {"exclusive end", [] { return call(R(I(1), I(4), true), "to_a"); }, "[1, 2, 3]"},
        {"empty when reversed", [] { return call(R(I(3), I(1)), "to_a"); }, "[]"},
        {"strings by succ", [] { return call(R(str("a"), str("e")), "to_a"); }, "[\"a\", \"b\", \"c\", \"d\", \"e\"]"},
        {"strings pass through longer ones", [] { return call(call(R(str("a"), str("bb")), "to_a"), "size"); }, "54"},
        {"strings stop past the end's length", [] { return call(R(str("az"), str("b")), "to_a"); }, "[\"az\"]"},
        {"strings after the end give nothing", [] { return call(R(str("y"), str("ab")), "to_a"); }, "[]"},
        {"entries", [] { return call(R(I(1), I(2)), "entries"); }, "[1, 2]"},
        {"step over integers", [] { return yielded(R(I(1), I(10)), "step", {I(4)}); }, "[1, 5, 9]"},
        {"step with exclusive end", [] { return yielded(R(I(0), I(6), true), "step", {I(3)}); }, "[0, 3]"},
        {"step over floats", [] { return yielded(R(F(0.0), F(1.0)), "step", {F(0.25)}); }, "[0.0, 0.25, 0.5, 0.75, 1.0]"},
        {"float step counts do not drift", [] { return call(yielded(R(F(1.0), F(2.0)), "step", {F(0.1)}), "size"); }, "11"},
        {"step over strings", [] { return yielded(R(str("a"), str("e")), "step", {I(2)}); }, "[\"a\", \"c\", \"e\"]"},
        {"first and last", [] {
             // With 1...10, last without a count gives the end itself, 10, although iteration
             // stops before it. With a count it takes from the elements instead, so last(2) is [8,
             // 9].
             VALUE r = R(I(1), I(10), true);
             return A({call(r, "first"), call(r, "first", {I(3)}), call(r, "last"), call(r, "last", {I(2)}), call(r, "begin"), call(r, "end")});
         },
         "[1, [1, 2, 3], 10, [8, 9], 1, 10]"},
        {"min and max", [] {
             // An exclusive integer end steps back by one, so max of 1...5 is 4. Both 5..1 and
             // 1...1 hold nothing and give nil. The float range still answers 2.5 although it
             // cannot be iterated, so max must come from the end and not from a walk.
             return A({call(R(I(1), I(5)), "min"), call(R(I(1), I(5)), "max"), call(R(I(1), I(5), true), "max"),
                       call(R(I(5), I(1)), "min"), call(R(I(1), I(1), true), "max"), call(R(F(1.5), F(2.5)), "max")});
         },
         "[1, 5, 4, nil, nil, 2.5]"},
        {"min and max by block", [] {
             // Swapping the operands reverses the order, so over 1..3 the block form of min
             // answers 3 and max answers 1.
             auto by_neg = [](std::vector<VALUE> a) { return call(a[1], "<=>", {a[0]}); };
             return A({with_block(R(I(1), I(3)), "min", {}, by_neg), with_block(R(I(1), I(3)), "max", {}, by_neg)});
         },
         "[3, 1]"},
        {"include? of numbers uses bounds", [] {
             // Numeric membership compares against the ends: 4.5 lies within 1...5 although each
             // would not yield it, while 5 is shut out by the exclusive end.
             VALUE r = R(I(1), I(5), true);
             return A({call(r, "include?", {F(4.5)}), call(r, "include?", {I(5)}), call(r, "member?", {I(1)}), call(r, "===", {I(0)}),
                       call(r, "cover?", {F(1.0)})});
         },
         "[true, false, true, false, true]"},
        {"include? of one-character strings", [] {
             // The string "cc" sorts between "a" and "e" but is not one of the five elements, so
             // include? must say false where a plain bounds test would say true.
             VALUE r = R(str("a"), str("e"));
             return A({call(r, "include?", {str("c")}), call(r, "include?", {str("cc")}), call(R(str("a"), str("e"), true), "include?", {str("e")})});
         },
         "[true, false, false]"},
        {"include? of longer strings iterates", [] {
             // "ab" is reached by succ from "aa". "b" sorts after "az", so the bounds test of
             // cover? rejects it as well.
             VALUE r = R(str("aa"), str("az"));
             return A({call(r, "include?", {str("ab")}), call(r, "include?", {str("b")}), call(r, "cover?", {str("b")})});
         },
         "[true, false, false]"},
        {"equality", [] {
             // The ends are compared with the same operator as the ranges: 1.0 == 1 makes the
             // ranges ==, but 1.0 is not eql? to 1. A different exclude flag breaks equality, and
             // a non-range argument gives false without raising.
             return A({call(R(I(1), I(2)), "==", {R(I(1), I(2))}), call(R(I(1), I(2)), "==", {R(I(1), I(2), true)}),
                       call(R(I(1), I(2)), "==", {R(F(1.0), I(2))}), call(R(I(1), I(2)), "eql?", {R(F(1.0), I(2))}),
                       call(R(I(1), I(2)), "==", {I(1)})});
         },
         "[true, false, true, false, false]"},
        {"equal ranges hash equally", [] {
             // The exclude flag takes part in the hash, in line with 1..2 and 1...2 being unequal.
             return A({call(call(R(I(1), I(2)), "hash"), "==", {call(R(I(1), I(2)), "hash")}),
                       call(call(R(I(1), I(2)), "hash"), "==", {call(R(I(1), I(2), true), "hash")})});
         },
         "[true, false]"},
        {"Enumerable methods", [] {
             // These results come from walking the elements: 1+2+3+4+5+6 gives the 21 of inject.
             VALUE r = R(I(1), I(6));
             return A({call(r, "count"), call(r, "inject", {kxt::sym("+")}), call(r, "take", {I(2)}), call(r, "exclude_end?")});
         },
         "[6, 21, [1, 2], false]"},
        {"Range.new", [] { return A({call(kxt::cls("Range"), "new", {I(1), I(3)}), call(kxt::cls("Range"), "new", {I(1), I(3), Qtrue})}); },
         "[1..3, 1...3]"},
    });
}

TEST(Range, Errors) {
    // Each row gives a name, the failing call, the expected error class and the expected message.
    // The first two rows reach the same end check through the native constructor and through
    // Range.new.
    check_errors({
        {"incomparable ends", [] { R(I(1), str("a")); }, "ArgumentError", "bad value for range"},
        {"Range.new incomparable", [] { call(kxt::cls("Range"), "new", {Qnil, I(1)}); }, "ArgumentError", "bad value for range"},
        {"no succ", [] { call(R(F(1.0), F(2.0)), "to_a"); }, "TypeError", "can't iterate from Float"},
        {"negative step", [] { yielded(R(I(1), I(2)), "step", {I(-1)}); }, "ArgumentError", "step can't be negative"},
        {"zero step", [] { yielded(R(I(1), I(2)), "step", {I(0)}); }, "ArgumentError", "step can't be 0"},
        {"max of an exclusive float end", [] { call(R(I(1), F(2.5), true), "max"); }, "TypeError", "cannot exclude non Integer end value"},
        {"initialize twice", [] { call(R(I(1), I(2)), "initialize", {I(3), I(4)}); }, "NameError", "`initialize' called twice"},
    });
}

// Checks how a range is turned into a start and a length within a sequence of c.len items. A
// negative end counts from the back: for -2..-1 with length 5 the ends become 3 and 4, and the
// inclusive end adds one, giving "3,2". A reversed range such as 3..1 gives length 0, not a
// negative one.
TEST(Range, NativeSpans) {
    struct Case {
        long b, e;
        bool excl;
        long len;
        // With 0, a start outside the sequence gives nil and the end is cut to the length; with 1,
        // the bad start raises and the end is left alone. So 2..10 over 5 items is "2,4" with 0
        // (end cut to 5, plus one for inclusive, minus 2) but "2,9" with 1. The start may equal
        // the length: 5..6 is accepted, 6..7 is not.
        int err;
        const char *expect;  // "beg,len", "nil" or an error
    } cases[] = {
        {0, -1, false, 5, 0, "0,5"},   {1, 3, true, 5, 0, "1,2"},     {-2, -1, false, 5, 0, "3,2"},
        {2, 10, false, 5, 0, "2,4"},   {5, 6, false, 5, 0, "5,1"},    {6, 7, false, 5, 0, "nil"},
        {-6, 1, false, 5, 0, "nil"},   {3, 1, false, 5, 0, "3,0"},    {2, 10, false, 5, 1, "2,9"},
        {-6, -1, false, 5, 1, "RangeError: -6..-1 out of range"}, {6, 7, true, 5, 2, "RangeError: 6...7 out of range"},
    };
    for (auto &c : cases) {
        std::string got;
        std::string err = kxt::raised([&] {
            // The odd starting values would show up in the text if the call answered true without
            // filling in both results.
            long beg = -99, len = -99;
            VALUE r = kx_range_beg_len(R(I(c.b), I(c.e), c.excl), &beg, &len, c.len, c.err);
            // Three answers are possible: true with the span filled in, nil for out of range, and
            // false for an argument that is no range.
            got = r == Qtrue ? std::to_string(beg) + "," + std::to_string(len) : r == Qnil ? "nil" : "false";
        });
        // When the call raised, got is still empty, so the error text is what gets compared.
        EXPECT_EQ(err.empty() ? got : err, c.expect) << c.b << ".." << c.e;
    }
    long beg, len;
    // A plain integer gives false even in the raising mode, so a caller can try the range reading
    // first and then go on to others.
    EXPECT_EQ(kx_range_beg_len(I(3), &beg, &len, 5, 1), Qfalse);

    VALUE b, e;
    int excl;
    // An assertion is used here because the outputs are uninitialised and are read right after.
    // The flag comes back as the int 1, and a value that is not a range gives false.
    ASSERT_TRUE(kx_range_values(R(I(1), I(9), true), &b, &e, &excl));
    EXPECT_EQ(b, I(1));
    EXPECT_EQ(e, I(9));
    EXPECT_EQ(excl, 1);
    EXPECT_FALSE(kx_range_values(I(1), &b, &e, &excl));
}

}  // namespace
