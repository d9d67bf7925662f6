// Shared by the JSON tests: the feature loaded once and the parse helper.
#ifndef KESTRIN_TESTS_EXT_JSON_SUPPORT_H
#define KESTRIN_TESTS_EXT_JSON_SUPPORT_H

#include "script_cases.h"

namespace json_test {

class JsonTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { kx_require("json"); }
};

}  // namespace json_test

#endif
