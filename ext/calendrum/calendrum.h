// Shared by the calendrum sources: the date records, the module values and
// the functions each source offers the others.
#ifndef KESTRIN_EXT_CALENDRUM_H
#define KESTRIN_EXT_CALENDRUM_H

#include <cstdint>

#include "kestrin.h"

namespace calendrum {

// Module values, set once by Init_calendrum.
extern VALUE cDate;
extern VALUE cDateTime;
extern ID id_cmp, id_le_p, id_ge_p, id_eqeq_p;
extern VALUE half_days_in_day;
extern VALUE day_in_nanoseconds;
extern const double positive_inf, negative_inf;

// The first day reckoned as Gregorian, 1582-10-15; day 2299160 before it is the Julian 1582-10-04.
constexpr double ITALY = 2299161.0;
constexpr double ENGLAND = 2361222.0;
constexpr int DAY_IN_SECONDS = 86400;

// Calendar arithmetic on machine integers (jd within a period).
constexpr int PERIOD_DAYS = 213447717;
constexpr int PERIOD_JULIAN_YEARS = 584388;
constexpr int PERIOD_GREGORIAN_YEARS = 584400;

extern const int monthtab[2][13];
extern const int yeartab[2][13];

// Division rounding toward negative infinity, for b > 0.
inline int floor_div(int a, int b) { return a < 0 ? -1 - (-a - 1) / b : a / b; }
// The result lies in 0 to b - 1 for a negative a too: floor_mod(-1, 7) is 6, where % would give
// -1.
inline int floor_mod(int a, int b) { return a < 0 ? b - 1 - (-a - 1) % b : a % b; }

// *ns becomes 1 for a day on the Gregorian side of sg and 0 for a Julian one, here and in the
// other conversions that fill it.
void c_civil_to_jd(int y, int m, int d, double sg, int *rjd, int *ns);
void c_jd_to_civil(int jd, double sg, int *ry, int *rm, int *rdom);
void c_ordinal_to_jd(int y, int d, double sg, int *rjd, int *ns);
void c_jd_to_ordinal(int jd, double sg, int *ry, int *rd);
void c_commercial_to_jd(int y, int w, int d, double sg, int *rjd, int *ns);
void c_jd_to_commercial(int jd, double sg, int *ry, int *rw, int *rd);
// f is the weekday that opens a week, 0 for Sunday or 1 for Monday, and d counts from it as 0 to
// 6.
void c_weeknum_to_jd(int y, int w, int d, int f, double sg, int *rjd, int *ns);
void c_jd_to_weeknum(int jd, int f, double sg, int *ry, int *rw, int *rd);
int c_jd_to_wday(int jd);
// The find functions return 1 with the day number found, or 0 when none of the 30 days they try
// exists.
int c_find_fdoy(int y, double sg, int *rjd, int *ns);
int c_find_ldoy(int y, double sg, int *rjd, int *ns);
int c_find_ldom(int y, int m, double sg, int *rjd, int *ns);
// A remainder of zero is zero whatever the sign of y.
inline int c_julian_leap_p(int y) { return y % 4 == 0; }
inline int c_gregorian_leap_p(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
// m indexes the table unchecked, so it has to be 1 to 12 already.
inline int c_julian_last_day_of_month(int y, int m) { return monthtab[c_julian_leap_p(y)][m]; }
inline int c_gregorian_last_day_of_month(int y, int m) { return monthtab[c_gregorian_leap_p(y)][m]; }
int c_valid_julian_p(int y, int m, int d, int *rm, int *rd);
int c_valid_gregorian_p(int y, int m, int d, int *rm, int *rd);
// *rm and *rd are written only on success, but *rjd and *ns may change even for a refused date.
int c_valid_civil_p(int y, int m, int d, double sg, int *rm, int *rd, int *rjd, int *ns);
int c_valid_ordinal_p(int y, int d, double sg, int *rd, int *rjd, int *ns);
int c_valid_commercial_p(int y, int w, int d, double sg, int *rw, int *rd, int *rjd, int *ns);
int c_valid_weeknum_p(int y, int w, int d, int f, double sg, int *rw, int *rd, int *rjd, int *ns);
inline int c_valid_time_p(int h, int min, int s, int *rh, int *rmin, int *rs) {
    // Negative parts count from the end, so hour -1 is 23; the outputs are written even when the
    // time is refused.
    if (h < 0) h += 24;
    if (min < 0) min += 60;
    if (s < 0) s += 60;
    *rh = h;
    *rmin = min;
    *rs = s;
    // Hour 24 stands only as 24:00:00.
    return !(h < 0 || h > 24 || min < 0 || min > 59 || s < 0 || s > 59 || (h == 24 && (min > 0 || s > 0)));
}
int c_valid_start_p(double sg);

// Seconds into the day and day numbers between local time and UTC, for
// an offset of at most a day.
inline int df_local_to_utc(int df, int of) {
    df -= of;
    // One correction is enough because the offset is at most a day. 01:00 at nine hours east is
    // 3600 - 32400 = -28800, which becomes 57600, 16:00 UTC.
    if (df < 0) df += DAY_IN_SECONDS;
    else if (df >= DAY_IN_SECONDS) df -= DAY_IN_SECONDS;
    return df;
}
inline int df_utc_to_local(int df, int of) {
    df += of;
    if (df < 0) df += DAY_IN_SECONDS;
    else if (df >= DAY_IN_SECONDS) df -= DAY_IN_SECONDS;
    return df;
}
// Gives the day that df_local_to_utc's correction carries into. df must be the seconds before
// conversion: 3600 at nine hours east gives jd - 1, but the converted 57600 would leave jd
// unchanged.
inline int jd_local_to_utc(int jd, int df, int of) {
    df -= of;
    return df < 0 ? jd - 1 : df >= DAY_IN_SECONDS ? jd + 1 : jd;
}
inline int jd_utc_to_local(int jd, int df, int of) {
    df += of;
    return df < 0 ? jd - 1 : df >= DAY_IN_SECONDS ? jd + 1 : jd;
}
inline int time_to_df(int h, int min, int s) { return h * 3600 + min * 60 + s; }
inline void df_to_time(int df, int *h, int *min, int *s) {
    *h = df / 3600;
    df %= 3600;
    *min = df / 60;
    *s = df % 60;
}

// Numbers of any kind, small integers in machine arithmetic.
bool safe_mul_p(VALUE x, long m);
VALUE f_cmp(VALUE x, VALUE y);
bool f_lt_p(VALUE x, VALUE y);
bool f_gt_p(VALUE x, VALUE y);
bool f_le_p(VALUE x, VALUE y);
bool f_ge_p(VALUE x, VALUE y);
bool f_eqeq_p(VALUE x, VALUE y);
bool f_zero_p(VALUE x);
bool f_negative_p(VALUE x);
VALUE f_add(VALUE x, VALUE y);
VALUE f_sub(VALUE x, VALUE y);
VALUE f_mul(VALUE x, VALUE y);
VALUE f_quo(VALUE x, VALUE y);
VALUE f_idiv(VALUE x, VALUE y);
VALUE f_mod(VALUE x, VALUE y);
// A Rational of denominator 1 as its Integer; anything else as it is.
inline VALUE canon(VALUE x) {
    // Small integers are immediate values, so comparing with INT2FIX(1) directly is enough.
    if (KX_TYPE_P(x, T_RATIONAL) && KRATIONAL(x)->den == INT2FIX(1)) return KRATIONAL(x)->num;
    return x;
}
VALUE day_to_sec(VALUE d);
VALUE sec_to_ms(VALUE s);
VALUE sec_to_ns(VALUE s);
VALUE sec_to_day(VALUE s);
VALUE isec_to_day(int s);
VALUE ns_to_day(VALUE n);
VALUE ns_to_sec(VALUE n);
VALUE div_day(VALUE d, VALUE *fr);
VALUE div_df(VALUE d, VALUE *fr);
void decode_day(VALUE d, VALUE *jd, VALUE *df, VALUE *sf);
bool integer_p(VALUE x);

// Date records.
enum : unsigned {
    JD_CACHED = 0x01,
    DF_CACHED = 0x02,
    CIVIL_CACHED = 0x04,
    TIME_CACHED = 0x08,
    // Not a cache mark: it tells which member of DateData is in use.
    COMPLEX_RECORD = 0x80,
};

// From the low end, pc holds 6 bits of seconds, 6 of minutes, 5 of hours, 5 of day and 4 of month.
// These shifts and the masks in the pc_ readers have to change together.
constexpr unsigned PC_MON_SHIFT = 22, PC_MDAY_SHIFT = 17, PC_HOUR_SHIFT = 12, PC_MIN_SHIFT = 6;

struct SimpleDateData {
    unsigned flags;
    // The period number. The full day number is nth × PERIOD_DAYS + jd, and nth is a script number
    // so that dates are not bound to the range of int.
    VALUE nth;
    int jd;
    // float holds either infinity and every whole number up to 16777216 exactly, so ITALY, ENGLAND
    // and the other whole reform days c_valid_start_p accepts keep their value.
    float sg;
    int year;
    unsigned pc;
};

// Adds to the simple record the seconds df into the day, the part sf below a second and the offset
// of in seconds. sf, like nth, is an object the collector has to be able to reach.
struct ComplexDateData {
    unsigned flags;
    VALUE nth;
    int jd;
    int df;
    VALUE sf;
    int of;
    float sg;
    int year;
    unsigned pc;
};

// Every member begins with flags, so it can be read before the layout is known and has to stay
// first in both records. Test complex_dat_p before using s or c: the fields after jd differ.
union DateData {
    unsigned flags;
    SimpleDateData s;
    ComplexDateData c;
};

inline bool complex_dat_p(const DateData *x) { return (x->flags & COMPLEX_RECORD) != 0; }
inline int pc_mon(unsigned pc) { return (pc >> PC_MON_SHIFT) & 0x0f; }
inline int pc_mday(unsigned pc) { return (pc >> PC_MDAY_SHIFT) & 0x1f; }
inline int pc_hour(unsigned pc) { return (pc >> PC_HOUR_SHIFT) & 0x1f; }
inline int pc_min(unsigned pc) { return (pc >> PC_MIN_SHIFT) & 0x3f; }
inline int pc_sec(unsigned pc) { return pc & 0x3f; }
// Leaves the time bits zero, as pack_time does the date bits, so the two can be joined with |. 12
// and 31 give 50331648 + 4063232 = 54394880.
inline unsigned pack_civil(int m, int d) { return (unsigned)m << PC_MON_SHIFT | (unsigned)d << PC_MDAY_SHIFT; }
// The parts are not masked, so each has to fit its field or it spills into the next; hour 24 still
// fits in 5 bits.
inline unsigned pack_time(int h, int min, int s) {
    return (unsigned)h << PC_HOUR_SHIFT | (unsigned)min << PC_MIN_SHIFT | (unsigned)s;
}

// Period split.
void decode_jd(VALUE jd, VALUE *nth, int *rjd);
VALUE encode_jd(VALUE nth, int jd);
void decode_year(VALUE y, double style, VALUE *nth, int *ry);
VALUE encode_year(VALUE nth, int y, double style);
// The calendar a year's dates are reckoned in: sg itself when it is one
// of the proleptic calendars, else Julian before the earliest reform day's
// year, Gregorian after the latest's, and 0 (the reform day decides) between.
double style_of_year(long y, double sg);
double guess_style(VALUE y, double sg);

double s_virtual_sg(const SimpleDateData *x);
double c_virtual_sg(const ComplexDateData *x);
double m_virtual_sg(const DateData *x);
void get_s_jd(SimpleDateData *x);
void get_s_civil(SimpleDateData *x);
void get_c_df(ComplexDateData *x);
void get_c_time(ComplexDateData *x);
void get_c_jd(ComplexDateData *x);
void get_c_civil(ComplexDateData *x);
int local_jd(const ComplexDateData *x);
int local_df(const ComplexDateData *x);

// Readers over both layouts.
DateData *get_d(VALUE obj);
VALUE m_nth(DateData *x);
// May lie outside 0 to PERIOD_DAYS - 1 in a record made from a split year, so bring period and day
// into range, as compare.cc does, before comparing two records part by part.
int m_jd(DateData *x);
int m_local_jd(DateData *x);
VALUE m_real_jd(DateData *x);
VALUE m_real_local_jd(DateData *x);
int m_df(DateData *x);
int m_local_df(DateData *x);
VALUE m_sf(DateData *x);
VALUE m_sf_in_sec(DateData *x);
VALUE m_fr(DateData *x);
int m_of(DateData *x);
VALUE m_of_in_day(DateData *x);
double m_sg(DateData *x);
int m_year(DateData *x);
VALUE m_real_year(DateData *x);
int m_mon(DateData *x);
int m_mday(DateData *x);
int m_hour(DateData *x);
int m_min(DateData *x);
int m_sec(DateData *x);
int m_wday(DateData *x);
int m_cwday(DateData *x);
int m_cweek(DateData *x);
VALUE m_real_cwyear(DateData *x);
int m_wnum0(DateData *x);
int m_wnum1(DateData *x);
int m_yday(DateData *x);
VALUE m_ajd(DateData *x);
VALUE m_amjd(DateData *x);
bool m_julian_p(DateData *x);
bool m_gregorian_p(DateData *x);
bool m_proleptic_julian_p(DateData *x);
bool m_proleptic_gregorian_p(DateData *x);
VALUE m_zone(DateData *x);

void set_sg(DateData *x, double sg);
void set_of(DateData *x, int of);
void clear_civil(DateData *x);
VALUE dup_obj(VALUE self);
VALUE dup_obj_as_complex(VALUE self);
VALUE dup_obj_with_new_start(VALUE obj, double sg);
VALUE dup_obj_with_new_offset(VALUE obj, int of);

// Validity and arguments.
bool k_date_p(VALUE x);
bool k_numeric_p(VALUE x);
bool k_rational_p(VALUE x);
int valid_civil_p(VALUE y, int m, int d, double sg, VALUE *nth, int *ry, int *rm, int *rd, int *rjd, int *ns);
int valid_ordinal_p(VALUE y, int d, double sg, VALUE *nth, int *ry, int *rd, int *rjd, int *ns);
int valid_commercial_p(VALUE y, int w, int d, double sg, VALUE *nth, int *ry, int *rw, int *rd, int *rjd,
                       int *ns);
int valid_weeknum_p(VALUE y, int w, int d, int f, double sg, VALUE *nth, int *ry, int *rw, int *rd, int *rjd,
                    int *ns);
int valid_gregorian_p(VALUE y, int m, int d, VALUE *nth, int *ry, int *rm, int *rd);
int offset_to_sec(VALUE vof, int *rof);
bool year_value(VALUE y, VALUE *ry);
double start_value(VALUE vsg, double fallback);

// Objects.
void d_lite_gc_mark(void *ptr);
VALUE d_simple_new_internal(VALUE klass, VALUE nth, int jd, double sg, int y, int m, int d, unsigned flags);
VALUE d_complex_new_internal(VALUE klass, VALUE nth, int jd, int df, VALUE sf, int of, double sg, int y, int m,
                             int d, int h, int min, int s, unsigned flags);
VALUE d_lite_s_alloc_simple(VALUE klass);
VALUE d_lite_s_alloc_complex(VALUE klass);
VALUE d_lite_s_alloc(VALUE klass);
void old_to_new(VALUE ajd, VALUE of, VALUE sg, VALUE *rnth, int *rjd, int *rdf, VALUE *rsf, int *rof, double *rsg);
bool wholenum_p(VALUE x);
VALUE to_integer(VALUE x);
VALUE d_trunc(VALUE d, VALUE *fr);

// Moves by days and months, for the methods and the constructors.
VALUE d_lite_plus(VALUE self, VALUE other);
VALUE d_lite_rshift(VALUE self, VALUE n);

// Script methods, registered by Init_calendrum.
void define_readers(VALUE klass);
void define_comparison(VALUE klass);
void define_validity(VALUE klass);
void define_constructors(VALUE klass);
void define_moves(VALUE klass);
void define_iteration(VALUE klass);
void define_date_formats(VALUE klass);
void define_datetime_formats(VALUE klass);
void define_marshal(VALUE klass);
void define_datetime(void);
void define_conversions(void);
void define_parse_methods(void);

}  // namespace calendrum

extern "C" {
// Seconds east of UTC of a zone text: Integer, Rational or nil.
KX_EXPORT VALUE date_zone_to_diff(VALUE zone);
}

#endif
