// Memtape against python3's streams: a binary file opened with the same mode
// (for modes, seeks, reads past the end and line reading with limits) and a
// plain split of the text (for separators).
#include <random>

#include "hex.h"
#include "memtape_test_support.h"
#include "python_oracle.h"
#include "wide_lines.h"

namespace {

using memtape_test::MemtapeTest;

using kxt::hex;

// One case drives two interpreters: memtape_program turns ops into script text, and kStreamOracle
// runs the same ops on a real file. A new operation letter has to be added to both, and both must
// push the same number of answers for it, or the joined results no longer line up.
struct StreamCase {
    const char *mode;
    const char *initial;
    const char *ops;  // w:HEX r r:N s:OFF:WHENCE t l l:N e, space-separated
};

// The program text running the operations on m, each answer pushed on r.
std::string memtape_program(const StreamCase &c) {
    // Bytes travel as hex, so newlines and NULs need no escaping in the script. The h proc puts an
    // "h" before the hex, which keeps an empty string ("h") distinct from nil ("nil"). The
    // variable s stays bound to the stream's string so that its final contents can be reported.
    std::string code = "s = [\"" + hex(c.initial) + "\"].pack(\"H*\"); m = Memtape.new(s, \"" + c.mode +
                       "\"); r = []; h = proc { |x| x.nil? ? \"nil\" : \"h\" + x.unpack(\"H*\")[0] }; ";
    std::string ops = c.ops;
    for (size_t at = 0; at < ops.size();) {
        size_t end = ops.find(' ', at);
        if (end == std::string::npos) end = ops.size();
        // The argument starts after the letter and the colon: "r:10" gives "10", while a bare "r"
        // leaves it empty and selects the form without a count or limit.
        std::string op = ops.substr(at, end - at), arg = op.size() > 2 ? op.substr(2) : "";
        std::string expr;
        switch (op[0]) {
        case 'w': expr = "r << m.write([\"" + arg + "\"].pack(\"H*\")).to_s"; break;
        case 'r': expr = arg.empty() ? "r << h.(m.read)" : "r << h.(m.read(" + arg + "))"; break;
        // The split is at the first colon of the argument, so "s:-1:2" becomes m.seek(-1, 2).
        // Nothing is pushed on r, and the oracle prints nothing for a seek either.
        case 's': expr = "m.seek(" + arg.substr(0, arg.find(':')) + ", " + arg.substr(arg.find(':') + 1) + ")"; break;
        case 't': expr = "r << m.pos.to_s"; break;
        case 'l': expr = arg.empty() ? "r << h.(m.gets)" : "r << h.(m.gets(" + arg + "))"; break;
        case 'e': expr = "r << m.eof?.to_s"; break;
        }
        // Each operation has its own rescue, so one that the mode forbids is recorded as ERR and
        // the later ones still run.
        code += "begin; " + expr + "; rescue IOError; r << \"ERR\"; end; ";
        at = end + 1;
    }
    // The last answer is the whole string after the operations, matching the file contents that
    // the oracle appends, so a wrong write shows up even when nothing reads it back.
    return code + "r << \"h\" + s.unpack(\"H*\")[0]; r.join(\" \")";
}

// The dash before the initial text keeps that field present when the text is empty, since split()
// would otherwise take the first operation for it. A Python file has no end-of-file query, so "e"
// compares the position with the end and seeks back. An empty result is nil for a line or a
// positive count, but not for read(0). The file is closed before it is read again so that buffered
// writes have reached it.
constexpr const char *kStreamOracle = R"(
import sys, os, io, tempfile
def h(b): return 'h' + b.hex()
for line in open(sys.argv[1]):
    mode, initial, *ops = line.split()
    fd, path = tempfile.mkstemp()
    os.write(fd, bytes.fromhex(initial.lstrip('-'))); os.close(fd)
    f = open(path, mode + 'b')
    out = []
    for op in ops:
        kind, _, arg = op.partition(':')
        try:
            if kind == 'w': out.append(str(f.write(bytes.fromhex(arg))))
            elif kind == 'r':
                b = f.read() if not arg else f.read(int(arg))
                out.append('nil' if arg and int(arg) > 0 and not b else h(b))
            elif kind == 's':
                off, wh = arg.split(':'); f.seek(int(off), int(wh))
            elif kind == 't': out.append(str(f.tell()))
            elif kind == 'l':
                b = f.readline() if not arg else f.readline(int(arg))
                out.append('nil' if not b else h(b))
            elif kind == 'e':
                cur = f.tell(); end = f.seek(0, 2); f.seek(cur)
                out.append('true' if cur >= end else 'false')
        except (io.UnsupportedOperation, OSError):
            out.append('ERR')
    f.close()
    out.append(h(open(path, 'rb').read()))
    os.remove(path)
    print(' '.join(out))
)";

TEST_F(MemtapeTest, ModesSeeksAndReadsAgreeWithAPythonFile) {
    // Two cases traced: "ab" in r+ with "s:5:0 w:7a t s:0:0 r" writes one byte after a gap of
    // three NULs, so both sides give "1 6 h61620000007a h61620000007a". "hello" in mode a with
    // "s:0:0 w:21 r" appends in spite of the seek and cannot read, giving "1 ERR h68656c6c6f21".
    const StreamCase cases[] = {
        {"r", "hello\nworld\n", "l t l t l t e r r:3"},
        {"r", "hello", "r:2 t r:10 r:1 r:0 e"},
        {"r", "hello", "w:41 s:1:0 r:2 s:-1:2 r s:-2:1 t r"},
        {"r+", "hello", "s:2:0 w:585a t r s:0:0 r"},
        {"r+", "ab", "s:5:0 w:7a t s:0:0 r"},
        {"r+", "line one\nline two\n", "l:4 l:20 l:3 t l l"},
        {"w", "hello", "w:6869 r t"},
        {"w+", "hello", "w:616263 s:1:0 r:1 l s:0:2 t"},
        {"a", "hello", "s:0:0 w:21 r"},
        {"a+", "hello", "s:0:0 w:21 r"},
        {"a+", "", "w:6162 w:63 r"},
        {"r+", "a\nb\n\nc", "l l l l l e"},
        {"r", "abc", "s:3:0 l r r:1 e t"},
        {"r+", "abcdef", "s:-2:2 w:58595a5b t s:0:0 l"},
    };
    // lines and expect are filled in step, so one index names the input, the Memtape answer and
    // the Python answer. The cases are gathered first so that a single Python run serves them all.
    std::vector<std::string> lines, expect;
    for (const StreamCase &c : cases) {
        std::string ops = c.ops;
        lines.push_back(std::string(c.mode) + " -" + hex(c.initial) + " " + ops);
        expect.push_back(kxt::to_s(kxt::eval(memtape_program(c))));
    }
    auto got = oracle::python(kStreamOracle, lines);
    // The sizes are asserted, not just expected, because a failed assertion leaves the test before
    // the loop could index past the end of got.
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < expect.size(); i++) EXPECT_EQ(expect[i], got[i]) << lines[i];
}

// For random text and separators, the lines read through a Memtape are the
// pieces of a plain split, each with its separator.
TEST_F(MemtapeTest, LineSplittingAgreesWithAPlainSplit) {
    // The seed is fixed and the raw generator output is reduced with a remainder, so the same
    // texts come up on each run and a failure can be repeated.
    std::mt19937 rng(20261227);
    const std::string alphabet = "ab\n-xy";
    std::vector<std::string> lines, expect;
    for (int i = 0; i < 60; i++) {
        std::string text, sep;
        // The first 40 texts stay below 80 bytes and the last 20 may reach 2999, so both short and
        // long searches are exercised.
        size_t size = rng() % (i < 40 ? 80 : 3000);
        for (size_t k = 0; k < size; k++) text += alphabet[rng() % alphabet.size()];
        // A separator has one to three characters, so it is not empty, and it comes from the same
        // six characters as the text, which makes matches and near matches frequent.
        for (size_t k = 1 + rng() % 3; k > 0; k--) sep += alphabet[rng() % alphabet.size()];
        lines.push_back(hex(text) + " " + hex(sep));
        std::string code = "m = Memtape.new([\"" + hex(text) + "\"].pack(\"H*\")); sep = [\"" + hex(sep) +
                           "\"].pack(\"H*\"); r = []; m.each_line(sep) { |l| r << l.unpack(\"H*\")[0] }; r.join(\",\")";
        expect.push_back(kxt::to_s(kxt::eval(code)));
    }
    // split leaves an empty last part when the text ends with the separator, and a reader returns
    // no line for it. "a-b-" split on "-" gives "a", "b" and "", which become the lines "a-" and
    // "b-".
    auto got = oracle::python(R"(
import sys
for line in open(sys.argv[1]):
    text, sep = (bytes.fromhex(x) for x in line.split(' ')) if not line.startswith(' ') else (b'', bytes.fromhex(line.strip()))
    parts = text.split(sep)
    pieces = [p + sep for p in parts[:-1]] + ([parts[-1]] if parts[-1] else [])
    print(','.join(p.hex() for p in pieces))
)", lines);
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < expect.size(); i++) EXPECT_EQ(expect[i], got[i]) << lines[i];
}

// Line reading of text with python's text stream: newline lines and limits.
// With chomp, the lines lose their separators: the pieces of a plain split
// for any separator, and python3's splitlines for newlines with or without a
// carriage return before them.
TEST_F(MemtapeTest, ChompedLinesAgreeWithASplitAndSplitlines) {
    std::mt19937 rng(20261228);
    const std::string alphabet = "ab\n-xy";
    // The carriage return appears just in the "\r\n" atom, because splitlines would also break at
    // a lone one. The size drawn below counts atoms here, so these texts can be up to twice that
    // many bytes.
    const char *const atoms[] = {"a", "b", "\n", "\r\n", "xy"};
    std::vector<std::string> lines, expect;
    for (int i = 0; i < 60; i++) {
        std::string text, sep;
        size_t size = rng() % (i < 40 ? 60 : 2000);
        // Odd rounds test an explicit separator, and even rounds leave sep empty to mean the
        // default newline.
        if (i % 2) {
            for (size_t k = 0; k < size; k++) text += alphabet[rng() % alphabet.size()];
            for (size_t k = 1 + rng() % 3; k > 0; k--) sep += alphabet[rng() % alphabet.size()];
        } else {
            for (size_t k = 0; k < size; k++) text += atoms[rng() % std::size(atoms)];
        }
        lines.push_back(hex(text) + " " + hex(sep));
        // An empty sep must not be passed on to the reader, where an empty separator selects
        // paragraph reading; the call without a separator is used instead.
        std::string read = sep.empty() ? "while (l = m.gets(chomp: true)); r << l.unpack(\"H*\")[0]; end"
                                       : "m.each_line([\"" + hex(sep) + "\"].pack(\"H*\"), chomp: true) { |l| r << l.unpack(\"H*\")[0] }";
        expect.push_back(kxt::to_s(kxt::eval("m = Memtape.new([\"" + hex(text) + "\"].pack(\"H*\")); r = []; " + read +
                                             "; r.join(\",\")")));
    }
    auto got = oracle::python(R"(
import sys
for line in open(sys.argv[1]):
    text, sep = (bytes.fromhex(x) for x in line.rstrip('\n').split(' '))
    if sep:
        parts = text.split(sep)
        pieces = parts[:-1] + ([parts[-1]] if parts[-1] else [])
    else:
        pieces = text.splitlines()
    print(','.join(p.hex() for p in pieces))
)", lines);
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < expect.size(); i++) EXPECT_EQ(expect[i], got[i]) << lines[i];
    // In paragraph mode chomp removes the whole run of newlines after "p1". With a nil separator
    // there is nothing to strip, so "def\n" keeps its newline, and a line cut short by its limit
    // still counts in lineno.
    kxt::check_scripts({
        {R"(m = Memtape.new("p1\n\n\np2\n"); [m.gets("", chomp: true), m.gets("", chomp: true), m.gets("", chomp: true)])",
         R"(["p1", "p2", nil])"},
        {R"(m = Memtape.new("abcdef\n"); [m.gets(3, chomp: true), m.gets(nil, chomp: true), m.lineno])", R"(["abc", "def\n", 2])"},
        {R"(Memtape.new("a\nb").readlines(chomp: true))", R"(["a", "b"])"},
        {R"(Memtape.new("a").each_line(0, chomp: true).to_a)", "ArgumentError: invalid limit: 0 for each_line"},
    });
}

TEST_F(MemtapeTest, TextLinesAgreeWithPythonStringIO) {
    const std::string text = "caf\xc3\xa9 au lait\n\nna\xc3\xafve\nr\xc3\xa9sum\xc3\xa9 end";
    std::vector<std::string> expect;
    // Limit 0 stands for no limit and takes the each_line form, because gets(0) returns an empty
    // string without moving and the loop would not end. With limit 4, "caf" uses 3 bytes and the
    // two-byte character after it crosses the limit, so the piece is 5 bytes long. The limits must
    // match the tuple in the Python text, in the same order.
    for (int limit : {0, 1, 3, 4, 5, 100}) {
        std::string code = "m = Memtape.new([\"" + hex(text) + "\"].pack(\"H*\").force_encoding(\"UTF-8\")); r = []; " +
                           (limit ? "while (l = m.gets(" + std::to_string(limit) + ")); r << l.unpack(\"H*\")[0]; end; "
                                  : "m.each_line { |l| r << l.unpack(\"H*\")[0] }; ") +
                           "r.join(\",\")";
        expect.push_back(kxt::to_s(kxt::eval(code)));
    }
    // A limit counts bytes here and characters in python: the oracle turns
    // python's character limit into the byte limit a Memtape honours by
    // cutting after the character that crosses the byte limit.
    auto got = oracle::python(R"(
import sys, io
text = bytes.fromhex(open(sys.argv[1]).read().strip()).decode()
for limit in (0, 1, 3, 4, 5, 100):
    f = io.StringIO(text, newline='')
    out = []
    while True:
        pos = f.tell()
        line = f.readline()
        if not line: break
        if limit:
            b = line.encode()
            cut, n = 0, 0
            for ch in line:
                if n >= limit: break
                n += len(ch.encode()); cut += 1
            f.seek(pos + len(line[:cut]))
            line = line[:cut]
        out.append(line.encode().hex())
    print(','.join(out))
)", {hex(text)});
    EXPECT_EQ(expect, got);
}

// In UTF-16 and UTF-32 strings the separators are matched in the string's
// encoding and only where a character begins; a limit never cuts one.
TEST_F(MemtapeTest, WideEncodingLinesAgreeWithPython) {
    // Matching raw bytes would go wrong here: in UTF-16LE a newline is 0A 00, and U+0A61 followed
    // by U+6200 is 61 0A 00 62, which holds those two bytes across a character boundary. Lines are
    // compared as hex, so their encoding does not affect the comparison.
    auto cases = wide_lines::random_cases(20261227, true);
    std::vector<std::string> expect;
    for (const wide_lines::Case &c : cases)
        expect.push_back(kxt::to_s(kxt::eval("m = Memtape.new(" + wide_lines::text_expression(c) + "); r = []; " +
                                             "m.each_line" + wide_lines::line_arguments(c) +
                                             " { |l| r << l.unpack(\"H*\")[0] }; r.join(\",\")")));
    auto got = wide_lines::python_lines(cases);
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < expect.size(); i++)
        EXPECT_EQ(expect[i], got[i]) << cases[i].encoding << " " << cases[i].kind << " " << hex(cases[i].text);
    // Paragraph reading has to recognize newlines that are two or four bytes wide: of the three
    // after "p1", two are returned and the third is skipped before "p2". The "l &&" keeps the
    // final nil from being encoded.
    kxt::check_scripts({
        {R"(Memtape.new("a\nb\n\u3042\n".encode("UTF-16LE")).readlines.map { |l| l.encode("UTF-8") })",
         R"(["a\n", "b\n", "あ\n"])"},
        {R"(m = Memtape.new("p1\n\n\np2\n".encode("UTF-32LE")); [m.gets(""), m.gets(""), m.gets("")].map { |l| l && l.encode("UTF-8") })",
         R"(["p1\n\n", "p2\n", nil])"},
        {R"(Memtape.new("a\n\n\nb".encode("UTF-16BE")).each_line("", chomp: true).map { |l| l.encode("UTF-8") })",
         R"(["a", "b"])"},
        // A binary string takes a separator's bytes as they are.
        {R"(Memtape.new("a\n\0b\n".force_encoding("BINARY")).each_line("\n".encode("UTF-16LE")).to_a)",
         R"(["a\n\x00", "b\n"])"},
    });
}

}  // namespace

