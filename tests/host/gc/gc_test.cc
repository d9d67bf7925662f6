// The collector: free functions of unreachable data objects run, values
// held only in native locals or registered roots survive.
#include <cstdlib>

#include "kx_test.h"
#include "script_cases.h"

namespace {

int freed = 0;
void count_free(void *) { ++freed; }

__attribute__((noinline)) void scrub_stack() {
    volatile char buf[16384];
    for (auto &c : buf) c = 0;
}

TEST(Collector, UnreachableDataObjectsAreFreed) {
    freed = 0;
    kxt::on_ended_thread([] {
        for (int i = 0; i < 100; ++i) kx_data_object_alloc(kx_cObject, &freed, nullptr, count_free);
    });
    kx_gc_start();
    EXPECT_EQ(freed, 100);
}

// The sweep frees a slot by its flags alone: heap walks skip it, and the
// objects later made in the freed slots are whole.
TEST(Collector, SweptSlotsReadAsFreeAndAreReusedWhole) {
    EXPECT_EQ(kxt::script_outcome("SweptObject = Class.new { attr_accessor :v }; SweptString = Class.new(String); 1"), "1");
    kxt::on_ended_thread([] {
        kxt::eval("200.times { |i| o = SweptObject.new; o.v = [i] * 3; SweptString.new('s' * 40).instance_variable_set(:@t, i) }");
    });
    kx_gc_start();
    EXPECT_EQ(kxt::script_outcome("[ObjectSpace.each_object(SweptObject) {}, ObjectSpace.each_object(SweptString) {}]"),
              "[0, 0]");
    EXPECT_EQ(kxt::script_outcome("a = (1..400).map { |i| SweptString.new }; "
                                     "[ObjectSpace.each_object(SweptString) {}, a.map(&:size).uniq, "
                                     "a.count { |s| s.instance_variable_get(:@t) }, SweptObject.new.v]"),
              "[400, [0], 0, nil]");
}

TEST(Collector, ValuesInNativeLocalsSurvive) {
    VALUE str = kxt::str("kept by the stack");
    VALUE ary = kx_ary_new3(1, kxt::str("kept by the array"));
    for (int i = 0; i < 3; ++i) kx_gc_start();
    EXPECT_EQ(kxt::text(str), "kept by the stack");
    EXPECT_EQ(kxt::text(kx_ary_entry(ary, 0)), "kept by the array");
    KB_GC_GUARD(str);
    KB_GC_GUARD(ary);
}

VALUE root_value = Qnil;

TEST(Collector, RegisteredRootsSurvive) {
    kx_gc_register_address(&root_value);
    root_value = kx_ary_new3(1, kxt::str("rooted"));
    scrub_stack();
    kx_gc_start();
    EXPECT_EQ(kxt::text(kx_ary_entry(root_value, 0)), "rooted");
}

struct Holder {
    VALUE held;
};
void holder_mark(void *p) { kx_gc_mark(static_cast<Holder *>(p)->held); }

TEST(Collector, MarkFunctionsKeepReferencesAlive) {
    auto *h = new Holder{Qnil};
    VALUE wrapper = kx_data_object_alloc(kx_cObject, h, holder_mark, [](void *p) { delete static_cast<Holder *>(p); });
    h->held = kx_str_new_cstr("marked");
    scrub_stack();
    for (int i = 0; i < 2; ++i) kx_gc_start();
    EXPECT_EQ(kxt::text(h->held), "marked");
    KB_GC_GUARD(wrapper);
}

// Strings, Floats and Bignums are marked where they are found, without the
// mark stack; a String that has instance variables or a class of its own
// still keeps them alive.  Each program builds many such Strings, mixed
// with plain ones of the shared class, drops every other reference, and
// reads them back after collections and a churn that reuses freed slots.
TEST(Collector, LeafObjectsKeepTheirIvarsAndClasses) {
    kxt::check_scripts({
        {"def build; a = []; 64.times { |i| s = \"s#{i}\" * 3; s.instance_variable_set(:@tag, \"t#{i}\" * 3); "
         "a << \"plain\" << s << 1.5 << (1 << 80) }; a; end; a = build; GC.start; 4000.times { \"c\" * 30 }; "
         "GC.start; a.each_slice(4).all? { |x, s, f, b| i = s[/\\d+/]; s.instance_variable_get(:@tag) == \"t#{i}\" * 3 "
         "&& x == \"plain\" && f == 1.5 && b == 1 << 80 }",
         "true"},
        {"def build; h = {}; 64.times { |i| s = \"s#{i}\"; def s.tag; \"m\" + self; end; "
         "h[\"k#{i}\"] = s; h[\"p#{i}\"] = \"plain\" }; h; end; h = build; GC.start; 4000.times { \"c\" * 30 }; "
         "GC.start; (0...64).all? { |i| h[\"k#{i}\"].tag == \"ms#{i}\" }",
         "true"},
        // A lone String with a class of its own, through two collections.
        {"def build; s = \"solo\".dup; def s.tag; \"own\"; end; [s]; end; a = build; 2.times { GC.start; "
         "4000.times { \"c\" * 30 } }; a[0].tag",
         "\"own\""},
    });
}

TEST(Collector, ScriptsCanCollectAndCount) {
    size_t before = kx_gc_count();
    kxt::call(kxt::cls("GC"), "start");
    EXPECT_GT(kx_gc_count(), before);
}

// A growing live heap is collected a number of times that grows with the
// logarithm of its size, not with its size.
TEST(Collector, HeapGrowsWithItsLiveObjects) {
    if (std::getenv("KESTRIN_GC_STRESS")) GTEST_SKIP() << "collections are forced";
    VALUE live = kx_ary_new();
    size_t before = kx_gc_count();
    for (int i = 0; i < 1000000; ++i) kx_ary_push(live, kx_float_new(i));
    EXPECT_LT(kx_gc_count() - before, 40u);  // one per 16384 objects would be 61
    KB_GC_GUARD(live);
}

}  // namespace
