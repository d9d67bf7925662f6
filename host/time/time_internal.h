// Shared by the Time files: the record, exact instants and the conversion
// of numbers to them, and the strftime engine.
#ifndef KESTRIN_HOST_TIME_TIME_INTERNAL_H
#define KESTRIN_HOST_TIME_TIME_INTERNAL_H

#include <ctime>
#include <string>
#include <string_view>

#include "internal.h"

namespace kx KX_HIDDEN {

constexpr long kNanosPerSecond = 1000000000L;

// An instant held exactly: whole seconds since the epoch, whole nanoseconds
// within that second, and the rest of a nanosecond as a Rational in (0, 1),
// or nil when the instant falls on a nanosecond.  A Float or Rational of
// seconds keeps its whole value this way.
struct Instant {
    int64_t sec;
    long nsec;             // 0 .. 999999999
    VALUE subnano = Qnil;  // nil or a Rational in (0, 1)
};

// An instant and the zone it is shown in.  tm holds the broken-down fields
// of that zone (tm_gmtoff and tm_zone included), filled when the instant or
// the zone changes.
struct TimeRec {
    Instant at;
    bool utc;
    bool fixed;     // shown at a fixed offset from UTC (no zone name), not local time
    long offset;    // that offset in seconds east of UTC
    struct tm tm;
};

// The record of a Time.  [raises: TypeError "wrong argument type X (expected Time)"]
TimeRec *time_rec(VALUE time);
bool time_p(VALUE obj);
// A new Time of klass.  [raises: ArgumentError "time out of range"; gc: may run]
VALUE time_make(VALUE klass, const Instant &at, bool utc);
// Refills rec.tm after a change of the instant or of utc.  [raises: ArgumentError "time out of range"]
void time_fill_fields(TimeRec &rec);
// Shows rec at offset seconds east of UTC from now on.
void time_set_fixed_offset(TimeRec &rec, long offset);
// A utc_offset argument: "+HH:MM", "-HH:MM" or seconds (utc_offset.cc).
// [raises: ArgumentError "\"+HH:MM\" or \"-HH:MM\" expected for utc_offset", "utc_offset out of range", TypeError]
long utc_offset_arg(VALUE arg);

// The exact instant num / per_second seconds (num an Integer, Float, or any
// Numeric answering numerator and denominator; per_second divides 10**9).
// [raises: TypeError, RangeError beyond time_t, FloatDomainError; gc: may run; runs: numerator, denominator]
Instant num_to_instant(VALUE num, long per_second = 1);
// a + b, or a - b for sign -1.  [raises: RangeError beyond time_t; gc: may run]
Instant instant_add(const Instant &a, const Instant &b, int sign);
int instant_cmp(const Instant &a, const Instant &b);
// The nearest instant with digits decimal digits of second, halves up.
// [raises: RangeError "ndigits too big" past 2**20 digits of a Rational rest; gc: may run]
Instant instant_round(const Instant &at, long digits);
// The seconds as a Rational, as the nearest Float.  [gc: may run]
VALUE instant_to_r(const Instant &at);
double instant_to_dbl(const Instant &at);
// The fraction of the second as a Rational in [0, 1), or the Integer 0.  [gc: may run]
VALUE instant_subsec(const Instant &at);
// The first digits digits (beyond nine, from subnano) of the fraction of
// the second, truncated.
std::string instant_fraction_digits(const Instant &at, long digits);

// Time#strftime's text for fmt.  [raises: Errno::ERANGE for a width beyond the limit]
std::string time_strftime(const TimeRec &rec, std::string_view fmt);

void init_time_methods(VALUE klass);

}  // namespace kx

#endif
