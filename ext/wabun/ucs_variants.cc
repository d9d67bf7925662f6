// Where the Microsoft mappings of Unicode to JIS differ from the tables'
// inverse, and the lossy mappings that no-best-fit-chars refuses.
#include <initializer_list>

#include "wabun_internal.h"
#include "wabun_tables.h"

namespace wabun {

namespace {

constexpr wchar REFUSED = -1;

// CP932's best fit of the Latin-1 letters and signs U+00A1..U+00FF: a
// single byte when below 0x80, else a first-plane pair; 0 keeps the table.
const uint16_t cp932_latin1[95] = {
    '!', 0, 0, 0, 0, '|', 0, 0, 'c', 'a', 0x2263, 0, '-', 'R', 0x2131,  // A1..AF
    0, 0, '2', '3', 0, 0x264C, 0, 0x2126, 0x2124, '1', 'o', 0x2264, 0, 0, 0, 0,  // B0..BF
    'A', 'A', 'A', 'A', 'A', 'A', 'A', 'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',  // C0..CF
    'D', 'N', 'O', 'O', 'O', 'O', 'O', 0, 'O', 'U', 'U', 'U', 'U', 'Y', 'T', 's',    // D0..DF
    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  // E0..EF
    'd', 'n', 'o', 'o', 'o', 'o', 'o', 0, 'o', 'u', 'u', 'u', 'u', 'y', 't', 'y',    // F0..FF
};

bool any_of(wchar u, std::initializer_list<wchar> list) {
    for (wchar v : list)
        if (u == v) return true;
    return false;
}
bool between(wchar u, wchar lo, wchar hi) { return u >= lo && u <= hi; }

// The code points from U+0080 to U+00FF whose mapping is a best fit under
// the current variant.
bool latin1_best_fit(wchar u) {
    bool c3_932 = between(u, 0xC0, 0xFF) && u != 0xD7 && u != 0xF7;
    switch (cfg().ms_ucs_map_f) {
    case UCS_MAP_CP932:
        return between(u, 0x80, 0xA3) || any_of(u, {0xA5, 0xA6, 0xB2, 0xB3, 0xB5}) || between(u, 0xA9, 0xAF) ||
               between(u, 0xB7, 0xBB) || c3_932;
    case UCS_MAP_CP10001: return any_of(u, {0xA2, 0xA3, 0xA5, 0xA6, 0xAC, 0xAF, 0xB8});
    default: break;
    }
    if (!cfg().cp932inv_f)
        return between(u, 0x80, 0xA1) || u == 0xA4 || between(u, 0xA9, 0xAF) || any_of(u, {0xB2, 0xB3, 0xB5}) ||
               between(u, 0xB7, 0xBF) || c3_932;
    if (cfg().ms_ucs_map_f == UCS_MAP_MS)
        return between(u, 0x80, 0xA0) || any_of(u, {0xA2, 0xA3, 0xA5, 0xA6, 0xB2, 0xB3, 0xB5, 0xB7, 0xB9}) ||
               between(u, 0xAB, 0xAD) || between(u, 0xBB, 0xBE);
    return false;
}

bool bmp_best_fit(wchar u) {
    switch (cfg().ms_ucs_map_f) {
    case UCS_MAP_CP932: return u == 0x3094;
    case UCS_MAP_MS: return any_of(u, {0x2014, 0x2016, 0x203E, 0x2212, 0x301C});
    case UCS_MAP_CP10001: return any_of(u, {0x3094, 0x30FB});
    default:
        return any_of(u, {0x2015, 0x2225, 0xFF0D}) || between(u, 0xFFE0, 0xFFE5) || (u == 0xFF5E && !cfg().cp932inv_f);
    }
}

wchar pair(int row, int cell) { return ((row + 0x20) << 8) | (cell + 0x20); }

// The Microsoft variants' own mappings: a 7-bit pair (bit 15 for the second
// plane), a byte below 0x100, REFUSED, or 0 for the table's.
wchar ms_override(wchar u) {
    if (cfg().ms_ucs_map_f == UCS_MAP_JIS || cfg().x0213_f) return 0;
    if (cfg().ms_ucs_map_f == UCS_MAP_CP10001) {
        if (any_of(u, {0x2014, 0x2016, 0x203E, 0x2211, 0x2212, 0x301C})) return REFUSED;
        if (u == 0x3094) return pair(5, 84);
        if (u == 0x00A0) return 0xA0;
        if (u == 0x00A9) return 0xFD;
        if (u == 0x2122) return 0xFE;
        for (const mac_cell &m : mac_moves)
            if (m.ucs == u) return m.jis;
    }
    if (cfg().ms_ucs_map_f == UCS_MAP_CP932) {
        if (any_of(u, {0x2014, 0x2016, 0x203E, 0x2212, 0x301C, 0x00A4, 0x00BF})) return REFUSED;
        if (u == 0x3094) return pair(5, 84);
        if (between(u, 0xA1, 0xFF) && cp932_latin1[u - 0xA1]) return cp932_latin1[u - 0xA1];
    }
    if (u == 0x00A6) return 0x8000 | pair(2, 35);
    if (u == 0x00A5) return 0x5C;
    if (u == 0x203E) return 0x7E;
    if (u == 0xFF5E) return pair(1, 33);
    return 0;
}

}  // namespace

int ucs_variant(wchar u, wchar *p2, wchar *p1) {
    if (cfg().no_best_fit_chars_f && (u < 0x100 ? latin1_best_fit(u) : bmp_best_fit(u))) return -1;
    wchar v = ms_override(u);
    if (v == REFUSED) return -1;
    if (!v) return 0;
    *p2 = (v & 0x8000) ? G3_PREFIX | ((v >> 8) & 0x7F) : v >> 8;
    *p1 = v & 0xFF;
    return 1;
}

}  // namespace wabun
