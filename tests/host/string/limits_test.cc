// Strings and packed records at the word's limits: a result's size is
// computed, with overflow checks, before anything is allocated or filled,
// so a huge width or count fails at once with a clean error.  Cases are
// script text and the inspect text of the value, or the "Class: message"
// of what it raises.
#include <string>
#include <vector>

#include "script_cases.h"
#include "python_oracle.h"

// A request the allocator cannot meet comes back as a null pointer, as it
// does without the address checker, so the host raises NoMemoryError.  The
// cases that expect it ask for more than a 47-bit address space holds,
// which fails whatever the machine's memory and overcommit policy.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using kxt::check_scripts;
using kxt::check_scripts_in_child;

TEST(StringLimits, JustificationSizesItsResultFirst) {
    check_scripts({
        {"'é'.ljust(2**62, 'é')", "ArgumentError: argument too big"},
        {"'é'.rjust(2**62, 'é')", "ArgumentError: argument too big"},
        {"'é'.center(2**62, 'é')", "ArgumentError: argument too big"},
        {"'ab'.ljust(2**63 - 1, 'xyz')", "NoMemoryError: failed to allocate memory"},
        {"'a'.ljust(2**48)", "NoMemoryError: failed to allocate memory"},
        {"'a'.center(2**48, 'xy')", "NoMemoryError: failed to allocate memory"},
        {"'a'.ljust(3, '')", "ArgumentError: zero width padding"},
        {"'abc'.ljust(-2**63)", "\"abc\""},
        {"'abc'.rjust(2)", "\"abc\""},
        {"'a'.ljust(2**20).size", "1048576"},
    });
}

// Padding cut from a repeated pad, checked against python3's slicing of
// the repeated text.
TEST(StringLimits, JustificationMatchesPython) {
    struct Just {
        const char *method, *text;
        long width;
        const char *pad;
    };
    const std::vector<Just> cases = {
        {"ljust", "ab", 7, "xy"},     {"rjust", "ab", 7, "xyz"},    {"center", "ab", 9, "éü"},
        {"center", "é", 4, " "},      {"center", "abc", 6, "12"},   {"rjust", "", 5, "ab"},
        {"ljust", "x", 1, "ab"},      {"center", "ü", 10, "abc"},   {"rjust", "é", 70000, "αβγ"},
        {"ljust", "ab", 65539, "x"},  {"center", "ab", 131073, "éa"},
    };
    std::vector<std::string> lines;
    for (const Just &c : cases)
        lines.push_back(std::string(c.method) + "\t" + c.text + "\t" + std::to_string(c.width) + "\t" + c.pad);
    const char *program = R"(
import sys
def fill(pad, n):
    return (pad * (n // len(pad) + 1))[:n]
for line in open(sys.argv[1], encoding='utf-8').read().splitlines():
    method, text, width, pad = line.split('\t')
    total = max(0, int(width) - len(text))
    left = total if method == 'rjust' else total // 2 if method == 'center' else 0
    sys.stdout.buffer.write((fill(pad, left) + text + fill(pad, total - left)).encode('utf-8').hex().encode() + b'\n')
)";
    std::vector<std::string> want = oracle::run_script(oracle::kPython3, program, lines);
    ASSERT_EQ(want.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const Just &c = cases[i];
        std::string code = std::string("'") + c.text + "'." + c.method + "(" + std::to_string(c.width) + ", '" +
                           c.pad + "').unpack('H*')[0]";
        EXPECT_EQ(kxt::text(kxt::eval(code)), want[i]) << code;
    }
}

TEST(StringLimits, RepetitionSizesItsResultFirst) {
    check_scripts({
        {"'ab' * 2**62", "ArgumentError: argument too big"},
        {"'a' * 2**48", "NoMemoryError: failed to allocate memory"},
        {"'ab' * 0", "\"\""},
        {"'ab' * -1", "ArgumentError: negative argument"},
        {"'abc' * 3", "\"abcabcabc\""},
        {"s = 'xyz' * 1001; [s.size, s[0, 4], s[-4, 4], s.split('y').size]", "[3003, \"xyzx\", \"zxyz\", 1002]"},
    });
    check_scripts_in_child({
        {"'' * 2**62", "\"\""},
        {"('' * 2**62).ljust(2)", "\"  \""},
    });
}

TEST(StringLimits, PackCountsFailBeforeFilling) {
    check_scripts({
        {"['a'].pack('a999999999999999')", "NoMemoryError: failed to allocate memory"},
        {"['a'].pack('A999999999999999')", "NoMemoryError: failed to allocate memory"},
        {"['a'].pack('Z999999999999999')", "NoMemoryError: failed to allocate memory"},
        {"['a'].pack('x999999999999999')", "NoMemoryError: failed to allocate memory"},
        {"['a'].pack('H999999999999999')", "NoMemoryError: failed to allocate memory"},
        {"['a'].pack('a99999999999999999999')", "RangeError: pack length too big"},
        {"[1].pack('C99999999999999')", "ArgumentError: too few arguments"},
        {"['ab'].pack('a5')", "\"ab\\x00\\x00\\x00\""},
        {"['ab', 'c'].pack('A4x2Z*')", "\"ab  \\x00\\x00c\\x00\""},
        {"['414'].pack('H3')", "\"A@\""},
        {"(['ab'].pack('A100000')).size", "100000"},
    });
}

TEST(StringLimits, UnpackCountsBeyondTheData) {
    check_scripts({
        {"'ab'.unpack('C4')", "[97, 98, nil, nil]"},
        {"'abc'.unpack('n2')", "[24930, nil]"},
        {"'abcd'.unpack('a2a99999999999999')", "[\"ab\", \"cd\"]"},
        {"'ab'.unpack('H99999999999999')", "[\"6162\"]"},
        {"'ab'.unpack('U99999999999999')", "[97, 98]"},
        {"'ab'.unpack('x99999999999999')", "ArgumentError: x outside of string"},
        {"'a'.unpack('C99999999999999')", "NoMemoryError: failed to allocate memory"},
        {"'a'.unpack('C1152921504606846976')", "ArgumentError: array size too big"},
        {"'a'.unpack('C99999999999999999999')", "RangeError: pack length too big"},
    });
}

TEST(StringLimits, IndexArithmeticNeverOverflows) {
    check_scripts({
        {"'abc'[1, 2**63 - 1]", "\"bc\""},
        {"'abc'[-2**63, 1]", "nil"},
        {"'abc'[2**63 - 1, 2**63 - 1]", "nil"},
        {"'abc'[1..2**63 - 1]", "\"bc\""},
        {"s = 'abc'; s[1, 2**63 - 1] = 'X'; s", "\"aX\""},
        {"s = 'abc'; s[0..2**63 - 1] = 'Y'; s", "\"Y\""},
        {"s = 'abc'; s[-2**63, 1] = 'x'", "IndexError: index -9223372036854775808 out of string"},
        {"s = 'abc'; s[2**63 - 1] = 'x'", "IndexError: index 9223372036854775807 out of string"},
        {"'abc'.byteslice(1, 2**63 - 1)", "\"bc\""},
        {"'abc'.byteslice(2**63 - 1, 2)", "nil"},
        {"'abc'.byteslice(-2**63, 2)", "nil"},
    });
}

TEST(StringLimits, FormatWidths) {
    check_scripts({
        {"'%2147483648d' % 1", "ArgumentError: width too big"},
        {"'%.2147483648f' % 1.0", "ArgumentError: width too big"},
        {"'%*d' % [2**31, 1]", "RangeError: integer 2147483648 too big to convert to `int'"},
        {"('%70000d' % 1).size", "70000"},
        {"('%-*s|' % [-70000, 'é']).size", "70001"},
    });
}

// The C library counts a conversion's bytes in an int: a Float whose text
// would pass INT_MAX bytes raises, measured before any of it is made,
// rather than coming back empty.
TEST(StringLimits, FloatFormatsPastAnIntRaise) {
    check_scripts({
        {"'%.2147483630f' % 1.0", "ArgumentError: prec too big"},
        {"'%.2147483630e' % -1.5", "ArgumentError: prec too big"},
        {"format('%.2147483630g', 1e300)", "ArgumentError: prec too big"},
        {"'%.2147483300f' % -1e308", "ArgumentError: prec too big"},
        {"'%2147483639.2147483630f' % 1.0", "ArgumentError: width too big"},
        {"['%.3f' % 1.0, '%8.2e' % 12345.678, '%-6.1f|' % -0.25]", R"(["1.000", "1.23e+04", "-0.2  |"])"},
        {"[('%.100000f' % 1.0).size, ('%100000.1f' % 1e308).size]", "[100002, 100000]"},
    });
}

}  // namespace
