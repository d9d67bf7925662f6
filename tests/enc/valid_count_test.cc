// String#length of valid text counted from the encoding's form (UTF-16,
// EUC-JP; the walk for the others) against the record's own walk, for
// every length up to a few words past the threshold and for long texts,
// with ASCII runs of every length between the wide characters.
#include <random>
#include <string>
#include <vector>

#include "kestrin/internal/onigenc.h"
#include "kx_test.h"

namespace {

// The valid characters the record finds in random bytes with ASCII runs,
// each as its bytes.
std::vector<std::string> valid_chars(kx_encoding *enc, std::mt19937 &rng, size_t bytes) {
    std::string s;
    while (s.size() < bytes) {
        if (rng() % 4 == 0) s.append(rng() % 20, enc->min_enc_len == 1 ? 'a' : '\0');
        else s.push_back((char)(rng() % 256));
    }
    std::vector<std::string> chars;
    auto p = reinterpret_cast<const OnigUChar *>(s.data()), e = p + s.size();
    while (p < e) {
        int r = enc->precise_mbc_enc_len(p, e, enc);
        long step = ONIGENC_MBCLEN_CHARFOUND_P(r) ? r : std::min<long>(enc->min_enc_len, e - p);
        if (ONIGENC_MBCLEN_CHARFOUND_P(r)) chars.emplace_back(reinterpret_cast<const char *>(p), step);
        p += step;
    }
    return chars;
}

long length_of(const std::string &bytes, kx_encoding *enc) {
    VALUE str = kx_enc_str_new(bytes.data(), (long)bytes.size(), enc);
    EXPECT_TRUE(kxt::call(str, "valid_encoding?") == Qtrue);
    return FIX2LONG(kxt::call(str, "length"));
}

TEST(ValidCount, LengthOfValidTextIsTheRecordsCount) {
    std::mt19937 rng(20261227);
    for (const char *name : {"UTF-16LE", "UTF-16BE", "EUC-JP", "Shift_JIS", "Windows-31J", "GBK", "Big5", "EUC-KR",
                             "CP949", "GB18030"}) {
        kx_encoding *enc = kx_enc_find(name);
        ASSERT_NE(enc, nullptr) << name;
        std::vector<std::string> chars = valid_chars(enc, rng, 60000);
        std::string text;
        for (size_t n = 0; n < 300; n++) {
            ASSERT_EQ(length_of(text, enc), (long)n) << name;
            text += chars[n];
        }
        for (size_t n = 300; n < chars.size(); n++) text += chars[n];
        EXPECT_EQ(length_of(text, enc), (long)chars.size()) << name;
    }
}

}  // namespace
