// psych_bench MODE FILE: parses FILE's YAML with a native handler that counts
// the events (MODE parse), or copies every event into an emitter writing to
// a native sink that counts the bytes (MODE emit); MODE start only starts
// the interpreter and reads the file.  Prints the count and the seconds the
// work took.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kestrin.h"
#include "kestrin/internal/startup.h"

namespace {

long counted;

VALUE count_event(int, const VALUE *, VALUE) {
    ++counted;
    return Qnil;
}

VALUE forward_event(int argc, const VALUE *argv, VALUE self) {
    return kx_funcall2(kx_iv_get(self, "@emitter"), kx_frame_this_func(), argc, argv);
}

VALUE count_write(VALUE, VALUE str) {
    counted += KSTRING_LEN(str);
    return LONG2NUM(KSTRING_LEN(str));
}

const char *const kEvents[] = {"start_stream", "end_stream", "start_document", "end_document",
                               "alias", "scalar", "start_sequence", "end_sequence",
                               "start_mapping", "end_mapping"};

VALUE handler_class(const char *name, kx_method_func_t fn) {
    VALUE klass = kx_define_class(name, kx_cObject);
    for (const char *event : kEvents) kx_define_method(klass, event, fn, -1);
    return klass;
}

}  // namespace

int main(int argc, char **argv) {
    VALUE stack_base;
    kestrin_init_stack(&stack_base);
    kestrin_init();
    if (argc != 3) {
        std::fprintf(stderr, "usage: psych_bench start|parse|emit FILE\n");
        return 2;
    }
    std::string mode = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    kx_require("psych");
    VALUE input = kx_str_new(text.data(), (long)text.size());
    kx_enc_associate_index(input, kx_enc_to_index(kx_utf8_encoding()));
    VALUE parser = kx_class_new_instance(0, nullptr, kx_path_to_class(kx_str_new_cstr("Psych::Parser")));
    VALUE handler;
    if (mode == "emit") {
        VALUE sink = kx_obj_alloc(kx_cObject);
        kx_define_singleton_method(sink, "write", KX_METHOD_FUNC(count_write), 1);
        VALUE emitter = kx_class_new_instance(1, &sink, kx_path_to_class(kx_str_new_cstr("Psych::Emitter")));
        handler = kx_class_new_instance(0, nullptr, handler_class("Forwarder", KX_METHOD_FUNC(forward_event)));
        kx_iv_set(handler, "@emitter", emitter);
    } else {
        handler = kx_class_new_instance(0, nullptr, handler_class("Counter", KX_METHOD_FUNC(count_event)));
    }
    kx_iv_set(parser, "@handler", handler);
    auto start = std::chrono::steady_clock::now();
    if (mode != "start") kx_funcall(parser, kx_intern("parse"), 1, input);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%ld %.6f\n", counted, took.count());
    KB_GC_GUARD(input);
    return 0;
}
