// Shared by the dl tests: the module loaded once and the fixture library
// opened as the constant FX.
#ifndef KESTRIN_TESTS_EXT_DL_SUPPORT_H
#define KESTRIN_TESTS_EXT_DL_SUPPORT_H

#include <string>

#include "kx_test.h"

namespace dl_test {

class DLTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        kx_require("dl");
        kxt::eval(std::string("FX = DL.dlopen(\"") + FFI_FIXTURE_PATH + "\")");
    }
};

inline std::string show(const std::string &code) { return kxt::inspect(kxt::eval(code)); }

}  // namespace dl_test

#endif
