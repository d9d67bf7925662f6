// Psych::Parser over IO-like inputs, and handlers that raise or change the
// input while it is parsed.
#include <string>
#include <vector>

#include "psych_test_support.h"

namespace {

using psych_test::parse_events;

// PsychTestReader.new(data, mode): read(n) answers n + 1000 bytes in mode
// "more", n / 3 + 1 in "fewer" and n in "exact", then nil; it records the
// largest n asked for in @largest.
VALUE reader_initialize(VALUE self, VALUE data, VALUE mode) {
    kx_iv_set(self, "@data", data);
    kx_iv_set(self, "@mode", mode);
    kx_iv_set(self, "@pos", INT2FIX(0));
    kx_iv_set(self, "@largest", INT2FIX(0));
    return self;
}

VALUE reader_read(VALUE self, VALUE wanted) {
    std::string data = kxt::text(kx_iv_get(self, "@data"));
    std::string mode = kxt::text(kx_iv_get(self, "@mode"));
    long pos = FIX2LONG(kx_iv_get(self, "@pos")), n = NUM2LONG(wanted);
    if (n > FIX2LONG(kx_iv_get(self, "@largest"))) kx_iv_set(self, "@largest", wanted);
    if (pos >= (long)data.size()) return Qnil;
    long give = mode == "more" ? n + 1000 : mode == "fewer" ? n / 3 + 1 : n;
    std::string chunk = data.substr((size_t)pos, (size_t)give);
    kx_iv_set(self, "@pos", LONG2NUM(pos + (long)chunk.size()));
    return kxt::str(chunk);
}

VALUE reader_class() {
    static VALUE klass = Qnil;
    if (!NIL_P(klass)) return klass;
    klass = kx_define_class("PsychTestReader", kx_cObject);
    kx_gc_register_mark_object(klass);
    kx_define_method(klass, "initialize", KX_METHOD_FUNC(reader_initialize), 2);
    kx_define_method(klass, "read", KX_METHOD_FUNC(reader_read), 1);
    return klass;
}

VALUE new_reader(const std::string &data, const char *mode) {
    return kx_class_new_instance(2, std::initializer_list<VALUE>{kxt::str(data), kxt::str(mode)}.begin(),
                                 reader_class());
}

// A document over twice libyaml's 16 KiB input buffer, with multi-byte
// characters that chunk ends cut through.
std::string big_document() {
    std::string doc;
    for (int i = 0; i < 800; i++)
        doc += "- k" + std::to_string(i) + ": [caf\xc3\xa9, \xe2\x98\x83\xf0\x9f\x98\x80, 'q " + std::to_string(i) + "']\n";
    return doc;
}

TEST(PsychParserInput, ReadersAnsweringMoreFewerOrExactlyTheBytesAskedFor) {
    psych_test::load();
    std::string doc = big_document();
    std::vector<std::string> expected = parse_events(psych_test::encoded(doc, "UTF-8"));
    ASSERT_GT(expected.size(), 6000u);
    for (const char *mode : {"more", "fewer", "exact"}) {
        VALUE reader = new_reader(doc, mode);
        std::vector<std::string> events = parse_events(reader);
        events[0] = expected[0];  // no external_encoding: libyaml detects UTF-8 itself
        EXPECT_EQ(events, expected) << mode;
        EXPECT_GT(FIX2LONG(kx_iv_get(reader, "@largest")), 0) << mode;
    }
    EXPECT_EQ(parse_events(new_reader(doc, "more"))[0], "start_stream 1");
}

TEST(PsychParserInput, TheReadersEncodingChoosesLibyamlsInputEncoding) {
    const char *script = R"(
r = Object.new
def r.read(n); @done ? nil : (@done = true; "- x\n"); end
def r.external_encoding; $enc; end
h = Object.new
def h.start_stream(e); p e; end
def h.method_missing(*a); end
parser = Psych::Parser.new
parser.instance_variable_set(:@handler, h)
[nil, Encoding::ASCII_8BIT, Encoding::US_ASCII, Encoding::UTF_8, Encoding.find("UTF-16LE"), Encoding.find("ISO-8859-1")].each do |e|
  $enc = e
  r.instance_variable_set(:@done, false)
  parser.parse(r)
end
)";
    // Detected (as UTF-8) when the input names no encoding libyaml reads.
    kxt::RunResult r = kxt::run_kestrin({"-r", "psych", "-e", script});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "1\n1\n1\n1\n2\n1\n");
}

// An IO's Strings are tainted, whatever the taint of the IO object.
TEST(PsychParserInput, AnIOInputGivesTaintedStrings) {
    const char *script = R"(
h = Object.new
def h.scalar(v, *r); p [v, v.tainted?]; end
def h.method_missing(*a); end
parser = Psych::Parser.new
parser.instance_variable_set(:@handler, h)
parser.parse($stdin)
)";
    kxt::RunResult r = kxt::run_kestrin({"-r", "psych", "-e", script}, "- from stdin\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "[\"from stdin\", true]\n");
}

TEST(PsychParserInput, ReadErrorsPassOutOfParse) {
    const char *script = R"(
parser = Psych::Parser.new
h = Object.new
def h.method_missing(*a); end
parser.instance_variable_set(:@handler, h)
r = Object.new
def r.read(n); raise IOError, "disk gone"; end
def r.path; "/x.yml"; end
begin; parser.parse(r); rescue IOError => e; p e.message; end
def r.read(n); 42; end
begin; parser.parse(r); rescue TypeError => e; p e.class; end
def r.read(n); @once ? nil : (@once = 1; "a: [1"); end
begin; parser.parse(r); rescue Psych::SyntaxError => e; p e.file; end
)";
    kxt::RunResult r = kxt::run_kestrin({"-r", "psych", "-e", script});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\"disk gone\"\nTypeError\n\"/x.yml\"\n");
}

// Each event in turn raises: the exception reaches the caller, and the same
// parser then parses the whole document.
TEST(PsychParserInput, AHandlerRaisingAtEachEventLeavesTheParserUsable) {
    const std::string doc = "%TAG !e! tag:e,1:\n--- !e!m\na: &x [1, 'b']\nc: *x\n...\n--- d\n";
    std::vector<std::string> expected = parse_events(kxt::str(doc));
    psych_test::Recording r = psych_test::new_recording();
    for (size_t n = 0; n < expected.size(); n++) {
        kx_iv_set(r.recorder, "@events", kx_ary_new());
        kx_iv_set(r.recorder, "@raise_at", LONG2NUM((long)n));
        EXPECT_RAISES(kxt::call(r.parser, "parse", {kxt::str(doc)}), "RuntimeError", "boom " + std::to_string(n));
        kx_iv_set(r.recorder, "@events", kx_ary_new());
        kx_iv_set(r.recorder, "@raise_at", Qnil);
        kxt::call(r.parser, "parse", {kxt::str(doc)});
        EXPECT_EQ(psych_test::events_of(r.recorder), expected) << n;
    }
}

// A handler that rewrites the input String cannot make libyaml read the
// freed buffer: the parse goes on over the bytes it was given.
TEST(PsychParserInput, AHandlerChangingTheInputStringDoesNotChangeTheParse) {
    const char *script = R"(
input = "- " + ("a" * 5000) + "\n- second\n- third\n"
h = Object.new
def h.input=(s); @input = s; end
def h.scalar(v, *rest); p v.size; @input.replace("x" * 100000); end
def h.method_missing(*a); end
h.input = input
parser = Psych::Parser.new
parser.instance_variable_set(:@handler, h)
parser.parse(input)
)";
    kxt::RunResult r = kxt::run_kestrin_timed(60, {"-r", "psych", "-e", script});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "5000\n6\n5\n");
}

TEST(PsychParserInput, AHandlerCannotRestartTheParseItIsCalledFrom) {
    const char *script = R"(
parser = Psych::Parser.new
h = Object.new
def h.parser=(x); @parser = x; end
def h.scalar(*a); @parser.parse("- other\n"); end
def h.method_missing(*a); end
h.parser = parser
parser.instance_variable_set(:@handler, h)
begin; parser.parse("- x\n- y\n"); rescue RuntimeError => e; p e.message; end
def h.scalar(*a); p a[0]; end
parser.parse("- again\n")
)";
    kxt::RunResult r = kxt::run_kestrin({"-r", "psych", "-e", script});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\"parse called while this parser is parsing\"\n\"again\"\n");
}

}  // namespace
