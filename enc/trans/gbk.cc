// GBK to and from UTF-8, by the tables alone.
#include "gbk_tables.h"
#include "table_record.h"

namespace {

const kx_transcoder records[] = {
    KX_TABLE_DECODER(gbk, "GBK", gbk_root_gbk_to_utf8),
    KX_TABLE_ENCODER(gbk, "GBK", gbk_root_utf8_to_gbk),
};

}  // namespace

extern "C" KX_EXPORT void Init_gbk(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
