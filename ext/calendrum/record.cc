// The period split of day numbers and years, the virtual reform day and
// the lazy derivation of a record's missing fields.
#include <cmath>

#include "calendrum.h"

namespace calendrum {

// Splits a day number into a period count and a day within the period, 0 up to PERIOD_DAYS - 1.
// encode_jd is the inverse.
void decode_jd(VALUE jd, VALUE *nth, int *rjd) {
    if (FIXNUM_P(jd)) {  // the common case, floored without a method call
        long v = FIX2LONG(jd), q = v / PERIOD_DAYS, r = v % PERIOD_DAYS;
        // Division in C++ truncates toward zero, so a negative remainder is moved up one period:
        // day -1 becomes nth -1 and rjd PERIOD_DAYS - 1.
        if (r < 0) r += PERIOD_DAYS, q -= 1;
        *nth = LONG2FIX(q);
        *rjd = static_cast<int>(r);
        return;
    }
    *nth = f_idiv(jd, INT2FIX(PERIOD_DAYS));
    if (f_zero_p(*nth)) {
        *rjd = FIX2INT(jd);
        return;
    }
    *rjd = FIX2INT(f_mod(jd, INT2FIX(PERIOD_DAYS)));
}

VALUE encode_jd(VALUE nth, int jd) {
    if (f_zero_p(nth)) return INT2FIX(jd);
    return f_add(f_mul(INT2FIX(PERIOD_DAYS), nth), INT2FIX(jd));
}

namespace {

// Only a negative style selects the Gregorian period; the undecided 0 from style_of_year falls to
// the Julian one.
long period_years(double style) { return style < 0 ? PERIOD_GREGORIAN_YEARS : PERIOD_JULIAN_YEARS; }

}  // namespace

// Periods are counted from year -4712, so *ry lies between -4712 and period - 4713. encode_year
// must be given a style of the same sign, or the year comes back wrong.
void decode_year(VALUE y, double style, VALUE *nth, int *ry) {
    long period = period_years(style);
    // The bound keeps the addition of 4712 within the Fixnum range; larger years take the object
    // arithmetic below.
    if (FIXNUM_P(y) && FIX2LONG(y) <= KX_FIXNUM_MAX - 4712) {
        long t = FIX2LONG(y) + 4712;
        // A year of the first period, the common case, needs no division.
        long n = t >= 0 && t < period ? 0 : t < 0 ? -1 - (-t - 1) / period : t / period;
        // For t = -1 the quotient n is -1, and this leaves t = period - 1, as floored division
        // would.
        if (n != 0) t -= n * period;
        *nth = LONG2FIX(n);  // |n| is below |y|, a Fixnum
        *ry = (int)(t - 4712);
        return;
    }
    VALUE t = f_add(y, INT2FIX(4712));
    *nth = f_idiv(t, LONG2NUM(period));
    if (!f_zero_p(*nth)) t = f_mod(t, LONG2NUM(period));
    *ry = FIX2INT(t) - 4712;
}

VALUE encode_year(VALUE nth, int y, double style) {
    if (f_zero_p(nth)) return INT2FIX(y);
    return f_add(f_mul(LONG2NUM(period_years(style)), nth), INT2FIX(y));
}

// An infinite sg settles the calendar by itself. Otherwise years before 1582 count as Julian,
// years after 1930 as Gregorian, and those between give 0, undecided.
double style_of_year(long y, double sg) {
    if (std::isinf(sg)) return sg;
    if (y < 1582) return positive_inf;
    if (y > 1930) return negative_inf;
    return 0;
}

double guess_style(VALUE y, double sg) {
    if (!FIXNUM_P(y) && !std::isinf(sg)) return f_negative_p(y) ? positive_inf : negative_inf;
    // A year that is no Fixnum gets here only with an infinite sg, which style_of_year returns
    // before it looks at the 0 passed for the year.
    return style_of_year(FIXNUM_P(y) ? FIX2LONG(y) : 0, sg);
}

namespace {

// Outside period 0 the reduced year or day can't be compared with the real reform day, so the sign
// of nth picks a calendar for the whole period.
double virtual_sg(VALUE nth, float sg) {
    if (std::isinf(sg) || f_zero_p(nth)) return sg;
    return f_negative_p(nth) ? positive_inf : negative_inf;
}

}  // namespace

double s_virtual_sg(const SimpleDateData *x) { return virtual_sg(x->nth, x->sg); }
double c_virtual_sg(const ComplexDateData *x) { return virtual_sg(x->nth, x->sg); }
double m_virtual_sg(const DateData *x) { return complex_dat_p(x) ? c_virtual_sg(&x->c) : s_virtual_sg(&x->s); }

// Needs the civil fields to be present, as get_s_civil needs jd: at least one of the two must be
// cached before either is called.
void get_s_jd(SimpleDateData *x) {
    if (x->flags & JD_CACHED) return;
    int jd, ns;
    c_civil_to_jd(x->year, pc_mon(x->pc), pc_mday(x->pc), s_virtual_sg(x), &jd, &ns);
    x->jd = jd;
    x->flags |= JD_CACHED;
}

void get_s_civil(SimpleDateData *x) {
    if (x->flags & CIVIL_CACHED) return;
    int y, m, d;
    c_jd_to_civil(x->jd, s_virtual_sg(x), &y, &m, &d);
    x->year = y;
    x->pc = pack_civil(m, d);
    x->flags |= CIVIL_CACHED;
}

void get_c_df(ComplexDateData *x) {
    if (x->flags & DF_CACHED) return;
    x->df = df_local_to_utc(time_to_df(pc_hour(x->pc), pc_min(x->pc), pc_sec(x->pc)), x->of);
    x->flags |= DF_CACHED;
}

void get_c_time(ComplexDateData *x) {
    if (x->flags & TIME_CACHED) return;
    int h, min, s;
    df_to_time(df_utc_to_local(x->df, x->of), &h, &min, &s);
    // The month and day are packed again unchanged, so a cached civil date survives the new time
    // bits.
    x->pc = pack_civil(pc_mon(x->pc), pc_mday(x->pc)) | pack_time(h, min, s);
    x->flags |= TIME_CACHED;
}

void get_c_jd(ComplexDateData *x) {
    if (x->flags & JD_CACHED) return;
    int jd, ns;
    c_civil_to_jd(x->year, pc_mon(x->pc), pc_mday(x->pc), c_virtual_sg(x), &jd, &ns);
    // The time must be unpacked before the next line reads it, because the local time decides
    // whether the UTC day differs from the local one.
    get_c_time(x);
    x->jd = jd_local_to_utc(jd, time_to_df(pc_hour(x->pc), pc_min(x->pc), pc_sec(x->pc)), x->of);
    x->flags |= JD_CACHED;
}

void get_c_civil(ComplexDateData *x) {
    if (x->flags & CIVIL_CACHED) return;
    get_c_df(x);
    int y, m, d;
    c_jd_to_civil(jd_utc_to_local(x->jd, x->df, x->of), c_virtual_sg(x), &y, &m, &d);
    x->year = y;
    // The mask keeps the bits below the day of the month, so time fields already cached are not
    // lost.
    x->pc = pack_civil(m, d) | (x->pc & ((1u << PC_MDAY_SHIFT) - 1));
    x->flags |= CIVIL_CACHED;
}

// The record is const and nothing is derived here: jd and df must both be filled in beforehand.
int local_jd(const ComplexDateData *x) { return jd_utc_to_local(x->jd, x->df, x->of); }
int local_df(const ComplexDateData *x) { return df_utc_to_local(x->df, x->of); }

}  // namespace calendrum
