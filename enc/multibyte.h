// Byte structure shared by the multi-byte encoding modules: the length of a
// character by a state table, code values as big-endian bytes, and the scan
// back to the start of a character.
#ifndef KESTRIN_ENC_MULTIBYTE_H
#define KESTRIN_ENC_MULTIBYTE_H

#include <array>
#include <cstddef>
#include <initializer_list>

#include "kestrin.h"
#include "kestrin/internal/onigenc.h"

namespace multibyte {

// A state-table entry: the next state (0 and up) or one of these verdicts.
using state_t = signed char;
constexpr state_t A = -1;  // the byte completes a valid character
constexpr state_t F = -2;  // the byte makes the sequence invalid

using Row = std::array<state_t, 256>;
using Lengths = std::array<int, 256>;
using Flags = std::array<bool, 256>;

struct Span {
    int first, last;
    int value;
};

// A state's row: the spans' entries, FAILURE for every other byte.
constexpr Row row(std::initializer_list<Span> spans) {
    Row r{};
    r.fill(F);
    for (const Span &s : spans)
        for (int b = s.first; b <= s.last; b++) r[b] = (state_t)s.value;
    return r;
}

// Full character length by first byte: the spans' values, 1 for every other byte.
constexpr Lengths lengths(std::initializer_list<Span> spans) {
    Lengths r{};
    r.fill(1);
    for (const Span &s : spans)
        for (int b = s.first; b <= s.last; b++) r[b] = s.value;
    return r;
}

// 1 for the bytes of the spans (their value is ignored).
constexpr Flags flags(std::initializer_list<Span> spans) {
    Flags r{};
    for (const Span &s : spans)
        for (int b = s.first; b <= s.last; b++) r[b] = true;
    return r;
}

// Length of the character at p (text ending at e) by the state table, in the
// length result convention; reads at most max_len bytes, none at or past e.
inline int state_length(const Row *trans, const Lengths &need, int max_len, const OnigUChar *p,
                        const OnigUChar *e) {
    if (p >= e) return ONIGENC_CONSTRUCT_MBCLEN_NEEDMORE(1);
    state_t s = trans[0][*p];
    if (s < 0) return s == A ? 1 : ONIGENC_CONSTRUCT_MBCLEN_INVALID();
    for (int n = 1;; n++) {
        if (p + n == e) {
            int more = need[*p] - n;
            return ONIGENC_CONSTRUCT_MBCLEN_NEEDMORE(more > 0 ? more : 1);
        }
        s = trans[s][p[n]];
        if (s < 0) return s == A ? n + 1 : ONIGENC_CONSTRUCT_MBCLEN_INVALID();
        if (n + 1 == max_len) return ONIGENC_CONSTRUCT_MBCLEN_INVALID();
    }
}

// Code value of a character of length len at p: the first byte alone when
// len is not that of a complete multi-byte character, else its bytes
// big-endian up to len or the end of the text.
inline OnigCodePoint code_of(int len, const OnigUChar *p, const OnigUChar *end) {
    if (p >= end) return 0;
    if (len <= 1) return *p;
    OnigCodePoint code = 0;
    for (int i = 0; i < len && p + i < end; i++) code = code << 8 | p[i];
    return code;
}

// Start of the character holding s, given a character start p at or before
// s from which every character up to s is two bytes after the first.  A
// broken character at p counts with the length the interpreter would skip
// (invalid bytes one, an incomplete one up to the end), so the scan never
// steps before p.
inline OnigUChar *head_from(const OnigUChar *p, const OnigUChar *s, const OnigUChar *end,
                            const OnigEncodingType *enc) {
    const OnigUChar *q = p + onigenc_mbclen_approximate(p, end, enc);
    if (q > s) return const_cast<OnigUChar *>(p);
    return const_cast<OnigUChar *>(q + ((s - q) & ~(std::ptrdiff_t)1));
}

inline bool euc_byte(OnigUChar b) { return b >= 0xA1 && b <= 0xFE; }

// EUC heads: every byte after the first of a character is in A1-FE.
inline OnigUChar *euc_left_adjust_char_head(const OnigUChar *start, const OnigUChar *s,
                                            const OnigUChar *end, const OnigEncodingType *enc) {
    if (s <= start) return const_cast<OnigUChar *>(s);
    const OnigUChar *p = s;
    while (p > start && euc_byte(*p)) p--;
    return head_from(p, s, end, enc);
}

// Lead/trail heads: back over the lead bytes before a possible trail byte.
inline OnigUChar *trail_left_adjust_char_head(const Flags &trail, const Lengths &need,
                                             const OnigUChar *start, const OnigUChar *s,
                                             const OnigUChar *end, const OnigEncodingType *enc) {
    if (s <= start) return const_cast<OnigUChar *>(s);
    const OnigUChar *p = s;
    if (trail[*s])
        while (p > start && need[p[-1]] > 1) p--;
    return head_from(p, s, end, enc);
}

// The record of an encoding whose functions, apart from length and heads,
// are the interpreter's generic multi-byte helpers.
struct Layout {
    const Row *trans;    // the states, S0 first
    const Lengths *need; // full length by first byte
    const Flags *trail;  // possible second bytes (unused with EUC heads)
    int max_len;
    bool euc;            // heads found by stepping back over A1-FE
};

// Code values, code writing, case folding and classes of an encoding of
// characters up to max_len bytes: the interpreter's generic helpers.
template <int MaxLen>
struct ByteCodes {
    static OnigCodePoint mbc_to_code(const OnigUChar *p, const OnigUChar *end, const OnigEncodingType *enc) {
        return onigenc_mbn_mbc_to_code(enc, p, end);
    }
    static int code_to_mbc(OnigCodePoint code, OnigUChar *buf, const OnigEncodingType *enc) {
        return MaxLen > 2 ? onigenc_mb4_code_to_mbc(enc, code, buf) : onigenc_mb2_code_to_mbc(enc, code, buf);
    }
    static int mbc_case_fold(OnigCaseFoldType flag, const OnigUChar **pp, const OnigUChar *end, OnigUChar *out,
                             const OnigEncodingType *enc) {
        return onigenc_mbn_mbc_case_fold(enc, flag, pp, end, out);
    }
    static int is_code_ctype(OnigCodePoint code, OnigCtype ctype, const OnigEncodingType *enc) {
        return MaxLen > 2 ? onigenc_mb4_is_code_ctype(enc, code, ctype) : onigenc_mb2_is_code_ctype(enc, code, ctype);
    }
};

template <const Layout &L>
struct Generic : ByteCodes<L.max_len> {
    static int mbc_enc_len(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *) {
        return state_length(L.trans, *L.need, L.max_len, p, e);
    }
    static OnigUChar *left_adjust_char_head(const OnigUChar *start, const OnigUChar *s, const OnigUChar *end,
                                            const OnigEncodingType *enc) {
        if constexpr (L.euc) return euc_left_adjust_char_head(start, s, end, enc);
        else return trail_left_adjust_char_head(*L.trail, *L.need, start, s, end, enc);
    }
    static int is_allowed_reverse_match(const OnigUChar *s, const OnigUChar *, const OnigEncodingType *) {
        if constexpr (L.euc) return *s <= 0x7E;
        else return !(*L.trail)[*s];
    }
};

template <const Layout &L>
constexpr OnigEncodingType generic_record(const char *name) {
    using Fn = Generic<L>;
    return OnigEncodingType{
        Fn::mbc_enc_len,
        name,
        L.max_len,
        1,
        onigenc_is_mbc_newline_0x0a,
        Fn::mbc_to_code,
        L.max_len > 2 ? onigenc_mb4_code_to_mbclen : onigenc_mb2_code_to_mbclen,
        Fn::code_to_mbc,
        Fn::mbc_case_fold,
        onigenc_ascii_apply_all_case_fold,
        onigenc_ascii_get_case_fold_codes_by_str,
        onigenc_minimum_property_name_to_ctype,
        Fn::is_code_ctype,
        onigenc_not_support_get_ctype_code_range,
        Fn::left_adjust_char_head,
        Fn::is_allowed_reverse_match,
        0,
        0,
    };
}

}  // namespace multibyte

#endif
