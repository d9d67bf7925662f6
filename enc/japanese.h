// What EUC-JP, Shift_JIS and Windows-31J have in common beyond byte
// structure: case folding of the full-width Latin, Greek and Cyrillic
// letters by ranges of codes a fixed offset apart, and six script
// properties in a property list built on first use.
#ifndef KESTRIN_ENC_JAPANESE_H
#define KESTRIN_ENC_JAPANESE_H

#include <array>
#include <cstddef>

#include "multibyte.h"

namespace japanese {

// Upper-case letters first..last whose lower-case forms are offset higher.
struct FoldRange {
    OnigCodePoint first, last, offset;
};

constexpr std::size_t kFoldPairs = 83;

template <std::size_t N>
constexpr std::array<OnigPairCaseFoldCodes, kFoldPairs> fold_map(const FoldRange (&ranges)[N]) {
    std::array<OnigPairCaseFoldCodes, kFoldPairs> map{};
    std::size_t i = 0;
    for (const FoldRange &r : ranges)
        for (OnigCodePoint c = r.first; c <= r.last; c++) map[i++] = {c, c + r.offset};
    return map;
}

// The script properties in the order they are added (classes 15 to 20).
struct Properties {
    const OnigCodePoint *hiragana, *katakana, *han, *latin, *greek, *cyrillic;
};

constexpr OnigCtype kFirstProperty = ONIGENC_MAX_STD_CTYPE + 1;

// One member: its byte functions, letter ranges and property tables.
// euc: a code must be a multi-byte character of the encoding to count as
// word, graph and print (Shift_JIS counts every code from 0x80).
struct Member {
    int (*mbc_enc_len)(const OnigUChar *, const OnigUChar *, const OnigEncodingType *);
    int (*code_to_mbclen)(OnigCodePoint, const OnigEncodingType *);
    int (*code_to_mbc)(OnigCodePoint, OnigUChar *, const OnigEncodingType *);
    const FoldRange *folds;
    std::size_t fold_count;
    const OnigPairCaseFoldCodes *map;
    Properties properties;
    bool euc;
};

template <const Member &M>
struct Functions {
    // The property list, per module; the interpreter lock serialises its construction.
    static inline int PropertyInited = 0;
    static inline hash_table_type *PropertyNameTable = nullptr;
    static inline const OnigCodePoint **PropertyList = nullptr;
    static inline int PropertyListNum = 0;
    static inline int PropertyListSize = 0;

    static int init_property_list() {
        const struct {
            const char *name;
            const OnigCodePoint *ranges;
        } props[] = {{"hiragana", M.properties.hiragana}, {"katakana", M.properties.katakana},
                     {"han", M.properties.han},           {"latin", M.properties.latin},
                     {"greek", M.properties.greek},       {"cyrillic", M.properties.cyrillic}};
        // A list that failed part-way starts again from nothing.
        PropertyListNum = 0;
        for (const auto &prop : props) {
            int r = onigenc_property_list_add_property(reinterpret_cast<const OnigUChar *>(prop.name), prop.ranges,
                                                       &PropertyNameTable, &PropertyList, &PropertyListNum,
                                                       &PropertyListSize);
            if (r != 0) return r;
        }
        PropertyInited = 1;
        return 0;
    }

    static int ensure_properties() { return PropertyInited ? 0 : onigenc_property_list_init(init_property_list); }

    static OnigCodePoint get_lower_case(OnigCodePoint code) {
        for (std::size_t i = 0; i < M.fold_count; i++) {
            const FoldRange &r = M.folds[i];
            if (code >= r.first && code <= r.last) return code + r.offset;
        }
        return code;
    }

    static OnigCodePoint get_upper_case(OnigCodePoint code) {
        for (std::size_t i = 0; i < M.fold_count; i++) {
            const FoldRange &r = M.folds[i];
            if (code >= r.first + r.offset && code <= r.last + r.offset) return code - r.offset;
        }
        return code;
    }

    static OnigCodePoint mbc_to_code(const OnigUChar *p, const OnigUChar *end, const OnigEncodingType *enc) {
        return multibyte::code_of(M.mbc_enc_len(p, end, enc), p, end);
    }

    static int mbc_case_fold(OnigCaseFoldType, const OnigUChar **pp, const OnigUChar *end, OnigUChar *out,
                             const OnigEncodingType *enc) {
        const OnigUChar *p = *pp;
        // ASCII, and bytes that are no whole character, stand for themselves.
        if (*p < 0x80 || M.mbc_enc_len(p, end, enc) < 1) {
            *out = ONIGENC_ASCII_CODE_TO_LOWER_CASE(*p);
            (*pp)++;
            return 1;
        }
        int n = M.code_to_mbc(get_lower_case(mbc_to_code(p, end, enc)), out, enc);
        *pp += n;
        return n;
    }

    static int apply_all_case_fold(OnigCaseFoldType flag, OnigApplyAllCaseFoldFunc f, void *arg,
                                   const OnigEncodingType *) {
        return onigenc_apply_all_case_fold_with_map((int)kFoldPairs, M.map, 0, flag, f, arg);
    }

    static int get_case_fold_codes_by_str(OnigCaseFoldType flag, const OnigUChar *p, const OnigUChar *end,
                                          OnigCaseFoldCodeItem items[], const OnigEncodingType *enc) {
        if (*p < 0x80) return onigenc_ascii_get_case_fold_codes_by_str(flag, p, end, items, enc);
        OnigCodePoint code = mbc_to_code(p, end, enc);
        OnigCodePoint other = get_lower_case(code);
        if (other == code) other = get_upper_case(code);
        if (other == code) return 0;
        items[0].byte_len = M.mbc_enc_len(p, end, enc);
        items[0].code_len = 1;
        items[0].code[0] = other;
        return 1;
    }

    static int property_name_to_ctype(const OnigEncodingType *enc, OnigUChar *p, OnigUChar *end) {
        if (int r = ensure_properties()) return r;
        // Longer names cannot be properties: the scratch copy stays in bounds.
        if (end - p > ONIGENC_PROPERTY_NAME_MAX_SIZE) return ONIGERR_INVALID_CHAR_PROPERTY_NAME;
        OnigUChar buf[ONIGENC_PROPERTY_NAME_MAX_SIZE];
        std::ptrdiff_t len = end - p;
        for (std::ptrdiff_t i = 0; i < len; i++) buf[i] = ONIGENC_ASCII_CODE_TO_LOWER_CASE(p[i]);
        hash_data_type ctype;
        if (onig_st_lookup_strend(PropertyNameTable, buf, buf + len, &ctype)) return (int)ctype;
        return onigenc_minimum_property_name_to_ctype(enc, buf, buf + len);
    }

    static int is_code_ctype(OnigCodePoint code, OnigCtype ctype, const OnigEncodingType *enc) {
        if (ctype >= kFirstProperty) {
            if (int r = ensure_properties()) return r;
            if (ctype - kFirstProperty >= (OnigCtype)PropertyListNum) return ONIGERR_TYPE_BUG;
            return onig_is_in_code_range(PropertyList[ctype - kFirstProperty], code);
        }
        if (code < 0x80) return ONIGENC_IS_ASCII_CODE_CTYPE(code, ctype);
        if (ctype != ONIGENC_CTYPE_WORD && ctype != ONIGENC_CTYPE_GRAPH && ctype != ONIGENC_CTYPE_PRINT) return 0;
        return M.euc ? M.code_to_mbclen(code, enc) > 1 : 1;
    }

    static int get_ctype_code_range(OnigCtype ctype, OnigCodePoint *sb_out, const OnigCodePoint *ranges[],
                                    const OnigEncodingType *) {
        if (ctype < kFirstProperty) return ONIG_NO_SUPPORT_CONFIG;
        *sb_out = 0x80;
        if (int r = ensure_properties()) return r;
        if (ctype - kFirstProperty >= (OnigCtype)PropertyListNum) return ONIGERR_TYPE_BUG;
        *ranges = PropertyList[ctype - kFirstProperty];
        return 0;
    }
};

// The record of a member; the byte structure (length, heads, reverse match) is its own.
template <const Member &M>
constexpr OnigEncodingType record(const char *name, int max_len,
                                  OnigUChar *(*left_adjust_char_head)(const OnigUChar *, const OnigUChar *,
                                                                      const OnigUChar *, const OnigEncodingType *),
                                  int (*is_allowed_reverse_match)(const OnigUChar *, const OnigUChar *,
                                                                  const OnigEncodingType *)) {
    using Fn = Functions<M>;
    return OnigEncodingType{
        M.mbc_enc_len,
        name,
        max_len,
        1,
        onigenc_is_mbc_newline_0x0a,
        Fn::mbc_to_code,
        M.code_to_mbclen,
        M.code_to_mbc,
        Fn::mbc_case_fold,
        Fn::apply_all_case_fold,
        Fn::get_case_fold_codes_by_str,
        Fn::property_name_to_ctype,
        Fn::is_code_ctype,
        Fn::get_ctype_code_range,
        left_adjust_char_head,
        is_allowed_reverse_match,
        0,
        0,
    };
}

}  // namespace japanese

#endif
