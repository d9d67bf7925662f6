// libFuzzer target for the dates' strftime engine: each input is a format,
// expanded for dates of both record kinds, offsets, fractions beyond the
// nanosecond and years beyond a machine word, as text of two encodings.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "kestrin.h"
#include "fuzz_stack.h"

namespace {

VALUE dates;
ID id_strftime;

struct Input {
    const uint8_t *data;
    size_t size;
    const char *encoding;
};

VALUE expand_all(VALUE arg) {
    auto *in = reinterpret_cast<Input *>(arg);
    VALUE fmt = kx_str_new(reinterpret_cast<const char *>(in->data), (long)in->size);
    kx_enc_associate_index(fmt, kx_enc_find_index(in->encoding));
    for (long i = 0; i < KARRAY_LEN(dates); i++) kx_funcall(KARRAY_PTR(dates)[i], id_strftime, 1, fmt);
    return Qnil;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kxt::fuzz_init_host();
    kx_require("calendrum");
    id_strftime = kx_intern("strftime");
    dates = kx_eval_string(
        "[Date.new(2001, 2, 3), DateTime.new(2001, 2, 3, 4, 5, Rational(13, 2), '-05:30'), "
        "Date.new(-10 ** 25, 12, 31) + Rational(1, 3 * 10 ** 9 * 86400), "
        "DateTime.new(1582, 10, 4, 23, 59, 59, '+14:00', Date::ENGLAND), Date.jd(-1)]");
    kx_gc_register_mark_object(dates);
    return 0;
}

// Formats that cannot fit raise the range error; only crashes, hangs and
// sanitizer reports are findings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (const char *encoding : {"UTF-8", "ASCII-8BIT"}) {
        Input in{data, size, encoding};
        int status = 0;
        kx_protect(expand_all, reinterpret_cast<VALUE>(&in), &status);
        kx_set_errinfo(Qnil);
    }
    return 0;
}
