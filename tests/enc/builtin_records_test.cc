// The built-in encodings' records: ASCII classes and case folds for
// ASCII-8BIT, US-ASCII and UTF-8 (whose other characters fold by Unicode).
#include "kx_test.h"
#include "kestrin/internal/onigenc.h"

namespace {

TEST(BuiltinRecords, AsciiClassesAndFolds) {
    for (const char *name : {"ASCII-8BIT", "US-ASCII", "UTF-8"}) {
        OnigEncodingType *enc = kx_enc_find(name);
        ASSERT_NE(enc, nullptr) << name;
        EXPECT_TRUE(enc->is_code_ctype('a', ONIGENC_CTYPE_ALPHA, enc)) << name;
        EXPECT_TRUE(enc->is_code_ctype('7', ONIGENC_CTYPE_DIGIT, enc)) << name;
        // The class test may answer with any nonzero value, so it is reduced to true or false
        // before comparing. E9 is a letter as a Unicode code point, and of the three records only
        // UTF-8 must say so.
        EXPECT_EQ(enc->is_code_ctype(0xE9, ONIGENC_CTYPE_ALPHA, enc) != 0, enc == kx_utf8_encoding()) << name;
        OnigUChar prop[] = "Alpha";
        EXPECT_EQ(enc->property_name_to_ctype(enc, prop, prop + 5), ONIGENC_CTYPE_ALPHA) << name;
        const OnigUChar text[] = "Q";
        const OnigUChar *p = text;
        OnigUChar out[8];
        // The fold returns the number of bytes written and moves p past the bytes it read, so both
        // are checked.
        EXPECT_EQ(enc->mbc_case_fold(0, &p, text + 1, out, enc), 1) << name;
        EXPECT_EQ(out[0], 'q') << name;
        EXPECT_EQ(p, text + 1) << name;
    }
}

TEST(BuiltinRecords, Utf8FoldsOtherCharactersByUnicode) {
    OnigEncodingType *enc = kx_utf8_encoding();
    const OnigUChar text[] = "\xC3\x89\xE4\xB8\x80";  // U+00C9, then U+4E00
    const OnigUChar *p = text;
    OnigUChar out[ONIGENC_MBC_CASE_FOLD_MAXLEN];
    // C3 89 folds to C3 A9, which is U+00E9. p then stands at offset 2, where the second call
    // takes up the text, so the two calls must stay in this order.
    EXPECT_EQ(enc->mbc_case_fold(0, &p, text + 5, out, enc), 2);
    EXPECT_EQ(p, text + 2);
    EXPECT_EQ(out[0], 0xC3);
    EXPECT_EQ(out[1], 0xA9);
    EXPECT_EQ(enc->mbc_case_fold(0, &p, text + 5, out, enc), 3);  // no case: copied whole
    EXPECT_EQ(p, text + 5);
    EXPECT_EQ(out[0], 0xE4);
}

}  // namespace
