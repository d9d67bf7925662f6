#!/usr/bin/env python3
"""Writes the trie tables of a transcoder module: gen_transcoders.py MODULE OUT.

The single-byte tables come from python3's codecs, with the rows where this
system keeps the older Apple tables; GB18030's from python3's gb18030 codec
(trans_gb18030.py) and UTF8-MAC's from its unicodedata (trans_utf8_mac.py);
the others are built from the byte structure of their encodings.
"""
import sys

from trans_cjk import big5, chinese, gbk, korean
from trans_gb18030 import gb18030
from transcode_trie import (CALL_SI, CALL_SO, COPY, INVALID, UNDEF, Module, out, utf8_encode,
                            utf8_trie)
import trans_iso2022jp as iso2022jp
from trans_iso2022jp import byte_range
from trans_utf8_mac import utf8_mac
from trans_yamato import yamatoa, yamatob
from trans_emoji import emoji, pictoa, pictob, pictoc, pictod

# ---- enc/trans/monocode -----------------------------------------------------------
# (set name, python codec); None: no codec, the set is built by hand below.
MONOCODE_SETS = [
    ("US-ASCII", None), ("ASCII-8BIT", None),
    ("ISO-8859-1", "iso8859_1"), ("ISO-8859-2", "iso8859_2"), ("ISO-8859-3", "iso8859_3"),
    ("ISO-8859-4", "iso8859_4"), ("ISO-8859-5", "iso8859_5"), ("ISO-8859-6", "iso8859_6"),
    ("ISO-8859-7", "iso8859_7"), ("ISO-8859-8", "iso8859_8"), ("ISO-8859-9", "iso8859_9"),
    ("ISO-8859-10", "iso8859_10"), ("ISO-8859-11", "iso8859_11"), ("ISO-8859-13", "iso8859_13"),
    ("ISO-8859-14", "iso8859_14"), ("ISO-8859-15", "iso8859_15"), ("ISO-8859-16", "iso8859_16"),
    ("WINDOWS-874", "cp874"), ("WINDOWS-1250", "cp1250"), ("WINDOWS-1251", "cp1251"),
    ("WINDOWS-1252", "cp1252"), ("WINDOWS-1253", "cp1253"), ("WINDOWS-1254", "cp1254"),
    ("WINDOWS-1255", "cp1255"), ("WINDOWS-1256", "cp1256"), ("WINDOWS-1257", "cp1257"),
    ("IBM437", "cp437"), ("IBM775", "cp775"), ("IBM737", "cp737"), ("IBM852", "cp852"),
    ("IBM855", "cp855"), ("IBM857", "cp857"), ("IBM860", "cp860"), ("IBM861", "cp861"),
    ("IBM862", "cp862"), ("IBM863", "cp863"), ("IBM865", "cp865"), ("IBM866", "cp866"),
    ("IBM869", "cp869"), ("MACCROATIAN", "mac_croatian"), ("MACCYRILLIC", "mac_cyrillic"),
    ("MACGREEK", "mac_greek"), ("MACICELAND", "mac_iceland"), ("MACROMAN", "mac_roman"),
    ("MACROMANIA", "mac_romanian"), ("MACTURKISH", "mac_turkish"), ("MACUKRAINE", "mac_cyrillic"),
    ("KOI8-U", "koi8_u"), ("KOI8-R", "koi8_r"), ("TIS-620", "tis_620"), ("CP850", "cp850"),
    ("CP852", "cp852"), ("CP855", "cp855"),
]

# Rows where this system keeps the older Apple tables (None: undefined).
MAC_ROWS = {
    "MACROMAN": {0xBD: 0x2126, 0xDB: 0x00A4, 0xF0: None},
    "MACICELAND": {0xBD: 0x2126, 0xDB: 0x00A4, 0xF0: None},
    "MACCROATIAN": {0xBD: 0x2126, 0xDB: 0x00A4, 0xD8: None},
    "MACROMANIA": {0xAF: 0x015E, 0xBD: 0x2126, 0xBF: 0x015F, 0xDB: 0x00A4, 0xDE: 0x0162, 0xDF: 0x0163,
                   0xF0: None},
    "MACTURKISH": {0xBD: 0x2126, 0xF0: None, 0xF5: None},
    "MACGREEK": {0x9C: 0x00AD, 0xAF: 0x0387, 0xFF: None},
    "MACCYRILLIC": {0xA2: 0x00A2, 0xB6: 0x2202, 0xFF: 0x00A4},
    "MACUKRAINE": {0xFF: 0x00A4},
}

# WINDOWS-1255 also takes the Hebrew presentation forms, written as their
# canonical decompositions.
WINDOWS_1255_EXTRA = {
    0xFB1D: "E9C4", 0xFB1F: "D6C7", 0xFB2A: "F9D1", 0xFB2B: "F9D2", 0xFB2C: "F9CCD1", 0xFB2D: "F9CCD2",
    0xFB2E: "E0C7", 0xFB2F: "E0C8", 0xFB30: "E0CC", 0xFB31: "E1CC", 0xFB32: "E2CC", 0xFB33: "E3CC",
    0xFB34: "E4CC", 0xFB35: "E5CC", 0xFB36: "E6CC", 0xFB38: "E8CC", 0xFB39: "E9CC", 0xFB3A: "EACC",
    0xFB3B: "EBCC", 0xFB3C: "ECCC", 0xFB3E: "EECC", 0xFB40: "F0CC", 0xFB41: "F1CC", 0xFB43: "F3CC",
    0xFB44: "F4CC", 0xFB46: "F6CC", 0xFB47: "F7CC", 0xFB48: "F8CC", 0xFB49: "F9CC", 0xFB4A: "FACC",
    0xFB4B: "E5C9", 0xFB4C: "E1CF", 0xFB4D: "EBCF", 0xFB4E: "F4CF",
}


def single_byte_table(name, codec):
    """Byte -> code point for 80-FF (None: undefined)."""
    if codec is None:
        return {b: None for b in range(0x80, 0x100)}
    table = {}
    for b in range(0x80, 0x100):
        try:
            table[b] = ord(bytes([b]).decode(codec))
        except UnicodeDecodeError:
            table[b] = None
    table.update(MAC_ROWS.get(name, {}))
    return table


def monocode(m):
    roots = {}
    for name, codec in MONOCODE_SETS:
        alias = {"CP852": "IBM852", "CP855": "IBM855"}.get(name)
        if alias:
            roots[name] = roots[alias]
            m.roots.append((ident(name) + "_to_utf8", roots[alias][0]))
            m.roots.append(("utf8_to_" + ident(name), roots[alias][1]))
            continue
        table = single_byte_table(name, codec)
        decoder = {b: COPY for b in range(0x80)}
        if name != "US-ASCII":
            for b, cp in table.items():
                decoder[b] = UNDEF if cp is None else out(utf8_encode(cp))
        mapping = {cp: out([b]) for b, cp in table.items() if cp is not None}
        if name == "WINDOWS-1255":
            mapping.update({cp: out(bytes.fromhex(h)) for cp, h in WINDOWS_1255_EXTRA.items()})
        roots[name] = (m.add_root(ident(name) + "_to_utf8", decoder),
                       m.add_root("utf8_to_" + ident(name), utf8_trie(mapping, UNDEF)))
    # The sets in registration order, for the module's X-macro.
    m.trailer = "#define MONOCODE_SETS(X) \\\n" + " \\\n".join(
        f'    X("{name}", {ident(name)})' for name, _ in MONOCODE_SETS) + "\n"


# ---- enc/trans/widechars ------------------------------------------------------------
def widechars(m):
    every = range(0x100)

    def anything(then):
        return {b: then for b in every}

    one_unit = anything(CALL_SO)
    be_low = {b: one_unit for b in range(0xDC, 0xE0)}          # second unit of a pair, big-endian
    le_low = anything({b: CALL_SO for b in range(0xDC, 0xE0)})  # little-endian
    from_utf16be = {b: one_unit for b in every}
    for b in range(0xD8, 0xDC):
        from_utf16be[b] = anything(be_low)
    for b in range(0xDC, 0xE0):
        from_utf16be[b] = INVALID
    second_le = {b: CALL_SO for b in every}
    for b in range(0xD8, 0xDC):
        second_le[b] = le_low
    for b in range(0xDC, 0xE0):
        second_le[b] = INVALID
    from_utf16le = anything(second_le)
    plane0_be = {b: one_unit for b in every}
    for b in range(0xD8, 0xE0):
        plane0_be[b] = INVALID
    from_utf32be = {0x00: {0x00: plane0_be, **{b: anything(one_unit) for b in range(0x01, 0x11)}}}
    last_zero = {0x00: CALL_SO}
    third_le = {b: last_zero for b in range(0x00, 0x11)}
    surrogate_le = {0x00: {0x00: INVALID}, **{b: last_zero for b in range(0x01, 0x11)}}
    second_le32 = {b: third_le for b in every}
    for b in range(0xD8, 0xE0):
        second_le32[b] = surrogate_le
    from_utf32le = anything(second_le32)
    from_utf8 = utf8_trie({}, CALL_SO, ascii=CALL_SO)
    m.add_root("from_utf8", from_utf8)
    m.add_root("from_utf16be", from_utf16be)
    m.add_root("from_utf16le", from_utf16le)
    m.add_root("from_utf32be", from_utf32be)
    m.add_root("from_utf32le", from_utf32le)
    m.add_root("from_utf16", anything(anything(CALL_SI)))
    m.add_root("from_utf32", anything(anything(anything(anything(CALL_SI)))))
    m.add_root("utf16be_low", be_low)
    m.add_root("utf16le_low", le_low)


# ---- enc/trans/escape -----------------------------------------------------------------
def escape(m):
    def table(escapes):
        root = {b: COPY for b in range(0x100)}
        for ch, text in escapes.items():
            root[ord(ch)] = out(text.encode())
        return root

    amp = {"&": "&amp;"}
    text = {**amp, "<": "&lt;", ">": "&gt;"}
    m.add_root("amp_escape", table(amp))
    m.add_root("xml_text_escape", table(text))
    m.add_root("xml_attr_content_escape", table({**text, '"': "&quot;"}))
    m.add_root("xml_attr_quote", {b: CALL_SO for b in range(0x100)})


# ---- enc/trans/iso2022 ----------------------------------------------------------------
def iso2022(m):
    jis_pair = byte_range(0xA1, 0xFE, byte_range(0xA1, 0xFE, CALL_SO))  # two bytes OR 0x80
    shifts = iso2022jp.SHIFTS

    # The first byte of every sequence is classified by state; bytes 80-A0
    # stand for nothing in any of the states.
    cp5022x = byte_range(0x00, 0xDF, CALL_SI)
    cp5022x.update({0x0E: CALL_SO, 0x0F: CALL_SO, 0x1B: iso2022jp.escapes(True), **byte_range(0x80, 0xA0, INVALID)})

    to_eucjp = byte_range(0x00, 0x7F, COPY)
    to_eucjp.update({b: INVALID for b in shifts})
    to_eucjp.update({0x90: jis_pair, 0x92: jis_pair})

    from_eucjp = byte_range(0x00, 0x7F, COPY)
    from_eucjp.update({b: UNDEF for b in shifts})
    from_eucjp.update(byte_range(0x80, 0xA0, INVALID))
    from_eucjp.update({0x8E: byte_range(0xA1, 0xFE, UNDEF),
                       0x8F: byte_range(0xA1, 0xFE, byte_range(0xA1, 0xFE, UNDEF))})
    from_eucjp.update(jis_pair)

    cp51932 = byte_range(0x00, 0x7F, CALL_SO)
    cp51932.update({b: UNDEF for b in shifts})
    cp51932.update(byte_range(0x80, 0xA0, INVALID))
    cp51932.update({0x8E: byte_range(0xA1, 0xFE, CALL_SO)})
    cp51932.update(jis_pair)

    m.add_root("iso2022jp_decoder", iso2022jp.decoder())
    m.add_root("iso2022jp_encoder", iso2022jp.encoder())
    m.add_root("stateless_iso2022jp_to_eucjp", to_eucjp)
    m.add_root("eucjp_to_stateless_iso2022jp", from_eucjp)
    m.add_root("cp5022x_decoder", cp5022x)
    m.add_root("cp51932_encoder", cp51932)
    m.add_root("jisx0208_second_byte", iso2022jp.second_byte())


# ---- enc/trans/japanese -----------------------------------------------------------------
def japanese(m):
    eucjp = byte_range(0x00, 0x7F, COPY)
    eucjp.update(byte_range(0x80, 0xA0, INVALID))
    eucjp.update({0x8E: {**byte_range(0xA1, 0xDF, CALL_SO), **byte_range(0xE0, 0xFE, UNDEF)},
                  0x8F: byte_range(0xA1, 0xFE, byte_range(0xA1, 0xFE, UNDEF))})
    eucjp.update(byte_range(0xA1, 0xFE, byte_range(0xA1, 0xFE, CALL_SO)))

    def trail(action):
        return {**byte_range(0x40, 0x7E, action), 0x7F: INVALID, **byte_range(0x80, 0xFC, action)}

    sjis = byte_range(0x00, 0x7F, COPY)
    sjis.update({0x80: INVALID, 0xA0: INVALID})
    sjis.update(byte_range(0x81, 0x9F, trail(CALL_SO)))
    sjis.update(byte_range(0xE0, 0xEF, trail(CALL_SO)))
    sjis.update(byte_range(0xA1, 0xDF, CALL_SO))
    sjis.update(byte_range(0xF0, 0xFC, trail(UNDEF)))

    m.add_root("eucjp_to_sjis", eucjp)
    m.add_root("sjis_to_eucjp", sjis)


def ident(name):
    return name.lower().replace("-", "_")


MODULES = {"monocode": monocode, "widechars": widechars, "escape": escape, "iso2022": iso2022,
           "japanese": japanese, "gb18030": gb18030, "utf8_mac": utf8_mac}
MODULES.update({"big5": big5, "chinese": chinese, "korean": korean, "gbk": gbk})
MODULES.update(yamatoa=yamatoa, yamatob=yamatob)
MODULES.update(pictoa=pictoa, pictob=pictob, pictoc=pictoc)
MODULES.update(emoji=emoji, pictod=pictod)

if __name__ == "__main__":
    module, path = sys.argv[1], sys.argv[2]
    m = Module(module)
    MODULES[module](m)
    m.write(path)
