// The carriers' UTF-8 forms of their emoji to and from one another and
// standard UTF-8, by the tables alone: every other character is copied.
#include "emoji_tables.h"
#include "table_record.h"

namespace {

// Lists a one-way conversion for each ordered pair of the four encoding names, twelve in all, each
// with its own root into the shared tables. The two directions of a pair are separate entries, so
// a change to one leaves the other as it was. Init_emoji hands the entries over in array order.
const kx_transcoder records[] = {
    KX_TABLE_RECORD(emoji, "UTF8-DoCoMo", "UTF8-KDDI", emoji_root_docomo_to_kddi, 4, 6),
    KX_TABLE_RECORD(emoji, "UTF8-DoCoMo", "UTF8-SoftBank", emoji_root_docomo_to_softbank, 4, 6),
    KX_TABLE_RECORD(emoji, "UTF8-DoCoMo", "UTF-8", emoji_root_docomo_to_utf8, 4, 4),
    KX_TABLE_RECORD(emoji, "UTF8-KDDI", "UTF8-DoCoMo", emoji_root_kddi_to_docomo, 4, 6),
    KX_TABLE_RECORD(emoji, "UTF8-KDDI", "UTF8-SoftBank", emoji_root_kddi_to_softbank, 4, 6),
    KX_TABLE_RECORD(emoji, "UTF8-KDDI", "UTF-8", emoji_root_kddi_to_utf8, 4, 8),
    KX_TABLE_RECORD(emoji, "UTF8-SoftBank", "UTF8-DoCoMo", emoji_root_softbank_to_docomo, 4, 6),
    KX_TABLE_RECORD(emoji, "UTF8-SoftBank", "UTF8-KDDI", emoji_root_softbank_to_kddi, 4, 3),
    KX_TABLE_RECORD(emoji, "UTF8-SoftBank", "UTF-8", emoji_root_softbank_to_utf8, 4, 8),
    KX_TABLE_RECORD(emoji, "UTF-8", "UTF8-DoCoMo", emoji_root_utf8_to_docomo, 4, 6),
    KX_TABLE_RECORD(emoji, "UTF-8", "UTF8-KDDI", emoji_root_utf8_to_kddi, 4, 6),
    KX_TABLE_RECORD(emoji, "UTF-8", "UTF8-SoftBank", emoji_root_utf8_to_softbank, 4, 6),
};

}  // namespace

extern "C" KX_EXPORT void Init_emoji(void) {
    // The loop variable must stay a reference: a copy would pass the address of a local that ends
    // with each pass.
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
