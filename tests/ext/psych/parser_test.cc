// Psych::Parser's events and syntax errors, against python3's pure-Python
// YAML parser (events) and its libyaml binding (error texts and marks).
#include <string>
#include <vector>

#include "concat.h"
#include "psych_test_support.h"

namespace {

using psych_test::encoded;
using psych_test::hex;
using psych_test::parse_events;

// Checks the parser by turning its callbacks into lines of text and comparing them with python's
// output or with literals. Documents go to python as hex, one per line, and come back as one line
// of events or one error line, so results pair up by index. In-process tests use the recorder from
// the support header, while tests that need a script handler or change a global setting run the
// launcher and compare its output. The valid documents below are shared by index, so a new one
// belongs at the end.
const char *const kDocuments[] = {
    "a: [1, 2]\n",
    "- plain\n- 'single'\n- \"double\\n\"\n- |\n  literal\n  text\n- >\n  folded\n  text\n",
    "base: &b {x: 1}\nother: *b\nlist: &l [a, b]\nagain: *l\n",
    "%YAML 1.1\n%TAG !e! tag:example.com,2000:\n--- !e!foo\n- !!str 1\n- !local x\n- ! y\n- !e!bar [z]\n",
    "%TAG ! tag:one,2001:\n%TAG !! tag:two,2002:\n--- !x\n!!y a: b\n",
    "--- 1\n...\n--- 2\n...\n",
    "---\nfirst\n---\nsecond\n",
    "",
    "# only a comment\n",
    "key:\n? complex\n: value\n? [flow, key]\n: {nested: map}\n",
    "a: |+\n  keep\n\nb: |-\n  strip\nc: >2\n   indented\n",
    "name: caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x98\x80\n",
    "\"a\\0b\\x01\\u00e9\"\n",
    "{a: [b, {c: d}], e: f, g: [], h: {}}\n",
    "--- !!map\n? a\n: b\n--- !!seq\n- &x c\n- *x\n",
    "%YAML 1.2\n--- x\n",
    "- - nested\n  - block\n- - !!int 3\n",
    "plain multi\n  line scalar\n",
    "'it''s'\n",
};

// The pure-Python parser's events for each "hex label" line: label is the
// encoding number our parser gets (1 UTF-8, 2 UTF-16LE, 3 UTF-16BE); input
// without a byte-order mark in UTF-16 is decoded first, as its String's
// encoding tells us which it is.
std::vector<std::string> python_events(const std::vector<std::string> &lines) {
    // The support text supplies the imports and ev(), and this loop is appended to it. Input
    // decoded beforehand reaches yaml as text, which carries no encoding of its own, so ev() falls
    // back on the label for start_stream. The events are joined with "|" just as join() does it.
    std::string program = std::string(psych_test::kPythonEventText) + R"(
for line in open(sys.argv[1]):
    data_hex, label = line.rstrip('\n').split(' ')
    data, label = bytes.fromhex(data_hex), int(label)
    if label != 1 and not data.startswith((b'\xff\xfe', b'\xfe\xff')):
        data = data.decode('utf-16-le' if label == 2 else 'utf-16-be')
    print('|'.join(ev(e, label) for e in yaml.parse(data, Loader=yaml.Loader)))
)";
    return psych_test::python(program, lines);
}

// Puts "|" between events only once there is text, so an empty list gives an empty string.
std::string join(const std::vector<std::string> &events) {
    std::string out;
    for (const std::string &e : events) out += (out.empty() ? "" : "|") + e;
    return out;
}

// The bytes as they are fed to the parser, the name of the encoding to tag the String with, and
// the number start_stream should report for it.
struct Input {
    std::string bytes;
    const char *encoding;
    int label;
};

// Re-encodes UTF-8 as UTF-16 in the chosen byte order, with an optional byte-order mark. The input
// must be well-formed, because the lead byte alone decides how many bytes are read.
std::string utf16(const std::string &utf8, bool little, bool bom) {
    std::string out;
    auto unit = [&](unsigned u) {
        char lo = (char)(u & 0xff), hi = (char)(u >> 8);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    };
    if (bom) unit(0xfeff);
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = (unsigned char)utf8[i];
        // The lead byte gives the length, and 0x7f >> n masks off its length bits. For e2 98 83, n
        // is 3 and the mask 0x0f leaves 2; adding six bits from each following byte gives 0x2603.
        int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        unsigned cp = n == 1 ? c : c & (0x7f >> n);
        for (int k = 1; k < n; k++) cp = cp << 6 | ((unsigned char)utf8[i + k] & 0x3f);
        i += (size_t)n;
        // Code points past 0xffff need a surrogate pair. For U+1F600 the remainder is 0xf600,
        // whose top bits 0x3d give d83d and whose low ten bits 0x200 give de00.
        if (cp >= 0x10000) unit(0xd800 + ((cp - 0x10000) >> 10)), unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
        else unit(cp);
    }
    return out;
}

TEST(PsychParser, EventStreamsMatchThePurePythonParser) {
    std::vector<Input> inputs;
    for (const char *doc : kDocuments) inputs.push_back({doc, "UTF-8", 1});
    // The flow sequence, the tag directives and the multi-byte text are each tried in five more
    // forms: UTF-8 with a byte-order mark, and both UTF-16 orders with and without one.
    for (const char *doc : {kDocuments[0], kDocuments[3], kDocuments[11]}) {
        inputs.push_back({"\xef\xbb\xbf" + std::string(doc), "UTF-8", 1});
        for (bool bom : {false, true}) {
            inputs.push_back({utf16(doc, true, bom), "UTF-16LE", 2});
            inputs.push_back({utf16(doc, false, bom), "UTF-16BE", 3});
        }
    }
    std::vector<std::string> lines;
    // Hex keeps newlines inside a document from splitting its line. The empty document becomes "
    // 1", which python's split(' ') still reads as two fields.
    for (const Input &in : inputs) lines.push_back(hex(in.bytes) + " " + std::to_string(in.label));
    std::vector<std::string> expected = python_events(lines);
    // The loop pairs the two lists by index, so a missing line must stop the test here.
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); i++) {
        std::string got;
        // An exception's text takes the place of the events, so a document that fails to parse
        // shows up as a mismatch and the loop carries on.
        std::string err = kxt::raised([&] { got = join(parse_events(encoded(inputs[i].bytes, inputs[i].encoding))); });
        EXPECT_EQ(err.empty() ? got : err, expected[i]) << inputs[i].encoding << " " << hex(inputs[i].bytes);
    }
}

// Spells the events out by hand, so an error common to the recorder and the python text would
// still be noticed. The last number is the style: the block mapping has 1 and the flow sequence 2.
TEST(PsychParser, TheDocumentOfTheExampleGivesItsEventsInOrder) {
    auto s = [](const char *text) { return kxt::concat({"\"", hex(text), "\""}); };
    std::vector<std::string> expected = {
        "start_stream 1",
        "start_document [] [] true",
        "start_mapping nil nil true 1",
        "scalar " + s("a") + " nil nil true false 1",
        "start_sequence nil nil true 2",
        "scalar " + s("1") + " nil nil true false 1",
        "scalar " + s("2") + " nil nil true false 1",
        "end_sequence",
        "end_mapping",
        "end_document true",
        "end_stream",
    };
    EXPECT_EQ(parse_events(kxt::str("a: [1, 2]\n")), expected);
}

// A script handler class, through the launcher.
TEST(PsychParser, AScriptHandlerReceivesTheEvents) {
    // The methods take fixed numbers of arguments, so an event sent with too many or too few would
    // raise. The first line printed checks that parse returns the parser itself.
    const char *script = R"(
class Recorder
  def initialize; @events = []; end
  def events; @events; end
  def start_stream(e); @events << [:start_stream, e]; end
  def end_stream; @events << [:end_stream]; end
  def start_document(v, t, i); @events << [:start_document, v, t, i]; end
  def end_document(i); @events << [:end_document, i]; end
  def scalar(v, a, t, pl, q, s); @events << [:scalar, v, a, t, pl, q, s]; end
  def start_sequence(a, t, i, s); @events << [:start_sequence, a, t, i, s]; end
  def end_sequence; @events << [:end_sequence]; end
  def start_mapping(a, t, i, s); @events << [:start_mapping, a, t, i, s]; end
  def end_mapping; @events << [:end_mapping]; end
end
r = Recorder.new
parser = Psych::Parser.new
parser.instance_variable_set(:@handler, r)
p parser.parse("a: [1, 2]\n").equal?(parser)
r.events.each { |e| p e }
)";
    kxt::RunResult r = kxt::run_kestrin({"-r", "psych", "-e", script});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "true\n"
                     "[:start_stream, 1]\n"
                     "[:start_document, [], [], true]\n"
                     "[:start_mapping, nil, nil, true, 1]\n"
                     "[:scalar, \"a\", nil, nil, true, false, 1]\n"
                     "[:start_sequence, nil, nil, true, 2]\n"
                     "[:scalar, \"1\", nil, nil, true, false, 1]\n"
                     "[:scalar, \"2\", nil, nil, true, false, 1]\n"
                     "[:end_sequence]\n"
                     "[:end_mapping]\n"
                     "[:end_document, true]\n"
                     "[:end_stream]\n");
}

// "line column offset problem context" of each malformed input, from
// python's libyaml binding; a reader error has no context mark.
std::vector<std::string> python_errors(const std::vector<std::string> &lines) {
    // The list() call is needed because yaml.parse is lazy and raises only as events are drawn.
    // Python's marks count from 0, hence the + 1. Marked errors print a literal 0 as offset, while
    // reader errors give their position and a fixed 1 1. Without a context, "- -" stands where
    // line and column would be.
    return psych_test::python(R"(
import sys, yaml
for line in open(sys.argv[1]):
    data = bytes.fromhex(line.strip())
    try:
        list(yaml.parse(data, Loader=yaml.CLoader))
        print('no error')
    except yaml.reader.ReaderError as e:
        print('1 1 %d %s nil' % (e.position, e.reason))
    except yaml.MarkedYAMLError as e:
        m = e.context_mark
        # without a context python gives no context mark
        print('%s 0 %s %s' % ('%d %d' % (m.line + 1, m.column + 1) if e.context else '- -', e.problem,
                              e.context or 'nil'))
)",
                              lines);
}

// Gives each malformed document to a new parser and writes the error's attributes in the order
// python_errors prints them, so one string comparison covers all five.
TEST(PsychParser, SyntaxErrorsCarryLibyamlsMarksAndTexts) {
    const char *const bad[] = {
        "a: [1, 2\n", "a: b: c\n", "- a\nb: c\n", "\"unterminated\n", "a: 'x\n", "ok: 1\n\xff\xfe bad\n",
        "{a: 1\n", "- [a, b\n- c\n", "key: @bad\n", "--- !<tag\n",
    };
    std::vector<std::string> lines;
    for (const char *doc : bad) lines.push_back(hex(doc));
    std::vector<std::string> expected = python_errors(lines);
    ASSERT_EQ(expected.size(), std::size(bad));
    psych_test::load();
    for (size_t i = 0; i < std::size(bad); i++) {
        VALUE parser = kx_class_new_instance(0, nullptr, kxt::cls("Psych::Parser"));
        kx_iv_set(parser, "@handler", kx_class_new_instance(0, nullptr, psych_test::recorder_class()));
        // The second argument names the input, and the error must hand it back as its file.
        VALUE error = kxt::capture([&] { kxt::call(parser, "parse", {encoded(bad[i], "UTF-8"), kxt::str("in.yml")}); });
        // The attributes read below belong to this class, so any other error ends the test.
        ASSERT_EQ(kxt::inspect(kx_obj_class(error)), "Psych::SyntaxError") << bad[i];
        std::string got;
        for (const char *attr : {"line", "column", "offset", "problem", "context"}) {
            VALUE v = kxt::call(error, attr);
            got.append(got.empty() ? "" : " ").append(NIL_P(v) ? std::string("nil") : kxt::to_s(v));
        }
        // Python has no line and column to offer here, so ours are blanked too. The text from the
        // second space on is kept: "3 2 0 problem nil" becomes "- - 0 problem nil".
        if (expected[i].rfind("- - ", 0) == 0) got = "- -" + got.substr(got.find(' ', got.find(' ') + 1));
        EXPECT_EQ(got, expected[i]) << bad[i];
        EXPECT_EQ(kxt::text(kxt::call(error, "file")), "in.yml");
        EXPECT_EQ(kxt::inspect(kxt::call(kxt::call(error, "problem"), "encoding")), "#<Encoding:US-ASCII>");
    }
}

// With no path the message says <unknown>, and an explicit nil leaves file nil. Column 4 is the
// opening bracket, where the unfinished sequence began, not the end of the input.
TEST(PsychParser, TheErrorMessageAndThePathArgument) {
    psych_test::Recording r = psych_test::new_recording();
    EXPECT_RAISES(kxt::call(r.parser, "parse", {kxt::str("a: [1")}), "Psych::SyntaxError",
                  "(<unknown>): did not find expected ',' or ']' while parsing a flow sequence at line 1 column 4");
    VALUE error = kxt::capture([&] { kxt::call(r.parser, "parse", {kxt::str("a: [1"), Qnil}); });
    EXPECT_TRUE(NIL_P(kxt::call(error, "file")));
    EXPECT_TRUE(KTEST(kx_obj_is_kind_of(error, kx_eRuntimeError)));
    // After the error the record is reset, and the mark is where libyaml stopped.
    EXPECT_EQ(kxt::inspect(kxt::call(r.parser, "mark")), "#<struct Psych::Parser::Mark index=0, line=0, column=0>");
    kxt::call(r.parser, "parse", {kxt::str("- x\n- y\n")});
    EXPECT_EQ(kxt::inspect(kxt::call(r.parser, "mark")), "#<struct Psych::Parser::Mark index=8, line=2, column=0>");
}

TEST(PsychParser, ScalarsKeepNulBytesAndTheirFlags) {
    std::vector<std::string> events = parse_events(kxt::str("- \"a\\0b\"\n- !!str 'q'\n- !t x\n"));
    // Three events open the stream, document and sequence, and three close them, so the scalars
    // are at 3 to 5.
    ASSERT_EQ(events.size(), 9u);
    // The two flags say whether the tag may be left out for a plain and for a quoted scalar. An
    // untagged quoted scalar has false true, and an explicit tag makes both false. The final 3, 2
    // and 1 are double-quoted, single-quoted and plain.
    EXPECT_EQ(events[3], "scalar \"610062\" nil nil false true 3");
    EXPECT_EQ(events[4], "scalar \"71\" nil \"" + hex("tag:yaml.org,2002:str") + "\" false false 2");
    EXPECT_EQ(events[5], "scalar \"78\" nil \"" + hex("!t") + "\" false false 1");
}

// Strings in other encodings are parsed as their UTF-8 conversion; the
// handler's Strings are UTF-8.
TEST(PsychParser, InputEncodings) {
    // The single byte e9 must arrive as c3 a9, and the stream is announced as UTF-8 because it was
    // converted first. UTF-16LE input is reported as 2 even without a byte-order mark.
    std::vector<std::string> events = parse_events(encoded("k: caf\xe9\n", "ISO-8859-1"));
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0], "start_stream 1");
    EXPECT_EQ(events[4], "scalar \"" + hex("caf\xc3\xa9") + "\" nil nil true false 1");
    EXPECT_EQ(parse_events(encoded(utf16("x", true, false), "UTF-16LE"))[0], "start_stream 2");
}

// The handler's Strings are UTF-8, and tainted when the input is.
TEST(PsychParser, HandlerStringsEncodingAndTaint) {
    // The method_missing handler absorbs the events that have no method here. The two inputs
    // differ in taint, so the flag must follow the input of the current parse.
    const char *script = R"(
h = Object.new
def h.scalar(v, a, t, pl, q, s); p [v, v.encoding.to_s, v.tainted?]; end
def h.start_mapping(a, t, i, s); end
def h.method_missing(*a); end
parser = Psych::Parser.new
parser.instance_variable_set(:@handler, h)
parser.parse("- caf\u00e9\n")
parser.parse("- x\n".taint)
)";
    kxt::RunResult r = kxt::run_kestrin({"-r", "psych", "-e", script});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "[\"caf\u00e9\", \"UTF-8\", false]\n[\"x\", \"UTF-8\", true]\n");
}

// With a default internal encoding set, scalars, anchors and tags reach the
// handler converted to it.
TEST(PsychParser, HandlerStringsInTheDefaultInternalEncoding) {
    // The document has an anchor and a tag so that a and t are Strings whose encoding can be read.
    // The character U+3042 is the bytes 164 162 in EUC-JP. The script runs through the launcher,
    // which keeps the changed default out of the other tests.
    const char *script = R"(
h = Object.new
def h.scalar(v, a, t, pl, q, s); p [v.bytes, v.encoding.to_s, a.encoding.to_s, t.encoding.to_s]; end
def h.method_missing(*a); end
parser = Psych::Parser.new
parser.instance_variable_set(:@handler, h)
Encoding.default_internal = "EUC-JP"
parser.parse("- &a !t \u3042\n")
)";
    kxt::RunResult r = kxt::run_kestrin({"-r", "psych", "-e", script});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "[[164, 162], \"EUC-JP\", \"EUC-JP\", \"EUC-JP\"]\n");
}

}  // namespace
