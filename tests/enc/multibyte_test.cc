// The Japanese, Korean and Chinese multi-byte encodings against independent
// encoders: random text from python3's codecs (glibc iconv for EUC-TW) walked
// at every offset; case folding and script properties of the Japanese
// encodings against Unicode's names and case pairs; then the stated answers
// for truncated, invalid and edge-case input as tables.
#include <cstring>
#include <map>
#include <set>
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

using walk::big_endian;
using walk::Bytes;
using walk::length;
using walk::unhex;

// Lines "text NAME HEX LENGTHS" (LENGTHS one digit per character), "rep NAME
// HEX:MASK ..." (every character the encoder knows, with its script
// properties in a Japanese encoding, bit i for property 15 + i) and "fold
// NAME UPPER LOWER".
constexpr const char *kOracle = R"(
import random, subprocess, sys, unicodedata
random.seed(20261221)
CODECS = [('EUC-JP', 'euc_jp'), ('Shift_JIS', 'shift_jis'), ('Windows-31J', 'cp932'),
          ('EUC-KR', 'euc_kr'), ('CP949', 'cp949'), ('GBK', 'gbk')]
# Single bytes python decodes that are no characters of the encoding.
DEPARTURES = {'cp932': {0x80, 0xA0, 0xFD, 0xFE, 0xFF}}
def repertoire(codec):
    cands = [bytes([b]) for b in range(256) if b not in DEPARTURES.get(codec, ())]
    cands += [bytes([a, b]) for a in range(0x81, 0xFF) for b in range(0x40, 0xFF)]
    if codec == 'euc_jp':
        cands += [bytes([0x8F, a, b]) for a in range(0xA1, 0xFF) for b in range(0xA1, 0xFF)]
    out = {}
    for c in cands:
        try: s = c.decode(codec)
        except UnicodeDecodeError: continue
        if len(s) == 1: out[c] = s
    return out
def euc_tw():
    chars = [chr(c) for c in list(range(0x20, 0x7F)) + list(range(0x3000, 0x3100)) +
             list(range(0x4E00, 0xA000)) + list(range(0x20000, 0x20800))]
    res = subprocess.run(['iconv', '-c', '-f', 'UTF-8', '-t', 'EUC-TW'], check=True,
                         input='\n'.join(chars).encode() + b'\n', capture_output=True)
    return {b: None for b in res.stdout.split(b'\n') if b}
def sample(rep):
    ascii = [c for c in rep if len(c) == 1 and c[0] < 0x80]
    wide = [c for c in rep if c not in ascii]
    chars = [random.choice(ascii if random.random() < 0.25 else wide) for _ in range(3000)]
    chars += sorted(wide, key=len)[-1:] + [random.choice(wide)]
    return b''.join(chars).hex() + ' ' + ''.join(str(len(c)) for c in chars)
PROPS = ['HIRAGANA LETTER', 'KATAKANA LETTER', None, 'LATIN', 'GREEK', 'CYRILLIC']
def props(c, ch):
    name = unicodedata.name(ch, '')
    m = 0
    for i, p in enumerate(PROPS):
        if p is None:
            if name.startswith('CJK UNIFIED') or name.startswith('CJK COMPATIBILITY IDEOGRAPH'): m |= 1 << i
        # Letters of the scripts in the one- and two-byte sets only.
        elif p in name and len(c) <= 2 and unicodedata.category(ch)[0] == 'L':
            m |= 1 << i
    return m
for name, codec in CODECS:
    rep = repertoire(codec)
    print('text', name, sample(rep))
    japanese = codec in ('euc_jp', 'shift_jis', 'cp932')
    print('rep', name, ' '.join('%s:%d' % (c.hex(), props(c, ch) if japanese else 0) for c, ch in rep.items()))
    if japanese:
        for c, ch in rep.items():
            if len(c) != 2 or ch.lower() == ch or unicodedata.name(ch).split()[0] not in ('FULLWIDTH', 'GREEK', 'CYRILLIC'):
                continue
            try: low = ch.lower().encode(codec)
            except UnicodeEncodeError: continue
            print('fold', name, c.hex(), low.hex())
rep = euc_tw()
print('text', 'EUC-TW', sample(rep))
print('rep', 'EUC-TW', ' '.join(c.hex() + ':0' for c in rep))
)";

using walk::Text;

// The script's answers, keyed by encoding name. Texts and characters cover all seven encodings,
// but folds has entries for the three Japanese ones alone, and the masks of the other four are 0
// throughout.
struct Oracle {
    std::map<std::string, Text> texts;
    std::map<std::string, std::vector<std::pair<Bytes, int>>> characters;  // with property masks
    std::map<std::string, std::map<OnigCodePoint, OnigCodePoint>> folds;   // upper to lower
};

// Runs the script and parses its lines on the first call, then hands the same object to every
// test. The external programs thus run once per process, and the tests must treat the answers as
// read-only.
const Oracle &oracle() {
    static const Oracle o = [] {
        Oracle o;
        for (const std::string &line : oracle::python(kOracle, {})) {
            std::istringstream in(line);
            std::string kind, name, a, b;
            in >> kind >> name;
            // The second word is a string of digits, one per character, so "text GBK 418140 12"
            // stands for 41 followed by 81 40.
            if (kind == "text") {
                in >> a >> b;
                o.texts[name] = walk::read_text(a, b);
            } else if (kind == "rep") {
                // Each word is the character in hex, a colon and a decimal mask. "a4a2:1" becomes
                // the bytes A4 A2 with bit 0 set, the mark of a Hiragana letter.
                while (in >> a) {
                    size_t colon = a.find(':');
                    o.characters[name].emplace_back(unhex(a.substr(0, colon)), std::stoi(a.substr(colon + 1)));
                }
            } else if (kind == "fold") {
                in >> a >> b;
                // Both sides are stored as code values, the character's bytes read as one
                // big-endian number: "fold EUC-JP a3c1 a3e1" maps A3C1 to A3E1.
                o.folds[name][big_endian(unhex(a))] = big_endian(unhex(b));
            }
        }
        return o;
    }();
    return o;
}

using walk::encoding;

// These names must match the ones the script prints, since the tests look them up with at, which
// throws for a name it does not hold. GB2312 is left out because it shares the functions of
// EUC-KR, which a test below checks.
const char *const kEncodings[] = {"EUC-JP", "Shift_JIS", "Windows-31J", "EUC-KR", "CP949", "GBK", "EUC-TW"};
// The encodings for which the script prints real property masks and fold pairs. An added name
// needs both from the script.
const char *const kJapanese[] = {"EUC-JP", "Shift_JIS", "Windows-31J"};

TEST(MultibyteEncodings, AgreeWithTheOracleAtEveryOffset) {
    // Catches a missing or an extra text before the loop starts.
    ASSERT_EQ(oracle().texts.size(), std::size(kEncodings));
    for (const char *name : kEncodings) {
        SCOPED_TRACE(name);
        const OnigEncodingType *enc = encoding(name);
        ASSERT_NE(enc, nullptr);
        const Text &text = oracle().texts.at(name);
        const OnigUChar *start = text.bytes.data(), *end = start + text.bytes.size();
        const OnigUChar *p = start;
        for (int n : text.lengths) {
            SCOPED_TRACE(p - start);
            // A wrong length ends the walk at once. Going on would only report the same error
            // again for each later character.
            ASSERT_NO_FATAL_FAILURE(walk::check_character(enc, p, end, n, big_endian(Bytes(p, p + n))));
            for (int i = 0; i < n; i++) {
                // The scan gets the whole text from its start, so it has to find the character
                // boundary among the bytes that come before, whatever they are.
                EXPECT_EQ(enc->left_adjust_char_head(start, p + i, end, enc), p) << "offset " << i;
                if (i > 0) {
                    // No backward match may begin inside a character. Nothing is asked for i = 0,
                    // because a first byte can also be a possible later byte and may then be
                    // refused.
                    EXPECT_EQ(enc->is_allowed_reverse_match(p + i, end, enc), 0) << "offset " << i;
                }
            }
            // Truncated, in a buffer of exactly the bytes present so that
            // the sanitizers see any read past its end.
            for (int k = 1; k < n; k++) {
                Bytes part(p, p + k);
                // With k of n bytes present the answer is -1 - (n - k). The first byte of a
                // four-byte EUC-TW character gives -1 - 3 = -4, and three of its bytes give -2.
                EXPECT_EQ(length(enc, part), -1 - (n - k)) << "first " << k;
                (void)enc->mbc_to_code(part.data(), part.data() + k, enc);
                // The head of the last byte present is the start of the piece, even though the
                // character is incomplete.
                EXPECT_EQ(enc->left_adjust_char_head(part.data(), part.data() + k - 1, part.data() + k, enc),
                          part.data());
            }
            p += n;
        }
        // The lengths must add up to exactly the size of the text; otherwise the two halves of the
        // oracle's line do not belong together.
        EXPECT_EQ(p, end);
    }
}

TEST(MultibyteEncodings, EveryCharacterOfTheOracleIsOneCharacter) {
    for (const char *name : kEncodings) {
        SCOPED_TRACE(name);
        const OnigEncodingType *enc = encoding(name);
        ASSERT_NE(enc, nullptr);
        const auto &characters = oracle().characters.at(name);
        // A floor on the count, so that a script which decoded next to nothing cannot let the loop
        // pass.
        EXPECT_GT(characters.size(), 5000u);
        // Unlike the random text, this covers each character once and by itself, so a gap in a
        // lead or second byte range cannot go unseen. The mask is not used here.
        for (const auto &[ch, mask] : characters) {
            EXPECT_EQ(length(enc, ch), (int)ch.size()) << testing::PrintToString(ch);
            EXPECT_EQ(enc->mbc_to_code(ch.data(), ch.data() + ch.size(), enc), big_endian(ch));
        }
    }
}

// One row of the length table: a positive result is the character's length, -1 means invalid, and
// -1 - k asks for k more bytes.
struct LengthCase {
    const char *encoding;
    Bytes bytes;
    int expected;
};

TEST(MultibyteEncodings, LengthsOfEdgeCases) {
    // The same byte can mean different things: 8E leads two bytes in EUC-JP and four in EUC-TW,
    // and 80 is a character of its own in CP949 and GBK but invalid in EUC-KR. A bad byte is
    // refused as soon as it is seen, so EUC-TW gives -1 for 8E B1 and does not ask for the rest.
    const LengthCase cases[] = {
        {"EUC-JP", {0x8E, 0xA1}, 2},         {"EUC-JP", {0x8F}, -3},
        {"EUC-JP", {0x8F, 0xA1}, -2},        {"EUC-JP", {0x8F, 0xA1, 0xA1}, 3},
        {"EUC-JP", {0x8F, 0xA1, 0x41}, -1},  {"EUC-JP", {0x80, 0xA1}, -1},
        {"EUC-JP", {0xA1, 0x41}, -1},        {"EUC-JP", {0xFF}, -1},
        {"Shift_JIS", {0xA5}, 1},            {"Shift_JIS", {0x81}, -2},
        {"Shift_JIS", {0x81, 0x7F}, -1},     {"Shift_JIS", {0xFD, 0x40}, -1},
        {"Shift_JIS", {0x80}, -1},           {"Shift_JIS", {0xA0}, -1},
        {"Windows-31J", {0xFC, 0xFC}, 2},    {"Windows-31J", {0xE0, 0x3F}, -1},
        {"CP949", {0x81, 0x41}, 2},          {"CP949", {0x81, 0x5B}, -1},
        {"CP949", {0x80}, 1},                {"CP949", {0xFF}, -1},
        {"CP949", {0x81}, -2},               {"CP949", {0xFE, 0x7B}, -1},
        {"GBK", {0x81, 0x40}, 2},            {"GBK", {0x81, 0x7F}, -1},
        {"GBK", {0x81}, -2},                 {"GBK", {0x80}, 1},
        {"GBK", {0xFF, 0x40}, -1},           {"GBK", {0x81, 0xFF}, -1},
        {"EUC-KR", {0xA1, 0xA1}, 2},         {"EUC-KR", {0xA1, 0x41}, -1},
        {"EUC-KR", {0xA1}, -2},              {"EUC-KR", {0x80}, -1},
        {"EUC-TW", {0x8E, 0xA1, 0xA1, 0xA1}, 4}, {"EUC-TW", {0x8E}, -4},
        {"EUC-TW", {0x8E, 0xA1}, -3},        {"EUC-TW", {0x8E, 0xA1, 0xA1}, -2},
        {"EUC-TW", {0x8E, 0xB1}, -1},        {"EUC-TW", {0x8E, 0xA1, 0xA1, 0x41}, -1},
        {"EUC-TW", {0xA1}, -2},              {"EUC-TW", {0x8F, 0xA1}, -1},
        {"GB2312", {0xA1, 0xA1}, 2},         {"GB2312", {0xA1, 0x41}, -1},
    };
    for (const LengthCase &c : cases) {
        const OnigEncodingType *enc = encoding(c.encoding);
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(length(enc, c.bytes), c.expected) << c.encoding << " " << testing::PrintToString(c.bytes);
    }
}

TEST(MultibyteEncodings, BrokenCharactersStandForThemselvesWhenScanningBack) {
    // start, s, end offsets into the bytes, and the head expected for s.
    struct Case {
        const char *encoding;
        Bytes bytes;
        int s, head;
    };
    // Broken and incomplete differ. In 41 8F A1 41 the last byte breaks the three-byte form, so A1
    // at index 2 is its own head. In A4 A2 8F A1 the text merely ends too early, so A1 at index 3
    // still belongs to the 8F at index 2.
    const Case cases[] = {
        {"EUC-JP", {0x41, 0x80}, 1, 1},          {"EUC-JP", {0x41, 0x8F, 0xA1, 0x41}, 2, 2},
        {"EUC-JP", {0xA4, 0xA2, 0x8F, 0xA1}, 3, 2}, {"Shift_JIS", {0x41, 0xFD}, 1, 1},
        {"Shift_JIS", {0x41, 0x81}, 1, 1},       {"EUC-KR", {0x41, 0x80}, 1, 1},
        {"EUC-TW", {0x41, 0x8E, 0xA1}, 2, 1},    {"CP949", {0x41, 0x81}, 1, 1},
        {"GBK", {0x81, 0x40, 0x81}, 2, 2},
    };
    for (const Case &c : cases) {
        const OnigEncodingType *enc = encoding(c.encoding);
        ASSERT_NE(enc, nullptr);
        const OnigUChar *b = c.bytes.data(), *e = b + c.bytes.size();
        // The difference from b turns the returned pointer into an index that can be compared with
        // the table.
        EXPECT_EQ(enc->left_adjust_char_head(b, b + c.s, e, enc) - b, c.head)
            << c.encoding << " " << testing::PrintToString(c.bytes);
    }
}

TEST(MultibyteEncodings, GB2312HasTheEucKrDefinition) {
    const OnigEncodingType *gb = encoding("GB2312"), *kr = encoding("EUC-KR");
    ASSERT_NE(gb, nullptr);
    ASSERT_NE(kr, nullptr);
    EXPECT_STREQ(gb->name, "GB2312");
    // The function pointers themselves are compared, so the EUC-KR walk above covers GB2312 too.
    // Should GB2312 ever get functions of its own, it needs its own texts in the oracle.
    EXPECT_EQ(gb->precise_mbc_enc_len, kr->precise_mbc_enc_len);
    EXPECT_EQ(gb->mbc_to_code, kr->mbc_to_code);
    EXPECT_EQ(gb->is_code_ctype, kr->is_code_ctype);
    EXPECT_EQ(gb->left_adjust_char_head, kr->left_adjust_char_head);
    // EUC-CN is another name for the same record, not a copy of it.
    EXPECT_EQ(encoding("EUC-CN"), gb);
}

TEST(JapaneseEncodings, CaseFoldsAsUnicodePairsTheLettersOfTheTwoByteSet) {
    for (const char *name : kJapanese) {
        SCOPED_TRACE(name);
        const OnigEncodingType *enc = encoding(name);
        ASSERT_NE(enc, nullptr);
        const auto &folds = oracle().folds.at(name);
        // The pairs are 26 fullwidth Latin, 24 Greek and 33 Cyrillic letters, 83 in all, and the
        // same number for each of the three encodings.
        ASSERT_EQ(folds.size(), 83u);
        std::map<OnigCodePoint, OnigCodePoint> lower_of;
        // Folding leads to the lower case from either side, so a lower-case letter maps to itself.
        for (auto [up, low] : folds) lower_of[up] = low, lower_of[low] = low;
        std::map<OnigCodePoint, OnigCodePoint> other;
        // The alternatives work in both directions instead: the upper case offers the lower and
        // the lower offers the upper.
        for (auto [up, low] : folds) other[up] = low, other[low] = up;

        for (const auto &[ch, mask] : oracle().characters.at(name)) {
            // The ASCII letters are not among the fold pairs, so they are skipped. Single bytes
            // from 80 up stay in and must come back unchanged.
            if (ch[0] < 0x80) continue;
            OnigCodePoint code = big_endian(ch);
            SCOPED_TRACE(code);
            const OnigUChar *p = ch.data(), *end = p + ch.size();
            OnigUChar out[ONIGENC_CODE_TO_MBC_MAXLEN];
            // The fold moves p to the end of the character, which is why the later call for the
            // alternatives starts from ch.data() again.
            ASSERT_EQ(enc->mbc_case_fold(0, &p, end, out, enc), (int)ch.size());
            EXPECT_EQ(p, end);
            auto l = lower_of.find(code);
            // A character outside the pairs, such as a kana or a kanji, must be written back as it
            // was.
            EXPECT_EQ(big_endian(Bytes(out, out + ch.size())), l == lower_of.end() ? code : l->second);
            OnigCaseFoldCodeItem items[ONIGENC_GET_CASE_FOLD_CODES_MAX_NUM];
            int n = enc->get_case_fold_codes_by_str(0, ch.data(), end, items, enc);
            auto o = other.find(code);
            // Exactly one alternative for a letter with two cases and none for other characters. A
            // wrong count stops the test before items[0] is read.
            ASSERT_EQ(n, o == other.end() ? 0 : 1);
            if (n == 1) {
                EXPECT_EQ(items[0].code[0], o->second);
                EXPECT_EQ(items[0].byte_len, (int)ch.size());
                EXPECT_EQ(items[0].code_len, 1);
            }
        }

        // A set, so the order in which the pairs are reported does not matter, nor does a pair
        // reported twice.
        std::set<std::pair<OnigCodePoint, OnigCodePoint>> seen;
        // The lambda captures nothing, so that it can serve as a plain function pointer. The set
        // it fills travels through the void pointer argument instead. ASCII sources are dropped
        // because the oracle's pairs do not hold them.
        auto collect = [](OnigCodePoint from, OnigCodePoint *to, int to_len, void *arg) {
            auto *s = static_cast<std::set<std::pair<OnigCodePoint, OnigCodePoint>> *>(arg);
            for (int i = 0; i < to_len; i++)
                if (from >= 0x80) s->insert({from, to[i]});
            return 0;
        };
        EXPECT_EQ(enc->apply_all_case_fold(0, collect, &seen, enc), 0);
        // Each pair must be reported in both directions, which makes 166 entries. Comparing whole
        // sets also catches a pair that should not be there.
        std::set<std::pair<OnigCodePoint, OnigCodePoint>> expected;
        for (auto [up, low] : folds) expected.insert({up, low}), expected.insert({low, up});
        EXPECT_EQ(seen, expected);
    }
}

TEST(JapaneseEncodings, ScriptPropertiesAgreeWithUnicodeNames) {
    // The order must follow the bits of the script's masks, as index i stands for bit i in the
    // checks below. The mixed spelling shows that the lookup ignores case.
    const char *const properties[] = {"Hiragana", "KATAKANA", "han", "Latin", "greek", "CyRiLLic"};
    for (const char *name : kJapanese) {
        SCOPED_TRACE(name);
        const OnigEncodingType *enc = encoding(name);
        ASSERT_NE(enc, nullptr);
        int ctype[6];
        for (int i = 0; i < 6; i++) {
            std::string prop = properties[i];
            // The name is passed as a start and an end, and its length is taken from the string.
            // The casts are there because data() of a non-const string gives char pointers, not
            // OnigUChar ones.
            ctype[i] = enc->property_name_to_ctype(enc, (OnigUChar *)prop.data(), (OnigUChar *)prop.data() + prop.size());
            EXPECT_EQ(ctype[i], 15 + i) << prop;
            // Both start from values that the checks below reject, so those pass only if the call
            // has filled them in.
            OnigCodePoint sb = 0;
            const OnigCodePoint *ranges = nullptr;
            EXPECT_EQ(enc->get_ctype_code_range(ctype[i], &sb, &ranges, enc), 0);
            EXPECT_EQ(sb, 0x80u);
            EXPECT_NE(ranges, nullptr);
        }
        // Every character is tried against all six properties, so one that wrongly belongs to a
        // script fails just like one that is missing from it. A Hiragana letter has mask 1 and
        // must give 1 for i = 0 and 0 for the other five. ASCII letters take part as Latin, with
        // mask 8.
        for (const auto &[ch, mask] : oracle().characters.at(name)) {
            OnigCodePoint code = big_endian(ch);
            for (int i = 0; i < 6; i++)
                EXPECT_EQ(enc->is_code_ctype(code, ctype[i], enc), (mask >> i) & 1) << properties[i] << " " << code;
        }
        // The six properties take the numbers 15 to 20, so 21 is the first one past them, and both
        // calls must answer it with an error.
        EXPECT_EQ(enc->is_code_ctype(0x41, 21, enc), ONIGERR_TYPE_BUG);
        const OnigCodePoint *ranges = nullptr;
        OnigCodePoint sb = 0;
        EXPECT_EQ(enc->get_ctype_code_range(21, &sb, &ranges, enc), ONIGERR_TYPE_BUG);
        // A standard class has no range table here. The call must say so with this result, which
        // differs from the error for an unknown number.
        EXPECT_EQ(enc->get_ctype_code_range(ONIGENC_CTYPE_ALPHA, &sb, &ranges, enc), ONIG_NO_SUPPORT_CONFIG);
    }
    // The vendor kanji are Han in Windows-31J only.
    EXPECT_EQ(encoding("Windows-31J")->is_code_ctype(0xED40, 17, encoding("Windows-31J")), 1);
    // Property 17 is 15 + 2, Han in the list above.
    EXPECT_EQ(encoding("Shift_JIS")->is_code_ctype(0xED40, 17, encoding("Shift_JIS")), 0);
}

TEST(JapaneseEncodings, PropertyNamesFallBackToTheStandardClasses) {
    struct Case {
        std::string name;
        int expected;
    };
    // "Hiragan" is a property name cut short and must not match as a prefix. The name of 200
    // letters is longer than any real one and must be refused in the same way.
    const Case cases[] = {
        {"alpha", ONIGENC_CTYPE_ALPHA},
        {"XDigit", ONIGENC_CTYPE_XDIGIT},
        {"Hiragan", ONIGERR_INVALID_CHAR_PROPERTY_NAME},
        {std::string(200, 'h'), ONIGERR_INVALID_CHAR_PROPERTY_NAME},
    };
    for (const char *name : kJapanese) {
        const OnigEncodingType *enc = encoding(name);
        ASSERT_NE(enc, nullptr);
        for (const Case &c : cases) {
            // The copy has no terminating zero, so the lookup has to keep to the end pointer it is
            // given.
            Bytes b(c.name.begin(), c.name.end());
            EXPECT_EQ(enc->property_name_to_ctype(enc, b.data(), b.data() + b.size()), c.expected) << name << " " << c.name;
        }
    }
}

TEST(JapaneseEncodings, CodeValuesAndClassesOfStatedCases) {
    // An empty written skips everything after the length check. A zero in the last field means
    // that the character has no other case.
    struct Case {
        const char *encoding;
        OnigCodePoint code;
        int mbclen;                 // code_to_mbclen
        Bytes written;              // by code_to_mbc
        int written_result;
        OnigCodePoint upper_or_lower;  // the case-fold alternative, 0 for none
    };
    // In Shift_JIS 8440 pairs with 8470, a distance of 30 hex, but 844F pairs with 8480, a
    // distance of 31, because 7F is not a valid second byte and is passed over. Rows on both sides
    // of that gap are listed. Other rows show that the two calls judge differently: for 81 in
    // Shift_JIS the length is an error, yet one byte is written.
    const Case cases[] = {
        {"EUC-JP", 0xA4A2, 2, {0xA4, 0xA2}, 2, 0},
        {"EUC-JP", 0xA4, -400, {0xA4}, -400, 0},
        {"EUC-JP", 0x8FB0A1, 3, {0x8F, 0xB0, 0xA1}, 3, 0},
        {"EUC-JP", 0x1000000, -401, {}, 0, 0},
        {"EUC-JP", 0x4141, -400, {0x41, 0x41}, -400, 0},
        {"EUC-JP", 0xA7D1, 2, {0xA7, 0xD1}, 2, 0xA7A1},
        {"Shift_JIS", 0x8480, 2, {0x84, 0x80}, 2, 0x844F},
        {"Shift_JIS", 0x8491, 2, {0x84, 0x91}, 2, 0x8460},
        {"Shift_JIS", 0x8470, 2, {0x84, 0x70}, 2, 0x8440},
        {"Shift_JIS", 0x844F, 2, {0x84, 0x4F}, 2, 0x8480},
        {"Shift_JIS", 0xA5, 1, {0xA5}, 1, 0},
        {"Shift_JIS", 0x81, -400, {0x81}, 1, 0},
        {"Shift_JIS", 0x817F, -400, {0x81, 0x7F}, 2, 0},
        {"Shift_JIS", 0x10000, -401, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.encoding << " " << std::hex << c.code);
        const OnigEncodingType *enc = encoding(c.encoding);
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(enc->code_to_mbclen(c.code, enc), c.mbclen);
        if (c.written.empty()) continue;
        OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN];
        EXPECT_EQ(enc->code_to_mbc(c.code, buf, enc), c.written_result);
        // The bytes are compared even when the result is an error: for A4 in EUC-JP the call
        // returns -400 but has already put A4 in the buffer.
        EXPECT_EQ(Bytes(buf, buf + c.written.size()), c.written);
        // Errors and one-byte results end here; the lookup of the other case below is meant for
        // two bytes or more.
        if (c.written_result < 2) continue;
        OnigCaseFoldCodeItem items[ONIGENC_GET_CASE_FOLD_CODES_MAX_NUM];
        int n = enc->get_case_fold_codes_by_str(0, c.written.data(), c.written.data() + c.written.size(), items, enc);
        EXPECT_EQ(n, c.upper_or_lower ? 1 : 0);
        if (n == 1) {
            EXPECT_EQ(items[0].code[0], c.upper_or_lower);
        }
    }
}

TEST(MultibyteEncodings, ClassesOfWideCodes) {
    struct Case {
        const char *encoding;
        OnigCodePoint code;
        // Bit t stands for class number t, so a row states both the classes a code is in and those
        // it is not in.
        unsigned classes;  // bits of the fixed classes the code is in
    };
    const unsigned wide = 1u << ONIGENC_CTYPE_WORD | 1u << ONIGENC_CTYPE_GRAPH | 1u << ONIGENC_CTYPE_PRINT;
    // A lead byte by itself, A4 in EUC-JP, is no character and belongs to no class. A5 in
    // Shift_JIS is a complete one-byte character and gets the same classes as the wide ones.
    const Case cases[] = {
        {"EUC-JP", 0xA4A2, wide},   {"EUC-JP", 0x8FB0A1, wide}, {"EUC-JP", 0xA4, 0},
        {"Shift_JIS", 0xA5, wide},  {"Shift_JIS", 0x889F, wide}, {"Windows-31J", 0x80, wide},
        {"EUC-KR", 0xB0A1, wide},   {"GBK", 0x8140, wide},      {"CP949", 0x8141, wide},
        {"EUC-TW", 0x8EA2A1A1, wide},
    };
    for (const Case &c : cases) {
        const OnigEncodingType *enc = encoding(c.encoding);
        ASSERT_NE(enc, nullptr);
        // Both sides are reduced to true or false, since a class test may answer yes with any
        // nonzero value.
        for (OnigCtype t = 0; t <= ONIGENC_MAX_STD_CTYPE; t++)
            EXPECT_EQ(enc->is_code_ctype(c.code, t, enc) != 0, ((c.classes >> t) & 1) != 0)
                << c.encoding << " " << std::hex << c.code << " class " << std::dec << t;
        // ASCII codes keep their ASCII classes.
        EXPECT_NE(enc->is_code_ctype('a', ONIGENC_CTYPE_LOWER, enc), 0) << c.encoding;
        EXPECT_EQ(enc->is_code_ctype('a', ONIGENC_CTYPE_UPPER, enc), 0) << c.encoding;
    }
}

TEST(MultibyteEncodings, ScriptsSeeCharacters) {
    struct Case {
        const char *script;
        const char *expected;
    };
    // In the Shift_JIS row 82 A0 is one character, B1 a second, and the final 81, which lacks its
    // second byte, counts as a third. In the EUC-JP row with 8F the characters take three bytes,
    // one and two. The EUC-TW text splits into four bytes and two.
    const Case cases[] = {
        {R"(p "\xA4\xA2\xA4\xA4".force_encoding("EUC-JP").length)", "2"},
        {R"(p "\x8F\xB0\xA1a\x8E\xA6".force_encoding("EUC-JP").chars.size)", "3"},
        {R"(p "\x82\xA0\xB1\x81".force_encoding("Shift_JIS").length)", "3"},
        {R"(p "\x81\x41\x80".force_encoding("CP949").chars.map(&:bytesize))", "[2, 1]"},
        {R"(p "\x8E\xA2\xA1\xA1\xC4\xA1".force_encoding("EUC-TW").length)", "2"},
        {R"(p "\xB0\xA1".force_encoding("GB2312").valid_encoding?)", "true"},
    };
    for (const Case &c : cases) {
        auto r = kxt::run_kestrin({"-e", c.script});
        // On a mismatch the script and its error output are shown, so that a script that failed to
        // run can be told from a wrong answer.
        EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.script << "\n" << r.err;
    }
}

}  // namespace
