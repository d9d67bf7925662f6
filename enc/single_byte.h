// The single-byte encoding family: every byte is one character whose code
// value is the byte.  A member supplies its lower-case table, its case-fold
// pairs and its class table; how it folds is one of three kinds.
#ifndef KESTRIN_ENC_SINGLE_BYTE_H
#define KESTRIN_ENC_SINGLE_BYTE_H

#include "kestrin.h"
#include "kestrin/internal/onigenc.h"

namespace single_byte {

struct Tables {
    const OnigUChar *lower;           // byte of each letter's lower-case form
    const unsigned short *ctype;      // class bits of every byte
    const OnigPairCaseFoldCodes *map; // letter pairs among 80-FF
    int map_size;
};

enum class Fold {
    SharpS,    // folds sharp s (DF) to "ss" when multi-character folds are asked for
    Plain,     // one byte to one byte
    AsciiOnly, // only the ASCII letters fold
};

template <const Tables &T, Fold F>
struct Functions {
    static constexpr int kSharpS = F == Fold::SharpS;

    static int mbc_case_fold(OnigCaseFoldType flag, const OnigUChar **pp, const OnigUChar *,
                             OnigUChar *out, const OnigEncodingType *) {
        OnigUChar c = **pp;
        (*pp)++;
        if (kSharpS && c == 0xDF && (flag & ONIGENC_CASE_FOLD_MULTI_CHAR)) {
            out[0] = out[1] = 's';
            return 2;
        }
        *out = T.lower[c];
        return 1;
    }

    static int apply_all_case_fold(OnigCaseFoldType flag, OnigApplyAllCaseFoldFunc f, void *arg,
                                   const OnigEncodingType *) {
        return onigenc_apply_all_case_fold_with_map(T.map_size, T.map, kSharpS, flag, f, arg);
    }

    static int get_case_fold_codes_by_str(OnigCaseFoldType flag, const OnigUChar *p, const OnigUChar *end,
                                          OnigCaseFoldCodeItem items[], const OnigEncodingType *) {
        return onigenc_get_case_fold_codes_by_str_with_map(T.map_size, T.map, kSharpS, flag, p, end, items);
    }

    static int is_code_ctype(OnigCodePoint code, OnigCtype ctype, const OnigEncodingType *) {
        return code < 256 && ctype <= ONIGENC_MAX_STD_CTYPE && (T.ctype[code] & ONIGENC_CTYPE_BIT(ctype)) != 0;
    }
};

using CaseFoldCodesFunc = int (*)(OnigCaseFoldType, const OnigUChar *, const OnigUChar *,
                                  OnigCaseFoldCodeItem[], const OnigEncodingType *);

// The record of a member; `codes` replaces the map-driven case-fold
// alternatives for a member that has its own.
template <const Tables &T, Fold F>
constexpr OnigEncodingType record(const char *name, CaseFoldCodesFunc codes = nullptr) {
    using Fn = Functions<T, F>;
    bool ascii = F == Fold::AsciiOnly;
    return OnigEncodingType{
        onigenc_monocode_mbc_enc_len,
        name,
        1,
        1,
        onigenc_is_mbc_newline_0x0a,
        onigenc_monocode_mbc_to_code,
        onigenc_monocode_code_to_mbclen,
        onigenc_monocode_code_to_mbc,
        ascii ? onigenc_ascii_mbc_case_fold : Fn::mbc_case_fold,
        ascii ? onigenc_ascii_apply_all_case_fold : Fn::apply_all_case_fold,
        codes ? codes : ascii ? onigenc_ascii_get_case_fold_codes_by_str : Fn::get_case_fold_codes_by_str,
        onigenc_minimum_property_name_to_ctype,
        Fn::is_code_ctype,
        onigenc_not_support_get_ctype_code_range,
        onigenc_monocode_left_adjust_char_head,
        onigenc_always_true_is_allowed_reverse_match,
        0,
        0,
    };
}

}  // namespace single_byte

#endif
