// The carriers' UTF-8 forms of their emoji to and from one another and
// standard UTF-8, by the tables alone: every other character is copied.
#include "trans_record.h"
#include "emoji_tables.h"

namespace {

kx_transcoder record(const char *src, const char *dst, unsigned root, int max_out) {
    return KX_TRANSCODER_TABLES(emoji, src, dst, root, 1, 4, max_out, asciicompat_converter);
}

const kx_transcoder records[] = {
    record("UTF8-DoCoMo", "UTF8-KDDI", emoji_root_docomo_to_kddi, 6),
    record("UTF8-DoCoMo", "UTF8-SoftBank", emoji_root_docomo_to_softbank, 6),
    record("UTF8-DoCoMo", "UTF-8", emoji_root_docomo_to_utf8, 4),
    record("UTF8-KDDI", "UTF8-DoCoMo", emoji_root_kddi_to_docomo, 6),
    record("UTF8-KDDI", "UTF8-SoftBank", emoji_root_kddi_to_softbank, 6),
    record("UTF8-KDDI", "UTF-8", emoji_root_kddi_to_utf8, 8),
    record("UTF8-SoftBank", "UTF8-DoCoMo", emoji_root_softbank_to_docomo, 6),
    record("UTF8-SoftBank", "UTF8-KDDI", emoji_root_softbank_to_kddi, 3),
    record("UTF8-SoftBank", "UTF-8", emoji_root_softbank_to_utf8, 8),
    record("UTF-8", "UTF8-DoCoMo", emoji_root_utf8_to_docomo, 6),
    record("UTF-8", "UTF8-KDDI", emoji_root_utf8_to_kddi, 6),
    record("UTF-8", "UTF8-SoftBank", emoji_root_utf8_to_softbank, 6),
};

}  // namespace

extern "C" KX_EXPORT void Init_emoji(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
