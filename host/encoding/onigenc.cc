// Encoding helpers shared by the encoding records: byte structure, case
// folding by ASCII or by a pair map, standard classes and their tables.
// Every helper that needs a length or code value asks the record it is
// given, so one helper serves each encoding that points at it.
#include <array>
#include <cstring>

#include "kestrin/internal/onigenc.h"

namespace {

// Supplies the functions that encoding records place in their slots, along with the ASCII and
// Latin-1 tables behind them. The tables are computed at compile time and copied into plain arrays
// for other code. The multibyte helpers treat a character's bytes as one big-endian number and
// call back into the record's own length function to learn whether those bytes form a character.
// The folding helpers report each pair in both directions, either through a callback or as a list
// of items.
constexpr OnigCaseFoldType kMultiChar = ONIGENC_CASE_FOLD_MULTI_CHAR;
constexpr OnigUChar kSharpS = 0xDF;

// A class number serves as a bit position, so one table entry can hold a character's membership in
// several classes.
constexpr unsigned bit(unsigned ctype) { return 1U << ctype; }

constexpr std::array<OnigUChar, 256> lower_table(bool latin1) {
    std::array<OnigUChar, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        // 0xD7 is the multiplication sign and has no lower case. 0xC9 becomes 0xE9, while 0xDF
        // stays as it is because its fold is two characters.
        bool upper = (i >= 'A' && i <= 'Z') || (latin1 && i >= 0xC0 && i <= 0xDE && i != 0xD7);
        t[i] = (OnigUChar)(upper ? i + 0x20 : i);
    }
    return t;
}

constexpr std::array<unsigned short, 256> ascii_ctype_table() {
    std::array<unsigned short, 256> t{};
    // Visible characters are both graphic and printable; the space is printable only and is
    // handled on its own below.
    constexpr unsigned graph = bit(ONIGENC_CTYPE_GRAPH) | bit(ONIGENC_CTYPE_PRINT);
    constexpr unsigned word = bit(ONIGENC_CTYPE_WORD) | bit(ONIGENC_CTYPE_ALNUM);
    // Entries from 0x80 up keep their initial zero, which means no class.
    for (unsigned c = 0; c < 0x80; c++) {
        unsigned m = bit(ONIGENC_CTYPE_ASCII);
        bool xdigit_letter = (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (c < 0x20 || c == 0x7F) m |= bit(ONIGENC_CTYPE_CNTRL);
        if (c == '\t' || c == ' ') m |= bit(ONIGENC_CTYPE_BLANK);
        // Tab to carriage return. A newline thus collects ASCII, CNTRL, SPACE and NEWLINE.
        if (c >= 0x09 && c <= 0x0D) m |= bit(ONIGENC_CTYPE_SPACE);
        if (c == '\n') m |= bit(ONIGENC_CTYPE_NEWLINE);
        if (c == ' ') m |= bit(ONIGENC_CTYPE_SPACE) | bit(ONIGENC_CTYPE_PRINT);
        // One branch at most applies. The underscore comes before the general punctuation test
        // because it is a word character too.
        if (c >= '0' && c <= '9') m |= bit(ONIGENC_CTYPE_DIGIT) | bit(ONIGENC_CTYPE_XDIGIT) | graph | word;
        else if (c >= 'A' && c <= 'Z') m |= bit(ONIGENC_CTYPE_ALPHA) | bit(ONIGENC_CTYPE_UPPER) | graph | word;
        else if (c >= 'a' && c <= 'z') m |= bit(ONIGENC_CTYPE_ALPHA) | bit(ONIGENC_CTYPE_LOWER) | graph | word;
        else if (c == '_') m |= graph | bit(ONIGENC_CTYPE_PUNCT) | bit(ONIGENC_CTYPE_WORD);
        else if (c > 0x20 && c < 0x7F) m |= graph | bit(ONIGENC_CTYPE_PUNCT);
        // Kept outside the chain, since A to F and a to f have already taken a letter branch
        // there.
        if (xdigit_letter) m |= bit(ONIGENC_CTYPE_XDIGIT);
        t[c] = (unsigned short)m;
    }
    return t;
}

constexpr auto kAsciiLower = lower_table(false);
constexpr auto kLatin1Lower = lower_table(true);
constexpr auto kAsciiCtype = ascii_ctype_table();

bool is_ascii_upper(unsigned c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(unsigned c) { return c >= 'a' && c <= 'z'; }

// Describes a single code that can stand in for byte_len bytes of the source text.
void set_item(OnigCaseFoldCodeItem &item, int byte_len, OnigCodePoint code) {
    item.byte_len = byte_len;
    item.code_len = 1;
    item.code[0] = code;
}

void set_pair_item(OnigCaseFoldCodeItem &item, OnigCodePoint first, OnigCodePoint second) {
    item.byte_len = 1;
    item.code_len = 2;
    item.code[0] = first;
    item.code[1] = second;
}

// Writes code big-endian from its highest nonzero byte; the byte count.
int write_big_endian(OnigCodePoint code, OnigUChar *buf) {
    // Starts at 1 so that code 0 still writes one byte. The limit of 4 also keeps the shift below
    // the width of the type. 0x8140 gives n = 2 and the bytes 81 40.
    int n = 1;
    while (n < 4 && (code >> (8 * n)) != 0) n++;
    for (int i = 0; i < n; i++) buf[i] = (OnigUChar)(code >> (8 * (n - 1 - i)));
    return n;
}

// The bytes only count when the encoding reads them back as one character.
int checked_code_to_mbc(const OnigEncodingType *enc, OnigCodePoint code, OnigUChar *buf) {
    int n = write_big_endian(code, buf);
    // If the encoding reads 41 as a whole character, code 0x4142 writes two bytes but measures 1
    // and is refused. buf has been written to even then.
    return enc->precise_mbc_enc_len(buf, buf + n, enc) == n ? n : ONIGERR_INVALID_CODE_POINT_VALUE;
}

int code_is_ctype(const OnigEncodingType *enc, OnigCodePoint code, OnigCtype ctype) {
    if (code < 0x80) return ctype <= ONIGENC_MAX_STD_CTYPE && ONIGENC_IS_ASCII_CODE_CTYPE(code, ctype);
    // Beyond ASCII only these three classes are claimed, and only for codes that take more than
    // one byte; a single high byte belongs to none.
    if (ctype == ONIGENC_CTYPE_WORD || ctype == ONIGENC_CTYPE_GRAPH || ctype == ONIGENC_CTYPE_PRINT)
        return enc->code_to_mbclen(code, enc) > 1;
    return 0;
}

// Bytes of the character at p, clamped to what lies before end.
int clamped_len(const OnigUChar *p, const OnigUChar *end, const OnigEncodingType *enc) {
    // The approximate length of a truncated character includes its missing bytes, so it can reach
    // past end.
    int n = onigenc_mbclen_approximate(p, end, enc);
    return n > end - p ? (int)(end - p) : n;
}

}  // namespace

// The public tables are plain arrays: spell out the constexpr ones element by element.
#define KX_E4(t, i) t[i], t[i + 1], t[i + 2], t[i + 3]
// The index is substituted without parentheses, which works because it is only ever added to.
#define KX_E16(t, i) KX_E4(t, i), KX_E4(t, i + 4), KX_E4(t, i + 8), KX_E4(t, i + 12)
#define KX_E64(t, i) KX_E16(t, i), KX_E16(t, i + 16), KX_E16(t, i + 32), KX_E16(t, i + 48)
#define KX_E256(t) KX_E64(t, 0), KX_E64(t, 64), KX_E64(t, 128), KX_E64(t, 192)

extern "C" {

const OnigUChar OnigEncAsciiToLowerCaseTable[256] = {KX_E256(kAsciiLower)};
const OnigUChar OnigEncISO_8859_1_ToLowerCaseTable[256] = {KX_E256(kLatin1Lower)};
const unsigned short OnigEncAsciiCtypeTable[256] = {KX_E256(kAsciiCtype)};
#undef KX_E256
#undef KX_E64
#undef KX_E16
#undef KX_E4

int onigenc_is_mbc_newline_0x0a(const OnigUChar *p, const OnigUChar *end, const OnigEncodingType *) {
    return p < end && *p == 0x0A;
}

int onigenc_mb2_code_to_mbclen(OnigCodePoint code, const OnigEncodingType *enc) {
    if (code <= 0xFF) return 1;
    if (code > 0xFFFF) return ONIGERR_TOO_BIG_WIDE_CHAR_VALUE;
    // Scratch space: the bytes are written only so that the encoding can judge them.
    OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN] = {};
    return checked_code_to_mbc(enc, code, buf);
}

// Counts the bytes without asking the encoding, so a length from here does not prove the code
// valid; onigenc_mb4_code_to_mbc does check.
int onigenc_mb4_code_to_mbclen(OnigCodePoint code, const OnigEncodingType *) {
    OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN] = {};
    return write_big_endian(code, buf);
}

int onigenc_mb2_code_to_mbc(const OnigEncodingType *enc, OnigCodePoint code, OnigUChar *buf) {
    if (code > 0xFFFF) return ONIGERR_TOO_BIG_WIDE_CHAR_VALUE;
    return checked_code_to_mbc(enc, code, buf);
}

int onigenc_mb4_code_to_mbc(const OnigEncodingType *enc, OnigCodePoint code, OnigUChar *buf) {
    return checked_code_to_mbc(enc, code, buf);
}

// Reverses write_big_endian: 81 40 becomes 0x8140. An empty range gives 0.
OnigCodePoint onigenc_mbn_mbc_to_code(const OnigEncodingType *enc, const OnigUChar *p, const OnigUChar *end) {
    int n = clamped_len(p, end, enc);
    OnigCodePoint code = 0;
    for (int i = 0; i < n; i++) code = (code << 8) | p[i];
    return code;
}

// Folds ASCII letters and copies any other character unchanged, moving *pp past what it consumed.
// *pp must lie before end, and out needs room for a whole character.
int onigenc_mbn_mbc_case_fold(const OnigEncodingType *enc, OnigCaseFoldType, const OnigUChar **pp,
                              const OnigUChar *end, OnigUChar *out) {
    const OnigUChar *p = *pp;
    if (*p < 0x80) {
        *out = OnigEncAsciiToLowerCaseTable[*p];
        (*pp)++;
        return 1;
    }
    int n = clamped_len(p, end, enc);
    std::memcpy(out, p, (size_t)n);
    *pp += n;
    return n;
}

int onigenc_mb2_is_code_ctype(const OnigEncodingType *enc, OnigCodePoint code, OnigCtype ctype) {
    return code_is_ctype(enc, code, ctype);
}

int onigenc_mb4_is_code_ctype(const OnigEncodingType *enc, OnigCodePoint code, OnigCtype ctype) {
    return code_is_ctype(enc, code, ctype);
}

// Reports each letter pair in both directions. A nonzero result from f ends the walk at once and
// is returned.
int onigenc_ascii_apply_all_case_fold(OnigCaseFoldType, OnigApplyAllCaseFoldFunc f, void *arg,
                                      const OnigEncodingType *) {
    for (OnigCodePoint upper = 'A'; upper <= 'Z'; upper++) {
        OnigCodePoint lower = upper + 0x20, to = lower;
        if (int r = f(upper, &to, 1, arg)) return r;
        // The callback receives the address of to, so the variable is reloaded before each call.
        to = upper;
        if (int r = f(lower, &to, 1, arg)) return r;
    }
    return 0;
}

// Returns how many items it filled: one with the other case of a letter, none for anything else or
// for empty input.
int onigenc_ascii_get_case_fold_codes_by_str(OnigCaseFoldType, const OnigUChar *p, const OnigUChar *end,
                                             OnigCaseFoldCodeItem items[], const OnigEncodingType *) {
    if (p >= end) return 0;
    if (is_ascii_upper(*p)) set_item(items[0], 1, *p + 0x20u);
    else if (is_ascii_lower(*p)) set_item(items[0], 1, *p - 0x20u);
    else return 0;
    return 1;
}

int onigenc_ascii_mbc_case_fold(OnigCaseFoldType, const OnigUChar **pp, const OnigUChar *,
                                OnigUChar *out, const OnigEncodingType *) {
    *out = OnigEncAsciiToLowerCaseTable[**pp];
    (*pp)++;
    return 1;
}

int onigenc_apply_all_case_fold_with_map(int map_size, const OnigPairCaseFoldCodes map[], int ess,
                                         OnigCaseFoldType flag, OnigApplyAllCaseFoldFunc f, void *arg) {
    // A null encoding is fine here because the ASCII helper ignores that argument.
    if (int r = onigenc_ascii_apply_all_case_fold(flag, f, arg, nullptr)) return r;
    for (int i = 0; i < map_size; i++) {
        OnigCodePoint to = map[i].to;
        if (int r = f(map[i].from, &to, 1, arg)) return r;
        to = map[i].from;
        if (int r = f(map[i].to, &to, 1, arg)) return r;
    }
    // Sharp s unfolds to two characters, so it is reported only when the caller allows
    // multi-character folds.
    if (ess && (flag & kMultiChar)) {
        OnigCodePoint ss[2] = {'s', 's'};
        return f(kSharpS, ss, 2, arg);
    }
    return 0;
}

// Handles ASCII letters, then sharp s, then the map, and returns the number of items. Only the
// byte at p is compared with the map, so this suits single-byte encodings.
int onigenc_get_case_fold_codes_by_str_with_map(int map_size, const OnigPairCaseFoldCodes map[], int ess,
                                                OnigCaseFoldType flag, const OnigUChar *p,
                                                const OnigUChar *end, OnigCaseFoldCodeItem items[]) {
    if (p >= end) return 0;
    bool sharp_s = ess && (flag & kMultiChar);
    unsigned c = *p;
    if (is_ascii_upper(c) || is_ascii_lower(c)) {
        set_item(items[0], 1, is_ascii_upper(c) ? c + 0x20 : c - 0x20);
        // "ss" in any case is also the two-byte spelling of sharp s.
        if (sharp_s && (c == 'S' || c == 's') && end - p > 1 && (p[1] == 'S' || p[1] == 's')) {
            // This item covers both bytes, while the first one still covers the single letter.
            set_item(items[1], 2, kSharpS);
            return 2;
        }
        return 1;
    }
    if (sharp_s && c == kSharpS) {
        // All four case mixes are listed, as the text to match may use any of them.
        set_pair_item(items[0], 's', 's');
        set_pair_item(items[1], 'S', 'S');
        set_pair_item(items[2], 's', 'S');
        set_pair_item(items[3], 'S', 's');
        return 4;
    }
    int n = 0;
    // Each pair is read both ways, and the bound keeps n within the item limit.
    for (int i = 0; i < map_size && n < ONIGENC_GET_CASE_FOLD_CODES_MAX_NUM; i++) {
        if (map[i].from == c) set_item(items[n++], 1, map[i].to);
        else if (map[i].to == c) set_item(items[n++], 1, map[i].from);
    }
    return n;
}

int onigenc_minimum_property_name_to_ctype(const OnigEncodingType *, OnigUChar *p, OnigUChar *end) {
    static constexpr struct {
        const char *name;
        int ctype;
    } kNames[] = {
        {"Alnum", ONIGENC_CTYPE_ALNUM}, {"Alpha", ONIGENC_CTYPE_ALPHA},   {"Blank", ONIGENC_CTYPE_BLANK},
        {"Cntrl", ONIGENC_CTYPE_CNTRL}, {"Digit", ONIGENC_CTYPE_DIGIT},   {"Graph", ONIGENC_CTYPE_GRAPH},
        {"Lower", ONIGENC_CTYPE_LOWER}, {"Print", ONIGENC_CTYPE_PRINT},   {"Punct", ONIGENC_CTYPE_PUNCT},
        {"Space", ONIGENC_CTYPE_SPACE}, {"Upper", ONIGENC_CTYPE_UPPER},   {"XDigit", ONIGENC_CTYPE_XDIGIT},
        {"Word", ONIGENC_CTYPE_WORD},   {"ASCII", ONIGENC_CTYPE_ASCII},   {"Newline", ONIGENC_CTYPE_NEWLINE},
    };
    // The name comes as a range without a terminator. An empty one matches no entry and ends in
    // the error.
    size_t len = p < end ? (size_t)(end - p) : 0;
    for (const auto &entry : kNames) {
        // Equal lengths are required first, so a prefix such as "Al" does not match; after that
        // case is ignored and "ALPHA" finds "Alpha".
        if (std::strlen(entry.name) != len) continue;
        size_t i = 0;
        while (i < len && OnigEncAsciiToLowerCaseTable[p[i]] ==
                              OnigEncAsciiToLowerCaseTable[(OnigUChar)entry.name[i]])
            i++;
        if (i == len) return entry.ctype;
    }
    return ONIGERR_INVALID_CHAR_PROPERTY_NAME;
}

// Reports that no ranges exist and leaves the output arguments untouched.
int onigenc_not_support_get_ctype_code_range(OnigCtype, OnigCodePoint *, const OnigCodePoint *[],
                                             const OnigEncodingType *) {
    return ONIG_NO_SUPPORT_CONFIG;
}

int onigenc_always_true_is_allowed_reverse_match(const OnigUChar *, const OnigUChar *, const OnigEncodingType *) {
    return 1;
}

int onigenc_always_false_is_allowed_reverse_match(const OnigUChar *, const OnigUChar *, const OnigEncodingType *) {
    return 0;
}

int onigenc_monocode_mbc_enc_len(const OnigUChar *, const OnigUChar *, const OnigEncodingType *) { return 1; }

OnigCodePoint onigenc_monocode_mbc_to_code(const OnigUChar *p, const OnigUChar *, const OnigEncodingType *) {
    return *p;
}

int onigenc_monocode_code_to_mbclen(OnigCodePoint code, const OnigEncodingType *) {
    return code < 0x100 ? 1 : ONIGERR_TOO_BIG_WIDE_CHAR_VALUE;
}

int onigenc_monocode_code_to_mbc(OnigCodePoint code, OnigUChar *buf, const OnigEncodingType *) {
    // Tested before the write, so buf is unchanged when the code is too big.
    if (code >= 0x100) return ONIGERR_TOO_BIG_WIDE_CHAR_VALUE;
    *buf = (OnigUChar)code;
    return 1;
}

// Each byte is a character of its own, so any position is already a character head.
OnigUChar *onigenc_monocode_left_adjust_char_head(const OnigUChar *, const OnigUChar *s, const OnigUChar *,
                                                  const OnigEncodingType *) {
    return const_cast<OnigUChar *>(s);
}

int onigenc_mbclen_approximate(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *enc) {
    // Returns 1 even with nothing left, so a loop that adds the result still advances.
    if (p >= e) return 1;
    int r = enc->precise_mbc_enc_len(p, e, enc);
    if (ONIGENC_MBCLEN_CHARFOUND_P(r)) return r;
    if (ONIGENC_MBCLEN_NEEDMORE_P(r)) {
        // Adds the missing bytes to those present: E2 82 in UTF-8 has 2 and lacks 1, giving 3. The
        // result may therefore pass e, and callers that read the bytes need clamped_len.
        long n = (e - p) + ONIGENC_MBCLEN_NEEDMORE_LEN(r);
        return n > enc->max_enc_len ? enc->max_enc_len : (int)n;
    }
    // An invalid byte counts as one character, which lets a scan continue just after it.
    return 1;
}

}  // extern "C"
