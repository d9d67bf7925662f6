// The tokenizer: one grammar token per call, reporting the skipped text
// (spaces, comments, ignored newlines, embedded documents) on the way.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ripper.h"
#include "scopes.h"

namespace {

// Splits the source into tokens. Lexer::yylex first goes on with an open literal, if there is one;
// otherwise it reads a character, branches on it and hands longer forms to identifier, number and
// the like. What a character means depends on parser_lex_state, left by the previous token, and on
// a space before it, so a branch must leave the right state for the next call. Skipped text is
// reported on the way: -2 means scan on, 0 means end of input or failure.
inline bool is_xdigit(int c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
inline bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }

// The lexer's view of the record, with the state tests of the rules.
struct Lexer {
    parser_params *p;
    bool space_seen = false;
    // Whether this token may begin a command; yylex copies it from parser_command_start.
    bool cmd_state = false;
    // State before the current token, kept for tests made after the state has moved on.
    int last_state = 0;

    int nextc() { return parser_nextc(p); }
    void pushback(int c) { parser_pushback(p, c); }
    // Gives the whole state as a number, for comparison with one exact state; in() asks whether at
    // least one of several bits is set.
    int &state() { return reinterpret_cast<int &>(p->parser_lex_state); }
    void set_state(int s) { p->parser_lex_state = static_cast<kx_lex_state>(s); }
    bool in(int bits) const { return (p->parser_lex_state & bits) != 0; }
    bool is_beg() const { return in(KX_EXPR_BEG_ANY); }
    bool is_arg() const { return in(KX_EXPR_ARG_ANY); }
    bool is_end() const { return in(KX_EXPR_END_ANY); }
    bool after_operator() const { return in(KX_EXPR_FNAME | KX_EXPR_DOT); }
    // An operator that looks like the start of an argument: in "foo -1" there is a space before
    // the sign and none after it, while in "foo - 1" the second space makes it binary. Passing -1
    // leaves out the test of the next character.
    bool is_spcarg(int c) const { return is_arg() && space_seen && !is_space_byte(c); }
    // In a name position or after a dot the operator is itself a method name and arguments follow;
    // elsewhere an operand does.
    int arg_or_beg() const { return after_operator() ? KX_EXPR_ARG : KX_EXPR_BEG; }
    // Looks at the byte just read, so it is meaningful right after nextc. At end of input no byte
    // was read, which is why cur_is_identchar tests for -1 first.
    bool is_identchar_at_prev() const { return is_identchar(p->parser_lex_p - 1); }
    bool ident_follows() const { return p->parser_lex_p < p->parser_lex_pend && is_identchar(p->parser_lex_p); }
    bool cur_is_identchar(int c) const { return c != -1 && is_identchar_at_prev(); }

    // Opening brackets push a 0 on both stacks, so a do inside them is not taken for one that a
    // loop or command outside is waiting for.
    void cond_push0() {
        p->parser_cond_stack <<= 1;
        p->parser_cmdarg_stack <<= 1;
    }
    void lexpop() {
        // Drops the top bit but merges it into the one below, so a set bit survives the closing
        // bracket: binary 101 becomes 11, and 100 becomes 10.
        p->parser_cond_stack = (p->parser_cond_stack >> 1) | (p->parser_cond_stack & 1);
        p->parser_cmdarg_stack = (p->parser_cmdarg_stack >> 1) | (p->parser_cmdarg_stack & 1);
    }

    int op_assign() {
        set_state(KX_EXPR_BEG);
        return tOP_ASGN;
    }

    // Reports an operator read as binary although its spacing suggests a prefix, as in "a *b". It
    // tests last_state because some callers have already set the new state, and c must be the
    // character after the operator.
    void warn_balance(const char *op, const char *syn, int c) {
        if ((last_state & (KX_EXPR_CLASS | KX_EXPR_DOT | KX_EXPR_FNAME | KX_EXPR_ENDFN | KX_EXPR_ENDARG)) == 0 &&
            space_seen && !is_space_byte(c)) {
            ripper_dispatch2(p, ripper_id_operator_ambiguous, kx_id2sym(kx_intern(op)),
                             kx_enc_str_new(syn, (long)strlen(syn), p->enc));
        }
    }
    // Returns true so that it can end a condition and report only when the tests before it have
    // passed.
    bool arg_ambiguous() {
        ripper_dispatch0(p, ripper_id_arg_ambiguous);
        return true;
    }

    int yylex();
    int newline(bool after_comment);
    int embedded_document();
    int character_literal();
    int number(int c);
    int trailing(int nondigit);
    int percent_literal(int c);
    int global_variable();
    int identifier(int c);
    // The record stored here makes the next yylex call go on inside the literal.
    int strterm(int func, int term, int paren, int token) {
        p->parser_lex_strterm = parser_new_strterm(p, func, term, paren);
        return token;
    }
};

// Whether the current line from its start is exactly the word.
bool line_is(const parser_params *p, const char *word) {
    size_t n = strlen(word);
    const char *at = p->parser_lex_pbeg;
    long rest = p->parser_lex_pend - (at + n);
    // rest is negative when the line is shorter than the word, and this has to be tested before
    // memcmp reads the bytes.
    if (rest < 0 || memcmp(at, word, n) != 0) return false;
    return rest == 0 || at[n] == '\n' || at[n] == '\r';
}

// Decides whether a line break ends the statement. Where more is expected, as after an operator,
// it does not. Otherwise the next line is looked at: a single dot as its first text continues the
// statement and gives -2, while other text is put back and '\n' is returned.
int Lexer::newline(bool after_comment) {
    if (in(KX_EXPR_BEG | KX_EXPR_FNAME | KX_EXPR_DOT | KX_EXPR_CLASS | KX_EXPR_VALUE)) {
        // After a comment nothing is pending, since its report took the rest of the line.
        if (!after_comment) ripper_dispatch_scan_event(p, tIGNORED_NL);
        return -2;  // retry
    }
    int c;
    while ((c = nextc()) != 0) {
        if (c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\13') {
            space_seen = true;
            continue;
        }
        if (c == '.') {
            int c2 = nextc();
            // ".foo" on the next line continues the call, but ".." is a range operator and does
            // not.
            if (c2 != '.') {
                // Pushed back in reverse, so that the dot is read again before c2.
                pushback(c2);
                pushback('.');
                // The newline ended no statement: it is an ignored newline,
                // the indentation before the dot is space.
                if (!NIL_P(p->delayed)) ripper_dispatch_delayed_token(p, tIGNORED_NL);
                ripper_dispatch_scan_event(p, tSP);
                return -2;
            }
            pushback(c2);
        }
        if (c != -1) {
            // The line looked at is queued to be read again and the count goes back, so the
            // newline token gets the number of the line it ends. At end of input no line was read
            // and there is nothing to undo.
            p->parser_kestrin_sourceline--;
            p->parser_lex_nextline = p->parser_lex_lastline;
        }
        lex_goto_eol(p);
        // Without this the indentation just looked at would count as pending now and be reported
        // again when the line is read for the second time.
        if (c != -1) p->tokp = p->parser_lex_p;
        break;
    }
    p->parser_command_start = 1;
    set_state(KX_EXPR_BEG);
    return '\n';
}

// Runs from =begin at a line start to the matching =end, one report for each line. Returns 0 if
// the input ends first, otherwise -2.
int Lexer::embedded_document() {
    bool first = true;
    lex_goto_eol(p);
    ripper_dispatch_scan_event(p, tEMBDOC_BEG);
    for (;;) {
        lex_goto_eol(p);
        // In the first round the opening line has already been reported; later rounds report the
        // body line whose first character the round before has read.
        if (!first) ripper_dispatch_scan_event(p, tEMBDOC);
        first = false;
        int c = nextc();
        if (c == -1) {
            ripper_compile_error(p, "embedded document meets end of file");
            return 0;
        }
        // The rest of the line was skipped above, so c is the first character of a line and an
        // =end further in does not count.
        if (c != '=') continue;
        const char *at = p->parser_lex_p;
        long rest = p->parser_lex_pend - at;
        // The word must end here: "=end" and "=end note" close the document, "=ending" is body
        // text.
        if (rest >= 3 && memcmp(at, "end", 3) == 0 && (rest == 3 || is_space_byte((unsigned char)at[3]))) break;
    }
    lex_goto_eol(p);
    ripper_dispatch_scan_event(p, tEMBDOC_END);
    return -2;
}

// Tells a character literal from the ? of a conditional. It is the operator after a finished
// expression, before a space, and before a letter, digit or underscore that has another identifier
// character behind it: ?a is a literal, ?ab is not.
int Lexer::character_literal() {
    if (is_end()) {
        set_state(KX_EXPR_VALUE);
        return '?';
    }
    int c = nextc();
    if (c == -1) {
        ripper_compile_error(p, "incomplete character syntax");
        return 0;
    }
    if (is_space_byte(c)) {
        // In an argument state a spaced ? is ordinary, as in "x ? y : z", so the warning is left
        // out.
        if (!is_arg()) {
            int c2 = c == ' ' ? 's' : c == '\n' ? 'n' : c == '\t' ? 't' : c == '\v' ? 'v' : c == '\r' ? 'r' : 'f';
            ripper_warnI(p, "invalid character syntax; use ?\\%c", c2);
        }
        pushback(c);
        set_state(KX_EXPR_VALUE);
        return '?';
    }
    parser_newtok(p);
    kx_encoding *enc = p->enc;
    if (c >= 0x80) {
        if (parser_tokadd_mbchar(p, c) == -1) return 0;
    } else if ((is_alnum(c) || c == '_') && ident_follows()) {
        pushback(c);
        set_state(KX_EXPR_VALUE);
        return '?';
    } else if (c == '\\') {
        if (peek(p, 'u')) {
            nextc();
            parser_tokadd_utf8(p, &enc, 0, 0, 0);
        } else if (p->parser_lex_p < p->parser_lex_pend && (unsigned char)*p->parser_lex_p >= 0x80) {
            // A backslash before a non-ASCII character adds that whole character; remaining
            // escapes go to parser_read_escape.
            c = nextc();
            if (parser_tokadd_mbchar(p, c) == -1) return 0;
        } else {
            parser_tokadd(p, parser_read_escape(p, 0, &enc));
        }
    } else {
        parser_tokadd(p, c);
    }
    parser_tokfix(p);
    set_state(KX_EXPR_END);
    return tCHAR;
}

// Callers ignore the 0, so a misplaced underscore gives an error event and still a number token.
int Lexer::trailing(int nondigit) {
    char msg[30];
    snprintf(msg, sizeof msg, "trailing `%c' in number", nondigit);
    parser_yyerror(p, msg);
    return 0;
}

// Takes the first digit, or a sign with the digits still to be read. nondigit remembers a
// character that needs a digit after it (an underscore, an e, an exponent's sign); the next digit
// clears it, and if it is still set at the end it is reported. So 1_000 passes, while 1_ and 1__0
// are reported.
int Lexer::number(int c) {
    int is_float = 0, seen_point = 0, seen_e = 0, nondigit = 0;
    set_state(KX_EXPR_END);
    parser_newtok(p);
    if (c == '-' || c == '+') {
        parser_tokadd(p, c);
        c = nextc();
    }
    if (c == '0') {
        // A sign may already be in the buffer, so a missing digit is found by comparing with start
        // and not with 0.
        size_t start = p->parser_tokidx;
        c = nextc();
        // Prefixed bases: digits with single underscores between them.
        auto prefixed = [&](bool (*digit)(int)) {
            c = nextc();
            if (c != -1 && digit(c)) {
                do {
                    if (c == '_') {
                        if (nondigit) break;
                        nondigit = c;
                        // In a do loop, continue goes to the condition, which reads the next
                        // character.
                        continue;
                    }
                    if (!digit(c)) break;
                    nondigit = 0;
                    parser_tokadd(p, c);
                } while ((c = nextc()) != -1);
            }
            pushback(c);
            parser_tokfix(p);
            if (p->parser_tokidx == start) {
                parser_yyerror(p, "numeric literal without digits");
                return 0;
            }
            if (nondigit) trailing(nondigit);
            return (int)tINTEGER;
        };
        if (c == 'x' || c == 'X') return prefixed([](int d) { return is_xdigit(d); });
        if (c == 'b' || c == 'B') return prefixed([](int d) { return d == '0' || d == '1'; });
        if (c == 'd' || c == 'D') return prefixed([](int d) { return is_digit(d); });
        // A 0 followed by an octal digit or an underscore is octal without a letter, as in 017 or
        // 0_7. 08 is not, and reaches the invalid digit report below.
        bool octal = c == '_' || (c >= '0' && c <= '7');
        if (c == 'o' || c == 'O') {
            c = nextc();
            if (c == -1 || c == '_' || !is_digit(c)) {
                parser_yyerror(p, "numeric literal without digits");
                return 0;
            }
            octal = true;
        }
        bool invalid_octal = false;
        if (octal) {
            do {
                if (c == '_') {
                    if (nondigit) break;
                    nondigit = c;
                    continue;
                }
                if (c < '0' || c > '9') break;
                if (c > '7') {
                    invalid_octal = true;
                    break;
                }
                nondigit = 0;
                parser_tokadd(p, c);
            } while ((c = nextc()) != -1);
            if (!invalid_octal) {
                if (p->parser_tokidx > start) {
                    pushback(c);
                    parser_tokfix(p);
                    if (nondigit) trailing(nondigit);
                    return tINTEGER;
                }
                // Only an underscore followed the zero, as in "0_": it is reported and the zero
                // still counts as an integer.
                if (nondigit) {
                    pushback(c);
                    trailing(nondigit);
                    return tINTEGER;
                }
            }
        }
        if (invalid_octal || (c > '7' && c <= '9')) {
            // The token does not end with the report: the loop below takes the remaining digits,
            // so 089 stays one number.
            parser_yyerror(p, "Invalid octal digit");
        } else if (c == '.' || c == 'e' || c == 'E') {
            // The leading zero was read but not stored; 0.5 and 0e1 need it in the buffer before
            // the loop goes on.
            parser_tokadd(p, '0');
        } else {
            pushback(c);
            return tINTEGER;
        }
    }
    for (;;) {
        if (is_digit(c)) {
            nondigit = 0;
            parser_tokadd(p, c);
        } else if (c == '.') {
            if (nondigit) {
                trailing(nondigit);
                parser_tokfix(p);
                return is_float ? tFLOAT : tINTEGER;
            }
            if (seen_point || seen_e) break;
            // A dot belongs to the number only if a digit follows. In 1.foo and 1..2 the character
            // after the dot goes back here, and the dot itself at the pushback after the loop.
            int c0 = nextc();
            if (c0 == -1 || !is_digit(c0)) {
                pushback(c0);
                break;
            }
            c = c0;
            parser_tokadd(p, '.');
            parser_tokadd(p, c);
            is_float++;
            seen_point++;
            nondigit = 0;
        } else if (c == 'e' || c == 'E') {
            if (nondigit) {
                // For 1_e5 the e goes back here and the underscore after the loop, so the number
                // ends at 1 and the underscore is reported.
                pushback(c);
                c = nondigit;
                break;
            }
            if (seen_e) break;
            parser_tokadd(p, c);
            seen_e++;
            is_float++;
            // The exponent now owes a digit: 1e5 pays it, 1e and 1e+ are reported. c already holds
            // the next character, so the continue below skips the read at the loop's end.
            nondigit = c;
            c = nextc();
            if (c != '-' && c != '+') continue;
            parser_tokadd(p, c);
            nondigit = c;
        } else if (c == '_') {
            if (nondigit) break;
            nondigit = c;
        } else {
            break;
        }
        c = nextc();
    }
    pushback(c);
    if (nondigit) trailing(nondigit);
    parser_tokfix(p);
    if (is_float) {
        // strtod sets errno on a range error but does not clear it on success, so an old ERANGE
        // would cause a false warning. The converted value is not used.
        errno = 0;
        kestrin_strtod(p->parser_tokenbuf, nullptr);
        if (errno == ERANGE) {
            ripper_warningS(p, "Float %s out of range", p->parser_tokenbuf);
            errno = 0;
        }
        return tFLOAT;
    }
    return tINTEGER;
}

// c is the character after the percent sign. If it is no letter or digit it is the delimiter
// itself and the type becomes Q, so %(a) means %Q(a).
int Lexer::percent_literal(int c) {
    int term;
    if (c == -1 || !is_alnum(c)) {
        term = c;
        c = 'Q';
    } else {
        term = nextc();
        // End of input, -1, passes this test and is reported by the next one.
        if (is_alnum(term) || term >= 0x80) {
            parser_yyerror(p, "unknown type of %string");
            return 0;
        }
    }
    if (c == -1 || term == -1) {
        ripper_compile_error(p, "unterminated quoted string meets end of file");
        return 0;
    }
    // For a bracket, paren keeps the opener and term becomes its closer: %w[ gives '[' and ']'. A
    // delimiter that closes itself, as in %|a|, leaves paren 0.
    int paren = term;
    switch (term) {
    case '(': term = ')'; break;
    case '[': term = ']'; break;
    case '{': term = '}'; break;
    case '<': term = '>'; break;
    default: paren = 0;
    }
    auto word_list = [&](int func, int token) {
        strterm(func, term, paren, token);
        // Spaces after the opening delimiter are taken here and so belong to the opening token,
        // not to a separator between words.
        int s;
        do s = nextc();
        while (is_space_byte(s));
        pushback(s);
        return token;
    };
    switch (c) {
    case 'Q': return strterm(str_dquote, term, paren, tSTRING_BEG);
    case 'q': return strterm(str_squote, term, paren, tSTRING_BEG);
    case 'W': return word_list(str_dword, tWORDS_BEG);
    case 'w': return word_list(str_sword, tQWORDS_BEG);
    case 'I': return word_list(str_dword, tSYMBOLS_BEG);
    case 'i': return word_list(str_sword, tQSYMBOLS_BEG);
    case 'x': return strterm(str_xquote, term, paren, tXSTRING_BEG);
    case 'r': return strterm(str_regexp, term, paren, tREGEXP_BEG);
    case 's':
        strterm(str_ssym, term, paren, tSYMBEG);
        set_state(KX_EXPR_FNAME);
        return tSYMBEG;
    default:
        parser_yyerror(p, "unknown type of %string");
        return 0;
    }
}

// Names that go on like identifiers are passed to identifier with the $ already in the buffer;
// special forms are finished here.
int Lexer::global_variable() {
    last_state = state();
    set_state(KX_EXPR_END);
    parser_newtok(p);
    int c = nextc();
    switch (c) {
    case '_':
        c = nextc();
        // $_ alone is a special variable, $_foo an ordinary one.
        if (cur_is_identchar(c)) {
            parser_tokadd(p, '$');
            parser_tokadd(p, '_');
            return identifier(c);
        }
        pushback(c);
        c = '_';
        [[fallthrough]];
    case '~': case '*': case '$': case '?': case '!': case '@': case '/': case '\\': case ';': case ',':
    case '.': case '=': case ':': case '<': case '>': case '"':
        parser_tokadd(p, '$');
        parser_tokadd(p, c);
        break;
    case '-':
        parser_tokadd(p, '$');
        parser_tokadd(p, c);
        c = nextc();
        if (cur_is_identchar(c)) {
            if (parser_tokadd_mbchar(p, c) == -1) return 0;
        } else {
            pushback(c);
        }
        break;
    case '&': case '`': case '\'': case '+':
        // Where a name is expected, $& becomes a tGVAR with its id; elsewhere it is a back
        // reference. $1 below follows the same rule.
        if (last_state == KX_EXPR_FNAME) {
            parser_tokadd(p, '$');
            parser_tokadd(p, c);
            break;
        }
        return tBACK_REF;
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        parser_tokadd(p, '$');
        do {
            parser_tokadd(p, c);
            c = nextc();
        } while (c != -1 && is_digit(c));
        pushback(c);
        if (last_state == KX_EXPR_FNAME) break;
        return tNTH_REF;
    default:
        if (!cur_is_identchar(c)) {
            pushback(c);
            // A blank replaces -1, which %c could not print.
            ripper_compile_error(p, "`$%c' is not allowed as a global variable name", c == -1 ? ' ' : c);
            return 0;
        }
        [[fallthrough]];
    case '0':
        parser_tokadd(p, '$');
        return identifier(c);
    }
    parser_tokfix(p);
    *p->parser_yylval = ripper_yylval_id(kx_intern3(p->parser_tokenbuf, (long)p->parser_tokidx, p->enc));
    return tGVAR;
}

// Reads the rest of a word and sorts it into variable, constant, label, keyword or plain name. The
// order of the tests matters: labels come before keywords, so "if:" in an argument list is a
// label.
int Lexer::identifier(int c) {
    bool ascii_only = true;
    while (c != -1) {
        if (c >= 0x80) ascii_only = false;
        if (parser_tokadd_mbchar(p, c) == -1) return 0;
        c = nextc();
        if (!cur_is_identchar(c)) break;
    }
    char first = p->parser_tokenbuf[0];
    if (first == '@' || first == '$') {
        pushback(c);
    } else if ((c == '!' || c == '?') && !peek(p, '=')) {
        // The mark belongs to the name unless an = follows: foo? keeps it, but in a!=b the name is
        // a and != is the operator.
        parser_tokadd(p, c);
    } else {
        pushback(c);
    }
    parser_tokfix(p);
    const char *tok = p->parser_tokenbuf;
    long len = (long)p->parser_tokidx;
    int result = 0;
    last_state = state();
    if (first == '$') {
        set_state(KX_EXPR_END);
        result = tGVAR;
    } else if (first == '@') {
        set_state(KX_EXPR_END);
        result = tok[1] == '@' ? tCVAR : tIVAR;
    } else {
        if (tok[len - 1] == '!' || tok[len - 1] == '?') {
            result = tFID;
        } else {
            if (in(KX_EXPR_FNAME)) {
                int c2 = nextc();
                const char *at = p->parser_lex_p;
                bool more = at < p->parser_lex_pend;
                // In a name position a following = makes a setter, as in "def foo=(v)", unless it
                // begins =~, => or ==. The exception is ==>: in ":a==>1" the name is a= and =>
                // follows.
                if (c2 == '=' && !peek(p, '~') && !peek(p, '>') &&
                    (!peek(p, '=') || (more && at + 1 < p->parser_lex_pend && at[1] == '>'))) {
                    result = tIDENTIFIER;
                    parser_tokadd(p, c2);
                    parser_tokfix(p);
                    // The buffer has just grown and may have moved, so pointer and length are
                    // fetched again.
                    tok = p->parser_tokenbuf;
                    len = (long)p->parser_tokidx;
                } else {
                    pushback(c2);
                }
            }
            if (result == 0) result = is_upper((unsigned char)tok[0]) ? tCONSTANT : tIDENTIFIER;
        }
        bool label_possible = (in(KX_EXPR_BEG | KX_EXPR_ENDFN) && !cmd_state) || is_arg();
        // One colon makes a label, as in "f a: 1"; two are the scope operator, so the character
        // after the colon is checked as well.
        if (label_possible && peek(p, ':') &&
            !(p->parser_lex_p + 1 < p->parser_lex_pend && p->parser_lex_p[1] == ':')) {
            set_state(KX_EXPR_BEG);
            nextc();
            *p->parser_yylval = ripper_yylval_id(kx_intern3(tok, len, p->enc));
            return tLABEL;
        }
        // After a dot a keyword is an ordinary method name, as in x.class.
        if (ascii_only && !in(KX_EXPR_DOT)) {
            if (const kx_kwtable *kw = kx_reserved_word(tok, (unsigned)len)) {
                // The table's state is set first, so the tests below need the old one from here.
                int before = state();
                set_state(kw->state);
                if (before == KX_EXPR_FNAME) {
                    *p->parser_yylval = ripper_yylval_id(kx_intern(kw->name));
                    return kw->id[0];
                }
                if (state() == KX_EXPR_BEG) p->parser_command_start = 1;
                if (kw->id[0] == KX_KEYWORD_DO) {
                    // At the depth recorded for an open lambda, this do begins its body. The
                    // record is cleared so that a later do is not taken for it, and the depth
                    // added for the lambda is taken back.
                    if (p->parser_lpar_beg && p->parser_lpar_beg == p->parser_paren_nest) {
                        p->parser_lpar_beg = 0;
                        p->parser_paren_nest--;
                        return KX_KEYWORD_DO_LAMBDA;
                    }
                    // A loop header waits for its do, as in "while x do". Tested before the block
                    // cases, which would otherwise take that do.
                    if (p->parser_cond_stack & 1) return KX_KEYWORD_DO_COND;
                    if ((p->parser_cmdarg_stack & 1) && before != KX_EXPR_CMDARG) return KX_KEYWORD_DO_BLOCK;
                    if (before == KX_EXPR_ENDARG || before == KX_EXPR_BEG) return KX_KEYWORD_DO_BLOCK;
                    return KX_KEYWORD_DO;
                }
                if (before == KX_EXPR_BEG || before == KX_EXPR_VALUE) return kw->id[0];
                // id[1] is the form used after an expression, as in "x if y". Where it differs
                // from id[0] it is a modifier and a new expression follows, hence BEG.
                if (kw->id[0] != kw->id[1]) set_state(KX_EXPR_BEG);
                return kw->id[1];
            }
        }
        // A name at the start of an expression may be a call with arguments and no parentheses, so
        // an argument state follows.
        if (in(KX_EXPR_BEG_ANY | KX_EXPR_ARG_ANY | KX_EXPR_DOT)) set_state(cmd_state ? KX_EXPR_CMDARG : KX_EXPR_ARG);
        else if (state() == KX_EXPR_FNAME) set_state(KX_EXPR_ENDFN);
        else set_state(KX_EXPR_END);
    }
    // The local variable lookup that follows also marks the variable read in scopes.cc. Names
    // after a dot or in a name position are not looked up and so do not count as reads.
    ID id = kx_intern3(tok, len, p->enc);
    // A known local variable ends an expression: what follows is an operator.
    if (!(last_state & (KX_EXPR_FNAME | KX_EXPR_DOT)) && (id & KX_ID_SCOPE_MASK) == KX_ID_LOCAL &&
        id > KX_ID_LAST_OPERATOR && lvar_defined(p, id))
        set_state(KX_EXPR_END);
    *p->parser_yylval = ripper_yylval_id(id);
    return result;
}

int Lexer::yylex() {
    VALUE term = p->parser_lex_strterm;
    // An open literal has its own scanners. The token loop clears this field during an
    // interpolation, so that the code in it is read by the rules below.
    if (term) {
        if (KX_NODE_TYPE(term) == NODE_HEREDOC) {
            int t = parser_here_document(p, term);
            if (t == tSTRING_END) {
                p->parser_lex_strterm = 0;
                set_state(KX_EXPR_END);
            }
            return t;
        }
        int t = parser_parse_string(p, term);
        if (t == tSTRING_END || t == tREGEXP_END) {
            // The record is given back to the collector at once, so the pointer must be cleared
            // before anything follows it.
            kx_gc_force_recycle(term);
            p->parser_lex_strterm = 0;
            set_state(KX_EXPR_END);
        }
        return t;
    }
    // Copied and cleared, so the flag holds for one token; a branch that begins a new command,
    // such as ';', sets it again.
    cmd_state = p->parser_command_start;
    p->parser_command_start = 0;
    space_seen = false;
    for (;;) {
        last_state = state();
        int c = nextc();
        // Branches that skip text leave -2 here and come round again. space_seen is kept over the
        // rounds, so a space before a skipped comment still counts.
        int t = -2;
        switch (c) {
        // NUL, Ctrl-D and Ctrl-Z end the source just as the real end of input does.
        case '\0': case '\004': case '\032': case -1: return 0;
        case ' ': case '\t': case '\f': case '\r': case '\13':
            space_seen = true;
            while ((c = nextc()) == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\13') {}
            pushback(c);
            ripper_dispatch_scan_event(p, tSP);
            break;
        case '#': {
            const char *text = p->parser_lex_p;
            long len = p->parser_lex_pend - text;
            // The comment is tried as a magic comment first; if it is none and stands at the top,
            // it may still name the encoding.
            if (!parser_magic_comment(p, text, len) && comment_at_top(p)) set_file_encoding(p, text, text + len);
            lex_goto_eol(p);
            ripper_dispatch_scan_event(p, tCOMMENT);
            t = newline(true);
            break;
        }
        case '\n': t = newline(false); break;
        case '*':
            if ((c = nextc()) == '*') {
                if ((c = nextc()) == '=') return op_assign();
                pushback(c);
                if (is_spcarg(c)) {
                    ripper_warning0(p, "`**' interpreted as argument prefix");
                    t = tDSTAR;
                } else if (is_beg()) {
                    t = tDSTAR;
                } else {
                    warn_balance("**", "argument prefix", c);
                    t = tPOW;
                }
            } else {
                if (c == '=') return op_assign();
                pushback(c);
                if (is_spcarg(c)) {
                    ripper_warning0(p, "`*' interpreted as argument prefix");
                    t = tSTAR;
                } else if (is_beg()) {
                    t = tSTAR;
                } else {
                    warn_balance("*", "argument prefix", c);
                    t = '*';
                }
            }
            // Set last, because the prefix tests above read the state left by the previous token.
            set_state(arg_or_beg());
            return t;
        case '!':
            c = nextc();
            if (after_operator()) {
                set_state(KX_EXPR_ARG);
                // As a method name, !@ means the same as !, so the @ is taken along.
                if (c == '@') return '!';
            } else {
                set_state(KX_EXPR_BEG);
            }
            if (c == '=') return tNEQ;
            if (c == '~') return tNMATCH;
            pushback(c);
            return '!';
        case '=':
            if (was_bol(p)) {
                const char *at = p->parser_lex_p;
                long rest = p->parser_lex_pend - at;
                // rest > 5 makes sure there is a character behind the word to test; "=beginner" is
                // no embedded document.
                if (rest > 5 && memcmp(at, "begin", 5) == 0 && is_space_byte((unsigned char)at[5])) {
                    t = embedded_document();
                    if (t == 0) return 0;
                    break;
                }
            }
            set_state(arg_or_beg());
            if ((c = nextc()) == '=') {
                if ((c = nextc()) == '=') return tEQQ;
                pushback(c);
                return tEQ;
            }
            if (c == '~') return tMATCH;
            if (c == '>') return tASSOC;
            pushback(c);
            return '=';
        case '<':
            last_state = state();
            c = nextc();
            // Tells "puts <<A", a here document, from "a<<A", a shift: after a name in an argument
            // state it takes a space before. If no valid identifier follows, the result is 0 and
            // << is read as an operator.
            if (c == '<' && !in(KX_EXPR_DOT | KX_EXPR_CLASS) && !is_end() && (!is_arg() || space_seen)) {
                if (int token = parser_heredoc_identifier(p)) return token;
            }
            if (after_operator()) {
                set_state(KX_EXPR_ARG);
            } else {
                if (in(KX_EXPR_CLASS)) p->parser_command_start = 1;
                set_state(KX_EXPR_BEG);
            }
            if (c == '=') {
                if ((c = nextc()) == '>') return tCMP;
                pushback(c);
                return tLEQ;
            }
            if (c == '<') {
                if ((c = nextc()) == '=') return op_assign();
                pushback(c);
                warn_balance("<<", "here document", c);
                return tLSHFT;
            }
            pushback(c);
            return '<';
        case '>':
            set_state(arg_or_beg());
            if ((c = nextc()) == '=') return tGEQ;
            if (c == '>') {
                if ((c = nextc()) == '=') return op_assign();
                pushback(c);
                return tRSHFT;
            }
            pushback(c);
            return '>';
        case '"': return strterm(str_dquote, '"', 0, tSTRING_BEG);
        case '`':
            // In a name position or after a dot the backtick is a method name; elsewhere it opens
            // a command string.
            if (in(KX_EXPR_FNAME)) {
                set_state(KX_EXPR_ENDFN);
                return c;
            }
            if (in(KX_EXPR_DOT)) {
                set_state(cmd_state ? KX_EXPR_CMDARG : KX_EXPR_ARG);
                return c;
            }
            return strterm(str_xquote, '`', 0, tXSTRING_BEG);
        case '\'': return strterm(str_squote, '\'', 0, tSTRING_BEG);
        case '?': return character_literal();
        case '&':
            if ((c = nextc()) == '&') {
                set_state(KX_EXPR_BEG);
                if ((c = nextc()) == '=') return op_assign();
                pushback(c);
                return tANDOP;
            }
            if (c == '=') return op_assign();
            pushback(c);
            if (is_spcarg(c)) {
                ripper_warning0(p, "`&' interpreted as argument prefix");
                t = tAMPER;
            } else if (is_beg()) {
                t = tAMPER;
            } else {
                warn_balance("&", "argument prefix", c);
                t = '&';
            }
            set_state(arg_or_beg());
            return t;
        case '|':
            if ((c = nextc()) == '|') {
                set_state(KX_EXPR_BEG);
                if ((c = nextc()) == '=') return op_assign();
                pushback(c);
                return tOROP;
            }
            if (c == '=') return op_assign();
            set_state(arg_or_beg());
            pushback(c);
            return '|';
        case '+':
        case '-': {
            int sign = c;
            c = nextc();
            if (after_operator()) {
                set_state(KX_EXPR_ARG);
                // +@ and -@ are the method names of the unary operators.
                if (c == '@') return sign == '+' ? tUPLUS : tUMINUS;
                pushback(c);
                return sign;
            }
            if (c == '=') return op_assign();
            if (sign == '-' && c == '>') {
                set_state(KX_EXPR_ENDFN);
                return tLAMBDA;
            }
            // arg_ambiguous runs only when the spacing decided, so "f -1" is reported and a sign
            // at the start of an expression is not.
            if (is_beg() || (is_spcarg(c) && arg_ambiguous())) {
                set_state(KX_EXPR_BEG);
                pushback(c);
                // A plus sign is read into the number. A minus is returned alone and the digits
                // come with the next call, which leaves its binding to the grammar.
                if (c != -1 && is_digit(c)) return sign == '+' ? number('+') : tUMINUS_NUM;
                return sign == '+' ? tUPLUS : tUMINUS;
            }
            set_state(KX_EXPR_BEG);
            pushback(c);
            warn_balance(sign == '+' ? "+" : "-", "unary operator", c);
            return sign;
        }
        case '.':
            set_state(KX_EXPR_BEG);
            if ((c = nextc()) == '.') {
                if ((c = nextc()) == '.') return tDOT3;
                pushback(c);
                return tDOT2;
            }
            pushback(c);
            // Only a report: the dot is still returned and the digits follow as a number of their
            // own.
            if (c != -1 && is_digit(c)) parser_yyerror(p, "no .<digit> floating literal anymore; put 0 before dot");
            set_state(KX_EXPR_DOT);
            return '.';
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            return number(c);
        case ')':
        case ']':
            p->parser_paren_nest--;
            [[fallthrough]];
        case '}':
            lexpop();
            set_state(c == ')' ? KX_EXPR_ENDFN : KX_EXPR_ENDARG);
            // Counts the braces open inside an interpolation, from the 0 set by the token loop. In
            // "#{ {} }" the inner brace finds 1 and is returned as it is; the last one finds 0 and
            // ends the interpolation.
            if (c == '}' && !p->parser_brace_nest--) return tSTRING_DEND;
            return c;
        case ':':
            c = nextc();
            if (c == ':') {
                // "p ::A" starts a new name from the top, "B::A" selects from B.
                if (is_beg() || in(KX_EXPR_CLASS) || is_spcarg(-1)) {
                    set_state(KX_EXPR_BEG);
                    return tCOLON3;
                }
                set_state(KX_EXPR_DOT);
                return tCOLON2;
            }
            if (is_end() || is_space_byte(c)) {
                pushback(c);
                warn_balance(":", "symbol literal", c);
                set_state(KX_EXPR_BEG);
                return ':';
            }
            // The 0 is not used as a token: the literal is opened here and tSYMBEG is returned
            // below.
            if (c == '\'') strterm(str_ssym, c, 0, 0);
            else if (c == '"') strterm(str_dsym, c, 0, 0);
            else pushback(c);
            // A name position lets keywords and operators be symbols, as in :if and :+.
            set_state(KX_EXPR_FNAME);
            return tSYMBEG;
        case '/':
            // A slash opens a regexp where an expression begins, and also in "f /x/", with a
            // report; otherwise it divides.
            if (is_beg()) return strterm(str_regexp, '/', 0, tREGEXP_BEG);
            if ((c = nextc()) == '=') return op_assign();
            pushback(c);
            if (is_spcarg(c)) {
                arg_ambiguous();
                return strterm(str_regexp, '/', 0, tREGEXP_BEG);
            }
            set_state(arg_or_beg());
            warn_balance("/", "regexp literal", c);
            return '/';
        case '^':
            if ((c = nextc()) == '=') return op_assign();
            set_state(arg_or_beg());
            pushback(c);
            return '^';
        case ';':
            set_state(KX_EXPR_BEG);
            p->parser_command_start = 1;
            return ';';
        case ',':
            set_state(KX_EXPR_BEG);
            return ',';
        case '~':
            if (after_operator()) {
                if ((c = nextc()) != '@') pushback(c);
                set_state(KX_EXPR_ARG);
            } else {
                set_state(KX_EXPR_BEG);
            }
            return '~';
        case '(':
            t = '(';
            // Keeps "f(x)" apart from "f (x)", where the parenthesis may only begin the first
            // argument.
            if (is_beg()) t = tLPAREN;
            else if (is_spcarg(-1)) t = tLPAREN_ARG;
            p->parser_paren_nest++;
            cond_push0();
            set_state(KX_EXPR_BEG);
            return t;
        case '[':
            p->parser_paren_nest++;
            if (after_operator()) {
                set_state(KX_EXPR_ARG);
                if ((c = nextc()) == ']') {
                    // In a name position [] and []= are single tokens naming the index methods.
                    if ((c = nextc()) == '=') return tASET;
                    pushback(c);
                    return tAREF;
                }
                pushback(c);
                return '[';
            }
            t = '[';
            // "f [1]" passes an array, "f[1]" indexes.
            if (is_beg() || (is_arg() && space_seen)) t = tLBRACK;
            set_state(KX_EXPR_BEG);
            cond_push0();
            return t;
        case '{':
            ++p->parser_brace_nest;
            // The depth is back where the lambda was recorded, so its parameters are closed and
            // this brace opens its body. Clearing the record keeps braces inside the body from
            // matching.
            if (p->parser_lpar_beg && p->parser_lpar_beg == p->parser_paren_nest) {
                set_state(KX_EXPR_BEG);
                p->parser_lpar_beg = 0;
                p->parser_paren_nest--;
                cond_push0();
                return tLAMBEG;
            }
            if (is_arg() || in(KX_EXPR_END | KX_EXPR_ENDFN)) t = '{';
            else if (in(KX_EXPR_ENDARG)) t = tLBRACE_ARG;
            else t = tLBRACE;
            cond_push0();
            set_state(KX_EXPR_BEG);
            // Blocks contain statements, so a command may follow; in a hash it may not.
            if (t != tLBRACE) p->parser_command_start = 1;
            return t;
        case '\\':
            c = nextc();
            // A backslash at the line's end joins the lines: it is reported as space together with
            // the newline, and no newline token arises.
            if (c == '\n') {
                space_seen = true;
                ripper_dispatch_scan_event(p, tSP);
                break;
            }
            pushback(c);
            return '\\';
        case '%':
            if (is_beg()) return percent_literal(nextc());
            if ((c = nextc()) == '=') return op_assign();
            if (is_spcarg(c)) return percent_literal(c);
            set_state(arg_or_beg());
            pushback(c);
            warn_balance("%%", "string literal", c);
            return '%';
        case '$': return global_variable();
        case '@':
            c = nextc();
            parser_newtok(p);
            parser_tokadd(p, '@');
            if (c == '@') {
                parser_tokadd(p, '@');
                c = nextc();
            }
            if (c != -1 && (is_digit(c) || !is_identchar_at_prev())) {
                pushback(c);
                // A length of 1 means that only one @ was stored.
                if (p->parser_tokidx == 1)
                    ripper_compile_error(p, "`@%c' is not allowed as an instance variable name", c);
                else
                    ripper_compile_error(p, "`@@%c' is not allowed as a class variable name", c);
                return 0;
            }
            return identifier(c);
        case '_':
            // __END__ alone on its line ends the program. The line is reported before the 0 is
            // returned, and eofp marks the input as finished.
            if (was_bol(p) && line_is(p, "__END__")) {
                p->parser_kestrin__end__seen = 1;
                p->eofp = Qtrue;
                lex_goto_eol(p);
                ripper_dispatch_scan_event(p, t__END__);
                return 0;
            }
            parser_newtok(p);
            return identifier(c);
        default:
            if (!is_identchar_at_prev()) {
                // The character is reported and skipped, and scanning goes on behind it.
                ripper_compile_error(p, "Invalid char `\\x%02X' in expression", c);
                break;
            }
            parser_newtok(p);
            return identifier(c);
        }
        if (t != -2) return t;
    }
}

}  // namespace

// The Lexer lasts for one call, so its flags start afresh; what must survive between tokens is
// kept in p.
int parser_yylex(parser_params *p) {
    Lexer lexer{p};
    return lexer.yylex();
}
