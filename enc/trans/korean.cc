// EUC-KR and CP949 to and from UTF-8, by the tables alone.
#include "korean_tables.h"
#include "table_record.h"

namespace {

const kx_transcoder records[] = {
    KX_TABLE_ENCODER(korean, "EUC-KR", korean_root_utf8_to_euc_kr),
    KX_TABLE_DECODER(korean, "EUC-KR", korean_root_euc_kr_to_utf8),
    KX_TABLE_ENCODER(korean, "CP949", korean_root_utf8_to_cp949),
    KX_TABLE_DECODER(korean, "CP949", korean_root_cp949_to_utf8),
};

}  // namespace

extern "C" KX_EXPORT void Init_korean(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
