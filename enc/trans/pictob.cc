// KDDI's Shift_JIS form to and from its UTF-8 form: Windows-31J with the
// carrier's emoji codes, by the tables alone.
#include "pictob_tables.h"
#include "table_record.h"

namespace {

const kx_transcoder records[] = {
    KX_TABLE_RECORD(pictob, "SJIS-KDDI", "UTF8-KDDI", pictob_root_sjis_kddi_to_utf8, 2, 1),
    KX_TABLE_RECORD(pictob, "UTF8-KDDI", "SJIS-KDDI", pictob_root_utf8_to_sjis_kddi, 4, 2),
};

}  // namespace

extern "C" KX_EXPORT void Init_pictob(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
