// A walk over a text of known characters: at every start the record's
// length, code value, code writing and case fold agree with the character,
// at every offset inside it the head scan finds its start, and each of its
// beginnings alone asks for the bytes still missing.
#ifndef KESTRIN_TESTS_ENC_CHARACTER_WALK_H
#define KESTRIN_TESTS_ENC_CHARACTER_WALK_H

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrin.h"
#include "kestrin/internal/onigenc.h"

namespace walk {

using Bytes = std::vector<OnigUChar>;

inline Bytes unhex(const std::string &hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((OnigUChar)std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The named encoding, loaded on first use; a failure when it is unknown.
inline OnigEncodingType *encoding(const char *name) {
    OnigEncodingType *enc = kx_enc_find(name);
    EXPECT_NE(enc, nullptr) << name;
    return enc;
}

// A text of known characters: its bytes and the length of each character,
// as an oracle prints them: hex, then one digit per character.
struct Text {
    Bytes bytes;
    std::vector<int> lengths;
};

inline Text read_text(const std::string &hex, const std::string &digits) {
    Text t{unhex(hex), {}};
    for (char c : digits) t.lengths.push_back(c - '0');
    return t;
}

inline OnigCodePoint big_endian(const Bytes &b) {
    OnigCodePoint c = 0;
    for (OnigUChar x : b) c = c << 8 | x;
    return c;
}

inline int length(const OnigEncodingType *enc, const Bytes &b) {
    return enc->precise_mbc_enc_len(b.data(), b.data() + b.size(), enc);
}

// The n-byte character at p with code value code: its length, its code value,
// the length of that code and the bytes written for it. A void function, so
// callers wrap it in ASSERT_NO_FATAL_FAILURE to stop their walk on a wrong
// length.
inline void check_character(const OnigEncodingType *enc, const OnigUChar *p, const OnigUChar *end, int n,
                            OnigCodePoint code) {
    ASSERT_EQ(enc->precise_mbc_enc_len(p, end, enc), n);
    EXPECT_EQ(enc->mbc_to_code(p, end, enc), code);
    EXPECT_EQ(enc->code_to_mbclen(code, enc), n);
    OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN];
    ASSERT_EQ(enc->code_to_mbc(code, buf, enc), n);
    EXPECT_EQ(Bytes(buf, buf + n), Bytes(p, p + n));
}

// claimed(ch, n): the length an incomplete beginning of the n-byte
// character ch counts its missing bytes against (n itself by default).
inline void check_text(const OnigEncodingType *enc, const Bytes &text, const std::vector<int> &lengths,
                       const std::function<int(const Bytes &, int)> &claimed = nullptr) {
    const OnigUChar *start = text.data(), *end = start + text.size();
    const OnigUChar *p = start;
    for (int n : lengths) {
        SCOPED_TRACE(testing::Message() << "offset " << (p - start));
        ASSERT_LE(p + n, end);
        Bytes ch(p, p + n);
        ASSERT_NO_FATAL_FAILURE(check_character(enc, p, end, n, big_endian(ch)));
        OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN];
        const OnigUChar *q = p;
        ASSERT_EQ(enc->mbc_case_fold(0, &q, end, buf, enc), n);
        EXPECT_EQ(q, p + n);
        if (n == 1) ch[0] = OnigEncAsciiToLowerCaseTable[ch[0]];
        EXPECT_EQ(Bytes(buf, buf + n), ch);
        for (int i = 0; i < n; i++)
            EXPECT_EQ(enc->left_adjust_char_head(start, p + i, end, enc), p) << "inside " << i;
        // Each beginning alone, in a buffer of exactly its bytes so that the
        // sanitizers see any read past its end.
        int full = claimed ? claimed(Bytes(p, p + n), n) : n;
        for (int k = 1; k < n; k++) {
            Bytes part(p, p + k);
            const OnigUChar *b = part.data(), *e = b + k;
            EXPECT_EQ(length(enc, part), -1 - (full - k)) << "first " << k;
            EXPECT_EQ(enc->mbc_to_code(b, e, enc), big_endian(part));
            EXPECT_EQ(enc->left_adjust_char_head(b, e - 1, e, enc), b) << "first " << k;
        }
        p += n;
    }
    EXPECT_EQ(p, end);
}

}  // namespace walk

#endif
