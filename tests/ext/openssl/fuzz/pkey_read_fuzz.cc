// libFuzzer target for key parsing: reads each input with PKey.read, with
// and without a pass phrase, and with the RSA, DSA and DH constructors,
// then writes back whatever key it read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "kestrin.h"
#include "kestrin/internal/startup.h"
#include "fuzz_stack.h"

namespace {

VALUE mPKey, readers[4], pass;
ID id_read, id_new, id_to_der, id_params;

struct Input {
    VALUE data;
    VALUE reader;  // nil: PKey.read
    VALUE pass;
};

VALUE read_once(VALUE arg) {
    auto *in = reinterpret_cast<Input *>(arg);
    VALUE key = NIL_P(in->reader) ? kx_funcall(mPKey, id_read, 2, in->data, in->pass)
                                  : kx_funcall(in->reader, id_new, 2, in->data, in->pass);
    kx_funcall(key, id_to_der, 0);
    return kx_funcall(key, id_params, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // No system policy, and no terminal prompt for encrypted keys.
    setenv("OPENSSL_CONF", "/dev/null", 1);
    kxt::fuzz_init_host();
    kx_require("openssl");
    id_read = kx_intern("read");
    id_new = kx_intern("new");
    id_to_der = kx_intern("to_der");
    id_params = kx_intern("params");
    mPKey = kx_path_to_class(kx_str_new_cstr("OpenSSL::PKey"));
    readers[0] = Qnil;
    readers[1] = kx_path_to_class(kx_str_new_cstr("OpenSSL::PKey::RSA"));
    readers[2] = kx_path_to_class(kx_str_new_cstr("OpenSSL::PKey::DSA"));
    readers[3] = kx_path_to_class(kx_str_new_cstr("OpenSSL::PKey::DH"));
    pass = kx_str_new_cstr("fuzz pass phrase");
    kx_gc_register_mark_object(pass);
    return 0;
}

// Parse failures and refused keys raise; only crashes and sanitizer
// reports are findings.  DH takes no pass phrase, so it gets nil.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    VALUE str = kx_str_new(reinterpret_cast<const char *>(data), static_cast<long>(size));
    for (VALUE reader : readers) {
        for (VALUE phrase : {Qnil, pass}) {
            if (reader == readers[3] && !NIL_P(phrase)) continue;
            Input in{str, reader, phrase};
            int status = 0;
            kx_protect(read_once, reinterpret_cast<VALUE>(&in), &status);
            kx_set_errinfo(Qnil);
        }
    }
    KB_GC_GUARD(str);
    return 0;
}
