// Date objects: the records' allocation and marking, the astronomical form
// of older dumps, and the class constructors jd, ordinal, civil, commercial
// and today.
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <cstring>
#include <iterator>

#include "calendrum.h"

namespace calendrum {

// Builds the records behind date objects and fills them from the class constructors' arguments. A
// record keeps its day as a period number nth plus a day number or civil fields within that
// period, and its flag bits tell which of these are filled in. The constructors make a simple
// record first; a fraction of a day then goes through add_day_fraction, which swaps it for a
// complex record with a time. Both kinds share one mark function, so the complex flag decides
// whether sf is looked at.
void d_lite_gc_mark(void *ptr) {
    DateData *x = static_cast<DateData *>(ptr);
    kx_gc_mark(x->s.nth);
    if (complex_dat_p(x)) kx_gc_mark(x->c.sf);
}

namespace {

// A new object over a zeroed record, for the caller to fill in place: a
// collection during the wrap marks only immediates, and the fields go
// straight to the record (a whole record built aside and copied in stalls
// on its own stores).
template <typename Record>
Record *wrapped_record(VALUE klass, VALUE *obj) {
    Record *rec = static_cast<Record *>(kestrin_xmalloc(sizeof(Record)));
    std::memset(static_cast<void *>(rec), 0, sizeof(Record));
    *obj = kx_data_object_alloc(klass, rec, d_lite_gc_mark, KX_DEFAULT_FREE);
    return rec;
}

}  // namespace

VALUE d_simple_new_internal(VALUE klass, VALUE nth, int jd, double sg, int y, int m, int d, unsigned flags) {
    VALUE obj;
    SimpleDateData *rec = wrapped_record<SimpleDateData>(klass, &obj);
    // The complex bit is forced off: with it set, marking would read an sf field that a simple
    // record doesn't have.
    rec->flags = flags & ~COMPLEX_RECORD;
    rec->nth = canon(nth);
    rec->jd = jd;
    // A float holds whole numbers exactly up to 16,777,216 and keeps infinities, so a whole reform
    // day survives the narrowing.
    rec->sg = (float)sg;
    rec->year = y;
    rec->pc = pack_civil(m, d);
    return obj;
}

// jd and df are the UTC day and second, while the civil and clock arguments are local. Callers
// pass 0 for the groups they leave out of flags.
VALUE d_complex_new_internal(VALUE klass, VALUE nth, int jd, int df, VALUE sf, int of, double sg, int y, int m,
                             int d, int h, int min, int s, unsigned flags) {
    VALUE obj;
    ComplexDateData *rec = wrapped_record<ComplexDateData>(klass, &obj);
    rec->flags = flags | COMPLEX_RECORD;
    rec->nth = canon(nth);
    rec->jd = jd;
    rec->df = df;
    rec->sf = canon(sf);
    rec->of = of;
    rec->sg = (float)sg;
    rec->year = y;
    rec->pc = pack_civil(m, d) | pack_time(h, min, s);
    return obj;
}

VALUE d_lite_s_alloc_simple(VALUE klass) {
    return d_simple_new_internal(klass, INT2FIX(0), 0, ITALY, 0, 0, 0, JD_CACHED);
}

VALUE d_lite_s_alloc_complex(VALUE klass) {
    return d_complex_new_internal(klass, INT2FIX(0), 0, 0, INT2FIX(0), 0, ITALY, 0, 0, 0, 0, 0, 0,
                                  JD_CACHED | DF_CACHED);
}

VALUE d_lite_s_alloc(VALUE klass) { return d_lite_s_alloc_complex(klass); }

void old_to_new(VALUE ajd, VALUE of, VALUE sg, VALUE *rnth, int *rjd, int *rdf, VALUE *rsf, int *rof,
                double *rsg) {
    VALUE jd, df, sf;
    // An astronomical day number turns over at noon; half a day more makes it turn over at
    // midnight. So 2451544.5 becomes 2451545 with no seconds left, the start of 2000-01-01.
    decode_day(f_add(ajd, half_days_in_day), &jd, &df, &sf);
    VALUE s = day_to_sec(of);
    // The offset comes as a fraction of a day: 3/8 gives 32400 seconds. One that isn't a whole
    // number of seconds is rounded, with a warning.
    VALUE r = kx_funcall(s, kx_intern("round"), 0);
    if (!f_eqeq_p(r, s)) kx_warning("fraction of offset is ignored");
    decode_jd(jd, rnth, rjd);
    long idf = NUM2LONG(df);
    long iof = NUM2LONG(r);
    *rsf = sf;
    *rsg = kx_num2dbl(sg);
    if (idf < 0 || idf >= DAY_IN_SECONDS) kx_raise(kx_eArgError, "invalid day fraction");
    *rdf = (int)idf;
    if (iof < -DAY_IN_SECONDS || iof > DAY_IN_SECONDS) {
        iof = 0;
        kx_warning("invalid offset is ignored");
    }
    *rof = (int)iof;
    if (!c_valid_start_p(*rsg)) {
        *rsg = ITALY;
        kx_warning("invalid start is ignored");
    }
}

bool wholenum_p(VALUE x) {
    if (integer_p(x)) return true;
    if (KX_TYPE_P(x, T_FLOAT)) {
        double d = KFLOAT_VALUE(x);
        return std::round(d) == d;
    }
    if (KX_TYPE_P(x, T_RATIONAL)) return KRATIONAL(x)->den == INT2FIX(1);
    return false;
}

VALUE to_integer(VALUE x) {
    if (integer_p(x)) return x;
    return kx_funcall(x, kx_intern("to_i"), 0);
}

VALUE d_trunc(VALUE d, VALUE *fr) {
    if (wholenum_p(d)) {
        *fr = INT2FIX(0);
        return to_integer(d);
    }
    *fr = f_mod(d, INT2FIX(1));
    // Floor division matches the modulo above, so the fraction is never negative: -1.25 splits
    // into -2 and 0.75.
    return f_idiv(d, INT2FIX(1));
}

namespace {

// The date plus a fraction of a day (0 <= fr < 1): the same day at the
// time of day the fraction gives, nanoseconds rounded for a Float.
VALUE add_day_fraction(VALUE date, VALUE fr) {
    if (f_zero_p(fr)) return date;
    DateData *x = get_d(date);
    VALUE days, df, sf;
    // days comes out 0, since fr is below 1; a fraction of 0.75 gives df 64800, which is 18:00.
    decode_day(fr, &days, &df, &sf);
    if (KX_TYPE_P(sf, T_FLOAT)) sf = kx_funcall(sf, kx_intern("round"), 0);
    int idf = (int)NUM2LONG(df);
    // Read through the accessors, not the raw fields: a date from the Gregorian branch of
    // date_s_civil has civil fields only, and its jd field is just 0.
    VALUE nth = m_nth(x);
    int jd = m_jd(x);
    VALUE result = d_complex_new_internal(kx_obj_class(date), nth, jd, idf, sf, 0, x->s.sg, 0, 0, 0, 0, 0, 0,
                                          JD_CACHED | DF_CACHED);
    KB_GC_GUARD(date);
    return result;
}

double constructor_start(int argc, const VALUE *argv, int index) {
    return argc > index ? start_value(argv[index], ITALY) : ITALY;
}

VALUE year_or_raise(VALUE vy) {
    VALUE y;
    if (!year_value(vy, &y)) kx_raise(kx_eArgError, "invalid date");
    return y;
}

[[noreturn]] void invalid_date() { kx_raise(kx_eArgError, "invalid date"); }

VALUE date_s_jd(int argc, const VALUE *argv, VALUE klass) {
    VALUE vjd, vsg;
    kx_scan_args(argc, argv, "02", &vjd, &vsg);
    double sg = constructor_start(argc, argv, 1);
    VALUE fr = INT2FIX(0), jd = INT2FIX(0);
    if (argc >= 1) jd = d_trunc(vjd, &fr);
    VALUE nth;
    int rjd;
    // Any whole number is a valid day, so there is nothing to check, only a split into period and
    // day. jd(2451545.75) stores 2451545 and leaves 0.75 to add_day_fraction.
    decode_jd(jd, &nth, &rjd);
    VALUE date = d_simple_new_internal(klass, nth, rjd, sg, 0, 0, 0, JD_CACHED);
    return add_day_fraction(date, fr);
}

VALUE date_s_ordinal(int argc, const VALUE *argv, VALUE klass) {
    VALUE vy, vd, vsg;
    kx_scan_args(argc, argv, "03", &vy, &vd, &vsg);
    double sg = constructor_start(argc, argv, 2);
    VALUE y = argc >= 1 ? year_or_raise(vy) : INT2FIX(-4712);
    VALUE fr = INT2FIX(0);
    int d = argc >= 2 ? NUM2INT(d_trunc(vd, &fr)) : 1;
    VALUE nth;
    int ry, rd, rjd, ns;
    // The check also returns the split day, which is all the record keeps; ry and rd are dropped,
    // and the flags say that no civil fields are stored.
    if (!valid_ordinal_p(y, d, sg, &nth, &ry, &rd, &rjd, &ns)) invalid_date();
    return add_day_fraction(d_simple_new_internal(klass, nth, rjd, sg, 0, 0, 0, JD_CACHED), fr);
}

// Date.new, the constructor called most: its arguments are read in place.
VALUE date_s_civil(int argc, const VALUE *argv, VALUE klass) {
    if (argc > 4) kx_error_arity(argc, 0, 4);
    double sg = constructor_start(argc, argv, 3);
    VALUE y = argc >= 1 ? year_or_raise(argv[0]) : INT2FIX(-4712);
    int m = argc >= 2 ? NUM2INT(argv[1]) : 1;
    VALUE fr = INT2FIX(0);
    int d = argc >= 3 ? NUM2INT(FIXNUM_P(argv[2]) ? argv[2] : d_trunc(argv[2], &fr)) : 1;
    VALUE nth, date;
    int ry, rm, rd;
    // A negative style means the year can be checked by the Gregorian rules alone, without finding
    // a day number. jd then stays 0 and JD_CACHED is left off, so that nobody takes the 0 for a
    // real day.
    if (guess_style(y, sg) < 0) {
        if (!valid_gregorian_p(y, m, d, &nth, &ry, &rm, &rd)) invalid_date();
        date = d_simple_new_internal(klass, nth, 0, sg, ry, rm, rd, CIVIL_CACHED);
    } else {
        int rjd, ns;
        if (!valid_civil_p(y, m, d, sg, &nth, &ry, &rm, &rd, &rjd, &ns)) invalid_date();
        date = d_simple_new_internal(klass, nth, rjd, sg, ry, rm, rd, JD_CACHED | CIVIL_CACHED);
    }
    return add_day_fraction(date, fr);
}

VALUE date_s_commercial(int argc, const VALUE *argv, VALUE klass) {
    VALUE vy, vw, vd, vsg;
    kx_scan_args(argc, argv, "04", &vy, &vw, &vd, &vsg);
    double sg = constructor_start(argc, argv, 3);
    VALUE y = argc >= 1 ? year_or_raise(vy) : INT2FIX(-4712);
    int w = argc >= 2 ? NUM2INT(vw) : 1;
    VALUE fr = INT2FIX(0);
    int d = argc >= 3 ? NUM2INT(d_trunc(vd, &fr)) : 1;
    VALUE nth;
    int ry, rw, rd, rjd, ns;
    if (!valid_commercial_p(y, w, d, sg, &nth, &ry, &rw, &rd, &rjd, &ns)) invalid_date();
    return add_day_fraction(d_simple_new_internal(klass, nth, rjd, sg, 0, 0, 0, JD_CACHED), fr);
}

VALUE date_s_today(int argc, const VALUE *argv, VALUE klass) {
    VALUE vsg;
    kx_scan_args(argc, argv, "01", &vsg);
    double sg = constructor_start(argc, argv, 0);
    time_t t;
    if (time(&t) == (time_t)-1) kx_sys_fail("time");
    // localtime_r isn't required to read the TZ setting itself, so tzset does it first.
    tzset();
    struct tm tm;
    if (!localtime_r(&t, &tm)) kx_sys_fail("localtime");
    VALUE nth;
    int ry;
    decode_year(INT2FIX(tm.tm_year + 1900), -1.0, &nth, &ry);
    // The clock's fields are Gregorian, so the date is built with a start that lies before every
    // day.
    VALUE date = d_simple_new_internal(klass, nth, 0, negative_inf, ry, tm.tm_mon + 1, tm.tm_mday, CIVIL_CACHED);
    DateData *x = get_d(date);
    // The day number is fixed while the fields still read as Gregorian; set_sg then changes the
    // calendar the day is shown in, not the day.
    get_s_jd(&x->s);
    set_sg(x, sg);
    return date;
}

const kx_method_def constructor_methods[] = {
    {"jd", KX_METHOD_FUNC(date_s_jd), -1},
    {"ordinal", KX_METHOD_FUNC(date_s_ordinal), -1},
    {"civil", KX_METHOD_FUNC(date_s_civil), -1},
    {"new", KX_METHOD_FUNC(date_s_civil), -1},
    {"commercial", KX_METHOD_FUNC(date_s_commercial), -1},
    {"today", KX_METHOD_FUNC(date_s_today), -1},
};

}  // namespace

void define_constructors(VALUE klass) {
    kx_define_alloc_func(klass, d_lite_s_alloc);
    kx_define_singleton_methods(klass, constructor_methods, std::size(constructor_methods));
}

}  // namespace calendrum
