// io/console on a pseudo-terminal: python3 holds the master, runs the
// script with the slave as its controlling terminal and standard streams,
// and at each "@tag@" the script prints reads the terminal's attributes and
// window size back through termios, then answers a newline ("x" for tags
// starting with getch) that the script waits for.  "state=N" numbers the
// distinct attribute sets seen, so a restored terminal shows its old number.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "script_cases.h"

namespace {

// Checks io/console from three sides. The on_terminal tests run a script in a launcher process on
// a pseudo-terminal and compare the driver's whole report as one string. The ConsoleOffTerminal
// and TiedTerminals tests run in this process, on pipes and on two pseudo-terminals opened here,
// and read modes and sizes with termios calls. The last test starts a launcher with no terminal at
// all. In the driver's report the tag lines come first, as they happen; what else the script
// printed follows as out: lines, then the exit status.
constexpr const char *kDriver = R"(
import os, re, select, subprocess, sys, termios, fcntl, struct, time
launcher, script = sys.argv[1], sys.argv[2]
master, slave = os.openpty()
# Not the defaults, so that a change shows: 40 rows, 120 columns, VMIN 3, VTIME 2.
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 40, 120, 0, 0))
a = termios.tcgetattr(slave)
a[6][termios.VMIN], a[6][termios.VTIME] = 3, 2
termios.tcsetattr(slave, termios.TCSANOW, a)
def own_terminal():
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
child = subprocess.Popen([launcher, '-r', 'io/console', '-e', script], stdin=slave, stdout=slave, stderr=slave,
                         preexec_fn=own_terminal, close_fds=True)
names = ['ICANON', 'ECHO', 'ECHOE', 'ECHOK', 'ECHONL', 'ISIG', 'IEXTEN', 'ICRNL', 'IXON', 'BRKINT', 'ISTRIP',
         'INLCR', 'IGNCR', 'OPOST', 'PARENB']
states, buf = [], b''
def snapshot(tag):
    a = termios.tcgetattr(slave)
    if a not in states: states.append(a)
    on = [n for n, word in zip(names, [3] * 7 + [0] * 6 + [1, 2]) if a[word] & getattr(termios, n)]
    size = struct.unpack('HHHH', fcntl.ioctl(slave, termios.TIOCGWINSZ, b'\0' * 8))
    cs8 = (a[2] & termios.CSIZE) == termios.CS8
    cc = lambda i: a[6][i][0] if isinstance(a[6][i], bytes) else a[6][i]
    print('%s: %s cs8=%s min=%d time=%d size=%s state=%d' % (tag, ' '.join(on), cs8, cc(termios.VMIN),
          cc(termios.VTIME), ','.join(map(str, size)), states.index(a)))
while True:
    ready, _, _ = select.select([master], [], [], 0.2)
    if ready:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        buf += data
        while True:
            m = re.search(rb'@([^@\s]+)@', buf)
            if not m: break
            tag = m.group(1).decode()
            buf = buf[:m.start()] + buf[m.end():]
            if tag.startswith('getch'):
                # getch prints its tag before it enters raw mode, and the mode
                # change discards input typed ahead: answer once it is raw.
                for _ in range(500):
                    if not termios.tcgetattr(slave)[3] & termios.ICANON: break
                    time.sleep(0.01)
            snapshot(tag)
            os.write(master, b'x' if tag.startswith('getch') else b'\n')
    elif child.poll() is not None:
        break
for line in buf.decode(errors='replace').replace('\r', '').split('\n'):
    if line.strip(): print('out:', line)
print('exit:', child.wait())
)";

// The sync helper every script starts with.
constexpr const char *kSync =
    "def sync(t); print \"@#{t}@\"; $stdout.flush; "
    "until (begin; STDIN.sysread(1); rescue EOFError; nil; end); end; end\n";

// Runs the script under the driver and returns what the driver printed. If popen fails the result
// is empty, so the caller's comparison fails rather than passing unnoticed.
std::string on_terminal(const std::string &script) {
    std::string driver = kxt::temp_path("console_driver.py"), code = kxt::temp_path("console_script.kx");
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before the command reads them.
    std::ofstream(driver) << kDriver;
    std::ofstream(code) << kSync << script;
    // The script passes through cat inside double quotes: the shell does not expand the
    // substituted text again, so its quotes, dollar signs and #{} arrive unchanged. The timeout
    // ends a driver that waits for a tag that never comes.
    std::string cmd = "timeout 60 python3 " + driver + " " KESTRIN_LAUNCHER " \"$(cat " + code + ")\"";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        // With an element size of 1 the return value is a byte count, and 0 ends the loop at end
        // of output.
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    std::remove(driver.c_str());
    std::remove(code.c_str());
    return out;
}

// Follows the state numbers: 0 is the terminal as the driver set it up, and it must come back
// after each block, after getch, and after a getch whose getc raised.
TEST(Console, TemporaryModesAndGetchAreSeenFromTheOtherSideAndRestored) {
    // Times are given in seconds but stored in tenths, so 0.5 shows as time=5 and 1 as time=10.
    // Plain raw and raw({}) leave the driver's min=3 time=2 alone; naming one option sets the
    // other to its default, as in time: 1 giving min=1 and min: 1 giving time=0. getch without
    // options shows state 2, the same attributes as plain raw. The singleton getc prints its tag
    // while the terminal is raw, reads the answering x, and then raises.
    EXPECT_EQ(on_terminal(
        "sync \"start\"\n"
        "STDIN.raw(min: 0, time: 0.5) { sync \"raw-min0\" }\n"
        "sync \"after\"\n"
        "STDIN.raw { sync \"raw\" }\n"
        "STDIN.raw({}) { sync \"raw-empty\" }\n"
        "STDIN.raw(time: 1) { sync \"raw-time\" }\n"
        "p STDIN.noecho { |io| sync \"noecho\"; io.equal?(STDIN) }\n"
        "print \"@getch@\"; $stdout.flush; p STDIN.getch\n"
        "sync \"after-getch\"\n"
        "def STDIN.getc; $stdout.print \"@getch-raising@\"; $stdout.flush; STDIN.sysread(1); raise \"no char\"; end\n"
        "begin; STDIN.getch(min: 1); rescue => e; p e.message; end\n"
        "sync \"after-getch-raise\"\n"),
        "start: ICANON ECHO ECHOE ECHOK ISIG IEXTEN ICRNL IXON OPOST cs8=True min=3 time=2 size=40,120,0,0 state=0\n"
        "raw-min0:  cs8=True min=0 time=5 size=40,120,0,0 state=1\n"
        "after: ICANON ECHO ECHOE ECHOK ISIG IEXTEN ICRNL IXON OPOST cs8=True min=3 time=2 size=40,120,0,0 state=0\n"
        "raw:  cs8=True min=3 time=2 size=40,120,0,0 state=2\n"
        "raw-empty:  cs8=True min=3 time=2 size=40,120,0,0 state=2\n"
        "raw-time:  cs8=True min=1 time=10 size=40,120,0,0 state=3\n"
        "noecho: ICANON ISIG IEXTEN ICRNL IXON OPOST cs8=True min=3 time=2 size=40,120,0,0 state=4\n"
        "getch:  cs8=True min=3 time=2 size=40,120,0,0 state=2\n"
        "after-getch: ICANON ECHO ECHOE ECHOK ISIG IEXTEN ICRNL IXON OPOST cs8=True min=3 time=2 size=40,120,0,0 state=0\n"
        "getch-raising:  cs8=True min=1 time=0 size=40,120,0,0 state=5\n"
        "after-getch-raise: ICANON ECHO ECHOE ECHOK ISIG IEXTEN ICRNL IXON OPOST cs8=True min=3 time=2 size=40,120,0,0 state=0\n"
        "out: true\n"
        "out: \"x\"\n"
        "out: \"no char\"\n"
        "exit: 0\n");
}

// Here changes are meant to last, so later blocks restore to whatever was set before them and not
// to state 0. An exception, a break and a missing block must each leave state 4 behind.
TEST(Console, PermanentModesWindowSizeNonLocalExitsAndTheConsoleObject) {
    // cooked turns on ECHONL, BRKINT and ISTRIP, which the start lacked, and keeps min=2 time=0
    // from raw!, so it is a new state 4. A row count of 65536 + 30 is cut to 16 bits and the
    // terminal gets 30, while the assignment expression still yields 65566. A size that is no
    // array counts as one element and gets the same error as [24]. After close, IO.console opens a
    // new object, and File.console returns that same one.
    EXPECT_EQ(on_terminal(
        "sync \"start\"\n"
        "STDIN.raw { sync \"raw\" }\n"
        "STDIN.raw({}) { sync \"raw-empty\" }\n"
        "STDIN.raw(time: 1) { sync \"raw-time\" }\n"
        "STDIN.raw!(min: 2); sync \"raw!\"; p STDIN.echo?\n"
        "STDIN.cooked { sync \"cooked-in-raw\" }\n"
        "STDIN.cooked!; sync \"cooked!\"\n"
        "STDIN.echo = false; p STDIN.echo?; sync \"echo-off\"; STDIN.echo = true; p STDIN.echo?\n"
        "p STDIN.winsize\n"
        "STDIN.winsize = [24, 80]; sync \"ws\"; p STDIN.winsize\n"
        "p STDIN.winsize = [65536 + 30, 100, 7, 9]; sync \"ws4\"\n"
        "begin; STDIN.winsize = [24]; rescue => e; p e; end\n"
        "begin; STDIN.winsize = [1, 2, 3, 4, 5]; rescue => e; p e; end\n"
        "begin; STDIN.winsize = 20; rescue => e; p e; end\n"
        "begin; STDIN.raw { sync \"in-raise\"; raise \"boom\" }; rescue => e; p e.message; end; sync \"after-raise\"\n"
        "p(STDIN.noecho { break 7 }); sync \"after-break\"\n"
        "begin; STDIN.raw; rescue LocalJumpError => e; p e.class; end; sync \"after-no-block\"\n"
        "c = IO.console; p [c.class, c.path, c.sync, c.equal?(IO.console), File.console.equal?(c), c.winsize]\n"
        "c.close; d = IO.console; p [d.equal?(c), d.closed?, File.console.equal?(d)]\n"
        "sync \"console\"\n"
        "p [STDIN.iflush, STDOUT.oflush, STDIN.ioflush].all? { |x| x.is_a?(IO) }\n"),
        "start: ICANON ECHO ECHOE ECHOK ISIG IEXTEN ICRNL IXON OPOST cs8=True min=3 time=2 size=40,120,0,0 state=0\n"
        "raw:  cs8=True min=3 time=2 size=40,120,0,0 state=1\n"
        "raw-empty:  cs8=True min=3 time=2 size=40,120,0,0 state=1\n"
        "raw-time:  cs8=True min=1 time=10 size=40,120,0,0 state=2\n"
        "raw!:  cs8=True min=2 time=0 size=40,120,0,0 state=3\n"
        "cooked-in-raw: ICANON ECHO ECHOE ECHOK ECHONL ISIG IEXTEN ICRNL IXON BRKINT ISTRIP OPOST cs8=True min=2 time=0 size=40,120,0,0 state=4\n"
        "cooked!: ICANON ECHO ECHOE ECHOK ECHONL ISIG IEXTEN ICRNL IXON BRKINT ISTRIP OPOST cs8=True min=2 time=0 size=40,120,0,0 state=4\n"
        "echo-off: ICANON ISIG IEXTEN ICRNL IXON BRKINT ISTRIP OPOST cs8=True min=2 time=0 size=40,120,0,0 state=5\n"
        "ws: ICANON ECHO ECHOE ECHOK ECHONL ISIG IEXTEN ICRNL IXON BRKINT ISTRIP OPOST cs8=True min=2 time=0 size=24,80,0,0 state=4\n"
        "ws4: ICANON ECHO ECHOE ECHOK ECHONL ISIG IEXTEN ICRNL IXON BRKINT ISTRIP OPOST cs8=True min=2 time=0 size=30,100,7,9 state=4\n"
        "in-raise:  cs8=True min=2 time=0 size=30,100,7,9 state=3\n"
        "after-raise: ICANON ECHO ECHOE ECHOK ECHONL ISIG IEXTEN ICRNL IXON BRKINT ISTRIP OPOST cs8=True min=2 time=0 size=30,100,7,9 state=4\n"
        "after-break: ICANON ECHO ECHOE ECHOK ECHONL ISIG IEXTEN ICRNL IXON BRKINT ISTRIP OPOST cs8=True min=2 time=0 size=30,100,7,9 state=4\n"
        "after-no-block: ICANON ECHO ECHOE ECHOK ECHONL ISIG IEXTEN ICRNL IXON BRKINT ISTRIP OPOST cs8=True min=2 time=0 size=30,100,7,9 state=4\n"
        "console: ICANON ECHO ECHOE ECHOK ECHONL ISIG IEXTEN ICRNL IXON BRKINT ISTRIP OPOST cs8=True min=2 time=0 size=30,100,7,9 state=4\n"
        "out: false\n"
        "out: false\n"
        "out: true\n"
        "out: [40, 120]\n"
        "out: [24, 80]\n"
        "out: [65566, 100, 7, 9]\n"
        "out: #<ArgumentError: wrong number of arguments (1 for 2..4)>\n"
        "out: #<ArgumentError: wrong number of arguments (5 for 2..4)>\n"
        "out: #<ArgumentError: wrong number of arguments (1 for 2..4)>\n"
        "out: \"boom\"\n"
        "out: 7\n"
        "out: LocalJumpError\n"
        "out: [File, \"/dev/tty\", true, true, true, [30, 100]]\n"
        "out: [false, false, true]\n"
        "out: true\n"
        "exit: 0\n");
}

// Loads the extension once into the test process; the on_terminal scripts get it from the
// launcher's -r instead.
class ConsoleOffTerminal : public testing::Test {
  protected:
    static void SetUpTestSuite() { kx_require("io/console"); }
};

// A pipe is no terminal, so each call must raise ENOTTY, and a closed stream must raise IOError
// instead. In the first case ran stays false: the block is not entered when the mode cannot be
// changed.
TEST_F(ConsoleOffTerminal, PipesClosedStreamsAndTheHiddenReadableModule) {
    kxt::check_scripts({
        {"r, w = IO.pipe; ran = false; begin; r.noecho { ran = true }; rescue => e; [e.class, e.message, ran]; end",
         "[Errno::ENOTTY, \"Inappropriate ioctl for device\", false]"},
        {"r, w = IO.pipe; r.raw { }", "Errno::ENOTTY: Inappropriate ioctl for device"},
        {"r, w = IO.pipe; r.getch", "Errno::ENOTTY: Inappropriate ioctl for device"},
        {"r, w = IO.pipe; r.raw!", "Errno::ENOTTY: Inappropriate ioctl for device"},
        {"r, w = IO.pipe; r.echo?", "Errno::ENOTTY: Inappropriate ioctl for device"},
        {"r, w = IO.pipe; w.winsize", "Errno::ENOTTY: Inappropriate ioctl for device"},
        {"r, w = IO.pipe; w.winsize = [1, 2]", "Errno::ENOTTY: Inappropriate ioctl for device"},
        {"r, w = IO.pipe; r.iflush", "Errno::ENOTTY: Inappropriate ioctl for device"},
        {"r, w = IO.pipe; r.close; r.noecho { }", "IOError: closed stream"},
        {"r, w = IO.pipe; w.close; w.winsize", "IOError: closed stream"},
        // A pipe to a child: its writer is a tied IO, whose descriptor the
        // write side uses.
        {"io = IO.popen('cat', 'r+'); begin; io.winsize; rescue => e; e.class; ensure; io.close; end",
         "Errno::ENOTTY"},
    });
    // The module's name starts with a lower-case letter, so a script cannot name it as a constant
    // and the C call fetches it. The object extended with it is no IO: getch must simply pass its
    // arguments on to getc, giving [:got, [1]] for an argument of 1.
    VALUE readable = kx_const_get(kx_cIO, kx_intern("readable"));
    VALUE obj = kxt::eval("o = Object.new; def o.getc(*a); [:got, a]; end; o");
    kx_extend_object(obj, readable);
    EXPECT_EQ(kxt::inspect(kxt::call(obj, "getch")), "[:got, []]");
    EXPECT_EQ(kxt::inspect(kxt::call(obj, "getch", {INT2FIX(1)})), "[:got, [1]]");
}

// What a getc of the test's own saw of two terminals' modes.
struct {
    // Kept at file scope because the getc function receives only its receiver. The test fills in
    // the descriptors before it calls getch and reads the results afterwards.
    int fd[2];
    bool canonical[2];
} observed;

// Stands in for getc, so it samples both terminals at the moment getch has them raw. The Symbol it
// returns shows up as getch's result, which proves that this function was the one called.
VALUE observing_getc(VALUE) {
    for (int i = 0; i < 2; i++) {
        struct termios t;
        tcgetattr(observed.fd[i], &t);
        observed.canonical[i] = (t.c_lflag & ICANON) != 0;
    }
    return kxt::sym("getc");
}

// Two terminals of this process: an IO over the first slave whose writer
// is a tied IO over the second, as a pipe to a child has.
class TiedTerminals : public ConsoleOffTerminal {
  protected:
    void SetUp() override {
        // The two sizes differ, so a result tells which terminal it came from.
        struct winsize first = {5, 6, 0, 0}, second = {7, 8, 0, 0};
        ASSERT_EQ(openpty(&master_[0], &slave_[0], nullptr, nullptr, &first), 0);
        ASSERT_EQ(openpty(&master_[1], &slave_[1], nullptr, nullptr, &second), 0);
        // The fixture lives on the heap, out of the collector's sight: the
        // global keeps the IO, and the IO its writer.
        io_ = kx_io_fdopen(slave_[0], O_RDWR, nullptr);
        kx_gv_set("$tied", io_);
        VALUE writer = kx_io_fdopen(slave_[1], O_RDWR, nullptr);
        // From here on closing io_ closes the writer as well, which TearDown relies on.
        KFILE(io_)->fptr->tied_io_for_writing = writer;
    }
    // The slaves belong to the two IOs and are closed through them; the masters have no IO and are
    // closed by hand. The check on closed? lets a test close the IO itself.
    void TearDown() override {
        kxt::eval("$tied.close unless $tied.closed?");  // closes the writer too
        close(master_[0]);
        close(master_[1]);
    }
    // Asks the slave descriptor directly and not through the IO, so what it reports does not
    // depend on the code under test. The descriptor must still be open.
    bool canonical(int i) {
        struct termios t;
        EXPECT_EQ(tcgetattr(slave_[i], &t), 0);
        return (t.c_lflag & ICANON) != 0;
    }
    bool echoing(int i) {
        struct termios t;
        EXPECT_EQ(tcgetattr(slave_[i], &t), 0);
        return (t.c_lflag & ECHO) != 0;
    }
    // Rows come before columns, so the first terminal starts out as 5x6.
    std::string size(int i) {
        struct winsize ws;
        EXPECT_EQ(ioctl(slave_[i], TIOCGWINSZ, &ws), 0);
        return std::to_string(ws.ws_row) + "x" + std::to_string(ws.ws_col);
    }
    // Index 0 is the reader's terminal and index 1 the tied writer's.
    int master_[2], slave_[2];
    VALUE io_;
};

// Unlike the permanent forms, the block forms must reach the writer's terminal as well as the
// reader's.
TEST_F(TiedTerminals, BlockFormsChangeAndRestoreBothDescriptors) {
    for (const char *method : {"raw", "cooked", "noecho"}) {
        bool canon[2], echo[2];
        kxt::call_with_block(io_, method, {}, [&](std::vector<VALUE>) {
            // Records the modes while the block runs; by the time call_with_block returns they
            // have been restored.
            for (int i = 0; i < 2; i++) canon[i] = canonical(i), echo[i] = echoing(i);
            return Qnil;
        });
        // A new pseudo-terminal already has line input and echo on, so raw clears both, noecho
        // clears echo only, and cooked changes neither flag.
        bool changed_canon = std::string(method) == "raw";
        bool changed_echo = std::string(method) != "cooked";
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(canon[i], !changed_canon) << method << " " << i;
            EXPECT_EQ(echo[i], !changed_echo) << method << " " << i;
            EXPECT_TRUE(canonical(i) && echoing(i)) << method << " restored " << i;
        }
    }
    // getch calls getc with both terminals raw.
    kx_define_singleton_method(io_, "getc", KX_METHOD_FUNC(observing_getc), 0);
    // Both flags start as true, so a getc that never ran would fail the checks below and not pass
    // by accident.
    observed = {slave_[0], slave_[1], {true, true}};
    EXPECT_EQ(kxt::inspect(kxt::call(io_, "getch")), ":getc");
    EXPECT_FALSE(observed.canonical[0]);
    EXPECT_FALSE(observed.canonical[1]);
    EXPECT_TRUE(canonical(0) && canonical(1));
}

// raw!, cooked! and echo= act on the reader alone, while winsize reads and sets the writer's
// terminal. Each step therefore checks the other terminal too.
TEST_F(TiedTerminals, PermanentChangesTouchTheReaderAndSizesTheWriter) {
    kxt::eval("$tied.raw!");
    EXPECT_FALSE(canonical(0));
    EXPECT_TRUE(canonical(1));
    kxt::eval("$tied.cooked!; $tied.echo = false");
    EXPECT_TRUE(canonical(0));
    EXPECT_FALSE(echoing(0));
    EXPECT_TRUE(echoing(1));
    EXPECT_EQ(kxt::inspect(kxt::eval("$tied.echo?")), "false");
    // The answer is the second terminal's 7 by 8, although the IO itself is open on the first.
    EXPECT_EQ(kxt::inspect(kxt::eval("$tied.winsize")), "[7, 8]");
    kxt::eval("$tied.winsize = [10, 20]");
    // The reader's terminal keeps its starting size, which shows the new one went to the writer
    // only.
    EXPECT_EQ(size(0), "5x6");
    EXPECT_EQ(size(1), "10x20");
    EXPECT_EQ(kxt::inspect(kxt::eval("[$tied.iflush, $tied.oflush, $tied.ioflush].map(&:class)")), "[IO, IO, IO]");
    kxt::eval("$tied.echo = true");
}

TEST(Console, NoControllingTerminalGivesNil) {
    std::string out;
    // setsid starts the launcher in a new session, which has no controlling terminal, so the
    // result does not depend on where the tests run. The -w option makes setsid wait for the
    // launcher to finish.
    if (FILE *p = popen("setsid -w " KESTRIN_LAUNCHER " -r io/console -e 'p IO.console' </dev/null", "r")) {
        char buf[256];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    EXPECT_EQ(out, "nil\n");
}

}  // namespace
