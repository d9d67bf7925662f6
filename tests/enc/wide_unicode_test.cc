// The UTF-16 and UTF-32 encoding modules: a walk over random text from
// python's codecs, the length answers for broken and cut-short units, code
// writing, the ASCII case-fold shortcut, head scans, and the interpreter's
// String methods over text that ends inside a character.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "python_oracle.h"
#include "character_walk.h"
#include "kestrin.h"
#include "kestrin/internal/onigenc.h"
#include "kx_test.h"

namespace {

using walk::Bytes;
using walk::unhex;
// The fifth character of each name, 1 or 3, tells the 16-bit forms from the 32-bit ones, and the
// record test uses it to choose the expected minimum length.
const char *const kWide[] = {"UTF-16BE", "UTF-16LE", "UTF-32BE", "UTF-32LE"};

using walk::encoding;

// A copy of bytes on the heap with nothing after it, so that the sanitizer
// sees any read past its end.
struct Exact {
    // Owns the copy, so pointers from begin() and end() hold only while the Exact object lives.
    std::unique_ptr<OnigUChar[]> data;
    size_t size;
    // Empty input still gets one allocated byte, but size stays 0, so begin() equals end() and the
    // range is empty.
    explicit Exact(const Bytes &b) : data(new OnigUChar[b.size() ? b.size() : 1]), size(b.size()) {
        std::copy(b.begin(), b.end(), data.get());
    }
    const OnigUChar *begin() const { return data.get(); }
    const OnigUChar *end() const { return data.get() + size; }
};

// Lines "NAME HEX LEN:CODE ...": one random text (surrogate pairs and the
// edges of each range among it) in each of the four codecs.
constexpr const char *kTexts = R"(
import random
random.seed(20261221)
spans = [(0x20, 0x7E), (0xA0, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF), (0x10000, 0x10FFFF)]
codes = [random.randint(*random.choice(spans)) for _ in range(600)]
codes += [0x0A, 0x00, 0x7F, 0x80, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF, 0x1F600]
random.shuffle(codes)
text = ''.join(map(chr, codes))
for name, codec in [('UTF-16BE', 'utf-16-be'), ('UTF-16LE', 'utf-16-le'),
                    ('UTF-32BE', 'utf-32-be'), ('UTF-32LE', 'utf-32-le')]:
    chars = ' '.join('%d:%x' % (len(c.encode(codec)), ord(c)) for c in text)
    print(name, text.encode(codec).hex(), chars)
)";

TEST(WideUnicode, WalkOverPythonsText) {
    auto lines = oracle::python(kTexts, {});
    ASSERT_EQ(lines.size(), 4U) << "python3 is needed";
    for (const std::string &line : lines) {
        std::istringstream in(line);
        std::string name, hex, item;
        in >> name >> hex;
        SCOPED_TRACE(name);
        OnigEncodingType *enc = encoding(name.c_str());
        Exact text(unhex(hex));
        const OnigUChar *start = text.begin(), *end = text.end(), *p = start;
        while (in >> item) {
            // stoi stops at the colon, so "4:1f600" gives the length 4. The code after the colon
            // is hex and is parsed separately.
            int n = std::stoi(item);
            auto code = (OnigCodePoint)std::stoul(item.substr(item.find(':') + 1), nullptr, 16);
            SCOPED_TRACE(testing::Message() << "offset " << (p - start) << " U+" << std::hex << code);
            ASSERT_LE(p + n, end);
            // A fatal assertion inside the helper leaves only the helper. This wrapper ends the
            // test as well, since after a wrong length p would be out of step for the rest of the
            // text.
            ASSERT_NO_FATAL_FAILURE(walk::check_character(enc, p, end, n, code));
            EXPECT_EQ(enc->is_mbc_newline(p, end, enc), code == 0x0A);
            // From any byte of the character the head is its first byte. For a surrogate pair this
            // includes both bytes of the low half.
            for (int i = 0; i < n; i++) EXPECT_EQ(enc->left_adjust_char_head(start, p + i, end, enc), p) << i;
            EXPECT_EQ(enc->is_allowed_reverse_match(p, end, enc), 0);
            // Each beginning alone is read no further than it goes.
            OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN];
            // k runs over each incomplete beginning: 1 for a two-byte character, 1 to 3 for a
            // four-byte one. The results of the first two calls are dropped because only their
            // memory reads matter here; the expected values for cut input are in the next test.
            for (int k = 1; k < n; k++) {
                Exact part(Bytes(p, p + k));
                enc->precise_mbc_enc_len(part.begin(), part.end(), enc);
                enc->mbc_to_code(part.begin(), part.end(), enc);
                const OnigUChar *q = part.begin();
                // A beginning that is no whole character must be copied as it stands: k bytes
                // written and q moved to the end. Two bytes of a surrogate pair are a lone high
                // surrogate and come out unchanged.
                EXPECT_EQ(enc->mbc_case_fold(ONIGENC_CASE_FOLD_MULTI_CHAR, &q, part.end(), buf, enc), k);
                EXPECT_EQ(q, part.end());
            }
            p += n;
        }
        EXPECT_EQ(p, end);
    }
}

TEST(WideUnicode, LengthsOfBrokenAndCutShortUnits) {
    struct Case {
        const char *enc, *hex;
        int len;
        OnigCodePoint code;
    };
    // A length of -1 means malformed, and -1-k means that k more bytes are needed. In UTF-16BE
    // "d8" already shows a high surrogate, so three are missing and the answer is -4. In UTF-16LE
    // "41" is only the low byte of a unit, so one is missing and the answer is -2. UTF-32 answers
    // 4 for all input here, even a single byte.
    const Case cases[] = {
        {"UTF-16BE", "d800dc00", 4, 0x10000},  {"UTF-16BE", "dbffdfff", 4, 0x10FFFF},
        {"UTF-16BE", "d8", -4, 0xD800},        {"UTF-16BE", "d800", -3, 0xD800},
        {"UTF-16BE", "d800dc", -2, 0xD800},    {"UTF-16BE", "d80000", -1, 0xD800},
        {"UTF-16BE", "d8000041", -1, 0x10041}, {"UTF-16BE", "dc00", -1, 0xDC00},
        {"UTF-16BE", "00", -2, 0x00},          {"UTF-16BE", "0041", 2, 0x41},
        {"UTF-16LE", "00d8", -3, 0xD800},      {"UTF-16LE", "00d800", -2, 0xD800},
        {"UTF-16LE", "00d800dc", 4, 0x10000},  {"UTF-16LE", "00d80000", -1, 0x10000},
        {"UTF-16LE", "00dc", -1, 0xDC00},      {"UTF-16LE", "41", -2, 0x41},
        {"UTF-16LE", "3dd800de", 4, 0x1F600},  {"UTF-32BE", "0001f600", 4, 0x1F600},
        {"UTF-32BE", "000000", 4, 0x00},       {"UTF-32LE", "410000", 4, 0x41},
        {"UTF-32LE", "41", 4, 0x41},           {"UTF-32LE", "ffffffff", 4, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        OnigEncodingType *enc = encoding(c.enc);
        Exact b(unhex(c.hex));
        EXPECT_EQ(enc->precise_mbc_enc_len(b.begin(), b.end(), enc), c.len) << c.enc << " " << c.hex;
        // mbc_to_code gives a value for malformed input too: "d8000041" yields 0x10041 although
        // its second unit is no low surrogate. A code alone thus does not show that the bytes were
        // valid; the length does.
        EXPECT_EQ(enc->mbc_to_code(b.begin(), b.end(), enc), c.code) << c.enc << " " << c.hex;
    }
}

TEST(WideUnicode, WritingFoldingAndHeads) {
    struct Write {
        const char *enc;
        OnigCodePoint code;
        const char *hex;
    } writes[] = {
        {"UTF-16LE", 0x1F600, "3dd800de"}, {"UTF-16BE", 0x1F600, "d83dde00"}, {"UTF-16BE", 0xFFFF, "ffff"},
        {"UTF-32LE", 0x1F600, "00f60100"}, {"UTF-32BE", 0x1F600, "0001f600"},
    };
    // 0x1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00. 0xFFFF is the last code that fits in one unit.
    for (const Write &w : writes) {
        OnigEncodingType *enc = encoding(w.enc);
        OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN];
        int n = enc->code_to_mbc(w.code, buf, enc);
        EXPECT_EQ(Bytes(buf, buf + std::max(n, 0)), unhex(w.hex)) << w.enc;
    }
    struct Fold {
        const char *enc;
        OnigCaseFoldType flag;
        const char *in, *out;
        int consumed;
    } folds[] = {
        {"UTF-32LE", 0, "41000000", "61000000", 4},
        {"UTF-16BE", 0, "0041", "0061", 2},
        {"UTF-16LE", 0, "5a00", "7a00", 2},
        {"UTF-16BE", 0, "00c9", "00e9", 2},
        {"UTF-16BE", 0, "d801dc00", "d801dc28", 4},  // DESERET CAPITAL LONG I
        {"UTF-16LE", ONIGENC_CASE_FOLD_MULTI_CHAR, "df00", "73007300", 2},
        {"UTF-32BE", 0, "000000df", "000000df", 4},
        {"UTF-32BE", ONIGENC_CASE_FOLD_MULTI_CHAR, "0000fb03", "000000660000006600000069", 4},
        {"UTF-32LE", 0, "410000", "410000", 3},  // cut short: copied as it is
        {"UTF-16BE", 0, "dc00", "dc00", 2},      // a lone low surrogate
    };
    // Bytes read and bytes written are checked apart because they can differ: 0xFB03 in UTF-32BE
    // takes 4 bytes in and gives 12 out, while three bytes of a cut unit are consumed and copied
    // as three.
    for (const Fold &f : folds) {
        OnigEncodingType *enc = encoding(f.enc);
        Exact in(unhex(f.in));
        const OnigUChar *p = in.begin();
        OnigUChar out[ONIGENC_MBC_CASE_FOLD_MAXLEN];
        int n = enc->mbc_case_fold(f.flag, &p, in.end(), out, enc);
        EXPECT_EQ(Bytes(out, out + std::max(n, 0)), unhex(f.out)) << f.enc << " " << f.in;
        EXPECT_EQ(p - in.begin(), f.consumed) << f.enc << " " << f.in;
    }
    struct Head {
        const char *enc, *hex;
        int s, head;
    } heads[] = {
        {"UTF-16BE", "0041d800dc00", 4, 2}, {"UTF-16BE", "0041d800dc00", 5, 2}, {"UTF-16BE", "0041d800dc00", 3, 2},
        {"UTF-16LE", "410000d800dc", 4, 2}, {"UTF-16LE", "410000d800dc", 5, 2}, {"UTF-16BE", "dc00dc00", 2, 0},
        {"UTF-16LE", "410000", 2, 2},  // the unit there is cut short: nothing to read
        {"UTF-32LE", "4100000042000000", 6, 4}, {"UTF-32BE", "0000004100", 4, 4},
    };
    // The offset is first brought back to the start of its unit, then from a low surrogate to the
    // unit before it. In "0041d800dc00" offset 5 goes to 4 and then to 2. The unit before is not
    // required to be a high surrogate, so "dc00dc00" at 2 gives 0. UTF-32 only rounds down to a
    // multiple of four, as from 6 to 4.
    for (const Head &h : heads) {
        OnigEncodingType *enc = encoding(h.enc);
        Exact b(unhex(h.hex));
        EXPECT_EQ(enc->left_adjust_char_head(b.begin(), b.begin() + h.s, b.end(), enc) - b.begin(), h.head)
            << h.enc << " " << h.hex << " at " << h.s;
    }
}

TEST(WideUnicode, RecordsAndStringMethods) {
    for (const char *name : kWide) {
        OnigEncodingType *enc = encoding(name);
        EXPECT_STREQ(enc->name, name);
        EXPECT_EQ(enc->flags, ONIGENC_FLAG_UNICODE);
        EXPECT_EQ(enc->max_enc_len, 4);
        EXPECT_EQ(enc->min_enc_len, name[4] == '1' ? 2 : 4);
    }
    // The raw literal leaves the escapes to the interpreter, which reads two hex digits and then
    // the letter A. A C++ escape would take \x00A as a single number.
    EXPECT_EQ(kxt::eval(R"("\x00A\x00B".force_encoding("UTF-16BE").length)"), INT2FIX(2));
    EXPECT_EQ(kxt::eval(R"(Encoding.find("UTF-16LE").ascii_compatible?)"), Qfalse);
    // force_encoding changes the label and leaves the bytes as they are, so broken text can be
    // built this way.
    auto in = [](const std::string &bytes, const char *enc) {
        return kxt::call(kxt::str(bytes), "force_encoding", {kx_str_new_cstr(enc)});
    };
    // The length is given because the text holds NUL bytes, at which a plain C string would end.
    VALUE ae = in(std::string("a\0\xE9\0", 4), "UTF-16LE");
    EXPECT_EQ(kxt::call(ae, "length"), INT2FIX(2));
    EXPECT_EQ(kxt::call(ae, "valid_encoding?"), Qtrue);
    EXPECT_EQ(kxt::call(kxt::call(kxt::call(ae, "chars"), "last"), "ord"), INT2FIX(0xE9));
    EXPECT_EQ(kxt::text(kxt::call(ae, "inspect")), R"("a\u00E9")");
    // Three bytes of UTF-32LE: one broken character, never read past.
    VALUE cut = in(std::string("A\0\0", 3), "UTF-32LE");
    // The count is 1 although the string is not valid, because the UTF-32 length answer is 4 for
    // three bytes as well. Length, chars and each_char must agree on that one piece.
    EXPECT_EQ(kxt::call(cut, "length"), INT2FIX(1));
    EXPECT_EQ(kxt::call(kxt::call(cut, "chars"), "length"), INT2FIX(1));
    int seen = 0;
    kxt::call_with_block(cut, "each_char", {}, [&](std::vector<VALUE>) { return ++seen, Qnil; });
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(kxt::call(cut, "valid_encoding?"), Qfalse);
    EXPECT_RAISES(kxt::call(cut, "ord"), "ArgumentError", "invalid byte sequence in UTF-32LE");
    // No code can be shown for broken text, so each of its bytes is escaped separately.
    EXPECT_EQ(kxt::text(kxt::call(cut, "inspect")), R"("\x41\x00\x00")");
    VALUE high = in(std::string("\0\xD8", 2), "UTF-16LE");  // a high surrogate alone
    // The pair may still be completed by more bytes, but at the end of a string an unfinished
    // character counts as invalid, and ord raises instead of returning 0xD800.
    EXPECT_EQ(kxt::call(high, "valid_encoding?"), Qfalse);
    EXPECT_RAISES(kxt::call(high, "ord"), "ArgumentError", "invalid byte sequence in UTF-16LE");
}

}  // namespace
