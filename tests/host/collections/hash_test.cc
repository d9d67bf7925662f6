// The Hash class: order, key equality, defaults, errors, iteration rules,
// text forms and the native interface.
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kx_test.h"

namespace {

using kxt::inspect;
using kxt::str;
using kxt::sym;

// Makes a Fixnum, which sits in the VALUE word itself. The tests can therefore compare such
// results with == or EXPECT_EQ, and the collector has nothing to keep alive.
VALUE I(long n) { return LONG2FIX(n); }

// Keys and values alternate.  Values ride in arguments and a local array,
// where the collector sees them (a std::vector's storage it would not).
template <class... V>
VALUE hash_of(V... kv) {
    // The leading Qnil keeps the array from having zero length when no pairs are given. It also
    // moves the first key to index 1.
    const VALUE items[] = {Qnil, kv...};
    VALUE h = kx_hash_new();
    // With four arguments i takes 1 and 3, so the pairs are items[1], items[2] and items[3],
    // items[4]. The bound leaves out a last key that has no value, so the loop can't read past the
    // array.
    for (size_t i = 1; i < sizeof...(kv); i += 2) kx_hash_aset(h, items[i], items[i + 1]);
    return h;
}

// recv.name(args...), the arguments kept where the collector sees them.
template <class... V>
VALUE send(VALUE recv, const char *name, V... args) {
    // The Qnil in front serves calls without arguments: the array still has an element, and argv +
    // 1 goes with a count of 0, so nothing is read through it.
    const VALUE argv[] = {Qnil, args...};
    return kx_funcall2(recv, kx_intern(name), (int)sizeof...(args), argv + 1);
}

// A native block that collects what it is given and answers `result`.
std::function<VALUE(std::vector<VALUE>)> collect(VALUE log, VALUE result = Qnil) {
    // The closure holds only copies of the two words, so the caller must keep the log in a local
    // of its own while the block can still run.
    return [log, result](std::vector<VALUE> args) {
        // One call adds one Array of all its arguments. A block given the pair [1, 2] as a single
        // argument logs [[1, 2]], while one given 1 and 2 separately logs [1, 2]. Tests tell the
        // two ways of yielding apart by this.
        kx_ary_push(log, kx_ary_new_from_values((long)args.size(), args.data()));
        return result;
    };
}

// Each case fills a fresh Hash through its build function, and the inspect text then shows keys,
// values and order in a single comparison.
TEST(Hash, KeepsInsertionOrder) {
    struct Case {
        const char *name;
        std::function<void(VALUE)> build;
        const char *text;
    };
    const Case cases[] = {
        {"keys in the order first stored",
         [](VALUE h) {
             kx_hash_aset(h, I(3), I(1));
             kx_hash_aset(h, I(1), I(2));
             kx_hash_aset(h, I(2), I(3));
         },
         "{3=>1, 1=>2, 2=>3}"},
        {"storing again keeps the place",
         [](VALUE h) {
             kx_hash_aset(h, sym("a"), I(1));
             kx_hash_aset(h, sym("b"), I(2));
             // Overwriting changes the value to 3 but leaves :a in front of :b.
             kx_hash_aset(h, sym("a"), I(3));
         },
         "{:a=>3, :b=>2}"},
        {"a deleted key comes back last",
         [](VALUE h) {
             kx_hash_aset(h, I(1), I(1));
             kx_hash_aset(h, I(2), I(2));
             kx_hash_delete(h, I(1));
             // The delete gave up the first place, so this store counts as a new key and lands
             // behind 2.
             kx_hash_aset(h, I(1), I(9));
         },
         "{2=>2, 1=>9}"},
        {"shift takes the oldest",
         [](VALUE h) {
             kx_hash_aset(h, I(1), I(1));
             kx_hash_aset(h, I(2), I(2));
             // shift answers the removed entry as a [key, value] Array. This is checked here
             // because the loop below sees only what is left in the Hash.
             EXPECT_EQ(inspect(send(h, "shift")), "[1, 1]");
         },
         "{2=>2}"},
    };
    for (const Case &c : cases) {
        VALUE h = kx_hash_new();
        c.build(h);
        EXPECT_EQ(inspect(h), c.text) << c.name;
    }
}

TEST(Hash, FindsKeysByEql) {
    // 2**70 doesn't fit a machine word, so each call computes a new object and a match has to come
    // from comparing the numbers.
    auto big = [] { return send(I(2), "**", I(70)); };
    struct Case {
        const char *name;
        // Functions, not ready values: stored and probe are made separately for each case, so
        // Strings, Floats and Arrays can match only by eql? and equal hash values, not by being
        // the same object.
        std::function<VALUE()> stored, probe;
        bool found;
    };
    const Case cases[] = {
        {"Fixnum", [] { return I(7); }, [] { return I(7); }, true},
        {"Fixnum is not Float", [] { return I(1); }, [] { return kx_float_new(1.0); }, false},
        {"Float by value", [] { return kx_float_new(1.5); }, [] { return kx_float_new(1.5); }, true},
        {"zero of either sign", [] { return kx_float_new(0.0); }, [] { return kx_float_new(-0.0); },
         true},
        {"Bignum by value", big, big, true},
        {"String by content", [] { return str("ab"); }, [] { return str("ab"); }, true},
        {"String is not Symbol", [] { return str("ab"); }, [] { return sym("ab"); }, false},
        {"Symbol", [] { return sym("ab"); }, [] { return sym("ab"); }, true},
        {"ASCII text in two encodings", [] { return kx_utf8_str_new("ab", 2); },
         [] { return str("ab"); }, true},
        {"other bytes in two encodings", [] { return kx_utf8_str_new("\xc3\xa9", 2); },
         [] { return str("\xc3\xa9"); }, false},
        {"nil is not false", [] { return Qnil; }, [] { return Qfalse; }, false},
        {"Array by elements", [] { return kx_ary_new3(2, I(1), str("a")); },
         [] { return kx_ary_new3(2, I(1), str("a")); }, true},
        {"Hash by pairs", [] { return hash_of(I(1), I(2)); },
         [] { return hash_of(I(1), I(2)); }, true},
        {"Hash with another value", [] { return hash_of(I(1), I(2)); },
         [] { return hash_of(I(1), I(3)); }, false},
    };
    for (const Case &c : cases) {
        VALUE h = kx_hash_new();
        // The value is a Symbol, never nil, so a nil from the lookup below can only mean that the
        // key wasn't found.
        kx_hash_aset(h, c.stored(), sym("here"));
        VALUE probe = c.probe();
        EXPECT_EQ(kx_hash_lookup(h, probe), c.found ? sym("here") : Qnil) << c.name;
        // Asks the same question through the script method, so the native lookup and key? must
        // agree on every case.
        EXPECT_EQ(send(h, "key?", probe), c.found ? Qtrue : Qfalse) << c.name;
    }
}

TEST(Hash, StoresFrozenCopiesOfStringKeys) {
    VALUE h = kx_hash_new();
    VALUE key = str("abc");
    kx_hash_aset(h, key, I(1));
    kx_str_cat2(key, "def");  // changing the caller's String must not move the entry
    EXPECT_EQ(kx_hash_lookup(h, str("abc")), I(1));
    // The caller's String now reads "abcdef", which matches no entry, while the entry still
    // answers to "abc" through its own copy.
    EXPECT_EQ(kx_hash_lookup(h, key), Qnil);
    VALUE stored = KARRAY_PTR(kx_hash_keys(h))[0];
    // Same text but another object: the Hash must not share a String that its caller can still
    // change, since a changed key would no longer fit the hash value it was filed under.
    EXPECT_NE(stored, key);
    EXPECT_TRUE(OBJ_FROZEN(stored));

    VALUE frozen = kx_str_freeze(str("xyz"));
    kx_hash_aset(h, frozen, I(2));
    // A String that is already frozen can't change, so it is stored itself and no copy is made. It
    // is at index 1 because keys come in insertion order.
    EXPECT_EQ(KARRAY_PTR(kx_hash_keys(h))[1], frozen);
}

// Default block: logs (hash, key), stores and answers key * 2.
VALUE store_double(VALUE, VALUE log, int argc, const VALUE *argv, VALUE) {
    // argv[0] is the Hash and argv[1] the missing key. Logging both lets the test count the calls
    // and check which Hash was passed.
    kx_ary_push(log, kx_ary_new_from_values(argc, argv));
    VALUE twice = LONG2FIX(FIX2LONG(argv[1]) * 2);
    // Without this store the next read of the same key would miss again and run the block a second
    // time.
    kx_hash_aset(argv[0], argv[1], twice);
    return twice;
}

TEST(Hash, DefaultValueAndDefaultProc) {
    VALUE plain = kx_hash_new();
    EXPECT_EQ(kx_hash_aref(plain, I(1)), Qnil);

    VALUE five = send(kx_cHash, "new", I(5));
    EXPECT_EQ(kx_hash_aref(five, sym("missing")), I(5));
    EXPECT_EQ(send(five, "[]", sym("missing")), I(5));
    // kx_hash_lookup ignores the default and answers nil for a missing key, where kx_hash_aref and
    // [] answer 5.
    EXPECT_EQ(kx_hash_lookup(five, sym("missing")), Qnil);
    EXPECT_EQ(send(five, "default"), I(5));
    // The fallback passed to fetch is used, not the default of the Hash.
    EXPECT_EQ(send(five, "fetch", I(1), I(6)), I(6));
    // Reading a default stores nothing: after all the misses above, the Hash is still empty.
    EXPECT_EQ(send(five, "size"), I(0));
    send(five, "default=", I(8));
    EXPECT_EQ(send(five, "[]", I(0)), I(8));

    VALUE log = kx_ary_new();
    // The block outlives this call, so it is a plain function with the log as its data.
    VALUE doubling = kx_block_call(kx_cHash, kx_intern("new"), 0, nullptr, store_double, log);
    // 3 is missing, so store_double runs, stores 3=>6 and answers 6. That one call is the single
    // entry expected in the log.
    EXPECT_EQ(send(doubling, "[]", I(3)), I(6));
    EXPECT_EQ(inspect(doubling), "{3=>6}");
    EXPECT_EQ(KARRAY_LEN(log), 1);
    // The Proc gets the very Hash that was asked, not a copy; otherwise its store would be lost.
    EXPECT_EQ(KARRAY_PTR(KARRAY_PTR(log)[0])[0], doubling);
    EXPECT_EQ(send(doubling, "[]", I(3)), I(6));  // stored now: the Proc is not called
    EXPECT_EQ(KARRAY_LEN(log), 1);
    // Without a key there is nothing to hand to the Proc, so default answers nil. With a key, as
    // on the next line, it runs the Proc and 4 gives 8.
    EXPECT_EQ(send(doubling, "default"), Qnil);
    EXPECT_EQ(send(doubling, "default", I(4)), I(8));
    EXPECT_TRUE(KTEST(kx_obj_is_proc(send(doubling, "default_proc"))));
    EXPECT_EQ(send(five, "default_proc"), Qnil);
    send(doubling, "default=", I(0));  // a plain default replaces the Proc
    EXPECT_EQ(send(doubling, "default_proc"), Qnil);
    // The old Proc would have answered 20 and stored it. The plain default gives 0.
    EXPECT_EQ(send(doubling, "[]", I(10)), I(0));

    // A default value and a default block exclude each other, so a Hash never has to choose
    // between them.
    EXPECT_RAISES(kxt::call_with_block(kx_cHash, "new", {I(1)}, collect(log)), "ArgumentError",
                  "wrong number of arguments (1 for 0)");
}

// Answers a pair holding the key, so the test sees both that the override ran and which key it was
// given.
VALUE subclass_default(VALUE, VALUE key) { return kx_assoc_new(sym("default"), key); }

TEST(Hash, MissingKeysAskARedefinedDefault) {
    VALUE klass = kx_define_class("HashTestWithDefault", kx_cHash);
    kx_define_method(klass, "default", KX_METHOD_FUNC(subclass_default), 1);
    VALUE h = send(klass, "new");
    // The native read has to go through the redefined method just as the script's [] does on the
    // next line. A shortcut straight to the stored default would answer nil here.
    EXPECT_EQ(inspect(kx_hash_aref(h, I(4))), "[:default, 4]");
    EXPECT_EQ(inspect(send(h, "[]", I(5))), "[:default, 5]");
}

TEST(Hash, FetchRaisesKeyErrorForMissingKeys) {
    VALUE h = hash_of(sym("b"), I(2));
    EXPECT_EQ(send(h, "fetch", sym("b")), I(2));
    EXPECT_EQ(kx_hash_fetch(h, sym("b")), I(2));
    VALUE log = kx_ary_new();
    // The block stands in for the missing value: it gets the key as its only argument, and its
    // answer 9 becomes the answer of fetch.
    EXPECT_EQ(kxt::call_with_block(h, "fetch", {sym("z")}, collect(log, I(9))), I(9));
    EXPECT_EQ(inspect(log), "[[:z]]");
    // The message carries the inspect text of the key, which is why the Symbol shows its colon and
    // the String below its quotes.
    EXPECT_RAISES(send(h, "fetch", sym("a")), "KeyError", "key not found: :a");
    EXPECT_RAISES(send(h, "fetch", str("x")), "KeyError", "key not found: \"x\"");
    EXPECT_RAISES(send(h, "fetch", I(3)), "KeyError", "key not found: 3");
    EXPECT_RAISES(kx_hash_fetch(h, sym("a")), "KeyError", "key not found: :a");
}

TEST(Hash, FrozenHashRefusesChanges) {
    VALUE other = kx_hash_new();
    struct Case {
        const char *method;
        int argc;
        // Room for the longest argument list, two for []= and store. Only the first argc entries
        // are passed on.
        VALUE args[2];
        bool block;
    };
    // `other` is empty, so update, merge! and replace must refuse because the receiver is frozen,
    // even when there is nothing to add.
    const Case cases[] = {
        {"[]=", 2, {I(1), I(2)}, false},  {"store", 2, {I(5), I(2)}, false},
        {"delete", 1, {I(1)}, false},     {"clear", 0, {}, false},
        {"shift", 0, {}, false},          {"default=", 1, {I(0)}, false},
        {"update", 1, {other}, false},    {"merge!", 1, {other}, false},
        {"replace", 1, {other}, false},   {"delete_if", 0, {}, true},
        {"reject!", 0, {}, true},         {"keep_if", 0, {}, true},
        {"select!", 0, {}, true},
    };
    // The one entry matters: with an empty Hash, the block methods would have nothing to yield,
    // and the empty log at the end would prove nothing.
    VALUE h = kx_hash_freeze(hash_of(I(1), I(1)));
    VALUE log = kx_ary_new();
    for (const Case &c : cases) {
        auto run = [&] {
            if (c.block) kxt::call_with_block(h, c.method, {}, collect(log));
            else kx_funcall2(h, kx_intern(c.method), c.argc, c.args);
        };
        // raised turns the exception into "Class: message" text, so one comparison checks both
        // parts.
        EXPECT_EQ(kxt::raised(run), "RuntimeError: can't modify frozen Hash") << c.method;
    }
    EXPECT_RAISES(kx_hash_aset(h, I(2), I(2)), "RuntimeError", "can't modify frozen Hash");
    EXPECT_RAISES(kx_hash_clear(h), "RuntimeError", "can't modify frozen Hash");
    EXPECT_EQ(inspect(h), "{1=>1}");
    EXPECT_EQ(send(h, "[]", I(1)), I(1));
    // No block ran, so delete_if and the others must test for frozen before they yield the first
    // entry.
    EXPECT_EQ(inspect(log), "[]");
}

TEST(Hash, NewKeysAreRefusedDuringIteration) {
    VALUE h = hash_of(I(1), I(10), I(2), I(20), I(3), I(30));
    // Walks h with `each`, passes each key to body and answers the text of the exception that
    // ended the walk, or "" if it ran to the end.
    auto each = [&](std::function<void(VALUE key)> body) {
        return kxt::raised([&] {
            kxt::call_with_block(h, "each", {}, [&](std::vector<VALUE> args) {
                // `each` yields one argument, the [key, value] pair, so the key is element 0 of
                // that Array.
                body(KARRAY_PTR(args.at(0))[0]);
                return Qnil;
            });
        });
    };
    // The Hash has three entries, so the first step tries to store under 99, which is new, and is
    // refused. The check after it shows that the failed store left no trace.
    EXPECT_EQ(each([&](VALUE k) { kx_hash_aset(h, kx_hash_size(h) == I(3) ? I(99) : k, I(0)); }),
              "RuntimeError: can't add a new key into hash during iteration");
    EXPECT_EQ(inspect(h), "{1=>10, 2=>20, 3=>30}");
    // Existing keys may be changed or deleted meanwhile.
    EXPECT_EQ(each([&](VALUE k) {
                  // At key 1 the value becomes 2 and key 2 is deleted. The walk must then skip 2:
                  // a visit would store it again as a new key and raise. Key 3 gets 4, which
                  // leaves {1=>2, 3=>4}.
                  kx_hash_aset(h, k, I(FIX2LONG(k) + 1));
                  if (k == I(1)) kx_hash_delete(h, I(2));
              }),
              "");
    EXPECT_EQ(inspect(h), "{1=>2, 3=>4}");
    // Leaving the walk by an exception ends it: adding works again.
    EXPECT_EQ(each([&](VALUE) { kx_raise(kx_eIndexError, "out"); }), "IndexError: out");
    kx_hash_aset(h, I(7), I(8));
    EXPECT_EQ(inspect(h), "{1=>2, 3=>4, 7=>8}");
}

TEST(Hash, InspectText) {
    VALUE self_ref = hash_of(sym("a"), I(1));
    // The Hash now contains itself, so inspect has to notice that it is already printing this
    // object and write {...} instead of descending forever.
    kx_hash_aset(self_ref, sym("self"), self_ref);
    struct Case {
        VALUE hash;
        const char *text;
    };
    const Case cases[] = {
        {kx_hash_new(), "{}"},
        {hash_of(I(1), I(2), str("a"), sym("b")), "{1=>2, \"a\"=>:b}"},
        {hash_of(Qnil, Qtrue, kx_ary_new3(1, I(1)), hash_of(I(2), kx_hash_new())),
         "{nil=>true, [1]=>{2=>{}}}"},
        {self_ref, "{:a=>1, :self=>{...}}"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(inspect(c.hash), c.text);
        // to_s must give the same text as inspect, also for the nested and the self-holding Hash.
        EXPECT_EQ(kxt::to_s(c.hash), c.text);
    }
}

TEST(Hash, EqualityAndHashValue) {
    VALUE loop_a = hash_of(I(1), I(1));
    // Two separate Hashes that each hold themselves under key 2. Comparing them meets the same
    // pair of objects again, and hashing them the same object, so both operations need a guard
    // against endless recursion.
    kx_hash_aset(loop_a, I(2), loop_a);
    VALUE loop_b = hash_of(I(1), I(1));
    kx_hash_aset(loop_b, I(2), loop_b);
    struct Case {
        const char *name;
        VALUE a, b;
        // `equal` is the answer expected from == and `eql` the one from eql?. They part where
        // values are 1 and 1.0: those are == but not eql?.
        bool equal, eql;
    };
    const Case cases[] = {
        {"empty", kx_hash_new(), kx_hash_new(), true, true},
        {"order does not matter", hash_of(I(1), I(2), I(3), I(4)),
         hash_of(I(3), I(4), I(1), I(2)), true, true},
        {"another value", hash_of(I(1), I(2)), hash_of(I(1), I(3)), false, false},
        {"another key", hash_of(I(1), I(2)), hash_of(I(2), I(2)), false, false},
        {"more pairs", hash_of(I(1), I(2)), hash_of(I(1), I(2), I(2), I(2)), false,
         false},
        {"values == but not eql?", hash_of(I(1), I(1)), hash_of(I(1), kx_float_new(1.0)),
         true, false},
        {"default values do not count", send(kx_cHash, "new", I(1)), kx_hash_new(), true, true},
        {"not a Hash", kx_hash_new(), kx_ary_new(), false, false},
        {"each holding itself", loop_a, loop_b, true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(send(c.a, "==", c.b), c.equal ? Qtrue : Qfalse) << c.name;
        EXPECT_EQ(send(c.a, "eql?", c.b), c.eql ? Qtrue : Qfalse) << c.name;
        // Objects that are eql? must have the same hash value, or they couldn't find each other as
        // keys. For the other cases nothing is required, since different objects may share a hash
        // value.
        if (c.eql) {
            EXPECT_EQ(send(c.a, "hash"), send(c.b, "hash")) << c.name;
        }
    }
    // {1=>2} and {2=>1} hold the same two numbers in swapped roles. The hash value has to tell key
    // from value, though it must not depend on the order of the pairs.
    EXPECT_NE(send(hash_of(I(1), I(2)), "hash"), send(hash_of(I(2), I(1)), "hash"));
}

TEST(Hash, PairMethods) {
    // Only a place for `collect` to write to. This test checks the answers of the methods and
    // never reads the log.
    VALUE log = kx_ary_new();
    // Builds a new Hash per call, so a case that deletes or clears can't disturb the next. The
    // value "a" occurs under 1 and 3 on purpose: invert keeps the later key, 3, while key answers
    // the earlier one, 1.
    auto h = [] { return hash_of(I(1), str("a"), I(2), str("b"), I(3), str("a")); };
    auto odd_key = [](std::vector<VALUE> args) {
        // Reads the first argument as the key, which fits methods that yield key and value
        // separately. For keys 1, 2, 3 it answers true, false, true.
        return FIX2LONG(args.at(0)) % 2 ? Qtrue : Qfalse;
    };
    struct Case {
        const char *name;
        std::function<VALUE()> run;
        const char *text;
    };
    const Case cases[] = {
        {"keys", [&] { return kx_hash_keys(h()); }, "[1, 2, 3]"},
        {"values", [&] { return send(h(), "values"); }, "[\"a\", \"b\", \"a\"]"},
        {"to_a", [&] { return send(h(), "to_a"); }, "[[1, \"a\"], [2, \"b\"], [3, \"a\"]]"},
        {"values_at", [&] { return send(h(), "values_at", I(3), I(9), I(1)); },
         "[\"a\", nil, \"a\"]"},
        {"invert", [&] { return send(h(), "invert"); }, "{\"a\"=>3, \"b\"=>2}"},
        {"key", [&] { return send(h(), "key", str("a")); }, "1"},
        {"key missing", [&] { return send(h(), "key", str("z")); }, "nil"},
        {"value?", [&] { return send(h(), "value?", str("b")); }, "true"},
        {"size", [&] { return send(h(), "length"); }, "3"},
        {"empty?", [&] { return send(kx_hash_new(), "empty?"); }, "true"},
        {"count", [&] { return send(h(), "count"); }, "3"},
        {"count of a pair", [&] { return send(h(), "count", kx_assoc_new(I(2), str("b"))); },
         "1"},
        {"count by block", [&] { return kxt::call_with_block(h(), "count", {}, [](auto args) {
             // count yields the pair as one argument, unlike select, so the key has to be taken
             // out of the Array first. Only key 2 gives false, which leaves a count of 2.
             return KARRAY_PTR(args.at(0))[0] == I(2) ? Qfalse : Qtrue;
         }); },
         "2"},
        {"first", [&] { return send(h(), "first"); }, "[1, \"a\"]"},
        {"first of empty", [&] { return send(kx_hash_new(), "first"); }, "nil"},
        {"first two", [&] { return send(h(), "first", I(2)); }, "[[1, \"a\"], [2, \"b\"]]"},
        {"first five", [&] { return send(h(), "first", I(5)); },
         "[[1, \"a\"], [2, \"b\"], [3, \"a\"]]"},
        {"select", [&] { return kxt::call_with_block(h(), "select", {}, odd_key); },
         "{1=>\"a\", 3=>\"a\"}"},
        {"reject", [&] { return kxt::call_with_block(h(), "reject", {}, odd_key); },
         "{2=>\"b\"}"},
        {"delete_if", [&] { return kxt::call_with_block(h(), "delete_if", {}, odd_key); },
         "{2=>\"b\"}"},
        {"keep_if", [&] { return kxt::call_with_block(h(), "keep_if", {}, odd_key); },
         "{1=>\"a\", 3=>\"a\"}"},
        {"reject! without change",
         [&] { return kxt::call_with_block(h(), "reject!", {}, collect(log, Qfalse)); }, "nil"},
        {"select! without change",
         [&] { return kxt::call_with_block(h(), "select!", {}, collect(log, Qtrue)); }, "nil"},
        {"delete with block for a missing key",
         [&] { return kxt::call_with_block(h(), "delete", {I(9)}, collect(log, I(0))); }, "0"},
        {"delete", [&] { return send(h(), "delete", I(2)); }, "\"b\""},
        {"merge", [&] { return send(h(), "merge", hash_of(I(3), Qnil, I(4), I(4))); },
         "{1=>\"a\", 2=>\"b\", 3=>nil, 4=>4}"},
        {"merge with block",
         [&] {
             VALUE x = h(), other = hash_of(I(2), str("c"));
             // The block runs only for keys that both Hashes have, here 2, with the key, the old
             // value and the new one. Its answer [2, "b", "c"] becomes the merged value.
             VALUE r = kxt::call_with_block(x, "merge", {other}, [](std::vector<VALUE> a) {
                 return kx_ary_new_from_values((long)a.size(), a.data());
             });
             // Counts as a use of `other` after the call, so the compiler has to keep it where the
             // collector can find it while merge runs.
             KB_GC_GUARD(other);
             return r;
         },
         "{1=>\"a\", 2=>[2, \"b\", \"c\"], 3=>\"a\"}"},
        {"sort", [&] { return send(hash_of(I(2), I(0), I(1), I(0)), "sort"); },
         "[[1, 0], [2, 0]]"},
        {"clear", [&] { return send(h(), "clear"); }, "{}"},
        {"to_hash is itself", [&] {
             VALUE x = h();
             // Compares the words, since an equal copy would print the same and slip past a text
             // check.
             return send(x, "to_hash") == x ? Qtrue : Qfalse;
         }, "true"},
    };
    for (const Case &c : cases) EXPECT_EQ(inspect(c.run()), c.text) << c.name;
}

TEST(Hash, EachYieldsPairs) {
    // One Hash serves every case. That works because `collect` answers nil: delete_if takes it as
    // false and removes nothing.
    VALUE h = hash_of(I(1), I(2), sym("k"), str("v"));
    struct Case {
        const char *method;
        const char *yielded;
    };
    // The outermost brackets are the log and the next ones the arguments of one call. So [[1, 2]]
    // means a single pair argument and [1, 2] means two arguments, the difference between each and
    // select.
    const Case cases[] = {
        {"each", "[[[1, 2]], [[:k, \"v\"]]]"},
        {"each_pair", "[[[1, 2]], [[:k, \"v\"]]]"},
        {"each_key", "[[1], [:k]]"},
        {"each_value", "[[2], [\"v\"]]"},
        {"select", "[[1, 2], [:k, \"v\"]]"},
        {"delete_if", "[[1, 2], [:k, \"v\"]]"},
    };
    for (const Case &c : cases) {
        VALUE log = kx_ary_new();
        VALUE result = kxt::call_with_block(h, c.method, {}, collect(log));
        EXPECT_EQ(inspect(log), c.yielded) << c.method;
        // True for names that begin with "each". Those answer the receiver itself; select builds a
        // new Hash and is left out of this check.
        if (std::string(c.method).rfind("each", 0) == 0) {
            EXPECT_EQ(result, h) << c.method;
        }
    }
}

TEST(Hash, DupAndCloneCopyTheTable) {
    VALUE orig = send(kx_cHash, "new", I(7));
    kx_hash_aset(orig, I(1), I(1));
    struct Case {
        const char *name;
        std::function<VALUE()> copy;
    };
    const Case cases[] = {
        {"dup", [&] { return send(orig, "dup"); }},
        {"clone", [&] { return send(orig, "clone"); }},
        {"kx_hash_dup", [&] { return kx_hash_dup(orig); }},
    };
    for (const Case &c : cases) {
        VALUE copy = c.copy();
        // Written to the copy only. If a copy shared its table with orig, the key 2 would show up
        // in the check after the loop.
        kx_hash_aset(copy, I(2), I(2));
        EXPECT_EQ(inspect(copy), "{1=>1, 2=>2}") << c.name;
        // The default has to come along with the entries: 5 is missing in the copy and still
        // answers 7.
        EXPECT_EQ(kx_hash_aref(copy, I(5)), I(7)) << c.name;
        EXPECT_EQ(kx_obj_class(copy), kx_cHash) << c.name;
    }
    EXPECT_EQ(inspect(orig), "{1=>1}");
    // clone keeps the frozen state. A dup is frozen here so that orig itself stays as it is.
    EXPECT_TRUE(OBJ_FROZEN(send(kx_hash_freeze(kx_hash_dup(orig)), "clone")));
}

int foreach_step(VALUE key, VALUE, VALUE log) {
    kx_ary_push(log, key);
    // Deletes the entry being visited and goes on with the walk. Comparing words is enough because
    // the keys are Fixnums.
    if (key == I(2)) return ST_DELETE;
    // Stops after logging 3 and keeps that entry, so with keys 1 to 4 the log is [1, 2, 3] and 4
    // is never visited.
    return key == I(3) ? ST_STOP : ST_CONTINUE;
}

VALUE convertible_to_hash(VALUE) { return hash_of(I(1), I(2)); }
// Answers something that is no Hash, to provoke the error about a to_hash with the wrong type.
VALUE wrong_to_hash(VALUE) { return I(1); }

TEST(Hash, NativeInterface) {
    VALUE h = hash_of(I(1), I(1), I(2), I(2), I(3), I(3), I(4), I(4));
    VALUE log = kx_ary_new();
    kx_hash_foreach(h, foreach_step, log);
    EXPECT_EQ(inspect(log), "[1, 2, 3]");
    EXPECT_EQ(inspect(h), "{1=>1, 3=>3, 4=>4}");
    EXPECT_EQ(kx_hash_size(h), I(3));
    // The entry count must drop with a delete, even one made from inside a foreach.
    EXPECT_EQ(kx_hash_tbl(h)->num_entries, 3u);
    EXPECT_EQ(inspect(kx_hash_values(h)), "[1, 3, 4]");
    EXPECT_EQ(kx_hash_delete(h, I(3)), I(3));
    // The first delete answered the removed value, 3. With the key gone the answer is nil, not an
    // error.
    EXPECT_EQ(kx_hash_delete(h, I(3)), Qnil);
    // lookup2 takes its own fallback, so a caller can tell a missing key from a stored nil.
    EXPECT_EQ(kx_hash_lookup2(h, I(3), sym("none")), sym("none"));
    EXPECT_EQ(kx_hash_clear(h), h);
    EXPECT_EQ(kx_hash_size(h), I(0));

    // A Hash whose class word is 0 is hidden from scripts but still works.
    VALUE hidden = kx_hash_new();
    KBASIC(hidden)->klass = 0;
    kx_hash_aset(hidden, str("f.kx"), I(1));
    EXPECT_EQ(kx_hash_aref(hidden, str("f.kx")), I(1));
    // A miss has to work as well, although there is no class here in which to look for a redefined
    // default.
    EXPECT_EQ(kx_hash_aref(hidden, str("g.kx")), Qnil);
    // The copy stays hidden too: dup carries over the class word of 0 and doesn't put in kx_cHash.
    EXPECT_EQ(KBASIC_CLASS(kx_hash_dup(hidden)), 0u);

    VALUE good = kx_define_class("HashTestConvertible", kx_cObject);
    kx_define_method(good, "to_hash", KX_METHOD_FUNC(convertible_to_hash), 0);
    VALUE bad = kx_define_class("HashTestBadConvertible", kx_cObject);
    kx_define_method(bad, "to_hash", KX_METHOD_FUNC(wrong_to_hash), 0);
    EXPECT_EQ(kx_check_hash_type(h), h);
    // An object without to_hash gives nil, so callers can use this as a test. Only a to_hash with
    // a wrong answer raises.
    EXPECT_EQ(kx_check_hash_type(I(1)), Qnil);
    EXPECT_EQ(inspect(kx_check_hash_type(send(good, "new"))), "{1=>2}");
    EXPECT_RAISES(kx_check_hash_type(send(bad, "new")), "TypeError",
                  "can't convert HashTestBadConvertible to Hash "
                  "(HashTestBadConvertible#to_hash gives Fixnum)");
    // merge accepts an object that is no Hash as long as its to_hash supplies one.
    EXPECT_EQ(inspect(send(kx_hash_new(), "merge", send(good, "new"))), "{1=>2}");
    EXPECT_EQ(send(kx_hash_new(), "==", send(good, "new")), Qfalse);
    EXPECT_RAISES(send(kx_hash_new(), "update", I(1)), "TypeError",
                  "can't convert Fixnum into Hash");
    EXPECT_RAISES(send(kx_hash_new(), "replace", Qnil), "TypeError",
                  "can't convert nil into Hash");
}

TEST(Hash, RandomOperationsAgreeWithOrderedOracle) {
    // The fixed seed gives the same sequence of operations on every run, so a failure can be
    // repeated.
    std::mt19937 rng(2024);
    VALUE h = kx_hash_new();
    // The model of the Hash in two parts: this map has the current value of each key, and the
    // vector below has the keys in the order they were first stored.
    std::map<long, long> values;
    std::vector<long> order;
    for (int i = 0; i < 20000; ++i) {
        // With 300 keys and 20000 steps, each key is on average overwritten, deleted and stored
        // again many times. Odd numbers become Fixnum keys and even ones Strings, so 7 is stored
        // as 7 and 8 as "8".
        long k = (long)(rng() % 300);
        // Half the keys are Strings, made anew each time.
        VALUE key = k % 2 ? I(k) : str(std::to_string(k));
        if (rng() % 3 == 0) {
            VALUE got = kx_hash_delete(h, key);
            // delete must answer the old value, or nil for a missing key. Testing count first
            // matters: values[k] alone would add the key to the model.
            ASSERT_EQ(got, values.count(k) ? I(values[k]) : Qnil);
            // The key leaves the order list too, so storing it again later puts it at the end, as
            // the Hash does.
            if (values.erase(k)) std::erase(order, k);
        } else {
            long v = (long)(rng() % 1000);
            kx_hash_aset(h, key, I(v));
            // Has to come before the assignment below, which creates the key in the map. After it,
            // every key would look old and never reach the order list.
            if (!values.count(k)) order.push_back(k);
            values[k] = v;
        }
    }
    VALUE keys = kx_hash_keys(h);
    // An ASSERT, because the loop below indexes the key Array by the size of the model and could
    // read past its end if the sizes differed.
    ASSERT_EQ(KARRAY_LEN(keys), (long)order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        long k = order[i];
        VALUE want = k % 2 ? I(k) : str(std::to_string(k));
        // Even keys are newly made Strings here, so they are compared by eql? and not as words.
        EXPECT_TRUE(kx_eql(KARRAY_PTR(keys)[i], want)) << i;
        EXPECT_EQ(kx_hash_lookup(h, want), I(values[k]));
    }
}

TEST(Hash, ScriptUse) {
    struct Case {
        const char *code;
        const char *result;
    };
    // A block with |k, v| takes the yielded pair apart, while |pair| gets it whole. The snippets
    // cover both, along with literals, defaults and changes made during a walk.
    const Case cases[] = {
        {"r = []; {1=>2, :a=>'b'}.each { |k, v| r << [v, k] }; r", "[[2, 1], [\"b\", :a]]"},
        {"r = []; {1=>2}.each_pair { |pair| r << pair }; r", "[[1, 2]]"},
        {"{3=>1, 1=>2}.min_by { |k, v| k }", "[1, 2]"},
        {"{1=>2, 3=>4}.map { |k, v| k + v }", "[3, 7]"},
        {"{1=>2, 3=>4}.count { |k, v| v > 2 }", "1"},
        {"h = Hash.new { |hash, k| hash[k] = k * 2 }; h[4]; h", "{4=>8}"},
        {"h = {}; h['x'] = 1; h.keys[0].frozen?", "true"},
        {"{a: 1, 'b' => [2]}", "{:a=>1, \"b\"=>[2]}"},
        {"begin; {}.fetch(:a); rescue KeyError => e; e.message; end", "\"key not found: :a\""},
        {"h = {1=>1}; begin; h.each { h[2] = 2 }; rescue RuntimeError => e; [e.message, h]; end",
         "[\"can't add a new key into hash during iteration\", {1=>1}]"},
        {"h = {1=>1, 2=>2}; h.each { |k, v| h.delete(k) }; h", "{}"},
        {"{[1, 2] => 3}[[1, 2]]", "3"},
    };
    for (const Case &c : cases) EXPECT_EQ(inspect(kxt::eval(c.code)), c.result) << c.code;
}

TEST(Hash, SurvivesCollections) {
    // The default String is held only by the Hash, so it survives only if the collector marks the
    // default as well as the entries.
    VALUE h = send(kx_cHash, "new", str("fallback"));
    // Once this loop is done, nothing but the table refers to the keys and values, so the
    // collection that follows tests how the Hash marks its entries.
    for (int i = 0; i < 500; ++i) kx_hash_aset(h, str("key" + std::to_string(i)), str(std::to_string(i)));
    kx_gc();
    for (int i = 0; i < 500; ++i) {
        // The key is a new String each time, so the lookup depends on the stored key's contents
        // being intact after the collection.
        VALUE v = kx_hash_aref(h, str("key" + std::to_string(i)));
        ASSERT_EQ(kxt::text(v), std::to_string(i));
    }
    kx_gc();
    // The stored keys are all Strings, so the Fixnum 0 is missing and the default is read.
    EXPECT_EQ(kxt::text(kx_hash_aref(h, I(0))), "fallback");
}

// The table holds its entries in one block: a hundred thousand inserts
// allocate only as the block grows, not once per entry.
TEST(Hash, EntriesCostNoAllocationEach) {
    // Runs a script with n inserts in an interpreter of its own and answers the allocation count
    // that it prints to stderr, or -1 if there is none.
    auto allocations = [](long n) {
        kxt::RunResult r = kxt::run_kestrin({"-e", "h = {}; " + std::to_string(n) + ".times { |i| h[i] = i }"}, "",
                                            {"KESTRIN_COUNT_ALLOC=1"});
        EXPECT_EQ(r.status, 0) << r.err;
        size_t at = r.err.find("allocations: ");
        // 13 is the length of "allocations: ", so the number is read from right behind it.
        return at == std::string::npos ? -1L : std::stol(r.err.substr(at + 13));
    };
    long few = allocations(10), many = allocations(100000);
    EXPECT_GT(few, 0);
    // Subtracting the small run cancels what starting the interpreter costs. The 99990 further
    // entries may add fewer than 1000 allocations, which leaves room for growing the block but not
    // for one allocation per entry.
    EXPECT_LT(many - few, 1000) << few << " for 10 entries, " << many << " for 100000";
}

}  // namespace
