// The encoding helpers: tables against glibc's C-locale classes, the
// generic byte-structure helpers over a small fixture encoding, case
// folding by ASCII and by a pair map, and the property lists.
#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "kestrin/internal/onigenc.h"

namespace {

using Bytes = std::string;
// Borrows the string's storage, so the pointer holds only while that string lives and is not
// changed. Callers bind their text to a named variable before taking both ends of a range from it.
const OnigUChar *u(const Bytes &s) { return reinterpret_cast<const OnigUChar *>(s.data()); }

// Fixture encoding: 00-7F one byte; C0-DF, E0-EF, F0-F7 lead two, three and
// four bytes whose trail bytes are 80-BF; every other lead is invalid.  Its
// code values are the bytes read big-endian.
int fixture_len(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *) {
    // Zero marks a byte that cannot lead: 80-BF and F8-FF. The lead is read before any comparison
    // with e, so callers must pass a non-empty range.
    int n = *p < 0x80 ? 1 : *p < 0xC0 ? 0 : *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : *p < 0xF8 ? 4 : 0;
    if (n == 0) return ONIGENC_CONSTRUCT_MBCLEN_INVALID();
    // The end test comes before the read, so p[i] is never touched at or past e. E2 80 stops at i
    // = 2 and needs 3 - 2 = 1 more byte, while a lone F0 needs 3. A bad trail byte that is present
    // wins over a short range: E2 41 is invalid, not incomplete.
    for (int i = 1; i < n; i++) {
        if (p + i >= e) return ONIGENC_CONSTRUCT_MBCLEN_NEEDMORE(n - i);
        if ((p[i] & 0xC0) != 0x80) return ONIGENC_CONSTRUCT_MBCLEN_INVALID();
    }
    return n;
}

// Ties the fixture's code-to-length entry to the two-byte rule, so a helper that asks the fixture
// itself gets an error for codes wider than two bytes, such as 0xE28082.
int fixture_code_to_mbclen(OnigCodePoint code, const OnigEncodingType *enc) {
    return onigenc_mb2_code_to_mbclen(code, enc);
}

// The initialisers are positional, so their order must follow the fields of OnigEncodingType. The
// null entries cannot be called: a helper given this fixture has to get by with the length,
// newline and code-to-length functions.
OnigEncodingType fixture = {fixture_len, "fixture", 4, 1, onigenc_is_mbc_newline_0x0a, nullptr,
                            fixture_code_to_mbclen, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, 0, 0};

// Walks all 256 byte values, so the upper half is checked as well: above 7F no class may hold and
// the ASCII lower-case table must return its index unchanged.
TEST(OnigencTables, AsciiTablesAgreeWithCLocaleClasses) {
    using Pred = int (*)(int);
    // Only classes with a standard predicate fit here; WORD, NEWLINE and ASCII are checked by hand
    // in the loop. The predicates may return any non-zero int for true, hence the comparison with
    // 0 before matching against the macro.
    const std::vector<std::pair<int, Pred>> classes = {
        {ONIGENC_CTYPE_ALPHA, isalpha}, {ONIGENC_CTYPE_BLANK, isblank},   {ONIGENC_CTYPE_CNTRL, iscntrl},
        {ONIGENC_CTYPE_DIGIT, isdigit}, {ONIGENC_CTYPE_GRAPH, isgraph},   {ONIGENC_CTYPE_LOWER, islower},
        {ONIGENC_CTYPE_PRINT, isprint}, {ONIGENC_CTYPE_PUNCT, ispunct},   {ONIGENC_CTYPE_SPACE, isspace},
        {ONIGENC_CTYPE_UPPER, isupper}, {ONIGENC_CTYPE_XDIGIT, isxdigit}, {ONIGENC_CTYPE_ALNUM, isalnum},
    };
    for (int c = 0; c < 256; c++) {
        SCOPED_TRACE(c);
        bool ascii = c < 0x80;
        for (auto [ctype, pred] : classes)
            EXPECT_EQ(ONIGENC_IS_ASCII_CODE_CTYPE(c, ctype), ascii && pred(c) != 0) << ctype;
        EXPECT_EQ(ONIGENC_IS_ASCII_CODE_CTYPE(c, ONIGENC_CTYPE_WORD), ascii && (isalnum(c) || c == '_'));
        // Stricter than the SPACE class: carriage return, vertical tab and form feed are white
        // space but not newlines.
        EXPECT_EQ(ONIGENC_IS_ASCII_CODE_CTYPE(c, ONIGENC_CTYPE_NEWLINE), c == '\n');
        EXPECT_EQ(ONIGENC_IS_ASCII_CODE_CTYPE(c, ONIGENC_CTYPE_ASCII), ascii);
        EXPECT_EQ(OnigEncAsciiToLowerCaseTable[c], ascii ? tolower(c) : c);
        // The Latin-1 capitals C0-DE map 0x20 higher, for example C0 to E0. D7 is the
        // multiplication sign and has no lower case, and DF, the sharp s, lies outside the range
        // because it is already lower case.
        bool latin1_upper = (c >= 0xC0 && c <= 0xDE && c != 0xD7) || isupper(c);
        EXPECT_EQ(OnigEncISO_8859_1_ToLowerCaseTable[c], latin1_upper ? c + 0x20 : c);
    }
}

TEST(OnigencNames, StandardClassNamesIgnoreAsciiCase) {
    // The failing names cover empty input, a prefix, an extension and an unknown word. The last
    // one gives its length explicitly because construction from the literal alone would stop at
    // the NUL and yield the valid name "word".
    const std::vector<std::pair<Bytes, int>> cases = {
        {"alnum", ONIGENC_CTYPE_ALNUM},   {"ALPHA", ONIGENC_CTYPE_ALPHA},  {"Blank", ONIGENC_CTYPE_BLANK},
        {"cntrl", ONIGENC_CTYPE_CNTRL},   {"digit", ONIGENC_CTYPE_DIGIT},  {"graph", ONIGENC_CTYPE_GRAPH},
        {"lower", ONIGENC_CTYPE_LOWER},   {"print", ONIGENC_CTYPE_PRINT},  {"punct", ONIGENC_CTYPE_PUNCT},
        {"space", ONIGENC_CTYPE_SPACE},   {"upper", ONIGENC_CTYPE_UPPER},  {"xdigit", ONIGENC_CTYPE_XDIGIT},
        {"XDigit", ONIGENC_CTYPE_XDIGIT}, {"word", ONIGENC_CTYPE_WORD},    {"ascii", ONIGENC_CTYPE_ASCII},
        {"Newline", ONIGENC_CTYPE_NEWLINE},
        {"", ONIGERR_INVALID_CHAR_PROPERTY_NAME},      {"alnu", ONIGERR_INVALID_CHAR_PROPERTY_NAME},
        {"alnums", ONIGERR_INVALID_CHAR_PROPERTY_NAME}, {"hiragana", ONIGERR_INVALID_CHAR_PROPERTY_NAME},
        {Bytes("word\0", 5), ONIGERR_INVALID_CHAR_PROPERTY_NAME},
    };
    for (const auto &[name, expected] : cases) {
        // The call is given non-const pointers, and reinterpret_cast cannot remove const from the
        // data of name, so a mutable copy supplies them.
        Bytes copy = name;
        auto *p = reinterpret_cast<OnigUChar *>(copy.data());
        EXPECT_EQ(onigenc_minimum_property_name_to_ctype(&fixture, p, p + copy.size()), expected) << name;
    }
}

// The fixture is passed but must not influence the result: it calls FF an invalid lead, while the
// single-byte helpers still report one character of length 1.
TEST(OnigencMonocode, EveryByteIsOneCharacter) {
    Bytes text = "a\n\xff";
    const OnigUChar *p = u(text), *e = p + text.size();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(onigenc_monocode_mbc_enc_len(p + i, e, &fixture), 1);
        EXPECT_EQ(onigenc_monocode_mbc_to_code(p + i, e, &fixture), p[i]);
        EXPECT_EQ(onigenc_monocode_left_adjust_char_head(p, p + i, e, &fixture), p + i);
        EXPECT_EQ(onigenc_is_mbc_newline_0x0a(p + i, e, &fixture), i == 1);
    }
    // An empty range holds no character, so the answer is 0.
    EXPECT_EQ(onigenc_is_mbc_newline_0x0a(e, e, &fixture), 0);
    OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN] = {};
    // FF is the largest code that fits in one byte. From 0x100 on, both the length query and the
    // writer must return the error instead of truncating the code.
    EXPECT_EQ(onigenc_monocode_code_to_mbclen(0xFF, &fixture), 1);
    EXPECT_EQ(onigenc_monocode_code_to_mbclen(0x100, &fixture), ONIGERR_TOO_BIG_WIDE_CHAR_VALUE);
    EXPECT_EQ(onigenc_monocode_code_to_mbc(0xE9, buf, &fixture), 1);
    EXPECT_EQ(buf[0], 0xE9);
    EXPECT_EQ(onigenc_monocode_code_to_mbc(0x100, buf, &fixture), ONIGERR_TOO_BIG_WIDE_CHAR_VALUE);
    EXPECT_EQ(onigenc_not_support_get_ctype_code_range(15, nullptr, nullptr, &fixture), ONIG_NO_SUPPORT_CONFIG);
    EXPECT_EQ(onigenc_always_true_is_allowed_reverse_match(p, e, &fixture), 1);
    EXPECT_EQ(onigenc_always_false_is_allowed_reverse_match(p, e, &fixture), 0);
}

TEST(OnigencMultibyte, CodeValuesAndLengths) {
    struct Case {
        OnigCodePoint code;
        // Also the expected return of onigenc_mb2_code_to_mbc, error codes included, as checked at
        // the end of the loop.
        int mb2_len;  // onigenc_mb2_code_to_mbclen
        int mb4_len;  // onigenc_mb4_code_to_mbclen
        Bytes mb4_bytes; // written by onigenc_mb4_code_to_mbc; empty when invalid
    };
    // The mb4 length counts only the bytes the number occupies, so 0xC241 gives 2 although 41 is
    // no trail byte; the mb4 writer is what rejects it. 0xE2C2 fails there because lead E2 asks
    // for three bytes and only two exist, and 0xE2808000 because the same lead accounts for three
    // of its four.
    const std::vector<Case> cases = {
        {0x41, 1, 1, "A"},
        {0xC280, 2, 2, "\xC2\x80"},
        {0xC241, ONIGERR_INVALID_CODE_POINT_VALUE, 2, ""},  // trail byte out of range
        {0x8080, ONIGERR_INVALID_CODE_POINT_VALUE, 2, ""},  // no such lead byte
        {0xE28082, ONIGERR_TOO_BIG_WIDE_CHAR_VALUE, 3, "\xE2\x80\x82"},
        {0xE2C2, ONIGERR_INVALID_CODE_POINT_VALUE, 2, ""},
        {0xF0808080, ONIGERR_TOO_BIG_WIDE_CHAR_VALUE, 4, "\xF0\x80\x80\x80"},
        {0xE2808000, ONIGERR_TOO_BIG_WIDE_CHAR_VALUE, 4, ""},  // a 3-byte lead written as 4 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(onigenc_mb2_code_to_mbclen(c.code, &fixture), c.mb2_len);
        EXPECT_EQ(onigenc_mb4_code_to_mbclen(c.code, &fixture), c.mb4_len);
        OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN];
        int n = onigenc_mb4_code_to_mbc(&fixture, c.code, buf);
        if (c.mb4_bytes.empty()) {
            EXPECT_EQ(n, ONIGERR_INVALID_CODE_POINT_VALUE);
        } else {
            // Has to be an ASSERT: n becomes a string length and an end pointer below, and a
            // negative error code cast to size_t would be enormous.
            ASSERT_EQ(n, (int)c.mb4_bytes.size());
            EXPECT_EQ(Bytes(reinterpret_cast<char *>(buf), (size_t)n), c.mb4_bytes);
            // Reading back what was written must return the starting code, for example C2 80 to
            // 0xC280.
            EXPECT_EQ(onigenc_mbn_mbc_to_code(&fixture, buf, buf + n), c.code);
        }
        // Reuses buf, so this call must stay after the checks on the bytes written by the mb4
        // function.
        int n2 = onigenc_mb2_code_to_mbc(&fixture, c.code, buf);
        EXPECT_EQ(n2, c.mb2_len);
    }
}

TEST(OnigencMultibyte, NeverReadPastTheEnd) {
    struct Case {
        Bytes text;
        // Expected length as the lead byte promises it, which may exceed the text: E2 80 gives 2
        // present plus 1 missing = 3, and F0 gives 1 + 3 = 4. The code and fold columns use only
        // bytes that exist. An invalid sequence counts as 1.
        int approximate;
        OnigCodePoint code;
        int folded;  // bytes onigenc_mbn_mbc_case_fold writes and consumes
    };
    const std::vector<Case> cases = {
        {"A", 1, 0x41, 1},
        {"\x80", 1, 0x80, 1},                  // invalid: one byte
        {"\xE2\x80\x82", 3, 0xE28082, 3},
        {"\xE2\x80", 3, 0xE280, 2},            // needs one more: the full length, clamped when read
        {"\xF0", 4, 0xF0, 1},
        {"\xE2\x41", 1, 0xE2, 1},              // invalid trail
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A std::string keeps a readable NUL after its text, so reading one byte too far there
        // would go unnoticed.
        std::vector<OnigUChar> heap(c.text.begin(), c.text.end());  // ASan sees the exact end
        const OnigUChar *p = heap.data(), *e = p + heap.size();
        EXPECT_EQ(onigenc_mbclen_approximate(p, e, &fixture), c.approximate);
        EXPECT_EQ(onigenc_mbn_mbc_to_code(&fixture, p, e), c.code);
        OnigUChar out[ONIGENC_CODE_TO_MBC_MAXLEN];
        // The fold moves this cursor forward by the bytes it consumed, which must equal the count
        // it returns.
        const OnigUChar *q = p;
        EXPECT_EQ(onigenc_mbn_mbc_case_fold(&fixture, 0, &q, e, out), c.folded);
        EXPECT_EQ(q, p + c.folded);
        // Only the ASCII letter changes; for the other rows the first byte is copied as it stands.
        EXPECT_EQ(out[0], c.text == "A" ? 'a' : p[0]);
    }
}

TEST(OnigencMultibyte, ClassesOfWideCodes) {
    struct Case {
        OnigCodePoint code;
        OnigCtype ctype;
        int expected;
    };
    // Valid multibyte codes belong to WORD, GRAPH and PRINT but not to ALPHA or SPACE. 0xE9 fits
    // in a byte, yet no one-byte character of the fixture has that value, so it has no class. The
    // mb2 and mb4 functions must agree on every row.
    const std::vector<Case> cases = {
        {'a', ONIGENC_CTYPE_ALPHA, 1}, {'a', ONIGENC_CTYPE_DIGIT, 0},   {'\n', ONIGENC_CTYPE_NEWLINE, 1},
        {0xC280, ONIGENC_CTYPE_WORD, 1}, {0xC280, ONIGENC_CTYPE_GRAPH, 1}, {0xC280, ONIGENC_CTYPE_PRINT, 1},
        {0xC280, ONIGENC_CTYPE_ALPHA, 0}, {0xC280, ONIGENC_CTYPE_SPACE, 0},
        {0xC241, ONIGENC_CTYPE_WORD, 0},  // not a character of the encoding
        {0xE9, ONIGENC_CTYPE_WORD, 0},    // a single byte above ASCII
        {'a', 15, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(onigenc_mb2_is_code_ctype(&fixture, c.code, c.ctype), c.expected) << c.code << " " << c.ctype;
        EXPECT_EQ(onigenc_mb4_is_code_ctype(&fixture, c.code, c.ctype), c.expected) << c.code << " " << c.ctype;
    }
}

// Records every callback of an apply-all walk; stops with `stop_with` at call `stop_at`.
struct Walk {
    std::vector<std::pair<OnigCodePoint, std::vector<OnigCodePoint>>> calls;
    // Counted from 1. The default 0 never matches, since the size is compared after the push and
    // is then at least 1, so a plain Walk runs to the end.
    size_t stop_at = 0;
    int stop_with = 0;
    // Static, so that it converts to a plain function pointer; the Walk arrives through arg. The
    // codes are copied out of the array, which keeps the record independent of it after the
    // callback returns. The stopping call is recorded too.
    static int record(OnigCodePoint from, OnigCodePoint *to, int to_len, void *arg) {
        auto *w = static_cast<Walk *>(arg);
        w->calls.push_back({from, std::vector<OnigCodePoint>(to, to + to_len)});
        return w->calls.size() == w->stop_at ? w->stop_with : 0;
    }
};

// Holds both directions, A to a and a to A, which makes 26 * 2 = 52 pairs. Being a set, it leaves
// the order of the ASCII part of a walk open.
std::set<std::pair<OnigCodePoint, OnigCodePoint>> ascii_pairs() {
    std::set<std::pair<OnigCodePoint, OnigCodePoint>> s;
    for (OnigCodePoint c = 'A'; c <= 'Z'; c++) s.insert({c, c + 32}), s.insert({c + 32, c});
    return s;
}

// Each row is used in both directions. The calls below pass the row count as a literal 2, and the
// walk test expects 4 map callbacks, so a new row means changing those numbers as well.
const OnigPairCaseFoldCodes kMap[] = {{0xC0, 0xE0}, {0xC1, 0xE1}};

TEST(OnigencCaseFold, ApplyAllWalksAsciiThenTheMap) {
    struct Case {
        int ess;
        OnigCaseFoldType flag;
        bool sharp_s;
    };
    // The sharp s callback needs both conditions at once, ess set and the multi-character flag, so
    // the other three combinations must stay without it.
    for (Case c : {Case{0, 0, false}, Case{1, 0, false}, Case{0, ONIGENC_CASE_FOLD_MULTI_CHAR, false},
                   Case{1, ONIGENC_CASE_FOLD_MULTI_CHAR, true}}) {
        Walk w;
        EXPECT_EQ(onigenc_apply_all_case_fold_with_map(2, kMap, c.ess, c.flag, Walk::record, &w), 0);
        // The bool adds 0 or 1, giving 56 or 57 calls. ASSERT stops the test before the indexing
        // below could run past a shorter list.
        ASSERT_EQ(w.calls.size(), 52u + 4 + c.sharp_s);
        std::set<std::pair<OnigCodePoint, OnigCodePoint>> ascii;
        for (size_t i = 0; i < 52; i++) ascii.insert({w.calls[i].first, w.calls[i].second.at(0)});
        EXPECT_EQ(ascii, ascii_pairs());
        using Call = std::pair<OnigCodePoint, std::vector<OnigCodePoint>>;
        // Unlike the ASCII part, this is compared as a vector, so order counts: each row forward,
        // then backward, with the sharp s last.
        std::vector<Call> map_calls(w.calls.begin() + 52, w.calls.end());
        std::vector<Call> expected = {{0xC0, {0xE0}}, {0xE0, {0xC0}}, {0xC1, {0xE1}}, {0xE1, {0xC1}}};
        if (c.sharp_s) expected.push_back({0xDF, {'s', 's'}});
        EXPECT_EQ(map_calls, expected);
    }
    Walk ascii_only;
    EXPECT_EQ(onigenc_ascii_apply_all_case_fold(0, Walk::record, &ascii_only, &fixture), 0);
    EXPECT_EQ(std::set(ascii_only.calls.begin(), ascii_only.calls.end()).size(), 52u);
    // The stops fall on the first ASCII call, inside the ASCII part, on the first map call (52 +
    // 1) and on the last map call (52 + 4). Each time the callback's 7 must come back unchanged
    // and no further callback may follow.
    for (size_t stop_at : {1u, 30u, 53u, 56u}) {
        Walk w;
        w.stop_at = stop_at, w.stop_with = 7;
        EXPECT_EQ(onigenc_apply_all_case_fold_with_map(2, kMap, 1, ONIGENC_CASE_FOLD_MULTI_CHAR, Walk::record, &w), 7);
        EXPECT_EQ(w.calls.size(), stop_at);
    }
}

TEST(OnigencCaseFold, AlternativesOfOneCharacter) {
    struct Item {
        // Input bytes the alternative replaces, not the number of codes it yields: for "Ss", s
        // replaces 1 byte, while DF replaces 2.
        int byte_len;
        std::vector<OnigCodePoint> codes;
        bool operator==(const Item &) const = default;
    };
    struct Case {
        Bytes text;
        int ess;
        OnigCaseFoldType flag;
        std::vector<Item> items;
    };
    constexpr OnigCaseFoldType M = ONIGENC_CASE_FOLD_MULTI_CHAR;
    // Items are compared in order. DF stands for two letters, so all four case mixes are listed,
    // and only when ess and the flag are both set. In the other direction a lone S offers no DF,
    // because the second s is missing.
    const std::vector<Case> cases = {
        {"A", 0, 0, {{1, {'a'}}}},
        {"z", 0, 0, {{1, {'Z'}}}},
        {"1", 1, M, {}},
        {"", 1, M, {}},
        {"\xC0", 0, 0, {{1, {0xE0}}}},
        {"\xE1", 0, 0, {{1, {0xC1}}}},
        {"\xD0", 1, M, {}},
        {"Ss", 1, M, {{1, {'s'}}, {2, {0xDF}}}},
        {"sS", 1, M, {{1, {'S'}}, {2, {0xDF}}}},
        {"Ss", 1, 0, {{1, {'s'}}}},
        {"Ss", 0, M, {{1, {'s'}}}},
        {"S", 1, M, {{1, {'s'}}}},
        {"\xDF", 1, M, {{1, {'s', 's'}}, {1, {'S', 'S'}}, {1, {'s', 'S'}}, {1, {'S', 's'}}}},
        {"\xDF", 1, 0, {}},
        {"\xDF", 0, M, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " ess " + std::to_string(c.ess) + " flag " + std::to_string(c.flag));
        // For the empty text, data() may be null and both ends are equal, so the call must return
        // no items without reading.
        std::vector<OnigUChar> heap(c.text.begin(), c.text.end());
        OnigCaseFoldCodeItem items[ONIGENC_GET_CASE_FOLD_CODES_MAX_NUM];
        int n = onigenc_get_case_fold_codes_by_str_with_map(2, kMap, c.ess, c.flag, heap.data(),
                                                            heap.data() + heap.size(), items);
        std::vector<Item> got;
        for (int i = 0; i < n; i++)
            got.push_back({items[i].byte_len, std::vector<OnigCodePoint>(items[i].code, items[i].code + items[i].code_len)});
        // Reports both counts on failure, which the EXPECT_TRUE after it would not show.
        EXPECT_EQ(got.size(), c.items.size());
        EXPECT_TRUE(got == c.items);
        // The ASCII function takes neither map nor ess, so it is compared only for single ASCII
        // bytes with ess 0. Bytes above 7F fail the first test where char is signed and the second
        // where it is not. Overwriting items is fine here because got already holds copies.
        if (c.text.size() == 1 && c.text[0] > 0 && c.text[0] < 0x7F && !c.ess) {
            int m = onigenc_ascii_get_case_fold_codes_by_str(c.flag, heap.data(), heap.data() + 1, items, &fixture);
            EXPECT_EQ(m, n);
        }
    }
    for (int c = 0; c < 256; c++) {
        // One object serves as the whole input, with &in + 1 as its end; the fold must advance p
        // exactly that far.
        OnigUChar in = (OnigUChar)c, out = 0;
        const OnigUChar *p = &in;
        EXPECT_EQ(onigenc_ascii_mbc_case_fold(0, &p, &in + 1, &out, &fixture), 1);
        EXPECT_EQ(p, &in + 1);
        EXPECT_EQ(out, c < 0x80 ? tolower(c) : c);
    }
}

// The first number counts the ranges, and inclusive from-to pairs follow: 5-6, 100-200 and
// 0x8FB0A1-0x8FEDF3. The count must match the number of pairs.
const OnigCodePoint kSmallRanges[] = {3, 5, 6, 100, 200, 0x8FB0A1, 0x8FEDF3};
// A count of zero with nothing behind it, so a lookup must not read beyond the first element.
const OnigCodePoint kEmptyRanges[] = {0};

TEST(OnigencProperty, CodeRanges) {
    // Probes both sides of the range ends, such as 4, 5, 6 and 7 around 5-6, along with 0 and the
    // largest 32-bit code.
    const std::vector<std::pair<OnigCodePoint, int>> cases = {
        {0, 0}, {4, 0}, {5, 1}, {6, 1}, {7, 0}, {99, 0}, {100, 1}, {150, 1}, {200, 1},
        {201, 0}, {0x8FB0A0, 0}, {0x8FB0A1, 1}, {0x8FEDF3, 1}, {0x8FEDF4, 0}, {0xFFFFFFFF, 0},
    };
    for (auto [code, expected] : cases) EXPECT_EQ(onig_is_in_code_range(kSmallRanges, code), expected) << code;
    EXPECT_EQ(onig_is_in_code_range(kEmptyRanges, 0), 0);
}

int property_list_built;
// The counter is not reset, so the first call in the process returns 0 and later ones -99. Two
// init calls in the test below can thus show that the builder runs each time and that its result
// is passed on.
int build_property_list() { return ++property_list_built == 1 ? 0 : -99; }

#if defined(__SANITIZE_ADDRESS__)
using LeakCheckDisabled = __lsan::ScopedDisabler;
#else
// Gives the guard object in the test a type in builds without ASan, where there is no leak check
// to suspend.
struct LeakCheckDisabled {};
#endif

TEST(OnigencProperty, ListsGrowAndNamesMatchSlices) {
    EXPECT_EQ(onigenc_property_list_init(build_property_list), 0);
    EXPECT_EQ(onigenc_property_list_init(build_property_list), -99);

    // The list state starts out empty and is handed to each add by address, so the first add has
    // to create the table.
    hash_table_type *table = nullptr;
    const OnigCodePoint **list = nullptr;
    int num = 0, size = 0;
    hash_data_type value = 0;
    const Bytes han = "han";
    EXPECT_EQ(onig_st_lookup_strend(table, u(han), u(han) + 3, &value), 0);  // no table yet
    std::vector<std::string> names;
    for (int i = 0; i < 20; i++) names.push_back("prop" + std::to_string(i));
    names[0] = "hiragana", names[1] = "han";
    {
        // Property lists live as long as the process, this one too.
        [[maybe_unused]] LeakCheckDisabled keep;
        // Runs inside the guard's scope because the allocations made here are not freed by the
        // test. No length is passed with the name, so its end comes from the NUL that data()
        // guarantees.
        for (const std::string &name : names)
            ASSERT_EQ(onigenc_property_list_add_property(u(name), kSmallRanges, &table, &list, &num, &size), 0);
    }
    EXPECT_EQ(num, 20);
    EXPECT_GE(size, num);
    for (int i = 0; i < num; i++) {
        // Compares addresses, not contents: the list must hold the caller's array itself, which
        // therefore has to outlive it.
        EXPECT_EQ(list[i], kSmallRanges);
        Bytes padded = names[(size_t)i] + "xyz";  // the name is a slice of longer text
        ASSERT_EQ(onig_st_lookup_strend(table, u(padded), u(padded) + names[(size_t)i].size(), &value), 1);
        // Numbers follow the order of adding, starting at 15: hiragana is 15, han is 16 and prop19
        // is 34.
        EXPECT_EQ(value, (hash_data_type)(15 + i));
    }
    // A prefix, an extension, a different case and an empty slice must all miss; unlike the
    // standard class names, these names are case-sensitive.
    for (const Bytes missing : {"hir", "hiraganas", "Han", ""})
        EXPECT_EQ(onig_st_lookup_strend(table, u(missing), u(missing) + missing.size(), &value), 0) << missing;
}

}  // namespace
