// StringScanner: a walk over a text through every method, its offsets
// checked against python3's re, and the methods' edge cases.
#include "python_oracle.h"
#include "script_cases.h"

namespace {

// Tests StringScanner in three ways. A table of steps is turned into one script and also handed to
// python3, and the return value, position and matched text after each step must agree. A second
// table runs small independent scripts for edge cases and errors. The last test reads the use
// count inside a Regexp directly, before and after scans that succeed, fail or meet another
// encoding.
class ScannerTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { kx_require("textprobe"); }
};

// One step of a walk: a scanning method and its pattern, run the same way
// by python3's re (match at pos for the anchored forms, search from pos for
// the others) so the positions and matched texts can be compared.
struct Step {
    // Sent to Python by name as well, where it decides between an anchored match and a search,
    // what is returned and whether the position moves.
    const char *method;
    // The plain pattern text, with C++ escapes already resolved. It has to mean the same in both
    // engines and hold no newline, since steps travel to Python one per line.
    const char *pattern;
};

// One scanner makes the whole walk, so each step starts where the last one stopped. On "let x1 =
// ...", scan takes "let" and stops at 3, skip returns 1 and stops at 4, scan of digits fails and
// stays at 4, and check returns "x1" without moving.
TEST_F(ScannerTest, ScanningOffsetsAgreeWithPythonRe) {
    // Changing or reordering a step changes the start of all later ones. Steps that fail, such as
    // "zzz", are there to show that the position stays put.
    const Step steps[] = {
        {"scan", "\\w+"},     {"skip", "\\s+"},      {"scan", "\\d+"},        {"check", "[a-z]\\w*"},
        {"scan", "[a-z]\\w*"}, {"match?", "\\s*=\\s*"}, {"skip", "\\s*=\\s*"}, {"scan_until", "\\+"},
        {"exist?", "\\("},    {"skip_until", "\\("},  {"check_until", ","},    {"scan_until", "\\)"},
        {"scan", "zzz"},      {"scan_until", "#"},    {"scan", "\\s*(\\w+)"},  {"skip_until", "^ret"},
        {"scan_until", "1$"},
    };
    // The doubled backslashes leave \n for the script's own string literal to turn into a newline.
    // The text must stay equal to the one in the Python program below; being plain ASCII, it has
    // the same byte and character offsets.
    std::string code = "s = StringScanner.new(\"" + std::string("let x1 = 42 + foo(bar, 7);\\n  # note\\nret x1\\n") +
                       "\"); r = []; ";
    std::vector<std::string> lines;
    for (const Step &st : steps) {
        std::string re = st.pattern;
        std::string escaped;
        // The pattern goes into a double-quoted script literal, which removes one level of
        // backslashes: \w+ is written as \\w+ and read back as \w+. Only backslashes are escaped,
        // so patterns must not contain a double quote.
        for (char c : re) escaped += c == '\\' ? "\\\\" : std::string(1, c);
        // Records value, position and matched text right after the step, before the next one
        // overwrites them.
        code += "v = s." + std::string(st.method) + "(Regexp.new(\"" + escaped + "\")); r << \"#{v.inspect} #{s.pos} " +
                "#{s.matched.inspect}\"; ";
        // Python splits this at the first space, so a pattern may contain spaces but a method name
        // may not.
        lines.push_back(std::string(st.method) + " " + re);
    }
    code += "r";
    VALUE got = kxt::eval(code);
    // Matching against text[pos:] makes the scan pointer count as the start of the text, and re.M
    // lets ^ and $ match at line ends as they do in the script. Ends are relative to the slice, so
    // they double as returned lengths. For scan_until "\+" at position 9 the value is "42 +",
    // everything from the pointer to the end of the match, while the matched text is only "+", and
    // the position becomes 13.
    auto expect = oracle::python(R"(
import sys, re
text = 'let x1 = 42 + foo(bar, 7);\n  # note\nret x1\n'
pos = 0
def q(s): return 'nil' if s is None else '"' + s.replace('\\', '\\\\').replace('"', '\\"').replace('\n', '\\n') + '"'
last = None
for line in open(sys.argv[1]).read().split('\n'):
    if not line: continue
    method, pat = line.split(' ', 1)
    rx = re.compile(pat, re.M)
    anchored = method in ('scan', 'skip', 'match?', 'check')
    m = rx.match(text[pos:]) if anchored else rx.search(text[pos:])
    if m is None:
        print('nil %d nil' % pos); continue
    end = m.end()
    value = {'scan': q(text[pos:pos+end]), 'check': q(text[pos:pos+end]), 'scan_until': q(text[pos:pos+end]),
             'check_until': q(text[pos:pos+end])}.get(method, str(end))
    matched = q(m.group(0))
    if method in ('scan', 'skip', 'scan_until', 'skip_until'): pos += end
    print('%s %d %s' % (value, pos, matched))
)", lines);
    // Must stop the test on a mismatch, because the loop uses one index for both expect and steps.
    ASSERT_EQ(expect.size(), std::size(steps));
    for (size_t i = 0; i < expect.size(); i++) EXPECT_EQ(kxt::to_s(kx_ary_entry(got, (long)i)), expect[i]) << steps[i].method << " " << steps[i].pattern;
}

// Each row builds its own scanner. Positions count bytes: getch on a two-byte character moves to
// 2, while get_byte returns its halves one at a time. A negative position counts from the end, so
// -1 in ten bytes is 9. The string is shared with the caller: appending through the scanner
// changes t, and emptying t leaves the position past its end, where scan gives nil. In scan_full
// and search_full the first flag moves the pointer and the second returns text instead of a
// length.
TEST_F(ScannerTest, MethodsAtWork) {
    kxt::check_scripts({
        {"s = StringScanner.new(\"test string\"); [s.scan(/\\w+/), s.pos, s.scan(/\\w+/), s.pos, s.matched?]",
         "[\"test\", 4, nil, 4, false]"},
        {"s = StringScanner.new(\"test string\"); s.scan(/\\w+/); s.scan(/\\s+/); [s.scan_until(/r/), s.pos, s.pre_match, s.matched, s.post_match]",
         "[\"str\", 8, \"test st\", \"r\", \"ing\"]"},
        {"s = StringScanner.new(\"abc\"); [s.check(/a/), s.match?(/ab/), s.pos, s.exist?(/c/), s.pos]", "[\"a\", 2, 0, 3, 0]"},
        {"s = StringScanner.new(\"abc\"); s.scan(/ab/); s.unscan; [s.pos, s.matched?]", "[0, false]"},
        {"s = StringScanner.new(\"abc\"); s.scan(/ab/); s.unscan; s.unscan",
         "StringScanner::Error: unscan failed: previous match record not exist"},
        {"s = StringScanner.new(\"ab\\ncd\"); s.pos = 1; a = [s.scan(/\\A/), s.bol?]; s.pos = 3; a + [s.scan(/^/), s.bol?]",
         "[\"\", false, \"\", true]"},
        {"s = StringScanner.new(\"2024-12-27\"); s.scan(/(\\d+)-(\\d+)(x)?/); [s[0], s[1], s[2], s[3], s[-1], s[-2], s[4]]",
         "[\"2024-12\", \"2024\", \"12\", nil, nil, \"12\", nil]"},
        {"s = StringScanner.new(\"\\u00e9a\"); [s.getch, s.pos, s.getch, s.getch]", "[\"\xc3\xa9\", 2, \"a\", nil]"},
        {"s = StringScanner.new(\"\\u00e9\"); [s.get_byte.bytes, s.pos, s.matched_size, s.get_byte.bytes, s.get_byte]",
         "[[195], 1, 1, [169], nil]"},
        {"s = StringScanner.new(\"0123456789\"); s.pos = -1; s.pos", "9"},
        {"s = StringScanner.new(\"0123456789\"); s.pos = 11", "RangeError: index out of range"},
        {"s = StringScanner.new(\"0123456789\"); s.pos = 10; [s.eos?, s.rest?, s.rest, s.rest_size]", "[true, false, \"\", 0]"},
        {"t = \"abc\"; s = StringScanner.new(t); s.pos = 2; t.replace(\"\"); [s.scan(/./), s.bol?, s.rest, s.eos?]",
         "[nil, nil, \"\", true]"},
        {"s = StringScanner.new(\"test string\"); [s.inspect, (s.terminate; s.inspect)]",
         "[\"#<StringScanner 0/11 @ \\\"test ...\\\">\", \"#<StringScanner fin>\"]"},
        {"s = StringScanner.new(\"test string\"); s.pos = 8; s.inspect", "\"#<StringScanner 8/11 \\\"...t str\\\" @ \\\"ing\\\">\""},
        {"StringScanner.allocate.inspect", "\"#<StringScanner (uninitialized)>\""},
        {"StringScanner.allocate.scan(/a/)", "ArgumentError: uninitialized StringScanner object"},
        {"StringScanner.new(\"a\").scan(\"a\")", "TypeError: wrong argument type String (expected Regexp)"},
        {"s = StringScanner.new(\"ab\"); [s.peek(1), s.peek(5), s.pos, (s.terminate; s.peek(2))]", "[\"a\", \"ab\", 0, \"\"]"},
        {"t = \"ab\"; s = StringScanner.new(t); s << \"cd\"; s.concat(\"e\"); [t, s.scan(/\\w+/)]", "[\"abcde\", \"abcde\"]"},
        {"s = StringScanner.new(\"ab\"); s.scan(/a/); s.string = \"xyz\"; [s.pos, s.matched?, s.string]", "[0, false, \"xyz\"]"},
        {"s = StringScanner.new(\"abcd\"); [s.scan_full(/ab/, false, true), s.pos, s.search_full(/c/, true, false), s.pos]",
         "[\"ab\", 0, 3, 3]"},
        {"s = StringScanner.new(\"\\u00e9t\\u00e9\"); s.scan(/../); [s.pos, s.charpos]", "[3, 2]"},
        {"s = StringScanner.new(\"ab\"); s.scan(/a/); c = s.dup; c.scan(/b/); [s.pos, c.pos, s.matched]", "[1, 2, \"a\"]"},
        {"s = StringScanner.new(\"ab\"); [s.getbyte, s.peep(1), s.restsize, s.empty?, s.clear.eos?]", "[\"a\", \"b\", 1, false, true]"},
        {"[StringScanner::Version, StringScanner::Id.frozen?, ScanError, StringScanner.must_C_version]",
         "[\"0.7.0\", true, StringScanner::Error, StringScanner]"},
        {"StringScanner::Error.superclass", "StandardError"},
        {"s = StringScanner.new(\"ab\".taint); s.scan(/a/).tainted?", "true"},
    });
}

// A failed match, a raising conversion and a match of another encoding all
// leave the pattern's use count where it was, so the Regexp can still be
// recompiled and used afterwards.
TEST_F(ScannerTest, UseCountComesBackDownOnEveryPath) {
    // The global lets the scripts further down use this same Regexp object and keeps it reachable
    // while the C++ code reads its fields.
    VALUE re = kxt::eval("$re = /\\w+/");
    VALUE scanner = kxt::eval("StringScanner.new(\"abc def\")");
    // The three calls cover different outcomes: the first matches "abc", the second fails at the
    // space, and scan_until searches past the space to "def".
    kxt::call(scanner, "scan", {re});
    kxt::call(scanner, "scan", {re});
    kxt::call(scanner, "scan_until", {re});
    EXPECT_EQ(KREGEXP(re)->usecnt, 0ul);
    // The rescue swallows an error from scanning UTF-16LE text, so the script goes on to use the
    // same Regexp on an ordinary string, where it must still match.
    kxt::check_scripts({
        {"s = StringScanner.new(\"\\xff\\xfe\".force_encoding(\"UTF-16LE\")); begin; s.scan($re); rescue => e; end; "
         "StringScanner.new(\"xy\").scan($re)",
         "\"xy\""},
    });
    // Checked again because an error may leave a scan early, skipping whatever would normally
    // lower the count.
    EXPECT_EQ(KREGEXP(re)->usecnt, 0ul);
}

}  // namespace
