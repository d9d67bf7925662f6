// Counting, indexing, each_char and the validity scan of long texts, which
// take the memoised walk, agree with a walk that asks the encoding's record
// at every character, in every multi-byte encoding and over random bytes
// (so truncated and invalid sequences of every kind occur), with ASCII runs
// of every length between, and over the same text made valid.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kestrin/internal/onigenc.h"
#include "script_cases.h"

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

// The code range a scan finds for s in enc: 7bit, valid or broken.
VALUE range_by_record(const std::string &s, kx_encoding *enc) {
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
    if (ascii && kx_enc_asciicompat(enc)) return KX_FL_USER(8);
    return valid_by_record(s, enc) ? KX_FL_USER(9) : KX_ENC_CODERANGE_MASK;
}

std::string quoted(const std::string &s) {
    std::string out(1, '"');
    out.append(s).push_back('"');
    return out;
}

std::string text_of(VALUE v) { return NIL_P(v) ? "nil" : quoted(kxt::text(v)); }

std::string joined(const std::vector<std::string> &chars, long from, long to) {
    std::string out;
    for (long i = from; i < to && i < (long)chars.size(); ++i) out += chars[i];
    return out;
}

// What slicing the characters gives: nil where the start lies outside.
std::string sliced(const std::vector<std::string> &chars, long beg, long len) {
    long n = (long)chars.size();
    if (beg < 0) beg += n;
    if (beg < 0 || beg > n || len < 0) return "nil";
    return quoted(joined(chars, beg, beg + std::min(len, n)));
}

// A String cut at character offsets, reversed and sliced in place, its code
// range cached or not yet found, gives what the record's walk gives, and
// any range it keeps on the result is the one a scan finds.
TEST(StringChars, CutsAndReversalsAgreeWithTheRecordWalk) {
    struct Text {
        const char *enc;
        std::string bytes;
    };
    const std::string big_ascii = std::string(16384, 'x') + "tail";
    std::string big_utf8;
    for (int i = 0; i < 1200; ++i) big_utf8 += "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
    const Text texts[] = {
        {"UTF-8", ""},
        {"UTF-8", "plain ascii text, longer than a word"},
        {"UTF-8", "e\xCC\x81" "a\xCC\x88\xE2\x82\xAC\xF0\x9F\x98\x80 \xC3\xA9" "t\xC3\xA9"},  // combining marks
        {"UTF-8", "ab\xFF\xC3" "cd\xE2\x82 \xF0\x9D\x84 tail \xC3\xA9"},                  // broken
        {"UTF-8", big_ascii},
        {"UTF-8", big_utf8},
        {"ASCII-8BIT", "bin\x00\xFF\xC3\xA9\x80 bytes"},
        {"US-ASCII", "us ascii only"},
    };
    const long offsets[] = {0, 1, 2, 3, 7, 8, 9, 17, -1, -2, -9};
    const long lengths[] = {0, 1, 3, 9, 100000};
    for (const Text &t : texts) {
        kx_encoding *enc = kx_enc_find(t.enc);
        const std::vector<std::string> chars = pieces_at(t.bytes, starts_by_record(t.bytes, enc));
        const long n = (long)chars.size();
        const VALUE range = range_by_record(t.bytes, enc);
        std::string reversed;
        for (auto c = chars.rbegin(); c != chars.rend(); ++c) reversed += *c;
        std::vector<long> begs(std::begin(offsets), std::end(offsets));
        for (long b : {n - 1, n, n + 1, -n, -n - 1}) begs.push_back(b);
        for (bool scanned : {false, true}) {
            auto fresh = [&] {
                VALUE s = kx_enc_str_new(t.bytes.data(), (long)t.bytes.size(), enc);
                if (scanned) kxt::call(s, "valid_encoding?");
                return s;
            };
            auto check_range = [&](VALUE s, const std::string &what) {
                VALUE kept = KBASIC(s)->flags & KX_ENC_CODERANGE_MASK;
                if (kept) {
                    EXPECT_EQ(kept, range_by_record(kxt::text(s), enc)) << t.enc << " " << what;
                }
            };
            const std::string where = std::string(t.enc) + (scanned ? " scanned " : " fresh ");
            EXPECT_EQ(kx_str_strlen(fresh()), n) << where;
            VALUE s = fresh();
            EXPECT_EQ(kxt::text(kxt::call(s, "reverse")), reversed) << where;
            check_range(kxt::call(s, "reverse"), where + "reverse");
            kxt::call(s, "reverse!");
            EXPECT_EQ(kxt::text(s), reversed) << where;
            check_range(s, where + "reverse!");
            for (long beg : begs) {
                for (long len : lengths) {
                    const std::string at = where + std::to_string(beg) + "," + std::to_string(len);
                    EXPECT_EQ(text_of(kx_str_substr(fresh(), beg, len)), sliced(chars, beg, len)) << at;
                    VALUE cut = fresh();
                    VALUE piece = kxt::call(cut, "slice!", {LONG2NUM(beg), LONG2NUM(len)});
                    EXPECT_EQ(text_of(piece), sliced(chars, beg, len)) << at;
                    long b = beg < 0 ? beg + n : beg;
                    EXPECT_EQ(kxt::text(cut), NIL_P(piece) ? t.bytes : joined(chars, 0, b) + joined(chars, b + len, n))
                        << at;
                    check_range(cut, at);
                    if (beg < 0) continue;
                    VALUE by_range = kxt::call(fresh(), "slice!", {kx_range_new(LONG2NUM(beg), LONG2NUM(beg + len), 1)});
                    EXPECT_EQ(text_of(by_range), sliced(chars, beg, len)) << at << " range";
                }
                EXPECT_EQ(text_of(kxt::call(fresh(), "[]", {LONG2NUM(beg)})),
                          beg >= n || beg < -n ? "nil" : sliced(chars, beg, 1))
                    << where << beg;
            }
        }
        EXPECT_EQ(range_by_record(t.bytes, enc), range);
    }
}

// Hashing takes a known 7bit range for ASCII text; a cut of valid text may
// be ASCII only and keeps no range that says otherwise (a match with a
// pattern fixed to another encoding takes ASCII text).  Frozen Strings
// refuse every cut in place.
TEST(StringChars, KeptRangesAnswerAsAScanWould) {
    for (const char *text : {"", "key", "ascii key longer than one block of thirty-two", "k\xC3\xA9y", "\xFF"}) {
        VALUE fresh = kx_str_new_cstr(text), scanned = kx_str_new_cstr(text);
        kxt::call(scanned, "valid_encoding?");
        EXPECT_EQ(kx_str_hash(fresh), kx_str_hash(scanned)) << text;
        VALUE binary = kx_str_new_cstr(text);
        kx_enc_associate(binary, kx_ascii8bit_encoding());
        if (!strpbrk(text, "\xC3\xFF")) {
            EXPECT_EQ(kx_str_hash(binary), kx_str_hash(scanned)) << text;
        }
    }
    // ASCII bytes in an encoding that is not ASCII-compatible scan as valid.
    VALUE wide = kx_enc_str_new("a\0b\0", 4, kx_enc_find("UTF-16LE")), bytes = kx_str_new("a\0b\0", 4);
    EXPECT_EQ(kx_str_hash(wide), kx_str_hash(bytes));
    EXPECT_EQ(kx_str_hash(wide), kx_str_hash(wide));
    kxt::check_scripts({
        {"re = Regexp.new(\"\\u3042\".encode('EUC-JP'), Regexp::FIXEDENCODING); \"\\u00e9abc\"[1, 3] =~ re", "nil"},
        {"re = Regexp.new(\"\\u3042\".encode('EUC-JP'), Regexp::FIXEDENCODING); "
         "\"\\u00e9a\".each_char.map { |c| (c =~ re rescue $!.class) }",
         "[Encoding::CompatibilityError, nil]"},
        {"re = Regexp.new(\"\\u3042\".encode('EUC-JP'), Regexp::FIXEDENCODING); "
         "s = \"\\u00e9abc\"; s.slice!(0, 1); s =~ re", "nil"},
        {"re = Regexp.new(\"\\u3042\".encode('EUC-JP'), Regexp::FIXEDENCODING); "
         "s = \"\\u00e9a\"; s.valid_encoding?; s[0, 1] = \"b\"; s =~ re", "nil"},
        {"re = Regexp.new(\"\\u3042\".encode('EUC-JP'), Regexp::FIXEDENCODING); "
         "s = \"\\u00e9ab\"; s.valid_encoding?; s[1, 1] = \"\\u00e9\"; s[0, 1] = \"\"; (s =~ re rescue $!.class)",
         "Encoding::CompatibilityError"},
        {"\"abc\".freeze.slice!(0, 1)", "RuntimeError: can't modify frozen String"},
        {"\"abc\".freeze.slice!(0..1)", "RuntimeError: can't modify frozen String"},
        {"\"\\u00e9t\\u00e9\".freeze.reverse!", "RuntimeError: can't modify frozen String"},
        {"\"\\u00e9t\\u00e9\".freeze.reverse", "\"\xC3\xA9t\xC3\xA9\""},
    });
}

}  // namespace

