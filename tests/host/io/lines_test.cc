// Reading lines: readlines, gets and each_line, by a separator of one byte
// in UTF-8, binary and single-byte text (read straight off the buffer)
// and with a limit or in a multi-byte encoding (read through the general
// path), against python3 splitting the same bytes.  The files put line
// ends on and around the read buffer's edges.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "python_oracle.h"
#include "kx_test.h"
#include "script_cases.h"

namespace {

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Contents of each file; the read buffer holds 8192 bytes.
std::vector<std::string> contents() {
    std::vector<std::string> files = {"", "abc", "a\nb", "one\r\ntwo\r\n\r\nthree", "\n\n\n"};
    files.push_back(std::string(8191, 'x').append("\nyyyyy\n"));
    files.push_back(std::string(8192, 'x').append("\n"));
    files.push_back(std::string(8190, 'x').append("\n").append(30000, 'z'));
    files.push_back(repeat(std::string(99, 'a').append("\n"), 90).append("tail"));
    files.push_back(std::string("q").append(repeat(repeat("\xC3\xA9t\xC3\xA9 w\xC3\xB6rd ", 15).append("l\r\n"), 45)));
    return files;
}

struct Files {
    std::vector<std::string> paths;
    Files() {
        int i = 0;
        for (const std::string &c : contents()) {
            paths.push_back(kxt::temp_path("lines" + std::to_string(i++)));
            std::ofstream(paths.back(), std::ios::binary) << c;
        }
    }
    ~Files() {
        for (const std::string &p : paths) std::remove(p.c_str());
    }
};

// The byte sizes of path's lines by sep through each reader, one text per
// reader, and whether the lines rejoin into the file's bytes, share one
// encoding and were counted by lineno.
std::vector<std::string> ours(const std::string &path, const std::string &mode, const std::string &sep) {
    std::string p = "'" + path + "'", s = kxt::inspect(kxt::str(sep));
    std::string program =
        "sizes = ->(a) { a.map(&:bytesize).join(',') }\n"
        "m = '" + mode + "'\n"
        "fast = File.open(" + p + ", m) { |f| [f.readlines(" + s + "), f.lineno] }\n"
        "plain = File.open(" + p + ", m) { |f| f.readlines(" + s + ", 1 << 40) }\n"
        "got = File.open(" + p + ", m) { |f| a = []; while (l = f.gets(" + s + ")); a << l; end; a }\n"
        "each = []; File.open(" + p + ", m) { |f| f.each_line(" + s + ") { |l| each << l } }\n"
        "[sizes[fast[0]], sizes[plain], sizes[got], sizes[each],\n"
        " fast[0].join.force_encoding('ASCII-8BIT') == File.binread(" + p + "),\n"
        " (fast[0] + plain + got + each).map(&:encoding).uniq.size <= 1, fast[1] == fast[0].size,\n"
        " fast[0] == plain && plain == got && got == each].map(&:to_s)";
    VALUE got = kxt::eval(program);
    std::vector<std::string> out;
    for (long i = 0; i < KARRAY_LEN(got); ++i) out.push_back(kxt::text(KARRAY_PTR(got)[i]));
    return out;
}

TEST(IoLines, OneByteSeparatorsMatchTheGeneralPathAndPython) {
    Files files;
    const std::vector<std::string> seps = {"\n", "\r", "l"};
    std::vector<std::string> input;
    for (const std::string &p : files.paths)
        for (const std::string &sep : seps) input.push_back(std::to_string(static_cast<int>(sep[0])) + " " + p);
    std::vector<std::string> theirs = oracle::python(R"(
import sys
for line in open(sys.argv[1]):
    sep, path = line.split(' ', 1)
    data, sep, sizes, i = open(path.rstrip('\n'), 'rb').read(), bytes([int(sep)]), [], 0
    while i < len(data):
        j = data.find(sep, i)
        j = len(data) if j < 0 else j + 1
        sizes.append(str(j - i))
        i = j
    print(','.join(sizes))
)", input);
    ASSERT_EQ(theirs.size(), input.size());
    for (const char *mode : {"r", "rb", "r:ISO-8859-1", "r:EUC-JP", "r:ISO-8859-1:UTF-8"}) {
        size_t k = 0;
        for (const std::string &p : files.paths) {
            for (const std::string &sep : seps) {
                std::vector<std::string> got = ours(p, mode, sep);
                std::string where = std::string(mode) + " " + p + " sep " + std::to_string(sep[0]);
                ASSERT_EQ(got.size(), 8u);
                // Converted text has other sizes than the file's bytes.
                bool converted = std::string(mode).find(":UTF-8") != std::string::npos;
                for (int r = 0; r < 4 && !converted; ++r) EXPECT_EQ(got[r], theirs[k]) << where << " reader " << r;
                if (!converted) {
                    EXPECT_EQ(got[4], "true") << where;
                }
                for (int r = 5; r < 8; ++r) EXPECT_EQ(got[r], "true") << where << " check " << r;
                ++k;
            }
        }
    }
}

// A loop over lines with limit 0 would take empty lines for ever: it is
// refused, while gets with limit 0 answers an empty line.
TEST(IoLines, LoopsRefuseALimitOfZero) {
    Files files;
    std::string p = "'" + files.paths[2] + "'";
    std::string readlines = "File.open(" + p + ") { |f| f.readlines(0) }",
                each_line = "File.open(" + p + ") { |f| f.each_line(\"\\n\", 0) {} }",
                foreach = "IO.foreach(" + p + ", 0) {}", whole = "IO.readlines(" + p + ", \"b\", 0)",
                gets = "File.open(" + p + ") { |f| [f.gets(0), f.lineno, f.gets] }";
    kxt::check_scripts_in_child({
        {readlines.c_str(), "ArgumentError: invalid limit: 0 for readlines"},
        {each_line.c_str(), "ArgumentError: invalid limit: 0 for each_line"},
        {foreach.c_str(), "ArgumentError: invalid limit: 0 for foreach"},
        {whole.c_str(), "ArgumentError: invalid limit: 0 for readlines"},
        {gets.c_str(), "[\"\", 0, \"a\\n\"]"},
    });
}

}  // namespace
