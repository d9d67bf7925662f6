// Signal.trap and Kernel#trap: naming signals, the dispositions they return,
// and handlers run on the main thread at the next safe point.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "concat.h"
#include "kx_test.h"
#include "script_cases.h"

namespace {

using kxt::call;
using kxt::str;
using kxt::sym;

// Calls Signal.trap without a block, so a call with the signal alone has no handler to install.
VALUE trap(std::initializer_list<VALUE> args) { return call(kxt::cls("Signal"), "trap", args); }

TEST(Signals, BadSignalsAreRejected) {
    struct Bad {
        VALUE sig;
        const char *klass;
        std::string message;
    };
    // The SIG prefix is added where it is missing and not doubled, so "FOO" and "SIGFOO" give the
    // same message. Case counts: "usr1" is not USR1. NSIG is one past the highest signal number,
    // so it is the first number refused from above, as -1 is from below. KILL is a known name, but
    // its error is EINVAL, which sigaction gives for SIGKILL.
    const Bad cases[] = {
        {str("FOO"), "ArgumentError", "unsupported signal SIGFOO"},
        {str("SIGFOO"), "ArgumentError", "unsupported signal SIGFOO"},
        {sym("usr1"), "ArgumentError", "unsupported signal SIGusr1"},
        {INT2FIX(NSIG), "ArgumentError", "invalid signal number (" + std::to_string(NSIG) + ")"},
        {INT2FIX(-1), "ArgumentError", "invalid signal number (-1)"},
        {str("SEGV"), "ArgumentError", "can't trap reserved signal: SIGSEGV"},
        {INT2FIX(SIGBUS), "ArgumentError", "can't trap reserved signal: SIGBUS"},
        {str("VTALRM"), "ArgumentError", "can't trap reserved signal: SIGVTALRM"},
        {Qnil, "ArgumentError", "bad signal type NilClass"},
        {str("KILL"), "Errno::EINVAL", "Invalid argument - SIGKILL"},
    };
    // The command is valid in every case, so the error can come only from the signal.
    for (const Bad &c : cases) {
        SCOPED_TRACE(kxt::inspect(c.sig));
        EXPECT_RAISES(trap({c.sig, str("IGNORE")}), c.klass, c.message);
    }
    // Here the signal is valid and the missing command is the error: with neither a command nor a
    // block there is nothing to make a Proc from.
    EXPECT_RAISES(trap({str("USR1")}), "ArgumentError", "tried to create Proc object without a block");
}

// Each trap returns the disposition the one before set; the signal is
// named each way it can be.
TEST(Signals, TrapReturnsThePreviousDisposition) {
    VALUE handler = kxt::eval("proc { |s| }");
    struct Step {
        VALUE sig, cmd, previous;
    };
    // The order matters: each expected value is what the last earlier step for that signal left
    // behind. "SIG_IGN" and nil read back as "IGNORE", and "SIG_DFL" as "DEFAULT". After
    // "SYSTEM_DEFAULT" the next trap answers nil, as the USR2 step after the two INT steps shows.
    // WINCH differs from INT and USR2: after "DEFAULT" it still answers nil.
    const Step steps[] = {
        {str("USR2"), str("IGNORE"), Qnil},
        {str("SIGUSR2"), handler, str("IGNORE")},
        {sym("USR2"), str("EXIT"), handler},
        {INT2FIX(SIGUSR2), str("SIG_IGN"), str("EXIT")},
        {sym("SIGUSR2"), str(""), str("IGNORE")},
        {str("USR2"), Qnil, str("IGNORE")},
        {str("USR2"), str("SYSTEM_DEFAULT"), str("IGNORE")},
        {str("INT"), str("DEFAULT"), Qnil},
        {str("INT"), str("SYSTEM_DEFAULT"), str("DEFAULT")},
        {str("USR2"), str("DEFAULT"), Qnil},
        {str("USR2"), str("SIG_DFL"), str("DEFAULT")},
        {str("USR2"), str("SYSTEM_DEFAULT"), str("DEFAULT")},
        {str("WINCH"), str("DEFAULT"), Qnil},
        {str("WINCH"), str("SYSTEM_DEFAULT"), Qnil},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(kxt::inspect(s.sig) + " " + kxt::inspect(s.cmd));
        EXPECT_EQ(kxt::inspect(trap({s.sig, s.cmd})), kxt::inspect(s.previous));
    }
    struct sigaction now;
    // A null new action only queries. The last USR2 step was "SYSTEM_DEFAULT", so the kernel
    // itself must hold SIG_DFL again, not just the interpreter's own record.
    sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// The host default of the signals that end a program raises; the
// exception names its signal.
TEST(Signals, SignalExceptionsNameTheirSignal) {
    // Signal numbers other than a few such as SIGINT's 2 differ between platforms, so the expected
    // texts are built from the host's headers.
    const std::string term = std::to_string(SIGTERM), usr1 = std::to_string(SIGUSR1);
    const std::string from_name = "[" + term + ", \"SIGTERM\"]";
    const std::string usr1_message = "[" + usr1 + ", \"SIGUSR1\"]";
    const std::string nsig = std::to_string(NSIG);
    // The c_str() pointers into temporary strings last until this whole call ends. Moving the
    // table into a named variable would leave them dangling. The last script puts TERM back to the
    // host default in its rescue, so later tests start from there.
    kxt::check_scripts({
        {"e = SignalException.new('TERM'); [e.signo, e.message]", from_name.c_str()},
        {"e = SignalException.new('SIGTERM'); [e.signo, e.message]", from_name.c_str()},
        {("e = SignalException.new(" + usr1 + "); [e.signo, e.message]").c_str(), usr1_message.c_str()},
        {("e = SignalException.new(" + usr1 + ", 'by hand'); [e.signo, e.message]").c_str(),
         ("[" + usr1 + ", \"by hand\"]").c_str()},
        {"e = Interrupt.new; [e.signo, e.message, e.is_a?(SignalException)]", "[2, \"Interrupt\", true]"},
        {"e = Interrupt.new('stop'); [e.signo, e.message]", "[2, \"stop\"]"},
        {"SignalException.new('FOO')", "ArgumentError: unsupported name `SIGFOO'"},
        {"SignalException.new(-1)", "ArgumentError: invalid signal number (-1)"},
        {("SignalException.new(" + nsig + ")").c_str(), ("ArgumentError: invalid signal number (" + nsig + ")").c_str()},
        {"SignalException.new", "ArgumentError: wrong number of arguments (0 for 1..2)"},
        {"SignalException.new('INT', 'x')", "ArgumentError: wrong number of arguments (2 for 1)"},
        {"trap('TERM', 'DEFAULT'); begin; Process.kill(:TERM, $$); 1.times { }; rescue SignalException => e; "
         "[e.class, e.message, trap('TERM', 'SYSTEM_DEFAULT')]; end",
         "[SignalException, \"SIGTERM\", \"DEFAULT\"]"},
    });
}

TEST(Signals, HandlerRunsOnTheMainThreadAtTheNextSafePoint) {
    // The handler appends two items per run, the signal number and whether it ran on the main
    // thread, so two signals must leave four items. The global carries them over to the next eval.
    kxt::eval("$kestrin_trapped = []; trap(:USR1) { |s| $kestrin_trapped << s << Thread.current.equal?(Thread.main) }");
    kill(getpid(), SIGUSR1);
    // No script code runs between the two signals, so the interpreter has to count them rather
    // than keep a single flag. The kernel merges a standard signal that is still pending, so two
    // runs also need the first to be caught before this one is sent.
    kill(getpid(), SIGUSR1);
    // The empty block call gives the safe point at which the handlers run, before the global is
    // read.
    VALUE seen = kxt::eval("1.times { }; $kestrin_trapped");
    std::string usr1 = std::to_string(SIGUSR1);
    EXPECT_EQ(kxt::inspect(seen), kxt::concat({"[", usr1, ", true, ", usr1, ", true]"}))
        << "each signal runs the handler once";

    // A handler's exception leaves from the safe point the signal reached.
    kxt::eval("Signal.trap('USR1') { raise IndexError, 'from the handler' }");
    kill(getpid(), SIGUSR1);
    EXPECT_RAISES(kxt::eval("1.times { }"), "IndexError", "from the handler");
    // The raising handler stays installed after its exception, so it is removed here for the tests
    // that follow.
    trap({str("USR1"), str("SYSTEM_DEFAULT")});
}

TEST(Signals, TrappedSignalCutsTheMainThreadsWaitShort) {
    kxt::eval("trap('USR1') { raise 'stop reading' }");
    // Nothing is ever written and the write end stays open until after the wait, so the descriptor
    // never becomes readable and only the signal can end the wait.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // From a thread outside the interpreter, to the whole process.
    std::thread([] {
        // The delay gives the main thread time to enter its wait. The kernel may deliver a
        // process-wide signal on any thread that does not block it, so the wait must be cut short
        // even if the main thread is not the one interrupted.
        usleep(100000);
        kill(getpid(), SIGUSR1);
    }).detach();
    EXPECT_RAISES(kx_thread_wait_fd(p[0]), "RuntimeError", "stop reading");
    trap({str("USR1"), str("SYSTEM_DEFAULT")});
    close(p[0]);
    close(p[1]);
}

// The system call pid's main thread is blocked in ("0" for read), or "".
std::string blocked_in(pid_t pid) {
    // The first field is the number of the system call, or "running" when the process is not
    // blocked; 0 is read on x86-64. If the file cannot be opened, nr stays empty and matches no
    // call.
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    std::string nr;
    f >> nr;
    return nr;
}

// A program whose first wait is a read that never ends (the helper that
// cuts blocked calls short starts with it, not with the program): SIGINT
// still ends it, by Interrupt.
TEST(Signals, InterruptEndsAReadThatIsTheProgramsFirstWait) {
    int in[2];
    // The parent keeps in[1] open until the child is done: closing it earlier would give the read
    // an end of file, and the program would finish without the signal.
    ASSERT_EQ(pipe(in), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they were added, before the launcher starts: the
    // pipe becomes its standard input, then its copy of the write end is closed.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::string err_path = kxt::temp_path("first_wait.err");
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string launcher = KESTRIN_LAUNCHER;
    char *argv[] = {launcher.data(), const_cast<char *>("-e"), const_cast<char *>("STDIN.read"), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // One deadline covers both the start of the read and the end of the program.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // SIGINT must not be sent before the child is inside read, or it would interrupt the
    // launcher's start-up instead of the wait under test.
    while (blocked_in(pid) != "0" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(blocked_in(pid), "0") << "never blocked in read";
    kill(pid, SIGINT);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    bool ended = WIFSIGNALED(status) || WIFEXITED(status);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(in[1]);
    EXPECT_TRUE(ended) << "the read went on after SIGINT";
    // Exit code 1 is that of an uncaught exception. The signal's default action would have killed
    // the process, which WIFSIGNALED reports instead.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::ifstream err(err_path);
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    // The exit code alone would fit any uncaught exception, so the report on standard error must
    // also name Interrupt.
    EXPECT_NE(text.find("Interrupt"), std::string::npos) << text;
    unlink(err_path.c_str());
}

}  // namespace
