// The EUC-JP family to and from UTF-8: EUC-JP, eucJP-ms, CP51932 and
// EUC-JP-2004, by the tables alone.
#include "trans_record.h"
#include "yamatoa_tables.h"

namespace {

kx_transcoder record(const char *src, const char *dst, unsigned root, int max_in, int max_out) {
    return KX_TRANSCODER_TABLES(yamatoa, src, dst, root, 1, max_in, max_out, asciicompat_converter);
}

const kx_transcoder records[] = {
    record("EUC-JP", "UTF-8", yamatoa_root_eucjp_to_utf8, 3, 1),
    record("eucJP-ms", "UTF-8", yamatoa_root_eucjp_ms_to_utf8, 3, 1),
    record("CP51932", "UTF-8", yamatoa_root_cp51932_to_utf8, 2, 1),
    record("EUC-JP-2004", "UTF-8", yamatoa_root_eucjp_2004_to_utf8, 3, 1),
    record("UTF-8", "EUC-JP", yamatoa_root_utf8_to_eucjp, 4, 3),
    record("UTF-8", "eucJP-ms", yamatoa_root_utf8_to_eucjp_ms, 4, 3),
    record("UTF-8", "CP51932", yamatoa_root_utf8_to_cp51932, 4, 2),
    record("UTF-8", "EUC-JP-2004", yamatoa_root_utf8_to_eucjp_2004, 4, 3),
};

}  // namespace

extern "C" KX_EXPORT void Init_yamatoa(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
