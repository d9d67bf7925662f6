// Non-local exits meeting their catchers: C++ exceptions from outside the
// host crossing kx_protect, thread bodies and a script's rescue, and the
// launcher's report of whatever reaches the top.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "kx_test.h"

namespace {

// The C++ exceptions a native method may let out, and what each becomes.
struct Foreign {
    const char *name;
    // A plain function pointer, so the lambdas in the table can have no captures.
    void (*raise)();
    const char *klass;
    const char *message;
};
// Both allocation errors become the same NoMemoryError, and the length_error loses its own text.
// Other types become a RuntimeError that names the C++ type, followed by what() where there is
// one; an int has none.
const Foreign kForeign[] = {
    {"bad_alloc", [] { throw std::bad_alloc(); }, "NoMemoryError", "failed to allocate memory"},
    {"length_error", [] { throw std::length_error("vector::reserve"); }, "NoMemoryError",
     "failed to allocate memory"},
    {"runtime_error", [] { throw std::runtime_error("disk on fire"); }, "RuntimeError",
     "C++ exception std::runtime_error: disk on fire"},
    {"plain int", [] { throw 42; }, "RuntimeError", "C++ exception int"},
};
// Taken from the table, so a new entry is covered by each loop below without further change.
constexpr int kForeignCount = sizeof kForeign / sizeof kForeign[0];

// throw_cxx(i): lets the i-th foreign exception out of a native method.
VALUE throw_cxx(VALUE, VALUE index) {
    // The index must be a Fixnum from 0 to kForeignCount - 1.
    kForeign[FIX2LONG(index)].raise();
    return Qnil;
}

// Tests can be run singly or in another order, so each one whose script or call needs the global
// function calls this first. The flag keeps the definition to one per process.
void define_throw_cxx() {
    static bool done = false;
    if (!done) kx_define_global_function("throw_cxx", KX_METHOD_FUNC(throw_cxx), 1);
    done = true;
}

// Builds the same "Class: message" form that kxt::raised returns, so one expected string serves
// for both.
std::string class_and_message(VALUE exc) {
    return kxt::to_s(kx_class_name(kx_obj_class(exc))) + ": " + kxt::text(kxt::call(exc, "message"));
}

TEST(ForeignExceptions, BecomeRaisesInProtect) {
    define_throw_cxx();
    for (int i = 0; i < kForeignCount; i++) {
        const Foreign &f = kForeign[i];
        std::string expected = std::string(f.klass) + ": " + f.message;
        // Straight from the protected function, and from a method it calls.
        VALUE (*bodies[])(VALUE) = {
            [](VALUE index) -> VALUE { throw_cxx(Qnil, index); return Qnil; },
            [](VALUE index) -> VALUE { return kxt::call(Qnil, "throw_cxx", {index}); },
        };
        for (auto body : bodies) {
            int state = 0;
            EXPECT_EQ(kx_protect(body, INT2FIX(i), &state), Qnil) << f.name;
            EXPECT_EQ(state, KX_TAG_RAISE) << f.name;
            EXPECT_EQ(class_and_message(kx_errinfo()), expected) << f.name;
            // The saved exit resumes as the interpreter's exception.
            EXPECT_EQ(kxt::raised([] { kx_jump_tag(KX_TAG_RAISE); }), expected) << f.name;
            // The error is cleared in each round, so the next one cannot pass by reading the
            // exception of the round before.
            kx_set_errinfo(Qnil);
        }
    }
}

TEST(ForeignExceptions, RescueMatchesWhatTheyBecome) {
    for (int i = 0; i < kForeignCount; i++) {
        const Foreign &f = kForeign[i];
        VALUE klass = kxt::cls(f.klass);
        // The index travels through the data argument, since only a lambda without captures
        // converts to the function pointer that kx_rescue2 takes.
        auto body = [](VALUE index) -> VALUE { return throw_cxx(Qnil, index); };
        auto rescue = [](VALUE, VALUE exc) -> VALUE { return exc; };
        // The handler returns the exception it was given, so the result of the call is the
        // converted object itself.
        VALUE exc = kx_rescue2(body, INT2FIX(i), rescue, Qnil, klass, (VALUE)0);
        EXPECT_EQ(class_and_message(exc), std::string(f.klass) + ": " + f.message) << f.name;
        // Not listed: it leaves as the interpreter's exception.
        EXPECT_RAISES(kx_rescue2(body, INT2FIX(i), rescue, Qnil, kx_eTypeError, (VALUE)0), f.klass, f.message)
            << f.name;
    }
}

TEST(ForeignExceptions, ScriptsRescueThem) {
    define_throw_cxx();
    for (int i = 0; i < kForeignCount; i++) {
        const Foreign &f = kForeign[i];
        // The first backtrace entry must name the native method at the script line that called it,
        // as it would for an exception raised by the interpreter.
        std::string code = "begin; throw_cxx(" + std::to_string(i) + "); rescue " + f.klass +
                           " => e; [e.class, e.message, e.backtrace[0]]; end";
        EXPECT_EQ(kxt::inspect(kxt::eval(code)),
                  std::string("[") + f.klass + ", \"" + f.message + "\", \"(eval):1:in `throw_cxx'\"]")
            << f.name;
    }
}

// A native thread block that lets the foreign exception `data` out.
VALUE throwing_block(VALUE, VALUE data, int, const VALUE *, VALUE) {
    kForeign[FIX2LONG(data)].raise();
    return Qnil;
}

TEST(ForeignExceptions, EndThreadsAndJoinReraises) {
    define_throw_cxx();
    for (int i = 0; i < kForeignCount; i++) {
        const Foreign &f = kForeign[i];
        std::string expected = std::string(f.klass) + ": " + f.message;
        // The last argument is handed to throwing_block as its data, which is how the block learns
        // which exception to throw.
        VALUE thread = kx_block_call(kx_cThread, kx_intern("new"), 0, nullptr, throwing_block, INT2FIX(i));
        // The exception ends only the new thread; join then raises it in the thread that waits.
        EXPECT_EQ(kxt::raised([&] { kxt::call(thread, "join"); }), expected) << f.name;
        // Through a method the script's block calls.
        EXPECT_RAISES(kxt::eval("Thread.new { throw_cxx(" + std::to_string(i) + ") }.join"), f.klass, f.message)
            << f.name;
    }
}

TEST(ReturnFromBlocks, OnAnotherThreadRaisesThere) {
    // The method to return from has its frame on the calling thread, which the new thread cannot
    // unwind. The return therefore raises inside the new thread, and join brings the error out.
    EXPECT_RAISES(kxt::eval("def exits_tm; Thread.new { return 1 }.join; end; exits_tm"), "LocalJumpError",
                  "unexpected return");
    // Here the error is rescued where it is raised, so its message becomes the thread's value. The
    // :after shows that the method itself then returns normally.
    EXPECT_EQ(kxt::inspect(kxt::eval("def exits_tr\n"
                                     "  Thread.new { begin; return 1; rescue LocalJumpError => e; e.message; end }"
                                     ".value\n"
                                     "end\n"
                                     "[exits_tr, :after]")),
              "[\"unexpected return\", :after]");
}

// ---- through the launcher -------------------------------------------------

struct LauncherCase {
    const char *name;
    // A std::string and not a char pointer, because some cases join a shared prefix to their own
    // ending.
    std::string code;
    std::string out;
    std::string err;
    int status;
};

void check_launcher(const std::vector<LauncherCase> &cases) {
    for (const LauncherCase &c : cases) {
        kxt::RunResult r = kxt::run_kestrin({"-e", c.code});
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

// The first line of a text.
std::string first_line(const std::string &text) { return text.substr(0, text.find('\n') + 1); }

TEST(Launcher, ReturnFromAThreadIsReportedNotAborted) {
    kxt::RunResult r = kxt::run_kestrin({"-e", "def m; Thread.new { return 1 }.join; end; m"});
    // Further backtrace lines may follow, so only the first is compared. A report with no newline
    // at all would give an empty string, as npos + 1 wraps to 0, and fail here.
    EXPECT_EQ(first_line(r.err), "-e:1:in `block in m': unexpected return (LocalJumpError)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    check_launcher({
        {"rescued in the thread",
         "def m; Thread.new { begin; return 1; rescue LocalJumpError => e; p e.message; end }.join; end; m; p :after",
         "\"unexpected return\"\n:after\n", "", 0},
    });
}

TEST(Launcher, ReportSurvivesAFailingMessage) {
    // The prefix leaves both the method and the class open; each case supplies the rest of the
    // body and the closing ends.
    const std::string klass = "class E < StandardError; def message; ";
    // When message fails, the report uses the class name in its place, hence "E (E)". An exit or
    // throw inside message must not take over: the status stays 1, not 3. If backtrace fails as
    // well, the program's name stands where the position would be.
    check_launcher({
        {"message raises", klass + "raise 'boom'; end; end; raise E", "", "-e:1:in `<main>': E (E)\n", 1},
        {"message exits", klass + "exit 3; end; end; raise E", "", "-e:1:in `<main>': E (E)\n", 1},
        {"message throws", klass + "throw :x; end; end; raise E", "", "-e:1:in `<main>': E (E)\n", 1},
        {"backtrace raises too", klass + "raise 'boom'; end; def backtrace; raise 'bt'; end; end; raise E", "",
         "kestrin: E (E)\n", 1},
        {"message is no String", klass + "42; end; end; raise E, 'hi'", "", "-e:1:in `<main>': E (E)\n", 1},
    });
}

// Runs the launcher with its address space limited to `kib` KiB; its
// standard output and error together, and its exit status.
kxt::RunResult run_limited(const std::string &code, long kib) {
    // The && keeps the launcher from running without its limit, and exec replaces the shell, so
    // the status read below is the launcher's own. The code is placed in single quotes and so must
    // not contain one.
    std::string cmd = "ulimit -v " + std::to_string(kib) + " && exec " KESTRIN_LAUNCHER " -e '" + code + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    // The -1 remains if the shell cannot be started, which matches no expected status.
    kxt::RunResult r{"", "", -1};
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    int st = pclose(p);
    // A death by signal becomes 128 plus its number, so an abort (signal 6) shows as 134 and
    // cannot be taken for the 0 or 1 that the cases expect.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

TEST(Launcher, FailedAllocationsAreNoMemoryError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    struct Case {
        const char *name;
        std::string code;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {"ljust rescued", "begin; \"ab\".ljust(2**31); rescue NoMemoryError => e; p e.class, e.message; end",
         "NoMemoryError\n\"failed to allocate memory\"\n", 0},
        {"ljust uncaught", "\"ab\".ljust(2**31)",
         "-e:1:in `ljust': failed to allocate memory (NoMemoryError)\n\tfrom -e:1:in `<main>'\n", 1},
        {"pack rescued", "begin; [\"a\"].pack(\"a99999999999999\"); rescue NoMemoryError => e; p e.message; end",
         "\"failed to allocate memory\"\n", 0},
        {"pack uncaught", "[\"a\"].pack(\"a99999999999999\")",
         "-e:1:in `pack': failed to allocate memory (NoMemoryError)\n\tfrom -e:1:in `<main>'\n", 1},
        {"in a thread", "Thread.new { \"ab\".ljust(2**31) }.join",
         "-e:1:in `ljust': failed to allocate memory (NoMemoryError)\n", 1},
    };
    for (const Case &c : cases) {
        // The limit is 1024 * 1024 KiB, or 1 GiB. The 2**31 bytes that ljust needs are twice that,
        // so the allocation fails however much memory the machine has.
        kxt::RunResult r = run_limited(c.code, 1024 * 1024);
        // The report's first lines: the frames of a thread are not at issue.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

}  // namespace

// The launcher's last allocations before and while it starts the program:
// each one failing ends as NoMemoryError or a start-up report, never in an
// abort.
TEST(Launcher, FailuresAsTheProgramStartsAreReported) {
    // A first run only counts the allocations, so that the loop below knows which numbers are the
    // last ones.
    kxt::RunResult counted = kxt::run_kestrin_timed(60, {"-e", "nil"}, {"KESTRIN_COUNT_ALLOC=1"});
    ASSERT_EQ(counted.status, 0) << counted.err;
    const std::string head = "allocations: ";
    size_t at = counted.err.rfind(head);
    // Without the count there is nothing to parse, so the test stops here.
    ASSERT_NE(at, std::string::npos) << counted.err;
    long total = std::stol(counted.err.substr(at + head.size()));
    // Covers the last 13 allocations: a total of 500 gives 488 to 500. The lower bound of 1 keeps
    // the numbers valid when the total is small.
    for (long n = std::max(1L, total - 12); n <= total; n++) {
        kxt::RunResult r = kxt::run_kestrin_timed(60, {"-e", "nil"}, {"KESTRIN_FAIL_ALLOC=" + std::to_string(n)});
        // Both 0 and 1 are accepted, since a run may get past a failed allocation or report it.
        EXPECT_LE(r.status, 1) << "allocation " << n << "\n" << r.err;
        // The C++ runtime prints this text when an exception finds no handler, so its absence
        // shows that the failure was caught.
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << "allocation " << n << "\n" << r.err;
    }
}
