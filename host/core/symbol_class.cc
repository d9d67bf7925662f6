// The Symbol class: a Symbol's name as text, its literal form, comparison
// and conversion to a Proc that sends the name to its first argument.
#include <cstring>

#include "string/string_internal.h"

namespace {

// These names are matched whole, before the other rules in plain_symbol_name, because none of them
// would pass as an identifier.
constexpr std::string_view kOperators[] = {"+",  "-",  "*",   "/",  "%",  "**", "==", "===", "!=", "=~",
                                           "!~", "!",  "<",   "<=", ">",  ">=", "<=>", "<<", ">>", "&",
                                           "|",  "^",  "~",   "+@", "-@", "[]", "[]=", "`"};

// Bytes from 0x80 up are accepted without decoding, so names with multi-byte characters can be
// written without quotes.
bool ident_start(unsigned char c) { return c == '_' || kx_isalpha(c) || c >= 0x80; }
bool ident_char(unsigned char c) { return ident_start(c) || kx_isdigit(c); }

bool is_ident(std::string_view s) {
    if (s.empty() || !ident_start((unsigned char)s[0])) return false;
    for (unsigned char c : s)
        if (!ident_char(c)) return false;
    return true;
}

// Expects s to start with a dollar sign. It accepts one punctuation character ("$~"), a dash and
// one character ("$-w"), digits only ("$12") or an identifier.
bool is_global_name(std::string_view s) {
    if (s.size() == 2 && strchr("~*$?!@/\\;,.=:<>\"&`'+0_", s[1])) return true;
    if (s.size() == 3 && s[1] == '-' && ident_char((unsigned char)s[2])) return true;
    // Starts false for a lone "$", which is then rejected because the rest is empty. For "$1a" the
    // loop clears it at the letter, and "1a" fails as an identifier.
    bool digits = s.size() > 1;
    for (size_t i = 1; i < s.size(); ++i) digits = digits && kx_isdigit((unsigned char)s[i]);
    return digits || is_ident(s.substr(1));
}

// The name reads as a Symbol literal without quotes.
bool plain_symbol_name(std::string_view s) {
    for (std::string_view op : kOperators)
        if (s == op) return true;
    // Must be tried before the single "@": "@@x" also starts with "@", and the remaining "@x"
    // would be rejected.
    if (s.starts_with("@@")) return is_ident(s.substr(2));
    if (s.starts_with("@")) return is_ident(s.substr(1));
    if (s.starts_with("$")) return is_global_name(s);
    // One trailing mark is dropped, so "name=" is judged as "name", while "a?=" leaves "a?" and is
    // quoted. The empty test protects back().
    if (!s.empty() && strchr("?!=", s.back())) s.remove_suffix(1);
    return is_ident(s);
}

VALUE sym_name(VALUE sym) { return kx_sym_to_s(sym); }

VALUE sym_to_s(VALUE self) { return sym_name(self); }
VALUE sym_to_sym(VALUE self) { return self; }

VALUE sym_inspect(VALUE self) {
    VALUE name = sym_name(self);
    std::string out = ":";
    kx_encoding *enc = kx::str_encoding(name);
    if (plain_symbol_name(kx::str_view(name)))
        out += kx::str_view(name);
    else
        kx::append_inspected(out, kx::str_view(name), enc, false);
    return kx::str_alloc_with(kx_cString, out.data(), (long)out.size(), kx::str_encidx(name));
}

VALUE sym_equal(VALUE self, VALUE other) { return self == other ? Qtrue : Qfalse; }

VALUE sym_cmp(VALUE self, VALUE other) {
    // A value that is not a Symbol gives nil instead of an error.
    if (!SYMBOL_P(other)) return Qnil;
    return INT2FIX(kx_str_cmp(sym_name(self), sym_name(other)));
}

VALUE sym_length(VALUE self) { return kx_str_length(sym_name(self)); }

VALUE sym_hash(VALUE self) {
    VALUE word = self;
    // The hash is taken from the symbol's word, not its text. The shift by one leaves room for the
    // fixnum tag.
    return LONG2FIX((SIGNED_VALUE)kx_memhash(&word, sizeof word) >> 1);
}

// The second parameter is the symbol given to kx_proc_new. For :+ called with 5 and 3, the
// receiver is 5 and 3 is the only argument.
VALUE sym_proc_call(VALUE, VALUE sym, int argc, const VALUE *argv, VALUE) {
    if (argc < 1) kx_raise(kx_eArgError, "no receiver given");
    return kx_funcall3(argv[0], SYM2ID(sym), argc - 1, argv + 1);
}

VALUE sym_to_proc(VALUE self) { return kx_proc_new(sym_proc_call, self); }

}  // namespace

namespace kx {

void init_symbol_class() {
    kx_cSymbol = kx_define_class("Symbol", kx_cObject);
    VALUE c = kx_cSymbol;
    // With no allocator and no "new", Ruby-level code cannot build a Symbol through the class;
    // kx_obj_alloc raises for it.
    kx_undef_alloc_func(c);
    kx_undef_method(kx_singleton_class(c), "new");
    static const kx_method_def symbol_methods[] = {
        {"to_s", KX_METHOD_FUNC(sym_to_s), 0},
        {"id2name", KX_METHOD_FUNC(sym_to_s), 0},
        {"to_sym", KX_METHOD_FUNC(sym_to_sym), 0},
        {"inspect", KX_METHOD_FUNC(sym_inspect), 0},
        {"to_proc", KX_METHOD_FUNC(sym_to_proc), 0},
        {"==", KX_METHOD_FUNC(sym_equal), 1},
        {"<=>", KX_METHOD_FUNC(sym_cmp), 1},
        {"size", KX_METHOD_FUNC(sym_length), 0},
        {"length", KX_METHOD_FUNC(sym_length), 0},
        {"hash", KX_METHOD_FUNC(sym_hash), 0},
    };
    kx_define_methods(c, symbol_methods, std::size(symbol_methods));
}

}  // namespace kx
