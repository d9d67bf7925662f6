// Enumerable over a native class whose each yields a fixed list (counting
// how many values it was asked for), and over one that yields pairs.
#include <functional>
#include <string>
#include <vector>

#include "collection_test.h"

namespace {

using namespace coll;
using kxt::inspect;
using kxt::sym;

// Only probe_each adds to this count, and it is never reset except before each case of
// AnswersStopTheIteration, so other tests leave stale values in it.
long yields = 0;

// each yields the elements of "@items" one by one.
VALUE probe_each(VALUE self) {
    VALUE items = kx_iv_get(self, "@items");
    for (long i = 0; i < KARRAY_LEN(items); i++) {
        // Counted before the yield, because a method that has its answer leaves from inside
        // kx_yield and an increment after it would be missed. The loop has no stop test of its
        // own, so find over 2, 3, 4, 5 leaves during the second yield with the count at 2.
        yields++;
        kx_yield(KARRAY_PTR(items)[i]);
    }
    return self;
}

// each yields each element of "@items" with its index: two values a time.
VALUE pairs_each(VALUE self) {
    VALUE items = kx_iv_get(self, "@items");
    // Passes two separate arguments, not one Array, so the tests can tell a block that gets them
    // apart from a method that packs them.
    for (long i = 0; i < KARRAY_LEN(items); i++) kx_yield_values(2, KARRAY_PTR(items)[i], I(i));
    return self;
}

// Serves both classes, since each one's each reads the same "@items"; klass must name a class the
// suite's setup has already defined.
VALUE with_items(const char *klass, VALUE items) {
    VALUE obj = kx_class_new_instance(0, nullptr, kxt::cls(klass));
    kx_iv_set(obj, "@items", items);
    return obj;
}
VALUE make(const char *klass, Args items) { return with_items(klass, A(items)); }
// Takes plain longs and makes Fixnums of them; lists holding nil, Symbols or Strings go through
// make instead. An empty list gives an object whose each yields nothing.
VALUE probe(std::initializer_list<long> ns) {
    VALUE items = kx_ary_new();
    for (long n : ns) kx_ary_push(items, I(n));
    return with_items("EnumProbe", items);
}

class EnumTest : public testing::Test {
  protected:
    // Each class supplies only each and gets its other iteration methods from Enumerable, so the
    // tests below exercise the module and not Array's own versions.
    static void SetUpTestSuite() {
        VALUE c = kx_define_class("EnumProbe", kx_cObject);
        kx_include_module(c, kx_mEnumerable);
        kx_define_method(c, "each", KX_METHOD_FUNC(probe_each), 0);
        VALUE p = kx_define_class("EnumPairs", kx_cObject);
        kx_include_module(p, kx_mEnumerable);
        kx_define_method(p, "each", KX_METHOD_FUNC(pairs_each), 0);
    }
};

// The block is taken by value, so odd and negate are copied in and stay usable for later rows; the
// move gives away only the copy.
VALUE with(VALUE recv, const char *name, Args args, BlockFn fn) { return with_block(recv, name, args, std::move(fn)); }
// Reads the first argument as a Fixnum without checking its type, so it suits only probes of
// integers.
BlockFn odd = [](std::vector<VALUE> a) { return FIX2LONG(a[0]) % 2 ? Qtrue : Qfalse; };
// As a sort key this reverses the order: 3, 1, 2 get the keys -3, -1, -2, so sort_by gives 3, 2, 1
// and min_by gives 3.
BlockFn negate = [](std::vector<VALUE> a) { return I(-FIX2LONG(a[0])); };
// Returns exactly what the block received, so the number of arguments shows in the result.
BlockFn args_as_array = [](std::vector<VALUE> a) { return A(a); };

TEST_F(EnumTest, Methods) {
    // Each row builds its probe inside its own function, so a raise while building or calling is
    // reported under that row's name and the remaining rows still run.
    check({
        {"to_a and entries", [] { return A({call(probe({3, 1, 2}), "to_a"), call(probe({}), "entries")}); }, "[[3, 1, 2], []]"},
        {"map", [] { return with(probe({1, 2}), "map", {}, negate); }, "[-1, -2]"},
        {"map without a block answers an Enumerator", [] { return call(call(probe({1, 2}), "map"), "to_a"); },
         "[1, 2]"},
        {"flat_map", [] { return with(probe({1, 2}), "flat_map", {}, [](std::vector<VALUE> a) { return A({a[0], a[0]}); }); },
         "[1, 1, 2, 2]"},
        {"select, find_all, reject", [] {
             return A({with(probe({1, 2, 3}), "select", {}, odd), with(probe({1, 2, 3}), "find_all", {}, odd),
                       with(probe({1, 2, 3}), "reject", {}, odd)});
         },
         "[[1, 3], [1, 3], [2]]"},
        {"find and detect", [] {
             // The first list has two odd values, and the answer must be the earlier one; the
             // second has none, which gives nil.
             return A({with(probe({2, 3, 5}), "find", {}, odd), with(probe({2, 4}), "detect", {}, odd)});
         },
         "[3, nil]"},
        {"find_index by value and block", [] {
             return A({call(probe({5, 6}), "find_index", {I(6)}), with(probe({2, 3}), "find_index", {}, odd),
                       call(probe({1}), "find_index", {I(9)})});
         },
         "[1, 1, nil]"},
        {"inject forms", [] {
             // Without a start value the first element becomes the accumulator, so an empty probe
             // gives nil. With the start value 2, reduce gives 2*1*2*3 = 12.
             return A({call(probe({1, 2, 3}), "inject", {sym("+")}), call(probe({1, 2, 3}), "reduce", {I(2), sym("*")}),
                       with(probe({1, 2, 3}), "inject", {}, [](std::vector<VALUE> a) { return I(FIX2LONG(a[0]) * 10 + FIX2LONG(a[1])); }),
                       call(probe({}), "inject", {sym("+")})});
         },
         "[6, 12, 123, nil]"},
        {"each_with_index", [] {
             VALUE log = kx_ary_new();
             // The lambda copies the VALUE, not the Array behind it, so the pushes show in the
             // outer log.
             VALUE r = with(probe({7, 8}), "each_with_index", {}, [log](std::vector<VALUE> a) { kx_ary_push(log, A(a)); return Qnil; });
             return A({log, KX_TYPE_P(r, T_OBJECT) ? Qtrue : Qfalse});
         },
         "[[[7, 0], [8, 1]], true]"},
        {"each_with_object", [] {
             // The block gets the element first and the memo second, and the call answers the
             // memo, not what each returns.
             return with(probe({1, 2}), "each_with_object", {kx_ary_new()}, [](std::vector<VALUE> a) { return kx_ary_push(a[1], a[0]); });
         },
         "[1, 2]"},
        {"each_slice", [] {
             VALUE log = kx_ary_new();
             // The slices are logged without copying, so each must be an Array of its own; one
             // reused between yields would show the same contents in every entry. The last slice
             // is short: five values by two leave [5].
             with(probe({1, 2, 3, 4, 5}), "each_slice", {I(2)}, [log](std::vector<VALUE> a) { return kx_ary_push(log, a[0]); });
             return log;
         },
         "[[1, 2], [3, 4], [5]]"},
        {"each_cons", [] {
             VALUE log = kx_ary_new();
             // Four values give 4-3+1 = 2 windows, and no short one at the end.
             with(probe({1, 2, 3, 4}), "each_cons", {I(3)}, [log](std::vector<VALUE> a) { return kx_ary_push(log, a[0]); });
             return log;
         },
         "[[1, 2, 3], [2, 3, 4]]"},
        {"include? and member?", [] {
             return A({call(probe({1, 2}), "include?", {I(2)}), call(probe({1, 2}), "member?", {I(3)})});
         },
         "[true, false]"},
        {"count forms", [] {
             return A({call(probe({1, 2, 1}), "count"), call(probe({1, 2, 1}), "count", {I(1)}), with(probe({1, 2, 3}), "count", {}, odd)});
         },
         "[3, 2, 2]"},
        {"first", [] { return A({call(probe({4, 5}), "first"), call(probe({4, 5, 6}), "first", {I(2)}), call(probe({}), "first")}); },
         "[4, [4, 5], nil]"},
        {"min and max", [] {
             return A({call(probe({3, 1, 2}), "min"), call(probe({3, 1, 2}), "max"), call(probe({}), "min"),
                       with(probe({3, 1, 2}), "min", {}, [](std::vector<VALUE> a) { return call(a[1], "<=>", {a[0]}); })});
         },
         "[1, 3, nil, 3]"},
        {"min_by and max_by", [] { return A({with(probe({3, 1, 2}), "min_by", {}, negate), with(probe({3, 1, 2}), "max_by", {}, negate)}); },
         "[3, 1]"},
        {"sort and sort_by", [] {
             return A({call(probe({3, 1, 2}), "sort"), with(probe({3, 1, 2}), "sort_by", {}, negate),
                       with(probe({3, 1, 2}), "sort", {}, [](std::vector<VALUE> a) { return call(a[1], "<=>", {a[0]}); })});
         },
         "[[1, 2, 3], [3, 2, 1], [3, 2, 1]]"},
        {"group_by", [] { return with(probe({1, 2, 3}), "group_by", {}, odd); }, "{true=>[1, 3], false=>[2]}"},
        {"partition", [] { return with(probe({1, 2, 3}), "partition", {}, odd); }, "[[1, 3], [2]]"},
        {"zip", [] { return call(probe({1, 2}), "zip", {A({sym("a")}), kx_range_new(I(5), I(9), 0)}); }, "[[1, :a, 5], [2, nil, 6]]"},
        {"take, take_while, drop, drop_while", [] {
             // The 5 after the 4 is odd again: take_while must not resume for it, and drop_while
             // must keep it, because only the first failing element decides.
             return A({call(probe({1, 2, 3}), "take", {I(2)}), with(probe({1, 3, 4, 5}), "take_while", {}, odd),
                       call(probe({1, 2, 3}), "drop", {I(2)}), with(probe({1, 3, 4, 5}), "drop_while", {}, odd)});
         },
         "[[1, 2], [1, 3], [3], [4, 5]]"},
        {"all? any? none? one? with a block", [] {
             // In the last call both values are odd, so one? is false: it means exactly one.
             return A({with(probe({1, 3}), "all?", {}, odd), with(probe({2, 3}), "any?", {}, odd),
                       with(probe({2, 4}), "none?", {}, odd), with(probe({1, 3}), "one?", {}, odd)});
         },
         "[true, true, true, false]"},
        {"all? any? none? one? on the values", [] {
             // With no block the values' own truth counts. One of nil and 1 is truthy, so any? and
             // one? hold while all? and none? do not; all? over nothing is true.
             VALUE mixed = make("EnumProbe", {Qnil, I(1)});
             return A({call(mixed, "all?"), call(mixed, "any?"), call(mixed, "none?"), call(mixed, "one?"), call(probe({}), "all?")});
         },
         "[false, true, false, true, true]"},
        {"reverse_each", [] {
             VALUE log = kx_ary_new();
             with(probe({1, 2, 3}), "reverse_each", {}, [log](std::vector<VALUE> a) { return kx_ary_push(log, a[0]); });
             return log;
         },
         "[3, 2, 1]"},
        {"several yielded values reach the block apart, and collect as an Array", [] {
             VALUE p = make("EnumPairs", {sym("a"), sym("b")});
             // The same pair is seen three ways: map's block gets two arguments, to_a packs them
             // into an Array, and select passes two to its block yet collects the packed pair.
             return A({with(p, "map", {}, args_as_array), call(p, "to_a"), with(p, "select", {}, [](std::vector<VALUE> a) {
                           return a.size() == 2 && a[1] == I(1) ? Qtrue : Qfalse;
                       })});
         },
         "[[[:a, 0], [:b, 1]], [[:a, 0], [:b, 1]], [[:b, 1]]]"},
    });
}

TEST_F(EnumTest, AnswersStopTheIteration) {
    struct Case {
        const char *what;
        std::function<void()> run;
        // The number of elements each may hand out before the answer is settled. For instance,
        // one? over 1, 3, 5 is decided by the second odd value, and take with 0 must not draw any.
        long yields;
    } cases[] = {
        {"find", [] { with(probe({2, 3, 4, 5}), "find", {}, odd); }, 2},
        {"include?", [] { call(probe({1, 2, 3}), "include?", {I(1)}); }, 1},
        {"first", [] { call(probe({1, 2, 3}), "first"); }, 1},
        {"first n", [] { call(probe({1, 2, 3}), "first", {I(2)}); }, 2},
        {"take", [] { call(probe({1, 2, 3}), "take", {I(2)}); }, 2},
        {"take zero", [] { call(probe({1, 2, 3}), "take", {I(0)}); }, 0},
        {"take_while", [] { with(probe({1, 2, 3}), "take_while", {}, odd); }, 2},
        {"all?", [] { with(probe({1, 2, 3}), "all?", {}, odd); }, 2},
        {"any?", [] { with(probe({2, 3, 4}), "any?", {}, odd); }, 2},
        {"none?", [] { with(probe({1, 2}), "none?", {}, odd); }, 1},
        {"one?", [] { with(probe({1, 3, 5}), "one?", {}, odd); }, 2},
        {"find_index", [] { call(probe({1, 2, 3}), "find_index", {I(2)}); }, 2},
    };
    for (auto &c : cases) {
        yields = 0;
        // An error would also cut the iteration short, so the count below means something only if
        // nothing was raised.
        EXPECT_EQ(kxt::raised(c.run), "") << c.what;
        EXPECT_EQ(yields, c.yields) << c.what;
    }
}

TEST_F(EnumTest, Errors) {
    // The messages also pin which operand comes first: min compares the later "a" with the 1 it
    // holds, so String is named before 1, while sort_by compares the keys 1 and nil in that order.
    check_errors({
        {"each_slice zero", [] { with(probe({1}), "each_slice", {I(0)}, odd); }, "ArgumentError", "invalid slice size"},
        {"each_cons zero", [] { with(probe({1}), "each_cons", {I(0)}, odd); }, "ArgumentError", "invalid size"},
        {"take negative", [] { call(probe({1}), "take", {I(-1)}); }, "ArgumentError", "attempt to take negative size"},
        {"drop negative", [] { call(probe({1}), "drop", {I(-1)}); }, "ArgumentError", "attempt to drop negative size"},
        {"min incomparable", [] { call(make("EnumProbe", {I(1), kxt::str("a")}), "min"); }, "ArgumentError",
         "comparison of String with 1 failed"},
        {"sort_by incomparable keys", [] { with(make("EnumProbe", {I(1), Qnil}), "sort_by", {}, [](std::vector<VALUE> a) { return a[0]; }); },
         "ArgumentError", "comparison of Fixnum with nil failed"},
        {"a raise in the block passes through", [] {
             // The return type is spelled out because the body returns nothing: it would be
             // deduced as void, which does not convert to a BlockFn.
             with(probe({1, 2}), "map", {}, [](std::vector<VALUE>) -> VALUE { kx_raise(kx_eIndexError, "from block"); });
         },
         "IndexError", "from block"},
    });
}

}  // namespace
