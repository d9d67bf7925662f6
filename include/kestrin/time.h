/* Time: exact instants, shown in UTC, in the local zone that the C library
 * derives from TZ, or at a fixed offset.
 *
 * A Time holds whole seconds since the epoch (a 64-bit time_t) and the
 * fraction of that second exactly (a Float or Rational of seconds keeps its
 * whole value), and whether it reports UTC, local time or an offset.  The
 * functions below see whole nanoseconds, the rest truncated.
 * Local fields come from localtime_r under the TZ of the moment the Time was
 * made or last switched to local time, so a zone with leap seconds reports
 * second 60.  Years that the C library cannot represent (beyond the range of
 * an int) raise ArgumentError.  Every call needs the interpreter lock.
 */
#ifndef KESTRIN_TIME_H
#define KESTRIN_TIME_H

#include <sys/time.h>
#include <time.h>
#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* A local Time.  Block tag: [raises: ArgumentError "time out of range"
 * beyond the C library's years, RangeError for a usec or nsec outside the
 * second; gc: may run; lock: held] */
VALUE kx_time_new(time_t sec, long usec);
/* A span of seconds, as kx_time_timeval but numbers only.  [raises:
 * ArgumentError "time interval must be positive", TypeError; gc: may run;
 * lock: held; runs: numerator, denominator] */
struct timeval kx_time_interval(VALUE num);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
