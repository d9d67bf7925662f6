// "json/common": what the JSON parser and generator expect of the JSON
// module: its exception classes, the non-finite Float constants, the key
// naming a class in additions, and constant lookup by path.
#include <cmath>
#include <iterator>
#include <string>

#include "kestrin.h"

namespace {

VALUE create_id_value;

VALUE json_create_id(VALUE) { return create_id_value; }

VALUE json_set_create_id(VALUE, VALUE id) {
    create_id_value = id;
    return id;
}

// "A::B::C" (an optional leading "::") resolved from Object, one constant at
// a time.
VALUE json_deep_const_get(VALUE, VALUE path) {
    std::string text(kx_string_value_ptr(&path), KSTRING_LEN(path));
    VALUE scope = kx_cObject;
    size_t start = text.compare(0, 2, "::") == 0 ? 2 : 0;
    for (;;) {
        size_t sep = text.find("::", start);
        std::string name = text.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (name.empty()) kx_raise(kx_eArgError, "can't get const %s", text.c_str());
        scope = kx_const_get(scope, kx_intern(name.c_str()));
        if (sep == std::string::npos) return scope;
        start = sep + 2;
    }
}

}  // namespace

extern "C" KX_EXPORT void Init_common(void) {
    VALUE json = kx_define_module("JSON");
    VALUE json_error = kx_define_class_under(json, "JSONError", kx_eStandardError);
    VALUE parser_error = kx_define_class_under(json, "ParserError", json_error);
    kx_define_class_under(json, "NestingError", parser_error);
    kx_define_class_under(json, "GeneratorError", json_error);
    kx_const_set(json, kx_intern("NaN"), kx_float_new(std::nan("")));
    kx_const_set(json, kx_intern("Infinity"), kx_float_new(HUGE_VAL));
    kx_const_set(json, kx_intern("MinusInfinity"), kx_float_new(-HUGE_VAL));
    create_id_value = kx_str_new_cstr("json_class");
    kx_gc_register_address(&create_id_value);
    static const kx_method_def functions[] = {
        {"create_id", KX_METHOD_FUNC(json_create_id), 0},
        {"create_id=", KX_METHOD_FUNC(json_set_create_id), 1},
        {"deep_const_get", KX_METHOD_FUNC(json_deep_const_get), 1},
    };
    kx_define_singleton_methods(json, functions, std::size(functions));
}
