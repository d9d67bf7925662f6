// Each conversion keeps its settings, output and stages in a record of its
// own: a conversion started while another is under way (here from the first
// one's output growth, where the collector may run a finalizer that converts
// too) leaves the first as it was, and is itself what it is alone.  The
// engine is linked in directly; python3's codecs give the expected bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hex.h"
#include "python_oracle.h"
#include "wabun_internal.h"

namespace {

// The output of a conversion, grown in small steps so that it grows often;
// the first growth runs `interrupt` once.
struct growing_output {
    std::string bytes;
    std::function<void()> interrupt;
};

void grow(wabun::conversion &c) {
    auto *o = static_cast<growing_output *>(c.owner);
    o->bytes.resize(o->bytes.size() + 8);
    c.out.ptr = o->bytes.data();
    c.out.len = static_cast<long>(o->bytes.size());
    if (std::function<void()> f = std::exchange(o->interrupt, nullptr)) f();
}

std::string convert(const char *options, const std::string &text, std::function<void()> interrupt = nullptr) {
    wabun::conversion c{};
    wabun::conversion_scope scope(c);
    wabun::reset();
    wabun::split_options(options);
    growing_output o{std::string(4, '\0'), std::move(interrupt)};
    c.out = {o.bytes.data(), static_cast<long>(o.bytes.size()), 0};
    c.grow = grow;
    c.owner = &o;
    wabun::kanji_convert(reinterpret_cast<const unsigned char *>(text.data()), text.size());
    return o.bytes.substr(0, static_cast<size_t>(c.out.ctr));
}

TEST(WabunConversion, OneStartedInsideAnotherDisturbsNeither) {
    const std::string text = "日本語のテキスト、かな漢字。ABC 123\n全角のＡＢＣと記号「」\n";
    // The text, then the text with its full-width ASCII narrowed (-Z), each
    // in UTF-8, EUC-JP, Shift_JIS and ISO-2022-JP, as hex.
    std::vector<std::string> enc = oracle::python(R"(
import sys
t = bytes.fromhex(open(sys.argv[1]).read().strip()).decode('utf-8')
z = ''.join(chr(ord(c) - 0xFEE0) if 0xFF01 <= ord(c) <= 0xFF5E else c for c in t)
for s in (t, z):
    for codec in ('utf-8', 'euc_jp', 'shift_jis', 'iso2022_jp'):
        print(s.encode(codec).hex())
)", {kxt::hex(text)});
    ASSERT_EQ(enc.size(), 8u) << "python3 failed";
    std::vector<std::string> b;
    for (const std::string &h : enc) b.push_back(kxt::unhex(h));
    const std::string &utf8 = b[0], &euc = b[1], &sjis = b[2], &jis = b[3];
    const std::string &utf8_z = b[4], &euc_z = b[5], &jis_z = b[7];
    ASSERT_EQ(utf8, text);
    struct pair_case {
        const char *outer_options;
        const std::string &outer_input, &outer_output;
        const char *inner_options;
        const std::string &inner_input, &inner_output;
    };
    // Different input and output encodings, a stateful output (ISO-2022-JP)
    // on either side, an output filter (-Z) on one side only.
    const pair_case cases[] = {
        {"-E -w", euc, utf8, "-W -j -Z", utf8, jis_z},
        {"-W -j", utf8, jis, "-S -e -Z", sjis, euc_z},
        {"-S -w -Z", sjis, utf8_z, "-J -s", jis, sjis},
    };
    for (const pair_case &p : cases) {
        std::string inner;
        bool interrupted = false;
        std::string outer = convert(p.outer_options, p.outer_input, [&] {
            interrupted = true;
            inner = convert(p.inner_options, p.inner_input);
        });
        ASSERT_TRUE(interrupted) << p.outer_options;
        EXPECT_EQ(kxt::hex(outer), kxt::hex(p.outer_output)) << p.outer_options << " around " << p.inner_options;
        EXPECT_EQ(kxt::hex(inner), kxt::hex(p.inner_output)) << p.inner_options << " inside " << p.outer_options;
    }
}

}  // namespace
