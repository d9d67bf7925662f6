// DL::Handle and the module frame: opening, lookups, closing, the
// pseudo-handles and the type constants against the compiler's own sizes.
#include <dlfcn.h>

#include <cstdint>

#include "concat.h"
#include "dl_test_support.h"

using dl_test::show;

// Tests run scripts in their own process, so addresses from dlsym and sizes from the compiler can
// serve as the expected values. Libraries are opened, searched and closed through DL::Handle, and
// errors are compared by their text. Closing the shared pseudo-handles is left to a child
// interpreter, because other tests still need them here. The remaining tests cover type constants,
// the version string and raw memory calls.
class DLHandleTest : public dl_test::DLTest {};

TEST_F(DLHandleTest, LookupsAgreeWithTheLinker) {
    // Scripts print addresses as decimal integers, so the expected address is turned into the same
    // text.
    auto strlen_addr = std::to_string((uintptr_t)dlsym(RTLD_DEFAULT, "strlen"));
    EXPECT_EQ(show("DL::Handle.new.sym('strlen')"), strlen_addr);
    // An explicit nil means the same as no library name: the lookup covers the running program and
    // its loaded libraries.
    EXPECT_EQ(show("DL::Handle.new(nil)['strlen']"), strlen_addr);
    EXPECT_EQ(show("h = DL.dlopen('libc.so.6'); [h['strlen'] == h.sym('strlen'), h.class]"), "[true, DL::Handle]");
    EXPECT_EQ(show("DL::Handle::DEFAULT.sym('strlen')"), strlen_addr);
    EXPECT_RAISES(kxt::eval("FX.sym('nope')"), "DL::DLError", "unknown symbol \"nope\"");
    EXPECT_RAISES(kxt::eval("DL.dlopen('libnope.so')"), "DL::DLError",
                  "libnope.so: cannot open shared object file: No such file or directory");
}

TEST_F(DLHandleTest, CloseLifecycle) {
    // Closing returns 0 and does not clear the stored address, so to_i still gives the old value.
    EXPECT_EQ(show("h = DL.dlopen('libm.so.6'); a = h.to_i; [h.close, h.to_i == a]"), "[0, true]");
    EXPECT_RAISES(kxt::eval("h = DL.dlopen('libm.so.6'); h.close; h.close"), "DL::DLError",
                  "dlclose() called too many times");
    EXPECT_RAISES(kxt::eval("h = DL.dlopen('libm.so.6'); h.close; h.sym('floor')"), "DL::DLError", "closed handle");
    // The block form closes on the way out, so a block that closed itself makes that raise.
    EXPECT_RAISES(kxt::eval("DL::Handle.new('libm.so.6') { |h| h.close }"), "DL::DLError",
                  "dlclose() called too many times");
    // The handle escapes through $h so that it can be tried after the block has raised. The error
    // must pass through unchanged, and the handle must be closed all the same.
    EXPECT_EQ(show("$h = nil; begin; DL::Handle.new('libm.so.6') { |h| $h = h; raise 'inner' }; rescue => e; "
                   "[e.message, (begin; $h.sym('floor'); rescue => f; f.message; end)]; end"),
              "[\"inner\", \"closed handle\"]");
    // Running initialize again resets the flag, so an earlier enable_close does not carry over.
    EXPECT_EQ(show("h = DL.dlopen('libm.so.6'); a = [h.close_enabled?]; h.enable_close; a << h.close_enabled?; "
                   "h.send(:initialize, 'libm.so.6'); a << h.close_enabled?"),
              "[false, true, false]");
}

TEST_F(DLHandleTest, PseudoHandlesAreFrozenAndCloseWithoutCrashing) {
    EXPECT_EQ(show("[DL::Handle::NEXT.frozen?, DL::Handle::DEFAULT.frozen?, DL::Handle::NEXT.close_enabled?]"),
              "[true, true, false]");
    EXPECT_EQ(show("DL::Handle.sym('strlen') == DL::Handle::NEXT['strlen']"), "true");
    // Closing a pseudo-handle would crash glibc's dlclose: it reports an error instead.
    auto run = kxt::run_kestrin_timed(20, {"-r", "dl", "-e",
                                           "[DL::Handle::NEXT, DL::Handle::DEFAULT].each { |h| "
                                           "begin; h.close; rescue DL::DLError => e; puts e.message; end; "
                                           "begin; h.sym('strlen'); rescue DL::DLError => e; puts e.message; end }"});
    // A crash in close would end the child with a nonzero status and leave the test process
    // running.
    EXPECT_EQ(run.status, 0) << run.err;
    // Although close fails, it still marks the handle as closed, so the lookup that follows
    // reports that. Each handle prints two lines.
    EXPECT_EQ(run.out, "invalid handle\nclosed handle\ninvalid handle\nclosed handle\n");
}

TEST_F(DLHandleTest, TypeConstantsFollowThisPlatform) {
    struct row {
        const char *name;
        int code;
        size_t size, align;
    };
    // A negative code marks the unsigned variant: size_t and uintptr_t are -5, the unsigned form
    // of long, 5. The codes are fixed numbers that assume pointer-sized integers are as wide as
    // long, whereas sizes and alignments come from the compiler.
    const row rows[] = {
        {"VOIDP", 1, sizeof(void *), alignof(void *)},
        {"CHAR", 2, 1, 1},
        {"SHORT", 3, sizeof(short), alignof(short)},
        {"INT", 4, sizeof(int), alignof(int)},
        {"LONG", 5, sizeof(long), alignof(long)},
        {"LONG_LONG", 6, sizeof(long long), alignof(long long)},
        {"FLOAT", 7, sizeof(float), alignof(float)},
        {"DOUBLE", 8, sizeof(double), alignof(double)},
        {"SIZE_T", -5, sizeof(size_t), alignof(size_t)},
        {"SSIZE_T", 5, sizeof(ssize_t), alignof(ssize_t)},
        {"PTRDIFF_T", 5, sizeof(ptrdiff_t), alignof(ptrdiff_t)},
        {"INTPTR_T", 5, sizeof(intptr_t), alignof(intptr_t)},
        {"UINTPTR_T", -5, sizeof(uintptr_t), alignof(uintptr_t)},
    };
    for (const row &r : rows) {
        std::string n = r.name;
        EXPECT_EQ(show("[DL::TYPE_" + n + ", DL::SIZEOF_" + n + ", DL::ALIGN_" + n + "]"),
                  kxt::concat({"[", std::to_string(r.code), ", ", std::to_string(r.size), ", ",
                               std::to_string(r.align), "]"}))
            << n;
    }
    // A callback limit of 5 slots times 20 word counts gives the 100 trampolines kept for each
    // type.
    EXPECT_EQ(show("[DL::TYPE_VOID, DL::MAX_CALLBACK, DL::DLSTACK_SIZE, DL::RTLD_GLOBAL, DL::RTLD_LAZY, DL::RTLD_NOW]"),
              "[0, 5, 20, " + std::to_string(RTLD_GLOBAL) + ", " + std::to_string(RTLD_LAZY) + ", " +
                  std::to_string(RTLD_NOW) + "]");
    // The constant is the address of the interpreter's own release function, so it can be passed
    // as a pointer's free function.
    EXPECT_EQ(show("DL::KESTRIN_FREE"), std::to_string((uintptr_t)(void *)kestrin_xfree));
}

// Three dot-separated runs of decimal digits.
static bool is_three_numbers(const std::string &v) {
    // The count starts at 1 because dots separate the parts: "1.9.3" has two dots and three parts.
    int parts = 1;
    bool digit_before = false;
    for (char c : v) {
        // A dot counts only after a digit. A leading dot or a second one in a row falls through to
        // the final return, so "1..3" is rejected.
        if (c == '.' && digit_before) parts++, digit_before = false;
        else if (c >= '0' && c <= '9') digit_before = true;
        else return false;
    }
    // The digit test rejects a trailing dot: "1.9." reaches three parts, but the last is empty.
    return parts == 3 && digit_before;
}

// The module reports the host it was built for, in the host's own form.
TEST_F(DLHandleTest, BuildVersionIsTheHostsOwn) {
    EXPECT_TRUE(is_three_numbers(KESTRIN_VERSION)) << KESTRIN_VERSION;
    // A two-part string must fail, otherwise the check above would prove nothing.
    EXPECT_FALSE(is_three_numbers("1.9")) << "the check itself";
    EXPECT_EQ(show("[DL::BUILD_KESTRIN_VERSION, DL::BUILD_KESTRIN_VERSION.frozen?]"),
              kxt::concat({"[\"", KESTRIN_VERSION, "\", false]"}));
}

TEST_F(DLHandleTest, WrapAndRawMemory) {
    // The wrapped number is the interpreter's own word for the object: nil is 4, and a small
    // integer n is 2 * n + 1, so 1 gives 3.
    EXPECT_EQ(show("[DL.dlwrap(nil), DL.dlwrap(1)]"), "[4, 3]");
    // The number does not keep its object alive; here the variable s does.
    EXPECT_EQ(show("s = 'kept'; DL.dlunwrap(DL.dlwrap(s)).equal?(s)"), "true");
    // After realloc the old address in a may no longer be valid, so b alone is freed.
    EXPECT_EQ(show("a = DL.malloc(16); b = DL.realloc(a, 64); [a != 0, b != 0, DL.free(b)]"), "[true, true, nil]");
}
