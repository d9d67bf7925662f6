// DoCoMo's Shift_JIS form to and from its UTF-8 form: Windows-31J with the
// carrier's emoji codes, by the tables alone.
#include "trans_record.h"
#include "pictoa_tables.h"

namespace {

const kx_transcoder records[] = {
    KX_TRANSCODER_TABLES(pictoa, "SJIS-DOCOMO", "UTF8-DOCOMO", pictoa_root_sjis_docomo_to_utf8, 1, 2, 1, asciicompat_converter),
    KX_TRANSCODER_TABLES(pictoa, "UTF8-DOCOMO", "SJIS-DOCOMO", pictoa_root_utf8_to_sjis_docomo, 1, 4, 2, asciicompat_converter),
};

}  // namespace

extern "C" KX_EXPORT void Init_pictoa(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
