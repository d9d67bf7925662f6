// Shared by the fiddle tests: the module loaded once, the fixture library
// opened as FX and a helper that declares a function of it.
#ifndef KESTRIN_TESTS_EXT_FIDDLE_SUPPORT_H
#define KESTRIN_TESTS_EXT_FIDDLE_SUPPORT_H

#include <string>

#include "kx_test.h"

namespace fiddle_test {

class FiddleTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        kx_require("fiddle");
        kxt::eval(std::string("FX = Fiddle::Handle.new(\"") + FFI_FIXTURE_PATH + "\")");
    }
};

inline std::string show(const std::string &code) { return kxt::inspect(kxt::eval(code)); }

// Script text of a Fiddle::Function over the fixture's name.
inline std::string fx(const std::string &name, const std::string &args, const std::string &ret) {
    return "Fiddle::Function.new(FX['" + name + "'], [" + args + "], " + ret + ")";
}

}  // namespace fiddle_test

#endif
