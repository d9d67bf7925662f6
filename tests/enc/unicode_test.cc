// The host's Unicode helpers, through the UTF-8 record and the UTF-16LE and
// UTF-32BE modules: case folding of every code point and the class and
// category tables against perl's Unicode database (the tables come from
// python's), the alternatives of known case-fold classes, and property names
// in each encoding's own bytes.
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "python_oracle.h"
#include "kestrin.h"
#include "character_walk.h"
#include "kestrin/internal/onigenc.h"

namespace {

using Codes = std::vector<OnigCodePoint>;
// Passed as the flag, this admits folds that turn one character into several. With flag 0 the
// tests expect one-to-one folds alone, so 0xDF then folds to itself instead of to "ss".
constexpr OnigCaseFoldType kMulti = ONIGENC_CASE_FOLD_MULTI_CHAR;
constexpr OnigCodePoint kMaxCode = 0x10FFFF;

// Surrogate codes are halves of UTF-16 pairs and no characters by themselves, so the folding
// sweep, which has to write each code as text first, steps over them.
bool surrogate(OnigCodePoint c) { return c >= 0xD800 && c <= 0xDFFF; }

using walk::encoding;

// A code the encoding cannot write fails the expectation but adds no bytes. Clamping n to 0
// matters there: a negative error code cast to size_t would ask append for a huge length.
std::string encode(const OnigEncodingType *enc, const Codes &codes) {
    std::string out;
    for (OnigCodePoint c : codes) {
        OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN];
        int n = enc->code_to_mbc(c, buf, enc);
        EXPECT_GT(n, 0) << c;
        out.append(reinterpret_cast<char *>(buf), (size_t)std::max(n, 0));
    }
    return out;
}

// Each char becomes one code, so the text must stay below 0x80: where char is signed, a higher
// byte would turn into a very large code. "Lu" comes out as 4C 00 75 00 in UTF-16LE.
std::string encode(const OnigEncodingType *enc, const std::string &ascii) {
    return encode(enc, Codes(ascii.begin(), ascii.end()));
}

// The code values of complete characters; ~0 marks broken bytes.
Codes decode(const OnigEncodingType *enc, const OnigUChar *p, const OnigUChar *e) {
    Codes out;
    while (p < e) {
        int n = enc->precise_mbc_enc_len(p, e, enc);
        // Both checks are needed. A result of 0 or less means broken or unfinished bytes, while
        // UTF-32 answers 4 even when fewer bytes are left, which only the comparison with e - p
        // catches. Decoding stops at the first such place, and ~0 equals no real code, so a
        // comparison with expected codes fails.
        if (n <= 0 || n > e - p) {
            out.push_back(~0U);
            break;
        }
        out.push_back(enc->mbc_to_code(p, p + n, enc));
        p += n;
    }
    return out;
}

Codes hex_codes(const std::string &text) {
    Codes out;
    std::istringstream in(text);
    for (std::string h; in >> h;) out.push_back((OnigCodePoint)std::stoul(h, nullptr, 16));
    return out;
}

// perl's case folding (Unicode::UCD): code -> {simple, full} for every code that folds.
struct Fold {
    OnigCodePoint simple;
    Codes full;
};

// Both folding tests share this map. It is a function-local static, so perl runs on the first call
// and later calls get the same map back.
const std::map<OnigCodePoint, Fold> &perl_folds() {
    static const std::map<OnigCodePoint, Fold> folds = [] {
        std::map<OnigCodePoint, Fold> m;
        auto lines = oracle::perl(R"(
use Unicode::UCD qw(all_casefolds);
my $f = all_casefolds();
for my $c (sort { $a <=> $b } keys %$f) {
    my $h = $f->{$c};
    printf "%X:%s:%s\n", $c, $h->{simple} eq '' ? sprintf("%X", $c) : $h->{simple}, $h->{full};
}
)");
        for (const std::string &line : lines) {
            // A line has three fields split by colons, all in hex. 0xDF has a full fold but no
            // simple one, so perl prints the code itself in the middle: DF:DF:0073 0073.
            size_t a = line.find(':'), b = line.find(':', a + 1);
            OnigCodePoint c = (OnigCodePoint)std::stoul(line.substr(0, a), nullptr, 16);
            // Taking element [0] relies on the middle field never being empty, which the script
            // ensures by printing the code itself when there is no simple fold.
            m[c] = {hex_codes(line.substr(a + 1, b - a - 1))[0], hex_codes(line.substr(b + 1))};
        }
        return m;
    }();
    return folds;
}

TEST(UnicodeCaseFold, EveryCodePointFoldsAsPerlSays) {
    const auto &folds = perl_folds();
    // Codes missing from the map are taken to fold to themselves, so with an empty map the sweep
    // would report false errors for ordinary letters. Stopping here names the real cause.
    ASSERT_GT(folds.size(), 1400U) << "perl's Unicode::UCD is needed";
    for (const char *name : {"UTF-8", "UTF-16LE"}) {
        OnigEncodingType *enc = encoding(name);
        int wrong = 0;
        // The sweep ends once ten mismatches are counted, so that one systematic error does not
        // print a failure for every code point. The count starts afresh for each encoding.
        for (OnigCodePoint c = 0; c <= kMaxCode && wrong < 10; c++) {
            if (surrogate(c)) continue;
            OnigUChar text[ONIGENC_CODE_TO_MBC_MAXLEN];
            int len = enc->code_to_mbc(c, text, enc);
            auto it = folds.find(c);
            // The braces make a vector holding this one code. Parentheses would make a vector of c
            // zeros instead.
            Codes simple{it == folds.end() ? c : it->second.simple};
            Codes full = it == folds.end() ? simple : it->second.full;
            for (OnigCaseFoldType flag : {0U, kMulti}) {
                // The fold moves p past the input it used. The check below wants it exactly at the
                // end of the character, so a right result that consumed too little or too much
                // still fails.
                const OnigUChar *p = text;
                OnigUChar out[ONIGENC_MBC_CASE_FOLD_MAXLEN];
                int n = enc->mbc_case_fold(flag, &p, text + len, out, enc);
                Codes got = decode(enc, out, out + std::max(n, 0));
                if (p != text + len || got != (flag ? full : simple)) {
                    ADD_FAILURE() << name << " U+" << std::hex << c << " flag " << flag;
                    wrong++;
                }
            }
        }
    }
}

TEST(UnicodeCaseFold, AllPairsAreThoseOfPerlsFoldClasses) {
    std::set<std::pair<OnigCodePoint, OnigCodePoint>> expected_pairs;
    std::set<std::pair<OnigCodePoint, Codes>> expected_multi;
    std::map<OnigCodePoint, std::set<OnigCodePoint>> classes;
    for (const auto &[c, fold] : perl_folds()) {
        // Codes are grouped by the code they fold to, and the target joins its own class. 0x4B and
        // 0x212A both fold to 0x6B, which gives the class {4B, 6B, 212A}. A code with only a full
        // fold carries itself as simple fold and is left out, as it would be a class of one.
        if (fold.simple != c) classes[fold.simple].insert({fold.simple, c});
        if (fold.full.size() > 1) expected_multi.insert({c, fold.full});
    }
    for (const auto &[target, members] : classes)
        for (OnigCodePoint a : members)
            for (OnigCodePoint b : members)
                if (a != b) expected_pairs.insert({a, b});
    // Pairs are ordered, so a class of three gives six of them, each member leading to the two
    // others. An empty set means that perl gave no data, and comparing against it would prove
    // nothing.
    ASSERT_FALSE(expected_pairs.empty());

    struct Seen {
        std::set<std::pair<OnigCodePoint, OnigCodePoint>> pairs;
        std::set<std::pair<OnigCodePoint, Codes>> multi;
        int calls = 0, stop_at = 0;
    };
    // The lambda captures nothing so that it can convert to the plain function pointer the
    // encoding expects. Its state travels through arg instead.
    auto record = [](OnigCodePoint from, OnigCodePoint *to, int n, void *arg) {
        auto *seen = static_cast<Seen *>(arg);
        if (n == 1) seen->pairs.insert({from, *to});
        else seen->multi.insert({from, Codes(to, to + n)});
        // A nonzero return asks the walk to stop. calls is raised before the comparison, so the
        // default stop_at of 0 never matches and such a walk runs to its end.
        return ++seen->calls == seen->stop_at ? 7 : 0;
    };
    OnigEncodingType *enc = encoding("UTF-8");
    Seen simple, multi;
    EXPECT_EQ(enc->apply_all_case_fold(0, record, &simple, enc), 0);
    EXPECT_EQ(simple.pairs, expected_pairs);
    // Without the flag no expansion to several characters may be reported. With it, the single
    // pairs must stay the same and the expansions come on top.
    EXPECT_TRUE(simple.multi.empty());
    EXPECT_EQ(enc->apply_all_case_fold(kMulti, record, &multi, enc), 0);
    EXPECT_EQ(multi.pairs, expected_pairs);
    EXPECT_EQ(multi.multi, expected_multi);
    Seen stopped;
    stopped.stop_at = 3;
    // The callback's 7 on its third call must come back as the result of the whole walk, with no
    // fourth call after it.
    EXPECT_EQ(enc->apply_all_case_fold(kMulti, record, &stopped, enc), 7);
    EXPECT_EQ(stopped.calls, 3);
}

// Alternatives as "BYTES:CODES" (code values in hex), in any order.
std::multiset<std::string> alternatives(const OnigEncodingType *enc, OnigCaseFoldType flag,
                                        const std::string &text) {
    OnigCaseFoldCodeItem items[ONIGENC_GET_CASE_FOLD_CODES_MAX_NUM];
    auto p = reinterpret_cast<const OnigUChar *>(text.data());
    // n is the number of items filled in. When it is 0 or negative the loop below does not run and
    // the result is an empty set.
    int n = enc->get_case_fold_codes_by_str(flag, p, p + text.size(), items, enc);
    std::multiset<std::string> out;
    for (int i = 0; i < n; i++) {
        std::ostringstream s;
        // byte_len tells how much of the text the alternative stands for, counted from its start.
        // It is written before std::hex takes effect and so stays decimal, while the codes after
        // it are in hex. As a multiset keeps repeats, an alternative reported twice would not
        // match the expected list.
        s << items[i].byte_len << ':' << std::hex << std::uppercase;
        for (int j = 0; j < items[i].code_len; j++) s << (j ? " " : "") << items[i].code[j];
        out.insert(s.str());
    }
    return out;
}

TEST(UnicodeCaseFold, AlternativesOfKnownClasses) {
    struct Case {
        const char *what;
        Codes text;
        OnigCaseFoldType flag;
        std::multiset<std::string> expected;  // byte lengths as in UTF-8
    };
    // The number before the colon is the span replaced. For "ss" with the flag, 1:53 replaces the
    // first s alone, while 2:DF replaces both. For sharp s the nine two-letter entries are the
    // three forms 73, 53 and 17F in each of two places, all spanning the two UTF-8 bytes of 0xDF.
    const std::vector<Case> cases = {
        {"k", {'k'}, 0, {"1:4B", "1:212A"}},
        {"KELVIN SIGN", {0x212A}, 0, {"3:6B", "3:4B"}},
        {"long s", {0x17F}, 0, {"2:73", "2:53"}},
        {"sigma", {0x3C3}, 0, {"2:3A3", "2:3C2"}},
        {"final sigma", {0x3C2}, 0, {"2:3A3", "2:3C3"}},
        {"sharp s", {0xDF}, 0, {"2:1E9E"}},
        {"sharp s, multi", {0xDF}, kMulti,
         {"2:1E9E", "2:73 73", "2:73 53", "2:73 17F", "2:53 73", "2:53 53", "2:53 17F", "2:17F 73", "2:17F 53",
          "2:17F 17F"}},
        {"ss", {'s', 's'}, 0, {"1:53", "1:17F"}},
        {"ss, multi", {'s', 's'}, kMulti, {"1:53", "1:17F", "2:DF", "2:1E9E"}},
        {"S long s, multi", {'S', 0x17F}, kMulti, {"1:73", "1:17F", "3:DF", "3:1E9E"}},
        {"I dot", {0x130}, 0, {}},
        {"I dot, multi", {0x130}, kMulti, {"2:69 307", "2:49 307"}},
        {"i combining dot, multi", {'i', 0x307}, kMulti, {"1:49", "3:130"}},
        {"st ligature, multi", {0xFB06}, kMulti, {"3:73 74", "3:73 54", "3:53 74", "3:53 54", "3:17F 74",
                                                  "3:17F 54", "3:FB05"}},
        {"ffi, multi", {'f', 'f', 'i'}, kMulti, {"1:46", "2:FB00", "3:FB03"}},
        {"digit", {'1'}, kMulti, {}},
    };
    OnigEncodingType *utf8 = encoding("UTF-8");
    for (const Case &c : cases) EXPECT_EQ(alternatives(utf8, c.flag, encode(utf8, c.text)), c.expected) << c.what;
    // In UTF-16LE the byte lengths count units.
    OnigEncodingType *utf16 = encoding("UTF-16LE");
    // Each letter takes two bytes here, so an alternative for the first s spans 2 and one for the
    // pair spans 4.
    EXPECT_EQ(alternatives(utf16, kMulti, encode(utf16, Codes{'s', 'S'})),
              (std::multiset<std::string>{"2:53", "2:17F", "4:DF", "4:1E9E"}));
    // These bytes are the high surrogate 0xD83D without its low half. That is no character, so
    // nothing may be offered for it.
    EXPECT_EQ(alternatives(utf16, 0, std::string("\x3D\xD8", 2)), std::multiset<std::string>{});  // cut short
}

// Names perl's Unicode::UCD knows the same classes by.
struct Property {
    const char *name;       // ours
    // May be null, as it is for the categories. The table test then asks perl for "gc=" followed
    // by our own name.
    const char *perl_name;  // perl's
};
// XDigit is matched with PosixXDigit, the ASCII hex digits alone, since the XPosix form also takes
// in the fullwidth ones. XPosixPunct is wider than category P, as it adds ASCII symbols such as $
// and +.
const std::vector<Property> kProperties = {
    {"Alpha", "XPosixAlpha"}, {"Blank", "XPosixBlank"}, {"Cntrl", "XPosixCntrl"},  {"Digit", "XPosixDigit"},
    {"Graph", "XPosixGraph"}, {"Lower", "XPosixLower"}, {"Print", "XPosixPrint"},  {"Punct", "XPosixPunct"},
    {"Space", "XPosixSpace"}, {"Upper", "XPosixUpper"}, {"XDigit", "PosixXDigit"}, {"Word", "XPosixWord"},
    {"Alnum", "XPosixAlnum"}, {"ASCII", "ASCII"},       {"Any", "Any"},            {"Assigned", "Assigned"},
};
// The one-letter entries are unions of two-letter ones, and LC joins Lu, Ll and Lt. Each must
// still have a table and a ctype number of its own.
const char *const kCategories[][2] = {
    {"C", "Other"}, {"Cc", "Control"}, {"Cf", "Format"}, {"Cn", "Unassigned"}, {"Co", "Private_Use"},
    {"Cs", "Surrogate"}, {"L", "Letter"}, {"LC", "Cased_Letter"}, {"Ll", "Lowercase_Letter"},
    {"Lm", "Modifier_Letter"}, {"Lo", "Other_Letter"}, {"Lt", "Titlecase_Letter"}, {"Lu", "Uppercase_Letter"},
    {"M", "Mark"}, {"Mc", "Spacing_Mark"}, {"Me", "Enclosing_Mark"}, {"Mn", "Nonspacing_Mark"},
    {"N", "Number"}, {"Nd", "Decimal_Number"}, {"Nl", "Letter_Number"}, {"No", "Other_Number"},
    {"P", "Punctuation"}, {"Pc", "Connector_Punctuation"}, {"Pd", "Dash_Punctuation"},
    {"Pe", "Close_Punctuation"}, {"Pf", "Final_Punctuation"}, {"Pi", "Initial_Punctuation"},
    {"Po", "Other_Punctuation"}, {"Ps", "Open_Punctuation"}, {"S", "Symbol"}, {"Sc", "Currency_Symbol"},
    {"Sk", "Modifier_Symbol"}, {"Sm", "Math_Symbol"}, {"So", "Other_Symbol"}, {"Z", "Separator"},
    {"Zl", "Line_Separator"}, {"Zp", "Paragraph_Separator"}, {"Zs", "Space_Separator"},
};

// The name is looked up in the encoding's own bytes, not as ASCII. An unknown name gives a
// negative error code, which is handed back unchanged so that tests can compare it.
int ctype_of(const OnigEncodingType *enc, const std::string &name) {
    std::string bytes = encode(enc, name);
    auto *p = reinterpret_cast<OnigUChar *>(bytes.data());
    return enc->property_name_to_ctype(enc, p, p + bytes.size());
}

using Ranges = std::vector<std::pair<OnigCodePoint, OnigCodePoint>>;

TEST(UnicodeClasses, TablesAreThoseOfPerl) {
    std::vector<Property> all = kProperties;
    for (const auto &cat : kCategories) all.push_back({cat[0], nullptr});
    std::vector<std::string> perl_names;
    for (const Property &p : all) perl_names.push_back(p.perl_name ? p.perl_name : std::string("gc=") + p.name);
    auto lines = oracle::perl(R"(
use Unicode::UCD qw(prop_invlist);
while (my $name = <>) { chomp $name; print join(" ", prop_invlist($name)), "\n"; }
)", perl_names);
    // Results are matched to names by position, so a missing line would shift every later class
    // onto the wrong name.
    ASSERT_EQ(lines.size(), all.size());
    OnigEncodingType *enc = encoding("UTF-16LE");
    std::set<int> ctypes;
    for (size_t i = 0; i < all.size(); i++) {
        SCOPED_TRACE(all[i].name);
        Ranges expected;
        std::istringstream in(lines[i]);
        // perl gives an inversion list in decimal: starts of ranges alternate with the first code
        // after each range. "65 91" becomes {65, 90}. With an odd count the last range has no end
        // and is closed at kMaxCode.
        for (OnigCodePoint lo, hi = 0; in >> lo;) expected.push_back({lo, (in >> hi) ? hi - 1 : kMaxCode});
        int ctype = ctype_of(enc, all[i].name);
        ASSERT_GE(ctype, 0);
        ctypes.insert(ctype);
        // Starting from 1 makes the expected 0 meaningful: it shows that the call wrote the value.
        OnigCodePoint sb_out = 1;
        const OnigCodePoint *table = nullptr;
        ASSERT_EQ(enc->get_ctype_code_range((OnigCtype)ctype, &sb_out, &table, enc), 0);
        EXPECT_EQ(sb_out, 0U);
        Ranges got;
        // The table starts with the number of ranges, followed by pairs of first and last code,
        // both inclusive. Range 1 is thus read from table[3] and table[4].
        for (OnigCodePoint k = 0; k < table[0]; k++) got.push_back({table[1 + 2 * k], table[2 + 2 * k]});
        EXPECT_EQ(got, expected);
        // The ASCII shortcut of is_code_ctype agrees with the tables.
        for (OnigCodePoint c = 0; c < 0x100; c++) {
            bool in = false;
            for (auto [lo, hi] : expected) in = in || (lo <= c && c <= hi);
            EXPECT_EQ(enc->is_code_ctype(c, (OnigCtype)ctype, enc) != 0, in) << c;
        }
    }
    // As ctypes is a set, two names that share a number would make it smaller than the list of
    // names.
    EXPECT_EQ(ctypes.size(), all.size());
    EXPECT_EQ(*ctypes.begin(), ONIGENC_CTYPE_ALPHA);
}

TEST(UnicodeClasses, EveryCodePointOfSomeClassesAsPerlMatchesIt) {
    // perl's regex engine decides each code point; its answers come back as runs.
    const std::vector<std::pair<std::string, std::string>> classes = {
        {"Alpha", "[[:alpha:]]"}, {"Space", "[[:space:]]"}, {"Punct", "[[:punct:]]"},
        {"Word", "\\w"},          {"Upper", "[[:upper:]]"}, {"Lu", "\\p{Lu}"},
        {"Newline", "\\n"},
    };
    std::vector<std::string> regexes;
    for (const auto &c : classes) regexes.push_back(c.second);
    // The string holds code point N at offset N, so match offsets are code values. $-[0] is the
    // first code of a run and $+[0] the code just after it, which makes the answer for \n "10 11".
    auto lines = oracle::perl(R"(
no warnings;
my $all = join "", map { chr } 0 .. 0x10FFFF;
while (my $re = <>) {
    chomp $re;
    my @runs;
    push @runs, $-[0], $+[0] while $all =~ /(?:$re)+/g;
    print join(" ", @runs), "\n";
}
)", regexes);
    ASSERT_EQ(lines.size(), classes.size());
    OnigEncodingType *enc = encoding("UTF-32BE");
    for (size_t i = 0; i < classes.size(); i++) {
        SCOPED_TRACE(classes[i].first);
        // The line holds where membership changes, from outside at the start.
        std::istringstream in(lines[i]);
        OnigCodePoint next_change;
        // When no change is left, the marker goes one past the last code and the loop never meets
        // it. A class with no members therefore stays outside all the way.
        if (!(in >> next_change)) next_change = kMaxCode + 1;
        bool inside = false;
        int ctype = ctype_of(enc, classes[i].first), wrong = 0;
        // Surrogates are not skipped here, since the code goes straight to is_code_ctype without
        // being written as text.
        for (OnigCodePoint c = 0; c <= kMaxCode && wrong < 10; c++) {
            // The flip comes before the check because the change applies to this very code. With
            // "10 11", code 10 is inside and 11 is outside again.
            if (c == next_change) {
                inside = !inside;
                if (!(in >> next_change)) next_change = kMaxCode + 1;
            }
            if ((enc->is_code_ctype(c, (OnigCtype)ctype, enc) != 0) != inside) {
                ADD_FAILURE() << "U+" << std::hex << c;
                wrong++;
            }
        }
    }
}

TEST(UnicodeClasses, NamesInEachEncodingsOwnBytes) {
    int lu = ctype_of(encoding("UTF-8"), "Lu");
    int any = ctype_of(encoding("UTF-8"), "Any");
    // Property numbers must lie above the standard classes, or a category could be mistaken for
    // one of them.
    ASSERT_GT(lu, ONIGENC_MAX_STD_CTYPE);
    ASSERT_GT(any, ONIGENC_MAX_STD_CTYPE);
    constexpr int kBad = ONIGERR_INVALID_CHAR_PROPERTY_NAME;
    // Case, underscores, spaces and hyphens do not count in a name, but its length is limited
    // before they are dropped: "Lu" with 30 underscores is accepted, with 31 it is not. The
    // explicit length of 3 keeps the NUL in the last name, where it must not act as a terminator.
    const std::vector<std::pair<std::string, int>> cases = {
        {"Alpha", ONIGENC_CTYPE_ALPHA}, {"aLpHa", ONIGENC_CTYPE_ALPHA},  {"x_digit", ONIGENC_CTYPE_XDIGIT},
        {"NewLine", ONIGENC_CTYPE_NEWLINE}, {"ascii", ONIGENC_CTYPE_ASCII}, {"Lu", lu}, {"lu", lu}, {"LU", lu},
        {"Uppercase_Letter", lu}, {"uppercase letter", lu}, {"UPPERCASE-LETTER", lu}, {"any", any},
        {"Lu" + std::string(30, '_'), lu},  // 32 characters
        {"Lu" + std::string(31, '_'), kBad}, {std::string(40, 'a'), kBad},
        {"", kBad}, {"Foo", kBad}, {"Latin", kBad}, {"L&", kBad}, {std::string("Lu\0", 3), kBad},
    };
    for (const char *name : {"UTF-8", "UTF-16LE", "UTF-32BE"}) {
        OnigEncodingType *enc = encoding(name);
        for (const auto &[text, expected] : cases) EXPECT_EQ(ctype_of(enc, text), expected) << name << " " << text;
        std::string accented = encode(enc, Codes{'L', 0xE9});
        auto *p = reinterpret_cast<OnigUChar *>(accented.data());
        EXPECT_EQ(enc->property_name_to_ctype(enc, p, p + accented.size()), kBad) << name;
        // The error is negative and hence nonzero, so a caller that tests only for nonzero would
        // take an unknown ctype for a match.
        EXPECT_EQ(enc->is_code_ctype('A', 500, enc), ONIGERR_TYPE_BUG);
        OnigCodePoint sb_out;
        const OnigCodePoint *table;
        EXPECT_EQ(enc->get_ctype_code_range(500, &sb_out, &table, enc), ONIGERR_TYPE_BUG);
    }
    // A name cut inside a character is no name.
    OnigEncodingType *utf16 = encoding("UTF-16LE");
    // The extra byte is half of a UTF-16 unit, giving 4C 00 75 00 75. The lookup must refuse the
    // name and not match the "Lu" before it.
    std::string cut = encode(utf16, "Lu") + "u";
    auto *p = reinterpret_cast<OnigUChar *>(cut.data());
    EXPECT_EQ(utf16->property_name_to_ctype(utf16, p, p + cut.size()), kBad);
    // In UTF-8 the ranges' single-byte part ends at 0x80.
    OnigEncodingType *utf8 = encoding("UTF-8");
    OnigCodePoint sb_out = 0;
    const OnigCodePoint *table = nullptr;
    EXPECT_EQ(utf8->get_ctype_code_range(ONIGENC_CTYPE_ALPHA, &sb_out, &table, utf8), 0);
    EXPECT_EQ(sb_out, 0x80U);
}

}  // namespace
