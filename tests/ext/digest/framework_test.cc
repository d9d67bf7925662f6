// The digest framework, driven by toy algorithms of the test's own so that
// it is tested apart from any real hash: ToySum's digest is the byte sum as
// a 4-byte big-endian number, which is easy to work out by hand.
#include <cstring>

#include "digest.h"
#include "digest_test_support.h"

namespace {

using digest_test::call;
using digest_test::raised_class;

// Tests the digest framework through two kinds of class that compute the same byte sum. The toy
// records hand C functions and a context size to digest_define_algorithm, while PlainSum includes
// Digest::Instance and supplies update, finish and reset as methods over "@sum". SetUpTestSuite
// registers them all once, together with classes that lack a record or the primitives, and the
// tests then expect equal results and equal state rules from both kinds. Expected values are sums
// worked out by hand: "abc" is 97 + 98 + 99 = 294, or 00000126 in hex.
struct SumCtx {
    uint32_t sum;
};
void sum_init(void *ctx) { static_cast<SumCtx *>(ctx)->sum = 0; }
// Bytes count as unsigned, so "\xab" adds 171, and the sum wraps modulo 2^32. Addition ignores
// order, which lets "cba" stand for "abc" in the equality test.
void sum_update(void *ctx, const unsigned char *p, size_t n) {
    while (n--) static_cast<SumCtx *>(ctx)->sum += *p++;
}
// Writes the high byte first: 294 = 0x126 becomes 00 00 01 26. It leaves the context as it was, so
// any return to zero seen by the tests comes from a separate reset. plain_finish calls it too,
// which keeps both kinds of class byte for byte alike.
void sum_finish(void *ctx, unsigned char *out) {
    uint32_t s = static_cast<SumCtx *>(ctx)->sum;
    out[0] = (unsigned char)(s >> 24);
    out[1] = (unsigned char)(s >> 16);
    out[2] = (unsigned char)(s >> 8);
    out[3] = (unsigned char)s;
}
// The first field is the API version, then come the digest length 4 and the block length 7. As the
// two lengths differ, mixing them up would show. The framework is given the address of the record,
// which has static storage and so stays valid for the whole run.
constexpr digest_metadata_t toy_sum = {2, 4, 7, sizeof(SumCtx), sum_init, sum_update, sum_finish};
// The same functions over a much larger context: copying one into the
// other must be refused, not read past the smaller block.
constexpr digest_metadata_t toy_wide = {2, 4, 7, 512, sum_init, sum_update, sum_finish};
// Differs from toy_sum only in the version. Defining the class succeeds; the refusal is expected
// when an object is made.
constexpr digest_metadata_t toy_v3 = {3, 4, 7, sizeof(SumCtx), sum_init, sum_update, sum_finish};

// A class that includes Digest::Instance and supplies only the three
// primitives, keeping its sum in "@sum".
VALUE plain_update(VALUE self, VALUE str) {
    // "@sum" must already hold a fixnum, which plain_initialize ensures by way of plain_reset.
    long sum = FIX2LONG(kx_iv_get(self, "@sum"));
    // The loop variable is unsigned char so that bytes above 0x7f add their positive value, as in
    // sum_update.
    for (unsigned char c : kxt::text(str)) sum += c;
    kx_iv_set(self, "@sum", LONG2FIX(sum));
    // Returning the receiver is part of what the tests require of update, for this class as for
    // the record-driven one.
    return self;
}
// Reads "@sum" without changing it. Both the calls that keep the state and those that reset it
// rest on this method, so clearing the sum here would break a repeated digest.
VALUE plain_finish(VALUE self) {
    unsigned char out[4];
    SumCtx ctx{(uint32_t)FIX2LONG(kx_iv_get(self, "@sum"))};
    sum_finish(&ctx, out);
    return kx_str_new(reinterpret_cast<char *>(out), 4);
}
VALUE plain_reset(VALUE self) {
    kx_iv_set(self, "@sum", LONG2FIX(0));
    return self;
}
// Shares plain_reset so that a new object and a reset one start from the same state.
VALUE plain_initialize(VALUE self) { return plain_reset(self); }

class DigestFramework : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        kx_require("digest");
        // These calls place the classes under Digest, where the tests look them up as
        // Digest::ToySum and so on; the digest feature has to be loaded first.
        digest_define_algorithm("ToySum", &toy_sum);
        digest_define_algorithm("ToyWide", &toy_wide);
        digest_define_algorithm("ToyV3", &toy_v3);
        // ToySumChild inherits a usable record from its parent. NoRecord derives straight from the
        // abstract base and has none, so making an instance must fail.
        kx_define_class("ToySumChild", kxt::cls("Digest::ToySum"));
        kx_define_class("NoRecord", kxt::cls("Digest::Base"));

        VALUE plain = kx_define_class("PlainSum", kx_cObject);
        kx_include_module(plain, kxt::cls("Digest::Instance"));
        kx_define_method(plain, "initialize", KX_METHOD_FUNC(plain_initialize), 0);
        kx_define_method(plain, "update", KX_METHOD_FUNC(plain_update), 1);
        // finish is private, so a script cannot call it on an explicit receiver, but the
        // operations built on it must still reach it.
        kx_define_private_method(plain, "finish", KX_METHOD_FUNC(plain_finish), 0);
        kx_define_method(plain, "reset", KX_METHOD_FUNC(plain_reset), 0);

        // Supplies none of the primitives, so each call that needs one must raise an error naming
        // the one that is absent.
        VALUE bare = kx_define_class("BareInstance", kx_cObject);
        kx_include_module(bare, kxt::cls("Digest::Instance"));
    }

    static VALUE fresh(const char *klass) { return call(kxt::cls(klass), "new"); }
    static VALUE fed(const char *klass, const std::string &data) {
        VALUE d = fresh(klass);
        call(d, "update", {kxt::str(data)});
        return d;
    }
    static std::string hexdigest(VALUE d) { return kxt::text(call(d, "hexdigest")); }
};

TEST_F(DigestFramework, HexencodeGivesLowercaseUsAsciiText) {
    // The middle input is built with an explicit length because it starts with a NUL, at which a
    // plain C string would end.
    struct Case {
        std::string in, out;
    } cases[] = {{"", ""}, {std::string("\x00\xab\xff", 3), "00abff"}, {"abc", "616263"}};
    for (const auto &c : cases) {
        VALUE s = digest_test::class_call("Digest", "hexencode", c.in);
        EXPECT_EQ(kxt::text(s), c.out);
        EXPECT_EQ(kx_enc_get_index(s), KX_ENCINDEX_US_ASCII);
    }
}

// Both the record-driven class and the three-primitive class must derive
// the same operations with the same state rules.
TEST_F(DigestFramework, DerivedOperationsKeepOrResetTheStateAsDocumented) {
    for (const char *klass : {"Digest::ToySum", "PlainSum"}) {
        SCOPED_TRACE(klass);
        VALUE d = fresh(klass);
        EXPECT_EQ(call(d, "update", {kxt::str("ab")}), d);
        EXPECT_EQ(call(d, "update", {kxt::str("c")}), d);
        // Without an argument: twice the same, the state unchanged.
        EXPECT_EQ(kxt::text(call(d, "digest")), std::string("\x00\x00\x01\x26", 4));
        EXPECT_EQ(hexdigest(d), "00000126");
        EXPECT_EQ(kxt::to_s(d), "00000126");
        EXPECT_EQ(kxt::inspect(d), std::string("#<") + klass + ": 00000126>");
        // With an argument: that value alone, then reset.
        EXPECT_EQ(kxt::text(call(d, "hexdigest", {kxt::str("a")})), "00000061");
        // Had the earlier "abc" been counted in the one-argument call above, it would have
        // returned 0x126 + 0x61 = 00000187.
        EXPECT_EQ(hexdigest(d), "00000000");
        call(d, "update", {kxt::str("abc")});
        EXPECT_EQ(kxt::text(call(d, "digest", {kxt::str("b")})), std::string("\0\0\0\x62", 4));
        EXPECT_EQ(hexdigest(d), "00000000");
        // The bang forms finish and reset.
        call(d, "update", {kxt::str("abc")});
        EXPECT_EQ(kxt::text(call(d, "digest!")), std::string("\x00\x00\x01\x26", 4));
        EXPECT_EQ(hexdigest(d), "00000000");
        call(d, "update", {kxt::str("abc")});
        EXPECT_EQ(kxt::text(call(d, "hexdigest!")), "00000126");
        EXPECT_EQ(hexdigest(d), "00000000");
        // After finishing, update continues from the starting state.
        call(d, "update", {kxt::str("a")});
        EXPECT_EQ(hexdigest(d), "00000061");
        EXPECT_EQ(call(d, "reset"), d);
        EXPECT_EQ(hexdigest(d), "00000000");
        // PlainSum defines none of these three, so its answer of 4 has to come from the included
        // module.
        for (const char *m : {"digest_length", "length", "size"}) EXPECT_EQ(call(d, m), INT2FIX(4));
    }
}

TEST_F(DigestFramework, NewGivesAResetCopyAndDupCarriesThePartialState) {
    for (const char *klass : {"Digest::ToySum", "ToySumChild", "PlainSum"}) {
        SCOPED_TRACE(klass);
        VALUE d = fed(klass, "ab");
        // Called on an instance, new must give an object of the same class, also for a subclass,
        // but without the "ab" already fed.
        VALUE n = call(d, "new");
        EXPECT_EQ(kx_obj_class(n), kxt::cls(klass));
        EXPECT_EQ(hexdigest(n), "00000000");
        VALUE copy = call(d, "dup");
        call(copy, "update", {kxt::str("c")});
        // 97 + 98 = 195 = 0xc3: the "c" given to the copy must not have reached the original.
        // Feeding "c" to the original afterwards brings the two level again.
        EXPECT_EQ(hexdigest(d), "000000c3");
        EXPECT_EQ(hexdigest(copy), "00000126");
        call(d, "update", {kxt::str("c")});
        EXPECT_EQ(hexdigest(d), hexdigest(copy));
    }
}

TEST_F(DigestFramework, EqualityComparesBinaryDigestsOrHexText) {
    VALUE d = fed("Digest::ToySum", "abc");
    // Objects are compared by digest value alone, so another class or another record makes no
    // difference. A string is compared with the hex text, which is why the object's own four
    // binary bytes are unequal to it.
    struct Case {
        const char *what;
        VALUE other;
        VALUE expected;
    } cases[] = {
        {"same digest, other class", fed("PlainSum", "cba"), Qtrue},
        {"same digest, other algorithm record", fed("Digest::ToyWide", "abc"), Qtrue},
        {"other digest", fed("Digest::ToySum", "abd"), Qfalse},
        {"own hexdigest text", kxt::str("00000126"), Qtrue},
        {"own binary digest", kxt::str(std::string("\x00\x00\x01\x26", 4)), Qfalse},
    };
    for (const auto &c : cases) EXPECT_EQ(call(d, "==", {c.other}), c.expected) << c.what;
    // 00000126 has no letters and cannot show whether case matters; the single byte 0xab gives a
    // digest that can.
    VALUE lettered = fed("Digest::ToySum", "\xab");
    EXPECT_EQ(call(lettered, "==", {kxt::str("000000ab")}), Qtrue);
    EXPECT_EQ(call(lettered, "==", {kxt::str("000000AB")}), Qfalse);
    EXPECT_EQ(raised_class([&] { call(d, "==", {INT2FIX(5)}); }), "TypeError");
}

TEST_F(DigestFramework, ClassLevelOneShotDigestsAndRecordFields) {
    VALUE k = kxt::cls("Digest::ToySum");
    EXPECT_EQ(kxt::text(call(k, "digest", {kxt::str("abc")})), std::string("\x00\x00\x01\x26", 4));
    EXPECT_EQ(kxt::text(call(k, "hexdigest", {kxt::str("abc")})), "00000126");
    // The child class has no record of its own and must find its parent's.
    EXPECT_EQ(kxt::text(digest_test::class_call("ToySumChild", "hexdigest", "a")),
              "00000061");
    VALUE d = fresh("Digest::ToySum");
    EXPECT_EQ(call(d, "<<", {kxt::str("a")}), d);
    EXPECT_EQ(hexdigest(d), "00000061");
    EXPECT_EQ(call(d, "block_length"), INT2FIX(7));
}

// The class-level one-shot forms run each step through dispatch, so a step
// a subclass redefines or aliases takes part, also once the class has been
// used.  Each class digests "a" (byte sum 0x61) through both forms.
TEST_F(DigestFramework, OneShotDigestsRunTheStepsASubclassRedefines) {
    // Traces for "a": doubling the argument sums "aa" to 0xc2; a reset that feeds 'b' gives 0x62 +
    // 0x61 = 0xc3; a replaced finish or digest is returned as it stands, so 'zzzz' reads 7a7a7a7a
    // in hex. With update aliased to reset, the one data argument reaches a method that takes
    // none. Redefining self.digest must change hexdigest as well, so the hex form has to go
    // through the class's own digest.
    struct Case {
        const char *body;
        const char *expected;  // hexdigest of "a", or "Class: message" raised
    } cases[] = {
        {"", "00000061"},
        {"def update(s); super(s + s); end", "000000c2"},
        {"def reset; super; update('b'); end", "000000c3"},
        {"def finish; 'zzzz'; end", "7a7a7a7a"},
        {"def digest(s = nil); 'wxyz'; end", "7778797a"},
        {"alias_method :update, :reset", "ArgumentError: wrong number of arguments (1 for 0)"},
        {"def self.digest(s); 'wxyz'; end", "7778797a"},
        {"def initialize; raise 'made'; end", "RuntimeError: made"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        std::string name = "OneShot" + std::to_string(n++);
        kxt::eval("class " + name + " < Digest::ToySum; end");
        // The class is used once before it is changed, so anything the framework remembers from
        // this call must not hide the methods added next.
        EXPECT_EQ(kxt::text(kxt::eval(name + ".hexdigest('a')")), "00000061");
        kxt::eval("class " + name + "; " + c.body + "; end");
        // The binary form is wrapped in hexencode so that one expected text serves both.
        std::string hex = name + ".hexdigest('a')", binary = "Digest.hexencode(" + name + ".digest('a'))";
        for (const std::string &form : {hex, binary}) {
            std::string result;
            // error stays empty when nothing is raised, and result stays empty when something is,
            // so the comparison below picks whichever was set.
            std::string error = kxt::raised([&] { result = kxt::text(kxt::eval(form)); });
            EXPECT_EQ(error.empty() ? result : error, c.expected) << form;
        }
    }
    VALUE no_alloc = kx_define_class("OneShotNoAlloc", kxt::cls("Digest::ToySum"));
    EXPECT_EQ(kxt::text(call(no_alloc, "hexdigest", {kxt::str("a")})), "00000061");
    // The allocator is removed only after a successful call, so the one-shot form must look for it
    // again each time.
    kx_undef_alloc_func(no_alloc);
    EXPECT_RAISES(call(no_alloc, "hexdigest", {kxt::str("a")}), "TypeError",
                  "allocator undefined for OneShotNoAlloc");
}

TEST_F(DigestFramework, ErrorsCarryTheSystemsMessages) {
    VALUE base = kxt::cls("Digest::Base");
    VALUE toy = kxt::cls("Digest::ToySum");
    // Each expected text is the exception's class and message joined by a colon. In digest('a',
    // nil) the first argument is the data and the rest goes to initialize, hence "1 for 0". The
    // error for << names update, since << without a definition of its own falls back to it.
    struct Case {
        const char *what;
        std::function<void()> fn;
        const char *expected;
    } cases[] = {
        {"abstract base", [&] { call(base, "new"); },
         "NotImplementedError: Digest::Base is an abstract class"},
        {"subclass without a record", [&] { call(kxt::cls("NoRecord"), "new"); },
         "RuntimeError: Digest::Base cannot be directly inherited in Kestrin"},
        {"record of another version", [&] { call(kxt::cls("Digest::ToyV3"), "new"); },
         "RuntimeError: Incompatible digest API version"},
        {"class digest without data", [&] { call(toy, "digest"); }, "ArgumentError: no data given"},
        {"class hexdigest without data", [&] { call(kxt::cls("Digest::Class"), "hexdigest"); },
         "ArgumentError: no data given"},
        {"extra argument reaches initialize", [&] { call(toy, "digest", {kxt::str("a"), Qnil}); },
         "ArgumentError: wrong number of arguments (1 for 0)"},
        {"block_length not supplied", [&] { call(fresh("PlainSum"), "block_length"); },
         "RuntimeError: PlainSum does not implement block_length()"},
        {"update not supplied", [&] { call(fresh("BareInstance"), "update", {kxt::str("")}); },
         "RuntimeError: BareInstance does not implement update()"},
        {"<< not supplied", [&] { call(fresh("BareInstance"), "<<", {kxt::str("")}); },
         "RuntimeError: BareInstance does not implement update()"},
        {"finish not supplied", [&] { call(fresh("BareInstance"), "digest!"); },
         "RuntimeError: BareInstance does not implement finish()"},
        {"reset not supplied", [&] { call(fresh("BareInstance"), "reset"); },
         "RuntimeError: BareInstance does not implement reset()"},
    };
    for (const auto &c : cases) EXPECT_EQ(kxt::raised(c.fn), c.expected) << c.what;
}

TEST_F(DigestFramework, ConversionErrorsAreTheInterpretersTypeErrors) {
    // Starts with a nonzero sum, so that the zero checked at the end proves a reset: without one
    // the digest would still be 00000126.
    VALUE d = fed("Digest::ToySum", "abc");
    std::function<void()> cases[] = {
        [&] { call(d, "digest", {Qnil}); },
        [&] { call(d, "update", {INT2FIX(1)}); },
        [&] { call(kxt::cls("Digest"), "hexencode", {INT2FIX(1)}); },
        [&] { call(kxt::cls("Digest::ToySum"), "digest", {Qnil}); },
    };
    for (const auto &fn : cases) EXPECT_EQ(raised_class(fn), "TypeError");
    // A failing update inside digest(arg) still leaves the object reset.
    EXPECT_EQ(hexdigest(d), "00000000");
}

// Copying a context is sound only between objects driven by one record.
TEST_F(DigestFramework, InitializeCopyRefusesSourcesOfAnotherKind) {
    VALUE small = fed("Digest::ToySum", "abc");
    VALUE wide = fed("Digest::ToyWide", "abc");
    // A data object without a digest record behind it, so being a data object must not be enough
    // to be accepted as a source.
    VALUE data = kx_data_object_alloc(kx_cObject, nullptr, nullptr, nullptr);
    EXPECT_RAISES(call(wide, "initialize_copy", {small}), "TypeError",
                  "wrong argument type Digest::ToySum (expected Digest::ToyWide)");
    EXPECT_RAISES(call(small, "initialize_copy", {wide}), "TypeError",
                  "wrong argument type Digest::ToyWide (expected Digest::ToySum)");
    for (VALUE source : {data, kxt::str("abc"), fed("PlainSum", "abc")})
        EXPECT_EQ(raised_class([&] { call(small, "initialize_copy", {source}); }), "TypeError");

    // Same record, other class (a subclass): copied.
    VALUE child = fresh("ToySumChild");
    // The child shares its parent's record, so the contexts have the same layout; the call returns
    // the receiver, which now holds the sum of "abc".
    EXPECT_EQ(call(child, "initialize_copy", {small}), child);
    EXPECT_EQ(hexdigest(child), "00000126");
    // Copying an object onto itself is allowed and returns it.
    EXPECT_EQ(call(small, "initialize_copy", {small}), small);

    // The source is a valid one, so only the frozen receiver can cause the error. The kind_of test
    // accepts RuntimeError or a subclass of it, and fails if nothing was raised, as err is then
    // nil.
    VALUE frozen = kx_obj_freeze(fresh("Digest::ToySum"));
    VALUE err = kxt::capture([&] { call(frozen, "initialize_copy", {small}); });
    EXPECT_TRUE(KTEST(kx_obj_is_kind_of(err, kx_eRuntimeError)));
}

}  // namespace
