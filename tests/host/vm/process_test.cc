// Child processes from inside the interpreter: Process::Status and $?
// against python3's reading of the same commands, spawn's redirections and
// environment, the descriptors a child inherits, detach, IO.popen, ENV and
// the Process functions.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"

namespace {

using kxt::call;
using kxt::eval;
using kxt::inspect;
using kxt::str;
using kxt::text;

// A file that cannot be opened reads as the empty string, so a missing output shows up as a
// mismatch in the caller's comparison.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The descriptors open in process pid, read from /proc.
std::set<int> open_fds(int pid) {
    std::set<int> fds;
    // The path names pid, so ls lists that process's descriptors and not its own. This runs a
    // child through the backquote, which replaces the calling thread's $?.
    std::string out = text(call(Qnil, "`", {str("ls /proc/" + std::to_string(pid) + "/fd")}));
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) fds.insert(std::stoi(line));
    return fds;
}

// Polls up to 200 times, 10 ms apart, so it gives up after about 2 seconds. A zombie keeps its
// /proc entry, so true means that the child was reaped and not merely that it ended.
bool process_gone(int pid) {
    for (int i = 0; i < 200; ++i) {
        if (access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Each command ends as python3's os.system sees it end: the raw status, and
// os.waitstatus_to_exitcode's reading of it (a negative signal number for
// a signal).
TEST(ProcessStatus, ExitStatusesAndSignalsAgreeWithPython) {
    // The script reads one command per line, so none may contain a newline. In the kill commands
    // $$ is the shell's own pid: the shell that system starts is what the signal ends.
    const std::vector<std::string> commands = {
        "exit 0", "exit 1", "exit 3", "exit 127", "exit 255", "true", "false",
        "kill -TERM $$", "kill -KILL $$", "kill -INT $$", "kill -HUP $$", "kill -USR1 $$",
    };
    // Prints raw status, exit code and signal name: "exit 3" gives "768 3" with an empty name,
    // "kill -TERM $$" gives "15 -15 SIGTERM".
    const char *program =
        "import os, signal, sys\n"
        "for line in open(sys.argv[1]):\n"
        "    st = os.system(line.rstrip('\\n'))\n"
        "    code = os.waitstatus_to_exitcode(st)\n"
        "    name = signal.Signals(-code).name if code < 0 else ''\n"
        "    print(st, code, name)\n";
    std::vector<std::string> want = oracle::run_script(oracle::kPython3, program, commands);
    // The loop indexes want by command, so a short answer has to stop the test here.
    ASSERT_EQ(want.size(), commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i]);
        std::istringstream line(want[i]);
        int raw, code;
        std::string signame;
        // For a normal exit the name is empty, so the last extraction finds nothing and signame
        // stays empty; only the signal branch uses it.
        line >> raw >> code >> signame;
        VALUE ok = call(Qnil, "system", {str(commands[i])});
        VALUE st = eval("$?");
        int pid = FIX2INT(call(st, "pid"));
        // to_i is the undecoded wait status, so exit 3 is 768 here while exitstatus below is 3.
        EXPECT_EQ(FIX2INT(call(st, "to_i")), raw);
        if (code >= 0) {
            EXPECT_EQ(ok, code == 0 ? Qtrue : Qfalse);
            EXPECT_EQ(call(st, "exitstatus"), INT2FIX(code));
            EXPECT_EQ(call(st, "success?"), code == 0 ? Qtrue : Qfalse);
            EXPECT_EQ(call(st, "signaled?"), Qfalse);
            EXPECT_EQ(call(st, "termsig"), Qnil);
            EXPECT_EQ(inspect(st), "#<Process::Status: pid " + std::to_string(pid) + " exit " +
                                       std::to_string(code) + ">");
        } else {
            // A command killed by a signal did run, so system answers false; nil is kept for a
            // program that could not be started.
            EXPECT_EQ(ok, Qfalse);
            EXPECT_EQ(call(st, "exitstatus"), Qnil);
            // success? has three answers: a child that never exited by itself has neither
            // succeeded nor failed, so it gives nil and not false.
            EXPECT_EQ(call(st, "success?"), Qnil);
            EXPECT_EQ(call(st, "signaled?"), Qtrue);
            EXPECT_EQ(call(st, "termsig"), INT2FIX(-code));
            EXPECT_EQ(kxt::to_s(st), "pid " + std::to_string(pid) + " " + signame + " (signal " +
                                         std::to_string(-code) + ")");
        }
        EXPECT_EQ(call(st, "stopped?"), Qfalse);
    }
}

TEST(ProcessStatus, StoppedChildIsReportedUnderWuntraced) {
    VALUE pid = call(Qnil, "spawn", {str("sleep 10")});
    VALUE process = kxt::cls("Process");
    call(process, "kill", {kxt::sym("STOP"), pid});
    VALUE flags = kx_const_get(process, kx_intern("WUNTRACED"));
    // WUNTRACED makes waitpid return for a stop. Without it the call would wait for the child's
    // end, which a stopped sleep never reaches.
    EXPECT_EQ(call(process, "waitpid", {pid, flags}), pid);
    VALUE st = eval("$?");
    EXPECT_EQ(call(st, "stopped?"), Qtrue);
    EXPECT_EQ(call(st, "stopsig"), INT2FIX(SIGSTOP));
    EXPECT_EQ(call(st, "exitstatus"), Qnil);
    EXPECT_EQ(inspect(st), "#<Process::Status: pid " + std::to_string(FIX2INT(pid)) + " stopped SIGSTOP (signal " +
                               std::to_string(SIGSTOP) + ")>");
    // SIGKILL ends even a stopped process, with no SIGCONT before it. The next waitpid reaps it,
    // which the ECHILD check below relies on.
    call(process, "kill", {kxt::sym("KILL"), pid});
    EXPECT_EQ(call(process, "waitpid", {pid}), pid);
    EXPECT_EQ(call(eval("$?"), "termsig"), INT2FIX(SIGKILL));
    VALUE nohang = kx_const_get(process, kx_intern("WNOHANG"));
    // WNOHANG gives nil only while the child exists and is still running, as the next spawn shows;
    // a pid already reaped raises instead.
    EXPECT_RAISES(call(process, "waitpid", {pid, nohang}), "Errno::ECHILD", "No child processes");
    VALUE running = call(Qnil, "spawn", {str("sleep 10")});
    EXPECT_EQ(call(process, "waitpid", {running, nohang}), Qnil);
    call(process, "kill", {kxt::sym("TERM"), running});
    VALUE pair = call(process, "wait2", {running});
    // wait2 answers the pid and the status together. The expected pair is built from $?, so this
    // also checks that wait2 set it.
    EXPECT_EQ(inspect(pair), inspect(kx_assoc_new(running, eval("$?"))));
    EXPECT_EQ(call(eval("$?"), "termsig"), INT2FIX(SIGTERM));
}

TEST(ProcessStatus, EachThreadHasItsOwnLastStatus) {
    // t.value waits for the thread, so its system call is over before the main thread's $? is
    // read; that one must still say 5.
    EXPECT_EQ(inspect(eval("system('exit 5'); t = Thread.new { system('exit 6'); $?.exitstatus }; [t.value, $?.exitstatus]")),
              "[6, 5]");
    // A new thread starts with nil and does not inherit the status its creator has by now.
    EXPECT_EQ(eval("Thread.new { $? }.value"), Qnil);
    // Holds only if the process has no child left, so tests that ran before this one must have
    // reaped theirs.
    EXPECT_RAISES(eval("Process.wait"), "Errno::ECHILD", "No child processes");
}

TEST(Spawn, BackquoteCapturesOutputAndSetsStatus) {
    EXPECT_EQ(text(eval("send(:\"`\", 'echo hi')")), "hi\n");
    EXPECT_EQ(eval("$?.success?"), Qtrue);
    // Only standard output is captured; "err" goes to the stderr the child inherited.
    EXPECT_EQ(text(eval("send(:\"`\", 'echo out; echo err >&2; exit 2')")), "out\n");
    EXPECT_EQ(eval("$?.exitstatus"), INT2FIX(2));
    // The backquote raises for a program it cannot find, while system answers nil for the same
    // name in the next test.
    EXPECT_RAISES(eval("send(:\"`\", 'no_such_program_here')"), "Errno::ENOENT",
                  "No such file or directory - no_such_program_here");
}

// system: true, false, or nil when the program cannot run (with $? at 127).
TEST(Spawn, SystemAnswersAndFailures) {
    EXPECT_EQ(eval("system('echo', 'two words')"), Qtrue);
    EXPECT_EQ(eval("system('exit 3')"), Qfalse);
    EXPECT_EQ(eval("$?.exitstatus"), INT2FIX(3));
    EXPECT_EQ(eval("system('no_such_program_here')"), Qnil);
    EXPECT_EQ(eval("$?.exitstatus"), INT2FIX(127));
    struct Bad {
        const char *code, *klass, *message;
    };
    // The first four fail on a path, and the message names the path at fault: a missing input file
    // is reported, not cat. The others are malformed arguments; 1 and :out are the same
    // descriptor, so giving both is a duplicate.
    const Bad bad[] = {
        {"spawn('no_such_program_here', 'x')", "Errno::ENOENT", "No such file or directory - no_such_program_here"},
        {"spawn('/nonexistent/prog')", "Errno::ENOENT", "No such file or directory - /nonexistent/prog"},
        {"spawn('cat', in: '/nonexistent/in')", "Errno::ENOENT", "No such file or directory - /nonexistent/in"},
        {"spawn('true', chdir: '/nonexistent/dir')", "Errno::ENOENT", "No such file or directory - /nonexistent/dir"},
        {"spawn('true', bogus: 1)", "ArgumentError", "wrong exec option symbol: bogus"},
        {"spawn('true', 'x' => 1)", "ArgumentError", "wrong exec option"},
        {"spawn('true', out: 1.5)", "ArgumentError", "wrong exec redirect object: 1.5"},
        {"spawn('true', 1 => 'a', :out => 'b')", "ArgumentError", "duplicated descriptor 1"},
        {"spawn({'A=B' => '1'}, 'true')", "ArgumentError", "environment name contains a equal : A=B"},
        {"spawn()", "ArgumentError", "wrong number of arguments (0 for 1+)"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.code);
        EXPECT_RAISES(eval(b.code), b.klass, b.message);
    }
}

// Each case spawns a command with redirections and compares what landed
// in the files of the scratch directory.
TEST(Spawn, RedirectionsToPathsDescriptorsAndIos) {
    std::string dir = kxt::temp_path("spawn_redirects");
    mkdir(dir.c_str(), 0700);
    // Each stream is a temporary, closed at the end of its statement, so the contents are in the
    // file before a child reads it.
    std::ofstream(dir + "/input") << "from a file\n";
    std::ofstream(dir + "/existing") << "old\n";
    // A global lets the fixed code strings below reach the directory, whose name is known only at
    // run time.
    kx_gv_set("$kx_dir", str(dir));
    char real[4096];
    // pwd in the child prints the directory with symbolic links resolved, so the expected text
    // must be resolved too. realpath needs the directory to exist, hence after mkdir.
    ASSERT_TRUE(realpath(dir.c_str(), real));
    std::string real_dir = real;
    struct Case {
        const char *code;
        const char *file;
        // Null stands for the resolved scratch directory, which cannot be written as a literal;
        // only the pwd case uses it.
        const char *contents;
    };
    // Every snippet must evaluate to the child's pid, so those that open a file end in "pid". They
    // close the parent's copy right after spawn, which leaves the child's own descriptor open. In
    // case d, [:child, :out] means the child's stdout after its redirection, so both lines land in
    // one file; in case m the first echo fails on the closed stderr and the shell goes on to the
    // second.
    const Case cases[] = {
        {"spawn('echo to out', out: $kx_dir + '/a')", "a", "to out\n"},
        {"spawn('sh', '-c', 'echo to err >&2', err: $kx_dir + '/b')", "b", "to err\n"},
        {"spawn('cat', in: $kx_dir + '/input', out: $kx_dir + '/c')", "c", "from a file\n"},
        {"spawn('sh', '-c', 'echo o; echo e >&2', out: $kx_dir + '/d', err: [:child, :out])", "d", "o\ne\n"},
        {"spawn('sh', '-c', 'echo o; echo e >&2', [:out, :err] => [$kx_dir + '/e', 'w'])", "e", "o\ne\n"},
        {"spawn('echo appended', out: [$kx_dir + '/existing', 'a'])", "existing", "old\nappended\n"},
        {"f = File.open($kx_dir + '/f', 'w'); pid = spawn('echo via io', out: f); f.close; pid", "f", "via io\n"},
        {"f = File.open($kx_dir + '/g', 'w'); pid = spawn('echo via fd', 1 => f.fileno); f.close; pid", "g", "via fd\n"},
        {"f = File.open($kx_dir + '/h', 'w'); pid = spawn('sh', '-c', 'echo on 5 >&5', 5 => f); f.close; pid", "h",
         "on 5\n"},
        {"spawn('pwd', chdir: $kx_dir, out: $kx_dir + '/i')", "i", nullptr},
        {"spawn({'KX_ONE' => '1', 'HOME' => nil}, 'sh', '-c', 'echo $KX_ONE ${HOME-unset}', out: $kx_dir + '/j')", "j",
         "1 unset\n"},
        {"spawn({'KX_ONE' => '1'}, '/usr/bin/env', unsetenv_others: true, out: $kx_dir + '/k')", "k", "KX_ONE=1\n"},
        {"spawn(['sh', 'named-argv0'], '-c', 'echo $0', out: $kx_dir + '/l')", "l", "named-argv0\n"},
        {"spawn('echo closed >&2; echo still', err: :close, out: $kx_dir + '/m')", "m", "still\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        VALUE pid = eval(c.code);
        ASSERT_TRUE(FIXNUM_P(pid));
        // Waiting comes before reading: only once the child has ended is its output sure to be
        // complete.
        EXPECT_EQ(call(kxt::cls("Process"), "wait", {pid}), pid);
        EXPECT_EQ(slurp(dir + "/" + c.file), c.contents ? std::string(c.contents) : real_dir + "\n");
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A spawned program sees 0-2 and its redirections only, even where the
// parent holds a descriptor without close-on-exec; close_others: false
// lets it through.
TEST(Spawn, ChildSeesOnlyTheStandardDescriptors) {
    // dup gives a descriptor without close-on-exec, which a plain exec would pass on. A result
    // above 2 shows that 0-2 were already taken, so it is an extra one.
    int leaked = dup(0);
    ASSERT_GT(leaked, 2);
    // The child has to be alive while ls reads its /proc entry; sleep holds it there, and the kill
    // below saves waiting out the 2 seconds.
    VALUE pid = call(Qnil, "spawn", {str("sleep 2")});
    EXPECT_EQ(open_fds(FIX2INT(pid)), (std::set<int>{0, 1, 2}));
    call(kxt::cls("Process"), "kill", {kxt::sym("KILL"), pid});
    call(kxt::cls("Process"), "wait", {pid});
    // 7 => 1 gives the child a descriptor 7 that copies its stdout. Only these two numbers are
    // checked, since the parent may hold other inheritable descriptors that come through as well.
    VALUE kept = eval("spawn('sleep 2', close_others: false, 7 => 1)");
    std::set<int> fds = open_fds(FIX2INT(kept));
    EXPECT_TRUE(fds.count(leaked)) << "close_others: false keeps an inherited descriptor";
    EXPECT_TRUE(fds.count(7));
    call(kxt::cls("Process"), "kill", {kxt::sym("KILL"), kept});
    call(kxt::cls("Process"), "wait", {kept});
    close(leaked);
}

// The host ignores SIGPIPE for itself; its children start with it at the
// default, so that a pipeline's writer ends when the reader goes.
TEST(Spawn, ChildStartsWithSigpipeAtItsDefault) {
    struct sigaction sa;
    // With a null new action sigaction only reports the current one. If the host did not ignore
    // SIGPIPE, the check on the child would prove nothing.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
    ASSERT_EQ(sa.sa_handler, SIG_IGN);
    // /proc/self is resolved by cat, so this is the status of the child and not of the host.
    std::string status = text(eval("send(:\"`\", 'cat /proc/self/status')"));
    size_t at = status.find("SigIgn:");
    ASSERT_NE(at, std::string::npos);
    // The mask is hexadecimal and starts after the 7 characters of "SigIgn:". Signal n is bit n -
    // 1, so SIGPIPE, 13 on Linux, would show as 0x1000.
    unsigned long long ignored = std::stoull(status.substr(at + 7), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
    // head leaves after 4 bytes, two lines of "y", and yes then ends on its next write. The shell
    // reports the status of the last command, head, so $? is a success.
    EXPECT_EQ(text(eval("send(:\"`\", 'yes | head -c 4')")), "y\ny\n");
    EXPECT_EQ(eval("$?.success?"), Qtrue);
}

TEST(Detach, ReapsTheChildInTheBackground) {
    VALUE pid = call(Qnil, "spawn", {str("exit 4")});
    VALUE thread = call(kxt::cls("Process"), "detach", {pid});
    // value joins the detaching thread, and its result is the child's status. The child has been
    // reaped by then, so process_gone should see it vanish.
    VALUE st = call(thread, "value");
    EXPECT_EQ(call(st, "pid"), pid);
    EXPECT_EQ(call(st, "exitstatus"), INT2FIX(4));
    EXPECT_TRUE(process_gone(FIX2INT(pid)));
    // The C helper, for a child this thread never waits for.
    pid_t child = fork();
    // _exit leaves without running the exit handlers or flushing the stdio buffers that the child
    // copied from the test process.
    if (child == 0) _exit(0);
    EXPECT_EQ(kx_detach_process(child), Qnil);
    EXPECT_TRUE(process_gone(child)) << "a zombie is left";
}

TEST(Popen, ReadsWritesAndSetsStatusAtClose) {
    std::string path = kxt::temp_path("popen_out");
    kx_gv_set("$kx_path", str(path));
    struct Case {
        const char *code;
        const char *result;  // inspect of the value
        int exitstatus;
    };
    // The block forms close the pipe when the block ends and give the block's value. In the 'r+'
    // case close_write is what lets cat see the end of its input; without it io.read would wait
    // forever. In the 'w' case the close waits for cat to finish, so the file is whole when
    // File.read opens it.
    const Case cases[] = {
        {"io = IO.popen('echo hi; exit 3'); s = io.read; io.close; s", "\"hi\\n\"", 3},
        {"IO.popen(['printf', '%s-%s', 'a b', 'c']) { |io| io.read }", "\"a b-c\"", 0},
        {"IO.popen('cat', 'r+') { |io| io.write('round trip'); io.close_write; io.read }", "\"round trip\"", 0},
        {"IO.popen(\"cat > #{$kx_path}\", 'w') { |io| io.puts 'to the child' }; File.read($kx_path)", "\"to the child\\n\"", 0},
        {"IO.popen([{'KX_V' => 'env'}, 'sh', '-c', 'echo $KX_V >&2; exit 7', {err: [:child, :out]}]) { |io| io.read }",
         "\"env\\n\"", 7},
        {"IO.popen('exit 9').close", "nil", 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // The snippet must run first: closing the pipe inside it is what sets the $? read on the
        // next line.
        EXPECT_EQ(inspect(eval(c.code)), c.result);
        EXPECT_EQ(eval("$?.exitstatus"), INT2FIX(c.exitstatus));
    }
    // The pid is taken while the pipe is open and compared with the status that close leaves
    // behind.
    EXPECT_EQ(inspect(eval("io = IO.popen('true'); pid = io.pid; io.close; [pid == $?.pid, pid.class]")), "[true, Fixnum]");
    EXPECT_RAISES(eval("IO.popen('no_such_program_here')"), "Errno::ENOENT",
                  "No such file or directory - no_such_program_here");
    unlink(path.c_str());
}

TEST(Env, ReadsAndWritesTheProcessEnvironment) {
    eval("ENV['KX_ENV_TEST'] = 'value 1'");
    EXPECT_STREQ(getenv("KX_ENV_TEST"), "value 1");
    // Set behind the interpreter's back, so ENV has to read the C environment itself and not a
    // copy made earlier.
    setenv("KX_ENV_FROM_C", "c side", 1);
    EXPECT_EQ(text(eval("ENV['KX_ENV_FROM_C']")), "c side");
    EXPECT_EQ(eval("ENV.key?('KX_ENV_TEST')"), Qtrue);
    EXPECT_EQ(eval("ENV.keys.include?('KX_ENV_TEST')"), Qtrue);
    EXPECT_EQ(text(eval("ENV.fetch('KX_ENV_NONE', 'dflt')")), "dflt");
    EXPECT_EQ(text(eval("ENV.fetch('KX_ENV_NONE') { |k| k + '!' }")), "KX_ENV_NONE!");
    // delete answers the value it removed, and nil once the name is gone.
    EXPECT_EQ(text(eval("ENV.delete('KX_ENV_FROM_C')")), "c side");
    EXPECT_EQ(getenv("KX_ENV_FROM_C"), nullptr);
    EXPECT_EQ(eval("ENV.delete('KX_ENV_FROM_C')"), Qnil);
    // Assigning nil removes the variable; it does not store an empty value.
    eval("ENV['KX_ENV_TEST'] = nil");
    EXPECT_EQ(getenv("KX_ENV_TEST"), nullptr);
    EXPECT_EQ(eval("ENV['KX_ENV_TEST']"), Qnil);
    struct Bad {
        const char *code, *klass, *message;
    };
    // An equals sign would end the name early in a NAME=value entry, and a NUL byte would cut the
    // C string short, so names and values holding them are refused.
    const Bad bad[] = {
        {"ENV.fetch('KX_ENV_NONE')", "KeyError", "key not found: \"KX_ENV_NONE\""},
        {"ENV['A=B'] = 'x'", "Errno::EINVAL", "Invalid argument - setenv(A=B)"},
        {"ENV[\"A\\0B\"]", "ArgumentError", "bad environment variable name"},
        {"ENV['A'] = \"x\\0y\"", "ArgumentError", "bad environment variable value"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.code);
        EXPECT_RAISES(eval(b.code), b.klass, b.message);
    }
    // The whole of it, as a child started by coreutils' env prints it.
    eval("ENV['KX_ENV_CHILD'] = 'seen'");
    // Both sides are sorted because the order of the environment is not part of the check.
    // Splitting env's output on newlines works only while no variable's value contains one.
    VALUE mine = eval("ENV.to_h.map { |k, v| k + '=' + v }.sort");
    VALUE childs = eval("send(:\"`\", '/usr/bin/env').split(\"\\n\").sort");
    EXPECT_EQ(inspect(mine), inspect(childs));
    EXPECT_EQ(eval("n = 0; ENV.each { |k, v| n += 1 }; n == ENV.size"), Qtrue);
    // Removed again so that later tests and their children do not inherit it.
    eval("ENV.delete('KX_ENV_CHILD')");
}

TEST(ProcessFunctions, AgreeWithTheCLibrary) {
    VALUE process = kxt::cls("Process");
    EXPECT_EQ(call(process, "pid"), INT2FIX(getpid()));
    EXPECT_EQ(eval("$$"), INT2FIX(getpid()));
    EXPECT_EQ(call(process, "ppid"), INT2FIX(getppid()));
    EXPECT_EQ(call(process, "uid"), INT2FIX(getuid()));
    EXPECT_EQ(call(process, "gid"), INT2FIX(getgid()));
    EXPECT_EQ(call(process, "euid"), INT2FIX(geteuid()));
    EXPECT_EQ(call(process, "egid"), INT2FIX(getegid()));
    EXPECT_EQ(call(process, "getpgid", {INT2FIX(0)}), INT2FIX(getpgid(0)));
    // Signal 0 delivers nothing and only checks that the target can be signalled. The answer is
    // the number of processes reached, here 1.
    EXPECT_EQ(call(process, "kill", {INT2FIX(0), INT2FIX(getpid())}), INT2FIX(1));
    // The name was given without SIG, and the message puts the prefix on.
    EXPECT_RAISES(call(process, "kill", {str("NOPE"), INT2FIX(getpid())}), "ArgumentError",
                  "unsupported signal SIGNOPE");
    // 0x7ffffff0 is 2147483632, far above the largest pid Linux hands out, so no process can have
    // it.
    EXPECT_RAISES(call(process, "getpgid", {INT2FIX(0x7ffffff0)}), "Errno::ESRCH", "No such process");
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double mono = NUM2DBL(eval("Process.clock_gettime(Process::CLOCK_MONOTONIC)"));
    // The two readings are taken one after the other, so they may differ by the time between them;
    // one second leaves room for a slow machine.
    EXPECT_NEAR(mono, static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9, 1.0);
    VALUE ns = eval("Process.clock_gettime(Process::CLOCK_REALTIME, :nanosecond)");
    // time() drops the fraction of a second, so the two can differ by almost 1 even when read
    // together; hence the wider margin of 2.
    EXPECT_NEAR(NUM2DBL(ns) / 1e9, static_cast<double>(time(nullptr)), 2.0);
    EXPECT_EQ(eval("Process.clock_gettime(Process::CLOCK_REALTIME, :second).class"), kx_cFixnum);
    EXPECT_RAISES(eval("Process.clock_gettime(Process::CLOCK_REALTIME, :fortnight)"), "ArgumentError",
                  "unexpected unit: fortnight");
}

// Signal.list holds every signal python3 names, by the same number.
TEST(SignalList, AgreesWithPython) {
    // The first three letters are cut off because Signal.list has its names without SIG: SIGTERM
    // is printed as "TERM 15". The real-time signals are left out of the comparison.
    const char *program =
        "import signal, sys\n"
        "for s in sorted(signal.Signals, key=lambda s: s.name):\n"
        "    if not s.name.startswith('SIG_') and not s.name.startswith('SIGRT'): print(s.name[3:], int(s))\n";
    std::vector<std::string> want = oracle::run_script(oracle::kPython3, program, {});
    // With no lines the loop below would check nothing and the test would pass.
    ASSERT_FALSE(want.empty());
    VALUE list = eval("Signal.list");
    for (const std::string &line : want) {
        std::istringstream in(line);
        std::string name;
        int number;
        in >> name >> number;
        EXPECT_EQ(kx_hash_lookup(list, str(name)), INT2FIX(number)) << name;
    }
    // EXIT is a pseudo-signal for trap, numbered 0, so python3 does not list it and it needs a
    // check of its own.
    EXPECT_EQ(kx_hash_lookup(list, str("EXIT")), INT2FIX(0));
}

}  // namespace
