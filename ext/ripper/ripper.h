// The event parser's shared declarations: token numbers, literal records,
// the event identifiers and the functions the lexer files share.
#ifndef KESTRIN_EXT_RIPPER_H
#define KESTRIN_EXT_RIPPER_H

#include <cstdarg>

#include "kestrin.h"
#include "kestrin/internal/parser.h"  // the event parser wraps the interpreter's parser record

typedef kx_parser_params parser_params;

// Terminal tokens of the grammar beside the keywords (single characters are
// their own numbers), then the scanner-only tokens.
enum ripper_token {
    tUPLUS = 130, tUMINUS, tPOW, tCMP = 134, tLSHFT, tRSHFT, tLEQ, tGEQ, tEQ, tEQQ, tNEQ, tMATCH, tNMATCH, tAREF, tASET,
    tDOT2 = 128, tDOT3 = 129,
    tIDENTIFIER = 307, tFID, tGVAR, tIVAR, tCONSTANT, tCVAR, tLABEL, tINTEGER, tFLOAT, tSTRING_CONTENT, tCHAR,
    tNTH_REF, tBACK_REF, tREGEXP_END, tANDOP, tOROP, tCOLON2, tCOLON3, tOP_ASGN, tASSOC, tLPAREN, tLPAREN_ARG,
    tRPAREN, tLBRACK, tLBRACE, tLBRACE_ARG, tSTAR, tDSTAR, tAMPER, tLAMBDA, tSYMBEG, tSTRING_BEG, tXSTRING_BEG,
    tREGEXP_BEG, tWORDS_BEG, tQWORDS_BEG, tSYMBOLS_BEG, tQSYMBOLS_BEG, tSTRING_DBEG, tSTRING_DEND, tSTRING_DVAR,
    tSTRING_END, tLAMBEG, tLOWEST, tUMINUS_NUM, tLAST_TOKEN,
    tIGNORED_NL, tCOMMENT, tEMBDOC_BEG, tEMBDOC, tEMBDOC_END, tSP, tHEREDOC_BEG, tHEREDOC_END, t__END__
};

// Parse node types the event parser makes.
enum { NODE_LASGN = 21, NODE_HEREDOC = 40, NODE_STRTERM = 41 };

// Literal kinds (bits) and the kinds the lexer opens.
enum {
    STR_FUNC_ESCAPE = 1, STR_FUNC_EXPAND = 2, STR_FUNC_REGEXP = 4, STR_FUNC_QWORDS = 8, STR_FUNC_SYMBOL = 16,
    STR_FUNC_INDENT = 32,
    str_squote = 0, str_dquote = STR_FUNC_EXPAND, str_xquote = STR_FUNC_EXPAND,
    str_regexp = STR_FUNC_REGEXP | STR_FUNC_ESCAPE | STR_FUNC_EXPAND, str_sword = STR_FUNC_QWORDS,
    str_dword = STR_FUNC_QWORDS | STR_FUNC_EXPAND, str_ssym = STR_FUNC_SYMBOL,
    str_dsym = STR_FUNC_SYMBOL | STR_FUNC_EXPAND
};

// Event identifiers: ripper_id_<event> holds the method name "on_<event>".
#define PARSER_EVENT(name, arity) extern ID ripper_id_##name;
#include "parser_events.def"
#undef PARSER_EVENT
#define SCANNER_EVENT(name) extern ID ripper_id_##name;
#include "scanner_events.def"
#undef SCANNER_EVENT

// ripper.cc
parser_params *ripper_record(VALUE self);  // initialised record of a Ripper object

// dispatch.cc
VALUE ripper_get_value(VALUE v);
ID ripper_get_id(VALUE v);
VALUE ripper_dispatch0(parser_params *p, ID event);
VALUE ripper_dispatch1(parser_params *p, ID event, VALUE a);
VALUE ripper_dispatch2(parser_params *p, ID event, VALUE a, VALUE b);
VALUE ripper_dispatch3(parser_params *p, ID event, VALUE a, VALUE b, VALUE c);
VALUE ripper_dispatch4(parser_params *p, ID event, VALUE a, VALUE b, VALUE c, VALUE d);
VALUE ripper_dispatch5(parser_params *p, ID event, VALUE a, VALUE b, VALUE c, VALUE d, VALUE e);
VALUE ripper_dispatch7(parser_params *p, ID event, VALUE a, VALUE b, VALUE c, VALUE d, VALUE e, VALUE f, VALUE g);
VALUE ripper_id2sym(ID id);
const char *keyword_id_to_str(ID id);
void ripper_compile_error(parser_params *p, const char *fmt, ...) KX_PRINTF(2, 3);
void ripper_warn0(parser_params *p, const char *msg);
void ripper_warnI(parser_params *p, const char *fmt, int arg);
void ripper_warnS(parser_params *p, const char *fmt, const char *arg);
void ripper_warning0(parser_params *p, const char *msg);
void ripper_warningS(parser_params *p, const char *fmt, const char *arg);

// scan_events.cc
void ripper_init_eventids2();
void ripper_init_eventids2_table(VALUE klass);
ID ripper_token2eventid(int token);
int ripper_has_scan_event(parser_params *p);
VALUE ripper_scan_event_val(parser_params *p, int token);
void ripper_dispatch_scan_event(parser_params *p, int token);
void ripper_dispatch_ignored_scan_event(parser_params *p, int token);
void ripper_dispatch_delayed_token(parser_params *p, int token);
void ripper_delay_pending(parser_params *p);  // the rest of the line into delayed
VALUE ripper_yylval_id(ID id);
int parser_yyerror(parser_params *p, const char *msg);

// input.cc
VALUE lex_get_str(parser_params *p, VALUE s);
VALUE ripper_lex_get_generic(parser_params *p, VALUE io);
int parser_nextc(parser_params *p);
void parser_pushback(parser_params *p, int c);
void parser_newtok(parser_params *p);
void parser_tokadd(parser_params *p, int c);
char *parser_tokspace(parser_params *p, size_t n);
void parser_tokfix(parser_params *p);
void parser_prepare(parser_params *p);
void parser_set_line(parser_params *p, long line);  // saturated to int
int yylex(VALUE *lval, parser_params *p);
inline bool peek(const parser_params *p, int c) {
    return p->parser_lex_p < p->parser_lex_pend && (unsigned char)*p->parser_lex_p == c;
}
inline bool was_bol(const parser_params *p) { return p->parser_lex_p == p->parser_lex_pbeg + 1; }
inline void lex_goto_eol(parser_params *p) { p->parser_lex_p = p->parser_lex_pend; }
inline bool is_identchar(const char *ptr) {
    unsigned char c = (unsigned char)*ptr;
    return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
inline bool is_space_byte(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// ASCII classes of a character read from the source (-1 at its end).
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(int c) { return c >= 0 && c < 0x80 && (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// tokenizer.cc
int parser_yylex(parser_params *p);

// literals.cc
VALUE parser_new_strterm(parser_params *p, int func, int term, int paren);
int parser_parse_string(parser_params *p, VALUE quote);
int parser_here_document(parser_params *p, VALUE here);
int parser_heredoc_identifier(parser_params *p);
int parser_read_escape(parser_params *p, int flags, kx_encoding **encp);
int parser_tokadd_utf8(parser_params *p, kx_encoding **encp, int string_literal, int symbol_literal,
                       int regexp_literal);
int parser_tokadd_mbchar(parser_params *p, int c);
int is_global_name_punct(int c);

// magic_comment.cc
int parser_magic_comment(parser_params *p, const char *str, long len);
int comment_at_top(parser_params *p);
void set_file_encoding(parser_params *p, const char *str, const char *send);
long parser_encode_length(const char *name, long len);

// token_loop.cc: every token without the grammar (Ripper#scan)
void ripper_run_token_loop(parser_params *p);

// driver.cc: 0 accepted, 1 abandoned after a syntax error, 2 memory exhausted
int ripper_yyparse(parser_params *p);

// actions.cc: the action of a rule; s[k] is the k-th right-hand value,
// s[0] the slot below them
void ripper_rule_action(parser_params *p, int rule, VALUE *s, VALUE *val, int *errstatus);

#endif
