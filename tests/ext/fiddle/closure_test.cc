// Fiddle::Closure: native callers reaching a script's `call`, argument and
// result conversions, raises unwinding through the caller, and the guards.
#include "fiddle_test_support.h"

using fiddle_test::fx;
using fiddle_test::show;

// Lets native functions from libc and the fixture library call closures whose behaviour is script
// text. closure() produces text that leaves a closure in the variable c, and fx() produces text
// for the native function that will call it. A test joins the two into one script, since c must
// still be in scope at the call, and checks the inspected result or the error.
class FiddleClosureTest : public fiddle_test::FiddleTest {};

// Script text: a closure c of the given signature whose call is `body`.
static std::string closure(const std::string &ret, const std::string &args, const std::string &params,
                           const std::string &body) {
    // The text ends with a separator so that a caller can append the native call directly. With
    // TYPE_INT, TYPE_CHAR, "x" and "x" it reads: c = Fiddle::Closure.new(Fiddle::TYPE_INT,
    // [Fiddle::TYPE_CHAR]); def c.call(x); x; end;
    return "c = Fiddle::Closure.new(" + ret + ", [" + args + "]); def c.call(" + params + "); " + body + "; end; ";
}

TEST_F(FiddleClosureTest, AddressIsStableAcrossReinitialisation) {
    // Native code may already hold the address, so a second initialize with another signature must
    // not move it.
    EXPECT_EQ(show("c = Fiddle::Closure.new(Fiddle::TYPE_INT, []); a = c.to_i; "
                   "c.send(:initialize, Fiddle::TYPE_VOID, [Fiddle::TYPE_INT]); [a != 0, c.to_i == a]"),
              "[true, true]");
}

TEST_F(FiddleClosureTest, SortersCallTheComparator) {
    // The sorter passes two element addresses, and index 0 reads the byte at each, so the order is
    // by byte value.
    std::string cmp = closure("Fiddle::TYPE_INT", "Fiddle::TYPE_VOIDP, Fiddle::TYPE_VOIDP", "a, b", "a[0] <=> b[0]");
    for (const char *sorter : {"Fiddle::Handle::DEFAULT['qsort']", "FX['fx_sort']"})
        EXPECT_EQ(show(cmp + "m = Fiddle::Pointer.malloc(7, Fiddle::KESTRIN_FREE); m[0, 6] = 'fcadbe'; Fiddle::Function.new(" + sorter +
                       ", [Fiddle::TYPE_VOIDP, Fiddle::TYPE_SIZE_T, Fiddle::TYPE_SIZE_T, Fiddle::TYPE_VOIDP], "
                       "Fiddle::TYPE_VOID).call(m, 6, 1, c); m.to_s"),
                  "\"abcdef\"")
            << sorter;
}

TEST_F(FiddleClosureTest, ArgumentsAndResultsConvertByCode) {
    std::string with_char = fx("fx_call_with_char", "Fiddle::TYPE_VOIDP", "Fiddle::TYPE_INT");
    std::string call_char = fx("fx_call_char", "Fiddle::TYPE_VOIDP", "Fiddle::TYPE_INT");
    // The first two cases receive the same byte, 0xFF, which the signed code reads as -1 and the
    // negated code as 255. In the third, 300 is 0x12C, whose low byte 0x2C is 44.
    const std::pair<std::string, std::string> cases[] = {
        {closure("Fiddle::TYPE_INT", "Fiddle::TYPE_CHAR", "x", "x") + with_char + ".call(c)", "-1"},
        {closure("Fiddle::TYPE_INT", "-Fiddle::TYPE_CHAR", "x", "x") + with_char + ".call(c)", "255"},
        // The char result is the low byte of the word the closure writes.
        {closure("Fiddle::TYPE_CHAR", "", "", "300") + call_char + ".call(c)", "44"},
        {closure("Fiddle::TYPE_DOUBLE", "", "", "2") + fx("fx_call_double", "Fiddle::TYPE_VOIDP", "Fiddle::TYPE_DOUBLE") +
             ".call(c)",
         "2.0"},
        // A VOID code ends the arguments: call receives none.
        {"c = Fiddle::Closure.new(Fiddle::TYPE_CHAR, [Fiddle::TYPE_VOID]); def c.call(*a); a.size + 5; end; " +
             call_char + ".call(c)",
         "5"},
    };
    for (auto &[code, expected] : cases) EXPECT_EQ(show(code), expected) << code;
}

TEST_F(FiddleClosureTest, Failures) {
    std::string call_char = fx("fx_call_with_char", "Fiddle::TYPE_VOIDP", "Fiddle::TYPE_INT");
    EXPECT_RAISES(kxt::eval(closure("Fiddle::TYPE_INT", "-1", "x", "x") + call_char + ".call(c)"), "RuntimeError",
                  "closure args: -1");
    EXPECT_RAISES(kxt::eval("Fiddle::Closure.new(Fiddle::TYPE_INT, [], nil)"), "TypeError",
                  "no implicit conversion from nil to integer");
    // The native caller passes one argument, as the closure was prepared to take. Changing @args
    // afterwards must be caught by comparing the counts, before an argument that was never passed
    // is read.
    EXPECT_RAISES(kxt::eval(closure("Fiddle::TYPE_INT", "Fiddle::TYPE_CHAR", "x", "x") +
                            "c.instance_variable_set(:@args, [4, 4]); " + call_char + ".call(c)"),
                  "RuntimeError", "@args does not match the closure's interface (2 for 1)");
    EXPECT_RAISES(kxt::eval(closure("Fiddle::TYPE_INT", "Fiddle::TYPE_CHAR", "x", "x") +
                            "c.instance_variable_set(:@ctype, Fiddle::TYPE_DOUBLE); " + call_char + ".call(c)"),
                  "RuntimeError", "@ctype does not match the closure's interface");
}

TEST_F(FiddleClosureTest, RaisesUnwindThroughTheNativeCaller) {
    std::string returned = fx("fx_sorts_returned", "", "Fiddle::TYPE_INT") + ".call";
    // Read again after the raise: an unchanged number shows that the error left the sorter without
    // a normal return.
    long before = FIX2LONG(kxt::eval(returned));
    EXPECT_RAISES(kxt::eval(closure("Fiddle::TYPE_INT", "Fiddle::TYPE_VOIDP, Fiddle::TYPE_VOIDP", "a, b",
                                    "raise IndexError, 'in comparator'") +
                            "m = Fiddle::Pointer.malloc(4, Fiddle::KESTRIN_FREE); " +
                            fx("fx_sort", "1, -5, -5, 1", "0") + ".call(m, 4, 1, c)"),
                  "IndexError", "in comparator");
    EXPECT_EQ(FIX2LONG(kxt::eval(returned)), before);
}
