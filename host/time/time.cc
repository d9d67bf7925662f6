// The Time record, the conversion of numbers into instants and the C
// interface.
#include <cerrno>
#include <cmath>

#include "time/time_internal.h"

namespace kx {

namespace {

size_t time_memsize(const void *) { return sizeof(TimeRec); }

const kx_data_type_t time_type = {
    "time",
    {nullptr, KX_DEFAULT_FREE, time_memsize, {nullptr, nullptr}},
    nullptr,
    nullptr,
};

ID id_numerator, id_denominator, id_div, id_mul, id_minus;

// The seconds of a number answering numerator and denominator (a Rational).
Instant ratio_to_instant(VALUE num) {
    VALUE n = kx_funcall(num, id_numerator, 0), d = kx_funcall(num, id_denominator, 0);
    VALUE whole = kx_funcall(n, id_div, 1, d);
    VALUE rest = kx_funcall(n, id_minus, 1, kx_funcall(whole, id_mul, 1, d));
    VALUE nanos = kx_funcall(kx_funcall(rest, id_mul, 1, LONG2NUM(kNanosPerSecond)), id_div, 1, d);
    return {NUM2LL(whole), NUM2LONG(nanos)};
}

Instant float_to_instant(double d) {
    if (std::isnan(d) || std::isinf(d)) kx_raise(kx_eFloatDomainError, "%s", std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity");
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) kx_raise(kx_eRangeError, "float %g out of range of time_t", d);
    // d is mantissa * 2^exp exactly; the nanoseconds are the floor of
    // mantissa * 1e9 / 2^-exp, which 128 bits hold.
    int exp;
    double frac = std::frexp(d, &exp);
    auto mantissa = static_cast<int64_t>(std::ldexp(frac, 53));
    exp -= 53;
    if (exp >= 0) return {static_cast<int64_t>(d), 0};
    __int128 scaled = static_cast<__int128>(mantissa) * kNanosPerSecond;
    __int128 nanos = -exp >= 127 ? (scaled < 0 ? -1 : 0) : scaled >> -exp;  // arithmetic shift floors
    return instant_normalize(nanos);
}

}  // namespace

bool time_p(VALUE obj) { return !SPECIAL_CONST_P(obj) && kx_typeddata_is_kind_of(obj, &time_type); }

TimeRec *time_rec(VALUE time) { return static_cast<TimeRec *>(kx_check_typeddata(time, &time_type)); }

void time_fill_fields(TimeRec &rec) {
    time_t t = static_cast<time_t>(rec.sec);
    struct tm *ok;
    if (rec.fixed) {
        // The UTC fields of the instant moved by the offset.
        t += rec.offset;
        ok = gmtime_r(&t, &rec.tm);
        rec.tm.tm_gmtoff = rec.offset;
        rec.tm.tm_zone = nullptr;
    } else if (rec.utc) {
        ok = gmtime_r(&t, &rec.tm);
    } else {
        tzset();
        ok = localtime_r(&t, &rec.tm);
    }
    if (!ok) kx_raise(kx_eArgError, "time out of range");
}

void time_set_fixed_offset(TimeRec &rec, long offset) {
    rec.utc = false;
    rec.fixed = true;
    rec.offset = offset;
    time_fill_fields(rec);
}

VALUE time_make(VALUE klass, int64_t sec, long nsec, bool utc) {
    auto *rec = static_cast<TimeRec *>(kestrin_xcalloc(1, sizeof(TimeRec)));
    VALUE obj = kx_data_typed_object_alloc(klass, rec, &time_type);
    rec->sec = sec;
    rec->nsec = nsec;
    rec->utc = utc;
    time_fill_fields(*rec);
    return obj;
}

Instant instant_normalize(__int128 nanos) {
    __int128 sec = nanos / kNanosPerSecond, rest = nanos % kNanosPerSecond;
    if (rest < 0) rest += kNanosPerSecond, sec -= 1;
    if (sec > INT64_MAX || sec < INT64_MIN) kx_raise(kx_eRangeError, "time out of range of time_t");
    return {static_cast<int64_t>(sec), static_cast<long>(rest)};
}

Instant num_to_instant(VALUE num) {
    if (FIXNUM_P(num)) return {FIX2LONG(num), 0};
    if (!SPECIAL_CONST_P(num)) {
        if (BUILTIN_TYPE(num) == T_BIGNUM) return {NUM2LL(num), 0};
        if (BUILTIN_TYPE(num) == T_FLOAT) return float_to_instant(KFLOAT_VALUE(num));
        if (KTEST(kx_obj_is_kind_of(num, kx_cNumeric)) && kx_respond_to(num, id_numerator) &&
            kx_respond_to(num, id_denominator))
            return ratio_to_instant(num);
    }
    kx_raise(kx_eTypeError, "can't convert %s into an exact number", type_name_of(num));
}

VALUE nanos_fraction(VALUE nanos) {
    return kx_rational_new(nanos, LONG2NUM(kNanosPerSecond));
}

void init_time() {
    id_numerator = kx_intern("numerator");
    id_denominator = kx_intern("denominator");
    id_div = kx_intern("div");
    id_mul = kx_intern("*");
    id_minus = kx_intern("-");
    kx_cTime = kx_define_class("Time", kx_cObject);
    kx_include_module(kx_cTime, kx_mComparable);
    init_time_methods(kx_cTime);
}

}  // namespace kx

using namespace kx;

extern "C" {

VALUE kx_time_nano_new(time_t sec, long nsec) {
    KX_API_CHECK(Qnil, T_NONE);
    if (nsec < 0 || nsec >= kNanosPerSecond) kx_raise(kx_eRangeError, "nsec out of range: %ld", nsec);
    return time_make(kx_cTime, sec, nsec, false);
}

VALUE kx_time_new(time_t sec, long usec) {
    KX_API_CHECK(Qnil, T_NONE);
    if (usec < 0 || usec >= 1000000) kx_raise(kx_eRangeError, "usec out of range: %ld", usec);
    return time_make(kx_cTime, sec, usec * 1000, false);
}

struct timespec kx_time_timespec(VALUE time) {
    KX_API_CHECK(Qnil, T_NONE);
    Instant in;
    if (time_p(time)) {
        const TimeRec *rec = time_rec(time);
        in = {rec->sec, rec->nsec};
    } else {
        in = num_to_instant(time);
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(in.sec);
    ts.tv_nsec = in.nsec;
    return ts;
}

struct timeval kx_time_timeval(VALUE time) {
    struct timespec ts = kx_time_timespec(time);
    struct timeval tv;
    tv.tv_sec = ts.tv_sec;
    tv.tv_usec = ts.tv_nsec / 1000;
    return tv;
}

struct timeval kx_time_interval(VALUE num) {
    KX_API_CHECK(Qnil, T_NONE);
    if (time_p(num)) kx_raise(kx_eTypeError, "can't convert Time into time interval");
    Instant in = num_to_instant(num);
    if (in.sec < 0) kx_raise(kx_eArgError, "time interval must be positive");
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(in.sec);
    tv.tv_usec = in.nsec / 1000;
    return tv;
}

}  // extern "C"
