// Dates as text: the engine's field accessors over date records, strftime,
// to_s, inspect and the fixed formats (ISO 8601, RFC 3339, RFC 2822, HTTP
// date and the Japanese era form).
#include <cstring>
#include <iterator>
#include <string>

#include "calendrum.h"
#include "strftime.h"

namespace calendrum {

namespace {

// Renders date records as text. Formats are expanded by date_strftime_alloc, which gets a tmx, a
// record pointer paired with the table date_tmx_funcs, and calls back for the fields it needs.
// strftimev expands the built-in formats and date_strftime_internal the caller's. The era form and
// the fractional seconds first write their digits into a format string and then have the rest
// expanded. A tmx holds a bare pointer into the record, so self has to stay reachable until the
// expansion is done.
DateData *rec(void *dat) { return static_cast<DateData *>(dat); }

VALUE tmx_m_secs(void *dat) {
    DateData *x = rec(dat);
    // 2440588 is the day number of 1970-01-01. For 2000-01-01 the difference is 2451545 - 2440588
    // = 10957 days, or 946684800 seconds; earlier days come out negative.
    VALUE s = day_to_sec(f_sub(m_real_jd(x), INT2FIX(2440588)));
    if (complex_dat_p(x) && m_df(x) != 0) s = f_add(s, INT2FIX(m_df(x)));
    return s;
}

VALUE tmx_m_msecs(void *dat) {
    DateData *x = rec(dat);
    VALUE s = sec_to_ms(tmx_m_secs(dat));
    if (complex_dat_p(x) && !f_zero_p(m_sf(x)))
        s = f_add(s, kx_funcall(m_sf(x), kx_intern("/"), 1, INT2FIX(1000000)));
    return s;
}

// The zone text lives until the next expansion asks for it; the engine
// runs holding the interpreter lock.
char zone_text[8];

const char *tmx_m_zone(void *dat) {
    int of = m_of(rec(dat));
    // The sign is printed apart, since C division would carry it into both parts. An offset of
    // -12600 gives 12600, then 3 hours and 1800 / 60 = 30 minutes: -03:30, which fits the buffer
    // with its NUL.
    int a = of < 0 ? -of : of;
    kestrin_snprintf(zone_text, sizeof zone_text, "%c%02d:%02d", of < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
    return zone_text;
}

// The entries are matched to tmx_funcs by position. Several have the same type, so two swapped
// lines would still compile and print the wrong field.
const tmx_funcs date_tmx_funcs = {
    [](void *d) { return m_real_year(rec(d)); },
    [](void *d) { return m_yday(rec(d)); },
    [](void *d) { return m_mon(rec(d)); },
    [](void *d) { return m_mday(rec(d)); },
    [](void *d) { return m_real_cwyear(rec(d)); },
    [](void *d) { return m_cweek(rec(d)); },
    [](void *d) { return m_cwday(rec(d)); },
    [](void *d) { return m_wnum0(rec(d)); },
    [](void *d) { return m_wnum1(rec(d)); },
    [](void *d) { return m_wday(rec(d)); },
    [](void *d) { return m_hour(rec(d)); },
    [](void *d) { return m_min(rec(d)); },
    [](void *d) { return m_sec(rec(d)); },
    [](void *d) { return m_sf_in_sec(rec(d)); },
    tmx_m_secs,
    tmx_m_msecs,
    [](void *d) { return m_of(rec(d)); },
    tmx_m_zone,
};

tmx set_tmx(VALUE self) { return tmx{get_d(self), &date_tmx_funcs}; }

// The expansion of one NUL-free piece appended to str.
void append_expansion(VALUE str, const char *format, const tmx *t) {
    char first[STRFTIME_FIRST_BUFFER];
    char *buf = first;
    size_t len = date_strftime_alloc(&buf, format, t);
    kx_str_cat(str, buf, (long)len);
    // The engine moves buf to the heap when the text outgrows the stack buffer, and only then is
    // there something to free.
    if (buf != first) kestrin_xfree(buf);
}

VALUE date_strftime_internal(int argc, const VALUE *argv, VALUE self, const char *default_format) {
    VALUE vfmt;
    kx_scan_args(argc, argv, "01", &vfmt);
    if (argc < 1) {
        vfmt = kx_usascii_str_new_cstr(default_format);
    } else {
        kx_string_value(&vfmt);
        if (!kx_enc_asciicompat(kx_enc_get(vfmt)))
            kx_raise(kx_eArgError, "format should have ASCII compatible encoding");
    }
    tmx t = set_tmx(self);
    VALUE result = kx_str_new(nullptr, 0);
    // The format's bytes are copied: a piece's expansion may run script
    // code that could change the format String.
    std::string fmt(KSTRING_PTR(vfmt), (size_t)KSTRING_LEN(vfmt));
    // The engine stops at a NUL, so the format is expanded piece by piece and the NULs are copied
    // over as they are. With %Y, a NUL and %m, the first pass expands %Y and copies one NUL, the
    // second expands %m.
    for (size_t i = 0; i < fmt.size();) {
        append_expansion(result, fmt.c_str() + i, &t);
        i += std::strlen(fmt.c_str() + i);
        size_t nuls = 0;
        while (i + nuls < fmt.size() && fmt[i + nuls] == '\0') nuls++;
        kx_str_cat(result, fmt.data() + i, (long)nuls);
        i += nuls;
    }
    // The result was built without regard to encoding, so it takes over the format's at the end.
    kx_enc_copy(result, vfmt);
    KBASIC(result)->flags |= KBASIC(vfmt)->flags & (KX_FLAG_TAINTED | KX_FLAG_UNTRUSTED);
    KB_GC_GUARD(self);
    return result;
}

VALUE strftimev(const char *format, VALUE self) {
    tmx t = set_tmx(self);
    VALUE str = kx_usascii_str_new(nullptr, 0);
    append_expansion(str, format, &t);
    KB_GC_GUARD(self);
    return str;
}

VALUE d_lite_strftime(int argc, const VALUE *argv, VALUE self) {
    return date_strftime_internal(argc, argv, self, "%Y-%m-%d");
}

VALUE dt_lite_strftime(int argc, const VALUE *argv, VALUE self) {
    return date_strftime_internal(argc, argv, self, "%Y-%m-%dT%H:%M:%S%:z");
}

VALUE d_lite_to_s(VALUE self) { return strftimev("%Y-%m-%d", self); }

VALUE d_lite_inspect(VALUE self) {
    DateData *x = get_d(self);
    const char *klass = kx_obj_classname(self);
    // Called as a method, so DateTime or a subclass shows its own to_s here; an override may
    // return something other than a String, hence the check below.
    VALUE s = kx_funcall(self, kx_intern("to_s"), 0);
    if (!KX_TYPE_P(s, T_STRING)) s = kx_obj_as_string(s);
    VALUE jd = kx_inspect(m_real_jd(x));
    VALUE sf = kx_inspect(m_sf(x));
    VALUE str = kx_enc_sprintf(kx_usascii_encoding(), "#<%s: %s ((%sj,%ds,%sn),%+ds,%.0fj)>", klass ? klass : "?",
                               KSTRING_PTR(s), KSTRING_PTR(jd), m_df(x), KSTRING_PTR(sf), m_of(x), m_sg(x));
    // The sprintf call sees bare pointers into these strings, so they must outlive it.
    KB_GC_GUARD(s);
    KB_GC_GUARD(jd);
    KB_GC_GUARD(sf);
    return str;
}

VALUE d_lite_asctime(VALUE self) { return strftimev("%a %b %e %H:%M:%S %Y", self); }
VALUE d_lite_iso8601(VALUE self) { return strftimev("%Y-%m-%d", self); }
VALUE d_lite_rfc3339(VALUE self) { return strftimev("%Y-%m-%dT%H:%M:%S%:z", self); }
VALUE d_lite_rfc2822(VALUE self) { return strftimev("%a, %-d %b %Y %T %z", self); }
// GMT is literal text in the format, so the fields have to be moved to offset 0 first.
VALUE d_lite_httpdate(VALUE self) { return strftimev("%a, %d %b %Y %T GMT", dup_obj_with_new_offset(self, 0)); }

// The eras by their first day; the last began on 2019-05-01.
struct Era {
    int first_jd;
    char letter;
    // The year before the era began, so that its first year counts as 1: 2019 - 2018.
    int base_year;
};
const Era eras[] = {
    {2405160, 'M', 1867}, {2419614, 'T', 1911}, {2424875, 'S', 1925}, {2447535, 'H', 1988}, {2458605, 'R', 2018},
};

// The era format of a local day number and civil year, ready to expand.
VALUE jisx0301_format(VALUE jd, VALUE year) {
    const Era *era = nullptr;
    // The last era that has begun wins, which relies on the table being in ascending order. Day
    // 2451944, 2001-02-03, is past 2447535 but before 2458605, so it gets H and year 2001 - 1988 =
    // 13.
    for (const Era &e : eras)
        if (!f_lt_p(jd, INT2FIX(e.first_jd))) era = &e;
    if (!era) return kx_usascii_str_new_cstr("%Y-%m-%d");
    // The doubled percent signs come out of sprintf single, so H and 13 give H13.%m.%d, which
    // strftimev then completes to H13.02.03.
    char fmt[] = "?%02d.%%m.%%d";
    fmt[0] = era->letter;
    VALUE args[2] = {kx_str_new_cstr(fmt), f_sub(year, INT2FIX(era->base_year))};
    return kx_f_sprintf(2, args);
}

VALUE jisx0301_date(VALUE self) {
    DateData *x = get_d(self);
    VALUE fmt = jisx0301_format(m_real_local_jd(x), m_real_year(x));
    VALUE str = strftimev(KSTRING_PTR(fmt), self);
    KB_GC_GUARD(fmt);
    return str;
}

VALUE d_lite_jisx0301(VALUE self) { return jisx0301_date(self); }

// "T%H:%M:%S", n fraction digits rounded (not truncated as %N does), and
// the offset.
VALUE iso8601_timediv(VALUE self, VALUE n) {
    n = to_integer(n);
    VALUE fmt = kx_usascii_str_new_cstr("T%H:%M:%S");
    if (f_gt_p(n, INT2FIX(0))) {
        // Dividing by 1/10**n scales the fraction up to n digits before rounding: with n = 3,
        // 0.1235 becomes 123.5 and then 124.
        VALUE unit = f_quo(INT2FIX(1), kx_funcall(INT2FIX(10), kx_intern("**"), 1, n));
        VALUE digits = kx_funcall(f_quo(m_sf_in_sec(get_d(self)), unit), kx_intern("round"), 0);
        // The width n pads with zeros on the left, so 5 thousandths print as .005 and not .5.
        VALUE args[3] = {kx_str_new_cstr(".%0*d"), n, digits};
        kx_str_append(fmt, kx_f_sprintf(3, args));
    }
    kx_str_cat(fmt, "%:z", 3);
    VALUE str = strftimev(KSTRING_PTR(fmt), self);
    KB_GC_GUARD(fmt);
    return str;
}

VALUE fraction_digits(int argc, const VALUE *argv) {
    VALUE n;
    kx_scan_args(argc, argv, "01", &n);
    return argc < 1 ? INT2FIX(0) : n;
}

VALUE dt_lite_to_s(VALUE self) { return strftimev("%Y-%m-%dT%H:%M:%S%:z", self); }

VALUE dt_lite_iso8601(int argc, const VALUE *argv, VALUE self) {
    VALUE n = fraction_digits(argc, argv);
    return kx_str_plus(strftimev("%Y-%m-%d", self), iso8601_timediv(self, n));
}

VALUE dt_lite_jisx0301(int argc, const VALUE *argv, VALUE self) {
    VALUE n = fraction_digits(argc, argv);
    return kx_str_plus(jisx0301_date(self), iso8601_timediv(self, n));
}

const kx_method_def date_format_methods[] = {
    {"to_s", KX_METHOD_FUNC(d_lite_to_s), 0},
    {"inspect", KX_METHOD_FUNC(d_lite_inspect), 0},
    {"strftime", KX_METHOD_FUNC(d_lite_strftime), -1},
    {"asctime", KX_METHOD_FUNC(d_lite_asctime), 0},
    {"ctime", KX_METHOD_FUNC(d_lite_asctime), 0},
    {"iso8601", KX_METHOD_FUNC(d_lite_iso8601), 0},
    {"xmlschema", KX_METHOD_FUNC(d_lite_iso8601), 0},
    {"rfc3339", KX_METHOD_FUNC(d_lite_rfc3339), 0},
    {"rfc2822", KX_METHOD_FUNC(d_lite_rfc2822), 0},
    {"rfc822", KX_METHOD_FUNC(d_lite_rfc2822), 0},
    {"httpdate", KX_METHOD_FUNC(d_lite_httpdate), 0},
    {"jisx0301", KX_METHOD_FUNC(d_lite_jisx0301), 0},
};

// These replace the Date versions that show no time or take no digit count. inspect, asctime,
// rfc2822 and httpdate are inherited, as they already read the time from the record.
const kx_method_def datetime_format_methods[] = {
    {"to_s", KX_METHOD_FUNC(dt_lite_to_s), 0},
    {"strftime", KX_METHOD_FUNC(dt_lite_strftime), -1},
    {"iso8601", KX_METHOD_FUNC(dt_lite_iso8601), -1},
    {"xmlschema", KX_METHOD_FUNC(dt_lite_iso8601), -1},
    {"rfc3339", KX_METHOD_FUNC(dt_lite_iso8601), -1},
    {"jisx0301", KX_METHOD_FUNC(dt_lite_jisx0301), -1},
};

}  // namespace

void define_date_formats(VALUE klass) {
    kx_define_methods(klass, date_format_methods, std::size(date_format_methods));
}

void define_datetime_formats(VALUE klass) {
    kx_define_methods(klass, datetime_format_methods, std::size(datetime_format_methods));
}

}  // namespace calendrum
