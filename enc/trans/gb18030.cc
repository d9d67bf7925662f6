// GB18030 to and from UTF-8.  The tries look up the two-byte codes and the
// four-byte codes of the Basic Multilingual Plane; where a fixed action
// cannot hold the other side, the info word carries a value V per run of
// consecutive codes from which the code point, or the code, is computed.
// The supplementary planes are one linear run of four-byte codes.
#include "gb18030_tables.h"
#include "trans_record.h"

namespace {

// Bit 17 of V: the run is of four-byte codes.
constexpr unsigned kFourByteForm = 1u << 17;

// The linear value of a four-byte code.
unsigned linear(const unsigned char *s) { return s[0] * 12600u + s[1] * 1260u + s[2] * 10u + s[3]; }

unsigned run_value(VALUE info) { return (unsigned)(info >> 8) & 0xFFFFFF; }

ssize_t write_utf8_3(unsigned u, unsigned char *o) {
    o[0] = (unsigned char)(0xE0 | u >> 12);
    o[1] = (unsigned char)(0x80 | (u >> 6 & 0x3F));
    o[2] = (unsigned char)(0x80 | (u & 0x3F));
    return 3;
}

ssize_t fun_so_from_gb18030(void *, const unsigned char *s, size_t, unsigned char *o, size_t) {
    unsigned cp = linear(s) - 1810682;
    o[0] = (unsigned char)(0xF0 | cp >> 18);
    o[1] = (unsigned char)(0x80 | (cp >> 12 & 0x3F));
    o[2] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
    o[3] = (unsigned char)(0x80 | (cp & 0x3F));
    return 4;
}

ssize_t fun_sio_from_gb18030(void *, const unsigned char *s, size_t, VALUE info, unsigned char *o, size_t) {
    unsigned v = run_value(info);
    unsigned u = v & kFourByteForm ? linear(s) - v - 0x170000 : s[0] * 256u + s[1] - v + 24055;
    return write_utf8_3(u, o);
}

ssize_t fun_so_to_gb18030(void *, const unsigned char *s, size_t, unsigned char *o, size_t) {
    unsigned cp = (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
    unsigned a = cp - 0x10000;
    o[0] = (unsigned char)(a / 12600 + 0x90);
    o[1] = (unsigned char)(a / 1260 % 10 + 0x30);
    o[2] = (unsigned char)(a / 10 % 126 + 0x81);
    o[3] = (unsigned char)(a % 10 + 0x30);
    return 4;
}

ssize_t fun_sio_to_gb18030(void *, const unsigned char *s, size_t, VALUE info, unsigned char *o, size_t) {
    unsigned u = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
    unsigned v = run_value(info);
    if (v & kFourByteForm) {
        unsigned n = v + u - 181650, t = n / 10 + 50, a = t / 126 + 1;
        o[0] = (unsigned char)(a / 10 + 0x81);
        o[1] = (unsigned char)(a % 10 + 0x30);
        o[2] = (unsigned char)(t % 126 + 0x81);
        o[3] = (unsigned char)(n % 10 + 0x30);
        return 4;
    }
    unsigned w = u + v - 24055;
    o[0] = (unsigned char)(w >> 8);
    o[1] = (unsigned char)w;
    return 2;
}

kx_transcoder record(const char *src, const char *dst, unsigned root,
                     ssize_t (*so)(void *, const unsigned char *, size_t, unsigned char *, size_t),
                     ssize_t (*sio)(void *, const unsigned char *, size_t, VALUE, unsigned char *, size_t)) {
    kx_transcoder tr = KX_TRANSCODER_TABLES(gb18030, src, dst, root, 1, 4, 4, asciicompat_converter);
    tr.func_so = so;
    tr.func_sio = sio;
    return tr;
}

const kx_transcoder records[] = {
    record("GB18030", "UTF-8", gb18030_root_from_gb18030, fun_so_from_gb18030, fun_sio_from_gb18030),
    record("UTF-8", "GB18030", gb18030_root_to_gb18030, fun_so_to_gb18030, fun_sio_to_gb18030),
};

}  // namespace

extern "C" KX_EXPORT void Init_gb18030(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
