// UTF-16BE: UTF-16, most significant byte of each unit first.
#include "wide_unicode.h"

namespace {

constinit OnigEncodingType encoding_UTF_16BE =
    wide_unicode::record<wide_unicode::Utf16, wide_unicode::Order::Big>("UTF-16BE");

}  // namespace

extern "C" KX_EXPORT void Init_utf_16be(void) { kx_enc_register(encoding_UTF_16BE.name, &encoding_UTF_16BE); }
