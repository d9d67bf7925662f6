// IO.popen("-") forking the program itself, and commands whose IO is
// collected unclosed: no child is left behind as a zombie (the process's
// children are counted in /proc).
#include "kx_test.h"

namespace {

std::string run(const std::string &code) {
    kxt::RunResult r = kxt::run_kestrin_timed(20, {"-e", code});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(PopenFork, ChildGetsNilAndThePipe) {
    // Read: the child's standard output is the pipe.
    EXPECT_EQ(run("io = IO.popen('-'); if io; s = io.read; pid = io.pid; io.close; "
                  "p [s, $?.success?, $?.pid == pid]; else; puts \"child #{$$ != Process.ppid}\"; end"),
              "[\"child true\\n\", true, true]\n");
    // Both ways, with a block run in each process; the child ends after it.
    EXPECT_EQ(run("r = IO.popen('-', 'r+') { |io| if io; io.puts 'ping'; io.close_write; io.read; "
                  "else; print gets.upcase; exit 3; end }; p [r, $?.exitstatus]"),
              "[\"PING\\n\", 3]\n");
    // Write: the child reads the pipe, its output stays the program's.
    EXPECT_EQ(run("IO.popen('-', 'w') { |io| if io; io.write \"a\\nb\\n\"; else; puts STDIN.read.split.inspect; end }; "
                  "puts $?.success?"),
              "[\"a\", \"b\"]\ntrue\n");
}

// The pipes are made and dropped on a thread that then ends, so the
// collection frees every one of them; only those six children are looked
// at (a zombie still has its /proc entry).
TEST(PopenReaping, CollectedPipesLeaveNoZombie) {
    EXPECT_EQ(run("def ours(pids); pids.count { |pid| (File.read(\"/proc/#{pid}/stat\").split(') ').last.split[1].to_i "
                  "== $$ rescue false) }; end; "
                  "def six; ios = Array.new(3) { IO.popen('true') } + Array.new(2) { IO.popen('cat', 'r+') }; "
                  "ios << (IO.popen('-') || exit!(0)); pids = ios.map(&:pid); [pids, ours(pids)]; end; "
                  "pids, before = Thread.new { six }.value; "
                  "GC.start; sleep 0.01 until ours(pids) == 0; p [before, ours(pids)]"),
              "[6, 0]\n");
}

}  // namespace
