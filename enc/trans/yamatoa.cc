// The EUC-JP family to and from UTF-8: EUC-JP, eucJP-ms, CP51932 and
// EUC-JP-2004, by the tables alone.
#include "yamatoa_tables.h"
#include "table_record.h"

namespace {

// Lists four decoders and four encoders that differ only in trie root and length limits, with no
// state or conversion functions. CP51932 has the limit of two bytes per character on its EUC side,
// where the others have three.
const kx_transcoder records[] = {
    KX_TABLE_RECORD(yamatoa, "EUC-JP", "UTF-8", yamatoa_root_eucjp_to_utf8, 3, 1),
    KX_TABLE_RECORD(yamatoa, "eucJP-ms", "UTF-8", yamatoa_root_eucjp_ms_to_utf8, 3, 1),
    KX_TABLE_RECORD(yamatoa, "CP51932", "UTF-8", yamatoa_root_cp51932_to_utf8, 2, 1),
    KX_TABLE_RECORD(yamatoa, "EUC-JP-2004", "UTF-8", yamatoa_root_eucjp_2004_to_utf8, 3, 1),
    KX_TABLE_RECORD(yamatoa, "UTF-8", "EUC-JP", yamatoa_root_utf8_to_eucjp, 4, 3),
    KX_TABLE_RECORD(yamatoa, "UTF-8", "eucJP-ms", yamatoa_root_utf8_to_eucjp_ms, 4, 3),
    KX_TABLE_RECORD(yamatoa, "UTF-8", "CP51932", yamatoa_root_utf8_to_cp51932, 4, 2),
    KX_TABLE_RECORD(yamatoa, "UTF-8", "EUC-JP-2004", yamatoa_root_utf8_to_eucjp_2004, 4, 3),
};

}  // namespace

// Hands the engine pointers into the array, so the records must stay in static storage.
extern "C" KX_EXPORT void Init_yamatoa(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
