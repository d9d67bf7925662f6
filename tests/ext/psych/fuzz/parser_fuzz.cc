// libFuzzer target for the YAML parser binding: parses each input, as UTF-8
// and as a UTF-16 String, and copies the events through an emitter, so
// every event libyaml accepts also reaches the emitter's argument checks.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "kestrin.h"
#include "kestrin/internal/startup.h"
#include "fuzz_stack.h"

namespace {

VALUE parser, forwarder, emitter_class, sink_class;
ID id_parse;

VALUE count_write(VALUE, VALUE str) { return LONG2NUM(KSTRING_LEN(str) ? KSTRING_LEN(str) : 1); }

// Hands every event on to @emitter; the emitter may refuse one (RuntimeError).
VALUE forward_event(int argc, const VALUE *argv, VALUE self) {
    return kx_funcall2(kx_iv_get(self, "@emitter"), kx_frame_this_func(), argc, argv);
}

struct Input {
    const uint8_t *data;
    size_t size;
    const char *encoding;
};

VALUE parse_once(VALUE arg) {
    auto *in = reinterpret_cast<Input *>(arg);
    VALUE out = kx_class_new_instance(0, nullptr, sink_class);
    kx_iv_set(forwarder, "@emitter", kx_class_new_instance(1, &out, emitter_class));
    VALUE str = kx_str_new(reinterpret_cast<const char *>(in->data), (long)in->size);
    kx_enc_associate_index(str, kx_enc_find_index(in->encoding));
    return kx_funcall(parser, id_parse, 1, str);
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kxt::fuzz_init_host();
    kx_require("psych");
    id_parse = kx_intern("parse");
    VALUE klass = kx_define_class("FuzzForwarder", kx_cObject);
    for (const char *name : {"start_stream", "end_stream", "start_document", "end_document", "alias", "scalar",
                             "start_sequence", "end_sequence", "start_mapping", "end_mapping"})
        kx_define_method(klass, name, KX_METHOD_FUNC(forward_event), -1);
    forwarder = kx_class_new_instance(0, nullptr, klass);
    sink_class = kx_define_class("FuzzSink", kx_cObject);
    kx_define_method(sink_class, "write", KX_METHOD_FUNC(count_write), 1);
    kx_gc_register_mark_object(forwarder);
    emitter_class = kx_path_to_class(kx_str_new_cstr("Psych::Emitter"));
    parser = kx_class_new_instance(0, nullptr, kx_path_to_class(kx_str_new_cstr("Psych::Parser")));
    kx_gc_register_mark_object(parser);
    kx_iv_set(parser, "@handler", forwarder);
    return 0;
}

// Syntax errors, refused events and invalid UTF-16 all raise; only crashes,
// sanitizer reports and leaks are findings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (const char *encoding : {"UTF-8", "UTF-16LE"}) {
        Input in{data, size, encoding};
        int state = 0;
        kx_protect(parse_once, reinterpret_cast<VALUE>(&in), &state);
        kx_set_errinfo(Qnil);
    }
    return 0;
}
