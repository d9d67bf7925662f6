// Whole-code-space checks of the double-byte table transcoders against
// glibc's iconv: what each code decodes to and what each character encodes
// to, the converter's and glibc's, side by side.
#ifndef KESTRIN_TESTS_ENC_TRANS_CJK_ORACLE_H
#define KESTRIN_TESTS_ENC_TRANS_CJK_ORACLE_H

#include <iconv.h>

#include <map>
#include <string>
#include <vector>

#include "transcode_test.h"

namespace cjk {

// The two-byte codes of lead bytes lo-hi and the trail byte ranges given.
inline std::vector<std::string> codes(unsigned lo, unsigned hi,
                                      std::initializer_list<std::pair<unsigned, unsigned>> trails) {
    std::vector<std::string> out;
    for (unsigned lead = lo; lead <= hi; lead++)
        for (auto [first, last] : trails)
            for (unsigned trail = first; trail <= last; trail++) out.push_back({(char)lead, (char)trail});
    return out;
}

inline std::vector<std::string> big5_codes() { return codes(0x81, 0xFE, {{0x40, 0x7E}, {0xA1, 0xFE}}); }
inline std::vector<std::string> euc_codes() { return codes(0xA1, 0xFE, {{0xA1, 0xFE}}); }

// The UTF-8 forms of the characters of the Basic Multilingual Plane and
// the ideographs of plane 2, surrogates and ASCII left out.
inline std::vector<std::string> characters() {
    std::vector<std::string> out;
    for (unsigned cp = 0x80; cp < 0x30000; cp++)
        if ((cp < 0xD800 || cp >= 0xE000) && (cp < 0x10000 || cp >= 0x20000)) out.push_back(kxt::utf8_of(cp));
    return out;
}

// Exceptions for an encoder beside glibc, which writes U+0080-U+009F as
// single bytes that these sets lack.
inline std::map<std::string, std::string> without_c1(std::map<std::string, std::string> e = {}) {
    for (unsigned cp = 0x80; cp < 0xA0; cp++) e.emplace(kxt::utf8_of(cp), "");
    return e;
}

// What each piece converts to from src to dst, one whole conversion with
// the pieces apart by newlines; "" for a piece with no counterpart (a
// decoder's undefined code, an encoder's character without code).
inline std::vector<std::string> ours(const char *src, const char *dst, const std::vector<std::string> &pieces) {
    bool to_utf8 = std::string(dst) == "UTF-8";
    std::string in;
    for (const std::string &piece : pieces) in += piece + "\n";
    kx_econv_t *ec = kx_econv_open(src, dst, KX_ECONV_UNDEF_REPLACE);
    EXPECT_NE(ec, nullptr) << src << " to " << dst;
    if (!ec) return {};
    std::string out(in.size() * 8, '\0');
    auto sp = reinterpret_cast<const unsigned char *>(in.data());
    auto dp = reinterpret_cast<unsigned char *>(&out[0]);
    kx_econv_result_t r = kx_econv_convert(ec, &sp, sp + in.size(), &dp, dp + out.size(), 0);
    kx_econv_close(ec);
    EXPECT_EQ(r, econv_finished) << src << " to " << dst;
    out.resize(dp - reinterpret_cast<unsigned char *>(&out[0]));
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = out.substr(at, nl - at);
        lines.push_back(line == (to_utf8 ? "\xEF\xBF\xBD" : "?") ? "" : line);
    }
    EXPECT_EQ(lines.size(), pieces.size()) << src << " to " << dst;
    return lines;
}

// The same through glibc's iconv, one piece at a time.
inline std::vector<std::string> glibc(const char *src, const char *dst, const std::vector<std::string> &pieces) {
    iconv_t cd = iconv_open(dst, src);
    EXPECT_NE(cd, (iconv_t)-1) << "glibc has no " << src << " to " << dst;
    if (cd == (iconv_t)-1) return {};
    std::vector<std::string> out;
    for (const std::string &piece : pieces) {
        char buf[16];
        char *ip = const_cast<char *>(piece.data()), *op = buf;
        size_t il = piece.size(), ol = sizeof buf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        bool ok = iconv(cd, &ip, &il, &op, &ol) != (size_t)-1 && iconv(cd, nullptr, nullptr, &op, &ol) != (size_t)-1;
        out.push_back(ok ? std::string(buf, op - buf) : "");
    }
    iconv_close(cd);
    return out;
}

// Expects ours[i] == want[i] for each piece, with the exceptions given
// (piece -> what ours gives there instead, "" for nothing); reports the
// first pieces that differ and answers how many pieces have a counterpart.
inline size_t expect_as(const char *what, const std::vector<std::string> &pieces, const std::vector<std::string> &got,
                        std::vector<std::string> want, const std::map<std::string, std::string> &exceptions = {}) {
    EXPECT_EQ(got.size(), pieces.size()) << what;
    EXPECT_EQ(want.size(), pieces.size()) << what;
    if (got.size() != pieces.size() || want.size() != pieces.size()) return 0;
    for (size_t i = 0; i < pieces.size(); i++) {
        auto exception = exceptions.find(pieces[i]);
        if (exception != exceptions.end()) want[i] = exception->second;
    }
    int reported = 0;
    size_t defined = 0;
    for (size_t i = 0; i < pieces.size(); i++) {
        defined += !got[i].empty();
        if (got[i] == want[i] || reported >= 12) continue;
        reported++;
        ADD_FAILURE() << what << " of " << kxt::hex(pieces[i]) << ": " << kxt::hex(got[i]) << " instead of "
                      << kxt::hex(want[i]);
    }
    return defined;
}

}  // namespace cjk

#endif
