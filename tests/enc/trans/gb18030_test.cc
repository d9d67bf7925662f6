// GB18030 to and from UTF-8: every Unicode scalar value both ways and every
// four-byte code against python3's gb18030 codec (the tables were made from
// it), the Basic Multilingual Plane against glibc's iconv as a second source,
// and bad input where it stops.
#include <iconv.h>

#include <set>

#include "python_oracle.h"
#include "transcode_test.h"

namespace {

using kxt::hex;
using kxt::unhex;
using kxt::utf8_of;

// The four-byte code of linear index n (81 30 81 30 is 0).
std::string four_byte(unsigned n) {
    // The bytes are the digits of n in a mixed base: 126 lead bytes from 81, 10 second bytes from
    // 30, 126 third bytes from 81 and 10 last bytes from 30. One step of the lead byte is thus
    // worth 10 * 126 * 10 = 12600 codes and one of the second byte 1260. For n = 189000 the lead
    // byte is 0x81 + 15 = 0x90 and the rest stay at their lowest, giving 90 30 81 30, the code of
    // U+10000. n must stay below 126 * 12600 or the lead byte passes FE.
    return {(char)(0x81 + n / 12600), (char)(0x30 + n / 1260 % 10), (char)(0x81 + n / 10 % 126),
            (char)(0x30 + n % 10)};
}

TEST(Gb18030, EveryScalarValueBothWaysAsPython) {
    auto lines = oracle::python(
        "import sys\n"
        "chars = (chr(cp) for cp in list(range(0xD800)) + list(range(0xE000, 0x110000)))\n"
        "sys.stdout.write(''.join(c.encode('utf-8').hex() + ' ' + c.encode('gb18030').hex() + '\\n' for c in chars))\n",
        {});
    // The surrogates D800 to DFFF are not scalar values, so 0x800 is taken off, which leaves
    // 1112064 lines. A short or empty answer from python3 stops the test here, before the loops
    // could pass on partial data.
    ASSERT_EQ(lines.size(), 0x110000u - 0x800u) << "python3 failed";
    std::vector<std::string> utf8, gb;
    utf8.reserve(lines.size());
    gb.reserve(lines.size());
    // Both sides travel as hex, so U+000A and the other control characters cannot break a line in
    // two. Entry i of utf8 and entry i of gb are the same character, and the checks below rely on
    // that pairing.
    for (const std::string &line : lines) {
        size_t space = line.find(' ');
        utf8.push_back(unhex(line.substr(0, space)));
        gb.push_back(unhex(line.substr(space + 1)));
    }
    kxt::expect_pieces_convert("UTF-8", "GB18030", utf8, gb);
    kxt::expect_pieces_convert("GB18030", "UTF-8", gb, utf8);
    // Every 13th character, fed one byte at a time.
    std::string some_utf8, some_gb;
    // The comma operator makes both appends one loop body, so the two strings take the same
    // characters and either can serve as the expected output of the other.
    for (size_t i = 0; i < utf8.size(); i += 13) some_utf8 += utf8[i], some_gb += gb[i];
    kxt::Conversion up = kxt::convert_bytewise("UTF-8", "GB18030", some_utf8);
    EXPECT_EQ(up.result, econv_finished);
    // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both, and they
    // hold some 85000 characters.
    EXPECT_TRUE(up.out == some_gb) << "byte by byte, the encoding differs";
    kxt::Conversion down = kxt::convert_bytewise("GB18030", "UTF-8", some_gb);
    EXPECT_EQ(down.result, econv_finished);
    EXPECT_TRUE(down.out == some_utf8) << "byte by byte, the decoding differs";
}

// Each four-byte code decodes as python3 does; those it has no character
// for are undefined, here replaced by U+FFFD.  One line per lead byte and
// second byte: the 1260 codes that follow them.
TEST(Gb18030, EveryFourByteCodeAsPython) {
    // Hex output has one line per pair b0, b1, with b2 and b3 running inside it, the same order in
    // which four_byte counts. A code that python3 cannot decode contributes EF BF BD, the UTF-8
    // form of U+FFFD, to match what the converter puts in its place.
    auto lines = oracle::python(
        "import sys\n"
        "def utf8(code):\n"
        "    try: return code.decode('gb18030').encode('utf-8')\n"
        "    except UnicodeDecodeError: return b'\\xef\\xbf\\xbd'\n"
        "for b0 in range(0x81, 0xFF):\n"
        "    for b1 in range(0x30, 0x3A):\n"
        "        sys.stdout.write(b''.join(utf8(bytes([b0, b1, b2, b3])) for b2 in range(0x81, 0xFF)\n"
        "                                  for b3 in range(0x30, 0x3A)).hex() + '\\n')\n",
        {});
    ASSERT_EQ(lines.size(), 126u * 10) << "python3 failed";
    int reported = 0;
    // The loop ends after ten differing lines, so a broken table does not flood the log with up to
    // 1260 failures.
    for (unsigned line = 0; line < lines.size() && reported < 10; line++) {
        std::string codes;
        for (unsigned n = line * 1260; n < (line + 1) * 1260; n++) codes += four_byte(n);
        // A new converter for each line keeps whatever one line left behind out of the next
        // comparison.
        kx_econv_t *ec = kx_econv_open("GB18030", "UTF-8", KX_ECONV_UNDEF_REPLACE);
        ASSERT_NE(ec, nullptr);
        std::string got = kxt::text(kx_econv_str_convert(ec, kxt::str(codes), 0));
        kx_econv_close(ec);
        std::string want = unhex(lines[line]);
        if (got == want) continue;
        reported++;
        // The four-iterator form of mismatch stops at the end of the shorter string, so a missing
        // tail is reported too. The offset is then at most the length of either string, and substr
        // accepts an offset equal to the length, giving an empty piece.
        size_t at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
        ADD_FAILURE() << "codes from " << hex(codes.substr(0, 2)) << ": UTF-8 differs at byte " << at << ": "
                      << hex(got.substr(at, 12)) << " instead of " << hex(want.substr(at, 12));
    }
}

// The characters glibc's later revision of the mapping moved: it gives them
// other codes, or none.
const std::set<unsigned> kRevised = {
    0x1E3F, 0x9FB4, 0x9FB5, 0x9FB6, 0x9FB7, 0x9FB8, 0x9FB9, 0x9FBA, 0x9FBB, 0xE78D, 0xE78E, 0xE78F,
    0xE790, 0xE791, 0xE792, 0xE793, 0xE794, 0xE795, 0xE796, 0xE7C7, 0xE816, 0xE817, 0xE818, 0xE81E,
    0xE826, 0xE82B, 0xE82C, 0xE831, 0xE832, 0xE83B, 0xE843, 0xE854, 0xE855, 0xE864, 0xFE10, 0xFE11,
    0xFE12, 0xFE13, 0xFE14, 0xFE15, 0xFE16, 0xFE17, 0xFE18, 0xFE19,
};

// glibc's GB18030 form of one UTF-8 character; empty when it has none.
std::string glibc_encode(iconv_t cd, const std::string &utf8) {
    char buf[16];
    // iconv takes a pointer to non-const char although it does not write to the input, hence the
    // cast. It advances ip and op as it goes.
    char *ip = const_cast<char *>(utf8.data()), *op = buf;
    size_t il = utf8.size(), ol = sizeof buf;
    // A call with null buffers puts the shared descriptor back in its initial state, so a
    // character that failed before cannot affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A failure of any kind becomes the empty string. That is free to serve as the mark for no
    // code, since a character that converts has at least one byte.
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1) return "";
    // op now points just past the last byte written, so the difference is the length of the code.
    return std::string(buf, op - buf);
}

TEST(Gb18030, AsGlibcBesideItsRevisedCharacters) {
    // iconv_open takes the target first and the source second, the reverse of the order used by
    // the kxt helpers.
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    ASSERT_NE(cd, (iconv_t)-1) << "glibc has no GB18030";
    std::vector<std::string> utf8, gb;
    std::set<unsigned> differing;
    // The whole Basic Multilingual Plane, and every 97th character above it.
    for (unsigned cp = 0x80; cp < 0x110000; cp += cp < 0x10000 ? 1 : 97) {
        if (cp >= 0xD800 && cp < 0xE000) continue;
        std::string theirs = glibc_encode(cd, utf8_of(cp));
        // A revised character is set aside even when glibc has a code for it, because that code
        // may differ from the one expected here. One that glibc cannot encode also lands in
        // differing, and the check after the loop fails unless it is listed in kRevised.
        if (theirs.empty() || kRevised.count(cp)) {
            differing.insert(cp);
            continue;
        }
        utf8.push_back(utf8_of(cp));
        gb.push_back(theirs);
    }
    iconv_close(cd);
    // glibc has a code for every character but the revised ones.
    for (unsigned cp : differing) EXPECT_TRUE(kRevised.count(cp)) << "glibc has no code for U+" << std::hex << cp;
    // This guards against the loop skipping more than it should. 0xFF80 is the count from 0x80 to
    // 0xFFFF, 0x800 the surrogates, and the last term rounds up the number of steps of 97 above
    // the plane: 65408 - 2048 - 44 + 10811 = 74127. It holds because all of kRevised lies where
    // the loop visits each character; an addition above 0xFFFF would need to fall on a step.
    EXPECT_EQ(utf8.size(), 0xFF80u - 0x800 - kRevised.size() + (0x100000 + 96) / 97);
    kxt::expect_pieces_convert("UTF-8", "GB18030", utf8, gb);
    kxt::expect_pieces_convert("GB18030", "UTF-8", gb, utf8);
}

TEST(Gb18030, EdgesAndBadInput) {
    struct Case {
        const char *src, *dst;
        // The fields are filled from C literals, so a row cannot hold a zero byte: the string
        // would end there. Where a hex escape is followed by a letter from a to f the literal is
        // split, as in "\xA1\xE8" "b", because the escape would otherwise take the b as another
        // digit.
        std::string in;
        kx_econv_result_t result;
        // error holds the bytes the failure is blamed on, and readagain those that were read to
        // detect it but may start a new character. For 81 30 81 41 the fourth byte is no digit, so
        // error is 81 30 81 and readagain is 41. A well-formed code without a character is
        // undefined instead, with all four bytes in error, and input that ends inside a code is
        // incomplete.
        std::string out, error, readagain;
    } cases[] = {
        {"GB18030", "UTF-8", "\x81\x30\x81\x30", econv_finished, "\xC2\x80", "", ""},
        {"GB18030", "UTF-8", "\x90\x30\x81\x30", econv_finished, "\xF0\x90\x80\x80", "", ""},
        {"GB18030", "UTF-8", "\xE3\x32\x9A\x35", econv_finished, "\xF4\x8F\xBF\xBF", "", ""},
        {"GB18030", "UTF-8", "\x84\x31\xA4\x39", econv_finished, "\xEF\xBF\xBF", "", ""},
        {"GB18030", "UTF-8", "a\xA1\xE8" "b", econv_finished, "a\xC2\xA4" "b", "", ""},
        {"GB18030", "UTF-8", "x\xE3\x32\x9A\x36", econv_undefined_conversion, "x", "\xE3\x32\x9A\x36", ""},
        {"GB18030", "UTF-8", "\x84\x31\xA5\x30", econv_undefined_conversion, "", "\x84\x31\xA5\x30", ""},
        {"GB18030", "UTF-8", "\x8F\x39\xFE\x39", econv_undefined_conversion, "", "\x8F\x39\xFE\x39", ""},
        {"GB18030", "UTF-8", "\xFE\x39\xFE\x39", econv_undefined_conversion, "", "\xFE\x39\xFE\x39", ""},
        {"GB18030", "UTF-8", "a\x80" "b", econv_invalid_byte_sequence, "a", "\x80", ""},
        {"GB18030", "UTF-8", "a\xFF", econv_invalid_byte_sequence, "a", "\xFF", ""},
        {"GB18030", "UTF-8", "\x81\x7F", econv_invalid_byte_sequence, "", "\x81", "\x7F"},
        {"GB18030", "UTF-8", "\x81\xFF", econv_invalid_byte_sequence, "", "\x81", "\xFF"},
        {"GB18030", "UTF-8", "\x81\x20", econv_invalid_byte_sequence, "", "\x81", " "},
        {"GB18030", "UTF-8", "\x81\x30\x7F", econv_invalid_byte_sequence, "", "\x81\x30", "\x7F"},
        {"GB18030", "UTF-8", "\x81\x30\x81\x41", econv_invalid_byte_sequence, "", "\x81\x30\x81", "A"},
        {"GB18030", "UTF-8", "ab\x81", econv_incomplete_input, "ab", "\x81", ""},
        {"GB18030", "UTF-8", "\x81\x30", econv_incomplete_input, "", "\x81\x30", ""},
        {"GB18030", "UTF-8", "\x81\x30\x81", econv_incomplete_input, "", "\x81\x30\x81", ""},
        {"UTF-8", "GB18030", "\xC2\xA4", econv_finished, "\xA1\xE8", "", ""},
        {"UTF-8", "GB18030", "\xC2\x80", econv_finished, "\x81\x30\x81\x30", "", ""},
        {"UTF-8", "GB18030", "\xEF\xBF\xBF", econv_finished, "\x84\x31\xA4\x39", "", ""},
        {"UTF-8", "GB18030", "\xF4\x8F\xBF\xBF", econv_finished, "\xE3\x32\x9A\x35", "", ""},
        {"UTF-8", "GB18030", "a\xED\xA0\x80", econv_invalid_byte_sequence, "a", "\xED", "\xA0"},
        {"UTF-8", "GB18030", "\xF4\x90\x80\x80", econv_invalid_byte_sequence, "", "\xF4", "\x90"},
        {"UTF-8", "GB18030", "\xC0\x80", econv_invalid_byte_sequence, "", "\xC0", ""},
        {"UTF-8", "GB18030", "\xF5", econv_invalid_byte_sequence, "", "\xF5", ""},
        {"UTF-8", "GB18030", "a\xE4\xB8", econv_incomplete_input, "a", "\xE4\xB8", ""},
    };
    for (const Case &c : cases) {
        kxt::Conversion got = kxt::convert(c.src, c.dst, c.in);
        EXPECT_EQ(got.result, c.result) << c.src << " to " << c.dst << " of " << hex(c.in);
        EXPECT_EQ(hex(got.out), hex(c.out)) << c.src << " to " << c.dst << " of " << hex(c.in);
        EXPECT_EQ(hex(got.error), hex(c.error)) << c.src << " to " << c.dst << " of " << hex(c.in);
        EXPECT_EQ(hex(got.readagain), hex(c.readagain)) << c.src << " to " << c.dst << " of " << hex(c.in);
        // The second pass checks that splitting the input changes neither the result nor the
        // output before the stop.
        kxt::Conversion bytewise = kxt::convert_bytewise(c.src, c.dst, c.in);
        EXPECT_EQ(bytewise.result, c.result) << "byte by byte, " << c.src << " to " << c.dst << " of " << hex(c.in);
        EXPECT_EQ(hex(bytewise.out), hex(c.out)) << "byte by byte, " << c.src << " to " << c.dst << " of " << hex(c.in);
    }
}

// A text of every kind of code, fed one byte at a time.
TEST(Gb18030, StreamingGivesWhatOneCallGives) {
    // One-, two- and four-byte codes alternate here, including the first and last four-byte codes
    // of the plane and of the characters above it, so the decoder has to find each length from the
    // bytes themselves.
    std::string gb = "a\xA1\xE8\x81\x30\x81\x30\xB0\xA1\x84\x31\xA4\x39\x90\x30\x81\x30z\xE3\x32\x9A\x35";
    kxt::Conversion whole = kxt::convert("GB18030", "UTF-8", gb);
    ASSERT_EQ(whole.result, econv_finished);
    EXPECT_EQ(hex(whole.out), hex("a\xC2\xA4\xC2\x80\xE5\x95\x8A\xEF\xBF\xBF\xF0\x90\x80\x80z\xF4\x8F\xBF\xBF"));
    kxt::Conversion bytewise = kxt::convert_bytewise("GB18030", "UTF-8", gb);
    EXPECT_EQ(bytewise.result, econv_finished);
    EXPECT_EQ(hex(bytewise.out), hex(whole.out));
    // Encoding the decoded text must give back the very same bytes, which works because each code
    // in gb is the one the encoder picks for its character.
    kxt::Conversion back = kxt::convert_bytewise("UTF-8", "GB18030", whole.out);
    EXPECT_EQ(back.result, econv_finished);
    EXPECT_EQ(hex(back.out), hex(gb));
}

TEST(Gb18030, ScriptsEncodeThroughIt) {
    // The raw string passes the escapes on to the script, which builds the characters itself.
    // U+554A takes the two bytes B0 A1 and U+10000 the four bytes 90 30 81 30, shown in decimal.
    EXPECT_EQ(kxt::inspect(kxt::eval(R"("\u554A\u{10000}".encode("GB18030").bytes)")),
              "[176, 161, 144, 48, 129, 48]");
    EXPECT_EQ(kxt::inspect(kxt::eval(R"("\xB0\xA1".force_encoding("GB18030").encode("UTF-8"))")), R"("啊")");
}

}  // namespace
