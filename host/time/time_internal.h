// Shared by the Time files: the record, the conversion of numbers to
// instants and the strftime engine.
#ifndef KESTRIN_HOST_TIME_TIME_INTERNAL_H
#define KESTRIN_HOST_TIME_TIME_INTERNAL_H

#include <ctime>
#include <string>
#include <string_view>

#include "internal.h"

namespace kx KX_HIDDEN {

constexpr long kNanosPerSecond = 1000000000L;

// An instant and the zone it is shown in.  tm holds the broken-down fields
// of that zone (tm_gmtoff and tm_zone included), filled when the instant or
// the zone changes.
struct TimeRec {
    int64_t sec;    // since the epoch
    long nsec;      // 0 .. 999999999
    bool utc;
    bool fixed;     // shown at a fixed offset from UTC (no zone name), not local time
    long offset;    // that offset in seconds east of UTC
    struct tm tm;
};

// The record of a Time.  [raises: TypeError "wrong argument type X (expected Time)"]
TimeRec *time_rec(VALUE time);
bool time_p(VALUE obj);
// A new Time of klass.  [raises: ArgumentError "time out of range"; gc: may run]
VALUE time_make(VALUE klass, int64_t sec, long nsec, bool utc);
// Refills rec.tm after a change of sec or utc.  [raises: ArgumentError "time out of range"]
void time_fill_fields(TimeRec &rec);
// Shows rec at offset seconds east of UTC from now on.
void time_set_fixed_offset(TimeRec &rec, long offset);
// A utc_offset argument: "+HH:MM", "-HH:MM" or seconds (utc_offset.cc).
// [raises: ArgumentError "\"+HH:MM\" or \"-HH:MM\" expected for utc_offset", "utc_offset out of range", TypeError]
long utc_offset_arg(VALUE arg);

// A number of seconds split into whole seconds and nanoseconds, both
// rounded toward minus infinity.  [raises: TypeError, RangeError, FloatDomainError; runs: numerator, denominator]
struct Instant {
    int64_t sec;
    long nsec;
};
Instant num_to_instant(VALUE num);
// sec + nsec/1e9 with nsec of any size, carried into sec.  [raises: RangeError beyond time_t]
Instant instant_normalize(__int128 nanos);
// nanos/1e9 (nanos an Integer) as a Rational when that class exists, else
// as a Float.  [gc: may run; runs: Rational]
VALUE nanos_fraction(VALUE nanos);

// Time#strftime's text for fmt.  [raises: Errno::ERANGE for a width beyond the limit]
std::string time_strftime(const TimeRec &rec, std::string_view fmt);

void init_time_methods(VALUE klass);

}  // namespace kx

#endif
