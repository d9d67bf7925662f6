// Array#pack and String#unpack against python3: struct for the integers
// and floats (the same C types, in native or given order), binascii for
// uuencode, quopri for quoted-printable, base64; BER integers and bit
// strings against their definitions written out in python.
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace {

// Each row goes two ways: a script packs the values and unpacks them again, and python packs the
// same decimal text with struct. Both sides give one line per row, the hex of the bytes and the
// word true, so a single comparison checks the byte layout and the round trip together. For N,
// 16909060 is 0x01020304 and both sides give ["01020304", true].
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
        // Values start at index 2, after the two format strings, and are joined by commas without
        // spaces: the l row gives -5,305419896. Python splits its line on whitespace into exactly
        // two fields, so a space here would break the unpacking there.
        for (size_t i = 2; i < c.size(); i++) values += (i > 2 ? "," : "") + c[i];
        std::string code = "a = [" + values + "]; s = a.pack('" + c[0] + "*'); [s.unpack('H*')[0], s.unpack('" +
                           c[0] + "*') == a].inspect";
        got.push_back(kxt::text(kxt::eval(code)));
        input.push_back(c[1] + " " + values);
    }
    // A one-letter format gets '=', native byte order with standard sizes and no padding, so q
    // takes 8 bytes a value. Two-letter formats bring their own order: 513 is 0x0201, which <H
    // lays out as 0102.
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
    // The vectors compare by position and length, so got and input have to be filled in the same
    // order, and a missing line of output fails as well.
    EXPECT_EQ(got, expect);
}

// Each line: directive, python's struct format, values.
TEST(Pack, FloatDirectivesMatchPythonStruct) {
    // 5e-324 and 1e-310 are subnormal doubles, and 3.4e38 lies just under the largest single. 0.1
    // has no exact binary form, so its bytes also show how the value is rounded.
    const std::vector<std::vector<std::string>> cases = {
        {"d", "=d", "1.5", "-0.1", "1e300", "5e-324"}, {"D", "=d", "3.25"},
        {"f", "=f", "1.5", "-0.1", "3.4e38"},          {"F", "=f", "-2.0"},
        {"e", "<f", "0.1", "-7.0"},                    {"E", "<d", "0.1", "-7.0", "1e-310"},
        {"g", ">f", "0.1", "65504.0"},                 {"G", ">d", "0.1", "2.0e-300"},
    };
    std::vector<std::string> got, input;
    for (const auto &c : cases) {
        std::string values;
        for (size_t i = 2; i < c.size(); i++) values += (i > 2 ? "," : "") + c[i];
        // Floats come back as the bits of the double unpack gives.
        std::string code = "s = [" + values + "].pack('" + c[0] + "*'); [s.unpack('H*')[0], s.unpack('" + c[0] +
                           "*').pack('G*').unpack('H*')[0], [1].pack('" + c[0] + "').size].join(' ')";
        got.push_back(kxt::text(kxt::eval(code)));
        input.push_back(c[1] + " " + values);
    }
    // The values read back are compared with python's own reading, not with the originals: 0.1
    // stored as a single returns as about 0.10000000149. Widening them to big-endian doubles on
    // both sides compares every bit, without depending on how either language prints a float.
    auto expect = oracle::python(R"(
import struct, sys
for line in open(sys.argv[1]):
    fmt, values = line.split()
    values = [float(v) for v in values.split(',')]
    data = struct.pack(fmt[0] + fmt[1] * len(values), *values)
    back = struct.unpack(fmt[0] + fmt[1] * len(values), data)
    print(data.hex(), struct.pack('>%dd' % len(back), *back).hex(), struct.calcsize(fmt))
)",
                                 input);
    EXPECT_EQ(got, expect);
}

// Text encodings: each input (as hex) packed and the oracle's own text
// unpacked.
TEST(Pack, TextDirectivesMatchPythonCodecs) {
    // The short inputs reach the edges: no bytes at all, one to three bytes for the padding of
    // three-byte groups, and what quoted-printable must treat specially, such as "=" and a space
    // or tab just before a newline.
    const char *const inputs[] = {"",   "61",   "6162", "616263", "00ff3d0a20090a", "48656c6c6f2c20776f726c6421",
                                  "3d" "20" "0a" "ff" "09" "0a" "41",
                                  // 100 bytes: several lines of each encoding
                                  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                                  "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
                                  "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f6061626364"};
    std::vector<std::string> got, input;
    // The script returns nine fields: six encoded texts, turned to hex so that their own spaces
    // and newlines cannot pass for separators, then three booleans saying that u, m and q decode
    // to the input.
    for (const char *hex : inputs) {
        std::string code = std::string("d = ['") + hex +
                           "'].pack('H*'); u = [d].pack('u'); m = [d].pack('m'); q = [d].pack('M'); "
                           "[u, [d].pack('u6'), m, [d].pack('m0'), q, [d].pack('M10'), u.unpack('u')[0] == d, "
                           "m.unpack('m')[0] == d, q.unpack('M')[0] == d].map { |x| x.is_a?(String) ? "
                           "x.unpack('H*')[0] : x }.join(' ')";
        got.push_back(kxt::text(kxt::eval(code)));
        input.push_back(hex);
    }
    // pack("M") is this system's own layout; python checks that it decodes
    // to the input in lines of the width asked for (a line breaks once it
    // passes the width: by at most one escape and the "=" of the break).
    auto expect = oracle::python(R"(
import base64, binascii, sys
def uu(data, n):
    return b''.join(binascii.b2a_uu(data[i:i + n], backtick=True) for i in range(0, len(data), n))
def b64(data, n):
    return b''.join(base64.b64encode(data[i:i + n]) + b'\n' for i in range(0, len(data), n))
for line in open(sys.argv[1]):
    data = bytes.fromhex(line.strip())
    out = [uu(data, 45), uu(data, 6), b64(data, 45), base64.b64encode(data)]
    print(' '.join(x.hex() for x in out) + ' QP QP true true true')
)",
                                 input);
    // This has to stop the test on a mismatch, because the loop below indexes expect by positions
    // in got.
    ASSERT_EQ(got.size(), expect.size());
    std::vector<std::string> qp_texts;
    for (size_t i = 0; i < got.size(); i++) {
        // The oracle leaves the two quoted-printable fields to the check below.
        std::vector<std::string> fields;
        std::string field;
        // The added space flushes the last field. Splitting at every single space keeps empty
        // fields, which the empty input needs: its six encoded texts are empty, yet the count must
        // still come to nine.
        for (char c : got[i] + " ") {
            if (c == ' ') fields.push_back(field), field.clear();
            else field.push_back(c);
        }
        ASSERT_EQ(fields.size(), 9u) << got[i];
        // Fields 4 and 5 are pack('M') and pack('M10'). They are saved with their input before the
        // next line overwrites them with the placeholder that python prints in the same places.
        qp_texts.push_back(std::string(inputs[i]) + " " + fields[4] + " " + fields[5]);
        fields[4] = fields[5] = "QP";
        std::string joined = fields[0];
        for (size_t k = 1; k < fields.size(); k++) joined += " " + fields[k];
        EXPECT_EQ(joined, expect[i]) << inputs[i];
    }
    // For the empty input the line holds nothing but spaces, so split gives no fields and the
    // padding supplies three empty ones. The 72 is the width expected when M has no count.
    auto qp_checks = oracle::python(R"(
import quopri, sys
for line in open(sys.argv[1]):
    data, q72, q10 = (bytes.fromhex(x) for x in (line.split() + [''] * 3)[:3])
    ok = True
    for q, width in ((q72, 72), (q10, 10)):
        ok = ok and quopri.decodestring(q) == data
        ok = ok and all(len(l) <= width + 4 for l in q.split(b'\n'))
        ok = ok and all(32 <= c < 127 or c in b'\n\t' for c in q)
    print(ok)
)",
                                    qp_texts);
    // Python prints its boolean as "True", unlike the lower-case "true" of the scripts.
    EXPECT_EQ(qp_checks, std::vector<std::string>(qp_texts.size(), "True"));
}

// The reverse direction: text laid out by python's encoder has to decode here. The inputs cover
// non-ASCII bytes and a literal "=", spaces at the end of a line, and a run of letters too long
// for one encoded line, which forces a soft break.
TEST(Pack, QuotedPrintableFromPythonDecodes) {
    const char *const inputs[] = {"c3a9746520c3a0203d20666f6f0a", "6c696e6520776974682074726169" "6c696e67202020200a78",
                                  "61616161616161616161616161616161616161616161616161616161616161616161616161616161"
                                  "6161616161616161616161616161616161616161616161616161616161616161616161616161616161"};
    std::vector<std::string> input(std::begin(inputs), std::end(inputs));
    auto encoded = oracle::python(R"(
import quopri, sys
for line in open(sys.argv[1]):
    print(quopri.encodestring(bytes.fromhex(line.strip())).hex())
)",
                                  input);
    ASSERT_EQ(encoded.size(), input.size());
    // The decoded String is packed once more with a* to get at its raw bytes as hex, so input
    // serves both as what python encodes and as the expected answer.
    for (size_t i = 0; i < input.size(); i++)
        EXPECT_EQ(kxt::text(kxt::eval("[['" + encoded[i] + "'].pack('H*').unpack('M')[0]].pack('a*').unpack('H*')[0]")),
                  input[i]);
}

// The BER and bit-string cases share one list, and the first word of each input line tells python
// which definition to apply. The 5 packed after each BER number shows that unpack finds where the
// first number ends.
TEST(Pack, BerIntegersAndBitStrings) {
    // BER holds seven bits a byte, with the high bit set on all but the last: 128 becomes 81 00.
    // The pairs 127/128 and 16383/16384 sit on either side of a length change, and the powers of
    // two exceed a machine word. Both languages evaluate the same expression text.
    const char *const values[] = {"0", "1", "127", "128", "16383", "16384", "4294967295", "2**64", "2**100 + 1"};
    std::vector<std::string> got, input;
    for (const char *v : values) {
        got.push_back(kxt::text(kxt::eval(std::string("n = ") + v + "; s = [n, 5].pack('w2'); [s.unpack('H*')[0], "
                                          "s.unpack('w*') == [n, 5]].join(' ')")));
        input.push_back(std::string("ber ") + v);
    }
    const char *const bits[] = {"00", "01", "80", "a5", "ff00", "1234567890"};
    // In b5B3 the second directive starts at a fresh byte, not at the sixth bit. For 1234567890,
    // b5 reads 0x12 from its low end as 01001 and B3 reads 0x34 from its high end as 001. One-byte
    // inputs leave B3 an empty string.
    for (const char *b : bits) {
        got.push_back(kxt::text(kxt::eval(std::string("d = ['") + b +
                                          "'].pack('H*'); x, y = d.unpack('b*'), d.unpack('B*'); "
                                          "[x[0], y[0], [x[0]].pack('b*') == d, [y[0]].pack('B*') == d, "
                                          "d.unpack('b5B3')].flatten.join(' ')")));
        input.push_back(std::string("bits ") + b);
    }
    auto expect = oracle::python(R"(
import sys
def ber(n):
    out = [n & 0x7f]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7f))
        n >>= 7
    return bytes(reversed(out))
for line in open(sys.argv[1]):
    kind, arg = line.split(' ', 1)
    if kind == 'ber':
        print((ber(eval(arg)) + ber(5)).hex(), 'true')
        continue
    data = bytes.fromhex(arg.strip())
    lsb = ''.join(format(b, '08b')[::-1] for b in data)
    msb = ''.join(format(b, '08b') for b in data)
    print(lsb, msb, 'true', 'true', lsb[:5], msb[8:11] if len(data) > 1 else '')
)",
                                 input);
    EXPECT_EQ(got, expect);
}

// X steps back one byte per count, while @ goes to an absolute offset, filling with zero bytes
// when packing past the end and cutting when moving back. Unpacking may not leave the data either
// way. Each packed pointer takes 8 bytes, hence the size of 24 for three.
TEST(Pack, PositionsCountsAndPointers) {
    kxt::check_scripts({
        {"[1, 2, 3].pack('CCXC')", "\"\\x01\\x03\""},
        {"[1, 2, 3].pack('CCX2C')", "\"\\x03\""},
        {"[1].pack('C@4C')", "ArgumentError: too few arguments"},
        {"[1, 2].pack('C@4C')", "\"\\x01\\x00\\x00\\x00\\x02\""},
        {"[1, 2, 3].pack('C3@1')", "\"\\x01\""},
        {"[1].pack('CX2')", "ArgumentError: X outside of string"},
        {"'abc'.unpack('CXC')", "[97, 97]"},
        {"'abc'.unpack('@2C')", "[99]"},
        {"'abc'.unpack('C@0C')", "[97, 97]"},
        {"'abc'.unpack('@4C')", "ArgumentError: @ outside of string"},
        {"'abc'.unpack('CX2')", "ArgumentError: X outside of string"},
        {"[1.5, 2].pack('e*').unpack('e3')", "[1.5, 2.0]"},
        {"['x'].pack('e')", "TypeError: no implicit conversion to float from string"},
        {"[-1].pack('w')", "ArgumentError: can't compress negative numbers"},
        {"\"\\x81\".unpack('w')", "[]"},
        // A pointer reads back the String the packed text keeps.
        {"s = 'hello'; t = [s, nil, 'a'].pack('p*'); [t.size, t.unpack('p3')]", "[24, [\"hello\", nil, \"a\"]]"},
        {"t = ['hello'].pack('P'); [t.unpack('P5'), t.unpack('P2')]", "[[\"hello\"], [\"he\"]]"},
        {"['hi'].pack('P').unpack('P3')", "ArgumentError: pointer length too short"},
        {"[\"a\\0b\"].pack('p').unpack('p')", "[\"a\"]"},
        // An address the text was not packed with is never read.
        {"[0x7f0000001000, 0].pack('Q2').unpack('p2')", "[nil, nil]"},
        {"[['x'].pack('p').unpack('Q')[0] + 1].pack('Q').unpack('P1')", "[nil]"},
        {"'abc'.unpack('p')", "[]"},
    });
}

}  // namespace
