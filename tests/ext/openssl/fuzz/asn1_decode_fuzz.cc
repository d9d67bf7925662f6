// libFuzzer target for the ASN.1 decoder: decodes each input as a series of
// values, encodes every value it got back and decodes that again.  Malformed
// input may raise ASN1Error, TypeError (a time text the library refuses) or
// the stack error; anything else, a crash, a sanitizer report or a written
// encoding that the decoder refuses is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "fuzz_stack.h"
#include "kestrin.h"

namespace {

VALUE mASN1, eASN1Error;
ID id_decode_all, id_to_der;

struct Input {
    const uint8_t *data;
    size_t size;
};

VALUE decode_all(VALUE der) { return kx_funcall(mASN1, id_decode_all, 1, der); }
VALUE to_der(VALUE value) { return kx_funcall(value, id_to_der, 0); }

VALUE decode_input(VALUE arg) {
    auto *in = reinterpret_cast<Input *>(arg);
    return decode_all(kx_str_new(reinterpret_cast<const char *>(in->data), static_cast<long>(in->size)));
}

// The exception of a failed call, cleared; Qnil when it succeeded.
VALUE failure(int state) {
    if (!state) return Qnil;
    VALUE err = kx_errinfo();
    kx_set_errinfo(Qnil);
    return err;
}

bool expected_refusal(VALUE err) {
    for (VALUE klass : {eASN1Error, kx_eTypeError, kx_eSysStackError})
        if (KTEST(kx_obj_is_kind_of(err, klass))) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kxt::fuzz_init_host();
    kx_require("openssl");
    id_decode_all = kx_intern("decode_all");
    id_to_der = kx_intern("to_der");
    mASN1 = kx_path_to_class(kx_str_new_cstr("OpenSSL::ASN1"));
    eASN1Error = kx_path_to_class(kx_str_new_cstr("OpenSSL::ASN1::ASN1Error"));
    kx_gc_register_mark_object(mASN1);
    kx_gc_register_mark_object(eASN1Error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    int state = 0;
    VALUE values = kx_protect(decode_input, reinterpret_cast<VALUE>(&in), &state);
    if (VALUE err = failure(state); !NIL_P(err)) {
        if (!expected_refusal(err)) std::abort();
        return 0;
    }
    for (long i = 0; i < KARRAY_LEN(values); i++) {
        // Some decoded values have no encoding (a time outside UTCTime's
        // years, a Constructive without a primitive first element): to_der
        // may refuse them.  What it does write must decode.
        VALUE der = kx_protect(to_der, kx_ary_entry(values, i), &state);
        if (!NIL_P(failure(state))) continue;
        kx_protect(decode_all, der, &state);
        if (!NIL_P(failure(state))) std::abort();
    }
    KB_GC_GUARD(values);
    return 0;
}
