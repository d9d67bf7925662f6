// Fiddle::Handle and Fiddle::Pointer: dl's classes under fiddle's names,
// with fiddle's errors, messages and free functions.
#include "fiddle_test_support.h"

using fiddle_test::show;

// Evaluates short scripts in the test process and compares the error class, message or inspected
// value they give; one case runs through the launcher instead. The fixture adds nothing of its own
// to FiddleTest.
class FiddleHandlePointerTest : public fiddle_test::FiddleTest {};

TEST_F(FiddleHandlePointerTest, HandlesRaiseFiddlesError) {
    EXPECT_RAISES(kxt::eval("Fiddle::Handle.new('libnope.so')"), "Fiddle::DLError",
                  "libnope.so: cannot open shared object file: No such file or directory");
    EXPECT_RAISES(kxt::eval("FX['nope']"), "Fiddle::DLError", "unknown symbol \"nope\"");
    EXPECT_EQ(show("[Fiddle::Handle::RTLD_NOW, Fiddle.const_defined?(:RTLD_NOW), Fiddle::WINDOWS, "
                   "Fiddle::TYPE_SIZE_T, Fiddle::TYPE_UINTPTR_T]"),
              "[2, false, false, -5, -5]");
    // The script rescues the error and prints it, so status 0 with the bare message shows that
    // close raised a Fiddle::DLError.
    auto run = kxt::run_kestrin_timed(20, {"-r", "fiddle", "-e",
                                           "begin; Fiddle::Handle::NEXT.close; rescue Fiddle::DLError => e; "
                                           "puts e.message; end"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "invalid handle\n");
}

TEST_F(FiddleHandlePointerTest, PointersRaiseFiddlesErrorAndFreeThroughFunctions) {
    EXPECT_RAISES(kxt::eval("Fiddle::NULL.to_s"), "Fiddle::DLError", "NULL pointer dereference");
    EXPECT_RAISES(kxt::eval("o = Object.new; def o.to_ptr; 1; end; Fiddle::Pointer[o]"), "Fiddle::DLError",
                  "to_ptr should return a Fiddle::Pointer object");
    EXPECT_EQ(show("Fiddle::Pointer.new(8).free"), "nil");
    // free hands back the function address wrapped in a Fiddle::Function with one argument of type
    // 1 and return type 0; the pointer above, made without a free function, gives nil.
    EXPECT_EQ(show("f = Fiddle::Pointer.malloc(8, Fiddle::KESTRIN_FREE).free; [f.class, "
                   "f.instance_variable_get(:@args), f.instance_variable_get(:@return_type), "
                   "f.instance_variable_get(:@ptr) == Fiddle::KESTRIN_FREE]"),
              "[Fiddle::Function, [1], 0, true]");
    // Four of the five bytes are written, so m.to_s ending after abcd needs the fifth to read as
    // zero.
    EXPECT_EQ(show("m = Fiddle::Pointer.malloc(5, Fiddle::KESTRIN_FREE); m[0, 4] = 'abcd'; [m.to_s, (m + 1).to_s(2), m.class]"),
              "[\"abcd\", \"bc\", Fiddle::Pointer]");
}
