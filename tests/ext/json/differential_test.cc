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

TEST_F(JsonTest, ParseAndGenerateAgreeWithPython) {
    for (int seed : {1, 2, 3}) {
        std::vector<std::string> docs = oracle::run_script(oracle::kPython3, kMakeDocuments, {std::to_string(seed)});
        ASSERT_EQ(docs.size(), 400u);
        std::vector<std::string> checks;
        VALUE ascii_opts = kxt::eval("{ascii_only: true}");
        for (const std::string &doc : docs) {
            std::string text = unhex(doc);
            VALUE value = kxt::call(kxt::cls("JSON"), "parse", {kxt::str(text)});
            std::string plain = kxt::text(kxt::call(kxt::cls("JSON"), "generate", {value}));
            std::string ascii = kxt::text(kxt::call(kxt::cls("JSON"), "generate", {value, ascii_opts}));
            checks.push_back(doc + "\t" + hex(plain) + "\t" + hex(ascii));
        }
        std::vector<std::string> verdicts = oracle::run_script(oracle::kPython3, kCheck, checks);
        ASSERT_EQ(verdicts.size(), checks.size());
        for (size_t i = 0; i < verdicts.size(); i++)
            EXPECT_EQ(verdicts[i], "ok") << unhex(docs[i]) << "\n" << checks[i];
    }
}

}  // namespace
