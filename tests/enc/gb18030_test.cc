// GB18030 against python3's gb18030 codec: random text of one-, two- and
// four-byte characters (the supplementary planes included) walked at every
// offset, its characters cut short, then the stated edge cases as tables.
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
using walk::big_endian;

// Lines "HEX LENGTHS", LENGTHS one digit per character: a text over the
// whole repertoire, and one over a few characters whose bytes make long
// runs of lead bytes and digits, the hard cases of the backward scan.
constexpr const char *kOracle = R"(
import random
random.seed(20261221)
def of_length(n, lo, hi):
    while True:
        c = chr(random.randrange(lo, hi))
        if 0xD800 <= ord(c) < 0xE000: continue
        b = c.encode('gb18030')
        if len(b) == n: return b
def wide():
    r = random.random()
    if r < 0.5: return of_length(2, 0x80, 0x10000)
    if r < 0.75: return of_length(4, 0x80, 0x10000)
    return of_length(4, 0x10000, 0x110000)
def emit(chars):
    print(b''.join(chars).hex(), ''.join(str(len(c)) for c in chars))
emit([bytes([random.randrange(0x80)]) if random.random() < 0.25 else wide() for _ in range(4000)])
dense = [b'0', b'9', b'@', b'A', b'\x81\x81', b'\xfe\xfe', b'\x81\x40', b'\x81\x80', b'\x81\x30\x81\x30',
         b'\x84\x31\xa4\x39', b'\x90\x30\x81\x30', b'\xe3\x32\x9a\x35']
for c in dense: assert len(c.decode('gb18030')) == 1
emit([random.choice(dense) for _ in range(4000)])
)";

using walk::Text;

const std::vector<Text> &oracle_texts() {
    static const std::vector<Text> texts = [] {
        std::vector<Text> texts;
        for (const std::string &line : oracle::python(kOracle, {})) {
            size_t space = line.find(' ');
            texts.push_back(walk::read_text(line.substr(0, space), line.substr(space + 1)));
        }
        return texts;
    }();
    return texts;
}

const OnigEncodingType *gb18030() {
    static const OnigEncodingType *enc = kx_enc_find("GB18030");
    return enc;
}

int length(const Bytes &b) { return walk::length(gb18030(), b); }

TEST(GB18030, AgreesWithTheOracleAtEveryOffset) {
    const OnigEncodingType *enc = gb18030();
    ASSERT_NE(enc, nullptr);
    ASSERT_EQ(oracle_texts().size(), 2u);
    for (const Text &text : oracle_texts()) {
        const OnigUChar *start = text.bytes.data(), *end = start + text.bytes.size();
        const OnigUChar *p = start;
        std::vector<const OnigUChar *> heads;  // of the characters before p
        int seen[5] = {};
        for (int n : text.lengths) {
            SCOPED_TRACE(p - start);
            seen[n]++;
            ASSERT_NO_FATAL_FAILURE(walk::check_character(enc, p, end, n, big_endian(Bytes(p, p + n))));
            const OnigUChar *q = p;
            OnigUChar folded[ONIGENC_CODE_TO_MBC_MAXLEN];
            ASSERT_EQ(enc->mbc_case_fold(0, &q, end, folded, enc), n);
            EXPECT_EQ(q, p + n);
            EXPECT_EQ(folded[0], n == 1 ? OnigEncAsciiToLowerCaseTable[*p] : *p);
            for (int i = 0; i < n; i++) {
                EXPECT_EQ(enc->left_adjust_char_head(start, p + i, end, enc), p) << "offset " << i;
                // The text beginning at this or a recent character: the
                // scan runs into its start in every state.
                for (size_t back = 0; back < 8 && back <= heads.size(); back++) {
                    const OnigUChar *from = back ? heads[heads.size() - back] : p;
                    EXPECT_EQ(enc->left_adjust_char_head(from, p + i, end, enc), p) << "offset " << i;
                }
                if (i > 0) {
                    EXPECT_EQ(enc->is_allowed_reverse_match(p + i, end, enc), 0) << "offset " << i;
                }
            }
            heads.push_back(p);
            p += n;
        }
        EXPECT_EQ(p, end);
        EXPECT_GT(seen[1], 100);
        EXPECT_GT(seen[2], 100);
        EXPECT_GT(seen[4], 100);
    }
}

TEST(GB18030, CharactersCutShortAskForTheirRest) {
    const OnigEncodingType *enc = gb18030();
    ASSERT_NE(enc, nullptr);
    // The answer by bytes present: one more after a lead byte (the character
    // may be two bytes long), two after lead and digit, one after three.
    const int needs_more[] = {0, -2, -3, -2};
    const Text &text = oracle_texts().at(0);
    const OnigUChar *p = text.bytes.data();
    for (int n : text.lengths) {
        // In a buffer of exactly the bytes present, so that the sanitizers
        // see any read at its end.
        for (int k = 1; k < n; k++) {
            SCOPED_TRACE(testing::PrintToString(Bytes(p, p + k)));
            Bytes part(p, p + k);
            const OnigUChar *b = part.data(), *e = b + k;
            EXPECT_EQ(length(part), needs_more[k]);
            EXPECT_EQ(enc->mbc_to_code(b, e, enc), big_endian(part));
            for (int i = 0; i < k; i++) EXPECT_EQ(enc->left_adjust_char_head(b, b + i, e, enc), b) << "offset " << i;
        }
        p += n;
    }
}

TEST(GB18030, LengthsOfEdgeCases) {
    struct Case {
        Bytes bytes;
        int expected;
    };
    const Case cases[] = {
        {{0x81, 0x30, 0x81, 0x30}, 4},       {{0x81}, -2},
        {{0x81, 0x30}, -3},                  {{0x81, 0x30, 0x81}, -2},
        {{0x81, 0x30, 0x81, 0x3A}, -1},      {{0x81, 0x40}, 2},
        {{0x80}, -1},                        {{0xFF}, -1},
        {{0x7F}, 1},                         {{0x81, 0x7F}, -1},
        {{0x81, 0xFF}, -1},                  {{0x81, 0x30, 0x30}, -1},
        {{0x81, 0x30, 0xFF}, -1},            {{0xFE, 0x39, 0xFE, 0x39}, 4},
        {{0x81, 0x30, 0x81, 0x30, 0x30}, 4}, {{0x81, 0x3A}, -1},
    };
    for (const Case &c : cases) EXPECT_EQ(length(c.bytes), c.expected) << testing::PrintToString(c.bytes);

    // No text at all: nothing is read (the byte before p is all there is).
    const OnigEncodingType *enc = gb18030();
    Bytes one{0x81};
    const OnigUChar *e = one.data() + 1;
    EXPECT_EQ(enc->precise_mbc_enc_len(e, e, enc), -2);
    EXPECT_EQ(enc->mbc_to_code(e, e, enc), 0u);
}

TEST(GB18030, BackwardScanOfEdgeCases) {
    struct Case {
        Bytes bytes;
        int s, head;
    };
    const Case cases[] = {
        {{'A', 0x81, 0x30, 0x81, 0x30}, 4, 1},  // C4 CM C4 CM, then 'A' (C2): s - 3
        {{'!', 0x81, 0x30, 0x81, 0x30}, 4, 1},  // the same with a C1 byte
        {{'A', 0x81, 0x40}, 2, 1},              // C2 CM, then C2: s - 1
        {{'!', 0x81, 0x40}, 2, 1},
        {{0x81, 0x40, 0x81, 0x40}, 3, 2},
        {{0x81, 0x81, 0x40}, 2, 2},             // '@' after a two-byte character
        {{'A', 0x81, 0x81, 0x30}, 3, 3},        // the digit after a two-byte character
        {{0x81, 0x81, 0x81, 0x30}, 3, 2},
        {{0x81, 0x30, 0x81, 0x30, 0x30}, 4, 4},
        {{0x81, 0x30, 0x81, 0x30, 0x81, 0x30}, 5, 4},
        {{0x81, 0x30, 0x81, 0x30, 0x81, 0x30}, 3, 0},
        {{0x81, 0x30, 0x81, 0x30, 0x81, 0x30, 0x81, 0x30}, 6, 4},
        {{0x81, 0x30, 0x81}, 2, 0},             // the text begins in state S_one_CM_odd_C4CM
        {{'0', 0x81, 0x30}, 2, 1},
        {{'@'}, 0, 0},
    };
    const OnigEncodingType *enc = gb18030();
    ASSERT_NE(enc, nullptr);
    for (const Case &c : cases) {
        const OnigUChar *b = c.bytes.data(), *e = b + c.bytes.size();
        EXPECT_EQ(enc->left_adjust_char_head(b, b + c.s, e, enc) - b, c.head) << testing::PrintToString(c.bytes);
    }
    Bytes two{0x81, 0x40};
    EXPECT_EQ(enc->left_adjust_char_head(two.data() + 1, two.data(), two.data() + 2, enc), two.data());
}

TEST(GB18030, ReverseMatchOnlyAtOneByteCharacters) {
    struct Case {
        OnigUChar byte;
        int expected;
    };
    // 'A' can be the second byte of 81 41, so no match may begin there.
    const Case cases[] = {{'!', 1}, {'A', 0}, {0x00, 1}, {0x2F, 1}, {0x3A, 1}, {0x7F, 1}, {0xFF, 1},
                          {0x30, 0}, {0x39, 0}, {0x40, 0}, {0x80, 0}, {0x81, 0}, {0xFE, 0}};
    const OnigEncodingType *enc = gb18030();
    ASSERT_NE(enc, nullptr);
    for (const Case &c : cases) EXPECT_EQ(enc->is_allowed_reverse_match(&c.byte, &c.byte + 1, enc), c.expected) << +c.byte;
}

TEST(GB18030, RecordAndScripts) {
    const OnigEncodingType *enc = gb18030();
    ASSERT_NE(enc, nullptr);
    EXPECT_STREQ(enc->name, "GB18030");
    EXPECT_EQ(enc->max_enc_len, 4);
    EXPECT_EQ(enc->min_enc_len, 1);
    EXPECT_EQ(enc->flags, 0u);

    struct Case {
        const char *script;
        const char *expected;
    };
    const Case cases[] = {
        {R"(p "\x81\x30\x81\x30A".force_encoding("GB18030").length)", "2"},
        {R"(p "\x81\x30\x81\x30A\x90\x30\x81\x30\xB0\xA1".force_encoding("GB18030").chars.map(&:bytesize))",
         "[4, 1, 4, 2]"},
        {R"(p "\x81\x30\x81".force_encoding("GB18030").valid_encoding?)", "false"},
        {R"(p "\xE3\x32\x9A\x35".force_encoding("GB18030").valid_encoding?)", "true"},
    };
    for (const Case &c : cases) {
        auto r = kxt::run_kestrin({"-e", c.script});
        EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.script << "\n" << r.err;
    }
}

}  // namespace
