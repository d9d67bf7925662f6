"""The tries of enc/trans/yamatoa (the EUC-JP family) and enc/trans/yamatob
(Shift_JIS and Windows-31J) to and from UTF-8.

EUC-JP, Shift_JIS and Windows-31J come from python3's euc_jp, shift_jis and
cp932 codecs; eucJP-ms is EUC-JP with its published changes, code page 932's
NEC row and IBM extensions and the user-defined area; CP51932 is code page
932 moved into EUC form; EUC-JP-2004 is glibc's EUC-JISX0213.  JIS X 0208
0x2140 is U+FF3C, as python3, perl and glibc all have it.  Each table's code
count, ASCII included, is asserted.

A table maps the code bytes of each non-ASCII character to its code point;
ASCII is copied both ways.  Where several codes decode to one character the
encoder takes the code of the lowest rank (then the lowest code).
"""
from iconv_codec import Decoder
from transcode_trie import COPY, INVALID, UNDEF, out, utf8_encode, utf8_trie

EUC_BYTES = range(0xA1, 0xFF)
SJIS_LEADS = [*range(0x81, 0xA0), *range(0xE0, 0xFD)]
SJIS_TRAILS = [*range(0x40, 0x7F), *range(0x80, 0xFD)]
KANA = range(0xA1, 0xE0)


def euc_codes():
    yield from (bytes([0x8E, k]) for k in KANA)
    for a in EUC_BYTES:
        for c in EUC_BYTES:
            yield bytes([a, c])
            yield bytes([0x8F, a, c])


def sjis_codes():
    yield from (bytes([k]) for k in KANA)
    for lead in SJIS_LEADS:
        for trail in SJIS_TRAILS:
            yield bytes([lead, trail])


def decoded(codes, decode):
    """code -> code point of every code decode() gives one character."""
    table = {}
    for code in codes:
        text = decode(code)
        if text is not None and len(text) == 1:
            table[code] = ord(text)
    return table


def python_table(codes, codec):
    def decode(code):
        try:
            return code.decode(codec)
        except UnicodeDecodeError:
            return None
    return decoded(codes, decode)


def assert_count(name, table, count):
    assert len(table) + 128 == count, (name, len(table) + 128, count)
    return table


def sjis_to_euc(code):
    """The EUC-JP code of a two-byte Shift_JIS code (rows 1-120)."""
    lead, trail = code
    row = 2 * (lead - (0x70 if lead < 0xE0 else 0xB0)) - (1 if trail < 0x9F else 0)
    cell = trail - (0x1F if trail < 0x7F else 0x20 if trail < 0x9F else 0x7E)
    return bytes([row + 0x80, cell + 0x80])


# ---- The tables ----------------------------------------------------------------------
def shift_jis():
    table = python_table(sjis_codes(), "shift_jis")
    table[b"\x81\x5C"] = 0x2014
    return assert_count("Shift_JIS", table, 7070)


def windows_31j():
    return assert_count("Windows-31J", python_table(sjis_codes(), "cp932"), 9795)


def euc_jp():
    table = python_table(euc_codes(), "euc_jp")
    table[b"\xA1\xBD"] = 0x2014
    return assert_count("EUC-JP", table, 13137)


EUC_JP_MS_CHANGES = {"A1BD": 0x2015, "A1C1": 0xFF5E, "A1C2": 0x2225, "A1DD": 0xFF0D, "A1F1": 0xFFE0,
                     "A1F2": 0xFFE1, "A2CC": 0xFFE2, "8FA2B7": 0xFF5E, "8FA2C3": 0xFFE4}
# The IBM extension cells, in this order.
EUC_JP_MS_IBM_CELLS = [bytes([0x8F, 0xF3, c]) for c in range(0xF3, 0xFF)] + \
                      [bytes([0x8F, 0xF4, c]) for c in EUC_BYTES]
# An IBM extension that JIS X 0212 has as well but eucJP-ms repeats.
EUC_JP_MS_IBM_REPEATED = {0x2116}


def user_area(rows, trails, first):
    """The codes of the rows (bytes before the trail) mapped in order from
    code point first."""
    codes = [row + bytes([t]) for row in rows for t in trails]
    return {code: first + i for i, code in enumerate(codes)}


def euc_jp_ms():
    jis = python_table(euc_codes(), "euc_jp")
    table = dict(jis)
    table.update({bytes.fromhex(code): cp for code, cp in EUC_JP_MS_CHANGES.items()})
    cp932 = python_table(sjis_codes(), "cp932")
    table.update({sjis_to_euc(code): cp for code, cp in cp932.items() if code[0] == 0x87})
    # The IBM extensions JIS X 0212 lacks, in code page 932's order.
    in_jis = set(table.values()) - set(cp for code, cp in cp932.items() if code[0] == 0x87) | set(jis.values())
    ibm = []
    for code, cp in sorted(cp932.items()):
        if 0xFA <= code[0] <= 0xFC and (cp not in in_jis or cp in EUC_JP_MS_IBM_REPEATED) and cp not in ibm:
            ibm.append(cp)
    assert len(ibm) == len(EUC_JP_MS_IBM_CELLS), len(ibm)
    table.update(zip(EUC_JP_MS_IBM_CELLS, ibm))
    table.update(user_area([bytes([r]) for r in range(0xF5, 0xFF)], EUC_BYTES, 0xE000))
    table.update(user_area([bytes([0x8F, r]) for r in range(0xF5, 0xFF)], EUC_BYTES, 0xE3AC))
    return assert_count("eucJP-ms", table, 15206)


def cp51932():
    table = {bytes([0x8E, k]): 0xFF61 + k - 0xA1 for k in KANA}
    for code, cp in python_table(sjis_codes(), "cp932").items():
        if len(code) == 2 and code[0] < 0xF0:
            euc = sjis_to_euc(code)
            if euc[0] - 0xA0 <= 84 or 89 <= euc[0] - 0xA0 <= 92:
                table[euc] = cp
    return assert_count("CP51932", table, 7527)


# Codes whose JIS X 0213 character is a sequence of two code points.
EUC_JP_2004_SEQUENCES = {"A4F7", "A4F8", "A4F9", "A4FA", "A4FB", "A5F7", "A5F8", "A5F9", "A5FA", "A5FB",
                         "A5FC", "A5FD", "A5FE", "A6F8", "ABC4", "ABC8", "ABC9", "ABCA", "ABCB", "ABCC",
                         "ABCD", "ABCE", "ABCF", "ABE5", "ABE6"}


def euc_jp_2004():
    decode = Decoder("EUC-JISX0213")
    sequences = {code.hex().upper() for code in euc_codes() if decode(code) and len(decode(code)) == 2}
    assert sequences == EUC_JP_2004_SEQUENCES, sequences ^ EUC_JP_2004_SEQUENCES
    table = decoded(euc_codes(), decode)
    table.update({b"\xA1\xBD": 0x2014, b"\xA2\xD6": 0xFF5F, b"\xA2\xD7": 0xFF60})
    return assert_count("EUC-JP-2004", table, 11399)


# ---- Encoder ranks -----------------------------------------------------------------------
def euc_rank(code):
    """JIS X 0208 first, then row 13, then rows 89-92, then three bytes."""
    if len(code) == 3:
        return 3
    return 1 if code[0] == 0xAD else 2 if 0xF9 <= code[0] <= 0xFC else 0


def windows_31j_rank(code):
    """JIS X 0208, NEC row 13, the IBM extensions, the NEC-selected ones."""
    lead = code[0]
    return 1 if lead == 0x87 else 2 if 0xFA <= lead <= 0xFC else 3 if lead in (0xED, 0xEE) else 0


# ---- Tries ---------------------------------------------------------------------------------
def decoder_action(table, code):
    return out(utf8_encode(table[code])) if code in table else UNDEF


def euc_decoder(table):
    def row(prefix):
        return {c: decoder_action(table, prefix + bytes([c])) for c in EUC_BYTES}
    root = {b: COPY for b in range(0x80)}
    root.update({b: INVALID for b in range(0x80, 0xA1)})
    root[0x8E] = row(b"\x8E")
    root[0x8F] = {a: row(bytes([0x8F, a])) for a in EUC_BYTES}
    root.update({a: row(bytes([a])) for a in EUC_BYTES})
    return root


def sjis_decoder(table):
    root = {b: COPY for b in range(0x80)}
    root.update({0x80: INVALID, 0xA0: INVALID})
    root.update({k: decoder_action(table, bytes([k])) for k in KANA})
    root.update({lead: {t: decoder_action(table, bytes([lead, t])) for t in SJIS_TRAILS} for lead in SJIS_LEADS})
    return root


def encoder(table, rank, one_way=None):
    """The UTF-8 trie of the inverse of table, one_way (code point -> code)
    added."""
    best = {}
    for code, cp in table.items():
        if cp >= 0x80 and (cp not in best or (rank(code), code) < (rank(best[cp]), best[cp])):
            best[cp] = code
    for cp, code in (one_way or {}).items():
        assert cp not in best, hex(cp)
        best[cp] = code
    return utf8_trie({cp: out(code) for cp, code in best.items()}, UNDEF)


def yamatoa(m):
    records = [("eucjp", euc_jp(), {0x2015: b"\xA1\xBD"}), ("eucjp_ms", euc_jp_ms(), None),
               ("cp51932", cp51932(), None), ("eucjp_2004", euc_jp_2004(), {0x2015: b"\xA1\xBD"})]
    for name, table, _ in records:
        m.add_root(name + "_to_utf8", euc_decoder(table))
    for name, table, one_way in records:
        m.add_root("utf8_to_" + name, encoder(table, euc_rank, one_way))


def yamatob(m):
    sjis, cp932 = shift_jis(), windows_31j()
    m.add_root("sjis_to_utf8", sjis_decoder(sjis))
    m.add_root("windows_31j_to_utf8", sjis_decoder(cp932))
    m.add_root("utf8_to_sjis", encoder(sjis, windows_31j_rank, {0x2015: b"\x81\x5C"}))
    m.add_root("utf8_to_windows_31j", encoder(cp932, windows_31j_rank))
