// The Time record, exact instants and the conversion of numbers into them,
// and the C interface.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "numeric/numeric_internal.h"
#include "time/time_internal.h"

namespace kx {

namespace {

// Keeps instants exact while converting between them, script numbers and the C time structures.
// num_to_instant takes fixnums and many floats through integer arithmetic and falls back on GMP
// rationals; both ways floor, so nsec stays in 0..999999999 and a time before the epoch has a
// negative sec. Addition, comparison and rounding rely on that form, and a subnano Rational is
// made only for a non-zero rest. time_make wraps an instant in an object, and time_fill_fields
// derives the calendar fields from it. init_time must run first, because it sets the class and the
// interned names used here.
void time_mark(void *p) { kx_gc_mark(static_cast<TimeRec *>(p)->at.subnano); }

size_t time_memsize(const void *) { return sizeof(TimeRec); }

const kx_data_type_t time_type = {
    "time",
    {time_mark, KX_DEFAULT_FREE, time_memsize, {nullptr, nullptr}},
    nullptr,
    nullptr,
};

ID id_numerator, id_denominator;

[[noreturn]] void beyond_time_t() { kx_raise(kx_eRangeError, "time out of range of time_t"); }

Instant nanos_to_instant(__int128 nanos) {
    __int128 sec = nanos / kNanosPerSecond, rest = nanos % kNanosPerSecond;
    // C++ division truncates towards zero, so a negative rest borrows one second: -1 nanosecond
    // becomes sec -1 and nsec 999999999.
    if (rest < 0) rest += kNanosPerSecond, sec -= 1;
    if (sec > INT64_MAX || sec < INT64_MIN) beyond_time_t();
    return {static_cast<int64_t>(sec), static_cast<long>(rest)};
}

// 64-bit seconds times 10**9 stay within 2**93, so neither this value nor the sum of two of them
// can overflow 128 bits.
__int128 total_nanos(const Instant &at) { return static_cast<__int128>(at.sec) * kNanosPerSecond + at.nsec; }

double checked_float_seconds(VALUE num) {
    double d = flo_value(num);
    if (std::isnan(d) || std::isinf(d))
        kx_raise(kx_eFloatDomainError, "%s", std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity");
    // -2**63 itself fits in 64 bits but 2**63 does not, hence the strict test below and the
    // inclusive one above.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        kx_raise(kx_eRangeError, "float %g out of range of time_t", d);
    return d;
}

// The instant of a Float of seconds whose binary point lies within 62
// bits: d is mantissa / 2**shift exactly, so mantissa * 10**9 (in 128 bits)
// splits into the nanoseconds and a rest over 2**shift without GMP.
bool small_float_instant(double d, Instant *at) {
    int exp;
    // Scaling by 2**53 turns the fraction from frexp into an integer without loss. For 1.5 frexp
    // gives 0.75 with exp 1, so the mantissa is 0.75 * 2**53 and shift is 52.
    auto mantissa = static_cast<int64_t>(std::ldexp(std::frexp(d, &exp), 53));
    int shift = 53 - exp;
    // rest is smaller than 2**shift, so a shift of at most 62 lets it and the denominator fit in
    // 64 bits. Very small and very large values are left to the caller's GMP path.
    if (shift <= 0 || shift > 62) return false;
    __int128 scaled = static_cast<__int128>(mantissa) * kNanosPerSecond;
    __int128 nanos = scaled >> shift;  // an arithmetic shift floors
    auto rest = static_cast<int64_t>(scaled - nanos * (static_cast<__int128>(1) << shift));
    *at = nanos_to_instant(nanos);
    if (rest != 0) {
        // Dividing out the shared factors of two makes the numerator odd, which puts the fraction
        // over a power of two in lowest terms.
        int twos = __builtin_ctzll(static_cast<uint64_t>(rest));
        at->subnano = kx_rational_raw(LONG2NUM(rest >> twos), LONG2NUM(1L << (shift - twos)));
    }
    return true;
}

// The exact value of num seconds, into q.
void exact_seconds(VALUE num, mpq_t q) {
    if (float_p(num)) {
        mpq_set_d(q, checked_float_seconds(num));  // every double is a dyadic rational
        return;
    }
    if (exact_to_mpq(num, q)) return;  // Integers and Rationals
    if (!SPECIAL_CONST_P(num) && KTEST(kx_obj_is_kind_of(num, kx_cNumeric)) && kx_respond_to(num, id_numerator) &&
        kx_respond_to(num, id_denominator)) {
        VALUE n = kx_funcall(num, id_numerator, 0), d = kx_funcall(num, id_denominator, 0);
        // A zero denominator is turned away here, because mpq_canonicalize would divide by zero;
        // such a value ends in the TypeError below.
        if (integer_p(n) && integer_p(d) && int_sign(d) != 0) {
            int_to_mpz(n, mpq_numref(q));
            int_to_mpz(d, mpq_denref(q));
            mpq_canonicalize(q);
            return;
        }
    }
    kx_raise(kx_eTypeError, "can't convert %s into an exact number", type_name_of(num));
}

// The instant q seconds: floored to whole nanoseconds, the rest kept.
Instant mpq_to_instant(const mpq_t q) {
    Mpz whole, rest, nanos, sub;
    mpz_fdiv_qr(whole.z, rest.z, mpq_numref(q), mpq_denref(q));
    // mpz_get_si would silently cut a value that does not fit, so the range is tested first.
    if (!mpz_fits_slong_p(whole.z)) beyond_time_t();
    mpz_mul_ui(rest.z, rest.z, kNanosPerSecond);
    // For -1/3 the first division gives whole -1 and rest 2 over 3; 2 * 10**9 / 3 then gives
    // 666666666 nanoseconds and sub 2, so subnano becomes 2/3.
    mpz_fdiv_qr(nanos.z, sub.z, rest.z, mpq_denref(q));
    Instant at{mpz_get_si(whole.z), mpz_get_si(nanos.z)};
    if (mpz_sgn(sub.z) != 0) {
        Mpq frac;
        mpz_set(mpq_numref(frac.q), sub.z);
        mpz_set(mpq_denref(frac.q), mpq_denref(q));
        mpq_canonicalize(frac.q);
        at.subnano = kx_rational_raw(mpz_to_int(mpq_numref(frac.q)), mpz_to_int(mpq_denref(frac.q)));
    }
    return at;
}

void instant_to_mpq(const Instant &at, mpq_t q) {
    mpz_set_si(mpq_numref(q), at.sec);
    mpz_mul_ui(mpq_numref(q), mpq_numref(q), kNanosPerSecond);
    mpz_add_ui(mpq_numref(q), mpq_numref(q), static_cast<unsigned long>(at.nsec));
    mpz_set_ui(mpq_denref(q), kNanosPerSecond);
    // With a rest n/d the value N / 10**9 becomes (N * d + n) / (10**9 * d). Zero nanoseconds and
    // a rest of 1/2 give 1 / (2 * 10**9).
    if (!NIL_P(at.subnano)) {
        Mpq sub;
        exact_to_mpq(at.subnano, sub.q);
        mpz_mul(mpq_numref(q), mpq_numref(q), mpq_denref(sub.q));
        mpz_add(mpq_numref(q), mpq_numref(q), mpq_numref(sub.q));
        mpz_mul(mpq_denref(q), mpq_denref(q), mpq_denref(sub.q));
    }
    mpq_canonicalize(q);
}

VALUE mpq_to_rational_value(const mpq_t q) {
    return kx_rational_raw(mpz_to_int(mpq_numref(q)), mpz_to_int(mpq_denref(q)));
}

}  // namespace

bool time_p(VALUE obj) { return !SPECIAL_CONST_P(obj) && kx_typeddata_is_kind_of(obj, &time_type); }

TimeRec *time_rec(VALUE time) { return static_cast<TimeRec *>(kx_check_typeddata(time, &time_type)); }

void time_fill_fields(TimeRec &rec) {
    time_t t = static_cast<time_t>(rec.at.sec);
    struct tm *ok;
    if (rec.fixed) {
        // The UTC fields of the instant moved by the offset.
        t += rec.offset;
        ok = gmtime_r(&t, &rec.tm);
        // gmtime_r has described UTC, so the real offset is put in its place and the zone name is
        // cleared. A null tm_zone is what makes a fixed-offset time report no name.
        rec.tm.tm_gmtoff = rec.offset;
        rec.tm.tm_zone = nullptr;
    } else if (rec.utc) {
        ok = gmtime_r(&t, &rec.tm);
    } else {
        // localtime_r is not required to look at TZ again, so tzset makes a change of that
        // variable take effect.
        tzset();
        ok = localtime_r(&t, &rec.tm);
    }
    if (!ok) kx_raise(kx_eArgError, "time out of range");
}

void time_set_fixed_offset(TimeRec &rec, long offset) {
    // utc has to be cleared as well: the formatter and the offset readers test it first and would
    // report zero.
    rec.utc = false;
    rec.fixed = true;
    rec.offset = offset;
    time_fill_fields(rec);
}

VALUE time_make(VALUE klass, const Instant &at, bool utc) {
    auto *rec = static_cast<TimeRec *>(kestrin_xcalloc(1, sizeof(TimeRec)));
    // Set before the object exists, because its allocation may run the collector, and time_mark
    // reads this field.
    rec->at.subnano = Qnil;
    VALUE obj = kx_data_typed_object_alloc(klass, rec, &time_type);
    rec->at = at;
    rec->utc = utc;
    // xcalloc left fixed false, so this fills UTC or local fields; a caller that wants a fixed
    // offset sets it afterwards.
    time_fill_fields(*rec);
    return obj;
}

Instant num_to_instant(VALUE num, long per_second) {
    if (FIXNUM_P(num)) {
        if (per_second == 1) return {FIX2LONG(num), 0};
        // The division is exact because per_second divides 10**9: 1500000 microseconds times 1000
        // gives sec 1 and nsec 500000000.
        return nanos_to_instant(static_cast<__int128>(FIX2LONG(num)) * (kNanosPerSecond / per_second));
    }
    if (per_second == 1 && bignum_p(num)) return {NUM2LL(num), 0};
    Instant at;
    if (per_second == 1 && float_p(num) && small_float_instant(checked_float_seconds(num), &at)) return at;
    Mpq q;
    exact_seconds(num, q.q);
    if (per_second != 1) {
        // Scaling the denominator keeps the value exact, and the fraction must be reduced again
        // afterwards.
        mpz_mul_ui(mpq_denref(q.q), mpq_denref(q.q), static_cast<unsigned long>(per_second));
        mpq_canonicalize(q.q);
    }
    return mpq_to_instant(q.q);
}

Instant instant_add(const Instant &a, const Instant &b, int sign) {
    // Without a rest on either side 128-bit integers are exact; otherwise both operands become
    // fractions over a common form.
    if (NIL_P(a.subnano) && NIL_P(b.subnano)) return nanos_to_instant(total_nanos(a) + sign * total_nanos(b));
    Mpq x, y;
    instant_to_mpq(a, x.q);
    instant_to_mpq(b, y.q);
    if (sign < 0) mpq_sub(x.q, x.q, y.q);
    else mpq_add(x.q, x.q, y.q);
    return mpq_to_instant(x.q);
}

int instant_cmp(const Instant &a, const Instant &b) {
    if (a.sec != b.sec) return a.sec < b.sec ? -1 : 1;
    if (a.nsec != b.nsec) return a.nsec < b.nsec ? -1 : 1;
    // A nil rest counts as zero and a Rational rest is above zero, so the side with the Rational
    // is later; two nils give 1 - 1 = 0.
    if (NIL_P(a.subnano) || NIL_P(b.subnano)) return static_cast<int>(NIL_P(b.subnano)) - NIL_P(a.subnano);
    Mpq x, y;
    exact_to_mpq(a.subnano, x.q);
    exact_to_mpq(b.subnano, y.q);
    int c = mpq_cmp(x.q, y.q);
    return (c > 0) - (c < 0);
}

Instant instant_round(const Instant &at, long digits) {
    if (digits >= 9 && NIL_P(at.subnano)) return at;
    // A Rational rest asks for 10**digits in full: a bound keeps that sane.
    constexpr long kMaxDigits = 1L << 20;
    if (digits > kMaxDigits) kx_raise(kx_eRangeError, "ndigits too big");
    Mpq q;
    instant_to_mpq(at, q.q);
    Mpz scale, whole, rest;
    mpz_ui_pow_ui(scale.z, 10, static_cast<unsigned long>(digits));
    mpz_mul(whole.z, mpq_numref(q.q), scale.z);
    mpz_fdiv_qr(whole.z, rest.z, whole.z, mpq_denref(q.q));
    mpz_mul_2exp(rest.z, rest.z, 1);
    // Adds one when twice the rest reaches the denominator. 5/4 at one digit gives 50/4, so 12
    // rest 2, and 4 >= 4 makes it 13, or 1.3. As the division floors, a negative half also moves
    // up: -1.25 becomes -1.2.
    if (mpz_cmp(rest.z, mpq_denref(q.q)) >= 0) mpz_add_ui(whole.z, whole.z, 1);
    mpz_set(mpq_numref(q.q), whole.z);
    mpz_set(mpq_denref(q.q), scale.z);
    mpq_canonicalize(q.q);
    return mpq_to_instant(q.q);
}

VALUE instant_to_r(const Instant &at) {
    Mpq q;
    instant_to_mpq(at, q.q);
    return mpq_to_rational_value(q.q);
}

double instant_to_dbl(const Instant &at) {
    constexpr __int128 kExactInDouble = static_cast<__int128>(1) << 53;
    __int128 nanos = total_nanos(at);
    // Up to 2**53 both operands convert to double exactly, so the single division is the only
    // rounding.
    if (NIL_P(at.subnano) && nanos <= kExactInDouble && nanos >= -kExactInDouble)
        return static_cast<double>(nanos) / static_cast<double>(kNanosPerSecond);
    // Rounded once, from the exact value.
    Mpq q;
    instant_to_mpq(at, q.q);
    return int_quotient_dbl(mpz_to_int(mpq_numref(q.q)), mpz_to_int(mpq_denref(q.q)));
}

VALUE instant_subsec(const Instant &at) {
    if (at.nsec == 0 && NIL_P(at.subnano)) return INT2FIX(0);
    Mpq q;
    instant_to_mpq({0, at.nsec, at.subnano}, q.q);
    return mpq_to_rational_value(q.q);
}

std::string instant_fraction_digits(const Instant &at, long digits) {
    char nine[16];
    std::snprintf(nine, sizeof nine, "%09ld", at.nsec);
    // Cutting the zero-padded text truncates: nsec 5000000 with 3 digits gives 005. Negative
    // counts are clamped to none.
    std::string out(nine, static_cast<size_t>(std::clamp(digits, 0L, 9L)));
    if (digits <= 9) return out;
    size_t rest = static_cast<size_t>(digits - 9);
    if (NIL_P(at.subnano)) return out.append(rest, '0');
    // floor(subnano * 10**rest), zero-padded to rest digits.
    Mpq sub;
    exact_to_mpq(at.subnano, sub.q);
    Mpz scaled;
    mpz_ui_pow_ui(scaled.z, 10, rest);
    mpz_mul(scaled.z, scaled.z, mpq_numref(sub.q));
    mpz_fdiv_q(scaled.z, scaled.z, mpq_denref(sub.q));
    std::string text(mpz_sizeinbase(scaled.z, 10) + 2, '\0');
    mpz_get_str(text.data(), 10, scaled.z);
    // mpz_sizeinbase may overestimate by one digit in base 10, so the string is cut at the
    // terminator that mpz_get_str wrote.
    text.resize(std::char_traits<char>::length(text.c_str()));
    // subnano is below 1, so text has at most rest digits and the subtraction cannot wrap. A rest
    // of 1/128 at 12 digits scales to 7 and is written as 007.
    out.append(rest - text.size(), '0');
    return out.append(text);
}

void init_time() {
    id_numerator = kx_intern("numerator");
    id_denominator = kx_intern("denominator");
    kx_cTime = kx_define_class("Time", kx_cObject);
    kx_include_module(kx_cTime, kx_mComparable);
    init_time_methods(kx_cTime);
}

}  // namespace kx

using namespace kx;

extern "C" {

VALUE kx_time_nano_new(time_t sec, long nsec) {
    KX_API_CHECK(Qnil, T_NONE);
    // Upholds the range of nsec that comparison and formatting depend on.
    if (nsec < 0 || nsec >= kNanosPerSecond) kx_raise(kx_eRangeError, "nsec out of range: %ld", nsec);
    return time_make(kx_cTime, {sec, nsec}, false);
}

VALUE kx_time_new(time_t sec, long usec) {
    KX_API_CHECK(Qnil, T_NONE);
    if (usec < 0 || usec >= 1000000) kx_raise(kx_eRangeError, "usec out of range: %ld", usec);
    return time_make(kx_cTime, {sec, usec * 1000}, false);
}

// The whole nanoseconds of an instant: the C interface has no room for the rest.
struct timespec kx_time_timespec(VALUE time) {
    KX_API_CHECK(Qnil, T_NONE);
    // A negative number is floored like any instant: -0.5 gives tv_sec -1 and tv_nsec 500000000.
    Instant in = time_p(time) ? time_rec(time)->at : num_to_instant(time);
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
    // Testing sec alone catches each negative value, because flooring gives even -0.25 a sec of
    // -1.
    if (in.sec < 0) kx_raise(kx_eArgError, "time interval must be positive");
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(in.sec);
    tv.tv_usec = in.nsec / 1000;
    return tv;
}

}  // extern "C"
