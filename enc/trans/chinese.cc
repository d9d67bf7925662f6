// GB2312 and GB12345 to and from UTF-8, by the tables alone.
#include "chinese_tables.h"
#include "table_record.h"

namespace {

const kx_transcoder records[] = {
    KX_TABLE_DECODER(chinese, "GB2312", chinese_root_gb2312_to_utf8),
    KX_TABLE_DECODER(chinese, "GB12345", chinese_root_gb12345_to_utf8),
    KX_TABLE_ENCODER(chinese, "GB2312", chinese_root_utf8_to_gb2312),
    KX_TABLE_ENCODER(chinese, "GB12345", chinese_root_utf8_to_gb12345),
};

}  // namespace

extern "C" KX_EXPORT void Init_chinese(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
