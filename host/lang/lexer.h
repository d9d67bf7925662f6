// Tokens of the command-line language.  The parser reads them one at a
// time as it goes, so the lexer can ask it which names are local variables
// (after one, `a /b` divides; after a method name it starts a regexp).  The
// parser decides the other spacing-sensitive cases (`foo -1`, `foo [1]`,
// `foo (x)`) from the recorded whitespace.
#ifndef KESTRIN_HOST_LANG_LEXER_H
#define KESTRIN_HOST_LANG_LEXER_H

#include <functional>
#include <memory>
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

struct Token;

// A piece of a double-quoted literal: text, or the code of #{...}.  The
// code's tokens are read once, while the lexer finds the closing brace.
struct StrPiece {
    bool code = false;
    std::string text;
    std::vector<Token> tokens;  // code: its tokens, the last one Tok::End
    int line = 0;
    bool starts_word = false;   // %w[] and kin: the first piece of a word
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

// Whether a name is a local variable where the parser stands.
using LocalQuery = std::function<bool(const std::string &)>;

class Lexer;

// The tokens of src (whose first line is `line`) on demand.  src must
// outlive the reader.
class TokenReader {
  public:
    TokenReader(std::string_view src, int line, LocalQuery is_local);
    ~TokenReader();
    TokenReader(const TokenReader &) = delete;
    TokenReader &operator=(const TokenReader &) = delete;
    // The next token; Tok::End at the end, and again after.  [throws: ParseError]
    Token next();

  private:
    LocalQuery is_local_;
    std::unique_ptr<Lexer> lexer_;
};

}  // namespace lang
}  // namespace kx

#endif
