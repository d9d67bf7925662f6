// The checking mode: with KESTRIN_CHECK=1, a call that breaks a
// precondition of the interface (a VALUE of the wrong type, the lock not
// held, a call from inside a collection) or a raise out of an entry point
// tagged [raises: none] is a fatal report naming the function, then abort.
// Each case runs in a fresh child process that starts with the setting, as
// the setting is read once at start-up.
#include <cstdlib>
#include <functional>

#include "kestrin/internal/checks.h"
#include "kx_test.h"

namespace {

struct FatalCase {
    const char *what;
    std::function<void()> call;
    const char *report;  // a regular expression over standard error
};

void *push_without_lock(void *ary) {
    kx_ary_push(reinterpret_cast<VALUE>(ary), Qnil);
    return nullptr;
}

VALUE measured = Qnil;
void measuring_mark(void *) { kx_str_length(measured); }

void raise_argument_error(void *) { kx_raise(kx_eArgError, "raised inside"); }
void keep_quiet(void *) {}
void rescue_inside(void *) {
    kx_protect([](VALUE) -> VALUE { kx_raise(kx_eArgError, "rescued inside"); }, Qnil, nullptr);
    kx_set_errinfo(Qnil);
}
// Enters a raises-none entry point while another exception unwinds.
struct EntersOnUnwind {
    ~EntersOnUnwind() { kx_check_no_raise_entry(keep_quiet, nullptr); }
};

const FatalCase fatal_cases[] = {
    {"String function given an Array", [] { kx_str_cat(kx_ary_new(), "x", 1); },
     "\\[BUG\\] kx_str_cat: wrong argument type Array \\(expected String\\)"},
    {"String function given a Fixnum", [] { kx_str_length(INT2FIX(3)); },
     "\\[BUG\\] kx_str_length: wrong argument type Fixnum \\(expected String\\)"},
    {"Array function given a String", [] { kx_ary_push(kxt::str("s"), Qnil); },
     "\\[BUG\\] kx_ary_push: wrong argument type String \\(expected Array\\)"},
    {"Array function given a Hash", [] { kx_ary_entry(kx_hash_new(), 0); },
     "\\[BUG\\] kx_ary_entry: wrong argument type Hash \\(expected Array\\)"},
    {"Hash function given nil", [] { kx_hash_aset(Qnil, INT2FIX(1), INT2FIX(2)); },
     "\\[BUG\\] kx_hash_aset: wrong argument type nil \\(expected Hash\\)"},
    {"Hash function given a Symbol", [] { kx_hash_lookup(kxt::sym("h"), Qnil); },
     "\\[BUG\\] kx_hash_lookup: wrong argument type Symbol \\(expected Hash\\)"},
    {"Struct function given an Array", [] { kx_struct_aref(kx_ary_new(), INT2FIX(0)); },
     "\\[BUG\\] kx_struct_aref: wrong argument type Array \\(expected Struct\\)"},
    {"Float function given a Fixnum", [] { kx_float_value(INT2FIX(1)); },
     "\\[BUG\\] kx_float_value: wrong argument type Fixnum \\(expected Float\\)"},
    {"Symbol function given a String", [] { kx_sym_to_s(kxt::str("s")); },
     "\\[BUG\\] kx_sym_to_s: wrong argument type String \\(expected Symbol\\)"},
    {"call from a region that released the lock",
     [] {
         VALUE ary = kx_ary_new();
         kx_thread_call_without_gvl(push_without_lock, reinterpret_cast<void *>(ary), KX_UBF_IO, nullptr);
     },
     "\\[BUG\\] kx_ary_push: called without the interpreter lock"},
    {"call from a mark function",
     [] {
         measured = kxt::str("measured");
         VALUE wrapper = kx_data_object_alloc(kx_cObject, &measured, measuring_mark, nullptr);
         kx_gc_start();
         KB_GC_GUARD(wrapper);
     },
     "\\[BUG\\] kx_str_length: called during garbage collection"},
    {"raise out of an entry point tagged raises: none",
     [] { kx_check_no_raise_entry(raise_argument_error, nullptr); },
     "\\[BUG\\] kx_check_no_raise_entry: raised, though tagged \\[raises: none\\]"},
};

class ApiCheck : public testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executed: the child reads the setting
        setenv("KESTRIN_CHECK", "1", 1);
    }
    void TearDown() override { unsetenv("KESTRIN_CHECK"); }
};

TEST_F(ApiCheck, BrokenPreconditionsAreFatal) {
    for (const FatalCase &c : fatal_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.call(), c.report);
    }
}

// The same calls with the right types pass the checks, and so does a
// raises-none entry point whose body rescues its own raise or that is
// entered while another exception unwinds.
TEST_F(ApiCheck, WellTypedCallsPass) {
    VALUE str = kxt::str("ab");
    VALUE ary = kx_ary_new();
    VALUE hash = kx_hash_new();
    EXPECT_EXIT(
        {
            kx_str_cat(str, "c", 1);
            kx_ary_push(ary, str);
            kx_hash_aset(hash, str, ary);
            kx_check_no_raise_entry(rescue_inside, nullptr);
            try {
                EntersOnUnwind on_unwind;
                throw 1;
            } catch (int) {
            }
            std::exit(kxt::text(str) == "abc" && kx_ary_entry(ary, 0) == str && kx_hash_lookup(hash, str) == ary
                          ? 0
                          : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
