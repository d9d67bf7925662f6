// Loading the openssl module for its tests, and tables of script cases
// whose expected outcomes python3 computes.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "concat.h"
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
inline void check_against_python(const std::string &program, size_t at_least) {
    std::vector<std::string> rows = oracle::run_script(oracle::kPython3, program, {});
    ASSERT_GE(rows.size(), at_least);
    for (const std::string &row : rows) {
        size_t tab = row.find('\t');
        ASSERT_NE(tab, std::string::npos) << row;
        EXPECT_EQ(kxt::script_outcome(row.substr(0, tab)), row.substr(tab + 1)) << row.substr(0, tab);
    }
}

// The directory a key suite's fixtures and the openssl command work in;
// the suite's SetUpTestSuite names it.
inline std::string &command_dir() {
    static std::string dir;
    return dir;
}

// Runs a shell script in the command directory; its output lines.
inline std::vector<std::string> sh(const std::string &script) {
    return oracle::run_script("/bin/sh", "set -e; cd '" + command_dir() + "'\n" + script, {});
}

// A script expression reading a file of the command directory.
inline std::string file(const std::string &name) { return "File.binread(\"" + command_dir() + "/" + name + "\")"; }

}  // namespace openssl_test
