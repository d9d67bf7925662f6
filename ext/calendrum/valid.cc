// Validity of dates whose year is an Integer of any size, offset arguments,
// kind tests and the validity class methods of Date.
#include <cmath>
#include <iterator>

#include "calendrum.h"

namespace calendrum {

bool k_date_p(VALUE x) { return KTEST(kx_obj_is_kind_of(x, cDate)); }
bool k_numeric_p(VALUE x) { return KTEST(kx_obj_is_kind_of(x, kx_cNumeric)); }
bool k_rational_p(VALUE x) { return KTEST(kx_obj_is_kind_of(x, kx_cRational)); }

namespace {

// Runs a machine-integer test either on the real year under the real reform
// day (years 1582 to 1930) or on the year within its period under the
// proleptic calendar of its style.
template <typename Test>
int valid_split_p(VALUE y, double sg, VALUE *nth, int *ry, int *rjd, Test test) {
    double style = guess_style(y, sg);
    if (style == 0) {
        int iy = FIX2INT(y);
        if (!test(iy, sg)) return 0;
        decode_jd(INT2FIX(*rjd), nth, rjd);
        *ry = iy;
        return 1;
    }
    decode_year(y, style, nth, ry);
    return test(*ry, style);
}

// Civil validity of a year within its period under a proleptic style.
int valid_proleptic_civil_p(int y, int m, int d, double style, int *rm, int *rd, int *rjd, int *ns) {
    int ok = style < 0 ? c_valid_gregorian_p(y, m, d, rm, rd) : c_valid_julian_p(y, m, d, rm, rd);
    if (ok) c_civil_to_jd(y, *rm, *rd, style, rjd, ns);
    return ok;
}

// The years of the first period, each its own year within it (the period
// is 0), the common case.
constexpr int FIRST_PERIOD_YEARS[2] = {-4712, -4712 + PERIOD_JULIAN_YEARS - 1};

// Civil validity of a year of the first period.  Under the reform day
// itself (years 1582 to 1930) the day number is that of the first period
// too: it lies between the earliest and latest reform days.
int valid_first_period_civil_p(int y, int m, int d, double sg, int *rm, int *rd, int *rjd, int *ns) {
    double style = style_of_year(y, sg);
    if (style == 0) return c_valid_civil_p(y, m, d, sg, rm, rd, rjd, ns);
    return valid_proleptic_civil_p(y, m, d, style, rm, rd, rjd, ns);
}

}  // namespace

int valid_civil_p(VALUE y, int m, int d, double sg, VALUE *nth, int *ry, int *rm, int *rd, int *rjd, int *ns) {
    if (FIXNUM_P(y) && FIX2LONG(y) >= FIRST_PERIOD_YEARS[0] && FIX2LONG(y) <= FIRST_PERIOD_YEARS[1]) {
        *nth = INT2FIX(0);
        *ry = FIX2INT(y);
        return valid_first_period_civil_p(*ry, m, d, sg, rm, rd, rjd, ns);
    }
    double style = guess_style(y, sg);
    if (style == 0) {
        return valid_split_p(y, sg, nth, ry, rjd, [&](int iy, double s) {
            return c_valid_civil_p(iy, m, d, s, rm, rd, rjd, ns);
        });
    }
    decode_year(y, style, nth, ry);
    return valid_proleptic_civil_p(*ry, m, d, style, rm, rd, rjd, ns);
}

int valid_ordinal_p(VALUE y, int d, double sg, VALUE *nth, int *ry, int *rd, int *rjd, int *ns) {
    return valid_split_p(y, sg, nth, ry, rjd,
                         [&](int iy, double s) { return c_valid_ordinal_p(iy, d, s, rd, rjd, ns); });
}

int valid_commercial_p(VALUE y, int w, int d, double sg, VALUE *nth, int *ry, int *rw, int *rd, int *rjd,
                       int *ns) {
    return valid_split_p(y, sg, nth, ry, rjd,
                         [&](int iy, double s) { return c_valid_commercial_p(iy, w, d, s, rw, rd, rjd, ns); });
}

int valid_weeknum_p(VALUE y, int w, int d, int f, double sg, VALUE *nth, int *ry, int *rw, int *rd, int *rjd,
                    int *ns) {
    return valid_split_p(y, sg, nth, ry, rjd,
                         [&](int iy, double s) { return c_valid_weeknum_p(iy, w, d, f, s, rw, rd, rjd, ns); });
}

int valid_gregorian_p(VALUE y, int m, int d, VALUE *nth, int *ry, int *rm, int *rd) {
    decode_year(y, -1.0, nth, ry);
    return c_valid_gregorian_p(*ry, m, d, rm, rd);
}

namespace {

constexpr int MAX_OFFSET = DAY_IN_SECONDS;

bool small_offset(VALUE s, int *rof) {
    if (!FIXNUM_P(s)) return false;
    long n = FIX2LONG(s);
    if (n < -MAX_OFFSET || n > MAX_OFFSET) return false;
    *rof = (int)n;
    return true;
}

int rational_offset(VALUE vof, int *rof) {
    VALUE s = day_to_sec(vof);
    if (!KX_TYPE_P(s, T_RATIONAL)) return small_offset(s, rof);
    if (FIXNUM_P(KRATIONAL(s)->num) && KRATIONAL(s)->den == INT2FIX(1)) return small_offset(KRATIONAL(s)->num, rof);
    VALUE x = kx_funcall(s, kx_intern("round"), 0);
    if (!f_eqeq_p(x, s)) kx_warning("fraction of offset is ignored");
    return small_offset(x, rof);
}

int integer_offset(VALUE vof, int *rof) {
    if (!FIXNUM_P(vof)) return 0;
    long n = FIX2LONG(vof);
    if (n < -1 || n > 1) return 0;
    *rof = (int)n * DAY_IN_SECONDS;
    return 1;
}

}  // namespace

int offset_to_sec(VALUE vof, int *rof) {
    if (FIXNUM_P(vof)) return integer_offset(vof, rof);
    if (KX_TYPE_P(vof, T_FLOAT)) {
        double s = KFLOAT_VALUE(vof) * DAY_IN_SECONDS;
        if (std::isnan(s) || s < -MAX_OFFSET || s > MAX_OFFSET) return 0;
        int r = (int)std::round(s);
        if (r != s) kx_warning("fraction of offset is ignored");
        *rof = r;
        return 1;
    }
    if (KX_TYPE_P(vof, T_STRING)) return small_offset(date_zone_to_diff(vof), rof);
    if (KX_TYPE_P(vof, T_RATIONAL)) return rational_offset(vof, rof);
    if (!k_numeric_p(vof)) kx_raise(kx_eTypeError, "expected numeric");
    VALUE r = kx_funcall(vof, kx_intern("to_r"), 0);
    if (KX_TYPE_P(r, T_RATIONAL)) return rational_offset(r, rof);
    return integer_offset(r, rof);
}

// A year is an Integer; a whole Float or Rational stands for its Integer,
// and a fractional one names no year (false).  Other objects raise the
// interpreter's conversion error.
bool year_value(VALUE y, VALUE *ry) {
    if (integer_p(y)) {
        *ry = y;
        return true;
    }
    if (!k_numeric_p(y)) {
        *ry = kx_to_int(y);
        return true;
    }
    if (!wholenum_p(y)) return false;
    *ry = to_integer(y);
    return true;
}

double start_value(VALUE vsg, double fallback) {
    double sg = FIXNUM_P(vsg) ? static_cast<double>(FIX2LONG(vsg)) : kx_num2dbl(vsg);
    if (c_valid_start_p(sg)) return sg;
    kx_warning("invalid start is ignored");
    return fallback;
}

namespace {

// The class predicates fall back to 0.0: years from 1582 on are Gregorian.
double predicate_start(int argc, const VALUE *argv, int index) {
    return argc > index ? start_value(argv[index], 0.0) : ITALY;
}

VALUE date_s_valid_jd_p(int argc, const VALUE *argv, VALUE) {
    VALUE vjd, vsg;
    kx_scan_args(argc, argv, "11", &vjd, &vsg);
    predicate_start(argc, argv, 1);
    return NIL_P(vjd) ? Qfalse : Qtrue;
}

VALUE date_s_valid_ordinal_p(int argc, const VALUE *argv, VALUE) {
    VALUE vy, vd, vsg;
    kx_scan_args(argc, argv, "21", &vy, &vd, &vsg);
    double sg = predicate_start(argc, argv, 2);
    int d = NUM2INT(vd);
    VALUE y, nth;
    int ry, rd, rjd, ns;
    if (!year_value(vy, &y)) return Qfalse;
    return valid_ordinal_p(y, d, sg, &nth, &ry, &rd, &rjd, &ns) ? Qtrue : Qfalse;
}

VALUE date_s_valid_civil_p(int argc, const VALUE *argv, VALUE) {
    VALUE vy, vm, vd, vsg;
    kx_scan_args(argc, argv, "31", &vy, &vm, &vd, &vsg);
    double sg = predicate_start(argc, argv, 3);
    int m = NUM2INT(vm), d = NUM2INT(vd);
    VALUE y, nth;
    int ry, rm, rd, rjd, ns;
    if (!year_value(vy, &y)) return Qfalse;
    if (guess_style(y, sg) < 0) return valid_gregorian_p(y, m, d, &nth, &ry, &rm, &rd) ? Qtrue : Qfalse;
    return valid_civil_p(y, m, d, sg, &nth, &ry, &rm, &rd, &rjd, &ns) ? Qtrue : Qfalse;
}

VALUE date_s_valid_commercial_p(int argc, const VALUE *argv, VALUE) {
    VALUE vy, vw, vd, vsg;
    kx_scan_args(argc, argv, "31", &vy, &vw, &vd, &vsg);
    double sg = predicate_start(argc, argv, 3);
    int w = NUM2INT(vw), d = NUM2INT(vd);
    VALUE y, nth;
    int ry, rw, rd, rjd, ns;
    if (!year_value(vy, &y)) return Qfalse;
    return valid_commercial_p(y, w, d, sg, &nth, &ry, &rw, &rd, &rjd, &ns) ? Qtrue : Qfalse;
}

VALUE leap_by(VALUE vy, double style, int (*rule)(int)) {
    VALUE y, nth;
    int ry;
    if (!year_value(vy, &y)) return Qfalse;
    decode_year(y, style, &nth, &ry);
    return rule(ry) ? Qtrue : Qfalse;
}

VALUE date_s_julian_leap_p(VALUE, VALUE y) { return leap_by(y, 1.0, c_julian_leap_p); }
VALUE date_s_gregorian_leap_p(VALUE, VALUE y) { return leap_by(y, -1.0, c_gregorian_leap_p); }

const kx_method_def validity_methods[] = {
    {"valid_jd?", KX_METHOD_FUNC(date_s_valid_jd_p), -1},
    {"valid_ordinal?", KX_METHOD_FUNC(date_s_valid_ordinal_p), -1},
    {"valid_civil?", KX_METHOD_FUNC(date_s_valid_civil_p), -1},
    {"valid_date?", KX_METHOD_FUNC(date_s_valid_civil_p), -1},
    {"valid_commercial?", KX_METHOD_FUNC(date_s_valid_commercial_p), -1},
    {"julian_leap?", KX_METHOD_FUNC(date_s_julian_leap_p), 1},
    {"gregorian_leap?", KX_METHOD_FUNC(date_s_gregorian_leap_p), 1},
    {"leap?", KX_METHOD_FUNC(date_s_gregorian_leap_p), 1},
};

}  // namespace

void define_validity(VALUE klass) {
    kx_define_singleton_methods(klass, validity_methods, std::size(validity_methods));
}

}  // namespace calendrum
