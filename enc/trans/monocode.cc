// Single-byte character sets to and from UTF-8: tables only, no state.
#include "monocode_tables.h"
#include "trans_record.h"

namespace {

#define MONOCODE_RECORDS(name, id)                                                                         \
    KX_TRANSCODER_TABLES(monocode, name, "UTF-8", monocode_root_##id##_to_utf8, 1, 1, 1, asciicompat_converter), \
        KX_TRANSCODER_TABLES(monocode, "UTF-8", name, monocode_root_utf8_to_##id, 1, 4, 1, asciicompat_converter),
kx_transcoder records[] = {MONOCODE_SETS(MONOCODE_RECORDS)};
#undef MONOCODE_RECORDS

}  // namespace

extern "C" KX_EXPORT void Init_monocode(void) {
    for (kx_transcoder &tr : records) {
        // Its Hebrew presentation forms write up to three bytes.
        if (st_strcasecmp(tr.dst_encoding, "WINDOWS-1255") == 0) tr.max_output = 3;
        kx_register_transcoder(&tr);
    }
}
