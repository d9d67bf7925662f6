// Adler-32 and CRC-32: python3's zlib as the oracle over random inputs,
// start values and combinations, and the published CRC-32 table.
#include "script_cases.h"
#include "zlib_test_support.h"

namespace {

using zlib_test::hex;
using zlib_test::mixed_input;
using zlib_test::ZlibTest;

// Runs each checksum method through the interpreter and compares the printed integers, as text,
// with python3's. Inputs go to the Python script as hex, one per line, so arbitrary bytes survive
// the trip. Results are matched by position, so both sides must produce them in the same order.
VALUE zlib() { return kxt::cls("Zlib"); }

TEST_F(ZlibTest, ChecksumsMatchPythonWithAndWithoutStart) {
    std::vector<std::string> lines, expect;
    for (unsigned i = 0; i < 24; i++) {
        // Sizes wrap at 500: i = 0 gives an empty string, and i = 14 gives 518 % 500 = 18 bytes.
        std::string data = mixed_input(i * 37 % 500, i);
        unsigned long start = (i * 2654435761u) & 0xffffffff;
        lines.push_back(hex(data) + " " + std::to_string(start));
        for (const char *f : {"adler32", "crc32"}) {
            VALUE s = kxt::str(data);
            // Without the start first, then with it, adler32 before crc32: the order in which the
            // script prints.
            expect.push_back(kxt::inspect(kxt::call(zlib(), f, {s})));
            expect.push_back(kxt::inspect(kxt::call(zlib(), f, {s, kx_uint2inum(start)})));
        }
    }
    auto got = oracle::python(R"(
import sys, zlib
for line in open(sys.argv[1]):
    data, start = line.split(' ') if ' ' in line else ('', line)
    data, start = bytes.fromhex(data), int(start)
    for f in (zlib.adler32, zlib.crc32):
        print(f(data)); print(f(data, start))
)", lines);
    EXPECT_EQ(got, expect);
}

TEST_F(ZlibTest, CombineEqualsTheChecksumOfTheConcatenation) {
    std::string a = mixed_input(1000, 7), b = mixed_input(3333, 8);
    auto got = oracle::python(R"(
import sys, zlib
a, b = (bytes.fromhex(l.strip()) for l in open(sys.argv[1]))
print(zlib.adler32(a + b)); print(zlib.crc32(a + b))
)", {hex(a), hex(b)});
    ASSERT_EQ(got.size(), 2u);
    // Combining needs the length of the second string only, here 3333, to carry the first checksum
    // past it.
    VALUE sa = kxt::str(a), sb = kxt::str(b), len = LONG2NUM((long)b.size());
    for (auto [f, i] : {std::pair{"adler32", 0}, std::pair{"crc32", 1}}) {
        VALUE combined = kxt::call(zlib(), (std::string(f) + "_combine").c_str(),
                                   {kxt::call(zlib(), f, {sa}), kxt::call(zlib(), f, {sb}), len});
        EXPECT_EQ(kxt::inspect(combined), got[i]) << f;
    }
}

TEST_F(ZlibTest, CrcTableIsThePublishedTable) {
    // Each entry is its index after eight shift steps: 128 shifts down to 1 in seven, and the
    // eighth gives 0xEDB88320.
    auto got = oracle::python(R"(
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    print(c)
)", {});
    ASSERT_EQ(got.size(), 256u);
    VALUE table = kxt::call(zlib(), "crc_table");
    ASSERT_EQ(kxt::inspect(kxt::call(table, "size")), "256");
    for (long i = 0; i < 256; i++) EXPECT_EQ(kxt::inspect(kx_ary_entry(table, i)), got[i]) << i;
}

// Initial values, and a nil string ignoring its start value.
TEST_F(ZlibTest, ChecksumEdgeCases) {
    // A checksum passed as the start continues it, so "ab" then "c" equals "abc". For "Wikipedia"
    // the low 16 bits are 1 + 919, the byte sum, = 920.
    kxt::check_scripts({
        {"Zlib.crc32", "0"},
        {"Zlib.adler32", "1"},
        {"Zlib.crc32(nil, 12345)", "0"},
        {"Zlib.adler32(nil, 12345)", "1"},
        {"Zlib.crc32(\"abc\", 0) == Zlib.crc32(\"abc\")", "true"},
        {"Zlib.crc32(\"abc\")", "891568578"},
        {"Zlib.crc32(\"c\", Zlib.crc32(\"ab\"))", "891568578"},
        {"Zlib.adler32(\"Wikipedia\")", "300286872"},
        {"Zlib.crc32(:abc)", "TypeError: can't convert Symbol into String"},
    });
}

}  // namespace
