// Time's script methods: construction from the clock, from seconds and from
// calendar fields, the field readers, zone switches, arithmetic, comparison,
// rounding, formatting and the marshalled form.
#include <cstring>

#include "time/time_internal.h"

namespace kx {

namespace {

// Implements the methods scripts call on Time, as thin layers over the instant functions and the
// TimeRec inside each object. Constructors turn their arguments into an Instant and pass it to
// time_make, which also fills the calendar fields that the readers return. Methods that yield a
// new time go through copy_time or time_in_zone_of; initialize, initialize_copy, utc and localtime
// change the record in place. Equality, order and hash use the instant alone, so the zone affects
// only what is displayed. init_time_methods must intern the names below before a method that uses
// them runs.
ID id_to_i, id_hash, id_offset, id_nano_num, id_nano_den;

// Marshalled form: 64-bit seconds, 32-bit whole nanoseconds (both
// little-endian) and a UTC flag byte.  A fixed offset and the rest of the
// last nanosecond travel as hidden instance variables of that String:
// offset (seconds east of UTC), nano_num and nano_den (that rest, in
// nanoseconds).
constexpr size_t kDumpSize = 13;

// Carries over the class and the instant but not a fixed offset: the copy is shown in UTC or in
// local time.
VALUE copy_time(VALUE time, const TimeRec &rec, bool utc) { return time_make(kx_obj_class(time), rec.at, utc); }

// A Time of klass at instant at, shown in zone's zone.
VALUE time_in_zone_of(VALUE klass, const TimeRec &zone, const Instant &at) {
    // time_make knows only UTC and local time, so for a fixed offset the fields are filled a
    // second time on the next line.
    VALUE t = time_make(klass, at, zone.utc);
    if (zone.fixed) time_set_fixed_offset(*time_rec(t), zone.offset);
    return t;
}

// ---- Construction ---------------------------------------------------------------

VALUE time_alloc(VALUE klass) { return time_make(klass, {0, 0}, true); }

VALUE time_s_now(VALUE klass) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return time_make(klass, {ts.tv_sec, ts.tv_nsec}, false);
}

VALUE time_s_at(int argc, const VALUE *argv, VALUE klass) {
    VALUE sec, usec;
    kx_scan_args(argc, argv, "11", &sec, &usec);
    // A Time argument hands over its exact instant, rest of a nanosecond included, together with
    // its zone.
    if (time_p(sec)) {
        const TimeRec *rec = time_rec(sec);
        return time_in_zone_of(klass, *rec, rec->at);
    }
    Instant in = num_to_instant(sec);
    // The second argument counts microseconds and may exceed a second: at(1, 1500000) is 2.5
    // seconds after the epoch.
    if (!NIL_P(usec)) in = instant_add(in, num_to_instant(usec, 1000000), 1);
    return time_make(klass, in, false);
}

[[noreturn]] void out_of_range() { kx_raise(kx_eArgError, "argument out of range"); }

// Nil takes the default without a range test, and a String is converted with to_i first. A bignum
// is refused before NUM2LONG, so it gives the same ArgumentError as a small number outside lo..hi.
long field_value(VALUE v, long dflt, long lo, long hi) {
    if (NIL_P(v)) return dflt;
    if (KX_TYPE_P(v, T_STRING)) v = kx_funcall(v, id_to_i, 0);
    if (KX_TYPE_P(v, T_BIGNUM)) out_of_range();
    long n = NUM2LONG(v);
    if (n < lo || n > hi) out_of_range();
    return n;
}

long month_value(VALUE v) {
    // Month names are matched without regard to case. A three-character string that matches none
    // goes on to field_value and is read as a number.
    if (KX_TYPE_P(v, T_STRING) && KSTRING_LEN(v) == 3) {
        static constexpr const char *names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
        for (long i = 0; i < 12; ++i)
            if (kx_memcicmp(KSTRING_PTR(v), names[i], 3) == 0) return i + 1;
    }
    return field_value(v, 1, 1, 12);
}

// Time.local and Time.utc: year, month, day, hour, minute, second (which
// may carry a fraction, kept exactly) and microseconds (likewise); or the
// ten fields of Time#to_a.
VALUE time_from_fields(int argc, const VALUE *argv, VALUE klass, bool utc) {
    VALUE v[7] = {Qnil, Qnil, Qnil, Qnil, Qnil, Qnil, Qnil};
    if (argc == 10) {
        // The ten-value form runs second, minute, hour, day, month, year, the order time_to_a
        // produces, so it is reversed here. The last four values, weekday to zone name, are not
        // used.
        v[0] = argv[5], v[1] = argv[4], v[2] = argv[3], v[3] = argv[2], v[4] = argv[1], v[5] = argv[0];
    } else {
        if (argc < 1 || argc > 7) kx_error_arity(argc, 1, 7);
        for (int i = 0; i < argc; ++i) v[i] = argv[i];
    }
    VALUE year = KX_TYPE_P(v[0], T_STRING) ? kx_funcall(v[0], id_to_i, 0) : v[0];
    // Anything but an Integer goes through kx_to_int; a year that is still not a fixnum afterwards
    // is out of range.
    if (!FIXNUM_P(year) && !KX_TYPE_P(year, T_BIGNUM)) year = kx_to_int(year);
    if (!FIXNUM_P(year)) out_of_range();
    long y = FIX2LONG(year) - 1900;
    // tm_year is an int counted from 1900, so the difference must fit in 32 bits before the cast
    // below.
    if (y < INT32_MIN || y > INT32_MAX) out_of_range();

    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = static_cast<int>(y);
    tm.tm_mon = static_cast<int>(month_value(v[1]) - 1);
    // Days up to 31 pass for each month, and timegm or mktime carries the excess over: 30 February
    // 2023 becomes 2 March.
    tm.tm_mday = static_cast<int>(field_value(v[2], 1, 1, 31));
    // Hour 24 is accepted here only provisionally; a later test allows it just for 24:00:00
    // exactly, which normalises to midnight of the next day.
    tm.tm_hour = static_cast<int>(field_value(v[3], 0, 0, 24));
    tm.tm_min = static_cast<int>(field_value(v[4], 0, 0, 59));
    Instant sub{0, 0};  // the fraction of the second
    if (!NIL_P(v[5])) {
        // A String of seconds goes through to_i, while a number keeps its exact fraction.
        Instant s = num_to_instant(KX_TYPE_P(v[5], T_STRING) ? kx_funcall(v[5], id_to_i, 0) : v[5]);
        // 60 is allowed for a leap second. Negative seconds, even -0.5, show up as a negative sec
        // because instants are floored.
        if (s.sec < 0 || s.sec > 60) out_of_range();
        tm.tm_sec = static_cast<int>(s.sec);
        sub = {0, s.nsec, s.subnano};
    }
    if (!NIL_P(v[6])) {
        Instant u = num_to_instant(v[6], 1000000);
        // Microseconds must stay inside one second: 1000000 gives sec 1 and a negative value gives
        // sec -1, and both are refused.
        if (u.sec != 0) out_of_range();
        sub = instant_add(sub, u, 1);
        // The two fractions together may not reach a second either: seconds 1.5 with 600000
        // microseconds would make 1.1.
        if (sub.sec != 0) out_of_range();
    }
    bool fraction = sub.nsec != 0 || !NIL_P(sub.subnano);
    if (tm.tm_hour == 24 && (tm.tm_min || tm.tm_sec || fraction)) out_of_range();
    // A negative tm_isdst leaves it to mktime to find out whether daylight saving time applies.
    tm.tm_isdst = -1;
    tm.tm_wday = 7;  // stays 7 when the conversion fails
    time_t t;
    if (utc) {
        t = timegm(&tm);
    } else {
        tzset();
        t = mktime(&tm);
    }
    // The returned -1 cannot serve as the sign of failure, because it is also the valid second
    // before the epoch. A successful conversion sets tm_wday to 0..6.
    if (tm.tm_wday == 7) kx_raise(kx_eArgError, "time out of range");
    // sub.sec was 0 up to here, so the whole seconds slot in and the exact fraction stays as it
    // is.
    sub.sec = t;
    return time_make(klass, sub, utc);
}

VALUE time_s_local(int argc, const VALUE *argv, VALUE klass) { return time_from_fields(argc, argv, klass, false); }
VALUE time_s_utc(int argc, const VALUE *argv, VALUE klass) { return time_from_fields(argc, argv, klass, true); }

// Time.new(year, ..., sec, utc_offset): the fields are those at the offset.
VALUE time_initialize(int argc, const VALUE *argv, VALUE self) {
    TimeRec *rec = time_rec(self);
    // Seven arguments mean that the last is an offset, not microseconds as in Time.local and
    // Time.utc.
    if (argc == 7) {
        // Read before the record is touched, so an invalid offset raises while self is still
        // unchanged.
        long offset = utc_offset_arg(argv[6]);
        *rec = *time_rec(time_from_fields(6, argv, kx_cTime, true));
        // The fields were converted as if they were UTC, so the offset is taken off to reach the
        // true instant: 12:00 at +3600 is 11:00 UTC. The next line refills the fields, which show
        // 12:00 again.
        rec->at.sec -= offset;
        time_set_fixed_offset(*rec, offset);
        return self;
    }
    // The helper object is a plain Time; only its record is copied, so an instance of a subclass
    // keeps its own class.
    VALUE made = argc == 0 ? time_s_now(kx_cTime) : time_from_fields(argc, argv, kx_cTime, false);
    *rec = *time_rec(made);
    return self;
}

VALUE time_init_copy(VALUE copy, VALUE orig) {
    if (copy == orig) return copy;
    // Comes before the write, so a frozen copy raises without being altered.
    kx_check_frozen(copy);
    *time_rec(copy) = *time_rec(orig);
    return copy;
}

[[noreturn]] void damaged_dump() { kx_raise(kx_eTypeError, "marshaled time format differ"); }

VALUE time_s_load(VALUE klass, VALUE str) {
    kx_check_type(str, T_STRING);
    // The length must match exactly, since the loops below read 13 bytes at fixed positions.
    if (KSTRING_LEN(str) != static_cast<long>(kDumpSize)) damaged_dump();
    const auto *p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(str));
    uint64_t sec = 0;
    uint32_t nsec = 0;
    // Goes from the highest byte down, because each step shifts the earlier bytes up and the first
    // byte of the string is the lowest.
    for (int i = 7; i >= 0; --i) sec = sec << 8 | p[i];
    for (int i = 11; i >= 8; --i) nsec = nsec << 8 | p[i];
    // Refuses nanoseconds of a full second or more, which would break the range instants rely on,
    // and flag bytes other than 0 and 1.
    if (nsec >= static_cast<uint32_t>(kNanosPerSecond) || p[12] > 1) damaged_dump();
    // The cast restores the sign: time_dump stored the two's complement bits of sec.
    Instant at{static_cast<int64_t>(sec), static_cast<long>(nsec)};
    VALUE num = kx_ivar_get(str, id_nano_num), den = kx_ivar_get(str, id_nano_den);
    if (!NIL_P(num) || !NIL_P(den)) {
        // A rest of a nanosecond: 0 <= num / den < 1.
        if (!KTEST(kx_obj_is_kind_of(num, kx_cInteger)) || !KTEST(kx_obj_is_kind_of(den, kx_cInteger)) ||
            KTEST(kx_funcall(num, kx_intern("<"), 1, INT2FIX(0))) ||
            !KTEST(kx_funcall(num, kx_intern("<"), 1, den)))
            damaged_dump();
        // A zero rest stays nil, because subnano is either nil or strictly between 0 and 1.
        if (num != INT2FIX(0)) at.subnano = kx_rational_new(num, den);
    }
    VALUE offset = kx_ivar_get(str, id_offset);
    // The UTC flag and a fixed offset exclude each other, as they do in a record set up by
    // time_set_fixed_offset.
    if (!NIL_P(offset) && p[12] == 1) damaged_dump();
    // Goes through the same conversion as an offset given by a script, and before the object is
    // made.
    long seconds = NIL_P(offset) ? 0 : utc_offset_arg(kx_to_int(offset));
    VALUE t = time_make(klass, at, p[12] == 1);
    if (!NIL_P(offset)) time_set_fixed_offset(*time_rec(t), seconds);
    return t;
}

VALUE time_dump(int argc, const VALUE *argv, VALUE self) {
    kx_scan_args(argc, argv, "01", nullptr);
    const TimeRec *rec = time_rec(self);
    unsigned char buf[kDumpSize];
    // Unsigned, so that shifting the bits of a negative time is well defined.
    uint64_t sec = static_cast<uint64_t>(rec->at.sec);
    for (int i = 0; i < 8; ++i) buf[i] = static_cast<unsigned char>(sec >> (8 * i));
    // 500000000 is 0x1DCD6500 and is written as the bytes 00 65 CD 1D.
    for (int i = 0; i < 4; ++i) buf[8 + i] = static_cast<unsigned char>(static_cast<uint32_t>(rec->at.nsec) >> (8 * i));
    // Local time and a fixed offset both write 0; the offset variable set below tells them apart
    // on loading. A local time carries no zone, so it is shown in the zone of the process that
    // loads it.
    buf[12] = rec->utc ? 1 : 0;
    VALUE str = kx_str_new(reinterpret_cast<const char *>(buf), kDumpSize);
    if (rec->fixed) kx_ivar_set(str, id_offset, LONG2FIX(rec->offset));
    // The variables are set only when there is a rest, and time_s_load takes their absence to mean
    // none.
    if (!NIL_P(rec->at.subnano)) {
        kx_ivar_set(str, id_nano_num, KRATIONAL(rec->at.subnano)->num);
        kx_ivar_set(str, id_nano_den, KRATIONAL(rec->at.subnano)->den);
    }
    return str;
}

// ---- Fields -----------------------------------------------------------------------

const struct tm &fields(VALUE self) { return time_rec(self)->tm; }

VALUE time_year(VALUE self) { return LONG2NUM(static_cast<long>(fields(self).tm_year) + 1900); }
VALUE time_mon(VALUE self) { return INT2FIX(fields(self).tm_mon + 1); }
VALUE time_mday(VALUE self) { return INT2FIX(fields(self).tm_mday); }
VALUE time_hour(VALUE self) { return INT2FIX(fields(self).tm_hour); }
VALUE time_min(VALUE self) { return INT2FIX(fields(self).tm_min); }
VALUE time_sec(VALUE self) { return INT2FIX(fields(self).tm_sec); }
VALUE time_wday(VALUE self) { return INT2FIX(fields(self).tm_wday); }
VALUE time_yday(VALUE self) { return INT2FIX(fields(self).tm_yday + 1); }
// Drops the digits below a microsecond instead of rounding: nsec 1999 gives 1.
VALUE time_usec(VALUE self) { return LONG2FIX(time_rec(self)->at.nsec / 1000); }
VALUE time_nsec(VALUE self) { return LONG2FIX(time_rec(self)->at.nsec); }
VALUE time_subsec(VALUE self) { return instant_subsec(time_rec(self)->at); }
VALUE time_utc_p(VALUE self) { return time_rec(self)->utc ? Qtrue : Qfalse; }
// tm_isdst is positive for daylight saving time, 0 for none and negative when unknown, so only a
// positive value counts.
VALUE time_dst_p(VALUE self) { return fields(self).tm_isdst > 0 ? Qtrue : Qfalse; }
VALUE time_utc_offset(VALUE self) {
    const TimeRec *rec = time_rec(self);
    return LONG2FIX(rec->utc ? 0 : rec->tm.tm_gmtoff);
}
VALUE time_zone(VALUE self) {
    const TimeRec *rec = time_rec(self);
    if (rec->utc) return kx_usascii_str_new_cstr("UTC");
    // The name is null for a fixed offset, which therefore answers nil.
    return rec->tm.tm_zone ? kx_usascii_str_new_cstr(rec->tm.tm_zone) : Qnil;
}

VALUE time_to_a(VALUE self) {
    const struct tm &tm = fields(self);
    // The order matches the ten-argument form of Time.local and Time.utc, so the array can be
    // passed back to them.
    VALUE vals[10] = {INT2FIX(tm.tm_sec),  INT2FIX(tm.tm_min),     INT2FIX(tm.tm_hour),
                      INT2FIX(tm.tm_mday), INT2FIX(tm.tm_mon + 1), time_year(self),
                      INT2FIX(tm.tm_wday), INT2FIX(tm.tm_yday + 1), tm.tm_isdst > 0 ? Qtrue : Qfalse,
                      time_zone(self)};
    return kx_ary_new4(10, vals);
}

// ---- Zones --------------------------------------------------------------------------

VALUE time_getutc(VALUE self) { return copy_time(self, *time_rec(self), true); }

VALUE switch_zone(VALUE self, bool utc) {
    TimeRec *rec = time_rec(self);
    // A time already in UTC is returned before the frozen test, so calling utc on a frozen UTC
    // time is allowed. A switch to local time goes on in each case, because the record may have a
    // fixed offset or TZ may have changed.
    if (rec->utc == utc && utc) return self;
    kx_check_frozen(self);
    rec->utc = utc;
    // Must be cleared before the refill, since time_fill_fields looks at fixed before utc.
    rec->fixed = false;
    time_fill_fields(*rec);
    return self;
}
VALUE time_utc(VALUE self) { return switch_zone(self, true); }

// localtime([utc_offset]): local time, or the given fixed offset.
VALUE time_localtime(int argc, const VALUE *argv, VALUE self) {
    VALUE offset;
    kx_scan_args(argc, argv, "01", &offset);
    if (NIL_P(offset)) return switch_zone(self, false);
    long seconds = utc_offset_arg(offset);
    kx_check_frozen(self);
    time_set_fixed_offset(*time_rec(self), seconds);
    return self;
}
VALUE time_getlocal(int argc, const VALUE *argv, VALUE self) {
    // Works on a fresh copy, so self keeps its zone and a frozen self is no obstacle.
    return time_localtime(argc, argv, copy_time(self, *time_rec(self), false));
}

// ---- Conversions ------------------------------------------------------------------

VALUE time_to_i(VALUE self) { return LL2NUM(time_rec(self)->at.sec); }
VALUE time_to_f(VALUE self) { return kx_float_new(instant_to_dbl(time_rec(self)->at)); }
VALUE time_to_r(VALUE self) { return instant_to_r(time_rec(self)->at); }

// ---- Arithmetic and comparison -------------------------------------------------

VALUE time_plus(VALUE self, VALUE other) {
    // Two points in time have no sum; subtraction does accept a Time and then yields a number of
    // seconds.
    if (time_p(other)) kx_raise(kx_eTypeError, "time + time?");
    const TimeRec *rec = time_rec(self);
    Instant sum = instant_add(rec->at, num_to_instant(other), 1);
    return time_in_zone_of(kx_obj_class(self), *time_rec(self), sum);
}

VALUE time_minus(VALUE self, VALUE other) {
    const TimeRec *rec = time_rec(self);
    // The difference is formed exactly and becomes a Float only at the end, so nearby times do not
    // lose digits to the size of their distance from the epoch.
    if (time_p(other)) return kx_float_new(instant_to_dbl(instant_add(rec->at, time_rec(other)->at, -1)));
    Instant diff = instant_add(rec->at, num_to_instant(other), -1);
    // Subtracting a number keeps the class and the zone of self, as addition does.
    return time_in_zone_of(kx_obj_class(self), *time_rec(self), diff);
}

VALUE time_succ(VALUE self) { return time_plus(self, INT2FIX(1)); }

// round([ndigits]): the nearest instant with ndigits decimal digits of
// second, halves up, in self's zone.
VALUE time_round(int argc, const VALUE *argv, VALUE self) {
    VALUE digits;
    kx_scan_args(argc, argv, "01", &digits);
    long n = NIL_P(digits) ? 0 : NUM2LONG(kx_to_int(digits));
    // instant_round casts the count to unsigned, so a negative one has to be stopped here.
    if (n < 0) kx_raise(kx_eArgError, "negative ndigits given");
    return time_in_zone_of(kx_obj_class(self), *time_rec(self), instant_round(time_rec(self)->at, n));
}

VALUE time_cmp(VALUE self, VALUE other) {
    // Nil, not an error, reports that the two cannot be compared.
    if (!time_p(other)) return Qnil;
    return INT2FIX(instant_cmp(time_rec(self)->at, time_rec(other)->at));
}
// Noon UTC and 13:00 at +3600 are equal, because only the instants are compared. eql? is bound to
// this function too.
VALUE time_eq(VALUE self, VALUE other) {
    return time_p(other) && instant_cmp(time_rec(self)->at, time_rec(other)->at) == 0 ? Qtrue : Qfalse;
}
VALUE time_hash(VALUE self) {
    const Instant &at = time_rec(self)->at;
    // Mixes only the parts of the instant that time_eq compares, so times equal in different zones
    // also share a hash.
    uint64_t h = static_cast<uint64_t>(at.sec) * 0x9e3779b97f4a7c15ULL ^ static_cast<uint64_t>(at.nsec);
    if (!NIL_P(at.subnano)) h = h * 31 + static_cast<uint64_t>(FIX2LONG(kx_funcall(at.subnano, id_hash, 0)));
    // The shift leaves at most 62 bits, which keeps the value non-negative and within a fixnum.
    return LONG2FIX(static_cast<long>(h >> 2));
}

// ---- Text ---------------------------------------------------------------------------

VALUE time_strftime_m(VALUE self, VALUE fmt) {
    kx_check_type(fmt, T_STRING);
    // The view is built from pointer and length, so a NUL byte in the format is copied like any
    // other and does not end it.
    std::string out = time_strftime(*time_rec(self), std::string_view(KSTRING_PTR(fmt), KSTRING_LEN(fmt)));
    VALUE str = kx_str_new(out.data(), static_cast<long>(out.size()));
    // The text is built as plain bytes and then takes the encoding of the format string.
    kx_enc_copy(str, fmt);
    return str;
}

VALUE time_to_s(VALUE self) {
    const TimeRec *rec = time_rec(self);
    // UTC is written out literally, while local times and fixed offsets show a numeric offset such
    // as +0530.
    std::string out = time_strftime(*rec, rec->utc ? "%Y-%m-%d %H:%M:%S UTC" : "%Y-%m-%d %H:%M:%S %z");
    return kx_usascii_str_new(out.data(), static_cast<long>(out.size()));
}

// An arity of -1 marks functions that take argc, argv and the receiver and check the count
// themselves; other numbers are the exact count of arguments. Names that share a function are
// aliases.
const kx_method_def time_singleton_methods[] = {
    {"now", KX_METHOD_FUNC(time_s_now), 0},
    {"at", KX_METHOD_FUNC(time_s_at), -1},
    {"local", KX_METHOD_FUNC(time_s_local), -1},
    {"mktime", KX_METHOD_FUNC(time_s_local), -1},
    {"utc", KX_METHOD_FUNC(time_s_utc), -1},
    {"gm", KX_METHOD_FUNC(time_s_utc), -1},
    {"_load", KX_METHOD_FUNC(time_s_load), 1},
};

const kx_method_def time_methods[] = {
    {"initialize", KX_METHOD_FUNC(time_initialize), -1},
    {"initialize_copy", KX_METHOD_FUNC(time_init_copy), 1},
    {"year", KX_METHOD_FUNC(time_year), 0},
    {"mon", KX_METHOD_FUNC(time_mon), 0},
    {"month", KX_METHOD_FUNC(time_mon), 0},
    {"mday", KX_METHOD_FUNC(time_mday), 0},
    {"day", KX_METHOD_FUNC(time_mday), 0},
    {"hour", KX_METHOD_FUNC(time_hour), 0},
    {"min", KX_METHOD_FUNC(time_min), 0},
    {"sec", KX_METHOD_FUNC(time_sec), 0},
    {"usec", KX_METHOD_FUNC(time_usec), 0},
    {"tv_usec", KX_METHOD_FUNC(time_usec), 0},
    {"nsec", KX_METHOD_FUNC(time_nsec), 0},
    {"tv_nsec", KX_METHOD_FUNC(time_nsec), 0},
    {"subsec", KX_METHOD_FUNC(time_subsec), 0},
    {"wday", KX_METHOD_FUNC(time_wday), 0},
    {"yday", KX_METHOD_FUNC(time_yday), 0},
    {"zone", KX_METHOD_FUNC(time_zone), 0},
    {"utc_offset", KX_METHOD_FUNC(time_utc_offset), 0},
    {"gmt_offset", KX_METHOD_FUNC(time_utc_offset), 0},
    {"gmtoff", KX_METHOD_FUNC(time_utc_offset), 0},
    {"utc?", KX_METHOD_FUNC(time_utc_p), 0},
    {"gmt?", KX_METHOD_FUNC(time_utc_p), 0},
    {"dst?", KX_METHOD_FUNC(time_dst_p), 0},
    {"isdst", KX_METHOD_FUNC(time_dst_p), 0},
    {"getlocal", KX_METHOD_FUNC(time_getlocal), -1},
    {"getutc", KX_METHOD_FUNC(time_getutc), 0},
    {"getgm", KX_METHOD_FUNC(time_getutc), 0},
    {"localtime", KX_METHOD_FUNC(time_localtime), -1},
    {"utc", KX_METHOD_FUNC(time_utc), 0},
    {"gmtime", KX_METHOD_FUNC(time_utc), 0},
    {"to_i", KX_METHOD_FUNC(time_to_i), 0},
    {"tv_sec", KX_METHOD_FUNC(time_to_i), 0},
    {"to_f", KX_METHOD_FUNC(time_to_f), 0},
    {"to_r", KX_METHOD_FUNC(time_to_r), 0},
    {"+", KX_METHOD_FUNC(time_plus), 1},
    {"-", KX_METHOD_FUNC(time_minus), 1},
    {"succ", KX_METHOD_FUNC(time_succ), 0},
    {"round", KX_METHOD_FUNC(time_round), -1},
    {"<=>", KX_METHOD_FUNC(time_cmp), 1},
    {"==", KX_METHOD_FUNC(time_eq), 1},
    {"eql?", KX_METHOD_FUNC(time_eq), 1},
    {"hash", KX_METHOD_FUNC(time_hash), 0},
    {"strftime", KX_METHOD_FUNC(time_strftime_m), 1},
    {"to_s", KX_METHOD_FUNC(time_to_s), 0},
    {"inspect", KX_METHOD_FUNC(time_to_s), 0},
    {"to_a", KX_METHOD_FUNC(time_to_a), 0},
};

// Kept out of the public table, while its counterpart _load is a public singleton method.
const kx_method_def time_private_methods[] = {
    {"_dump", KX_METHOD_FUNC(time_dump), -1},
};

}  // namespace

void init_time_methods(VALUE klass) {
    id_to_i = kx_intern("to_i");
    id_hash = kx_intern("hash");
    id_offset = kx_intern("offset");
    id_nano_num = kx_intern("nano_num");
    id_nano_den = kx_intern("nano_den");
    // Each new object gets a valid record at the epoch in UTC before initialize runs, so time_rec
    // has something to return there.
    kx_define_alloc_func(klass, time_alloc);
    kx_define_singleton_methods(klass, time_singleton_methods, std::size(time_singleton_methods));
    kx_define_methods(klass, time_methods, std::size(time_methods));
    kx_define_private_methods(klass, time_private_methods, std::size(time_private_methods));
}

}  // namespace kx
