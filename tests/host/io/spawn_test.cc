// Starting programs without copying the interpreter: each command runs
// through system/popen and through fork followed by exec (the path that
// copies the process), which must agree; the child's signal dispositions,
// umask, process group and a script without #! follow what an exec of a
// copied process gives.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "kx_test.h"
#include "script_cases.h"

namespace {

TEST(SpawnShared, AgreesWithForkThenExec) {
    std::string script = kxt::temp_path("spawn_no_hashbang");
    std::ofstream(script) << "echo from a script $1\n";
    chmod(script.c_str(), 0755);
    kx_gv_set("$kx_script", kxt::str(script));
    // What the command printed and its exit status, both ways.
    kxt::eval(R"(
def both(*cmd)
  opts = cmd.last.is_a?(Hash) ? cmd.pop : {}
  shared = IO.popen(cmd + [opts]) { |io| io.read }
  shared_status = $?.exitstatus
  r, w = IO.pipe
  pid = fork { r.close; exec(*cmd, opts.merge(out: w)) }
  w.close
  copied = r.read
  r.close
  Process.wait(pid)
  [shared, shared_status] == [copied, $?.exitstatus] ? shared : [shared, shared_status, copied, $?.exitstatus]
end
)");
    kxt::check_scripts({
        {"both('sh', '-c', 'umask', umask: 027)", "\"0027\\n\""},
        {"both('pwd', chdir: '/')", "\"/\\n\""},
        {"both({'KX_A' => 'one'}, 'sh', '-c', 'echo $KX_A; exit 4')", "\"one\\n\""},
        {"both('sh', '-c', 'test $$ = $(cut -d\" \" -f5 /proc/$$/stat) && echo leader', pgroup: true)",
         "\"leader\\n\""},
        {"both($kx_script, 'x')", "\"from a script x\\n\""},
        {"both('sh', '-c', 'trap - USR1; kill -USR1 $$; echo survived')", "\"\""},
        {"both('grep', '^SigBlk', '/proc/self/status')", "\"SigBlk:\\t0000000000000000\\n\""},
        {"both('grep', '^SigIgn', '/proc/self/status').class", "String"},
    });
    std::remove(script.c_str());
}

// A handler of the interpreter's never runs in the child, which dies of
// the signal; an ignored signal stays ignored across the exec.
TEST(SpawnShared, HandlersAreDefaultsAndIgnoredSignalsStayIgnored) {
    kxt::check_scripts({
        {"$got = 0; trap('USR1') { $got += 1 }; system('kill -USR1 $$'); [$?.termsig, $got]", "[10, 0]"},
        {"trap('USR2', 'IGNORE'); r = system('kill -USR2 $$; exit 3'); trap('USR2', 'DEFAULT'); [r, $?.exitstatus]",
         "[false, 3]"},
        {"system('no_such_program_here'); $?.exitstatus", "127"},
    });
}

// Children started from several threads at once each run their own
// command and report their own status.
TEST(SpawnShared, ThreadsStartingChildrenAtOnce) {
    kxt::check_scripts({
        {R"((1..6).map { |i| Thread.new { (1..10).map { |j| send(:"`", "echo #{i * j}") == "#{i * j}\n" && )"
         R"(system("exit #{j % 3}") == (j % 3 == 0) && $?.exitstatus == j % 3 } } }.map(&:value).flatten.uniq)",
         "[true]"},
    });
}

}  // namespace
