// Scanner events: the token-to-event map, the report of pending and held
// text, wrapped identifier values and syntax errors as parse_error.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ripper.h"

// Turns stretches of source text into handler calls and stores what the handlers return. Text
// waiting to be reported runs from tokp to parser_lex_p; a report looks up the event id for the
// token number, passes the text to the handler and moves tokp up, so the next report starts where
// this one ended. Text that has to outlive its line is gathered in delayed, with the line and
// column where it began, and is reported later from there. ripper_init_eventids2 fills in the ids
// and has to run before a token is looked up.
#define SCANNER_EVENT(name) ID ripper_id_##name;
#include "scanner_events.def"
#undef SCANNER_EVENT

namespace {

struct TokenEvent {
    int token;
    ID *event;
};

// Rows hold the address of an event id because the ids get their values at run time. Several
// tokens may share an event: '{', tLBRACE and tLBRACE_ARG differ for the grammar but are reported
// alike as lbrace.
const TokenEvent token_to_eventid[] = {
    {' ', &ripper_id_words_sep},
    {'!', &ripper_id_op}, {'%', &ripper_id_op}, {'&', &ripper_id_op}, {'*', &ripper_id_op}, {'+', &ripper_id_op},
    {'-', &ripper_id_op}, {'/', &ripper_id_op}, {'<', &ripper_id_op}, {'=', &ripper_id_op}, {'>', &ripper_id_op},
    {'?', &ripper_id_op}, {'^', &ripper_id_op}, {'|', &ripper_id_op}, {'~', &ripper_id_op}, {':', &ripper_id_op},
    {tAMPER, &ripper_id_op}, {tANDOP, &ripper_id_op}, {tAREF, &ripper_id_op}, {tASET, &ripper_id_op},
    {tASSOC, &ripper_id_op}, {tCMP, &ripper_id_op}, {tCOLON2, &ripper_id_op}, {tCOLON3, &ripper_id_op},
    {tDOT2, &ripper_id_op}, {tDOT3, &ripper_id_op}, {tEQ, &ripper_id_op}, {tEQQ, &ripper_id_op},
    {tGEQ, &ripper_id_op}, {tLEQ, &ripper_id_op}, {tLSHFT, &ripper_id_op}, {tMATCH, &ripper_id_op},
    {tNEQ, &ripper_id_op}, {tNMATCH, &ripper_id_op}, {tOP_ASGN, &ripper_id_op}, {tOROP, &ripper_id_op},
    {tPOW, &ripper_id_op}, {tRSHFT, &ripper_id_op}, {tSTAR, &ripper_id_op}, {tDSTAR, &ripper_id_op},
    {tUMINUS, &ripper_id_op}, {tUMINUS_NUM, &ripper_id_op}, {tUPLUS, &ripper_id_op},
    {',', &ripper_id_comma}, {'.', &ripper_id_period}, {';', &ripper_id_semicolon},
    {'`', &ripper_id_backtick}, {tXSTRING_BEG, &ripper_id_backtick}, {'\n', &ripper_id_nl},
    {KX_KEYWORD_CLASS, &ripper_id_kw}, {KX_KEYWORD_MODULE, &ripper_id_kw}, {KX_KEYWORD_DEF, &ripper_id_kw},
    {KX_KEYWORD_UNDEF, &ripper_id_kw}, {KX_KEYWORD_BEGIN, &ripper_id_kw}, {KX_KEYWORD_RESCUE, &ripper_id_kw},
    {KX_KEYWORD_ENSURE, &ripper_id_kw}, {KX_KEYWORD_END, &ripper_id_kw}, {KX_KEYWORD_IF, &ripper_id_kw},
    {KX_KEYWORD_UNLESS, &ripper_id_kw}, {KX_KEYWORD_THEN, &ripper_id_kw}, {KX_KEYWORD_ELSIF, &ripper_id_kw},
    {KX_KEYWORD_ELSE, &ripper_id_kw}, {KX_KEYWORD_CASE, &ripper_id_kw}, {KX_KEYWORD_WHEN, &ripper_id_kw},
    {KX_KEYWORD_WHILE, &ripper_id_kw}, {KX_KEYWORD_UNTIL, &ripper_id_kw}, {KX_KEYWORD_FOR, &ripper_id_kw},
    {KX_KEYWORD_BREAK, &ripper_id_kw}, {KX_KEYWORD_NEXT, &ripper_id_kw}, {KX_KEYWORD_REDO, &ripper_id_kw},
    {KX_KEYWORD_RETRY, &ripper_id_kw}, {KX_KEYWORD_IN, &ripper_id_kw}, {KX_KEYWORD_DO, &ripper_id_kw},
    {KX_KEYWORD_DO_COND, &ripper_id_kw}, {KX_KEYWORD_DO_BLOCK, &ripper_id_kw},
    {KX_KEYWORD_DO_LAMBDA, &ripper_id_kw}, {KX_KEYWORD_RETURN, &ripper_id_kw}, {KX_KEYWORD_YIELD, &ripper_id_kw},
    {KX_KEYWORD_SUPER, &ripper_id_kw}, {KX_KEYWORD_SELF, &ripper_id_kw}, {KX_KEYWORD_NIL, &ripper_id_kw},
    {KX_KEYWORD_TRUE, &ripper_id_kw}, {KX_KEYWORD_FALSE, &ripper_id_kw}, {KX_KEYWORD_AND, &ripper_id_kw},
    {KX_KEYWORD_OR, &ripper_id_kw}, {KX_KEYWORD_NOT, &ripper_id_kw}, {KX_MODIFIER_IF, &ripper_id_kw},
    {KX_MODIFIER_UNLESS, &ripper_id_kw}, {KX_MODIFIER_WHILE, &ripper_id_kw}, {KX_MODIFIER_UNTIL, &ripper_id_kw},
    {KX_MODIFIER_RESCUE, &ripper_id_kw}, {KX_KEYWORD_ALIAS, &ripper_id_kw}, {KX_KEYWORD_DEFINED, &ripper_id_kw},
    {KX_KEYWORD_BEGIN_UPPER, &ripper_id_kw}, {KX_KEYWORD_END_UPPER, &ripper_id_kw},
    {KX_KEYWORD__LINE__, &ripper_id_kw}, {KX_KEYWORD__FILE__, &ripper_id_kw},
    {KX_KEYWORD__ENCODING__, &ripper_id_kw},
    {tBACK_REF, &ripper_id_backref}, {tNTH_REF, &ripper_id_backref}, {tCHAR, &ripper_id_CHAR},
    {tCONSTANT, &ripper_id_const}, {tCVAR, &ripper_id_cvar}, {tFID, &ripper_id_ident},
    {tIDENTIFIER, &ripper_id_ident}, {tFLOAT, &ripper_id_float}, {tGVAR, &ripper_id_gvar},
    {tINTEGER, &ripper_id_int}, {tIVAR, &ripper_id_ivar},
    {tLBRACE, &ripper_id_lbrace}, {tLBRACE_ARG, &ripper_id_lbrace}, {'{', &ripper_id_lbrace},
    {'}', &ripper_id_rbrace}, {tLBRACK, &ripper_id_lbracket}, {'[', &ripper_id_lbracket},
    {']', &ripper_id_rbracket}, {tLPAREN, &ripper_id_lparen}, {tLPAREN_ARG, &ripper_id_lparen},
    {'(', &ripper_id_lparen}, {')', &ripper_id_rparen}, {tRPAREN, &ripper_id_rparen},
    {tQWORDS_BEG, &ripper_id_qwords_beg}, {tQSYMBOLS_BEG, &ripper_id_qsymbols_beg},
    {tSYMBOLS_BEG, &ripper_id_symbols_beg}, {tREGEXP_BEG, &ripper_id_regexp_beg},
    {tREGEXP_END, &ripper_id_regexp_end}, {tSTRING_BEG, &ripper_id_tstring_beg},
    {tSTRING_CONTENT, &ripper_id_tstring_content}, {tSTRING_DBEG, &ripper_id_embexpr_beg},
    {tSTRING_DEND, &ripper_id_embexpr_end}, {tSTRING_DVAR, &ripper_id_embvar},
    {tSTRING_END, &ripper_id_tstring_end}, {tSYMBEG, &ripper_id_symbeg}, {tWORDS_BEG, &ripper_id_words_beg},
    {tLABEL, &ripper_id_label}, {tLAMBDA, &ripper_id_tlambda}, {tLAMBEG, &ripper_id_tlambeg},
    {tIGNORED_NL, &ripper_id_ignored_nl}, {tCOMMENT, &ripper_id_comment}, {tEMBDOC_BEG, &ripper_id_embdoc_beg},
    {tEMBDOC, &ripper_id_embdoc}, {tEMBDOC_END, &ripper_id_embdoc_end}, {tSP, &ripper_id_sp},
    {tHEREDOC_BEG, &ripper_id_heredoc_beg}, {tHEREDOC_END, &ripper_id_heredoc_end},
    {t__END__, &ripper_id___end__},
};
// Adding or dropping a row stops the build until this count is changed with it.
static_assert(std::size(token_to_eventid) == 146);

const char *const scanner_event_names[] = {
#define SCANNER_EVENT(name) #name,
#include "scanner_events.def"
#undef SCANNER_EVENT
};

// The handler's value goes to the token's value slot, or into the wrapped
// identifier the slot holds.
void store_value(parser_params *p, VALUE value) {
    VALUE *slot = p->parser_yylval;
    // Without a slot the handler's result is dropped.
    if (!slot) return;
    // In a wrapped identifier the result replaces the symbol in u2, while the id stays in the node
    // beside it.
    if (!SPECIAL_CONST_P(*slot) && KX_TYPE(*slot) == T_NODE) KNODE(*slot)->u2 = value;
    else *slot = value;
}

// Puts the line and the pending-text start back when the delayed report
// ends, by return or by a handler's raise.
struct PositionRestore {
    parser_params *p;
    int line;
    const char *tokp;
    ~PositionRestore() {
        p->parser_kestrin_sourceline = line;
        p->tokp = tokp;
        // Emptied after the handler has run, so the next held text starts a new string with its
        // own line and column.
        p->delayed = Qnil;
    }
};

}  // namespace

void ripper_init_eventids2() {
// sizeof counts the closing NUL, hence the -1: "on_kw" takes 6 bytes and is interned with length
// 5.
#define SCANNER_EVENT(name) ripper_id_##name = kx_intern2("on_" #name, (long)sizeof("on_" #name) - 1);
#include "scanner_events.def"
#undef SCANNER_EVENT
}

void ripper_init_eventids2_table(VALUE klass) {
    VALUE table = kx_hash_new();
    kx_define_const(klass, "SCANNER_EVENT_TABLE", table);
    std::vector<const char *> names(std::begin(scanner_event_names), std::end(scanner_event_names));
    // strcmp order puts capitals before the underscore and lower case, so CHAR comes first, then
    // __end__, then backref.
    std::sort(names.begin(), names.end(), [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
    // The 1 beside a name agrees with ripper_dispatch1, which gives a scanner handler one
    // argument, the text.
    for (const char *name : names) kx_hash_aset(table, kx_id2sym(kx_intern(name)), INT2FIX(1));
}

// The first matching row wins. A number below 256 without a row is reported as CHAR, as a lone
// backslash (92) is. A larger one raises, so a new token kind needs a row before the lexer may
// return it.
ID ripper_token2eventid(int token) {
    for (const TokenEvent &te : token_to_eventid)
        if (te.token == token) return *te.event;
    if (token < 256) return ripper_id_CHAR;
    kx_raise(kx_eRuntimeError, "[Ripper FATAL] unknown token %d", token);
}

// An empty stretch gives no event. A read position behind tokp would make a negative length, so it
// raises instead.
int ripper_has_scan_event(parser_params *p) {
    if (p->parser_lex_p < p->tokp) kx_raise(kx_eRuntimeError, "lex_p < tokp");
    return p->parser_lex_p > p->tokp;
}

// Returns the handler's result without storing it and does not test for empty text; the two
// wrappers below do that test first.
VALUE ripper_scan_event_val(parser_params *p, int token) {
    if (p->parser_lex_p < p->tokp) kx_raise(kx_eRuntimeError, "lex_p < tokp");
    VALUE str = kx_enc_str_new(p->tokp, p->parser_lex_p - p->tokp, p->enc);
    VALUE value = ripper_dispatch1(p, ripper_token2eventid(token), str);
    // Moved after the call: while the handler runs, tokp still marks where its text began.
    p->tokp = p->parser_lex_p;
    return value;
}

void ripper_dispatch_scan_event(parser_params *p, int token) {
    if (!ripper_has_scan_event(p)) return;
    store_value(p, ripper_scan_event_val(p, token));
}

// Here the handler's result is discarded and the token's value slot keeps what it had.
void ripper_dispatch_ignored_scan_event(parser_params *p, int token) {
    if (!ripper_has_scan_event(p)) return;
    ripper_scan_event_val(p, token);
}

void ripper_dispatch_delayed_token(parser_params *p, int token) {
    VALUE text = p->delayed;
    PositionRestore restore{p, p->parser_kestrin_sourceline, p->tokp};
    p->parser_kestrin_sourceline = p->delayed_line;
    // The handler should see the position of the held text, not of the line read since.
    // delayed_col is an offset from the line start, so text held from column 7 puts tokp at
    // parser_lex_pbeg + 7, even if the buffer now has another line.
    p->tokp = p->parser_lex_pbeg + p->delayed_col;
    store_value(p, ripper_dispatch1(p, ripper_token2eventid(token), text));
}

// Appends the unreported rest of the line to the held text. Line and column are recorded when the
// string is created, so text gathered over several lines keeps the position of its first byte.
// tokp is not moved here; a second call with the same tokp would append the same bytes again.
void ripper_delay_pending(parser_params *p) {
    // Creating a string for no text would make delayed look occupied.
    if (!p->tokp || p->tokp >= p->parser_lex_pend) return;
    if (NIL_P(p->delayed)) {
        p->delayed = kx_str_buf_new(1024);
        kx_enc_associate(p->delayed, p->enc);
        p->delayed_line = p->parser_kestrin_sourceline;
        p->delayed_col = (int)(p->tokp - p->parser_lex_pbeg);
    }
    kx_str_cat(p->delayed, p->tokp, p->parser_lex_pend - p->tokp);
}

VALUE ripper_yylval_id(ID id) { return kx_node_newnode(NODE_LASGN, (VALUE)id, kx_id2sym(id), 0); }

// Gives no sign of failure to the caller, which has to choose its own way on: Lexer::number, for
// one, may still return tINTEGER after a report.
int parser_yyerror(parser_params *p, const char *msg) {
    ripper_dispatch1(p, ripper_id_parse_error, kx_enc_str_new(msg, (long)std::strlen(msg), p->enc));
    return 0;
}
