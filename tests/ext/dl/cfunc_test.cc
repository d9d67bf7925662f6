// DL::CFunc: every call shape against the fixture, the word rules of the
// 64-bit convention, the result conversions, the check order and errno.
#include <cerrno>
#include <cstdio>

#include "dl_test_support.h"

using dl_test::show;

// Each test builds a script that wraps a native address in DL::CFunc, calls it with an array of
// words and compares the printed result or the raised error. Fixture functions mostly echo a word
// or return a fixed value, so a wrong conversion shows directly in the result. Libc functions
// cover variadic calls and real errno values. The order tests give one call two faults and see
// which is reported.
class DLCFuncTest : public dl_test::DLTest {};

static std::string fn(const std::string &name, const std::string &type) {
    // The result is an expression, so callers can append .call([...]) or assign it to a variable
    // first. The third argument is the name that the function object reports.
    return "DL::CFunc.new(FX['" + name + "'], DL::TYPE_" + type + ", '" + name + "')";
}

TEST_F(DLCFuncTest, EveryArgumentCountPassesItsWordsInOrder) {
    // Twenty is the largest count that a call accepts, so this covers the whole range, including
    // no arguments.
    for (int n = 0; n <= 20; n++) {
        // The expected value is 1000 * n plus each word times its position counted from 1. For n =
        // 2 the words are 3 and 10, giving 2000 + 1 * 3 + 2 * 10 = 2023. Swapping the two words
        // would give 2016, so the order is tested as well as the values.
        unsigned long expected = 1000ul * n;
        std::string args;
        for (int k = 0; k < n; k++) {
            unsigned long word = 7ul * k + 3;
            expected += (k + 1) * word;
            args += (k ? ", " : "") + std::to_string(word);
        }
        EXPECT_EQ(show(fn("fx_weigh" + std::to_string(n), "LONG") + ".call([" + args + "])"), std::to_string(expected))
            << n;
    }
}

TEST_F(DLCFuncTest, TwentyOneArgumentsRaiseAfterTwentyConversions) {
    // to_int counts its own calls. A count of 20 with 21 arguments shows that the limit stops the
    // last one before it is converted.
    EXPECT_EQ(show("$n = 0; o = Object.new; def o.to_int; $n += 1; 1; end; "
                   "begin; " + fn("fx_weigh20", "LONG") + ".call([o] * 21); rescue DL::DLError => e; [e.message, $n]; end"),
              "[\"too many arguments (stack overflow)\", 20]");
}

TEST_F(DLCFuncTest, WordsFollowTheSixtyFourBitRules) {
    // The loop supplies the text up to the opening quote, so each entry starts with the function
    // name. -1 and 2**64 - 1 are the same 64-bit word. 2**32 + 4294967295 is 0x1FFFFFFFF, whose
    // low half is all ones and reads as -1.
    const std::pair<const char *, const char *> cases[] = {
        {"fx_word_echo'], DL::TYPE_VOIDP).call([2**64 - 1])", "18446744073709551615"},
        {"fx_word_echo'], DL::TYPE_VOIDP).call([-1])", "18446744073709551615"},
        {"fx_long_echo'], DL::TYPE_LONG).call([-(2**63)])", "-9223372036854775808"},
        // An int parameter reads the low 32 bits of its word.
        {"fx_int_echo'], DL::TYPE_INT).call([4294967295])", "-1"},
        {"fx_int_echo'], DL::TYPE_INT).call([2**32 + 4294967295])", "-1"},
        {"fx_int_echo'], DL::TYPE_INT).call([2**32 + 7])", "7"},
        {"fx_word_echo'], DL::TYPE_VOIDP).call([DL::CPtr.new(1234)])", "1234"},
    };
    for (auto &[code, expected] : cases)
        EXPECT_EQ(show(std::string("DL::CFunc.new(FX['") + code), expected) << code;
    // nil does not pass as a null pointer or zero; it fails the Integer conversion.
    EXPECT_RAISES(kxt::eval(fn("fx_int_echo", "INT") + ".call([nil])"), "TypeError",
                  "can't convert nil into Integer");
}

TEST_F(DLCFuncTest, WordsBeyondTheMachineWordRaiseBeforeTheCall) {
    // The lowest accepted value is -(2**63). One below it still has a 64-bit magnitude and gets
    // the range message, while a magnitude of 2**64 or more gets the "too big" one.
    const std::pair<const char *, const char *> cases[] = {
        {"2**70", "bignum too big to convert into `unsigned long'"},
        {"2**64", "bignum too big to convert into `unsigned long'"},
        {"2**64 + 5", "bignum too big to convert into `unsigned long'"},
        {"-(2**64) - 1", "bignum too big to convert into `unsigned long'"},
        {"-(2**63) - 1", "bignum out of range of unsigned long"},
    };
    // strlen reads memory at the word it is given. If 2**64 + 5 were cut to 5, the call would read
    // address 5 and crash, so the error has to come first.
    for (auto &[word, message] : cases)
        EXPECT_RAISES(kxt::eval("DL::CFunc.new(DL::Handle::DEFAULT['strlen'], DL::TYPE_LONG).call([" +
                                std::string(word) + "])"),
                      "RangeError", message)
            << word;
}

TEST_F(DLCFuncTest, ResultsConvertByReturnType) {
    // A char result is read as unsigned, so -1 prints as 255, whereas short, int and long keep
    // their sign. The float 0.1f is widened to double, which exposes its rounding error in the
    // printed digits.
    const std::pair<std::string, std::string> cases[] = {
        {fn("fx_char_minus1", "CHAR"), "255"},
        {fn("fx_short_ffff", "SHORT"), "-1"},
        {fn("fx_int_minus1", "INT"), "-1"},
        {fn("fx_long_minus1", "LONG"), "-1"},
        {fn("fx_ll_minus1", "LONG_LONG"), "-1"},
        {fn("fx_ptr_max", "VOIDP"), "18446744073709551615"},
        {fn("fx_float_tenth", "FLOAT"), "0.10000000149011612"},
        {fn("fx_double_tenth", "DOUBLE"), "0.1"},
        {fn("fx_void", "VOID"), "nil"},
    };
    for (auto &[func, expected] : cases) EXPECT_EQ(show(func + ".call([])"), expected) << func;
}

TEST_F(DLCFuncTest, VariadicCalleesReceiveTheirWords) {
    // The count is 3 + 1 + 3 + 1 + 11 = 19, without the closing NUL. 2**40 in hexadecimal is a 1
    // followed by ten zeros, so it also shows that a word wider than 32 bits arrives whole.
    EXPECT_EQ(show("b = DL::CPtr.malloc(64, DL::KESTRIN_FREE); f = DL::CFunc.new(DL::Handle::DEFAULT['snprintf'], DL::TYPE_INT); "
                   "n = f.call([b, 64, DL::CPtr['%d|%s|%lx'], -42, DL::CPtr['str'], 2**40]); [n, b.to_s]"),
              "[19, \"-42|str|10000000000\"]");
}

TEST_F(DLCFuncTest, ChecksRunInOrder) {
    // The function is null as well, so this error shows that the argument list's class is checked
    // first.
    EXPECT_RAISES(kxt::eval("DL::CFunc.new(0).call(1)"), "TypeError", "wrong argument type Fixnum (expected Array)");
    // The null check comes before the conversion of nil, which would have raised TypeError.
    EXPECT_RAISES(kxt::eval("DL::CFunc.new(0).call([nil])"), "DL::DLError", "can't call null-function");
    // Arguments are converted before the return type is looked at, so the bad type 9 goes
    // unreported here.
    EXPECT_RAISES(kxt::eval("f = " + fn("fx_void", "VOID") + "; f.ctype = 9; f.call([nil])"), "TypeError",
                  "can't convert nil into Integer");
    // With both settings bad, the call type is reported ahead of the return type.
    EXPECT_RAISES(kxt::eval("f = " + fn("fx_void", "VOID") + "; f.calltype = :foo; f.ctype = 9; f.call([])"),
                  "DL::DLError", "unsupported call type: foo");
    // The setter accepts an unknown code; the error appears at the call, with the sign kept in its
    // message.
    for (const char *code : {"9", "-4"})
        EXPECT_RAISES(kxt::eval("f = " + fn("fx_void", "VOID") + "; f.ctype = " + code + "; f.call([])"),
                      "DL::DLTypeError", std::string("unknown type ") + code);
    EXPECT_EQ(show("f = " + fn("fx_int_minus1", "INT") + "; f.calltype = :stdcall; [f.calltype, f.call([])]"),
              "[:stdcall, -1]");
}

TEST_F(DLCFuncTest, LastErrorIsTheErrnoOfThisThreadsLastCall) {
    // The call and last_error stand in one script, so no other native call made by the test comes
    // between them.
    EXPECT_EQ(show(fn("fx_set_errno", "INT") + ".call([" + std::to_string(ENOENT) + "]); DL::CFunc.last_error"),
              std::to_string(ENOENT));
    EXPECT_EQ(show("DL::CFunc.new(DL::Handle::DEFAULT['close'], DL::TYPE_INT).call([-1]); DL::CFunc.last_error"),
              std::to_string(EBADF));
    // The value is kept per thread, so a new thread that has made no call sees nil, not the main
    // thread's EBADF.
    EXPECT_EQ(show("Thread.new { DL::CFunc.last_error }.value"), "nil");
    // The nil argument fails before the native call, so the 5 from the earlier call must survive.
    EXPECT_EQ(show(fn("fx_set_errno", "INT") + ".call([5]); begin; " + fn("fx_void", "VOID") +
                   ".call([nil]); rescue TypeError; end; DL::CFunc.last_error"),
              "5");
}

TEST_F(DLCFuncTest, Attributes) {
    EXPECT_EQ(show("f = DL::CFunc.new(FX['fx_void']); [f.ctype, f.name, f.calltype, f.inspect.end_with?(\"name=''>\"), "
                   "f.inspect.tainted?, f.ptr == FX['fx_void']]"),
              "[0, nil, :cdecl, true, true, true]");
    // send returns the setter's own result, which a plain assignment expression would hide: ptr=
    // gives nil and the other two give back their argument.
    EXPECT_EQ(show("f = " + fn("fx_void", "VOID") + "; [f.name, f.name.tainted?, f.send(:ptr=, 0), f.send(:ctype=, 4), "
                   "f.send(:calltype=, :x)]"),
              "[\"fx_void\", true, nil, 4, :x]");
}
