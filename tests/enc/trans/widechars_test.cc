// UTF-16 and UTF-32 transcoders: python3's codecs over random text in every
// direction, and the byte-order-mark forms' edge cases.
#include <random>

#include "python_oracle.h"
#include "transcode_test.h"

namespace {

using kxt::hex;
using kxt::unhex;

// Random text of scalar values from every plane's ranges, as UTF-8.
std::vector<std::string> random_texts(int count) {
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 rng(20261226);
    std::vector<std::string> texts;
    for (int t = 0; t < count; t++) {
        std::string s;
        // Lengths run from 0 to 11, so empty texts are among them.
        for (int i = 0, n = (int)(rng() % 12); i < n; i++) {
            unsigned cp;
            // One case for each length of UTF-8, from one byte to four, equally likely however
            // many characters each has. The third draws again until it misses the surrogates,
            // which are no scalar values; the last reaches up to U+10FFFF.
            switch (rng() % 4) {
            case 0: cp = rng() % 0x80; break;
            case 1: cp = 0x80 + rng() % 0x780; break;
            case 2: do cp = 0x800 + rng() % 0xF800; while (cp >= 0xD800 && cp < 0xE000); break;
            default: cp = 0x10000 + rng() % 0x100000; break;
            }
            // Given an integer, the string append adds the character with that code point in the
            // string's encoding. The string is made as UTF-8 each time for that reason.
            VALUE str = kx_enc_str_new(s.data(), (long)s.size(), kx_utf8_encoding());
            kx_str_concat(str, INT2FIX(cp));
            s = kxt::text(str);
        }
        texts.push_back(s);
    }
    return texts;
}

TEST(Widechars, EveryFormBothWaysAsPython) {
    // The codecs that name a byte order write no mark, unlike python's plain "utf-16", so the
    // bytes can be compared directly.
    const char *forms[][2] = {{"UTF-16BE", "utf-16-be"}, {"UTF-16LE", "utf-16-le"},
                              {"UTF-32BE", "utf-32-be"}, {"UTF-32LE", "utf-32-le"}};
    auto texts = random_texts(300);
    std::vector<std::string> lines;
    // Hex keeps newlines and NULs inside a text from breaking the one-line-per-text format. An
    // empty text becomes an empty line and must come back as one.
    for (const std::string &t : texts) lines.push_back(hex(t));
    for (auto &[form, codec] : forms) {
        auto wide = oracle::run_script(oracle::kPython3,
                                       std::string("import sys\nfor l in open(sys.argv[1]):\n"
                                                   "    print(bytes.fromhex(l.strip()).decode('utf-8').encode('") +
                                           codec + "').hex())\n",
                                       lines);
        // Results are matched to texts by position, so a failed script or a lost empty line must
        // stop the test here.
        ASSERT_EQ(wide.size(), texts.size()) << form;
        for (size_t i = 0; i < texts.size(); i++) {
            kxt::Conversion up = kxt::convert("UTF-8", form, texts[i]);
            EXPECT_EQ(up.result, econv_finished) << form;
            EXPECT_EQ(hex(up.out), wide[i]) << form << " of " << lines[i];
            // Decodes python's bytes and not the output of the step above, so that an error made
            // the same way in both directions can't cancel itself out.
            kxt::Conversion down = kxt::convert(form, "UTF-8", unhex(wide[i]));
            EXPECT_EQ(down.result, econv_finished) << form;
            EXPECT_EQ(down.out, texts[i]) << form << " of " << wide[i];
        }
    }
}

TEST(Widechars, MarksSurrogatesAndBadInput) {
    // Inputs with NUL bytes carry an explicit length, or they would end at the first NUL. UTF-16
    // without a mark is refused; when encoding, the mark is big-endian and is left out for empty
    // text. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600. For a high
    // surrogate without its partner, the error reports only that unit and not the one after it.
    // 0x00110000 is one past the last code point.
    kxt::expect_conversions({
        {"UTF-16", "UTF-8", std::string("\xFF\xFE\x41\x00", 4), econv_finished, "A", ""},
        {"UTF-16", "UTF-8", std::string("\xFE\xFF\x00\x41", 4), econv_finished, "A", ""},
        {"UTF-16", "UTF-8", std::string("\x00\x41", 2), econv_invalid_byte_sequence, "", std::string("\x00\x41", 2)},
        {"UTF-16", "UTF-8", std::string("\xFE\xFF\xDC\x00", 4), econv_invalid_byte_sequence, "",
         std::string("\xDC\x00", 2)},
        {"UTF-16", "UTF-8", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), econv_finished, "\xF0\x9F\x98\x80", ""},
        {"UTF-16", "UTF-8", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), econv_finished, "\xF0\x9F\x98\x80", ""},
        {"UTF-8", "UTF-16", "A", econv_finished, std::string("\xFE\xFF\x00\x41", 4), ""},
        {"UTF-8", "UTF-16", "", econv_finished, "", ""},
        {"UTF-8", "UTF-32", "A", econv_finished, std::string("\x00\x00\xFE\xFF\x00\x00\x00\x41", 8), ""},
        {"UTF-32", "UTF-8", std::string("\xFF\xFE\x00\x00\x41\x00\x00\x00", 8), econv_finished, "A", ""},
        {"UTF-32", "UTF-8", std::string("\x00\x00\xFE\xFF\x00\x00\xD8\x00", 8), econv_invalid_byte_sequence, "",
         std::string("\x00\x00\xD8\x00", 4)},
        {"UTF-32BE", "UTF-8", std::string("\x00\x11\x00\x00", 4), econv_invalid_byte_sequence, "",
         std::string("\x00\x11\x00\x00", 4)},
        {"UTF-32BE", "UTF-8", std::string("\x00\x00\xD8\x00", 4), econv_invalid_byte_sequence, "",
         std::string("\x00\x00\xD8\x00", 4)},
        {"UTF-32LE", "UTF-8", std::string("\x00\xD8\x00\x00", 4), econv_invalid_byte_sequence, "",
         std::string("\x00\xD8\x00\x00", 4)},
        {"UTF-8", "UTF-32LE", "\xC3\xA9", econv_finished, std::string("\xE9\x00\x00\x00", 4), ""},
        // A low surrogate first; a high one followed by no low one.
        {"UTF-16BE", "UTF-8", std::string("\xDC\x00\x00\x41", 4), econv_invalid_byte_sequence, "",
         std::string("\xDC\x00", 2)},
        {"UTF-16LE", "UTF-8", std::string("\x00\xD8\x41\x00", 4), econv_invalid_byte_sequence, "",
         std::string("\x00\xD8", 2)},
        // Half a unit at the end.
        {"UTF-16LE", "UTF-8", std::string("\x41\x00\x42", 3), econv_incomplete_input, "A", "\x42"},
        {"UTF-8", "UTF-16LE", "\xED\xA0\x80", econv_invalid_byte_sequence, "", "\xED"},
    });
}

}  // namespace
