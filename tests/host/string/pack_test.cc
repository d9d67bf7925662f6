// The integer directives of Array#pack and String#unpack against python3's
// struct module, which packs the same C types in native order.
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"

namespace {

TEST(Pack, IntegerDirectivesMatchPythonStruct) {
    // directive here, python's format letter, values
    const std::vector<std::vector<std::string>> cases = {
        {"i", "i", "-2147483648", "-1", "0", "7", "2147483647"},
        {"I", "I", "0", "1", "4294967295"},
        {"l", "i", "-5", "305419896"},
        {"s", "h", "-32768", "258"},
        {"q", "q", "-9223372036854775808", "42"},
        {"N", ">I", "16909060"},
        {"v", "<H", "513"},
    };
    std::vector<std::string> got, input;
    for (const auto &c : cases) {
        std::string values;
        for (size_t i = 2; i < c.size(); i++) values += (i > 2 ? "," : "") + c[i];
        std::string code = "a = [" + values + "]; s = a.pack('" + c[0] + "*'); [s.unpack('H*')[0], s.unpack('" +
                           c[0] + "*') == a].inspect";
        got.push_back(kxt::text(kxt::eval(code)));
        input.push_back(c[1] + " " + values);
    }
    auto expect = oracle::python(R"(
import struct, sys
for line in open(sys.argv[1]):
    fmt, values = line.split()
    values = [int(v) for v in values.split(',')]
    order, letter = (fmt[0], fmt[1]) if len(fmt) == 2 else ('=', fmt)
    data = struct.pack(order + letter * len(values), *values)
    print('["%s", true]' % data.hex())
)",
                                 input);
    EXPECT_EQ(got, expect);
}

}  // namespace
