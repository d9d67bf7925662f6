// Literal contents: quoted strings, regexps, word and symbol lists and
// heredocs, with nesting, interpolation starts, escapes and Unicode.
#include <cstring>
#include <string>

#include "ripper.h"

namespace {

// Bits recording which prefixes an escape has already used, so that a repeated one can be
// rejected.
enum { ESCAPE_CONTROL = 1, ESCAPE_META = 2 };

// The string-term record's operands: kind, terminator and bracket, depth.
long term_kind(VALUE t) { return (long)KNODE(t)->u1; }
// Unpacks what parser_new_strterm stored. For a literal in round brackets u2 is 0x280029: the
// terminator 0x29 in the low 16 bits and the opening bracket 0x28 above them.
int term_char(VALUE t) { return (int)(KNODE(t)->u2 & 0xffff); }
int term_paren(VALUE t) { return (int)((KNODE(t)->u2 >> 16) & 0xff); }

// The n bytes just read go to the token text as written.
void tokcopy(parser_params *p, size_t n) { memcpy(parser_tokspace(p, n), p->parser_lex_p - n, n); }

// Hexadecimal or octal digits at the reading position, at most max of them
// and never past the line.
unsigned long scan_digits(parser_params *p, size_t max, size_t *len, bool hex) {
    size_t avail = (size_t)(p->parser_lex_pend - p->parser_lex_p);
    if (avail < max) max = avail;
    return hex ? kestrin_scan_hex(p->parser_lex_p, max, len) : kestrin_scan_oct(p->parser_lex_p, max, len);
}

int tok_hex(parser_params *p, size_t *len) {
    int c = (int)scan_digits(p, 2, len, true);
    // A zero length is the caller's sign of failure, since the value 0 is also a valid result. The
    // error has been reported by then.
    if (!*len) {
        parser_yyerror(p, "invalid hex escape");
        return 0;
    }
    p->parser_lex_p += *len;
    return c;
}

// Writes a code point as UTF-8. The lead byte is set first, then the loop fills the rest from the
// back, six bits at a time: 0x20ac has n = 3 and gives e2, then ac at the end and 82 in the
// middle.
void tokaddmbc(parser_params *p, int code) {
    char bytes[4];
    int n;
    if (code < 0x80) { bytes[0] = (char)code; n = 1; }
    else if (code < 0x800) { bytes[0] = (char)(0xc0 | (code >> 6)); n = 2; }
    else if (code < 0x10000) { bytes[0] = (char)(0xe0 | (code >> 12)); n = 3; }
    else { bytes[0] = (char)(0xf0 | (code >> 18)); n = 4; }
    for (int i = n - 1; i > 0; i--, code >>= 6) bytes[i] = (char)(0x80 | (code & 0x3f));
    memcpy(parser_tokspace(p, (size_t)n), bytes, (size_t)n);
}

// Characters that mean something in a regexp. When one of them is also the terminator its
// backslash must stay, while the one in \/ inside /.../ can be dropped.
bool simple_re_meta(int c) {
    switch (c) {
    case '$': case '*': case '+': case '.': case '?': case '^': case '|': case ')': case ']': case '}': case '>':
        return true;
    default: return false;
    }
}

// Copies a regexp escape as written, leaving its meaning to the regexp compiler. The reading
// position must be just after the backslash, because the copies below count back to include it.
// Returns -1 once an error has been reported.
int tokadd_escape(parser_params *p) {
    int flags = 0;
    size_t numlen;
    for (;;) {
        int c = parser_nextc(p);
        switch (c) {
        case '\n': return 0;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
            // Steps back onto the first digit so that it is scanned too. For \101 numlen is 3, and
            // four bytes are copied, backslash included.
            p->parser_lex_p--;
            scan_digits(p, 3, &numlen, false);
            p->parser_lex_p += numlen;
            tokcopy(p, numlen + 1);
            return 0;
        case 'x':
            tok_hex(p, &numlen);
            if (numlen == 0) return -1;
            // The two extra bytes are the backslash and the x.
            tokcopy(p, numlen + 2);
            return 0;
        case 'M':
            if (flags & ESCAPE_META) break;
            if ((c = parser_nextc(p)) != '-') {
                parser_pushback(p, c);
                break;
            }
            tokcopy(p, 3);
            flags |= ESCAPE_META;
            goto escaped;
        case 'C':
            if (flags & ESCAPE_CONTROL) break;
            if ((c = parser_nextc(p)) != '-') {
                parser_pushback(p, c);
                break;
            }
            tokcopy(p, 3);
            goto escaped;
        case 'c':
            if (flags & ESCAPE_CONTROL) break;
            tokcopy(p, 2);
            flags |= ESCAPE_CONTROL;
        escaped:
            c = parser_nextc(p);
            // The new backslash is not added here: the next round's copy counts back far enough to
            // include it.
            if (c == '\\') continue;
            if (c == -1) break;
            parser_tokadd(p, c);
            return 0;
        case -1: break;
        default:
            parser_tokadd(p, '\\');
            parser_tokadd(p, c);
            return 0;
        }
        parser_yyerror(p, "Invalid escape character syntax");
        return -1;
    }
}

// Looks at what follows a '#'. A variable name is only recognised and nothing is consumed, but an
// opening brace is taken. The result 0 means that the '#' is ordinary text.
int parser_peek_variable_name(parser_params *p) {
    const char *ptr = p->parser_lex_p, *end = p->parser_lex_pend;
    if (ptr + 1 >= end) return 0;
    int c = (unsigned char)*ptr++;
    switch (c) {
    case '$':
        if ((c = (unsigned char)*ptr) == '-') {
            if (++ptr >= end) return 0;
            // Covers names such as $-w, where the character after the dash decides.
            c = (unsigned char)*ptr;
        } else if (is_global_name_punct(c) || is_digit(c)) {
            return tSTRING_DVAR;
        }
        break;
    case '@':
        if ((c = (unsigned char)*ptr) == '@') {
            if (++ptr >= end) return 0;
            c = (unsigned char)*ptr;
        }
        break;
    case '{':
        p->parser_lex_p = ptr;
        p->parser_command_start = 1;
        return tSTRING_DBEG;
    default: return 0;
    }
    return c >= 0x80 || c == '_' || is_alpha(c) ? tSTRING_DVAR : 0;
}

// Reports one mixed-encoding error per content run, with the reading
// position at `at` while it is reported.
struct MixedError {
    parser_params *p;
    bool reported = false;
    void report(kx_encoding *lit, kx_encoding *src, const char *at = nullptr) {
        if (reported) return;
        reported = true;
        std::string msg = std::string(kx_enc_name(lit)) + " mixed within " + kx_enc_name(src) + " source";
        // The position is moved for the report alone and restored, so reading continues where it
        // was.
        const char *pos = p->parser_lex_p;
        if (at) p->parser_lex_p = at;
        parser_yyerror(p, msg.c_str());
        p->parser_lex_p = pos;
    }
};

// Adds content to the token buffer until something ends the run. The stopping character is pushed
// back and returned, so the caller sees it again; -1 means end of input or an error. nest may be
// null if paren is 0, as the heredoc reader does.
int tokadd_string(parser_params *p, int func, int term, int paren, long *nest, kx_encoding **encp) {
    int c;
    bool has_nonascii = false;
    kx_encoding *enc = *encp;
    MixedError mixed{p};
    while ((c = parser_nextc(p)) != -1) {
        if (paren && c == paren) {
            ++*nest;
        } else if (c == term) {
            // Inner brackets are text: in %q(a(b)c) the first ')' brings the depth from 1 back to
            // 0 and is kept, and the second finds depth 0 and ends the literal.
            if (!nest || !*nest) {
                parser_pushback(p, c);
                break;
            }
            --*nest;
        } else if ((func & STR_FUNC_EXPAND) && c == '#' && p->parser_lex_p < p->parser_lex_pend) {
            // This is a rough test on one character. The next call decides with
            // parser_peek_variable_name and adds the '#' itself if no variable follows.
            int c2 = (unsigned char)*p->parser_lex_p;
            if (c2 == '$' || c2 == '@' || c2 == '{') {
                parser_pushback(p, c);
                break;
            }
        } else if (c == '\\') {
            const char *beg = p->parser_lex_p - 1;
            c = parser_nextc(p);
            switch (c) {
            case '\n':
                // A backslash before a newline has three outcomes: word lists keep the newline
                // alone, expanding literals drop both characters, and the others keep both.
                if (func & STR_FUNC_QWORDS) break;
                if (func & STR_FUNC_EXPAND) continue;
                parser_tokadd(p, '\\');
                break;
            case '\\':
                if (func & STR_FUNC_ESCAPE) parser_tokadd(p, c);
                break;
            case 'u':
                if (!(func & STR_FUNC_EXPAND)) {
                    parser_tokadd(p, '\\');
                    break;
                }
                parser_tokadd_utf8(p, &enc, 1, func & STR_FUNC_SYMBOL, func & STR_FUNC_REGEXP);
                // The escape may have switched enc to UTF-8. That conflicts with non-ASCII text
                // already collected in a different source encoding.
                if (has_nonascii && enc != *encp) mixed.report(enc, *encp, beg);
                continue;
            default:
                if (c == -1) return -1;
                if (c >= 0x80) {
                    if (!(func & STR_FUNC_EXPAND)) parser_tokadd(p, '\\');
                    goto non_ascii;
                }
                if (func & STR_FUNC_REGEXP) {
                    if (c == term && !simple_re_meta(c)) {
                        parser_tokadd(p, c);
                        continue;
                    }
                    parser_pushback(p, c);
                    if (tokadd_escape(p) < 0) return -1;
                    if (has_nonascii && enc != *encp) mixed.report(enc, *encp, beg);
                    continue;
                } else if (func & STR_FUNC_EXPAND) {
                    parser_pushback(p, c);
                    // Yields the escape's value as one byte, which then passes through the
                    // high-bit test at the end of the loop.
                    c = parser_read_escape(p, 0, &enc);
                } else if ((func & STR_FUNC_QWORDS) && is_space_byte(c)) {
                    // a backslashed space does not separate words
                } else if (c != term && !(paren && c == paren)) {
                    parser_tokadd(p, '\\');
                    parser_pushback(p, c);
                    continue;
                }
            }
        } else if (c >= 0x80) {
        non_ascii:
            has_nonascii = true;
            if (enc != *encp) {
                mixed.report(enc, *encp);
                continue;
            }
            // Consumes the whole character, so a trailing byte that happens to equal the
            // terminator or a backslash is not examined by this loop.
            if (parser_tokadd_mbchar(p, c) == -1) return -1;
            continue;
        } else if ((func & STR_FUNC_QWORDS) && is_space_byte(c)) {
            parser_pushback(p, c);
            break;
        }
        // An escape such as \xff arrives here as a single high byte and must obey the same rule
        // against mixed encodings as source text.
        if (c & 0x80) {
            has_nonascii = true;
            if (enc != *encp) {
                mixed.report(enc, *encp);
                continue;
            }
        }
        parser_tokadd(p, c);
    }
    *encp = enc;
    return c;
}

// Text held over from earlier lines and the current line's text up to the
// reading position are reported once, from the first byte; the text counts
// as reported before the handler runs, whatever the handler does.
void report_held_content(parser_params *p) {
    if (p->parser_lex_p > p->tokp) kx_str_cat(p->delayed, p->tokp, p->parser_lex_p - p->tokp);
    p->tokp = p->parser_lex_p;
    ripper_dispatch_delayed_token(p, tSTRING_CONTENT);
}

void ripper_flush_string_content(parser_params *p) {
    // With nothing held over there is no work here, and yylex reports the token in the usual way.
    if (!NIL_P(p->delayed)) report_held_content(p);
}

void parser_regx_options(parser_params *p) {
    int c, opt, kcode;
    parser_newtok(p);
    // Known option letters are passed over here; unknown ones are collected so that a single error
    // names them together. Unrecognised z and q give "unknown regexp options - zq".
    while (c = parser_nextc(p), is_alpha(c)) {
        if (c == 'o' || kx_char_to_option_kcode(c, &opt, &kcode)) continue;
        parser_tokadd(p, c);
    }
    parser_pushback(p, c);
    if (p->parser_tokidx) {
        parser_tokfix(p);
        ripper_compile_error(p, "unknown regexp option%s - %s", p->parser_tokidx > 1 ? "s" : "", p->parser_tokenbuf);
    }
}

bool whole_match_p(parser_params *p, const char *word, long len, bool indent) {
    const char *at = p->parser_lex_pbeg, *end = p->parser_lex_pend;
    if (indent)
        while (at < end && *at && is_space_byte((unsigned char)*at)) at++;
    // The length is checked before the comparison, so memcmp stays within the line. For the word
    // EOS, a line "EOSX" fails on the X, and a last line without a newline passes with rest equal
    // to 0.
    long rest = end - (at + len);
    if (rest < 0) return false;
    if (rest > 0 && at[len] != '\n' && at[len] != '\r') return false;
    return memcmp(word, at, (size_t)len) == 0;
}

void dispatch_heredoc_end(parser_params *p) {
    // The body held so far has to be reported before the terminator line, or the events would come
    // out of source order.
    if (!NIL_P(p->delayed)) ripper_dispatch_delayed_token(p, tSTRING_CONTENT);
    lex_goto_eol(p);
    ripper_dispatch_ignored_scan_event(p, tHEREDOC_END);
}

void heredoc_restore(parser_params *p, VALUE here) {
    VALUE line = KNODE(here)->u3;
    p->parser_lex_lastline = line;
    p->parser_lex_pbeg = KSTRING_PTR(line);
    p->parser_lex_pend = p->parser_lex_pbeg + KSTRING_LEN(line);
    p->parser_lex_p = p->parser_lex_pbeg + (long)KNODE(here)->u2;
    // The body's last line number must be saved before the opening line's number replaces it;
    // parser_nextc continues from it at the next fresh line.
    p->parser_heredoc_end = p->parser_kestrin_sourceline;
    p->parser_kestrin_sourceline = kx_node_line(here);
    // The node is given up here, so its fields have to be read above and callers must not use it
    // afterwards.
    kx_gc_force_recycle(here);
    p->tokp = p->parser_lex_p;
}

}  // namespace

int is_global_name_punct(int c) {
    // The range test protects the index and shift below. For '!' (0x21) the offset is 1, which
    // selects word 0, bit 1.
    if (c <= 0x20 || c >= 0x7f) return 0;
    return (kestrin_global_name_punct_bits[(c - 0x20) / 32] >> ((c - 0x20) % 32)) & 1;
}

// The bracket is packed above the 16 bits of the terminator, and the nesting depth in u3 starts at
// 0. The line is recorded so that an unterminated literal can be reported where it began.
VALUE parser_new_strterm(parser_params *p, int func, int term, int paren) {
    VALUE node = kx_node_newnode(NODE_STRTERM, (VALUE)(long)func, (VALUE)(term | (paren << 16)), 0);
    kx_node_set_line(node, p->parser_kestrin_sourceline);
    return node;
}

int parser_tokadd_mbchar(parser_params *p, int c) {
    // The first byte has already been read, so the character starts one byte back.
    int len = kx_enc_precise_mbclen(p->parser_lex_p - 1, p->parser_lex_pend, p->enc);
    if (!ONIGENC_MBCLEN_CHARFOUND_P(len)) {
        ripper_compile_error(p, "invalid multibyte char (%s)", kx_enc_name(p->enc));
        return -1;
    }
    parser_tokadd(p, c);
    // For a three-byte character this moves on by the two remaining bytes, which are then copied
    // behind c.
    p->parser_lex_p += --len;
    if (len > 0) tokcopy(p, (size_t)len);
    return c;
}

int parser_tokadd_utf8(parser_params *p, kx_encoding **encp, int string_literal, int symbol_literal,
                       int regexp_literal) {
    (void)symbol_literal;
    int codepoint;
    size_t numlen;
    auto take = [&](int cp) {
        if (regexp_literal) {
            tokcopy(p, numlen);
        } else if (cp >= 0x80) {
            *encp = kx_utf8_encoding();
            if (string_literal) tokaddmbc(p, cp);
        } else if (string_literal) {
            parser_tokadd(p, cp);
        }
    };
    if (regexp_literal) {
        parser_tokadd(p, '\\');
        parser_tokadd(p, 'u');
    }
    if (peek(p, '{')) {
        do {
            if (regexp_literal) parser_tokadd(p, (unsigned char)*p->parser_lex_p);
            parser_nextc(p);
            // At most six digits are taken. A seventh would stand where a blank or the closing
            // brace is expected and lead to the "unterminated" error.
            codepoint = (int)scan_digits(p, 6, &numlen, true);
            if (numlen == 0) {
                parser_yyerror(p, "invalid Unicode escape");
                return 0;
            }
            if (codepoint > 0x10ffff) {
                parser_yyerror(p, "invalid Unicode codepoint (too large)");
                return 0;
            }
            p->parser_lex_p += numlen;
            take(codepoint);
        } while (string_literal && (peek(p, ' ') || peek(p, '\t')));
        if (!peek(p, '}')) {
            parser_yyerror(p, "unterminated Unicode escape");
            return 0;
        }
        if (regexp_literal) parser_tokadd(p, '}');
        parser_nextc(p);
    } else {
        codepoint = (int)scan_digits(p, 4, &numlen, true);
        // Without braces exactly four digits are required.
        if (numlen < 4) {
            parser_yyerror(p, "invalid Unicode escape");
            return 0;
        }
        p->parser_lex_p += 4;
        take(codepoint);
    }
    return codepoint;
}

// Returns the value of the escape after a backslash that has already been read. Errors are
// reported here and yield 0, the same value that \0 gives.
int parser_read_escape(parser_params *p, int flags, kx_encoding **encp) {
    int c;
    size_t numlen;
    switch (c = parser_nextc(p)) {
    case '\\': return c;
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'v': return '\13';
    case 'a': return '\007';
    case 'e': return 033;
    case 'b': return '\010';
    case 's': return ' ';
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        parser_pushback(p, c);
        c = (int)scan_digits(p, 3, &numlen, false);
        p->parser_lex_p += numlen;
        // Three octal digits can exceed a byte: \400 is 256 and wraps to 0.
        return c & 0xff;
    case 'x':
        c = tok_hex(p, &numlen);
        return numlen == 0 ? 0 : c;
    case 'M':
        if (flags & ESCAPE_META) break;
        if ((c = parser_nextc(p)) != '-') {
            parser_pushback(p, c);
            break;
        }
        if ((c = parser_nextc(p)) == '\\') {
            // A Unicode escape cannot be combined with a prefix that alters a single byte.
            // Otherwise the nested escape is read first and bit 7 is then set on it, so \M-a is
            // 0x61 | 0x80 = 0xe1.
            if (peek(p, 'u')) break;
            return parser_read_escape(p, flags | ESCAPE_META, encp) | 0x80;
        }
        if (c == -1 || c >= 0x80) break;
        return (c & 0xff) | 0x80;
    case 'C':
        if ((c = parser_nextc(p)) != '-') {
            parser_pushback(p, c);
            break;
        }
        [[fallthrough]];
    case 'c':
        if (flags & ESCAPE_CONTROL) break;
        if ((c = parser_nextc(p)) == '\\') {
            if (peek(p, 'u')) break;
            c = parser_read_escape(p, flags | ESCAPE_CONTROL, encp);
        } else if (c == '?') {
            return 0177;
        } else if (c == -1 || c >= 0x80) {
            break;
        }
        // Clears bits 5 and 6 but keeps bit 7, so \C-a gives 1 and \C-\M-a turns 0xe1 into 0x81.
        return c & 0x9f;
    case -1: break;
    default: return c;
    }
    parser_yyerror(p, "Invalid escape character syntax");
    return 0;
}

int parser_parse_string(parser_params *p, VALUE quote) {
    long func = term_kind(quote);
    int term = term_char(quote), paren = term_paren(quote);
    // A kind of -1 marks a literal whose content is finished and of which only the end token
    // remains.
    if (func == -1) return tSTRING_END;
    int c = parser_nextc(p);
    bool space = false;
    if ((func & STR_FUNC_QWORDS) && is_space_byte(c)) {
        do c = parser_nextc(p);
        while (is_space_byte(c));
        space = true;
    }
    long nest = (long)KNODE(quote)->u3;
    if (c == term && !nest) {
        if (func & STR_FUNC_QWORDS) {
            // A word list ends in two steps: this call returns a last separator, and the mark
            // makes the next call return tSTRING_END. For %w(a b) the sequence is content, ' ',
            // content, ' ', end.
            KNODE(quote)->u1 = (VALUE)-1L;
            return ' ';
        }
        if (!(func & STR_FUNC_REGEXP)) return tSTRING_END;
        parser_regx_options(p);
        return tREGEXP_END;
    }
    if (space) {
        parser_pushback(p, c);
        return ' ';
    }
    parser_newtok(p);
    if ((func & STR_FUNC_EXPAND) && c == '#') {
        if (int t = parser_peek_variable_name(p)) return t;
        // Adding the '#' by hand and moving on keeps tokadd_string from stopping at the same '#'
        // again without progress.
        parser_tokadd(p, '#');
        c = parser_nextc(p);
    }
    parser_pushback(p, c);
    kx_encoding *enc = p->enc;
    int r = tokadd_string(p, (int)func, term, paren, &nest, &enc);
    // The depth is stored in the record so that brackets opened before an interpolation are still
    // counted when reading resumes after it.
    KNODE(quote)->u3 = (VALUE)nest;
    if (r == -1) {
        // The error names the literal's line; the text read up to here is
        // the end token's and stays at its own place.
        bool regexp = func & STR_FUNC_REGEXP;
        int line = p->parser_kestrin_sourceline;
        p->parser_kestrin_sourceline = kx_node_line(quote);
        // Without the end of input, the failure was a bad escape or character that has already
        // been reported.
        if (KTEST(p->eofp))
            ripper_compile_error(p, regexp ? "unterminated regexp meets end of file"
                                           : "unterminated string meets end of file");
        p->parser_kestrin_sourceline = line;
        if (!NIL_P(p->delayed) && p->parser_lex_p > p->tokp) {
            kx_str_cat(p->delayed, p->tokp, p->parser_lex_p - p->tokp);
            p->tokp = p->parser_lex_p;
        }
        return regexp ? tREGEXP_END : tSTRING_END;
    }
    parser_tokfix(p);
    ripper_flush_string_content(p);
    return tSTRING_CONTENT;
}

// Reads what follows << and returns 0 if it does not start a heredoc. On success a node remembers
// the word and where the opening line is to be resumed.
int parser_heredoc_identifier(parser_params *p) {
    int c = parser_nextc(p), term, func = 0;
    if (c == '-') {
        c = parser_nextc(p);
        func = STR_FUNC_INDENT;
    }
    switch (c) {
    case '\'':
    case '"':
    case '`':
        func |= c == '\'' ? str_squote : str_dquote;
        parser_newtok(p);
        // The flags become the first byte of the word, and parser_here_document reads them back
        // from there. They must therefore fit in eight bits.
        parser_tokadd(p, func);
        term = c;
        while ((c = parser_nextc(p)) != -1 && c != term)
            if (parser_tokadd_mbchar(p, c) == -1) return 0;
        if (c == -1) {
            ripper_compile_error(p, "unterminated here document identifier");
            return 0;
        }
        break;
    default:
        if (c == -1 || !is_identchar(p->parser_lex_p - 1)) {
            // Characters go back in reverse order, so that << can be read as an operator with its
            // operand untouched.
            parser_pushback(p, c);
            if (func & STR_FUNC_INDENT) parser_pushback(p, '-');
            return 0;
        }
        parser_newtok(p);
        term = '"';
        parser_tokadd(p, func |= str_dquote);
        do {
            if (parser_tokadd_mbchar(p, c) == -1) return 0;
        } while ((c = parser_nextc(p)) != -1 && is_identchar(p->parser_lex_p - 1));
        parser_pushback(p, c);
        break;
    }
    parser_tokfix(p);
    VALUE word = kx_enc_str_new(p->parser_tokenbuf, (long)p->parser_tokidx, p->enc);
    // Must happen before the jump to the end of the line, while the reading position still marks
    // the end of the identifier.
    ripper_dispatch_scan_event(p, tHEREDOC_BEG);
    long offset = p->parser_lex_p - p->parser_lex_pbeg;
    // Skips the rest of the opening line so that the next read fetches the first body line. The
    // saved offset lets heredoc_restore return to the skipped part.
    lex_goto_eol(p);
    VALUE here = kx_node_newnode(NODE_HEREDOC, word, (VALUE)offset, p->parser_lex_lastline);
    kx_node_set_line(here, p->parser_kestrin_sourceline);
    p->parser_lex_strterm = here;
    p->tokp = p->parser_lex_p;
    return term == '`' ? tXSTRING_BEG : tSTRING_BEG;
}

int parser_here_document(parser_params *p, VALUE here) {
    VALUE word = KNODE(here)->u1;
    const char *eos = KSTRING_PTR(word);
    // Leaves out the flag byte: for <<EOS the word holds four bytes and len is 3.
    long len = KSTRING_LEN(word) - 1;
    int func = (unsigned char)*eos++;
    bool indent = func & STR_FUNC_INDENT;
    kx_encoding *enc = p->enc;
    int c = parser_nextc(p);
    // Shared exit for a body without its terminator. The text read so far is reported first; only
    // then does reading return to the opening line, since the restore changes the position the
    // report depends on.
    auto fail = [&]() {
        std::string w(eos, (size_t)len);
        ripper_compile_error(p, "can't find string \"%s\" anywhere before EOF", w.c_str());
        if (NIL_P(p->delayed)) {
            ripper_dispatch_scan_event(p, tSTRING_CONTENT);
        } else {
            report_held_content(p);
        }
        lex_goto_eol(p);
        heredoc_restore(p, here);
        p->parser_lex_strterm = 0;
        return 0;
    };
    if (c == -1) return fail();
    // The terminator counts only at the start of a line. After an interpolation reading resumes in
    // mid-line, where the same word is still text.
    if (was_bol(p) && whole_match_p(p, eos, len, indent)) {
        dispatch_heredoc_end(p);
        heredoc_restore(p, here);
        return tSTRING_END;
    }
    if (!(func & STR_FUNC_EXPAND)) {
        // A raw body is not copied into the token buffer. Whole lines are skipped until one
        // matches, and their text reaches the handler through the held content.
        do {
            lex_goto_eol(p);
            if (parser_nextc(p) == -1) return fail();
        } while (!whole_match_p(p, eos, len, indent));
    } else {
        parser_newtok(p);
        if (c == '#') {
            if (int t = parser_peek_variable_name(p)) return t;
            parser_tokadd(p, '#');
            c = parser_nextc(p);
        }
        do {
            parser_pushback(p, c);
            // With the newline as terminator the call returns once per line, which gives the loop
            // a chance to compare the next line with the word.
            if ((c = tokadd_string(p, func, '\n', 0, nullptr, &enc)) == -1) {
                if (KTEST(p->eofp)) return fail();
                heredoc_restore(p, here);
                p->parser_lex_strterm = 0;
                return 0;
            }
            // A stop other than a newline is the start of an interpolation. The heredoc node
            // remains in place, so a later call goes on from here.
            if (c != '\n') {
                ripper_flush_string_content(p);
                return tSTRING_CONTENT;
            }
            // The newline was pushed back by tokadd_string, so it is read again and added before
            // the first character of the next line is fetched.
            parser_tokadd(p, parser_nextc(p));
            if ((c = parser_nextc(p)) == -1) return fail();
        } while (!whole_match_p(p, eos, len, indent));
    }
    dispatch_heredoc_end(p);
    heredoc_restore(p, here);
    // The body goes out as content now. The -1 record then makes parser_parse_string supply the
    // matching tSTRING_END.
    p->parser_lex_strterm = parser_new_strterm(p, -1, 0, 0);
    return tSTRING_CONTENT;
}
