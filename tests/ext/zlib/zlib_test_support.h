// Shared by the zlib tests: hex transport of bytes to and from python3,
// deterministic test inputs and the module loaded once.
#ifndef KESTRIN_TESTS_EXT_ZLIB_SUPPORT_H
#define KESTRIN_TESTS_EXT_ZLIB_SUPPORT_H

#include <random>
#include <string>

#include "hex.h"
#include "kx_test.h"
#include "python_oracle.h"

namespace zlib_test {

using kxt::hex;
using kxt::unhex;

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
