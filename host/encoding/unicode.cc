// Unicode case folding, classes and property names of the Unicode encodings
// (UTF-8 and the UTF-16 and UTF-32 modules).  Text, property names
// included, is read and written through the record given, so one helper
// serves every form and byte order.
#include <algorithm>
#include <array>
#include <cstring>

#include "kestrin/internal/onigenc.h"
#include "encoding/encoding_internal.h"

namespace {

using namespace kx::unicode;

constexpr OnigCaseFoldType kMultiChar = ONIGENC_CASE_FOLD_MULTI_CHAR;
constexpr OnigCodePoint kNoCharacter = 0x110000;  // beyond Unicode: folds like nothing else

OnigCodePoint simple_fold(OnigCodePoint c) {
    auto it = std::lower_bound(simple_folds.begin(), simple_folds.end(), c,
                               [](const CaseFold &f, OnigCodePoint x) { return f.from < x; });
    return it != simple_folds.end() && it->from == c ? it->to : c;
}

const FullCaseFold *full_fold(OnigCodePoint c) {
    auto it = std::lower_bound(full_folds.begin(), full_folds.end(), c,
                               [](const FullCaseFold &f, OnigCodePoint x) { return f.from < x; });
    return it != full_folds.end() && it->from == c ? &*it : nullptr;
}

// The codes that fold simply to the same code as c, c among them.
struct Variants {
    std::array<OnigCodePoint, 8> code;
    int count = 0;
};

Variants variants(OnigCodePoint c) {
    Variants v;
    OnigCodePoint target = simple_fold(c);
    v.code[v.count++] = target;
    auto [lo, hi] = std::equal_range(unfolds.begin(), unfolds.end(), CaseFold{0, target},
                                     [](const CaseFold &a, const CaseFold &b) { return a.to < b.to; });
    for (auto it = lo; it != hi && v.count < (int)v.code.size(); ++it) v.code[v.count++] = it->from;
    return v;
}

// A complete character of the text, or len 0 when the bytes at p are not one.
struct Char {
    OnigCodePoint code;
    int len;
};

Char read_char(const OnigEncodingType *enc, const OnigUChar *p, const OnigUChar *end) {
    if (p >= end) return {0, 0};
    int n = enc->precise_mbc_enc_len(p, end, enc);
    if (!ONIGENC_MBCLEN_CHARFOUND_P(n) || n > end - p) return {0, 0};
    return {enc->mbc_to_code(p, p + n, enc), n};
}

// Writes the codes through enc; the bytes written, or -1 when enc cannot write one of them.
int write_codes(const OnigEncodingType *enc, const OnigCodePoint *codes, int count, OnigUChar *out) {
    int total = 0;
    for (int i = 0; i < count; i++) {
        int n = enc->code_to_mbc(codes[i], out + total, enc);
        if (n <= 0) return -1;
        total += n;
    }
    return total;
}

// Collects case-fold alternatives, as many as the caller's array holds.
struct Items {
    OnigCaseFoldCodeItem *item;
    int count = 0;

    void add(int byte_len, const OnigCodePoint *codes, int code_len) {
        if (count == ONIGENC_GET_CASE_FOLD_CODES_MAX_NUM) return;
        OnigCaseFoldCodeItem &it = item[count++];
        it.byte_len = byte_len;
        it.code_len = code_len;
        std::copy(codes, codes + code_len, it.code);
    }
};

// Every spelling of a multi-character fold, each code in any of its case forms.
void add_spellings(Items &items, int byte_len, const FullCaseFold &full) {
    Variants forms[ONIGENC_MAX_COMP_CASE_FOLD_CODE_LEN];
    for (int i = 0; i < full.len; i++) forms[i] = variants(full.to[i]);
    std::array<int, ONIGENC_MAX_COMP_CASE_FOLD_CODE_LEN> pick{};
    for (;;) {
        OnigCodePoint codes[ONIGENC_MAX_COMP_CASE_FOLD_CODE_LEN];
        for (int i = 0; i < full.len; i++) codes[i] = forms[i].code[pick[i]];
        items.add(byte_len, codes, full.len);
        int i = full.len - 1;
        while (i >= 0 && ++pick[i] == forms[i].count) pick[i--] = 0;
        if (i < 0) return;
    }
}

// The characters whose multi-character fold is the n codes of seq, but for
// those that fold simply like skip (already among the alternatives).
void add_full_fold_sources(Items &items, int byte_len, const OnigCodePoint *seq, int n, OnigCodePoint skip) {
    for (const FullCaseFold &f : full_folds)
        if (f.len == n && std::equal(seq, seq + n, f.to) && simple_fold(f.from) != simple_fold(skip))
            items.add(byte_len, &f.from, 1);
}

bool ignored_in_name(OnigCodePoint c) { return c == ' ' || c == '-' || c == '_'; }

}  // namespace

extern "C" {

int onigenc_unicode_mbc_case_fold(const OnigEncodingType *enc, OnigCaseFoldType flag, const OnigUChar **pp,
                                  const OnigUChar *end, OnigUChar *out) {
    const OnigUChar *p = *pp;
    Char ch = read_char(enc, p, end);
    if (ch.len == 0) {  // broken bytes are copied, as many as the interpreter skips
        int skip = std::max(onigenc_mbclen_approximate(p, end, enc), enc->min_enc_len);
        int n = (int)std::min<long>(skip, end - p);
        if (n <= 0) return 0;
        std::memcpy(out, p, (size_t)n);
        *pp += n;
        return n;
    }
    *pp += ch.len;
    const FullCaseFold *full = (flag & kMultiChar) ? full_fold(ch.code) : nullptr;
    OnigCodePoint folded = simple_fold(ch.code);
    int n = full ? write_codes(enc, full->to, full->len, out) : write_codes(enc, &folded, 1, out);
    if (n > 0) return n;
    std::memcpy(out, p, (size_t)ch.len);
    return ch.len;
}

int onigenc_unicode_get_case_fold_codes_by_str(const OnigEncodingType *enc, OnigCaseFoldType flag,
                                               const OnigUChar *p, const OnigUChar *end,
                                               OnigCaseFoldCodeItem items[]) {
    Char ch = read_char(enc, p, end);
    if (ch.len == 0) return 0;
    Items found{items};
    Variants same = variants(ch.code);
    for (int i = 0; i < same.count; i++)
        if (same.code[i] != ch.code) found.add(ch.len, &same.code[i], 1);
    if (!(flag & kMultiChar)) return found.count;
    if (const FullCaseFold *full = full_fold(ch.code)) {
        add_spellings(found, ch.len, *full);
        add_full_fold_sources(found, ch.len, full->to, full->len, ch.code);
    }
    // The text may also spell the fold of one character over the next two or three.
    OnigCodePoint seq[ONIGENC_MAX_COMP_CASE_FOLD_CODE_LEN] = {simple_fold(ch.code)};
    int bytes = ch.len;
    for (int n = 2; n <= ONIGENC_MAX_COMP_CASE_FOLD_CODE_LEN; n++) {
        Char next = read_char(enc, p + bytes, end);
        if (next.len == 0) break;
        seq[n - 1] = simple_fold(next.code);
        bytes += next.len;
        add_full_fold_sources(found, bytes, seq, n, kNoCharacter);
    }
    return found.count;
}

int onigenc_unicode_apply_all_case_fold(OnigCaseFoldType flag, OnigApplyAllCaseFoldFunc f, void *arg,
                                        const OnigEncodingType *) {
    // unfolds lists each class by its target: every member to every other one.
    for (auto lo = unfolds.begin(); lo != unfolds.end();) {
        auto hi = std::find_if(lo, unfolds.end(), [&](const CaseFold &x) { return x.to != lo->to; });
        Variants members = variants(lo->to);
        for (int i = 0; i < members.count; i++)
            for (int j = 0; j < members.count; j++) {
                OnigCodePoint to = members.code[j];
                if (i == j) continue;
                if (int r = f(members.code[i], &to, 1, arg)) return r;
            }
        lo = hi;
    }
    if (flag & kMultiChar)
        for (const FullCaseFold &full : full_folds) {
            OnigCodePoint to[ONIGENC_MAX_COMP_CASE_FOLD_CODE_LEN];
            std::copy(full.to, full.to + full.len, to);
            if (int r = f(full.from, to, full.len, arg)) return r;
        }
    return 0;
}

int onigenc_unicode_property_name_to_ctype(const OnigEncodingType *enc, OnigUChar *p, OnigUChar *end) {
    char key[ONIGENC_PROPERTY_NAME_MAX_SIZE + 1];
    int len = 0;
    for (int chars = 0; p < end; chars++) {
        Char ch = read_char(enc, p, end);
        if (ch.len == 0 || chars == ONIGENC_PROPERTY_NAME_MAX_SIZE) return ONIGERR_INVALID_CHAR_PROPERTY_NAME;
        p += ch.len;
        if (ignored_in_name(ch.code)) continue;
        if (!(ch.code < 0x80 && ONIGENC_IS_ASCII_CODE_CTYPE(ch.code, ONIGENC_CTYPE_ALNUM)))
            return ONIGERR_INVALID_CHAR_PROPERTY_NAME;
        key[len++] = (char)OnigEncAsciiToLowerCaseTable[ch.code];
    }
    key[len] = '\0';
    auto it = std::lower_bound(property_names.begin(), property_names.end(), key,
                               [](const PropertyName &n, const char *k) { return std::strcmp(n.key, k) < 0; });
    if (it == property_names.end() || std::strcmp(it->key, key) != 0) return ONIGERR_INVALID_CHAR_PROPERTY_NAME;
    return it->ctype;
}

int onigenc_unicode_is_code_ctype(OnigCodePoint code, OnigCtype ctype, const OnigEncodingType *) {
    if (ctype >= ctype_ranges.size()) return ONIGERR_TYPE_BUG;
    if (code < 0x80 && ctype <= ONIGENC_MAX_STD_CTYPE) return ONIGENC_IS_ASCII_CODE_CTYPE(code, ctype);
    return onig_is_in_code_range(ctype_ranges[ctype], code);
}

int onigenc_widechars_get_ctype_code_range(OnigCtype ctype, OnigCodePoint *sb_out, const OnigCodePoint *ranges[],
                                           const OnigEncodingType *) {
    if (ctype >= ctype_ranges.size()) return ONIGERR_TYPE_BUG;
    *sb_out = 0;
    *ranges = ctype_ranges[ctype];
    return 0;
}

}  // extern "C"
