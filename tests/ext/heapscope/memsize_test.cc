// ObjectSpace.memsize_of and memsize_of_all.
#include "heapscope_test_support.h"
#include "kestrin/re.h"

namespace heapscope_test {
namespace {

// Checks the sizes ObjectSpace reports, first for single objects and then summed over a class.
// Growing objects get a lower bound, since their buffers may hold spare room, while records with
// fixed contents get an exact size. The sums over a class are checked against memsize called on
// each instance, so they rest on the single-object tests before them. Two tests put an object into
// a state by hand, through its struct fields.
TEST(MemsizeOf, ValuesThatOwnNothingAreZero) {
    VALUE flt = kx_float_new(1.5);
    const struct {
        const char *what;
        VALUE v;
    } cases[] = {
        {"Fixnum", INT2FIX(1)}, {"nil", Qnil},   {"true", Qtrue},
        {"false", Qfalse},      {"Symbol", kxt::sym("heapscope")}, {"Float", flt},
    };
    for (const auto &c : cases) EXPECT_EQ(memsize(c.v), 0u) << c.what;
    KB_GC_GUARD(flt);
}

// Each object grows; its size must follow, with a floor from what it holds.
TEST(MemsizeOf, GrowsWithWhatTheObjectOwns) {
    // The floors count only the payload: 100 hash entries at three words each come to 2400 bytes
    // where VALUE is 8 bytes. Generic instance variables have floor 0, so for them only the growth
    // check says anything.
    const struct {
        const char *what;
        const char *make;
        const char *grow;  // receives the object as `o`
        size_t at_least;   // bytes after growing
    } cases[] = {
        {"String bytes", "'x'.dup", "o << ('a' * 5000)", 5000},
        {"Array elements", "[]", "1000.times { |i| o << i }", 1000 * sizeof(VALUE)},
        {"Hash entries", "{}", "100.times { |i| o[i] = i }", 100 * 3 * sizeof(VALUE)},
        {"object instance variables", "Object.new",
         "10.times { |i| o.instance_variable_set(\"@v#{i}\", i) }", 10 * sizeof(VALUE)},
        {"class methods", "Class.new", "20.times { |i| o.send(:define_method, \"m#{i}\") { i } }",
         sizeof(KClassExt)},
        {"generic instance variables", "'abc'.dup", "o.instance_variable_set(:@tag, 1)", 0},
    };
    for (const auto &c : cases) {
        VALUE o = kxt::eval(c.make);
        size_t before = memsize(o);
        // The step is wrapped in a lambda so that it changes this very object, passed in as o, and
        // not a fresh one.
        VALUE grow = kxt::eval(std::string("lambda { |o| ") + c.grow + " }");
        kxt::call(grow, "call", {o});
        size_t after = memsize(o);
        EXPECT_GT(after, before) << c.what;
        EXPECT_GE(after, c.at_least) << c.what;
        KB_GC_GUARD(o);
        KB_GC_GUARD(grow);
    }
}

// Records whose owned size is fixed by their contents.
TEST(MemsizeOf, ThroughTheLauncher) {
    // Takes the same method through a separate launcher process, with the extension loaded by -r.
    auto run = kxt::run_kestrin({"-r", "heapscope", "-e", "p ObjectSpace.memsize_of(\"a\" * 1000) >= 1000"});
    EXPECT_EQ(run.out, "true\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST(MemsizeOf, FixedSizesOfRecords) {
    VALUE triple = kxt::eval("Struct.new(:a, :b, :c).new(1, 2, 3)");
    VALUE big = kxt::eval("2 ** 640");  // 641 bits: 21 digits of 4 bytes
    // The 123 is simply what probe_size returns from the record; it need not match the bytes
    // allocated.
    VALUE sized = new_probe(kx_cObject, Qnil, Qnil, 123);
    VALUE plain = Data_Wrap_Struct(kx_cObject, nullptr, nullptr, nullptr);
    VALUE pattern = kx_newobj_of(kx_cObject, T_REGEXP);  // not compiled yet
    const struct {
        const char *what;
        VALUE obj;
        size_t expected;
    } cases[] = {
        {"Struct members", triple, 3 * sizeof(VALUE)},
        {"Bignum digits", big, 21 * 4},
        {"typed data: its size function", sized, 123},
        {"plain data: no size function", plain, 0},
        {"Regexp without a pattern", pattern, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(memsize(c.obj), c.expected) << c.what;
    KB_GC_GUARD(triple);
    KB_GC_GUARD(big);
    KB_GC_GUARD(sized);
    KB_GC_GUARD(plain);
    KB_GC_GUARD(pattern);
}

TEST(MemsizeOf, MatchCountsRegionOffsetsAndRecord) {
    VALUE match = kx_newobj_of(kx_cObject, T_MATCH);
    EXPECT_EQ(memsize(match), 0u) << "no match record yet";
    struct kmatch record = {};
    // The region holds two position arrays, begins and ends, of three slots each; the two
    // character offsets and the record itself are added on top.
    record.regs.allocated = 3;
    record.char_offset_num_allocated = 2;
    KMATCH(match)->kmatch = &record;
    size_t region = sizeof(OnigRegion) + 2 * 3 * sizeof(OnigPosition);
    EXPECT_EQ(memsize(match), region + 2 * sizeof(struct kmatch_offset) + sizeof(struct kmatch));
    KMATCH(match)->kmatch = nullptr;  // the record is this frame's
    KB_GC_GUARD(match);
}

TEST(MemsizeOf, UnknownTypeCodeIsABug) {
    // The threadsafe style runs the test binary afresh for the death statement, so the object with
    // the broken flags exists only in that child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            VALUE odd = new_node(0);
            KBASIC(odd)->flags = 0x10;
            memsize(odd);
        },
        "heapscope/memsize_of\\(\\): unknown data type 0x10\\(0x[0-9a-f]+\\)");
}

TEST(MemsizeOfAll, SumsTheKindOfAClass) {
    VALUE base = kx_define_class("HeapscopeSized", kx_cObject);
    VALUE sub = kx_define_class("HeapscopeSizedSub", base);
    // Three instances with four variables each and one subclass instance with two, which gives the
    // floor of 14 words below. Keeping the array keeps all four alive through the sums.
    VALUE objs = keep(kxt::eval(
        "a = (1..3).map { o = HeapscopeSized.new; 4.times { |i| o.instance_variable_set(\"@v#{i}\", i) }; o }\n"
        "s = HeapscopeSizedSub.new; s.instance_variable_set(:@x, 1); s.instance_variable_set(:@y, 2)\n"
        "a << s"));
    size_t expected = 0;
    for (long i = 0; i < KARRAY_LEN(objs); ++i) expected += memsize(KARRAY_PTR(objs)[i]);
    EXPECT_GE(expected, (3 * 4 + 2) * sizeof(VALUE));
    EXPECT_EQ((size_t)NUM2LONG(os("memsize_of_all", {base})), expected) << "subclass instances included";
    // Index 3 is the subclass instance, appended last; the base class instances must not count
    // here.
    EXPECT_EQ((size_t)NUM2LONG(os("memsize_of_all", {sub})), memsize(KARRAY_PTR(objs)[3]));
    // Without a filter the whole heap is summed, so only a floor can be given.
    EXPECT_GE((size_t)NUM2LONG(os("memsize_of_all")), expected);
    KB_GC_GUARD(base);
    KB_GC_GUARD(sub);
}

// An explicit nil is an error, although leaving the argument out is allowed.
TEST(MemsizeOfAll, AGivenFilterMustBeAClass) {
    for (VALUE filter : {Qnil, Qfalse, INT2FIX(1)})
        EXPECT_RAISES(os("memsize_of_all", {filter}), "TypeError", "class or module required")
            << kxt::inspect(filter);
}

}  // namespace
}  // namespace heapscope_test
