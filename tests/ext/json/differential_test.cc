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
