// The Array class: indexing, mutation, set operations, ordering, text
// forms, frozen receivers, sorting under hostile comparisons, and pack /
// unpack checked against python3's struct and base64.
#include <functional>
#include <string>
#include <vector>

#include "hex.h"
#include "kx_test.h"
#include "collection_test.h"
#include "python_oracle.h"

namespace {

using namespace coll;
using kxt::inspect;
using kxt::str;
using kxt::sym;

// Builds a new array on each call, so a row that mutates its receiver cannot disturb the rows
// after it.
VALUE ints(std::initializer_list<long> ns) {
    VALUE a = kx_ary_new();
    for (long n : ns) kx_ary_push(a, I(n));
    return a;
}
// Negative bounds go through unchanged and the receiving method resolves them against its own
// length. On four elements, range(1, -1, true) means from index 1 up to but not including index 3,
// which selects [2, 3].
VALUE range(long b, long e, bool excl = false) { return kx_range_new(I(b), I(e), excl); }

// Calls the method and answers the receiver afterwards: for mutators.
VALUE after(VALUE recv, const char *name, Args args = {}) {
    // The mutator's own answer is dropped on purpose, so a row using this helper states the
    // contents left behind and not the return value. Since the receiver comes back, calls nest: in
    // the push, <<, append row the innermost call runs first and the outer ones work on the same
    // array.
    call(recv, name, args);
    return recv;
}

// The rows pin the boundary between empty and nil. With three elements, a start of 3 sits just at
// the end and gives [], a start of 4 gives nil, and the plain index 3 gives nil too.
TEST(Array, Indexing) {
    // Expected values are in inspect form, so a string result carries its own quotes: the fetch
    // default row expects "\"d\"" and not a bare d.
    check({
        {"index", [] { return call(ints({1, 2, 3}), "[]", {I(1)}); }, "2"},
        {"negative index counts from the end", [] { return call(ints({1, 2, 3}), "[]", {I(-1)}); }, "3"},
        {"index past the end", [] { return call(ints({1, 2, 3}), "[]", {I(3)}); }, "nil"},
        {"start and length", [] { return call(ints({1, 2, 3, 4}), "[]", {I(1), I(2)}); }, "[2, 3]"},
        {"length beyond the end is cut", [] { return call(ints({1, 2, 3}), "[]", {I(2), I(9)}); }, "[3]"},
        {"start at the end gives empty", [] { return call(ints({1, 2, 3}), "[]", {I(3), I(1)}); }, "[]"},
        {"start past the end gives nil", [] { return call(ints({1, 2, 3}), "[]", {I(4), I(1)}); }, "nil"},
        {"negative start", [] { return call(ints({1, 2, 3}), "[]", {I(-2), I(5)}); }, "[2, 3]"},
        {"inclusive range", [] { return call(ints({1, 2, 3, 4}), "[]", {range(1, 2)}); }, "[2, 3]"},
        {"exclusive range to -1", [] { return call(ints({1, 2, 3, 4}), "[]", {range(1, -1, true)}); }, "[2, 3]"},
        {"range starting past the end", [] { return call(ints({1, 2}), "[]", {range(3, 4)}); }, "nil"},
        {"slice is []", [] { return call(ints({5, 6, 7}), "slice", {I(0), I(2)}); }, "[5, 6]"},
        {"at", [] { return call(ints({5, 6, 7}), "at", {I(-3)}); }, "5"},
        {"fetch default", [] { return call(ints({1}), "fetch", {I(5), str("d")}); }, "\"d\""},
        {"fetch block gets the index",
         [] { return with_block(ints({1}), "fetch", {I(-7)}, [](std::vector<VALUE> a) { return a[0]; }); },
         "-7"},
        {"first and last n", [] { return A({call(ints({1, 2, 3}), "first", {I(2)}), call(ints({1, 2, 3}), "last", {I(5)})}); },
         "[[1, 2], [1, 2, 3]]"},
        {"first of empty", [] { return call(kx_ary_new(), "first"); }, "nil"},
        {"values_at", [] { return call(ints({1, 2, 3}), "values_at", {I(0), I(-1), I(7), range(0, 1)}); },
         "[1, 3, nil, 1, 2]"},
        {"assoc and rassoc",
         [] {
             // The bare 3 among the pairs is there to be skipped: assoc looks only at elements
             // that are arrays, so searching for 3 answers nil although 3 is an element.
             VALUE a = A({A({sym("a"), I(1)}), A({sym("b"), I(2)}), I(3)});
             return A({call(a, "assoc", {sym("b")}), call(a, "rassoc", {I(1)}), call(a, "assoc", {I(3)})});
         },
         "[[:b, 2], [:a, 1], nil]"},
    });
}

// Rows about contents go through after; rows about return values collect the answers in a list
// with the array itself last. A braced list is evaluated left to right, so the calls in such a row
// run in the order written and each sees the changes of the one before.
TEST(Array, Mutation) {
    // Writing beyond the end grows the array. Storing at index 3 of [1] pads indexes 1 and 2 with
    // nil, and filling three places from index 1 of [1, 2] covers indexes 1 to 3, giving four
    // elements.
    check({
        {"[]= past the end fills with nil", [] { return after(ints({1}), "[]=", {I(3), I(9)}); }, "[1, nil, nil, 9]"},
        {"[]= negative", [] { return after(ints({1, 2}), "[]=", {I(-1), I(9)}); }, "[1, 9]"},
        {"[]= start, length replaces", [] { return after(ints({1, 2, 3, 4}), "[]=", {I(1), I(2), ints({7, 8, 9})}); },
         "[1, 7, 8, 9, 4]"},
        {"[]= range with a non-array", [] { return after(ints({1, 2, 3}), "[]=", {range(0, 1), I(0)}); }, "[0, 3]"},
        {"[]= zero length inserts", [] { return after(ints({1, 2}), "[]=", {I(1), I(0), ints({5})}); }, "[1, 5, 2]"},
        {"push, <<, append", [] { return after(after(after(ints({1}), "push", {I(2), I(3)}), "<<", {I(4)}), "append", {I(5)}); },
         "[1, 2, 3, 4, 5]"},
        {"pop and shift", [] {
             // pop takes 5, shift takes 1, then pop with a count takes the last two of [2, 3, 4]
             // and answers them in array order as [3, 4], not in the order of removal. That leaves
             // [2].
             VALUE a = ints({1, 2, 3, 4, 5});
             return A({call(a, "pop"), call(a, "shift"), call(a, "pop", {I(2)}), a});
         },
         "[5, 1, [3, 4], [2]]"},
        {"unshift", [] { return after(ints({3}), "unshift", {I(1), I(2)}); }, "[1, 2, 3]"},
        {"insert", [] { return after(ints({1, 4}), "insert", {I(1), I(2), I(3)}); }, "[1, 2, 3, 4]"},
        {"insert at -1 appends", [] { return after(ints({1, 2}), "insert", {I(-1), I(3)}); }, "[1, 2, 3]"},
        {"insert at -2 goes before the last", [] { return after(ints({1, 3}), "insert", {I(-2), I(2)}); }, "[1, 2, 3]"},
        {"insert past the end pads", [] { return after(ints({1}), "insert", {I(3), I(4)}); }, "[1, nil, nil, 4]"},
        {"concat", [] { return after(ints({1}), "concat", {ints({2, 3})}); }, "[1, 2, 3]"},
        {"concat with itself", [] { VALUE a = ints({1, 2}); return after(a, "concat", {a}); }, "[1, 2, 1, 2]"},
        {"delete removes every equal element", [] {
             // delete answers the value it removed, or nil when nothing matched, so the search for
             // 9 must leave the array at [2, 3].
             VALUE a = ints({1, 2, 1, 3});
             return A({call(a, "delete", {I(1)}), call(a, "delete", {I(9)}), a});
         },
         "[1, nil, [2, 3]]"},
        {"delete_at", [] {
             VALUE a = ints({1, 2, 3});
             return A({call(a, "delete_at", {I(-1)}), call(a, "delete_at", {I(5)}), a});
         },
         "[3, nil, [1, 2]]"},
        {"slice!", [] {
             // Each call works on what the last one left. slice!(1, 2) takes [2, 3] out of 1..5
             // and leaves [1, 4, 5]; the range -1..-1 takes [5] as an array; the plain index 0
             // takes the bare element 1. Only [4] remains.
             VALUE a = ints({1, 2, 3, 4, 5});
             return A({call(a, "slice!", {I(1), I(2)}), call(a, "slice!", {range(-1, -1)}), call(a, "slice!", {I(0)}), a});
         },
         "[[2, 3], [5], 1, [4]]"},
        {"clear", [] { return after(ints({1, 2}), "clear"); }, "[]"},
        {"fill all", [] { return after(ints({1, 2, 3}), "fill", {I(0)}); }, "[0, 0, 0]"},
        {"fill from start with length past the end", [] { return after(ints({1, 2}), "fill", {I(7), I(1), I(3)}); },
         "[1, 7, 7, 7]"},
        {"fill by block", [] {
             // The block receives the index, not the old element. Filling starts at 1, so index 0
             // keeps its 0 and the block is asked for 1 and 2, giving 10 and 20.
             return with_block(ints({0, 0, 0}), "fill", {I(1)}, [](std::vector<VALUE> a) { return I(FIX2LONG(a[0]) * 10); });
         },
         "[0, 10, 20]"},
        {"replace", [] { return after(ints({1}), "replace", {ints({4, 5})}); }, "[4, 5]"},
        {"map!", [] { return with_block(ints({1, 2}), "map!", {}, [](std::vector<VALUE> a) { return I(FIX2LONG(a[0]) + 1); }); },
         "[2, 3]"},
        {"delete_if", [] {
             // delete_if removes the elements for which the block answers true, here the odd ones.
             // keep_if below has the opposite sense and keeps those greater than 2.
             return with_block(ints({1, 2, 3, 4}), "delete_if", {}, [](std::vector<VALUE> a) { return FIX2LONG(a[0]) % 2 ? Qtrue : Qfalse; });
         },
         "[2, 4]"},
        {"keep_if", [] {
             return with_block(ints({1, 2, 3, 4}), "keep_if", {}, [](std::vector<VALUE> a) { return FIX2LONG(a[0]) > 2 ? Qtrue : Qfalse; });
         },
         "[3, 4]"},
        {"reject! without change", [] { return with_block(ints({1}), "reject!", {}, [](std::vector<VALUE>) { return Qfalse; }); },
         "nil"},
        {"rotate!", [] { return after(ints({1, 2, 3}), "rotate!", {I(-1)}); }, "[3, 1, 2]"},
        {"reverse!", [] { return after(ints({1, 2, 3}), "reverse!"); }, "[3, 2, 1]"},
        {"uniq! compact! flatten! give nil without change",
         [] { return A({call(ints({1}), "uniq!"), call(ints({1}), "compact!"), call(ints({1}), "flatten!")}); },
         "[nil, nil, nil]"},
    });
}

TEST(Array, WholeArrayOperations) {
    check({
        {"+", [] { return call(ints({1}), "+", {ints({2})}); }, "[1, 2]"},
        {"each without a block answers an Enumerator", [] { return call(call(ints({1, 2}), "each"), "to_a"); },
         "[1, 2]"},
        {"- keeps order and repeats", [] { return call(ints({1, 2, 1, 3}), "-", {ints({2})}); }, "[1, 1, 3]"},
        {"* integer", [] { return call(ints({1, 2}), "*", {I(2)}); }, "[1, 2, 1, 2]"},
        {"* string joins", [] { return call(ints({1, 2}), "*", {str("-")}); }, "\"1-2\""},
        {"&", [] { return call(ints({1, 1, 2, 3}), "&", {ints({3, 1})}); }, "[1, 3]"},
        {"|", [] { return call(ints({1, 2, 2}), "|", {ints({3, 1})}); }, "[1, 2, 3]"},
        {"uniq by eql?", [] { return call(A({I(1), str("a"), I(1), str("a"), kx_float_new(1.0)}), "uniq"); },
         "[1, \"a\", 1.0]"},
        {"uniq with block keeps the first of each key", [] {
             // The keys are 1, 0, 1, 0, so the elements 3 and 4 repeat keys already seen and fall
             // away. The result holds the elements, not the keys.
             return with_block(ints({1, 2, 3, 4}), "uniq", {}, [](std::vector<VALUE> a) { return I(FIX2LONG(a[0]) % 2); });
         },
         "[1, 2]"},
        {"compact", [] { return call(A({Qnil, I(1), Qnil}), "compact"); }, "[1]"},
        {"flatten", [] { return call(A({I(1), A({I(2), A({I(3)})})}), "flatten"); }, "[1, 2, 3]"},
        {"flatten one level", [] { return call(A({I(1), A({I(2), A({I(3)})})}), "flatten", {I(1)}); }, "[1, 2, [3]]"},
        {"reverse", [] { return call(ints({1, 2, 3}), "reverse"); }, "[3, 2, 1]"},
        {"rotate", [] { return call(ints({1, 2, 3}), "rotate", {I(4)}); }, "[2, 3, 1]"},
        {"take and drop", [] { return A({call(ints({1, 2, 3}), "take", {I(2)}), call(ints({1, 2, 3}), "drop", {I(5)})}); },
         "[[1, 2], []]"},
        {"take_while and drop_while", [] {
             // The final 1 passes the test again after 3 has failed it. That tells stopping at the
             // first failure apart from filtering: take_while must not pick it up, and drop_while
             // must keep it.
             auto small = [](std::vector<VALUE> a) { return FIX2LONG(a[0]) < 3 ? Qtrue : Qfalse; };
             return A({with_block(ints({1, 2, 3, 1}), "take_while", {}, small), with_block(ints({1, 2, 3, 1}), "drop_while", {}, small)});
         },
         "[[1, 2], [3, 1]]"},
        {"zip pads with nil", [] { return call(ints({1, 2, 3}), "zip", {ints({4, 5}), A({sym("a")})}); },
         "[[1, 4, :a], [2, 5, nil], [3, nil, nil]]"},
        {"size, empty?, include?, index, rindex", [] {
             // The value 1 sits at both ends, so index must answer 0 and rindex 2. A missing value
             // gives nil, not -1.
             VALUE a = ints({1, 2, 1});
             return A({call(a, "size"), call(kx_ary_new(), "empty?"), call(a, "include?", {I(2)}), call(a, "index", {I(1)}),
                       call(a, "rindex", {I(1)}), call(a, "index", {I(9)})});
         },
         "[3, true, true, 0, 2, nil]"},
        {"select and reject", [] {
             auto odd = [](std::vector<VALUE> a) { return FIX2LONG(a[0]) % 2 ? Qtrue : Qfalse; };
             return A({with_block(ints({1, 2, 3}), "select", {}, odd), with_block(ints({1, 2, 3}), "reject", {}, odd),
                       with_block(ints({1, 2, 3}), "filter", {}, odd)});
         },
         "[[1, 3], [2], [1, 3]]"},
        {"inject with symbol, initial and block", [] {
             // Subtraction depends on order, so the block form also fixes the argument order,
             // accumulator first and element second: 0 - 1 - 2 - 3 is -6. The symbol forms give 1
             // + 2 + 3 = 6 and 10 * 1 * 2 * 3 = 60. An empty array without an initial value gives
             // nil.
             return A({call(ints({1, 2, 3}), "inject", {sym("+")}), call(ints({1, 2, 3}), "reduce", {I(10), sym("*")}),
                       with_block(ints({1, 2, 3}), "inject", {I(0)}, [](std::vector<VALUE> a) { return I(FIX2LONG(a[0]) - FIX2LONG(a[1])); }),
                       call(kx_ary_new(), "inject", {sym("+")})});
         },
         "[6, 60, -6, nil]"},
        {"each_with_index", [] {
             // The lambda captures log by value, but a VALUE is a handle, so the pushes reach the
             // array returned below. Here the block receives two arguments, the element and its
             // index, and both are logged as a pair.
             VALUE log = kx_ary_new();
             with_block(ints({7, 8}), "each_with_index", {}, [log](std::vector<VALUE> a) { kx_ary_push(log, A(a)); return Qnil; });
             return log;
         },
         "[[7, 0], [8, 1]]"},
        {"each returns the receiver after yielding in order", [] {
             // The log and the returned receiver are both [1, 2]. If each answered the block's
             // last result instead, the second entry would be nil.
             VALUE log = kx_ary_new();
             VALUE r = with_block(ints({1, 2}), "each", {}, [log](std::vector<VALUE> a) { kx_ary_push(log, a[0]); return Qnil; });
             return A({log, r});
         },
         "[[1, 2], [1, 2]]"},
        {"reverse_each and each_index", [] {
             VALUE log = kx_ary_new();
             // One recorder serves both iterations, so the log shows their order: 2, 1 from
             // reverse_each, then 0, 1 from each_index. The second array holds 5 and 6 so that its
             // elements cannot be mistaken for indexes.
             auto rec = [log](std::vector<VALUE> a) { kx_ary_push(log, a[0]); return Qnil; };
             with_block(ints({1, 2}), "reverse_each", {}, rec);
             with_block(ints({5, 6}), "each_index", {}, rec);
             return log;
         },
         "[2, 1, 0, 1]"},
        {"count, min, max come from Enumerable", [] {
             VALUE a = ints({3, 1, 2, 3});
             return A({call(a, "count"), call(a, "count", {I(3)}), call(a, "min"), call(a, "max")});
         },
         "[4, 2, 1, 3]"},
        {"to_a and to_ary are the receiver", [] { VALUE a = ints({1}); return A({call(a, "to_a") == a ? Qtrue : Qfalse, call(a, "to_ary") == a ? Qtrue : Qfalse}); },
         "[true, true]"},
        {"dup is a distinct equal array", [] {
             // The push goes to the copy after duplication. If the two arrays still shared their
             // contents, the original would show the 3 as well.
             VALUE a = ints({1, 2});
             VALUE d = call(a, "dup");
             call(d, "push", {I(3)});
             return A({a, d});
         },
         "[[1, 2], [1, 2, 3]]"},
        {"Array.new forms", [] {
             // The forms differ by argument: a lone count fills with nil, a count with a value
             // repeats that value, an array argument is copied by content, and a block is called
             // with the indexes 0, 1 and 2.
             return A({call(kx_cArray, "new"), call(kx_cArray, "new", {I(2)}), call(kx_cArray, "new", {I(2), sym("x")}),
                       call(kx_cArray, "new", {ints({4, 5})}),
                       with_block(kx_cArray, "new", {I(3)}, [](std::vector<VALUE> a) { return a[0]; })});
         },
         "[[], [nil, nil], [:x, :x], [4, 5], [0, 1, 2]]"},
    });
}

TEST(Array, OrderEqualityAndHashing) {
    check({
        {"sort", [] { return call(ints({3, 1, 2}), "sort"); }, "[1, 2, 3]"},
        {"sort strings", [] { return call(A({str("b"), str("c"), str("a")}), "sort"); }, "[\"a\", \"b\", \"c\"]"},
        {"sort with block descending", [] {
             // The operands are swapped, second against first, and that alone reverses the order.
             return with_block(ints({3, 1, 2}), "sort", {}, [](std::vector<VALUE> a) { return call(a[1], "<=>", {a[0]}); });
         },
         "[3, 2, 1]"},
        {"sort is stable for equal keys", [] {
             // The comparison sees just the number at the front of each pair, so the symbols
             // reveal how ties are ordered. b must stay ahead of d, and a ahead of c, as in the
             // input.
             VALUE a = A({A({I(1), sym("a")}), A({I(0), sym("b")}), A({I(1), sym("c")}), A({I(0), sym("d")})});
             return with_block(a, "sort", {}, [](std::vector<VALUE> p) {
                 return call(kx_ary_entry(p[0], 0), "<=>", {kx_ary_entry(p[1], 0)});
             });
         },
         "[[0, :b], [0, :d], [1, :a], [1, :c]]"},
        {"sort! sorts in place", [] { return after(ints({2, 1}), "sort!"); }, "[1, 2]"},
        {"sort_by", [] { return with_block(ints({3, 1, 2}), "sort_by", {}, [](std::vector<VALUE> a) { return I(-FIX2LONG(a[0])); }); },
         "[3, 2, 1]"},
        {"<=>", [] {
             // The first differing element decides (2 against 3 gives -1). When one array is a
             // prefix of the other, the longer one is greater, and a non-array operand gives nil
             // and does not raise.
             return A({call(ints({1, 2}), "<=>", {ints({1, 3})}), call(ints({1, 2}), "<=>", {ints({1})}),
                       call(ints({1, 2}), "<=>", {ints({1, 2})}), call(ints({1}), "<=>", {I(1)})});
         },
         "[-1, 1, 0, nil]"},
        {"== and eql?", [] {
             // == lets 1 equal 1.0, while eql? also demands the same numeric type. A bare integer
             // on the right is simply unequal, not an error.
             VALUE f = A({kx_float_new(1.0)});
             return A({call(ints({1}), "==", {f}), call(ints({1}), "eql?", {f}), call(ints({1}), "eql?", {ints({1})}),
                       call(ints({1}), "==", {I(1)})});
         },
         "[true, false, true, false]"},
        {"equal arrays hash equally", [] {
             // Equal arrays must hash alike if they are to work as hash keys. The second pair has
             // the same elements in another order and is expected to differ, so element order has
             // to enter the hash.
             return A({call(call(ints({1, 2}), "hash"), "==", {call(ints({1, 2}), "hash")}),
                       call(call(ints({1, 2}), "hash"), "==", {call(ints({2, 1}), "hash")})});
         },
         "[true, false]"},
    });
}

// Results that are strings are inspected once more for the comparison, hence the doubled escaping:
// the quotes around a inside the array appear as \\\" in the C++ literal.
TEST(Array, TextForms) {
    check({
        {"inspect", [] { return kx_ary_inspect(A({I(1), str("a"), sym("b"), Qnil, kx_ary_new()})); },
         "\"[1, \\\"a\\\", :b, nil, []]\""},
        {"to_s is inspect", [] { return call(A({I(1), str("a")}), "to_s"); }, "\"[1, \\\"a\\\"]\""},
        {"join default", [] { return call(A({I(1), str("a"), sym("b")}), "join"); }, "\"1ab\""},
        {"join nested with separator", [] { return call(A({I(1), A({I(2), A({I(3)})})}), "join", {str(", ")}); },
         "\"1, 2, 3\""},
        {"join of empty", [] { return call(kx_ary_new(), "join", {str("x")}); }, "\"\""},
        {"recursive inspect", [] { VALUE a = ints({1}); kx_ary_push(a, a); return call(a, "inspect"); }, "\"[1, [...]]\""},
        {"recursive arrays compare equal", [] {
             // Each array contains itself, and the two are distinct objects, so a plain element by
             // element comparison would descend forever. The method has to notice the pair it is
             // already comparing and treat it as equal.
             VALUE a = ints({1}), b = ints({1});
             kx_ary_push(a, a);
             kx_ary_push(b, b);
             return call(a, "==", {b});
         },
         "true"},
    });
}

TEST(Array, Errors) {
    // An array that contains itself can be inspected as [...], but flatten and join have no finite
    // result for it and must raise. The two rows that need it capture the handle by value.
    VALUE recursive = ints({1});
    kx_ary_push(recursive, recursive);
    // The lower limits differ by method. For []= on two elements the minimum is -2, the first
    // element. For insert on three elements it is -4, because -1 already means after the last
    // element, so -4 is the position before the first.
    check_errors({
        {"fetch outside", [] { call(ints({1, 2, 3}), "fetch", {I(5)}); }, "IndexError", "index 5 outside of array bounds: -3...3"},
        {"fetch negative outside", [] { call(ints({1}), "fetch", {I(-2)}); }, "IndexError", "index -2 outside of array bounds: -1...1"},
        {"store before the start", [] { call(ints({1, 2}), "[]=", {I(-3), I(0)}); }, "IndexError", "index -3 too small for array; minimum: -2"},
        {"negative length", [] { call(ints({1, 2}), "[]=", {I(0), I(-1), I(0)}); }, "IndexError", "negative length (-1)"},
        {"range out of range", [] { call(ints({1, 2}), "[]=", {range(-5, -1), I(0)}); }, "RangeError", "-5..-1 out of range"},
        {"insert before the start", [] { call(ints({1, 2, 3}), "insert", {I(-5), I(0)}); }, "IndexError", "index -5 too small for array; minimum: -4"},
        {"insert without arguments", [] { call(ints({1}), "insert"); }, "ArgumentError", "wrong number of arguments (at least 1)"},
        {"first negative", [] { call(ints({1}), "first", {I(-1)}); }, "ArgumentError", "negative array size"},
        {"pop negative", [] { call(ints({1}), "pop", {I(-1)}); }, "ArgumentError", "negative array size"},
        {"new negative", [] { call(kx_cArray, "new", {I(-1)}); }, "ArgumentError", "negative array size"},
        {"take negative", [] { call(ints({1}), "take", {I(-1)}); }, "ArgumentError", "attempt to take negative size"},
        {"drop negative", [] { call(ints({1}), "drop", {I(-1)}); }, "ArgumentError", "attempt to drop negative size"},
        {"times negative", [] { call(ints({1}), "*", {I(-1)}); }, "ArgumentError", "negative argument"},
        {"+ non-array", [] { call(ints({1}), "+", {I(1)}); }, "TypeError", "can't convert Fixnum into Array"},
        {"concat nil", [] { call(ints({1}), "concat", {Qnil}); }, "TypeError", "can't convert nil into Array"},
        {"flatten recursive", [recursive] { call(recursive, "flatten"); }, "ArgumentError", "tried to flatten recursive array"},
        {"join recursive", [recursive] { call(recursive, "join"); }, "ArgumentError", "recursive array join"},
        {"sort incomparable", [] { call(A({I(1), str("a")}), "sort"); }, "ArgumentError", "comparison of Fixnum with String failed"},
    });
}

// The arguments are valid for each method, so frozenness is the sole reason to raise. Some calls
// would change nothing even on an unfrozen [2, 1], such as uniq!, compact!, flatten! or concat
// with an empty array, and they are still expected to raise: the check comes before the work.
TEST(Array, FrozenReceiversRefuseEveryMutator) {
    VALUE empty = kx_ary_new();  // kept on the stack: the table's vectors live on the heap
    struct Mut {
        const char *name;
        std::vector<VALUE> args;
    } muts[] = {
        {"[]=", {I(0), I(1)}}, {"push", {I(1)}}, {"<<", {I(1)}}, {"pop", {}}, {"shift", {}}, {"unshift", {I(1)}},
        {"insert", {I(0), I(1)}}, {"concat", {empty}}, {"clear", {}}, {"delete_at", {I(0)}},
        {"slice!", {I(0)}}, {"fill", {I(0)}}, {"replace", {empty}}, {"reverse!", {}}, {"sort!", {}},
        {"uniq!", {}}, {"compact!", {}}, {"flatten!", {}}, {"rotate!", {}}, {"delete", {I(1)}},
    };
    for (auto &m : muts) {
        // Each mutator gets its own frozen array, so a change let through by one cannot affect the
        // next. The order 2, 1 makes a sort or a reversal visible in the inspection below, which
        // catches a method that alters the array first and raises afterwards.
        VALUE a = kx_ary_freeze(ints({2, 1}));
        EXPECT_RAISES(call(a, m.name, m.args), "RuntimeError", "can't modify frozen Array") << m.name;
        EXPECT_EQ(inspect(a), "[2, 1]") << m.name;
    }
    // The guard must stay after the loop. It keeps the handle live on the stack until here;
    // otherwise the compiler may drop it once it has been copied into the table, and a collection
    // during the loop could free the array that concat and replace use.
    KB_GC_GUARD(empty);
}

// ---- Sorting under comparisons that raise, lie or change the array -------

VALUE shuffled(long n) {
    // Stepping by 37 modulo n visits each of 0...n exactly once only if n is not a multiple of 37,
    // which holds for the 50, 200 and 40 used below. With n = 50 the array starts 0, 37, 24, 11,
    // 48. The order is the same on each run.
    VALUE a = kx_ary_new();
    for (long i = 0; i < n; i++) kx_ary_push(a, I((i * 37) % n));
    return a;
}

// The array holds exactly 0...n in some order.
bool permutation_of_range(VALUE a, long n) {
    // With the length equal to n, n different values within 0...n must cover the whole range, so
    // no second pass for missing values is needed.
    if (KARRAY_LEN(a) != n) return false;
    std::vector<bool> seen((size_t)n);
    for (long i = 0; i < n; i++) {
        VALUE v = KARRAY_PTR(a)[i];
        // The order of these tests matters: the value must be known to be a fixnum before it is
        // converted, and within range before it indexes seen.
        if (!FIXNUM_P(v) || FIX2LONG(v) < 0 || FIX2LONG(v) >= n || seen[(size_t)FIX2LONG(v)]) return false;
        seen[(size_t)FIX2LONG(v)] = true;
    }
    return true;
}

// The sort must not expose a half-sorted state: when a comparison raises, the receiver still has
// its old order. Sorting 50 elements takes at least 49 comparisons, so the raise on the 20th falls
// in the middle of the work.
TEST(ArraySort, RaisingComparisonLeavesTheArrayIntact) {
    VALUE a = shuffled(50);
    std::string before = inspect(a);
    int calls = 0;
    EXPECT_RAISES(with_block(a, "sort!", {}, [&](std::vector<VALUE>) -> VALUE {
                      if (++calls == 20) kx_raise(kx_eRuntimeError, "stop");
                      return I(-1);
                  }),
                  "RuntimeError", "stop");
    EXPECT_EQ(inspect(a), before);
}

// No meaningful order can be expected here. What must hold is that the sort ends, stays within its
// bounds and neither loses nor repeats an element.
TEST(ArraySort, InconsistentComparisonStillPermutes) {
    VALUE a = shuffled(200);
    unsigned state = 12345;
    with_block(a, "sort!", {}, [&](std::vector<VALUE>) {
        // The answer ignores the operands and comes from a small generator with a fixed start, so
        // a failure can be repeated. Unsigned arithmetic wraps without undefined behaviour, and
        // the remainder 0, 1 or 2 less one gives -1, 0 or 1.
        state = state * 1103515245u + 12345u;
        return I((long)((state >> 16) % 3) - 1);
    });
    EXPECT_TRUE(permutation_of_range(a, 200)) << inspect(a);
}

TEST(ArraySort, ComparisonThatEmptiesTheArray) {
    VALUE a = shuffled(40);
    VALUE r = with_block(a, "sort!", {}, [&](std::vector<VALUE> p) {
        // The receiver is emptied and a collection is run inside each comparison. The sort can
        // therefore not rely on the receiver's own storage while the block runs; it needs the
        // elements held elsewhere until it finishes.
        kx_ary_clear(a);
        kx_gc();
        return call(p[0], "<=>", {p[1]});
    });
    // The sorted copy replaces whatever the comparisons left behind.
    EXPECT_EQ(r, a);
    EXPECT_EQ(inspect(a), inspect(call(range(0, 39), "to_a")));
}

// ---- pack and unpack against python3 --------------------------------------

std::string hex_of(VALUE s) { return kxt::hex(kxt::text(s)); }

VALUE bytes_from_hex(const std::string &hex) { return str(kxt::unhex(hex)); }

// Integer directives and python's struct formats of the same width and order.
struct IntDirective {
    // The python format ends in its type letter, with an optional byte order sign before it. Both
    // tests depend on that: they change the last character or insert a count in front of it.
    const char *ours, *python;
    // Used for the modulus when packing; the unpack test takes the size from python's calcsize
    // instead.
    int bits;
};
// Signed and unsigned directives share one unsigned format, because the packed bytes are the same
// for both. Multi-byte directives other than n and N are checked as little-endian. The position in
// this table pairs a directive with its line of python output.
const IntDirective kIntDirectives[] = {
    {"C", "B", 8},   {"c", "B", 8},   {"S", "<H", 16}, {"s", "<H", 16}, {"n", ">H", 16}, {"v", "<H", 16},
    {"L", "<I", 32}, {"l", "<I", 32}, {"N", ">I", 32}, {"V", "<I", 32}, {"Q", "<Q", 64}, {"q", "<Q", 64},
};

TEST(ArrayPack, IntegersMatchPythonStruct) {
    // The values sit on and just beyond the limits of the widths. They stay text on the way to
    // both sides, because the list runs from the lowest signed to the highest unsigned 64-bit
    // value and no single 64-bit type holds both.
    const std::vector<std::string> values = {"0", "1", "-1", "127", "-128", "255", "256", "65535", "-65536",
                                             "4294967295", "-2147483648", "9223372036854775807",
                                             "-9223372036854775808", "18446744073709551615", "1311768467463790320"};
    std::vector<std::string> input;
    for (const auto &d : kIntDirectives) {
        // One line per directive, such as "<H 16 0 1 -1 ...". At 16 bits, -1 becomes 65535 and
        // packs as ffff, while 256 is packed as 0001.
        std::string line = std::string(d.python) + " " + std::to_string(d.bits);
        for (const auto &v : values) line += " " + v;
        input.push_back(line);
    }
    // Packing wraps to the width: the bytes are those of the value modulo 2**bits.
    auto expected = oracle::python(R"(
import struct, sys
for line in open(sys.argv[1]):
    f, bits, *vs = line.split()
    m = 2 ** int(bits)
    print(b''.join(struct.pack(f, int(v) % m) for v in vs).hex())
)", input);
    // This has to be an ASSERT: the loop below indexes expected by directive, so a short answer
    // from python must end the test here.
    ASSERT_EQ(expected.size(), input.size());
    for (size_t i = 0; i < std::size(kIntDirectives); i++) {
        VALUE items = kx_ary_new();
        for (const auto &v : values) kx_ary_push(items, kx_cstr_to_inum(v.c_str(), 10, 1));
        std::string tmpl = std::string(kIntDirectives[i].ours) + "*";
        EXPECT_EQ(hex_of(call(items, "pack", {str(tmpl)})), expected[i]) << tmpl;
    }
}

TEST(ArrayPack, UnpackMatchesPythonStruct) {
    // The 30 bytes are not a multiple of 4 or 8, so L leaves two bytes over and Q six. The script
    // cuts that tail off before unpacking, so the expected result of "*" is the whole values only:
    // 7 for L and 3 for Q.
    const std::string data = "00017f80ff1234abcdef0102030405060708fedcba98765432107fffffff";
    std::vector<std::string> input;
    for (const auto &d : kIntDirectives) {
        std::string f = d.python;
        // Sign matters when unpacking, and python marks signed types with a lower-case letter, so
        // "<H" becomes "<h" for s. The directives are listed by name because n and v are
        // lower-case too but unsigned.
        if (d.ours[0] == 'c' || d.ours[0] == 's' || d.ours[0] == 'l' || d.ours[0] == 'q')
            f.back() = (char)std::tolower(f.back());
        input.push_back(f + " " + data);
    }
    auto expected = oracle::python(R"(
import struct, sys
for line in open(sys.argv[1]):
    f, data = line.split()
    b = bytes.fromhex(data)
    n = len(b) // struct.calcsize(f)
    vals = struct.unpack(f[:-1] + str(n) + f[-1], b[:n * struct.calcsize(f)])
    print('[' + ', '.join(str(v) for v in vals) + ']')
)", input);
    ASSERT_EQ(expected.size(), input.size());
    for (size_t i = 0; i < std::size(kIntDirectives); i++) {
        std::string tmpl = std::string(kIntDirectives[i].ours) + "*";
        // The script prints its list in the same form as an inspected array of integers, brackets
        // and ", " included, so the two texts can be compared directly.
        EXPECT_EQ(inspect(call(bytes_from_hex(data), "unpack", {str(tmpl)})), expected[i]) << tmpl;
    }
}

TEST(ArrayPack, Base64HexAndUtf8MatchPython) {
    // The short samples cover the base64 padding cases: one byte ends in "==", two in "=", three
    // in none. The last sample is over 100 bytes long, so its base64 is broken into more than one
    // line of 60 characters.
    const std::vector<std::string> samples = {"", "f", "fo", "foo", "foobar", std::string(100, 'x') + "yz\xff\x00\x80"};
    std::vector<std::string> input;
    // The dash keeps the empty sample from becoming a blank line; the script cuts it off again
    // with [:-1].
    for (const auto &s : samples) input.push_back(hex_of(str(s)) + "-");
    // Each output line has four fields: base64 in lines of 60, the same without breaks, hex with
    // the high nibble first, and hex with the low nibble first. The first is itself hex encoded
    // because it contains newlines, which would split the output line. For "fo" the last two are
    // 666f and 66f6.
    auto expected = oracle::python(R"(
import base64, sys
for line in open(sys.argv[1]):
    b = bytes.fromhex(line.strip()[:-1])
    s = base64.b64encode(b).decode()
    lines = ''.join(s[i:i + 60] + '\n' for i in range(0, len(s), 60))
    print(lines.encode().hex(), s, b.hex(), ''.join('%x%x' % (c & 15, c >> 4) for c in b))
)", input);
    ASSERT_EQ(expected.size(), samples.size());
    for (size_t i = 0; i < samples.size(); i++) {
        // For the empty sample python prints just the three separators. The space added here ends
        // the fourth field, and cutting at single spaces keeps empty fields, so that line also
        // gives four.
        std::string e = expected[i] + " ";
        std::vector<std::string> f;
        for (size_t p = 0, q; (q = e.find(' ', p)) != std::string::npos; p = q + 1) f.push_back(e.substr(p, q - p));
        ASSERT_EQ(f.size(), 4u);
        VALUE s = str(samples[i]), one = A({s});
        // The template m breaks lines and m0 does not, so they are held against different fields.
        // The unpack checks read both our own output and python's, and H and h are run in both
        // directions, so an error shared by pack and unpack would still show against python.
        EXPECT_EQ(hex_of(call(one, "pack", {str("m")})), f[0]) << i;
        EXPECT_EQ(kxt::text(call(one, "pack", {str("m0")})), f[1]) << i;
        EXPECT_EQ(kxt::text(kx_ary_entry(call(call(one, "pack", {str("m")}), "unpack", {str("m")}), 0)), samples[i]) << i;
        EXPECT_EQ(kxt::text(kx_ary_entry(call(str(f[1]), "unpack", {str("m0")}), 0)), samples[i]) << i;
        EXPECT_EQ(kxt::text(kx_ary_entry(call(s, "unpack", {str("H*")}), 0)), f[2]) << i;
        EXPECT_EQ(kxt::text(kx_ary_entry(call(s, "unpack", {str("h*")}), 0)), f[3]) << i;
        EXPECT_EQ(kxt::text(call(A({str(f[2])}), "pack", {str("H*")})), samples[i]) << i;
        EXPECT_EQ(kxt::text(call(A({str(f[3])}), "pack", {str("h*")})), samples[i]) << i;
    }

    // The points need 1, 2, 3, 4 and 4 bytes in UTF-8, and the last is the highest code point
    // Unicode allows.
    const std::vector<long> code_points = {0x41, 0xe9, 0x20ac, 0x1f600, 0x10ffff};
    std::vector<std::string> cps;
    for (long c : code_points) cps.push_back(std::to_string(c));
    // The script joins the characters of all input lines into one string, so a single line of
    // output is expected however many points go in.
    auto utf8 = oracle::python(R"(
import sys
print(''.join(chr(int(c)) for c in open(sys.argv[1]).read().split()).encode().hex())
)", cps);
    ASSERT_EQ(utf8.size(), 1u);
    VALUE cp_ary = kx_ary_new();
    for (long c : code_points) kx_ary_push(cp_ary, I(c));
    VALUE packed = call(cp_ary, "pack", {str("U*")});
    EXPECT_EQ(hex_of(packed), utf8[0]);
    // Comparing bytes alone would miss a wrong encoding tag, so the result of a U template must
    // also be marked as UTF-8.
    EXPECT_EQ(kx_enc_get_index(packed), KX_ENCINDEX_UTF_8);
    EXPECT_EQ(inspect(call(packed, "unpack", {str("U*")})), inspect(cp_ary));
}

TEST(ArrayPack, StringsCountsAndErrors) {
    // Data with an embedded NUL is built with an explicit length, since a plain C string would end
    // at the NUL. In the A5a* row the first five bytes are "ab", a space, a NUL and a space, and
    // stripping leaves "ab". In the C2n row n reads the bytes 3 and 4 big-endian: 3 * 256 + 4 =
    // 772.
    check({
        {"a pads with NUL, A with space", [] { return call(A({str("ab"), str("ab")}), "pack", {str("a4A4")}); }, "\"ab\\x00\\x00ab  \""},
        {"a truncates to the count", [] { return call(A({str("abcdef")}), "pack", {str("a3")}); }, "\"abc\""},
        {"Z* adds a NUL", [] { return call(A({str("ab")}), "pack", {str("Z*")}); }, "\"ab\\x00\""},
        {"x writes NULs", [] { return call(ints({1, 2}), "pack", {str("Cx2C")}); }, "\"\\x01\\x00\\x00\\x02\""},
        {"spaces separate directives", [] { return call(ints({1, 2}), "pack", {str("C C")}); }, "\"\\x01\\x02\""},
        {"unpack A strips spaces and NULs", [] { return call(str(std::string("ab \0 cd", 7)), "unpack", {str("A5a*")}); }, "[\"ab\", \"cd\"]"},
        {"unpack Z stops at NUL", [] { return call(str(std::string("ab\0cd", 5)), "unpack", {str("Z*a*")}); }, "[\"ab\", \"cd\"]"},
        {"unpack short data gives nil", [] { return call(str("\x01"), "unpack", {str("Cn")}); }, "[1, nil]"},
        {"unpack counts", [] { return call(str("\x01\x02\x03\x04"), "unpack", {str("C2n")}); }, "[1, 2, 772]"},
        {"unpack lenient base64 skips junk", [] { return call(str("Zm9v\nYmFy!"), "unpack", {str("m")}); }, "[\"foobar\"]"},
    });
    // The data is short in different ways with different results: a byte of 0xc3 announces a
    // two-byte character and raises when alone, while n in the table above answers nil for missing
    // bytes. Strict m0 also refuses the "!" that m skips.
    check_errors({
        {"too few items", [] { call(ints({1}), "pack", {str("CC")}); }, "ArgumentError", "too few arguments"},
        {"unknown directive", [] { call(ints({1}), "pack", {str("C!")}); }, "ArgumentError", "unknown pack directive '!'"},
        {"nil item", [] { call(A({Qnil}), "pack", {str("C")}); }, "TypeError", "no implicit conversion from nil to integer"},
        {"negative code point", [] { call(ints({-1}), "pack", {str("U")}); }, "RangeError", "pack(U): value out of range"},
        {"malformed UTF-8", [] { call(str("\xc3"), "unpack", {str("U")}); }, "ArgumentError",
         "malformed UTF-8 character (expected 2 bytes, given 1 bytes)"},
        {"strict base64", [] { call(str("Zm9v!"), "unpack", {str("m0")}); }, "ArgumentError", "invalid base64"},
        {"x past the end", [] { call(str("a"), "unpack", {str("x2")}); }, "ArgumentError", "x outside of string"},
    });
}

// ---- The native interface -------------------------------------------------

TEST(ArrayNative, Interface) {
    // One array runs through the following steps, so their order matters: each expectation depends
    // on the changes made before it, and a step added or moved here alters the later ones.
    VALUE a = kx_ary_new3(3, I(1), I(2), I(3));
    kx_ary_store(a, 5, I(6));
    EXPECT_EQ(inspect(a), "[1, 2, 3, nil, nil, 6]");
    EXPECT_EQ(kx_ary_entry(a, -1), I(6));
    EXPECT_EQ(kx_ary_entry(a, 9), Qnil);
    EXPECT_EQ(inspect(kx_ary_subseq(a, 1, 2)), "[2, 3]");
    // The array has six elements, so a start of 7 lies past the end and gives nil instead of an
    // empty array.
    EXPECT_EQ(kx_ary_subseq(a, 7, 1), Qnil);
    EXPECT_EQ(kx_ary_shift(a), I(1));
    EXPECT_EQ(kx_ary_pop(a), I(6));
    kx_ary_unshift(a, I(0));
    EXPECT_EQ(inspect(a), "[0, 2, 3, nil, nil]");
    EXPECT_EQ(kx_ary_includes(a, I(3)), Qtrue);
    // nil is both the value deleted and the answer for nothing found, so this result proves little
    // by itself. The inspection after it shows that both nils are gone.
    EXPECT_EQ(kx_ary_delete(a, Qnil), Qnil);
    EXPECT_EQ(inspect(a), "[0, 2, 3]");
    EXPECT_EQ(kxt::text(kx_ary_join(a, str("+"))), "0+2+3");
    EXPECT_EQ(inspect(kx_ary_reverse(a)), "[3, 2, 0]");
    EXPECT_EQ(inspect(kx_ary_sort_bang(a)), "[0, 2, 3]");
    // The source pointer leads into the array's own storage, which may move when the array grows.
    // The append has to cope with that, or the second half would be read from memory already
    // released.
    kx_ary_cat(a, KARRAY_PTR(a), KARRAY_LEN(a));
    EXPECT_EQ(inspect(a), "[0, 2, 3, 0, 2, 3]");
    EXPECT_EQ(inspect(kx_ary_to_ary(I(1))), "[1]");
    // An array comes back as the same object, while the integer above is wrapped in a new one.
    EXPECT_EQ(kx_ary_to_ary(a), a);
    EXPECT_EQ(kx_check_array_type(I(1)), Qnil);
    EXPECT_EQ(inspect(kx_assoc_new(I(1), I(2))), "[1, 2]");
    EXPECT_EQ(KBASIC_CLASS(kx_ary_tmp_new(4)), 0u);
    // Six elements need at least six slots. It is a lower bound because the size may also count
    // spare capacity.
    EXPECT_GE(kx_ary_memsize(a), 6 * sizeof(VALUE));
    VALUE dup = kx_ary_dup(a);
    EXPECT_NE(dup, a);
    EXPECT_EQ(inspect(dup), inspect(a));
    EXPECT_EQ(inspect(kx_ary_clear(dup)), "[]");

    // A large array survives collections while it grows.
    VALUE big = kx_ary_new();
    // The strings are referenced by nothing but big, so they survive only if the collector marks
    // its elements, also after its storage has been moved to grow. Reading the last one after the
    // explicit collection checks that.
    for (long i = 0; i < 5000; i++) kx_ary_push(big, kx_str_new_cstr("s"));
    kx_gc();
    EXPECT_EQ(KARRAY_LEN(big), 5000);
    EXPECT_EQ(kxt::text(KARRAY_PTR(big)[4999]), "s");
}

}  // namespace
