// Psych::Emitter: turns event method calls into YAML text through libyaml's
// emitter, written to an object answering write.
//
// The write callback runs under kx_protect: an exception from write is held
// until libyaml returns and then resumed.  libyaml's record is not sound
// after a failed write, so the emitter refuses every later event.
#include <yaml.h>

#include <climits>
#include <iterator>
#include <memory>

#include "psych.h"

namespace {

// Wraps a libyaml emitter in a script object and feeds it one event per method call. An event
// method checks the record with ready_emitter, converts its arguments, lets libyaml build an event
// and passes that to emit. When libyaml flushes its buffer it calls writer, which calls write on
// the output object. The fields write_state, write_failed and emitting link the two sides, so a
// failure inside the callback surfaces in emit. initialize must come before the first event, and
// events must follow libyaml's order of stream, document, nodes and matching ends.
VALUE cPsychHandler, cPsychEmitter;
ID id_write, id_line_width, id_indentation, id_canonical;

// Allocated zeroed, so a null write handler in yaml shows that initialize has not run. libyaml
// holds this record's address as callback data, so the record must not move while the object
// lives.
struct Emitter {
    yaml_emitter_t yaml;
    VALUE io;          // also in the hidden slot "io", which keeps it alive
    int write_state;   // the exit write raised, to resume after libyaml returns
    bool write_failed; // a write raised or wrote nothing: the record is spent
    bool emitting;     // inside libyaml, whose write may call back into this emitter
};

void emitter_free(void *p) {
    auto *emitter = static_cast<Emitter *>(p);
    // Deleting does not flush: text still buffered from a stream that was never ended is dropped,
    // and write is not called during collection.
    yaml_emitter_delete(&emitter->yaml);
    kestrin_xfree(emitter);
}

VALUE emitter_alloc(VALUE klass) {
    Emitter *emitter = ZALLOC(Emitter);
    emitter->io = Qnil;
    // Wrapped before libyaml is initialised, so that the collector already owns the record if the
    // next step raises.
    VALUE obj = Data_Wrap_Struct(klass, nullptr, emitter_free, emitter);
    if (!yaml_emitter_initialize(&emitter->yaml)) {
        // yaml_emitter_delete leaves the record zeroed, so the second delete, from emitter_free at
        // collection, finds nothing to free.
        yaml_emitter_delete(&emitter->yaml);
        kx_raise(kx_eNoMemError, "failed to allocate memory");
    }
    // Lets libyaml write printable non-ASCII characters as they are instead of escaping them.
    yaml_emitter_set_unicode(&emitter->yaml, 1);
    yaml_emitter_set_indent(&emitter->yaml, 2);
    return obj;
}

Emitter *emitter_of(VALUE self) {
    Emitter *emitter;
    Data_Get_Struct(self, Emitter, emitter);
    return emitter;
}

// Carries one write through kx_protect, which passes a single VALUE: call_write reads the first
// three fields and leaves the answer in written.
struct Write {
    VALUE io;
    const unsigned char *bytes;
    size_t size;
    long written;
};

VALUE call_write(VALUE arg) {
    auto *w = reinterpret_cast<Write *>(arg);
    VALUE str = kx_str_new(reinterpret_cast<const char *>(w->bytes), (long)w->size);
    // write has to answer a number. An answer that cannot be converted raises here, still inside
    // the protected call, and is handled like an exception from write itself.
    w->written = kx_num2long(kx_funcall(w->io, id_write, 1, str));
    return Qnil;
}

int writer(void *data, unsigned char *buffer, size_t size) {
    auto *emitter = static_cast<Emitter *>(data);
    Write w{emitter->io, buffer, size, 0};
    kx_protect(call_write, reinterpret_cast<VALUE>(&w), &emitter->write_state);
    // Returning 0 makes yaml_emitter_emit fail as well. An exception leaves write_state nonzero
    // for emit to resume; an answer of 0 leaves it zero, and emit then raises with libyaml's own
    // problem text.
    if (emitter->write_state || w.written == 0) {
        emitter->write_failed = true;
        return 0;
    }
    return 1;
}

void raise_problem(const Emitter *emitter) {
    kx_raise(kx_eRuntimeError, "%s", emitter->yaml.problem ? emitter->yaml.problem : "emitter error");
}

// Checks that the emitter can take an event: before libyaml asserts on a
// missing output, or works on a record a failed write left behind.
Emitter *ready_emitter(VALUE self) {
    Emitter *emitter = emitter_of(self);
    // libyaml is in the middle of flushing at this point, and a nested event would alter the queue
    // and buffer it is working on.
    if (emitter->emitting) kx_raise(kx_eRuntimeError, "emitter called from its own write");
    if (emitter->write_failed) raise_problem(emitter);
    if (!emitter->yaml.write_handler) kx_raise(kx_eRuntimeError, "emitter has no output (initialize not called)");
    return emitter;
}

// An initialiser refuses texts that are not UTF-8 (or runs out of memory);
// its event is then unfinished and never reaches the emitter.
void check_made(int made, const char *event) {
    if (!made) kx_raise(kx_eRuntimeError, "cannot make the %s event: invalid UTF-8 text or no memory", event);
}

// libyaml owns the event from here, in its queue or freed.
VALUE emit(VALUE self, Emitter *emitter, yaml_event_t *event) {
    // A plain assignment is enough to clear the flag afterwards, because writer catches exits from
    // write and none of them unwinds past this call.
    emitter->emitting = true;
    int emitted = yaml_emitter_emit(&emitter->yaml, event);
    emitter->emitting = false;
    if (!emitted) {
        // libyaml queues events and buffers text, so the write that failed may belong to an
        // earlier event than this one. The state is cleared before the jump, which does not
        // return, while write_failed stays set and stops the next event in ready_emitter.
        if (int state = emitter->write_state) {
            emitter->write_state = 0;
            kx_jump_tag(state);
        }
        raise_problem(emitter);
    }
    return self;
}

// Qfalse alone turns a flag off; nil counts as on.
bool flag(VALUE v) { return v != Qfalse; }

// The UTF-8 form of a String argument.
VALUE utf8_text(VALUE str) {
    kx_check_type(str, T_STRING);
    return kx_str_export_to_enc(str, kx_utf8_encoding());
}

// A tag handle or prefix: a NUL-terminated UTF-8 text.  *keep holds the
// text's String while libyaml may read it.
yaml_char_t *cstr(VALUE v, volatile VALUE *keep) {
    *keep = utf8_text(v);
    // libyaml measures these texts with strlen, so a String with a zero byte inside is refused
    // here rather than cut short. The pointer leads into *keep and is good only while that String
    // lives unchanged.
    return reinterpret_cast<yaml_char_t *>(StringValueCStr(*keep));
}

// An anchor or a tag: as cstr, or null for nil.
const yaml_char_t *optional_cstr(VALUE v, volatile VALUE *keep) { return NIL_P(v) ? nullptr : cstr(v, keep); }

VALUE emitter_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE io, options;
    int given = kx_scan_args(argc, argv, "11", &io, &options);
    Emitter *emitter = emitter_of(self);
    // Without options, the settings made in emitter_alloc stay in force.
    if (given == 2) {
        VALUE width = kx_funcall(options, id_line_width, 0);
        VALUE indent = kx_funcall(options, id_indentation, 0);
        VALUE canonical = kx_funcall(options, id_canonical, 0);
        yaml_emitter_set_width(&emitter->yaml, NUM2INT(width));
        yaml_emitter_set_indent(&emitter->yaml, NUM2INT(indent));
        // Only true itself switches canonical output on; nil, 1 or another truthy value leaves it
        // off, unlike the rule in flag.
        yaml_emitter_set_canonical(&emitter->yaml, canonical == Qtrue);
    }
    // The record is wrapped without a mark function, so the collector cannot see its io field. The
    // slot and the field therefore have to be set together.
    kx_iv_set(self, "io", io);
    emitter->io = io;
    // libyaml takes an output once; a second initialize only changes the object written to.
    if (!emitter->yaml.write_handler) yaml_emitter_set_output(&emitter->yaml, writer, emitter);
    return self;
}

VALUE emitter_start_stream(VALUE self, VALUE encoding) {
    // Refuses nil or an encoding name before the number is cast. The constants of Psych::Parser,
    // such as UTF8, hold the numbers meant here.
    kx_check_type(encoding, T_FIXNUM);
    Emitter *emitter = ready_emitter(self);
    yaml_event_t event;
    check_made(yaml_stream_start_event_initialize(&event, (yaml_encoding_t)NUM2INT(encoding)), "stream start");
    return emit(self, emitter, &event);
}

VALUE emitter_end_stream(VALUE self) {
    Emitter *emitter = ready_emitter(self);
    yaml_event_t event;
    // libyaml flushes on this event, so the last buffered output reaches write during this call.
    check_made(yaml_stream_end_event_initialize(&event), "stream end");
    return emit(self, emitter, &event);
}

// The list comes from kestrin_xcalloc and must go back through kestrin_xfree, not delete. libyaml
// copies the directives into the event, so the list is not needed after this call.
struct FreeTagList {
    void operator()(yaml_tag_directive_t *list) const { kestrin_xfree(list); }
};

VALUE emitter_start_document(VALUE self, VALUE version, VALUE tags, VALUE implicit) {
    Emitter *emitter = ready_emitter(self);
    kx_check_type(version, T_ARRAY);
    yaml_version_directive_t directive{};
    // An empty array means no version directive. [1, 1] sets major and minor to 1, and entries
    // after the second are ignored.
    bool has_version = KARRAY_LEN(version) > 0;
    if (has_version) {
        directive.major = NUM2INT(kx_ary_entry(version, 0));
        directive.minor = NUM2INT(kx_ary_entry(version, 1));
    }
    std::unique_ptr<yaml_tag_directive_t, FreeTagList> list;
    long count = 0;
    VALUE texts = kx_ary_new();  // the converted handles and prefixes, alive until the event is made
    if (KTEST(tags)) {
        kx_check_type(tags, T_ARRAY);
        count = KARRAY_LEN(tags);
        // The extra element keeps the allocation non-empty for an empty tags array: start and end
        // are then equal and non-null, which libyaml takes as no directives. With two tuples,
        // three elements are allocated and the end pointer is at index 2.
        list.reset(static_cast<yaml_tag_directive_t *>(kestrin_xcalloc((size_t)count + 1, sizeof(yaml_tag_directive_t))));
        for (long i = 0; i < count; i++) {
            VALUE tuple = kx_ary_entry(tags, i);
            kx_check_type(tuple, T_ARRAY);
            // A longer tuple is accepted and its further entries are ignored.
            if (KARRAY_LEN(tuple) < 2) kx_raise(kx_eRuntimeError, "tag tuple must be of length 2");
            volatile VALUE handle = Qnil, prefix = Qnil;
            list.get()[i].handle = cstr(kx_ary_entry(tuple, 0), &handle);
            list.get()[i].prefix = cstr(kx_ary_entry(tuple, 1), &prefix);
            // handle and prefix go out of scope with each pass, while list still points into their
            // Strings; texts keeps them reachable for the collector.
            kx_ary_push(texts, handle);
            kx_ary_push(texts, prefix);
        }
    }
    yaml_event_t event;
    check_made(yaml_document_start_event_initialize(&event, has_version ? &directive : nullptr, list.get(),
                                                    list ? list.get() + count : nullptr, flag(implicit)),
               "document start");
    // texts is not read after the loop, so without the guard the compiler could drop the reference
    // that keeps the Strings alive.
    KB_GC_GUARD(texts);
    return emit(self, emitter, &event);
}

VALUE emitter_end_document(VALUE self, VALUE implicit) {
    Emitter *emitter = ready_emitter(self);
    yaml_event_t event;
    // With a false implicit, libyaml writes the "..." marker. The buffer is flushed at the end of
    // a document too, so a failing write often shows up here.
    check_made(yaml_document_end_event_initialize(&event, flag(implicit)), "document end");
    return emit(self, emitter, &event);
}

VALUE emitter_scalar(VALUE self, VALUE value, VALUE anchor, VALUE tag, VALUE plain, VALUE quoted, VALUE style) {
    Emitter *emitter = ready_emitter(self);
    // The value is passed with its counted length, so a zero byte inside it is not refused as it
    // would be in an anchor or tag.
    VALUE text = utf8_text(value);
    // libyaml takes the length as an int and measures a negative one with strlen.
    if (KSTRING_LEN(text) > INT_MAX) kx_raise(kx_eRangeError, "scalar of %ld bytes is too long", KSTRING_LEN(text));
    volatile VALUE anchor_text = Qnil, tag_text = Qnil;
    const yaml_char_t *anchor_cstr = optional_cstr(anchor, &anchor_text);
    const yaml_char_t *tag_cstr = optional_cstr(tag, &tag_text);
    // Converted before the event is made, so that a style that is not a number raises while there
    // is no event to release.
    int scalar_style = NUM2INT(style);
    yaml_event_t event;
    check_made(yaml_scalar_event_initialize(&event, anchor_cstr, tag_cstr,
                                            reinterpret_cast<const yaml_char_t *>(KSTRING_PTR(text)),
                                            (int)KSTRING_LEN(text), flag(plain), flag(quoted),
                                            (yaml_scalar_style_t)scalar_style),
               "scalar");
    KB_GC_GUARD(text);
    return emit(self, emitter, &event);
}

VALUE emitter_start_sequence(VALUE self, VALUE anchor, VALUE tag, VALUE implicit, VALUE style) {
    volatile VALUE anchor_text = Qnil, tag_text = Qnil;
    const yaml_char_t *anchor_cstr = optional_cstr(anchor, &anchor_text);
    const yaml_char_t *tag_cstr = optional_cstr(tag, &tag_text);
    int sequence_style = NUM2INT(style);
    Emitter *emitter = ready_emitter(self);
    yaml_event_t event;
    // implicit tells libyaml that the tag may be left out of the output.
    check_made(yaml_sequence_start_event_initialize(&event, anchor_cstr, tag_cstr, flag(implicit),
                                                    (yaml_sequence_style_t)sequence_style),
               "sequence start");
    return emit(self, emitter, &event);
}

VALUE emitter_end_sequence(VALUE self) {
    Emitter *emitter = ready_emitter(self);
    yaml_event_t event;
    // The event carries no data; libyaml closes the innermost open collection. An end that does
    // not fit its state comes back through emit as a RuntimeError.
    check_made(yaml_sequence_end_event_initialize(&event), "sequence end");
    return emit(self, emitter, &event);
}

VALUE emitter_start_mapping(VALUE self, VALUE anchor, VALUE tag, VALUE implicit, VALUE style) {
    Emitter *emitter = ready_emitter(self);
    volatile VALUE anchor_text = Qnil, tag_text = Qnil;
    const yaml_char_t *anchor_cstr = optional_cstr(anchor, &anchor_text);
    const yaml_char_t *tag_cstr = optional_cstr(tag, &tag_text);
    // Nodes sent after this event alternate between key and value until end_mapping.
    int mapping_style = NUM2INT(style);
    yaml_event_t event;
    check_made(yaml_mapping_start_event_initialize(&event, anchor_cstr, tag_cstr, flag(implicit),
                                                   (yaml_mapping_style_t)mapping_style),
               "mapping start");
    return emit(self, emitter, &event);
}

VALUE emitter_end_mapping(VALUE self) {
    Emitter *emitter = ready_emitter(self);
    yaml_event_t event;
    check_made(yaml_mapping_end_event_initialize(&event), "mapping end");
    return emit(self, emitter, &event);
}

// libyaml asserts on an alias without an anchor.
VALUE emitter_alias(VALUE self, VALUE anchor) {
    Emitter *emitter = ready_emitter(self);
    if (NIL_P(anchor)) kx_raise(kx_eArgError, "alias needs an anchor");
    volatile VALUE anchor_text = Qnil;
    const yaml_char_t *anchor_cstr = optional_cstr(anchor, &anchor_text);
    yaml_event_t event;
    check_made(yaml_alias_event_initialize(&event, anchor_cstr), "alias");
    return emit(self, emitter, &event);
}

VALUE emitter_canonical(VALUE self) { return emitter_of(self)->yaml.canonical ? Qtrue : Qfalse; }

VALUE emitter_set_canonical(VALUE self, VALUE on) {
    yaml_emitter_set_canonical(&emitter_of(self)->yaml, on == Qtrue);
    return on;
}

// Reports libyaml's field, not the number assigned: libyaml replaces an indent outside 2 to 9 with
// 2, so after setting 12 this answers 2.
VALUE emitter_indentation(VALUE self) { return INT2NUM(emitter_of(self)->yaml.best_indent); }

VALUE emitter_set_indentation(VALUE self, VALUE width) {
    Emitter *emitter = emitter_of(self);
    yaml_emitter_set_indent(&emitter->yaml, NUM2INT(width));
    return width;
}

// Answers 0 until a width is set or the stream starts. At stream start libyaml changes a width
// from 0 to twice the indent into 80, so with indent 2 a width of 4 becomes 80 and 5 stays; a
// negative one means no limit.
VALUE emitter_line_width(VALUE self) { return INT2NUM(emitter_of(self)->yaml.best_width); }

VALUE emitter_set_line_width(VALUE self, VALUE width) {
    Emitter *emitter = emitter_of(self);
    yaml_emitter_set_width(&emitter->yaml, NUM2INT(width));
    return width;
}

}  // namespace

void Init_psych_emitter(void) {
    VALUE psych = kx_define_module("Psych");
    cPsychHandler = kx_define_class_under(psych, "Handler", kx_cObject);
    cPsychEmitter = kx_define_class_under(psych, "Emitter", cPsychHandler);
    kx_gc_register_mark_object(cPsychEmitter);
    // Gives each new object its Emitter record, which emitter_of expects to find even before
    // initialize has run.
    kx_define_alloc_func(cPsychEmitter, emitter_alloc);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(emitter_initialize), -1},
        {"start_stream", KX_METHOD_FUNC(emitter_start_stream), 1},
        {"end_stream", KX_METHOD_FUNC(emitter_end_stream), 0},
        {"start_document", KX_METHOD_FUNC(emitter_start_document), 3},
        {"end_document", KX_METHOD_FUNC(emitter_end_document), 1},
        {"scalar", KX_METHOD_FUNC(emitter_scalar), 6},
        {"start_sequence", KX_METHOD_FUNC(emitter_start_sequence), 4},
        {"end_sequence", KX_METHOD_FUNC(emitter_end_sequence), 0},
        {"start_mapping", KX_METHOD_FUNC(emitter_start_mapping), 4},
        {"end_mapping", KX_METHOD_FUNC(emitter_end_mapping), 0},
        {"alias", KX_METHOD_FUNC(emitter_alias), 1},
        {"canonical", KX_METHOD_FUNC(emitter_canonical), 0},
        {"canonical=", KX_METHOD_FUNC(emitter_set_canonical), 1},
        {"indentation", KX_METHOD_FUNC(emitter_indentation), 0},
        {"indentation=", KX_METHOD_FUNC(emitter_set_indentation), 1},
        {"line_width", KX_METHOD_FUNC(emitter_line_width), 0},
        {"line_width=", KX_METHOD_FUNC(emitter_set_line_width), 1},
    };
    kx_define_methods(cPsychEmitter, methods, std::size(methods));
    id_write = kx_intern("write");
    id_line_width = kx_intern("line_width");
    id_indentation = kx_intern("indentation");
    id_canonical = kx_intern("canonical");
}
