// The lexer: source text to tokens, with string escapes decoded.
#include "lang/lexer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "kestrin/internal/concat.h"

namespace kx::lang {
namespace {

// Cuts program text into tokens on demand: TokenReader::next() asks a Lexer, which skips blanks
// and comments and picks a scanner by the next character. What '/', '%' or '<<' means depends on
// the token before and, after a name, on whether is_local_ knows it as a local variable, so tokens
// must be read in order. Interpolating literals become lists of pieces, with the code of #{...}
// read by a second Lexer that hands back its position and line. A heredoc's body is taken when its
// start is met, and the newline ending that line then jumps past it.
constexpr std::string_view kKeywords[] = {
    "nil", "true", "false", "self", "if", "elsif", "else", "unless", "while", "until", "end",
    "do", "begin", "rescue", "ensure", "def", "and", "or", "not", "then", "next", "break",
    "return", "yield", "class", "module", "case", "when", "super", "retry", "__FILE__", "__LINE__",
};

// Longest first, so a prefix never shadows a longer operator.
constexpr std::string_view kOperators[] = {
    "**=", "<=>", "===", "...", "<<=", ">>=", "&&=", "||=", "**", "==", "!=", ">=", "<=",
    "&&", "||", "<<", ">>", "+=", "-=", "*=", "/=", "%=", "|=", "&=", "^=", "=~", "!~",
    "..", "::", "=>", "->", "+", "-", "*", "/", "%", "=", "<", ">", "!", "&", "|", "^", "~", "?",
    ":", ",", ".", "(", ")", "[", "]", "{", "}",
};

// Method names that may follow ':' in a symbol literal.
constexpr std::string_view kSymbolOperators[] = {
    "[]=", "[]", "**", "<=>", "===", "==", "=~", "!=", "!~", "<=", ">=", "<<", ">>", "+@",
    "-@", "+", "-", "*", "/", "%", "<", ">", "!", "~", "^", "&", "|",
};

// Bytes from 0x80 up count as letters, so a UTF-8 name stays whole without being decoded. The cast
// matters where char is signed: such a byte would otherwise compare as negative.
bool ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (unsigned char)c >= 0x80;
}
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
// '\n' is not among them: it can end a statement and has to advance line_, so callers handle it
// themselves.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The -1 also comes back for the '\0' that peek() gives at the end of the text, which is what
// stops the digit loops there.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one to four bytes by the size of cp and checks no range itself; unicode_escape() turns
// away surrogates and values above 0x10FFFF before calling. For example 0xE9 becomes C3 A9, and
// 0x20AC becomes E2 82 AC.
void append_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Holds one position in one text. Scanners start at pos_ and leave it just after what they
// consumed; those that may decline (symbol, percent_literal, heredoc) return false with pos_
// unmoved, so the next candidate can try the same character.
class Lexer {
  public:
    Lexer(std::string_view src, size_t pos, int line, const LocalQuery &is_local)
        : s_(src), pos_(pos), line_(line), is_local_(is_local) {}

    Token next() {
        Token t = next_token();
        // Taken from the old prev_ fields before they are overwritten: after `a.b` it is true
        // because the token before `b` was the dot. Set after the two lines below, it would test
        // `b` itself.
        after_dot_ = prev_kind_ == Tok::Op && (prev_text_ == "." || prev_text_ == "::");
        prev_kind_ = t.kind;
        prev_text_ = t.text;
        return t;
    }

  private:
    // The tokens of an interpolation opened before pos_, through its
    // closing '}', which becomes the Tok::End of the piece.
    std::vector<Token> interpolation_tokens() {
        kx_stack_check();  // strings nest inside interpolations
        std::vector<Token> out;
        int depth = 0;
        for (;;) {
            // Nested strings arrive as single tokens, so a '}' inside quotes is not seen here as a
            // brace.
            Token t = next();
            if (t.kind == Tok::End) throw ParseError{line_, "unterminated string meets end of file"};
            if (t.op("{")) depth++;
            // The count drops only when the token is a '}'. In `#{ {a} }` the '{' makes depth 1,
            // the first '}' finds 1 and leaves 0, and the second finds 0 and ends the piece.
            if (t.op("}") && depth-- == 0) {
                t.kind = Tok::End;
                t.text.clear();
                out.push_back(std::move(t));
                return out;
            }
            out.push_back(std::move(t));
        }
    }

    // Gives '\0' past the end, so scanners can look ahead without a bounds check. A NUL byte in
    // the text looks the same; loops that must tell them apart ask at_end().
    char peek(size_t off = 0) const { return pos_ + off < s_.size() ? s_[pos_ + off] : '\0'; }
    bool at_end() const { return pos_ >= s_.size(); }
    // Reports the line reached so far, so an unterminated literal is reported where the text ran
    // out, not where the literal began.
    [[noreturn]] void fail(const std::string &msg) const { throw ParseError{line_, msg}; }

    bool at_line_start() const { return pos_ == 0 || s_[pos_ - 1] == '\n'; }

    // Skips blanks, comments, continuations and =begin blocks.  Returns
    // whether anything was skipped.
    bool skip_space() {
        size_t start = pos_;
        for (;;) {
            char c = peek();
            if (is_space(c)) {
                pos_++;
            } else if (c == '\\' && peek(1) == '\n') {
                pos_ += 2;
                line_++;
            } else if (c == '#') {
                while (!at_end() && peek() != '\n') pos_++;
            } else if (c == '=' && at_line_start() && s_.substr(pos_, 6) == "=begin") {
                // Runs to an "=end" at the start of a line, counting newlines on the way. The rest
                // of the "=end" line is dropped too, but its newline stays to be read as a token.
                while (!at_end() && !(at_line_start() && s_.substr(pos_, 4) == "=end")) {
                    if (peek() == '\n') line_++;
                    pos_++;
                }
                if (at_end()) fail("embedded document meets end of file");
                while (!at_end() && peek() != '\n') pos_++;
            } else {
                return pos_ != start;
            }
        }
    }

    // After a newline: a following line that starts with ".m" continues
    // the expression, so the newline is no separator.
    bool continues_with_dot() {
        // Looks ahead on a copy of pos_, past blank lines and comments, so nothing is consumed. A
        // second dot means a range such as `..5`, which does not continue the expression.
        size_t p = pos_;
        while (p < s_.size()) {
            char c = s_[p];
            if (is_space(c) || c == '\n') {
                p++;
            } else if (c == '#') {
                while (p < s_.size() && s_[p] != '\n') p++;
            } else {
                return c == '.' && (p + 1 >= s_.size() || s_[p + 1] != '.');
            }
        }
        return false;
    }

    // The marker must fill its line: `__END__x` or an indented `__END__` is an ordinary name.
    bool at_end_marker() const {
        return at_line_start() && s_.substr(pos_, 7) == "__END__" &&
               (pos_ + 7 == s_.size() || s_[pos_ + 7] == '\n');
    }

    // Whether a '/' (or %r) at pos_ starts a regexp rather than dividing:
    // where a value must start, or as the spaced first argument of a
    // command (`foo /x/`, but `foo / x` and `foo/x` divide).
    bool regexp_allowed(bool spaced) const {
        switch (prev_kind_) {
        case Tok::Newline: return true;
        // After a closing bracket a value has just ended, so '/' divides. After '.' it is a method
        // name, as in `a./(b)`.
        case Tok::Op: return prev_text_ != ")" && prev_text_ != "]" && prev_text_ != "}" && prev_text_ != ".";
        case Tok::Keyword:
            // These keywords are values or end one, so `self / 2` divides; after `def` the '/' is
            // the name of the method being defined. After the others, such as `if` or `return`, a
            // value must follow.
            for (auto k : {"end", "self", "nil", "true", "false", "__FILE__", "__LINE__", "def"})
                if (prev_text_ == k) return false;
            return true;
        case Tok::Ident:
            // With `x` a local variable, `x /2` divides; with `x` unknown it is a call whose
            // argument starts a regexp. A '=' next means `/=`.
            return spaced && !is_space(peek(1)) && peek(1) != '\n' && peek(1) != '=' && !prev_is_local();
        case Tok::Label: return true;
        default: return false;
        }
    }

    Token next_token() {
        bool spaced = skip_space();
        Token t;
        t.space_before = spaced || pos_ == 0 || s_[pos_ - 1] == '\n';
        t.line = line_;
        if (at_end() || at_end_marker()) {
            // Moving to the very end makes later calls return Tok::End again, and leaves the text
            // after `__END__` unread.
            pos_ = s_.size();
            t.kind = Tok::End;
            return t;
        }
        char c = peek();
        if (c == '\n' || c == ';') {
            pos_++;
            if (c == '\n') {
                line_++;
                // Must come before the look for a leading dot: pos_ is at the first heredoc body
                // here, and a body line starting with '.' would otherwise pass for a method call.
                skip_heredoc_bodies();
                // The newline is swallowed and the token after it returned instead. Should blank
                // lines come before the dot, each of their newlines passes through here in turn,
                // so line_ stays right.
                if (continues_with_dot()) return next();
            }
            t.kind = Tok::Newline;
            t.text = std::string(1, c);
            return t;
        }
        if (c >= '0' && c <= '9') {
            number(t);
        } else if (c == '"') {
            pos_++;
            t.kind = Tok::String;
            double_quoted(t, '"');
        } else if (c == '\'') {
            pos_++;
            t.kind = Tok::String;
            single_quoted(t);
        } else if (c == '@' && ident_start(peek(1))) {
            pos_++;
            t.kind = Tok::IVar;
            t.text = concat({"@", identifier()});
        } else if (c == '$') {
            global(t);
        } else if (c == '/' && regexp_allowed(spaced)) {
            pos_++;
            regexp(t, '/', '\0');
        } else if (c == '%' && peek(1) == 'r' && percent_open(peek(2)) && regexp_allowed(spaced)) {
            char open = peek(2);
            pos_ += 3;
            // When both delimiters are the same character, as in `%r!x!`, nesting is turned off
            // with '\0'; otherwise the closing one would count as another opening.
            regexp(t, percent_close(open), open == percent_close(open) ? '\0' : open);
        } else if (c == ':' && peek(1) != ':' && symbol(t)) {
            // symbol() filled t
        } else if (ident_start(c)) {
            word(t);
        } else if (c == '`') {
            pos_++;
            t.kind = Tok::XString;
            double_quoted(t, '`');
        } else if (percent_literal(t) || heredoc(t)) {
            // filled t
        } else {
            // Comes last, since ':', '%' and '<<' also begin literals; by now the literal scanners
            // have declined them.
            oper(t);
        }
        t.space_after = at_end() || is_space(peek()) || peek() == '\n';
        return t;
    }

    std::string identifier() {
        size_t start = pos_;
        while (ident_char(peek())) pos_++;
        return std::string(s_.substr(start, pos_ - start));
    }

    void word(Token &t) {
        std::string name = identifier();
        // A method name may end in ? or !, unless that starts != or ?:.
        if ((peek() == '?' || peek() == '!') && peek(1) != '=' && peek(1) != ':') {
            name += peek();
            pos_++;
        }
        // Tested before the keywords, so `if: 1` gives a label named "if". The look at the second
        // ':' keeps `A::B` from becoming a label.
        if (peek() == ':' && peek(1) != ':' && name.back() != '?') {
            pos_++;
            t.kind = Tok::Label;
            t.text = std::move(name);
            return;
        }
        t.text = std::move(name);
        // The whole text is compared, with any '?' or '!' already added, so `nil?` is an
        // identifier and not the keyword `nil`.
        for (auto k : kKeywords) {
            if (t.text == k) {
                t.kind = Tok::Keyword;
                return;
            }
        }
        // Only ASCII capitals make a constant; a name that starts with a byte from 0x80 up is an
        // identifier.
        t.kind = (t.text[0] >= 'A' && t.text[0] <= 'Z') ? Tok::Const : Tok::Ident;
    }

    static bool percent_open(char c) {
        return c != '\0' && std::string_view("{([<|!/^~#").find(c) != std::string_view::npos;
    }
    static char percent_close(char c) {
        switch (c) {
        case '{': return '}';
        case '(': return ')';
        case '[': return ']';
        case '<': return '>';
        default: return c;
        }
    }

    // A regexp literal after its opening: the source with its escapes kept
    // for the engine (but an escaped delimiter is the delimiter), #{...}
    // pieces, then the option letters in t.text.
    void regexp(Token &t, char close, char open) {
        t.kind = Tok::Regexp;
        StrPiece text;
        int depth = 0;
        for (;;) {
            if (at_end()) fail("unterminated regexp meets end of file");
            char c = s_[pos_++];
            if (c == '\n') line_++;
            // A nested delimiter only changes depth and then falls through to be added to the
            // text: `%r{a{2}}` yields "a{2}", its inner '}' bringing depth from 1 back to 0.
            if (open && c == open) {
                depth++;
            } else if (c == close) {
                if (depth == 0) break;
                depth--;
            } else if (c == '#' && peek() == '{') {
                // Text read so far goes in ahead of the code piece, which keeps the pieces in
                // source order.
                if (!text.text.empty()) t.pieces.push_back(std::move(text));
                text = StrPiece{};
                pos_++;
                interpolation(t);
                continue;
            } else if (c == '\\' && !at_end()) {
                char e = s_[pos_++];
                if (e == '\n') {
                    line_++;
                    continue;
                }
                // The backslash stays for the regexp engine unless it guarded a delimiter: `/\d/`
                // keeps both characters, while `/a\/b/` yields "a/b".
                if (e != close && (!open || e != open)) text.text += c;
                else if (std::string_view(".*?+^$|()[]{}\\/").find(e) != std::string_view::npos && close != '/')
                    text.text += c;  // %r{\}} and the like keep the escape the engine needs
                text.text += e;
                continue;
            }
            text.text += c;
        }
        // Empty text is not stored, so `//` leaves t.pieces empty.
        if (!text.text.empty()) t.pieces.push_back(std::move(text));
        while (std::string_view("imxonesu").find(peek()) != std::string_view::npos && peek() != '\0')
            t.text += s_[pos_++];
        // Letters left after the known options are an error, not the start of a new token: `/x/ig`
        // takes 'i' and fails on 'g'.
        if (ident_char(peek())) fail(std::string("unknown regexp option - ") + peek());
    }

    void global(Token &t) {
        pos_++;
        t.kind = Tok::GVar;
        // Takes the whole run of digits, so `$12` is one variable. `$0` is not read here but as
        // one of the single-character names below.
        if (peek() >= '1' && peek() <= '9') {
            t.text.assign(1, '$');
            while (peek() >= '0' && peek() <= '9') t.text += s_[pos_++];
        } else if (ident_start(peek())) {
            t.text = concat({"$", identifier()});
        } else if (peek() != '\0' && std::string_view("!@&`'+~=/\\,;.<>_0*$?:\"").find(peek()) !=
                                         std::string_view::npos) {
            t.text = std::string("$") + peek();
            pos_++;
        } else {
            fail("`$' without identifiers is not allowed as a global variable name");
        }
    }

    bool symbol(Token &t) {
        char c = peek(1);
        if (c == '"') {
            pos_ += 2;
            t.kind = Tok::DSymbol;
            double_quoted(t, '"');
            return true;
        }
        if (ident_start(c) || ((c == '@' || c == '$') && ident_start(peek(2)))) {
            pos_++;
            size_t start = pos_;
            if (c == '@' || c == '$') pos_++;
            while (ident_char(peek())) pos_++;
            // A '=' belongs to the name, as in `:size=`, unless it begins `==` or `=>`: `:a=>1` is
            // the symbol "a" followed by `=>`.
            if (peek() == '?' || peek() == '!' || (peek() == '=' && peek(1) != '=' && peek(1) != '>'))
                pos_++;
            t.kind = Tok::Symbol;
            t.text = std::string(s_.substr(start, pos_ - start));
            return true;
        }
        for (auto op : kSymbolOperators) {
            // The first match wins, which relies on longer entries standing ahead of their
            // prefixes in the table: `<=>` before `<=` before `<`.
            if (s_.substr(pos_ + 1, op.size()) == op) {
                pos_ += 1 + op.size();
                t.kind = Tok::Symbol;
                t.text = std::string(op);
                return true;
            }
        }
        return false;
    }

    void oper(Token &t) {
        for (auto op : kOperators) {
            if (s_.substr(pos_, op.size()) == op) {
                pos_ += op.size();
                t.kind = Tok::Op;
                t.text = std::string(op);
                return;
            }
        }
        fail(std::string("Invalid char `") + peek() + "' in expression");
    }

    void number(Token &t) {
        int base = 10;
        if (peek() == '0') {
            // Setting bit 0x20 turns a capital into its small letter, so `0X1F` reads like `0x1F`.
            char p = peek(1) | 0x20;
            if (p == 'x') base = 16;
            else if (p == 'b') base = 2;
            else if (p == 'o') base = 8;
            else if (p == 'd') base = 10;
            if (p == 'x' || p == 'b' || p == 'o' || p == 'd') pos_ += 2;
            else if (peek(1) >= '0' && peek(1) <= '9') { base = 8; pos_++; }
            else if (peek(1) == '_') { base = 8; pos_++; }
        }
        auto digit_ok = [&](char c) {
            int v = hex_value(c);
            return v >= 0 && v < base && (base == 16 || (c >= '0' && c <= '9'));
        };
        std::string digits;
        // Starts as true so that digits cannot begin with an underscore. An underscore is skipped
        // only between two digits: `1_000` gives "1000", while `1__0` stops after the 1 and ends
        // in the "trailing" error below.
        bool prev_underscore = true;
        for (;;) {
            char c = peek();
            if (digit_ok(c)) {
                digits += c;
                prev_underscore = false;
            } else if (c == '_' && !prev_underscore && digit_ok(peek(1))) {
                prev_underscore = true;
            } else {
                break;
            }
            pos_++;
        }
        if (digits.empty()) fail("numeric literal without digits");
        auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
        // A digit must follow the dot, so `1.foo` stays a call on 1 and `1..5` a range.
        bool fraction = peek() == '.' && is_digit(peek(1));
        auto exponent_at = [&](size_t off) {
            return (peek(off) == 'e' || peek(off) == 'E') &&
                   (is_digit(peek(off + 1)) ||
                    ((peek(off + 1) == '-' || peek(off + 1) == '+') && is_digit(peek(off + 2))));
        };
        // The base test comes first because 'e' is a digit in base 16: `0x1e5` has already been
        // read whole as an integer.
        if (base == 10 && (fraction || exponent_at(0))) {
            if (peek() == '.') {
                digits += peek();
                pos_++;
                while (is_digit(peek()) || (peek() == '_' && is_digit(peek(1)))) {
                    if (peek() != '_') digits += peek();
                    pos_++;
                }
            }
            if (exponent_at(0)) {
                digits += 'e';
                pos_++;
                if (peek() == '-' || peek() == '+') digits += s_[pos_++];
                while (is_digit(peek())) digits += s_[pos_++];
            }
            t.kind = Tok::Float;
            // Overflow reads as Infinity and underflow as the nearest value:
            // what strtod gives (the interpreter keeps the C numeric locale).
            t.fval = std::strtod(digits.c_str(), nullptr);
            t.text = std::move(digits);
            return;
        }
        if (ident_char(peek())) fail(concat({"trailing `", std::string(1, peek()), "' in number"}));
        t.kind = Tok::Integer;
        t.base = base;
        // Holds digits without prefix or underscores, and not yet a number, so size is no matter
        // here. A reader needs t.base with it: `0x1F` is "1F" in base 16, `017` is "17" in base 8.
        t.text = std::move(digits);
    }

    // Up to close; a distinct open nests (%q(a (b) c)).
    void single_quoted(Token &t, char close = '\'', char open = '\0') {
        StrPiece piece;
        int depth = 0;
        for (;;) {
            if (at_end()) fail("unterminated string meets end of file");
            char c = s_[pos_++];
            if (c == close && depth == 0) break;
            if (open && c == open) depth++;
            if (open && c == close) depth--;
            if (c == '\n') line_++;
            // A backslash goes away only before another backslash or a delimiter: 'it\'s' gives
            // "it's", but '\n' stays two characters. The escaped character is taken here, past the
            // tests above, so it neither ends the string nor changes depth.
            if (c == '\\' && (peek() == '\\' || peek() == close || (open && peek() == open))) c = s_[pos_++];
            piece.text += c;
        }
        // Pushed even when empty, so '' has one piece, where "" has none.
        t.pieces.push_back(std::move(piece));
    }

    // The code piece of #{...}, the `#{` just read: its tokens, read by a
    // lexer of its own that stops after the closing brace.
    void interpolation(Token &t) {
        StrPiece piece;
        piece.code = true;
        piece.line = line_;
        // Starts with fresh state, as at the start of a line, so a '/' right after `#{` opens a
        // regexp. Callers must have stored their pending text already, since the code piece is
        // appended at once.
        Lexer inner(s_, pos_, line_, is_local_);
        piece.tokens = inner.interpolation_tokens();
        t.pieces.push_back(std::move(piece));
        // Without taking over line and position, the caller would read the code again as string
        // text.
        line_ = inner.line_;
        pos_ = inner.pos_;
    }

    // Up to close, with escapes and #{...}; a distinct open nests.
    void double_quoted(Token &t, char close, char open = '\0') {
        StrPiece text;
        int depth = 0;
        auto flush = [&] {
            if (!text.text.empty()) t.pieces.push_back(std::move(text));
            text = StrPiece{};
        };
        for (;;) {
            if (at_end()) fail("unterminated string meets end of file");
            char c = s_[pos_++];
            if (c == close && depth == 0) break;
            if (open && c == open) depth++;
            if (open && c == close) depth--;
            if (c == '\n') line_++;
            // The '{' is skipped here and its '}' consumed by the inner lexer, so in `%Q{a #{b}
            // c}` neither touches depth.
            if (c == '#' && peek() == '{') {
                flush();
                pos_++;
                interpolation(t);
                continue;
            }
            if (c == '\\') {
                // Consumes the escaped character, so `\"` does not end the string and the '#' of
                // `\#{` starts no interpolation.
                escape(text.text);
                continue;
            }
            text.text += c;
        }
        flush();
    }

    // Reads at most max digits and leaves the rest as text: `\x414` is 'A' followed by "4".
    // Callers ask for no more than 6, which fits the 32 bits of v.
    uint32_t hex_digits(int min, int max) {
        uint32_t v = 0;
        int n = 0;
        while (n < max && hex_value(peek()) >= 0) {
            v = v * 16 + (uint32_t)hex_value(s_[pos_++]);
            n++;
        }
        if (n < min) fail("invalid hex escape");
        return v;
    }

    void unicode_escape(std::string &out) {
        auto put = [&](uint32_t cp) {
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("invalid Unicode codepoint");
            append_utf8(out, cp);
        };
        if (peek() != '{') {
            if (hex_value(peek()) < 0) fail("invalid Unicode escape");
            uint32_t cp = hex_digits(4, 4);
            put(cp);
            return;
        }
        pos_++;
        for (;;) {
            while (peek() == ' ' || peek() == '\t') pos_++;
            if (peek() == '}') break;
            if (hex_value(peek()) < 0) fail("invalid Unicode escape");
            put(hex_digits(1, 6));
        }
        pos_++;
    }

    void escape(std::string &out) {
        if (at_end()) fail("unterminated string meets end of file");
        char c = s_[pos_++];
        switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'e': out += '\x1b'; break;
        case 's': out += ' '; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'x': out += (char)hex_digits(1, 2); break;
        case 'u': unicode_escape(out); break;
        case '\n': line_++; break;   // an escaped newline joins the lines
        default:
            if (c >= '0' && c <= '7') {
                int v = c - '0';
                // At most three octal digits in all: `\101` is 1*64 + 0*8 + 1 = 65, 'A'. Three
                // digits can exceed a byte, so the mask cuts `\777`, which is 511, down to 255.
                for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; i++) v = v * 8 + (s_[pos_++] - '0');
                out += (char)(v & 0xFF);
            } else {
                // An unlisted character stands for itself, which is how `\"`, `\\` and `\#` work.
                out += c;
            }
        }
    }

    // ---- %w[] %i[] %x() ----

    // Whether an operand may start here: `%` and `<<` are operators after one.
    bool operand_expected() const {
        if (pos_ == 0) return true;
        // Looks at the raw character before, not the last token: in `x<<1` the 'x' rules out a
        // heredoc, while a blank leaves the choice to the caller's other tests.
        char before = s_[pos_ - 1];
        return is_space(before) || before == '\n' || std::string_view("([{,=|&!;").find(before) != std::string_view::npos;
    }

    static char closing_of(char open) {
        switch (open) {
        case '(': return ')';
        case '[': return ']';
        case '{': return '}';
        case '<': return '>';
        default: return open;
        }
    }

    // %w %W %i %I %x %q %Q, and a bare %( for %Q(; where an operand may
    // start, as for a regexp, since `"%d" %(x)` is a format.
    bool percent_literal(Token &t) {
        if (peek() != '%' || !operand_expected() || !regexp_allowed(t.space_before)) return false;
        char kind = peek(1), open = peek(2);
        if (std::string_view("([{<").find(kind) != std::string_view::npos && kind != '\0') {
            kind = 'Q', open = peek(1);
            // A bare `%(` is one character shorter than `%Q(`, so stepping back makes the += 3
            // below a net move of 2. At pos_ 0 the unsigned value wraps and the addition brings it
            // back to 2.
            pos_--;
        } else if (std::string_view("wWiIxqQ").find(kind) == std::string_view::npos || kind == '\0' ||
                   std::string_view("([{<|!/^").find(open) == std::string_view::npos || open == '\0') {
            return false;
        }
        char close = closing_of(open);
        char nest = open == close ? '\0' : open;
        pos_ += 3;
        switch (kind) {
        case 'x': t.kind = Tok::XString, double_quoted(t, close, nest); break;
        case 'q': t.kind = Tok::String, single_quoted(t, close, nest); break;
        case 'Q': t.kind = Tok::String, double_quoted(t, close, nest); break;
        default:
            t.kind = kind == 'w' || kind == 'W' ? Tok::Words : Tok::Symbols;
            words(t, open, close, kind == 'W' || kind == 'I');
        }
        return true;
    }

    // Words split at white space, paired delimiters nesting.  Plain lists
    // keep the character after a backslash; interpolating ones read escapes
    // and #{...}, a word then made of several pieces.
    void words(Token &t, char open, char close, bool interpolate) {
        int depth = 0;
        StrPiece word;
        bool in_word = false, word_started = false;
        auto push = [&](StrPiece piece) {
            // Marks where words begin: `%W[a#{b}c d]` gives the pieces "a", code b, "c" and "d",
            // of which "a" and "d" start a word.
            piece.starts_word = !word_started;
            word_started = true;
            t.pieces.push_back(std::move(piece));
        };
        auto flush = [&] {
            // in_word is false after white space or a code piece, so runs of blanks add no empty
            // words.
            if (in_word) push(std::move(word));
            word = StrPiece{};
            in_word = false;
        };
        for (;;) {
            if (at_end()) fail("unterminated list meets end of file");
            char c = s_[pos_++];
            if (c == close && depth == 0) break;
            if (open != close && c == open) depth++;
            if (open != close && c == close) depth--;
            if (c == '\n') line_++;
            if (is_space(c) || c == '\n') {
                flush();
                word_started = false;
                continue;
            }
            if (interpolate && c == '#' && peek() == '{') {
                flush();
                pos_++;
                // interpolation() appends to a token, so a scratch one receives the piece; push()
                // can then set starts_word before it goes into t.
                Token code;
                interpolation(code);
                push(std::move(code.pieces.front()));
                continue;
            }
            in_word = true;
            if (interpolate && c == '\\') {
                escape(word.text);
                continue;
            }
            if (c == '\\' && !at_end()) {
                c = s_[pos_++];
                if (c == '\n') line_++;
            }
            word.text += c;
        }
        flush();
    }

    // ---- heredocs ----

    // <<ID, <<-ID (the terminator may be indented), <<~ID (the body's common
    // indentation goes too); 'ID' keeps the body raw.  The body starts on
    // the line after the one that holds the start, or after the body of
    // the previous heredoc of that line.
    bool heredoc(Token &t) {
        if (peek() != '<' || peek(1) != '<' || !operand_expected() || prev_is_local()) return false;
        size_t p = pos_ + 2;
        char mode = p < s_.size() && (s_[p] == '-' || s_[p] == '~') ? s_[p++] : ' ';
        char quote = p < s_.size() && (s_[p] == '\'' || s_[p] == '"') ? s_[p++] : '\0';
        size_t id_start = p;
        if (quote) {
            while (p < s_.size() && s_[p] != quote && s_[p] != '\n') p++;
            if (p >= s_.size() || s_[p] != quote) return false;
        } else {
            if (p >= s_.size() || !ident_start(s_[p])) return false;
            while (p < s_.size() && ident_char(s_[p])) p++;
        }
        std::string id(s_.substr(id_start, p - id_start));
        // From here on this is a heredoc and no longer declined. pos_ moves just past the
        // identifier, so the rest of the line, as in `foo(<<A, 1)`, is lexed as usual.
        pos_ = quote ? p + 1 : p;
        size_t body = heredoc_resume_ ? heredoc_resume_ : s_.find('\n', pos_);
        if (body == std::string_view::npos) fail("can't find string \"" + id + "\" anywhere before EOF");
        if (!heredoc_resume_) body++;
        int body_line = line_ + 1 + heredoc_lines_;
        std::string text;
        std::vector<std::string> lines;
        size_t q = body;
        bool found = false;
        while (q < s_.size()) {
            size_t start = q, eol = s_.find('\n', q);
            q = eol == std::string_view::npos ? s_.size() : eol + 1;
            std::string_view line = s_.substr(start, q - start);
            std::string_view bare = line;
            while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
            // A line of nothing but blanks gives npos, which min() cuts to the line's length, as
            // remove_prefix() may not go past the end.
            if (mode != ' ') bare.remove_prefix(std::min(bare.find_first_not_of(" \t"), bare.size()));
            // Counts the terminator line too, since skip_heredoc_bodies() has to step over it.
            heredoc_lines_++;
            if (bare == id) {
                found = true;
                break;
            }
            lines.emplace_back(line);
        }
        if (!found) fail("can't find string \"" + id + "\" anywhere before EOF");
        heredoc_resume_ = q;
        // Done on the raw lines, before escapes are decoded, so a written `\t` at the start of a
        // line does not count as indentation.
        if (mode == '~') dedent(lines);
        for (const std::string &l : lines) text += l;
        t.kind = Tok::String;
        if (quote == '\'') {
            StrPiece piece;
            piece.text = std::move(text);
            t.pieces.push_back(std::move(piece));
            return true;
        }
        text += '\0';  // the end mark the body's own lexer stops at
        // Given its own line number so that errors and code pieces in the body name their real
        // lines. It views the local `text`, which has to outlive it.
        Lexer body_lexer(text, 0, body_line, is_local_);
        body_lexer.double_quoted(t, '\0');
        return true;
    }

    // The width of a line's indentation, tabs to the next multiple of 8.
    static size_t indent_width(const std::string &line, size_t *bytes) {
        // A tab moves to the next stop: from width 2 it gives (2 / 8 + 1) * 8 = 8, from 8 it gives
        // 16. The byte count goes out separately because it differs from the width.
        size_t w = 0, i = 0;
        for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); i++) w = line[i] == '\t' ? (w / 8 + 1) * 8 : w + 1;
        *bytes = i;
        return w;
    }

    static void dedent(std::vector<std::string> &lines) {
        size_t common = SIZE_MAX, bytes;
        for (const std::string &l : lines) {
            size_t w = indent_width(l, &bytes);
            // Blank lines do not lower the common width; otherwise one empty line would keep the
            // whole body indented.
            if (bytes < l.size() && l[bytes] != '\n') common = std::min(common, w);
        }
        if (common == SIZE_MAX) common = 0;
        for (std::string &l : lines) {
            size_t w = 0, i = 0;
            while (i < l.size() && w < common && (l[i] == ' ' || l[i] == '\t')) {
                size_t next = l[i] == '\t' ? (w / 8 + 1) * 8 : w + 1;
                // A tab reaching past the common width is kept whole: with a common width of 4, "
                // a" becomes "a" but "\tb" is unchanged.
                if (next > common) break;
                w = next;
                i++;
            }
            l.erase(0, i);
        }
    }

    // At the start of a line: past the bodies of the heredocs begun on the
    // line before.
    void skip_heredoc_bodies() {
        if (!heredoc_resume_) return;
        pos_ = heredoc_resume_;
        // The newline that ended the starting line is already counted, so this adds just the
        // bodies and terminators: 10 became 11, and 3 more lines make 14.
        line_ += heredoc_lines_;
        heredoc_resume_ = 0;
        heredoc_lines_ = 0;
    }

    // Whether the token before is a local variable (not a method name after a dot).
    bool prev_is_local() const { return prev_kind_ == Tok::Ident && !after_dot_ && is_local_(prev_text_); }

    // A view, not a copy: the text must stay alive as long as the lexer reads from it.
    std::string_view s_;
    size_t pos_;
    // The line of pos_: code that moves over a '\n' must also advance this, or later tokens and
    // errors name the wrong line.
    int line_;
    // A reference, shared with the lexers made for interpolations and heredoc bodies, so its owner
    // must outlive them.
    const LocalQuery &is_local_;
    size_t heredoc_resume_ = 0;    // where lexing goes on after this line, 0: the next line
    int heredoc_lines_ = 0;        // lines those bodies take
    Tok prev_kind_ = Tok::Newline;  // the token before: decides what a '/' starts
    std::string prev_text_;
    bool after_dot_ = false;        // that token followed `.` or `::`
};

// The lexer gets the member is_local_, not the parameter, which has been moved from and ends with
// the constructor. The reader does not own src; the caller must keep it alive.
TokenReader::TokenReader(std::string_view src, int line, LocalQuery is_local)
    : is_local_(std::move(is_local)), lexer_(std::make_unique<Lexer>(src, 0, line, is_local_)) {}
// Defined here, where Lexer is a complete type, as the unique_ptr needs that to delete it.
TokenReader::~TokenReader() = default;
Token TokenReader::next() { return lexer_->next(); }

}  // namespace kx::lang
