// The shift/reduce loop of Lalrix::Parser: packed action and goto tables
// interpreted over interpreter Arrays, tokens from next_token or from a
// lexer's iterator, reduce methods and the error handler called on the
// parser object, and recovery through the error terminal.
#include <cstring>
#include <iterator>

#include "kestrin.h"

namespace {

// Init_lrcore sets these and the IDs below when the extension loads; the parse code just reads
// them.
VALUE mLalrix, cParser, cParams;
ID id_yydebug, id_next_token, id_on_error, id_reduce_none, id_errstatus, id_shift, id_reduce, id_accept,
    id_read_token, id_next_state, id_e_pop, id_vstack, id_tstack;

// Symbol numbers that token_table and the packed tables must share: 0 ends the input, 1 stands for
// the error terminal.
constexpr long kEndOfInput = 0, kErrorTerminal = 1;

// The state of one parse, kept outside the C stack so that iterator mode can leave parse_main and
// come back with the next token. fin is 0 while the parse runs, 1 after accept, 2 when input ends
// during recovery and 3 when recovery runs out of states. curstate mirrors the top of state, and i
// keeps the action base across a suspension.
struct Params {
    VALUE value_v, parser;
    int lex_is_iterator;
    VALUE lexer;
    ID lexmid;
    VALUE action_table, action_check, action_default, action_pointer;
    VALUE goto_table, goto_check, goto_default, goto_pointer;
    long nt_base;
    VALUE reduce_table, token_table;
    VALUE state;
    long curstate;
    VALUE vstack, tstack, t;
    long shift_n, reduce_n, ruleno, errstatus, nerr;
    int use_result_var;
    VALUE retval;
    long fin;
    int debug, sys_debug;
    long i;
};

// A VALUE field added to Params must be listed here and in the nil loop of new_params, or the
// collector may free an object the parse still uses.
void params_mark(void *p) {
    auto *v = static_cast<Params *>(p);
    for (VALUE x : {v->value_v, v->parser, v->lexer, v->action_table, v->action_check, v->action_default,
                    v->action_pointer, v->goto_table, v->goto_check, v->goto_default, v->goto_pointer,
                    v->reduce_table, v->token_table, v->state, v->vstack, v->tstack, v->t, v->retval})
        kx_gc_mark(x);
}

// The Arrays belong to the collector, so the record alone is freed.
void params_free(void *p) { kestrin_xfree(p); }
size_t params_memsize(const void *) { return sizeof(Params); }

const kx_data_type_t params_type = {"Lalrix::LrcoreParams", {params_mark, params_free, params_memsize, {}}, nullptr,
                                    nullptr};

// fmt must take exactly one long. Since this does not return, parse_main cannot fall from an
// unknown action into the label that follows.
[[noreturn]] void bug(const char *fmt, long n) { kx_raise(kx_eRuntimeError, fmt, n); }

// Element idx of an Array, nil when it is missing or out of range.
VALUE aref(VALUE ary, long idx) { return idx < 0 || idx >= KARRAY_LEN(ary) ? Qnil : KARRAY_PTR(ary)[idx]; }
// An empty Array gives index -1, which aref turns into nil.
VALUE last(VALUE ary) { return aref(ary, KARRAY_LEN(ary) - 1); }

ID symbol_id(VALUE sym) {
    if (!SYMBOL_P(sym)) kx_raise(kx_eTypeError, "not symbol");
    return kx_sym2id(sym);
}

// The count lives twice, in the record for the loop and in an instance variable for the parser's
// methods; writing it here keeps both in step.
void set_errstatus(Params *v, long n) {
    v->errstatus = n;
    kx_ivar_set(v->parser, id_errstatus, LONG2NUM(n));
}

VALUE new_params(VALUE parser, VALUE lexer, VALUE lexmid, VALUE arg, VALUE sysdebug) {
    auto *v = static_cast<Params *>(kestrin_xmalloc(sizeof(Params)));
    std::memset(v, 0, sizeof(Params));
    // Allocating the wrapper and the stacks can start a collection, so the fields must hold
    // markable values before then.
    for (VALUE *p : {&v->parser, &v->lexer, &v->action_table, &v->action_check, &v->action_default,
                     &v->action_pointer, &v->goto_table, &v->goto_check, &v->goto_default, &v->goto_pointer,
                     &v->reduce_table, &v->token_table, &v->state, &v->vstack, &v->tstack, &v->t, &v->retval})
        *p = Qnil;
    // From here the wrapper owns the record, so a raise in the checks below leaves it to
    // params_free.
    VALUE obj = v->value_v = kx_data_typed_object_alloc(cParams, v, &params_type);
    v->sys_debug = KTEST(sysdebug);
    v->parser = parser;
    v->lexer = lexer;
    v->lexmid = NIL_P(lexmid) ? 0 : symbol_id(lexmid);
    v->debug = KTEST(kx_ivar_get(parser, id_yydebug));
    kx_check_type(arg, T_ARRAY);
    long n = KARRAY_LEN(arg);
    // The 14th element, use_result_var, is optional and counts as true when absent.
    if (n != 13 && n != 14) bug("[Lalrix Bug] wrong arg.size %ld", n);
    const VALUE *a = KARRAY_PTR(arg);
    // Elements 8, 11 and 12 are left out because they are integers, converted by NUM2LONG below.
    for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 9}) kx_check_type(a[k], T_ARRAY);
    kx_check_type(a[10], T_HASH);
    v->action_table = a[0];
    v->action_check = a[1];
    v->action_default = a[2];
    v->action_pointer = a[3];
    v->goto_table = a[4];
    v->goto_check = a[5];
    v->goto_default = a[6];
    v->goto_pointer = a[7];
    v->nt_base = NUM2LONG(a[8]);
    v->reduce_table = a[9];
    v->token_table = a[10];
    v->shift_n = NUM2LONG(a[11]);
    v->reduce_n = NUM2LONG(a[12]);
    v->use_result_var = n == 14 ? KTEST(a[13]) : 1;
    v->tstack = v->debug ? kx_ary_new_capa(64) : Qnil;
    v->vstack = kx_ary_new_capa(64);
    v->state = kx_ary_new_capa(64);
    v->curstate = 0;
    // state starts with one entry while vstack is empty. Shifts and reductions keep it one longer
    // than vstack, so state 0 stays at the bottom.
    kx_ary_push(v->state, INT2FIX(0));
    // A value other than kEndOfInput, so that the loop's test for reading lets the first token in.
    v->t = INT2FIX(kErrorTerminal);
    v->nerr = 0;
    set_errstatus(v, 0);
    // The parser object gets the same Arrays the loop works on, not copies, so its methods see the
    // stacks as they change.
    kx_ivar_set(parser, id_vstack, v->vstack);
    kx_ivar_set(parser, id_tstack, v->tstack);
    KB_GC_GUARD(obj);  // the record lives as long as its wrapper is seen
    return obj;
}

Params *params_of(VALUE obj) { return static_cast<Params *>(kx_check_typeddata(obj, &params_type)); }

// A token pair [token, value] as the lexer gave it; nil ends the input.
void extract_user_token(Params *v, VALUE pair, VALUE *tok, VALUE *val) {
    if (NIL_P(pair)) {
        *tok = Qfalse;
        *val = kx_str_new_cstr("$");
        return;
    }
    const char *from = v->lex_is_iterator ? kx_id2name(v->lexmid) : "next_token";
    const char *how = v->lex_is_iterator ? "yielded" : "returned";
    if (!KX_TYPE_P(pair, T_ARRAY))
        kx_raise(kx_eTypeError, "%s() %s %s (must be Array[2])", from, how, kx_obj_classname(pair));
    if (KARRAY_LEN(pair) != 2)
        kx_raise(kx_eArgError, "%s() %s wrong size of array (%ld for 2)", from, how, KARRAY_LEN(pair));
    *tok = KARRAY_PTR(pair)[0];
    *val = KARRAY_PTR(pair)[1];
}

// The debug hook runs after the value is pushed but before the new state is, so it sees the value
// stacks one step ahead of the state stack.
void shift(Params *v, long to, VALUE sym, VALUE value) {
    kx_ary_push(v->vstack, value);
    if (v->debug) {
        kx_ary_push(v->tstack, sym);
        kx_funcall(v->parser, id_shift, 3, sym, v->tstack, v->vstack);
    }
    v->curstate = to;
    kx_ary_push(v->state, LONG2NUM(to));
}

// Takes the top n elements (at most all) off ary.
void drop_top(VALUE ary, long n) {
    for (; n > 0 && KARRAY_LEN(ary) > 0; --n) kx_ary_pop(ary);
}

// The top n elements of ary, taken off it.
VALUE take_top(VALUE ary, long n) {
    long len = KARRAY_LEN(ary);
    if (n > len) n = len;
    // The copy must come before the pops; n was cut to the length above, so the start cannot fall
    // before the Array.
    VALUE top = kx_ary_new_from_values(n, KARRAY_PTR(ary) + len - n);
    drop_top(ary, n);
    return top;
}

// The body of the catch in reduce. A normal end returns 0; a method that throws lalrix_jump skips
// the push of the result and the goto, though the rule's values and states are already off the
// stacks.
VALUE reduce0(VALUE, VALUE data, int, const VALUE *, VALUE) {
    Params *v = params_of(data);
    // A rule takes three elements from ruleno on: its length, its nonterminal and its method name.
    long len = NUM2LONG(aref(v->reduce_table, v->ruleno));
    VALUE nt = aref(v->reduce_table, v->ruleno + 1);
    ID mid = symbol_id(aref(v->reduce_table, v->ruleno + 2));
    VALUE values = Qnil, symbols = Qnil, result = Qnil;
    if (len == 0) {
        if (mid != id_reduce_none) values = kx_ary_new();
        if (v->debug) symbols = kx_ary_new();
    } else {
        long vlen = KARRAY_LEN(v->vstack);
        // With no method to call, the first value of the rule is the result and no Array is built.
        // For 5 values and a rule of length 3 it is at index 2. It must be read before the values
        // are dropped.
        if (mid == id_reduce_none) result = aref(v->vstack, vlen - len);
        else result = aref(values = take_top(v->vstack, len), 0);
        if (mid == id_reduce_none) drop_top(v->vstack, len);
        if (v->debug) symbols = take_top(v->tstack, len);
        drop_top(v->state, len);
    }
    if (mid != id_reduce_none) {
        // With use_result_var the method also receives the default result, the rule's first value
        // or nil for an empty rule. Either way, what it returns is pushed.
        result = v->use_result_var ? kx_funcall(v->parser, mid, 3, values, v->vstack, result)
                                   : kx_funcall(v->parser, mid, 2, values, v->vstack);
    }
    kx_ary_push(v->vstack, result);
    if (v->debug) {
        kx_ary_push(v->tstack, nt);
        kx_funcall(v->parser, id_reduce, 4, symbols, nt, v->tstack, v->vstack);
    }
    if (KARRAY_LEN(v->state) == 0) kx_raise(kx_eRuntimeError, "state stack unexpectedly empty");
    // The state uncovered by the drop picks the goto. With nt_base 10, nonterminal 12 gives j = 2;
    // if goto_pointer[2] is 5 and s is 3, k is 8, and goto_table[8] counts only if goto_check[8]
    // is 2. Otherwise goto_default[2] applies.
    long s = NUM2LONG(last(v->state)), j = NUM2LONG(nt) - v->nt_base;
    VALUE q = aref(v->goto_pointer, j), next = Qnil;
    if (!NIL_P(q)) {
        long k = NUM2LONG(q) + s;
        VALUE entry = k < 0 ? Qnil : aref(v->goto_table, k);
        if (!NIL_P(entry) && aref(v->goto_check, k) == LONG2NUM(j)) next = entry;
    }
    if (NIL_P(next)) next = aref(v->goto_default, j);
    kx_ary_push(v->state, next);
    v->curstate = NUM2LONG(next);
    return INT2FIX(0);
}

// Reduces by rule r: 0 when it completed, 1 or 2 when a reduce method
// threw the jump tag with that value.
long reduce(Params *v, long r) {
    // Rule 2 starts at element 6 of reduce_table.
    v->ruleno = r * 3;
    VALUE code = kx_catch("lalrix_jump", reduce0, v->value_v);  // NUM2LONG reads its argument twice
    // The reduce method may have changed the instance variable, so the record's copy is refreshed,
    // after a throw as well.
    v->errstatus = NUM2LONG(kx_ivar_get(v->parser, id_errstatus));
    return NUM2LONG(code);
}

// The packed action of symbol t in the current state at base p, or nil.
VALUE packed_action(Params *v, VALUE p, long t) {
    if (NIL_P(p)) return Qnil;
    // Rows of different states share action_table, and action_check names the owner of a slot. In
    // state 4 with base 10, symbol 3 looks at slot 13, which is valid only if action_check[13] is
    // 4.
    long k = NUM2LONG(p) + t;
    if (k < 0) return Qnil;
    VALUE act = aref(v->action_table, k);
    if (NIL_P(act) || aref(v->action_check, k) != LONG2NUM(v->curstate)) return Qnil;
    return act;
}

// Runs the loop until it ends (fin set) or, in iterator mode, until it
// needs a token.  resume: continue with the yielded pair tok, val.
void parse_main(Params *v, VALUE tok, VALUE val, bool resume) {
    bool read_next = true, started = resume;
    long act = 0, code = 0;
    VALUE p = Qnil, entry = Qnil;
    if (resume) {
        // The loop suspends only where a token is due, so the action base is the one local that
        // has to be restored.
        p = LONG2NUM(v->i);
        goto got_token;
    }
next_state:
    if (v->debug && started) kx_funcall(v->parser, id_next_state, 2, LONG2NUM(v->curstate), v->state);
    started = true;
    p = aref(v->action_pointer, v->curstate);
    // A state without an action row acts by default and needs no lookahead, so no token is read
    // for it and read_next stays as it was.
    if (NIL_P(p)) goto by_default;
    if (read_next && v->t != INT2FIX(kEndOfInput)) {
        if (v->lex_is_iterator) {
            if (v->fin) kx_raise(kx_eArgError, "token given after EOF");
            v->i = NUM2LONG(p);
            return;
        }
        extract_user_token(v, kx_funcall(v->parser, id_next_token, 0), &tok, &val);
    got_token:
        v->t = kx_hash_lookup(v->token_table, tok);
        // An unknown token is looked up as the error terminal.
        if (NIL_P(v->t)) v->t = INT2FIX(kErrorTerminal);
        if (v->debug) kx_funcall(v->parser, id_read_token, 3, v->t, tok, val);
        read_next = false;
    }
    entry = packed_action(v, p, NUM2LONG(v->t));
    if (!NIL_P(entry)) {
        act = NUM2LONG(entry);
        goto act_on;
    }
by_default:
    act = NUM2LONG(aref(v->action_default, v->curstate));
act_on:
    // The number encodes the action. With shift_n 20 and reduce_n 8, 7 shifts to state 7, -3
    // reduces by rule 3, -8 is an error and 20 accepts; 0 or a number beyond these raises.
    if (act > 0 && act < v->shift_n) {
        // After an error the count falls from 3 by one per shifted token, and on_error stays
        // silent until it reaches 0.
        if (v->errstatus > 0) set_errstatus(v, v->errstatus - 1);
        shift(v, act, v->t, val);
        read_next = true;
        goto next_state;
    }
    if (act < 0 && act > -v->reduce_n) {
        code = reduce(v, -act);
        if (code == 1) goto recover;
        if (code == 2) goto accept;
        goto next_state;
    }
    if (act == -v->reduce_n) {
        if (v->errstatus == 0) {
            v->nerr++;
            kx_funcall(v->parser, id_on_error, 3, v->t, val, v->vstack);
        }
        goto recover;
    }
    if (act == v->shift_n) goto accept;
    bug("[Lalrix Bug] unknown act value %ld", act);
recover:
    // A count still at 3 means no token was shifted since the last recovery, so the current one is
    // dropped to avoid failing on it forever. With a lower count it is kept and tried again after
    // the error terminal.
    if (v->errstatus == 3) {
        if (v->t == INT2FIX(kEndOfInput)) {
            v->retval = Qfalse;
            v->fin = 2;
            return;
        }
        read_next = true;
    }
    set_errstatus(v, 3);
    // Pop states until one shifts the error terminal.
    while (NIL_P(entry = packed_action(v, aref(v->action_pointer, v->curstate), kErrorTerminal))) {
        // The bottom state cannot be popped; if it does not take the error terminal either, the
        // parse ends with nil.
        if (KARRAY_LEN(v->state) <= 1) {
            v->retval = Qnil;
            v->fin = 3;
            return;
        }
        // A state and its value leave together: states 0, 4, 9 with two values become 0, 4 with
        // one, and curstate becomes 4.
        kx_ary_pop(v->state);
        kx_ary_pop(v->vstack);
        v->curstate = NUM2LONG(last(v->state));
        if (v->debug) {
            kx_ary_pop(v->tstack);
            kx_funcall(v->parser, id_e_pop, 3, v->state, v->tstack, v->vstack);
        }
    }
    act = NUM2LONG(entry);
    if (act > 0 && act < v->shift_n) {
        // The error terminal carries the value of the token at hand. This shift does not lower the
        // error count.
        shift(v, act, INT2FIX(kErrorTerminal), val);
        goto next_state;
    }
    if (act < 0 && act > -v->reduce_n) {
        code = reduce(v, -act);
        if (code == 1) goto recover;
        if (code == 2) goto accept;
        goto next_state;
    }
    if (act == v->shift_n) goto accept;
    bug("[Lalrix Bug] unknown act value %ld", act);
accept:
    if (v->debug) kx_funcall(v->parser, id_accept, 0);
    // The result is the bottom value, or nil if the stack is empty.
    v->retval = aref(v->vstack, 0);
    v->fin = 1;
}

// Without an iterator the loop fetches its own tokens, so parse_main comes back only with fin set,
// or by an exception.
VALUE parser_do_parse(VALUE self, VALUE arg, VALUE sysdebug) {
    VALUE obj = new_params(self, Qnil, Qnil, arg, sysdebug);
    Params *v = params_of(obj);
    parse_main(v, Qnil, Qnil, false);
    KB_GC_GUARD(obj);
    return v->retval;
}

VALUE yield_token(VALUE yielded, VALUE data, int, const VALUE *, VALUE) {
    Params *v = params_of(data);
    if (v->fin) kx_raise(kx_eArgError, "extra token after EndOfToken");
    VALUE tok, val;
    extract_user_token(v, yielded, &tok, &val);
    parse_main(v, tok, val, true);
    // After a failed recovery the lexer is stopped at once. After accept it may run on, but one
    // more token raises above.
    if (v->fin && v->fin != 1) kx_iter_break();
    return Qnil;
}

VALUE parser_yyparse(VALUE self, VALUE lexer, VALUE lexmid, VALUE arg, VALUE sysdebug) {
    VALUE obj = new_params(self, lexer, lexmid, arg, sysdebug);
    Params *v = params_of(obj);
    v->lex_is_iterator = 1;
    // Runs up to the first token needed; if the parse already ends here, the lexer is not called.
    parse_main(v, Qnil, Qnil, false);
    if (v->fin) return v->retval;
    kx_block_call(v->lexer, v->lexmid, 0, nullptr, yield_token, obj);
    // The lexer returned while the parse was still waiting for a token.
    if (!v->fin) kx_raise(kx_eArgError, "%s() is finished before EndOfToken", kx_id2name(v->lexmid));
    KB_GC_GUARD(obj);
    return v->retval;
}

}  // namespace

extern "C" KX_EXPORT void Init_lrcore(void) {
    ID lalrix = kx_intern("Lalrix");
    // If Lalrix already exists, the methods go into its Parser class instead of a new one.
    if (KTEST(kx_const_defined(kx_cObject, lalrix))) {
        mLalrix = kx_const_get(kx_cObject, lalrix);
        cParser = kx_const_get(mLalrix, kx_intern("Parser"));
    } else {
        mLalrix = kx_define_module("Lalrix");
        cParser = kx_define_class_under(mLalrix, "Parser", kx_cObject);
    }
    static const kx_method_def methods[] = {
        {"_lalrix_do_parse_c", KX_METHOD_FUNC(parser_do_parse), 2},
        {"_lalrix_yyparse_c", KX_METHOD_FUNC(parser_yyparse), 4},
    };
    kx_define_private_methods(cParser, methods, std::size(methods));
    kx_define_const(cParser, "Lalrix_Runtime_Core_Version_C", kx_str_new_cstr("1.4.5"));
    kx_define_const(cParser, "Lalrix_Runtime_Core_Id_C",
                    kx_str_new_cstr("$originalId: lrcore,v 1.8 2006/07/06 11:39:46 zedmar Exp $"));
    cParams = kx_define_class_under(mLalrix, "LrcoreParams", kx_cObject);
    // Without an allocator, new_params is the source of these objects, so each comes with its
    // record.
    kx_undef_alloc_func(cParams);
    id_yydebug = kx_intern("@yydebug");
    id_next_token = kx_intern("next_token");
    id_on_error = kx_intern("on_error");
    id_reduce_none = kx_intern("_reduce_none");
    id_errstatus = kx_intern("@lalrix_error_status");
    id_shift = kx_intern("lalrix_shift");
    id_reduce = kx_intern("lalrix_reduce");
    id_accept = kx_intern("lalrix_accept");
    id_read_token = kx_intern("lalrix_read_token");
    id_next_state = kx_intern("lalrix_next_state");
    id_e_pop = kx_intern("lalrix_e_pop");
    id_vstack = kx_intern("@vstack");
    id_tstack = kx_intern("@tstack");
}
