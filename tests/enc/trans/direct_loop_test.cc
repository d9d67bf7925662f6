// The pairs converted by a direct loop ahead of their walk (UTF-8 to and
// from UTF-16 and UTF-32, the single-byte sets, UTF-8 to the sets by their
// table and the double-byte sets and GB18030 to UTF-8): on edge texts (every
// length class, runs of ASCII of every length, malformed and unmapped
// bytes, surrogates, a character cut at the end) they give what python3's
// codecs give, what the walk gives a byte at a time, and stop where the
// walk stops when the output is limited.
#include <random>

#include "python_oracle.h"
#include "transcode_test.h"

namespace {

using kxt::hex;
using kxt::unhex;

struct Form {
    const char *name, *codec;
    int unit;  // bytes of a code unit
};
const Form kWide[] = {{"UTF-16LE", "utf-16-le", 2}, {"UTF-16BE", "utf-16-be", 2},
                      {"UTF-32LE", "utf-32-le", 4}, {"UTF-32BE", "utf-32-be", 4}};

// A unit of `unit` bytes holding v in the byte order of form.
std::string unit_of(const Form &f, unsigned v) {
    std::string s(f.unit, '\0');
    bool big = f.name[6] == 'B';
    for (int i = 0; i < f.unit; i++) s[big ? f.unit - 1 - i : i] = (char)(v >> (8 * i));
    return s;
}

// Edge texts made of pieces: characters of every length, malformed pieces,
// runs of ASCII of every length before and after them, long runs, and the
// piece cut short at the end.
std::vector<std::string> edge_texts(const std::vector<std::string> &good, const std::vector<std::string> &bad,
                                    const std::string &ascii_of_one) {
    std::mt19937 rng(20261227);
    std::vector<std::string> texts;
    auto ascii = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++) s += ascii_of_one.size() == 1 ? std::string(1, (char)('a' + i % 26)) : ascii_of_one;
        return s;
    };
    for (size_t run = 0; run <= 17; run++)
        for (const std::string &piece : good) {
            texts.push_back(ascii(run) + piece + ascii(run));
            texts.push_back(ascii(run) + piece.substr(0, piece.size() - 1));  // cut at the end
        }
    for (size_t run = 0; run <= 17; run++)
        for (const std::string &piece : bad) texts.push_back(ascii(run) + piece + ascii(17 - run));
    for (int t = 0; t < 200; t++) {
        std::string s;
        size_t pieces = t < 150 ? rng() % 12 : 200 + rng() % 200;  // short and long texts
        for (size_t i = 0; i < pieces; i++) {
            unsigned r = rng() % 100;
            if (r < 30) s += ascii(rng() % 20);
            else if (r < 97 || t < 30) s += good[rng() % good.size()];
            else s += bad[rng() % bad.size()];
        }
        texts.push_back(s);
    }
    return texts;
}

// Each text converted with invalid: and undef: :replace against python3
// decoding and encoding with errors='replace'.
void expect_replacing_as_python(const char *src, const char *src_codec, const char *dst, const char *dst_codec,
                                const std::vector<std::string> &texts) {
    std::vector<std::string> lines;
    for (const std::string &t : texts) lines.push_back(hex(t) + " ");
    auto want = oracle::python(std::string("import sys\nfor l in open(sys.argv[1]):\n"
                                           "    print(bytes.fromhex(l.strip()).decode('") +
                                   src_codec + "', 'replace').encode('" + dst_codec + "', 'replace').hex())\n",
                               lines);
    ASSERT_EQ(want.size(), texts.size()) << "python3 failed";
    VALUE to = kx_str_new_cstr(dst);
    VALUE opts = kxt::eval("{invalid: :replace, undef: :replace}");
    int reported = 0;
    for (size_t i = 0; i < texts.size() && reported < 10; i++) {
        VALUE str = kx_enc_str_new(texts[i].data(), (long)texts[i].size(), kx_enc_find(src));
        std::string got = hex(kxt::text(kxt::call(str, "encode", {to, opts})));
        if (got == want[i]) continue;
        ADD_FAILURE() << src << " to " << dst << " of " << hex(texts[i]) << ": " << got << " instead of " << want[i];
        reported++;
    }
}

// One call over all of each text against the walk fed a byte at a time:
// the same result and the same output before it.
void expect_as_bytewise(const char *src, const char *dst, const std::vector<std::string> &texts) {
    int reported = 0;
    for (size_t i = 0; i < texts.size() && reported < 10; i++) {
        kxt::Conversion whole = kxt::convert(src, dst, texts[i]);
        kxt::Conversion bytewise = kxt::convert_bytewise(src, dst, texts[i]);
        if (whole.result == bytewise.result && whole.out == bytewise.out) continue;
        ADD_FAILURE() << src << " to " << dst << " of " << hex(texts[i]) << ": " << whole.result << " "
                      << hex(whole.out) << " against " << bytewise.result << " " << hex(bytewise.out);
        reported++;
    }
}

TEST(DirectLoop, UnicodeFormsAsPythonAndAsTheWalk) {
    // UTF-8: every length class at its bounds, then malformed pieces:
    // stray continuations, overlong forms, surrogates, past U+10FFFF,
    // a lead followed by ASCII.
    std::vector<std::string> good = {"A", "\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF",
                                     "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
                                     "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80"};
    std::vector<std::string> bad = {"\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
                                    "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                                    "\xFF", "\xE3\x41", "\xF0\x9F\x41", "\xE3\x81"};
    auto utf8_texts = edge_texts(good, bad, "a");
    for (const Form &f : kWide) {
        expect_replacing_as_python("UTF-8", "utf-8", f.name, f.codec, utf8_texts);
        expect_as_bytewise("UTF-8", f.name, utf8_texts);
        // The wide forms: the same characters in units, and lone, reversed
        // and unpaired surrogates, values past U+10FFFF, a cut unit.
        std::vector<std::string> wide_good, wide_bad;
        for (const std::string &g : good) {
            VALUE str = kx_enc_str_new(g.data(), (long)g.size(), kx_utf8_encoding());
            wide_good.push_back(kxt::text(kxt::call(str, "encode", {kx_str_new_cstr(f.name)})));
        }
        wide_bad = {unit_of(f, 0xD800), unit_of(f, 0xDBFF) + unit_of(f, 0x41), unit_of(f, 0xDC00),
                    unit_of(f, 0xDFFF) + unit_of(f, 0xD800), unit_of(f, 0x41).substr(0, f.unit - 1)};
        if (f.unit == 4) wide_bad.push_back(unit_of(f, 0x110000)), wide_bad.push_back(unit_of(f, 0xFFFFFFFF));
        auto wide_texts = edge_texts(wide_good, wide_bad, unit_of(f, 0x61));
        expect_replacing_as_python(f.name, f.codec, "UTF-8", "utf-8", wide_texts);
        expect_as_bytewise(f.name, "UTF-8", wide_texts);
    }
}

TEST(DirectLoop, SingleByteSetsAsPython) {
    // Every byte alone and after runs of ASCII, and long random texts.
    std::mt19937 rng(20261227);
    std::vector<std::string> texts;
    for (int b = 0; b < 256; b++) texts.push_back(std::string(b % 19, 'a') + (char)b);
    for (int t = 0; t < 40; t++) {
        std::string s(rng() % 3000, '\0');
        for (char &c : s) c = (char)(rng() % 3 ? 'a' + rng() % 26 : rng() % 256);
        texts.push_back(s);
    }
    // Windows-1252 and ISO-8859-7 leave bytes unmapped, KOI8-R maps all.
    const char *sets[][2] = {{"ISO-8859-1", "latin-1"}, {"Windows-1252", "cp1252"},
                             {"ISO-8859-7", "iso8859-7"}, {"KOI8-R", "koi8-r"}};
    for (auto &[set, codec] : sets) {
        expect_replacing_as_python(set, codec, "UTF-8", "utf-8", texts);
        expect_replacing_as_python(set, codec, "UTF-16LE", "utf-16-le", texts);
    }
}

// Every sequence of `pieces`, each after an ASCII byte, in one text
// converted with replacement, against the walk fed a byte at a time.
void expect_each_replaced_as_bytewise(const char *src, const char *dst, const std::vector<std::string> &pieces) {
    std::string text;
    for (const std::string &p : pieces) text += "a" + p;
    const int flags = KX_ECONV_INVALID_REPLACE | KX_ECONV_UNDEF_REPLACE;
    kxt::Conversion whole = kxt::convert(src, dst, text, flags), bytewise = kxt::convert_bytewise(src, dst, text, flags);
    EXPECT_EQ(whole.result, econv_finished) << src << " to " << dst;
    EXPECT_EQ(whole.result, bytewise.result) << src << " to " << dst;
    if (whole.out == bytewise.out) return;
    size_t at = 0;
    while (whole.out[at] == bytewise.out[at]) at++;
    ADD_FAILURE() << src << " to " << dst << " differs from the walk at output byte " << at << ": "
                  << hex(whole.out.substr(at, 8)) << " against " << hex(bytewise.out.substr(at, 8));
}

// The sets the table loops convert: boundaries of every range of their
// sequences and the errors beside them as python3 converts them and as the
// walk does, and every character below U+10000 from UTF-8 and every
// two-byte sequence (and GB18030's four-byte codes of the first plane) to
// UTF-8 as the walk converts them.
TEST(DirectLoop, TableSetsAsPythonAndAsTheWalk) {
    const std::vector<std::string> gb_good = {
        "\x81\x40", "\x81\x7E", "\x81\x80", "\x81\xFE", "\xB0\xA1", "\xFE\x40", "\xA1\xA1",
        "\x81\x30\x81\x30", "\x81\x30\x81\x39", "\x81\x30\x82\x30", "\x81\x30\xFE\x39",
        "\x81\x31\x81\x30", "\x81\x39\xFE\x39", "\x82\x30\x81\x30", "\x84\x31\xA4\x39",
        "\x90\x30\x81\x30", "\x90\x30\x81\x39", "\x90\x30\xFE\x39", "\x90\x39\xFE\x39",
        "\xE3\x32\x9A\x35"};
    const std::vector<std::string> gb_bad = {"\x80", "\xFF", "\x81\x7F", "\x81\xFF", "\x81\x0A"};
    // Errors the record cuts otherwise than python3 (a four-byte form out
    // of range or broken is one error, as a unit): the walk's alone.
    const std::vector<std::string> gb_walks = {"\x81\x30\x7F\x30", "\x81\x30\x81\x3A", "\x84\x31\xA5\x30",
                                               "\x85\x30\x81\x30", "\x8F\x39\xFE\x39", "\xE3\x32\x9A\x36",
                                               "\xFE\x39\xFE\x39"};
    const std::vector<std::string> sjis_good = {"\x81\x40", "\x88\x9F", "\x9F\xFC", "\xE0\x40", "\xEA\xA4",
                                                "\x82\xA0", "\x83\x7E", "\x83\x80", "\xA1", "\xDF"};
    const std::vector<std::string> sjis_bad = {"\x80", "\xA0", "\xFD", "\xFF", "\x81\x7F", "\x81\x39",
                                               "\x88\xFD"};
    const std::vector<std::string> sjis_walks = {"\x85\x40"};  // undefined as a pair
    auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    expect_replacing_as_python("GB18030", "gb18030", "UTF-8", "utf-8", edge_texts(gb_good, gb_bad, "a"));
    expect_as_bytewise("GB18030", "UTF-8", edge_texts(gb_good, with(gb_bad, gb_walks), "a"));
    expect_replacing_as_python("Shift_JIS", "shift_jis", "UTF-8", "utf-8", edge_texts(sjis_good, sjis_bad, "a"));
    expect_as_bytewise("Shift_JIS", "UTF-8", edge_texts(sjis_good, with(sjis_bad, sjis_walks), "a"));
    // From UTF-8: characters of every length the set has and has not,
    // the first and last of the kanji, half-width kana, and malformed UTF-8.
    const std::vector<std::string> utf8_good = {"A", "\xE3\x81\x82", "\xE4\xBA\x9C", "\xE7\x86\x99",
                                                "\xEF\xBD\xA1", "\xEF\xBE\x9F", "\xCE\xB1", "\xE2\x80\xBB"};
    const std::vector<std::string> utf8_bad = {"\xF0\x9F\x98\x80", "\xEE\x80\x80", "\xE2\x82\xAC", "\xC3\xA9",
                                               "\x80", "\xC0\x80", "\xED\xA0\x80", "\xE3\x81", "\xFF"};
    auto utf8_texts = edge_texts(utf8_good, utf8_bad, "a");
    expect_replacing_as_python("UTF-8", "utf-8", "Shift_JIS", "shift_jis", utf8_texts);
    expect_as_bytewise("UTF-8", "Shift_JIS", utf8_texts);
    expect_replacing_as_python("UTF-8", "utf-8", "EUC-JP", "euc_jp", utf8_texts);
    expect_as_bytewise("UTF-8", "EUC-JP", utf8_texts);

    std::vector<std::string> bmp, pairs, gb_fours;
    for (unsigned cp = 0; cp < 0x10000; cp++)
        if (cp < 0xD800 || cp >= 0xE000) bmp.push_back(kxt::utf8_of(cp));
    for (unsigned pair = 0x8000; pair < 0x10000; pair++) pairs.push_back({(char)(pair >> 8), (char)pair});
    for (long at = 0; at < 4 * 12600; at++)
        gb_fours.push_back({(char)(0x81 + at / 12600), (char)(0x30 + at / 1260 % 10), (char)(0x81 + at / 10 % 126),
                            (char)(0x30 + at % 10)});
    for (const char *set : {"Shift_JIS", "EUC-JP", "GBK", "GB18030", "Big5", "EUC-KR", "Windows-1252"})
        expect_each_replaced_as_bytewise("UTF-8", set, bmp);
    for (const char *set : {"Shift_JIS", "EUC-JP", "GBK", "GB18030", "Big5", "EUC-KR"})
        expect_each_replaced_as_bytewise(set, "UTF-8", pairs);
    expect_each_replaced_as_bytewise("GB18030", "UTF-8", gb_fours);
}

std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// With the output limited, a character starts only while the output is
// below the limit: the input left is what a character at a time leaves,
// and the output is the limit's worth of the whole conversion.
TEST(DirectLoop, StopsWhereTheOutputLimitStopsTheWalk) {
    struct Case {
        const char *src, *dst;
        std::string text;
        size_t width;  // output bytes of each character
    } cases[] = {
        {"UTF-8", "UTF-16LE", std::string(40, 'a'), 2},
        {"UTF-8", "UTF-16BE", repeat("\xC3\xA9", 40), 2},
        {"UTF-8", "UTF-32BE", std::string(40, 'a'), 4},
        {"UTF-16LE", "UTF-8", repeat(std::string("a\0", 2), 40), 1},
        {"ISO-8859-1", "UTF-8", std::string(40, '\xE9'), 2},
        {"GB18030", "UTF-8", repeat("\x81\x30\x81\x30", 40), 2},
        {"GB18030", "UTF-8", repeat("\xB0\xA1", 40), 3},
        {"UTF-8", "Shift_JIS", repeat("\xE3\x81\x82", 40), 2},
        {"UTF-8", "Shift_JIS", std::string(40, 'a'), 1},
    };
    for (const Case &c : cases) {
        VALUE text = kx_enc_str_new(c.text.data(), (long)c.text.size(), kx_enc_find(c.src));
        const std::string whole = kxt::convert(c.src, c.dst, c.text).out;
        for (size_t limit = 1; limit < 40; limit++) {
            VALUE src = kxt::call(text, "dup"), dst = kx_str_new_cstr("");
            VALUE ec = kxt::call(kxt::eval("Encoding::Converter"), "new",
                                 {kx_str_new_cstr(c.src), kx_str_new_cstr(c.dst)});
            VALUE r = kxt::call(ec, "primitive_convert", {src, dst, Qnil, LONG2FIX((long)limit)});
            size_t chars = (limit + c.width - 1) / c.width;  // those starting below the limit
            size_t in_width = c.text.size() / 40;
            EXPECT_EQ(kxt::inspect(r), ":destination_buffer_full") << c.src << " limit " << limit;
            EXPECT_EQ(kxt::text(src).size(), c.text.size() - chars * in_width) << c.src << " limit " << limit;
            EXPECT_EQ(hex(kxt::text(dst)), hex(whole.substr(0, limit))) << c.src << " limit " << limit;
        }
    }
}

}  // namespace
