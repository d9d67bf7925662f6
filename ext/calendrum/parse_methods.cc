// The class-level parse methods: the underscore forms give the fragment
// hash, the plain forms a date made from it.
#include <iterator>

#include "parse_support.h"

namespace calendrum {

namespace {

void check_ascii_compatible(VALUE str, const char *what) {
    if (!kx_enc_asciicompat(kx_enc_get(str)))
        kx_raise(kx_eArgError, "%s should have ASCII compatible encoding", what);
}

// A found text takes the encoding and the marks of the text it came from.
void adopt_text(VALUE hash, const char *key, VALUE source) {
    VALUE s = ref(hash, key);
    if (NIL_P(s)) return;
    kx_enc_copy(s, source);
    OBJ_INFECT(s, source);
    set(hash, key, s);
}

VALUE strptime_frags(int argc, const VALUE *argv, const char *default_format) {
    VALUE str, fmt;
    kx_scan_args(argc, argv, "11", &str, &fmt);
    kx_string_value(&str);
    check_ascii_compatible(str, "string");
    if (NIL_P(fmt)) {
        fmt = kx_str_new_cstr(default_format);
    } else {
        kx_string_value(&fmt);
        check_ascii_compatible(fmt, "format");
    }
    VALUE hash = date__strptime(KSTRING_PTR(str), (size_t)KSTRING_LEN(str), KSTRING_PTR(fmt),
                                (size_t)KSTRING_LEN(fmt), kx_hash_new());
    if (NIL_P(hash)) return Qnil;
    adopt_text(hash, "zone", str);
    adopt_text(hash, "leftover", str);
    return hash;
}

VALUE date_s__strptime(int argc, const VALUE *argv, VALUE) { return strptime_frags(argc, argv, "%F"); }
VALUE datetime_s__strptime(int argc, const VALUE *argv, VALUE) { return strptime_frags(argc, argv, "%FT%T%z"); }

VALUE date_s__parse(int argc, const VALUE *argv, VALUE) {
    VALUE str, comp;
    kx_scan_args(argc, argv, "11", &str, &comp);
    if (argc < 2) comp = Qtrue;
    kx_string_value(&str);
    check_ascii_compatible(str, "string");
    VALUE hash = date__parse(str, comp);
    adopt_text(hash, "zone", str);
    return hash;
}

VALUE date_s__iso8601(VALUE, VALUE str) { return date__iso8601(str); }
VALUE date_s__rfc3339(VALUE, VALUE str) { return date__rfc3339(str); }
VALUE date_s__xmlschema(VALUE, VALUE str) { return date__xmlschema(str); }
VALUE date_s__rfc2822(VALUE, VALUE str) { return date__rfc2822(str); }
VALUE date_s__httpdate(VALUE, VALUE str) { return date__httpdate(str); }
VALUE date_s__jisx0301(VALUE, VALUE str) { return date__jisx0301(str); }

const kx_method_def date_parse_methods[] = {
    {"_strptime", KX_METHOD_FUNC(date_s__strptime), -1},
    {"_parse", KX_METHOD_FUNC(date_s__parse), -1},
    {"_iso8601", KX_METHOD_FUNC(date_s__iso8601), 1},
    {"_rfc3339", KX_METHOD_FUNC(date_s__rfc3339), 1},
    {"_xmlschema", KX_METHOD_FUNC(date_s__xmlschema), 1},
    {"_rfc2822", KX_METHOD_FUNC(date_s__rfc2822), 1},
    {"_rfc822", KX_METHOD_FUNC(date_s__rfc2822), 1},
    {"_httpdate", KX_METHOD_FUNC(date_s__httpdate), 1},
    {"_jisx0301", KX_METHOD_FUNC(date_s__jisx0301), 1},
};

const kx_method_def datetime_parse_methods[] = {
    {"_strptime", KX_METHOD_FUNC(datetime_s__strptime), -1},
};

}  // namespace

void define_parse_methods(void) {
    kx_define_singleton_methods(cDate, date_parse_methods, std::size(date_parse_methods));
    kx_define_singleton_methods(cDateTime, datetime_parse_methods, std::size(datetime_parse_methods));
}

}  // namespace calendrum
