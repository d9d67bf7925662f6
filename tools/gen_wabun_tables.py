#!/usr/bin/env python3
"""Generate ext/wabun/wabun_tables.cc: the JIS <-> Unicode tables of the
wabun filter, from python3's codecs plus the filter's own deviations.

Usage: python3 tools/gen_wabun_tables.py > ext/wabun/wabun_tables.cc

Decisions recorded here:
- JIS X 0208 1-32 is U+FF3C (glibc and python agree; the Microsoft variant
  must agree with CP932, which has U+FF3C there).
- 1-17, 1-29 and 1-79 are U+203E, U+2014 and U+00A5 in the JIS variant.
- Row 13 comes from CP932 lead 0x87, plus 13-94 U+3299; rows 89-92 from
  CP932 0xED40-0xEEFC with 92-92 U+00A6.
- JIS X 0212 2-23 is U+FF5E and 2-35 U+FFE4.  Rows 83-84 of the second
  plane are the IBM area: the 106 IBM extension characters without an
  X 0212 code (NUMERO SIGN counted among them, as glibc's EUC-JP-MS does).
- The IBM extension codes of CP932 (0xFA40-0xFC4B) become the first-plane
  twin of their character (X 0208 first, then row 13, then rows 89-92;
  never a decode-only cell of the extension rows),
  never a JIS X 0212 code; so NUMERO SIGN 0xFA59 is 13-66, and whether 280
  or 281 IBM characters also have an X 0212 code does not arise.
- JIS X 0212 2-1 holds no character: EUC-JP 0x8FA2A1 has no mapping (it is
  not turned into 0x819F, BLACK DIAMOND).
- Rows 9-12, 14, 15 and 85 hold the extension characters of EXTENSION_ROWS;
  with 13-94 they are decode-only.  The Mac variant has its own row 13
  cells and arrows (MAC_CELLS) and writes some characters to other cells
  (MAC_MOVES).
- JIS X 0213 plane 1 takes 1-17, 1-29, 1-79 as above, 2-54 U+FF5F and 2-55
  U+FF60, and the ten NEC duplicates of row 13 from CP932.
"""
import sys
import unicodedata

def sjis_to_cell(b1, b2):
    row = (b1 - 0x81 if b1 < 0xA0 else b1 - 0xC1) * 2
    if b2 >= 0x9F:
        return row + 2, b2 - 0x9F + 1
    return row + 1, b2 - 0x40 + (0 if b2 < 0x80 else -1) + 1

def decode(b, codec):
    try:
        s = b.decode(codec)
    except UnicodeDecodeError:
        return None
    return ord(s) if len(s) == 1 else None

def plane1():
    t = {}
    for r in range(1, 95):
        for c in range(1, 95):
            u = decode(bytes([r + 0xA0, c + 0xA0]), 'euc_jp')
            if u is not None:
                t[(r, c)] = u
    assert len(t) == 6879, len(t)
    t[(1, 17)], t[(1, 29)], t[(1, 79)], t[(1, 32)] = 0x203E, 0x2014, 0x00A5, 0xFF3C
    for b1 in (0x87, 0xED, 0xEE):
        for b2 in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
            u = decode(bytes([b1, b2]), 'cp932')
            if u is not None:
                t[sjis_to_cell(b1, b2)] = u
    t[(13, 94)] = 0x3299
    t[(92, 92)] = 0x00A6
    for cell, u in extension_rows().items():
        assert cell not in t
        t[cell] = u
    return t

# The extension rows of the first plane (decode only): a cell and its code
# point, or a run of cells in step with a run of code points.
EXTENSION_ROWS = {
    9: "1-20 2460-2473; 31-50 2474-2487; 61-69 2776-277E; 82-90 2488-2490",
    10: "1-12 2160-216B; 21-32 2170-217B; 61-86 249C-24B5",
    11: "1 339C; 2 339F; 3 339D; 4 33A0; 5 33A4; 7 33A1; 8 33A5; 9 339E; 10 33A2; 11 338E; 13 338F; "
        "14 33C4; 15-16 3396-3397; 17 2113; 18 3398; 19 33B3; 20 33B2; 21 33B1; 22 33B0; 23 2109; "
        "24 33D4; 25 33CB; 26 3390; 27-29 3385-3387; 91 2116; 92 33CD; 93 2121",
    12: "1 2664; 2 2667; 3-4 2661-2662; 5 2660; 6 2663; 7-8 2665-2666; 21 3020; 22 260E; 23 3004; "
        "41 261E; 42-43 261C-261D; 44 261F; 45 21C6; 46-47 21C4-21C5; 49 21E8; 50-51 21E6-21E7; 52 21E9",
    14: "1 3349; 2 3322; 3 334D; 4 3314; 5 3316; 6 3305; 7 3333; 8 334E; 9 3303; 10 3336; 11 3318; "
        "12 3315; 13 3327; 14 3351; 15 334A; 16 3339; 17 3357; 18 330D; 19 3342; 20 3323; 21 3326; "
        "22 333B; 23 332B; 31 3300; 32 331E; 33 332A; 34 3331; 35 3347; 71 337E; 72 337D; 73 337C; "
        "74 337B; 92 337F",
    15: "1 222E; 2 221F; 3 22BF; 21 301D; 22 301F; 41 3094; 43-46 30F7-30FA",
    85: "18 FE33; 29 FE31; 37 FE30; 42-43 FE35-FE36; 44-45 FE39-FE3A; 48-49 FE37-FE38; 50-51 FE3F-FE40; "
        "52-53 FE3D-FE3E; 54-57 FE41-FE44; 58-59 FE3B-FE3C",
}

# The Mac (CP10001) variant's first plane: the arrows of row 12 and its own
# row 13 cells 1-25 and 81-94.
MAC_CELLS = {
    12: "53 2192; 54 2190; 55 2191; 56 2193",
    13: "1 65E5; 2 6708; 3 706B; 4 6C34; 5 6728; 6 91D1; 7 571F; 8 796D; 9 795D; 10 81EA; 11 81F3; "
        "12 3239; 13 547C; 14 3231; 15 8CC7; 16 540D; 17 3232; 18 5B66; 19 8CA1; 20 793E; 21 7279; "
        "22 76E3; 23 4F01; 24 5354; 25 52B4; 81 5927; 82 5C0F; 83-87 32A4-32A8; 88 533B; 89 8CA1; "
        "90 512A; 91 52B4; 92 5370; 93 63A7; 94 79D8",
}

# Where the Mac variant writes these code points (row, cell).
MAC_MOVES = ("2116 11-91; 2121 11-93; 2160-2169 10-1; 2170-2179 10-21; 221F 15-2; 222E 15-1; 22BF 15-3; "
             "2460-2473 9-1; 3231 13-14; 3232 13-17; 3239 13-12; 32A4-32A8 13-83; 3303 14-9; 330D 14-18; "
             "3314 14-4; 3318 14-11; 3322 14-2; 3323 14-20; 3326 14-21; 3327 14-13; 332B 14-23; 3336 14-10; "
             "333B 14-22; 3349 14-1; 334A 14-15; 334D 14-3; 3351 14-14; 3357 14-17; 337B 14-74; 337C 14-73; "
             "337D 14-72; 337E 14-71; 338E 11-11; 338F 11-13; 339C 11-1; 339D 11-3; 339E 11-9; 33A1 11-7; "
             "33C4 11-14; 33CD 11-92")

def runs(text):
    """(cell, code point) of each item 'a XXXX' or 'a-b XXXX-YYYY'."""
    out = []
    for item in text.split('; '):
        cells, ucs = item.split(' ')
        a, b = (cells.split('-') + [cells])[:2]
        u, v = (ucs.split('-') + [ucs])[:2]
        a, b, u, v = int(a), int(b), int(u, 16), int(v, 16)
        assert b - a == v - u
        out += [(a + k, u + k) for k in range(b - a + 1)]
    return out

def extension_rows():
    t = {(r, c): u for r, text in EXTENSION_ROWS.items() for c, u in runs(text)}
    assert len(t) == 222, len(t)
    return t

def mac_cells():
    t = {(r, c): u for r, text in MAC_CELLS.items() for c, u in runs(text)}
    assert len(t) == 43, len(t)
    return t

def mac_moves():
    out = []
    for item in MAC_MOVES.split('; '):
        ucs, cell = item.split(' ')
        u, v = (ucs.split('-') + [ucs])[:2]
        r, c = map(int, cell.split('-'))
        out += [(k, r, c + k - int(u, 16)) for k in range(int(u, 16), int(v, 16) + 1)]
    assert len(out) == 81, len(out)
    return out

def plane2():
    t = {}
    for r in range(1, 95):
        for c in range(1, 95):
            u = decode(bytes([0x8F, r + 0xA0, c + 0xA0]), 'euc_jp')
            if u is not None:
                t[(r, c)] = u
    assert len(t) == 6067, len(t)
    t[(2, 23)], t[(2, 35)] = 0xFF5E, 0xFFE4
    # The IBM area: the IBM extension characters of CP932 that JIS X 0212
    # lacks, in CP932 code order from 83-83 to 84-94, as glibc's EUC-JP-MS
    # has them.  NUMERO SIGN is among them although X 0212 has it at 2-81.
    have = set(t.values())
    area = []
    for b1 in (0xFA, 0xFB, 0xFC):
        for b2 in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
            u = decode(bytes([b1, b2]), 'cp932')
            if u is not None and u not in (0xFFE2, 0x2235) and (u not in have or u == 0x2116):
                area.append(u)
    cells = [(83, c) for c in range(83, 95)] + [(84, c) for c in range(1, 95)]
    assert len(area) == len(cells) == 106, len(area)
    for cell, u in zip(cells, area):
        assert cell not in t
        t[cell] = u
    return t

# Cells where the Microsoft variant differs from the JIS variant.
def ms_changes(p1):
    out = []
    for (r, c), u in sorted(p1.items()):
        if r in (13,) or r >= 89:
            continue
        row = r - 1
        b1 = (row >> 1) + (0x81 if row < 62 else 0xC1)
        b2 = (c - 1 + 0x9F) if row & 1 else (c - 1 + 0x40 + (1 if c - 1 + 0x40 >= 0x7F else 0))
        v = decode(bytes([b1, b2]), 'cp932')
        if v is not None and v != u:
            out.append(((r, c), v))
    out.append(((92, 92), 0xFFE4))
    assert len(out) == 10, len(out)
    return out

# IBM extension codes of CP932 (0xFA40-0xFC4B) as the 7-bit pair of their
# twin in the first plane: X 0208, then row 13, then rows 89-92.
def ibm_twins(p1):
    ms = dict(p1)
    ms.update(ms_changes(p1))
    # The extension rows and 13-94 are not CP932 codes: no twin lives there.
    decode_only = set(extension_rows()) | {(13, 94)}
    by_ucs = {}
    for (r, c), u in sorted(ms.items(), key=lambda kv: (kv[0][0] >= 89, kv[0][0] == 13, kv[0])):
        if (r, c) not in decode_only:
            by_ucs.setdefault(u, (r, c))
    out = []
    for b1 in (0xFA, 0xFB, 0xFC):
        for b2 in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
            u = decode(bytes([b1, b2]), 'cp932')
            if u is None:
                out.append(0)
                continue
            r, c = by_ucs[u]
            out.append(((r + 0x20) << 8) | (c + 0x20))
    assert sum(1 for v in out if v) == 388
    return out

# JIS X 0213:2004.  Plane 1 with the filter's deviations; composed cells
# keep their two code points in their own list.  Plane 2 rows hold
# X 0213 where it has them and JIS X 0212 elsewhere.
PLANE2_ROWS = (1, 3, 4, 5, 8, 12, 13, 14, 15) + tuple(range(78, 95))

def x0213():
    p1, comb = {}, []
    for r in range(1, 95):
        for c in range(1, 95):
            try:
                s = bytes([r + 0xA0, c + 0xA0]).decode('euc_jis_2004')
            except UnicodeDecodeError:
                continue
            if len(s) == 2:
                comb.append(((r, c), ord(s[0]), ord(s[1])))
            else:
                p1[(r, c)] = ord(s)
    assert len(p1) + len(comb) == 8797 and len(comb) == 25
    assert sum(1 for u in p1.values() if u > 0xFFFF) == 26
    p1[(1, 17)], p1[(1, 29)], p1[(1, 79)], p1[(2, 54)], p1[(2, 55)] = 0x203E, 0x2014, 0x00A5, 0xFF5F, 0xFF60
    for c in (80, 81, 82, 84, 85, 86, 87, 90, 91, 92):
        assert (13, c) not in p1
        b2 = c - 1 + 0x40 + (1 if c - 1 + 0x40 >= 0x7F else 0)
        p1[(13, c)] = decode(bytes([0x87, b2]), 'cp932')
    p2 = {}
    for r in range(1, 95):
        for c in range(1, 95):
            try:
                s = bytes([0x8F, r + 0xA0, c + 0xA0]).decode('euc_jis_2004')
            except UnicodeDecodeError:
                continue
            p2[(r, c)] = ord(s)
    assert sum(1 for (r, c), u in p2.items() if r in PLANE2_ROWS and u > 0xFFFF) == 277
    if (2, 23) in p2: p2[(2, 23)] = 0xFF5E
    if (2, 35) in p2: p2[(2, 35)] = 0xFFE4
    return p1, p2, comb

# Shift_JIS lead byte of each plane-2 row, and whether the row takes the
# upper trail bytes 0x9F..0xFC.
def plane2_sjis():
    out = {}
    for r in PLANE2_ROWS:
        for c in range(1, 95):
            try:
                s = bytes([0x8F, r + 0xA0, c + 0xA0]).decode('euc_jis_2004')
                b = s.encode('shift_jis_2004')
            except (UnicodeDecodeError, UnicodeEncodeError):
                continue
            out[r] = (b[0], 1 if b[1] >= 0x9F else 0)
            break
    assert len(out) == len(PLANE2_ROWS)
    return out

# The width filter's kana tables, indexed by the 7-bit half-width code
# minus 0x20: the full-width form (the compatibility mapping), its voiced
# and semi-voiced forms, and the semi-voiced forms only JIS X 0213 has.
def jis(ch, codec='euc_jp'):
    b = ch.encode(codec)
    assert len(b) == 2, ch
    return ((b[0] & 0x7F) << 8) | (b[1] & 0x7F)

def kana_tables():
    import unicodedata
    full = lambda k: unicodedata.normalize('NFKC', chr(0xFF61 + k - 0x21))
    cv, dv, ev, evx = [0] * 65, [0] * 65, [0] * 65, [0] * 65
    cv[0] = 0x2121
    for k in range(0x21, 0x5E):
        cv[k - 0x20] = jis(full(k))
    cv[0x5E - 0x20], cv[0x5F - 0x20] = 0x212B, 0x212C
    for k in [0x33] + list(range(0x36, 0x45)) + list(range(0x4A, 0x4F)):
        dv[k - 0x20] = jis(unicodedata.normalize('NFC', full(k) + '\u3099'))
    for k in range(0x4A, 0x4F):
        ev[k - 0x20] = jis(unicodedata.normalize('NFC', full(k) + '\u309A'))
    for k in (0x36, 0x37, 0x38, 0x39, 0x3A, 0x3E, 0x42, 0x44):
        evx[k - 0x20] = jis(full(k) + '\u309A', 'euc_jis_2004')
    assert sum(1 for v in dv if v) == 21 and sum(1 for v in ev if v) == 5 and sum(1 for v in evx if v) == 8
    return cv, dv, ev, evx

# Row-1 symbols and their ASCII stand-ins.
FULLWIDTH_ASCII = {
    0x24: 0x2C, 0x25: 0x2E, 0x27: 0x3A, 0x28: 0x3B, 0x29: 0x3F, 0x2A: 0x21, 0x2D: 0x27, 0x2E: 0x60,
    0x30: 0x5E, 0x32: 0x5F, 0x3D: 0x2D, 0x3F: 0x2F, 0x40: 0x5C, 0x43: 0x7C, 0x46: 0x60, 0x47: 0x27,
    0x48: 0x22, 0x49: 0x22, 0x4A: 0x28, 0x4B: 0x29, 0x4E: 0x5B, 0x4F: 0x5D, 0x50: 0x7B, 0x51: 0x7D,
    0x52: 0x3C, 0x53: 0x3E, 0x5C: 0x2B, 0x5D: 0x2D, 0x61: 0x3D, 0x63: 0x3C, 0x64: 0x3E, 0x70: 0x24,
    0x73: 0x25, 0x74: 0x23, 0x75: 0x26, 0x76: 0x2A, 0x77: 0x40,
}

# The recomposition table of UTF8-MAC input: each composed character of the
# ranges below with its canonical decomposition, as the UTF-8 texts (NFC,
# NFD), sorted by the NFD bytes.  Kept as the filter has always had it: the
# mark U+0345 stands right after the base, Greek letters of U+0370..U+03FF
# take U+030D where the standard has U+0301 (the U+0301 form belongs to the
# U+1Fxx letter), eight Cyrillic letters decompose to their Latin
# look-alikes, singletons such as U+037E -> ';' are rows too, and a few
# rows the standard does not give are added.
NFC_RANGES = ((0x00C0, 0x0FFF), (0x1E00, 0x1FFF), (0x3000, 0x30FF), (0xFB00, 0xFBFF))
NFC_LEFT_OUT = {0x01F8, 0x01F9, *range(0x0218, 0x021C), 0x021E, 0x021F, *range(0x0226, 0x0234), 0x0400, 0x040D,
                0x0450, 0x045D, 0x04EC, 0x04ED, *range(0x0622, 0x0627), 0x06C0, 0x06C2, 0x06D3, 0x0A33, 0x0A36,
                0x0DDA, *range(0x0DDC, 0x0DDF), 0xFB1D}
NFC_CYRILLIC = {0x04D4: 0x00C6, 0x04D5: 0x00E6, 0x04D8: 0x018F, 0x04D9: 0x0259, 0x04E0: 0x01B7, 0x04E1: 0x0292,
                0x04E8: 0x019F, 0x04E9: 0x0275}
NFC_EXTRA = {0x0310: (0x0306, 0x0307), 0x0344: (0x0308, 0x030D), 0x09B0: (0x09AC, 0x09BC),
             0x0A5C: (0x0A21, 0x0A3C), 0x0B5F: (0x0B2F, 0x0B3C), 0x0E33: (0x0E4D, 0x0E32), 0x0EB3: (0x0ECD, 0x0EB2),
             0x0F73: (0x0F72, 0x0F71), 0x0F75: (0x0F74, 0x0F71), 0x0F77: (0x0FB2, 0x0F80, 0x0F71),
             0x0F79: (0x0FB3, 0x0F80, 0x0F71), 0x0F81: (0x0F80, 0x0F71), 0x1FF4: (0x03BF, 0x0345, 0x0301)}

def nfc_table():
    rows = {}
    for lo, hi in NFC_RANGES:
        for u in range(lo, hi + 1):
            d = unicodedata.decomposition(chr(u))
            if u in NFC_LEFT_OUT or not d or d.startswith('<'):
                continue
            seq = [ord(ch) for ch in unicodedata.normalize('NFD', chr(u))]
            if seq[0] in (0x04D8, 0x04D9, 0x04E8, 0x04E9):
                seq[0] = NFC_CYRILLIC[seq[0]]
            if 0x0345 in seq[1:]:
                seq.remove(0x0345)
                seq.insert(1, 0x0345)
            if 0x0370 <= u <= 0x03FF:
                seq = [0x030D if v == 0x0301 else v for v in seq]
            rows[u] = seq
    for u, base in NFC_CYRILLIC.items():
        rows[u] = [base]
    for u, seq in NFC_EXTRA.items():
        rows[u] = list(seq)
    table = sorted(((chr(u).encode(), ''.join(map(chr, seq)).encode()) for u, seq in rows.items()),
                   key=lambda r: r[1])
    assert len(table) == 942, len(table)
    nfds = [d for _, d in table]
    assert len(set(nfds)) == 942 and max(map(len, nfds)) <= 9 and max(len(c) for c, _ in table) <= 3
    # A composed text never starts a decomposed one, so a match is final.
    assert not any(d.startswith(c) for c, _ in table for d in nfds)
    return table

def emit_u32(name, t):
    cells = [t.get((r, c), 0) for r in range(1, 95) for c in range(1, 95)]
    print(f'const uint32_t {name}[94 * 94] = {{')
    for i in range(0, len(cells), 10):
        print('    ' + ', '.join(f'0x{v:05X}' for v in cells[i:i + 10]) + ',')
    print('};')

def emit_plane(name, t):
    cells = [t.get((r, c), 0) for r in range(1, 95) for c in range(1, 95)]
    print(f'const uint16_t {name}[94 * 94] = {{')
    for i in range(0, len(cells), 12):
        print('    ' + ', '.join(f'0x{v:04X}' for v in cells[i:i + 12]) + ',')
    print('};')

def main():
    p1, p2 = plane1(), plane2()
    print('// Generated by tools/gen_wabun_tables.py; do not edit.')
    print('#include "wabun_tables.h"\n')
    print('namespace wabun {\n')
    emit_plane('jis_plane1_ucs', p1)
    emit_plane('jis_plane2_ucs', p2)
    ms = ms_changes(p1)
    print(f'const ms_change ms_changes[{len(ms)}] = {{')
    for (r, c), v in ms:
        print(f'    {{0x{r + 0x20:02X}{c + 0x20:02X}, 0x{v:04X}}},')
    print('};\n')
    mac = sorted(mac_cells().items())
    print(f'const mac_cell mac_cells[{len(mac)}] = {{')
    for (r, c), u in mac:
        print(f'    {{0x{r + 0x20:02X}{c + 0x20:02X}, 0x{u:04X}}},')
    print('};')
    moves = mac_moves()
    print(f'const mac_cell mac_moves[{len(moves)}] = {{')
    for u, r, c in moves:
        print(f'    {{0x{r + 0x20:02X}{c + 0x20:02X}, 0x{u:04X}}},')
    print('};\n')
    x1, x2, comb = x0213()
    emit_u32('x0213_plane1_ucs', x1)
    emit_u32('x0213_plane2_ucs', x2)
    print(f'const x0213_composed x0213_composed_cells[{len(comb)}] = {{')
    for (r, c), base, mark in comb:
        print(f'    {{0x{r + 0x20:02X}{c + 0x20:02X}, 0x{base:04X}, 0x{mark:04X}}},')
    print('};')
    rows = plane2_sjis()
    print('const uint8_t x0213_plane2_sjis[94][2] = {')
    print('    ' + ', '.join('{0x%02X, %d}' % rows.get(r, (0, 0)) for r in range(1, 95)) + ',')
    print('};\n')
    twins = ibm_twins(p1)
    print(f'const uint16_t cp932_ibm_jis[3 * 188] = {{')
    for i in range(0, len(twins), 12):
        print('    ' + ', '.join(f'0x{v:04X}' for v in twins[i:i + 12]) + ',')
    print('};\n')
    cv, dv, ev, evx = kana_tables()
    for name, t in (('kana_full', cv), ('kana_voiced', dv), ('kana_semivoiced', ev), ('kana_semivoiced_x0213', evx)):
        print(f'const uint16_t {name}[65] = {{')
        for i in range(0, 65, 12):
            print('    ' + ', '.join(f'0x{v:04X}' for v in t[i:i + 12]) + ',')
        print('};')
    assert len(FULLWIDTH_ASCII) == 37
    fv = [FULLWIDTH_ASCII.get(c, 0) for c in range(0x20, 0x80)]
    print('const uint8_t fullwidth_ascii[96] = {')
    for i in range(0, 96, 16):
        print('    ' + ', '.join(f'0x{v:02X}' for v in fv[i:i + 16]) + ',')
    print('};\n')
    nfc = nfc_table()
    cstr = lambda b: '"' + ''.join('\\x%02X' % x for x in b) + '"'
    print(f'const nfc_pair nfc_pairs[{len(nfc)}] = {{')
    for c, d in nfc:
        print(f'    {{{cstr(c)}, {cstr(d)}}},')
    print('};\n')
    print('}  // namespace wabun')

main()
