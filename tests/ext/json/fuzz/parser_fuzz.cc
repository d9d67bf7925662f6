// libFuzzer target for the JSON parser: parses each input strictly and in
// quirks mode with NaN allowed and no nesting limit, as UTF-8 and as a
// binary String whose encoding is sniffed, and generates what it parsed.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "kestrin.h"
#include "kestrin/internal/startup.h"
#include "fuzz_stack.h"

namespace {

VALUE parser_class, state, strict_opts, quirks_opts;
ID id_new, id_parse, id_generate;

struct Input {
    const uint8_t *data;
    size_t size;
    const char *encoding;
    VALUE opts;
};

VALUE parse_once(VALUE arg) {
    auto *in = reinterpret_cast<Input *>(arg);
    VALUE str = kx_str_new(reinterpret_cast<const char *>(in->data), (long)in->size);
    kx_enc_associate_index(str, kx_enc_find_index(in->encoding));
    VALUE value = kx_funcall(kx_funcall(parser_class, id_new, 2, str, in->opts), id_parse, 0);
    return kx_funcall(state, id_generate, 1, value);
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kxt::fuzz_init_host();
    kx_require("json");
    id_new = kx_intern("new");
    id_parse = kx_intern("parse");
    id_generate = kx_intern("generate");
    parser_class = kx_path_to_class(kx_str_new_cstr("JSON::Ext::Parser"));
    strict_opts = kx_eval_string("{max_nesting: false}");
    quirks_opts = kx_eval_string("{quirks_mode: true, allow_nan: true, max_nesting: false}");
    state = kx_eval_string("JSON::State.new(quirks_mode: true, allow_nan: true, max_nesting: false)");
    for (VALUE v : {parser_class, strict_opts, quirks_opts, state}) kx_gc_register_mark_object(v);
    return 0;
}

// Syntax errors, the stack error and conversion errors all raise; only
// crashes and sanitizer reports are findings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (const char *encoding : {"UTF-8", "ASCII-8BIT"}) {
        for (VALUE opts : {strict_opts, quirks_opts}) {
            Input in{data, size, encoding, opts};
            int status = 0;
            kx_protect(parse_once, reinterpret_cast<VALUE>(&in), &status);
            kx_set_errinfo(Qnil);
        }
    }
    return 0;
}
