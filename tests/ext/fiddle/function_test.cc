// Fiddle::Function over libc, libm and the fixture: types, signs, pointer
// arguments and results, errno, and the guards on the call interface.
#include <ffi.h>

#include <cerrno>

#include "fiddle_test_support.h"
#include "python_oracle.h"

using fiddle_test::fx;
using fiddle_test::show;

// Calls C functions through Fiddle::Function and checks how arguments and results convert. Most
// tests build the function as script text with fx(), append a call and compare the inspected
// result or the error. Expected values come from C headers or Python's ctypes where they depend on
// the platform, and are written out otherwise. The functions come from libc, libm and the fixture
// library that the shared suite setup opens as FX.
class FiddleFunctionTest : public fiddle_test::FiddleTest {};

TEST_F(FiddleFunctionTest, CallsOverLibcAndLibm) {
    EXPECT_EQ(show("Fiddle::Function.new(Fiddle::Handle::DEFAULT['abs'], [Fiddle::TYPE_INT], Fiddle::TYPE_INT).call(-5)"),
              "5");
    EXPECT_EQ(show("Fiddle::Function.new(Fiddle::Handle.new('libm.so.6')['floor'], [Fiddle::TYPE_DOUBLE], "
                   "Fiddle::TYPE_DOUBLE).call(2.5)"),
              "2.0");
    EXPECT_RAISES(kxt::eval("Fiddle::Function.new(Fiddle::Handle::DEFAULT['abs'], [Fiddle::TYPE_INT], "
                            "Fiddle::TYPE_INT).call(1, 2)"),
                  "ArgumentError", "wrong number of arguments (2 for 1)");
    // Compared with the constant from ffi.h because its number differs between platforms.
    EXPECT_EQ(show("Fiddle::Function::DEFAULT"), std::to_string(FFI_DEFAULT_ABI));
}

TEST_F(FiddleFunctionTest, FloatDoubleAndLongLongTravelTogether) {
    // The expected value equals 1.5 * 2 + 2**40 = 3 + 1099511627776. 2**40 does not fit in 32
    // bits, so a truncated long long argument would show.
    EXPECT_EQ(show(fx("fx_scale", "Fiddle::TYPE_DOUBLE, Fiddle::TYPE_FLOAT, Fiddle::TYPE_LONG_LONG",
                      "Fiddle::TYPE_DOUBLE") +
                   ".call(1.5, 2, 2**40)"),
              "1099511627779.0");
    // The nearest float to 0.1, widened to a double, prints these extra digits.
    EXPECT_EQ(show(fx("fx_float_tenth", "", "Fiddle::TYPE_FLOAT") + ".call"), "0.10000000149011612");
    EXPECT_EQ(show(fx("fx_ll_minus1", "", "-Fiddle::TYPE_LONG_LONG") + ".call"), "18446744073709551615");
    EXPECT_EQ(show(fx("fx_void", "", "Fiddle::TYPE_VOID") + ".call"), "nil");
}

TEST_F(FiddleFunctionTest, ResultSignsFollowTheDeclaredCode) {
    // One native result of -1 is read at the width and sign of each declared code: 255 is 2**8 -
    // 1, 65535 is 2**16 - 1 and 4294967295 is 2**32 - 1.
    const std::pair<const char *, const char *> cases[] = {
        {"-Fiddle::TYPE_CHAR", "255"},  {"Fiddle::TYPE_CHAR", "-1"},      {"-Fiddle::TYPE_INT", "4294967295"},
        {"Fiddle::TYPE_SHORT", "-1"},   {"-Fiddle::TYPE_SHORT", "65535"}, {"Fiddle::TYPE_LONG", "-1"},
    };
    for (auto &[ret, expected] : cases) EXPECT_EQ(show(fx("fx_long_minus1", "", ret) + ".call"), expected) << ret;
}

TEST_F(FiddleFunctionTest, UnknownTypesAndKeywords) {
    // Both signs report 9, so the message carries the code without its sign, unlike the -1 case
    // below.
    for (const char *code : {"9", "-9"})
        EXPECT_RAISES(kxt::eval(fx("fx_int_echo", code, "Fiddle::TYPE_INT")), "RuntimeError", "unknown type 9");
    EXPECT_RAISES(kxt::eval(fx("fx_int_echo", "-1", "Fiddle::TYPE_INT") + ".call(1)"), "RuntimeError",
                  "unknown type -1");
    EXPECT_EQ(show("Fiddle::Function.new(FX['fx_void'], [], 0, name: 'v').instance_variable_get(:@name)"), "\"v\"");
    EXPECT_RAISES(kxt::eval("Fiddle::Function.new(FX['fx_void'], [], 0, nil, color: 1)"), "ArgumentError",
                  "unknown keyword: color");
    EXPECT_RAISES(kxt::eval("Fiddle::Function.new(FX['fx_void'], 1, 0)"), "TypeError",
                  "wrong argument type Fixnum (expected Array)");
}

TEST_F(FiddleFunctionTest, PointerArgumentsAndResults) {
    std::string echo = fx("fx_word_echo", "Fiddle::TYPE_VOIDP", "-Fiddle::TYPE_LONG");
    // nil becomes address 0, an integer is used as the address itself, a string passes the address
    // of its bytes, and a Pointer passes the address it holds.
    EXPECT_EQ(show("f = " + echo + "; s = 'abc'; [f.call(nil), f.call(1234), f.call(s) == Fiddle::Pointer[s].to_i, "
                   "f.call(Fiddle::Pointer.new(77))]"),
              "[0, 1234, true, 77]");
    // 108 is the letter l, so strchr returns an address inside s, and reading from there gives
    // "llo". Keeping s in a variable keeps its bytes alive while r points into them.
    EXPECT_EQ(show("s = 'hello'; r = Fiddle::Function.new(Fiddle::Handle::DEFAULT['strchr'], [Fiddle::TYPE_VOIDP, "
                   "Fiddle::TYPE_INT], Fiddle::TYPE_VOIDP).call(s, 108); [r.class, r.to_s, s]"),
              "[Fiddle::Pointer, \"llo\", \"hello\"]");
}

TEST_F(FiddleFunctionTest, ErrnoReachesLastErrorAssignment) {
    EXPECT_EQ(show(fx("fx_set_errno", "Fiddle::TYPE_INT", "Fiddle::TYPE_INT") + ".call(" + std::to_string(ENOENT) +
                   "); Fiddle.last_error"),
              std::to_string(ENOENT));
    // A script library may replace the setter: it receives each call's errno.
    auto run = kxt::run_kestrin({"-r", "fiddle", "-e",
                                 std::string("def Fiddle.last_error=(e); ($seen ||= []) << e; end; "
                                             "f = Fiddle::Function.new(Fiddle::Handle.new('") +
                                     FFI_FIXTURE_PATH +
                                     "')['fx_set_errno'], [Fiddle::TYPE_INT], Fiddle::TYPE_INT); "
                                     "f.call(7); f.call(9); p $seen"});
    // The setter is redefined in a separate process, so the other tests here keep the original
    // one.
    EXPECT_EQ(run.out, "[7, 9]\n") << run.err;
}

TEST_F(FiddleFunctionTest, CallChecksTheInterfaceItWasPreparedWith) {
    std::string f = fx("fx_int_echo", "Fiddle::TYPE_INT", "Fiddle::TYPE_INT");
    EXPECT_RAISES(kxt::eval("f = " + f + "; f.instance_variable_set(:@args, 4); f.call(1)"), "TypeError",
                  "wrong argument type Fixnum (expected Array)");
    // Two values match the altered two-entry @args, so the argument count alone would pass; the
    // comparison with the prepared interface has to reject the call.
    EXPECT_RAISES(kxt::eval("f = " + f + "; f.instance_variable_set(:@args, [4, 4]); f.call(1, 2)"), "RuntimeError",
                  "@args does not match the call interface (2 for 1)");
    // allocate skips initialize, so no interface was prepared. The empty @args gives the call a
    // valid array, which lets it reach that check.
    EXPECT_RAISES(kxt::eval("f = Fiddle::Function.allocate; f.instance_variable_set(:@args, []); f.call"),
                  "RuntimeError", "function is not prepared");
}

TEST_F(FiddleFunctionTest, TypeSizesAgreeWithCtypes) {
    auto sizes = oracle::python(
        "import ctypes\n"
        "for t in ['c_void_p', 'c_char', 'c_short', 'c_int', 'c_long', 'c_longlong', 'c_float', 'c_double',\n"
        "          'c_size_t', 'c_ssize_t', 'c_ssize_t', 'c_ssize_t', 'c_size_t']:\n"
        "    print(ctypes.sizeof(getattr(ctypes, t)), ctypes.alignment(getattr(ctypes, t)))\n",
        {});
    // The order must follow the ctypes list above entry by entry, as the two are matched by index.
    // c_ssize_t also serves for PTRDIFF_T and INTPTR_T, and c_size_t for UINTPTR_T.
    const char *names[] = {"VOIDP", "CHAR",   "SHORT",   "INT",       "LONG",     "LONG_LONG", "FLOAT",
                           "DOUBLE", "SIZE_T", "SSIZE_T", "PTRDIFF_T", "INTPTR_T", "UINTPTR_T"};
    ASSERT_EQ(sizes.size(), std::size(names));
    for (size_t i = 0; i < std::size(names); i++) {
        std::string n = names[i];
        // Joined with a space to match how Python's print separates the size and the alignment.
        auto got = kxt::eval("[Fiddle::SIZEOF_" + n + ", Fiddle::ALIGN_" + n + "].join(' ')");
        EXPECT_EQ(kxt::text(got), sizes[i]) << n;
    }
}
