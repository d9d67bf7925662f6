// calendrum: the module's values, the Date class, its constants and the
// registration of its methods.
#include <iterator>
#include <limits>

#include "calendrum.h"

namespace calendrum {

// Sets up the extension when it is loaded. Init_calendrum fills the shared operator ids and
// numbers, defines Date with its name and reform-day constants, then hands the class to the other
// sources to add their methods. The object globals here hold nil until that has run, so code that
// uses them has to come after it.
VALUE cDate = Qnil;
ID id_cmp, id_le_p, id_ge_p, id_eqeq_p;
VALUE half_days_in_day = Qnil;
VALUE day_in_nanoseconds = Qnil;
const double positive_inf = std::numeric_limits<double>::infinity();
const double negative_inf = -std::numeric_limits<double>::infinity();

namespace {

// The empty first entry lets a month number from 1 to 12 serve as the index; scripts see nil
// there.
const char *const monthnames[] = {nullptr, "January", "February", "March", "April", "May", "June", "July",
                                  "August", "September", "October", "November", "December"};
const char *const abbr_monthnames[] = {nullptr, "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first to match c_jd_to_wday, which gives 0 for it.
const char *const daynames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char *const abbr_daynames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

template <size_t N>
VALUE frozen_names(const char *const (&names)[N]) {
    VALUE ary = kx_ary_new_capa((long)N);
    for (const char *name : names)
        kx_ary_push(ary, name ? kx_obj_freeze(kx_usascii_str_new_cstr(name)) : Qnil);
    return kx_obj_freeze(ary);
}

ID intern_operator(const char *name) { return kx_intern2(name, (long)std::char_traits<char>::length(name)); }

}  // namespace

}  // namespace calendrum

extern "C" KX_EXPORT void Init_calendrum(void) {
    using namespace calendrum;
    id_cmp = intern_operator("<=>");
    id_le_p = intern_operator("<=");
    id_ge_p = intern_operator(">=");
    id_eqeq_p = intern_operator("==");

    half_days_in_day = kx_rational_new(INT2FIX(1), INT2FIX(2));
    // 86400 seconds of 10^9 nanoseconds each; the long long conversion keeps the value whole where
    // long has 32 bits.
    day_in_nanoseconds = kx_ll2inum(86400000000000LL);
    // The collector has to be told of objects that only a C++ global holds.
    kx_gc_register_mark_object(half_days_in_day);
    kx_gc_register_mark_object(day_in_nanoseconds);

    cDate = kx_define_class("Date", kx_cObject);
    kx_gc_register_mark_object(cDate);
    kx_include_module(cDate, kx_mComparable);

    kx_define_const(cDate, "MONTHNAMES", frozen_names(monthnames));
    kx_define_const(cDate, "ABBR_MONTHNAMES", frozen_names(abbr_monthnames));
    kx_define_const(cDate, "DAYNAMES", frozen_names(daynames));
    kx_define_const(cDate, "ABBR_DAYNAMES", frozen_names(abbr_daynames));
    kx_define_const(cDate, "ITALY", INT2FIX((int)ITALY));
    kx_define_const(cDate, "ENGLAND", INT2FIX((int)ENGLAND));
    // Every finite day number is below positive infinity and so counts as Julian; negative
    // infinity makes every one Gregorian.
    kx_define_const(cDate, "JULIAN", DBL2NUM(positive_inf));
    kx_define_const(cDate, "GREGORIAN", DBL2NUM(negative_inf));

    define_validity(cDate);
    define_constructors(cDate);
    define_readers(cDate);
    define_comparison(cDate);
    define_moves(cDate);
    define_iteration(cDate);
    define_date_formats(cDate);
    define_marshal(cDate);
    define_datetime();
    define_conversions();
    define_parse_methods();
}
