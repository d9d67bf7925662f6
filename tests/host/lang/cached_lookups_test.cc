// What the evaluator keeps on a node between evaluations: a String
// literal's bytes and code range, and a constant reference's value.  A
// literal still gives a fresh mutable String every time, and a kept
// constant gives way to every change that could answer differently.
#include <string>

#include "script_cases.h"

namespace {

TEST(LangCachedLookups, StringLiteralsAreFreshEachTime) {
    kxt::check_scripts({
        // Short (in the record) and long (in a buffer) bytes alike.
        {"a = []; 3.times { a << \"ab\" }; a[0] << \"x\"; [a, a[0].equal?(a[1]), a.map { |s| s.frozen? }]",
         "[[\"abx\", \"ab\", \"ab\"], false, [false, false, false]]"},
        {"def f; \"0123456789abcdef0123\"; end; s = f; s[0] = \"X\"; s << \"!\"; t = f; t.replace(\"z\"); [s, f]",
         "[\"X123456789abcdef0123!\", \"0123456789abcdef0123\"]"},
        {"a = []; 2.times { s = \"\\xffabcdefghijk\"; a << [s.encoding.to_s, s.valid_encoding?]; "
         "s.force_encoding(\"ASCII-8BIT\") }; a",
         "[[\"UTF-8\", false], [\"UTF-8\", false]]"},
        {"a = []; 2.times { s = \"h\\u00e9llo w\\u00f6rld\"; a << [s.size, s.ascii_only?]; s.setbyte(0, 0xff) }; "
         "a << \"x\\u00e9\".valid_encoding?",
         "[[11, false], [11, false], true]"},
        {"a = []; 2.times { s = \"singleton here\"; def s.tag; 1; end if a.empty?; a << s.respond_to?(:tag) }; a",
         "[true, false]"},
        {"a = []; 2.times { a << \"abc\" \"defghijkl\" }; a[0].upcase!; a", "[\"ABCDEFGHIJKL\", \"abcdefghijkl\"]"},
        {"a = []; 2.times { |i| a << \"n#{i}\" << :\"sym\" }; a", "[\"n0\", :sym, \"n1\", :sym]"},
    });
}

// The literal's code range is judged once, when it is evaluated again:
// its copies from then on do not scan their bytes.
TEST(LangCachedLookups, StringLiteralCopiesKeepTheirCodeRange) {
    kxt::eval("def lang_literal_check; \"2001-02-03T04:05:06+07:00 \\u00e9\".valid_encoding?; end; "
              "lang_literal_check; lang_literal_check");
    size_t before = kx_str_coderange_scans();
    EXPECT_EQ(kxt::eval("r = true; 50.times { r &&= lang_literal_check }; r"), Qtrue);
    EXPECT_EQ(kx_str_coderange_scans() - before, 0u);
}

// Each change to a constant, an ancestor chain or an autoload is seen by a
// reference that has already found the constant once.
TEST(LangCachedLookups, ConstantReferencesSeeEveryChange) {
    kxt::check_scripts({
        {"module M1; V = 1; def self.v; V; end; end; a = M1.v; M1.const_set(:V, 2); [a, M1.v]", "[1, 2]"},
        {"module M2; V = 1; def self.v; V; end; end; M2.v; M2.send(:remove_const, :V); M2.v",
         "NameError: uninitialized constant M2::V"},
        {"V3 = :top; module I3; V3 = :inc; end; class C3; def self.v; V3; end; end; a = C3.v; "
         "class C3; include I3; end; [a, C3.v]",
         "[:top, :inc]"},
        {"class P4; W = 1; end; class Q4 < P4; end; f = lambda { Q4::W }; a = f.call; "
         "class Q4; W = 2; end; [a, f.call]",
         "[1, 2]"},
        {"X5 = :top; module M5; def self.x; X5; end; end; a = M5.x; module M5; X5 = :inner; end; [a, M5.x]",
         "[:top, :inner]"},
        {"class R6; end; f = lambda { R6 }; a = f.call; Object.send(:remove_const, :R6); class R6; end; "
         "[a.equal?(f.call), f.call.equal?(R6)]",
         "[false, true]"},
        {"class A7; X = 1; end; class B7; X = 2; end; f = lambda { |k| k::X }; [f.call(A7), f.call(B7), f.call(A7)]",
         "[1, 2, 1]"},
        {"class C8; def self.const_missing(n); @n = (@n || 0) + 1; end; def self.get; Nope; end; end; "
         "[C8.get, C8.get, C8.const_set(:Nope, :set), C8.get]",
         "[1, 2, :set, :set]"},
        {"module M9; end; f = lambda { M9::Z }; begin; f.call; rescue NameError; end; M9.const_set(:Z, 3); f.call",
         "3"},
        {"Y10 = 1; f = lambda { ::Y10 }; a = f.call; Object.send(:remove_const, :Y10); Y10 = 2; [a, f.call]",
         "[1, 2]"},
    });
}

// An autoload registered after a reference found the name in an ancestor
// is tried by that reference.
TEST(LangCachedLookups, ConstantReferencesSeeALaterAutoload) {
    kxt::eval("class LangP11; Y = 1; end; class LangQ11 < LangP11; end; $lang_f11 = lambda { LangQ11::Y }");
    EXPECT_EQ(kxt::eval("$lang_f11.call"), INT2FIX(1));
    kx_autoload(kxt::eval("LangQ11"), kx_intern("Y"), "lang_no_such_feature_q11");
    EXPECT_EQ(kxt::script_outcome("begin; $lang_f11.call; rescue LoadError; :load_error; end"), ":load_error");
}

}  // namespace
