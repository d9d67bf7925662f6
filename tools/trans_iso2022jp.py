"""The tries of the ISO-2022-JP shift functions (enc/trans/iso2022jp_shift.h),
shared by the modules that carry an ISO-2022-JP form: the tries only
classify bytes, the functions keep the shift state."""
from transcode_trie import CALL_SI, CALL_SO, INVALID

SHIFTS = (0x0E, 0x0F, 0x1B)


def byte_range(lo, hi, action):
    return {b: action for b in range(lo, hi + 1)}


def escapes(kana):
    """ESC $ @ and ESC $ B select JIS X 0208, ESC ( B and ESC ( J ASCII;
    with kana, ESC ( I the kana set too."""
    return {0x24: {0x40: CALL_SO, 0x42: CALL_SO},
            0x28: {0x42: CALL_SO, 0x4A: CALL_SO, **({0x49: CALL_SO} if kana else {})}}


def decoder():
    root = byte_range(0x00, 0x7F, CALL_SI)
    root.update({0x0E: INVALID, 0x0F: INVALID, 0x1B: escapes(False)})
    return root


def second_byte():
    """Where the decoder's function sends the first byte of a JIS X 0208 pair."""
    return byte_range(0x21, 0x7E, CALL_SO)


def encoder():
    """The stateless form's ASCII and its 0x90 and 0x92 characters."""
    jis_pair = byte_range(0xA1, 0xFE, byte_range(0xA1, 0xFE, CALL_SO))
    root = byte_range(0x00, 0x7F, CALL_SO)
    root.update({b: INVALID for b in SHIFTS})
    root.update(byte_range(0x80, 0x8F, INVALID))
    root.update({0x90: jis_pair, 0x91: INVALID, 0x92: jis_pair})
    return root
