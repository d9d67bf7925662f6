// Counting, indexing, each_char and the validity scan of long texts, which
// take the memoised walk, agree with a walk that asks the encoding's record
// at every character, in every multi-byte encoding and over random bytes
// (so truncated and invalid sequences of every kind occur), with ASCII runs
// of every length between, and over the same text made valid.
#include <cstdlib>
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

// Whether every character of s is complete and valid, by the record alone.
bool valid_by_record(const std::string &s, kx_encoding *enc) {
    auto p = reinterpret_cast<const OnigUChar *>(s.data()), e = p + s.size();
    while (p < e) {
        int r = enc->precise_mbc_enc_len(p, e, enc);
        if (!ONIGENC_MBCLEN_CHARFOUND_P(r) || r > e - p) return false;
        p += r;
    }
    return true;
}

// The text with every character the record finds invalid or cut short
// dropped: valid, so each_char and the scan take their valid forms.
std::string valid_part(const std::string &s, kx_encoding *enc) {
    std::string out;
    auto p = reinterpret_cast<const OnigUChar *>(s.data()), e = p + s.size();
    while (p < e) {
        int r = enc->precise_mbc_enc_len(p, e, enc);
        if (ONIGENC_MBCLEN_CHARFOUND_P(r) && r <= e - p) {
            out.append(reinterpret_cast<const char *>(p), (size_t)r);
            p += r;
        } else {
            p += std::min<long>(enc->min_enc_len, e - p);
        }
    }
    return out;
}

// The characters each_char yields, joined with their lengths.
std::vector<std::string> each_char_of(VALUE str) {
    std::vector<std::string> chars;
    kxt::call_with_block(str, "each_char", {}, [&](std::vector<VALUE> args) {
        chars.push_back(kxt::text(args.at(0)));
        return Qnil;
    });
    return chars;
}

std::vector<std::string> pieces_at(const std::string &s, const std::vector<long> &starts) {
    std::vector<std::string> pieces;
    for (size_t i = 0; i < starts.size(); ++i)
        pieces.push_back(s.substr(starts[i], (i + 1 < starts.size() ? starts[i + 1] : (long)s.size()) - starts[i]));
    return pieces;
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
    const bool stressed = std::getenv("KESTRIN_GC_STRESS") != nullptr;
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
        // A String per character: under the stress mode, one encoding, a
        // text just long enough for the memo.
        if (stressed && name != names[0]) continue;
        std::string walked = stressed ? text.substr(0, 4200) : text;
        for (const std::string &t : {walked, valid_part(walked, enc)}) {
            VALUE s = kx_enc_str_new(t.data(), (long)t.size(), enc);
            EXPECT_EQ(KTEST(kxt::call(s, "valid_encoding?")), valid_by_record(t, enc)) << name;
            EXPECT_EQ(each_char_of(s), pieces_at(t, starts_by_record(t, enc))) << name;
        }
    }
}

}  // namespace
