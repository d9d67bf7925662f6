// UTF-16LE: UTF-16, least significant byte of each unit first.
#include "wide_unicode.h"

namespace {

constinit OnigEncodingType encoding_UTF_16LE =
    wide_unicode::record<wide_unicode::Utf16, wide_unicode::Order::Little>("UTF-16LE");

}  // namespace

extern "C" KX_EXPORT void Init_utf_16le(void) { kx_enc_register(encoding_UTF_16LE.name, &encoding_UTF_16LE); }
