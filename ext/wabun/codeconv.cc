// JIS pairs <-> Shift_JIS bytes and Unicode.  Every table index is checked
// against the table's bounds first; a pair outside them has no character.
#include <algorithm>
#include <utility>
#include <vector>

#include "direct_out.h"
#include "wabun_internal.h"
#include "wabun_tables.h"

namespace wabun {

namespace {

bool in94(wchar c) { return c >= 0x21 && c <= 0x7E; }

wchar plane1(wchar c2, wchar c1) {
    wchar u = jis_plane1_ucs[(c2 - 0x21) * 94 + (c1 - 0x21)];
    if (cfg().ms_ucs_map_f == UCS_MAP_CP10001 && (c2 == 0x2C || c2 == 0x2D)) {
        wchar key = (c2 << 8) | c1;
        for (const mac_cell &m : mac_cells)
            if (m.jis == key) return m.ucs;
    }
    if (u && cfg().ms_ucs_map_f != UCS_MAP_JIS) {
        wchar key = (c2 << 8) | c1;
        for (const ms_change &m : ms_changes)
            if (m.jis == key) return m.ucs;
    }
    return u;
}

// Unicode (BMP) -> 7-bit pair, first byte high; G3 pairs carry 0x8000.
// One table for the JIS mapping and one for the Microsoft ones.
uint16_t inverse_jis[0x10000], inverse_ms[0x10000];

void fill_inverse() {
    auto put = [](uint16_t *t, wchar u, uint16_t v) {
        if (u && !t[u]) t[u] = v;
    };
    // The extension rows 9-12, 14, 15, 85 and 13-94 are decode-only.
    auto rows = [&](uint16_t *t, int from, int to) {
        for (int r = from; r <= to; r++)
            for (int c = 0; c < 94; c++)
                if (!(r >= 8 && r <= 11) && r != 13 && r != 14 && r != 84 && !(r == 12 && c == 93))
                    put(t, jis_plane1_ucs[r * 94 + c], static_cast<uint16_t>(((r + 0x21) << 8) | (c + 0x21)));
    };
    auto plane2 = [&](uint16_t *t) {
        for (int i = 0; i < 94 * 94; i++)
            put(t, jis_plane2_ucs[i], static_cast<uint16_t>(0x8000 | ((i / 94 + 0x21) << 8) | (i % 94 + 0x21)));
    };
    for (uint16_t *t : {inverse_jis, inverse_ms}) {
        if (t == inverse_ms)
            for (const ms_change &m : ms_changes)
                if ((m.jis >> 8) < 0x79) put(t, m.ucs, m.jis);  // rows 89-92 come last
        rows(t, 0, 11);
        rows(t, 13, 83);
        rows(t, 12, 12);
        plane2(t);
        rows(t, 88, 91);
    }
    put(inverse_jis, 0x00A6, 0x8000 | 0x2243);  // 2-35 decodes as U+FFE4
}

// JIS X 0213: the BMP in an array, the rest in a sorted list.
uint16_t inverse_x0213[0x10000];
std::vector<std::pair<uint32_t, uint16_t>> inverse_x0213_wide;

void fill_inverse_x0213() {
    auto put = [](uint32_t u, uint16_t v) {
        if (!u) return;
        if (u < 0x10000) {
            if (!inverse_x0213[u]) inverse_x0213[u] = v;
        } else {
            inverse_x0213_wide.emplace_back(u, v);
        }
    };
    for (int i = 0; i < 94 * 94; i++)
        put(x0213_plane1_ucs[i], static_cast<uint16_t>(((i / 94 + 0x21) << 8) | (i % 94 + 0x21)));
    for (int i = 0; i < 94 * 94; i++)
        if (x0213_plane2_sjis[i / 94][0])
            put(x0213_plane2_ucs[i], static_cast<uint16_t>(0x8000 | ((i / 94 + 0x21) << 8) | (i % 94 + 0x21)));
    std::stable_sort(inverse_x0213_wide.begin(), inverse_x0213_wide.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
}

uint16_t x0213_lookup(wchar u) {
    static const bool filled = (fill_inverse_x0213(), true);  // once, under the interpreter lock
    (void)filled;
    if (u < 0x10000) return inverse_x0213[u];
    auto it = std::lower_bound(inverse_x0213_wide.begin(), inverse_x0213_wide.end(), static_cast<uint32_t>(u),
                               [](const auto &a, uint32_t key) { return a.first < key; });
    return it != inverse_x0213_wide.end() && it->first == static_cast<uint32_t>(u) ? it->second : 0;
}

// CP932's character at a first-plane cell.
wchar cp932_ucs(wchar c2, wchar c1) {
    wchar key = (c2 << 8) | c1;
    for (const ms_change &m : ms_changes)
        if (m.jis == key) return m.ucs;
    return jis_plane1_ucs[(c2 - 0x21) * 94 + (c1 - 0x21)];
}

// CP932's IBM extension characters by code point, with their IBM code and
// the pair that code reads as while the IBM codes are in force: the JIS
// X 0212 cell of the character, its cell in the IBM area of the second
// plane, or for the two that JIS X 0208 has, their X 0208 cell.
struct ibm_char {
    wchar ucs;
    uint16_t sjis, jis;
};
std::vector<ibm_char> ibm_chars;

void fill_ibm_chars() {
    std::vector<uint16_t> plane2_cell(0x10000);
    for (int i = 94 * 94 - 1; i >= 0; i--)
        if (jis_plane2_ucs[i]) plane2_cell[jis_plane2_ucs[i]] = static_cast<uint16_t>(0x8000 | ((i / 94 + 0x21) << 8) | (i % 94 + 0x21));
    for (unsigned i = 0; i < 3 * 188; i++) {
        uint16_t twin = cp932_ibm_jis[i];
        if (!twin) continue;
        wchar u = cp932_ucs(twin >> 8, twin & 0xFF);
        unsigned t = i % 188;
        auto sjis = static_cast<uint16_t>(((0xFA + i / 188) << 8) | (t + 0x40 + (t >= 0x3F ? 1 : 0)));
        ibm_chars.push_back({u, sjis, twin < 0x2900 ? twin : plane2_cell[u]});
    }
    std::stable_sort(ibm_chars.begin(), ibm_chars.end(), [](const ibm_char &a, const ibm_char &b) { return a.ucs < b.ucs; });
}

const ibm_char *ibm_find(wchar u) {
    static const bool filled = (fill_ibm_chars(), true);  // once, under the interpreter lock
    (void)filled;
    auto it = std::lower_bound(ibm_chars.begin(), ibm_chars.end(), u,
                               [](const ibm_char &a, wchar key) { return a.ucs < key; });
    return it != ibm_chars.end() && it->ucs == u ? &*it : nullptr;
}

const uint16_t *inverse() {
    static const bool filled = (fill_inverse(), true);  // once, under the interpreter lock
    (void)filled;
    return cfg().ms_ucs_map_f == UCS_MAP_JIS ? inverse_jis : inverse_ms;
}

// A second-plane pair without JIS X 0213 has a Shift_JIS code when CP932
// holds its character as an IBM extension, or as the nearest sign of
// three X 0212 cells (cedilla, macron, tilde).
bool x0212_to_sjis(wchar c2, wchar c1, unsigned char *p2, unsigned char *p1) {
    static const uint16_t oddities[][2] = {{0x2231, 0x8143}, {0x2234, 0x8150}, {0x2237, 0x8160}};
    wchar cell = ((c2 & 0xFF) << 8) | c1;
    for (const auto &o : oddities)
        if (o[0] == cell) {
            *p2 = static_cast<unsigned char>(o[1] >> 8);
            *p1 = static_cast<unsigned char>(o[1] & 0xFF);
            return true;
        }
    wchar row = c2 & 0xFF;
    if (!in94(row) || !in94(c1)) return false;
    // The cell's own character, whatever the mapping variant reads there.
    const ibm_char *ibm = ibm_find(jis_plane2_ucs[(row - 0x21) * 94 + (c1 - 0x21)]);
    if (!ibm) return false;
    *p2 = static_cast<unsigned char>(ibm->sjis >> 8);
    *p1 = static_cast<unsigned char>(ibm->sjis & 0xFF);
    return true;
}

// The single bytes 0xA0, 0xFD and 0xFE of the Mac variant, read as katakana
// bytes: no-break space (Mac only), copyright and trade mark signs.
wchar kana_extra(wchar c1) {
    if (c1 == 0x20) return cfg().ms_ucs_map_f == UCS_MAP_CP10001 ? 0x00A0 : 0;
    return c1 == 0x7D ? 0x00A9 : 0x2122;
}

}  // namespace

bool e2s_conv(wchar c2, wchar c1, unsigned char *p2, unsigned char *p1) {
    if ((c2 & 0xFF00) == G3_PREFIX && !cfg().x0213_f) return x0212_to_sjis(c2, c1, p2, p1);
    if ((c2 & 0xFF00) == G3_PREFIX && cfg().x0213_f) {
        int row = (c2 & 0xFF) - 0x21;
        if (row < 0 || row >= 94 || !in94(c1) || !x0213_plane2_sjis[row][0]) return false;
        *p2 = x0213_plane2_sjis[row][0];
        if (x0213_plane2_sjis[row][1]) *p1 = static_cast<unsigned char>(c1 - 0x21 + 0x9F);
        else *p1 = static_cast<unsigned char>(c1 - 0x21 + 0x40 + (c1 - 0x21 + 0x40 >= 0x7F ? 1 : 0));
        return true;
    }
    if (c2 < 0x21 || c2 > 0x92 || !in94(c1)) return false;
    jis_to_sjis(c2, c1, p2, p1);
    return true;
}

bool s2e_conv(int b1, int b2, wchar *p2, wchar *p1) {
    if (!((b1 >= 0x81 && b1 <= 0x9F) || (b1 >= 0xE0 && b1 <= 0xFC))) return false;
    if (b2 < 0x40 || b2 > 0xFC || b2 == 0x7F) return false;
    if (b1 >= 0xF0 && cfg().x0213_f) {
        int half = b2 >= 0x9F;
        for (int row = 0; row < 94; row++)
            if (x0213_plane2_sjis[row][0] == b1 && x0213_plane2_sjis[row][1] == half) {
                *p2 = G3_PREFIX | (row + 0x21);
                *p1 = half ? b2 - 0x9F + 0x21 : b2 - 0x40 - (b2 > 0x7F ? 1 : 0) + 0x21;
                return true;
            }
        return false;
    }
    if (b1 >= 0xFA) {
        unsigned idx = static_cast<unsigned>((b1 - 0xFA) * 188 + (b2 - 0x40) - (b2 > 0x7F ? 1 : 0));
        if (idx >= 3 * 188 || !cp932_ibm_jis[idx]) return false;
        *p2 = cp932_ibm_jis[idx] >> 8;
        *p1 = cp932_ibm_jis[idx] & 0xFF;
        return true;
    }
    sjis_to_jis(b1, b2, p2, p1);
    return true;
}

void ibm_code_cell(wchar *p2, wchar *p1) {
    if (*p2 < 0x21 || *p2 > 0x7E || !in94(*p1)) return;
    const ibm_char *ibm = ibm_find(cp932_ucs(*p2, *p1));
    if (!ibm || !ibm->jis) return;
    *p2 = (ibm->jis & 0x8000) ? (G3_PREFIX | ((ibm->jis >> 8) & 0x7F)) : (ibm->jis >> 8);
    *p1 = ibm->jis & 0xFF;
}

int e2w_seq(wchar c2, wchar c1, wchar *out) {
    if (cfg().x0213_f && in94(c1)) {
        bool g3 = (c2 & 0xFF00) == G3_PREFIX;
        wchar r = g3 ? c2 & 0xFF : c2;
        if (in94(r)) {
            int idx = (r - 0x21) * 94 + (c1 - 0x21);
            if (!g3) {
                for (const x0213_composed &x : x0213_composed_cells)
                    if (x.jis == ((r << 8) | c1)) {
                        out[0] = x.base;
                        out[1] = x.mark;
                        return 2;
                    }
            }
            if (wchar u = static_cast<wchar>(g3 ? x0213_plane2_ucs[idx] : x0213_plane1_ucs[idx])) {
                out[0] = u;
                return 1;
            }
        }
    }
    out[0] = e2w_conv(c2, c1);
    return out[0] ? 1 : 0;
}

wchar e2w_conv(wchar c2, wchar c1) {
    if (c2 == CODE_X0201_KANA && (c1 == 0x20 || c1 == 0x7D || c1 == 0x7E)) return kana_extra(c1);
    if (!in94(c1)) return 0;
    if (c2 >= 0x21 && c2 <= 0x7E) {
        if (wchar u = plane1(c2, c1)) return u;
        if (c2 >= 0x75) return 0xE000 + (c2 - 0x75) * 94 + (c1 - 0x21);
        return 0;
    }
    if (c2 >= 0x7F && c2 <= 0x92) return 0xE000 + (c2 - 0x7F) * 94 + (c1 - 0x21);
    if ((c2 & 0xFF00) == G3_PREFIX && in94(c2 & 0xFF)) {
        wchar r = c2 & 0xFF;
        if (r == 0x22 && c1 == 0x43 && cfg().ms_ucs_map_f == UCS_MAP_JIS) return 0x00A6;
        if (wchar u = jis_plane2_ucs[(r - 0x21) * 94 + (c1 - 0x21)]) return u;
        if (r >= 0x75) return 0xE000 + 940 + (r - 0x75) * 94 + (c1 - 0x21);
        return 0;
    }
    if (c2 == CODE_X0201_KANA && c1 >= 0x21 && c1 <= 0x5F) return 0xFF61 + (c1 - 0x21);
    return 0;
}

bool w2e_conv(wchar u, wchar *p2, wchar *p1) {
    if (u >= 0xE000 && u < 0xE000 + 1880) {
        int i = u - 0xE000;
        *p2 = 0x7F + i / 94;
        *p1 = 0x21 + i % 94;
        return true;
    }
    if (u >= 0xFF61 && u <= 0xFF9F) {
        *p2 = CODE_X0201_KANA;
        *p1 = u - 0xFF61 + 0x21;
        return true;
    }
    if (u < 0 || u > 0x10FFFF) return false;
    if (u < 0x10000 && (cfg().ms_ucs_map_f != UCS_MAP_JIS || cfg().no_best_fit_chars_f))
        if (int r = ucs_variant(u, p2, p1)) return r > 0;
    uint16_t v = cfg().x0213_f ? x0213_lookup(u) : 0;
    if (!v && u <= 0xFFFF) {
        v = inverse()[u];
        // Under JIS X 0213 a second-plane pair in one of its rows means its character.
        if (cfg().x0213_f && (v & 0x8000) && x0213_plane2_sjis[((v >> 8) & 0x7F) - 0x21][0]) v = 0;
    }
    if (!v) return false;
    if (cfg().no_cp932ext_f && ((v >> 8) == 0x2D || v > 0xF300)) return false;  // row 13 and the IBM area
    // Without the IBM codes a second-plane character comes back through its
    // Shift_JIS code: an IBM extension as its NEC twin, three X 0212 signs as
    // their X 0208 cells.  Any other has no code in this output.
    if ((v & 0x8000) && !cfg().x0213_f && !cfg().cp932inv_f) {
        unsigned char b1, b2;
        wchar t2, t1;
        if (!x0212_to_sjis(G3_PREFIX | ((v >> 8) & 0x7F), v & 0xFF, &b1, &b2) || !s2e_conv(b1, b2, &t2, &t1))
            return false;
        v = static_cast<uint16_t>((t2 << 8) | t1);
    }
    *p2 = (v & 0x8000) ? (G3_PREFIX | ((v >> 8) & 0x7F)) : (v >> 8);
    *p1 = v & 0xFF;
    return true;
}

wchar fill_pair_ucs(wchar c2, wchar c1) {
    wchar u[2];
    int n = e2w_seq(c2, c1, u);
    bool one = n == 1 && u[0] > 0 && u[0] < 0xFFFF && (u[0] < 0xD800 || u[0] > 0xDFFF);
    uint16_t v = one ? static_cast<uint16_t>(u[0]) : 0;
    cx().kept->pair_ucs[(c2 - 0x21) * 94 + (c1 - 0x21)] = v;
    return v;
}

wchar fill_ucs_pair(wchar u) {
    wchar c2, c1;
    bool pair = w2e_conv(u, &c2, &c1) && c2 >= 0x21 && c2 < DIRECT_ROW_END && in94(c1);
    uint16_t v = pair ? static_cast<uint16_t>((c2 << 8) | c1) : 0;
    cx().kept->ucs_pair[u] = v;
    return v;
}

bool w2e_composed(wchar base, wchar mark, wchar *p2, wchar *p1) {
    for (const x0213_composed &x : x0213_composed_cells)
        if (x.base == base && x.mark == mark) {
            *p2 = x.jis >> 8;
            *p1 = x.jis & 0xFF;
            return true;
        }
    return false;
}

bool g3_to_sjis(wchar c2, wchar c1, unsigned char *p2, unsigned char *p1) {
    if (!e2s_conv(c2, c1, p2, p1)) return false;
    wchar t2, t1;
    if (*p2 >= 0xFA && !cfg().cp932inv_f && s2e_conv(*p2, *p1, &t2, &t1)) return e2s_conv(t2, t1, p2, p1);
    return true;
}

}  // namespace wabun
