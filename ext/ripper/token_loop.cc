// The stand-in driver: pulls every token through the scanner-event
// wrapper, and gives the lexer the few settings the grammar's actions
// would (the literal suspended over an interpolation, a lambda's
// parameter depth), so that every byte of the source is reported.
#include <vector>

#include "ripper.h"

namespace {

// What an interpolation suspends and the end of its code restores.
struct Suspended {
    VALUE strterm;
    int brace_nest;
    uint32_t cond_stack, cmdarg_stack;
};

}  // namespace

void ripper_run_token_loop(parser_params *p) {
    // The suspended literal records stay reachable through this Array,
    // which lives in this frame.
    VALUE records = kx_ary_new();
    std::vector<Suspended> suspended;
    VALUE lval = Qundef;
    p->parser_lex_state = KX_EXPR_BEG;  // a program begins with a statement
    for (;;) {
        int t = yylex(&lval, p);
        if (t == 0) break;
        switch (t) {
        case tSTRING_DBEG:
            kx_ary_push(records, p->parser_lex_strterm);
            suspended.push_back({p->parser_lex_strterm, p->parser_brace_nest, p->parser_cond_stack,
                                 p->parser_cmdarg_stack});
            p->parser_lex_strterm = 0;
            p->parser_lex_state = KX_EXPR_BEG;
            p->parser_brace_nest = 0;
            p->parser_cond_stack = p->parser_cmdarg_stack = 0;
            break;
        case tSTRING_DEND:
            if (suspended.empty()) break;
            p->parser_lex_strterm = suspended.back().strterm;
            p->parser_brace_nest = suspended.back().brace_nest;
            p->parser_cond_stack = suspended.back().cond_stack;
            p->parser_cmdarg_stack = suspended.back().cmdarg_stack;
            suspended.pop_back();
            kx_ary_pop(records);
            break;
        case tSTRING_DVAR: {
            VALUE literal = p->parser_lex_strterm;
            p->parser_lex_strterm = 0;
            p->parser_lex_state = KX_EXPR_BEG;
            int var = yylex(&lval, p);
            p->parser_lex_strterm = literal;
            if (var == 0) return;
            break;
        }
        case tLAMBDA: p->parser_lpar_beg = ++p->parser_paren_nest; break;
        default: break;
        }
    }
    KB_GC_GUARD(records);
}
