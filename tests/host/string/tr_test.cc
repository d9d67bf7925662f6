// tr, tr_s, delete, squeeze and count over character sets, checked against
// python3's str.translate and itertools over the same sets, character by
// character in UTF-8.
#include <string>
#include <vector>

#include "hex.h"
#include "concat.h"
#include "kx_test.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace {

using kxt::call;
using kxt::text;

// The result is not registered with the collector, unlike the kept values of a case table, so the
// caller has to hold it while it is in use.
VALUE utf8(const char *s) { return kx_utf8_str_new_cstr(s); }

// Only C strings are stored, so the static table holds nothing the collector must know about. The
// number of sets varies: tr and tr_s take two, the others take any number, and squeeze may take
// none.
struct TrCase {
    const char *op;  // tr, tr_s, delete, squeeze, count
    const char *subject;
    std::vector<const char *> sets;
};

// A short target repeats its last character, so "0-9" to "a-c" turns the digits into "abcccccccc".
// An empty target deletes, leaving "ho" from "hello". A ^ negates only in front of other
// characters, and a dash at either end is literal. Several sets select their intersection: "l"
// with "lo" removes just the l. tr_s merges neighbours by their translated value, so "aabbccdd"
// with "a-c" to "xy" gives "xydd", b and c both becoming y.
const std::vector<TrCase> kCases = {
    {"tr", "x-y_z", {"-_", "  "}},
    {"tr", "hello", {"el", "ip"}},
    {"tr", "hello", {"a-y", "b-z"}},
    {"tr", "hello world", {"a-z", "A-Z"}},
    {"tr", "hello", {"^l", "*"}},
    {"tr", "hello", {"lo", "x"}},
    {"tr", "hello", {"el", ""}},
    {"tr", "hello", {"ll", "xy"}},
    {"tr", "a-b^c", {"a\\-", "xy"}},
    {"tr", "a-b^c", {"\\^", "!"}},
    {"tr", "a^b", {"^", "v"}},
    {"tr", "path/to\\file", {"\\\\/", "::"}},
    {"tr", "abc-", {"a-", "A+"}},
    {"tr", "0123456789", {"0-9", "a-c"}},
    {"tr", "héllo wörld", {"éö", "eo"}},
    {"tr", "日本語のテキスト", {"ぁ-ん", "*"}},
    {"tr", "αβγδε", {"α-γ", "A-C"}},
    {"tr", "naïve café", {"^a-z", "_"}},
    {"tr", "emoji 😀😁😂", {"😀-😂", "a-c"}},
    {"tr_s", "hello", {"l", "r"}},
    {"tr_s", "aabbccdd", {"a-c", "x"}},
    {"tr_s", "aabbccdd", {"a-c", "xy"}},
    {"tr_s", "hello  world", {"^a-z", "-"}},
    {"tr_s", "ßßüü", {"ßü", "su"}},
    {"delete", "hello world", {"l"}},
    {"delete", "hello world", {"l", "lo"}},
    {"delete", "hello world", {"a-z", "^l"}},
    {"delete", "a-b-c", {"\\-"}},
    {"delete", "a-b-c", {"-a"}},
    {"delete", "日本語テキスト", {"本テ"}},
    {"delete", "hello", {"^el"}},
    {"squeeze", "aaabbbccc   ddd", {}},
    {"squeeze", "aaabbbccc   ddd", {"a-b"}},
    {"squeeze", "aaabbbccc   ddd", {"a-c", "^b"}},
    {"squeeze", "ああいいうう", {"あ"}},
    {"squeeze", "mississippi", {"^s"}},
    {"count", "hello world", {"lo"}},
    {"count", "hello world", {"lo", "o"}},
    {"count", "hello world", {"a-z", "^l"}},
    {"count", "hello^world", {"\\^"}},
    {"count", "ünïcödé", {"ä-ü"}},
    {"count", "héllo wörld", {"^a-z"}},
};

// Escaping the quote and the backslash is enough for the table's strings, which hold no control
// characters. UTF-8 bytes pass through unchanged, and the program opens its input as UTF-8.
std::string json_quote(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The oracle expands each set itself: ranges, a leading ^, backslash escapes.
constexpr const char *kOracle = R"(
import itertools, json, sys
def parse(s, negatable=True):
    neg = negatable and len(s) > 1 and s[0] == '^'
    if neg: s = s[1:]
    chars, i = [], 0
    while i < len(s):
        if s[i] == '\\' and i + 1 < len(s): i += 1
        lo = s[i]; i += 1
        if i + 1 < len(s) and s[i] == '-':
            chars += [chr(c) for c in range(ord(lo), ord(s[i + 1]) + 1)]; i += 2
        else:
            chars.append(lo)
    return neg, chars
def member(sets):
    parsed = [parse(s) for s in sets]
    return lambda c: all((c in chars) != neg for neg, chars in parsed)
def image(frm, to):
    neg, f = parse(frm)
    t = parse(to, False)[1]
    if neg: return lambda c: None if c in f else t[-1]
    table = {}
    for i, c in enumerate(f): table[c] = t[i] if i < len(t) else t[-1]
    return table.get
for line in open(sys.argv[1], encoding='utf-8'):
    op, s, sets = json.loads(line)
    if op == 'tr' and sets[1] == '':
        op, sets = 'delete', sets[:1]
    if op == 'tr':
        img = image(*sets)
        out = s.translate({ord(c): img(c) for c in set(s) if img(c) is not None})
    elif op == 'tr_s':
        img, out, prev = image(*sets), [], None
        for c in s:
            m = img(c)
            if m is None: out.append(c); prev = None
            elif m != prev: out.append(m); prev = m
        out = ''.join(out)
    elif op == 'delete':
        has = member(sets); out = ''.join(c for c in s if not has(c))
    elif op == 'squeeze':
        has = member(sets) if sets else (lambda c: True)
        out = ''.join(k if has(k) else ''.join(g) for k, g in itertools.groupby(s))
    else:
        has = member(sets); out = str(sum(1 for c in s if has(c)))
    print(out.encode('utf-8').hex())
)";

using kxt::hex;

TEST(StringTrTest, MatchesPythonOverTheSameSets) {
    std::vector<std::string> lines;
    for (const TrCase &c : kCases) {
        std::string sets;
        // The separator test works because a quoted set is at least two characters long, even for
        // an empty set, so the text is empty only before the first one.
        for (const char *s : c.sets) sets += (sets.empty() ? "" : ", ") + json_quote(s);
        // One case becomes one JSON line, for example ["tr", "hello", ["el", "ip"]]; a squeeze
        // without sets ends in an empty list.
        lines.push_back(kxt::concat({"[", json_quote(c.op), ", ", json_quote(c.subject), ", [", sets, "]]"}));
    }
    std::vector<std::string> expected = oracle::python(kOracle, lines);
    // The loop below reads expected by case index, so a missing line has to end the test here.
    ASSERT_EQ(expected.size(), kCases.size()) << "python3 failed";
    for (size_t i = 0; i < kCases.size(); i++) {
        const TrCase &c = kCases[i];
        // The Array keeps the arguments from the collector: a vector's storage is not scanned.
        VALUE held = kx_ary_new();
        for (const char *s : c.sets) kx_ary_push(held, utf8(s));
        // The vector copies the VALUEs, not the Strings, so they stay valid only as long as held
        // does.
        std::vector<VALUE> args(KARRAY_PTR(held), KARRAY_PTR(held) + KARRAY_LEN(held));
        VALUE subject = utf8(c.subject);
        VALUE got = call(subject, c.op, args);
        // The compiler may drop held after its last use, which would let the arguments be
        // collected during the call. The guard extends its life beyond that point.
        KB_GC_GUARD(held);
        // count returns a Fixnum and the other operations a String. Writing the number in decimal
        // matches the str() in the program.
        std::string got_text = FIXNUM_P(got) ? std::to_string(FIX2LONG(got)) : text(got);
        // Hex on both sides compares exact bytes, and the message adds the readable text and the
        // JSON line that was sent.
        EXPECT_EQ(hex(got_text), expected[i]) << c.op << " " << c.subject << " " << lines[i] << " gave " << got_text;
    }
}

TEST(StringTrTest, BangFormsErrorsAndEncodings) {
    // A bang form returns the receiver when it changed and nil when it did not, so the rows list
    // both the result and s. A backwards range raises in tr and count alike. The result of tr
    // takes the encoding needed for the replacement, and in ISO-8859-1 the single byte e9 is a
    // whole character that a set can match, while a lone ff in UTF-8 is refused.
    kxt::check_scripts({
        {"s = 'hello'.dup; [s.tr!('l', 'L'), s]", "[\"heLLo\", \"heLLo\"]"},
        {"'hello'.dup.tr!('z', 'y')", "nil"},
        {"s = 'aabb'.dup; [s.tr_s!('ab', 'c'), s]", "[\"c\", \"c\"]"},
        {"'hello'.dup.delete!('z')", "nil"},
        {"s = 'hello'.dup; [s.delete!('l'), s]", "[\"heo\", \"heo\"]"},
        {"'abc'.dup.squeeze!", "nil"},
        {"s = 'aabbcc'.dup; [s.squeeze!('a'), s]", "[\"abbcc\", \"abbcc\"]"},
        {"'abc'.tr('c-a', 'x')", "ArgumentError: invalid range \"c-a\" in string transliteration"},
        {"'abc'.count('z-a')", "ArgumentError: invalid range \"z-a\" in string transliteration"},
        {"'abc'.count", "ArgumentError: wrong number of arguments (0 for 1+)"},
        {"'abc'.delete", "ArgumentError: wrong number of arguments (0 for 1+)"},
        {"'abc'.freeze.tr!('a', 'b')", "RuntimeError: can't modify frozen String"},
        {"'abc'.tr(1, 'b')", "TypeError: can't convert Fixnum into String"},
        {"'ab'.tr('a', 'é').encoding", "#<Encoding:UTF-8>"},
        {"\"caf\\xE9\".force_encoding('ISO-8859-1').tr(\"\\xE9\".force_encoding('ISO-8859-1'), 'e')", "\"cafe\""},
        {"\"\\xff\".tr('a', 'b')", "ArgumentError: invalid byte sequence in UTF-8"},
    });
}

}  // namespace
