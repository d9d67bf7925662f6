// Source input: line readers, the character reader with push-back, the
// token text buffer, the first line, and the token reader.
#include <climits>
#include <cstring>

#include "ripper.h"

namespace {

constexpr size_t tokbuf_initial = 60;
constexpr size_t tokbuf_shrink_above = 4096;

// Raises for an encoding that is not ASCII compatible, because the reader compares single bytes
// with ASCII characters.
kx_encoding *must_be_ascii_compatible(VALUE s) {
    kx_encoding *enc = kx_enc_get(s);
    if (!enc || !kx_enc_asciicompat(enc)) kx_raise(kx_eArgError, "invalid source encoding");
    return enc;
}

VALUE lex_getline(parser_params *p) {
    VALUE line = p->parser_lex_gets(p, p->parser_lex_input);
    if (!NIL_P(line)) must_be_ascii_compatible(line);
    return line;
}

// Room for the text plus its terminating NUL; the capacity doubles, and a
// length that cannot be represented is a memory error, not a wrap.
void tokbuf_reserve(parser_params *p, size_t len) {
    // Index len must lie inside the buffer, so equality already forces growth: with a size of 60,
    // len 59 fits and len 60 doubles it to 120.
    if (len < p->parser_toksiz) return;
    size_t capa = p->parser_toksiz ? p->parser_toksiz : tokbuf_initial;
    while (capa <= len) {
        if (capa > SIZE_MAX / 2) kx_memerror();
        capa *= 2;
    }
    p->parser_tokenbuf = static_cast<char *>(kestrin_xrealloc(p->parser_tokenbuf, capa));
    p->parser_toksiz = capa;
}

}  // namespace

VALUE lex_get_str(parser_params *p, VALUE s) {
    must_be_ascii_compatible(s);
    const char *beg = KSTRING_PTR(s);
    long len = KSTRING_LEN(s);
    long start = p->parser_lex_gets_ptr;
    // A handler may have shortened the source below the read offset: that
    // is the end of the input.
    if (start > len || (start != 0 && start == len)) return Qnil;
    const char *ptr = beg + start, *end = beg + len;
    const char *nl = static_cast<const char *>(memchr(ptr, '\n', end - ptr));
    // The newline stays with its line. For "a\nb" the calls return "a\n", then "b", then nil, with
    // the offset moving from 0 to 2 to 3.
    const char *stop = nl ? nl + 1 : end;
    p->parser_lex_gets_ptr = stop - beg;
    return kx_enc_str_new(ptr, stop - ptr, kx_enc_get(s));
}

VALUE ripper_lex_get_generic(parser_params *, VALUE io) { return kx_io_gets(io); }

void parser_set_line(parser_params *p, long line) {
    p->parser_kestrin_sourceline = line > INT_MAX ? INT_MAX : line < INT_MIN ? INT_MIN : (int)line;
}

int parser_nextc(parser_params *p) {
    if (p->parser_lex_p == p->parser_lex_pend) {
        // A line already stored in parser_lex_nextline is used before the source is asked for
        // another one.
        VALUE line = p->parser_lex_nextline;
        p->parser_lex_nextline = 0;
        if (!line) {
            if (KTEST(p->eofp)) return -1;
            if (!p->parser_lex_input || NIL_P(line = lex_getline(p))) {
                p->eofp = Qtrue;
                lex_goto_eol(p);
                return -1;
            }
        }
        // This has to precede the change of tokp below, which would lose the start of any text
        // from the old line not yet reported.
        ripper_delay_pending(p);
        if (p->parser_heredoc_end > 0) {
            p->parser_kestrin_sourceline = p->parser_heredoc_end;
            p->parser_heredoc_end = 0;
        }
        parser_set_line(p, (long)p->parser_kestrin_sourceline + 1);
        if (p->line_count < INT_MAX) p->line_count++;
        p->parser_lex_lastline = line;
        p->parser_lex_pbeg = p->parser_lex_p = p->tokp = KSTRING_PTR(line);
        p->parser_lex_pend = p->parser_lex_p + KSTRING_LEN(line);
    }
    int c = (unsigned char)*p->parser_lex_p++;
    // A CR LF pair is read as a single newline, while a lone CR is returned unchanged.
    if (c == '\r' && peek(p, '\n')) {
        p->parser_lex_p++;
        c = '\n';
    }
    return c;
}

void parser_pushback(parser_params *p, int c) {
    if (c == -1) return;
    // Takes back two bytes where parser_nextc had merged CR LF, so the pair is read as one newline
    // again. Pushing back -1 does nothing, as no byte was consumed for it.
    p->parser_lex_p--;
    if (p->parser_lex_p > p->parser_lex_pbeg && p->parser_lex_p[0] == '\n' && p->parser_lex_p[-1] == '\r')
        p->parser_lex_p--;
}

void parser_newtok(parser_params *p) {
    p->parser_tokidx = 0;
    p->parser_tokline = p->parser_kestrin_sourceline;
    if (!p->parser_tokenbuf) {
        p->parser_tokenbuf = static_cast<char *>(kestrin_xmalloc(tokbuf_initial));
        p->parser_toksiz = tokbuf_initial;
    } else if (p->parser_toksiz > tokbuf_shrink_above) {
        p->parser_tokenbuf = static_cast<char *>(kestrin_xrealloc(p->parser_tokenbuf, tokbuf_initial));
        p->parser_toksiz = tokbuf_initial;
    }
}

void parser_tokadd(parser_params *p, int c) {
    // Asking for one more than the index leaves room for the NUL that parser_tokfix writes.
    tokbuf_reserve(p, p->parser_tokidx + 1);
    p->parser_tokenbuf[p->parser_tokidx++] = (char)c;
}

char *parser_tokspace(parser_params *p, size_t n) {
    // Guards the sum below against wrapping. The caller must fill all n bytes, and must do so
    // before the buffer can grow and move.
    if (n > SIZE_MAX - 1 - p->parser_tokidx) kx_memerror();
    tokbuf_reserve(p, p->parser_tokidx + n);
    char *at = p->parser_tokenbuf + p->parser_tokidx;
    p->parser_tokidx += n;
    return at;
}

void parser_tokfix(parser_params *p) {
    tokbuf_reserve(p, p->parser_tokidx);
    // The terminator is not counted in parser_tokidx, so more text can still be added over it.
    p->parser_tokenbuf[p->parser_tokidx] = '\0';
}

void parser_prepare(parser_params *p) {
    int c = parser_nextc(p);
    switch (c) {
    case '#':
        if (peek(p, '!')) p->has_shebang = 1;
        break;
    case 0xef:
        if (p->parser_lex_pend - p->parser_lex_p >= 2 && (unsigned char)p->parser_lex_p[0] == 0xbb &&
            (unsigned char)p->parser_lex_p[1] == 0xbf) {
            p->enc = kx_utf8_encoding();
            p->parser_lex_p += 2;
            // Moving the line start past the byte order mark makes the text after it count as the
            // beginning of the line. The early return keeps UTF-8 from being replaced by the
            // line's own encoding.
            p->parser_lex_pbeg = p->parser_lex_p;
            return;
        }
        break;
    case -1: return;
    }
    parser_pushback(p, c);
    p->enc = kx_enc_get(p->parser_lex_lastline);
}

int yylex(VALUE *lval, parser_params *p) {
    p->parser_yylval = lval;
    *lval = Qundef;
    int t = parser_yylex(p);
    // Held text takes precedence and is reported even when t is 0, whereas an ordinary scan event
    // is skipped at the end of input.
    if (!NIL_P(p->delayed)) ripper_dispatch_delayed_token(p, t);
    else if (t != 0) ripper_dispatch_scan_event(p, t);
    return t;
}
