// Psych::Parser: runs libyaml's event parser over a String or an object
// answering read, and reports each event to the handler in @handler.
//
// No exception may unwind through libyaml: the read callback and the handler
// calls run under kx_protect, and the exit is resumed once libyaml has
// returned and its event is released.
#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "psych.h"

namespace {

// Pulls events from libyaml one at a time and turns each into a method call on the handler.
// parser_parse picks the input, either an IoSource served by io_reader or a private copy of a
// String. It then loops: fetch an event, let report_event pass it on through a Report, free it,
// and resume an exit the handler raised. A Parser can run one parse after another but not two at
// once; ParseScope enforces this, and reset gives each run a fresh libyaml record.
VALUE cPsychParser, ePsychSyntaxError;
ID id_read, id_path, id_external_encoding, id_new, id_mark, id_empty, id_start_stream, id_end_stream,
    id_start_document, id_end_document, id_alias, id_scalar, id_start_sequence, id_end_sequence,
    id_start_mapping, id_end_mapping;

// Allocated zeroed, so parsing starts out false.
struct Parser {
    yaml_parser_t yaml;
    bool parsing;  // a parse is running: its input and events live in that call's frame
};

void parser_free(void *p) {
    auto *parser = static_cast<Parser *>(p);
    yaml_parser_delete(&parser->yaml);
    kestrin_xfree(parser);
}

// A record that failed to initialise is left zeroed, which libyaml deletes safely.
void initialize_record(Parser *parser) {
    if (!yaml_parser_initialize(&parser->yaml)) {
        yaml_parser_delete(&parser->yaml);
        kx_raise(kx_eNoMemError, "failed to allocate memory");
    }
}

void reset(Parser *parser) {
    // libyaml accepts an encoding and an input only once per record and asserts on a second, so
    // each parse needs a new start. The position that parser_mark reads goes back to zero as well.
    yaml_parser_delete(&parser->yaml);
    initialize_record(parser);
}

VALUE parser_alloc(VALUE klass) {
    Parser *parser = ZALLOC(Parser);
    // Wrapped first, so that the collector frees the record if the initialisation raises.
    VALUE obj = Data_Wrap_Struct(klass, nullptr, parser_free, parser);
    initialize_record(parser);
    return obj;
}

Parser *parser_of(VALUE self) {
    Parser *parser;
    Data_Get_Struct(self, Parser, parser);
    return parser;
}

// Marks the parser busy for the life of one parse, whichever way it ends.
struct ParseScope {
    explicit ParseScope(Parser *p) : parser(p) {
        // When the constructor raises, the destructor of this scope does not run, so the flag set
        // by the parse still in progress stays set.
        if (parser->parsing) kx_raise(kx_eRuntimeError, "parse called while this parser is parsing");
        parser->parsing = true;
    }
    ~ParseScope() { parser->parsing = false; }
    // A copy would clear the flag in its own destructor while the first scope is still active.
    ParseScope(const ParseScope &) = delete;
    ParseScope &operator=(const ParseScope &) = delete;
    Parser *parser;
};

// An object answering read, and the bytes of its last answer beyond what
// libyaml asked for, handed over on the following reads.
struct IoSource {
    VALUE io;
    // nil when nothing is left over, in which case surplus_pos has no meaning.
    VALUE surplus;
    long surplus_pos;
    // wanted goes into call_read and answer comes out, as kx_protect passes on a single VALUE.
    size_t wanted;
    VALUE answer;
    int state;  // the exit read raised, to resume after libyaml returns
};

VALUE call_read(VALUE arg) {
    auto *source = reinterpret_cast<IoSource *>(arg);
    VALUE answer = kx_funcall(source->io, id_read, 1, SIZET2NUM(source->wanted));
    // An answer that is neither nil nor convertible to a String raises here, inside the protected
    // call, and is resumed like an exception from read.
    if (!NIL_P(answer)) StringValue(answer);
    source->answer = answer;
    return Qnil;
}

int io_reader(void *data, unsigned char *buffer, size_t size, size_t *size_read) {
    auto *source = static_cast<IoSource *>(data);
    *size_read = 0;
    // Once a read has raised, the object is not asked again, so the first exit is the one resumed.
    if (source->state) return 0;
    if (NIL_P(source->surplus)) {
        source->wanted = size;
        kx_protect(call_read, reinterpret_cast<VALUE>(source), &source->state);
        if (source->state) return 0;
        // Success with a size of 0 is how libyaml recognises the end of input. An empty String
        // ends it too, through the copy below.
        if (NIL_P(source->answer)) return 1;
        long len = KSTRING_LEN(source->answer);
        if ((size_t)len <= size) {
            std::memcpy(buffer, KSTRING_PTR(source->answer), (size_t)len);
            *size_read = (size_t)len;
            return 1;
        }
        // A private copy: the reader may change the String it answered.
        source->surplus = kx_str_new(KSTRING_PTR(source->answer), len);
        source->surplus_pos = 0;
    }
    // If libyaml asks for 4 bytes each time and read answered 10, the calls hand over 4, 4 and 2
    // bytes, with surplus_pos at 4, 8 and 10. On the last, n equals left and surplus becomes nil,
    // so the next call asks the object again.
    size_t left = (size_t)(KSTRING_LEN(source->surplus) - source->surplus_pos);
    size_t n = std::min(left, size);
    std::memcpy(buffer, KSTRING_PTR(source->surplus) + source->surplus_pos, n);
    source->surplus_pos += (long)n;
    if (n == left) source->surplus = Qnil;
    *size_read = n;
    return 1;
}

int utf16le_index() { return kx_enc_find_index("UTF-16LE"); }
int utf16be_index() { return kx_enc_find_index("UTF-16BE"); }

// The libyaml encoding of a String input, converting *str to UTF-8 when
// libyaml cannot read it as it is.
yaml_encoding_t string_encoding(VALUE *str) {
    // Three encodings pass unchanged; a String in another one, such as ISO-8859-1, goes through
    // the conversion at the end.
    int index = kx_enc_get_index(*str);
    if (index == kx_enc_to_index(kx_utf8_encoding())) return YAML_UTF8_ENCODING;
    if (index == utf16le_index()) return YAML_UTF16LE_ENCODING;
    if (index == utf16be_index()) return YAML_UTF16BE_ENCODING;
    *str = kx_str_export_to_enc(*str, kx_utf8_encoding());
    return YAML_UTF8_ENCODING;
}

// libyaml drops a byte-order mark only when it detects the encoding itself;
// with the encoding given, the mark would push a directive off column 0.
long byte_order_mark_length(VALUE str, yaml_encoding_t encoding) {
    static const char utf8[] = "\xef\xbb\xbf", utf16le[] = "\xff\xfe", utf16be[] = "\xfe\xff";
    const char *mark = encoding == YAML_UTF16LE_ENCODING   ? utf16le
                       : encoding == YAML_UTF16BE_ENCODING ? utf16be
                                                           : utf8;
    long len = (long)std::strlen(mark);
    // The length is tested first, so that memcmp does not read past a short input. A UTF-8 text of
    // the bytes ef bb bf 61 gives 3, and parsing starts at the 61.
    return KSTRING_LEN(str) >= len && std::memcmp(KSTRING_PTR(str), mark, (size_t)len) == 0 ? len : 0;
}

// The libyaml encoding of an IO-like input; libyaml detects it itself
// when the input names no Unicode encoding.
yaml_encoding_t io_encoding(VALUE io) {
    VALUE enc = kx_check_funcall(io, id_external_encoding, 0, nullptr);
    // Qundef means the object has no external_encoding method, nil that it names no encoding.
    if (enc == Qundef || NIL_P(enc)) return YAML_ANY_ENCODING;
    int index = kx_to_encoding_index(enc);
    // US-ASCII text is valid UTF-8 byte for byte, so both are read the same way.
    if (index == kx_enc_to_index(kx_usascii_encoding()) || index == kx_enc_to_index(kx_utf8_encoding()))
        return YAML_UTF8_ENCODING;
    if (index == utf16le_index()) return YAML_UTF16LE_ENCODING;
    if (index == utf16be_index()) return YAML_UTF16BE_ENCODING;
    return YAML_ANY_ENCODING;
}

// One event on its way to the handler.
struct Report {
    VALUE handler;
    const yaml_event_t *event;
    bool tainted;
    int utf8;
    // Null when no default internal encoding is set; texts then stay in UTF-8.
    kx_encoding *internal;

    VALUE text(const yaml_char_t *bytes, size_t len) const {
        VALUE str = kx_str_new(reinterpret_cast<const char *>(bytes), (long)len);
        // libyaml delivers UTF-8 whatever the input encoding was, so the String is labelled as
        // such before it is exported. Taint comes last because the export may produce a new
        // String.
        kx_enc_associate_index(str, utf8);
        if (internal) str = kx_str_export_to_enc(str, internal);
        if (tainted) OBJ_TAINT(str);
        return str;
    }
    VALUE text_or_nil(const yaml_char_t *cstr) const {
        // Null stands for an absent anchor or tag and becomes nil, which the handler can tell from
        // an empty text.
        return cstr ? text(cstr, std::strlen(reinterpret_cast<const char *>(cstr))) : Qnil;
    }
    VALUE call3(ID name, VALUE a, VALUE b, VALUE c) const {
        const VALUE args[] = {a, b, c};
        return kx_funcall3(handler, name, 3, args);
    }
    VALUE call4(ID name, VALUE a, VALUE b, VALUE c, VALUE d) const {
        const VALUE args[] = {a, b, c, d};
        return kx_funcall3(handler, name, 4, args);
    }
};

VALUE start_document(const Report &r, const yaml_event_t &e) {
    const auto &doc = e.data.document_start;
    // A document headed %YAML 1.1 gives [1, 1] and one without the directive gives []; the
    // emitter's start_document takes the same forms.
    VALUE version = doc.version_directive
                        ? kx_ary_new3(2, INT2NUM(doc.version_directive->major), INT2NUM(doc.version_directive->minor))
                        : kx_ary_new();
    VALUE tags = kx_ary_new();
    // start is null when the document has no tag directives, and the loop then ends at once; end
    // points one past the last directive.
    for (yaml_tag_directive_t *t = doc.tag_directives.start; t && t != doc.tag_directives.end; t++)
        kx_ary_push(tags, kx_ary_new3(2, r.text_or_nil(t->handle), r.text_or_nil(t->prefix)));
    return r.call3(id_start_document, version, tags, doc.implicit == 1 ? Qtrue : Qfalse);
}

VALUE scalar(const Report &r, const yaml_event_t &e) {
    const auto &s = e.data.scalar;
    // The value is built from its counted length, since an escape in a quoted scalar can put a
    // zero byte into it and strlen would stop there. The order of arguments matches the emitter's
    // scalar method.
    const VALUE args[] = {r.text(s.value, s.length), r.text_or_nil(s.anchor), r.text_or_nil(s.tag),
                          s.plain_implicit ? Qtrue : Qfalse, s.quoted_implicit ? Qtrue : Qfalse, INT2NUM(s.style)};
    return kx_funcall3(r.handler, id_scalar, 6, args);
}

// Runs under kx_protect, and parser_parse ignores the result, so what a handler method returns has
// no effect on the parse; only an exit stops it.
VALUE report_event(VALUE arg) {
    const Report &r = *reinterpret_cast<const Report *>(arg);
    const yaml_event_t &e = *r.event;
    switch (e.type) {
    case YAML_NO_EVENT: return kx_funcall(r.handler, id_empty, 0);
    case YAML_STREAM_START_EVENT:
        // The number is one of those published as ANY, UTF8, UTF16LE and UTF16BE on the Parser
        // class.
        return kx_funcall(r.handler, id_start_stream, 1, INT2NUM(e.data.stream_start.encoding));
    case YAML_STREAM_END_EVENT: return kx_funcall(r.handler, id_end_stream, 0);
    case YAML_DOCUMENT_START_EVENT: return start_document(r, e);
    case YAML_DOCUMENT_END_EVENT:
        return kx_funcall(r.handler, id_end_document, 1, e.data.document_end.implicit == 1 ? Qtrue : Qfalse);
    case YAML_ALIAS_EVENT: return kx_funcall(r.handler, id_alias, 1, r.text_or_nil(e.data.alias.anchor));
    case YAML_SCALAR_EVENT: return scalar(r, e);
    case YAML_SEQUENCE_START_EVENT: {
        const auto &s = e.data.sequence_start;
        return r.call4(id_start_sequence, r.text_or_nil(s.anchor), r.text_or_nil(s.tag), s.implicit ? Qtrue : Qfalse,
                       INT2NUM(s.style));
    }
    case YAML_SEQUENCE_END_EVENT: return kx_funcall(r.handler, id_end_sequence, 0);
    case YAML_MAPPING_START_EVENT: {
        const auto &m = e.data.mapping_start;
        return r.call4(id_start_mapping, r.text_or_nil(m.anchor), r.text_or_nil(m.tag), m.implicit ? Qtrue : Qfalse,
                       INT2NUM(m.style));
    }
    case YAML_MAPPING_END_EVENT: return kx_funcall(r.handler, id_end_mapping, 0);
    }
    return Qnil;
}

VALUE optional_ascii(const char *text) { return text ? kx_usascii_str_new_cstr(text) : Qnil; }

VALUE make_exception(const yaml_parser_t &yaml, VALUE path) {
    const VALUE args[] = {path,
                          SIZET2NUM(yaml.context_mark.line + 1),
                          SIZET2NUM(yaml.context_mark.column + 1),
                          SIZET2NUM(yaml.problem_offset),
                          optional_ascii(yaml.problem),
                          optional_ascii(yaml.context)};
    return kx_funcall2(ePsychSyntaxError, id_new, 6, args);
}

// parse(yaml, path = yaml.path or "<unknown>")
VALUE parser_parse(int argc, const VALUE *argv, VALUE self) {
    VALUE yaml, path;
    // The input is asked for its path only when the caller gave none.
    if (kx_scan_args(argc, argv, "11", &yaml, &path) == 1)
        path = kx_respond_to(yaml, id_path) ? kx_funcall(yaml, id_path, 0) : kx_str_new_cstr("<unknown>");
    Report report{kx_iv_get(self, "@handler"), nullptr, OBJ_TAINTED(yaml) != 0,
                  kx_enc_to_index(kx_utf8_encoding()), kx_default_internal()};
    Parser *parser = parser_of(self);
    // Has to precede reset: a handler calling parse on the same parser would otherwise delete the
    // libyaml record that the outer parse is still using.
    ParseScope scope(parser);
    reset(parser);

    // libyaml keeps a raw pointer to this record, so it has to stay in this frame until the loop
    // is done.
    IoSource source{yaml, Qnil, 0, 0, Qnil, 0};
    VALUE copy = Qnil;  // String input: libyaml reads this private copy, which no handler can change
    // An object answering read is treated as a stream, even if it could also be converted to a
    // String.
    if (kx_respond_to(yaml, id_read)) {
        yaml_parser_set_encoding(&parser->yaml, io_encoding(yaml));
        yaml_parser_set_input(&parser->yaml, io_reader, &source);
        // Text from a real IO is tainted even when the IO object itself is not.
        if (KTEST(kx_obj_is_kind_of(yaml, kx_cIO))) report.tainted = true;
    } else {
        VALUE str = yaml;
        StringValue(str);
        yaml_encoding_t encoding = string_encoding(&str);
        long skip = byte_order_mark_length(str, encoding);
        // The byte-order mark is left out of the copy, so the positions libyaml reports count from
        // the first byte after it.
        copy = kx_str_new(KSTRING_PTR(str) + skip, KSTRING_LEN(str) - skip);
        yaml_parser_set_encoding(&parser->yaml, encoding);
        yaml_parser_set_input_string(&parser->yaml, reinterpret_cast<const unsigned char *>(KSTRING_PTR(copy)),
                                     (size_t)KSTRING_LEN(copy));
    }

    for (;;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser->yaml, &event)) {
            // A failed parse has two causes. If read raised, its exit is resumed and no syntax
            // error is built; otherwise the problem libyaml recorded becomes the exception.
            if (source.state) kx_jump_tag(source.state);
            // Built before reset, which wipes the marks and the problem that the exception is made
            // from.
            VALUE exception = make_exception(parser->yaml, path);
            reset(parser);
            kx_exc_raise(exception);
        }
        report.event = &event;
        int state = 0;
        kx_protect(report_event, reinterpret_cast<VALUE>(&report), &state);
        // yaml_event_delete clears the event, so its type is saved first; otherwise the test for
        // the end of the stream would not match. The delete comes before the jump so that an exit
        // from the handler does not leak the event's texts.
        yaml_event_type_t type = event.type;
        yaml_event_delete(&event);
        if (state) kx_jump_tag(state);
        if (type == YAML_STREAM_END_EVENT) break;
    }
    // libyaml sees only the raw bytes of copy, so the guard keeps the String itself reachable
    // until parsing is over.
    KB_GC_GUARD(copy);
    KB_GC_GUARD(source.surplus);
    return self;
}

VALUE parser_mark(VALUE self) {
    // These numbers count from 0, unlike those in make_exception. libyaml reads ahead, so during a
    // handler call the position can lie past the event being reported.
    const yaml_mark_t &mark = parser_of(self)->yaml.mark;
    const VALUE args[] = {SIZET2NUM(mark.index), SIZET2NUM(mark.line), SIZET2NUM(mark.column)};
    // The Mark class is looked up at each call, so it may be defined after this extension is
    // initialised.
    return kx_class_new_instance(3, args, kx_const_get_at(cPsychParser, id_mark));
}

}  // namespace

void Init_psych_parser(void) {
    // mPsych must already hold the module when this runs.
    cPsychParser = kx_define_class_under(mPsych, "Parser", kx_cObject);
    kx_gc_register_mark_object(cPsychParser);
    kx_define_alloc_func(cPsychParser, parser_alloc);
    kx_const_set(cPsychParser, kx_intern("ANY"), INT2NUM(YAML_ANY_ENCODING));
    kx_const_set(cPsychParser, kx_intern("UTF8"), INT2NUM(YAML_UTF8_ENCODING));
    kx_const_set(cPsychParser, kx_intern("UTF16LE"), INT2NUM(YAML_UTF16LE_ENCODING));
    kx_const_set(cPsychParser, kx_intern("UTF16BE"), INT2NUM(YAML_UTF16BE_ENCODING));
    // The file has to be loaded before the lookup below, which expects SyntaxError to exist under
    // Psych.
    kx_require("psych/syntax_error");
    ePsychSyntaxError = kx_const_get(mPsych, kx_intern("SyntaxError"));
    kx_gc_register_mark_object(ePsychSyntaxError);
    static const kx_method_def methods[] = {
        {"parse", KX_METHOD_FUNC(parser_parse), -1},
        {"mark", KX_METHOD_FUNC(parser_mark), 0},
    };
    kx_define_methods(cPsychParser, methods, std::size(methods));
    id_read = kx_intern("read");
    id_path = kx_intern("path");
    id_external_encoding = kx_intern("external_encoding");
    id_new = kx_intern("new");
    id_mark = kx_intern("Mark");
    id_empty = kx_intern("empty");
    id_start_stream = kx_intern("start_stream");
    id_end_stream = kx_intern("end_stream");
    id_start_document = kx_intern("start_document");
    id_end_document = kx_intern("end_document");
    id_alias = kx_intern("alias");
    id_scalar = kx_intern("scalar");
    id_start_sequence = kx_intern("start_sequence");
    id_end_sequence = kx_intern("end_sequence");
    id_start_mapping = kx_intern("start_mapping");
    id_end_mapping = kx_intern("end_mapping");
}
