// Whole programs with threads and signals, run by the launcher as a child
// with a time limit: a thread that loops without calling anything must not
// keep the others out, the program ends when its main thread does, and
// signals reach the main thread's handlers.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kx_test.h"

namespace {

struct ShellRun {
    std::string out;  // standard output and error
    int status;
};

// Runs a shell script under a 10 s limit (status 124 when it ran out), with
// $K naming the launcher and $T a fresh scratch directory.
ShellRun sh(const std::string &script) {
    char dir[] = "/tmp/kestrin-threads-XXXXXX";
    if (!mkdtemp(dir)) abort();
    std::string quoted;
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::string cmd = std::string("K='") + KESTRIN_LAUNCHER + "' T='" + dir + "' timeout 10 sh -c '" + quoted +
                      "' 2>&1; echo \"status=$?\"; rm -rf '" + dir + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) abort();
    ShellRun r{"", -1};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    pclose(p);
    size_t at = r.out.rfind("status=");
    if (at != std::string::npos) {
        r.status = std::atoi(r.out.c_str() + at + 7);
        r.out.erase(at);
    }
    return r;
}

struct ProgramCase {
    const char *name;
    const char *code;
    const char *out;
};

void run_programs(std::initializer_list<ProgramCase> cases) {
    for (const ProgramCase &c : cases) {
        SCOPED_TRACE(c.name);
        ShellRun r = sh(std::string("\"$K\" -e '") + c.code + "'");
        EXPECT_EQ(r.status, 0) << "124: it hung";
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(ThreadPrograms, ALoopThatCallsNothingLetsOthersRun) {
    run_programs({
        {"loop", "Thread.new { loop { } }; sleep 0.05; p :here", ":here\n"},
        {"while", "Thread.new { while true; end }; sleep 0.05; p :here", ":here\n"},
        {"until", "Thread.new { until false; end }; sleep 0.05; p :here", ":here\n"},
        {"two spinners and a join",
         "a = Thread.new { while true; end }; b = Thread.new { loop { } }; "
         "c = Thread.new { 3.times { Thread.pass }; :done }; p c.value; a.kill; b.kill; p a.join.status",
         ":done\nfalse\n"},
        {"kill a spinner", "t = Thread.new { while true; end }; sleep 0.02; t.kill; p t.join.equal?(t)",
         "true\n"},
    });
}

TEST(ThreadPrograms, EndsWhenTheMainThreadEnds) {
    run_programs({
        {"blocked in a read", "a = IO.pipe; Thread.new { a[0].read }; sleep 0.05; p :end", ":end\n"},
        {"asleep", "Thread.new { sleep }; Thread.new { sleep 3600 }; sleep 0.05; p :end", ":end\n"},
        {"spinning", "Thread.new { loop { } }; sleep 0.02; p :end", ":end\n"},
        {"in a join", "t = Thread.new { sleep }; Thread.new { t.join }; sleep 0.05; p :end", ":end\n"},
        {"main killed", "Thread.new { Thread.main.kill }; sleep 600; p :not_here", ""},
    });
}

TEST(ThreadPrograms, HugeSleepsLastUntilInterrupted) {
    run_programs({
        {"2**70", "t = Thread.new { sleep(2**70) }; Thread.pass while t.status == \"run\"; p t.alive?; t.kill; "
                 "p t.join.equal?(t)",
         "true\ntrue\n"},
        {"Infinity", "t = Thread.new { sleep(1.0/0) }; Thread.pass while t.status == \"run\"; p t.alive?; "
                     "t.raise(\"woken\"); begin; t.join; rescue => e; p e.message; end",
         "true\n\"woken\"\n"},
    });
}

// Runs the program with every signal at its default disposition, sends it
// the signal once it has printed :ready (its handlers are in place), and
// waits up to 60 s (the collector's stress mode is slow): "exit=STATUS\n"
// ("signal=N\n" when signal N ended it, "hung\n" when it did not end) and
// then the program's output.  A case that rescues the signal prints :ready
// inside its begin: the signal is taken at the next statement, whichever it is.
std::string signalled(std::string code, int signo) {
    code.replace(code.find("p :ready;"), 9, "p :ready; $stdout.flush;");
    char path[] = "/tmp/kestrin-signal-XXXXXX";
    int out = mkstemp(path);
    if (out < 0) abort();
    std::string launcher = KESTRIN_LAUNCHER, e = "-e";
    char *argv[] = {launcher.data(), e.data(), code.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, &attr, argv, environ) != 0) abort();
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    auto read_out = [&] {
        std::string text;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(out, buf, sizeof buf, at)) > 0; at += n) text.append(buf, static_cast<size_t>(n));
        return text;
    };
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool ended = false, sent = false;
    while (!ended && std::chrono::steady_clock::now() < give_up) {
        if (!sent && read_out().find("ready") != std::string::npos) {
            kill(pid, signo);
            sent = true;
        }
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) usleep(5000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::string result = read_out();
    close(out);
    unlink(path);
    if (!ended) return "hung\n" + result;
    if (WIFSIGNALED(status)) return "signal=" + std::to_string(WTERMSIG(status)) + "\n" + result;
    return "exit=" + std::to_string(WEXITSTATUS(status)) + "\n" + result;
}

// A program, the signal sent once it is ready, and what signalled() gives
// back (null: an Interrupt reported with status 1).
struct SignalCase {
    const char *name;
    const char *code;
    int signo;
    const char *out;
};

TEST(ThreadPrograms, SignalsReachTheMainThread) {
    const SignalCase cases[] = {
        {"SIGINT raises Interrupt", "begin; p :ready; sleep 5; rescue Interrupt => e; p e.class; end", SIGINT,
         "exit=0\n:ready\nInterrupt\n"},
        {"an unrescued Interrupt fails", "p :ready; sleep 5",
         SIGINT, nullptr},
        {"trap runs on the main thread",
         "trap(:USR1) { |s| $got = [s, Thread.current == Thread.main] }; "
         "t = Thread.new { sleep }; p :ready; sleep 0.01 until $got; p $got",
         SIGUSR1, "exit=0\n:ready\n[10, true]\n"},
        {"trap cuts a blocking read short",
         "trap(\"SIGUSR2\") { raise \"from trap\" }; a = IO.pipe; "
         "begin; p :ready; a[0].read; rescue => e; p e.message; end",
         SIGUSR2, "exit=0\n:ready\n\"from trap\"\n"},
        {"a trap raising in a write neither repeats nor drops what was written",
         "trap(\"USR1\") { $trapped = true; raise \"trapped\" }; r, w = IO.pipe; "
         "data = (0...4000).map { |i| i.to_s }.join(\" \") * 6; "
         "t = Thread.new { sleep 0.01 until $trapped; r.read }; w.write(\"x\" * 1000); w.flush; "
         "begin; p :ready; w.write(data); rescue => e; end; w.close; got = t.value; "
         "p [(\"x\" * 1000 + data).start_with?(got), e.message]",
         SIGUSR1, "exit=0\n:ready\n[true, \"trapped\"]\n"},
        {"trap cuts a join short",
         "trap(\"USR1\") { raise \"from trap\" }; t = Thread.new { sleep }; "
         "begin; p :ready; t.join; rescue => e; p e.message; end",
         SIGUSR1, "exit=0\n:ready\n\"from trap\"\n"},
        {"trap while another thread spins",
         "trap(\"USR1\") { $got = :yes }; Thread.new { loop { } }; p :ready; sleep 0.01 until $got; p $got",
         SIGUSR1, "exit=0\n:ready\n:yes\n"},
        {"EXIT", "trap(\"TERM\", \"EXIT\"); at_exit { p :bye }; p :ready; sleep 5; p :not_here", SIGTERM,
         "exit=0\n:ready\n:bye\n"},
        {"IGNORE", "trap(\"USR1\", \"IGNORE\"); p :ready; sleep 0.3; p :alive", SIGUSR1, "exit=0\n:ready\n:alive\n"},
        {"SYSTEM_DEFAULT", "trap(\"USR1\") { }; trap(\"USR1\", \"SYSTEM_DEFAULT\"); p :ready; sleep 5", SIGUSR1,
         "signal=10\n:ready\n"},
    };
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = signalled(c.code, c.signo);
        if (c.out) {
            EXPECT_EQ(out, c.out);
        } else {
            EXPECT_EQ(out.substr(0, 7), "exit=1\n");
            EXPECT_NE(out.find("Interrupt"), std::string::npos) << out;
        }
    }
}

}  // namespace

namespace {

// The signals that end a program by default raise SignalException in the
// main thread; unrescued, the program's ensure clauses and end procs run,
// its buffered output is written, and it ends by the signal, unreported.
TEST(ThreadPrograms, EndingSignalsUnwindTheMainThread) {
    const int ending[] = {SIGHUP, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2};
    for (int signo : ending) {
        std::string name = std::string("SIG") + sigabbrev_np(signo);
        SCOPED_TRACE(name);
        EXPECT_EQ(signalled("begin; p :ready; sleep 5; rescue SignalException => e; "
                            "p [e.class, e.signo, e.message]; end",
                            signo),
                  "exit=0\n:ready\n[SignalException, " + std::to_string(signo) + ", \"" + name + "\"]\n");
        if (signo == SIGQUIT) continue;  // its system action dumps core
        EXPECT_EQ(signalled("at_exit { print \"at_exit\" }; "
                            "begin; p :ready; r, w = IO.pipe; r.read; ensure; print \"ensure \"; end",
                            signo),
                  "signal=" + std::to_string(signo) + "\n:ready\nensure at_exit");
    }
    const SignalCase cases[] = {
        {"a thread's wait does not hold it up",
         "t = Thread.new { sleep }; at_exit { print t.alive? }; p :ready; t.join", SIGTERM,
         "signal=15\n:ready\ntrue"},
        {"a trap replaces it, DEFAULT restores it",
         "p trap(\"TERM\") { $t = true; p :trapped }; p :ready; sleep 0.01 until $t; "
         "p trap(\"TERM\", \"DEFAULT\").class; begin; Process.kill(:TERM, $$); sleep 5; "
         "rescue SignalException => e; p e.signo; end",
         SIGTERM, "exit=0\n\"DEFAULT\"\n:ready\n:trapped\nProc\n15\n"},
        {"raised by the program", "p :ready; $stdout.print \"out\"; raise SignalException, \"USR2\"", 0,
         "signal=12\n:ready\nout"},
        {"rescued and raised again",
         "begin; p :ready; sleep 5; rescue SignalException => e; print e.message; raise; end", SIGHUP,
         "signal=1\n:ready\nSIGHUP"},
    };
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signalled(c.code, c.signo), c.out);
    }
}

}  // namespace
