"""The tries of enc/trans/big5, chinese, korean and gbk: double-byte tables
from python3's codecs (cp950, big5hkscs, gb2312, euc_kr, cp949, gbk), GB 12345
from perl's Encode and the later HKSCS additions from glibc's iconv, each with
this system's changes.  Each table's code count (the 128 ASCII codes
included) is asserted, so a source that moved shows at build time.

Three tables cannot be had whole on this machine; what is missing stays
undefined rather than guessed:
- CP951: which user-defined positions take HKSCS characters.  The HKSCS
  characters of the Basic Multilingual Plane at those lead bytes are 3166
  positions against CP951's 3092, so none of them is taken but the one
  known row (8856 U+0100); the positions are undefined, and so are CP951's
  one-way best-fit entries.
- Big5-UAO: the UAO characters of the user-defined areas (lead bytes 81-A0,
  C6-C8, FA-FE) are known only at 8140 (U+4E17); the rest of those areas is
  undefined, and of A3C0-A3FE only A3C0 and A3FC-A3FE are known.
- CP950's best-fit entries: only the nine python3 knows and three known
  ASCII rows.
"""
import ctypes
import subprocess

from transcode_trie import COPY, INVALID, UNDEF, out, utf8_encode, utf8_trie

BIG5_TRAILS = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
EUC_BYTES = list(range(0xA1, 0xFF))
CP949_TRAILS = list(range(0x41, 0x5B)) + list(range(0x61, 0x7B)) + list(range(0x81, 0xFF))
GBK_TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFF))
ASCII_CODES = 128


def codec_table(codec, leads, trails):
    """code (lead << 8 | trail) -> text, for the codes the codec decodes."""
    table = {}
    for lead in leads:
        for trail in trails:
            try:
                table[lead << 8 | trail] = bytes([lead, trail]).decode(codec)
            except UnicodeDecodeError:
                pass
    return table


def code_bytes(code):
    return bytes([code]) if code < 0x100 else bytes([code >> 8, code & 0xFF])


def decoder(table, leads, trails, singles=()):
    """The decoder trie: ASCII copied, each lead byte through one node of its
    trail bytes; table maps code -> code point (single-byte codes too)."""
    root = {b: COPY for b in range(0x80)}
    root.update({b: out(utf8_encode(table[b])) for b in singles})
    for lead in leads:
        root[lead] = {t: out(utf8_encode(table[lead << 8 | t])) if lead << 8 | t in table else UNDEF
                      for t in trails}
    for b in range(0x80, 0x100):
        root.setdefault(b, INVALID)
    return root


def lowest(_cp, codes):
    return min(codes)


def inverse(table, choose=lowest):
    """code point -> code: the codes of each character, one picked by choose."""
    codes = {}
    for code, cp in sorted(table.items()):
        codes.setdefault(cp, []).append(code)
    return {cp: c[0] if len(c) == 1 else choose(cp, c) for cp, c in codes.items()}


def encoder(mapping):
    """The UTF-8 trie of code point -> code (an int, or bytes for one-way
    rows that are not a code of the table)."""
    return utf8_trie({cp: out(code if isinstance(code, bytes) else code_bytes(code))
                      for cp, code in mapping.items()}, UNDEF)


def single_code_points(table):
    """The table with texts of more than one code point dropped, as code points."""
    return {code: ord(text) for code, text in table.items() if len(text) == 1}


def count(table, expected, what):
    n = len(table) + ASCII_CODES
    assert n == expected, f"{what}: {n} codes, not {expected}"


def pick(rules):
    """A chooser that takes rules[cp] for the characters named, else the lowest."""
    def choose(cp, codes):
        if cp in rules:
            assert rules[cp] in codes, hex(cp)
            return rules[cp]
        return min(codes)
    return choose


# ---- enc/trans/big5 -----------------------------------------------------------------
BIG5_LEADS = range(0x81, 0xFF)


def user_defined(code):
    """CP950's private-use value of a code of its user-defined areas, else None."""
    lead, trail = code >> 8, code & 0xFF
    index = trail - 0x40 if trail < 0x7F else trail - 0x62       # 157 codes per lead byte
    for first, last, base in ((0xFA, 0xFE, 0xE000), (0x8E, 0xA0, 0xE311), (0x81, 0x8D, 0xEEB8)):
        if first <= lead <= last:
            return base + (lead - first) * 157 + index
    if 0xC6A1 <= code <= 0xC8FE:                                  # C6 has A1-FE only
        return 0xF6B1 + (trail - 0xA1 if lead == 0xC6 else 94 + (lead - 0xC7) * 157 + index)
    return None


def cp950_table():
    table = single_code_points(codec_table("cp950", BIG5_LEADS, BIG5_TRAILS))
    for lead in BIG5_LEADS:
        for trail in BIG5_TRAILS:
            pua = user_defined(lead << 8 | trail)
            if pua is not None:
                table[lead << 8 | trail] = pua
    count(table, 19848, "CP950")
    return table


BOX_DRAWING = [0x2550, 0x255E, 0x2561, 0x256A, 0x256D, 0x256E, 0x256F, 0x2570]
BOX_F9 = dict(zip(BOX_DRAWING, [0xF9F9, 0xF9E9, 0xF9EB, 0xF9EA, 0xF9FA, 0xF9FB, 0xF9FD, 0xF9FC]))
RADICALS = {0x5341: 0xA451, 0x5345: 0xA4CA}      # also at A2CC, A2CE
CP950_CHOICES = {**{cp: BOX_F9[cp] for cp in BOX_DRAWING[:4]}, 0x256D: 0xA27E, 0x256E: 0xA2A1,
                 0x256F: 0xA2A3, 0x2570: 0xA2A2, **RADICALS}
CP950_ASCII_BEST_FIT = {0x00A1: b"!", 0x00A9: b"c", 0x00C0: b"A"}


def cp950_best_fit(table):
    """The characters python3's cp950 writes with a code of another character."""
    known = set(table.values())
    fits = {}
    for cp in range(0x80, 0x10000):
        if cp in known or 0xD800 <= cp < 0xE000:
            continue
        try:
            code = chr(cp).encode("cp950")
        except UnicodeEncodeError:
            continue
        if code.decode("cp950") != chr(cp):      # not its own code, overlaid by the user-defined areas
            fits[cp] = code
    assert len(fits) == 9, len(fits)
    return fits


def hkscs_table():
    table = codec_table("big5hkscs", BIG5_LEADS, BIG5_TRAILS)
    undefined = [0x8862, 0x8864, 0x88A3, 0x88A5, 0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE,
                 0xF9E9, 0xF9EA, 0xF9EB, 0xF9F9, 0xF9FA, 0xF9FB, 0xF9FC, 0xF9FD]
    for code in undefined:
        del table[code]
    table = single_code_points(table)
    count(table, 18511, "Big5-HKSCS")
    return table


def glibc_hkscs_additions(table):
    """Codes 877A-87DF that glibc's BIG5-HKSCS decodes and the table lacks:
    the later HKSCS characters the encoder writes one way."""
    libc = ctypes.CDLL(None)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)] * 2
    libc.iconv_close.argtypes = [ctypes.c_void_p]
    cd = libc.iconv_open(b"UTF-8", b"BIG5-HKSCS")
    assert cd != ctypes.c_void_p(-1).value, "glibc has no BIG5-HKSCS"
    additions = {}
    for code in range(0x877A, 0x87E0):
        if code in table or code & 0xFF not in BIG5_TRAILS:
            continue
        src, dst = ctypes.create_string_buffer(code_bytes(code), 2), ctypes.create_string_buffer(16)
        ip, op = ctypes.c_char_p(ctypes.addressof(src)), ctypes.c_char_p(ctypes.addressof(dst))
        il, ol = ctypes.c_size_t(2), ctypes.c_size_t(16)
        libc.iconv(cd, None, None, None, None)
        if libc.iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol)) == 2 ** 64 - 1:
            continue
        text = dst.raw[:16 - ol.value].decode("utf-8")
        if len(text) == 1:
            additions[ord(text)] = code
    libc.iconv_close(cd)
    assert len(additions) == 68, len(additions)
    return additions


HKSCS_ONE_WAY = {0x00AF: 0xA1C2, 0x02CD: 0xA1C5, 0x2027: 0xA145, 0x20AC: 0xA3E1, 0x2215: 0xA241,
                 0x2295: 0xA1F2, 0x2299: 0xA1F3, 0x2574: 0xA15A, 0xFE51: 0xA14E, 0xFE68: 0xA242,
                 0xFF5E: 0xA1E3, 0xFFE0: 0xA246, 0xFFE1: 0xA247, 0xFFE3: 0xA1C3, 0xFFE5: 0xA244,
                 0xFF0F: 0xA1FE, 0xFF3C: 0xA240, **BOX_F9}
HKSCS_NO_CODE = [0x00A2, 0x00A3, 0x00A5, 0x2022, 0x203E, 0x223C, 0x2609, 0x2641, 0xFF64]


def hkscs_choice(cp, codes):
    """Python3's own choice among a character's codes, else the lowest."""
    try:
        mine = int.from_bytes(chr(cp).encode("big5hkscs"), "big")
    except UnicodeEncodeError:
        mine = None
    return mine if mine in codes else min(codes)


CP951_LEADS = set(range(0x88, 0xA1)) | {0xC6, 0xC7, 0xC8} | set(range(0xF9, 0xFF))
CP951_KNOWN = {0x8856: 0x0100}


def cp951_table(cp950, hkscs):
    """CP950 with the positions that may hold HKSCS characters undefined,
    but for the known rows."""
    table = dict(cp950)
    unsure = [code for code, cp in hkscs.items()
              if code >> 8 in CP951_LEADS and cp < 0x10000 and not 0xE000 <= cp <= 0xF8FF
              and 0xE000 <= table.get(code, 0) <= 0xF8FF]
    assert len(unsure) == 3166, len(unsure)
    for code in unsure:
        del table[code]
    table.update(CP951_KNOWN)
    count(table, 19848 - 3166 + len(CP951_KNOWN), "CP951 as derived")
    return table


UAO_LEADS = set(range(0x81, 0xA1)) | {0xC6, 0xC7, 0xC8} | set(range(0xFA, 0xFF))
UAO_KNOWN = {0x8140: 0x4E17, 0xA3C0: 0x2400, 0xA3FC: 0xF863, 0xA3FD: 0xF864, 0xA3FE: 0xF865}


def uao_table(cp950):
    """CP950 with its user-defined areas, where the UAO characters lie,
    undefined but for the known rows."""
    table = {code: cp for code, cp in cp950.items() if not (code >> 8 in UAO_LEADS and user_defined(code))}
    assert all(code not in table for code in UAO_KNOWN)
    table.update(UAO_KNOWN)
    count(table, 19848 - 6217 + len(UAO_KNOWN), "Big5-UAO as derived")
    return table


def big5(m):
    cp950 = cp950_table()
    big5_codes = {code: cp for code, cp in cp950.items() if 0xA1 <= code >> 8 <= 0xF9}
    count(big5_codes, 14039, "Big5")
    hkscs = hkscs_table()
    cp951 = cp951_table(cp950, hkscs)
    uao = uao_table(cp950)

    # Big5 takes the lower code but for the two radicals, as glibc does.
    big5_enc = inverse(big5_codes, pick(RADICALS))
    cp950_enc = {**inverse(cp950, pick(CP950_CHOICES)), **cp950_best_fit(cp950), **CP950_ASCII_BEST_FIT}
    additions = glibc_hkscs_additions(hkscs)
    hkscs_enc = {**inverse(hkscs, hkscs_choice), **HKSCS_ONE_WAY, **additions}
    for cp in HKSCS_NO_CODE:
        del hkscs_enc[cp]
    # One-way rows never take a character the table has a code for.
    assert not set(additions) & set(hkscs.values())
    assert not set(CP950_ASCII_BEST_FIT) & set(cp950.values())
    cp951_enc = inverse(cp951, pick({**BOX_F9, **RADICALS}))
    uao_enc = inverse(uao, lowest)

    for name, dec, enc in (("big5", big5_codes, big5_enc), ("cp950", cp950, cp950_enc),
                           ("big5_hkscs", hkscs, hkscs_enc), ("cp951", cp951, cp951_enc),
                           ("big5_uao", uao, uao_enc)):
        m.add_root(name + "_to_utf8", decoder(dec, BIG5_LEADS, BIG5_TRAILS))
        m.add_root("utf8_to_" + name, encoder(enc))


# ---- enc/trans/chinese --------------------------------------------------------------
GB2312_CHANGES = {0xA1A4: 0x00B7, 0xA1AA: 0x2014}
GB2312_ONE_WAY = {0x30FB: 0xA1A4, 0x2015: 0xA1AA}


def gb12345_raw():
    """perl's GB 12345 table (row and cell 21-7E) in EUC form."""
    program = ("use Encode; binmode STDOUT; for my $r (0x21..0x7E) { for my $c (0x21..0x7E) {"
               " my $s = decode('gb12345-raw', pack('CC', $r, $c), Encode::FB_QUIET);"
               " printf \"%02X%02X %X\\n\", $r | 0x80, $c | 0x80, ord $s if length $s == 1 } }")
    lines = subprocess.run(["perl", "-e", program], check=True, capture_output=True, text=True).stdout.split()
    return {int(code, 16): int(cp, 16) for code, cp in zip(lines[::2], lines[1::2])}


def chinese(m):
    published = single_code_points(codec_table("gb2312", EUC_BYTES, EUC_BYTES))
    perl = gb12345_raw()
    changed = [code for code in perl if code in published and perl[code] != published[code]]
    added = [code for code in perl if code not in published]
    assert len(changed) == 2145 and all(0xB0 <= code >> 8 <= 0xF7 for code in changed), len(changed)
    assert len(added) == 103 and all(0xF8 <= code >> 8 <= 0xF9 for code in added), len(added)
    gb2312 = {**published, **GB2312_CHANGES}
    gb12345 = {**gb2312, **{code: perl[code] for code in changed + added}}
    count(gb2312, 7573, "GB2312")
    count(gb12345, 7676, "GB12345")

    m.add_root("gb2312_to_utf8", decoder(gb2312, EUC_BYTES, EUC_BYTES))
    m.add_root("gb12345_to_utf8", decoder(gb12345, EUC_BYTES, EUC_BYTES))
    m.add_root("utf8_to_gb2312", encoder({**inverse(gb2312), **GB2312_ONE_WAY}))
    m.add_root("utf8_to_gb12345", encoder({**inverse(gb12345), **GB2312_ONE_WAY}))


# ---- enc/trans/korean ---------------------------------------------------------------
def korean(m):
    euckr = single_code_points(codec_table("euc_kr", EUC_BYTES, EUC_BYTES))
    del euckr[0xA2E6], euckr[0xA2E7]
    euckr[0xA4D4] = 0x3164
    count(euckr, 8352, "EUC-KR")
    cp949 = single_code_points(codec_table("cp949", range(0x81, 0xFF), CP949_TRAILS))
    count(cp949, 17176, "CP949")
    m.add_root("utf8_to_euc_kr", encoder(inverse(euckr)))
    m.add_root("euc_kr_to_utf8", decoder(euckr, EUC_BYTES, EUC_BYTES))
    m.add_root("utf8_to_cp949", encoder(inverse(cp949)))
    m.add_root("cp949_to_utf8", decoder(cp949, range(0x81, 0xFF), CP949_TRAILS))


# ---- enc/trans/gbk ------------------------------------------------------------------
def gbk(m):
    table = {**single_code_points(codec_table("gbk", range(0x81, 0xFF), GBK_TRAILS)), 0x80: 0x20AC}
    count(table, 21920, "GBK")
    m.add_root("gbk_to_utf8", decoder(table, range(0x81, 0xFF), GBK_TRAILS, singles=[0x80]))
    m.add_root("utf8_to_gbk", encoder(inverse(table)))
