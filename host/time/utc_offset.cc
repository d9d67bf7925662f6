// The utc_offset argument of Time.new, Time#getlocal and Time#localtime.
#include "time/time_internal.h"

namespace kx {

// Turns a String of the exact form +HH:MM or -HH:MM, or else an integer from kx_to_int, into
// signed seconds, and raises for a day or more either way.
long utc_offset_arg(VALUE arg) {
    if (KX_TYPE_P(arg, T_STRING)) {
        std::string_view s = str_view(arg);
        auto digit = [&](size_t i) { return kx_isdigit((unsigned char)s[i]) != 0; };
        // The size test comes first so that no index reads past the end.
        if (s.size() == 6 && (s[0] == '+' || s[0] == '-') && digit(1) && digit(2) && s[3] == ':' && digit(4) &&
            digit(5)) {
            long hours = (s[1] - '0') * 10 + (s[2] - '0'), minutes = (s[4] - '0') * 10 + (s[5] - '0');
            // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800; "+24:00" falls through to the raise.
            if (hours <= 23 && minutes <= 59) return (s[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
        }
        kx_raise(kx_eArgError, "\"+HH:MM\" or \"-HH:MM\" expected for utc_offset");
    }
    VALUE seconds = kx_to_int(arg);
    // FIXNUM_P must come first, as FIX2LONG holds only for a fixnum; 86399 passes, 86400 raises.
    if (!FIXNUM_P(seconds) || FIX2LONG(seconds) <= -86400 || FIX2LONG(seconds) >= 86400)
        kx_raise(kx_eArgError, "utc_offset out of range");
    return FIX2LONG(seconds);
}

}  // namespace kx
