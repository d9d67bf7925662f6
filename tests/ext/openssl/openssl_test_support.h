// Loading the openssl module for its tests, and tables of script cases
// whose expected outcomes python3 computes.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace openssl_test {

// Every test process reads the committed configuration, never the
// machine's, and so do the launchers it starts.
inline void load() {
    setenv("OPENSSL_CONF", OPENSSL_TEST_CONF, 1);
    kx_require("openssl");
}

// python prints one case a line: the program text, a tab, the expected
// outcome (an inspect text or "Class: message").
inline void check_against_python(const std::string &program, size_t at_least,
                                 const std::string &interpreter = "python3") {
    std::vector<std::string> rows = oracle::run_script(interpreter, program, {});
    ASSERT_GE(rows.size(), at_least);
    for (const std::string &row : rows) {
        size_t tab = row.find('\t');
        ASSERT_NE(tab, std::string::npos) << row;
        EXPECT_EQ(kxt::script_outcome(row.substr(0, tab)), row.substr(tab + 1)) << row.substr(0, tab);
    }
}

}  // namespace openssl_test
