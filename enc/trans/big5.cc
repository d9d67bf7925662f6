// Big5 and its variants to and from UTF-8: Big5, CP950, Big5-HKSCS, CP951
// and Big5-UAO, by the tables alone.
#include "big5_tables.h"
#include "table_record.h"

namespace {

const kx_transcoder records[] = {
    KX_TABLE_DECODER(big5, "Big5", big5_root_big5_to_utf8),
    KX_TABLE_ENCODER(big5, "Big5", big5_root_utf8_to_big5),
    KX_TABLE_DECODER(big5, "CP950", big5_root_cp950_to_utf8),
    KX_TABLE_ENCODER(big5, "CP950", big5_root_utf8_to_cp950),
    KX_TABLE_DECODER(big5, "Big5-HKSCS", big5_root_big5_hkscs_to_utf8),
    KX_TABLE_ENCODER(big5, "Big5-HKSCS", big5_root_utf8_to_big5_hkscs),
    KX_TABLE_DECODER(big5, "CP951", big5_root_cp951_to_utf8),
    KX_TABLE_ENCODER(big5, "CP951", big5_root_utf8_to_cp951),
    KX_TABLE_DECODER(big5, "Big5-UAO", big5_root_big5_uao_to_utf8),
    KX_TABLE_ENCODER(big5, "Big5-UAO", big5_root_utf8_to_big5_uao),
};

}  // namespace

extern "C" KX_EXPORT void Init_big5(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
