// The Ripper class: the parser record's life from allocation to the end of
// parse, the event tables and the position readers.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ripper.h"
#include "scopes.h"

// Wraps one parser record in a Ripper object and runs it over a source. Allocation gives a zeroed
// record, initialize resets it and attaches the input, and parse or scan then runs it through
// run_guarded. parsing_thread is the shared sign of a run in progress: it stops a second run or a
// new initialize, and column and lineno return nil without it. The parser event list is expanded
// here into the ID variables, again in Init_ripper to fill them, and in InitVM_ripper for the
// public arity table.
#define PARSER_EVENT(name, arity) ID ripper_id_##name;
#include "parser_events.def"
#undef PARSER_EVENT

namespace {

VALUE cRipper;

// An object that only the record refers to must be marked here, or the collector may free it
// during a parse. Zero fields are skipped because a record from calloc has them until initialize
// runs.
void ripper_parser_mark(void *ptr) {
    auto *p = static_cast<parser_params *>(ptr);
    for (VALUE v : {p->parser_lex_strterm, p->parser_deferred_nodes, p->parser_lex_input, p->parser_lex_lastline,
                    p->parser_lex_nextline, p->parser_kestrin_sourcefile_string, p->delayed, p->value, p->result,
                    p->parsing_thread})
        if (v) kx_gc_mark(v);
    kx_parser_heap_mark(p);
}

// The record goes last, since the earlier steps still read through it. It came from calloc, hence
// std::free, unlike the token buffer.
void ripper_parser_free(void *ptr) {
    auto *p = static_cast<parser_params *>(ptr);
    kx_parser_heap_release(p);
    scopes_release(p);
    kestrin_xfree(p->parser_tokenbuf);
    std::free(p);
}

size_t parser_memsize(const void *ptr) {
    if (!ptr) return 0;
    return sizeof(parser_params) + static_cast<const parser_params *>(ptr)->parser_toksiz;
}

// Not const, because Init_ripper fills in the parent type at load time.
kx_data_type_t parser_data_type = {"parser", {ripper_parser_mark, ripper_parser_free, parser_memsize, {}},
                                   nullptr, nullptr};

VALUE ripper_s_allocate(VALUE klass) {
    auto *p = static_cast<parser_params *>(std::calloc(1, sizeof(parser_params)));
    if (!p) kx_raise(kx_eNoMemError, "failed to allocate memory");
    VALUE self = kx_data_typed_object_alloc(klass, p, &parser_data_type);
    p->value = self;
    return self;
}

parser_params *unwrap(VALUE self) {
    return static_cast<parser_params *>(kx_check_typeddata(self, &parser_data_type));
}

// Also serves a repeated initialize, so it releases the token buffer, scopes and parser heap of
// the earlier use. It leaves parser_lex_gets and parser_lex_input alone; the caller sets those.
void parser_initialize(parser_params *p) {
    p->eofp = Qfalse;
    p->parser_lex_strterm = 0;
    p->parser_cond_stack = p->parser_cmdarg_stack = 0;
    p->parser_class_nest = p->parser_paren_nest = p->parser_lpar_beg = p->parser_brace_nest = 0;
    p->parser_in_single = p->parser_in_def = 0;
    p->parser_compile_for_eval = 0;
    p->parser_cur_mid = 0;
    p->parser_in_defined = 0;
    kestrin_xfree(p->parser_tokenbuf);
    p->parser_tokenbuf = nullptr;
    p->parser_tokidx = p->parser_toksiz = 0;
    p->parser_heredoc_end = 0;
    p->parser_command_start = 1;
    p->parser_deferred_nodes = 0;
    p->parser_lex_pbeg = p->parser_lex_p = p->parser_lex_pend = nullptr;
    p->tokp = nullptr;
    p->parser_lex_lastline = p->parser_lex_nextline = 0;
    p->parser_lex_gets_ptr = 0;
    p->line_count = 0;
    p->has_shebang = 0;
    scopes_release(p);
    p->parser_kestrin__end__seen = 0;
    p->parser_kestrin_sourcefile = nullptr;
    p->is_ripper = 1;
    p->parser_kestrin_sourcefile_string = Qnil;
    p->delayed = Qnil;
    p->result = Qnil;
    p->parsing_thread = Qnil;
    p->toplevel_p = 1;
    kx_parser_heap_release(p);
    // The default until a coding comment replaces it through parser_set_encode.
    p->enc = kx_utf8_encoding();
}

VALUE ripper_initialize(int argc, VALUE *argv, VALUE self) {
    parser_params *p = unwrap(self);
    // KTEST lets through the zero that a newly allocated record has here as well as the nil set by
    // an earlier initialize.
    if (KTEST(p->parsing_thread))
        kx_raise(kx_eArgError, "Ripper#initialize called while Ripper#parse runs");
    VALUE src, fname, lineno;
    kx_scan_args(argc, argv, "12", &src, &fname, &lineno);
    if (KX_TYPE(src) == T_FILE) {
        p->parser_lex_gets = ripper_lex_get_generic;
    } else {
        StringValue(src);
        p->parser_lex_gets = lex_get_str;
    }
    // The default name is text of the record's encoding, US-ASCII before
    // the record has one.
    if (NIL_P(fname)) fname = kx_enc_str_new("(ripper)", 8, p->enc ? p->enc : kx_usascii_encoding());
    else StringValue(fname);
    long first_line = NIL_P(lineno) ? 1 : NUM2LONG(lineno);
    // Must come before the assignments below, because it clears the file name fields. The reader
    // chosen above survives it.
    parser_initialize(p);
    p->parser_lex_input = src;
    p->eofp = Qfalse;
    p->parser_kestrin_sourcefile_string = fname;
    // This pointer looks into the bytes of fname, so the String has to stay in the marked field
    // beside it for as long as the pointer is used.
    p->parser_kestrin_sourcefile = KSTRING_PTR(fname);
    // The count starts one below the requested line, so the default of 1 is stored as 0. The
    // LONG_MIN test avoids overflow in the subtraction.
    parser_set_line(p, first_line > LONG_MIN ? first_line - 1 : first_line);
    return Qnil;
}

VALUE ripper_parse0(VALUE self) {
    parser_params *p = ripper_record(self);
    scopes_release(p);  // scopes a raising handler left open
    parser_prepare(p);
    // The status is dropped here; run_guarded returns whatever the run left in p->result.
    ripper_yyparse(p);
    return Qnil;
}

// Only the tokens, without the grammar: scanner events and the lexer's own
// events for any text, program or not.  Private: a tool's entry beside the
// public parse, reached through send.
VALUE ripper_scan0(VALUE self) {
    parser_params *p = ripper_record(self);
    parser_prepare(p);
    ripper_run_token_loop(p);
    return Qnil;
}

// Runs after a normal end and after a raise alike, so a handler's exception does not leave the
// object locked.
VALUE ripper_ensure(VALUE self) {
    unwrap(self)->parsing_thread = Qnil;
    return Qnil;
}

// Both refusals are raised before kx_ensure is entered. A handler that calls parse again thus gets
// its error without ripper_ensure clearing the mark of the run still in progress.
VALUE run_guarded(VALUE self, VALUE (*body)(VALUE)) {
    parser_params *p = ripper_record(self);
    if (!NIL_P(p->parsing_thread)) {
        if (p->parsing_thread == kx_thread_current()) kx_raise(kx_eArgError, "Ripper#parse is not reentrant");
        kx_raise(kx_eArgError, "Ripper#parse is not multithread-safe");
    }
    p->parsing_thread = kx_thread_current();
    kx_ensure(body, self, ripper_ensure, self);
    return p->result;
}

VALUE ripper_parse(VALUE self) { return run_guarded(self, ripper_parse0); }

VALUE ripper_scan(VALUE self) {
    run_guarded(self, ripper_scan0);
    return Qnil;
}

// Counts bytes from the start of the line, beginning at 0, so a two-byte character before the
// token adds 2.
VALUE ripper_column(VALUE self) {
    parser_params *p = ripper_record(self);
    if (NIL_P(p->parsing_thread)) return Qnil;
    return LONG2NUM(p->tokp - p->parser_lex_pbeg);
}

// Unlike column and lineno, this answers outside a run too.
VALUE ripper_filename(VALUE self) { return ripper_record(self)->parser_kestrin_sourcefile_string; }

VALUE ripper_lineno(VALUE self) {
    parser_params *p = ripper_record(self);
    if (NIL_P(p->parsing_thread)) return Qnil;
    return INT2NUM(p->parser_kestrin_sourceline);
}

struct EventArity {
    const char *name;
    int arity;
};

void InitVM_ripper() {
    cRipper = kx_define_class("Ripper", kx_cObject);
    kx_define_const(cRipper, "Version", kx_usascii_str_new_cstr("0.1.0"));
    kx_define_alloc_func(cRipper, ripper_s_allocate);
    static const kx_method_def private_methods[] = {
        {"initialize", KX_METHOD_FUNC(ripper_initialize), -1},
        {"scan", KX_METHOD_FUNC(ripper_scan), 0},
    };
    kx_define_private_methods(cRipper, private_methods, std::size(private_methods));
    static const kx_method_def methods[] = {
        {"parse", KX_METHOD_FUNC(ripper_parse), 0},
        {"column", KX_METHOD_FUNC(ripper_column), 0},
        {"filename", KX_METHOD_FUNC(ripper_filename), 0},
        {"lineno", KX_METHOD_FUNC(ripper_lineno), 0},
        {"end_seen?", KX_METHOD_FUNC(kx_parser_end_seen_p), 0},
        {"encoding", KX_METHOD_FUNC(kx_parser_encoding), 0},
        {"yydebug", KX_METHOD_FUNC(kx_parser_get_yydebug), 0},
        {"yydebug=", KX_METHOD_FUNC(kx_parser_set_yydebug), 1},
    };
    kx_define_methods(cRipper, methods, std::size(methods));
    static const EventArity parser_events[] = {
#define PARSER_EVENT(name, arity) {#name, arity},
#include "parser_events.def"
#undef PARSER_EVENT
    };
    VALUE table = kx_hash_new();
    // Keys are the bare event names, without the "on_" that the ripper_id_ variables carry.
    for (const EventArity &e : parser_events) kx_hash_aset(table, kx_id2sym(kx_intern(e.name)), INT2FIX(e.arity));
    kx_define_const(cRipper, "PARSER_EVENT_TABLE", table);
    ripper_init_eventids2_table(cRipper);
}

}  // namespace

// parser_lex_input doubles as the sign of an initialised object: it is zero from allocation until
// ripper_initialize stores the source.
parser_params *ripper_record(VALUE self) {
    parser_params *p = unwrap(self);
    if (!p->parser_lex_input) kx_raise(kx_eArgError, "method called for uninitialized object");
    return p;
}

extern "C" KX_EXPORT void Init_ripper(void) {
    // The parser object is made only to read its type from it.
    parser_data_type.parent = KTYPEDDATA(kx_parser_new())->type;
#define PARSER_EVENT(name, arity) ripper_id_##name = kx_intern("on_" #name);
#include "parser_events.def"
#undef PARSER_EVENT
    ripper_init_eventids2();
    // Interned for the effect on the symbol table alone; the returned IDs are not kept.
    kx_intern("||");
    kx_intern("&&");
    // Comes last, so the event IDs are filled before the class can be used.
    InitVM_ripper();
}
