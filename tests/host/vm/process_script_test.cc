// Whole programs run by the launcher as a child under a time limit: the
// ways a program ends with its end procs, traps run while the main thread
// waits, fork (with threads about), and exec.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kx_test.h"

namespace {

struct Ending {
    const char *name;
    const char *code;
    const char *out;
    const char *err;
    int status;
};

// at_exit procs run last registered first, each once, after the program's
// end however it ends, and a proc registered by one runs next; each
// exception they raise is reported, the last exit sets the status; exit!
// runs none of them.  A command trapped for EXIT runs before them.
const Ending kEndings[] = {
    {"normal end", "at_exit { puts 1 }; at_exit { puts 2 }; puts 0", "0\n2\n1\n", "", 0},
    {"exit", "at_exit { puts 1 }; at_exit { puts 2 }; exit 3", "2\n1\n", "", 3},
    {"nested", "at_exit { puts 1; at_exit { puts 3 } }; at_exit { puts 2 }", "2\n1\n3\n", "", 0},
    {"uncaught exception", "at_exit { puts 1 }; raise 'boom'", "1\n", "-e:1:in `<main>': boom (RuntimeError)\n", 1},
    {"exit in a proc", "at_exit { puts 1 }; at_exit { exit 4 }; at_exit { puts 2 }", "2\n1\n", "", 4},
    {"each proc's exception is reported", "at_exit { raise 'b' }; at_exit { raise 'a' }", "",
     "-e:1:in `block in <main>': a (RuntimeError)\n-e:1:in `block in <main>': b (RuntimeError)\n", 1},
    {"exit!", "at_exit { puts 1 }; $stderr.puts 'before'; exit! 6", "", "before\n", 6},
    {"exit! default", "at_exit { puts 1 }; exit!", "", "", 1},
    {"abort", "at_exit { puts 1 }; abort 'bye'", "1\n", "bye\n", 1},
    {"Process.exit", "at_exit { puts 1 }; Process.exit(8)", "1\n", "", 8},
    {"EXIT trap first", "at_exit { puts 1 }; trap('EXIT') { |s| puts \"trap #{s}\" }; exit 2", "trap 0\n1\n", "", 2},
    {"EXIT trap cleared", "p trap(0) { puts 'no' }.class; p trap('EXIT', 'IGNORE').class", "NilClass\nProc\n", "", 0},
};

TEST(ProgramEnd, EndProcsRunInOrderAndExitSkipsThem) {
    for (const Ending &e : kEndings) {
        SCOPED_TRACE(e.name);
        kxt::RunResult r = kxt::run_kestrin_timed(10, {"-e", e.code});
        EXPECT_EQ(r.out, e.out);
        EXPECT_EQ(r.err, e.err);
        EXPECT_EQ(r.status, e.status);
    }
}

struct Script {
    const char *name;
    const char *code;
    const char *out;
};

// A trap's handler runs on the main thread while it waits: in sleep, in a
// read of a pipe, in a wait for a child; the wait then goes on.  The signal
// comes once the main thread waits, and the wait ends once the handler ran.
#define KXT_TRAP_AND_SIGNAL_ONCE_WAITING \
    "Signal.trap('USR1') { puts 'trapped'; $trapped = true }\n" \
    "Thread.new { Thread.pass until Thread.main.status == 'sleep'; Process.kill(:USR1, $$); " \
    "Thread.pass until $trapped && Thread.main.status == 'sleep'; "
const Script kTraps[] = {
    {"sleep", KXT_TRAP_AND_SIGNAL_ONCE_WAITING "Thread.main.wakeup }\nsleep 600; puts 'woke'", "trapped\nwoke\n"},
    {"read",
     "pipe = IO.pipe\n" KXT_TRAP_AND_SIGNAL_ONCE_WAITING "pipe[1].write('data'); pipe[1].close }\np pipe[0].read",
     "trapped\n\"data\"\n"},
    {"wait for a child",
     "go = \"/tmp/kx-trap-go-#{$$}\"\n" KXT_TRAP_AND_SIGNAL_ONCE_WAITING "File.write(go, '') }\n"
     "p system(\"until [ -e #{go} ]; do sleep 0.01; done; exit 2\"), $?.exitstatus; File.unlink(go)",
     "trapped\nfalse\n2\n"},
    {"EXIT runs at_exit", "at_exit { puts 'ended' }; Signal.trap('TERM', 'EXIT'); Process.kill(:TERM, $$); sleep 600",
     "ended\n"},
    {"IGNORE", "Signal.trap('USR2', 'IGNORE'); Process.kill(:USR2, $$); puts 'alive'", "alive\n"},
};
#undef KXT_TRAP_AND_SIGNAL_ONCE_WAITING

TEST(Traps, HandlersRunWhileTheMainThreadWaits) {
    for (const Script &s : kTraps) {
        SCOPED_TRACE(s.name);
        kxt::RunResult r = kxt::run_kestrin_timed(10, {"-e", s.code});
        EXPECT_EQ(r.out, s.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

const Script kForks[] = {
    {"block", "pid = fork { puts 'child'; exit 7 }; Process.wait(pid); p $?.exitstatus", "child\n7\n"},
    {"no block", "pid = fork; if pid.nil? then puts 'child'; exit end; Process.wait(pid); p $?.success?",
     "child\ntrue\n"},
    {"uncaught exception in the child", "pid = fork { raise 'in child' }; Process.wait(pid); p $?.exitstatus",
     "1\n"},
    {"output buffered before the fork appears once", "$stdout.write('once '); Process.wait(fork { }); puts",
     "once \n"},
    {"a file's buffered output is written once",
     "path = \"/tmp/kx-fork-once-#{$$}\"; f = File.open(path, 'w'); f.write('x'); Process.wait(fork { }); f.close; "
     "p File.read(path); File.unlink(path)",
     "\"x\"\n"},
    {"pid in the child", "r = IO.pipe; pid = fork { r[1].write($$.to_s) }; r[1].close; p r[0].read == pid.to_s",
     "true\n"},
};

// The child of a thread runs that thread alone, as its main thread, with
// signals reaching it; the threads it starts may be given the stacks of
// those the fork left behind, and a collection then must not read them.
// The fork waits until both threads sleep: a thread still starting up is
// inside the sanitizer's allocator, whose lock a child would inherit held.
const char kForkUnderThreads[] =
     "busy = Thread.new { loop { sleep 0.01 } }\n"
     "other = Thread.new { sleep }\n"
     "Thread.pass until [busy, other].all? { |t| t.status == 'sleep' }\n"
     "t = Thread.new do\n"
     "  pid = fork do\n"
     "    puts \"#{Thread.list.size} #{Thread.main == Thread.current}\"\n"
     "    Signal.trap('USR1') { puts 'child trapped' }\n"
     "    Thread.new { }.join\n"
     "    GC.start\n"
     "    Process.kill(:USR1, $$)\n"
     "    sleep 0.2\n"
     "  end\n"
     "  Process.wait(pid); $?.exitstatus\n"
     "end\n"
     "p t.value, Thread.list.size";

// The leak check at a child's exit cannot see into the stacks of the
// threads the fork left behind (the host's timer at least), where the
// objects they used still live.
const std::vector<std::string> kForkEnv = {"LSAN_OPTIONS=detect_leaks=0"};

TEST(Fork, ChildRunsTheForkingThreadOnly) {
    for (const Script &s : kForks) {
        SCOPED_TRACE(s.name);
        kxt::RunResult r = kxt::run_kestrin_timed(10, {"-e", s.code}, kForkEnv);
        EXPECT_EQ(r.out, s.out);
        EXPECT_EQ(r.status, 0);
    }
    kxt::RunResult r = kxt::run_kestrin_timed(20, {"-e", kForkUnderThreads}, kForkEnv);
    EXPECT_EQ(r.out, "1 true\nchild trapped\n0\n3\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    r = kxt::run_kestrin_timed(10, {"-e", "pid = fork { raise 'in child' }; Process.wait(pid)"}, kForkEnv);
    EXPECT_EQ(r.err, "-e:1:in `block in <main>': in child (RuntimeError)\n\tfrom -e:1:in `fork'\n\tfrom -e:1:in `<main>'\n");
}

TEST(Exec, ReplacesTheProgramAfterItsOutput) {
    kxt::RunResult r = kxt::run_kestrin_timed(10, {"-e", "at_exit { puts 'no' }; $stdout.write('before '); "
                                                         "exec('echo', 'replaced'); puts 'not reached'"});
    EXPECT_EQ(r.out, "before replaced\n");
    EXPECT_EQ(r.status, 0);
    r = kxt::run_kestrin_timed(10, {"-e", "exec({'KX_E' => 'v'}, 'echo $KX_E; exit 5')"});
    EXPECT_EQ(r.out, "v\n");
    EXPECT_EQ(r.status, 5);
    r = kxt::run_kestrin_timed(10, {"-e", "begin; exec('no_such_program_here'); rescue SystemCallError => e; "
                                          "p e.class, e.message; end"});
    EXPECT_EQ(r.out, "Errno::ENOENT\n\"No such file or directory - no_such_program_here\"\n");
    r = kxt::run_kestrin_timed(10, {"-e", "begin; exec('true', in: '/nonexistent/in'); rescue SystemCallError => e; "
                                          "p e.message; end"});
    EXPECT_EQ(r.out, "\"No such file or directory - /nonexistent/in\"\n");
}

// An exec that fails leaves the descriptors, directory and signal
// dispositions as they were: output still goes where it went, and a write
// to a closed pipe raises instead of killing the program.
TEST(Exec, FailureLeavesTheInterpreterAsItWas) {
    std::string path = kxt::temp_path("exec_failed_out");
    kxt::RunResult r = kxt::run_kestrin_timed(
        10, {"-e", "before = send(:\"`\", 'pwd')\n"
                   "begin; exec('no_such_program_here', out: '" + path +
                       "', err: :close, chdir: '/'); rescue SystemCallError; end\n"
                       "puts 'still here'; $stderr.puts 'stderr too'\n"
                       "pp = IO.pipe; pp[0].close\n"
                       "begin; pp[1].write('x'); rescue Errno::EPIPE; puts 'EPIPE'; end\n"
                       "p send(:\"`\", 'pwd') == before"});
    EXPECT_EQ(r.out, "still here\nEPIPE\ntrue\n");
    EXPECT_EQ(r.err, "stderr too\n");
    EXPECT_EQ(r.status, 0);
}

// A program file the system cannot run is a shell script.
TEST(Spawn, ScriptWithoutInterpreterLineRunsThroughTheShell) {
    std::string path = kxt::temp_path("plain_script");
    kxt::RunResult r = kxt::run_kestrin_timed(
        10, {"-e", "File.open('" + path + "', 'w') { |f| f.write(\"echo from script $1\\n\") }"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    r = kxt::run_kestrin_timed(10, {"-e", "system('" + path + "', 'arg'); p $?.exitstatus"});
    EXPECT_EQ(r.out, "from script arg\n0\n");
    unlink(path.c_str());
}

TEST(ProgramName, DollarZeroNamesTheScript) {
    std::string path = kxt::temp_path("dollar_zero.k");
    kxt::RunResult r = kxt::run_kestrin_timed(10, {"-e", "File.open('" + path + "', 'w') { |f| f.write('p $0') }"});
    ASSERT_EQ(r.status, 0);
    r = kxt::run_kestrin_timed(10, {path});
    EXPECT_EQ(r.out, "\"" + path + "\"\n");
    r = kxt::run_kestrin_timed(10, {"-e", "p $0"});
    EXPECT_EQ(r.out, "\"-e\"\n");
}

}  // namespace
