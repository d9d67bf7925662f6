// Test support: bytes as lower-case hex digits and back, for passing binary
// text to scripts and oracles and naming it in failure messages.
#ifndef KESTRIN_TESTS_HEX_H
#define KESTRIN_TESTS_HEX_H

#include <string>

namespace kxt {

inline std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// Pairs of hex digits back to bytes; a trailing odd digit is ignored.
inline std::string unhex(const std::string &text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace kxt

#endif
