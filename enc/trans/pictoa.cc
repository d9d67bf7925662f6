// DoCoMo's Shift_JIS form to and from its UTF-8 form: Windows-31J with the
// carrier's emoji codes, by the tables alone.
#include "pictoa_tables.h"
#include "table_record.h"

namespace {

const kx_transcoder records[] = {
    KX_TABLE_RECORD(pictoa, "SJIS-DOCOMO", "UTF8-DOCOMO", pictoa_root_sjis_docomo_to_utf8, 2, 1),
    KX_TABLE_RECORD(pictoa, "UTF8-DOCOMO", "SJIS-DOCOMO", pictoa_root_utf8_to_sjis_docomo, 4, 2),
};

}  // namespace

extern "C" KX_EXPORT void Init_pictoa(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
