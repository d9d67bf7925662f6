// Line reading of text in UTF-16 and UTF-32 against python3's codecs: random
// texts whose bytes hold a newline's bytes across two characters (U+0A00,
// U+0A41 in little-endian forms) or inside a surrogate pair, split by the
// default separator, a separator given in UTF-8, a byte limit or with chomp.
// The caller reads each case with its own stream and gives the hex of the
// lines' bytes, comma-separated.
#ifndef KESTRIN_TESTS_WIDE_LINES_H
#define KESTRIN_TESTS_WIDE_LINES_H

#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "hex.h"
#include "python_oracle.h"

namespace wide_lines {

struct Case {
    std::string encoding;  // the interpreter's name
    std::string text;      // UTF-8
    std::string kind;      // lines, sep, limit, chomp
    std::string arg;       // sep: the separator in UTF-8; limit: the byte count
};

using kxt::hex;

// The arguments of gets or each_line for a case, in the interpreter's text.
inline std::string line_arguments(const Case &c) {
    if (c.kind == "sep") return "([\"" + hex(c.arg) + "\"].pack(\"H*\").force_encoding(\"UTF-8\"))";
    if (c.kind == "limit") return "(" + c.arg + ")";
    if (c.kind == "chomp") return "(chomp: true)";
    return "";
}

// The same text in the case's encoding, as a String expression.
inline std::string text_expression(const Case &c) {
    return "[\"" + hex(c.text) + "\"].pack(\"H*\").force_encoding(\"UTF-8\").encode(\"" + c.encoding + "\")";
}

// Fewer and shorter texts when every allocation collects.
inline std::vector<Case> random_cases(unsigned seed, bool with_chomp) {
    const bool stressed = std::getenv("KESTRIN_GC_STRESS") != nullptr;
    const int count = stressed ? 16 : 96;
    const size_t long_text = stressed ? 300 : 3000;
    static const char *const encodings[] = {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"};
    static const char *const atoms[] = {"a", "\n", "\r\n", "\xE3\x81\x82", "\xE0\xA8\x80", "\xE0\xA9\x81",
                                        "\xF0\x9F\x98\x80", "-", "\n\n"};
    static const char *const separators[] = {"-", "\xE3\x81\x82", "a\n", "\n"};
    std::mt19937 rng(seed);
    std::vector<Case> cases;
    for (int i = 0; i < count; i++) {
        Case c;
        c.encoding = encodings[i % std::size(encodings)];
        size_t size = rng() % (i % 8 == 7 ? long_text : 40);
        for (size_t k = 0; k < size; k++) c.text += atoms[rng() % std::size(atoms)];
        int kinds = with_chomp ? 4 : 3;
        switch ((i / 4) % kinds) {
        case 0: c.kind = "lines"; break;
        case 1: c.kind = "sep", c.arg = separators[rng() % std::size(separators)]; break;
        case 2: c.kind = "limit", c.arg = std::to_string(1 + rng() % 9); break;
        default: c.kind = "chomp"; break;
        }
        cases.push_back(c);
    }
    return cases;
}

// python3's lines for each case: the decoded text split after each
// separator; with a limit, each line cut after the character that reaches
// the limit in the case's encoding; with chomp, splitlines (the texts hold a
// carriage return only before a newline).
inline std::vector<std::string> python_lines(const std::vector<Case> &cases) {
    std::vector<std::string> input;
    for (const Case &c : cases)
        input.push_back(c.encoding + " " + hex(c.text) + " " + c.kind + " " + (c.arg.empty() ? "-" : hex(c.arg)));
    return oracle::python(R"(
import sys
for line in open(sys.argv[1]):
    codec, text, kind, arg = line.split(' ')
    arg = arg.strip()
    t = bytes.fromhex(text).decode('utf-8')
    if kind == 'chomp':
        pieces = t.splitlines()
    elif kind == 'limit':
        limit, pieces = int(bytes.fromhex(arg).decode()), []
        while t:
            nl = t.find('\n')
            whole = t if nl < 0 else t[:nl + 1]
            cut, n = 0, 0
            for ch in whole:
                if n >= limit: break
                n += len(ch.encode(codec)); cut += 1
            pieces.append(whole[:cut]); t = t[cut:]
    else:
        sep = bytes.fromhex(arg).decode('utf-8') if kind == 'sep' else '\n'
        parts = t.split(sep)
        pieces = [p + sep for p in parts[:-1]] + ([parts[-1]] if parts[-1] else [])
    print(','.join(p.encode(codec).hex() for p in pieces))
)", input);
}

}  // namespace wide_lines

#endif
