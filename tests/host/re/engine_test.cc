// The pattern engine against python3's re, the encodings it reads, its
// match limit and its C interface.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hex.h"
#include "concat.h"
#include "kx_test.h"
#include "python_oracle.h"

namespace {

// One match to run in both engines. pattern and subject are raw bytes, possibly not valid text,
// and flags may be empty.
struct Case {
    std::string pattern;
    std::string flags;  // i, m, x
    std::string subject;
};

// Any letter other than i and x counts as m, which lets the dot match a newline.
int options_of(const std::string &flags) {
    int o = 0;
    for (char f : flags) o |= f == 'i' ? ONIG_OPTION_IGNORECASE : f == 'x' ? ONIG_OPTION_EXTEND : ONIG_OPTION_MULTILINE;
    return o;
}

using kxt::hex;

// The group spans of the first match, "b,e" each (-1,-1 for a group that
// did not take part), or "nil".
std::string spans_of(const OnigRegion &r) {
    std::string out;
    for (int i = 0; i < r.num_regs; i++)
        out += kxt::concat({i ? " " : "", std::to_string(r.beg[i]), ",", std::to_string(r.end[i])});
    return out;
}

// Searches from the start and returns the spans, "nil" or the text of a raised error. An error
// thus shows up as a mismatch with python's line instead of ending the test.
std::string our_spans(const Case &c) {
    VALUE re = kx_reg_new(c.pattern.data(), (long)c.pattern.size(), options_of(c.flags));
    VALUE str = kx_str_new(c.subject.data(), (long)c.subject.size());
    kx_enc_associate(str, kx_utf8_encoding());
    std::string out;
    std::string err = kxt::raised([&] {
        out = kx_reg_search(re, str, 0, 0) < 0 ? "nil" : spans_of(KMATCH(kx_backref_get())->kmatch->regs);
    });
    // The guards keep both objects reachable for the collector until the search and the reading of
    // its match are over.
    KB_GC_GUARD(re);
    KB_GC_GUARD(str);
    return err.empty() ? out : err;
}

// python3's re over bytes, the pattern put in its dialect: line anchors
// always, m as dot-all, \z as \Z, POSIX brackets spelt out, named groups.
const char *kPythonSearch = R"(
import re, sys
posix = {'alpha': 'a-zA-Z', 'alnum': 'a-zA-Z0-9', 'digit': '0-9', 'space': r' \t\n\r\f\v',
         'upper': 'A-Z', 'lower': 'a-z', 'xdigit': '0-9a-fA-F', 'punct': r'!-/:-@\[-`{-~'}
for line in open(sys.argv[1]):
    p, flags, s = line.rstrip('\n').split('\t')
    p = bytes.fromhex(p).decode('latin-1')
    p = re.sub(r'\[:(\w+):\]', lambda m: posix[m.group(1)], p)
    p = p.replace(r'\Z', r'(?=\n?\Z)').replace(r'\z', r'\Z').replace(r'\h', '[0-9a-fA-F]')
    p = p.replace('(?<', '(?P<').replace('(?P<=', '(?<=').replace('(?P<!', '(?<!')
    p = re.sub(r'\\k<(\w+)>', r'(?P=\1)', p)
    f = re.M
    if 'i' in flags: f |= re.I
    if 'm' in flags: f |= re.S
    if 'x' in flags: f |= re.X
    m = re.search(p.encode('latin-1'), bytes.fromhex(s), f)
    if not m:
        print('nil')
    else:
        print(' '.join('%d,%d' % m.span(i) for i in range(len(m.groups()) + 1)))
)";

void expect_same_as_python(const std::vector<Case> &cases) {
    std::vector<std::string> lines;
    // Hex keeps tabs, newlines and broken bytes in a pattern or subject from upsetting the line
    // format, which splits fields at tabs.
    for (const Case &c : cases) lines.push_back(hex(c.pattern) + "\t" + c.flags + "\t" + hex(c.subject));
    std::vector<std::string> expected = oracle::python(kPythonSearch, lines);
    ASSERT_EQ(expected.size(), cases.size()) << "python3 failed";
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(our_spans(cases[i]), expected[i]) << "/" << cases[i].pattern << "/" << cases[i].flags << " on "
                                                    << kxt::inspect(kxt::str(cases[i].subject));
}

TEST(RegexpEngine, AgreesWithPythonOnTheCommonSubset) {
    // Only constructs that python can express after the rewriting in kPythonSearch belong here.
    // Group spans are compared too, so the order of alternatives shows: for (a|ab)(c|bcd)(d*) on
    // abcd, a is tried first, bcd follows and d* is left empty, giving "0,4 0,1 1,4 4,4". For
    // (a)|(b) on b, the first group stays at -1,-1.
    expect_same_as_python({
        {R"((\d+)-(\d+))", "", "2026-12-26"},
        {"a|ab", "", "abc"},                       // leftmost-first, not longest
        {"(a|ab)(c|bcd)(d*)", "", "abcd"},
        {"(sun|sunday)", "i", "SUNDAY"},
        {"[a-ik-z]+", "i", "HELLO JOKE"},         // ignore case over class ranges
        {"[mtsh]", "i", "xH"},
        {"^b", "", "a\nb"},                        // ^ and $ are line anchors
        {"a$", "", "a\nb"},
        {"a.b", "m", "a\nb"},                      // m: dot matches newline
        {"a.b", "", "a\nb"},
        {R"(\Aab)", "", "xab"},
        {R"(c\z)", "", "abc\n"},
        {R"(c\Z)", "", "abc\n"},
        {"[[:alpha:]]+", "", "12ab34"},
        {"[^-+',./:@[:alnum:]\\[\\]]+", "", "ab ~~ cd"},
        {R"([[:alpha:].\s]+time)", "i", "x Pacific Standard Time"},
        {"[[:space:][:digit:]]+", "", "ab 12 cd"},
        {R"((?<y>\d+)-\k<y>)", "", "12-13 12-12"},
        {"(?i:ab)c", "", "ABC ABc"},
        {"a++b", "", "aaab"},                      // possessive
        {"(?>a+)b", "", "aaab"},                   // atomic
        {"a+?", "", "aaa"},                        // lazy
        {"(?<=a)b", "", "cbab"},
        {"(?<!a)b", "", "abcb"},
        {"x(?=y)", "", "xzxy"},
        {"x(?!y)", "", "xyxz"},
        {R"(\bfoo\b)", "", "afoo foo"},
        {R"(\d+\s\w+\W)", "", "a 12 bc!"},
        {R"(\D\S\W)", "", "1 a.b!?"},
        {"a{2,3}", "", "aaaa"},
        {"(a)|(b)", "", "b"},
        {"a b # comment", "x", "xab"},
        {R"(\h+)", "", "xyz0fF9g"},
        {"(?:ab)+", "i", "xAbaB"},
        {"(z\\b|[-+]\\d{1,4}\\b|\\[[-+]?\\d[^\\]]*\\])", "i", "10 +0900 [x]"},
        {"(\\d{2}|\\d{4})", "", "12345"},
    });
}

// Inputs the date parsers meet, broken bytes included: their patterns
// compile, match as python3 does, and never raise.
TEST(RegexpEngine, DateParserPatternsCompileAndMatch) {
    const char *patterns[] = {
#include "date_patterns.inc"
    };
    // The count catches an include that lost or gained a pattern.
    ASSERT_EQ(std::size(patterns), 39u);
    const char *inputs[] = {
        "Sat, 26 Dec 2026 10:20:30 +0900", "Saturday, 26-Dec-26 10:20:30 GMT", "Sat Dec 26 10:20:30 2026",
        "2026-12-26T10:20:30.5+09:00", "20261226T102030Z", "H31.04.30", "10:20 pm EST", "26th", "'26",
        "2026-W52-6", "--12-26", "-w-6", "-359", "Pacific Standard Time", "12/26/2026", "26.12.2026",
        "\xff\xfe 26 \xe6 dec", "  12  ",
    };
    std::vector<Case> cases;
    // Each pattern meets each input, 39 times 18 or 702 cases, all ignoring case. A raise would
    // put an error text in place of the spans, which python never prints.
    for (const char *p : patterns)
        for (const char *in : inputs) cases.push_back({p, "i", in});
    expect_same_as_python(cases);
}

// This only labels the bytes as UTF-8; the test of broken text depends on its not refusing them.
VALUE utf8(const std::string &s) { return kx_enc_associate(kxt::str(s), kx_utf8_encoding()); }
// force_encoding relabels the bytes and converts none, so the caller writes them in the target
// encoding.
VALUE in_encoding(const std::string &s, const char *enc) {
    return kxt::call(kxt::str(s), "force_encoding", {kxt::str(enc)});
}

TEST(RegexpEncodings, BrokenUtf8RaisesForScriptsAndMatchesBytesForModules) {
    // The literal is split because \xfe followed directly by c and d would be read as one longer
    // hex escape.
    VALUE broken = utf8("ab\xff\xfe" "cd");
    // A pattern from kx_reg_new_str acts as a script's and refuses broken text; the one from
    // kx_reg_new below takes it.
    VALUE script_re = kx_reg_new_str(kxt::str("c"), 0);
    EXPECT_RAISES(kx_reg_match(script_re, broken), "ArgumentError", "invalid byte sequence in UTF-8");
    EXPECT_RAISES(kxt::call(broken, "gsub", {script_re, kxt::str("")}), "ArgumentError",
                  "invalid byte sequence in UTF-8");
    // A module's pattern reads such text byte by byte: `.` takes one byte.
    VALUE module_re = kx_reg_new("b(..)c", 6, 0);
    // The text's bytes are a, b, ff, fe, c, d, so b is at offset 1 and the two dots take ff and
    // fe.
    ASSERT_EQ(kx_reg_search(module_re, broken, 0, 0), 1);
    EXPECT_EQ(kxt::text(kx_reg_nth_match(1, kx_backref_get())), "\xff\xfe");
    // The engine call itself, on the pattern compiled for UTF-8, is safe on such
    // text: broken bytes never match a character.
    auto *s = reinterpret_cast<const OnigUChar *>(KSTRING_PTR(broken));
    EXPECT_EQ(onig_search(KREGEXP(module_re)->ptr, s, s + 6, s, s + 6, nullptr, 0), ONIG_MISMATCH);
    EXPECT_EQ(onig_search(KREGEXP(module_re)->ptr, s, s + 6, s + 4, s + 6, nullptr, 0), ONIG_MISMATCH);
    KB_GC_GUARD(broken);
    KB_GC_GUARD(script_re);
    KB_GC_GUARD(module_re);
}

TEST(RegexpEncodings, MultibyteMatchesNeverStartInsideACharacter) {
    // 0x83 0x41 is one Shift_JIS character whose second byte is "A"; 0x8F 0xA1 0xC1
    // one EUC-JP character whose last byte pair is a character on its own.
    const struct {
        const char *enc;
        std::string text;
        const char *pattern;
        // A character index, not a byte offset. In the first row, the A that matches is byte 2 but
        // character 1; in the last, the pattern's bytes straddle two characters, so nothing
        // matches.
        VALUE expect;
    } cases[] = {
        {"Shift_JIS", "\x83\x41" "A", "A", INT2FIX(1)},
        {"Shift_JIS", "\x83\x41", "A", Qnil},
        {"Shift_JIS", "\x83\x41" "B", "^..$", INT2FIX(0)},
        {"Shift_JIS", "x\x83\x5c" "y", "[^x]y", INT2FIX(1)},  // a trail byte that reads as a backslash
        {"EUC-JP", "\x8f\xa1\xc1\xa1\xc1", "\xa1\xc1", INT2FIX(1)},
        {"EUC-JP", "\xa4\xa2" "a", "\\W", INT2FIX(0)},
        {"EUC-JP", "\xa4\xa2\xa4\xa4", "\xa2\xa4", Qnil},
    };
    for (const auto &c : cases) {
        VALUE str = in_encoding(c.text, c.enc);
        // The pattern gets the string's encoding too, so that its own multibyte characters are
        // read whole and the two are compatible.
        VALUE src = in_encoding(c.pattern, c.enc);
        VALUE re = kx_reg_new_str(src, 0);
        EXPECT_EQ(kxt::inspect(kx_reg_match(re, str)), kxt::inspect(c.expect)) << c.enc << " /" << c.pattern << "/";
        KB_GC_GUARD(str);
        KB_GC_GUARD(src);
        KB_GC_GUARD(re);
    }
    // `.` takes whole characters.
    VALUE sjis = in_encoding("\x83\x41" "a\x88\x9f", "Shift_JIS");
    EXPECT_EQ(kxt::inspect(kxt::call(kxt::call(sjis, "scan", {kx_reg_new_str(kxt::str("."), 0)}), "size")), "3");
    KB_GC_GUARD(sjis);
}

TEST(RegexpEncodings, OffsetsAgreeWithByteslice) {
    // Characters before the match have different widths, so byte and character offsets differ: the
    // first group starts at byte 8 but character 5, the second at byte 12 but character 7.
    VALUE text = utf8("día 日本 über");
    VALUE re = kx_reg_new_str(utf8("(本) (ü)"), 0);
    VALUE m = kxt::call(re, "match", {text});
    ASSERT_FALSE(NIL_P(m));
    const OnigRegion &r = KMATCH(m)->kmatch->regs;
    for (int g = 0; g < 3; g++) {
        VALUE piece = kxt::call(text, "byteslice", {LONG2FIX(r.beg[g]), LONG2FIX(r.end[g] - r.beg[g])});
        EXPECT_EQ(kxt::text(piece), kxt::text(kxt::call(m, "[]", {INT2FIX(g)})));
        // Character offsets count characters: begin is the length of the text before.
        VALUE before = kxt::call(text, "byteslice", {INT2FIX(0), LONG2FIX(r.beg[g])});
        EXPECT_EQ(kxt::inspect(kxt::call(m, "begin", {INT2FIX(g)})), kxt::inspect(kxt::call(before, "size")));
    }
    KB_GC_GUARD(text);
    KB_GC_GUARD(re);
    KB_GC_GUARD(m);
}

TEST(RegexpEncodings, IncompatibleEncodingsRaise) {
    // encode converts the text, unlike force_encoding. UTF-16 is not ASCII-compatible, so even an
    // ASCII-only pattern cannot be applied to it.
    VALUE utf16 = kxt::call(kxt::str("abc"), "encode", {kxt::str("UTF-16LE")});
    EXPECT_RAISES(kx_reg_match(kx_reg_new_str(kxt::str("b"), 0), utf16), "Encoding::CompatibilityError",
                  "incompatible encoding regexp match (US-ASCII regexp with UTF-16LE string)");
    // Here both sides hold non-ASCII characters, each tied to its own encoding. With ASCII alone
    // in the string, as in the last check, the same pairing is allowed.
    VALUE euc = in_encoding("\xa4\xa2", "EUC-JP");
    EXPECT_RAISES(kx_reg_match(kx_reg_new_str(utf8("é"), 0), euc), "Encoding::CompatibilityError",
                  "incompatible encoding regexp match (UTF-8 regexp with EUC-JP string)");
    // ASCII text of another encoding is no conflict.
    EXPECT_EQ(kxt::inspect(kx_reg_match(kx_reg_new_str(utf8("é|b"), 0), in_encoding("ab", "EUC-JP"))), "1");
    KB_GC_GUARD(utf16);
    KB_GC_GUARD(euc);
}

TEST(RegexpEngine, MatchLimitEndsHostileMatchesWithTheErrorCode) {
    // The ! keeps $ from holding, and a run of a's splits into ones and twos in a number of ways
    // that grows exponentially: aaaa already has 5. The engine has to stop at its limit, since it
    // could not try them all.
    std::string hostile(4000, 'a');
    hostile += "!";
    VALUE re = kx_reg_new("^(a|aa)+$", 9, 0);
    VALUE str = kxt::str(hostile);
    // The result may be the Regexp's own compiled pattern or a new one. Only a new one is freed
    // below; freeing the other would leave the Regexp pointing at released memory.
    regex_t *reg = kx_reg_prepare_re(re, str);
    auto *s = reinterpret_cast<const OnigUChar *>(KSTRING_PTR(str));
    OnigRegion region;
    onig_region_init(&region);
    EXPECT_EQ(onig_search(reg, s, s + hostile.size(), s, s + hostile.size(), &region, 0), ONIGERR_MATCH_LIMIT);
    EXPECT_EQ(onig_match(reg, s, s + 5, s, &region, 0), 5);  // the end given bounds the text
    // Through the script method, the limit code becomes a RegexpError that names the pattern; the
    // match after it shows that the Regexp still works.
    EXPECT_RAISES(kxt::call(re, "match", {str}), "RegexpError", "match limit exceeded: /^(a|aa)+$/");
    VALUE fine = kxt::str("aaaa");
    EXPECT_EQ(kxt::inspect(kx_reg_match(re, fine)), "0");
    if (reg != KREGEXP(re)->ptr) onig_free(reg);
    // The second argument says whether to free the struct too: 0 here, as it is on the stack, and
    // 1 for a region that onig_region_new allocated.
    onig_region_free(&region, 0);
    KB_GC_GUARD(re);
    KB_GC_GUARD(str);
    KB_GC_GUARD(fine);
}

TEST(RegexpEngine, RegionsAndNamesThroughTheCInterface) {
    regex_t *reg = nullptr;
    const char *src = "(?<year>\\d+)-(?<mon>\\d+)";
    auto *p = reinterpret_cast<const OnigUChar *>(src);
    ASSERT_EQ(onig_new(&reg, p, p + std::strlen(src), 0, kx_utf8_encoding(), ONIG_SYNTAX_DEFAULT, nullptr),
              ONIG_NORMAL);
    EXPECT_EQ(onig_number_of_captures(reg), 2);
    auto *n = reinterpret_cast<const OnigUChar *>("mon");
    // The name is given by its two ends, not by a terminating NUL.
    EXPECT_EQ(onig_name_to_backref_number(reg, n, n + 3, nullptr), 2);
    const char *text = "on 2026-12";
    auto *t = reinterpret_cast<const OnigUChar *>(text);
    OnigRegion *region = onig_region_new();
    // onig_search returns where the match begins, byte 3, while onig_match below returns its
    // length, 7 for 2026-12.
    EXPECT_EQ(onig_search(reg, t, t + 10, t, t + 10, region, 0), 3);
    EXPECT_EQ(spans_of(*region), "3,10 3,7 8,10");
    EXPECT_EQ(onig_match(reg, t, t + 10, t + 3, region, 0), 7);
    EXPECT_EQ(onig_match(reg, t, t + 10, t + 4, region, 0), 6);  // anchored where it is told
    OnigRegion copy;
    onig_region_init(&copy);
    // The target must be initialized before the copy. The spans are those of the last onig_match,
    // which began at byte 4, and the copy has its own arrays, so both regions are freed below.
    onig_region_copy(&copy, region);
    EXPECT_EQ(spans_of(copy), "4,10 4,7 8,10");
    // Clearing sets the spans to -1 but keeps the three groups, so group 1 can be set again
    // afterwards.
    onig_region_clear(&copy);
    EXPECT_EQ(spans_of(copy), "-1,-1 -1,-1 -1,-1");
    onig_region_set(&copy, 1, 2, 5);
    EXPECT_EQ(spans_of(copy), "-1,-1 2,5 -1,-1");
    // Three groups have a begin and an end each, hence six positions beyond the struct.
    EXPECT_GE(onig_region_memsize(&copy), sizeof(OnigRegion) + 6 * sizeof(OnigPosition));
    EXPECT_GT(onig_memsize(reg), 0u);
    onig_region_free(&copy, 0);
    onig_region_free(region, 1);
    onig_free(reg);
    const char *bad = "a(b";
    auto *b = reinterpret_cast<const OnigUChar *>(bad);
    EXPECT_EQ(onig_new(&reg, b, b + 3, 0, kx_utf8_encoding(), ONIG_SYNTAX_DEFAULT, nullptr), ONIGERR_INVALID_PATTERN);
    OnigUChar msg[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(msg, ONIGERR_INVALID_PATTERN);
    EXPECT_STREQ(reinterpret_cast<char *>(msg), "missing closing parenthesis");
}

// One region serves searches of patterns with more groups than its room,
// then with fewer: each search leaves exactly its own groups in it.
TEST(RegexpEngine, ARegionReusedAcrossPatternsHoldsEachSearchsGroups) {
    // Compiles a NUL-terminated pattern as UTF-8; the caller frees the result.
    auto compile = [](const char *src) {
        regex_t *reg = nullptr;
        auto *p = reinterpret_cast<const OnigUChar *>(src);
        EXPECT_EQ(onig_new(&reg, p, p + std::strlen(src), 0, kx_utf8_encoding(), ONIG_SYNTAX_DEFAULT, nullptr),
                  ONIG_NORMAL);
        return reg;
    };
    // The number of spans goes down and up again: 13 with the whole match, then 1, then 3. Spans
    // left from an earlier search would show in the text: the unused group (x) must read -1,-1
    // although the first search put 1,2 in that place.
    regex_t *many = compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(z)?"), *none = compile("c"), *two = compile("(b)(x)?");
    auto *t = reinterpret_cast<const OnigUChar *>("abcdefghijk");
    OnigRegion region;
    onig_region_init(&region);
    EXPECT_EQ(onig_search(many, t, t + 11, t, t + 11, &region, 0), 0);
    EXPECT_EQ(spans_of(region), "0,11 0,1 1,2 2,3 3,4 4,5 5,6 6,7 7,8 8,9 9,10 10,11 -1,-1");
    EXPECT_EQ(onig_search(none, t, t + 11, t, t + 11, &region, 0), 2);
    EXPECT_EQ(spans_of(region), "2,3");
    EXPECT_EQ(onig_search(two, t, t + 11, t, t + 11, &region, 0), 1);
    EXPECT_EQ(spans_of(region), "1,2 1,2 -1,-1");
    onig_region_free(&region, 0);
    for (regex_t *reg : {many, none, two}) onig_free(reg);
}

TEST(RegexpEngine, PrepareGivesAPatternForTheStringsEncoding) {
    VALUE re = kx_reg_new_str(kxt::str("."), 0);
    VALUE utf = utf8("é");
    VALUE bin = kxt::call(kxt::str("\xc3\xa9"), "force_encoding", {kxt::str("ASCII-8BIT")});
    // The Regexp's own pattern fits the UTF-8 string, so it comes back as it is and still belongs
    // to the Regexp. The binary string needs a separate compilation, which the caller has to free.
    regex_t *own = kx_reg_prepare_re(re, utf);
    EXPECT_EQ(own, KREGEXP(re)->ptr);
    regex_t *bytes = kx_reg_prepare_re(re, bin);
    ASSERT_NE(bytes, KREGEXP(re)->ptr);
    // Both matches run over the same two bytes, c3 a9, so only the pattern's encoding makes the
    // difference.
    auto *s = reinterpret_cast<const OnigUChar *>(KSTRING_PTR(utf));
    EXPECT_EQ(onig_match(own, s, s + 2, s, nullptr, 0), 2);    // one character
    EXPECT_EQ(onig_match(bytes, s, s + 2, s, nullptr, 0), 1);  // one byte
    onig_free(bytes);
    KB_GC_GUARD(re);
    KB_GC_GUARD(utf);
    KB_GC_GUARD(bin);
}

TEST(RegexpErrors, PatternsPcre2CannotExpressAreRefused) {
    // The first four rows are constructs refused by name, the last two plain syntax errors. Each
    // message ends with the pattern between slashes.
    const struct {
        const char *src;
        const char *message;
    } cases[] = {
        {"(?~abc)", "absent operator (?~...) is not supported: /(?~abc)/"},
        {"[a-z&&[^aeiou]]", "character class intersection is not supported: /[a-z&&[^aeiou]]/"},
        {"[a[bc]]", "nested character classes are not supported: /[a[bc]]/"},
        {"\\M-a", "meta and control escapes are not supported: /\\M-a/"},
        {"(", "missing closing parenthesis: /(/"},
        {"[b-a]", "range out of order in character class: /[b-a]/"},
    };
    // The error comes when the Regexp is made, before any string is matched.
    for (const auto &c : cases)
        EXPECT_RAISES(kx_reg_new_str(kxt::str(c.src), 0), "RegexpError", c.message);
}

}  // namespace
