// The module driven in a real terminal: each program runs under tmux and
// its screens, at the same points, and its results must equal those of
// python3's curses making the same calls on a pane of the same size.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "python_oracle.h"
#include "tmux_pane.h"

namespace {

// Each note opens, appends and closes the log, so the line is in the file by the time note
// returns. The drivers rely on this: they wait for a logged line before they send keys or capture
// the screen. The python prelude below does the same.
constexpr const char *kKestrinPrelude = R"(
def note(x)
  File.open(ARGV[0], "a") { |f| f.puts(x) }
end
)";

// rb(c): a read key as the module gives it (nil, a one-character String for
// a printable byte, else the code).
constexpr const char *kPythonPrelude = R"(
import curses, sys
def note(x):
    with open(sys.argv[1], "a") as f:
        f.write(str(x) + "\n")
def rb(c):
    if c is None or c == -1:
        return "nil"
    if 0x20 <= c <= 0x7E:
        return '"' + chr(c).replace("\\", "\\\\").replace('"', '\\"') + '"'
    return str(c)
def start():
    s = curses.initscr()
    s.clear()
    return s
)";

using Observations = std::vector<std::string>;
using Driver = std::function<void(const TmuxPane &, Observations &)>;

// What one program produced: the captured screens in the order the driver took them, and the full
// text of its log.
struct Run {
    Observations seen;
    std::string log;
};

// Shared by all runs in the process, so each run's log path carries a different number and one
// program's lines can't satisfy a wait meant for another.
int runs = 0;

// Writes prelude and code to a script, starts it in a pane with the log path as its only argument,
// and lets the driver feed keys and collect screens.
Run run(const std::string &interpreter, const std::string &prelude, const std::string &code, const Driver &drive) {
    std::string script = kxt::temp_path("curses-script"), log = kxt::temp_path("curses-log-" + std::to_string(++runs));
    std::ofstream(script) << prelude << code;
    Run r;
    {
        // The pane lives only inside this block. The log is read while the pane still exists, and
        // the script is deleted only after the pane is gone.
        TmuxPane pane(interpreter + " " + script + " " + log, log);
        drive(pane, r.seen);
        r.log = pane.log();
    }
    std::remove(script.c_str());
    return r;
}

// Runs both programs through the same steps and compares everything seen.
void expect_same_as_python(const std::string &kestrin, const std::string &python, const Driver &drive) {
    Run ours = run(std::string(KESTRIN_LAUNCHER) + " -r curses", kKestrinPrelude, kestrin, drive);
    Run theirs = run(oracle::kPython3, kPythonPrelude, python, drive);
    // If both programs died at once, two empty logs and two empty screen lists would compare
    // equal. Requiring some output from python keeps that from passing.
    ASSERT_FALSE(theirs.log.empty()) << "python3's curses program failed";
    EXPECT_EQ(ours.log, theirs.log);
    // The sizes must agree before the loop, which indexes both lists with the same position.
    ASSERT_EQ(ours.seen.size(), theirs.seen.size());
    for (size_t i = 0; i < ours.seen.size(); i++) EXPECT_EQ(ours.seen[i], theirs.seen[i]) << "screen " << i;
}

// Waits for a log line, then records the screen.
void screen_at(const TmuxPane &pane, Observations &seen, const std::string &line) {
    // A missed line is recorded as a failure but doesn't stop the drive: the screen is still
    // captured, so both runs yield the same number of screens and the mismatch can be shown.
    EXPECT_TRUE(pane.wait_for(line)) << pane.log();
    seen.push_back(pane.screen());
}

// The common drive: one screen once the program is ready, then a key to end it.
void screen_then_quit(const TmuxPane &pane, Observations &seen) {
    // The program must be blocked in its final getch when the key is sent. The screen is taken
    // before that key, because the program closes curses as soon as it has read it.
    screen_at(pane, seen, "ready");
    pane.keys("q");
}

// The block form of attron switches the attributes off again when the block ends, which python has
// to spell out with attroff. The note(0) on the python side stands for the value the block form
// returns.
TEST(CursesScreen, BoxedWindowWithAColouredStringAndOneKey) {
    expect_same_as_python(R"(
Curses.init_screen
Curses.start_color
Curses.init_pair(1, Curses::COLOR_RED, Curses::COLOR_BLUE)
Curses.noecho
Curses.cbreak
Curses.addstr("top line")
Curses.refresh
w = Curses::Window.new(6, 30, 3, 10)
w.box(0, 0)
w.setpos(2, 2)
note w.attron(Curses.color_pair(1) | Curses::A_BOLD) { w.addstr("coloured") }
w.addstr(" plain")
w.refresh
note "ready"
c = Curses.getch
Curses.close_screen
puts c.inspect
note c.inspect
note "done"
)",
                          R"(
s = start()
curses.start_color()
curses.init_pair(1, curses.COLOR_RED, curses.COLOR_BLUE)
curses.noecho()
curses.cbreak()
s.addstr("top line")
s.refresh()
w = curses.newwin(6, 30, 3, 10)
w.clear()
w.border(0, 0, 0, 0, 0, 0, 0, 0)
w.move(2, 2)
w.attron(curses.color_pair(1) | curses.A_BOLD)
note(0)
w.addstr("coloured")
w.attroff(curses.color_pair(1) | curses.A_BOLD)
w.addstr(" plain")
w.refresh()
note("ready")
c = s.getch()
curses.endwin()
print(rb(c), flush=True)
note(rb(c))
note("done")
)",
                          [](const TmuxPane &pane, Observations &seen) {
                              screen_at(pane, seen, "ready");
                              // The key is read back as a one-character String, so both sides
                              // print and log it in quotes.
                              pane.keys("x");
                              // This second screen is taken after curses has ended, so it also
                              // compares how the terminal is restored and where the printed key
                              // lands.
                              screen_at(pane, seen, "done");
                          });
}

// Python has no direct counterpart for several calls, so its program spells out the expected
// effect. The third box argument becomes four addch calls at the corners; the bottom right one
// raises because the cursor can't advance, hence the except. addch("Zq") must draw only Z, and
// 0x141 only its low byte 0x41, the letter A. The position line reads "cur 8 2 max 10 40 beg 3 5".
// The pad refresh shows pad rows 5 to 9 on screen rows 12 to 16. The class name noted for the
// subpad is a plain literal in python.
TEST(CursesScreen, SubwindowsPadsAttributesAndCorners) {
    expect_same_as_python(R"(
Curses.init_screen
Curses.noecho
Curses.refresh
w = Curses::Window.new(10, 40, 1, 1)
w.box("|", "-", "+")
s = w.subwin(4, 20, 3, 5)
s.addstr("in the subwindow")
s.addch("Zq")
s.setpos(2, 0)
s.attron(Curses::A_UNDERLINE)
s.addstr("under")
s.attroff(Curses::A_UNDERLINE)
s.attrset(Curses::A_REVERSE)
s << "rev" << "erse"
s.standend
s.addch(0x141)
s.standout
s.insch("I")
s.standend
w.setpos(8, 2)
w.addstr("cur #{w.cury} #{w.curx} max #{w.maxy} #{w.maxx} beg #{s.begy} #{s.begx}")
w.refresh
pad = Curses::Pad.new(20, 60)
20.times { |i| pad.setpos(i, 0); pad.addstr("pad row #{i}") }
pad.refresh(5, 0, 12, 45, 16, 70)
sp = pad.subpad(2, 10, 0, 0)
note sp.class
note "ready"
Curses.getch
Curses.close_screen
)",
                          R"(
s0 = start()
curses.noecho()
s0.refresh()
w = curses.newwin(10, 40, 1, 1)
w.clear()
w.border("|", "|", "-", "-", 0, 0, 0, 0)
y, x = w.getyx()
my, mx = w.getmaxyx()
for cy, cx in ((0, 0), (my - 1, 0), (my - 1, mx - 1), (0, mx - 1)):
    try:
        w.addch(cy, cx, "+")
    except curses.error:
        pass
w.move(y, x)
s = w.subwin(4, 20, 3, 5)
s.addstr("in the subwindow")
s.addch("Z")
s.move(2, 0)
s.attron(curses.A_UNDERLINE)
s.addstr("under")
s.attroff(curses.A_UNDERLINE)
s.attrset(curses.A_REVERSE)
s.addstr("rev")
s.addstr("erse")
s.attrset(0)
s.addch(0x41)
s.attrset(curses.A_STANDOUT)
s.insch("I")
s.attrset(0)
w.move(8, 2)
cy, cx = w.getyx()
by, bx = s.getbegyx()
w.addstr("cur %d %d max %d %d beg %d %d" % (cy, cx, my, mx, by, bx))
w.refresh()
pad = curses.newpad(20, 60)
pad.clear()
for i in range(20):
    pad.move(i, 0)
    pad.addstr("pad row %d" % i)
pad.refresh(5, 0, 12, 45, 16, 70)
note("Curses::Pad")
note("ready")
s0.getch()
curses.endwin()
)",
                          screen_then_quit);
}

TEST(CursesScreen, ScrollingRegions) {
    expect_same_as_python(R"(
Curses.init_screen
Curses.refresh
w = Curses::Window.new(8, 30, 2, 2)
w.scrollok(true)
note w.setscrreg(2, 5)
w.addstr("fixed top")
w.setpos(7, 0)
w.addstr("fixed bottom")
w.setpos(2, 0)
6.times { |i| w.addstr("line #{i}\n") }
note w.scroll
note w.scrl(-1)
w.refresh
Curses.setscrreg(10, 20)
Curses.setpos(20, 0)
Curses.addstr("stdscr line")
note Curses.scrl(2)
Curses.refresh
note "ready"
Curses.getch
Curses.close_screen
)",
                          R"(
s = start()
s.refresh()
w = curses.newwin(8, 30, 2, 2)
w.scrollok(True)
w.setscrreg(2, 5)
note("true")
w.addstr("fixed top")
w.move(7, 0)
w.addstr("fixed bottom")
w.move(2, 0)
for i in range(6):
    w.addstr("line %d\n" % i)
w.scroll()
note("true")
w.scroll(-1)
note("true")
w.refresh()
s.setscrreg(10, 20)
s.move(20, 0)
s.addstr("stdscr line")
try:
    s.scroll(2)
    note("true")
except curses.error:
    note("false")
s.refresh()
note("ready")
s.getch()
curses.endwin()
)",
                          screen_then_quit);
}

// With the keypad on, each of the five keys is one read, function keys included. With it off, a
// single Up arrives as its raw three-byte escape sequence, which is why three reads follow one
// key. The last two reads get no input: one gives up after 100 milliseconds, the other returns at
// once, and both note nil.
TEST(CursesScreen, KeysFunctionKeysTimeoutsAndNoDelay) {
    expect_same_as_python(R"(
Curses.init_screen
Curses.noecho
Curses.cbreak
Curses.refresh
Curses.stdscr.keypad(true)
note "ready"
5.times { note Curses.getch.inspect }
Curses.stdscr.keypad = false
note "ready2"
3.times { note Curses.getch.inspect }
Curses.timeout = 100
note Curses.getch.inspect
s = Curses.stdscr
s.timeout = -1
s.nodelay = true
note s.getch.inspect
Curses.close_screen
note "done"
)",
                          R"(
s = start()
curses.noecho()
curses.cbreak()
s.refresh()
s.keypad(True)
note("ready")
for i in range(5):
    note(rb(s.getch()))
s.keypad(False)
note("ready2")
for i in range(3):
    note(rb(s.getch()))
s.timeout(100)
note(rb(s.getch()))
s.timeout(-1)
s.nodelay(True)
note(rb(s.getch()))
curses.endwin()
note("done")
)",
                          [](const TmuxPane &pane, Observations &seen) {
                              EXPECT_TRUE(pane.wait_for("ready"));
                              pane.keys("a C-a Up F5 Home");
                              // Up must not be sent until the keypad is off. This line is logged
                              // only after that switch, so it also proves that all five earlier
                              // keys were read.
                              EXPECT_TRUE(pane.wait_for("ready2"));
                              pane.keys("Up");
                              screen_at(pane, seen, "done");
                          });
}

// Python is given the limit 1023 explicitly, and the module must stop at the same length by
// itself. The long line is noted as its size and first three characters to keep the log short. The
// 200 millisecond timeout is set on the standard screen, so that getstr returns an empty String,
// while the new window's reads still wait for input.
TEST(CursesScreen, LineReadsWithTheLimitAndATimeout) {
    expect_same_as_python(R"(
Curses.init_screen
Curses.refresh
Curses.setpos(1, 0)
note "ready"
note Curses.getstr.inspect
note "ready2"
line = Curses.getstr
note line.size
note line[0, 3]
Curses.timeout = 200
note Curses.getstr.inspect
w = Curses::Window.new(3, 20, 15, 0)
w.keypad(true)
note "ready3"
note w.getstr.inspect
note w.getch.inspect
Curses.close_screen
note "done"
)",
                          R"(
s = start()
s.refresh()
s.move(1, 0)
note("ready")
note('"' + s.getstr(1023).decode() + '"')
note("ready2")
line = s.getstr(1023).decode()
note(len(line))
note(line[0:3])
s.timeout(200)
note('"' + s.getstr(1023).decode() + '"')
w = curses.newwin(3, 20, 15, 0)
w.clear()
w.keypad(True)
note("ready3")
note('"' + w.getstr(1023).decode() + '"')
note(rb(w.getch()))
curses.endwin()
note("done")
)",
                          [](const TmuxPane &pane, Observations &seen) {
                              EXPECT_TRUE(pane.wait_for("ready"));
                              pane.keys("hello Enter");
                              EXPECT_TRUE(pane.wait_for("ready2"));
                              // The -l flag makes tmux type the text literally. Enter needs a call
                              // of its own, since under -l it would be typed as five letters. 1100
                              // characters are enough to run past the limit of 1023.
                              pane.keys("-l " + std::string(1100, 'k'));
                              pane.keys("Enter");
                              // By now the short read has timed out with nothing typed. Echo was
                              // never turned off, so this screen also compares how both lines were
                              // echoed.
                              screen_at(pane, seen, "ready3");
                              // Enter ends the line read with "win", and F2 is left for the getch
                              // after it, which must give one key code because the window's keypad
                              // is on.
                              pane.keys("win Enter F2");
                              EXPECT_TRUE(pane.wait_for("done"));
                          });
}

// The first getch is answered by the resize and not by a typed key. The size is noted before and
// after, so the second note must read "20 60". Python has to call update_lines_cols to refresh its
// LINES and COLS, while the module's lines and cols are simply asked again.
TEST(CursesScreen, ResizeArrivesAsAKey) {
    expect_same_as_python(R"(
Curses.init_screen
Curses.noecho
Curses.stdscr.keypad(true)
Curses.refresh
note "#{Curses.lines} #{Curses.cols}"
note "ready"
note Curses.getch.inspect
note "#{Curses.lines} #{Curses.cols}"
Curses.addstr("after the resize")
Curses.refresh
note "ready2"
Curses.getch
Curses.close_screen
)",
                          R"(
s = start()
curses.noecho()
s.keypad(True)
s.refresh()
note("%d %d" % (curses.LINES, curses.COLS))
note("ready")
note(rb(s.getch()))
curses.update_lines_cols()
note("%d %d" % (curses.LINES, curses.COLS))
s.addstr("after the resize")
s.refresh()
note("ready2")
s.getch()
curses.endwin()
)",
                          [](const TmuxPane &pane, Observations &seen) {
                              EXPECT_TRUE(pane.wait_for("ready"));
                              // Sent only once the program is about to read, so that the old size
                              // has already been noted.
                              pane.tmux("resize-window -x 60 -y 20");
                              screen_at(pane, seen, "ready2");
                              // Ends the second getch, which does nothing but hold the screen open
                              // for the capture.
                              pane.keys("q");
                          });
}

// An interval of 0 stops ncurses from merging a press and a release into a click, so two separate
// events arrive. Each is announced by a key read and then fetched with getmouse. Pushing the last
// event back must make both steps work once more without any terminal input. The driver takes no
// screens, so only the logs are compared.
TEST(CursesScreen, MouseEventsFromTheTerminal) {
    expect_same_as_python(R"(
Curses.init_screen
Curses.noecho
Curses.stdscr.keypad(true)
note Curses.mousemask(Curses::BUTTON1_PRESSED | Curses::BUTTON1_RELEASED)
Curses.mouseinterval(0)
Curses.refresh
note "ready"
m = nil
2.times do
  note Curses.getch.inspect
  m = Curses.getmouse
  note "#{m.eid} #{m.x} #{m.y} #{m.z} #{m.bstate}"
end
note Curses.ungetmouse(m)
note Curses.getch.inspect
m = Curses.getmouse
note "#{m.x} #{m.y} #{m.bstate}"
Curses.close_screen
note "done"
)",
                          R"(
s = start()
curses.noecho()
s.keypad(True)
note(curses.mousemask(curses.BUTTON1_PRESSED | curses.BUTTON1_RELEASED)[0])
curses.mouseinterval(0)
s.refresh()
note("ready")
for i in range(2):
    note(rb(s.getch()))
    m = curses.getmouse()
    note("%d %d %d %d %d" % m)
curses.ungetmouse(*m)
note("true")
note(rb(s.getch()))
m = curses.getmouse()
note("%d %d %d" % (m[1], m[2], m[4]))
curses.endwin()
note("done")
)",
                          [](const TmuxPane &pane, Observations &) {
                              EXPECT_TRUE(pane.wait_for("ready"));
                              // xterm's reports: button 1 pressed at column 6, row 4, then released.
                              // The release goes once the press is read: two reports read at once
                              // reach the program as the later one only.
                              pane.keys("-l \"$(printf '\\033[M %%$')\"");
                              // This is the noted press: id 0, x 4, y 3, z 0 and state 2. In the
                              // report a position is sent as its zero-based value plus 33, so the
                              // percent sign (37) gives x 4 and the dollar sign (36) gives y 3.
                              // The percent sign is doubled only because printf needs it.
                              EXPECT_TRUE(pane.wait_for("0 4 3 0 2"));
                              // Same position as before, with # (35) in the button byte, which
                              // marks a release.
                              pane.keys("-l \"$(printf '\\033[M#%%$')\"");
                              EXPECT_TRUE(pane.wait_for("done"));
                          });
}

// The standard screen belongs to the library: closing or re-initialising
// its object raises instead of deleting it, and drawing goes on.  A parent
// window keeps its window while subwindows remain.  A read waiting on a
// window from another thread keeps the window alive through a close and
// refuses a resize.  Failed colour queries give zeros.
TEST(CursesScreen, WindowLifetimes) {
    // This test has no python counterpart. It runs one program and compares its log with a fixed
    // text, where each attempt leaves either the inspected value or the error's class and message.
    std::string log = kxt::temp_path("curses-lifetimes"), script = kxt::temp_path("curses-lifetimes.kx");
    std::ofstream(script) << kKestrinPrelude << R"(
def attempt
  note yield.inspect
rescue => e
  note "#{e.class}: #{e.message}"
end
Curses.init_screen
Curses.noecho
Curses.refresh
s = Curses.stdscr
attempt { s.close }
attempt { s.send(:initialize, 1, 1, 0, 0) }
attempt { Curses.stdscr.equal?(s) }
w = Curses::Window.new(5, 20, 1, 1)
sub = w.subwin(2, 5, 2, 2)
attempt { w.close }
attempt { w.maxx }
attempt { sub.close }
attempt { w.close }
attempt { w.close }
attempt { w.addstr("x") }
attempt { w.addstr(nil) }
big = Curses::Window.new(-5, 10, 0, 0)
attempt { big.maxy }
attempt { Curses.color_content(-1) }
attempt { Curses.pair_content(-1) }
r = Curses::Window.new(3, 10, 10, 10)
reader = Thread.new { r.getch }
sleep 0.05 until reader.status == "sleep"
attempt { r.resize(2, 2) }
attempt { r.close }
attempt { r.maxx }
Curses.timeout = 100
attempt { Curses.getstr }
Curses.setpos(0, 0)
Curses.addstr("still drawing")
Curses.refresh
note "ready"
attempt { reader.value }
Curses.close_screen
note "done"
)";
    // The script waits until its reader thread is asleep in getch before it tries to resize and
    // close that window, so those attempts meet a read in progress.
    TmuxPane pane(std::string(KESTRIN_LAUNCHER) + " -r curses " + script + " " + log, log);
    ASSERT_TRUE(pane.wait_for("ready")) << pane.log();
    // The text has 13 characters, so with the newline this is exactly the first screen row. It was
    // drawn after the refused close, which shows that the standard screen still works.
    EXPECT_EQ(pane.screen().substr(0, 14), "still drawing\n");
    // This key goes to the reader thread, whose window was closed while it waited. Its value must
    // still come back as "z", after the ready line.
    pane.keys("z");
    ASSERT_TRUE(pane.wait_for("done")) << pane.log();
    // The lines follow the order of the attempts. The parent's close is refused at first and
    // succeeds once the subwindow is closed. On a closed window addstr("x") raises but addstr(nil)
    // returns nil. The window with the negative height raises at its first use, not when it is
    // created. Resizing during the read gives false, while closing gives nil and takes effect for
    // later calls at once, as the next maxx shows.
    EXPECT_EQ(pane.log(), R"(RuntimeError: can't close the standard screen
RuntimeError: can't reinitialize the standard screen
true
RuntimeError: can't close a window that has subwindows
20
nil
nil
RuntimeError: already closed window
RuntimeError: already closed window
nil
RuntimeError: already closed window
[0, 0, 0]
[0, 0]
false
nil
RuntimeError: already closed window
""
ready
"z"
done
)");
    std::remove(script.c_str());
}

}  // namespace
