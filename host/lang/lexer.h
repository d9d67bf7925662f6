// Tokens of the command-line language.  The lexer turns the whole source
// into tokens up front; the parser decides the spacing-sensitive cases
// (`foo -1`, `foo [1]`, `foo (x)`) from the recorded whitespace.
#ifndef KESTRIN_HOST_LANG_LEXER_H
#define KESTRIN_HOST_LANG_LEXER_H

#include <string>
#include <string_view>
#include <vector>

#include "internal.h"

namespace kx {
namespace lang KX_HIDDEN {

struct ParseError {
    int line;
    std::string message;
};

enum class Tok {
    End, Newline, Integer, Float, String, Symbol, DSymbol, Ident, Const, IVar, GVar, Label,
    Keyword, Op,
    Words,      // %w[]: one piece per word
    Symbols,    // %i[]
    XString,    // `...` and %x(): the command, interpolated
    Regexp,
};

// A piece of a double-quoted literal: text, or the source of #{...}.
struct StrPiece {
    bool code = false;
    std::string text;
    int line = 0;
    bool starts_word = false;  // %w[] and kin: the first piece of a word
};

struct Token {
    Tok kind = Tok::End;
    std::string text;        // name, operator, keyword, or digits
    int line = 0;
    bool space_before = false;
    bool space_after = false;
    int base = 10;           // Integer
    double fval = 0;         // Float
    std::vector<StrPiece> pieces;  // String, DSymbol, Regexp (its source, escapes kept)
    bool is(Tok k, std::string_view t) const { return kind == k && text == t; }
    bool op(std::string_view t) const { return is(Tok::Op, t); }
    bool kw(std::string_view t) const { return is(Tok::Keyword, t); }
};

// All tokens of src (whose first line is `line`), ending with Tok::End.
// [throws: ParseError]
std::vector<Token> tokenize(std::string_view src, int line = 1);

}  // namespace lang
}  // namespace kx

#endif
