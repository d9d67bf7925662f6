// The code range of a String: whether its bytes are ASCII only, valid in its
// encoding, or broken.  The answer is cached in the String's flags and
// dropped by every write to the bytes, the length or the encoding, so a
// loop of matches over one large String scans it once.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "string/string_internal.h"

namespace kx {
namespace {

std::atomic<size_t> scans{0};

bool valid_in(const char *p, const char *e, kx_encoding *enc) {
    if (enc == kx_utf8_encoding())
        return valid_utf8(reinterpret_cast<const unsigned char *>(p), reinterpret_cast<const unsigned char *>(e));
    // Long text steps over the characters its leading pairs decide.
    if (const uint8_t *pairs = pair_steps(enc, e - p)) {
        while (e - p >= 2) {
            uint16_t pair;
            std::memcpy(&pair, p, 2);
            unsigned step = pairs[pair];
            if (step < 2) {
                p += step + 1;
                continue;
            }
            int r = kx_enc_precise_mbclen(p, e, enc);
            if (!ONIGENC_MBCLEN_CHARFOUND_P(r)) return false;
            p += r;
        }
    }
    while (p < e) {
        int r = kx_enc_precise_mbclen(p, e, enc);
        if (!ONIGENC_MBCLEN_CHARFOUND_P(r)) return false;
        p += r;
    }
    return true;
}

}  // namespace

bool valid_utf8(const unsigned char *p, const unsigned char *e) {
    while (p < e) {
        if (e - p >= 32 && ascii_block(p)) {
            p += 32;
            continue;
        }
        unsigned char c = *p;
        if (c < 0x80) {
            p++;
            continue;
        }
        int n;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
        else return false;
        if (e - p <= n) return false;
        for (int i = 1; i <= n; i++) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += n + 1;
    }
    return true;
}

VALUE str_coderange(VALUE str) {
    VALUE cached = KBASIC(str)->flags & KX_ENC_CODERANGE_MASK;
    if (cached) return cached;
    scans.fetch_add(1, std::memory_order_relaxed);
    const char *p = KSTRING_PTR(str), *e = KSTRING_END(str);
    kx_encoding *enc = str_encoding(str);
    VALUE cr = kx_enc_asciicompat(enc) && ascii_only({p, (size_t)(e - p)}) ? kCodeRange7bit
               : valid_in(p, e, enc)                      ? kCodeRangeValid
                                                          : kCodeRangeBroken;
    KBASIC(str)->flags |= cr;
    return cr;
}

}  // namespace kx

extern "C" size_t kx_str_coderange_scans(void) { return kx::scans.load(std::memory_order_relaxed); }
