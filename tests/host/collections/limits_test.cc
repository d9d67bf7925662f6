// Collections at the word's limits: index arithmetic that must not
// overflow, counts that bound a loop and are no buffer size, in-place
// filters left by break or raise, and arguments that may be endless.
// Each case is script text and the inspect text of its value, or the
// "Class: message" of what it raises.
#include <string>

#include "script_cases.h"

namespace {

using kxt::check_scripts;
using kxt::check_scripts_in_child;

// Start plus length can pass the largest signed word: for a[1, 2**63 - 1] the sum is 2**63. The
// length must be cut to the elements that remain before anything is added, so that slice covers
// just index 1 and the assignment gives [1, 7].
TEST(CollectionLimits, IndexArithmeticNeverOverflows) {
    // Reads and writes differ past the end: reading there gives nil or a shorter Array, while
    // storing there raises. For insert, -1 means behind the last element, so an Array of two
    // allows indexes down to -3, one lower than plain indexing would.
    check_scripts({
        {"a = [1, 2]; a[2**63 - 1, 1] = 5", "IndexError: index 9223372036854775807 too big"},
        {"a = [1, 2]; a[2**62, 1] = 5", "IndexError: index 4611686018427387904 too big"},
        {"a = [1, 2]; a[1, 2**63 - 1] = [7]; a", "[1, 7]"},
        {"a = [1, 2, 3]; a[0..2**63 - 1] = 4; a", "[4]"},
        {"a = [1, 2, 3]; a[-1..2**63 - 1] = [8, 9]; a", "[1, 2, 8, 9]"},
        {"a = [1, 2, 3]; a[-2**63, 1] = 0",
         "IndexError: index -9223372036854775808 too small for array; minimum: -3"},
        {"[1, 2, 3][1, 2**63 - 1]", "[2, 3]"},
        {"[1, 2, 3][2**63 - 1, 2**63 - 1]", "nil"},
        {"[1, 2, 3][1..2**63 - 1]", "[2, 3]"},
        {"[1, 2, 3].slice!(1, 2**63 - 1)", "[2, 3]"},
        {"a = [1, 2, 3]; a.slice!(1, 2**63 - 1); a", "[1]"},
        {"[1, 2].insert(-2**63, 0)", "IndexError: index -9223372036854775808 too small for array; minimum: -3"},
        {"[1, 2].fill(0, 2**62, 2**62)", "ArgumentError: argument too big"},
        {"[1, 2].fill(0, 2**63 - 1, 1)", "ArgumentError: argument too big"},
        {"[1, 2, 3].drop(2**63 - 1)", "[]"},
    });
}

// A count such as 2**40 is legal if it only limits how far a loop goes. Reserving memory for it up
// front would fail, although the result here has only a few elements.
TEST(CollectionLimits, CountsBoundLoopsAndReserveNothing) {
    // Array.new shows the line between the two: with a block it can break at once after a count of
    // 2**40, but 2**62 without a block asks for real elements and is refused. Likewise [] * 2**62
    // is fine because the product is empty.
    check_scripts({
        {"[1, 2].each_slice(2**40) { |s| break s }", "[1, 2]"},
        {"r = []; [1, 2, 3].each_slice(2**62) { |s| r << s }; r", "[[1, 2, 3]]"},
        {"r = []; [1, 2, 3].each_slice(2) { |s| r << s }; r", "[[1, 2], [3]]"},
        {"r = []; [1, 2].each_cons(2**40) { |s| r << s }; r", "[]"},
        {"r = []; [1, 2, 3].each_cons(2) { |s| r << s }; r", "[[1, 2], [2, 3]]"},
        {"Array.new(2**40) { |i| break i + 7 }", "7"},
        {"Array.new(3) { |i| i * i }", "[0, 1, 4]"},
        {"Array.new(2**62)", "ArgumentError: array size too big"},
        {"Array.new(-1)", "ArgumentError: negative array size"},
        {"[1, 2] * 2**62", "ArgumentError: argument too big"},
        {"[] * 2**62", "[]"},
        {"[1, 2].first(2**62)", "[1, 2]"},
        {"[1, 2].last(2**62)", "[1, 2]"},
        {"[1, 2].take(2**62)", "[1, 2]"},
        {"[1, 2].pop(2**62)", "[1, 2]"},
        {"(1..(1.0/0)).first(2)", "[1, 2]"},
        {"(1..(1.0/0)).take(3)", "[1, 2, 3]"},
        {"(1..(1.0/0)).each_slice(2) { |s| break s }", "[1, 2]"},
        {"(1..3).each_cons(2**40) { |s| break s }", "nil"},
        {"(1..(1.0/0)).include?(5)", "true"},
        {"(1.0..(1.0/0)).step(1) { |x| break x }", "1.0"},
        {"(1..(1.0/0)).step(2**40) { |x| break x }", "1.0"},
        {"r = []; (1.0...2.0).step(0.5) { |x| r << x }; r", "[1.0, 1.5]"},
    });
}

// fill with a block grows the Array as the values come: a block that
// leaves early has reserved nothing for the rest of a huge span.
TEST(CollectionLimits, FillWithABlockTakesLazily) {
    // Breaking at the first value leaves the Array as it was. Starting at 3 in an empty Array pads
    // with nil, so a break at 5 leaves three nils, 3 and 4. If the block shrinks the Array, fill
    // doesn't grow it back: popping at 1 ends with [0, 1, 2] and clearing at 3 ends with [].
    check_scripts({
        {"a = [1, 2]; [a.fill(0, 2**40) { break 7 }, a]", "[7, [1, 2]]"},
        {"a = [1, 2]; [a.fill(2**40..2**41) { break 8 }, a]", "[8, [1, 2]]"},
        {"a = []; a.fill(3, 2**40) { |i| break a if i == 5; i }", "[nil, nil, nil, 3, 4]"},
        {"[1, 2, 3].fill { |i| i * 2 }", "[0, 2, 4]"},
        {"[1, 2].fill(1, 3) { |i| -i }", "[1, -1, -2, -3]"},
        {"[].fill(2, 2) { |i| i }", "[nil, nil, 2, 3]"},
        {"[1, 2, 3, 4].fill(-3, 2) { 0 }", "[1, 0, 0, 4]"},
        {"[1, 2, 3, 4].fill(1..2) { |i| i * 10 }", "[1, 10, 20, 4]"},
        {"a = [1, 2, 3, 4]; a.fill { |i| a.pop if i == 1; i }", "[0, 1, 2]"},
        {"a = [1, 2]; a.fill(0, 4) { |i| a.clear if i == 3; i }", "[]"},
        {"[1, 2, 3].fill(9)", "[9, 9, 9]"},
        {"[1, 2].fill(9, 1, 3)", "[1, 9, 9, 9]"},
    });
}

// An in-place filter moves kept elements forward as it goes, so on every exit, also break and
// raise, it has to close the gap and keep the elements it hasn't judged yet.
TEST(CollectionLimits, FiltersInPlaceLeaveEveryElementOnEveryExit) {
    // In the first case 2 and 4 are removed, then the block breaks at 5. That element has no
    // verdict, so it stays together with 6, giving [1, 3, 5, 6]. A filter that removes nothing
    // answers nil for reject!, and a block that clears the Array gets [] with no old elements
    // written back.
    check_scripts({
        {"a = [1, 2, 3, 4, 5, 6]; a.delete_if { |x| break if x == 5; x.even? }; a", "[1, 3, 5, 6]"},
        {"a = [1, 2, 3, 4, 5, 6]; a.reject! { |x| break if x == 5; x.even? }; a", "[1, 3, 5, 6]"},
        {"a = [1, 2, 3, 4, 5, 6]; a.select! { |x| break if x == 4; x.odd? }; a", "[1, 3, 4, 5, 6]"},
        {"a = [1, 2, 3, 4, 5, 6]; begin; a.keep_if { |x| raise 'stop' if x == 4; x.odd? }; rescue; end; a",
         "[1, 3, 4, 5, 6]"},
        {"a = [2, 4, 1]; a.delete_if { |x| break if x == 1; true }; a", "[1]"},
        {"a = [1, 2, 3, 4]; a.delete_if { |x| x.even? }; a", "[1, 3]"},
        {"a = [1, 3]; [a.reject! { |x| x.even? }, a]", "[nil, [1, 3]]"},
        {"a = [1, 2, 3]; [a.select! { |x| x > 1 }, a]", "[[2, 3], [2, 3]]"},
        {"a = [1, 2, 3, 4]; a.delete_if { |x| a.clear if x == 2; x.odd? }; a", "[]"},
        {"h = {1 => 2, 2 => 3, 3 => 4}; h.delete_if { |k, v| break if k == 3; k == 1 }; h", "{2=>3, 3=>4}"},
        {"h = {1 => 2, 2 => 3, 3 => 4}; h.keep_if { |k, v| break if k == 3; k == 2 }; h", "{2=>3, 3=>4}"},
    });
}

// Taken as an unsigned word, a negative number would be larger than any positive one, and -1 would
// fall outside -3..2. The cases put bounds on both sides of zero to catch that.
TEST(CollectionLimits, RangeBoundsCompareAsSignedNumbers) {
    check_scripts({
        {"(-3..2).cover?(-1)", "true"},
        {"(-3..2).include?(1)", "true"},
        {"(-3..2) === 3", "false"},
        {"(-1..1).min", "-1"},
        {"(2..-1).max", "nil"},
        {"(-2..-1).max", "-1"},
    });
}

// The tail is found by counting back from the end: (1..10).last(3) starts at 8, and at 7 when the
// end is excluded. A count larger than the range is cut to its length, so (1..2).last(5) lists
// both elements.
TEST(CollectionLimits, RangeLastChecksItsCountAndListsOnlyTheTail) {
    check_scripts({
        {"(1..10).last(3)", "[8, 9, 10]"},
        {"(1...10).last(3)", "[7, 8, 9]"},
        {"(1..10).last(0)", "[]"},
        {"(1..2).last(5)", "[1, 2]"},
        {"(3..1).last(2)", "[]"},
        {"(-2..1).last(3)", "[-1, 0, 1]"},
        {"('a'..'e').last(2)", "[\"d\", \"e\"]"},
        {"(1..4).last(-1)", "ArgumentError: negative array size"},
        {"(1..4).last", "4"},
    });
    // An infinite end is an error only if the range runs towards it. From 1 to minus Infinity
    // there is nothing to list, so the answer is [].
    check_scripts({
        {"(1..3).to_a", "[1, 2, 3]"},
        {"(1...1).entries", "[]"},
        {"(1.0..(1.0/0)).to_a", "RangeError: cannot convert endless range to an array"},
        {"(1..-(1.0/0)).to_a", "[]"},
    });
    // An Integer range to Infinity: nothing to list, or no end to reach.
    check_scripts_in_child({
        {"(1..(1.0/0)).last(0)", "[]"},
        {"(1..(1.0/0)).last(1)", "RangeError: cannot convert endless range to an array"},
        {"(1...(1.0/0)).last(2**40)", "RangeError: cannot convert endless range to an array"},
        {"(1..(1.0/0)).to_a", "RangeError: cannot convert endless range to an array"},
        {"(1..(1.0/0)).entries", "RangeError: cannot convert endless range to an array"},
        {"(1..(1.0/0)).last('a')", "TypeError: can't convert String into Integer"},
        {"(1..2**64).last(2)", "[18446744073709551615, 18446744073709551616]"},
        {"(2**64...2**64 + 3).last(2)", "[18446744073709551617, 18446744073709551618]"},
    });
}

// The receiver sets the length of the result. Arguments that run out are filled up with nil, as 3
// is followed by nil for [3], and an argument must at least respond to each.
TEST(CollectionLimits, ZipTakesFromAnArgumentOnlyWhatItUses) {
    check_scripts({
        {"[1, 2].zip([3], 4..5)", "[[1, 3, 4], [2, nil, 5]]"},
        {"r = []; [1, 2].zip(3..4) { |t| r << t }; r", "[[1, 3], [2, 4]]"},
        {"(1..3).zip([1])", "[[1, 1], [2, nil], [3, nil]]"},
        {"[1].zip(5)", "TypeError: wrong argument type Fixnum (must respond to :each)"},
    });
    // Listing these arguments in full first would never finish or would need far too much memory.
    // zip has to stop after as many elements as the receiver has: one from 0..2**64, two from the
    // range to Infinity.
    check_scripts_in_child({
        {"[1].zip(0..2**64)", "[[1, 0]]"},
        {"[1, 2].zip(1..(1.0/0), [5])", "[[1, 1, 5], [2, 2, nil]]"},
        {"(1..3).zip(4..(1.0/0))", "[[1, 4], [2, 5], [3, 6]]"},
        {"r = []; (1..2).zip(3..(1.0/0)) { |t| r << t }; r", "[[1, 3], [2, 4]]"},
    });
}

}  // namespace
