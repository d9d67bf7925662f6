// SoftBank's Shift_JIS form to and from its UTF-8 form: Windows-31J with the
// carrier's emoji codes, by the tables alone.
#include "pictoc_tables.h"
#include "table_record.h"

namespace {

const kx_transcoder records[] = {
    KX_TABLE_RECORD(pictoc, "SJIS-SoftBank", "UTF8-SoftBank", pictoc_root_sjis_softbank_to_utf8, 2, 1),
    KX_TABLE_RECORD(pictoc, "UTF8-SoftBank", "SJIS-SoftBank", pictoc_root_utf8_to_sjis_softbank, 4, 2),
};

}  // namespace

extern "C" KX_EXPORT void Init_pictoc(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
