// Byte structure of the wide Unicode forms, UTF-16 and UTF-32, in either
// byte order.  Case folding, classes and property names are the
// interpreter's Unicode helpers; the forms supply units, surrogates and the
// ASCII shortcut of case folding.  No function reads at or past end.
#ifndef KESTRIN_ENC_WIDE_UNICODE_H
#define KESTRIN_ENC_WIDE_UNICODE_H

#include "kestrin.h"
#include "kestrin/internal/onigenc.h"

namespace wide_unicode {

enum class Order { Big, Little };

// Byte i of an n-byte unit, counted from the start of the unit, holds bits shift(i) and up.
template <Order O, int N>
constexpr int shift(int i) {
    return 8 * (O == Order::Big ? N - 1 - i : i);
}

// The n-byte unit at p; of a unit cut short by end, the bytes that are there.
template <Order O, int N>
OnigCodePoint read_unit(const OnigUChar *p, const OnigUChar *end) {
    OnigCodePoint v = 0;
    for (int i = 0; i < N && p + i < end; i++) v |= (OnigCodePoint)p[i] << shift<O, N>(i);
    return v;
}

template <Order O, int N>
void write_unit(OnigCodePoint v, OnigUChar *p) {
    for (int i = 0; i < N; i++) p[i] = (OnigUChar)(v >> shift<O, N>(i));
}

template <Order O>
struct Utf16 {
    static constexpr int kUnit = 2;
    static constexpr int kHigh = O == Order::Big ? 0 : 1;  // the byte that tells a unit's kind

    static bool surrogate(OnigUChar b) { return b >= 0xD8 && b <= 0xDF; }
    static bool low_surrogate(OnigUChar b) { return b >= 0xDC && b <= 0xDF; }

    static int mbc_enc_len(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *) {
        long n = e - p;
        if constexpr (O == Order::Big) {
            if (!surrogate(p[0])) return n < 2 ? ONIGENC_CONSTRUCT_MBCLEN_NEEDMORE(1) : 2;
            if (low_surrogate(p[0])) return ONIGENC_CONSTRUCT_MBCLEN_INVALID();
            if (n < 3) return ONIGENC_CONSTRUCT_MBCLEN_NEEDMORE(4 - n);
            if (!low_surrogate(p[2])) return ONIGENC_CONSTRUCT_MBCLEN_INVALID();
            return n == 3 ? ONIGENC_CONSTRUCT_MBCLEN_NEEDMORE(1) : 4;
        } else {
            if (n < 2) return ONIGENC_CONSTRUCT_MBCLEN_NEEDMORE(1);
            if (!surrogate(p[1])) return 2;
            if (low_surrogate(p[1])) return ONIGENC_CONSTRUCT_MBCLEN_INVALID();
            if (n < 4) return ONIGENC_CONSTRUCT_MBCLEN_NEEDMORE(4 - n);
            return low_surrogate(p[3]) ? 4 : ONIGENC_CONSTRUCT_MBCLEN_INVALID();
        }
    }

    static int is_mbc_newline(const OnigUChar *p, const OnigUChar *end, const OnigEncodingType *) {
        return end - p >= 2 && read_unit<O, 2>(p, end) == 0x0A;
    }

    // A high surrogate takes the unit after it along, when there is one.
    static OnigCodePoint mbc_to_code(const OnigUChar *p, const OnigUChar *end, const OnigEncodingType *) {
        OnigCodePoint unit = read_unit<O, 2>(p, end);
        if (unit < 0xD800 || unit > 0xDBFF || end - p < 4) return unit;
        return 0x10000 + ((unit & 0x3FF) << 10) + (read_unit<O, 2>(p + 2, end) & 0x3FF);
    }

    static int code_to_mbclen(OnigCodePoint code, const OnigEncodingType *) { return code < 0x10000 ? 2 : 4; }

    static int code_to_mbc(OnigCodePoint code, OnigUChar *buf, const OnigEncodingType *) {
        if (code < 0x10000) {
            write_unit<O, 2>(code, buf);
            return 2;
        }
        write_unit<O, 2>(0xD7C0 + (code >> 10), buf);
        write_unit<O, 2>(0xDC00 + (code & 0x3FF), buf + 2);
        return 4;
    }

    static OnigUChar *left_adjust_char_head(const OnigUChar *start, const OnigUChar *s, const OnigUChar *end,
                                            const OnigEncodingType *) {
        if (s <= start) return const_cast<OnigUChar *>(s);
        if ((s - start) % 2) s--;
        if (s - start >= 2 && s + kHigh < end && low_surrogate(s[kHigh])) s -= 2;
        return const_cast<OnigUChar *>(s);
    }
};

template <Order O>
struct Utf32 {
    static constexpr int kUnit = 4;

    // Four bytes whatever follows: callers check that they are there.
    static int mbc_enc_len(const OnigUChar *, const OnigUChar *, const OnigEncodingType *) { return 4; }

    static int is_mbc_newline(const OnigUChar *p, const OnigUChar *end, const OnigEncodingType *) {
        return end - p >= 4 && read_unit<O, 4>(p, end) == 0x0A;
    }

    static OnigCodePoint mbc_to_code(const OnigUChar *p, const OnigUChar *end, const OnigEncodingType *) {
        return read_unit<O, 4>(p, end);
    }

    static int code_to_mbclen(OnigCodePoint, const OnigEncodingType *) { return 4; }

    static int code_to_mbc(OnigCodePoint code, OnigUChar *buf, const OnigEncodingType *) {
        write_unit<O, 4>(code, buf);
        return 4;
    }

    static OnigUChar *left_adjust_char_head(const OnigUChar *start, const OnigUChar *s, const OnigUChar *,
                                            const OnigEncodingType *) {
        if (s <= start) return const_cast<OnigUChar *>(s);
        return const_cast<OnigUChar *>(s - (s - start) % 4);
    }
};

// An ASCII unit folds here; anything else through the Unicode helper.
template <class Form, Order O>
int mbc_case_fold(OnigCaseFoldType flag, const OnigUChar **pp, const OnigUChar *end, OnigUChar *out,
                  const OnigEncodingType *enc) {
    const OnigUChar *p = *pp;
    if (end - p >= Form::kUnit) {
        OnigCodePoint unit = read_unit<O, Form::kUnit>(p, end);
        if (unit < 0x80) {
            write_unit<O, Form::kUnit>(OnigEncAsciiToLowerCaseTable[unit], out);
            *pp += Form::kUnit;
            return Form::kUnit;
        }
    }
    return onigenc_unicode_mbc_case_fold(enc, flag, pp, end, out);
}

inline int get_case_fold_codes_by_str(OnigCaseFoldType flag, const OnigUChar *p, const OnigUChar *end,
                                      OnigCaseFoldCodeItem items[], const OnigEncodingType *enc) {
    return onigenc_unicode_get_case_fold_codes_by_str(enc, flag, p, end, items);
}

template <template <Order> class Form, Order O>
constexpr OnigEncodingType record(const char *name) {
    using F = Form<O>;
    return OnigEncodingType{
        F::mbc_enc_len,
        name,
        4,
        F::kUnit,
        F::is_mbc_newline,
        F::mbc_to_code,
        F::code_to_mbclen,
        F::code_to_mbc,
        mbc_case_fold<F, O>,
        onigenc_unicode_apply_all_case_fold,
        get_case_fold_codes_by_str,
        onigenc_unicode_property_name_to_ctype,
        onigenc_unicode_is_code_ctype,
        onigenc_widechars_get_ctype_code_range,
        F::left_adjust_char_head,
        onigenc_always_false_is_allowed_reverse_match,
        0,
        ONIGENC_FLAG_UNICODE,
    };
}

}  // namespace wide_unicode

#endif
