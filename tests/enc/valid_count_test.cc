// String#length counted from the encoding's form (UTF-16, EUC-JP, GB18030,
// the sets of one- and two-byte characters; the walk for the others)
// against the record's own walk: valid text of every length up to a few
// words past the threshold and long texts, with ASCII runs of every length
// between the wide characters, and broken text (stray bytes, cut and
// malformed characters, at and around each 64-byte block boundary and at
// the end) against the walk a character at a time.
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

namespace {

// The characters the plain walk counts: a step of the encoding's length
// per character, whatever the bytes.
long walked_count(const std::string &bytes, kx_encoding *enc) {
    const char *p = bytes.data(), *e = p + bytes.size();
    long n = 0;
    for (; p < e; ++n) p += kx_enc_mbclen(p, e, enc);
    return n;
}

TEST(ValidCount, LengthOfBrokenTextIsTheWalksCount) {
    struct Set {
        const char *name;
        std::vector<std::string> breaks;  // pieces that are no character, or cut one
    };
    const std::vector<std::string> two_byte = {"\x81", "\x80", "\xFF", "\x81\x0A", "\xA0", "\xFD"};
    const Set sets[] = {
        {"Shift_JIS", two_byte}, {"Windows-31J", two_byte}, {"GBK", two_byte}, {"Big5", two_byte},
        {"EUC-KR", two_byte},    {"CP949", two_byte},
        {"GB18030", {"\x81", "\x80", "\xFF", "\x81\x0A", "\x81\x30", "\x81\x30\x81", "\x81\x30\x81\x7F",
                     "\x81\x30\x0A\x30", "\x81\x7F", "\x30\x81\x30"}},
    };
    std::mt19937 rng(20261227);
    for (const Set &set : sets) {
        kx_encoding *enc = kx_enc_find(set.name);
        ASSERT_NE(enc, nullptr) << set.name;
        std::vector<std::string> chars = valid_chars(enc, rng, 4000);
        std::string text;
        for (size_t i = 0; text.size() < 700; i++) text += chars[i % chars.size()];
        std::vector<std::string> texts;
        // Each break at every offset near the block boundaries 64 and 128
        // of a valid text, and the text cut at every length past 128.
        for (const std::string &b : set.breaks)
            for (size_t at = 56; at < 140; at += at < 72 || at > 120 ? 1 : 8) texts.push_back(text.substr(0, at) + b + text.substr(at));
        for (size_t len = 128; len < 300; len++) texts.push_back(text.substr(0, len));
        for (int t = 0; t < 50; t++) {  // breaks strewn in long texts
            std::string s = text + text;
            for (int k = 0; k < 1 + t % 4; k++) s.insert(rng() % s.size(), set.breaks[rng() % set.breaks.size()]);
            texts.push_back(s);
        }
        int reported = 0;
        for (const std::string &s : texts) {
            VALUE str = kx_enc_str_new(s.data(), (long)s.size(), enc);
            long got = FIX2LONG(kxt::call(str, "length")), want = walked_count(s, enc);
            if (got == want || reported++ >= 5) continue;
            ADD_FAILURE() << set.name << " of " << s.size() << " bytes: " << got << " instead of " << want;
        }
    }
}

}  // namespace
