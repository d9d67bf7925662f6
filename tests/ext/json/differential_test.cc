// Differential run against python3's json module: random documents (deep
// nesting, strings with every escape and non-ASCII text, numbers of every
// shape) made by python are parsed and generated here, and python checks
// the values and, for documents without floats, the exact bytes.
#include "hex.h"
#include "json_test_support.h"
#include "python_oracle.h"

namespace {

using json_test::JsonTest;

const char *const kMakeDocuments = R"(
import json, random, struct, sys
rng = random.Random(int(open(sys.argv[1]).read()))
def text():
    pool = ['"', '\\', '/', '\b', '\f', '\n', '\r', '\t', '\x00', '\x1f', 'a', 'Z', ' ', '\u00e9', '\u20ac',
            '\U0001F600', '\u07ff', '\uffff', '\U0010ffff']
    return ''.join(rng.choice(pool) for _ in range(rng.randrange(12)))
def number():
    k = rng.randrange(7)
    if k == 0: return rng.randrange(-10, 10)
    if k == 1: return rng.choice([2**62 - 1, 2**62, -2**62, -2**62 - 1, 2**63, 2**64 + 1])
    if k == 2: return rng.randrange(-10**40, 10**40)
    if k == 3: return rng.choice([0.0, -0.0, 0.5, 1e300, 5e-324, 1.7976931348623157e308, 2.5e-10])
    if k == 4:
        while True:
            f = struct.unpack('<d', struct.pack('<Q', rng.getrandbits(64)))[0]
            if f == f and abs(f) != float('inf'): return f
    return rng.uniform(-1e6, 1e6)
def value(depth):
    k = rng.randrange(9 if depth < 6 else 5)
    if k == 0: return text()
    if k == 1: return number()
    if k == 2: return rng.choice([True, False, None])
    if k in (3, 4): return number() if rng.random() < 0.5 else text()
    if k in (5, 6): return [value(depth + 1) for _ in range(rng.randrange(5))]
    return {text(): value(depth + 1) for _ in range(rng.randrange(5))}
for i in range(400):
    doc = [value(0) for _ in range(rng.randrange(1, 4))] if rng.random() < 0.5 else {text(): value(0)}
    if i % 3 == 0: out = json.dumps(doc, ensure_ascii=True)
    elif i % 3 == 1: out = json.dumps(doc, ensure_ascii=False)
    else: out = json.dumps(doc, indent=rng.randrange(4))
    print(out.encode('utf-8').hex())
)";

const char *const kCheck = R"(
import json, sys
for n, line in enumerate(open(sys.argv[1], encoding='utf-8')):
    orig, plain, ascii = (bytes.fromhex(x).decode('utf-8') for x in line.rstrip('\n').split('\t'))
    v = json.loads(orig)
    ok = json.loads(plain) == v and json.loads(ascii) == v and all(ord(c) < 128 for c in ascii)
    def has_float(v):
        if isinstance(v, float): return True
        if isinstance(v, list): return any(has_float(x) for x in v)
        if isinstance(v, dict): return any(has_float(x) for x in v.values())
        return False
    if ok and not has_float(v):
        ok = plain == json.dumps(v, separators=(',', ':'), ensure_ascii=False) and \
             ascii == json.dumps(v, separators=(',', ':'), ensure_ascii=True)
    print('ok' if ok else 'bad %d' % n)
)";

using kxt::hex;
using kxt::unhex;

// Each document parsed here and generated back, plainly and ASCII only, as
// python's verdict on it: "ok" or "bad N".
std::vector<std::string> python_verdicts(const std::vector<std::string> &docs) {
    std::vector<std::string> checks;
    VALUE ascii_opts = kxt::eval("{ascii_only: true}");
    for (const std::string &doc : docs) {
        std::string text = unhex(doc);
        VALUE value = kxt::call(kxt::cls("JSON"), "parse", {kxt::str(text)});
        std::string plain = kxt::text(kxt::call(kxt::cls("JSON"), "generate", {value}));
        std::string ascii = kxt::text(kxt::call(kxt::cls("JSON"), "generate", {value, ascii_opts}));
        checks.push_back(doc + "\t" + hex(plain) + "\t" + hex(ascii));
    }
    return oracle::run_script(oracle::kPython3, kCheck, checks);
}

TEST_F(JsonTest, ParseAndGenerateAgreeWithPython) {
    for (int seed : {1, 2, 3}) {
        std::vector<std::string> docs = oracle::run_script(oracle::kPython3, kMakeDocuments, {std::to_string(seed)});
        ASSERT_EQ(docs.size(), 400u);
        std::vector<std::string> verdicts = python_verdicts(docs);
        ASSERT_EQ(verdicts.size(), docs.size());
        for (size_t i = 0; i < verdicts.size(); i++) EXPECT_EQ(verdicts[i], "ok") << unhex(docs[i]);
    }
}

// Strings whose one escape, control, quote or multi-byte character sits at
// every offset of the eight-byte words the scanner reads at a time, with
// runs after it that end on and off a word, as values and as member names.
const char *const kMakeStringsAtEveryOffset = R"(
import json
pool = ['"', '\\', '/', '\n', '\x01', '\x1f', '~', '\u00e9', '\u20ac', '\U0001F600', ' ']
for n in range(25):
    for c in pool:
        for tail in (0, 1, 7, 8, 9, 17):
            s = 'x' * n + c + 'y' * tail + c
            print(json.dumps([s, {s: s}], ensure_ascii=(n + tail) % 2 == 0).encode('utf-8').hex())
)";

TEST_F(JsonTest, LongStringsAgreeWithPythonAtEveryOffset) {
    std::vector<std::string> docs = oracle::run_script(oracle::kPython3, kMakeStringsAtEveryOffset, {});
    ASSERT_EQ(docs.size(), 25u * 11u * 6u);
    std::vector<std::string> verdicts = python_verdicts(docs);
    ASSERT_EQ(verdicts.size(), docs.size());
    for (size_t i = 0; i < verdicts.size(); i++) EXPECT_EQ(verdicts[i], "ok") << unhex(docs[i]);
}

// A raw control byte ends a string wherever it falls in a word, as python's
// strict parser says; other bytes, DEL and invalid UTF-8 among them, are
// kept as they are (python escapes DEL when generating ASCII only, so it
// stays out of the exact-bytes check above).
TEST_F(JsonTest, RawControlBytesAreRejectedAtEveryOffset) {
    for (int n = 0; n < 20; n++) {
        for (char c : {'\x00', '\x01', '\x1f'}) {
            std::string text = "[\"" + std::string(n, 'a') + c + std::string(9, 'b') + "\"]";
            EXPECT_NE(kxt::raised([&] { kxt::call(kxt::cls("JSON"), "parse", {kxt::str(text)}); }), "") << n;
        }
        std::string bytes = std::string(n, 'a') + "\x7f\xff\xfe\xc3" + std::string(9, 'b');
        VALUE v = kxt::call(kxt::cls("JSON"), "parse", {kxt::str("[\"" + bytes + "\"]")});
        EXPECT_EQ(kxt::text(kx_ary_entry(v, 0)), bytes) << n;
    }
    std::vector<std::string> verdicts = oracle::run_script(oracle::kPython3, R"(
import json
for n in range(20):
    for c in '\x00\x01\x1f':
        try:
            json.loads('["' + 'a' * n + c + 'b' * 9 + '"]')
            print('parsed')
        except ValueError:
            print('rejected')
)", {});
    EXPECT_EQ(verdicts, std::vector<std::string>(60, "rejected"));
}

}  // namespace

namespace {

// Each document made by python (one per line, hex) parsed here: the bytes
// of the one String it holds, in hex.
std::vector<std::string> parsed_string_bytes(const std::vector<std::string> &docs) {
    std::vector<std::string> out;
    for (const std::string &doc : docs) {
        VALUE v = kxt::call(kxt::cls("JSON"), "parse", {kxt::str(unhex(doc))});
        out.push_back(doc + "\t" + hex(kxt::text(kx_ary_entry(v, 0))));
    }
    return out;
}

// Escapes, surrogate pairs split around the sixteen-byte chunks the decoder
// copies, lone surrogates (U+FFFD here, kept by python) and raw invalid
// UTF-8 (kept as it is), at every offset up to past two chunks.
const char *const kMakeStringsAcrossChunks = R"(
import json
pieces = ['\\"', '\\\\', '\\n', '\\u0000', '\\u00e9', '\\ud83d\\ude00', '\\ud800', '\\udc00', '\\ud800\\u0041',
          '\\ud800\\ud83d\\ude00', '\u20ac', '\U0001F600', '\xff', '\xc3', '\\/', '\\t']
for n in range(40):
    for k, piece in enumerate(pieces):
        body = 'a' * n + piece + 'b' * ((n * 7 + k) % 19) + piece
        print(('["' + body + '"]').encode('utf-8', 'surrogateescape').hex() if piece not in ('\xff', '\xc3') else
              ('["' + body + '"]').encode('latin-1').hex())
)";

const char *const kCheckStringsAcrossChunks = R"(
import json, sys
for line in open(sys.argv[1]):
    doc, got = line.rstrip('\n').split('\t')
    raw = bytes.fromhex(doc)
    s = json.loads(raw.decode('utf-8', 'surrogateescape'))[0]
    try:
        raw.decode('utf-8')
    except UnicodeDecodeError:
        want = s.encode('utf-8', 'surrogateescape')
    else:
        want = ''.join('\ufffd' if 0xd800 <= ord(c) <= 0xdfff else c for c in s).encode('utf-8')
    print('ok' if want.hex() == got else 'bad %s: %s' % (doc, got))
)";

TEST_F(JsonTest, StringsDecodeAsPythonReadsThemAcrossChunkEdges) {
    std::vector<std::string> docs = oracle::run_script(oracle::kPython3, kMakeStringsAcrossChunks, {});
    ASSERT_EQ(docs.size(), 40u * 16u);
    std::vector<std::string> verdicts = oracle::run_script(oracle::kPython3, kCheckStringsAcrossChunks,
                                                           parsed_string_bytes(docs));
    EXPECT_EQ(verdicts, std::vector<std::string>(docs.size(), "ok"));
}

// Number texts at the edges of double precision: the Float read here, as
// its own text, reads back in python as python reads the original text.
TEST_F(JsonTest, FloatsReadAsPythonReadsThem) {
    const std::vector<std::string> texts = {
        "2.2250738585072011e-308", "2.2250738585072012e-308", "2.2250738585072014e-308", "4.9406564584124654e-324",
        "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-400", "1e400", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623159e308", "9007199254740993.0", "9007199254740993e0", "1e23",
        "8.98846567431158e307", "0.1", "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124", "123456789012345678901234567890.5e-10",
        "0.000000000000000000000000000000000000000000001e45", "-0.0", "0.0e0", "5e-324", "1E+2", "1e-7",
        "3.141592653589793238462643383279502884197169399375105820974944", "100000000000000000000000.0",
    };
    std::vector<std::string> lines;
    for (const std::string &t : texts) {
        VALUE v = kxt::call(kxt::cls("JSON"), "parse", {kxt::str("[" + t + "]")});
        lines.push_back(t + "\t" + kxt::text(kx_funcall(kx_ary_entry(v, 0), kx_intern("to_s"), 0)));
    }
    std::vector<std::string> verdicts = oracle::run_script(oracle::kPython3, R"(
import math, sys
for line in open(sys.argv[1]):
    text, ours = line.rstrip('\n').split('\t')
    want, got = float(text), float(ours.replace('Infinity', 'inf'))
    same = want == got and math.copysign(1, want) == math.copysign(1, got)
    print('ok' if same else 'bad %s: %s' % (text, ours))
)", lines);
    EXPECT_EQ(verdicts, std::vector<std::string>(texts.size(), "ok"));
}

// Floats written by the generator are Float#to_s, whose digits are the
// shortest that read back (python's repr digits), laid out as fixed
// notation for exponents from -4 to 15 and as D.DDDe+XX otherwise.
TEST_F(JsonTest, FloatsAreWrittenWithTheShortestDigits) {
    std::vector<std::string> floats = oracle::run_script(oracle::kPython3, R"(
import random, struct
rng = random.Random(5)
fs = [1e16, 1e15, 9999999999999998.0, 1e-4, 1e-5, 0.001, 123456789.125, 5e-324, 1.7976931348623157e308, 1e100,
      1e-100, 2.5e-320, 0.1, 1.5, 100.0, 1e22, 1e23]
while len(fs) < 300:
    f = struct.unpack('<d', struct.pack('<Q', rng.getrandbits(64)))[0]
    if f == f and abs(f) != float('inf'): fs.append(f)
for f in fs + [-f for f in fs[:20]]: print(struct.pack('<d', f).hex())
)", {});
    std::vector<std::string> lines;
    for (const std::string &bits : floats) {
        VALUE f = kxt::eval("['" + bits + "'].pack('H*').unpack('E')[0]");
        std::string generated = kxt::text(kxt::call(kxt::cls("JSON"), "generate", {kx_ary_new3(1, f)}));
        lines.push_back(bits + "\t" + generated + "\t" + kxt::text(kx_funcall(f, kx_intern("to_s"), 0)));
    }
    std::vector<std::string> verdicts = oracle::run_script(oracle::kPython3, R"(
import struct, sys
def text(f):
    mant, _, ex = repr(abs(f)).partition('e')
    ip, _, fp = mant.partition('.')
    decpt = len(ip) + int(ex or 0) - (len(ip + fp) - len((ip + fp).lstrip('0')))
    digits = (ip + fp).strip('0')
    sign = '-' if f < 0 else ''
    if 0 < decpt <= 16:
        body = digits + '0' * (decpt - len(digits)) + '.0' if len(digits) <= decpt else digits[:decpt] + '.' + digits[decpt:]
    elif -4 < decpt <= 0:
        body = '0.' + '0' * -decpt + digits
    else:
        body = digits[0] + '.' + (digits[1:] or '0') + 'e%+03d' % (decpt - 1)
    return sign + body
for line in open(sys.argv[1]):
    bits, generated, to_s = line.rstrip('\n').split('\t')
    f = struct.unpack('<d', bytes.fromhex(bits))[0]
    want = text(f)
    print('ok' if generated == '[' + want + ']' and to_s == want else 'bad %r: %s %s' % (f, generated, to_s))
)", lines);
    EXPECT_EQ(verdicts, std::vector<std::string>(floats.size(), "ok"));
}

// Member names of every length around the cache's limit, escaped and
// plain, repeated across objects and more of them than the cache keeps:
// each object reads back as python wrote it.
TEST_F(JsonTest, ManyMemberNamesReadBackAsWritten) {
    std::vector<std::string> docs = oracle::run_script(oracle::kPython3, R"(
import json
names = ['k%d' % i + 'x' * (i % 40) + ('\n\u00e9"' if i % 7 == 0 else '') for i in range(5000)]
print(json.dumps([{n: i for i, n in enumerate(names)}, {n: -i for i, n in enumerate(reversed(names))},
                  {'a': 1, 'a': 2}], ensure_ascii=False).encode('utf-8').hex())
print(json.dumps([{'dup': 1}, {'dup': 2}]).encode().hex())
)", {});
    ASSERT_EQ(docs.size(), 2u);
    std::vector<std::string> verdicts = python_verdicts(docs);
    EXPECT_EQ(verdicts, std::vector<std::string>(docs.size(), "ok"));
    kxt::check_scripts({{R"(JSON.parse('{"a":1,"a":2}'))", R"({"a"=>2})"},
                        {R"(h = JSON.parse('[{"k":1},{"k":2}]'); [h[0].keys[0].frozen?, h[0].keys[0].equal?(h[1].keys[0])])",
                         "[true, true]"}});
}

}  // namespace
