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

}  // namespace kxt

#endif
