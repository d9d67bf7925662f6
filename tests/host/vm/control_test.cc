// Non-local exits: raise, protect, rescue, ensure, catch/throw and break,
// and the exceptions the interpreter itself raises.
#include <cerrno>
#include <string>

#include "kx_test.h"

namespace {

// The callbacks that stand for a body, an ensure and a rescue append a word here, so a test can
// compare the order in which they ran. It outlives a test, so a test that reads it clears it
// first.
std::string trail;

VALUE raise_type_error(VALUE) {
    trail += "body ";
    // The %li conversion takes an object here and inserts its text: "thing", 42 and the string obj
    // give "bad thing 42 obj".
    kx_raise(kx_eTypeError, "bad %s %d %li", "thing", 42, kxt::str("obj"));
}
VALUE note_ensure(VALUE) {
    trail += "ensure ";
    return Qnil;
}
VALUE ensure_around_raise(VALUE) { return kx_ensure(raise_type_error, Qnil, note_ensure, Qnil); }
VALUE rescue_note(VALUE, VALUE exc) {
    trail += "rescue(" + kxt::to_s(kxt::call(exc, "message")) + ") ";
    return INT2FIX(7);
}
VALUE return_five(VALUE) { return INT2FIX(5); }

TEST(Control, EnsureRunsBeforeProtectReturns) {
    trail.clear();
    int state = 0;
    VALUE result = kx_protect(ensure_around_raise, Qnil, &state);
    EXPECT_EQ(trail, "body ensure ");
    EXPECT_EQ(state, KX_TAG_RAISE);
    EXPECT_EQ(result, Qnil);
    // The exception stays in kx_errinfo after kx_protect returns, and the jump below resumes it,
    // so it must not be cleared before then.
    VALUE err = kx_errinfo();
    EXPECT_EQ(kx_obj_class(err), kx_eTypeError);
    EXPECT_EQ(kxt::to_s(kxt::call(err, "message")), "bad thing 42 obj");
    // The saved exit resumes: raising again reaches an outer protect.
    int outer = 0;
    kx_protect([](VALUE) -> VALUE { kx_jump_tag(KX_TAG_RAISE); }, Qnil, &outer);
    EXPECT_EQ(outer, KX_TAG_RAISE);
    // Cleared last, so that no later test in this process finds a stale error.
    kx_set_errinfo(Qnil);
}

TEST(Control, ProtectPassesNormalResults) {
    // Starting at -1 proves that kx_protect itself writes the 0.
    int state = -1;
    EXPECT_EQ(kx_protect(return_five, Qnil, &state), INT2FIX(5));
    EXPECT_EQ(state, 0);
}

TEST(Control, RescueMatchesOnlyTheListedClasses) {
    trail.clear();
    // The class list is variadic and ends at the zero, which is cast so that it is passed at the
    // full width of a VALUE. The first class does not match, the second does, and the 7 from
    // rescue_note becomes the result.
    EXPECT_EQ(kx_rescue2(raise_type_error, Qnil, rescue_note, Qnil, kx_eArgError, kx_eTypeError, (VALUE)0), INT2FIX(7));
    EXPECT_EQ(trail, "body rescue(bad thing 42 obj) ");
    EXPECT_RAISES(kx_rescue2(raise_type_error, Qnil, rescue_note, Qnil, kx_eArgError, (VALUE)0), "TypeError",
                  "bad thing 42 obj");
    // A bare rescue takes StandardError and below only.
    EXPECT_RAISES(kx_rescue([](VALUE) -> VALUE { kx_exit(2); }, Qnil, rescue_note, Qnil), "SystemExit", "exit");
}

TEST(Control, CatchAndThrow) {
    VALUE result = kx_catch("done", [](VALUE, VALUE, int, const VALUE *, VALUE) -> VALUE {
        kx_throw("done", INT2FIX(9));
    }, Qnil);
    EXPECT_EQ(result, INT2FIX(9));
    EXPECT_RAISES(kx_throw("nowhere", Qnil), "ArgumentError", "uncaught throw :nowhere");
}

TEST(Control, BreakLeavesTheIteratingCall) {
    VALUE ary = kx_ary_new3(3, INT2FIX(1), INT2FIX(2), INT2FIX(3));
    int seen = 0;
    // The second call of the block breaks, so the third element is never visited, and "stopped"
    // becomes the value of the each call.
    VALUE r = kxt::call_with_block(ary, "each", {}, [&](std::vector<VALUE> v) -> VALUE {
        ++seen;
        if (v[0] == INT2FIX(2)) kx_iter_break_value(kxt::str("stopped"));
        return Qnil;
    });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(kxt::text(r), "stopped");
}

TEST(Control, ErrnoExceptions) {
    // The exception's class is chosen from errno, so errno is set immediately before the call.
    errno = ENOENT;
    EXPECT_RAISES(kx_sys_fail("open(2)"), "Errno::ENOENT", "No such file or directory - open(2)");
    errno = EAGAIN;
    // The exception is still a plain Errno::EAGAIN but is also a kind of kx_mWaitReadable, so a
    // handler can match either.
    VALUE exc = kxt::capture([] { kx_mod_sys_fail(kx_mWaitReadable, "read would block"); });
    EXPECT_EQ(kx_obj_class(exc), kx_path2class("Errno::EAGAIN"));
    EXPECT_EQ(kx_obj_is_kind_of(exc, kx_mWaitReadable), Qtrue);
    // On Linux the two names have the same error number, so they must lead to one class.
    EXPECT_EQ(kx_path2class("Errno::EWOULDBLOCK"), kx_path2class("Errno::EAGAIN"));
    EXPECT_EQ(kxt::call(kx_path2class("Errno::EPIPE"), "const_get", {kxt::sym("Errno")}), INT2FIX(EPIPE));
}

TEST(Control, ExceptionObjects) {
    VALUE exc = kx_exc_new2(kx_eArgError, "oops");
    EXPECT_EQ(kxt::inspect(exc), "#<ArgumentError: oops>");
    EXPECT_EQ(kxt::inspect(kx_class_new_instance(0, nullptr, kx_eRuntimeError)), "RuntimeError");
    VALUE raised = kxt::capture([&] { kx_exc_raise(exc); });
    EXPECT_EQ(raised, exc);
    EXPECT_EQ(KX_TYPE(kxt::call(raised, "backtrace")), T_ARRAY);
}

}  // namespace
