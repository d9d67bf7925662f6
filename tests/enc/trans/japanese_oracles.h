// Code spaces and oracles for the tests of the Japanese table transcoders:
// glibc's iconv and perl's Encode decoding each code, and a check of every
// input against an oracle with the expected deviations.
#ifndef KESTRIN_TESTS_ENC_TRANS_JAPANESE_ORACLES_H
#define KESTRIN_TESTS_ENC_TRANS_JAPANESE_ORACLES_H

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "iconv_oracle.h"
#include "python_oracle.h"
#include "transcode_test.h"

namespace jis_oracles {

using kxt::unhex;
using kxt::utf8_of;

// What a code or character converts to; nullopt when it has no mapping.
using Oracle = std::function<std::optional<std::string>(const std::string &)>;
using Deviations = std::map<std::string, std::optional<std::string>>;

inline const std::string kFFFD = "\xEF\xBF\xBD";

inline std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back((char)b);
    return s;
}

// Every code an EUC-JP form can carry: 8E with one byte, two bytes, 8F
// with two bytes.
inline std::vector<std::string> euc_codes() {
    std::vector<std::string> codes;
    for (int k = 0xA1; k <= 0xFE; k++) codes.push_back(bytes({0x8E, k}));
    for (int a = 0xA1; a <= 0xFE; a++)
        for (int c = 0xA1; c <= 0xFE; c++) {
            codes.push_back(bytes({a, c}));
            codes.push_back(bytes({0x8F, a, c}));
        }
    return codes;
}

// Every code a Shift_JIS form can carry: the kana bytes and the two-byte codes.
inline std::vector<std::string> sjis_codes() {
    std::vector<std::string> codes;
    for (int k = 0xA1; k <= 0xDF; k++) codes.push_back(bytes({k}));
    for (int lead = 0x81; lead <= 0xFC; lead++) {
        if (lead == 0xA0) lead = 0xE0;
        for (int trail = 0x40; trail <= 0xFC; trail++)
            if (trail != 0x7F) codes.push_back(bytes({lead, trail}));
    }
    return codes;
}

// The Basic Multilingual Plane whole, every 5th character of planes 1 and
// 2 (the JIS X 0213 ideographs) and every 97th above.
inline std::vector<std::string> scalar_values() {
    std::vector<std::string> chars;
    for (unsigned cp = 0x80; cp < 0x110000; cp += cp < 0x10000 ? 1 : cp < 0x30000 ? 5 : 97)
        if (cp < 0xD800 || cp >= 0xE000) chars.push_back(utf8_of(cp));
    return chars;
}

// A table oracle: code -> UTF-8 from lines "code-hex code-point-hex".
inline Oracle table_oracle(const std::vector<std::string> &lines) {
    auto table = std::make_shared<std::map<std::string, std::string>>();
    for (const std::string &l : lines)
        (*table)[unhex(l.substr(0, l.find(' ')))] = utf8_of((unsigned)std::stoul(l.substr(l.find(' ') + 1), nullptr, 16));
    return [table](const std::string &code) -> std::optional<std::string> {
        auto it = table->find(code);
        if (it == table->end()) return std::nullopt;
        return it->second;
    };
}

// perl Encode's decoding of every Shift_JIS-form code of encoding.
inline Oracle perl_sjis(const char *encoding) {
    auto lines = oracle::perl(R"(
use Encode;
open my $f, '<', $ARGV[0]; chomp(my $name = <$f>);
my $e = find_encoding($name) or die;
for my $b ((map { chr } 0xA1..0xDF),
           map { my $l = $_; map { chr($l).chr($_) } 0x40..0x7E, 0x80..0xFC } 0x81..0x9F, 0xE0..0xFC) {
    my $c = $b; my $s = $e->decode($c, Encode::FB_QUIET);
    printf "%s %x\n", unpack('H*', $b), ord $s if length($c) == 0 && length($s) == 1;
}
)",
                              {encoding});
    EXPECT_GT(lines.size(), 6900u) << "perl failed";
    return table_oracle(lines);
}

inline Oracle glibc(const char *to, const char *from) {
    auto cd = std::make_shared<oracle::Iconv>(to, from);
    EXPECT_TRUE(cd->ok()) << "glibc has no " << from << " to " << to;
    // glibc drops some characters (the tags) without a word: no code either.
    return [cd](const std::string &in) {
        std::optional<std::string> out = (*cd)(in);
        return out && out->empty() ? std::nullopt : out;
    };
}

// Expects each input to convert as the deviations say, else as the oracle,
// an unmapped one to the replacement.
inline void expect_all(const char *src, const char *dst, const std::vector<std::string> &inputs, const Oracle &oracle,
                const Deviations &deviations, const std::string &replacement) {
    std::vector<std::string> outputs;
    outputs.reserve(inputs.size());
    for (const std::string &in : inputs) {
        auto it = deviations.find(in);
        std::optional<std::string> want = it != deviations.end() ? it->second : oracle(in);
        outputs.push_back(want ? *want : replacement);
    }
    kxt::expect_pieces_convert(src, dst, inputs, outputs, KX_ECONV_UNDEF_REPLACE);
}

inline Deviations unmapped(std::initializer_list<unsigned> cps) {
    Deviations d;
    for (unsigned cp : cps) d[utf8_of(cp)] = std::nullopt;
    return d;
}

inline Deviations with(Deviations d, const Deviations &more) {
    for (const auto &[k, v] : more) d[k] = v;
    return d;
}

// The encoder that inverts decode over codes: of several codes for one
// character the one of the lowest rank, then the lowest code; one_way
// (character -> code) added.
inline Oracle inverse_of(const std::vector<std::string> &codes, const Oracle &decode,
                         const std::function<int(const std::string &)> &rank, const Deviations &one_way = {}) {
    auto inverse = std::make_shared<std::map<std::string, std::string>>();
    for (const std::string &code : codes)
        if (auto ch = decode(code)) {
            auto [it, fresh] = inverse->emplace(*ch, code);
            if (!fresh && std::make_pair(rank(code), code) < std::make_pair(rank(it->second), it->second))
                it->second = code;
        }
    for (const auto &[ch, code] : one_way) (*inverse)[ch] = *code;
    return [inverse](const std::string &ch) -> std::optional<std::string> {
        auto it = inverse->find(ch);
        if (it == inverse->end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace jis_oracles

#endif
