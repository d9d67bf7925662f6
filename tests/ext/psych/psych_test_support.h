// Shared by the psych tests: a handler recording events in a text form that
// the python3 oracle prints too, a parse helper, and the oracle runs.
#ifndef KESTRIN_TESTS_EXT_PSYCH_SUPPORT_H
#define KESTRIN_TESTS_EXT_PSYCH_SUPPORT_H

#include <string>
#include <vector>

#include "hex.h"
#include "concat.h"
#include "kx_test.h"
#include "python_oracle.h"

namespace psych_test {

inline void load() { kx_require("psych"); }

using kxt::hex;

// The event text of a value: Strings as "hex", nil, true, false, Integers,
// Arrays as [a,b].
inline std::string event_text(VALUE v) {
    if (NIL_P(v)) return "nil";
    if (v == Qtrue) return "true";
    if (v == Qfalse) return "false";
    if (FIXNUM_P(v)) return std::to_string(FIX2LONG(v));
    if (KX_TYPE_P(v, T_STRING)) return kxt::concat({"\"", hex(kxt::text(v)), "\""});
    if (KX_TYPE_P(v, T_ARRAY)) {
        std::string out = "[";
        for (long i = 0; i < KARRAY_LEN(v); i++) out.append(i ? "," : "").append(event_text(kx_ary_entry(v, i)));
        return out + "]";
    }
    return kxt::inspect(v);
}

// Each event method appends "name arg arg..." to the Array in @events;
// with @raise_at set to n, the nth event (from 0) raises RuntimeError "boom n".
inline VALUE record_event(int argc, const VALUE *argv, VALUE self) {
    VALUE events = kx_iv_get(self, "@events");
    VALUE raise_at = kx_iv_get(self, "@raise_at");
    long n = KARRAY_LEN(events);
    if (!NIL_P(raise_at) && FIX2LONG(raise_at) == n) kx_raise(kx_eRuntimeError, "boom %ld", n);
    std::string line = kx_id2name(kx_frame_this_func());
    for (int i = 0; i < argc; i++) line.append(" ").append(event_text(argv[i]));
    kx_ary_push(events, kxt::str(line));
    return Qnil;
}

inline VALUE recorder_initialize(VALUE self) {
    kx_iv_set(self, "@events", kx_ary_new());
    return self;
}

// The class PsychTestRecorder.
inline VALUE recorder_class() {
    static VALUE klass = Qnil;
    if (!NIL_P(klass)) return klass;
    klass = kx_define_class("PsychTestRecorder", kx_cObject);
    kx_gc_register_mark_object(klass);
    kx_define_method(klass, "initialize", KX_METHOD_FUNC(recorder_initialize), 0);
    for (const char *name : {"empty", "start_stream", "end_stream", "start_document", "end_document", "alias",
                             "scalar", "start_sequence", "end_sequence", "start_mapping", "end_mapping"})
        kx_define_method(klass, name, KX_METHOD_FUNC(record_event), -1);
    return klass;
}

// A parser whose handler is a new recorder.
struct Recording {
    VALUE parser;
    VALUE recorder;
};
inline Recording new_recording() {
    load();
    VALUE recorder = kx_class_new_instance(0, nullptr, recorder_class());
    VALUE parser = kx_class_new_instance(0, nullptr, kxt::cls("Psych::Parser"));
    kx_iv_set(parser, "@handler", recorder);
    return {parser, recorder};
}

inline std::vector<std::string> events_of(VALUE recorder) {
    VALUE events = kx_iv_get(recorder, "@events");
    std::vector<std::string> out;
    for (long i = 0; i < KARRAY_LEN(events); i++) out.push_back(kxt::text(kx_ary_entry(events, i)));
    return out;
}

// The events of parsing input (a String or an IO-like object).
inline std::vector<std::string> parse_events(VALUE input) {
    Recording r = new_recording();
    kxt::call(r.parser, "parse", {input});
    return events_of(r.recorder);
}

// A String of the bytes in the named encoding.
inline VALUE encoded(const std::string &bytes, const char *encoding) {
    VALUE s = kxt::str(bytes);
    kx_enc_associate_index(s, kx_enc_find_index(encoding));
    return s;
}

// Runs program under Debian's python3, whose yaml module is the oracle.
inline std::vector<std::string> python(const std::string &program, const std::vector<std::string> &input) {
    return oracle::run_script(oracle::kPython3, program, input);
}

inline VALUE utf8(const std::string &bytes) { return encoded(bytes, "UTF-8"); }

// python3 source of ev(event), the event text for a PyYAML event, matching
// record_event's.  hexs() gives a String's text.
constexpr const char *kPythonEventText = R"(
import sys, yaml
def hexs(s): return '"' + s.encode('utf-8').hex() + '"'
def val(v):
    if v is None: return 'nil'
    if v is True: return 'true'
    if v is False: return 'false'
    if isinstance(v, int): return str(v)
    if isinstance(v, str): return hexs(v)
    return '[' + ','.join(val(x) for x in v) + ']'
SCALAR_STYLES = {None: 1, "'": 2, '"': 3, '|': 4, '>': 5}
ENCODINGS = {'utf-8': 1, 'utf-16-le': 2, 'utf-16-be': 3}
def ev(e, stream_encoding):
    n = type(e).__name__
    if n == 'StreamStartEvent': return 'start_stream %d' % ENCODINGS.get(e.encoding, stream_encoding)
    if n == 'StreamEndEvent': return 'end_stream'
    if n == 'DocumentStartEvent':
        version = list(e.version) if e.version else []
        tags = [[h, p] for h, p in (e.tags or {}).items()]
        return 'start_document %s %s %s' % (val(version), val(tags), val(not e.explicit))
    if n == 'DocumentEndEvent': return 'end_document %s' % val(not e.explicit)
    if n == 'AliasEvent': return 'alias %s' % val(e.anchor)
    if n == 'ScalarEvent':
        return 'scalar %s %s %s %s %s %d' % (val(e.value), val(e.anchor), val(e.tag), val(e.implicit[0]),
                                            val(e.implicit[1]), SCALAR_STYLES[e.style])
    if n in ('SequenceStartEvent', 'MappingStartEvent'):
        kind = 'sequence' if n.startswith('Sequence') else 'mapping'
        return 'start_%s %s %s %s %d' % (kind, val(e.anchor), val(e.tag), val(e.implicit), 2 if e.flow_style else 1)
    if n == 'SequenceEndEvent': return 'end_sequence'
    if n == 'MappingEndEvent': return 'end_mapping'
    raise Exception(n)
)";

}  // namespace psych_test

#endif
