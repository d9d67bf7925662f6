// Every constant of Curses and Curses::Key against python3's curses module,
// which is built over the same ncursesw; the argument errors that need no
// terminal.
#include <gtest/gtest.h>

#include "kx_test.h"
#include "python_oracle.h"

namespace {

// Splits at newlines and drops whatever follows the last one, so output ending in a newline yields
// no empty extra element and empty text yields no lines.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

// The launcher prints one "name value" line per constant, and the python script answers each line
// with "ok" or a description of the mismatch. Names under Key:: become KEY_ names. For a control
// key the script computes the value from the last letter: Key::CTRL_A becomes KEY_CTRL_A, and 65 -
// 64 = 1.
TEST(CursesConstants, EveryValueIsTheLibrarysAsPythonSeesIt) {
    auto r = kxt::run_kestrin({"-r", "curses", "-e", R"(
        [[Curses, ""], [Curses::Key, "Key::"]].each do |mod, prefix|
          mod.constants.sort.each do |name|
            v = mod.const_get(name)
            puts "#{prefix}#{name} #{v}" unless v.is_a?(Module)
          end
        end)"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> ours = lines_of(r.out);
    // Python judges only the names it is given, so a constant missing from the module would go
    // unnoticed without this count. The nested module Key is filtered out and not counted.
    EXPECT_EQ(ours.size(), 391u);
    // Names python lacks: the control keys are their letter's position, the
    // version text is the library's own.
    auto verdicts = oracle::python(R"(
import curses, sys
for line in open(sys.argv[1]):
    name, value = line.rstrip("\n").split(" ", 1)
    if name.startswith("Key::"):
        name = "KEY_" + name[5:]
    if name.startswith("KEY_CTRL_"):
        want = ord(name[-1]) - 64
    elif name == "VERSION":
        v = curses.ncurses_version
        want = "ncurses %d.%d.%d" % (v.major, v.minor, v.patch)
    elif hasattr(curses, name):
        want = getattr(curses, name)
    else:
        want = "missing"
    print("ok" if str(want) == value else "%s: %s, python %s" % (name, value, want))
)", ours);
    // Verdicts are matched to constants by position, so a script that stopped early has to fail
    // here before the loop indexes past its output.
    ASSERT_EQ(verdicts.size(), ours.size());
    for (size_t i = 0; i < ours.size(); i++) EXPECT_EQ(verdicts[i], "ok") << ours[i];
}

// Conversions that raise before the screen is set up, so no terminal is
// involved; the pure attribute arithmetic.
TEST(CursesConstants, KeyArgumentErrorsAndPairArithmetic) {
    // A pair number sits above the low eight bits, so color_pair(3) is 3 * 256 = 768. Objects made
    // with allocate never had initialize run and hold no window: subpad raises on them, while
    // getbkgd and addstr(nil) return nil.
    struct Case {
        const char *code, *expected;
    } cases[] = {
        {"Curses.ungetch('ab')", "ArgumentError: string not corresponding a character"},
        {"Curses.ungetch('')", "ArgumentError: string not corresponding a character"},
        {"Curses.keyname(\"\\xE9\".force_encoding('BINARY'))", "ArgumentError: no multibyte string supported (yet)"},
        {"Curses.keyname(nil)", "TypeError: can't convert nil into String"},
        {"Curses.addstr(nil)", "TypeError: can't convert nil into String"},
        {"Curses::MouseEvent.new", "NoMethodError"},
        {"Curses.color_pair(3)", "768"},
        {"Curses::Pad.allocate.refresh(1)", "ArgumentError: wrong number of arguments (1 for 6)"},
        {"Curses::Pad.allocate.subpad(1, 2, 3, 4)", "RuntimeError: already closed window"},
        {"Curses::Window.allocate.getbkgd", "nil"},
        {"Curses::Window.allocate.addstr(nil)", "nil"},
    };
    for (const Case &c : cases) {
        // Each case runs in a process of its own, so no curses state carries over. The wrapper
        // prints either the inspected value or the error's class and message.
        auto r = kxt::run_kestrin({"-r", "curses", "-e",
                                   std::string("begin; p(") + c.code + "); rescue => e; puts \"#{e.class}: #{e.message}\"; end"},
                                  "", {"TERM=dumb"});
        // Only the first line is compared. If there is no newline, find gives npos and the whole
        // output is kept.
        std::string out = r.out.substr(0, r.out.find('\n'));
        // For this error only the class is checked, so the text from the first colon on is cut
        // off.
        if (std::string(c.expected) == "NoMethodError") out = out.substr(0, out.find(':'));
        EXPECT_EQ(out, c.expected) << c.code;
    }
}

}  // namespace
