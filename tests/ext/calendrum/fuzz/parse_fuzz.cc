// libFuzzer target for the dates' text parsers: each input is read by the
// free-form parser and the strict ones, and split at its first newline into
// a text and a format for strptime, as text of two encodings.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "kestrin.h"
#include "fuzz_stack.h"

namespace {

VALUE date_class;

struct Input {
    const uint8_t *data;
    size_t size;
    const char *encoding;
};

VALUE text_of(const uint8_t *p, size_t n, const char *encoding) {
    VALUE s = kx_str_new(reinterpret_cast<const char *>(p), (long)n);
    kx_enc_associate_index(s, kx_enc_find_index(encoding));
    return s;
}

VALUE parse_all(VALUE arg) {
    auto *in = reinterpret_cast<Input *>(arg);
    VALUE text = text_of(in->data, in->size, in->encoding);
    kx_funcall(date_class, kx_intern("_parse"), 1, text);
    kx_funcall(date_class, kx_intern("_parse"), 2, text, Qfalse);
    for (const char *name : {"_iso8601", "_rfc3339", "_xmlschema", "_rfc2822", "_httpdate", "_jisx0301"})
        kx_funcall(date_class, kx_intern(name), 1, text);
    const void *nl = std::memchr(in->data, '\n', in->size);
    size_t cut = nl ? (size_t)(static_cast<const uint8_t *>(nl) - in->data) : in->size;
    VALUE str = text_of(in->data, cut, in->encoding);
    VALUE fmt = text_of(in->data + (nl ? cut + 1 : cut), in->size - (nl ? cut + 1 : cut), in->encoding);
    kx_funcall(date_class, kx_intern("_strptime"), 2, str, fmt);
    return Qnil;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kxt::fuzz_init_host();
    kx_require("calendrum");
    date_class = kx_eval_string("Date");
    kx_gc_register_mark_object(date_class);
    return 0;
}

// The parsers never raise on text; a raise, a crash, a hang or a sanitizer
// report is a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (const char *encoding : {"UTF-8", "ASCII-8BIT"}) {
        Input in{data, size, encoding};
        int status = 0;
        kx_protect(parse_all, reinterpret_cast<VALUE>(&in), &status);
        if (status) __builtin_trap();
    }
    return 0;
}
