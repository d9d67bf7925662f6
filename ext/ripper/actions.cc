// The rule actions, keyed by rule number: each reports its parser events,
// passes values on and switches the lexer and parser state.  Nested events
// are separate statements, so handlers run in the documented order.
#include "ripper.h"
#include "scopes.h"

namespace {

// Turns grammar reductions into calls on the parser's event handlers. ripper_rule_action picks a
// case by rule number, reads the values of the rule's symbols from s, and leaves the rule's own
// value in *val, usually the result of its last event, for an enclosing rule to read. Empty rules
// in the middle of a construct save lexer and scope state in *val or s[0], and the rule that ends
// the construct restores it, so such pairs must be changed together. Qundef stands for an optional
// part that is absent.
#define E0(ev) ripper_dispatch0(p, ripper_id_##ev)
// The event name is pasted onto ripper_id_ and never used as an expression, which lets C++
// keywords such as if, return and class be given as ev.
#define E1(ev, a) ripper_dispatch1(p, ripper_id_##ev, a)
#define E2(ev, a, b) ripper_dispatch2(p, ripper_id_##ev, a, b)
#define E3(ev, a, b, c) ripper_dispatch3(p, ripper_id_##ev, a, b, c)
#define E4(ev, a, b, c, d) ripper_dispatch4(p, ripper_id_##ev, a, b, c, d)
#define E5(ev, a, b, c, d, e) ripper_dispatch5(p, ripper_id_##ev, a, b, c, d, e)

VALUE sym(const char *name) { return kx_id2sym(kx_intern(name)); }
VALUE word(long n) { return INT2FIX(n); }
// A value that is no fixnum reads as 0, so restoring from a slot that holds something else clears
// the state instead of storing an object's bits.
long unword(VALUE v) { return FIXNUM_P(v) ? FIX2LONG(v) : 0; }
// Covers plain and singleton definitions alike. Rules 324 and 325 zero the two counters for a
// singleton class body, which makes this false there until rule 326 puts them back.
bool in_method(const parser_params *p) { return p->parser_in_def || p->parser_in_single; }

VALUE pair(VALUE a, VALUE b) {
    VALUE ary = kx_ary_new2(2);
    kx_ary_push(ary, a);
    kx_ary_push(ary, b);
    return ary;
}

// Starts a plain array that later rules extend in place with kx_ary_push, as rule 127 does with
// the one from rule 125.
VALUE list(VALUE a) {
    VALUE ary = kx_ary_new();
    kx_ary_push(ary, a);
    return ary;
}

// The tail of a parameter list: keywords, keyword rest and block.
VALUE new_args_tail(VALUE k, VALUE kr, VALUE b) { return kx_node_newnode(100, k, kr, b); }

// Unpacks the node built by new_args_tail and reports params with seven parts: the four given
// here, then the tail's keywords, keyword rest and block. Nil fills a part that the source lacks.
VALUE new_args(parser_params *p, VALUE f, VALUE o, VALUE r, VALUE post, VALUE tail) {
    VALUE k = KNODE(tail)->u1, kr = KNODE(tail)->u2, b = KNODE(tail)->u3;
    // An omitted block argument can arrive as Qundef, an internal marker that must not reach a
    // handler.
    if (b == Qundef) b = Qnil;
    VALUE args[7] = {f, o, r, post, k, kr, b};
    return ripper_dispatch7(p, ripper_id_params, args[0], args[1], args[2], args[3], args[4], args[5], args[6]);
}

VALUE stmts_first(parser_params *p, VALUE stmt) {
    VALUE list = E0(stmts_new);
    return E2(stmts_add, list, stmt);
}

// An empty body still gets one element, the result of void_stmt, so a list made here is not left
// without a statement.
VALUE empty_stmts(parser_params *p) {
    VALUE list = E0(stmts_new);
    VALUE v = E0(void_stmt);
    return E2(stmts_add, list, v);
}

// A call with optional arguments: method_add_arg only when they are present.
VALUE with_args(parser_params *p, VALUE call, VALUE args) {
    return args == Qundef ? call : E2(method_add_arg, call, args);
}

// Indexes the table by rule number less 212: rule 212 gives "+", and rule 237, at index 25, gives
// "<<". The rule must lie in 212 to 240. The null entries belong to rules 218 to 221, 235 and 236,
// unary forms with cases of their own. If the grammar is renumbered, this table has to move with
// its case labels.
const char *binary_operator(int rule) {
    static const char *const ops[] = {"+",  "-",  "*",  "/",  "%",  "**", nullptr, nullptr, nullptr, nullptr,
                                      "|",  "^",  "&",  "<=>", ">", ">=", "<",     "<=",    "==",    "===",
                                      "!=", "=~", "!~", nullptr, nullptr, "<<", ">>", "&&", "||"};
    return ops[rule - 212];
}

}  // namespace

// s[1] is the value of the rule's first symbol; in an empty rule, s[0] is the slot of the symbol
// just before it. A case that does not assign *val keeps what the caller put there. v and w hold
// intermediate results, since C++ leaves the order open in which nested calls in an argument list
// run.
void ripper_rule_action(parser_params *p, int rule, VALUE *s, VALUE *val, int *errstatus) {
    VALUE v, w;
    switch (rule) {
    // The scope pushed here is popped by rule 3 once program has been reported. The event's result
    // goes to p->result, while the rule's own value stays the statement list.
    case 2: p->parser_lex_state = KX_EXPR_BEG; local_push(p); break;
    case 3: p->result = E1(program, s[2]); *val = s[2]; local_pop(p); break;
    case 5: case 14: *val = empty_stmts(p); break;
    case 6: case 15: *val = stmts_first(p, s[1]); break;
    case 7: case 16: *val = E2(stmts_add, s[1], s[3]); break;
    case 8: case 17: *val = s[2]; break;
    case 11: case 20: *val = E1(BEGIN, s[4]); break;
    case 12: *val = E4(bodystmt, s[1], s[2], s[3], s[4]); break;
    case 19: parser_yyerror(p, "BEGIN is permitted only at toplevel"); break;
    // These empty rules run between two symbols, so that the name which follows is read in the
    // FNAME state. They take up a position too, which is why alias finds its second name at s[4].
    case 21: case 126: case 331: p->parser_lex_state = KX_EXPR_FNAME; break;
    case 22: *val = E2(alias, s[2], s[4]); break;
    case 23: case 24: *val = E2(var_alias, s[2], s[3]); break;
    case 25: v = E2(var_alias, s[2], s[3]); *val = E1(alias_error, v); break;
    case 26: *val = E1(undef, s[2]); break;
    // The modifier forms pass the condition first although it is written last: for x if y, s[3] is
    // y and s[1] is x. rescue_mod below keeps the source order.
    case 27: *val = E2(if_mod, s[3], s[1]); break;
    case 28: *val = E2(unless_mod, s[3], s[1]); break;
    case 29: *val = E2(while_mod, s[3], s[1]); break;
    case 30: *val = E2(until_mod, s[3], s[1]); break;
    case 31: *val = E2(rescue_mod, s[1], s[3]); break;
    case 32:
        if (in_method(p)) ripper_warn0(p, "END in method; use at_exit");
        *val = E1(END, s[3]);
        break;
    case 34: case 43: case 44: *val = E2(massign, s[1], s[3]); break;
    case 35: case 201: *val = E3(opassign, s[1], s[2], s[3]); break;
    // For a[i] += 1 the target is s[1] and s[3], the operator s[5] and the value s[6]; the
    // brackets take up s[2] and s[4].
    case 36: case 203: v = E2(aref_field, s[1], s[3]); *val = E3(opassign, v, s[5], s[6]); break;
    case 37: case 38: case 204: case 205:
        v = E3(field, s[1], sym("."), s[3]);
        *val = E3(opassign, v, s[4], s[5]);
        break;
    case 39: case 207: v = E2(const_path_field, s[1], s[3]); *val = E3(opassign, v, s[4], s[5]); break;
    case 40: case 206:
        v = E3(field, s[1], sym("::"), s[3]);
        *val = E3(opassign, v, s[4], s[5]);
        break;
    // The assignment is reported in full and its result then wrapped in assign_error, so handlers
    // see what was written as well as that it is not allowed.
    case 41: v = E1(var_field, s[1]); v = E2(assign, v, s[3]); *val = E1(assign_error, v); break;
    case 42: case 46: case 47: case 199: *val = E2(assign, s[1], s[3]); break;
    case 49: *val = E3(binary, s[1], sym("and"), s[3]); break;
    case 50: *val = E3(binary, s[1], sym("or"), s[3]); break;
    case 51: case 303: *val = E2(unary, sym("not"), s[3]); break;
    case 52: case 235: *val = E2(unary, sym("!"), s[2]); break;
    case 58: v = E3(call, s[1], s[2], s[3]); *val = E2(method_add_arg, v, s[4]); break;
    // The saved scope goes into the slot of the token before this empty rule, where the closing
    // rule finds it as s[1], as rule 60 does after rule 59. dyna_pop has to get that same value
    // back.
    case 59: case 413: case 432: case 434: s[0] = dyna_push(p); break;
    case 60: case 433: *val = E2(brace_block, s[3], s[4]); dyna_pop(p, s[1]); break;
    case 62: *val = E2(command, s[1], s[2]); break;
    case 63: v = E2(command, s[1], s[2]); *val = E2(method_add_block, v, s[3]); break;
    case 64: *val = E4(command_call, s[1], sym("."), s[3], s[4]); break;
    case 66: *val = E4(command_call, s[1], sym("::"), s[3], s[4]); break;
    case 65: v = E4(command_call, s[1], sym("."), s[3], s[4]); *val = E2(method_add_block, v, s[5]); break;
    case 67: v = E4(command_call, s[1], sym("::"), s[3], s[4]); *val = E2(method_add_block, v, s[5]); break;
    case 68: case 429: *val = E1(super, s[2]); break;
    case 69: *val = E1(yield, s[2]); break;
    case 70: *val = E1(return, s[2]); break;
    case 71: *val = E1(break, s[2]); break;
    case 72: *val = E1(next, s[2]); break;
    case 74: case 76: case 88: case 362: *val = E1(mlhs_paren, s[2]); break;
    case 78: case 90: *val = E2(mlhs_add, s[1], s[2]); break;
    case 79: *val = E2(mlhs_add_star, s[1], s[3]); break;
    // Targets behind the splat form a list of their own, built by rules 91 and 92 beforehand. For
    // a, *b, c the final mlhs_add therefore gets a list holding c, not c itself.
    case 80: v = E2(mlhs_add_star, s[1], s[3]); *val = E2(mlhs_add, v, s[5]); break;
    // A bare star has no target, and nil holds its place.
    case 81: case 368: *val = E2(mlhs_add_star, s[1], Qnil); break;
    case 82: v = E2(mlhs_add_star, s[1], Qnil); *val = E2(mlhs_add, v, s[4]); break;
    case 83: v = E0(mlhs_new); *val = E2(mlhs_add_star, v, s[2]); break;
    case 84: v = E0(mlhs_new); v = E2(mlhs_add_star, v, s[2]); *val = E2(mlhs_add, v, s[4]); break;
    case 85: case 372: case 373: v = E0(mlhs_new); *val = E2(mlhs_add_star, v, Qnil); break;
    case 86: v = E0(mlhs_new); v = E2(mlhs_add_star, v, Qnil); *val = E2(mlhs_add, v, s[3]); break;
    case 89: case 91: case 363: v = E0(mlhs_new); *val = E2(mlhs_add, v, s[1]); break;
    case 92: case 364: *val = E2(mlhs_add, s[1], s[3]); break;
    case 93: case 94: *val = assignable(p, s[1]); break;
    case 95: case 104: *val = E2(aref_field, s[1], s[3]); break;
    case 96: case 98: case 105: case 107: *val = E3(field, s[1], sym("."), s[3]); break;
    case 97: *val = E2(const_path_field, s[1], s[3]); break;
    // Inside a method this rule raises a parse error and still yields a plain field, whereas rules
    // 108 and 109 wrap their field in assign_error.
    case 99:
        if (in_method(p)) parser_yyerror(p, "dynamic constant assignment");
        *val = E2(const_path_field, s[1], s[3]);
        break;
    case 100: *val = E1(top_const_field, s[2]); break;
    case 101: v = E1(var_field, s[1]); *val = E1(assign_error, v); break;
    case 102: case 103: case 517: case 518: v = assignable(p, s[1]); *val = E1(var_field, v); break;
    case 106: *val = E3(field, s[1], sym("::"), s[3]); break;
    case 108:
        *val = E2(const_path_field, s[1], s[3]);
        if (in_method(p)) *val = E1(assign_error, *val);
        break;
    case 109:
        *val = E1(top_const_field, s[2]);
        if (in_method(p)) *val = E1(assign_error, *val);
        break;
    case 110: *val = E1(assign_error, s[1]); break;
    case 111: *val = E1(class_name_error, s[1]); break;
    case 113: case 294: *val = E1(top_const_ref, s[2]); break;
    case 114: *val = E1(const_ref, s[1]); break;
    case 115: case 293: *val = E2(const_path_ref, s[1], s[3]); break;
    case 119: case 120: p->parser_lex_state = KX_EXPR_ENDFN; break;
    case 123: case 449: *val = E1(symbol_literal, s[1]); break;
    case 125: case 402: case 441: case 556: case 560: case 562: case 570: case 572: case 588: *val = list(s[1]); break;
    case 127: *val = kx_ary_push(s[1], s[4]); break;
    // In a = b rescue c the rescue covers the value alone: rescue_mod takes s[3] and s[5], and
    // assign gets its result. Rule 31 wraps the whole statement instead.
    case 200: v = E2(rescue_mod, s[3], s[5]); *val = E2(assign, s[1], v); break;
    case 202: v = E2(rescue_mod, s[3], s[5]); *val = E3(opassign, s[1], s[2], v); break;
    case 208: v = E1(top_const_field, s[2]); *val = E3(opassign, v, s[3], s[4]); break;
    case 209: v = E1(var_field, s[1]); v = E3(opassign, v, s[2], s[3]); *val = E1(assign_error, v); break;
    case 210: *val = E2(dot2, s[1], s[3]); break;
    case 211: *val = E2(dot3, s[1], s[3]); break;
    case 212: case 213: case 214: case 215: case 216: case 217: case 222: case 223: case 224: case 225:
    case 226: case 227: case 228: case 229: case 230: case 231: case 232: case 233: case 234: case 237:
    case 238: case 239: case 240:
        *val = E3(binary, s[1], sym(binary_operator(rule)), s[3]);
        break;
    // Exponentiation binds tighter than the minus of a numeric literal: -2 ** 2 reports binary on
    // 2 and 2 first and then applies -@ to the result, so it means -(2 ** 2).
    case 218: case 219: v = E3(binary, s[2], sym("**"), s[4]); *val = E2(unary, sym("-@"), v); break;
    case 220: *val = E2(unary, sym("+@"), s[2]); break;
    case 221: case 501: case 502: *val = E2(unary, sym("-@"), s[2]); break;
    case 236: *val = E2(unary, sym("~"), s[2]); break;
    // The flag goes up before the operand is parsed. Rules 242 and 302 lower it ahead of their
    // event, so the handler runs with it cleared.
    case 241: case 301: p->parser_in_defined = 1; break;
    case 242: p->parser_in_defined = 0; *val = E1(defined, s[4]); break;
    case 302: p->parser_in_defined = 0; *val = E1(defined, s[5]); break;
    case 243: *val = E3(ifop, s[1], s[3], s[6]); break;
    // Loose key and value pairs are gathered into one bare_assoc_hash that counts as a single
    // argument: for f(1, a: 2) the list receives 1 and then the hash.
    case 248: case 256: v = E1(bare_assoc_hash, s[3]); *val = E2(args_add, s[1], v); break;
    case 249: case 257: v = E0(args_new); w = E1(bare_assoc_hash, s[1]); *val = E2(args_add, v, w); break;
    case 250: *val = E1(arg_paren, s[2]); break;
    case 258: case 268: v = E0(args_new); *val = E2(args_add, v, s[1]); break;
    case 259: *val = s[2] == Qundef ? s[1] : E2(args_add_block, s[1], s[2]); break;
    case 260:
        v = E0(args_new);
        w = E1(bare_assoc_hash, s[1]);
        v = E2(args_add, v, w);
        *val = s[2] == Qundef ? v : E2(args_add_block, v, s[2]);
        break;
    case 261:
        w = E1(bare_assoc_hash, s[3]);
        v = E2(args_add, s[1], w);
        *val = s[4] == Qundef ? v : E2(args_add_block, v, s[4]);
        break;
    case 262: v = E0(args_new); *val = E2(args_add_block, v, s[1]); break;
    // Saves the whole stack as this rule's value and pushes a 1 bit, so binary 101 becomes 1011.
    // Rule 264 puts the saved number back instead of shifting, which also drops any bits left over
    // from within the arguments.
    case 263:
        *val = word(p->parser_cmdarg_stack);
        p->parser_cmdarg_stack = (p->parser_cmdarg_stack << 1) | 1;
        break;
    case 264: p->parser_cmdarg_stack = (uint32_t)unword(s[1]); *val = s[2]; break;
    case 265: case 266: case 308: case 352: case 378: case 411: case 412: case 444: case 531: case 581:
        *val = s[2];
        break;
    case 267: case 400: case 405: *val = Qfalse; break;
    case 269: v = E0(args_new); *val = E2(args_add_star, v, s[2]); break;
    case 270: *val = E2(args_add, s[1], s[3]); break;
    case 271: *val = E2(args_add_star, s[1], s[4]); break;
    // The arguments gathered so far become the right side's list in one step, and only the last
    // value is added through mrhs_add.
    case 272: v = E1(mrhs_new_from_args, s[1]); *val = E2(mrhs_add, v, s[3]); break;
    case 273: v = E1(mrhs_new_from_args, s[1]); *val = E2(mrhs_add_star, v, s[4]); break;
    case 274: v = E0(mrhs_new); *val = E2(mrhs_add_star, v, s[2]); break;
    case 285: v = E1(fcall, s[1]); w = E0(args_new); *val = E2(method_add_arg, v, w); break;
    // The stack is put away in the slot of the begin token and emptied, so the body starts from
    // zero whatever call surrounds it; rule 287 restores it from s[1].
    case 286: s[0] = word(p->parser_cmdarg_stack); p->parser_cmdarg_stack = 0; break;
    case 287: p->parser_cmdarg_stack = (uint32_t)unword(s[1]); *val = E1(begin, s[3]); break;
    case 288: case 290: p->parser_lex_state = KX_EXPR_ENDARG; break;
    case 289: *val = E1(paren, Qfalse); break;
    case 291: case 292: case 409: *val = E1(paren, s[2]); break;
    case 295: case 459: case 465: case 469: case 471: *val = E1(array, s[2]); break;
    case 296: *val = E1(hash, s[2]); break;
    case 297: *val = E0(return0); break;
    case 298: v = E1(paren, s[3]); *val = E1(yield, v); break;
    // yield() and a plain yield stay apart: this one wraps an empty argument list in paren, while
    // rule 300 reports yield0.
    case 299: v = E0(args_new); v = E1(paren, v); *val = E1(yield, v); break;
    case 300: *val = E0(yield0); break;
    case 304: *val = E2(unary, sym("not"), Qnil); break;
    case 305:
        v = E1(fcall, s[1]);
        w = E0(args_new);
        v = E2(method_add_arg, v, w);
        *val = E2(method_add_block, v, s[2]);
        break;
    case 307: case 415: *val = E2(method_add_block, s[1], s[2]); break;
    case 309: *val = E3(if, s[2], s[4], s[5]); break;
    case 310: *val = E3(unless, s[2], s[4], s[5]); break;
    // A 1 bit sits on the stack while a loop's condition, or the collection of a for, is parsed,
    // and the next empty rule shifts it off: binary 10 becomes 101, then 10 again. Both rules take
    // up positions, so while has its condition at s[3] and its body at s[6].
    case 311: case 314: case 319: p->parser_cond_stack = (p->parser_cond_stack << 1) | 1; break;
    case 312: case 315: case 320: p->parser_cond_stack >>= 1; break;
    case 313: *val = E2(while, s[3], s[6]); break;
    case 316: *val = E2(until, s[3], s[6]); break;
    case 317: *val = E2(case, s[2], s[4]); break;
    case 318: *val = E2(case, Qnil, s[3]); break;
    case 321: *val = E3(for, s[2], s[5], s[8]); break;
    case 322:
        if (in_method(p)) parser_yyerror(p, "class definition in method body");
        // Pushed even after the error above, because rule 323 pops a scope in either case.
        local_push(p);
        break;
    case 323: *val = E3(class, s[2], s[3], s[5]); local_pop(p); break;
    // Both counters are saved and zeroed in turn, so inside class << obj a class definition is
    // accepted even when a method surrounds it. Rule 326 reads them back from s[4] and s[6].
    case 324: *val = word(p->parser_in_def); p->parser_in_def = 0; break;
    case 325: *val = word(p->parser_in_single); p->parser_in_single = 0; local_push(p); break;
    case 326:
        *val = E2(sclass, s[3], s[7]);
        local_pop(p);
        p->parser_in_def = (int)unword(s[4]);
        p->parser_in_single = (int)unword(s[6]);
        break;
    case 327:
        if (in_method(p)) parser_yyerror(p, "module definition in method body");
        local_push(p);
        break;
    case 328: *val = E2(module, s[2], s[4]); local_pop(p); break;
    // The previous method name becomes this rule's value, and s[0], the name just read, becomes
    // the current one. Rule 330 finds the previous name at s[3], so nested definitions unwind in
    // order.
    case 329:
        *val = p->parser_cur_mid;
        p->parser_cur_mid = s[0];
        p->parser_in_def++;
        local_push(p);
        break;
    case 330:
        *val = E3(def, s[2], s[4], s[5]);
        local_pop(p);
        p->parser_in_def--;
        p->parser_cur_mid = s[3];
        break;
    // Singleton definitions have their own counter and leave parser_cur_mid alone.
    case 332: p->parser_in_single++; p->parser_lex_state = KX_EXPR_ENDFN; local_push(p); break;
    case 333:
        *val = E5(defs, s[2], s[3], s[5], s[7], s[8]);
        local_pop(p);
        p->parser_in_single--;
        break;
    case 334: v = E0(args_new); *val = E1(break, v); break;
    case 335: v = E0(args_new); *val = E1(next, v); break;
    case 336: *val = E0(redo); break;
    case 337: *val = E0(retry); break;
    case 350: case 353: case 521: *val = Qnil; break;
    case 356: *val = E3(elsif, s[2], s[4], s[5]); break;
    case 358: *val = E1(else, s[2]); break;
    case 361: v = assignable(p, s[1]); *val = E1(mlhs_paren, v); break;
    case 366: case 367: v = assignable(p, s[4]); *val = E2(mlhs_add_star, s[1], v); break;
    case 369: *val = E2(mlhs_add_star, s[1], s[5]); break;
    case 370: v = E0(mlhs_new); w = assignable(p, s[2]); *val = E2(mlhs_add_star, v, w); break;
    case 371: v = assignable(p, s[2]); *val = E2(mlhs_add_star, v, s[4]); break;
    case 374: case 527: *val = new_args_tail(s[1], s[3], s[4]); break;
    case 375: case 528: *val = new_args_tail(s[1], Qnil, s[2]); break;
    case 376: case 529: *val = new_args_tail(Qnil, s[1], s[2]); break;
    case 377: case 530: *val = new_args_tail(Qnil, Qnil, s[1]); break;
    case 379: case 532: *val = new_args_tail(Qnil, Qnil, Qnil); break;
    // These rules differ in which parts are present, and the commas between parts take up
    // positions. For a, b = 1, *c rule 533 reads s[1], s[3] and s[5], and the tail at s[6] holds
    // only nils.
    case 380: case 533: *val = new_args(p, s[1], s[3], s[5], Qnil, s[6]); break;
    case 381: case 534: *val = new_args(p, s[1], s[3], s[5], s[7], s[8]); break;
    case 382: case 535: *val = new_args(p, s[1], s[3], Qnil, Qnil, s[4]); break;
    case 383: case 536: *val = new_args(p, s[1], s[3], Qnil, s[5], s[6]); break;
    case 384: case 537: *val = new_args(p, s[1], Qnil, s[3], Qnil, s[4]); break;
    // A trailing comma, as in |a,|, puts 0 in the rest slot, where nil would mean no splat.
    // excessed_comma gets the finished params, and its own result is dropped.
    case 385:
        *val = new_args(p, s[1], Qnil, INT2FIX(0), Qnil, new_args_tail(Qnil, Qnil, Qnil));
        E1(excessed_comma, *val);
        break;
    case 386: case 538: *val = new_args(p, s[1], Qnil, s[3], s[5], s[6]); break;
    case 387: case 539: *val = new_args(p, s[1], Qnil, Qnil, Qnil, s[2]); break;
    case 388: case 540: *val = new_args(p, Qnil, s[1], s[3], Qnil, s[4]); break;
    case 389: case 541: *val = new_args(p, Qnil, s[1], s[3], s[5], s[6]); break;
    case 390: case 542: *val = new_args(p, Qnil, s[1], Qnil, Qnil, s[2]); break;
    case 391: case 543: *val = new_args(p, Qnil, s[1], Qnil, s[3], s[4]); break;
    case 392: case 544: *val = new_args(p, Qnil, Qnil, s[1], Qnil, s[2]); break;
    case 393: case 545: *val = new_args(p, Qnil, Qnil, s[1], s[3], s[4]); break;
    case 394: case 546: *val = new_args(p, Qnil, Qnil, Qnil, Qnil, s[1]); break;
    case 396: p->parser_command_start = 1; break;
    // Empty bars still give a full block_var, whose params are seven nils. Rule 397 adds the
    // block-local names from s[2]; rule 398 passes nil for them.
    case 397: case 398: {
        VALUE none = ripper_dispatch7(p, ripper_id_params, Qnil, Qnil, Qnil, Qnil, Qnil, Qnil, Qnil);
        *val = E2(block_var, none, rule == 397 ? s[2] : Qnil);
        break;
    }
    case 399: *val = E2(block_var, s[2], s[3]); break;
    case 401: case 523: *val = s[3]; break;
    case 403: case 557: case 561: case 563: case 571: case 573: case 589: *val = kx_ary_push(s[1], s[3]); break;
    case 404: new_bv(p, ripper_get_id(s[1])); *val = ripper_get_value(s[1]); break;
    case 406: *val = dyna_push(p); break;
    // Saves the old mark and raises the nesting, so with a nesting of 2 both fields become 3. Rule
    // 408 restores the mark from s[2] before it reports lambda, and pops the scope from rule 406
    // last.
    case 407: *val = word(p->parser_lpar_beg); p->parser_lpar_beg = ++p->parser_paren_nest; break;
    case 408:
        p->parser_lpar_beg = (int)unword(s[2]);
        *val = E2(lambda, s[3], s[4]);
        dyna_pop(p, s[1]);
        break;
    case 414: case 435: *val = E2(do_block, s[3], s[4]); dyna_pop(p, s[1]); break;
    case 416: v = E3(call, s[1], s[2], s[3]); *val = with_args(p, v, s[4]); break;
    case 417: case 418: v = E4(command_call, s[1], s[2], s[3], s[4]); *val = E2(method_add_block, v, s[5]); break;
    case 419: v = E1(fcall, s[1]); *val = E2(method_add_arg, v, s[2]); break;
    case 421: case 423: v = E3(call, s[1], sym("."), s[3]); *val = with_args(p, v, s[5]); break;
    case 424: *val = E3(call, s[1], sym("::"), s[3]); break;
    // Parentheses straight after the dot name no method, so the symbol call is supplied: f.(1) is
    // reported as a call of that name on f.
    case 426: v = E3(call, s[1], sym("."), sym("call")); *val = with_args(p, v, s[4]); break;
    case 428: v = E3(call, s[1], sym("::"), sym("call")); *val = with_args(p, v, s[4]); break;
    case 430: *val = E0(zsuper); break;
    case 431: *val = E2(aref, s[1], s[3]); break;
    case 436: *val = E3(when, s[2], s[4], s[5]); break;
    case 439: *val = E4(rescue, s[2], s[3], s[5], s[6]); break;
    case 446: *val = E1(ensure, s[2]); break;
    case 454: *val = E2(string_concat, s[1], s[2]); break;
    case 455: *val = E1(string_literal, s[2]); break;
    case 456: *val = E1(xstring_literal, s[2]); break;
    case 457: *val = E2(regexp_literal, s[2], s[3]); break;
    case 458: v = E0(words_new); *val = E1(array, v); break;
    case 464: v = E0(symbols_new); *val = E1(array, v); break;
    case 468: v = E0(qwords_new); *val = E1(array, v); break;
    case 470: v = E0(qsymbols_new); *val = E1(array, v); break;
    case 460: *val = E0(words_new); break;
    case 466: *val = E0(symbols_new); break;
    case 472: *val = E0(qwords_new); break;
    case 474: *val = E0(qsymbols_new); break;
    case 461: *val = E2(words_add, s[1], s[2]); break;
    case 467: *val = E2(symbols_add, s[1], s[2]); break;
    case 473: *val = E2(qwords_add, s[1], s[2]); break;
    case 475: *val = E2(qsymbols_add, s[1], s[2]); break;
    // A word can consist of several pieces. The first opens it with word_new, rule 463 adds the
    // others, and rule 461 then adds the whole word to the list.
    case 462: v = E0(word_new); *val = E2(word_add, v, s[1]); break;
    case 463: *val = E2(word_add, s[1], s[2]); break;
    case 476: *val = E0(string_content); break;
    case 478: *val = E0(xstring_new); break;
    case 480: *val = E0(regexp_new); break;
    case 477: *val = E2(string_add, s[1], s[2]); break;
    case 479: *val = E2(xstring_add, s[1], s[2]); break;
    case 481: *val = E2(regexp_add, s[1], s[2]); break;
    // The string's terminator is set aside and cleared, so that the embedded variable or code is
    // read as ordinary source. Rules 484 and 488 put it back before more of the string is read.
    case 483: case 486:
        *val = p->parser_lex_strterm;
        p->parser_lex_strterm = 0;
        p->parser_lex_state = KX_EXPR_BEG;
        break;
    case 484: p->parser_lex_strterm = s[2]; *val = E1(string_dvar, s[3]); break;
    // Embedded code has four things saved: the condition stack in s[0], the argument stack as this
    // rule's value, then the terminator by rule 486 and the brace count by rule 487. Rule 488
    // reads them as s[1] to s[4] and restores them all before its event.
    case 485:
        s[0] = word(p->parser_cond_stack);
        *val = word(p->parser_cmdarg_stack);
        p->parser_cond_stack = p->parser_cmdarg_stack = 0;
        break;
    case 487: *val = word(p->parser_brace_nest); p->parser_brace_nest = 0; break;
    case 488:
        p->parser_cond_stack = (uint32_t)unword(s[1]);
        p->parser_cmdarg_stack = (uint32_t)unword(s[2]);
        p->parser_lex_strterm = s[3];
        p->parser_brace_nest = (int)unword(s[4]);
        *val = E1(string_embexpr, s[5]);
        break;
    case 489: case 490: case 491: case 516: *val = E1(var_ref, s[1]); break;
    case 493: p->parser_lex_state = KX_EXPR_END; *val = E1(symbol, s[2]); break;
    case 498: p->parser_lex_state = KX_EXPR_END; *val = E1(dyna_symbol, s[2]); break;
    // A bare name can be a variable or a call without arguments; id_is_var, asked with the scopes
    // as they stand at this point, decides which event is reported.
    case 515: *val = id_is_var(p, ripper_get_id(s[1])) ? E1(var_ref, s[1]) : E1(vcall, s[1]); break;
    case 522: p->parser_lex_state = KX_EXPR_BEG; p->parser_command_start = 1; break;
    // Zero ends the parser's error recovery, as yyerrok does in yacc, so the next syntax error is
    // reported instead of being swallowed.
    case 524: *errstatus = 0; *val = Qnil; break;
    case 525:
        *val = E1(paren, s[2]);
        p->parser_lex_state = KX_EXPR_BEG;
        p->parser_command_start = 1;
        break;
    case 526: p->parser_lex_state = KX_EXPR_BEG; p->parser_command_start = 1; break;
    case 547: *val = new_args(p, Qnil, Qnil, Qnil, Qnil, new_args_tail(Qnil, Qnil, Qnil)); break;
    case 548: case 549: case 550: case 551: *val = E1(param_error, s[1]); break;
    case 553: formal_argument(p, ripper_get_id(s[1])); break;
    case 554: arg_var(p, ripper_get_id(s[1])); *val = ripper_get_value(s[1]); break;
    // A destructured parameter such as (a, b) has no name of its own, so internal_id supplies an
    // id for its argument slot.
    case 555: arg_var(p, internal_id(p)); *val = E1(mlhs_paren, s[2]); break;
    // The value is a pair of name and default. arg_var registers the name before assignable is
    // asked about it. In rules 568 and 569 the default moves to s[3], because a separate symbol
    // stands between the two.
    case 558: case 559:
        arg_var(p, formal_argument(p, ripper_get_id(s[1])));
        *val = pair(assignable(p, s[1]), s[2]);
        break;
    case 566: shadowing_lvar(p, ripper_get_id(s[2])); *val = s[2]; break;
    case 567: *val = LONG2NUM(internal_id(p)); break;
    case 568: case 569:
        arg_var(p, formal_argument(p, ripper_get_id(s[1])));
        *val = pair(assignable(p, s[1]), s[3]);
        break;
    case 576: arg_var(p, shadowing_lvar(p, ripper_get_id(s[2]))); *val = E1(rest_param, s[2]); break;
    case 577: *val = E1(rest_param, Qnil); break;
    case 580: arg_var(p, shadowing_lvar(p, ripper_get_id(s[2]))); *val = E1(blockarg, s[2]); break;
    // Marks an optional part that was left out. Nil could not serve, since a handler may return
    // nil as a real value; with_args and rule 259 test for this marker.
    case 582: case 618: *val = Qundef; break;
    case 584: p->parser_lex_state = KX_EXPR_BEG; break;
    case 585: *val = E1(paren, s[3]); break;
    case 587: *val = E1(assoclist_from_args, s[1]); break;
    // In key => value the arrow takes up s[2] and the value is s[3]. A label such as a: includes
    // its colon, so in rule 591 the value follows at s[2].
    case 590: *val = E2(assoc_new, s[1], s[3]); break;
    case 591: *val = E2(assoc_new, s[1], s[2]); break;
    case 592: *val = E1(assoc_splat, s[2]); break;
    case 614: case 617: *errstatus = 0; break;
    default: break;  // the value of the first symbol passes on
    }
}
