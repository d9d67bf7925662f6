// The DateTime class: its constructors, which take a time of day, an
// offset and a reform day after the date, and now.
#include <ctime>
#include <iterator>

#include "calendrum.h"

namespace calendrum {

// Turns argument lists into DateTime records. The constructors other than now work from the last
// argument to the first: time_of_day gathers start, offset and time, day_field adds the day, then
// month or week and year follow. At most one fraction survives this, held in TimeOfDay as part of
// a day. The date and time are then checked, a record with local clock fields is built, and
// with_fraction adds the fraction last, because it can move the result into another day.
VALUE cDateTime = Qnil;

namespace {

[[noreturn]] void invalid_date() { kx_raise(kx_eArgError, "invalid date"); }

void check_arity(int argc, int max) {
    if (argc > max) kx_error_arity(argc, 0, max);
}

// The integer part of v as a C int, its fraction as a part of a day
// (unit_per_day units make a day).
int split_unit(VALUE v, long unit_per_day, VALUE *fr) {
    if (wholenum_p(v)) {
        *fr = INT2FIX(0);
        return NUM2INT(to_integer(v));
    }
    *fr = f_quo(f_mod(v, INT2FIX(1)), LONG2FIX(unit_per_day));
    // Floored like the modulo above, so the two parts still add up: -1.5 hours gives -2 and half
    // an hour, which is 1/48 of a day.
    return NUM2INT(f_idiv(v, INT2FIX(1)));
}

// A fraction may only be carried by the last argument given; the seconds
// carry theirs whatever follows.
void carry(VALUE part, int position, int argc, VALUE *fr) {
    if (f_zero_p(part)) return;
    // position is the argument's 1-based place, so a greater argc means something follows it.
    // civil(2001, 2, 3.5) has three arguments and passes; a fourth, even a zero hour, makes it
    // raise.
    if (argc > position) kx_raise(kx_eArgError, "invalid fraction");
    *fr = part;
}

struct TimeOfDay {
    int hour = 0, min = 0, sec = 0;
    int of = 0;
    double sg = ITALY;
    VALUE fr = INT2FIX(0);
};

// Hour, minute, second, offset and start from argv[first] on, converted
// from the last to the first; the date field before them is the caller's.
TimeOfDay time_of_day(int argc, const VALUE *argv, int first) {
    TimeOfDay t;
    auto given = [&](int i) { return argc > first + i; };
    if (given(4)) t.sg = start_value(argv[first + 4], ITALY);
    // An unreadable offset is no error: the time is kept and counted as UTC, whatever the failed
    // call left in of.
    if (given(3) && !offset_to_sec(argv[first + 3], &t.of)) {
        t.of = 0;
        kx_warning("invalid offset is ignored");
    }
    VALUE part;
    if (given(2)) {
        t.sec = split_unit(argv[first + 2], DAY_IN_SECONDS, &part);
        if (!f_zero_p(part)) t.fr = part;
    }
    if (given(1)) {
        t.min = split_unit(argv[first + 1], 1440, &part);
        // Since seconds follow the minute, a minute fraction raises whenever they are given, and
        // so can't overwrite theirs.
        carry(part, first + 2, argc, &t.fr);
    }
    if (given(0)) {
        t.hour = split_unit(argv[first], 24, &part);
        carry(part, first + 1, argc, &t.fr);
    }
    return t;
}

// The day field at argv[index] (1-based position index + 1): its integer
// part, its fraction carried.
VALUE day_field(int argc, const VALUE *argv, int index, VALUE fallback, TimeOfDay *t) {
    if (argc <= index) return fallback;
    VALUE part;
    VALUE whole = d_trunc(argv[index], &part);
    carry(part, index + 1, argc, &t->fr);
    return whole;
}

// Normalises the time; hour 24 is the next day's midnight.
void valid_time(TimeOfDay *t) {
    int h, min, s;
    if (!c_valid_time_p(t->hour, t->min, t->sec, &h, &min, &s)) invalid_date();
    if (h == 24) {
        h = 0;
        // The extra day travels in the fraction: 24:00 on 2001-02-03 is built as 00:00 that day,
        // and with_fraction then adds 1. So this must run before the record is built.
        t->fr = f_add(t->fr, INT2FIX(1));
    }
    t->hour = h, t->min = min, t->sec = s;
}

VALUE with_fraction(VALUE dt, const TimeOfDay &t) { return f_zero_p(t.fr) ? dt : d_lite_plus(dt, t.fr); }

VALUE at_local_day(VALUE klass, VALUE nth, int local_jd, const TimeOfDay &t) {
    // The offset can move the day: 00:30 local at +3600 is 1800 - 3600 seconds, below zero, so the
    // UTC day is the one before local_jd.
    int jd = jd_local_to_utc(local_jd, time_to_df(t.hour, t.min, t.sec), t.of);
    // df is passed as 0 without DF_CACHED: the record knows its local clock time, and the UTC
    // second has yet to be derived from it.
    VALUE dt = d_complex_new_internal(klass, nth, jd, 0, INT2FIX(0), t.of, t.sg, 0, 0, 0, t.hour, t.min, t.sec,
                                      JD_CACHED | TIME_CACHED);
    return with_fraction(dt, t);
}

VALUE year_field(int argc, const VALUE *argv) {
    // The first day of year -4712 is day number 0 in the Julian calendar, so a call without
    // arguments means the same day here as in datetime_s_jd.
    if (argc < 1) return INT2FIX(-4712);
    VALUE y;
    if (!year_value(argv[0], &y)) invalid_date();
    return y;
}

VALUE datetime_s_jd(int argc, const VALUE *argv, VALUE klass) {
    check_arity(argc, 6);
    TimeOfDay t = time_of_day(argc, argv, 1);
    VALUE jd = day_field(argc, argv, 0, INT2FIX(0), &t);
    valid_time(&t);
    VALUE nth;
    int rjd;
    decode_jd(jd, &nth, &rjd);
    return at_local_day(klass, nth, rjd, t);
}

VALUE datetime_s_ordinal(int argc, const VALUE *argv, VALUE klass) {
    check_arity(argc, 7);
    TimeOfDay t = time_of_day(argc, argv, 2);
    int d = NUM2INT(day_field(argc, argv, 1, INT2FIX(1), &t));
    VALUE y = year_field(argc, argv);
    VALUE nth;
    int ry, rd, rjd, ns;
    if (!valid_ordinal_p(y, d, t.sg, &nth, &ry, &rd, &rjd, &ns)) invalid_date();
    valid_time(&t);
    return at_local_day(klass, nth, rjd, t);
}

VALUE datetime_s_civil(int argc, const VALUE *argv, VALUE klass) {
    check_arity(argc, 8);
    TimeOfDay t = time_of_day(argc, argv, 3);
    int d = NUM2INT(day_field(argc, argv, 2, INT2FIX(1), &t));
    int m = argc > 1 ? NUM2INT(argv[1]) : 1;
    VALUE y = year_field(argc, argv);
    VALUE nth;
    int ry, rm, rd;
    // When the Gregorian rules alone settle the year, the record gets local fields and no day
    // number, so the offset needn't be applied yet. The other branch has the local day from its
    // check and converts it to UTC at once.
    if (guess_style(y, t.sg) < 0) {
        if (!valid_gregorian_p(y, m, d, &nth, &ry, &rm, &rd)) invalid_date();
        valid_time(&t);
        VALUE dt = d_complex_new_internal(klass, nth, 0, 0, INT2FIX(0), t.of, t.sg, ry, rm, rd, t.hour, t.min,
                                          t.sec, CIVIL_CACHED | TIME_CACHED);
        return with_fraction(dt, t);
    }
    int rjd, ns;
    if (!valid_civil_p(y, m, d, t.sg, &nth, &ry, &rm, &rd, &rjd, &ns)) invalid_date();
    valid_time(&t);
    int jd = jd_local_to_utc(rjd, time_to_df(t.hour, t.min, t.sec), t.of);
    VALUE dt = d_complex_new_internal(klass, nth, jd, 0, INT2FIX(0), t.of, t.sg, ry, rm, rd, t.hour, t.min, t.sec,
                                      JD_CACHED | CIVIL_CACHED | TIME_CACHED);
    return with_fraction(dt, t);
}

VALUE datetime_s_commercial(int argc, const VALUE *argv, VALUE klass) {
    check_arity(argc, 8);
    TimeOfDay t = time_of_day(argc, argv, 3);
    int d = NUM2INT(day_field(argc, argv, 2, INT2FIX(1), &t));
    int w = argc > 1 ? NUM2INT(argv[1]) : 1;
    VALUE y = year_field(argc, argv);
    VALUE nth;
    int ry, rw, rd, rjd, ns;
    if (!valid_commercial_p(y, w, d, t.sg, &nth, &ry, &rw, &rd, &rjd, &ns)) invalid_date();
    valid_time(&t);
    return at_local_day(klass, nth, rjd, t);
}

// The local clock read as proleptic Gregorian, then under start.  The
// offset comes from tm_gmtoff, which holds the daylight offset in summer.
VALUE datetime_s_now(int argc, const VALUE *argv, VALUE klass) {
    VALUE vsg;
    kx_scan_args(argc, argv, "01", &vsg);
    double sg = argc > 0 ? kx_num2dbl(vsg) : ITALY;
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) == -1) kx_sys_fail("clock_gettime");
    tzset();
    struct tm tm;
    if (!localtime_r(&ts.tv_sec, &tm)) kx_sys_fail("localtime");
    // The clock may report a leap second as 60, but the record's seconds end at 59.
    int s = tm.tm_sec == 60 ? 59 : tm.tm_sec;
    long of = tm.tm_gmtoff;
    if (of < -DAY_IN_SECONDS || of > DAY_IN_SECONDS) {
        of = 0;
        kx_warning("invalid offset is ignored");
    }
    VALUE nth;
    int ry;
    decode_year(INT2FIX(tm.tm_year + 1900), -1.0, &nth, &ry);
    VALUE dt = d_complex_new_internal(klass, nth, 0, 0, LONG2NUM(ts.tv_nsec), (int)of, negative_inf, ry,
                                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, s,
                                      CIVIL_CACHED | TIME_CACHED);
    // Set last: the fields went in under negative_inf, which makes them Gregorian, and the wanted
    // start must change how the day is shown, not which day it is.
    set_sg(get_d(dt), sg);
    return dt;
}

const kx_method_def datetime_constructors[] = {
    {"jd", KX_METHOD_FUNC(datetime_s_jd), -1},
    {"ordinal", KX_METHOD_FUNC(datetime_s_ordinal), -1},
    {"civil", KX_METHOD_FUNC(datetime_s_civil), -1},
    {"new", KX_METHOD_FUNC(datetime_s_civil), -1},
    {"commercial", KX_METHOD_FUNC(datetime_s_commercial), -1},
};

const char *const public_in_datetime[] = {"hour",   "min",    "minute", "sec",  "second", "sec_fraction",
                                          "second_fraction", "offset", "zone", "new_offset"};

}  // namespace

void define_datetime(void) {
    cDateTime = kx_define_class("DateTime", cDate);
    // The collector doesn't look into C++ globals, so the class has to be registered to stay
    // alive.
    kx_gc_register_mark_object(cDateTime);
    kx_define_singleton_methods(cDateTime, datetime_constructors, std::size(datetime_constructors));
    // DateTime would otherwise inherit today from Date's singleton class.
    kx_undef_method(kx_singleton_class(cDateTime), "today");
    const kx_method_def now[] = {{"now", KX_METHOD_FUNC(datetime_s_now), -1}};
    kx_define_singleton_methods(cDateTime, now, std::size(now));
    // Calls public on DateTime itself, so the wider visibility holds for this class and Date keeps
    // its own.
    for (const char *name : public_in_datetime)
        kx_funcall(cDateTime, kx_intern("public"), 1, ID2SYM(kx_intern(name)));
    define_datetime_formats(cDateTime);
}

}  // namespace calendrum
