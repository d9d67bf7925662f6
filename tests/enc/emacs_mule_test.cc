// Emacs-Mule: no encoder of it is at hand, so a random text of characters
// built from the byte ranges of each form is walked at every offset; then
// the stated answers for short, invalid and edge-case input as tables.
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "character_walk.h"
#include "kestrin.h"
#include "kestrin/internal/onigenc.h"
#include "kx_test.h"

namespace {

using walk::Bytes;

// A failed EXPECT does not stop the caller, so each test still asserts that the pointer is not
// null before using it.
const OnigEncodingType *emacs_mule() {
    const OnigEncodingType *enc = kx_enc_find("Emacs-Mule");
    EXPECT_NE(enc, nullptr);
    return enc;
}

// The byte ranges of each form of character, one range per byte.
using Form = std::vector<std::pair<int, int>>;
// The number of ranges in a form is also the character's length. Leads with different second bytes
// need forms of their own: 9C takes F0-F4 and 9D takes F5-FE, and mixing them would build invalid
// characters.
const Form kForms[] = {
    {{0x00, 0x7F}},
    {{0x81, 0x8F}, {0xA0, 0xFF}},
    {{0x90, 0x99}, {0xA0, 0xFF}, {0xA0, 0xFF}},
    {{0x9A, 0x9B}, {0xE0, 0xEF}, {0xA0, 0xFF}},
    {{0x9C, 0x9C}, {0xF0, 0xF4}, {0xA0, 0xFF}, {0xA0, 0xFF}},
    {{0x9D, 0x9D}, {0xF5, 0xFE}, {0xA0, 0xFF}, {0xA0, 0xFF}},
};

TEST(EmacsMule, GeneratedTextAtEveryOffset) {
    const OnigEncodingType *enc = emacs_mule();
    ASSERT_NE(enc, nullptr);
    // The fixed seed gives the same text on every run, so a failing offset can be found again.
    std::mt19937 rng(20261221);
    Bytes text;
    std::vector<int> lengths;
    // Appends one character of the form, calling pick for each byte with that byte's range, and
    // records its length. Bytes and lengths must grow together, as the walks below step through
    // the text by the lengths.
    auto add = [&](const Form &form, auto pick) {
        for (auto [lo, hi] : form) text.push_back((OnigUChar)pick(lo, hi));
        lengths.push_back((int)form.size());
    };
    // The lowest and the highest character of each form come first, so the ends of the ranges are
    // tested whatever the random part picks. The second form gives 81 A0 and 8F FF.
    for (const Form &form : kForms) {
        add(form, [](int lo, int) { return lo; });
        add(form, [](int, int hi) { return hi; });
    }
    for (int i = 0; i < 4000; i++)
        add(kForms[rng() % std::size(kForms)], [&](int lo, int hi) { return lo + (int)(rng() % (hi - lo + 1)); });

    // A 9A or 9B character ends after three bytes but asks for four.
    walk::check_text(enc, text, lengths, [](const Bytes &ch, int n) { return ch[0] == 0x9A || ch[0] == 0x9B ? 4 : n; });
    // A second walk for what check_text leaves out: the classes of wide characters and backward
    // matching, which this encoding must allow at every offset, even inside a character.
    const OnigUChar *p = text.data();
    for (int n : lengths) {
        OnigCodePoint code = enc->mbc_to_code(p, p + n, enc);
        // A wide character is in every class.
        for (OnigCtype t = 0; n > 1 && t <= ONIGENC_MAX_STD_CTYPE; t++)
            EXPECT_EQ(enc->is_code_ctype(code, t, enc), 1) << std::hex << code << " class " << t;
        for (int i = 0; i < n; i++) EXPECT_EQ(enc->is_allowed_reverse_match(p + i, p + n, enc), 1);
        p += n;
    }
}

TEST(EmacsMule, LengthsOfEdgeCases) {
    // A positive answer is a length, -1 means invalid, and -1 - k asks for k more bytes. 9A alone
    // gives -4, as if it led a four-byte character, although 9A E0 A0 is complete with three.
    // Bytes after a complete character do not count, as the 9C row with five bytes shows.
    const std::pair<Bytes, int> cases[] = {
        {{0x41}, 1},
        {{0x81, 0xA0}, 2},
        {{0x90, 0xA0, 0xA0}, 3},
        {{0x9A, 0xE0, 0xA0}, 3},
        {{0x9C, 0xF0, 0xA0, 0xA0}, 4},
        {{0x9D, 0xF5, 0xA0, 0xA0}, 4},
        {{0x9C, 0xF0, 0xA0, 0xA0, 0xA0}, 4},
        {{0x81}, -2},
        {{0x90}, -3},
        {{0x90, 0xA0}, -2},
        {{0x9C, 0xF0, 0xA0}, -2},
        {{0x9A}, -4},
        {{0x9A, 0xE0}, -3},
        {{0x9E}, -1},
        {{0x9C, 0xF5}, -1},
        {{0x80}, -1},
        {{0xA0}, -1},
        {{0xFF}, -1},
        {{0x81, 0x9F}, -1},
        {{0x9A, 0xDF}, -1},
        {{0x9A, 0xF0}, -1},
        {{0x9D, 0xF4}, -1},
        {{0x9D, 0xFF}, -1},
        {{0x90, 0xA0, 0x41}, -1},
    };
    const OnigEncodingType *enc = emacs_mule();
    ASSERT_NE(enc, nullptr);
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(walk::length(enc, bytes), expected) << testing::PrintToString(bytes);
}

// A caller that folds a text piece by piece stops only if every call advances. Bytes that start no
// complete character are therefore copied one at a time: 90 A0 gives 90 and moves the pointer by
// one.
TEST(EmacsMule, CaseFoldAlwaysMovesForward) {
    struct Case {
        Bytes bytes;
        Bytes written;  // also how far the text pointer moves
    };
    const Case cases[] = {
        {{0x51}, {0x71}},
        {{0x81, 0xA0}, {0x81, 0xA0}},
        {{0x9A, 0xE0, 0xA0, 0x41}, {0x9A, 0xE0, 0xA0}},
        // Bytes that start no character, also an incomplete one at the end.
        {{0x9E, 0x41}, {0x9E}},
        {{0xA0, 0xA0}, {0xA0}},
        {{0x9C, 0xF5, 0xA0, 0xA0}, {0x9C}},
        {{0x90, 0xA0}, {0x90}},
    };
    const OnigEncodingType *enc = emacs_mule();
    ASSERT_NE(enc, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const OnigUChar *p = c.bytes.data();
        OnigUChar out[ONIGENC_CODE_TO_MBC_MAXLEN];
        int n = enc->mbc_case_fold(0, &p, c.bytes.data() + c.bytes.size(), out, enc);
        // Fatal on a mismatch, because the next line reads n bytes from out.
        ASSERT_EQ(n, (int)c.written.size());
        EXPECT_EQ(Bytes(out, out + n), c.written);
        EXPECT_EQ(p - c.bytes.data(), n);
    }
}

TEST(EmacsMule, HeadsOfEdgeCases) {
    // The head of the byte at s; a byte that starts no character stands alone.
    struct Case {
        Bytes bytes;
        int s, head;
    };
    // An A0 belongs to the lead before it only while that character has room: in 81 A0 A0 the last
    // byte stands alone. An incomplete character still owns its bytes, so in 90 A0 the head of
    // index 1 is 0.
    const Case cases[] = {
        {{0x90, 0xA0, 0xA0}, 2, 0},       {{0x9D, 0xF5, 0xA0, 0xA0}, 3, 0}, {{0x81, 0xA0}, 0, 0},
        {{0x81, 0xA0, 0x41}, 2, 2},       {{0x41, 0xA0}, 1, 1},             {{0x81, 0xA0, 0xA0}, 2, 2},
        {{0xA0, 0xA0, 0x41}, 1, 1},       {{0x9A, 0xE0, 0xA0, 0x9E}, 3, 3}, {{0x90, 0xA0}, 1, 0},
    };
    const OnigEncodingType *enc = emacs_mule();
    ASSERT_NE(enc, nullptr);
    for (const Case &c : cases) {
        const OnigUChar *b = c.bytes.data(), *e = b + c.bytes.size();
        EXPECT_EQ(enc->left_adjust_char_head(b, b + c.s, e, enc) - b, c.head) << testing::PrintToString(c.bytes);
    }
}

TEST(EmacsMule, CodeValuesAndClassesOfEdgeCases) {
    // The two calls are listed apart because they can disagree: 81A0A0 has a length of 3, but
    // writing it fails, since the lead 81 takes only one more byte. Negative values are errors.
    struct Case {
        OnigCodePoint code;
        int mbclen;     // code_to_mbclen
        int written;    // code_to_mbc
    };
    const Case cases[] = {
        {0x41, 1, 1},           {0x81A0, 2, 2},          {0x9AE0A0, 3, 3},
        {0x9DF5A0A0, 4, 4},     {0x81, -400, -400},      {0x4141, -400, -400},
        {0x81A0A0, 3, -400},    {0x9C00F0A0, 4, -400},
    };
    const OnigEncodingType *enc = emacs_mule();
    ASSERT_NE(enc, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_EQ(enc->code_to_mbclen(c.code, enc), c.mbclen);
        OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN];
        EXPECT_EQ(enc->code_to_mbc(c.code, buf, enc), c.written);
    }
    EXPECT_EQ(enc->is_code_ctype('7', ONIGENC_CTYPE_DIGIT, enc), 1);
    EXPECT_EQ(enc->is_code_ctype('a', ONIGENC_CTYPE_UPPER, enc), 0);
    // Class 40 lies past the standard classes and must give a plain 0. The two codes below are no
    // characters of the encoding, so unlike real wide characters they are in no class, not even
    // WORD.
    EXPECT_EQ(enc->is_code_ctype('a', 40, enc), 0);
    EXPECT_EQ(enc->is_code_ctype(0x80, ONIGENC_CTYPE_WORD, enc), 0);
    EXPECT_EQ(enc->is_code_ctype(0x4141, ONIGENC_CTYPE_WORD, enc), 0);
}

TEST(EmacsMule, ScriptsSeeCharacters) {
    struct Case {
        const char *script;
        const char *expected;
    };
    // The second text holds a character of three bytes and one of four, read under another name
    // that reaches the same byte rules. In the third, 81 A0 is complete and the A0 left over makes
    // the string invalid.
    const Case cases[] = {
        {R"(p "\x81\xA0A".force_encoding("Emacs-Mule").length)", "2"},
        {R"(p "\x90\xA0\xA0\x9C\xF0\xA0\xA0".force_encoding("stateless-ISO-2022-JP").length)", "2"},
        {R"(p "\x81\xA0\xA0".force_encoding("Emacs-Mule").valid_encoding?)", "false"},
    };
    for (const Case &c : cases) {
        auto r = kxt::run_kestrin({"-e", c.script});
        EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.script << "\n" << r.err;
    }
}

}  // namespace
