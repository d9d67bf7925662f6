// Syslog.  The messages go to a UNIX datagram listener that python3 binds
// at the C library's log path on a tmpfs laid over /dev in a private mount
// namespace: nothing reaches the machine's log or console.  The rest runs
// in this process, where nothing is written.
#include <fstream>

#include "python_oracle.h"
#include "script_cases.h"

namespace {

// Tests the syslog extension along two paths. One path runs a whole script in a child launcher,
// under a Python listener that prints each datagram back for comparison; the other evaluates short
// scripts in this process and compares their results or errors. An in-process open leaves the log
// open for later scripts, so the fixture closes it after each test and the table test also closes
// it after each row. The constants and mask macros are checked against the values python3's own
// syslog module prints.
class SyslogTest : public testing::Test {
  protected:
    // Loads the extension once, before the first test of the suite, so the scripts can name Syslog
    // without requiring it.
    static void SetUpTestSuite() { kx_require("syslog"); }
    // The opened? guard is needed because close raises a RuntimeError on a log that is not open,
    // and most tests end with it closed.
    void TearDown() override { kxt::eval("Syslog.close if Syslog.opened?"); }
};

// argv: the launcher and a file holding the script.  Prints "<PRI>ident[PID]: text" per datagram,
// the time stamp dropped and the child's pid written PID; "no namespace"
// when /dev cannot be covered.
constexpr const char *kListener = R"(
import re, socket, subprocess, sys, tempfile
launcher, script = sys.argv[1], open(sys.argv[2]).read()
old = tempfile.mkdtemp()
try:
    # A new network namespace too, for a datagram queue long enough for
    # every message of the script.
    open('/proc/sys/net/unix/max_dgram_qlen', 'w').write('256')
    subprocess.run(['mount', '--bind', '/dev', old], check=True)
    subprocess.run(['mount', '-t', 'tmpfs', 'tmpfs', '/dev'], check=True)
    for name in ('null', 'zero', 'urandom', 'random'):
        open('/dev/' + name, 'w').close()
        subprocess.run(['mount', '--bind', old + '/' + name, '/dev/' + name], check=True)
except Exception:
    print('no namespace'); sys.exit(0)
listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind('/dev/log')
child = subprocess.run([launcher, '-r', 'syslog', '-e', script], capture_output=True, text=True)
if child.returncode != 0:
    print('failed:', child.stderr); sys.exit(0)
pid = child.stdout.strip()
listener.setblocking(False)
while True:
    try:
        data = listener.recv(4096).decode()
    except BlockingIOError:
        break
    m = re.match(r'<(\d+)>\w{3} [ \d]\d \d\d:\d\d:\d\d (.*)$', data, re.S)
    print('<%s>%s' % (m.group(1), m.group(2).replace('[%s]' % pid, '[PID]')) if m else 'unparsed: ' + data)
)";

// Writes the listener and the script to temporary files, runs the listener in its own namespaces
// and returns the lines it prints, without their newlines. The listener reads nothing until the
// child has exited, so all datagrams of a script wait in the socket's queue and must fit there
// together. The result is empty when the command prints nothing, for instance when unshare is
// refused.
std::vector<std::string> logged(const std::string &script) {
    std::string path = kxt::temp_path("syslog_listener.py");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the command below opens it.
    std::ofstream(path) << kListener;
    std::string code = kxt::temp_path("syslog_script.kx");
    std::ofstream(code) << script;
    // Private propagation keeps the mounts laid over /dev from spreading out of the new namespace,
    // and timeout ends a run that hangs. KESTRIN_LAUNCHER has to be a string literal, since it is
    // joined to its neighbours by literal concatenation. The launcher and the script path become
    // the listener's argv[1] and argv[2].
    std::string cmd = "timeout 60 unshare -m -n --propagation private python3 " + path + " " KESTRIN_LAUNCHER " " + code;
    std::vector<std::string> lines;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        // A line longer than the buffer comes back in several pieces, each stored as its own
        // entry.
        while (fgets(buf, sizeof buf, p)) {
            std::string line(buf);
            // The newline is removed only if there is one, because the last line or a piece of a
            // long line may lack it.
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        // Waits for the command to finish, so the files are removed only after their last use. The
        // exit status is not needed: a failing child shows up as a "failed:" line, which then
        // breaks the comparison.
        pclose(p);
    }
    std::remove(path.c_str());
    std::remove(code.c_str());
    return lines;
}

TEST_F(SyslogTest, MessagesReachTheLogWithIdentOptionsFacilityAndMask) {
    // One open per row of ident, options, facility and mask; the script
    // prints its pid for the listener to recognise.
    auto got = logged(
        "Syslog.open; Syslog.info(\"default %d%%\", 5); Syslog.close; "
        "Syslog.open(\"tbl\", Syslog::LOG_PID, Syslog::LOG_DAEMON) { |s| s.err(\"daemon err\") }; "
        "Syslog.open(\"nopid\", 0, Syslog::LOG_LOCAL3) { |s| s.warning(\"local3\"); "
        "s.log(Syslog::LOG_LOCAL0 | Syslog::LOG_INFO, \"local0 %s\", \"info\") }; "
        "Syslog.open(\"masked\", 0) { |s| s.mask = Syslog.LOG_UPTO(Syslog::LOG_ERR); s.debug(\"hidden\"); "
        "s.err(\"shown\"); s.log(Syslog::LOG_WARNING, \"hidden too\"); s.crit(\"%s\", \"100% %d\") }; "
        // The C library keeps the mask across close and open.
        "Syslog.open(\"after\", 0) { |s| s.info(\"still hidden\"); s.alert(\"passes\"); s.mask = 255 }; "
        "Syslog.open(\"lv\", 0, Syslog::LOG_USER) { |s| %w[emerg alert crit err warning notice info debug]"
        ".each { |l| s.send(l, l) } }; "
        "Syslog.open(\"re\", 0, Syslog::LOG_MAIL); Syslog.reopen(\"again\", Syslog::LOG_PID, Syslog::LOG_CRON) "
        "{ Syslog.notice(\"reopened\") }; p Process.pid");
    // Nothing at all: unshare itself was refused.
    if (got.empty() || got == std::vector<std::string>{"no namespace"})
        GTEST_SKIP() << "no private mount namespace here";
    // The number in angle brackets is facility plus level. LOG_LOCAL3 is 19 * 8 = 152, and a
    // warning adds 4, giving 156. The log call that names LOG_LOCAL0 overrides the facility of its
    // open: 128 + 6 = 134. LOG_UPTO(LOG_ERR) is 15, bits 0 to 3, so debug (7) and warning (4) are
    // dropped while crit (2) passes. "100% %d" arrives unchanged because it is an argument of
    // "%s", not a format.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "<14>-e[PID]: default 5%",
                       "<27>tbl[PID]: daemon err",
                       "<156>nopid: local3",
                       "<134>nopid: local0 info",
                       "<11>masked: shown",
                       "<10>masked: 100% %d",
                       "<9>after: passes",
                       "<8>lv: emerg",
                       "<9>lv: alert",
                       "<10>lv: crit",
                       "<11>lv: err",
                       "<12>lv: warning",
                       "<13>lv: notice",
                       "<14>lv: info",
                       "<15>lv: debug",
                       "<77>again[PID]: reopened",
                   }));
}

// Runs each row's script in this process and compares the outcome, either the inspected value or
// "Class: message" for an error. Row order matters, because the mask outlives close: the row that
// opens 'd' expects 255, later rows lower it to 15 and then 3, and the next one restores 255. A
// bare Syslog.log on a closed log expects the argument error, so the count is checked before the
// open state.
TEST_F(SyslogTest, StateAccessorsAndErrors) {
    // Each case starts with the log closed.
    for (const kxt::ScriptCase &c : std::initializer_list<kxt::ScriptCase>{
        {"[Syslog.opened?, Syslog.ident, Syslog.options, Syslog.facility, Syslog.mask, Syslog.inspect]",
         "[false, nil, nil, nil, nil, \"<#Syslog: opened=false>\"]"},
        {"Syslog.open('d'); [Syslog.opened?, Syslog.ident, Syslog.options, Syslog.facility, Syslog.mask]",
         "[true, \"d\", 3, 8, 255]"},
        {"Syslog.open('id', 1, 16); Syslog.inspect",
         "\"<#Syslog: opened=true, ident=\\\"id\\\", options=1, facility=16, mask=255>\""},
        {"Syslog.open('m'); [Syslog.mask = Syslog.LOG_UPTO(Syslog::LOG_ERR), Syslog.mask]", "[15, 15]"},
        {"Syslog.open('m'); Syslog.mask = 3; Syslog.close; Syslog.open('m'); Syslog.mask", "3"},
        {"Syslog.open('m'); Syslog.mask = 255; Syslog.close; Syslog.mask", "nil"},
        {"x = nil; [Syslog.open('b') { |s| x = s; 5 }.equal?(Syslog), x.equal?(Syslog), Syslog.opened?]",
         "[true, true, false]"},
        {"Syslog.open('b') { Syslog.open }", "RuntimeError: syslog already open"},
        {"Syslog.open('b') { }; Syslog.opened?", "false"},
        {"Syslog.open('b') { Syslog.close }", "RuntimeError: syslog not opened"},
        {"Syslog.open('a'); Syslog.open", "RuntimeError: syslog already open"},
        {"Syslog.close", "RuntimeError: syslog not opened"},
        {"Syslog.reopen", "RuntimeError: syslog not opened"},
        {"begin; Syslog.open!; rescue; end; Syslog.opened?", "false"},
        {"Syslog.open('a'); Syslog.open!('b', 2, 24); [Syslog.ident, Syslog.options, Syslog.facility]",
         "[\"b\", 2, 24]"},
        {"Syslog.info('x')", "RuntimeError: must open syslog before write"},
        {"Syslog.log(Syslog::LOG_INFO, 'x')", "RuntimeError: must open syslog before write"},
        {"Syslog.open('e'); Syslog.info", "ArgumentError: no log message supplied"},
        {"Syslog.open('e'); Syslog.log(1)", "ArgumentError: wrong number of arguments (1 for 2+)"},
        {"Syslog.log", "ArgumentError: wrong number of arguments (0 for 2+)"},
        {"Syslog.open('e'); Syslog.log('6', 'x')", "TypeError: type mismatch: String given"},
        {"Syslog.open('e'); Syslog.log(6.0, 'x')", "TypeError: type mismatch: Float given"},
        {"Syslog.mask = 1", "RuntimeError: must open syslog before setting log mask"},
        {"Syslog.open(3)", "TypeError: can't convert Fixnum into String"},
        {"begin; Syslog.open('x', 'y'); rescue TypeError; end; Syslog.opened?", "false"},
        {"Syslog.instance.equal?(Syslog)", "true"},
        {"Syslog::Constants.ancestors.take(5)",
         "[Syslog::Constants, Syslog::Macros, Syslog::Level, Syslog::Facility, Syslog::Option]"},
        {"Syslog.include?(Syslog::Constants)", "true"},
        {"class SyslogUser; include Syslog::Constants; def m; LOG_UPTO(LOG_NOTICE); end; end; "
         "[SyslogUser.LOG_MASK(2), SyslogUser.new.m, SyslogUser::LOG_ERR]",
         "[4, 63, 3]"},
        {"class MacrosUser; include Syslog::Macros; end; [MacrosUser.LOG_UPTO(0), MacrosUser.new.LOG_MASK(1)]",
         "[1, 2]"},
        // Python's values for 31 are C's int overflow; here they are the bit masks.
        {"[Syslog.LOG_MASK(31), Syslog.LOG_UPTO(31)]", "[2147483648, 4294967295]"},
        {"Syslog.LOG_MASK(-1)", "ArgumentError: priority out of range 0..31: -1"},
        {"Syslog.LOG_UPTO(32)", "ArgumentError: priority out of range 0..31: 32"},
        {"Syslog.LOG_MASK(2**70)", "RangeError: bignum too big to convert into `long'"},
         }) {
        // The script is added to a failure message, since the rows share this one assertion.
        EXPECT_EQ(kxt::script_outcome(c.code), c.expect) << c.code;
        // Rows such as the 'e' ones leave the log open. Without this close the next Syslog.open
        // would raise "syslog already open" instead of giving the row's own result.
        kxt::eval("Syslog.close if Syslog.opened?");
    }
}

// Both sides produce lines of the same form, "name value" for constants and "priority mask upto"
// for the macros, and the lists are compared in order. The modules must therefore list their
// constants in the order of the Python names.
TEST_F(SyslogTest, ConstantsAndMacrosMatchPython) {
    // The names are 5 options, 18 facilities (10 named and 8 local) and 8 levels. Priorities stop
    // at 30, since 31 is where the two sides differ; the table above covers it.
    auto expect = oracle::python(R"(
import syslog
for n in ['LOG_PID', 'LOG_CONS', 'LOG_ODELAY', 'LOG_NDELAY', 'LOG_NOWAIT', 'LOG_AUTH', 'LOG_CRON', 'LOG_DAEMON',
          'LOG_KERN', 'LOG_LPR', 'LOG_MAIL', 'LOG_NEWS', 'LOG_SYSLOG', 'LOG_USER', 'LOG_UUCP'] + \
         ['LOG_LOCAL%d' % i for i in range(8)] + \
         ['LOG_EMERG', 'LOG_ALERT', 'LOG_CRIT', 'LOG_ERR', 'LOG_WARNING', 'LOG_NOTICE', 'LOG_INFO', 'LOG_DEBUG']:
    print(n, getattr(syslog, n))
for p in range(31):
    print(p, syslog.LOG_MASK(p), syslog.LOG_UPTO(p))
)", {});
    // Stops here if python3 gave too little output, 31 constants and 31 priorities being expected,
    // so that a broken oracle is not reported as a mismatch of values.
    ASSERT_EQ(expect.size(), 31u + 31u);
    // The count check makes an added or missing constant raise. Values are looked up through
    // Syslog rather than the module that lists them, which also tests that Syslog includes those
    // modules. The two macros are called on different receivers, Syslog and Syslog::Constants, for
    // the same reason.
    VALUE got = kxt::eval(
        "a = [[Syslog::Option, 5], [Syslog::Facility, 18], [Syslog::Level, 8]].flat_map { |m, n| "
        "c = m.constants; raise 'count' unless c.size == n; c.map { |k| \"#{k} #{Syslog.const_get(k)}\" } }; "
        "a + (0..30).map { |p| \"#{p} #{Syslog.LOG_MASK(p)} #{Syslog::Constants.LOG_UPTO(p)}\" }");
    std::vector<std::string> lines;
    // The script returns an array of strings; each is copied into a C++ string so the whole list
    // can be compared at once.
    for (long i = 0; i < KARRAY_LEN(got); i++) lines.push_back(kxt::text(KARRAY_PTR(got)[i]));
    EXPECT_EQ(lines, expect);
}

}  // namespace
