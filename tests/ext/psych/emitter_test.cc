// Psych::Emitter against python3's yaml.emit over libyaml (CDumper), which
// gives the bytes libyaml writes for the same events and options; round
// trips through the parser; writers that fail.
#include <sstream>
#include <string>
#include <vector>

#include "psych_test_support.h"

namespace {

using psych_test::hex;
using psych_test::utf8;

// PsychTestOutput.new(mode): write(str) appends to @out and answers its
// size ("ok"), 0 ("zero"), nil ("nil") or raises IOError "disk full" ("raise").
VALUE output_initialize(VALUE self, VALUE mode) {
    // The tests read @out and @writes straight from the instance. The string has to be a new one
    // for each object, since write appends to it in place.
    kx_iv_set(self, "@out", kxt::str(""));
    kx_iv_set(self, "@mode", mode);
    kx_iv_set(self, "@writes", INT2FIX(0));
    return self;
}

VALUE output_write(VALUE self, VALUE str) {
    std::string mode = kxt::text(kx_iv_get(self, "@mode"));
    // The count goes up before the mode is looked at, so a failing write is counted too. That lets
    // a test tell an emitter that gave up from one that tried again.
    kx_iv_set(self, "@writes", LONG2NUM(FIX2LONG(kx_iv_get(self, "@writes")) + 1));
    if (mode == "raise") kx_raise(kx_eIOError, "disk full");
    if (mode == "nil") return Qnil;
    if (mode == "zero") return INT2FIX(0);
    // Only a successful write gets this far, so @out holds nothing from the failing modes. The
    // answer is the length in bytes, the sign that the whole chunk was taken.
    kx_str_append(kx_iv_get(self, "@out"), str);
    return LONG2NUM(KSTRING_LEN(str));
}

VALUE output_class() {
    // The class is defined on the first call and reused afterwards; nil means that it does not
    // exist yet.
    static VALUE klass = Qnil;
    if (!NIL_P(klass)) return klass;
    klass = kx_define_class("PsychTestOutput", kx_cObject);
    // The collector does not look into a C++ static, so the class is registered to keep it alive.
    kx_gc_register_mark_object(klass);
    kx_define_method(klass, "initialize", KX_METHOD_FUNC(output_initialize), 1);
    kx_define_method(klass, "write", KX_METHOD_FUNC(output_write), 1);
    return klass;
}

VALUE new_output(const char *mode = "ok") {
    // Loading happens here because new_emitter looks up Psych::Emitter without loading anything.
    // An output must therefore be made before the first emitter, which happens by itself when it
    // is passed as the argument.
    psych_test::load();
    VALUE m = kxt::str(mode);
    return kx_class_new_instance(1, &m, output_class());
}

std::string written(VALUE output) { return kxt::text(kx_iv_get(output, "@out")); }

// Qundef stands for an argument that was not given, which keeps it apart from an explicit nil. It
// selects the call to initialize with one argument and so the emitter's own defaults.
VALUE new_emitter(VALUE output, VALUE options = Qundef) {
    VALUE klass = kxt::cls("Psych::Emitter");
    if (options == Qundef) return kx_class_new_instance(1, &output, klass);
    const VALUE args[] = {output, options};
    return kx_class_new_instance(2, args, klass);
}

// Events as "name|arg|arg": ~ nil, T true, F false, iN an Integer, sTEXT a
// String, v (no version) or v1.1, t (no tags) or t!h=prefix;!g=prefix.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) out.push_back(part);
    // getline reports no empty piece after a final separator, so "a|" would give just "a". The
    // missing piece is added to agree with python's split, which gives two.
    if (!s.empty() && s.back() == sep) out.push_back("");
    return out;
}

// The first character decides the type and the text must not be empty. The whole-string marks are
// tested first; a String holding a tilde is written "s~" and so is not taken for nil.
VALUE arg_value(const std::string &t) {
    if (t == "~") return Qnil;
    if (t == "T") return Qtrue;
    if (t == "F") return Qfalse;
    if (t[0] == 'i') return LONG2NUM(std::stol(t.substr(1)));
    if (t[0] == 's') return utf8(t.substr(1));
    if (t[0] == 'v') {
        // No version is an empty array and not nil, because start_document refuses nil in this
        // place.
        if (t.size() == 1) return kx_ary_new();
        // "v1.1" becomes the array [1, 1].
        std::vector<std::string> mm = split(t.substr(1), '.');
        return kx_ary_new3(2, LONG2NUM(std::stol(mm[0])), LONG2NUM(std::stol(mm[1])));
    }
    // Whatever matched none of the marks above is read as a tag list, and a lone "t" gives an
    // empty array.
    VALUE tags = kx_ary_new();
    if (t.size() > 1)
        for (const std::string &pair : split(t.substr(1), ';')) {
            // The first '=' divides handle from prefix, as in the python script:
            // "!e!=tag:e.com,2000:" gives "!e!" and "tag:e.com,2000:". A ';' ends the pair, so a
            // prefix cannot contain one.
            size_t eq = pair.find('=');
            kx_ary_push(tags, kx_ary_new3(2, utf8(pair.substr(0, eq)), utf8(pair.substr(eq + 1))));
        }
    return tags;
}

// Sends each event of the list to the emitter.
void send_events(VALUE emitter, const std::vector<std::string> &events) {
    // An exception from the emitter leaves the loop, and the events after it are not sent.
    for (const std::string &event : events) {
        // The split knows nothing of String arguments, so a text in an event cannot contain '|'.
        std::vector<std::string> parts = split(event, '|');
        VALUE args = kx_ary_new();  // a std::vector's storage would hide the values from the collector
        for (size_t i = 1; i < parts.size(); i++) kx_ary_push(args, arg_value(parts[i]));
        // The first part is the method name; the others are its arguments in order.
        kx_apply(emitter, kx_intern(parts[0].c_str()), args);
    }
}

// One run of both emitters: the same events and settings go to the Psych emitter as an options
// object and to python as text.
struct EmitCase {
    std::vector<std::string> events;
    bool canonical;
    int indent;
    int width;
};

// The options object initialize reads.
VALUE options(const EmitCase &c) {
    // The object is built from source with one singleton method for each setting, such as def
    // o.line_width; 80; end. The final o makes it the value of the code.
    std::string code = "o = Object.new; def o.line_width; " + std::to_string(c.width) +
                       "; end; def o.indentation; " + std::to_string(c.indent) + "; end; def o.canonical; " +
                       (c.canonical ? "true" : "false") + "; end; o";
    return kxt::eval(code);
}

// python3's bytes for each line, the hex of the options and the events
// separated by 0x1e, or "error: PROBLEM".
std::vector<std::string> python_emit(const std::vector<std::string> &lines) {
    // Python's events ask whether something is explicit, while the flags here say whether it is
    // implicit. The script therefore compares with False by identity, so that nil counts as set
    // just as it does for the emitter. For sequences and mappings, style 2 means flow. Python's
    // error is printed as its message alone, without a class name.
    return psych_test::python(R"(
import io, sys, yaml
from yaml.events import *
ENCODINGS = {1: 'utf-8', 2: 'utf-16-le', 3: 'utf-16-be'}
STYLES = {0: None, 1: None, 2: "'", 3: '"', 4: '|', 5: '>'}
def arg(t):
    if t == '~': return None
    if t == 'T': return True
    if t == 'F': return False
    if t[0] == 'i': return int(t[1:])
    if t[0] == 's': return t[1:]
    if t[0] == 'v': return tuple(int(x) for x in t[1:].split('.')) if len(t) > 1 else None
    return dict(p.split('=', 1) for p in t[1:].split(';')) if len(t) > 1 else None
def event(text):
    name, *a = text.split('|')
    a = [arg(x) for x in a]
    if name == 'start_stream': return StreamStartEvent(encoding=ENCODINGS[a[0]])
    if name == 'end_stream': return StreamEndEvent()
    if name == 'start_document': return DocumentStartEvent(explicit=a[2] is False, version=a[0], tags=a[1])
    if name == 'end_document': return DocumentEndEvent(explicit=a[0] is False)
    if name == 'scalar':
        return ScalarEvent(a[1], a[2], (a[3] is not False, a[4] is not False), a[0], style=STYLES[a[5]])
    if name == 'start_sequence': return SequenceStartEvent(a[0], a[1], a[2] is not False, flow_style=a[3] == 2)
    if name == 'end_sequence': return SequenceEndEvent()
    if name == 'start_mapping': return MappingStartEvent(a[0], a[1], a[2] is not False, flow_style=a[3] == 2)
    if name == 'end_mapping': return MappingEndEvent()
    if name == 'alias': return AliasEvent(a[0])
for line in open(sys.argv[1]):
    opts, *events = bytes.fromhex(line.strip()).decode('utf-8').split('\x1e')
    canonical, indent, width = opts.split()
    out = io.BytesIO()
    try:
        yaml.emit([event(e) for e in events], out, Dumper=yaml.CDumper, canonical=canonical == '1',
                  indent=int(indent), width=int(width), allow_unicode=True)
        print(out.getvalue().hex())
    except yaml.emitter.EmitterError as e:
        print('error: ' + str(e))
)",
                              lines);
}

const std::vector<EmitCase> &emit_cases() {
    // A scalar lists value, anchor, tag, the implicit flags for plain and for quoted style, and
    // the style number. The second case goes through styles 0 to 5, the fourth is canonical, the
    // fifth folds at width 20, and the next two ask for UTF-16 in either byte order. The last four
    // stop before end_stream, and among them are sequences libyaml rejects, such as a scalar
    // before start_stream, so error messages are compared as well.
    static const std::vector<EmitCase> cases = {
        {{"start_stream|i1", "start_document|v|t|F", "start_sequence|~|~|T|i1", "scalar|sx|~|~|T|F|i1",
          "end_sequence", "end_document|F", "end_stream"},
         false, 2, 80},
        {{"start_stream|i1", "start_document|v|t|T", "start_sequence|~|~|T|i1", "scalar|splain|~|~|T|F|i1",
          "scalar|ssingle|~|~|F|T|i2", "scalar|sdou\"ble|~|~|F|T|i3", "scalar|slit\nline\n|~|~|F|T|i4",
          "scalar|sfolded text\n|~|~|F|T|i5", "scalar|sany|~|~|T|F|i0", "scalar|s|~|~|T|F|i1",
          "scalar|s&x|sa1|~|T|F|i1", "alias|sa1", "scalar|s1|~|stag:yaml.org,2002:str|F|F|i1",
          "scalar|scaf\xc3\xa9 \xe2\x98\x83|~|~|T|F|i1", "end_sequence", "end_document|T", "end_stream"},
         false, 2, 80},
        {{"start_stream|i1", "start_document|v1.1|t!e!=tag:e.com,2000:;!f!=tag:f,1:|F",
          "start_mapping|sm|stag:e.com,2000:map|F|i1", "scalar|sk|~|~|T|F|i1",
          "start_sequence|~|~|T|i2", "scalar|sa|~|~|T|F|i1", "start_mapping|~|~|T|i2", "scalar|sb|~|~|T|F|i1",
          "scalar|sc|~|~|T|F|i1", "end_mapping", "end_sequence", "scalar|s*m|~|~|F|T|i3", "alias|sm",
          "end_mapping", "end_document|T", "start_document|v1.2|t|F", "scalar|stwo|~|~|T|F|i1",
          "end_document|F", "end_stream"},
         false, 2, 80},
        {{"start_stream|i1", "start_document|v|t|T", "start_mapping|~|~|T|i1", "scalar|sa|~|~|T|F|i1",
          "start_sequence|~|~|T|i1", "scalar|s1|~|~|T|F|i1", "scalar|s2|~|~|T|F|i1", "end_sequence",
          "end_mapping", "end_document|T", "end_stream"},
         true, 2, 80},
        {{"start_stream|i1", "start_document|v|t|T", "start_mapping|~|~|T|i1", "scalar|snested|~|~|T|F|i1",
          "start_mapping|~|~|T|i1", "scalar|slong|~|~|T|F|i1",
          "scalar|sa plain scalar of many words that a narrow width folds|~|~|T|F|i1",
          "scalar|sq|~|~|T|F|i1", "scalar|salso a quoted scalar that folds at the width|~|~|F|T|i3",
          "end_mapping", "end_mapping", "end_document|T", "end_stream"},
         false, 4, 20},
        {{"start_stream|i2", "start_document|v|t|T", "start_sequence|~|~|T|i1",
          "scalar|s\xe2\x98\x83 \xf0\x9f\x98\x80|~|~|T|F|i1", "end_sequence", "end_document|T", "end_stream"},
         false, 2, 80},
        {{"start_stream|i3", "start_document|v|t|F", "scalar|stop|~|~|T|F|i1", "end_document|T", "end_stream"},
         false, 3, 60},
        {{"scalar|searly|~|~|T|F|i1"}, false, 2, 80},
        {{"start_stream|i1", "end_document|T"}, false, 2, 80},
        {{"start_stream|i1", "start_document|v|t|T", "scalar|sx|~|~|F|F|i1"}, false, 2, 80},
        {{"start_stream|i1", "start_document|v2.0|t|F"}, false, 2, 80},
    };
    return cases;
}

std::string emitted(const EmitCase &c) {
    VALUE output = new_output();
    VALUE emitter = new_emitter(output, options(c));
    // The result is empty when nothing was raised and otherwise reads "Class: message". Cutting
    // after the first ": " leaves the message, the only part python prints. Bytes written before
    // an error are not compared.
    std::string err = kxt::raised([&] { send_events(emitter, c.events); });
    return err.empty() ? hex(written(output)) : "error: " + err.substr(err.find(": ") + 2);
}

TEST(PsychEmitter, OutputMatchesLibyamlThroughPython) {
    std::vector<std::string> lines;
    for (const EmitCase &c : emit_cases()) {
        // The line starts with the settings, "0 2 80" for the first case, followed by the events,
        // each after a 0x1e.
        std::string text = (c.canonical ? "1 " : "0 ") + std::to_string(c.indent) + " " + std::to_string(c.width);
        for (const std::string &e : c.events) text += "\x1e" + e;
        // Hex keeps a case on one line although its scalars may contain newlines.
        lines.push_back(hex(text));
    }
    std::vector<std::string> expected = python_emit(lines);
    // The loop indexes the cases by python's answers, so the counts must agree first.
    ASSERT_EQ(expected.size(), emit_cases().size());
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(emitted(emit_cases()[i]), expected[i]) << i;
    // One answer is spelled out, so the test does not rest on agreement alone: two empty outputs
    // would also be equal. The "---" and "..." come from the false implicit flags of
    // start_document and end_document.
    EXPECT_EQ(emitted(emit_cases()[0]), hex("---\n- x\n...\n"));
}

// PsychTestForwarder: passes every event on to the emitter in @emitter.
VALUE forward_event(int argc, const VALUE *argv, VALUE self) {
    // The name of the running method picks the emitter's method, so this one function can serve
    // every event. The arguments pass through unchanged.
    return kx_funcall2(kx_iv_get(self, "@emitter"), kx_frame_this_func(), argc, argv);
}

VALUE new_forwarder(VALUE emitter) {
    static VALUE klass = Qnil;
    if (NIL_P(klass)) {
        klass = kx_define_class("PsychTestForwarder", kx_cObject);
        kx_gc_register_mark_object(klass);
        // An argument count of -1 hands over any number of arguments as argc and argv, which suits
        // events of different lengths.
        for (const char *name : {"start_stream", "end_stream", "start_document", "end_document", "alias", "scalar",
                                 "start_sequence", "end_sequence", "start_mapping", "end_mapping"})
            kx_define_method(klass, name, KX_METHOD_FUNC(forward_event), -1);
    }
    VALUE forwarder = kx_class_new_instance(0, nullptr, klass);
    // The instance variable also keeps the emitter reachable while only the parser's handler leads
    // to it.
    kx_iv_set(forwarder, "@emitter", emitter);
    return forwarder;
}

// The YAML text libyaml writes for the events of parsing text.
std::string reemit(const std::string &text) {
    // The parser calls the forwarder in @handler, the forwarder calls the emitter, and the emitter
    // writes to output. No options are given, so the text has the default layout. The output is
    // read only after parse has returned.
    VALUE output = new_output();
    VALUE parser = kx_class_new_instance(0, nullptr, kxt::cls("Psych::Parser"));
    kx_iv_set(parser, "@handler", new_forwarder(new_emitter(output)));
    kxt::call(parser, "parse", {utf8(text)});
    return written(output);
}

// Only the scalar lines of an event list: values, anchors, tags survive.
std::vector<std::string> scalars(const std::vector<std::string> &events) {
    std::vector<std::string> out;
    // rfind with position 0 looks only at the start of the line, which makes it a prefix test. The
    // cut at the last space leaves the final word of each line out of the comparison.
    for (const std::string &e : events)
        if (e.rfind("scalar ", 0) == 0 || e.rfind("alias ", 0) == 0) out.push_back(e.substr(0, e.rfind(' ')));
    return out;
}

TEST(PsychEmitter, ParseEmitParseRoundTrips) {
    // The documents cover flow and block collections, the five scalar styles, directives with a
    // tag, an anchor and its alias, two documents in one stream, escapes, and a collection used as
    // a key beside an empty value.
    const char *const docs[] = {
        "a: [1, 2]\n",
        "- plain\n- 'single'\n- \"double\\n\"\n- |\n  literal\n- >\n  folded\n",
        "%YAML 1.1\n%TAG !e! tag:e.com,2000:\n--- !e!x\nk: &a [v, {w: 1}]\nj: *a\n",
        "--- 1\n...\n--- two\n",
        "\"nul \\0 and caf\\u00e9\"\n",
        "? [complex, key]\n: value\nempty:\n",
    };
    for (const char *doc : docs) {
        // The first pass may change the layout of the source, so its result is not compared with
        // the document's text. A second pass over that result has to reproduce it exactly, and the
        // scalars of both texts have to agree.
        std::string once = reemit(doc);
        EXPECT_EQ(reemit(once), once) << doc;
        EXPECT_EQ(scalars(psych_test::parse_events(utf8(once))), scalars(psych_test::parse_events(utf8(doc))))
            << doc;
    }
}

TEST(PsychEmitter, Settings) {
    // No options are passed, so the first two checks see the defaults.
    VALUE emitter = new_emitter(new_output());
    EXPECT_EQ(kxt::inspect(kxt::call(emitter, "indentation")), "2");
    EXPECT_EQ(kxt::call(emitter, "canonical"), Qfalse);
    // Calling the setter as a method shows its own return value, which an assignment in a script
    // would hide.
    EXPECT_EQ(kxt::inspect(kxt::call(emitter, "indentation=", {INT2FIX(4)})), "4");
    EXPECT_EQ(kxt::inspect(kxt::call(emitter, "indentation")), "4");
    EXPECT_EQ(kxt::inspect(kxt::call(emitter, "line_width=", {INT2FIX(30)})), "30");
    EXPECT_EQ(kxt::inspect(kxt::call(emitter, "line_width")), "30");
    kxt::call(emitter, "canonical=", {Qtrue});
    EXPECT_EQ(kxt::call(emitter, "canonical"), Qtrue);
    // Only true itself turns the setting on: 1, "yes" and nil are handed back by the setter but
    // leave it false. Canonical is set to true at the start of each round, as otherwise a setter
    // that did nothing would pass.
    for (VALUE other : {INT2FIX(1), kxt::str("yes"), Qnil}) {
        kxt::call(emitter, "canonical=", {Qtrue});
        EXPECT_EQ(kxt::call(emitter, "canonical=", {other}), other);
        EXPECT_EQ(kxt::call(emitter, "canonical"), Qfalse);
    }
    EXPECT_RAISES(kxt::call(emitter, "indentation=", {kxt::str("4")}), "TypeError",
                  "can't convert String into Integer");
    // 1 << 40 does not fit a 32-bit int. Cutting it down would give 0, so the error shows that the
    // value is checked before it is narrowed.
    EXPECT_RAISES(kxt::call(emitter, "line_width=", {LONG2NUM(1L << 40)}), "RangeError",
                  "integer 1099511627776 too big to convert to `int'");
}

// Nil flags count as set; only false clears them.  Texts reach libyaml as
// UTF-8 (python: the same events with the tags in UTF-8).
TEST(PsychEmitter, NilFlagsAndTextConversion) {
    VALUE output = new_output();
    VALUE emitter = new_emitter(output);
    // The byte e9 is an accented e in ISO-8859-1 and becomes the two bytes c3 a9 in UTF-8. The
    // emitter writes these in a tag as %C3%A9, so the expected text shows that the conversion took
    // place.
    VALUE latin = psych_test::encoded("!caf\xe9", "ISO-8859-1");
    kxt::call(emitter, "start_stream", {INT2FIX(1)});
    // The nil flag counts as implicit, so no "---" is written, and false in the place of the tags
    // means that there are none.
    kxt::call(emitter, "start_document", {kx_ary_new(), Qfalse, Qnil});
    kxt::call(emitter, "start_sequence", {Qnil, latin, Qnil, INT2FIX(1)});  // implicit: no tag written
    // Both implicit flags are false, which forces the tag into the output; the sequence above has
    // the same tag but leaves it out.
    const VALUE tagged[] = {kxt::str("v"), Qnil, latin, Qfalse, Qfalse, INT2FIX(1)};
    kx_funcall2(emitter, kx_intern("scalar"), 6, tagged);
    // This scalar has no tag, and its plain flag is nil. If nil counted as cleared, libyaml would
    // refuse it for having neither a tag nor an implicit flag.
    const VALUE plain_nil[] = {kxt::str("w"), Qnil, Qnil, Qnil, Qfalse, INT2FIX(1)};
    kx_funcall2(emitter, kx_intern("scalar"), 6, plain_nil);
    // UTF-16 and UTF-32 text is converted, though its bytes are all ASCII.
    const VALUE wide[] = {psych_test::encoded(std::string("h\0i\0", 4), "UTF-16LE"), Qnil,
                          psych_test::encoded(std::string("\0\0\0!\0\0\0x", 8), "UTF-32BE"), Qfalse, Qfalse, INT2FIX(1)};
    // The lengths are given because the strings contain zero bytes, at which a C string would end.
    // The 4 bytes of UTF-16LE are "hi" and the 8 bytes of UTF-32BE are "!x".
    kx_funcall2(emitter, kx_intern("scalar"), 6, wide);
    kxt::call(emitter, "end_sequence");
    kxt::call(emitter, "end_document", {Qnil});
    kxt::call(emitter, "end_stream");
    EXPECT_EQ(written(output), "- !caf%C3%A9 v\n- w\n- !x hi\n");
}

TEST(PsychEmitter, RefusedArgumentsRaiseBeforeReachingLibyaml) {
    VALUE emitter = new_emitter(new_output());
    kxt::call(emitter, "start_stream", {INT2FIX(1)});
    // A list with one tag tuple that has a handle but no prefix.
    VALUE one = kx_ary_new3(1, kx_ary_new3(1, kxt::str("!e!")));
    EXPECT_RAISES(kxt::call(emitter, "start_document", {kx_ary_new(), one, Qfalse}), "RuntimeError",
                  "tag tuple must be of length 2");
    // The first tuple is good and the second is not, so the refusal comes after one tuple has
    // already been accepted.
    VALUE not_text = kx_ary_new3(2, kx_ary_new3(2, kxt::str("!e!"), kxt::str("tag:e,1:")),
                                 kx_ary_new3(2, INT2FIX(1), kxt::str("tag:f,1:")));
    EXPECT_RAISES(kxt::call(emitter, "start_document", {kx_ary_new(), not_text, Qfalse}), "TypeError",
                  "wrong argument type Fixnum (expected String)");
    EXPECT_RAISES(kxt::call(emitter, "start_document", {Qnil, Qnil, Qfalse}), "TypeError",
                  "wrong argument type nil (expected Array)");
    // A version with only its major number: the absent minor is read as nil, hence the wording of
    // the error.
    EXPECT_RAISES(kxt::call(emitter, "start_document", {kx_ary_new3(1, INT2FIX(1)), Qnil, Qfalse}), "TypeError",
                  "no implicit conversion from nil to integer");
    EXPECT_RAISES(kxt::call(emitter, "start_stream", {kxt::str("1")}), "TypeError",
                  "wrong argument type String (expected Fixnum)");
    // This is the first start_document that is accepted. It would fail if one of the refused calls
    // above had already opened a document.
    kxt::call(emitter, "start_document", {kx_ary_new(), Qnil, Qfalse});
    kxt::call(emitter, "start_sequence", {Qnil, Qnil, Qtrue, INT2FIX(1)});
    EXPECT_RAISES(kxt::call(emitter, "alias", {Qnil}), "ArgumentError", "alias needs an anchor");
    EXPECT_RAISES(kxt::call(emitter, "alias", {INT2FIX(3)}), "TypeError",
                  "wrong argument type Fixnum (expected String)");
    // The byte ff occurs nowhere in valid UTF-8, and the c3 in the mapping's tag below starts a
    // two-byte character that never ends. Both are found while the event is being made, before it
    // is emitted.
    const VALUE bad_anchor[] = {kxt::str("v"), utf8("a\xff"), Qnil, Qtrue, Qfalse, INT2FIX(1)};
    EXPECT_RAISES(kx_funcall2(emitter, kx_intern("scalar"), 6, bad_anchor), "RuntimeError",
                  "cannot make the scalar event: invalid UTF-8 text or no memory");
    EXPECT_RAISES(kxt::call(emitter, "start_mapping", {Qnil, utf8("!\xc3"), Qtrue, INT2FIX(1)}), "RuntimeError",
                  "cannot make the mapping start event: invalid UTF-8 text or no memory");
    // The refusals reached no libyaml state: the stream goes on.
    const VALUE fine[] = {kxt::str("v"), Qnil, Qnil, Qtrue, Qfalse, INT2FIX(1)};
    // There is no expectation to check: the point is that this call raises nothing.
    kx_funcall2(emitter, kx_intern("scalar"), 6, fine);
}

// After a write fails, the record is spent: later events raise and do not
// reach it.
TEST(PsychEmitter, FailedWritesRaiseAndSpendTheEmitter) {
    // Each row names a way for write to fail and the error expected from the event list that runs
    // into it. An exception from write arrives unchanged, an answer of 0 becomes a plain write
    // error, and nil fails when it is converted to a number.
    struct Case {
        const char *mode;
        const char *first;
    } cases[] = {
        {"raise", "IOError: disk full"},
        {"zero", "RuntimeError: write error"},
        {"nil", "TypeError: no implicit conversion from nil to integer"},
    };
    for (const Case &c : cases) {
        VALUE output = new_output(c.mode);
        VALUE emitter = new_emitter(output);
        std::vector<std::string> events = {"start_stream|i1", "start_document|v|t|F", "scalar|sx|~|~|T|F|i1",
                                           "end_document|F"};
        EXPECT_EQ(kxt::raised([&] { send_events(emitter, events); }), c.first) << c.mode;
        // Exactly one write took place, so the events before the failure were buffered without
        // calling write.
        EXPECT_EQ(kxt::inspect(kx_iv_get(output, "@writes")), "1") << c.mode;
        // Later events get the same error whatever the first one was, even the end_document that
        // had its turn before. The unchanged count below shows that the emitter did not try the
        // output again.
        for (const char *more : {"end_stream", "end_document|F"})
            EXPECT_EQ(kxt::raised([&] { send_events(emitter, {more}); }), "RuntimeError: write error") << c.mode;
        EXPECT_EQ(kxt::inspect(kx_iv_get(output, "@writes")), "1") << c.mode;
    }
}

// libyaml is in the middle of a flush while write runs.
TEST(PsychEmitter, AWriteCannotSendEventsToItsOwnEmitter) {
    // The emitter needs its output when it is created and the output needs the emitter, so the
    // latter is handed over through a setter. The first events only fill the buffer, and
    // end_document makes the emitter call write. The scalar sent from there raises, and the error
    // passes through write and end_document to the rescue. An error from an earlier event would
    // not be rescued and would show up in stderr.
    const char *script = R"(
o = Object.new
def o.emitter=(e); @e = e; end
def o.write(s); @e.scalar("inner", nil, nil, true, false, 1); s.bytesize; end
e = Psych::Emitter.new(o)
o.emitter = e
e.start_stream(1); e.start_document([], [], false); e.scalar("x", nil, nil, true, false, 1)
begin; e.end_document(false); rescue RuntimeError => ex; p ex.message; end
)";
    kxt::RunResult r = kxt::run_kestrin({"-r", "psych", "-e", script});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\"emitter called from its own write\"\n");
}

TEST(PsychEmitter, AnEmitterWithoutOutputOrInitializedTwice) {
    psych_test::load();
    // Allocation alone skips initialize, so the object exists without an output, and its first
    // event has to raise.
    VALUE bare = kx_obj_alloc(kxt::cls("Psych::Emitter"));
    EXPECT_RAISES(kxt::call(bare, "start_stream", {INT2FIX(1)}), "RuntimeError",
                  "emitter has no output (initialize not called)");
    VALUE first = new_output(), second = new_output();
    VALUE emitter = new_emitter(first);
    // The second initialize replaces the output before any event is sent, so all the text goes to
    // the second one and the first stays empty.
    kxt::call(emitter, "initialize", {second});
    // The document starts and ends implicitly, so the text is the bare scalar without markers.
    send_events(emitter, {"start_stream|i1", "start_document|v|t|T", "scalar|sx|~|~|T|F|i1", "end_document|T",
                          "end_stream"});
    EXPECT_EQ(written(first), "");
    EXPECT_EQ(written(second), "x\n");
}

}  // namespace
