// MIME output: header-mode encoded words read back by python3's
// email.header, and fixed-mode base64 and quoted-printable read back by its
// base64 and quopri, with the line lengths they allow.
#include "python_oracle.h"
#include "wabun_test_support.h"

namespace {

using wabun_test::convert;
using wabun_test::hex;

class WabunMimeOutput : public testing::Test {
  protected:
    static void SetUpTestSuite() { wabun_test::load(); }
};

// Each row: the options, the text, what the conversion wrote, and the
// charset its first encoded word must name.  python3 unfolds the header,
// decodes every word with its charset and prints "ok" or what differs.
// Folding may add a blank beside one that was there, which a reader of a
// header takes as one.  The folding limits count columns as for the
// headers up to "=?ISO-2022-JP?B?"; a longer charset name lengthens a line
// by at most its extra letters.
std::vector<std::string> check_rows(const std::string &program,
                                    const std::vector<std::vector<std::string>> &cases) {
    std::vector<std::string> lines;
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &field : c) line.append(line.empty() ? "" : " ").append(hex(field));
        lines.push_back(line);
    }
    return oracle::python(program, lines);
}

TEST_F(WabunMimeOutput, HeaderWordsDecodeBack) {
    const std::string body = "日本語のテキストと漢字、かなカナ混じりの件名です";
    const std::string long_ja = "Subject: " + body;
    struct row {
        const char *opt, *charset;
        std::string text, input = "";  // input: the bytes converted, when not the text itself
    } rows[] = {
        {"-W -j -M", "ISO-2022-JP", "あ"},
        {"-W -j -M", "ISO-2022-JP", long_ja + long_ja},
        {"-W -e -M", "EUC-JP", long_ja + " and an English tail"},
        {"-W -s -M", "SHIFT_JIS", long_ja},
        {"-W -w -M", "UTF-8", "Subject: あいう test"},
        {"-W -w -M", "UTF-8", "Re: " + body + body + body},
        {"-W -w -M", "", "Subject: " + std::string(40, 'x') + " plain words that run on past the line " +
                             "limit and are folded at the blanks"},
        // From EUC-JP: read from Unicode, JIS X 0212 characters that CP932
        // lacks have no code in ISO-2022-JP-1.
        {"-E --oc=ISO-2022-JP-1 -M", "ISO-2022-JP-1", "JIS X 0212: 丂 and 乚 beside 漢字",
         "JIS X 0212: \x8F\xB0\xA1 and \x8F\xB0\xB4 beside \xB4\xC1\xBB\xFA"},
        {"-W --oc=ISO-2022-JP-2004 -M", "ISO-2022-JP-2004", "JIS X 0213: 俱 and 𠀋 beside 漢字"},
        {"-W --oc=ISO-2022-JP-3 -M", "ISO-2022-JP-2004", "俱"},
    };
    std::vector<std::vector<std::string>> cases;
    for (const row &r : rows) cases.push_back({r.opt, r.text, convert(r.opt, r.input.empty() ? r.text : r.input), r.charset});
    std::vector<std::string> got = check_rows(R"(
import re, sys
from email.header import decode_header
for line in open(sys.argv[1]):
    opt, text, out, charset = [bytes.fromhex(f).decode() for f in line.split()] + [''] * (4 - len(line.split()))
    limit = 76 + max(0, len(charset) - len('ISO-2022-JP'))
    problems = [l for l in out.split('\n') if len(l) > limit]
    unfolded = re.sub(r'\n(?=[ \t])', '', out)
    words = re.findall(r'=\?([^?]+)\?', out)
    if words and words[0].upper() != charset.upper():
        problems.append('charset ' + words[0])
    if not words and charset:
        problems.append('no encoded word')
    back = ''.join(b.decode(c or 'ascii') if isinstance(b, bytes) else b for b, c in decode_header(unfolded))
    if re.sub(r'\s+', ' ', back).strip() != re.sub(r'\s+', ' ', text).strip():
        problems.append('decoded %r' % back)
    print('ok' if not problems else '%s %r: %s' % (opt, out, problems))
)",
                                              cases);
    ASSERT_EQ(got.size(), std::size(rows));
    for (const std::string &g : got) EXPECT_EQ(g, "ok");
}

TEST_F(WabunMimeOutput, FixedBase64AndQuotedPrintable) {
    std::string text;
    for (int i = 0; i < 12; i++) text += "日本語の文章 = ? _ abc\tend \n";
    std::vector<std::vector<std::string>> cases;
    for (const char *opt : {"-W -w -MB", "-W -w -MQ", "-W --base64"})
        cases.push_back({opt, text, convert(opt, text)});
    std::vector<std::string> got = check_rows(R"(
import base64, quopri, sys
for line in open(sys.argv[1]):
    opt, text, out = [bytes.fromhex(f) for f in line.split()]
    problems = []
    if b'base64' in opt:  # the long option writes ISO-2022-JP
        text = text.decode().encode('iso2022_jp')
    if b'=?' in out or b'?=' in out:
        problems.append('word syntax')
    if b'Q' in opt:
        back = quopri.decodestring(out)
        problems += [l for l in out.split(b'\n') if len(l) > 76]
    else:
        back = base64.b64decode(out)
        problems += [l for l in out.split(b'\n') if len(l) > 72]
        if base64.encodebytes(text).replace(b'\n', b'') != out.replace(b'\n', b''):
            problems.append('not the base64 of the text')
    if back != text:
        problems.append('decoded %r' % back)
    print('ok' if not problems else '%s: %s' % (opt, problems))
)",
                                              cases);
    ASSERT_EQ(got.size(), 3u);
    for (const std::string &g : got) EXPECT_EQ(g, "ok");
}

// A US-ASCII Q word closed by an ESC, with a long plain run pending behind
// it, used to reopen itself without end.
TEST_F(WabunMimeOutput, WordClosedByAControlWhileOpening) {
    const std::string text = wabun_test::unhex(
        "1b244570e3829a051c3d3f49534f2d323032322d4a503f423f477952434a4349624b4549" + std::string(80, '7') +
        "f01b2428446b544d262378e3818226233939393939393939912545332538312538326af6a3c10a3d334426233939393939393939461b"
        "2e41403a3879");
    const std::string out = convert("-B2 -i@ --oc=ISO-2022-JP-1 -M --oc=ISO-2022-JP-2004 -M", text);
    EXPECT_NE(out.find("=?ISO-2022-JP-2004?B?"), std::string::npos) << out;
}

}  // namespace
