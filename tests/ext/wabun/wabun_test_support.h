// Calls into the wabun module for its tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "kx_test.h"

namespace wabun_test {

inline void load() { kx_require("wabun"); }

inline VALUE module() { return kxt::cls("WABUN"); }

inline VALUE convert_value(const std::string &opt, const std::string &text) {
    return kxt::call(module(), "wabun", {kxt::str(opt), kxt::str(text)});
}

inline std::string convert(const std::string &opt, const std::string &text) {
    return kxt::text(convert_value(opt, text));
}

inline std::string guess(const std::string &text) {
    return kxt::to_s(kxt::call(module(), "guess", {kxt::str(text)}));
}

inline std::string hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

inline std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace wabun_test
