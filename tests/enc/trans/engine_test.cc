// The transcoding engine: String#encode and Encoding::Converter as scripts
// see them, errors where they occur, streaming in small pieces, decorators
// and paths through UTF-8, and the transcoder list.
#include <fstream>
#include <sstream>

#include "transcode_test.h"

namespace {

std::string run(const std::string &code) { return kxt::inspect(kxt::eval(code)); }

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

TEST(Encode, ErrorsNameTheBytesAndTheEncodings) {
    EXPECT_RAISES(kxt::eval(R"("\xFF".encode("UTF-16LE"))"), "Encoding::InvalidByteSequenceError",
                  R"("\xFF" on UTF-8)");
    EXPECT_RAISES(kxt::eval(R"("\xE3\x41".encode("UTF-16LE"))"), "Encoding::InvalidByteSequenceError",
                  R"("\xE3" followed by "A" on UTF-8)");
    EXPECT_RAISES(kxt::eval(R"("ab\xE3\x81".encode("UTF-16LE"))"), "Encoding::InvalidByteSequenceError",
                  R"(incomplete "\xE3\x81" on UTF-8)");
    EXPECT_RAISES(kxt::eval(R"("\u3042".encode("ISO-8859-1"))"), "Encoding::UndefinedConversionError",
                  "U+3042 from UTF-8 to ISO-8859-1");
    EXPECT_RAISES(kxt::eval(R"("\x81".force_encoding("WINDOWS-1252").encode("UTF-8"))"),
                  "Encoding::UndefinedConversionError", R"("\x81" from WINDOWS-1252 to UTF-8)");
    EXPECT_RAISES(kxt::eval(R"("\u3042".encode("UTF-16LE").encode("ISO-8859-1"))"),
                  "Encoding::UndefinedConversionError",
                  "U+3042 to ISO-8859-1 in conversion from UTF-16LE to UTF-8 to ISO-8859-1");
    EXPECT_RAISES(kxt::eval(R"(Encoding::Converter.new("UTF-8", "FOO"))"), "Encoding::ConverterNotFoundError",
                  "code converter not found (UTF-8 to FOO)");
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

TEST(Converter, PrimitiveConvertStopsAtTheErrorWithTheRestLeft) {
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "UTF-16LE"); src = "ab\xFFcd"; dst = "";
                     [c.primitive_convert(src, dst), dst.bytes, src.dup, c.primitive_errinfo,
                      c.primitive_convert(src, dst), dst.bytes])"),
              R"([:invalid_byte_sequence, [97, 0, 98, 0], "cd", [:invalid_byte_sequence, "UTF-8", "UTF-16LE", )"
              R"("\xFF", ""], :finished, [97, 0, 98, 0, 99, 0, 100, 0]])");
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "ISO-8859-1"); s = "\u3042"; d = "";
                     [c.primitive_convert(s, d), c.last_error.class])"),
              "[:undefined_conversion, Encoding::UndefinedConversionError]");
    // A converter made to replace goes on past the error by itself.
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "ISO-8859-1", undef: :replace); s = "a\u3042b"; d = "";
                     [c.primitive_convert(s, d), d,
                      Encoding::Converter.new("UTF-8", "ISO-8859-1", undef: :replace).convert("\u3044")])"),
              R"([:finished, "a?b", "?"])");
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "UTF-16BE"); s = "abc"; d = "";
                     [c.primitive_convert(s, d, nil, 2), d.bytes, s])"),
              R"([:destination_buffer_full, [0, 97], "bc"])");
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "UTF-16LE");
                     [c.convert("a\xE3").bytes, c.convert("\x81\x82b").bytes, c.finish])"),
              R"([[97, 0], [66, 48, 98, 0], ""])");
}

// Output of a whole conversion done in one call, and done a byte of input
// and a byte of output at a time, must be the same.
TEST(Converter, OneByteAtATimeGivesWhatOneCallGives) {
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
        ASSERT_EQ(whole.result, econv_finished) << c.src << " to " << c.dst;
        kxt::Conversion pieces = kxt::convert_bytewise(c.src, c.dst, c.text, c.flags);
        EXPECT_EQ(pieces.result, econv_finished) << c.src << " to " << c.dst;
        EXPECT_EQ(pieces.out, whole.out) << c.src << " to " << c.dst;
    }
}

TEST(Converter, PathsAndDecorators) {
    EXPECT_EQ(run(R"(Encoding::Converter.new("ISO-8859-1", "UTF-16LE", universal_newline: true).convpath)"),
              "[[#<Encoding:ISO-8859-1>, #<Encoding:UTF-8>], \"universal_newline\", "
              "[#<Encoding:UTF-8>, #<Encoding:UTF-16LE>]]");
    EXPECT_EQ(run(R"(Encoding::Converter.search_convpath("UTF-16BE", "ISO-8859-1", xml: :text))"),
              "[[#<Encoding:UTF-16BE>, #<Encoding:UTF-8>], \"xml_text_escape\", "
              "[#<Encoding:UTF-8>, #<Encoding:ISO-8859-1>]]");
    EXPECT_EQ(run(R"([Encoding::Converter.asciicompat_encoding("UTF-16BE"),
                      Encoding::Converter.asciicompat_encoding("UTF-8")])"),
              "[#<Encoding:UTF-8>, nil]");
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "ISO-8859-1"); c.replacement = "!";
                     [c.replacement, Encoding::Converter::INVALID_REPLACE, Encoding::Converter::PARTIAL_INPUT])"),
              R"(["!", 2, 131072])");
    EXPECT_EQ(run(R"(c = Encoding::Converter.new("UTF-8", "UTF-16BE"); c.insert_output("x");
                     c.convert("y").bytes)"),
              "[0, 120, 0, 121]");
}

// Every pair the transcoder list declares for a module built here converts.
TEST(Convlist, EveryDeclaredPairOfTheBuiltModulesHasAConverter) {
    std::ifstream list(CONVLIST_PAIRS);
    std::string line;
    int declared = 0, checked = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string src, dst, lib;
        std::getline(fields, src, '\t');
        std::getline(fields, dst, '\t');
        std::getline(fields, lib, '\t');
        declared++;
        if (lib != "monocode" && lib != "widechars" && lib != "escape" && lib != "newline") continue;
        checked++;
        int flags = 0;
        if (src.empty()) {
            const char *names[] = {"universal_newline", "crlf_newline", "cr_newline", "xml_text_escape",
                                   "xml_attr_content_escape", "xml_attr_quote"};
            int values[] = {KX_ECONV_UNIVERSAL_NEWLINE_DECORATOR, KX_ECONV_CRLF_NEWLINE_DECORATOR,
                            KX_ECONV_CR_NEWLINE_DECORATOR, KX_ECONV_XML_TEXT_DECORATOR,
                            KX_ECONV_XML_ATTR_CONTENT_DECORATOR, KX_ECONV_XML_ATTR_QUOTE_DECORATOR};
            for (int i = 0; i < 6; i++)
                if (dst == names[i]) flags = values[i];
            if (!flags) continue;  // amp_escape has no flag of its own
        }
        kx_econv_t *ec = kx_econv_open(src.c_str(), src.empty() ? "" : dst.c_str(), flags);
        EXPECT_NE(ec, nullptr) << src << " > " << dst;
        if (ec) kx_econv_close(ec);
    }
    EXPECT_EQ(declared, 193);
    EXPECT_GT(checked, 100);
}

}  // namespace
