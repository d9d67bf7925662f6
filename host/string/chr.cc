// Encoding-aware methods that reach beyond String itself: Integer#chr with
// an encoding, which writes a code point through the encoding's record.
#include "numeric/numeric_internal.h"
#include "string/string_internal.h"

namespace {

using namespace kx;

// The code point as an unsigned 32-bit value.  [raises: RangeError]
OnigCodePoint code_point(VALUE x) {
    if (bignum_p(x)) kx_raise(kx_eRangeError, "bignum out of char range");
    long n = FIX2LONG(x);
    if (n < 0 || n > 0xFFFFFFFFL) kx_raise(kx_eRangeError, "%ld out of char range", n);
    return (OnigCodePoint)n;
}

// chr: the byte of 0..255 (US-ASCII below 128, ASCII-8BIT above);
// chr(enc): the character of the code point in enc.
VALUE int_chr(int argc, const VALUE *argv, VALUE self) {
    VALUE venc;
    OnigCodePoint code = code_point(self);
    if (kx_scan_args(argc, argv, "01", &venc) == 0) {
        if (code > 0xFF) kx_raise(kx_eRangeError, "%u out of char range", code);
        char c = (char)code;
        return code < 0x80 ? kx_usascii_str_new(&c, 1) : kx_str_new(&c, 1);
    }
    kx_encoding *enc = kx_to_encoding(venc);
    OnigUChar buf[16];
    int n = enc->code_to_mbclen(code, enc);
    if (n <= 0 || n > (int)sizeof buf || enc->code_to_mbc(code, buf, enc) != n ||
        enc->precise_mbc_enc_len(buf, buf + n, enc) != n)
        kx_raise(kx_eRangeError, "invalid codepoint 0x%X in %s", code, enc->name);
    return kx_enc_str_new(reinterpret_cast<const char *>(buf), n, enc);
}

}  // namespace

namespace kx {

void init_string_encoding() { kx_define_method(kx_cInteger, "chr", KX_METHOD_FUNC(int_chr), -1); }

}  // namespace kx
