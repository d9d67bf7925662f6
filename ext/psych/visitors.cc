// The private helpers the visitors of the YAML library call: exceptions made
// without their initialiser, classes by path, and hidden instance variables.
#include <iterator>

#include "psych.h"

namespace {

// An instance of klass whose hidden message slot holds message; initialize
// does not run, so any class's exceptions can be rebuilt from a document.
VALUE build_exception(VALUE, VALUE klass, VALUE message) {
    VALUE exception = kx_obj_alloc(klass);
    kx_iv_set(exception, "mesg", message);
    return exception;
}

VALUE path2class(VALUE, VALUE path) { return kx_path_to_class(path); }

// Reads the slot called name, which may lack the at-sign of a script-visible one.
VALUE private_iv_get(VALUE, VALUE target, VALUE name) {
    StringValue(name);
    return kx_attr_get(target, kx_intern_str(name));
}

// Psych::Visitors::NAME < Psych::Visitors::Visitor.
VALUE visitor_class(const char *name) {
    VALUE psych = kx_define_module("Psych");
    VALUE visitors = kx_define_module_under(psych, "Visitors");
    VALUE visitor = kx_define_class_under(visitors, "Visitor", kx_cObject);
    return kx_define_class_under(visitors, name, visitor);
}

}  // namespace

void Init_psych_to_kestrin(void) {
    static const kx_method_def methods[] = {
        {"build_exception", KX_METHOD_FUNC(build_exception), 2},
        {"path2class", KX_METHOD_FUNC(path2class), 1},
    };
    kx_define_private_methods(visitor_class("ToKestrin"), methods, std::size(methods));
}

void Init_psych_yaml_tree(void) {
    static const kx_method_def methods[] = {
        {"private_iv_get", KX_METHOD_FUNC(private_iv_get), 2},
    };
    kx_define_private_methods(visitor_class("YAMLTree"), methods, std::size(methods));
}
