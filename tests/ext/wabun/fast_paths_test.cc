// The engine's shortcuts against its plain per-character loop: a guess
// that settles early and reads the rest straight into its machines, and the
// direct runs of a conversion with its input encoding given.  Texts are
// strings of pieces chosen to sit at the edges the shortcuts watch: escapes,
// shifts, encoded words, bytes that break the settled encoding, characters
// cut off at the end, byte-order marks and score-raising codes.  python3's
// codecs name the encoding of the texts only one of them decodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hex.h"
#include "python_oracle.h"
#include "wabun_internal.h"

namespace {

void drop_output(wabun::conversion &c) { c.out.ctr = 0; }

// The guessed name; with machines, also what each guessing machine holds at
// the end: its state, its score and the bytes of a character it is in.
// decided: the shortcut found the name fixed before the end, and left the
// machines where they stood.
std::string guess(const std::string &text, bool plain_path, bool machines = false, bool *decided = nullptr) {
    wabun::conversion c{};
    wabun::conversion_scope scope(c);
    wabun::reset();
    char none[1];
    c.out = {none, 0, 0};
    c.grow = drop_output;
    c.plain_path = plain_path;
    c.s.guess_f = 1;
    wabun::kanji_convert(reinterpret_cast<const unsigned char *>(text.data()), text.size());
    std::string out = wabun::guessed_code();
    if (decided) *decided = c.guess.decided_early;
    for (int k = 0; machines && k < wabun::GUESSERS; k++) {
        const wabun::candidate &m = c.guess.list[k];
        char field[16];
        std::snprintf(field, sizeof field, " %d/%d", m.stat, m.score);
        out += field;
        for (int b = 0; m.stat > 0 && b < m.index; b++) {
            std::snprintf(field, sizeof field, ",%02X", m.buf[b]);
            out += field;
        }
    }
    return out;
}

void grow_string(wabun::conversion &c) {
    auto *s = static_cast<std::string *>(c.owner);
    s->resize(s->size() * 2 + 16);
    c.out.ptr = s->data();
    c.out.len = static_cast<long>(s->size());
}

std::string convert(const char *options, const std::string &text, bool plain_path) {
    wabun::conversion c{};
    wabun::conversion_scope scope(c);
    wabun::reset();
    wabun::split_options(options);
    std::string out(16, '\0');
    c.out = {out.data(), static_cast<long>(out.size()), 0};
    c.grow = grow_string;
    c.owner = &out;
    c.plain_path = plain_path;
    wabun::kanji_convert(reinterpret_cast<const unsigned char *>(text.data()), text.size());
    return out.substr(0, static_cast<size_t>(c.out.ctr));
}

// Pieces that settle a guess, and pieces that may unsettle it, shift, or
// end a text mid-character.
const std::vector<std::string> &pieces() {
    static const std::vector<std::string> p = {
        "\xA4\xA2\xA4\xA4\xB4\xC1",      // EUC-JP kana and kanji: settles EUC-JP
        "\x82\xA0\x82\xA2\x8A\xBF",      // Shift_JIS
        "\xE3\x81\x82\xE6\xBC\xA2",      // UTF-8
        "\xF0\x9F\x98\x80",              // UTF-8 beyond the Basic Multilingual Plane
        "\xEF\xBB\xBF",                  // a UTF-8 byte-order mark, here mid-text
        "abc def\n", "x\r\n", "1 = 2", "=", "?", "=?", "=?ISO-2022-JP?B?GyRCJCIbKEI=?=",
        "=?UTF-8?Q?=E3=81=82?=",
        "\x1B$B$\"\x1B(B", "\x1B(I12\x1B(B", "\x1B", "\x0E\x31\x0F",
        "\xB1\xB2",                      // half-width kana in Shift_JIS, broken EUC-JP
        "\x8F\xA2\xAF",                  // EUC-JP JIS X 0212
        "\xAD\xA1",                      // EUC-JP NEC row 13
        "\xF5\xA1\xF9\xA1\xFC\xFE",          // EUC-JP user-defined and IBM rows
        "\x8E\xB6\x8E\xDE\x8E\xB6",          // EUC-JP half-width kana, one with its sound mark
        "\xA3\xC1\xA1\xA1",                  // EUC-JP full-width A and space
        "\xFA\x40", "\x87\x40",          // Shift_JIS IBM and NEC extensions
        "\xED\x40", "\xFC\xFC", "\xFC\x41",  // NEC-selected IBM; an IBM lead without that character
        "\xC0\xAF", "\xEF\xBB",          // an overlong UTF-8 form; a mark cut short
        // Characters the mapping variants map apart: wave dash, minus, cent in
        // UTF-8, EUC-JP and Shift_JIS; the last row before the user-defined
        // ones and the first after it; a surrogate and an ill-formed E0 form.
        "\xEF\xBD\x9E", "\xE3\x80\x9C", "\xE2\x88\x92", "\xC2\xA2", "\xC2\xA5",
        "\xA1\xC1", "\xA1\xDD", "\xA1\xF1", "\x81\x60", "\x81\x7C", "\xEA\xA4", "\xEB\x40",
        "\xF4\xA1", "\xF5\xA1", "\xED\xA0\x80", "\xE0\x80\x80",
        "\xE3\xA1\x8F ",  // UTF-8 that leaves EUC-JP and Shift_JIS inside a character at the blank
        "\xA4\xFC\xFC\xA1",  // EUC-JP whose FC FC Shift_JIS refuses between EUC characters
        "\xFF", "\x80", "\xA4", "\xE3", "\xE3\x81", "\x82", "\x8F", "\xF0", "\xF0\x9F", "a",  // broken or cut off
        std::string("\0", 1), "\t",
    };
    return p;
}

// A fixed sequence of texts of up to `length` pieces each.
std::vector<std::string> texts(size_t count, int length) {
    std::vector<std::string> out;
    uint32_t state = 20261227;
    auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
    const std::vector<std::string> &p = pieces();
    for (size_t k = 0; k < count; k++) {
        std::string t;
        for (int n = 1 + next() % length; n-- > 0;) t += p[next() % p.size()];
        out.push_back(t);
    }
    return out;
}

TEST(WabunFastPaths, SettledGuessNamesWhatTheFullScanNames) {
    std::vector<std::string> cases = texts(4000, 12);
    const std::vector<std::string> &p = pieces();
    // Each settling piece, a long ASCII stretch (so the machines run far
    // after settling), a lead byte whose character takes up to three bytes
    // after it and none to three ASCII bytes, then every piece and every cut
    // of it at the end.
    // The first pieces settle only once the look-ahead has read them; these
    // settle at their last byte: EUC-JP (EF is no Shift_JIS lead, EF A1 EF
    // no UTF-8), Shift_JIS, UTF-8 (80 ends the other two).
    std::vector<std::string> settling(p.begin(), p.begin() + 4);
    for (const char *quick : {"\xEF\xA1\xEF\xA1", "\x82\xA0", "\xE3\x80\x80"}) settling.push_back(quick);
    for (const std::string &settle : settling)
        for (const char *lead : {"", "\xE3", "\xF0", "\x8F", "\x82"})
            for (size_t ascii = 0; ascii < 4; ascii++)
                for (const std::string &tail : p)
                    for (size_t cut = 0; cut <= tail.size(); cut++) {
                        std::string head = settle + std::string(40, 'a') + "\n" + settle + lead + std::string(ascii, 'b');
                        cases.push_back(head + tail.substr(0, cut));
                        cases.push_back(head + tail.substr(0, cut) + "tail" + settle);
                    }
    for (const std::string &t : cases) {
        bool decided = false;
        std::string fast = guess(t, false, true, &decided);
        if (decided) ASSERT_EQ(fast.substr(0, fast.find(' ')), guess(t, true)) << kxt::hex(t);
        else ASSERT_EQ(fast, guess(t, true, true)) << kxt::hex(t);
    }
}

// Long texts only one of the three codecs decodes, as python3 says: the
// guess names that codec, by both paths, also after a run of ASCII with an
// encoded-word opener and a byte the settled encoding keeps.
TEST(WabunFastPaths, SettledGuessAgreesWithPythonDecodability) {
    std::vector<std::string> out = oracle::python(R"(
import random
rng = random.Random(7)
kanji = [bytes([r, c]).decode('euc_jp') for r in range(0xB0, 0xCF) for c in range(0xA1, 0xFF)]
text = ''.join(rng.choice(kanji) if rng.random() < 0.7 else rng.choice('ab =?\n') for _ in range(3000))
for codec in ('euc_jp', 'shift_jis', 'utf_8'):
    data = text.encode(codec)
    fits = []
    for c in ('euc_jp', 'shift_jis', 'utf_8'):
        try:
            data.decode(c)
            fits.append(c)
        except UnicodeDecodeError:
            pass
    print(codec, ','.join(fits), data.hex())
)", {});
    ASSERT_EQ(out.size(), 3u) << "python3 failed";
    const char *names[][2] = {{"euc_jp", "EUC-JP"}, {"shift_jis", "Shift_JIS"}, {"utf_8", "UTF-8"}};
    for (const std::string &line : out) {
        size_t a = line.find(' '), b = line.find(' ', a + 1);
        std::string codec = line.substr(0, a), fits = line.substr(a + 1, b - a - 1), text = kxt::unhex(line.substr(b + 1));
        ASSERT_EQ(fits, codec) << "the sample is not unambiguous";
        for (const auto &n : names)
            if (codec == n[0]) {
                EXPECT_EQ(guess(text, false), n[1]) << codec;
                EXPECT_EQ(guess(text, true), n[1]) << codec;
            }
    }
}

// A guess settled on UTF-8 or EUC-JP whose rest is read 64 bytes at a
// time: edge pieces at every offset of the blocks, alone at the end or
// followed by more text, name what the plain loop names.  Where python3
// decodes the whole text in the settled encoding and it holds no ESC, SO,
// SI or "=?" (nor, for EUC-JP, the 8F of JIS X 0212), the rest decides the
// name at once.
TEST(WabunFastPaths, SettledRestNamesWhatTheLoopNames) {
    struct piece {
        const char *bytes;
        size_t size;
    };
#define PIECE(s) {s, sizeof s - 1}
    static const piece pieces[] = {
        PIECE("\xE6\xBC\xA2"), PIECE("\xC2\xA2"), PIECE("\xF0\x9F\x98\x80"), PIECE("\xEF\xBB\xBF"),  // kanji, 2 and 4 bytes, mark
        PIECE("\xEF\xBD\xB1"), PIECE("\xB1\xB2"), PIECE("\x8E\xB1"),  // half-width kana: UTF-8, Shift_JIS, EUC-JP
        PIECE("\xA4\xA2\xB4\xC1"), PIECE("\x82\xA0"), PIECE("\xF4\xA1"),  // EUC-JP kana and kanji, Shift_JIS kana
        PIECE("\x8F\xA2\xAF"), PIECE("\xAD\xA1"), PIECE("\xF5\xA1"), PIECE("\xF9\xA1"), PIECE("\xFC\xFE"),  // scored EUC-JP rows
        PIECE("\xC0\xAF"), PIECE("\xED\xA0\x80"), PIECE("\xF4\x90\x80\x80"), PIECE("\xF5\x80\x80\x80"),
        PIECE("\xE3\x81"), PIECE("\xF0\x9F"), PIECE("\xA4"), PIECE("\x8E\x8E"), PIECE("\xA4\x8E\xB1"),  // cut off, misplaced
        PIECE("\x80"), PIECE("\xFF"), PIECE("\xE3" "a"), PIECE("\xA4" "a"),
        PIECE("\x1B$B"), PIECE("\x0E"), PIECE("\x0F"), PIECE("=?"), PIECE("=?e"), PIECE("=?U"), PIECE("=?x"),
        PIECE("=?\xE3\x81\x82"), PIECE("=?\xA4\xA2"), PIECE("=?=?S"), PIECE("=="), PIECE("?=?"), PIECE("\x00\x7F"),
    };
#undef PIECE
    // Each settles at its last byte (EF is no Shift_JIS lead, EF A1 EF no
    // UTF-8; 80 ends EUC-JP and Shift_JIS); the run starts at the blank.
    struct settling {
        const char *codec, *head, *filler, *after;
    };
    static const settling settlings[] = {{"utf_8", "\xE3\x80\x80 ", "\xE6\xBC\xA2", "ab\xE3\x81\x82"},
                                         {"euc_jp", "\xEF\xA1\xEF\xA1 ", "\xB4\xC1", "ab\xA4\xA2"}};
    std::vector<std::string> texts, lines;
    for (const settling &s : settlings)
        for (const piece &p : pieces)
            for (size_t offset = 0; offset < 100; offset++)
                for (const char *after : {"", s.after}) {
                    std::string t = s.head + std::string(offset % 3, 'a');
                    for (size_t k = 0; k < offset / 3; k++) t += s.filler;
                    texts.push_back(t + std::string(p.bytes, p.size) + after);
                    lines.push_back(std::string(s.codec) + " " + kxt::hex(texts.back()));
                }
    std::vector<std::string> plain = oracle::python(R"(
import re, sys
for line in open(sys.argv[1]).read().splitlines():
    codec, text = line.split()
    data = bytes.fromhex(text)
    try:
        data.decode(codec)
        print(int(not re.search(rb'[\x1b\x0e\x0f]|=\?' if codec == 'utf_8' else rb'[\x1b\x0e\x0f\x8f]|=\?', data)))
    except UnicodeDecodeError:
        print(0)
)", lines);
    ASSERT_EQ(plain.size(), texts.size()) << "python3 failed";
    size_t decided_count = 0;
    for (size_t k = 0; k < texts.size(); k++) {
        bool decided = false;
        std::string fast = guess(texts[k], false, false, &decided);
        ASSERT_EQ(fast, guess(texts[k], true)) << lines[k];
        if (plain[k] == "1") {
            EXPECT_TRUE(decided) << lines[k];
            EXPECT_EQ(fast, lines[k][0] == 'u' ? "UTF-8" : "EUC-JP") << lines[k];
        }
        decided_count += decided;
    }
    EXPECT_GT(decided_count, texts.size() / 4);
}

TEST(WabunFastPaths, DirectRunsWriteWhatTheLoopWrites) {
    std::vector<std::string> cases = texts(1500, 10);
    for (const std::string &tail : pieces())
        for (size_t cut = 0; cut <= tail.size(); cut++) cases.push_back("ab\n" + tail.substr(0, cut));
    for (const char *options : {"-E -w", "--ic=EUCJP-MS -w", "--ic=EUC-JP-ASCII -w", "--ic=EUC-JIS-2004 -w",
                                "--ic=EUC-JP --oc=UTF-8-BOM", "-E -w -x", "-E -w -Z", "-E -w -Lw", "-E -w -f10",
                                "-E -w -M", "-E -w --cp932", "-E -w --fb-html", "-S -j", "-W -s", "-S -w", "-E -s",
                                "-W -e", "-E -j", "-W -w", "-W -j", "-S -e", "-S -s", "-E -e", "-W --oc=CP932",
                                "--ic=CP932 -w", "--ic=CP932 -j", "-W -s --no-cp932ext", "-W --oc=eucJP-ms",
                                "-W --oc=EUC-JIS-2004", "-S --oc=UTF-8-BOM", "-S -s --prefix=\\@|", "-W -s --prefix=\\@|", "-W -s -x"})
        for (const std::string &t : cases)
            ASSERT_EQ(kxt::hex(convert(options, t, false)), kxt::hex(convert(options, t, true)))
                << options << " " << kxt::hex(t);
}

}  // namespace
