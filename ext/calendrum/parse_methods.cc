// The class-level parse methods: the underscore forms give the fragment
// hash, the plain forms a date made from it.
#include <iterator>

#include "parse_support.h"

namespace calendrum {

namespace {

// The parsers compare single bytes with ASCII characters, so text in an encoding such as UTF-16,
// where a digit takes two bytes, is refused here before any parser sees it. The caller must
// convert the value to a string first, as what only fills the error message.
void check_ascii_compatible(VALUE str, const char *what) {
    if (!kx_enc_asciicompat(kx_enc_get(str)))
        kx_raise(kx_eArgError, "%s should have ASCII compatible encoding", what);
}

// A found text takes the encoding and the marks of the text it came from.
void adopt_text(VALUE hash, const char *key, VALUE source) {
    VALUE s = ref(hash, key);
    // Nil stands for a key the parser did not set, and such a hash is left as it was.
    if (NIL_P(s)) return;
    kx_enc_copy(s, source);
    OBJ_INFECT(s, source);
    set(hash, key, s);
}

// Shared by both _strptime forms and by s_strptime, which always hands over two arguments. A nil
// format, whether left out or passed as nil, becomes default_format, so callers need not replace
// nil themselves.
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
    // Pointers go with explicit lengths, so a zero byte inside the text or the format does not end
    // it early.
    VALUE hash = date__strptime(KSTRING_PTR(str), (size_t)KSTRING_LEN(str), KSTRING_PTR(fmt),
                                (size_t)KSTRING_LEN(fmt), kx_hash_new());
    // Nil means the text did not fit the format. It must leave before adopt_text, which reads from
    // the hash, and s_strptime passes it on to the constructor.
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
    // The count is tested, not nil, so a missing argument turns completion on while an explicit
    // nil or false reaches date__parse unchanged.
    if (argc < 2) comp = Qtrue;
    kx_string_value(&str);
    check_ascii_compatible(str, "string");
    VALUE hash = date__parse(str, comp);
    adopt_text(hash, "zone", str);
    return hash;
}

// This and the next five drop the receiver and hand str over unconverted. The parsers convert it
// themselves and give the zone its encoding, so adopt_text is not needed here.
VALUE date_s__iso8601(VALUE, VALUE str) { return date__iso8601(str); }
VALUE date_s__rfc3339(VALUE, VALUE str) { return date__rfc3339(str); }
VALUE date_s__xmlschema(VALUE, VALUE str) { return date__xmlschema(str); }
VALUE date_s__rfc2822(VALUE, VALUE str) { return date__rfc2822(str); }
VALUE date_s__httpdate(VALUE, VALUE str) { return date__httpdate(str); }
VALUE date_s__jisx0301(VALUE, VALUE str) { return date__jisx0301(str); }

// The common signature of the Date and DateTime constructors, which lets one template serve both
// classes. The start travels as an unconverted VALUE.
typedef VALUE (*FragsConstructor)(VALUE klass, VALUE hash, VALUE vsg);
typedef VALUE (*StrictParser)(VALUE str);

// An explicit nil is passed on as given; only an argument beyond argc is replaced by ITALY. The
// index is 2 after text and format or completion, and 1 where the text is the only argument before
// it.
VALUE default_start(int argc, const VALUE *argv, int index) {
    return argc > index ? argv[index] : INT2FIX((int)ITALY);
}

template <const char *default_text, const char *default_format, FragsConstructor make>
VALUE s_strptime(int argc, const VALUE *argv, VALUE klass) {
    VALUE str, fmt, sg;
    kx_scan_args(argc, argv, "03", &str, &fmt, &sg);
    // The defaults depend on argc, so an explicit nil text is not replaced by default_text. A nil
    // format is still replaced later, inside strptime_frags.
    VALUE args[2] = {argc > 0 ? str : kx_str_new_cstr(default_text), argc > 1 ? fmt : kx_str_new_cstr(default_format)};
    return make(klass, strptime_frags(2, args, default_format), default_start(argc, argv, 2));
}

template <const char *default_text, FragsConstructor make>
VALUE s_parse(int argc, const VALUE *argv, VALUE klass) {
    VALUE str, comp, sg;
    kx_scan_args(argc, argv, "03", &str, &comp, &sg);
    // Filling both places keeps date_s__parse from applying its own default: the completion flag
    // here is either the caller's value or true.
    VALUE args[2] = {argc > 0 ? str : kx_str_new_cstr(default_text), argc > 1 ? comp : Qtrue};
    return make(klass, date_s__parse(2, args, klass), default_start(argc, argv, 2));
}

template <StrictParser parse, const char *default_text, FragsConstructor make>
VALUE s_strict(int argc, const VALUE *argv, VALUE klass) {
    VALUE str, sg;
    kx_scan_args(argc, argv, "02", &str, &sg);
    // With no arguments the default text goes through the same parser as a caller's text would, so
    // it must be in a form that parser accepts.
    return make(klass, parse(argc > 0 ? str : kx_str_new_cstr(default_text)), default_start(argc, argv, 1));
}

// These are named arrays because a string literal cannot be a template argument. Each default fits
// its parser: rfc3339 takes datetime_text even for Date, since its pattern demands a time and a
// zone, and the mail and HTTP patterns allow a minus sign for the year -4712.
constexpr char date_text[] = "-4712-01-01";
constexpr char datetime_text[] = "-4712-01-01T00:00:00+00:00";
constexpr char mail_text[] = "Mon, 1 Jan -4712 00:00:00 +0000";
constexpr char http_text[] = "Mon, 01 Jan -4712 00:00:00 GMT";
constexpr char date_format[] = "%F";
constexpr char datetime_format[] = "%FT%T%z";

// The start argument at index, read once the text is known to be one the
// direct reading takes.
double start_at(int argc, const VALUE *argv, int index) {
    return argc > index ? start_value(argv[index], ITALY) : ITALY;
}

// Date.parse: a date of a shape the parser reads directly needs only its
// civil fragments, not the hash of them all.
VALUE date_s_parse(int argc, const VALUE *argv, VALUE klass) {
    CommonShape shape;
    // No arguments, too many, or a first argument that is not a string all go to s_parse, which
    // fills defaults, checks the count and converts. The completion argument is not read on the
    // direct path, since each shape scanned has a four-digit year. A time, zone or weekday in the
    // text is dropped, as only year, month and day are passed on.
    if (argc >= 1 && argc <= 3 && KX_TYPE_P(argv[0], T_STRING) && kx_enc_asciicompat(kx_enc_get(argv[0])) &&
        scan_common_shape(argv[0], &shape))
        return d_new_by_civil_frags(klass, part_int(shape.year), common_shape_month(shape), part_int(shape.mday),
                                    start_at(argc, argv, 2));
    return s_parse<date_text, d_new_by_frags>(argc, argv, klass);
}

// Date.iso8601 and DateTime.iso8601 of a shape read directly: the date
// from its civil fragments, without the hash.
template <const char *default_text, FragsConstructor make>
VALUE s_iso8601(int argc, const VALUE *argv, VALUE klass) {
    Iso8601Shape shape;
    // Without arguments the default text is needed, and s_strict supplies it; it also takes wrong
    // counts, values that are not strings and texts of other shapes.
    if (argc < 1 || argc > 2 || !KX_TYPE_P(argv[0], T_STRING) || !scan_iso8601_shape(argv[0], &shape))
        return s_strict<date__iso8601, default_text, make>(argc, argv, klass);
    const CivilFrags &f = shape.f;
    // The constructor given as template argument tells the two classes apart, and a Date ignores
    // the time fields. The scan checks digits, not ranges, so month 13 gets this far and is left
    // to the constructor.
    if (make == d_new_by_frags) return d_new_by_civil_frags(klass, f.year, f.mon, f.mday, start_at(argc, argv, 1));
    return dt_new_by_civil_frags(klass, f, start_at(argc, argv, 1));
}

// Count -1 goes with functions taking argc and argv, and 1 with those taking the receiver and one
// text; a mismatch would call a function with the wrong arguments. The inner parentheses keep the
// commas of template arguments from splitting the macro's argument.
const kx_method_def date_parse_methods[] = {
    {"strptime", KX_METHOD_FUNC((s_strptime<date_text, date_format, d_new_by_frags>)), -1},
    {"parse", KX_METHOD_FUNC(date_s_parse), -1},
    {"iso8601", KX_METHOD_FUNC((s_iso8601<date_text, d_new_by_frags>)), -1},
    {"rfc3339", KX_METHOD_FUNC((s_strict<date__rfc3339, datetime_text, d_new_by_frags>)), -1},
    {"xmlschema", KX_METHOD_FUNC((s_strict<date__xmlschema, date_text, d_new_by_frags>)), -1},
    {"rfc2822", KX_METHOD_FUNC((s_strict<date__rfc2822, mail_text, d_new_by_frags>)), -1},
    {"rfc822", KX_METHOD_FUNC((s_strict<date__rfc2822, mail_text, d_new_by_frags>)), -1},
    {"httpdate", KX_METHOD_FUNC((s_strict<date__httpdate, http_text, d_new_by_frags>)), -1},
    {"jisx0301", KX_METHOD_FUNC((s_strict<date__jisx0301, date_text, d_new_by_frags>)), -1},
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

// Of the underscore forms only _strptime is listed, with a default format that includes time and
// zone. Here parse goes straight to s_parse, without the direct scan that Date.parse tries first.
const kx_method_def datetime_parse_methods[] = {
    {"_strptime", KX_METHOD_FUNC(datetime_s__strptime), -1},
    {"strptime", KX_METHOD_FUNC((s_strptime<datetime_text, datetime_format, dt_new_by_frags>)), -1},
    {"parse", KX_METHOD_FUNC((s_parse<datetime_text, dt_new_by_frags>)), -1},
    {"iso8601", KX_METHOD_FUNC((s_iso8601<datetime_text, dt_new_by_frags>)), -1},
    {"rfc3339", KX_METHOD_FUNC((s_strict<date__rfc3339, datetime_text, dt_new_by_frags>)), -1},
    {"xmlschema", KX_METHOD_FUNC((s_strict<date__xmlschema, datetime_text, dt_new_by_frags>)), -1},
    {"rfc2822", KX_METHOD_FUNC((s_strict<date__rfc2822, mail_text, dt_new_by_frags>)), -1},
    {"rfc822", KX_METHOD_FUNC((s_strict<date__rfc2822, mail_text, dt_new_by_frags>)), -1},
    {"httpdate", KX_METHOD_FUNC((s_strict<date__httpdate, http_text, dt_new_by_frags>)), -1},
    {"jisx0301", KX_METHOD_FUNC((s_strict<date__jisx0301, datetime_text, dt_new_by_frags>)), -1},
};

}  // namespace

// Both class objects must exist before this runs. The lengths come from the arrays, so a new row
// needs no other change.
void define_parse_methods(void) {
    kx_define_singleton_methods(cDate, date_parse_methods, std::size(date_parse_methods));
    kx_define_singleton_methods(cDateTime, datetime_parse_methods, std::size(datetime_parse_methods));
}

}  // namespace calendrum
