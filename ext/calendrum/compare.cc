// Ordering, equality and hashing of dates.  A record made from a split year
// may hold a day number past its period's end (up to 213447754 in a
// Gregorian-counted period), so the period number and day number are
// brought into 0 <= jd < PERIOD_DAYS before either is compared or hashed.
#include <iterator>

#include "calendrum.h"

namespace calendrum {

namespace {

struct Instant {
    VALUE nth;
    int jd;
    int df;
    VALUE sf;
};

Instant canonical_instant(DateData *x) {
    Instant t{m_nth(x), m_jd(x), m_df(x), m_sf(x)};
    if (t.jd >= PERIOD_DAYS) {
        t.nth = f_add(t.nth, INT2FIX(1));
        t.jd -= PERIOD_DAYS;
    } else if (t.jd < 0) {
        t.nth = f_sub(t.nth, INT2FIX(1));
        t.jd += PERIOD_DAYS;
    }
    return t;
}

int compare_int(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

int compare_dates(VALUE self, VALUE other) {
    Instant a = canonical_instant(get_d(self));
    Instant b = canonical_instant(get_d(other));
    int c = FIX2INT(f_cmp(a.nth, b.nth));
    if (c == 0) c = compare_int(a.jd, b.jd);
    if (c == 0) c = compare_int(a.df, b.df);
    if (c == 0) c = FIX2INT(f_cmp(a.sf, b.sf));
    KB_GC_GUARD(a.nth);
    KB_GC_GUARD(b.nth);
    return c;
}

VALUE d_lite_cmp(VALUE self, VALUE other) {
    if (k_date_p(other)) return INT2FIX(compare_dates(self, other));
    if (k_numeric_p(other)) return f_cmp(m_ajd(get_d(self)), other);
    return kx_num_coerce_cmp(self, other, id_cmp);
}

VALUE d_lite_eql_p(VALUE self, VALUE other) {
    if (!k_date_p(other)) return Qfalse;
    return compare_dates(self, other) == 0 ? Qtrue : Qfalse;
}

// The same local civil day: the local day numbers joined with their
// periods, so records split from a year or from a day number agree.
VALUE d_lite_equal(VALUE self, VALUE other) {
    if (k_date_p(other))
        return f_eqeq_p(m_real_local_jd(get_d(self)), m_real_local_jd(get_d(other))) ? Qtrue : Qfalse;
    if (k_numeric_p(other)) return f_eqeq_p(m_real_local_jd(get_d(self)), other) ? Qtrue : Qfalse;
    return kx_num_coerce_cmp(self, other, id_eqeq_p);
}

// A word for a number that is equal for equal values of any size.
long number_hash(VALUE n) { return FIXNUM_P(n) ? FIX2LONG(n) : NUM2LONG(kx_hash(n)); }

VALUE d_lite_hash(VALUE self) {
    Instant t = canonical_instant(get_d(self));
    long words[4] = {number_hash(t.nth), t.jd, t.df, number_hash(t.sf)};
    KB_GC_GUARD(t.nth);
    return LONG2FIX((long)(kx_memhash(words, sizeof words) >> 2));
}

const kx_method_def comparison_methods[] = {
    {"<=>", KX_METHOD_FUNC(d_lite_cmp), 1},
    {"eql?", KX_METHOD_FUNC(d_lite_eql_p), 1},
    {"hash", KX_METHOD_FUNC(d_lite_hash), 0},
    {"===", KX_METHOD_FUNC(d_lite_equal), 1},
};

}  // namespace

void define_comparison(VALUE klass) { kx_define_methods(klass, comparison_methods, std::size(comparison_methods)); }

}  // namespace calendrum
