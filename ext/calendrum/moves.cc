// Moving dates: adding days of any numeric kind, the difference of two
// dates, and stepping by days, months and years.  Every move works on the
// UTC fields, so it is exact across offsets and reforms.
#include <cmath>
#include <iterator>

#include "calendrum.h"

namespace calendrum {

namespace {

// Brings a day number moved by less than a period back into the period.
void carry_period(VALUE *nth, long *jd) {
    // Corrects by one period at most, so the caller must pass a day number less than one period
    // outside the range. For example, -1 becomes PERIOD_DAYS - 1 with nth lowered by 1.
    if (*jd < 0) {
        *nth = f_sub(*nth, INT2FIX(1));
        *jd += PERIOD_DAYS;
    } else if (*jd > PERIOD_DAYS - 1) {
        *nth = f_add(*nth, INT2FIX(1));
        *jd -= PERIOD_DAYS;
    }
}

// The receiver moved by whole days (periods, and days within a period),
// keeping its layout and its time of day.
VALUE plus_whole_days(VALUE self, VALUE periods, long days) {
    DateData *x = get_d(self);
    VALUE nth = m_nth(x);
    long jd = m_jd(x);
    // Done on the receiver before it is duplicated, so the copy starts with the second of the day
    // settled before its civil date is dropped below.
    if (complex_dat_p(x)) get_c_df(&x->c);
    if (!f_zero_p(periods)) nth = f_add(nth, periods);
    if (days != 0) {
        // The day number lies within the period and days is shorter than a period either way, so
        // the single correction in carry_period is enough.
        jd += days;
        carry_period(&nth, &jd);
    }
    VALUE copy = dup_obj(self);
    DateData *y = get_d(copy);
    if (complex_dat_p(y)) {
        y->c.nth = canon(nth);
        y->c.jd = (int)jd;
        y->c.year = 0;
        // The mask keeps the bits of hour, minute and second and zeroes month and day, which no
        // longer fit the new day number. The time of day has not changed, so it can stay cached.
        y->c.pc &= pack_time(0x1f, 0x3f, 0x3f);
        y->c.flags = (y->c.flags | JD_CACHED) & ~CIVIL_CACHED;
    } else {
        y->s.nth = canon(nth);
        y->s.jd = (int)jd;
        y->s.year = 0;
        y->s.pc = 0;
        // Without clearing CIVIL_CACHED the copy would go on reporting the receiver's year, month
        // and day. The day number is now the field the others derive from.
        y->s.flags = (y->s.flags | JD_CACHED) & ~CIVIL_CACHED;
    }
    KB_GC_GUARD(self);
    return copy;
}

// Splits n into periods and a remainder of days, so that only the period count can grow large
// while the day arithmetic stays in machine integers.
VALUE plus_integer(VALUE self, VALUE n) {
    if (FIXNUM_P(n)) {
        long t = FIX2LONG(n);
        long q = t / PERIOD_DAYS, r = t % PERIOD_DAYS;
        // C division rounds towards zero, so a negative remainder is turned into a floored one.
        // For n = -1, q = 0 and r = -1 become q = -1 and r = PERIOD_DAYS - 1; the carry in
        // plus_whole_days then gives the period back unless the day number was 0.
        if (r < 0) r += PERIOD_DAYS, q -= 1;
        return plus_whole_days(self, LONG2NUM(q), r);
    }
    // A big integer is split by magnitude and both parts get the sign back afterwards, so days
    // stays shorter than a period in either direction.
    bool negative = f_negative_p(n);
    VALUE a = negative ? kx_funcall(n, kx_intern("-@"), 0) : n;
    VALUE periods = f_idiv(a, INT2FIX(PERIOD_DAYS));
    long days = NUM2LONG(f_mod(a, INT2FIX(PERIOD_DAYS)));
    if (negative) {
        periods = kx_funcall(periods, kx_intern("-@"), 0);
        days = -days;
    }
    return plus_whole_days(self, periods, days);
}

// A move split into periods, whole days, seconds and nanoseconds, all of
// one sign; nanoseconds may hold a fraction.
struct Split {
    VALUE periods;
    long days;
    long secs;
    VALUE ns;
};

// Adds the parts from the smallest unit up, each passing at most one unit to the next, which is
// why the parts of a Split must stay below one unit of the next size. Unlike plus_whole_days it
// builds a new object, whose layout follows the result.
VALUE plus_split(VALUE self, const Split &m) {
    DateData *x = get_d(self);
    VALUE nth = m_nth(x);
    long jd = m_jd(x);
    long df = m_df(x);
    VALUE sf = m_sf(x);
    int of = m_of(x);
    double sg = m_sg(x);
    long secs = m.secs, days = m.days;
    const VALUE billion = INT2FIX(1000000000);
    if (!f_zero_p(m.ns)) {
        sf = f_add(sf, m.ns);
        // At most one second is borrowed or carried. With sf = 900000000 and ns = 200000000 the
        // sum 1100000000 becomes sf = 100000000 and one more second.
        if (f_negative_p(sf)) {
            secs -= 1;
            sf = f_add(sf, billion);
        } else if (f_ge_p(sf, billion)) {
            secs += 1;
            sf = f_sub(sf, billion);
        }
    }
    if (secs != 0) {
        df += secs;
        // The same for days: df = 86000 plus 500 seconds is 86500, which becomes df = 100 and one
        // more day.
        if (df < 0) {
            days -= 1;
            df += DAY_IN_SECONDS;
        } else if (df > DAY_IN_SECONDS - 1) {
            days += 1;
            df -= DAY_IN_SECONDS;
        }
    }
    if (days != 0) {
        jd += days;
        carry_period(&nth, &jd);
    }
    if (!f_zero_p(m.periods)) nth = f_add(nth, m.periods);
    VALUE klass = kx_obj_class(self);
    KB_GC_GUARD(self);
    // A result at UTC midnight with no offset is stored in the small layout even when the receiver
    // had the large one.
    if (df == 0 && f_zero_p(sf) && of == 0)
        return d_simple_new_internal(klass, nth, (int)jd, sg, 0, 0, 0, JD_CACHED);
    return d_complex_new_internal(klass, nth, (int)jd, (int)df, sf, of, sg, 0, 0, 0, 0, 0, 0,
                                  JD_CACHED | DF_CACHED);
}

// Splits the magnitude with modf and puts the sign back on every part at the end. For -1.5 this
// gives 1 day, 43200 seconds and 0 nanoseconds, then -1, -43200 and 0.
VALUE plus_float(VALUE self, double f) {
    double sign = 1.0;
    if (!(f > 0.0)) sign = -1.0, f = -f;
    double w;
    double r = std::modf(f, &w);
    Split m{INT2FIX(0), 0, 0, INT2FIX(0)};
    // The usual move is shorter than a period and skips the division into periods.
    if (std::floor(w / PERIOD_DAYS) == 0.0) {
        m.days = (long)w;
    } else {
        double whole;
        double part = std::modf(w / PERIOD_DAYS, &whole);
        // The floor turns the Float count of periods into an Integer, so that adding it does not
        // make nth a Float.
        m.periods = kx_funcall(DBL2NUM(whole), kx_intern("floor"), 0);
        m.days = (long)(part * PERIOD_DAYS);
    }
    double ws;
    double fs = std::modf(r * DAY_IN_SECONDS, &ws);
    m.secs = (long)ws;
    // Rounding to whole nanoseconds can reach 1000000000 exactly; the single carry in plus_split
    // still absorbs that.
    long ns = std::lround(fs * 1000000000.0);
    if (sign < 0) {
        m.periods = kx_funcall(m.periods, kx_intern("-@"), 0);
        m.days = -m.days, m.secs = -m.secs, ns = -ns;
    }
    m.ns = LONG2FIX(ns);
    return plus_split(self, m);
}

// Works like plus_float but in exact arithmetic. A move of 1/7 day gives 12342 seconds and
// 6000000000/7 nanoseconds, and that fraction is kept, not rounded.
VALUE plus_rational(VALUE self, VALUE r) {
    // A whole number of days goes the integer way, which also keeps the receiver's layout.
    if (KRATIONAL(r)->den == INT2FIX(1)) return plus_integer(self, KRATIONAL(r)->num);
    bool negative = f_negative_p(r);
    VALUE a = negative ? kx_funcall(r, kx_intern("-@"), 0) : r;
    Split m;
    m.periods = f_idiv(a, INT2FIX(PERIOD_DAYS));
    VALUE rest = f_mod(a, INT2FIX(PERIOD_DAYS));
    m.days = NUM2LONG(f_idiv(rest, INT2FIX(1)));
    VALUE secs = f_mul(f_mod(rest, INT2FIX(1)), INT2FIX(DAY_IN_SECONDS));
    m.secs = NUM2LONG(f_idiv(secs, INT2FIX(1)));
    m.ns = canon(f_mul(f_mod(secs, INT2FIX(1)), INT2FIX(1000000000)));
    if (negative) {
        m.periods = kx_funcall(m.periods, kx_intern("-@"), 0);
        m.days = -m.days, m.secs = -m.secs;
        m.ns = kx_funcall(m.ns, kx_intern("-@"), 0);
    }
    return plus_split(self, m);
}

[[noreturn]] void expected_numeric() { kx_raise(kx_eTypeError, "expected numeric"); }

// The difference of two instants as an exact Rational number of days.
VALUE minus_dd(VALUE self, VALUE other) {
    DateData *a = get_d(self), *b = get_d(other);
    VALUE n = f_sub(m_nth(a), m_nth(b));
    long d = (long)m_jd(a) - m_jd(b);
    long df = (long)m_df(a) - m_df(b);
    VALUE sf = f_sub(m_sf(a), m_sf(b));
    // Both day numbers lie within a period, so their difference is less than a period either way
    // and one correction brings it into range.
    carry_period(&n, &d);
    if (df < 0) d -= 1, df += DAY_IN_SECONDS;
    else if (df > DAY_IN_SECONDS - 1) d += 1, df -= DAY_IN_SECONDS;
    const VALUE billion = INT2FIX(1000000000);
    // This may leave df at -1 or at a full day, but it is not carried again: the terms below are
    // simply added with their signs, so only their sum matters.
    if (f_negative_p(sf)) df -= 1, sf = f_add(sf, billion);
    else if (f_ge_p(sf, billion)) df += 1, sf = f_sub(sf, billion);
    // Terms that are zero are skipped. For dates one day apart with second counts 0 and 43200, d
    // falls to 0 and df becomes 43200, so the sum is 1/2.
    VALUE r = f_zero_p(n) ? INT2FIX(0) : f_mul(n, INT2FIX(PERIOD_DAYS));
    if (d != 0) r = f_add(r, kx_rational_new(LONG2NUM(d), INT2FIX(1)));
    if (df != 0) r = f_add(r, isec_to_day((int)df));
    if (!f_zero_p(sf)) r = f_add(r, ns_to_day(sf));
    // Equal instants leave the Integer 0 here, and the result must be a Rational in every case.
    if (!KX_TYPE_P(r, T_RATIONAL)) r = kx_rational_new(r, INT2FIX(1));
    KB_GC_GUARD(self);
    KB_GC_GUARD(other);
    return r;
}

VALUE negate(VALUE x) { return kx_funcall(x, kx_intern("-@"), 0); }

// Tests argc and not nil, so only a missing argument becomes 1; an explicit nil is handed on as
// nil.
VALUE optional_count(int argc, const VALUE *argv) {
    VALUE n;
    kx_scan_args(argc, argv, "01", &n);
    return argc == 0 ? INT2FIX(1) : n;
}

// A date as argument gives a number of days, while a number gives a moved date by adding its
// negative.
VALUE d_lite_minus(VALUE self, VALUE other) {
    if (k_date_p(other)) return minus_dd(self, other);
    // LONG2NUM is needed because the negative of the lowest small integer is no longer a small
    // integer.
    if (FIXNUM_P(other)) return d_lite_plus(self, LONG2NUM(-FIX2LONG(other)));
    if (KX_TYPE_P(other, T_FLOAT)) return d_lite_plus(self, DBL2NUM(-KFLOAT_VALUE(other)));
    // The type is checked before negate calls a method on the argument.
    if (!k_numeric_p(other)) expected_numeric();
    return d_lite_plus(self, negate(other));
}

VALUE d_lite_next_day(int argc, const VALUE *argv, VALUE self) {
    return d_lite_plus(self, optional_count(argc, argv));
}

// Goes through subtraction, so a negative count moves forward.
VALUE d_lite_prev_day(int argc, const VALUE *argv, VALUE self) {
    return d_lite_minus(self, optional_count(argc, argv));
}

VALUE d_lite_next(VALUE self) { return d_lite_plus(self, INT2FIX(1)); }

// The check runs here as well as in d_lite_rshift because negate comes first and would otherwise
// call a method on an argument of the wrong type.
VALUE d_lite_lshift(VALUE self, VALUE n) {
    if (!integer_p(n)) kx_raise(kx_eTypeError, "expected an integer");
    return d_lite_rshift(self, negate(n));
}

VALUE d_lite_next_month(int argc, const VALUE *argv, VALUE self) {
    return d_lite_rshift(self, optional_count(argc, argv));
}

VALUE d_lite_prev_month(int argc, const VALUE *argv, VALUE self) {
    return d_lite_lshift(self, optional_count(argc, argv));
}

// A year is twelve months, so the shortening of the day in d_lite_rshift applies here too: 29
// February plus one year is 28 February.
VALUE d_lite_next_year(int argc, const VALUE *argv, VALUE self) {
    return d_lite_rshift(self, f_mul(optional_count(argc, argv), INT2FIX(12)));
}

VALUE d_lite_prev_year(int argc, const VALUE *argv, VALUE self) {
    return d_lite_lshift(self, f_mul(optional_count(argc, argv), INT2FIX(12)));
}

// An arity of -1 marks the methods whose count is optional; they take argc and argv and read them
// through optional_count.
const kx_method_def move_methods[] = {
    {"+", KX_METHOD_FUNC(d_lite_plus), 1},
    {"-", KX_METHOD_FUNC(d_lite_minus), 1},
    {"next_day", KX_METHOD_FUNC(d_lite_next_day), -1},
    {"prev_day", KX_METHOD_FUNC(d_lite_prev_day), -1},
    {"next", KX_METHOD_FUNC(d_lite_next), 0},
    {"succ", KX_METHOD_FUNC(d_lite_next), 0},
    {">>", KX_METHOD_FUNC(d_lite_rshift), 1},
    {"<<", KX_METHOD_FUNC(d_lite_lshift), 1},
    {"next_month", KX_METHOD_FUNC(d_lite_next_month), -1},
    {"prev_month", KX_METHOD_FUNC(d_lite_prev_month), -1},
    {"next_year", KX_METHOD_FUNC(d_lite_next_year), -1},
    {"prev_year", KX_METHOD_FUNC(d_lite_prev_year), -1},
};

}  // namespace

// Picks the split by the kind of number. Other numeric kinds are converted with to_r first, and if
// that gives something other than a Rational the choice is made again on the new value.
VALUE d_lite_plus(VALUE self, VALUE other) {
    if (integer_p(other)) return plus_integer(self, other);
    if (KX_TYPE_P(other, T_FLOAT)) return plus_float(self, KFLOAT_VALUE(other));
    if (KX_TYPE_P(other, T_RATIONAL)) return plus_rational(self, other);
    if (!k_numeric_p(other)) expected_numeric();
    VALUE r = kx_funcall(other, kx_intern("to_r"), 0);
    if (KX_TYPE_P(r, T_RATIONAL)) return plus_rational(self, r);
    return d_lite_plus(self, r);
}

// Month counts must be Integers: a fraction of a month has no meaning.
VALUE d_lite_rshift(VALUE self, VALUE n) {
    if (!integer_p(n)) kx_raise(kx_eTypeError, "expected an integer");
    DateData *x = get_d(self);
    // Months are counted from zero as year * 12 + month - 1, so carrying into years is plain
    // division. January 2023 plus 1 is 24277, which divides into year 2023 and remainder 1,
    // February.
    VALUE t = f_add(f_add(f_mul(m_real_year(x), INT2FIX(12)), INT2FIX(m_mon(x) - 1)), n);
    VALUE y;
    int m;
    if (FIXNUM_P(t)) {
        long it = FIX2LONG(t);
        long q = it / 12, r = it % 12;
        // Rounds down for years before 0: t = -1 gives year -1 and remainder 11, December, where
        // plain C division would give year 0 and a negative month.
        if (r < 0) r += 12, q -= 1;
        y = LONG2NUM(q);
        m = (int)r + 1;
    } else {
        y = f_idiv(t, INT2FIX(12));
        m = (int)NUM2LONG(f_mod(t, INT2FIX(12))) + 1;
    }
    int d = m_mday(x);
    double sg = m_sg(x);
    VALUE nth;
    int ry, rm, rd, rjd, ns;
    // Lowers the day until the date exists, so 31 January plus a month tries 31, 30 and 29 before
    // 28 February in a common year. The successful call also fills nth and rjd, which are used
    // below.
    while (!valid_civil_p(y, m, d, sg, &nth, &ry, &rm, &rd, &rjd, &ns)) {
        if (--d < 1) kx_raise(kx_eArgError, "invalid date");
    }
    // The target is turned into a distance in local days and added as an Integer, so the time of
    // day and offset come through plus_whole_days unchanged.
    VALUE shift = f_sub(encode_jd(nth, rjd), m_real_local_jd(x));
    KB_GC_GUARD(y);
    return d_lite_plus(self, shift);
}

void define_moves(VALUE klass) { kx_define_methods(klass, move_methods, std::size(move_methods)); }

}  // namespace calendrum
