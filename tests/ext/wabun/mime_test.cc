// MIME encoded words in the input, decoded as python3's email.header reads
// them: B and Q words of the known charsets, adjacent words joined, broken
// words left as they are.
#include "python_oracle.h"
#include "wabun_test_support.h"

namespace {

using wabun_test::convert;
using wabun_test::hex;
using wabun_test::unhex;

class WabunMime : public testing::Test {
  protected:
    static void SetUpTestSuite() { wabun_test::load(); }
};

TEST_F(WabunMime, EncodedWordsAsPythonReadsThem) {
    std::vector<std::string> rows = oracle::python(R"(
import base64, quopri, random
from email.header import decode_header, make_header
rng = random.Random(5)
kana = [chr(c) for c in range(0x3041, 0x3094)] + [bytes([0xB0, c]).decode('euc_jp') for c in range(0xA1, 0xFF)]
def b(text, charset, codec):
    return '=?%s?B?%s?=' % (charset, base64.b64encode(text.encode(codec)).decode())
def q(text, charset):
    body = ''.join('=%02X' % x if x > 0x7E or x < 0x21 or chr(x) in '=?_' else chr(x) for x in text.encode('utf-8'))
    return '=?%s?Q?%s?=' % (charset, body)
samples = []
for n in range(12):
    t = ''.join(rng.choice(kana) for _ in range(rng.randint(1, 12)))
    word = [b(t, 'ISO-2022-JP', 'iso2022_jp'), b(t, 'UTF-8', 'utf-8'), b(t, 'utf-8', 'utf-8'),
            b(t, 'EUC-JP', 'euc_jp'), b(t, 'Shift_JIS', 'shift_jis'), q(t + ' a_b', 'UTF-8')][n % 6]
    samples.append(word)
samples.append('Subject: ' + samples[0] + ' ' + samples[1] + '\n\t' + samples[2] + ' tail')
for s in samples:
    want = str(make_header(decode_header(s)))
    print(s.encode().hex(), want.encode('utf-8').hex())
)",
                                                   {});
    ASSERT_EQ(rows.size(), 13u);
    for (const std::string &row : rows) {
        size_t sp = row.find(' ');
        std::string in = unhex(row.substr(0, sp));
        EXPECT_EQ(hex(convert("-w", in)), row.substr(sp + 1)) << in;
    }
}

TEST_F(WabunMime, BrokenWordsAndUnknownCharsetsStay) {
    for (const char *text : {"=?ISO-2022-JP?B?GyRCJCI*?= end", "=?UNKNOWN?B?abc?=", "a=?b = ?= end", "=?UTF-8?Q",
                             "=?utf-8?B?44GC"})
        EXPECT_EQ(convert("-W -w", text), text);
    // A word whose last quantum runs past its "?=" reads on in the text and ends.
    EXPECT_FALSE(convert("-W -w", "=?UTF-8?B?a?= 44GC abc").empty());
}

// The blanks after a word are read ahead to see whether another word
// follows; however long the run, all of it comes back, with or without the
// repair stage in front.
TEST_F(WabunMime, LongBlankRunAfterAWordIsKept) {
    const std::string blanks(300, ' ');
    for (const char *opt : {"-w", "-w -B"})
        EXPECT_EQ(convert(opt, "=?US-ASCII?Q?a?=" + blanks + "b"), "a" + blanks + "b") << opt;
}

TEST_F(WabunMime, WithoutMimeDecodingWordsStay) {
    const std::string word = "=?UTF-8?B?44GC?=";
    EXPECT_EQ(convert("-m0 -w", word), word);
    // Leniently any charset name is taken; the decoder stays the one in force.
    EXPECT_EQ(convert("-mN -W -w", "=?x-any?b?44GC?=b"), "\u3042b");
}

// A whole input in base64 or quoted-printable, as python3's base64 and quopri
// write it.
TEST_F(WabunMime, WholeInputInBase64OrQuotedPrintable) {
    std::vector<std::string> rows = oracle::python(R"(
import base64, quopri
text = ('\u65e5\u672c\u8a9e\u306e\u6587\u7ae0 = ? _ abc\n' * 9).encode('utf-8')
print('-mB -W -w', base64.encodebytes(text).hex(), text.hex())
print('-mQ -W -w', quopri.encodestring(text).hex(), text.hex())
# The input encoding guessed from the decoded bytes.
for codec in ('utf-8', 'euc_jp', 'shift_jis'):
    raw = text.decode('utf-8').encode(codec)
    print('-mB -w', base64.encodebytes(raw).hex(), text.hex())
    print('-mQ -w', quopri.encodestring(raw).hex(), text.hex())
)",
                                                   {});
    ASSERT_EQ(rows.size(), 8u);
    for (const std::string &row : rows) {
        size_t c = row.rfind(' '), b = row.rfind(' ', c - 1);
        EXPECT_EQ(hex(convert(row.substr(0, b), unhex(row.substr(b + 1, c - b - 1)))), row.substr(c + 1))
            << row.substr(0, b);
    }
}

}  // namespace
