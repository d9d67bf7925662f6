"""glibc's iconv(3) through ctypes: decodes one code at a time with the
converter reset before each, for generators that read iconv's tables."""
import ctypes
import ctypes.util

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                        ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
_FAILED = ctypes.c_size_t(-1).value


class Decoder:
    """Decoder(charset)(code) -> the text iconv gives code, or None when
    iconv refuses it or leaves part of it unread."""

    def __init__(self, charset):
        self._cd = _libc.iconv_open(b"UTF-8", charset.encode())
        assert self._cd not in (None, _FAILED), charset

    def __call__(self, code):
        _libc.iconv(self._cd, None, None, None, None)
        src = ctypes.create_string_buffer(code, len(code))
        dst = ctypes.create_string_buffer(64)
        inp, inleft = ctypes.c_char_p(ctypes.addressof(src)), ctypes.c_size_t(len(code))
        outp, outleft = ctypes.c_char_p(ctypes.addressof(dst)), ctypes.c_size_t(64)
        if _libc.iconv(self._cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp),
                       ctypes.byref(outleft)) == _FAILED or inleft.value:
            return None
        if _libc.iconv(self._cd, None, None, ctypes.byref(outp), ctypes.byref(outleft)) == _FAILED:
            return None
        return dst.raw[:64 - outleft.value].decode("utf-8")
