// The Big5 family against python3's big5 and big5hkscs codecs: random text
// walked at every offset, every character the codecs know; Big5-UAO over
// HKSCS text with the lead bytes 81-86 that only UAO has; then the stated
// answers for short, invalid and edge-case input as tables.
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "python_oracle.h"
#include "character_walk.h"
#include "kestrin.h"
#include "kestrin/internal/onigenc.h"
#include "kx_test.h"

namespace {

using walk::Bytes;

// Lines "text NAME HEX LENGTHS" (one digit per character) and "rep NAME HEX ..."
// (every two-byte sequence the codec decodes).
constexpr const char *kOracle = R"(
import random
random.seed(20261221)
def repertoire(codec):
    out = []
    for a in range(0x81, 0xFF):
        for b in range(0x40, 0xFF):
            try: bytes([a, b]).decode(codec)
            except UnicodeDecodeError: continue
            out.append(bytes([a, b]))
    return out
def text(wide):
    chars = [bytes([random.randrange(0x80)]) if random.random() < 0.25 else random.choice(wide)
             for _ in range(3000)]
    return b''.join(chars).hex() + ' ' + ''.join(str(len(c)) for c in chars)
big5, hkscs = repertoire('big5'), repertoire('big5hkscs')
print('rep Big5', ' '.join(c.hex() for c in big5))
print('rep Big5-HKSCS', ' '.join(c.hex() for c in hkscs))
print('text Big5', text(big5))
print('text Big5-HKSCS', text(hkscs))
# UAO's own leads 81-86 with the second bytes of the family.
uao = [bytes([a, b]) for a in range(0x81, 0x87) for b in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))]
print('text Big5-UAO', text(hkscs + uao * 3))
)";

using walk::Text;

// What the python script printed, keyed by encoding name. The script writes a text for each of the
// three encodings but a repertoire for Big5 and Big5-HKSCS alone, so characters.at("Big5-UAO")
// would throw.
struct Oracle {
    std::map<std::string, Text> texts;
    std::map<std::string, std::vector<Bytes>> characters;
};

// The script runs once, on the first call. Its parsed answers stay in a function-local static that
// the tests here share by const reference.
const Oracle &oracle() {
    static const Oracle o = [] {
        Oracle o;
        for (const std::string &line : oracle::python(kOracle, {})) {
            std::istringstream in(line);
            std::string kind, name, a, b;
            in >> kind >> name;
            // For the line "text Big5 41a440 12" the bytes become 41 A4 40 and the lengths 1 and
            // 2, so the second character starts at offset 1.
            if (kind == "text") {
                in >> a >> b;
                o.texts[name] = walk::read_text(a, b);
            } else if (kind == "rep") {
                while (in >> a) o.characters[name].push_back(walk::unhex(a));
            }
        }
        return o;
    }();
    return o;
}

using walk::encoding;

const char *const kFamily[] = {"Big5", "Big5-HKSCS", "Big5-UAO"};

TEST(Big5Family, AgreesWithTheOracleAtEveryOffset) {
    // If the number of texts is wrong the test stops here, before texts.at could throw for a name
    // that was not printed.
    ASSERT_EQ(oracle().texts.size(), std::size(kFamily));
    for (const char *name : kFamily) {
        SCOPED_TRACE(name);
        const OnigEncodingType *enc = encoding(name);
        ASSERT_NE(enc, nullptr);
        const Text &text = oracle().texts.at(name);
        walk::check_text(enc, text.bytes, text.lengths);
        const OnigUChar *p = text.bytes.data();
        // check_text does not ask about backward matching, so a second walk does: a match must not
        // begin at a second byte. For a one-byte character the inner loop does nothing.
        for (int n : text.lengths) {
            for (int i = 1; i < n; i++) EXPECT_EQ(enc->is_allowed_reverse_match(p + i, p + n, enc), 0);
            p += n;
        }
    }
}

TEST(Big5Family, EveryCharacterOfTheOracleIsOneCharacter) {
    for (const char *name : {"Big5", "Big5-HKSCS"}) {
        SCOPED_TRACE(name);
        const OnigEncodingType *enc = encoding(name);
        ASSERT_NE(enc, nullptr);
        const auto &characters = oracle().characters.at(name);
        // A floor on the count, so that the loop below cannot pass merely because the repertoire
        // came out nearly empty.
        EXPECT_GT(characters.size(), 13000u);
        for (const Bytes &ch : characters) {
            EXPECT_EQ(walk::length(enc, ch), 2) << testing::PrintToString(ch);
            // Big5-UAO has no repertoire of its own, but it must take each character of the other
            // two as two bytes as well.
            EXPECT_EQ(walk::length(encoding("Big5-UAO"), ch), 2) << testing::PrintToString(ch);
        }
    }
}

TEST(Big5Family, LengthsOfEdgeCases) {
    // A positive answer is the character's length, -1 means the bytes start no character, and -1 -
    // k asks for k more bytes: A4 alone gives -2 because one byte is missing.
    struct Case {
        Bytes bytes;
        int big5, hkscs, uao;
    };
    // The encodings differ in where their lead bytes begin: A1 for Big5, 87 for HKSCS, 81 for UAO.
    // So 87 alone is invalid in the first and incomplete in the other two. The second bytes leave
    // a gap from 7F to A0, tried here at both ends after the lead A4.
    const Case cases[] = {
        {{0x41}, 1, 1, 1},         {{0xA4, 0x40}, 2, 2, 2},   {{0xA4}, -2, -2, -2},
        {{0xA4, 0x7F}, -1, -1, -1}, {{0xA4, 0xA0}, -1, -1, -1}, {{0xA4, 0xFF}, -1, -1, -1},
        {{0xA1, 0xFE}, 2, 2, 2},   {{0xFE, 0xA1}, 2, 2, 2},   {{0xFF, 0x40}, -1, -1, -1},
        {{0x80}, -1, -1, -1},      {{0x87, 0x40}, -1, 2, 2},  {{0x87}, -1, -2, -2},
        {{0xA0, 0x40}, -1, 2, 2},  {{0x86}, -1, -1, -2},      {{0x86, 0x40}, -1, -1, 2},
        {{0x81, 0x40}, -1, -1, 2}, {{0x81, 0xFE}, -1, -1, 2}, {{0x81, 0x3F}, -1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(walk::length(encoding("Big5"), c.bytes), c.big5);
        EXPECT_EQ(walk::length(encoding("Big5-HKSCS"), c.bytes), c.hkscs);
        EXPECT_EQ(walk::length(encoding("Big5-UAO"), c.bytes), c.uao);
    }
}

TEST(Big5Family, HeadsAndReverseMatchesOfEdgeCases) {
    // The head of the byte at s; a byte that starts no character stands alone.
    struct Case {
        const char *encoding;
        Bytes bytes;
        int s, head;
    };
    // In A4 A4 40 the first two bytes pair up, so the 40 at index 2 is its own head although an A4
    // stands right before it. In 41 87 40 the head of the last byte is 2 for Big5, where 87 leads
    // nothing, and 1 for HKSCS.
    const Case cases[] = {
        {"Big5", {0x41, 0xA4, 0x40}, 2, 1},       {"Big5", {0xA4, 0xA4, 0x40}, 2, 2},
        {"Big5", {0x41, 0x87, 0x40}, 2, 2},       {"Big5-HKSCS", {0x41, 0x87, 0x40}, 2, 1},
        {"Big5-HKSCS", {0x41, 0x81, 0x40}, 2, 2}, {"Big5-UAO", {0x41, 0x81, 0x40}, 2, 1},
        {"Big5-UAO", {0x86, 0x40, 0x86, 0x40}, 3, 2}, {"Big5", {0xA4, 0x40, 0x40}, 2, 2},
        {"Big5", {0xA4, 0x40}, 0, 0},
    };
    for (const Case &c : cases) {
        const OnigEncodingType *enc = encoding(c.encoding);
        ASSERT_NE(enc, nullptr);
        const OnigUChar *b = c.bytes.data(), *e = b + c.bytes.size();
        EXPECT_EQ(enc->left_adjust_char_head(b, b + c.s, e, enc) - b, c.head)
            << c.encoding << " " << testing::PrintToString(c.bytes);
    }
    for (const char *name : kFamily) {
        const OnigEncodingType *enc = encoding(name);
        ASSERT_NE(enc, nullptr);
        // Letters are possible second bytes, so a backward match may not start there.
        for (auto [byte, allowed] : {std::pair<OnigUChar, int>{'0', 1}, {0x7F, 1}, {0xFF, 1}, {'A', 0},
                                     {0x40, 0}, {0x80, 0}, {0xA4, 0}}) {
            // The text is this single byte, so the answer rests on its value alone. '0' lies below
            // the second bytes, and 7F and FF lie just past the ends of their two ranges.
            EXPECT_EQ(enc->is_allowed_reverse_match(&byte, &byte + 1, enc), allowed) << name << " " << (int)byte;
        }
    }
}

TEST(Big5Family, ScriptsSeeCharacters) {
    struct Case {
        const char *script;
        const char *expected;
    };
    // The 87 that ends the third text lacks its second byte, yet chars still yields it as a piece
    // of one byte, hence the 1 in [2, 1].
    const Case cases[] = {
        {R"(p "\xA4\x40A".force_encoding("Big5").length)", "2"},
        {R"(p Encoding.find("Big5-HKSCS").name)", "\"Big5-HKSCS\""},
        {R"(p "\x87\x40\x87".force_encoding("Big5-HKSCS").chars.map(&:bytesize))", "[2, 1]"},
        {R"(p "\x81\x40".force_encoding("Big5-UAO").valid_encoding?)", "true"},
    };
    for (const Case &c : cases) {
        auto r = kxt::run_kestrin({"-e", c.script});
        // p ends its output with a newline, which the table leaves out.
        EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.script << "\n" << r.err;
    }
}

}  // namespace
