// Test support for transcoders: one whole conversion through the C API.
#ifndef KESTRIN_TESTS_ENC_TRANS_TRANSCODE_TEST_H
#define KESTRIN_TESTS_ENC_TRANS_TRANSCODE_TEST_H

#include <algorithm>
#include <string>
#include <vector>

#include "hex.h"
#include "kx_test.h"

namespace kxt {

struct Conversion {
    kx_econv_result_t result;
    std::string out;        // what was written before the result
    std::string error;      // the error bytes, for an error result
    std::string readagain;  // bytes after an invalid sequence that are read again
};

// Converts bytes from src to dst in one final call (ecflags for the
// converter); result econv_finished when all of it converted.
inline Conversion convert(const char *src, const char *dst, const std::string &bytes, int ecflags = 0) {
    kx_econv_t *ec = kx_econv_open(src, dst, ecflags);
    EXPECT_NE(ec, nullptr) << src << " to " << dst;
    if (!ec) return {econv_invalid_byte_sequence, "", "", ""};
    std::string out(bytes.size() * 8 + 64, '\0');
    auto sp = reinterpret_cast<const unsigned char *>(bytes.data());
    auto dp = reinterpret_cast<unsigned char *>(&out[0]);
    kx_econv_result_t r = kx_econv_convert(ec, &sp, sp + bytes.size(), &dp, dp + out.size(), 0);
    out.resize(dp - reinterpret_cast<unsigned char *>(&out[0]));
    Conversion c{r, out, "", ""};
    if (r == econv_invalid_byte_sequence || r == econv_undefined_conversion || r == econv_incomplete_input) {
        VALUE exc = capture([&] { kx_econv_check_error(ec); });
        c.error = text(call(exc, r == econv_undefined_conversion ? "error_char" : "error_bytes"));
        if (r != econv_undefined_conversion) c.readagain = text(call(exc, "readagain_bytes"));
    }
    kx_econv_close(ec);
    return c;
}

// The same conversion fed one byte at a time as partial input into a
// one-byte output buffer, then finished; the result is the last call's.
inline Conversion convert_bytewise(const char *src, const char *dst, const std::string &bytes, int ecflags = 0) {
    kx_econv_t *ec = kx_econv_open(src, dst, ecflags);
    EXPECT_NE(ec, nullptr) << src << " to " << dst;
    if (!ec) return {econv_invalid_byte_sequence, "", "", ""};
    Conversion c{econv_source_buffer_empty, "", "", ""};
    auto drain = [&](const unsigned char **sp, const unsigned char *se, int flags) {
        for (;;) {
            unsigned char byte, *dp = &byte;
            kx_econv_result_t r = kx_econv_convert(ec, sp, se, &dp, &byte + 1, flags);
            if (dp != &byte) c.out.push_back((char)byte);
            if (r != econv_destination_buffer_full) return r;
        }
    };
    for (size_t i = 0; i < bytes.size() && c.result == econv_source_buffer_empty; i++) {
        auto p = reinterpret_cast<const unsigned char *>(&bytes[i]);
        c.result = drain(&p, p + 1, KX_ECONV_PARTIAL_INPUT);
    }
    if (c.result == econv_source_buffer_empty) c.result = drain(nullptr, nullptr, 0);
    kx_econv_close(ec);
    return c;
}

// The UTF-8 form of a code point.
inline std::string utf8_of(unsigned cp) {
    if (cp < 0x80) return std::string(1, (char)cp);
    if (cp < 0x800) return {(char)(0xC0 | cp >> 6), (char)(0x80 | (cp & 0x3F))};
    if (cp < 0x10000) return {(char)(0xE0 | cp >> 12), (char)(0x80 | (cp >> 6 & 0x3F)), (char)(0x80 | (cp & 0x3F))};
    return {(char)(0xF0 | cp >> 18), (char)(0x80 | (cp >> 12 & 0x3F)), (char)(0x80 | (cp >> 6 & 0x3F)),
            (char)(0x80 | (cp & 0x3F))};
}

using kxt::hex;
using kxt::unhex;

// Expects each of the inputs to convert from src to dst into the output at
// the same index.  Converts them in batches, one call each, and only looks
// at single pieces to name the ones a batch got wrong.
inline void expect_pieces_convert(const char *src, const char *dst, const std::vector<std::string> &inputs,
                                  const std::vector<std::string> &outputs, int ecflags = 0) {
    ASSERT_EQ(inputs.size(), outputs.size());
    constexpr size_t kBatch = 4096;
    int reported = 0;
    for (size_t at = 0; at < inputs.size() && reported < 10; at += kBatch) {
        size_t end = std::min(at + kBatch, inputs.size());
        std::string in, want;
        for (size_t i = at; i < end; i++) in += inputs[i], want += outputs[i];
        Conversion got = convert(src, dst, in, ecflags);
        if (got.result == econv_finished && got.out == want) continue;
        for (size_t i = at; i < end && reported < 10; i++) {
            Conversion one = convert(src, dst, inputs[i], ecflags);
            if (one.result == econv_finished && one.out == outputs[i]) continue;
            ADD_FAILURE() << src << " to " << dst << " of " << hex(inputs[i]) << ": result " << one.result << ", "
                          << hex(one.out) << " instead of " << hex(outputs[i]);
            reported++;
        }
        if (!reported) ADD_FAILURE() << src << " to " << dst << ": a batch differs where no piece does";
    }
}

// One whole conversion and what it must give: the result, the output
// written before it, and the error bytes (empty unless an error).
struct ConversionCase {
    const char *src, *dst;
    std::string in;
    kx_econv_result_t result;
    std::string out, error;
};

inline void expect_conversions(const std::vector<ConversionCase> &cases) {
    for (const ConversionCase &c : cases) {
        Conversion got = convert(c.src, c.dst, c.in);
        EXPECT_EQ(got.result, c.result) << c.src << " to " << c.dst << " of " << hex(c.in);
        EXPECT_EQ(hex(got.out), hex(c.out)) << c.src << " to " << c.dst << " of " << hex(c.in);
        EXPECT_EQ(hex(got.error), hex(c.error)) << c.src << " to " << c.dst << " of " << hex(c.in);
    }
}

}  // namespace kxt

#endif
