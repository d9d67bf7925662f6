// Shift_JIS and Windows-31J to and from UTF-8, by the tables alone.
#include "yamatob_tables.h"
#include "table_record.h"

namespace {

const kx_transcoder records[] = {
    KX_TABLE_RECORD(yamatob, "Shift_JIS", "UTF-8", yamatob_root_sjis_to_utf8, 2, 1),
    KX_TABLE_RECORD(yamatob, "Windows-31J", "UTF-8", yamatob_root_windows_31j_to_utf8, 2, 1),
    KX_TABLE_RECORD(yamatob, "UTF-8", "Shift_JIS", yamatob_root_utf8_to_sjis, 4, 2),
    KX_TABLE_RECORD(yamatob, "UTF-8", "Windows-31J", yamatob_root_utf8_to_windows_31j, 4, 2),
};

}  // namespace

extern "C" KX_EXPORT void Init_yamatob(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
