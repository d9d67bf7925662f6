// Reporting events: handler calls with unwrapped values, identifiers as
// Symbols, and the compile_error, warn and warning callbacks.
#include <cstring>

#include "ripper.h"

namespace {

// One row of the keyword table, looked up by token number and giving the word as it is spelled in
// source.
struct KeywordName {
    int token;
    const char *name;
};

// Several tokens may share one spelling: the three KX_KEYWORD_DO tokens give "do", and
// KX_MODIFIER_IF gives "if" just as KX_KEYWORD_IF does. A handler therefore sees the word but not
// the grammar role. A keyword token without a row here falls through to the later steps of
// ripper_id2sym.
const KeywordName keyword_to_name[] = {
    {KX_KEYWORD_CLASS, "class"}, {KX_KEYWORD_MODULE, "module"}, {KX_KEYWORD_DEF, "def"},
    {KX_KEYWORD_UNDEF, "undef"}, {KX_KEYWORD_BEGIN, "begin"}, {KX_KEYWORD_RESCUE, "rescue"},
    {KX_KEYWORD_ENSURE, "ensure"}, {KX_KEYWORD_END, "end"}, {KX_KEYWORD_IF, "if"},
    {KX_KEYWORD_UNLESS, "unless"}, {KX_KEYWORD_THEN, "then"}, {KX_KEYWORD_ELSIF, "elsif"},
    {KX_KEYWORD_ELSE, "else"}, {KX_KEYWORD_CASE, "case"}, {KX_KEYWORD_WHEN, "when"},
    {KX_KEYWORD_WHILE, "while"}, {KX_KEYWORD_UNTIL, "until"}, {KX_KEYWORD_FOR, "for"},
    {KX_KEYWORD_BREAK, "break"}, {KX_KEYWORD_NEXT, "next"}, {KX_KEYWORD_REDO, "redo"},
    {KX_KEYWORD_RETRY, "retry"}, {KX_KEYWORD_IN, "in"}, {KX_KEYWORD_DO, "do"}, {KX_KEYWORD_DO_COND, "do"},
    {KX_KEYWORD_DO_BLOCK, "do"}, {KX_KEYWORD_RETURN, "return"}, {KX_KEYWORD_YIELD, "yield"},
    {KX_KEYWORD_SUPER, "super"}, {KX_KEYWORD_SELF, "self"}, {KX_KEYWORD_NIL, "nil"},
    {KX_KEYWORD_TRUE, "true"}, {KX_KEYWORD_FALSE, "false"}, {KX_KEYWORD_AND, "and"}, {KX_KEYWORD_OR, "or"},
    {KX_KEYWORD_NOT, "not"}, {KX_MODIFIER_IF, "if"}, {KX_MODIFIER_UNLESS, "unless"},
    {KX_MODIFIER_WHILE, "while"}, {KX_MODIFIER_UNTIL, "until"}, {KX_MODIFIER_RESCUE, "rescue"},
    {KX_KEYWORD_ALIAS, "alias"}, {KX_KEYWORD_DEFINED, "defined?"}, {KX_KEYWORD_BEGIN_UPPER, "BEGIN"},
    {KX_KEYWORD_END_UPPER, "END"}, {KX_KEYWORD__LINE__, "__LINE__"}, {KX_KEYWORD__FILE__, "__FILE__"},
    {KX_KEYWORD__ENCODING__, "__ENCODING__"},
};

// The special-constant test has to come first, so that KX_TYPE is asked only about values that are
// not special constants.
bool is_node(VALUE v) { return !SPECIAL_CONST_P(v) && KX_TYPE(v) == T_NODE; }

// Unwraps the arguments in order and calls the handler.  An object without
// the handler gets the event's first value back, as if the handler had
// passed it on, so a subclass defines only the events it wants.
VALUE handler_call(parser_params *p, ID event, int argc, VALUE *argv) {
    // Overwrites the caller's array, so after this loop argv[0] is already the unwrapped value
    // that the fallback below returns.
    for (int i = 0; i < argc; i++) argv[i] = ripper_get_value(argv[i]);
    if (!kx_method_boundp(kx_class_of(p->value), event, 0)) return argc ? argv[0] : Qnil;
    return kx_funcall2(p->value, event, argc, argv);
}

// Problem callbacks: ignored by an object that does not define them.
void callback(parser_params *p, const char *name, int argc, VALUE *argv) {
    // Unlike handler_call, this passes the arguments on without unwrapping them and drops the
    // handler's result.
    ID mid = kx_intern(name);
    if (kx_method_boundp(kx_class_of(p->value), mid, 0)) kx_funcall2(p->value, mid, argc, argv);
}

// Message text becomes a string in the parser's current encoding, p->enc.
VALUE callback_text(parser_params *p, const char *text) { return kx_enc_str_new(text, (long)std::strlen(text), p->enc); }

}  // namespace

// An unset semantic value becomes nil, and a NODE_LASGN node gives the value kept in u2. Other
// node types also become nil, so handlers are not passed parser nodes.
VALUE ripper_get_value(VALUE v) {
    if (v == Qundef) return Qnil;
    if (!is_node(v)) return v;
    return KX_NODE_TYPE(v) == NODE_LASGN ? KNODE(v)->u2 : Qnil;
}

// Companion of ripper_get_value: the same NODE_LASGN node holds the ID in u1 and the value in u2.
// A result of 0 means that the value carries no ID.
ID ripper_get_id(VALUE v) {
    if (!is_node(v) || KX_NODE_TYPE(v) != NODE_LASGN) return 0;
    return (ID)KNODE(v)->u1;
}

// Without arguments there is no first value to fall back on, so an object lacking the handler
// yields nil.
VALUE ripper_dispatch0(parser_params *p, ID event) { return handler_call(p, event, 0, nullptr); }

// In this and the larger variants the local array belongs to handler_call, which rewrites it in
// place. The count passed must equal the array's length.
VALUE ripper_dispatch1(parser_params *p, ID event, VALUE a) {
    VALUE args[] = {a};
    return handler_call(p, event, 1, args);
}

VALUE ripper_dispatch2(parser_params *p, ID event, VALUE a, VALUE b) {
    VALUE args[] = {a, b};
    return handler_call(p, event, 2, args);
}

VALUE ripper_dispatch3(parser_params *p, ID event, VALUE a, VALUE b, VALUE c) {
    VALUE args[] = {a, b, c};
    return handler_call(p, event, 3, args);
}

VALUE ripper_dispatch4(parser_params *p, ID event, VALUE a, VALUE b, VALUE c, VALUE d) {
    VALUE args[] = {a, b, c, d};
    return handler_call(p, event, 4, args);
}

VALUE ripper_dispatch5(parser_params *p, ID event, VALUE a, VALUE b, VALUE c, VALUE d, VALUE e) {
    VALUE args[] = {a, b, c, d, e};
    return handler_call(p, event, 5, args);
}

VALUE ripper_dispatch7(parser_params *p, ID event, VALUE a, VALUE b, VALUE c, VALUE d, VALUE e, VALUE f, VALUE g) {
    VALUE args[] = {a, b, c, d, e, f, g};
    return handler_call(p, event, 7, args);
}

// A linear search that returns null for a token that is not a keyword; ripper_id2sym uses that to
// move on to its next case.
const char *keyword_id_to_str(ID id) {
    for (const KeywordName &k : keyword_to_name)
        if ((ID)k.token == id) return k.name;
    return nullptr;
}

VALUE ripper_id2sym(ID id) {
    // Small IDs are single-character tokens whose number is the character code: 43 becomes the
    // Symbol for "+". The explicit length of 1 is needed because c has no terminating NUL.
    if (id <= 256) {
        char c = (char)id;
        return kx_id2sym(kx_intern2(&c, 1));
    }
    if (const char *name = keyword_id_to_str(id)) return kx_id2sym(kx_intern(name));
    if (id == tANDOP) return kx_id2sym(kx_intern("&&"));
    if (id == tOROP) return kx_id2sym(kx_intern("||"));
    // Reached only by IDs that none of the cases above matched. One without a name is treated as
    // an internal error instead of being turned into a Symbol.
    if (!kx_id2name(id)) kx_bug("cannot convert ID to string: %ld", (long)id);
    return kx_id2sym(id);
}

void ripper_compile_error(parser_params *p, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The message is formatted here, so the handler receives one finished string.
    VALUE msg[] = {kx_vsprintf(fmt, args)};
    va_end(args);
    callback(p, "compile_error", 1, msg);
}

void ripper_warn0(parser_params *p, const char *msg) {
    VALUE args[] = {callback_text(p, msg)};
    callback(p, "warn", 1, args);
}

// The format is not expanded: the handler gets the format string and the number as two arguments
// and does its own formatting.
void ripper_warnI(parser_params *p, const char *fmt, int arg) {
    VALUE args[] = {callback_text(p, fmt), INT2NUM(arg)};
    callback(p, "warn", 2, args);
}

void ripper_warnS(parser_params *p, const char *fmt, const char *arg) {
    VALUE args[] = {callback_text(p, fmt), callback_text(p, arg)};
    callback(p, "warn", 2, args);
}

void ripper_warning0(parser_params *p, const char *msg) {
    VALUE args[] = {callback_text(p, msg)};
    callback(p, "warning", 1, args);
}

// As with ripper_warnS, format and argument travel separately; only the callback's name differs.
void ripper_warningS(parser_params *p, const char *fmt, const char *arg) {
    VALUE args[] = {callback_text(p, fmt), callback_text(p, arg)};
    callback(p, "warning", 2, args);
}
