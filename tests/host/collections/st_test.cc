// Native hash tables: insertion order, changes during walks, agreement with
// std::map over random operations, text keys, and the byte hash.
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrin.h"
#include "kestrin/internal/host_api.h"

namespace {

// Lists the keys in walk order, which the tests below compare with the expected insertion order.
// The callback cannot capture because st_foreach takes a plain function pointer, so the address of
// the result vector travels through the extra argument.
std::vector<st_data_t> keys_of(st_table *t) {
    std::vector<st_data_t> out;
    st_foreach(
        t,
        [](st_data_t k, st_data_t, st_data_t arg) {
            reinterpret_cast<std::vector<st_data_t> *>(arg)->push_back(k);
            return int(ST_CONTINUE);
        },
        reinterpret_cast<st_data_t>(&out));
    return out;
}

using Keys = std::vector<st_data_t>;

// Runs short scripts of changes on a fresh number table, then checks walk order, entry count and
// first entry. Storing k*10 as the value lets a shift or st_first be checked for handing back a
// key together with its own value.
TEST(StTable, KeepsInsertionOrderThroughChanges) {
    // Each op: +k inserts k (value k*10), -k deletes k, 0 shifts the oldest.
    struct Case {
        const char *name;
        std::vector<long> ops;
        Keys order;
    };
    const Case cases[] = {
        {"plain inserts", {+3, +1, +2}, {3, 1, 2}},
        {"replacing keeps the place", {+1, +2, +3, +1}, {1, 2, 3}},
        {"delete from the middle", {+1, +2, +3, -2}, {1, 3}},
        {"reinsert goes last", {+1, +2, +3, -1, +1}, {2, 3, 1}},
        {"delete head and tail", {+1, +2, +3, -1, -3}, {2}},
        {"shift takes the oldest", {+5, +6, +7, 0, 0}, {7}},
        {"delete everything then refill", {+1, +2, -2, -1, +4, +3}, {4, 3}},
        {"deleting a missing key", {+1, -9}, {1}},
    };
    for (const Case &c : cases) {
        st_table *t = st_init_numtable();
        for (long op : c.ops) {
            if (op > 0) st_insert(t, op, op * 10);
            else if (op < 0) {
                // The key goes in by address, so it needs a variable of its own. When the key is
                // missing, as for -9, v may stay unset, and nothing reads it here.
                st_data_t k = -op, v;
                st_delete(t, &k, &v);
            } else {
                st_data_t k, v;
                // Asserting first keeps the next check from reading k and v when the table was
                // empty.
                ASSERT_TRUE(st_shift(t, &k, &v)) << c.name;
                EXPECT_EQ(v, k * 10) << c.name;
            }
        }
        EXPECT_EQ(keys_of(t), c.order) << c.name;
        EXPECT_EQ(t->num_entries, c.order.size()) << c.name;
        st_data_t k = 0, v = 0;
        // On an empty table st_first must report failure, so the pair is looked at just for a
        // non-empty expected order.
        EXPECT_EQ(st_first(t, &k, &v), !c.order.empty()) << c.name;
        if (!c.order.empty()) {
            EXPECT_EQ(k, c.order.front()) << c.name;
            EXPECT_EQ(v, c.order.front() * 10) << c.name;
        }
        st_free_table(t);
    }
}

// Pins the return codes: insert gives 0 for a new key and 1 when it replaced a value, while lookup
// and delete give 1 for found and 0 for missing. The second insert must overwrite 70 with 71
// without adding an entry, which is why one delete empties the table.
TEST(StTable, InsertReportsPresenceAndDeleteReturnsStoredPair) {
    st_table *t = st_init_numtable();
    EXPECT_EQ(st_insert(t, 7, 70), 0);
    EXPECT_EQ(st_insert(t, 7, 71), 1);
    st_data_t v = 0;
    EXPECT_EQ(st_lookup(t, 7, &v), 1);
    EXPECT_EQ(v, 71u);
    EXPECT_EQ(st_lookup(t, 8, &v), 0);
    st_data_t k = 7;
    EXPECT_EQ(st_delete(t, &k, &v), 1);
    EXPECT_EQ(v, 71u);
    EXPECT_EQ(st_delete(t, &k, &v), 0);
    EXPECT_EQ(t->num_entries, 0u);
    st_free_table(t);
}

// A walk where the callback changes the table in some way at one key.
struct WalkCase {
    const char *name;
    // Called with the table and the current key; its result is handed back to st_foreach as the
    // walk's next step.
    int (*act)(st_table *t, st_data_t key);
    // Keys the callback should see, in order, including the one on which the walk stops.
    Keys visited;
    // Keys that should be left in the table after the walk, in order.
    Keys after;
};

// The one spare callback argument is taken by the action, so the table under test is passed
// through this global. It must be set before each walk that uses it.
st_table *g_walked;
Keys g_visited;

// Logs the key before acting, so a key that the action deletes still counts as visited. The last
// argument is the action's function pointer, carried as an integer and cast back here.
int walk_and_act(st_data_t k, st_data_t, st_data_t act) {
    g_visited.push_back(k);
    return reinterpret_cast<int (*)(st_table *, st_data_t)>(act)(g_walked, k);
}

// Appends the keys from up to but not including to; head is a copy, so the caller's list is
// unchanged.
Keys with_range(Keys head, st_data_t from, st_data_t to) {
    for (st_data_t k = from; k < to; ++k) head.push_back(k);
    return head;
}

// Deletes one key and drops the pair. st_delete gets the address of this function's own copy of
// the key, so the caller's variable cannot change.
void del(st_table *t, st_data_t key) {
    st_data_t v;
    st_delete(t, &key, &v);
}

// Each case starts from keys 1 to 5 and changes the table from inside the callback. A walk must go
// on from the right place, neither repeating nor losing live entries, and leave the table's
// counters consistent.
TEST(StTable, WalkSurvivesChangesByTheCallback) {
    const WalkCase cases[] = {
        {"ST_DELETE every even key",
         [](st_table *, st_data_t k) { return int(k % 2 ? ST_CONTINUE : ST_DELETE); },
         {1, 2, 3, 4, 5},
         {1, 3, 5}},
        {"deleting the current key itself",
         [](st_table *t, st_data_t k) {
             if (k == 2) del(t, 2);
             return int(ST_CONTINUE);
         },
         {1, 2, 3, 4, 5},
         {1, 3, 4, 5}},
        {"deleting the current key and answering ST_DELETE",
         [](st_table *t, st_data_t k) {
             // The entry is already gone when ST_DELETE is answered, so the walk must not remove
             // or count it a second time; the entry count has to end at exactly zero.
             del(t, k);
             return int(ST_DELETE);
         },
         {1, 2, 3, 4, 5},
         {}},
        {"deleting the next keys skips them",
         [](st_table *t, st_data_t k) {
             // The entry that would come next disappears while the walk stands on 2, so the step
             // onward has to skip both 3 and 4 and land on 5.
             if (k == 2) {
                 del(t, 3);
                 del(t, 4);
             }
             return int(ST_CONTINUE);
         },
         {1, 2, 5},
         {1, 2, 5}},
        {"deleting visited keys",
         [](st_table *t, st_data_t k) {
             // Entries behind the current one are removed; the walk must still reach 5 and must
             // not start over.
             if (k == 4) {
                 del(t, 1);
                 del(t, 3);
             }
             return int(ST_CONTINUE);
         },
         {1, 2, 3, 4, 5},
         {2, 4, 5}},
        {"inserted keys are visited too",
         [](st_table *t, st_data_t k) {
             // Keys 1 and 2 add 101 and 102 at the end, where the walk still reaches them. The
             // limit k < 3 keeps the new keys from adding more, without which the walk would not
             // end.
             if (k < 3) st_insert(t, k + 100, 1);
             return int(ST_CONTINUE);
         },
         {1, 2, 3, 4, 5, 101, 102},
         {1, 2, 3, 4, 5, 101, 102}},
        {"delete then reinsert the next key moves it last",
         [](st_table *t, st_data_t k) {
             // Reinserting gives 2 a new place at the tail, so it is met after 5 and once only.
             if (k == 1) {
                 del(t, 2);
                 st_insert(t, 2, 1);
             }
             return int(ST_CONTINUE);
         },
         {1, 3, 4, 5, 2},
         {1, 3, 4, 5, 2}},
        {"clearing stops the walk",
         [](st_table *t, st_data_t k) {
             // No entry is left to move on to, so the walk ends after 2 although the callback
             // asked to continue.
             if (k == 2) st_clear(t);
             return int(ST_CONTINUE);
         },
         {1, 2},
         {}},
        {"growth past many rehashes",
         [](st_table *t, st_data_t k) {
             // A hundred inserts during one callback make the table grow under the walk. The new
             // keys are then visited and deleted one at a time, leaving the first five.
             if (k == 1)
                 for (st_data_t i = 1000; i < 1100; ++i) st_insert(t, i, 1);
             if (k >= 1000) del(t, k);
             return int(k == 1099 ? ST_STOP : ST_CONTINUE);
         },
         with_range({1, 2, 3, 4, 5}, 1000, 1100),
         {1, 2, 3, 4, 5}},
        {"ST_STOP ends the walk",
         [](st_table *, st_data_t k) { return int(k == 3 ? ST_STOP : ST_CONTINUE); },
         {1, 2, 3},
         {1, 2, 3, 4, 5}},
    };
    for (const WalkCase &c : cases) {
        st_table *t = st_init_numtable();
        for (st_data_t k = 1; k <= 5; ++k) st_insert(t, k, 1);
        g_walked = t;
        g_visited.clear();
        // The action is cast to an integer for the trip through st_foreach, which needs st_data_t
        // to be wide enough for a function pointer.
        st_foreach(t, walk_and_act, reinterpret_cast<st_data_t>(c.act));
        EXPECT_EQ(g_visited, c.visited) << c.name;
        EXPECT_EQ(keys_of(t), c.after) << c.name;
        EXPECT_EQ(t->num_entries, c.after.size()) << c.name;
        // Both counters must be back at zero after the walk, also when it was stopped early or the
        // table was cleared. A leftover iter_lev would make the table look as if it were still
        // being walked.
        EXPECT_EQ(t->iter_lev, 0u) << c.name;
        EXPECT_EQ(t->num_deleted, 0u) << c.name;
        st_free_table(t);
    }
}

TEST(StTable, NestedWalksAndAnExceptionOutOfAWalk) {
    st_table *t = st_init_numtable();
    for (st_data_t k = 1; k <= 4; ++k) st_insert(t, k, 1);
    g_walked = t;
    // The inner walk deletes 3 while the outer one stands on 2.
    st_foreach(
        t,
        [](st_data_t k, st_data_t, st_data_t) {
            if (k == 2)
                st_foreach(
                    g_walked,
                    [](st_data_t k2, st_data_t, st_data_t) {
                        // This removes the very entry the outer walk would visit next. The end of
                        // the inner walk must not upset the outer one, which goes from 2 to 4.
                        return int(k2 == 3 ? ST_DELETE : ST_CONTINUE);
                    },
                    0);
            return int(ST_CONTINUE);
        },
        0);
    EXPECT_EQ(keys_of(t), (Keys{1, 2, 4}));
    EXPECT_EQ(t->num_deleted, 0u);

    EXPECT_THROW(st_foreach(
                     t,
                     [](st_data_t k, st_data_t, st_data_t) -> int {
                         // The table holds 1, 2 and 4 here. Both 1 and 2 are deleted before the
                         // throw at 2, so 4 alone should remain.
                         del(g_walked, k);
                         if (k == 2) throw std::runtime_error("out");
                         return ST_CONTINUE;
                     },
                     0),
                 std::runtime_error);
    // Leaving by an exception must undo the walk's bookkeeping just as a normal end does.
    EXPECT_EQ(t->iter_lev, 0u);
    EXPECT_EQ(t->num_deleted, 0u);
    EXPECT_EQ(keys_of(t), (Keys{4}));
    st_free_table(t);
}

// Keys equal when they agree modulo 1000; comparing deletes the stored key
// it is compared with when asked to, as a script's eql? might.
st_table *g_meddled;
// Arms a single deletion; the compare clears it on first use.
bool g_meddle;
int meddling_compare(st_data_t a, st_data_t b) {
    if (g_meddle) {
        st_data_t k = b, v;
        // The flag has to be cleared before the delete, because st_delete looks the key up and so
        // can call this compare again; left set, that would recurse without end.
        g_meddle = false;
        st_delete(g_meddled, &k, &v);
    }
    // Zero means equal, as with strcmp: 1001 and 1 both leave 1 and match.
    return a % 1000 != b % 1000;
}
// Uses the same remainder as the compare, since keys that compare equal must hash equally to be
// found.
st_index_t mod_hash(st_data_t a) { return a % 1000; }
const st_hash_type meddling_type = {meddling_compare, mod_hash};

TEST(StTable, CompareThatChangesTheTable) {
    st_table *t = st_init_table(&meddling_type);
    g_meddled = t;
    st_insert(t, 1, 10);
    st_insert(t, 2, 20);
    st_data_t v = 0;
    EXPECT_EQ(st_lookup(t, 1001, &v), 1);
    EXPECT_EQ(v, 10u);
    g_meddle = true;  // the entry found is deleted while being compared
    // The compare still answers equal for 1001 and 1, but the entry it was asked about is gone by
    // then. The lookup must notice this and report a miss, not return the deleted entry's value.
    EXPECT_EQ(st_lookup(t, 1001, &v), 0);
    EXPECT_EQ(keys_of(t), (Keys{2}));
    EXPECT_EQ(t->num_deleted, 0u);
    st_free_table(t);
}

// Keys of a few hashes only: index slots that agree on their hash part
// still hold different keys, which the compare must tell apart.
int word_compare(st_data_t a, st_data_t b) { return a != b; }
// With keys below 300, up to 43 of them share one hash, so finding a key depends on the compare.
st_index_t few_hashes(st_data_t a) { return a % 7; }
const st_hash_type few_hashes_type = {word_compare, few_hashes};

// Runs 60000 random operations on a table and on a model made of std::map, comparing results at
// each step and the full order at the end. The small key ranges hit existing keys often, while
// 100000 keys make the table grow large.
TEST(StTable, RandomOperationsAgreeWithOrderedOracle) {
    // A fixed seed makes the sequence the same on each run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    struct Case {
        const st_hash_type *type;  // null: the number table
        st_data_t key_range;
    };
    for (auto [type, key_range] : {Case{nullptr, 16}, Case{nullptr, 1000}, Case{nullptr, 100000},
                                   Case{&few_hashes_type, 16}, Case{&few_hashes_type, 300}}) {
        st_table *t = type ? st_init_table(type) : st_init_numtable();
        std::map<st_data_t, st_data_t> values;   // key -> value
        std::map<uint64_t, st_data_t> order;     // insertion serial -> key
        // This is the reverse of order; both must be updated together, or a later delete would
        // remove the wrong serial.
        std::map<st_data_t, uint64_t> serial_of; // key -> serial
        uint64_t serial = 0;
        for (int i = 0; i < 60000; ++i) {
            st_data_t k = rng() % key_range;
            st_data_t v = rng();
            // Of eight draws, two delete, one shifts, one looks up and four insert, so the table
            // tends to fill up.
            switch (rng() % 8) {
                case 0:
                case 1: {
                    st_data_t kk = k, vv;
                    int found = st_delete(t, &kk, &vv);
                    ASSERT_EQ(found, (int)values.count(k));
                    if (found) {
                        ASSERT_EQ(vv, values[k]);
                        values.erase(k);
                        // The serial must be read before its own record is erased; in the other
                        // order, operator[] would create serial 0 and the wrong key could vanish
                        // from the model.
                        order.erase(serial_of[k]);
                        serial_of.erase(k);
                    }
                    break;
                }
                case 2: {
                    st_data_t kk, vv;
                    int found = st_shift(t, &kk, &vv);
                    ASSERT_EQ(found, (int)!order.empty());
                    if (found) {
                        // Serials only grow, so the smallest one belongs to the oldest key, which
                        // is what st_shift must hand out.
                        ASSERT_EQ(kk, order.begin()->second);
                        ASSERT_EQ(vv, values[kk]);
                        values.erase(kk);
                        serial_of.erase(kk);
                        order.erase(order.begin());
                    }
                    break;
                }
                case 3: {
                    st_data_t vv;
                    ASSERT_EQ(st_lookup(t, k, &vv), (int)values.count(k));
                    if (values.count(k)) {
                        ASSERT_EQ(vv, values[k]);
                    }
                    break;
                }
                default: {
                    ASSERT_EQ(st_insert(t, k, v), (int)values.count(k));
                    // A replaced key keeps its serial and thus its place. This test must come
                    // before values[k] is assigned, since the assignment makes the key present.
                    if (!values.count(k)) {
                        serial_of[k] = serial;
                        order[serial++] = k;
                    }
                    values[k] = v;
                }
            }
        }
        ASSERT_EQ(t->num_entries, values.size());
        Keys expected;
        for (auto &[s, k] : order) expected.push_back(k);
        EXPECT_EQ(keys_of(t), expected) << key_range;
        // The copy is checked after the original has been cleared, which shows that the two share
        // no entries and that order was copied too.
        st_table *copy = st_copy(t);
        st_clear(t);
        EXPECT_EQ(t->num_entries, 0u);
        EXPECT_TRUE(keys_of(t).empty());
        EXPECT_EQ(keys_of(copy), expected) << key_range;
        for (auto &[k, v] : values) {
            st_data_t vv;
            ASSERT_TRUE(st_lookup(copy, k, &vv));
            ASSERT_EQ(vv, v);
        }
        st_free_table(copy);
        st_free_table(t);
    }
}

TEST(StTable, MemsizeGrowsWithEntries) {
    st_table *t = st_init_numtable();
    size_t empty = st_memsize(t);
    EXPECT_GE(empty, sizeof(st_table));
    size_t last = empty;
    for (st_data_t n = 1; n <= 4096; ++n) {
        // The keys are all different, so each call adds an entry.
        st_add_direct(t, n, n);
        size_t now = st_memsize(t);
        // The size must rise with every single entry, so a figure that follows just the index
        // capacity, which would stay flat between growths, fails here.
        ASSERT_GT(now, last);
        last = now;
    }
    // Every entry holds at least its key, its value and two order links.
    EXPECT_GE(last - empty, 4096 * 4 * sizeof(void *));
    st_free_table(t);
}

// Checks that text tables compare contents and not pointers. The words are string literals, so the
// stored pointers stay valid for as long as the tables use them.
TEST(StTable, TextKeys) {
    st_table *t = st_init_strtable();
    st_table *ci = st_init_strcasetable();
    const char *words[] = {"alpha", "Beta", "GAMMA", ""};
    for (const char *w : words) {
        st_insert(t, reinterpret_cast<st_data_t>(w), 1);
        st_insert(ci, reinterpret_cast<st_data_t>(w), 1);
    }
    struct Case {
        std::string probe;
        // Expected results in the case-sensitive table and in the one that ignores case.
        bool exact, caseless;
    };
    const Case cases[] = {
        {"alpha", true, true}, {"ALPHA", false, true}, {"beta", false, true},
        {"Beta", true, true},  {"gamma", false, true}, {"", true, true},
        {"alph", false, false}, {"alphas", false, false},
    };
    for (const Case &c : cases) {
        std::string copy = c.probe;  // a different pointer than the stored key
        auto key = reinterpret_cast<st_data_t>(copy.c_str());
        // A null value pointer asks whether the key is present and nothing more.
        EXPECT_EQ(st_lookup(t, key, nullptr), c.exact) << c.probe;
        EXPECT_EQ(st_lookup(ci, key, nullptr), c.caseless) << c.probe;
        st_data_t stored = 0;
        if (c.caseless) {
            ASSERT_TRUE(st_get_key(ci, key, &stored));
            EXPECT_EQ(st_strcasecmp(reinterpret_cast<const char *>(stored), copy.c_str()), 0);
            // st_get_key must give back the pointer that was stored, not echo the one used for the
            // search.
            EXPECT_NE(stored, key);
        }
    }
    st_free_table(t);
    st_free_table(ci);
}

TEST(StTable, Insert2StoresTheConvertedKeyOnlyWhenNew) {
    static std::vector<std::string> owned;
    // Reserving room keeps the vector from reallocating. Moving short strings could move their
    // characters, and the table would be left with a dangling key pointer.
    owned.reserve(8);
    auto own = [](st_data_t k) {
        owned.emplace_back(reinterpret_cast<const char *>(k));
        return reinterpret_cast<st_data_t>(owned.back().c_str());
    };
    st_table *t = st_init_strtable();
    std::string a = "key";
    EXPECT_EQ(st_insert2(t, reinterpret_cast<st_data_t>(a.c_str()), 1, own), 0);
    // The key is already there, so the value becomes 2 and the converter must not run; owned would
    // otherwise hold two strings.
    EXPECT_EQ(st_insert2(t, reinterpret_cast<st_data_t>(a.c_str()), 2, own), 1);
    EXPECT_EQ(owned.size(), 1u);
    st_data_t stored, v;
    // The literal is yet another pointer with the same text, so the search succeeds by content and
    // the stored key has to be the converted copy.
    ASSERT_TRUE(st_get_key(t, reinterpret_cast<st_data_t>("key"), &stored));
    EXPECT_EQ(stored, reinterpret_cast<st_data_t>(owned[0].c_str()));
    ASSERT_TRUE(st_lookup(t, reinterpret_cast<st_data_t>("key"), &v));
    EXPECT_EQ(v, 2u);
    st_free_table(t);
}

TEST(StTable, CaselessCompare) {
    struct Case {
        const char *a, *b;
        // SIZE_MAX stands for no limit, and such rows also run the unbounded compare. "abcX" and
        // "ABCy" are equal over 3 characters, but the fourth decides for x before y.
        size_t n;
        int sign;
    };
    // "[" and "{" are 32 apart in ASCII, just like an upper and a lower case letter, yet they must
    // not be folded together because they are not letters.
    const Case cases[] = {
        {"abc", "ABC", SIZE_MAX, 0}, {"abc", "abd", SIZE_MAX, -1}, {"b", "A", SIZE_MAX, 1},
        {"ab", "abc", SIZE_MAX, -1}, {"abcX", "ABCy", 3, 0},       {"abcX", "ABCy", 4, -1},
        {"[", "{", SIZE_MAX, -1},    {"", "", SIZE_MAX, 0},
    };
    // Reduces a result to -1, 0 or 1, as the size of the difference is not part of the check.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case &c : cases) {
        if (c.n == SIZE_MAX) {
            EXPECT_EQ(sign(st_strcasecmp(c.a, c.b)), c.sign) << c.a << c.b;
        }
        EXPECT_EQ(sign(st_strncasecmp(c.a, c.b, c.n)), c.sign) << c.a << c.b << c.n;
    }
}

TEST(StTable, ByteHashIsFnv1aAndSeedable) {
    // Published FNV-1a 64-bit vectors; seed 0 is the plain function.
    struct Case {
        std::string text;
        st_index_t hash;
    };
    const Case cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"b", 0xaf63df4c8601f1a5ULL},
        {"foobar", 0x85944171f73967e8ULL},
        {"chongo was here!\n", 0x46810940eff5f915ULL},
    };
    for (const Case &c : cases) {
        // For the empty text no byte is mixed in, so the plain function returns its starting
        // value. A seed of 1 must change the result even then.
        EXPECT_EQ(st_hash_bytes(c.text.data(), c.text.size(), 0), c.hash) << c.text;
        EXPECT_NE(st_hash_bytes(c.text.data(), c.text.size(), 1), c.hash) << c.text;
    }
}

}  // namespace
