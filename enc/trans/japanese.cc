// EUC-JP to and from Shift_JIS by JIS row and cell arithmetic: both carry
// the same 94 x 94 codes and the same half-width kana.
#include "trans_record.h"
#include "japanese_tables.h"

namespace {

// Folds two EUC-JP rows into one Shift_JIS lead byte, and splits them again on the way back;
// half-width kana only lose or gain the prefix 0x8E. Neither function keeps state, and each is
// reached through func_so of its record once Init_japanese has registered it.
ssize_t fun_so_eucjp2sjis(void *, const unsigned char *s, size_t, unsigned char *o, size_t) {
    if (s[0] == 0x8E) {
        o[0] = s[1];
        return 1;
    }
    unsigned a = s[0], c = s[1];
    unsigned b = c - 94 * (a & 1);
    o[0] = (unsigned char)(((a + (a & 1)) >> 1) + (a > 0xDE ? 0x70 : 0x30));
    // Trail 0x7F is skipped: b = 129 gives 7E and 130 gives 80. In full, A1 A1 becomes 81 40 and
    // B0 A1 becomes 88 9F.
    o[1] = (unsigned char)(b < 130 ? b - 3 : b - 2);
    return 2;
}

ssize_t fun_so_sjis2eucjp(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
    if (l == 1) {
        o[0] = 0x8E;
        o[1] = s[0];
        return 2;
    }
    unsigned h = s[0], t = s[1];
    unsigned d = t >= 0x80 ? 0x60 : 0x61;
    unsigned c = 2 * (h < 0xE0 ? h : h - 0x40);
    // Below 255 the character lies in the odd row; 88 9F sums to exactly 255, so it gives B0 A1.
    if (t + d < 255) {
        o[0] = (unsigned char)(c - 0x61);
        o[1] = (unsigned char)(t + d);
    } else {
        o[0] = (unsigned char)(c - 0x60);
        o[1] = (unsigned char)(t + d - 94);
    }
    return 2;
}

kx_transcoder record(const char *src, const char *dst, unsigned root, int max_in,
                     ssize_t (*so)(void *, const unsigned char *, size_t, unsigned char *, size_t)) {
    kx_transcoder tr = KX_TRANSCODER_TABLES(japanese, src, dst, root, 1, max_in, 2, asciicompat_converter);
    tr.func_so = so;
    return tr;
}

const kx_transcoder records[] = {
    record("EUC-JP", "Shift_JIS", japanese_root_eucjp_to_sjis, 3, fun_so_eucjp2sjis),
    record("Shift_JIS", "EUC-JP", japanese_root_sjis_to_eucjp, 2, fun_so_sjis2eucjp),
};

}  // namespace

extern "C" KX_EXPORT void Init_japanese(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
