// Lexical tables of the source language: keywords with their tokens and
// states, the punctuation global names, and the regexp option letters.
#include "internal.h"
#include "kestrin/internal/parser.h"

#include <cstring>

namespace {

// Keyword states follow what comes after each keyword: a value (EXPR_VALUE:
// no label may follow), a statement or expression (EXPR_BEG), a method name
// (EXPR_FNAME), an operand already complete (EXPR_END), an optional value
// whose newline still ends the statement (EXPR_MID), or arguments that may
// open with a parenthesis right away (EXPR_ARG).
const kx_kwtable keywords[] = {
    {"BEGIN", {KX_KEYWORD_BEGIN_UPPER, KX_KEYWORD_BEGIN_UPPER}, KX_EXPR_END},
    {"END", {KX_KEYWORD_END_UPPER, KX_KEYWORD_END_UPPER}, KX_EXPR_END},
    {"__ENCODING__", {KX_KEYWORD__ENCODING__, KX_KEYWORD__ENCODING__}, KX_EXPR_END},
    {"__FILE__", {KX_KEYWORD__FILE__, KX_KEYWORD__FILE__}, KX_EXPR_END},
    {"__LINE__", {KX_KEYWORD__LINE__, KX_KEYWORD__LINE__}, KX_EXPR_END},
    {"alias", {KX_KEYWORD_ALIAS, KX_KEYWORD_ALIAS}, KX_EXPR_FNAME},
    {"and", {KX_KEYWORD_AND, KX_KEYWORD_AND}, KX_EXPR_VALUE},
    {"begin", {KX_KEYWORD_BEGIN, KX_KEYWORD_BEGIN}, KX_EXPR_BEG},
    {"break", {KX_KEYWORD_BREAK, KX_KEYWORD_BREAK}, KX_EXPR_MID},
    {"case", {KX_KEYWORD_CASE, KX_KEYWORD_CASE}, KX_EXPR_VALUE},
    {"class", {KX_KEYWORD_CLASS, KX_KEYWORD_CLASS}, KX_EXPR_CLASS},
    {"def", {KX_KEYWORD_DEF, KX_KEYWORD_DEF}, KX_EXPR_FNAME},
    {"defined?", {KX_KEYWORD_DEFINED, KX_KEYWORD_DEFINED}, KX_EXPR_ARG},
    {"do", {KX_KEYWORD_DO, KX_KEYWORD_DO}, KX_EXPR_BEG},
    {"else", {KX_KEYWORD_ELSE, KX_KEYWORD_ELSE}, KX_EXPR_BEG},
    {"elsif", {KX_KEYWORD_ELSIF, KX_KEYWORD_ELSIF}, KX_EXPR_VALUE},
    {"end", {KX_KEYWORD_END, KX_KEYWORD_END}, KX_EXPR_END},
    {"ensure", {KX_KEYWORD_ENSURE, KX_KEYWORD_ENSURE}, KX_EXPR_BEG},
    {"false", {KX_KEYWORD_FALSE, KX_KEYWORD_FALSE}, KX_EXPR_END},
    {"for", {KX_KEYWORD_FOR, KX_KEYWORD_FOR}, KX_EXPR_VALUE},
    {"if", {KX_KEYWORD_IF, KX_MODIFIER_IF}, KX_EXPR_VALUE},
    {"in", {KX_KEYWORD_IN, KX_KEYWORD_IN}, KX_EXPR_VALUE},
    {"module", {KX_KEYWORD_MODULE, KX_KEYWORD_MODULE}, KX_EXPR_BEG},
    {"next", {KX_KEYWORD_NEXT, KX_KEYWORD_NEXT}, KX_EXPR_MID},
    {"nil", {KX_KEYWORD_NIL, KX_KEYWORD_NIL}, KX_EXPR_END},
    {"not", {KX_KEYWORD_NOT, KX_KEYWORD_NOT}, KX_EXPR_ARG},
    {"or", {KX_KEYWORD_OR, KX_KEYWORD_OR}, KX_EXPR_VALUE},
    {"redo", {KX_KEYWORD_REDO, KX_KEYWORD_REDO}, KX_EXPR_END},
    {"rescue", {KX_KEYWORD_RESCUE, KX_MODIFIER_RESCUE}, KX_EXPR_MID},
    {"retry", {KX_KEYWORD_RETRY, KX_KEYWORD_RETRY}, KX_EXPR_END},
    {"return", {KX_KEYWORD_RETURN, KX_KEYWORD_RETURN}, KX_EXPR_MID},
    {"self", {KX_KEYWORD_SELF, KX_KEYWORD_SELF}, KX_EXPR_END},
    {"super", {KX_KEYWORD_SUPER, KX_KEYWORD_SUPER}, KX_EXPR_ARG},
    {"then", {KX_KEYWORD_THEN, KX_KEYWORD_THEN}, KX_EXPR_BEG},
    {"true", {KX_KEYWORD_TRUE, KX_KEYWORD_TRUE}, KX_EXPR_END},
    {"undef", {KX_KEYWORD_UNDEF, KX_KEYWORD_UNDEF}, KX_EXPR_FNAME},
    {"unless", {KX_KEYWORD_UNLESS, KX_MODIFIER_UNLESS}, KX_EXPR_VALUE},
    {"until", {KX_KEYWORD_UNTIL, KX_MODIFIER_UNTIL}, KX_EXPR_VALUE},
    {"when", {KX_KEYWORD_WHEN, KX_KEYWORD_WHEN}, KX_EXPR_VALUE},
    {"while", {KX_KEYWORD_WHILE, KX_MODIFIER_WHILE}, KX_EXPR_VALUE},
    {"yield", {KX_KEYWORD_YIELD, KX_KEYWORD_YIELD}, KX_EXPR_ARG},
};

// The bit of each byte in the table, at compile time.
constexpr uint32_t punct_word(const char *set, int word) {
    uint32_t bits = 0;
    for (const char *c = set; *c; c++)
        if ((*c - 32) / 32 == word) bits |= 1U << ((*c - 32) % 32);
    return bits;
}

// The one-character special globals, and the match references $& $` $' $+
// so that "#$&" interpolates like the other special variables.
constexpr const char punct_names[] = "~*$?!@/\\;,.=:<>\"&`'+";

}  // namespace

const uint32_t kestrin_global_name_punct_bits[3] = {punct_word(punct_names, 0), punct_word(punct_names, 1),
                                                    punct_word(punct_names, 2)};

const kx_kwtable *kx_reserved_word(const char *name, unsigned int len) {
    for (const kx_kwtable &kw : keywords)
        if (std::strlen(kw.name) == len && std::memcmp(kw.name, name, len) == 0) return &kw;
    return nullptr;
}

int kx_char_to_option_kcode(int c, int *option, int *kcode) {
    *option = 0;
    switch (c) {
    case 'i': *option = ONIG_OPTION_IGNORECASE; return 1;
    case 'x': *option = ONIG_OPTION_EXTEND; return 1;
    case 'm': *option = ONIG_OPTION_MULTILINE; return 1;
    case 'n': *kcode = KX_KCODE_NONE; return 1;
    case 'e': *kcode = KX_KCODE_EUC; return 1;
    case 's': *kcode = KX_KCODE_SJIS; return 1;
    case 'u': *kcode = KX_KCODE_UTF8; return 1;
    default: return 0;
    }
}
