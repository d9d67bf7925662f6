// UTF-32BE: UTF-32, most significant byte first.
#include "wide_unicode.h"

namespace {

constinit OnigEncodingType encoding_UTF_32BE =
    wide_unicode::record<wide_unicode::Utf32, wide_unicode::Order::Big>("UTF-32BE");

}  // namespace

extern "C" KX_EXPORT void Init_utf_32be(void) { kx_enc_register(encoding_UTF_32BE.name, &encoding_UTF_32BE); }
