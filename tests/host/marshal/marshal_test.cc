// Marshal: every kind of value round-trips, shared and recursive references
// stay shared, user hooks run in order, and damaged or hostile bytes load to
// a clear error.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hex.h"
#include "kx_test.h"
#include "script_cases.h"
#include "python_oracle.h"

namespace {

using kxt::call;
using kxt::inspect;
using kxt::str;
using kxt::text;

// Qnil stands where an IO or a depth limit could go, so the answer is the String of bytes. The
// tests of those two arguments call Marshal.dump through its method instead.
VALUE dump(VALUE v) { return kx_marshal_dump(v, Qnil); }
VALUE load(VALUE s) { return kx_marshal_load(s); }
// The bytes pass straight from dump to load, so a test that must look at them or change them calls
// the two halves itself.
VALUE round_trip(VALUE v) { return load(dump(v)); }
VALUE I(long long n) { return LL2NUM(n); }
// The bytes of a literal, NULs included.
template <size_t N> std::string B(const char (&s)[N]) { return std::string(s, N - 1); }
VALUE A(std::initializer_list<VALUE> vals) { return kx_ary_new_from_values(static_cast<long>(vals.size()), vals.begin()); }

// Collecting at every allocation makes the heavy cases quadratic: they run
// lighter there.
bool stressed() { return std::getenv("KESTRIN_GC_STRESS") != nullptr; }

// The hooks' calls, in order, as "Class#method(arg)" texts.
VALUE hook_log;

// Hands its argument back, so a dump hook can log its payload and answer it in one expression. The
// text is made by inspect at the time of the call, so what happens to the value later does not
// change the log.
VALUE log_call(const char *what, VALUE arg) {
    kx_ary_push(hook_log, kx_str_new_cstr((std::string(what) + "(" + inspect(arg) + ")").c_str()));
    return arg;
}

// Point: marshal_dump and marshal_load; initialize must not run on load.
VALUE point_init(VALUE self, VALUE x, VALUE y) {
    // The arguments are logged as one Array, so a stray call during a load would show up as an
    // extra "Point#initialize([1, 2])" entry in the log that UserHooksRunInOrder compares whole.
    log_call("Point#initialize", A({x, y}));
    kx_iv_set(self, "@x", x);
    kx_iv_set(self, "@y", y);
    return self;
}
// The [x, y] pair is the object's whole dumped form; point_load gets the same pair back and must
// read it in this order.
VALUE point_dump(VALUE self) { return log_call("Point#marshal_dump", A({kx_iv_get(self, "@x"), kx_iv_get(self, "@y")})); }
// Runs on an object that exists but has no instance variables yet, since load skips initialize;
// both must be set here from the pair.
VALUE point_load(VALUE self, VALUE data) {
    log_call("Point#marshal_load", data);
    kx_iv_set(self, "@x", kx_ary_entry(data, 0));
    kx_iv_set(self, "@y", kx_ary_entry(data, 1));
    return self;
}
// Shrinker: its marshal_dump deletes the other keys of the Hash in @owner.
VALUE shrinker_dump(VALUE self) {
    // Called while the dump is walking the very Hash in @owner, so the delete changes that Hash
    // between two of its pairs. The 0 answered is just a payload that can be dumped.
    VALUE owner = kx_iv_get(self, "@owner");
    kx_hash_delete(owner, kxt::sym("later"));
    return I(0);
}
// Token: _dump and self._load.
VALUE token_dump(VALUE self, VALUE) { return log_call("Token#_dump", kx_str_dup(kx_iv_get(self, "@text"))); }
// Unlike marshal_load this runs on the class, so there is no object yet: it must allocate one and
// return it, and what it returns is what the loaded data holds.
VALUE token_load(VALUE klass, VALUE s) {
    log_call("Token._load", s);
    VALUE obj = kx_obj_alloc(klass);
    kx_iv_set(obj, "@text", s);
    return obj;
}

// Fixture shared by all the tests below: the classes are defined once for the suite, as they are
// global constants of the runtime, while the hook log is emptied before each test. Dumps name
// classes by their constants, so the names here are part of the expected bytes and error texts
// further down.
class Marshal : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        hook_log = kx_ary_new();
        // The log is held in a static variable, so its address is registered with the collector to
        // keep the Array alive between tests.
        kx_gc_register_address(&hook_log);
        VALUE point = kx_define_class("MarshalPoint", kx_cObject);
        // The last argument is the number of parameters after self and must match the C++
        // function: 2 for point_init(self, x, y), 0 for point_dump(self).
        kx_define_method(point, "initialize", KX_METHOD_FUNC(point_init), 2);
        kx_define_method(point, "marshal_dump", KX_METHOD_FUNC(point_dump), 0);
        kx_define_method(point, "marshal_load", KX_METHOD_FUNC(point_load), 1);
        VALUE token = kx_define_class("MarshalToken", kx_cObject);
        kx_define_method(token, "_dump", KX_METHOD_FUNC(token_dump), 1);
        // _load is a singleton method since load calls it on the class named in the data, while
        // _dump is called on the object.
        kx_define_singleton_method(token, "_load", KX_METHOD_FUNC(token_load), 1);
        // Has neither marshal_load nor _load, which is what LoadErrors needs for its two "needs to
        // have method" cases.
        kx_define_class("MarshalPlain", kx_cObject);
        kx_define_method(kx_define_class("MarshalShrinker", kx_cObject), "marshal_dump", KX_METHOD_FUNC(shrinker_dump), 0);
        kx_define_class("MarshalText", kx_cString);
        kx_define_class("MarshalList", kx_cArray);
        VALUE outer = kx_define_module("MarshalOuter");
        kx_define_class_under(outer, "Inner", kx_cObject);
        // The struct is defined without a name and gets one from the constant; the dump writes
        // that name, as in "S:\x0bMarshalPair", and an unnamed class could not be dumped.
        kx_define_const(kx_cObject, "MarshalPair", kx_struct_define(nullptr, "left", "right", nullptr));
    }
    // Empties the Array in place, so hook_log keeps pointing at the one made for the suite.
    void SetUp() override { kx_ary_clear(hook_log); }
};

// Allocates without running initialize, so a MarshalToken or MarshalShrinker can be built here too
// and nothing reaches the hook log. The variables are set in list order, the order in which the
// tests expect them back.
VALUE plain(std::initializer_list<std::pair<const char *, VALUE>> ivars, const char *klass = "MarshalPlain") {
    VALUE obj = kx_obj_alloc(kxt::cls(klass));
    for (auto [name, val] : ivars) kx_iv_set(obj, name, val);
    return obj;
}

// The loop at the end round-trips whatever make returns. Where inspect would not show the point of
// a case, make does a round trip of its own and returns the answers to its questions, such as
// classes, messages or true; those answers then go through the loop's round trip as well.
TEST_F(Marshal, ValuesRoundTrip) {
    struct Case {
        const char *what;
        // A function rather than a value, so each case's objects are made only when the loop
        // reaches it.
        std::function<VALUE()> make;
        const char *want;  // inspect of the loaded value
    };
    const std::vector<Case> cases = {
        {"immediates", [] { return A({Qnil, Qtrue, Qfalse, I(0), I(-1), I(KX_FIXNUM_MAX), I(KX_FIXNUM_MIN)}); },
         "[nil, true, false, 0, -1, 4611686018427387903, -4611686018427387904]"},
        {"bignums", [] { return A({kxt::eval("2 ** 64"), kxt::eval("-(2 ** 100) + 1"), kxt::eval("2 ** 62")}); },
         "[18446744073709551616, -1267650600228229401496703205375, 4611686018427387904]"},
        {"floats", [] { return A({kx_float_new(1.5), kx_float_new(-0.0), kx_float_new(INFINITY), kx_float_new(-INFINITY), kx_float_new(1e-310)}); },
         "[1.5, -0.0, Infinity, -Infinity, 1.0e-310]"},
        {"strings and symbols", [] { return A({str("caf\xc3\xa9"), kx_str_new("", 0), kx_str_new("a\0b", 3), kxt::sym("name"), kxt::sym("name")}); },
         "[\"caf\\xC3\\xA9\", \"\", \"a\\x00b\", :name, :name]"},
        {"symbols of any bytes", [] { return kxt::eval("[\"\".to_sym, \"a\\0b\".to_sym, :+, \"a\\0b\".to_sym]"); },
         "[:\"\", :\"a\\x00b\", :+, :\"a\\x00b\"]"},
        {"hash with a default", [] {
             VALUE h = kxt::eval("{k: 1.5, \"s\" => [1, 2], 3 => nil}");
             // inspect does not show a Hash's default, so it is checked by asking for a missing
             // key. The lookup of 99 here is made before the dump and shows that the default is in
             // place; the "loaded default" case looks up its missing key in the loaded Hash and
             // expects 7.
             KHASH(h)->ifnone = str("none");
             return A({h, call(h, "[]", {I(99)})});
         },
         "[{:k=>1.5, \"s\"=>[1, 2], 3=>nil}, \"none\"]"},
        {"loaded default", [] { VALUE h = kx_hash_new(); KHASH(h)->ifnone = I(7); return call(round_trip(h), "[]", {I(1)}); }, "7"},
        {"struct", [] { return kx_struct_new(kxt::cls("MarshalPair"), I(1), str("r")); }, "#<struct MarshalPair left=1, right=\"r\">"},
        {"ranges", [] { return A({kx_range_new(I(1), I(5), 0), kx_range_new(str("a"), str("c"), 1)}); }, "[1..5, \"a\"...\"c\"]"},
        {"classes and modules", [] { return A({kx_cString, kx_mComparable, kxt::cls("MarshalOuter::Inner")}); },
         "[String, Comparable, MarshalOuter::Inner]"},
        {"exceptions keep their message, backtrace and status", [] {
             // Raised and rescued rather than just made, so that the exception has a backtrace to
             // keep.
             VALUE e = kxt::eval("begin; raise ArgumentError, \"boom\"; rescue => e; e; end");
             kx_iv_set(e, "@extra", I(1));
             VALUE back = round_trip(A({e, kxt::eval("SystemExit.new(3, \"bye\")")}));
             VALUE x = kx_ary_entry(back, 0), s = kx_ary_entry(back, 1);
             // The backtrace is compared with the original's and shows up as true, since its text
             // depends on where the script ran and cannot be written into the expected string.
             return A({call(x, "class"), call(x, "message"), kx_equal(call(x, "backtrace"), call(e, "backtrace")),
                       kx_iv_get(x, "@extra"), call(s, "status"), call(s, "message")});
         },
         "[ArgumentError, \"boom\", true, 1, 3, \"bye\"]"},
        {"plain object", [] { return call(round_trip(plain({{"@a", I(1)}, {"@b", str("x")}})), "instance_variables"); }, "[:@a, :@b]"},
        {"subclasses", [] {
             // The class is taken from a sample instance passed as the first argument; the String
             // itself is the one byte "t".
             VALUE s = kx_str_new_with_class(kx_obj_alloc(kxt::cls("MarshalText")), "t", 1);
             VALUE l = kx_obj_alloc(kxt::cls("MarshalList"));
             kx_ary_push(l, I(1));
             VALUE back = round_trip(A({s, l}));
             return A({call(kx_ary_entry(back, 0), "class"), kx_ary_entry(back, 0), call(kx_ary_entry(back, 1), "class"), kx_ary_entry(back, 1)});
         },
         "[MarshalText, \"t\", MarshalList, [1]]"},
        {"time", [] {
             // The nanoseconds must survive in full: 123456789 is not a whole number of
             // microseconds. The second Time lies before the epoch (-5 seconds plus 1 nanosecond)
             // and is in UTC, a state that == alone would not show, hence the utc? question.
             VALUE t = kx_time_nano_new(1234567890, 123456789);
             VALUE u = call(kx_time_nano_new(-5, 1), "utc");
             VALUE back = round_trip(A({t, u}));
             return A({call(kx_ary_entry(back, 0), "==", {t}), call(kx_ary_entry(back, 0), "nsec"), call(kx_ary_entry(back, 1), "utc?"),
                       call(kx_ary_entry(back, 1), "==", {u})});
         },
         "[true, 123456789, true, true]"},
    };
    // The case's name is printed on a mismatch, as the inspect text alone may not tell which case
    // it was.
    for (const auto &c : cases) EXPECT_EQ(inspect(round_trip(c.make())), c.want) << c.what;
}

TEST_F(Marshal, FloatsKeepTheirBits) {
    for (double d : {std::nan(""), -0.0, 0.1, 5e-324, 1.7976931348623157e308}) {
        // Bits are compared with memcmp, since == would reject NaN, which equals nothing, and
        // would accept 0.0 for -0.0. The list also holds the smallest subnormal, 5e-324, and the
        // largest finite double.
        double back = kx_float_value(round_trip(kx_float_new(d)));
        EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << d;
    }
}

TEST_F(Marshal, StringsKeepEncodingAndInstanceVariables) {
    // A single byte above 0x7f, so the String's meaning depends on its encoding. The same kind of
    // byte in bin stays ASCII-8BIT, so the two show that load restores the encoding from the data
    // and does not assume one.
    VALUE s = kx_str_new("\xe9", 1);
    kx_enc_associate_index(s, kx_enc_find_index("ISO-8859-1"));
    kx_iv_set(s, "@note", str("latin"));
    VALUE bin = kx_str_new("\xff", 1);
    VALUE ary = A({I(1)});
    kx_iv_set(ary, "@tag", kxt::sym("t"));
    VALUE copy = kx_ary_new();
    // The Array under test gets its variable by this copy and not by kx_iv_set, so the dump must
    // find variables that arrived that way too.
    kx_copy_generic_ivar(copy, ary);
    VALUE back = round_trip(A({s, bin, kx_usascii_str_new_cstr("a"), copy}));
    EXPECT_EQ(inspect(call(kx_ary_entry(back, 0), "encoding")), "#<Encoding:ISO-8859-1>");
    EXPECT_EQ(inspect(kx_iv_get(kx_ary_entry(back, 0), "@note")), "\"latin\"");
    EXPECT_EQ(inspect(call(kx_ary_entry(back, 1), "encoding")), "#<Encoding:ASCII-8BIT>");
    EXPECT_EQ(inspect(call(kx_ary_entry(back, 2), "encoding")), "#<Encoding:US-ASCII>");
    EXPECT_EQ(inspect(kx_iv_get(kx_ary_entry(back, 3), "@tag")), ":t");
    // An Array's instance variables are kept outside the object, marked by this flag. Load must
    // set it as well as store the variable, or code that tests the flag first would take the Array
    // to have none.
    EXPECT_TRUE(KBASIC(kx_ary_entry(back, 3))->flags & KX_FLAG_EXTERNAL_IVARS);
}

// A loaded String is made in its encoding at once: in every encoding, at
// the lengths around the bytes a String holds inline, as a value and as a
// Hash key, it answers what the same bytes given that encoding answer.
TEST_F(Marshal, LoadedStringsMatchThePlainPathInEveryEncoding) {
    // Each encoding gives three Strings: 7 bytes, 8 bytes, and the two bytes ff fe, which are not
    // valid in many encodings. They are dumped once as Array elements, which must come back
    // unfrozen, and once as Hash keys, which must come back frozen. The third answer looks each
    // key up with the original String, so hash and equality must agree with it; the last one
    // checks that the list has three Strings per encoding.
    EXPECT_EQ(kxt::script_outcome(
                  "strs = Encoding.list.flat_map { |e| ['abcdefg', 'abcdefgh', \"\\xff\\xfe\"].map { |b| b.dup.force_encoding(e) } }; "
                  "same = lambda { |x, s| x == s && x.encoding == s.encoding && x.valid_encoding? == s.valid_encoding? && "
                  "x.ascii_only? == s.ascii_only? && x.hash == s.hash && x.size == s.size }; "
                  "back = Marshal.load(Marshal.dump([strs, strs.map { |s| {s => 1} }])); "
                  "[back[0].zip(strs).all? { |x, s| same.(x, s) && !x.frozen? }, "
                  "back[1].map { |h| h.keys[0] }.zip(strs).all? { |x, s| same.(x, s) && x.frozen? }, "
                  "back[1].zip(strs).all? { |h, s| h[s] == 1 }, strs.size == 3 * Encoding.list.size]"),
              "[true, true, true, true]");
}

TEST_F(Marshal, SharedAndRecursiveReferencesStayShared) {
    VALUE s = str("shared");
    VALUE f = kx_float_new(2.5);
    VALUE ary = A({s, s, f, f});
    // The Array now holds itself at index 4, so load must have the new Array numbered before it
    // reads the elements, or this link would have nothing to point to.
    kx_ary_push(ary, ary);
    VALUE h = kx_hash_new();
    kx_hash_aset(h, I(1), h);
    VALUE obj = plain({{"@self", Qnil}, {"@list", ary}});
    // Set in a second step because the object does not exist until plain returns. The Qnil given
    // there keeps @self ahead of @list.
    kx_iv_set(obj, "@self", obj);
    VALUE back = round_trip(A({ary, h, obj}));
    VALUE a = kx_ary_entry(back, 0);
    // EXPECT_EQ on two VALUEs compares identity, not contents: two equal copies of "shared" would
    // fail here.
    EXPECT_EQ(kx_ary_entry(a, 0), kx_ary_entry(a, 1));
    EXPECT_EQ(kx_ary_entry(a, 2), kx_ary_entry(a, 3));
    EXPECT_EQ(kx_ary_entry(a, 4), a);
    VALUE hb = kx_ary_entry(back, 1);
    EXPECT_EQ(kx_hash_lookup(hb, I(1)), hb);
    VALUE ob = kx_ary_entry(back, 2);
    EXPECT_EQ(kx_iv_get(ob, "@self"), ob);
    // The Array is met first as an element of the outer Array and again inside the object, so
    // links must also reach across containers.
    EXPECT_EQ(kx_iv_get(ob, "@list"), a);
    // Guards the checks above: the loaded String has to be a new one and not the object that was
    // dumped.
    EXPECT_NE(kx_ary_entry(a, 0), s);
}

// Enough objects to grow the identity table many times, each met a second
// time in another order: every second meeting is a link to the first.
TEST_F(Marshal, ManyObjectsMetTwiceLinkBack) {
    const long n = stressed() ? 3000 : 60000;
    VALUE ary = kx_ary_new();
    // Elements 0, 3, 6 and so on are Floats and the rest Strings, so both kinds go through the
    // identity table.
    for (long i = 0; i < n; ++i) kx_ary_push(ary, i % 3 ? str(std::to_string(i)) : kx_float_new(static_cast<double>(i)));
    // 7919 is prime and divides neither 3000 nor 60000, so (k * 7919) % n visits each index
    // exactly once, in a scattered order. For n = 60000 it goes 0, 7919, 15838, and at k = 8 wraps
    // round to 3352. A new n must share no factor with 7919.
    for (long k = 0; k < n; ++k) kx_ary_push(ary, kx_ary_entry(ary, (k * 7919) % n));
    VALUE back = round_trip(ary);
    long wrong = 0;
    for (long k = 0; k < n; ++k) {
        VALUE first = kx_ary_entry(back, (k * 7919) % n);
        // Counts an element as wrong if its second meeting is a different object from the first,
        // or if the first differs in value from the original. One total is checked at the end, so
        // a broken table gives one failure and not thousands.
        wrong += kx_ary_entry(back, n + k) != first || !KTEST(kx_equal(first, kx_ary_entry(ary, (k * 7919) % n)));
    }
    EXPECT_EQ(wrong, 0);
}

// Each dump numbers only its own objects, whatever dumps ran before it on
// the thread (a larger one, one that raised midway, one inside a hook).
TEST_F(Marshal, EachDumpLinksOnlyItsOwnObjects) {
    // Script source for an Array of distinct Strings, "1" and upwards, spliced into the cases that
    // need a large dump.
    const std::string many = "(1.." + std::to_string(stressed() ? 300 : 70000) + ").map { |i| i.to_s }";
    // The first case spells the bytes in hex: "KXM" and 01, 5b02 for an Array of two, 22 for a
    // String, 3a0a and ten bytes for its encoding's name, 02 and "hi", then 4001, a link to object
    // 1. The Array is object 0, so the String is 1 however many objects the big dump numbered
    // before. In the last case a hook dumps inside a dump: "x" is in both, but the inner dump
    // writes it in full, so after the load the two are separate objects and the final answer is
    // false.
    const std::string cases[][2] = {
        {"big = " + many + "; Marshal.dump(big); s = 'hi'.force_encoding('ASCII-8BIT'); Marshal.dump([s, s]).unpack('H*')[0]",
         "\"4b584d01" "5b02" "22" "3a0a" "41534349492d38424954" "02" "6869" "4001\""},
        {"strs = " + many + "; begin; Marshal.dump(strs + [proc {}]); rescue TypeError; end; "
         "back = Marshal.load(Marshal.dump(strs)); [back == strs, back.uniq(&:object_id).size == strs.size]",
         "[true, true]"},
        {"a = 'a'; begin; Marshal.dump([a, proc {}]); rescue TypeError; end; Marshal.load(Marshal.dump([1, a]))", "[1, \"a\"]"},
        // More dumps in a row than the kept table has generations.
        {"strs = " + many + "; (1..20).all? { |k| s = strs[k]; b = Marshal.load(Marshal.dump([s, strs, s])); "
         "b[0].equal?(b[2]) && b[1][k].equal?(b[0]) && b[1].uniq(&:object_id).size == strs.size && b[1] == strs }",
         "true"},
        {"class MkNest; def initialize(o); @o = o; end; attr_reader :o; "
         "def marshal_dump; Marshal.dump(@o); end; def marshal_load(s); @o = Marshal.load(s); end; end; "
         "x = 'x'; y = 'y'; b = Marshal.load(Marshal.dump([x, MkNest.new([y, x, y]), x])); "
         "[b[0].equal?(b[2]), b[1].o[0].equal?(b[1].o[2]), b[1].o, b[1].o[1].equal?(b[0])]",
         "[true, true, [\"y\", \"x\", \"y\"], false]"},
    };
    for (const auto &c : cases) EXPECT_EQ(kxt::script_outcome(c[0]), c[1]) << c[0];
}

// A plain String read as a Hash key is made frozen and shared between the
// Hashes that repeat it; each case answers the same with a load proc, which
// takes the plain path: the loads agree, and so do the keys' and the linked
// Strings' frozenness, identity, encoding and class.
TEST_F(Marshal, HashKeysLoadAsThePlainPathDoes) {
    // Source put before each case: mk_both dumps once and loads the bytes twice, plainly and with
    // a proc that returns its argument. It answers whether the two loads are equal, whether f says
    // the same of both, and what f says of the plain one. The f part is needed because == ignores
    // frozenness and identity.
    const std::string both = "mk_both = lambda { |obj, f| b = Marshal.dump(obj); x = Marshal.load(b); "
                             "y = Marshal.load(b, proc { |v| v }); [x == y, f.(x) == f.(y), f.(x)] }; ";
    auto check = [&](std::initializer_list<kxt::ScriptCase> cases) {
        for (const kxt::ScriptCase &c : cases) EXPECT_EQ(kxt::script_outcome(both + c.code), c.expect) << c.code;
    };
    // The count 210 in the one-byte-apart case is 1 + 2 + ... + 20: a length n gives n keys, one
    // for each place of the 'b'. Each key occurs in two Hashes, and uniq brings the 420 back to
    // 210 only if no two keys were confused. The case of 600 Hashes over 300 keys keeps just the
    // first two answers, as the third would be a list of 600 Strings.
    check({
        // A frozen key shared by two Hashes and an Array: the link gives the
        // plain, unfrozen String, the keys stay frozen.
        {"k = 'key'.freeze; mk_both.([{k => 1}, {k => 2}, k], lambda { |x| "
         "[x[2].frozen?, x[0].keys[0].frozen?, x[2].equal?(x[0].keys[0]), x[1].keys[0].frozen?] })",
         "[true, true, [false, true, false, true]]"},
        {"z = 'z'.freeze; mk_both.([{z => 1}, z, z, {z => 2}], lambda { |x| [x[1].equal?(x[2]), x[1].frozen?, x[3].keys[0].frozen?] })",
         "[true, true, [true, false, true]]"},
        // The same bytes in other encodings are other keys.
        {"mk_both.([{'\\xff'.force_encoding('ASCII-8BIT') => 1}, {'\\xff'.force_encoding('ISO-8859-1') => 2}, "
         "{'\\xff'.force_encoding('ASCII-8BIT') => 3}, {'\\xff'.force_encoding('UTF-8') => 4}], "
         "lambda { |x| x.map { |h| h.keys[0].encoding.to_s } })",
         "[true, true, [\"ASCII-8BIT\", \"ISO-8859-1\", \"ASCII-8BIT\", \"UTF-8\"]]"},
        // Keys too long for the cache, the empty key, repeated keys.
        {"mk_both.([{'a' * 65 => 1, '' => 2}, {'a' * 65 => 3, '' => 4}], lambda { |x| x.map { |h| h.keys.map(&:frozen?) } })",
         "[true, true, [[true, true], [true, true]]]"},
        {"mk_both.((1..600).map { |i| {\"k#{i % 300}\" => i} }, lambda { |x| x.map { |h| h.keys[0] } })[0, 2]", "[true, true]"},
        // Keys of every length up to 20 that differ in one byte only.
        {"ks = (1..20).flat_map { |n| (0...n).map { |i| s = 'a' * n; s[i] = 'b'; s } }; "
         "mk_both.([ks.map { |k| {k => 1} }, ks.map { |k| {k => 2} }], lambda { |x| x.flatten.map(&:keys).flatten.uniq.size })",
         "[true, true, 210]"},
        // A subclass, a String with its own instance variable, a Hash as key.
        {"class MkKey < String; end; mk_both.({MkKey.new('s') => 1, 's' => 2}, lambda { |x| x.keys.map(&:class) })",
         "[true, true, [MkKey, String]]"},
        {"s = 'plain'; mk_both.([{s => 1}, s], lambda { |x| [x[1].frozen?, x[0].keys[0].frozen?] })",
         "[true, true, [false, true]]"},
        {"mk_both.({{'in' => 1} => {'in' => 2}, 'in' => 3}, lambda { |x| x.keys.map(&:class) })",
         "[true, true, [Hash, String]]"},
    });
}

TEST_F(Marshal, UserHooksRunInOrder) {
    VALUE p1 = kx_class_new_instance(2, std::vector<VALUE>{I(1), I(2)}.data(), kxt::cls("MarshalPoint"));
    VALUE t = plain({{"@text", str("tok")}}, "MarshalToken");
    // Making the Point ran initialize, which logged a call; without this the dump's log would
    // start with it.
    kx_ary_clear(hook_log);
    // The Point appears twice, but its second place is written as a link, so marshal_dump is
    // expected once in the log. Likewise marshal_load runs once, and both places hold the same
    // object.
    VALUE bytes = dump(A({p1, t, p1}));
    EXPECT_EQ(inspect(hook_log), "[\"Point#marshal_dump([1, 2])\", \"Token#_dump(\\\"tok\\\")\"]");
    kx_ary_clear(hook_log);
    VALUE back = load(bytes);
    // The whole log is compared, so this also shows that no Point#initialize ran during the load.
    EXPECT_EQ(inspect(hook_log), "[\"Point#marshal_load([1, 2])\", \"Token._load(\\\"tok\\\")\"]");
    EXPECT_EQ(kx_ary_entry(back, 0), kx_ary_entry(back, 2));
    EXPECT_EQ(inspect(kx_iv_get(kx_ary_entry(back, 0), "@y")), "2");
    EXPECT_EQ(inspect(kx_iv_get(kx_ary_entry(back, 1), "@text")), "\"tok\"");
}

// Marshal.load's proc sees every value, parts before the whole; links
// again, symbol links not; a string once its encoding is set.  The order
// below was worked out by hand from the dumped bytes.
TEST_F(Marshal, LoadProcSeesEveryValueInOrder) {
    // In the first case the second :s is missing from the list, being a Symbol link, while the
    // second "a" is there, being an object link. 2.5 and nil come before the Array that holds
    // them, and 7, the object's @x, before the object. In the next case keys are replaced as well
    // as values, so {3 => 4} loads as {30=>40}. A proc of nil means no proc; other objects are
    // sent call, so 2 fails with NoMethodError.
    kxt::check_scripts({
        {"class MpPt; def initialize; @x = 7; end; end; MpS = Struct.new(:m); a = 'a'; seen = []; "
         "Marshal.load(Marshal.dump([1, a, :s, :s, [2.5, nil], {:k => 'v'}, a, MpPt.new, MpS.new(true), 1..3, String]), "
         "proc { |o| seen << (o.is_a?(MpPt) || o.is_a?(Array) || o.is_a?(Struct) ? o.class : o); o }); seen",
         "[1, \"a\", :s, 2.5, nil, Array, :k, \"v\", {:k=>\"v\"}, \"a\", 7, MpPt, true, MpS, 1, 3, 1..3, String, Array]"},
        // The proc's answer takes the value's place.
        {"Marshal.load(Marshal.dump([1, [2, 'x'], {3 => 4}]), proc { |o| o.is_a?(Integer) ? o * 10 : o })",
         "[10, [20, \"x\"], {30=>40}]"},
        {"Marshal.load(Marshal.dump(['é'.force_encoding('UTF-8')]), proc { |o| o.is_a?(String) ? o.encoding.to_s : o })", "[\"UTF-8\"]"},
        {"Marshal.load(Marshal.dump([Complex(1, 2)]), lambda { |o| o })", "[(1+2i)]"},
        {"Marshal.load(Marshal.dump(1), nil)", "1"},
        {"Marshal.load(Marshal.dump([1]), proc { |o| raise 'stop' if o == 1; o })", "RuntimeError: stop"},
        {"Marshal.load(Marshal.dump(1), 2)", "NoMethodError: undefined method `call' for 2:Fixnum"},
    });
}

TEST_F(Marshal, NumbersOfTheNumericTowerUseTheirHooks) {
    // Rational(-3, 6) is already reduced to -1/2 when it is made, so that is the text expected
    // after the load.
    VALUE r = kxt::eval("Rational(-3, 6)"), c = kxt::eval("Complex(1, 2)");
    EXPECT_EQ(inspect(round_trip(A({r, c}))), "[(-1/2), (1+2i)]");
    // 1 second and 500000000 nanoseconds is 3/2 seconds; the loaded Time is compared with one
    // built from the Rational, so a lost fraction would show.
    EXPECT_TRUE(KTEST(call(call(kx_cTime, "at", {kxt::eval("Rational(3, 2)")}), "==", {round_trip(kx_time_nano_new(1, 500000000))})));
}

TEST_F(Marshal, RegexpsRebuildFromSourceAndOptions) {
    VALUE re = call(kxt::cls("Regexp"), "new", {str("a+b"), I(1)});
    VALUE back = round_trip(re);
    // Compared with the original's own inspect; the options are then asked for on their own as a
    // number.
    EXPECT_EQ(inspect(back), inspect(re));
    EXPECT_EQ(inspect(call(back, "options")), "1");
}

// The byte form as its header documents it, read by an independent decoder
// in python3 that prints what it finds in the language's inspect form.
TEST_F(Marshal, DocumentedFormatDecodesInPython) {
    VALUE h = kxt::eval("{k: 1.5, \"s\" => [-3, 2 ** 70, -(2 ** 65)]}");
    // A default makes the dump use the tag '}' and write the default after the pairs, which the
    // decoder prints as " default 0".
    KHASH(h)->ifnone = I(0);
    VALUE s = str("shared");
    VALUE cases[] = {
        A({Qnil, Qtrue, Qfalse, I(0), I(-1), I(300), I(KX_FIXNUM_MIN), kxt::sym("a"), kxt::sym("a"), kxt::sym("b")}),
        A({s, s, kx_float_new(-0.0), kx_float_new(1e100), kx_float_new(0.1), kx_usascii_str_new_cstr("u")}),
        h,
        A({kx_struct_new(kxt::cls("MarshalPair"), I(1), Qnil), plain({{"@a", I(1)}}), kx_cString, kx_mComparable}),
        A({kx_range_new(I(1), I(3), 1), kx_range_new(str("a"), str("b"), 0)}),
    };
    std::vector<std::string> lines;
    // One dump to a line, as hex, because the raw bytes may themselves contain a newline.
    for (VALUE v : cases) lines.push_back(kxt::hex(text(dump(v))));
    // The decoder keeps two tables, one for Symbols and one for objects, and reserves an object's
    // slot before reading its parts, so a container has a lower number than what it holds.
    // Integers come as varints in zigzag form: the bytes d8 04 give 88 + 4 * 128 = 600, an even
    // number, so the value is 600 / 2 = 300. At the end it asserts that every byte was used, so
    // trailing bytes fail the test too.
    auto got = oracle::python(std::string(oracle::kFloatText) + R"(
import sys, struct
def decode(b):
    assert b[:4] == b'KXM\x01'
    pos = [4]; syms = []; objs = []
    def byte():
        pos[0] += 1
        return b[pos[0] - 1]
    def varint():
        n = shift = 0
        while True:
            c = byte(); n |= (c & 0x7f) << shift; shift += 7
            if c < 0x80: return n
    def raw(n):
        pos[0] += n
        return b[pos[0] - n:pos[0]]
    def sym():
        t = chr(byte())
        if t == ';': return syms[varint()]
        assert t == ':'
        syms.append(raw(varint()).decode()); return syms[-1]
    def val():
        t = chr(byte())
        if t == '0': return 'nil'
        if t == 'T': return 'true'
        if t == 'F': return 'false'
        if t == 'i':
            z = varint(); return str((z >> 1) ^ -(z & 1))
        if t in ':;':
            pos[0] -= 1; return ':' + sym()
        if t == '@': return objs[varint()]
        slot = len(objs); objs.append(None)
        if t == 'l':
            sign = chr(byte()); n = int.from_bytes(raw(varint()), 'little'); r = str(-n if sign == '-' else n)
        elif t == 'f': r = rb(struct.unpack('<d', raw(8))[0])
        elif t == '"':
            enc = sym(); r = '"' + raw(varint()).decode() + '"' + ('' if enc == 'ASCII-8BIT' else '/' + enc)
        elif t == '[': r = '[' + ', '.join(val() for _ in range(varint())) + ']'
        elif t in '{}':
            r = '{' + ', '.join(val() + '=>' + val() for _ in range(varint())) + '}'
            if t == '}': r += ' default ' + val()
        elif t == 'S':
            name = sym(); r = '#<struct ' + name + ' ' + ', '.join(sym() + '=' + val() for _ in range(varint())) + '>'
        elif t == 'o':
            name = sym(); r = '#<' + name + ' ' + ', '.join(sym() + '=' + val() for _ in range(varint())) + '>'
        elif t in 'cm': r = sym()
        elif t == 'R':
            sym(); lo = val(); hi = val(); r = lo + ('...' if byte() else '..') + hi
        else: raise ValueError(t)
        objs[slot] = r
        return r
    r = val()
    assert pos[0] == len(b)
    return r
for line in open(sys.argv[1]):
    print(decode(bytes.fromhex(line.strip())))
)", lines);
    // The decoder adds an encoding only where it is not ASCII-8BIT: "shared" has none shown, while
    // the key "s" comes from script source and is UTF-8. A link prints the text of the object it
    // points to, so a shared String reads the same as two equal ones here.
    const std::vector<std::string> want = {
        "[nil, true, false, 0, -1, 300, -4611686018427387904, :a, :a, :b]",
        "[\"shared\", \"shared\", -0.0, 1.0e+100, 0.1, \"u\"/US-ASCII]",
        "{:k=>1.5, \"s\"/UTF-8=>[-3, 1180591620717411303424, -36893488147419103232]} default 0",
        "[#<struct MarshalPair left=1, right=nil>, #<MarshalPlain @a=1>, String, Comparable]",
        "[1...3, \"a\"..\"b\"]",
    };
    EXPECT_EQ(got, want);
}

// Every tag, numbers, links and Symbol links, checked byte for byte against
// the form its header documents, written out by hand (after "KXM\x01").
TEST_F(Marshal, DumpsTheDocumentedBytes) {
    // An encoding's name written out for the first time: ':', length 10, the name. Later uses in
    // the same dump are ';' and the Symbol's number. The literal is split after \x0a because a hex
    // escape takes all the hex digits that follow, and the A of ASCII would be one of them; the
    // literals below are split for the same reason.
    const std::string bin = B(":\x0a" "ASCII-8BIT");
    struct Case {
        const char *what;
        std::function<VALUE()> make;
        std::string want;
    };
    // In the first case, zigzag doubles a number that is not negative and turns a negative n into
    // -2n - 1, so 64 becomes 128 and -65 becomes 129. Both need two varint bytes, low seven bits
    // first: 80 01 and 81 01. The count after '[' is a plain varint without zigzag.
    const std::vector<Case> cases = {
        {"immediates and zigzag varints", [] { return A({Qnil, Qtrue, Qfalse, I(0), I(-1), I(64), I(300), I(-65)}); },
         B("[\x08" "0TF" "i\x00" "i\x01" "i\x80\x01" "i\xd8\x04" "i\x81\x01")},
        {"symbols and their links", [] { return A({kxt::sym("a"), kxt::sym("bc"), kxt::sym("a"), kxt::sym("bc")}); },
         B("[\x04" ":\x01" "a" ":\x02" "bc" ";\x00" ";\x01")},
        {"strings, their encodings and a link", [] {
             // s must be the same object in both places to give the link "@\x01". The other
             // Strings are separate objects, so they are written in full, and just their encodings
             // turn into links: ";\x00" for ASCII-8BIT, ";\x01" would be UTF-8.
             VALUE s = str("hi");
             VALUE u = kx_enc_associate_index(kx_str_new_cstr("\xc3\xa9"), kx_enc_find_index("UTF-8"));
             return A({s, s, kx_str_new_cstr("\xc3\xa9"), u, str("x")});
         },
         B("[\x05" "\"") + bin + B("\x02" "hi" "@\x01" "\";\x00\x02\xc3\xa9" "\":\x05" "UTF-8\x02\xc3\xa9" "\";\x00\x01x")},
        {"floats and bignums, each numbered", [] {
             // Kept in a variable so that the last element is the same Float and links back as
             // object 1. Magnitudes are little-endian: 2 ** 64 is eight zero bytes and 01, and 2
             // ** 70 is eight zero bytes and 40, as 2 ** 6 is 0x40.
             VALUE f = kx_float_new(1.5);
             return A({f, kx_float_new(-0.0), kx_float_new(INFINITY), kxt::eval("2 ** 64"), kxt::eval("-(2 ** 70)"), f});
         },
         B("[\x06" "f\x00\x00\x00\x00\x00\x00\xf8\x3f" "f\x00\x00\x00\x00\x00\x00\x00\x80" "f\x00\x00\x00\x00\x00\x00\xf0\x7f"
           "l+\x09\x00\x00\x00\x00\x00\x00\x00\x00\x01" "l-\x09\x00\x00\x00\x00\x00\x00\x00\x00\x40" "@\x01")},
        {"hashes with and without a default", [] {
             // The default 0 comes after the single pair as "i\x00", under the tag '}'; the empty
             // Hash without a default is just '{' and a count of 0.
             VALUE h = kx_hash_new();
             kx_hash_aset(h, I(1), kxt::sym("x"));
             KHASH(h)->ifnone = I(0);
             return A({h, kx_hash_new()});
         },
         B("[\x02" "}\x01" "i\x02" ":\x01x" "i\x00" "{\x00")},
        {"a struct, a range, a plain object", [] {
             // The struct writes each member's name before its value, which lets load check them
             // against the class. The Range ends in one byte, 1 here because its end is excluded.
             return A({kx_struct_new(kxt::cls("MarshalPair"), I(1), Qnil), kx_range_new(I(1), I(3), 1), plain({{"@a", I(1)}})});
         },
         B("[\x03" "S:\x0b" "MarshalPair\x02" ":\x04" "left" "i\x02" ":\x05" "right" "0"
           "R:\x05" "Range" "i\x02" "i\x06" "\x01"
           "o:\x0c" "MarshalPlain\x01" ":\x02" "@a" "i\x02")},
        {"a class and a module", [] { return A({kx_cString, kx_mComparable, kx_cString}); },
         B("[\x03" "c:\x06" "String" "m:\x0a" "Comparable" "@\x01")},
        {"a regexp", [] { return call(kxt::cls("Regexp"), "new", {kx_usascii_str_new_cstr("a+"), I(1)}); },
         B("/:\x06" "Regexp" ":\x08" "US-ASCII" "\x02" "a+" "\x01")},
        {"marshal_dump and _dump", [] {
             // The link for the second t is "@\x03": the outer Array is object 0, the Point 1, the
             // Array from its marshal_dump 2 and the token 3. So a hook's payload takes numbers of
             // its own, and the Fixnums in it take none.
             VALUE t = plain({{"@text", str("t")}}, "MarshalToken");
             return A({kx_class_new_instance(2, std::vector<VALUE>{I(1), I(2)}.data(), kxt::cls("MarshalPoint")), t, t});
         },
         B("[\x03" "U:\x0c" "MarshalPoint" "[\x02" "i\x02" "i\x04" "u:\x0c" "MarshalToken" "\"") + bin + B("\x01t" "@\x03")},
        {"a subclass and instance variables", [] {
             VALUE s = kx_str_new_with_class(kx_obj_alloc(kxt::cls("MarshalText")), "t", 1);
             VALUE v = str("v");
             // An instance variable puts 'I' before the String and the count and pairs after it.
             // The String's encoding is ";\x01" because the class name MarshalText was already
             // Symbol 0 and ASCII-8BIT became Symbol 1.
             kx_iv_set(v, "@n", I(1));
             return A({s, v});
         },
         B("[\x02" "C:\x0b" "MarshalText" "\"") + bin + B("\x01t" "I\"" ";\x01" "\x01v" "\x01" ":\x02" "@n" "i\x02")},
    };
    // Both sides are turned to hex so that a mismatch can be read, NULs and high bytes included.
    for (const auto &c : cases) EXPECT_EQ(kxt::hex(text(dump(c.make()))), kxt::hex(B("KXM\x01") + c.want)) << c.what;
}

// Pieces are written into room asked for ahead: a String of every length
// up to past the first growth of the buffer, then a Float, a Bignum, the
// largest Fixnum (its varint of nine bytes) and a second String (written in
// one piece with its encoding's link), each starting at every offset around
// that growth, keep the documented bytes.
TEST_F(Marshal, PiecesAcrossTheBuffersGrowthKeepTheirBytes) {
    // Seven bits to a byte, lowest first, with the high bit set while more follow. The cast keeps
    // the low byte: 300 gives ac, then 300 >> 7 = 2 gives 02.
    auto varint = [](size_t n) {
        std::string out;
        for (; n >= 0x80; n >>= 7) out += static_cast<char>(n | 0x80);
        return out + static_cast<char>(n);
    };
    // The bytes of the three middle values, the same for every length. The last is 2 ** 62 - 1,
    // which zigzag doubles to 2 ** 63 - 2: 63 bits, so nine groups of seven, fe first because the
    // lowest bit is 0.
    const std::string tail = B("f\x00\x00\x00\x00\x00\x00\xf8\x3f" "l+\x09\x00\x00\x00\x00\x00\x00\x00\x00\x01"
                               "i\xfe\xff\xff\xff\xff\xff\xff\xff\x7f");
    std::string wrong;
    // Each step moves what follows the first String along by one byte, or by two from 127 to 128,
    // where the length itself needs a second byte.
    for (size_t n = 0; n <= 300; ++n) {
        std::string body(n, 'p');
        // The first and last elements are made separately, though equal, so the last one is
        // written in full with an encoding link and does not become an object link.
        VALUE v = A({kx_str_new(body.data(), static_cast<long>(n)), kx_float_new(1.5), kxt::eval("2 ** 64"), I(4611686018427387903),
                     kx_str_new(body.data(), static_cast<long>(n))});
        std::string want = B("KXM\x01" "[\x05" "\":\x0a" "ASCII-8BIT") + varint(n) + body + tail + B("\";\x00") + varint(n) + body;
        // Collects the failing lengths, so one failure message shows the whole range of offsets
        // that went wrong.
        if (text(dump(v)) != want) wrong.append(" ").append(std::to_string(n));
    }
    EXPECT_EQ(wrong, "");
}

// Bignum bytes load as the value they spell (the texts are python3's
// int.from_bytes of them), in its smallest form, as the generic byte reader
// makes it: high zero bytes are dropped and what fits is a Fixnum.
TEST_F(Marshal, BignumBytesLoadInTheirSmallestForm) {
    struct Case {
        char sign;
        std::string mag;
        const char *want;
        bool fixnum;
    };
    // Magnitudes are little-endian. 0x40 in the eighth byte is 2 ** 62, one more than the largest
    // Fixnum but, negated, exactly the smallest, so the first two cases differ in fixnum. ff ff ff
    // ff 01 is 2 ** 33 - 1 = 8589934591, five bytes that fit a Fixnum, and an empty magnitude is 0
    // whatever its sign.
    const std::vector<Case> cases = {
        {'+', B("\x00\x00\x00\x00\x00\x00\x00\x40"), "4611686018427387904", false},
        {'-', B("\x00\x00\x00\x00\x00\x00\x00\x40"), "-4611686018427387904", true},
        {'+', B("\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00"), "18446744073709551616", false},
        {'-', B("\xff\xff\xff\xff\x01"), "-8589934591", true},
        {'+', B("\x05\x00\x00"), "5", true},
        {'-', "", "0", true},
        {'+', B("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11"), "5806146055028818284759215385528282317313", false},
    };
    for (const auto &c : cases) {
        std::string data = B("KXM\x01" "l");
        data += c.sign;
        // One byte is enough for the length, since a varint below 128 is the number itself; the
        // longest magnitude here has 17 bytes.
        data += static_cast<char>(c.mag.size());
        data += c.mag;
        VALUE got = load(kx_str_new(data.data(), static_cast<long>(data.size())));
        // The same bytes through the runtime's generic reader, as a second opinion beside the text
        // worked out in python3.
        VALUE plain_path = kx_big_from_bytes(reinterpret_cast<const unsigned char *>(c.mag.data()), c.mag.size(), c.sign == '-');
        EXPECT_EQ(inspect(got), c.want) << kxt::hex(data);
        EXPECT_EQ(FIXNUM_P(got), c.fixnum) << c.want;
        EXPECT_TRUE(KTEST(kx_equal(got, plain_path))) << c.want;
        // KBIGNUM_LEN reads a Bignum's own field, so it is asked for just where the value is
        // expected to be one. Equal lengths show that high zero bytes left no empty digits behind.
        if (!c.fixnum) {
            EXPECT_EQ(KBIGNUM_LEN(got), KBIGNUM_LEN(plain_path)) << c.want;
        }
    }
}

TEST_F(Marshal, DumpRefusals) {
    struct Case {
        const char *what;
        std::function<VALUE()> make;
        const char *klass, *message;
    };
    const std::vector<Case> cases = {
        {"anonymous class", [] { return kx_class_new(kx_cObject); }, "TypeError", "can't dump anonymous class "},
        {"proc", [] { return kxt::eval("proc { 1 }"); }, "TypeError", "no _dump_data is defined for class Proc"},
        {"singleton", [] {
             VALUE o = plain({});
             // Any method would do: what matters is that defining one gives the object a singleton
             // class, which a dump by class name could not restore.
             kx_define_singleton_method(o, "only_me", KX_METHOD_FUNC(point_dump), 0);
             return o;
         },
         "TypeError", "singleton can't be dumped"},
        {"default proc", [] { return kxt::eval("Hash.new { |h, k| k }"); }, "TypeError", "can't dump hash with default proc"},
        {"io", [] { return kxt::eval("STDOUT"); }, "TypeError", "can't dump IO"},
    };
    for (const auto &c : cases) {
        // Made outside the captured block, so that an error in building the value cannot pass for
        // the dump's refusal.
        VALUE v = c.make();
        std::string got = kxt::raised([&] { dump(v); });
        // Compares just the beginning, since a message may go on with text that varies, such as an
        // anonymous class's printed form. The length is class, ": " and message: for "TypeError"
        // and "can't dump IO" it is 9 + 2 + 13 = 24.
        EXPECT_EQ(got.substr(0, std::string(c.klass).size() + 2 + std::strlen(c.message)), std::string(c.klass) + ": " + c.message) << c.what;
    }
    VALUE h = kx_hash_new();
    VALUE shrinker = plain({{"@owner", h}}, "MarshalShrinker");
    // The shrinker goes in first, so its hook deletes :later before the walk gets there. The dump
    // has to notice, since it wrote the count of pairs ahead of them and the data would promise
    // one pair too many.
    kx_hash_aset(h, kxt::sym("first"), shrinker);
    kx_hash_aset(h, kxt::sym("later"), I(1));
    EXPECT_RAISES(dump(h), "RuntimeError", "hash modified during dump");
    // The value is [[1]], three levels counting the 1 itself: a limit of 1 is used up by the outer
    // Array, a limit of 3 is enough for all.
    EXPECT_RAISES(call(kxt::cls("Marshal"), "dump", {A({A({I(1)})}), I(1)}), "ArgumentError", "exceed depth limit");
    EXPECT_EQ(inspect(load(call(kxt::cls("Marshal"), "dump", {A({A({I(1)})}), I(3)}))), "[[1]]");
}

TEST_F(Marshal, LoadErrors) {
    // The size is passed on its own because the data contains NULs, at which a C string would end.
    auto bytes = [](const std::string &s) { return kx_str_new(s.data(), static_cast<long>(s.size())); };
    const std::string head("KXM\x01", 4);
    struct Case {
        std::string data;
        const char *klass, *message;
    };
    // Each entry is wrong in one way. "[\x05" "0" promises five elements and holds one; "[\x7f"
    // promises 127 and holds none, so a count must not be believed before the data bears it out.
    // The long run of ff bytes is a varint of more than 64 bits. "@\x03" and ";\x00" refer to an
    // object and a Symbol that were not read. In the struct cases first a member is missing, then
    // the second is called lef2 where the class has right.
    const std::vector<Case> cases = {
        {"", "ArgumentError", "marshal data too short"},
        {"\x04\x08[\x00", "TypeError", "incompatible marshal file format (can't be read)"},
        {std::string("KXM\x02", 4) + "0", "TypeError", "incompatible marshal file format (can't be read)\n\tformat version 1 required; 2 given"},
        {head + B("[\x05" "0"), "ArgumentError", "marshal data too short"},
        {head + B("[\x7f"), "ArgumentError", "marshal data too short"},
        {head + B("\""), "ArgumentError", "marshal data too short"},
        {head + B("X"), "ArgumentError", "dump format error (0x58)"},
        {head + B("@\x03"), "ArgumentError", "dump format error (unlinked)"},
        {head + B(";\x00"), "ArgumentError", "dump format error (bad symbol)"},
        {head + B("i\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f"), "ArgumentError", "dump format error (long too big)"},
        {head + B("o:\x07NoSuchX\x00"), "ArgumentError", "undefined class/module NoSuchX"},
        {head + B("o:\x0a" "Comparable\x00"), "ArgumentError", "Comparable does not refer to class"},
        {head + B("o:\x06String\x00"), "ArgumentError", "dump format error (String is no plain object)"},
        {head + B("o:\x0cMarshalPlain\x01:\x04" "bad" "0"), "ArgumentError", "dump format error (instance variable name)"},
        {head + B("o:\x0cMarshalPlain\x01:\x05" "mesg" "0"), "ArgumentError", "dump format error (instance variable name)"},
        {head + B("\":\x05NoEnc\x00"), "ArgumentError", "unknown encoding name - NoEnc"},
        {head + B("S:\x0bMarshalPair\x01:\x04left0"), "TypeError", "struct MarshalPair not compatible (struct size differs)"},
        {head + B("S:\x0bMarshalPair\x02:\x04left0:\x04lef20"), "TypeError", "struct MarshalPair not compatible (:lef2 for :right)"},
        {head + B("S:\x0cMarshalPlain\x00"), "TypeError", "dump format error (MarshalPlain is not a Struct)"},
        {head + B("U:\x0cMarshalPlain0"), "TypeError", "instance of MarshalPlain needs to have method `marshal_load'"},
        {head + B("u:\x0cMarshalPlain\":\x0a" "ASCII-8BIT\x00"), "TypeError", "class MarshalPlain needs to have method `_load'"},
        {head + B("I0\x00"), "ArgumentError", "dump format error (instance variables)"},
        {head + B("Ic:\x06String\x01:\x06@taint0"), "ArgumentError", "dump format error (instance variables)"},
        {head + B("C:\x0cMarshalPlain[\x00"), "ArgumentError", "dump format error (user class)"},
        {head + B("u:\x04Time\":\x0a" "ASCII-8BIT\x01x"), "TypeError", "marshaled time format differ"},
    };
    // The whole message is compared here, unlike in DumpRefusals, as these texts are fixed by the
    // data.
    for (const auto &c : cases)
        EXPECT_EQ(kxt::raised([&] { load(bytes(c.data)); }), std::string(c.klass) + ": " + c.message) << inspect(bytes(c.data));
    // An argument that is no String is treated as a source to read from, so a number is refused as
    // not being an IO.
    EXPECT_RAISES(load(I(1)), "TypeError", "instance of IO needed");
}

// A dump of every kind of value, for the damage tests.
VALUE rich_value() {
    // Used in four places below, twice in the Array, in the Point and in a plain object, so the
    // bytes contain object links that damage can redirect. Its instance variable adds the 'I'
    // form.
    VALUE s = str("text");
    kx_iv_set(s, "@iv", I(3));
    VALUE h = kxt::eval("{a: [1, 2.5, 2 ** 70], \"k\" => nil}");
    KHASH(h)->ifnone = str("d");
    VALUE p = kx_class_new_instance(2, std::vector<VALUE>{I(1), s}.data(), kxt::cls("MarshalPoint"));
    VALUE ary = A({s, s, h, kx_struct_new(kxt::cls("MarshalPair"), I(1), kxt::sym("x")), kx_range_new(I(1), I(2), 1),
                   plain({{"@a", s}}), kx_cString, kx_mComparable, p, plain({{"@text", str("t")}}, "MarshalToken"),
                   kx_time_nano_new(1, 2), kx_float_new(-0.0), kxt::sym("y")});
    // Added last, as the Array has to exist first; it puts a link to the outermost object into the
    // data.
    kx_ary_push(ary, ary);
    return ary;
}

// Accepts subclasses too. These are the classes LoadErrors expects of bad bytes; anything else, a
// NoMethodError for instance, means that damage got past the checks and was noticed only later.
bool clear_error(VALUE err) {
    return KTEST(kx_obj_is_kind_of(err, kx_eArgError)) || KTEST(kx_obj_is_kind_of(err, kx_eTypeError));
}

TEST_F(Marshal, EveryPrefixIsAClearError) {
    VALUE full = dump(rich_value());
    std::string bytes = text(full);
    // Stops one short of the full size, as the complete bytes do load. It starts at 0, so empty
    // data and a header cut short are covered as well.
    for (size_t n = 0; n < bytes.size(); ++n) {
        VALUE err = kxt::capture([&] { load(kx_str_new(bytes.data(), static_cast<long>(n))); });
        // Ends the test at the first prefix that loads, because the next line would otherwise ask
        // for the class of an error that is nil.
        ASSERT_FALSE(NIL_P(err)) << n;
        EXPECT_TRUE(clear_error(err)) << n << ": " << inspect(err);
    }
}

TEST_F(Marshal, FlippedBytesLoadOrFailCleanly) {
    std::string bytes = text(dump(rich_value()));
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round comes back on the next run.
    std::mt19937 rng(20261226);
    int failures = 0, rounds = stressed() ? 150 : 3000;
    for (int round = 0; round < rounds; ++round) {
        std::string damaged = bytes;
        // One to three bytes are hit, depending on the round. The index starts at 4 to leave the
        // header intact, since a damaged header would be refused before anything else was read.
        // The mask is 1 to 255, so a single hit does change its byte.
        for (int k = 0; k < 1 + round % 3; ++k)
            damaged[4 + rng() % (damaged.size() - 4)] ^= static_cast<char>(1 + rng() % 255);
        VALUE err = kxt::capture([&] { load(kx_str_new(damaged.data(), static_cast<long>(damaged.size()))); });
        // Damage may still spell a valid value, such as another digit in a Fixnum; loading is then
        // a correct outcome.
        if (NIL_P(err)) continue;
        ++failures;
        EXPECT_TRUE(clear_error(err)) << inspect(err);
    }
    // Keeps the test meaningful: with 3000 rounds, more than 1000 must fail, or the damage is not
    // reaching anything that load checks.
    EXPECT_GT(failures, rounds / 3);
}

TEST_F(Marshal, DeepNestingIsAStackErrorNotACrash) {
    if (stressed()) GTEST_SKIP() << "a million nested Arrays, each allocation collecting";
    std::string deep("KXM\x01", 4);
    deep += std::string(2000000, '[') ;
    std::string nested = deep;
    // Even places become '[' and odd places a count of 1, so the 2000000 bytes after the header
    // are a million Arrays of one element each. The innermost one is left without its element, so
    // a load that got to the bottom would report data too short; the stack error has to come
    // first.
    for (size_t i = 4; i < nested.size(); ++i) nested[i] = (i % 2 == 0) ? '[' : '\x01';
    // 16 is the length of "SystemStackError"; the message after it is not compared.
    EXPECT_EQ(kxt::raised([&] { load(kx_str_new(nested.data(), static_cast<long>(nested.size()))); }).substr(0, 16),
              "SystemStackError");
    VALUE ary = kx_ary_new();
    // Builds from the inside out, so making the value needs no recursion and the dump is the first
    // to go deep.
    for (int i = 0; i < 1000000; ++i) ary = A({ary});
    EXPECT_EQ(kxt::raised([&] { dump(ary); }).substr(0, 16), "SystemStackError");
}

TEST_F(Marshal, DumpsStreamThroughAnIo) {
    std::string path = kxt::temp_path("marshal_stream");
    // Opened in binary mode, here and for reading, so that no byte of the dump is translated as
    // text.
    VALUE f = call(kx_cFile, "open", {str(path), str("wb")});
    call(kxt::cls("Marshal"), "dump", {A({I(1), str("a")}), f});
    call(kxt::cls("Marshal"), "dump", {kxt::eval("{x: 2 ** 80}"), f});
    call(f, "close");
    f = call(kx_cFile, "open", {str(path), str("rb")});
    // Two dumps lie back to back in the file. Each load must read exactly its own value and leave
    // the IO at the next header; reading ahead would break the second load. The third finds no
    // bytes left and reports that as data too short.
    EXPECT_EQ(inspect(call(kxt::cls("Marshal"), "load", {f})), "[1, \"a\"]");
    EXPECT_EQ(inspect(call(kxt::cls("Marshal"), "load", {f})), "{:x=>1208925819614629174706176}");
    EXPECT_RAISES(call(kxt::cls("Marshal"), "load", {f}), "ArgumentError", "marshal data too short");
    call(f, "close");
    std::remove(path.c_str());
}

TEST_F(Marshal, LauncherRoundTripsANestedValue) {
    // Runs the program itself with a script, so the Marshal methods are reached by way of the
    // launcher and not from C++. The exit status is checked along with the output, since a failure
    // after printing would leave the text right.
    auto r = kxt::run_kestrin({"-e", "a = 1; b = 2; p Marshal.load(Marshal.dump([a, b, \"x\", {k: 1.5}]))"});
    EXPECT_EQ(r.out, "[1, 2, \"x\", {:k=>1.5}]\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
