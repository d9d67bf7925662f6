// Shared by the memtape tests: the module loaded once.
#ifndef KESTRIN_TESTS_EXT_MEMTAPE_SUPPORT_H
#define KESTRIN_TESTS_EXT_MEMTAPE_SUPPORT_H

#include "script_cases.h"

namespace memtape_test {

class MemtapeTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { kx_require("memtape"); }
};

}  // namespace memtape_test

#endif
