// Shift_JIS and Windows-31J to and from UTF-8, by the tables alone.
#include "trans_record.h"
#include "yamatob_tables.h"

namespace {

kx_transcoder record(const char *src, const char *dst, unsigned root, int max_in, int max_out) {
    return KX_TRANSCODER_TABLES(yamatob, src, dst, root, 1, max_in, max_out, asciicompat_converter);
}

const kx_transcoder records[] = {
    record("Shift_JIS", "UTF-8", yamatob_root_sjis_to_utf8, 2, 1),
    record("Windows-31J", "UTF-8", yamatob_root_windows_31j_to_utf8, 2, 1),
    record("UTF-8", "Shift_JIS", yamatob_root_utf8_to_sjis, 4, 2),
    record("UTF-8", "Windows-31J", yamatob_root_utf8_to_windows_31j, 4, 2),
};

}  // namespace

extern "C" KX_EXPORT void Init_yamatob(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
