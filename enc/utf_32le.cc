// UTF-32LE: UTF-32, least significant byte first.
#include "wide_unicode.h"

namespace {

constinit OnigEncodingType encoding_UTF_32LE =
    wide_unicode::record<wide_unicode::Utf32, wide_unicode::Order::Little>("UTF-32LE");

}  // namespace

extern "C" KX_EXPORT void Init_utf_32le(void) { kx_enc_register(encoding_UTF_32LE.name, &encoding_UTF_32LE); }
