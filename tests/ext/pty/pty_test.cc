// PTY through the launcher: each script drives a child on a new terminal
// from the master side; what the child sees (its terminal name, session,
// the line discipline) comes from tty, ps and python3 on the slave.
#include <pwd.h>
#include <unistd.h>

#include <sstream>

#include "kx_test.h"

namespace {

// Only the "\n" is dropped, so a "\r" sent by the terminal stays at the end of its line and the
// tests can compare it. Empty output gives an empty vector.
std::vector<std::string> split_lines(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs code with pty loaded; its output lines.
std::vector<std::string> run(const std::string &code, const std::vector<std::string> &env = {}) {
    kxt::RunResult r = kxt::run_kestrin_timed(30, {"-r", "pty", "-e", code}, env);
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed run still returns
    // its lines. Tests that index the result therefore assert its size first.
    EXPECT_EQ(r.status, 0) << code << "\n" << r.err;
    return split_lines(r.out);
}

// Reads the master until the child's side is gone (EIO), as one String.
constexpr const char *kReadAll =
    "def read_all(r); s = ''; begin; while (c = r.readpartial(100)); s << c; end; rescue Errno::EIO, EOFError; "
    "end; s; end; ";

TEST(Pty, SpawnRunsTheChildAsSessionLeaderOnTheSlave) {
    // The child blocks in read after its first two lines, so the first PTY.check finds it running
    // until "abc" is written. The second check is polled, because the end of output on the master
    // may be seen before the exit status can be collected.
    auto out = run(std::string(kReadAll) +
                   "r, w, pid = PTY.spawn('/bin/sh', '-c', 'tty; ps -o sid= -p $$; read x; echo \"got $x\"; exit 3'); "
                   "puts r.path; puts pid; puts r.gets; puts r.gets.strip; p PTY.check(pid); w.write \"abc\\n\"; "
                   "puts read_all(r).inspect; sleep 0.1 until (st = PTY.check(pid)); p st.exitstatus; "
                   "p [r.class, w.class, r.sync, w.sync, r.fileno != w.fileno, r.path == w.path]");
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0].rfind("/dev/pts/", 0), 0u) << out[0];
    // The terminal turns the child's "\n" into "\r\n"; puts adds no second newline and split_lines
    // removes the "\n", which leaves the "\r".
    EXPECT_EQ(out[2], out[0] + "\r");        // the child's tty is the slave
    EXPECT_EQ(out[3], out[1]);               // its session is its own
    EXPECT_EQ(out[4], "nil");                // still running
    EXPECT_EQ(out[5], "\"abc\\r\\ngot abc\\r\\n\"");  // input echoed, then read by the child
    EXPECT_EQ(out[6], "3");
    EXPECT_EQ(out[7], "[File, File, false, true, true, true]");
}

TEST(Pty, SpawnEndsAreCloseOnExecAndTheBlockFormDetaches) {
    // The flags in fdinfo are octal, hence to_i(8), and 0x80000 (524288) is O_CLOEXEC on Linux. A
    // zombie keeps its /proc entry, so the loop over pids ends only once both children have been
    // reaped. The block's own value (5, or the pair) is dropped for nil, while an exception passes
    // through. Without a block the child stays attached, so Process.wait can still collect it.
    auto out = run(
        "r, w, pid = PTY.spawn('true'); p [r, w].map { |io| File.read(\"/proc/self/fdinfo/#{io.fileno}\")"
        "[/flags:\\s*(\\d+)/, 1].to_i(8) & 0x80000 }; "
        "pids = []; p PTY.spawn('echo hi') { |rr, ww, cpid| pids << cpid; p rr.gets; 5 }; "
        "begin; PTY.spawn('true') { |rr, ww, cpid| pids << cpid; raise 'in block' }; rescue => e; p e.message; end; "
        "sleep 0.1 while pids.any? { |c| File.exist?(\"/proc/#{c}\") }; p :reaped; "
        "p PTY.spawn('true') { |rr, ww, cpid| [rr, ww] }; "
        "r, w, pid = PTY.getpty('echo', 'got', 'py'); p [r.gets, Process.wait(pid) == pid]");
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0], "[524288, 524288]");
    EXPECT_EQ(out[1], "\"hi\\r\\n\"");
    EXPECT_EQ(out[2], "nil");
    EXPECT_EQ(out[3], "\"in block\"");
    EXPECT_EQ(out[4], ":reaped");  // detached children are reaped, no zombie stays
    EXPECT_EQ(out[5], "nil");
    EXPECT_EQ(out[6], "[\"got py\\r\\n\", true]");
}

TEST(Pty, ShellChoiceWithoutArguments) {
    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // The terminal echoes the typed command too, so "<$0>" can show up in the output ahead of the
    // answer. The pattern refuses "$" between the brackets and so skips the echo, matching only
    // the expanded form: "</bin/sh>" gives "/bin/sh".
    std::string script = std::string(kReadAll) +
                         "begin; r, w, pid = PTY.spawn; w.write \"echo \\\"<$0>\\\"; exit\\n\"; "
                         "puts read_all(r)[/<([^>$]+)>/, 1]; rescue SystemCallError => e; p e.class; end";
    EXPECT_EQ(run("ENV.delete('SHELL'); " + script), std::vector<std::string>{pw->pw_shell});
    EXPECT_EQ(run(script, {"SHELL=/bin/sh"}), std::vector<std::string>{"/bin/sh"});
    // An empty SHELL counts as set: it is used as the program name, with no fallback to the passwd
    // entry, and the spawn fails.
    EXPECT_EQ(run(script, {"SHELL="}), std::vector<std::string>{"Errno::ENOENT"});
}

TEST(Pty, FailedSpawnsLeaveNoDescriptorOpen) {
    // Listing /proc/self/fd opens a descriptor of its own, but it does so in both counts and
    // cancels out. The failures cover a lone command string, a program with arguments, and an
    // argument of the wrong type.
    auto out = run(
        "n = Dir.entries('/proc/self/fd').size; "
        "begin; PTY.spawn('/no/such/program'); rescue => e; p e.class; end; "
        "begin; PTY.spawn('/no/such/program', 'arg'); rescue => e; p e.class; end; "
        "begin; PTY.spawn(3); rescue => e; p e.class; end; "
        "p Dir.entries('/proc/self/fd').size - n");
    EXPECT_EQ(out, (std::vector<std::string>{"Errno::ENOENT", "Errno::ENOENT", "TypeError", "0"}));
}

TEST(Pty, CheckReportsStoppedChangedAndExitedChildren) {
    // With true as second argument PTY.check raises ChildExited on a change of state, which try
    // turns into an array; with no change try returns nil and the loop goes on. Each change is
    // reported once, so the check right after the stop gives nil, as does the one after the kill.
    // Without the flag the status is returned instead.
    auto out = run(
        "def try(pid); PTY.check(pid, true); rescue PTY::ChildExited => e; [e.message, e.status.class, "
        "e.status.stopped?, e.status.pid]; end; "
        "pid = spawn('sleep 20'); p PTY.check(pid); p PTY.check(pid, true); Process.kill(:STOP, pid); "
        "sleep 0.05 until (x = try(pid)); p x; p PTY.check(pid, true); Process.kill(:CONT, pid); "
        "Process.kill(:KILL, pid); sleep 0.05 until (x = try(pid)); p x; p PTY.check(pid); "
        "pid = spawn('exit 4'); sleep 0.05 until (st = PTY.check(pid)); p [st.class, st.exitstatus, st.pid == pid]; "
        "p PTY.check(Process.pid); p PTY::ChildExited.new('made here').status; p PTY::ChildExited.superclass");
    ASSERT_EQ(out.size(), 10u) << testing::PrintToString(out);
    // The pid is known only to the script, so it is cut from the end of the line: "..., true,
    // 123]" gives "123]", then "123".
    std::string pid = out[2].substr(out[2].rfind(' ') + 1);
    pid.pop_back();  // the closing bracket
    EXPECT_EQ(out[0], "nil");
    EXPECT_EQ(out[1], "nil");
    EXPECT_EQ(out[2], "[\"pty - stopped: " + pid + "\", Process::Status, true, " + pid + "]");
    EXPECT_EQ(out[3], "nil");
    // Death by a signal is also worded "exited"; stopped? being false tells it from the line
    // above.
    EXPECT_EQ(out[4], "[\"pty - exited: " + pid + "\", Process::Status, false, " + pid + "]");
    EXPECT_EQ(out[5], "nil");
    EXPECT_EQ(out[6], "[Process::Status, 4, true]");
    EXPECT_EQ(out[7], "nil");  // not a child
    EXPECT_EQ(out[8], "nil");  // made by a script: no status
    EXPECT_EQ(out[9], "RuntimeError");
}

TEST(Pty, OpenGivesAPairWithPythonOnTheSlaveSide) {
    // The first gets returns the terminal's echo, the second Python's answer; a[3] holds the local
    // mode flags. The descriptor count starts after m and s are open, so it covers the block forms
    // alone. These return the block's value, accept ends the block has already closed, and close
    // both when it raises.
    auto out = run(
        "m, s = PTY.open; p [m.class, s.class, s.tty?, m.sync, s.sync]; p m.inspect == \"#<IO:masterpty:#{s.path}>\"; "
        "p File.stat(s.path).mode & 0777; "
        "pid = spawn('python3', '-c', 'import sys, termios; a = termios.tcgetattr(0); "
        "print(sys.stdin.readline().upper().strip(), bool(a[3] & termios.ECHO), bool(a[3] & termios.ICANON))', "
        "in: s, out: s); m.write \"abc\\n\"; p m.gets; p m.gets; Process.wait(pid); "
        "n = Dir.entries('/proc/self/fd').size; p PTY.open { |a, b| [a.closed?, b.closed?, 7] }; "
        "p PTY.open { |a, b| b.close; a.close; 8 }; "
        "begin; PTY.open { |a, b| $pair = [a, b]; raise 'x' }; rescue; p $pair.map { |io| io.closed? }; end; "
        "p Dir.entries('/proc/self/fd').size - n");
    // 384 is 0600 in decimal: only the owner may read and write the slave.
    EXPECT_EQ(out, (std::vector<std::string>{"[IO, File, true, true, true]", "true", "384", "\"abc\\r\\n\"",
                                             "\"ABC True True\\r\\n\"", "[false, false, 7]", "8", "[true, true]",
                                             "0"}));
}

}  // namespace
