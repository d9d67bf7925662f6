// ObjectSpace.count_objects_size, count_nodes and count_tdata_objects.
#include "heapscope_test_support.h"

namespace heapscope_test {
namespace {

// Calls the three ObjectSpace counters and looks up single entries in the hashes they return, a
// missing key reading as 0. The counters see the whole heap, which holds more than a test's own
// objects, so the tests compare two snapshots, set a floor, or count a class or type name of their
// own. Objects counted exactly go through keep, so none is swept before the count.
long entry(VALUE hash, VALUE key) {
    VALUE v = kx_hash_lookup(hash, key);
    return NIL_P(v) ? 0 : NUM2LONG(v);
}

// The third argument carries the address of the caller's long cast to VALUE. TOTAL is skipped, or
// the sum would come out at twice the total.
int sum_other_values_i(VALUE key, VALUE val, VALUE sum) {
    if (key != kxt::sym("TOTAL")) *reinterpret_cast<long *>(sum) += NUM2LONG(val);
    return ST_CONTINUE;
}

TEST(CountObjectsSize, TotalIsTheSumAndFloatsOwnNothing) {
    // A live Float makes the missing T_FLOAT key below meaningful: floats exist, but own no memory
    // to report.
    VALUE flt = kx_float_new(2.5);
    VALUE text = kx_str_new(nullptr, 100000);
    VALUE sizes = os("count_objects_size");
    long sum = 0;
    kx_hash_foreach(sizes, sum_other_values_i, reinterpret_cast<VALUE>(&sum));
    EXPECT_EQ(entry(sizes, kxt::sym("TOTAL")), sum);
    EXPECT_EQ(kx_hash_lookup(sizes, kxt::sym("T_FLOAT")), Qnil);
    EXPECT_GE(entry(sizes, kxt::sym("T_STRING")), 100000);
    KB_GC_GUARD(flt);
    KB_GC_GUARD(text);
}

// An explicit nil is refused too; it does not stand for a left-out argument.
TEST(Counters, RejectAnythingButAHash) {
    for (const char *counter : {"count_objects_size", "count_nodes", "count_tdata_objects"})
        for (VALUE arg : {Qnil, INT2FIX(1), kxt::eval("[]")})
            EXPECT_RAISES(os(counter, {arg}), "TypeError", "non-hash given") << counter << " " << kxt::inspect(arg);
}

// A Hash given in is filled in place; its keys that no longer occur read 0.
TEST(Counters, FillTheGivenHash) {
    for (const char *counter : {"count_objects_size", "count_nodes", "count_tdata_objects"}) {
        VALUE given = kx_hash_new();
        // Starting at 5 tells an entry reset to 0 from one that was never touched.
        kx_hash_aset(given, kxt::sym("gone"), INT2FIX(5));
        EXPECT_EQ(os(counter, {given}), given) << counter;
        EXPECT_EQ(kx_hash_lookup(given, kxt::sym("gone")), INT2FIX(0)) << counter;
        KB_GC_GUARD(given);
    }
}

TEST(CountNodes, CountsEachNamedNodeType) {
    VALUE before = os("count_nodes");
    for (int type = 0; type <= 110; ++type) node(type);
    // Type 0 is made a second time, which is why NODE_SCOPE grows by 2 and the others by 1.
    node(0);
    VALUE after = os("count_nodes");
    // Node type 106 is the end marker, and types past it are not counted.
    EXPECT_EQ(NUM2LONG(kx_hash_size(after)), 106);
    const struct {
        const char *name;
        long added;
    } cases[] = {
        {"NODE_SCOPE", 2},      {"NODE_DASGN_CURR", 1}, {"NODE_CALL", 1},     {"NODE_LIT", 1},
        {"NODE_BLOCK_PASS", 1}, {"NODE_CREF", 1},       {"NODE_ATTRASGN", 1}, {"NODE_LAMBDA", 1},
    };
    // Only the growth is compared, as nodes from elsewhere may already be on the heap.
    for (const auto &c : cases)
        EXPECT_EQ(entry(after, kxt::sym(c.name)) - entry(before, kxt::sym(c.name)), c.added) << c.name;
    KB_GC_GUARD(before);
}

const kx_data_type_t hidden_type = {
    "heapscope-test/hidden", {nullptr, KX_DEFAULT_FREE, nullptr, {nullptr, nullptr}}, nullptr, nullptr};

TEST(CountTdataObjects, CountsByClassOrHiddenTypeName) {
    VALUE klass = kx_define_class("HeapscopeCounted", kx_cObject);
    for (int i = 0; i < 3; ++i) keep(new_probe(klass, Qnil, Qnil, 0));
    // With class 0 there is no class to count under, so the key is the type's name as a Symbol.
    for (int i = 0; i < 2; ++i) keep(new_probe(0, Qnil, Qnil, 0, &hidden_type));
    // Neither a class nor a type name: these fall under unknown, where others may be too, hence
    // the floor.
    for (int i = 0; i < 2; ++i) keep(Data_Wrap_Struct(0, nullptr, nullptr, nullptr));
    VALUE counts = os("count_tdata_objects");
    EXPECT_EQ(entry(counts, klass), 3);
    EXPECT_EQ(entry(counts, kxt::sym("heapscope-test/hidden")), 2);
    EXPECT_GE(entry(counts, kxt::sym("unknown")), 2);

    VALUE given = kx_hash_new();
    // Adding to the old value would give 13 instead of 3.
    kx_hash_aset(given, klass, INT2FIX(10));
    os("count_tdata_objects", {given});
    EXPECT_EQ(entry(given, klass), 3) << "an existing entry is reset before counting";
    KB_GC_GUARD(counts);
    KB_GC_GUARD(given);
}

}  // namespace
}  // namespace heapscope_test
