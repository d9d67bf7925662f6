// The generated JIS <-> Unicode tables (tools/gen_wabun_tables.py).
#pragma once
#include <cstdint>

namespace wabun {

struct ms_change {
    uint16_t jis;  // 7-bit pair, first byte high
    uint16_t ucs;
};

// Index (row - 1) * 94 + (cell - 1); 0 means no character.
extern const uint16_t jis_plane1_ucs[94 * 94];  // JIS X 0208 with rows 13 and 89-92
extern const uint16_t jis_plane2_ucs[94 * 94];  // JIS X 0212
extern const ms_change ms_changes[10];          // where the Microsoft mapping differs

// The Mac (CP10001) variant: its own first-plane cells, and the cells it
// writes some code points to.
struct mac_cell {
    uint16_t jis;  // 7-bit pair, first byte high
    uint16_t ucs;
};
extern const mac_cell mac_cells[43];
extern const mac_cell mac_moves[81];

}  // namespace wabun

namespace wabun {
// CP932 0xFA40..0xFC4B (188 trail bytes per lead) as the 7-bit pair of the
// first-plane twin; 0 for a code without a character.
extern const uint16_t cp932_ibm_jis[3 * 188];
}  // namespace wabun

namespace wabun {
struct x0213_composed {
    uint16_t jis;  // 7-bit pair of the cell
    uint16_t base, mark;
};
extern const uint32_t x0213_plane1_ucs[94 * 94];  // JIS X 0213 plane 1; composed cells are 0
extern const uint32_t x0213_plane2_ucs[94 * 94];  // plane 2 rows, JIS X 0212 in the others
extern const x0213_composed x0213_composed_cells[25];
extern const uint8_t x0213_plane2_sjis[94][2];    // Shift_JIS lead and upper-half flag; lead 0: none
}  // namespace wabun

namespace wabun {
// The width filter: by half-width code - 0x20 (0x20..0x60), the 7-bit JIS
// X 0208 pair of the full-width, voiced and semi-voiced forms (0: none);
// by row-1 cell - 0x20, the ASCII stand-in of a full-width symbol.
extern const uint16_t kana_full[65], kana_voiced[65], kana_semivoiced[65], kana_semivoiced_x0213[65];
extern const uint8_t fullwidth_ascii[96];
}  // namespace wabun

namespace wabun {
// Recomposition of UTF8-MAC input: the UTF-8 text of a composed character
// and of its decomposed form, NUL-padded, sorted by the decomposed bytes.
struct nfc_pair {
    unsigned char nfc[4], nfd[10];
};
extern const nfc_pair nfc_pairs[942];
}  // namespace wabun
