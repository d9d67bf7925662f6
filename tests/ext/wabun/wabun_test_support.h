// Calls into the wabun module for its tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "kx_test.h"

namespace wabun_test {

// Wraps calls to the module's methods so tests can pass and get back C++ strings; load must run
// first, since it brings in the WABUN that the other helpers look up.
inline void load() { kx_require("wabun"); }

inline VALUE module() { return kxt::cls("WABUN"); }

// Returns the VALUE itself, so a test can also check its encoding.
inline VALUE convert_value(const std::string &opt, const std::string &text) {
    return kxt::call(module(), "wabun", {kxt::str(opt), kxt::str(text)});
}

inline std::string convert(const std::string &opt, const std::string &text) {
    return kxt::text(convert_value(opt, text));
}

inline std::string guess(const std::string &text) {
    return kxt::to_s(kxt::call(module(), "guess", {kxt::str(text)}));
}

using kxt::hex;
using kxt::unhex;

}  // namespace wabun_test
