// ISO-8859-1's own case-fold alternatives: besides the letter pairs, "ss"
// in any case and sharp s (DF) stand for each other whatever the fold flag.
#ifndef KESTRIN_ENC_ISO_8859_1_CODES_H
#define KESTRIN_ENC_ISO_8859_1_CODES_H

#include "kestrin/internal/onigenc.h"

namespace {

constexpr OnigUChar kSharpS = 0xDF;

// byte_len is how much input the alternative replaces: 1 for a single letter, 2 when a double s
// becomes DF.
void one_code(OnigCaseFoldCodeItem &item, int byte_len, OnigCodePoint code) {
    item.byte_len = byte_len;
    item.code_len = 1;
    item.code[0] = code;
}

void two_codes(OnigCaseFoldCodeItem &item, OnigCodePoint first, OnigCodePoint second) {
    item.byte_len = 1;
    item.code_len = 2;
    item.code[0] = first;
    item.code[1] = second;
}

// Returns how many items were filled; the caller's array needs room for four, the sharp s case.
int iso_8859_1_case_fold_codes(OnigCaseFoldType, const OnigUChar *p, const OnigUChar *end,
                               OnigCaseFoldCodeItem items[], const OnigEncodingType *) {
    if (p >= end) return 0;
    unsigned c = *p;
    bool ascii_upper = c >= 'A' && c <= 'Z', ascii_lower = c >= 'a' && c <= 'z';
    if (ascii_upper || ascii_lower) {
        one_code(items[0], 1, ascii_upper ? c + 0x20 : c - 0x20);
        // The second s must lie before end; a final single s gets only its other case.
        if ((c == 'S' || c == 's') && end - p > 1 && (p[1] == 'S' || p[1] == 's')) {
            one_code(items[1], 2, kSharpS);
            return 2;
        }
        return 1;
    }
    // Handled before the pair step, where DF + 20 would wrongly give FF.
    if (c == kSharpS) {
        two_codes(items[0], 's', 's');
        two_codes(items[1], 'S', 'S');
        two_codes(items[2], 's', 'S');
        two_codes(items[3], 'S', 's');
        return 4;
    }
    // D7 and F7 are signs, not letters, and FF has its capital outside this encoding.
    if (c < 0xC0 || c == 0xD7 || c == 0xF7 || c == 0xFF) return 0;
    // C9 gives E9, and E9 gives C9.
    one_code(items[0], 1, c < 0xE0 ? c + 0x20 : c - 0x20);
    return 1;
}

}  // namespace

#endif
