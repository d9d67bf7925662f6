// IO encodings: a file read in one encoding and handed out in another,
// Strings written converted into the file's encoding, set by mode strings,
// options and IO#set_encoding.  python3's codecs write and read the files.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kx_test.h"
#include "script_cases.h"
#include "wide_lines.h"

namespace {

// Opens files under various encodings from scripts and checks the Strings, encodings, bytes or
// errors that result. A test puts a file in dir_, by way of python_file, an ofstream or the script
// itself, and splices its path and a mode string into a script for kxt::eval. Converted reads are
// compared with the UTF-8 text that went in, writes with literal bytes through bytes_of, and line
// splitting with python3's answer. SetUp must have filled dir_ before path() gives a usable name.
class IoEncoding : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kx_io_encoding.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { (void)!system(("rm -rf " + dir_).c_str()); }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    // Writes text (given as UTF-8) to a file in the codec's encoding.
    std::string python_file(const char *name, const std::string &codec, const std::string &utf8) {
        std::string p = path(name), src = path("src.txt");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // src.txt before python3 opens it.
        std::ofstream(src) << utf8;
        // newline='' keeps python3 from translating line ends. Codec names with a fixed byte
        // order, such as utf-16-le, add no byte order mark. The name lands between single quotes,
        // so it must hold no quote itself.
        std::string cmd = "python3 -c \"import sys; open(sys.argv[2], 'wb').write(open(sys.argv[1], encoding='utf-8', "
                          "newline='').read().encode('" + codec + "'))\" " + src + " " + p;
        EXPECT_EQ(system(cmd.c_str()), 0);
        return p;
    }
    std::string bytes_of(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

TEST_F(IoEncoding, ReadsConvertedIntoTheInternalEncoding) {
    // Long enough that characters straddle the reads of the file.
    std::string text;
    // A line has 13 characters: 17 bytes in UTF-8, 13 in ISO-8859-15, 26 in UTF-16LE and 52 in
    // UTF-32BE, so the files take 39,000 to 156,000 bytes. ISO-8859-15 has the euro sign, which
    // ISO-8859-1 lacks.
    for (int i = 0; i < 3000; i++) text += "caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC\n";
    struct Case {
        const char *codec, *mode;
    } cases[] = {{"iso-8859-15", "r:ISO-8859-15:UTF-8"}, {"utf-16-le", "r:UTF-16LE:UTF-8"},
                 {"utf-32-be", "r:UTF-32BE:UTF-8"}};
    for (const Case &c : cases) {
        std::string p = python_file("in.txt", c.codec, text);
        VALUE got = kxt::eval("f = File.open('" + p + "', '" + c.mode + "'); s = f.read; f.close; s");
        EXPECT_EQ(kxt::text(got), text) << c.mode;
        EXPECT_EQ(kxt::inspect(kxt::call(got, "encoding")), "#<Encoding:UTF-8>") << c.mode;
        VALUE lines = kxt::eval("File.open('" + p + "', '" + c.mode + "') { |f| [f.gets, f.gets, f.external_encoding, "
                                "f.internal_encoding] }");
        EXPECT_EQ(kxt::inspect(lines), "[\"café naïve €\\n\", \"café naïve €\\n\", #<Encoding:" +
                                           std::string(c.mode + 2, strchr(c.mode + 2, ':')) + ">, #<Encoding:UTF-8>]")
            << c.mode;
    }
}

TEST_F(IoEncoding, WritesConvertedIntoTheFileEncoding) {
    std::string p = path("out.txt");
    kxt::eval("File.open('" + p + "', 'w:ISO-8859-1') { |f| f.write(\"caf\\u00e9\"); f.print(\"!\") }");
    EXPECT_EQ(bytes_of(p), "caf\xE9!");
    kxt::eval("File.open('" + p + "', 'w:UTF-16BE') { |f| f.write(\"a\\u3042\") }");
    // The length is passed because the first byte is zero and would end a plain C string.
    EXPECT_EQ(bytes_of(p), std::string("\0a\x30\x42", 4));
    EXPECT_RAISES(kxt::eval("File.open('" + p + "', 'w:ISO-8859-1') { |f| f.write(\"\\u3042\") }"),
                  "Encoding::UndefinedConversionError", "U+3042 from UTF-8 to ISO-8859-1");
}

TEST_F(IoEncoding, OptionsAndSetEncodingChooseTheEncodings) {
    std::string p = python_file("in.txt", "iso-8859-1", "caf\xC3\xA9\n");
    EXPECT_EQ(kxt::inspect(kxt::eval("File.open('" + p + "', 'r', encoding: 'ISO-8859-1:UTF-8') { |f| f.gets }")),
              "\"café\\n\"");
    EXPECT_EQ(kxt::inspect(kxt::eval("File.open('" + p + "', 'r', external_encoding: 'ISO-8859-1', "
                                     "internal_encoding: 'UTF-8') { |f| f.gets }")),
              "\"café\\n\"");
    EXPECT_EQ(kxt::inspect(kxt::eval("File.open('" + p + "') { |f| f.set_encoding('ISO-8859-1', 'UTF-8'); "
                                     "[f.read, f.internal_encoding] }")),
              "[\"café\\n\", #<Encoding:UTF-8>]");
    // With one encoding in the mode nothing is converted: byte 233 stays as it is, the String is
    // marked ISO-8859-1 and the internal encoding is nil.
    EXPECT_EQ(kxt::inspect(kxt::eval("File.open('" + p + "', 'r:ISO-8859-1') { |f| s = f.read; "
                                     "[s.bytes, s.encoding, f.internal_encoding] }")),
              "[[99, 97, 102, 233, 10], #<Encoding:ISO-8859-1>, nil]");
    EXPECT_RAISES(kxt::eval("File.open('" + p + "', 'r:NO-SUCH')"), "ArgumentError", "unknown encoding name - NO-SUCH");
}

TEST_F(IoEncoding, BytesThatDoNotConvertRaise) {
    std::string p = path("bad.txt");
    std::ofstream(p) << "ok\xFF\n";
    // The second encoding makes the read decode its input, and 0xFF occurs in no UTF-8 character.
    EXPECT_RAISES(kxt::eval("File.open('" + p + "', 'r:UTF-8:UTF-16LE') { |f| f.read }"),
                  "Encoding::InvalidByteSequenceError", "\"\\xFF\" on UTF-8");
}

// A file read in UTF-16 or UTF-32 splits its lines in that encoding: the
// separator (given in UTF-8 or the default) only where a character begins,
// a limit never inside a character; the longer texts span several reads.
TEST_F(IoEncoding, WideEncodingLinesAgreeWithPython) {
    auto cases = wide_lines::random_cases(20261229, false);
    std::string p = path("lines.txt");
    std::vector<std::string> expect;
    // One entry is pushed per pass, so expect.size() is the index of the case and picks its
    // reader: case 7 has 7 % 3 == 1 and uses readlines.
    for (const wide_lines::Case &c : cases) {
        std::string args = wide_lines::line_arguments(c), mode = "r:" + c.encoding;
        // Each reader once: each_line, readlines and a gets loop.
        std::string read = expect.size() % 3 == 0   ? "f.each_line" + args + " { |l| r << l }"
                           : expect.size() % 3 == 1 ? "r = f.readlines" + args
                                                    : "while (l = f.gets" + args + "); r << l; end";
        // Lines are compared as hex digits, which show the exact bytes whatever the encoding and
        // cannot contain the joining comma.
        expect.push_back(kxt::to_s(kxt::eval(
            "File.open('" + p + "', 'wb') { |f| f.write(" + wide_lines::text_expression(c) + ") }; r = []; " +
            "File.open('" + p + "', '" + mode + "') { |f| " + read + " }; " +
            "r.map { |l| l.unpack(\"H*\")[0] }.join(\",\")")));
    }
    auto got = wide_lines::python_lines(cases);
    // The loop below indexes got by the length of expect, so a shorter answer has to stop the test
    // first.
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < expect.size(); i++)
        EXPECT_EQ(expect[i], got[i]) << cases[i].encoding << " " << cases[i].kind << " " << wide_lines::hex(cases[i].text);
    kxt::eval("$lines_path = '" + path("para.txt") + "'");
    // gets('') reads paragraphs: the leading newlines are skipped, "p1" keeps two of its four, and
    // after "p2" comes nil with lineno at 2.
    kxt::check_scripts({
        {"File.open($lines_path, 'wb') { |f| f.write(\"a\\nb\\n\\u3042\\n\".encode('UTF-16LE')) }; "
         "File.open($lines_path, 'r:UTF-16LE') { |f| f.readlines.map { |l| l.encode('UTF-8') } }",
         R"(["a\n", "b\n", "あ\n"])"},
        {"File.open($lines_path, 'wb') { |f| f.write(\"\\n\\np1\\n\\n\\n\\np2\".encode('UTF-16BE')) }; "
         "File.open($lines_path, 'r:UTF-16BE') { |f| [f.gets(''), f.gets(''), f.gets(''), f.lineno].map { |l| l.is_a?(String) ? l.encode('UTF-8') : l } }",
         R"(["p1\n\n", "p2", nil, 2])"},
        // Read converted, the lines are split in the internal encoding.
        {"File.open($lines_path, 'wb') { |f| f.write(\"x\\ny\".encode('UTF-32LE')) }; "
         "File.open($lines_path, 'r:UTF-32LE:UTF-8') { |f| f.readlines }",
         R"(["x\n", "y"])"},
    });
}

}  // namespace

