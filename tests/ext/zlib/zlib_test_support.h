// Shared by the zlib tests: hex transport of bytes to and from python3,
// deterministic test inputs and the module loaded once.
#ifndef KESTRIN_TESTS_EXT_ZLIB_SUPPORT_H
#define KESTRIN_TESTS_EXT_ZLIB_SUPPORT_H

#include <random>
#include <string>

#include "kx_test.h"
#include "python_oracle.h"

namespace zlib_test {

inline std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
    return out;
}

inline std::string unhex(const std::string &text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += (char)std::stoi(text.substr(i, 2), nullptr, 16);
    return out;
}

// Text with repeats and a share of random bytes: compressible, but not trivially.
inline std::string mixed_input(size_t size, unsigned seed) {
    static const char *words[] = {"deflate ", "inflate ", "stream ", "window ", "\n", "checksum ", "zlib "};
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < size) {
        if (rng() % 8 == 0) out += (char)(rng() & 0xff);
        else out += words[rng() % 7];
    }
    out.resize(size);
    return out;
}

class ZlibTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { kx_require("zlib"); }
};

}  // namespace zlib_test

#endif
