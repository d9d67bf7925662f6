// Counting and indexing long texts, which take the memoised walk, agree
// with a walk that asks the encoding's record at every character, in every
// multi-byte encoding and over random bytes (so truncated and invalid
// sequences of every kind occur), with ASCII runs of every length between.
#include <random>
#include <string>
#include <vector>

#include "kestrin/internal/onigenc.h"
#include "kx_test.h"

namespace {

// Character starts by the record alone: invalid or truncated bytes count
// min_enc_len bytes (or what is left), as the interpreter skips them.
std::vector<long> starts_by_record(const std::string &s, kx_encoding *enc) {
    std::vector<long> starts;
    auto base = reinterpret_cast<const OnigUChar *>(s.data());
    const OnigUChar *p = base, *e = base + s.size();
    while (p < e) {
        starts.push_back(p - base);
        int r = enc->precise_mbc_enc_len(p, e, enc);
        long step = ONIGENC_MBCLEN_CHARFOUND_P(r) && r <= e - p ? r : std::min<long>(enc->min_enc_len, e - p);
        p += step;
    }
    return starts;
}

std::string random_text(std::mt19937 &rng, size_t n) {
    std::string s;
    while (s.size() < n) {
        if (rng() % 3 == 0) s.append(rng() % 40, (char)('a' + rng() % 26));
        else s.push_back((char)(rng() % 256));
    }
    return s;
}

TEST(StringChars, LongTextsCountAndIndexAsTheRecordWalks) {
    const char *names[] = {"EUC-JP", "Shift_JIS", "Windows-31J", "GB18030", "GBK", "CP949", "EUC-KR",
                           "EUC-TW", "Big5", "Big5-HKSCS", "Big5-UAO", "Emacs-Mule", "UTF-8",
                           "UTF-16LE", "UTF-16BE", "UTF-32LE"};
    std::mt19937 rng(20261221);
    for (const char *name : names) {
        kx_encoding *enc = kx_enc_find(name);
        if (!enc) {
            ADD_FAILURE() << name << " is not available";
            continue;
        }
        std::string text = random_text(rng, 20000);
        std::vector<long> starts = starts_by_record(text, enc);
        VALUE str = kx_enc_str_new(text.data(), (long)text.size(), enc);
        EXPECT_EQ(kx_str_strlen(str), (long)starts.size()) << name;
        for (long i = 0; i < (long)starts.size(); i += 97) {
            long end = i + 1 < (long)starts.size() ? starts[i + 1] : (long)text.size();
            VALUE c = kx_str_substr(str, i, 1);
            ASSERT_FALSE(NIL_P(c)) << name << " character " << i;
            EXPECT_EQ(std::string(KSTRING_PTR(c), KSTRING_LEN(c)), text.substr(starts[i], end - starts[i]))
                << name << " character " << i;
        }
        EXPECT_TRUE(NIL_P(kx_str_substr(str, (long)starts.size() + 1, 1))) << name;
    }
}

}  // namespace
