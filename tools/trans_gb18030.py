"""The tries of enc/trans/gb18030, from python3's gb18030 codec.

Two-byte codes and the four-byte codes of the Basic Multilingual Plane are
looked up; the supplementary planes are one linear run the functions compute.
A character whose UTF-8 or GB18030 form is too long for a fixed action gets
ACT_CALL_SIO with a value V, the same for every code of a run of consecutive
codes and consecutive code points, from which the functions compute the other
side (the formulas are those of enc/trans/gb18030.cc).
"""
from transcode_trie import CALL_SO, COPY, INVALID, UNDEF, call_sio, out, utf8_encode, utf8_trie

FOUR_BYTE_FORM = 1 << 17          # the flag in V of a four-byte GB18030 code
BMP_FOUR_BYTE_CODES = 39420       # 81 30 81 30 .. 84 31 A4 39
SUPPLEMENTARY_START = 189000      # linear index of 90 30 81 30, U+10000
TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFF))


def four_byte(n):
    """The four-byte code of linear index n."""
    return bytes([0x81 + n // 12600, 0x30 + n // 1260 % 10, 0x81 + n // 10 % 126, 0x30 + n % 10])


def two_byte_value(code, u):
    v = code - u + 24055
    assert 0 <= v < FOUR_BYTE_FORM, (hex(code), hex(u))
    return v


def four_byte_value(n, u):
    v = n - u + 179890
    assert FOUR_BYTE_FORM <= v < 2 * FOUR_BYTE_FORM, (n, hex(u))
    return v


def bmp_table():
    """code bytes -> (code point, V or None when the UTF-8 form has two bytes)."""
    table = {}
    for b0 in range(0x81, 0xFF):
        for b1 in TRAILS:
            code = bytes([b0, b1])
            u = ord(code.decode("gb18030"))
            table[code] = (u, None if u < 0x800 else two_byte_value(b0 << 8 | b1, u))
    for n in range(BMP_FOUR_BYTE_CODES):
        code = four_byte(n)
        u = ord(code.decode("gb18030"))
        table[code] = (u, None if u < 0x800 else four_byte_value(n, u))
    # A bijection: every code encodes back to itself.
    for code, (u, _) in table.items():
        assert chr(u).encode("gb18030") == code, code.hex()
    return table


def gb18030(m):
    table = bmp_table()
    last = four_byte(SUPPLEMENTARY_START + 0x10FFFF - 0x10000)

    def decoded(code):
        if code in table:
            u, v = table[code]
            return out(utf8_encode(u)) if v is None else call_sio(v)
        return CALL_SO if len(code) == 4 and code[0] >= 0x90 and code <= last else UNDEF

    def four_byte_tree(b0, action):
        return {b1: {b2: {b3: action(bytes([b0, b1, b2, b3])) for b3 in range(0x30, 0x3A)}
                     for b2 in range(0x81, 0xFF)} for b1 in range(0x30, 0x3A)}

    # Whole leads of four-byte codes that map nowhere, or all into the
    # supplementary planes, share one subtree each.
    nothing = four_byte_tree(0, lambda code: UNDEF)
    supplementary = four_byte_tree(0, lambda code: CALL_SO)
    decoder = {b: COPY for b in range(0x80)}
    decoder[0x80] = INVALID
    for b0 in range(0x81, 0xFF):
        lead = {b1: decoded(bytes([b0, b1])) for b1 in TRAILS}
        if b0 <= 0x84 or b0 == last[0]:
            lead.update(four_byte_tree(b0, decoded))
        else:
            lead.update(supplementary if 0x90 <= b0 < last[0] else nothing)
        decoder[b0] = lead

    encoder = {u: out(code) if v is None else call_sio(v) for code, (u, v) in table.items()}
    assert all(cp in encoder for cp in range(0x80, 0x10000) if not 0xD800 <= cp < 0xE000)
    m.add_root("from_gb18030", decoder)
    m.add_root("to_gb18030", utf8_trie(encoder, CALL_SO))
