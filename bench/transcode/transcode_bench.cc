// String#encode over 64 MiB of text, each conversion beside glibc's
// iconv(3) on the same bytes, as MB/s of input: iconv into a fresh buffer
// per conversion, as encode makes a new String, and into one reused buffer
// as the raw figure.  The text is random
// characters from the source encoding's repertoire: mostly ASCII-free for
// the wide forms and GB18030, a mix of ASCII and Latin-1 letters for
// ISO-8859-1, kanji and kana for the Japanese forms.
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "encode_bench.h"
#include "kestrin.h"

namespace {

constexpr size_t kTextBytes = 64u << 20;

// UTF-8 text of random code points below `limit` (no surrogates), about kTextBytes long.
std::string utf8_text(unsigned limit, unsigned ascii_percent) {
    std::mt19937 rng(20261226);
    std::string s;
    s.reserve(kTextBytes + 4);
    while (s.size() < kTextBytes) {
        unsigned cp = rng() % 100 < ascii_percent ? 0x20 + rng() % 0x5F : 0xA0 + rng() % (limit - 0xA0);
        if (cp >= 0xD800 && cp < 0xE000) continue;
        if (cp < 0x80) s += (char)cp;
        else if (cp < 0x800) s += {(char)(0xC0 | cp >> 6), (char)(0x80 | (cp & 0x3F))};
        else s += {(char)(0xE0 | cp >> 12), (char)(0x80 | (cp >> 6 & 0x3F)), (char)(0x80 | (cp & 0x3F))};
    }
    return s;
}

// EUC-JP text of about kTextBytes: JIS X 0208 kanji of level 1 and
// hiragana, a tenth ASCII.
std::string euc_jp_text() {
    std::mt19937 rng(20261226);
    std::string s;
    s.reserve(kTextBytes + 2);
    while (s.size() < kTextBytes) {
        unsigned pick = rng() % 10;
        if (pick == 0) s += (char)(0x20 + rng() % 0x5F);
        else if (pick < 4) s += {'\xA4', (char)(0xA1 + rng() % 83)};
        else s += {(char)(0xB0 + rng() % 31), (char)(0xA1 + rng() % 94)};
    }
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    return bench::run(argc, argv, {}, [] {
        std::string utf8 = utf8_text(0x3000, 5), latin = utf8_text(0x100, 60);
        std::string euc_jp = euc_jp_text();
        static std::vector<bench::Pair> pairs = {
            {"UTF-8>UTF-16LE", "UTF-8", "UTF-16LE", utf8},
            {"UTF-16LE>UTF-8", "UTF-16LE", "UTF-8", bench::iconv_all("UTF-8", "UTF-16LE", utf8)},
            {"ISO-8859-1>UTF-8", "ISO-8859-1", "UTF-8", bench::iconv_all("UTF-8", "ISO-8859-1", latin)},
            {"GB18030>UTF-8", "GB18030", "UTF-8", bench::iconv_all("UTF-8", "GB18030", utf8)},
            {"EUC-JP>UTF-8", "EUC-JP", "UTF-8", euc_jp},
            {"UTF-8>Shift_JIS", "UTF-8", "Shift_JIS", bench::iconv_all("EUC-JP", "UTF-8", euc_jp)},
        };
        bench::register_pairs(pairs);
        return 0;
    });
}
