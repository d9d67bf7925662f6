// Call sites' remembered lookups: a site sees every change that alters
// what its name finds, and a class made where a collected one lived is
// never taken for it.  (Calls by name from C: core/method_cache_test.cc.)
#include "kx_test.h"
#include "script_cases.h"

namespace {

// Each script calls through one site (t) before and after a change; the
// values show which method each call ran.
TEST(CallCache, CallSitesSeeEveryChangeToLookup) {
    kxt::check_scripts({
        {"class CcDef; def v; 1; end; end; def t1(o); o.v; end; o = CcDef.new; r = [t1(o), t1(o)];"
         " class CcDef; def v; 2; end; end; r << t1(o)",
         "[1, 1, 2]"},
        {"class CcDm; def v; 1; end; end; def t2(o); o.v; end; o = CcDm.new; r = [];"
         " 3.times { |i| r << t2(o); CcDm.send(:define_method, :v) { i + 10 } }; r",
         "[1, 10, 11]"},
        {"class CcUp; def v; :up; end; end; class CcRm < CcUp; def v; :own; end; end;"
         " def t3(o); o.v; end; o = CcRm.new; r = [t3(o)]; class CcRm; remove_method :v; end; r << t3(o)",
         "[:own, :up]"},
        {"class CcUd; def v; 1; end; end; def t4(o); o.v; end; o = CcUd.new; r = [t4(o)];"
         " class CcUd; undef_method :v; end; r << (t4(o) rescue $!.class)",
         "[1, NoMethodError]"},
        {"class CcInc; def w; 1; end; end; class CcIncSub < CcInc; end; module CcIncM; def w; 2; end; end;"
         " def t5(o); o.w; end; o = CcIncSub.new; r = [t5(o)]; class CcIncSub; include CcIncM; end; r << t5(o)",
         "[1, 2]"},
        {"class CcExt; def w; 1; end; end; module CcExtM; def w; 3; end; end; def t6(o); o.w; end;"
         " o = CcExt.new; r = [t6(o)]; o.extend(CcExtM); r << t6(o) << t6(CcExt.new)",
         "[1, 3, 1]"},
        {"class CcSing; def w; 1; end; end; def t7(o); o.w; end; o = CcSing.new; r = [t7(o)];"
         " def o.w; 4; end; r << t7(o) << t7(CcSing.new)",
         "[1, 4, 1]"},
        {"class CcAl; def a; 1; end; def b; 0; end; end; def t8(o); o.b; end; o = CcAl.new; r = [t8(o)];"
         " class CcAl; alias_method :b, :a; end; r << t8(o)",
         "[0, 1]"},
        {"class CcVis; def v; 1; end; end; def t9(o); o.v; end; o = CcVis.new; r = [t9(o)];"
         " class CcVis; private :v; end; r << (t9(o) rescue $!.class);"
         " class CcVis; public :v; end; r << t9(o)",
         "[1, NoMethodError, 1]"},
        {"class CcMm; def method_missing(n, *a); :missing; end; end; def t10(o); o.v; end; o = CcMm.new;"
         " r = [t10(o)]; class CcMm; def v; :found; end; end; r << t10(o)",
         "[:missing, :found]"},
        {"def t11(x); x.cc_num; end; r = [(t11(1) rescue $!.class)];"
         " class Integer; def cc_num; :int; end; end; r << t11(1)",
         "[NoMethodError, :int]"},
        // The operator call sites keep their small-integer shortcut and still
        // see a redefinition in a subclass.
        {"class CcOp; def +(o); :plus; end; end; def t12(a, b); a + b; end; [t12(1, 2), t12(CcOp.new, 1)]",
         "[3, :plus]"},
    });
}

VALUE answer_native(VALUE) { return ID2SYM(kx_intern("native")); }

// A call site that has run sees a method a module then defines from C.
TEST(CallCache, CallSitesSeeMethodsDefinedFromC) {
    VALUE r = kxt::eval("class CcCUp; def v; :up; end; end; class CcC < CcCUp; end;"
                        " def tc(o); o.v; end; $cc_o = CcC.new; [tc($cc_o), tc($cc_o)]");
    ASSERT_EQ(kxt::inspect(r), "[:up, :up]");
    kx_define_method(kx_const_get(kx_cObject, kx_intern("CcC")), "v", KX_METHOD_FUNC(answer_native), 0);
    EXPECT_EQ(kxt::inspect(kxt::eval("[tc($cc_o), tc(CcCUp.new)]")), "[:native, :up]");
}

// A call through a site's remembered method binds arguments as a call by
// send does (which looks up afresh): optional ones, a rest, a splat, a
// block pass, and the exact arity errors of script and native methods.
TEST(CallCache, RememberedCallsBindAsSendDoes) {
    kxt::check_scripts({
        {"def ce1(a, b = 2, *r, &k); [a, b, r, k && k.call]; end;"
         " x = [ce1(1), ce1(1, 3, 4, 5) { 6 }, ce1(1, *[7, 8], &proc { 9 })];"
         " y = [send(:ce1, 1), send(:ce1, 1, 3, 4, 5) { 6 }, send(:ce1, 1, *[7, 8], &proc { 9 })]; [x == y, x]",
         "[true, [[1, 2, [], nil], [1, 3, [4, 5], 6], [1, 7, [8], 9]]]"},
        {"def ce2(a, b); end; def ce3(a, b = 1); end;"
         " 2.times.map { [(ce2(1) rescue $!.message), (send(:ce2, 1, 2, 3) rescue $!.message),"
         " (ce3 rescue $!.message), (ce3(1, 2, 3) rescue $!.message)] }.uniq",
         "[[\"wrong number of arguments (1 for 2)\", \"wrong number of arguments (3 for 2)\","
         " \"wrong number of arguments (0 for 1..2)\", \"wrong number of arguments (3 for 1..2)\"]]"},
        {"2.times.map { [\"ab\".center(5), (\"ab\".center rescue $!.message), ([].first(1, 2) rescue $!.message),"
         " [].push(*[1, 2])] }.uniq",
         "[[\" ab  \", \"wrong number of arguments (0 for 1..2)\", \"wrong number of arguments (2 for 1)\", [1, 2]]]"},
    });
}

// An alias keeps the body it was made from when the name is defined again.
TEST(CallCache, AliasesKeepTheirBodyAcrossRedefinition) {
    kxt::check_scripts({
        {"class CcKeep; def a; 1; end; alias_method :b, :a; def a; 2; end; end; o = CcKeep.new; [o.a, o.b]",
         "[2, 1]"},
    });
}

// Classes made and dropped in turn, each met at the same call sites: a
// new class record, which may sit where a collected one was, must never
// inherit the dropped class's remembered method.
TEST(CallCache, NewClassesAreNeverTakenForCollectedOnes) {
    kxt::check_scripts({
        {"r = []; 40.times { |i| c = Class.new { define_method(:v) { i } }; r << c.new.v; c = nil; GC.start };"
         " r == (0...40).to_a",
         "true"},
        {"r = []; 40.times { |i| o = Object.new; o.singleton_class.send(:define_method, :v) { i };"
         " r << o.v; o = nil; GC.start }; r == (0...40).to_a",
         "true"},
    });
}

}  // namespace
