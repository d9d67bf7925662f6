// The single-byte encoding family against python3's codecs and unicodedata:
// lower-case tables, case-fold pairs and class tables of all sixteen
// members, with each member's stated departures from Unicode applied on the
// oracle's side; then the members' folding behaviours as a table of cases.
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "python_oracle.h"
#include "kestrin.h"
#include "kestrin/internal/onigenc.h"
#include "kx_test.h"

namespace {

// What a member should be, by the published charset and Unicode's
// categories, then the member's own departures.  Input: one member a line.
constexpr const char *kOracle = R"(
import codecs, string, sys, unicodedata
BIT = dict(newline=0, alpha=1, blank=2, cntrl=3, digit=4, graph=5, lower=6, print=7, punct=8,
           space=9, upper=10, xdigit=11, word=12, alnum=13, ascii=14)
def m(*names): return sum(1 << BIT[n] for n in names)
LETTER = m('alpha', 'word', 'alnum', 'graph', 'print')
BY_CATEGORY = {'Lu': LETTER | m('upper'), 'Lt': LETTER | m('upper'), 'Ll': LETTER | m('lower'),
               'Lm': LETTER, 'Lo': LETTER, 'Nd': m('digit', 'word', 'alnum', 'graph', 'print'),
               'Nl': m('graph', 'print', 'word'), 'No': m('graph', 'print', 'word'),
               'Mn': m('graph', 'print', 'word'), 'Zs': m('space', 'blank', 'print'),
               'Cc': m('cntrl'), 'Cf': m('graph', 'print', 'punct')}
def unicode_mask(ch):
    cat = unicodedata.category(ch)
    if cat[0] == 'P': return m('punct', 'graph', 'print')
    if cat[0] == 'S': return m('graph', 'print')
    return BY_CATEGORY[cat]
def ascii_mask(c):
    ch = chr(c)
    k = m('ascii')
    if c < 0x20 or c == 0x7F: k |= m('cntrl')
    if ch in ' \t': k |= m('blank')
    if ch in string.whitespace: k |= m('space')
    if ch == '\n': k |= m('newline')
    if 0x20 <= c < 0x7F: k |= m('print')
    if 0x20 < c < 0x7F: k |= m('graph')
    if ch in string.punctuation: k |= m('punct')
    if ch in string.digits: k |= m('digit')
    if ch in string.hexdigits: k |= m('xdigit')
    if ch in string.ascii_letters: k |= m('alpha') | m('upper' if ch.isupper() else 'lower')
    if ch.isalnum() and c < 0x80: k |= m('alnum', 'word')
    if ch == '_': k |= m('word')
    return k
def r(a, b): return list(range(a, b + 1))
# module: codec, fold kind, letter first in a pair, departures
MEMBERS = {
 'iso_8859_1': ('latin_1', 'A', 'upper', {}, {0xA7: '-punct', 0xB6: '-punct', 0xAA: '+lower', 0xBA: '+lower'}),
 'iso_8859_2': ('iso8859_2', 'A', 'upper', {}, {0xA7: '-punct', 0xB7: '-alpha word alnum'}),
 'iso_8859_3': ('iso8859_3', 'A', 'upper', {'add': [(0xA9, 0xB9)], 'lower': [(0xA9, 0xB9)]},
                {0xA7: '-punct', 0xBD: '+punct'}),
 'iso_8859_4': ('iso8859_4', 'A', 'upper', {'drop': [(0xBD, 0xBF)]}, {0xA7: '-punct', 0xB7: '-alpha word alnum'}),
 'iso_8859_5': ('iso8859_5', 'B', 'upper', {}, {0xFD: '-punct'}),
 'iso_8859_6': ('iso8859_6', 'C', 'upper', {}, {b: '+alpha alnum' for b in r(0xEB, 0xF2)}),
 'iso_8859_7': ('iso8859_7', 'B', 'upper', {'add': [(0xD2, 0xF2)]},
                {0xA4: '-graph print', 0xA5: '-graph print', 0xA7: '-punct', 0xAA: '='}),
 'iso_8859_9': ('iso8859_9', 'A', 'upper', {'add': [(0xDD, 0xFD)]},
                {0xA7: '-punct', 0xB6: '-punct', 0xAA: '+lower', 0xBA: '+lower'}),
 'iso_8859_11': ('iso8859_11', 'C', 'upper', {},
                 dict([(b, '+alpha alnum') for b in [0xD1] + r(0xD4, 0xDA) + r(0xE7, 0xEE)] +
                      [(b, '=alpha word alnum graph print') for b in (0xDF, 0xEF, 0xFA, 0xFB)] +
                      [(b, '=alpha word alnum graph print') for b in r(0xF0, 0xF9)])),
 'iso_8859_13': ('iso8859_13', 'A', 'upper', {'drop': [(0xA8, 0xB8), (0xAA, 0xBA), (0xAF, 0xBF)]},
                 {0xA7: '-punct', 0xB6: '-punct'}),
 'iso_8859_14': ('iso8859_14', 'A', 'upper', {}, {0xA7: '-punct', 0xB6: '-punct'}),
 'iso_8859_15': ('iso8859_15', 'A', 'upper', {}, {0xA7: '-punct', 0xB6: '-punct', 0xAA: '+lower', 0xBA: '+lower'}),
 'iso_8859_16': ('iso8859_16', 'A', 'upper', {}, {0xA7: '-punct', 0xB6: '-punct'}),
 'koi8_r': ('koi8_r', 'B', 'lower', {}, {}),
 'koi8_u': ('koi8_u', 'B', 'lower', {}, {}),
 'windows_1251': ('cp1251', 'B', 'lower', {'only': [0xA8] + r(0xC0, 0xDF)},
                  dict([(b, '-graph print') for b in (0x88, 0x99, 0xB9)] + [(0x98, '=cntrl'), (0xA0, '-blank'), (0x09, '+print')] +
                       [(b, '+punct') for b in (0xA4, 0xA6, 0xA9, 0xAC, 0xAE, 0xB0, 0xB1, 0xB5)])),
}
for module in open(sys.argv[1]).read().split():
    codec, kind, first, mapdep, ctypedep = MEMBERS[module]
    chars = []
    for b in range(256):
        try: chars.append(bytes([b]).decode(codec))
        except UnicodeDecodeError: chars.append(None)
    lower = [b + 0x20 if 0x41 <= b <= 0x5A else b for b in range(256)]
    for b in range(0x80, 0x100):
        ch = chars[b]
        if ch is None or unicodedata.category(ch) not in ('Lu', 'Lt'): continue
        try: lo = ch.lower().encode(codec)
        except UnicodeEncodeError: continue
        if len(lo) == 1: lower[b] = lo[0]
    for a, b in mapdep.get('lower', []): lower[a] = b
    pairs = [(b, lower[b]) for b in range(0x80, 0x100) if lower[b] != b and lower[b] >= 0x80]
    pairs += [p for p in mapdep.get('add', []) if p not in pairs]
    pairs = [p for p in pairs if p not in mapdep.get('drop', [])]
    if 'only' in mapdep: pairs = [p for p in pairs if p[0] in mapdep['only']]
    if first == 'lower': pairs = [(b, a) for a, b in pairs]
    if kind == 'C':
        pairs = []
        lower = [b + 0x20 if 0x41 <= b <= 0x5A else b for b in range(256)]
    masks = [ascii_mask(b) if b < 0x80 else (0 if chars[b] is None else unicode_mask(chars[b])) for b in range(256)]
    for b, dep in ctypedep.items():
        names = dep[1:].split()
        if dep[0] == '+': masks[b] |= m(*names)
        elif dep[0] == '-': masks[b] &= ~m(*names)
        else: masks[b] = m(*names)
    print(module, kind, ','.join(map(str, lower)), ','.join(map(str, masks)),
          ','.join('%d:%d' % p for p in sorted(pairs)) or '-')
)";

// The module field is both the feature loaded from enc/ and the key into the oracle's MEMBERS
// table; the name field is what the registry knows the encoding by. A new member needs an entry in
// both tables.
struct Member {
    const char *module;
    const char *name;
};
// The order matters: the oracle answers in the order it was asked, and the table test matches its
// answer number i with entry i here.
const Member kMembers[] = {
    {"iso_8859_1", "ISO-8859-1"},   {"iso_8859_2", "ISO-8859-2"},   {"iso_8859_3", "ISO-8859-3"},
    {"iso_8859_4", "ISO-8859-4"},   {"iso_8859_5", "ISO-8859-5"},   {"iso_8859_6", "ISO-8859-6"},
    {"iso_8859_7", "ISO-8859-7"},   {"iso_8859_9", "ISO-8859-9"},   {"iso_8859_11", "ISO-8859-11"},
    {"iso_8859_13", "ISO-8859-13"}, {"iso_8859_14", "ISO-8859-14"}, {"iso_8859_15", "ISO-8859-15"},
    {"iso_8859_16", "ISO-8859-16"}, {"koi8_r", "KOI8-R"},           {"koi8_u", "KOI8-U"},
    {"windows_1251", "Windows-1251"},
};

// The result of kx_require is ignored because it is also false when the module was loaded before.
// The lookup decides: callers get null if the name is still unknown and must check for it.
OnigEncodingType *load(const std::string &module, const char *name) {
    kx_require(("enc/" + module).c_str());
    return kx_enc_find(name);
}

// Reads a list such as "97,98" into numbers; an empty string gives an empty vector. An item that
// is not a number makes stoul throw, which fails the test.
std::vector<unsigned> numbers(const std::string &csv) {
    std::vector<unsigned> v;
    std::stringstream in(csv);
    for (std::string item; std::getline(in, item, ',');) v.push_back((unsigned)std::stoul(item));
    return v;
}

using Pair = std::pair<OnigCodePoint, OnigCodePoint>;

// The calls an apply-all walk makes for codes above ASCII.
std::vector<std::pair<OnigCodePoint, std::vector<OnigCodePoint>>> walk(OnigEncodingType *enc,
                                                                       OnigCaseFoldType flag) {
    std::vector<std::pair<OnigCodePoint, std::vector<OnigCodePoint>>> calls;
    // The lambda captures nothing, so it can be passed as a plain function pointer; the vector
    // reaches it through the arg pointer instead. Naming calls inside decltype is no capture, as
    // it is not evaluated.
    auto record = [](OnigCodePoint from, OnigCodePoint *to, int len, void *arg) {
        // The filter looks at the source code alone, so the call from DF to "ss" is kept though
        // its targets are ASCII. Calls for ASCII letters are dropped because the oracle's pairs
        // begin at 0x80.
        if (from >= 0x80)
            static_cast<decltype(calls) *>(arg)->push_back({from, std::vector<OnigCodePoint>(to, to + len)});
        // Zero tells the walk to go on. A nonzero value would end it early and come back as the
        // result, which is expected to be 0 below.
        return 0;
    };
    EXPECT_EQ(enc->apply_all_case_fold(flag, record, &calls, enc), 0);
    return calls;
}

// Gives each alternative as the number of text bytes it replaces and the codes to put there. In
// ISO-8859-1 the text "Ss" gives (1, s) and (2, DF).
std::vector<std::pair<int, std::vector<OnigCodePoint>>> alternatives(OnigEncodingType *enc, const std::string &text,
                                                                     OnigCaseFoldType flag) {
    // The copy holds exactly the text's bytes with no terminator after them, so a function that
    // reads past the end leaves the allocation, where a memory checker can notice it.
    std::vector<OnigUChar> heap(text.begin(), text.end());
    // The array has the greatest number of items one call may return. Just the first n are filled
    // in, and of each item's codes just the first code_len.
    OnigCaseFoldCodeItem items[ONIGENC_GET_CASE_FOLD_CODES_MAX_NUM];
    int n = enc->get_case_fold_codes_by_str(flag, heap.data(), heap.data() + heap.size(), items, enc);
    std::vector<std::pair<int, std::vector<OnigCodePoint>>> out;
    for (int i = 0; i < n; i++)
        out.push_back({items[i].byte_len, std::vector<OnigCodePoint>(items[i].code, items[i].code + items[i].code_len)});
    return out;
}

TEST(SingleByte, RecordsRegisterUnderTheirNames) {
    for (const Member &m : kMembers) {
        SCOPED_TRACE(m.name);
        OnigEncodingType *enc = load(m.module, m.name);
        ASSERT_NE(enc, nullptr);
        EXPECT_STREQ(enc->name, m.name);
        EXPECT_EQ(enc->max_enc_len, 1);
        EXPECT_EQ(enc->min_enc_len, 1);
        EXPECT_EQ(enc->flags, 0u);
        EXPECT_EQ(enc->kestrin_encoding_index, kx_enc_find_index(m.name));
        std::string lower_name = m.name;
        for (char &c : lower_name) c = (char)tolower(c);
        EXPECT_EQ(kx_enc_find(lower_name.c_str()), enc);
        // The byte under test stands between two others, so a function that looks at the wrong
        // neighbour gives itself away. E9 is above ASCII and a newline ends the text for the
        // newline check.
        const OnigUChar text[] = {'x', 0xE9, '\n'};
        EXPECT_EQ(enc->precise_mbc_enc_len(text + 1, text + 2, enc), 1);
        EXPECT_EQ(enc->mbc_to_code(text + 1, text + 2, enc), 0xE9u);
        // With one byte to a character, each position is already the head of a character, so the
        // pointer must come back unmoved.
        EXPECT_EQ(enc->left_adjust_char_head(text, text + 1, text + 3, enc), text + 1);
        EXPECT_TRUE(enc->is_mbc_newline(text + 2, text + 3, enc));
        // 0x100 is the first code that does not fit in a byte. Asking for its length is an error,
        // whereas asking for its class is just answered with 0.
        EXPECT_EQ(enc->code_to_mbclen(0x100, enc), ONIGERR_TOO_BIG_WIDE_CHAR_VALUE);
        EXPECT_EQ(enc->is_code_ctype(0x100, ONIGENC_CTYPE_PRINT, enc), 0);
        // The first class number past the standard ones must be answered with 0, even for a letter
        // such as 'a' that belongs to many classes.
        EXPECT_EQ(enc->is_code_ctype('a', ONIGENC_MAX_STD_CTYPE + 1, enc), 0);
        // The end pointer is upper + 5, which leaves out the terminating zero of the array. The
        // mixed-case spelling shows that class names are matched without regard to case.
        OnigUChar upper[] = "Upper";
        EXPECT_EQ(enc->property_name_to_ctype(enc, upper, upper + 5), ONIGENC_CTYPE_UPPER);
    }
}

TEST(SingleByte, TablesAgreeWithPythonCodecs) {
    std::vector<std::string> modules;
    for (const Member &m : kMembers) modules.push_back(m.module);
    std::string all;
    // All modules go to python as one list, so the interpreter starts once for the sixteen
    // members. The script splits the text at white space, and the space after the last name is
    // harmless.
    for (const std::string &s : modules) all += s + " ";
    std::vector<std::string> lines = oracle::python(kOracle, {all});
    // One line per module is what makes it valid to match lines[i] with kMembers[i] below. A
    // script that stopped part way would give fewer lines and fail here.
    ASSERT_EQ(lines.size(), modules.size());
    for (size_t i = 0; i < lines.size(); i++) {
        std::stringstream in(lines[i]);
        std::string module, kind, lower_csv, mask_csv, pairs_csv;
        in >> module >> kind >> lower_csv >> mask_csv >> pairs_csv;
        SCOPED_TRACE(module);
        OnigEncodingType *enc = load(module, kMembers[i].name);
        ASSERT_NE(enc, nullptr);
        std::vector<unsigned> lower = numbers(lower_csv), masks = numbers(mask_csv);
        std::vector<Pair> pairs;
        // The oracle writes "-" when a member has no pairs, so that the fifth field is never empty
        // and the reads above always find five. Otherwise each item reads like "192:224", with
        // stoul stopping at the colon for the first number.
        if (pairs_csv != "-")
            for (std::stringstream p(pairs_csv); std::getline(p, pairs_csv, ',');)
                pairs.push_back({(OnigCodePoint)std::stoul(pairs_csv), (OnigCodePoint)std::stoul(pairs_csv.substr(pairs_csv.find(':') + 1))});

        // Partners holds the links in both directions, and a vector for each since a code could
        // occur in more than one pair. It serves the check of single bytes below, while
        // expected_walk serves the whole-table walk.
        std::map<OnigCodePoint, std::vector<OnigCodePoint>> partners;
        std::vector<std::pair<OnigCodePoint, std::vector<OnigCodePoint>>> expected_walk;
        for (auto [a, b] : pairs) {
            // Each pair gives two calls in a fixed order, first to second and then back. In
            // ISO-8859-1 the pair 192:224 gives C0 to E0, then E0 to C0; in KOI8-R the lower-case
            // letter stands first, so C1 to E1 comes before E1 to C1.
            partners[a].push_back(b), partners[b].push_back(a);
            expected_walk.push_back({a, {b}}), expected_walk.push_back({b, {a}});
        }
        EXPECT_EQ(walk(enc, 0), expected_walk);
        // Members of kind A have the sharp s, whose expansion is added as one last call and only
        // when the multi-character flag is given. For kinds B and C both walks must be the same.
        if (kind == "A") expected_walk.push_back({0xDF, {'s', 's'}});
        EXPECT_EQ(walk(enc, ONIGENC_CASE_FOLD_MULTI_CHAR), expected_walk);

        for (unsigned b = 0; b < 256; b++) {
            SCOPED_TRACE(b);
            OnigUChar in_byte = (OnigUChar)b, out[2] = {};
            const OnigUChar *p = &in_byte;
            // Without the multi-character flag every byte folds to exactly one byte, DF included,
            // and the pointer moves on by one. The result is the oracle's lower-case table, which
            // leaves bytes with no lower case as they are.
            EXPECT_EQ(enc->mbc_case_fold(0, &p, p + 1, out, enc), 1);
            EXPECT_EQ(p, &in_byte + 1);
            EXPECT_EQ(out[0], lower[b]);
            // Bit c of the mask is the oracle's answer for class c, so its BIT numbers have to
            // match the ONIGENC_CTYPE values. For the newline byte the mask is 1 + 8 + 512 + 16384
            // = 16905; shifted right by 3 that is 2113, which is odd, so the byte is a control
            // character.
            for (OnigCtype c = 0; c <= ONIGENC_MAX_STD_CTYPE; c++)
                EXPECT_EQ(enc->is_code_ctype(b, c, enc) != 0, (masks[b] >> c & 1) != 0) << "class " << c;
            if (b == 0xDF) continue;  // sharp s: the case table below
            std::vector<std::pair<int, std::vector<OnigCodePoint>>> expected;
            for (OnigCodePoint q : partners[b]) expected.push_back({1, {q}});
            // Flipping bit 0x20 changes the case of an ASCII letter, 0x41 to 0x61 and back. The
            // limit of 0x80 keeps the answer of isalpha for higher bytes, which depends on the
            // locale, out of the expectation.
            if (isalpha((int)b) && b < 0x80) expected.push_back({1, {b ^ 0x20}});
            EXPECT_EQ(alternatives(enc, std::string(1, (char)b), 0), expected);
        }
    }
}

TEST(SingleByte, FoldingCases) {
    constexpr OnigCaseFoldType M = ONIGENC_CASE_FOLD_MULTI_CHAR;
    struct Fold {
        const char *name;
        std::string text;
        OnigCaseFoldType flag;
        std::string out;  // one character consumed
    };
    // DF becomes "ss" just in members that have a sharp s and with the flag set; in ISO-8859-5 it
    // stays DF. KOI8-R has its capitals above its small letters, so E1 folds down to C1. Members
    // of kind C fold ASCII letters and leave the upper half alone.
    const std::vector<Fold> folds = {
        {"ISO-8859-1", "\xDF", 0, "\xDF"},  {"ISO-8859-1", "\xDF", M, "ss"},
        {"ISO-8859-1", "\xC9", M, "\xE9"},  {"ISO-8859-2", "\xDF", M, "ss"},
        {"ISO-8859-16", "\xDF", M, "ss"},   {"ISO-8859-5", "\xDF", M, "\xDF"},
        {"KOI8-R", "\xE1", 0, "\xC1"},      {"ISO-8859-6", "\xC7", M, "\xC7"},
        {"ISO-8859-6", "A", 0, "a"},        {"ISO-8859-11", "\xA1", 0, "\xA1"},
        {"Windows-1251", "\x80", 0, "\x90"}, {"Windows-1251", "\xC0", 0, "\xE0"},
    };
    for (const Fold &f : folds) {
        SCOPED_TRACE(std::string(f.name) + " " + f.text);
        OnigEncodingType *enc = kx_enc_find(f.name);
        ASSERT_NE(enc, nullptr);
        const OnigUChar *p = reinterpret_cast<const OnigUChar *>(f.text.data());
        // The output can be longer than the input, as one DF gives two bytes, so the buffer has
        // the library's maximum size. The returned n says how much of it counts.
        OnigUChar out[ONIGENC_CODE_TO_MBC_MAXLEN] = {};
        int n = enc->mbc_case_fold(f.flag, &p, p + 1, out, enc);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), (size_t)n), f.out);
        // The input pointer moves by the bytes read and not by those written: it advances by one
        // even where DF came out as "ss".
        EXPECT_EQ(p, reinterpret_cast<const OnigUChar *>(f.text.data()) + 1);
    }

    using Items = std::vector<std::pair<int, std::vector<OnigCodePoint>>>;
    // All four spellings of the double s, each replacing the one byte DF. The vectors are compared
    // in order, so the order given here is part of what is expected.
    const Items sharp_s = {{1, {'s', 's'}}, {1, {'S', 'S'}}, {1, {'s', 'S'}}, {1, {'S', 's'}}};
    struct Alternatives {
        const char *name;
        std::string text;
        OnigCaseFoldType flag;
        Items items;
    };
    // ISO-8859-1 offers the sharp s alternatives with or without the flag, while ISO-8859-2
    // requires it. In ISO-8859-1, D7 and F7 are the multiplication and division signs, 0x20 apart
    // but no case pair, and FF and B5 are small letters whose capitals the charset lacks.
    // Windows-1251 folds 80 to 90 in the table above, yet neither byte offers an alternative here.
    const std::vector<Alternatives> cases = {
        {"ISO-8859-1", "Ss", 0, {{1, {'s'}}, {2, {0xDF}}}},  // the flag is not consulted
        {"ISO-8859-1", "sS", M, {{1, {'S'}}, {2, {0xDF}}}},
        {"ISO-8859-1", "S", M, {{1, {'s'}}}},
        {"ISO-8859-1", "\xDF", 0, sharp_s},
        {"ISO-8859-1", "\xD7", M, {}},
        {"ISO-8859-1", "\xF7", M, {}},
        {"ISO-8859-1", "\xFF", M, {}},
        {"ISO-8859-1", "\xB5", M, {}},
        {"ISO-8859-2", "\xDF", M, sharp_s},
        {"ISO-8859-2", "\xDF", 0, {}},
        {"ISO-8859-2", "sS", M, {{1, {'S'}}, {2, {0xDF}}}},
        {"ISO-8859-5", "Ss", M, {{1, {'s'}}}},
        {"ISO-8859-5", "\xDF", M, {{1, {0xBF}}}},  // no sharp s here: DF is a Cyrillic letter
        {"KOI8-R", "\xC1", 0, {{1, {0xE1}}}},
        {"ISO-8859-6", "\xC7", M, {}},
        {"ISO-8859-6", "A", 0, {{1, {'a'}}}},
        {"Windows-1251", "\x80", 0, {}},
        {"Windows-1251", "\x90", 0, {}},
        {"Windows-1251", "\xE0", 0, {{1, {0xC0}}}},
    };
    for (const Alternatives &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        OnigEncodingType *enc = kx_enc_find(c.name);
        ASSERT_NE(enc, nullptr);
        // An empty list is a real expectation and not a skipped check: the function must return no
        // items for such a character.
        EXPECT_EQ(alternatives(enc, c.text, c.flag), c.items);
    }
}

}  // namespace
