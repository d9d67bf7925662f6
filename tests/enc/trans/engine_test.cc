// The transcoding engine: String#encode and Encoding::Converter as scripts
// see them, errors where they occur, streaming in small pieces, decorators
// and paths through UTF-8, and the transcoder list.
#include <fstream>
#include <sstream>

#include "python_oracle.h"
#include "transcode_test.h"

namespace {

// The result is the script value's inspect form, so expected values below are written as a script
// would print them: strings carry their own quotes and escapes, symbols their colon, and nil reads
// "nil".
std::string run(const std::string &code) { return kxt::inspect(kxt::eval(code)); }

// Each row is a whole script compared by its printed value. Rows ending in .bytes show the output
// byte by byte, which keeps wide and non-UTF-8 results readable: "a\xFFb" to UTF-16LE gives 97 0,
// then 253 255 for U+FFFD, then 98 0.
TEST(Encode, ConvertsReplacesAndEscapes) {
    struct Case {
        const char *code, *expected;
    } cases[] = {
        {R"("caf\xE9".force_encoding("ISO-8859-1").encode("UTF-8"))", R"("café")"},
        {R"("café".encode("ISO-8859-1").bytes)", "[99, 97, 102, 233]"},
        {R"("a\u3042b".encode("ISO-8859-1", undef: :replace))", R"("a?b")"},
        {R"("a\xFFb".encode("UTF-16LE", invalid: :replace).bytes)", "[97, 0, 253, 255, 98, 0]"},
        {R"("a\u3042b".encode("US-ASCII", undef: :replace, replace: "*"))", R"("a*b")"},
        {R"("\u3042<&>".encode("US-ASCII", xml: :text))", R"("&#x3042;&lt;&amp;&gt;")"},
        {R"("a\"b".encode("UTF-8", xml: :attr))", R"("\"a&quot;b\"")"},
        {R"("".encode("UTF-8", xml: :attr))", R"("\"\"")"},
        {R"("a\r\nb\rc\n".encode("UTF-8", universal_newline: true))", R"("a\nb\nc\n")"},
        {R"("a\nb".encode("UTF-8", crlf_newline: true))", R"("a\r\nb")"},
        {R"("a\nb".encode("UTF-16BE", cr_newline: true).bytes)", "[0, 97, 0, 13, 0, 98]"},
        {R"("\xE9".force_encoding("ISO-8859-1").encode("WINDOWS-1252").bytes)", "[233]"},
        {R"(s = "caf\xE9".force_encoding("ISO-8859-1"); s.encode!("UTF-8"); [s, s.encoding.to_s])",
         R"(["café", "UTF-8"])"},
        {R"("abc".encode("UTF-16LE").encoding.to_s)", R"("UTF-16LE")"},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

// invalid: and undef: :replace never raise, on paths through UTF-8 too:
// the replacement, given or the default, against python3's codecs decoding
// and encoding with errors='replace' (or a handler writing the given text).
TEST(Encode, ReplacingAgreesWithPythonCodecs) {
    // The input is held as hex digits, so the same text can go into the script through pack('H*')
    // and into python3 through bytes.fromhex.
    struct Case {
        const char *from, *to, *hex;
    } cases[] = {
        {"Shift_JIS", "UTF-16LE", "61ff62"},      {"EUC-JP", "UTF-32BE", "61ff62"},
        {"Windows-1252", "UTF-16LE", "618162"},   {"US-ASCII", "UTF-16LE", "61ff"},
        {"ISO-8859-1", "UTF-32LE", "61ff"},       {"UTF-8", "UTF-16BE", "61ff62e3"},
        {"UTF-16LE", "UTF-32BE", "00d84100"},     {"UTF-16LE", "Shift_JIS", "00d84100"},
        {"UTF-16LE", "EUC-JP", "6100423000dc"},   {"UTF-16BE", "ISO-8859-1", "00e93042"},
        {"EUC-JP", "ISO-8859-1", "8fabb1a4a2"},   {"UTF-8", "ISO-8859-1", "e38182c3a9"},
        {"UTF-32LE", "UTF-16LE", "4100000000001100"}, {"Shift_JIS", "EUC-JP", "82a0ff"},
    };
    // These two grow in step: lines[i] is the job given to python3 and expect[i] is the engine's
    // answer to the same job, so the comparison by index holds only while both are pushed
    // together.
    std::vector<std::string> lines, expect;
    for (const Case &c : cases) {
        // Every case runs twice, with the default replacement and with '*'.
        for (const char *given : {"", ", replace: '*'"}) {
            // The last field is "-" when no replacement is given, since python's split() drops
            // empty fields and the unpacking there needs exactly four.
            lines.push_back(std::string(c.from) + " " + c.to + " " + c.hex + " " + (*given ? "*" : "-"));
            // An exception inside the script comes back as its class name, which can't equal a
            // line of hex digits, so a conversion that raises shows up as an ordinary mismatch and
            // the other cases still run.
            expect.push_back(kxt::to_s(kxt::eval(std::string("begin; [\"") + c.hex + "\"].pack('H*').force_encoding('" +
                                                 c.from + "').encode('" + c.to + "', invalid: :replace, undef: :replace" +
                                                 given + ").unpack('H*')[0]; rescue => e; e.class.to_s; end")));
        }
    }
    // The 'star' handler returns the text to write and e.end, the position to resume at, and
    // serves both decoding and encoding. With 'replace', decoding yields U+FFFD, and encoding then
    // turns that into '?' where the destination lacks it.
    auto got = oracle::python(R"(
import sys, codecs
codecs.register_error('star', lambda e: ('*', e.end))
for line in open(sys.argv[1]):
    src, dst, data, given = line.split()
    errors = 'star' if given == '*' else 'replace'
    print(bytes.fromhex(data).decode(src, errors).encode(dst, errors).hex())
)", lines);
    // The loop below indexes got by the positions of expect, so a short answer from python3 has to
    // end the test here.
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < expect.size(); i++) EXPECT_EQ(expect[i], got[i]) << lines[i];
    // python has no stateless ISO-2022-JP; its path runs through EUC-JP,
    // which has no U+FFFD: there the replacement is EUC-JP's own.
    struct Fixed {
        // In the second row only 8E is replaced: the bytes 24 and 22 after it are read again as
        // "$" and a double quote, giving 63, 36 and 34 in the output units.
        const char *code, *expected;
    } fixed[] = {
        {R"("a\xFF".force_encoding("stateless-ISO-2022-JP").encode("UTF-8", invalid: :replace))", R"("a?")"},
        {R"("a\x8E\x24\x22".force_encoding("stateless-ISO-2022-JP").encode("UTF-16LE", invalid: :replace).bytes)",
         "[97, 0, 63, 0, 36, 0, 34, 0]"},
        {R"("a\xFF".force_encoding("stateless-ISO-2022-JP").encode("UTF-8", invalid: :replace, replace: "\u3042"))",
         "\"a\xE3\x81\x82\""},
        {R"("\e$B\x24\x22\xFF".force_encoding("ISO-2022-JP").encode("UTF-8", invalid: :replace))", "\"\xE3\x81\x82?\""},
    };
    for (const Fixed &c : fixed) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

// Malformed input and a character without a counterpart raise different classes, and the message
// text is checked in full, because scripts see both.
TEST(Encode, ErrorsNameTheBytesAndTheEncodings) {
    EXPECT_RAISES(kxt::eval(R"("\xFF".encode("UTF-16LE"))"), "Encoding::InvalidByteSequenceError",
                  R"("\xFF" on UTF-8)");
    // E3 opens a three-byte character, but 41 is no continuation byte. The error therefore names
    // E3 alone, and "A" is reported apart as the byte to be read again.
    EXPECT_RAISES(kxt::eval(R"("\xE3\x41".encode("UTF-16LE"))"), "Encoding::InvalidByteSequenceError",
                  R"("\xE3" followed by "A" on UTF-8)");
    // Here the input ends before anything contradicts the lead byte, so the same class is raised
    // with the "incomplete" wording and both bytes are named.
    EXPECT_RAISES(kxt::eval(R"("ab\xE3\x81".encode("UTF-16LE"))"), "Encoding::InvalidByteSequenceError",
                  R"(incomplete "\xE3\x81" on UTF-8)");
    EXPECT_RAISES(kxt::eval(R"("\u3042".encode("ISO-8859-1"))"), "Encoding::UndefinedConversionError",
                  "U+3042 from UTF-8 to ISO-8859-1");
    // The byte 81 is a complete character of a single-byte set that has no mapping for it, hence
    // undefined and not invalid.
    EXPECT_RAISES(kxt::eval(R"("\x81".force_encoding("WINDOWS-1252").encode("UTF-8"))"),
                  "Encoding::UndefinedConversionError", R"("\x81" from WINDOWS-1252 to UTF-8)");
    // The failure happens in the second step, after UTF-16LE has become UTF-8, so the message
    // gives the whole path and not only the pair that failed.
    EXPECT_RAISES(kxt::eval(R"("\u3042".encode("UTF-16LE").encode("ISO-8859-1"))"),
                  "Encoding::UndefinedConversionError",
                  "U+3042 to ISO-8859-1 in conversion from UTF-16LE to UTF-8 to ISO-8859-1");
    EXPECT_RAISES(kxt::eval(R"(Encoding::Converter.new("UTF-8", "FOO"))"), "Encoding::ConverterNotFoundError",
                  "code converter not found (UTF-8 to FOO)");
    // The parts of the message are also available from the exception object; error_char comes back
    // as a string tagged with the encoding the failing step reads.
    struct Accessor {
        const char *code, *expected;
    } accessors[] = {
        {R"(begin; "a\xE3\x41".encode("UTF-16LE"); rescue => e;
              [e.error_bytes, e.readagain_bytes, e.incomplete_input?, e.source_encoding_name,
               e.destination_encoding_name, e.source_encoding.to_s]; end)",
         R"(["\xE3", "A", false, "UTF-8", "UTF-16LE", "UTF-8"])"},
        {R"(begin; "x\u3042".encode("ISO-8859-1"); rescue => e; [e.error_char, e.error_char.encoding.to_s]; end)",
         R"(["あ", "UTF-8"])"},
    };
    for (const Accessor &a : accessors) EXPECT_EQ(run(a.code), a.expected) << a.code;
}

// primitive_convert reports errors as a symbol instead of raising. It removes what it consumed
// from src and appends to dst, so a second call with the same two strings carries on after the bad
// byte.
TEST(Converter, PrimitiveConvertStopsAtTheErrorWithTheRestLeft) {
    // Array elements are evaluated from left to right, so src.dup and the first dst.bytes record
    // the state between the two calls; without the dup, the later call would change the string
    // already placed in the array.
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "UTF-16LE"); src = "ab\xFFcd"; dst = "";
                     [c.primitive_convert(src, dst), dst.bytes, src.dup, c.primitive_errinfo,
                      c.primitive_convert(src, dst), dst.bytes])"),
              R"([:invalid_byte_sequence, [97, 0, 98, 0], "cd", [:invalid_byte_sequence, "UTF-8", "UTF-16LE", )"
              R"("\xFF", ""], :finished, [97, 0, 98, 0, 99, 0, 100, 0]])");
    // The symbol alone carries no details; last_error supplies the exception object for the stop
    // without raising it.
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "ISO-8859-1"); s = "\u3042"; d = "";
                     [c.primitive_convert(s, d), c.last_error.class])"),
              "[:undefined_conversion, Encoding::UndefinedConversionError]");
    // A converter made to replace goes on past the error by itself.
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "ISO-8859-1", undef: :replace); s = "a\u3042b"; d = "";
                     [c.primitive_convert(s, d), d,
                      Encoding::Converter.new("UTF-8", "ISO-8859-1", undef: :replace).convert("\u3044")])"),
              R"([:finished, "a?b", "?"])");
    // The limit of 2 bytes is used up by "a", which is 0 97 in UTF-16BE, so "bc" stays in the
    // source string.
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "UTF-16BE"); s = "abc"; d = "";
                     [c.primitive_convert(s, d, nil, 2), d.bytes, s])"),
              R"([:destination_buffer_full, [0, 97], "bc"])");
    // The converter keeps the lone E3 from the first call and joins it with 81 82 from the second:
    // U+3042 comes out as 66 48 (42 30 in hex). By then nothing is pending, so finish returns an
    // empty string.
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "UTF-16LE");
                     [c.convert("a\xE3").bytes, c.convert("\x81\x82b").bytes, c.finish])"),
              R"([[97, 0], [66, 48, 98, 0], ""])");
}

// Output of a whole conversion done in one call, and done a byte of input
// and a byte of output at a time, must be the same.
TEST(Converter, OneByteAtATimeGivesWhatOneCallGives) {
    // The UTF-16LE text contains zero bytes, so it is built with an explicit length of 12 (six
    // units of two bytes); from a plain literal it would end after the "c".
    struct Case {
        const char *src, *dst;
        int flags;
        std::string text;
    } cases[] = {
        {"UTF-16LE", "ISO-8859-1", 0, std::string("c\0a\0f\0\xE9\0\r\0\n\0", 12)},
        {"UTF-8", "UTF-16", KX_ECONV_UNIVERSAL_NEWLINE_DECORATOR, "a\r\nb\r\rc\xF0\x9F\x98\x80"},
        {"UTF-8", "US-ASCII", KX_ECONV_XML_ATTR_CONTENT_DECORATOR | KX_ECONV_XML_ATTR_QUOTE_DECORATOR,
         "a\"<b>&c"},
        {"ISO-8859-5", "UTF-32BE", KX_ECONV_CRLF_NEWLINE_DECORATOR, "\xB0\xB1\n\xEF"},
    };
    for (const Case &c : cases) {
        kxt::Conversion whole = kxt::convert(c.src, c.dst, c.text, c.flags);
        // Unless the whole conversion finished, its output would be no yardstick for the pieces.
        ASSERT_EQ(whole.result, econv_finished) << c.src << " to " << c.dst;
        kxt::Conversion pieces = kxt::convert_bytewise(c.src, c.dst, c.text, c.flags);
        EXPECT_EQ(pieces.result, econv_finished) << c.src << " to " << c.dst;
        EXPECT_EQ(pieces.out, whole.out) << c.src << " to " << c.dst;
    }
}

// A decorator works on ASCII-compatible bytes, so in these paths it sits where the text is UTF-8:
// after the step out of ISO-8859-1 or UTF-16BE, and before the step to the destination.
TEST(Converter, PathsAndDecorators) {
    EXPECT_EQ(run(R"(Encoding::Converter.new("ISO-8859-1", "UTF-16LE", universal_newline: true).convpath)"),
              "[[#<Encoding:ISO-8859-1>, #<Encoding:UTF-8>], \"universal_newline\", "
              "[#<Encoding:UTF-8>, #<Encoding:UTF-16LE>]]");
    EXPECT_EQ(run(R"(Encoding::Converter.search_convpath("UTF-16BE", "ISO-8859-1", xml: :text))"),
              "[[#<Encoding:UTF-16BE>, #<Encoding:UTF-8>], \"xml_text_escape\", "
              "[#<Encoding:UTF-8>, #<Encoding:ISO-8859-1>]]");
    // UTF-8 is ASCII-compatible already, so there is no other encoding to name and the answer is
    // nil.
    EXPECT_EQ(run(R"([Encoding::Converter.asciicompat_encoding("UTF-16BE"),
                      Encoding::Converter.asciicompat_encoding("UTF-8")])"),
              "[#<Encoding:UTF-8>, nil]");
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "ISO-8859-1"); c.replacement = "!";
                     [c.replacement, Encoding::Converter::INVALID_REPLACE, Encoding::Converter::PARTIAL_INPUT])"),
              R"(["!", 2, 131072])");
    // Inserted text is converted to the destination encoding and comes out ahead of the next
    // converted text: "x" as 0 120, then "y" as 0 121.
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "UTF-16BE"); c.insert_output("x");
                     c.convert("y").bytes)"),
              "[0, 120, 0, 121]");
    // The inserted string is read in its own encoding, UTF-16LE here, not in the converter's
    // source encoding.
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("ISO-8859-1", "UTF-8"); c.insert_output("hi".encode("UTF-16LE"));
                     c.convert("!"))"),
              R"("hi!")");
    EXPECT_RAISES(kxt::eval(R"(Encoding::Converter.new("UTF-8", "ISO-8859-1").insert_output("\u3042"))"),
                  "Encoding::UndefinedConversionError", "U+3042 from UTF-8 to ISO-8859-1");
}

// The conversion from src to dst in one call with all the input, written
// into an output buffer of `slice` bytes at a time.
kxt::Conversion convert_in_slices(const char *src, const char *dst, const std::string &bytes, size_t slice) {
    kx_econv_t *ec = kx_econv_open(src, dst, 0);
    // Starting from "buffer full" lets the loop run its first round; any other result ends it,
    // errors included.
    kxt::Conversion c{econv_destination_buffer_full, "", "", ""};
    auto sp = reinterpret_cast<const unsigned char *>(bytes.data()), se = sp + bytes.size();
    std::string buf(slice, '\0');
    while (c.result == econv_destination_buffer_full) {
        auto start = reinterpret_cast<unsigned char *>(&buf[0]), dp = start;
        // sp moves on with each call, so every round continues where the last one stopped, while
        // the output pointer starts again at the head of the buffer. Flags of 0 mean that se is
        // the true end of the input.
        c.result = kx_econv_convert(ec, &sp, se, &dp, start + slice, 0);
        // Only the bytes written in this round are taken; the rest of buf may still hold those of
        // an earlier round.
        c.out.append(buf, 0, (size_t)(dp - start));
    }
    kx_econv_close(ec);
    return c;
}

// Long texts: most characters are walked in a loop of their own, any other
// by the general walk, and String#encode writes into room sized up front.
// Output past that room or filling it, errors after a long run, input and
// output in pieces of every size must all give what python3's codecs give.
TEST(Encode, LongTextsAcrossTheCommonWalkAndThePresizedRoom) {
    // The rows grow or fail late in a long text. In the third, 5000 kana make 10000 bytes of
    // UTF-16LE, and U+FFFD and "b" add two each, hence 10004.
    struct Case {
        const char *code, *expected;
    } cases[] = {
        {R"(("&" * 50000).encode("UTF-8", xml: :text) == "&amp;" * 50000)", "true"},
        {R"(("a" * 50000 + "\u3042").encode("UTF-32BE").bytes == ("\0\0\0a" * 50000 + "\0\0\x30\x42").bytes)",
         "true"},
        {R"(("\u3042" * 5000 + "\xFFb").encode("UTF-16LE", invalid: :replace).bytesize)", "10004"},
        {R"(begin; ("\u3042" * 5000 + "\xE3\x41").encode("Shift_JIS"); rescue => e;
              [e.class, e.error_bytes, e.readagain_bytes]; end)",
         R"([Encoding::InvalidByteSequenceError, "\xE3", "A"])"},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
    EXPECT_RAISES(kxt::eval(R"(("\u3042" * 5000 + "\xE3\x81").encode("UTF-16LE"))"),
                  "Encoding::InvalidByteSequenceError", R"(incomplete "\xE3\x81" on UTF-8)");

    // EUC-JP of ASCII letters, half-width kana, hiragana and level-1 kanji.
    std::string euc;
    // A fixed seed gives the same text on every run. The unsigned arithmetic wraps, and the low
    // eight bits are dropped because those of such a generator repeat after short cycles.
    unsigned seed = 12345;
    while (euc.size() < 40000) {
        seed = seed * 1103515245u + 12345u;
        unsigned r = seed >> 8;
        // The remainder by 4 picks the kind of character and the higher part of r picks one within
        // it. The ranges stay inside assigned codes: kana 8E A1 to 8E DF, hiragana A4 A1 to A4 F3,
        // kanji rows B0 to CE with trail bytes A1 to FE. An unassigned code would make python3's
        // strict decoding fail.
        switch (r % 4) {
        case 0: euc += (char)('a' + r / 4 % 26); break;
        case 1: euc += {'\x8E', (char)(0xA1 + r / 4 % 63)}; break;
        case 2: euc += {'\xA4', (char)(0xA1 + r / 4 % 83)}; break;
        default: euc += {(char)(0xB0 + r / 4 % 31), (char)(0xA1 + r / 128 % 94)}; break;
        }
    }
    auto lines = oracle::python("import sys\n"
                                "t = bytes.fromhex(open(sys.argv[1]).read().strip()).decode('euc_jp')\n"
                                "print(t.encode('utf-8').hex())\nprint(t.encode('shift_jis').hex())\n"
                                "print(t.encode('utf-16-le').hex())\n",
                                {kxt::hex(euc)});
    ASSERT_EQ(lines.size(), 3u) << "python3 failed";
    const std::string utf8 = kxt::unhex(lines[0]), sjis = kxt::unhex(lines[1]), utf16 = kxt::unhex(lines[2]);
    // The members in and out refer to the strings above, and each of utf8 and utf16 serves as
    // input of one pair and as expected output or source of another comparison without being
    // copied.
    struct Pair {
        const char *src, *dst;
        const std::string &in, &out;
        std::string bad;  // a unit that is invalid wherever it comes
    } pairs[] = {{"EUC-JP", "UTF-8", euc, utf8, "\xFF"},
                 {"UTF-8", "Shift_JIS", utf8, sjis, "\xFF"},
                 {"UTF-16LE", "UTF-8", utf16, utf8, std::string("\x00\xDC", 2)}};
    for (const Pair &p : pairs) {
        VALUE str = kx_enc_str_new(p.in.data(), (long)p.in.size(), kx_enc_find(p.src));
        // Comparing inside EXPECT_TRUE keeps a failure down to the names of the pair, where
        // EXPECT_EQ would print tens of thousands of bytes.
        EXPECT_TRUE(kxt::text(kxt::call(str, "encode", {kx_str_new_cstr(p.dst)})) == p.out) << p.src << " to " << p.dst;
        kxt::Conversion bytewise = kxt::convert_bytewise(p.src, p.dst, p.in);
        EXPECT_EQ(bytewise.result, econv_finished);
        EXPECT_TRUE(bytewise.out == p.out) << p.src << " to " << p.dst << " byte by byte";
        // A slice of 2 is shorter than a three-byte UTF-8 character, so its bytes have to be
        // spread over two rounds; the odd sizes also split two-byte characters at the end of a
        // buffer.
        for (size_t slice : {2, 3, 5, 259, 260, 261, 4095, 4097}) {
            kxt::Conversion sliced = convert_in_slices(p.src, p.dst, p.in, slice);
            EXPECT_EQ(sliced.result, econv_finished) << slice;
            EXPECT_TRUE(sliced.out == p.out) << p.src << " to " << p.dst << " in slices of " << slice;
        }
        // A bad byte after each length of a run stops the walk there.
        for (size_t at : {(size_t)2, (size_t)258, p.in.size() / 4 * 2, p.in.size() - 2}) {
            // Each cut is an even offset (size / 4 * 2 turns 40001 into 20000), so UTF-16LE is
            // never cut inside a unit. In the other two encodings a cut may fall inside a
            // character, and FF is invalid there as well.
            std::string bad = p.in.substr(0, at) + p.bad;
            kxt::Conversion got = kxt::convert(p.src, p.dst, bad);
            EXPECT_EQ(got.result, econv_invalid_byte_sequence) << at;
            // What was written before the error has to be a prefix of the full expected output.
            EXPECT_TRUE(p.out.compare(0, got.out.size(), got.out) == 0) << p.src << " to " << p.dst << " at " << at;
        }
    }
}

// Every pair the transcoder list declares for a module built here converts.
TEST(Convlist, EveryDeclaredPairOfTheBuiltModulesHasAConverter) {
    // The build supplies the path of the list. If it can't be opened, no line is read and the
    // count at the end fails.
    std::ifstream list(CONVLIST_PAIRS);
    std::string line;
    int declared = 0, checked = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string src, dst, lib;
        // Fields are separated by tabs. A line that begins with a tab has an empty source, which
        // marks a decorator instead of a pair of encodings.
        std::getline(fields, src, '\t');
        std::getline(fields, dst, '\t');
        std::getline(fields, lib, '\t');
        declared++;
        // Lines of other modules count as declared but are not opened.
        if (lib != "monocode" && lib != "widechars" && lib != "escape" && lib != "newline") continue;
        checked++;
        int flags = 0;
        if (src.empty()) {
            const char *names[] = {"universal_newline", "crlf_newline", "cr_newline", "xml_text_escape",
                                   "xml_attr_content_escape", "xml_attr_quote"};
            int values[] = {KX_ECONV_UNIVERSAL_NEWLINE_DECORATOR, KX_ECONV_CRLF_NEWLINE_DECORATOR,
                            KX_ECONV_CR_NEWLINE_DECORATOR, KX_ECONV_XML_TEXT_DECORATOR,
                            KX_ECONV_XML_ATTR_CONTENT_DECORATOR, KX_ECONV_XML_ATTR_QUOTE_DECORATOR};
            // names and values are matched by index, so an entry added to one needs its partner at
            // the same place in the other, and the bound of 6 raised.
            for (int i = 0; i < 6; i++)
                if (dst == names[i]) flags = values[i];
            if (!flags) continue;  // amp_escape has no flag of its own
        }
        // A decorator is opened with both names empty and is chosen by its flag alone; an ordinary
        // pair is opened with flags 0.
        kx_econv_t *ec = kx_econv_open(src.c_str(), src.empty() ? "" : dst.c_str(), flags);
        // A failed pair is reported without ending the test, so one run names every pair that has
        // no converter; the null check below keeps close from being called for those.
        EXPECT_NE(ec, nullptr) << src << " > " << dst;
        if (ec) kx_econv_close(ec);
    }
    // The total is exact, so adding or removing a line of the list means changing this number too.
    EXPECT_EQ(declared, 193);
    // This lower bound catches a list whose module names no longer match the four above: the loop
    // would then skip every line and report nothing.
    EXPECT_GT(checked, 100);
}

}  // namespace
