"""The tries of the carrier emoji modules: enc/trans/pictoa, pictob and
pictoc (each carrier's Shift_JIS form to and from its UTF-8 form),
enc/trans/pictod (KDDI's ISO-2022-JP form and its stateless form to and from
UTF8-KDDI) and enc/trans/emoji (between the carriers' UTF-8 forms and
standard UTF-8).

Each carrier's Shift_JIS form is Windows-31J with some codes redefined to
the carrier's emoji.  DoCoMo's emoji are code page 932's user-area values
already.  SoftBank's redefinitions are ranges in code order.  KDDI's table
for its 314 redefined codes cannot be had here: only the three codes whose
emoji are known (KDDI_KNOWN) decode, the other 311 are undefined, and so are
the emoji only they would give.  KDDI's alternative code points, the
user-area values the redefinitions displace and the counts are asserted.

The emoji module follows the carriers' code points of the standard emoji in
tools/carrier_emoji.tsv (from the npm package emoji-datasource): a standard
emoji of one code point becomes its carrier emoji, or is undefined for a
carrier that has none; a carrier emoji becomes the standard emoji (or
sequence) when exactly one standard emoji has it, and the other carrier's
emoji of that one; every other carrier emoji is undefined, every other
character copied.
"""
import os

import trans_iso2022jp as iso2022jp
from transcode_trie import COPY, INVALID, UNDEF, out, utf8_trie
from trans_yamato import EUC_BYTES, SJIS_TRAILS, decoder_action, encoder, euc_jp, sjis_decoder, windows_31j


def carrier_rank(code):
    """NEC row 13, the NEC-selected IBM extensions, JIS X 0208, the IBM
    extensions, then the user area (a carrier's emoji code before the
    user-area code of the same value)."""
    lead = code[0]
    if 0xF0 <= lead <= 0xF9:
        return 4
    return 0 if lead == 0x87 else 1 if lead in (0xED, 0xEE) else 3 if 0xFA <= lead <= 0xFC else 2


def codes(lead, first, last):
    """The two-byte codes lead first .. lead last, trail 7F left out."""
    return [bytes([lead, t]) for t in SJIS_TRAILS if first <= t <= last]


def user_area_value(code):
    return 0xE000 + (code[0] - 0xF0) * 188 + SJIS_TRAILS.index(code[1])


def in_order(code_list, first_cp):
    return {code: first_cp + i for i, code in enumerate(code_list)}


# ---- SoftBank -------------------------------------------------------------------------
SOFTBANK_RANGES = [(0xF9, 0x41, 0x9B, 0xE001), (0xF7, 0x41, 0x9B, 0xE101), (0xF7, 0xA1, 0xFA, 0xE201),
                   (0xF9, 0xA1, 0xED, 0xE301), (0xFB, 0x41, 0x8D, 0xE401), (0xFB, 0xA1, 0xDE, 0xE501)]


def softbank():
    """(table, one-way entries)."""
    emoji = {}
    for lead, first, last, cp in SOFTBANK_RANGES:
        emoji.update(in_order(codes(lead, first, last), cp))
    assert len(emoji) == 485
    table = windows_31j()
    displaced = {user_area_value(code): code for code in emoji if code[0] <= 0xF9}
    one_way = {cp: code for cp, code in displaced.items() if cp not in emoji.values()}
    assert len(one_way) == 321, len(one_way)
    table.update(emoji)
    return table, one_way


def softbank_rank(code):
    # Of two user-area codes for one character, the higher.
    return (carrier_rank(code), -int.from_bytes(code, "big") if 0xF0 <= code[0] <= 0xF9 else 0)


# ---- KDDI -------------------------------------------------------------------------------
KDDI_REDEFINED = codes(0xF3, 0x40, 0xFC) + codes(0xF4, 0x40, 0x93) + codes(0xF7, 0xD2, 0xFC)
KDDI_KNOWN = {b"\xF3\x40": 0xE5CD, b"\xF4\x40": 0xEB3C, b"\xF7\xFC": 0xE5CC}
# KDDI's alternative code points: U+xxyy for the code of trail yy under
# the lead byte these high bytes stand for.
KDDI_ALTERNATIVE_CODES = codes(0xF3, 0x40, 0xFC) + codes(0xF4, 0x40, 0x93) + codes(0xF6, 0x40, 0xFC) + \
    codes(0xF7, 0x40, 0xFC)
KDDI_ALTERNATIVE_HIGH = {0xF3: 0xEC, 0xF4: 0xED, 0xF6: 0xEF, 0xF7: 0xF0}


def kddi():
    """(table, one-way entries)."""
    assert len(KDDI_REDEFINED) == 314
    table = windows_31j()
    for code in KDDI_REDEFINED:
        del table[code]
    table.update(KDDI_KNOWN)
    # The redefined codes' user-area values, but for the KDDI emoji values
    # U+E5B5-U+E5DF that the redefined codes themselves give.
    one_way = {user_area_value(code): code for code in KDDI_REDEFINED}
    one_way = {cp: code for cp, code in one_way.items() if not 0xE5B5 <= cp <= 0xE5DF}
    assert len(one_way) == 271, len(one_way)
    alternatives = {KDDI_ALTERNATIVE_HIGH[code[0]] << 8 | code[1]: code for code in KDDI_ALTERNATIVE_CODES}
    assert len(alternatives) == 647, len(alternatives)
    one_way.update(alternatives)
    return table, one_way


def plain_rank(code):
    return (carrier_rank(code), 0)


def picto(m, carrier, table, rank, one_way):
    m.add_root(f"sjis_{carrier}_to_utf8", sjis_decoder(table))
    m.add_root(f"utf8_to_sjis_{carrier}", encoder(table, rank, one_way))


def pictoa(m):
    picto(m, "docomo", windows_31j(), plain_rank, None)


def pictob(m):
    table, one_way = kddi()
    picto(m, "kddi", table, plain_rank, one_way)


def pictoc(m):
    table, one_way = softbank()
    picto(m, "softbank", table, softbank_rank, one_way)


# ---- enc/trans/emoji ----------------------------------------------------------------------
CARRIERS = ["docomo", "kddi", "softbank"]
CARRIER_RANGES = {
    "docomo": [(0xE63E, 0xE757)],
    "kddi": [(0xE468, 0xE5DF), (0xEA80, 0xEB8E)],
    "softbank": [(0xE001, 0xE05A), (0xE101, 0xE15A), (0xE201, 0xE25A), (0xE301, 0xE34D), (0xE401, 0xE44C),
                 (0xE501, 0xE53E)],
}
CARRIER_EMOJI_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "carrier_emoji.tsv")


def carrier_emoji():
    """[(standard code points, {carrier: its code points})] of the data file."""
    rows = []
    with open(CARRIER_EMOJI_DATA) as f:
        for line in f:
            if line.startswith("#"):
                continue
            standard, *codes = line.rstrip("\n").split("\t")
            rows.append((tuple(int(c, 16) for c in standard.split()),
                         {k: tuple(int(c, 16) for c in v.split("+")) for k, v in zip(CARRIERS, codes) if v != "-"}))
    assert len(rows) == 720, len(rows)
    return rows


def utf8_of(code_points):
    return b"".join(chr(cp).encode("utf-8") for cp in code_points)


# (mapped, undefined) of each record, as the data gives them.
EMOJI_COUNTS = {
    "docomo_to_kddi": (154, 128), "docomo_to_softbank": (122, 160), "docomo_to_utf8": (166, 116),
    "kddi_to_docomo": (305, 342), "kddi_to_softbank": (361, 286), "kddi_to_utf8": (589, 58),
    "softbank_to_docomo": (269, 216), "softbank_to_kddi": (451, 34), "softbank_to_utf8": (470, 15),
    "utf8_to_docomo": (390, 309), "utf8_to_kddi": (666, 33), "utf8_to_softbank": (449, 250),
}


def add_counted_root(m, name, mapping):
    undefined = sum(1 for action in mapping.values() if action == UNDEF)
    assert (len(mapping) - undefined, undefined) == EMOJI_COUNTS[name], (name, len(mapping) - undefined, undefined)
    m.add_root(name, utf8_trie(mapping, COPY))


def emoji(m):
    rows = carrier_emoji()
    # A carrier emoji's standard counterpart, where exactly one standard emoji has it.
    counterparts = {k: {} for k in CARRIERS}
    for standard, codes in rows:
        for k, code in codes.items():
            if len(code) == 1:
                counterparts[k].setdefault(code[0], []).append((standard, codes))
    for source in CARRIERS:
        in_ranges = [cp for lo, hi in CARRIER_RANGES[source] for cp in range(lo, hi + 1)]
        for target in CARRIERS + ["utf8"]:
            if target == source:
                continue
            mapping = {cp: UNDEF for cp in in_ranges}
            for cp, found in counterparts[source].items():
                if len(found) != 1:
                    continue
                standard, codes = found[0]
                result = standard if target == "utf8" else codes.get(target)
                if result:
                    mapping[cp] = out(utf8_of(result))
            add_counted_root(m, f"{source}_to_{target}", mapping)
    for target in CARRIERS:
        mapping = {standard[0]: out(utf8_of(codes[target])) if target in codes else UNDEF
                   for standard, codes in rows if len(standard) == 1}
        add_counted_root(m, f"utf8_to_{target}", mapping)


# ---- enc/trans/pictod ----------------------------------------------------------------------
# KDDI's stateless form: 0x92 and a JIS row and cell OR 0x80.  Its emoji rows
# take the Shift_JIS codes of these leads as if they had the lead given.
KDDI_JIS_EMOJI_LEADS = {0xF3: 0xED, 0xF4: 0xEE, 0xF6: 0xEB, 0xF7: 0xEC}


def jis_of_sjis(code):
    """Row and cell OR 0x80 of a two-byte Shift_JIS code by the usual
    arithmetic, extended past row 94 for leads F0-FC."""
    lead, trail = code
    row = 2 * (lead - (0x70 if lead < 0xE0 else 0xB0)) - (1 if trail < 0x9F else 0)
    cell = trail - (0x1F if trail < 0x7F else 0x20 if trail < 0x9F else 0x7E)
    return bytes([0x92, row | 0x80, cell | 0x80])


def pictod(m):
    cp932 = windows_31j()
    sjis_kddi, _ = kddi()
    table = {b"\x92" + code: cp for code, cp in euc_jp().items() if len(code) == 2 and code[0] != 0x8E}
    # NEC row 13, the NEC-selected IBM extensions of lead EE, the IBM extensions.
    table.update({jis_of_sjis(code): cp for code, cp in cp932.items()
                  if len(code) == 2 and (code[0] in (0x87, 0xEE) or 0xFA <= code[0] <= 0xFC)})
    emoji = [code for lead in KDDI_JIS_EMOJI_LEADS for code in codes(lead, 0x40, 0x93 if lead == 0xF4 else 0xFC)]
    assert len(emoji) == 647
    for code in emoji:
        jis = jis_of_sjis(bytes([KDDI_JIS_EMOJI_LEADS[code[0]], code[1]]))
        table.pop(jis, None)
        if code in sjis_kddi:
            table[jis] = sjis_kddi[code]
    known_emoji = sum(1 for code in emoji if code in sjis_kddi)
    assert len(table) + len(emoji) - known_emoji == 8100, len(table) + len(emoji) - known_emoji
    # The alternative code points, one way, to the stateless code of the Shift_JIS code they stand for.
    one_way = {KDDI_ALTERNATIVE_HIGH[code[0]] << 8 | code[1]:
               jis_of_sjis(bytes([KDDI_JIS_EMOJI_LEADS[code[0]], code[1]])) for code in KDDI_ALTERNATIVE_CODES}

    rows = [*range(0x93, 0x98), *EUC_BYTES]
    jis = {row: {cell: decoder_action(table, bytes([0x92, row, cell])) for cell in EUC_BYTES} for row in rows}
    stateless = {b: COPY for b in range(0x80)}
    stateless.update({b: INVALID for b in iso2022jp.SHIFTS})
    stateless.update({0x90: jis, 0x92: jis})
    m.add_root("iso2022jp_kddi_decoder", iso2022jp.decoder())
    m.add_root("iso2022jp_kddi_encoder", iso2022jp.encoder())
    m.add_root("jisx0208_second_byte", iso2022jp.second_byte())
    m.add_root("stateless_iso2022jp_kddi_to_utf8_kddi", stateless)
    # Of two codes for one character, the higher.
    m.add_root("utf8_kddi_to_stateless_iso2022jp_kddi",
               encoder(table, lambda code: -int.from_bytes(code, "big"), one_way))
