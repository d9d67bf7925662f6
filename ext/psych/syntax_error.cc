// "psych/syntax_error": the exception the YAML parser raises for malformed
// input, and the record of an input position it reports through #mark.
#include <iterator>
#include <string>

#include "kestrin.h"

namespace {

// The attributes, in the order of SyntaxError.new's arguments.
const char *const kAttributes[] = {"file", "line", "column", "offset", "problem", "context"};

VALUE text_of(VALUE v) { return kx_obj_as_string(v); }

// "(FILE): PROBLEM CONTEXT at line L column C", leaving out what is nil.
VALUE syntax_error_initialize(VALUE self, VALUE file, VALUE line, VALUE column, VALUE offset, VALUE problem,
                              VALUE context) {
    const VALUE values[] = {file, line, column, offset, problem, context};
    for (size_t i = 0; i < std::size(kAttributes); i++)
        kx_iv_set(self, (std::string("@") + kAttributes[i]).c_str(), values[i]);
    VALUE message = kx_str_new_cstr("(");
    kx_str_append(message, NIL_P(file) ? kx_str_new_cstr("<unknown>") : text_of(file));
    kx_str_cat_cstr(message, "):");
    for (VALUE part : {problem, context}) {
        if (NIL_P(part)) continue;
        kx_str_cat_cstr(message, " ");
        kx_str_append(message, text_of(part));
    }
    kx_str_cat_cstr(message, " at line ");
    kx_str_append(message, text_of(line));
    kx_str_cat_cstr(message, " column ");
    kx_str_append(message, text_of(column));
    return kx_call_super(1, &message);
}

}  // namespace

extern "C" KX_EXPORT void Init_syntax_error(void) {
    VALUE psych = kx_define_module("Psych");
    VALUE base = kx_define_class_under(psych, "Exception", kx_eRuntimeError);
    VALUE syntax_error = kx_define_class_under(psych, "SyntaxError", base);
    kx_define_method(syntax_error, "initialize", KX_METHOD_FUNC(syntax_error_initialize), 6);
    for (const char *name : kAttributes) kx_define_attr(syntax_error, name, 1, 0);
    VALUE parser = kx_define_class_under(psych, "Parser", kx_cObject);
    if (!kx_const_defined_at(parser, kx_intern("Mark")))
        kx_const_set(parser, kx_intern("Mark"), kx_struct_define(nullptr, "index", "line", "column", nullptr));
}
