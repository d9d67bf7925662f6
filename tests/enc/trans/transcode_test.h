// Test support for transcoders: one whole conversion through the C API.
#ifndef KESTRIN_TESTS_ENC_TRANS_TRANSCODE_TEST_H
#define KESTRIN_TESTS_ENC_TRANS_TRANSCODE_TEST_H

#include <string>

#include "kx_test.h"

namespace kxt {

struct Conversion {
    kx_econv_result_t result;
    std::string out;        // what was written before the result
    std::string error;      // the error bytes, for an error result
};

// Converts bytes from src to dst in one final call (ecflags for the
// converter); result econv_finished when all of it converted.
inline Conversion convert(const char *src, const char *dst, const std::string &bytes, int ecflags = 0) {
    kx_econv_t *ec = kx_econv_open(src, dst, ecflags);
    EXPECT_NE(ec, nullptr) << src << " to " << dst;
    if (!ec) return {econv_invalid_byte_sequence, "", ""};
    std::string out(bytes.size() * 8 + 64, '\0');
    auto sp = reinterpret_cast<const unsigned char *>(bytes.data());
    auto dp = reinterpret_cast<unsigned char *>(&out[0]);
    kx_econv_result_t r = kx_econv_convert(ec, &sp, sp + bytes.size(), &dp, dp + out.size(), 0);
    out.resize(dp - reinterpret_cast<unsigned char *>(&out[0]));
    Conversion c{r, out, ""};
    if (r == econv_invalid_byte_sequence || r == econv_undefined_conversion || r == econv_incomplete_input) {
        VALUE exc = capture([&] { kx_econv_check_error(ec); });
        c.error = text(call(exc, r == econv_undefined_conversion ? "error_char" : "error_bytes"));
    }
    kx_econv_close(ec);
    return c;
}

// The same conversion fed one byte of input at a time and given one byte of
// output room at a time; result econv_finished when all of it converted,
// else the first result that was not a wait for more room or input.
inline Conversion convert_byte_by_byte(const char *src, const char *dst, const std::string &bytes, int ecflags = 0) {
    kx_econv_t *ec = kx_econv_open(src, dst, ecflags);
    EXPECT_NE(ec, nullptr) << src << " to " << dst;
    if (!ec) return {econv_invalid_byte_sequence, "", ""};
    Conversion c{econv_finished, "", ""};
    unsigned char byte;
    auto drain = [&](const unsigned char **sp, const unsigned char *se, int flags) {
        for (;;) {
            unsigned char *dp = &byte;
            kx_econv_result_t r = kx_econv_convert(ec, sp, se, &dp, &byte + 1, flags);
            if (dp != &byte) c.out.push_back((char)byte);
            if (r != econv_destination_buffer_full) return r;
        }
    };
    for (char ch : bytes) {
        auto p = reinterpret_cast<const unsigned char *>(&ch);
        kx_econv_result_t r = drain(&p, p + 1, KX_ECONV_PARTIAL_INPUT);
        if (r != econv_source_buffer_empty) {
            c.result = r;
            break;
        }
    }
    if (c.result == econv_finished) c.result = drain(nullptr, nullptr, 0);
    kx_econv_close(ec);
    return c;
}

// Bytes as lower-case hex digits, and back.
inline std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

inline std::string unhex(const std::string &text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back((char)std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace kxt

#endif
