// Conversions among Time, Date and DateTime.  Time#to_date reads a Time's
// fields as proleptic Gregorian and then takes the default reform day;
// Time#to_datetime reads them under the default reform day, so before the
// reform a DateTime shows the Time's own fields (as Julian ones) and
// DateTime#to_time gives the same Time back.
#include <iterator>

#include "calendrum.h"

namespace calendrum {

namespace {

int int_field(VALUE time, const char *name) { return NUM2INT(kx_funcall(time, kx_intern(name), 0)); }

VALUE time_to_time(VALUE self) { return kx_funcall(self, kx_intern("getlocal"), 0); }

VALUE time_to_date(VALUE self) {
    VALUE y = kx_funcall(self, kx_intern("year"), 0);
    VALUE nth;
    int ry;
    decode_year(y, -1.0, &nth, &ry);
    VALUE date = d_simple_new_internal(cDate, nth, 0, negative_inf, ry, int_field(self, "mon"),
                                       int_field(self, "mday"), CIVIL_CACHED);
    set_sg(get_d(date), ITALY);
    return date;
}

VALUE time_to_datetime(VALUE self) {
    VALUE y = kx_funcall(self, kx_intern("year"), 0);
    int s = int_field(self, "sec");
    if (s == 60) s = 59;
    VALUE sf = sec_to_ns(kx_funcall(self, kx_intern("subsec"), 0));
    int of = int_field(self, "utc_offset");
    VALUE nth;
    int ry;
    decode_year(y, -1.0, &nth, &ry);
    VALUE dt = d_complex_new_internal(cDateTime, nth, 0, 0, sf, of, ITALY, ry, int_field(self, "mon"),
                                      int_field(self, "mday"), int_field(self, "hour"), int_field(self, "min"), s,
                                      CIVIL_CACHED | TIME_CACHED);
    set_sg(get_d(dt), ITALY);
    return dt;
}

VALUE date_to_time(VALUE self) {
    DateData *x = get_d(self);
    VALUE args[3] = {m_real_year(x), INT2FIX(m_mon(x)), INT2FIX(m_mday(x))};
    return kx_funcall2(kx_cTime, kx_intern("local"), 3, args);
}

VALUE itself(VALUE self) { return self; }

// Midnight starting the local day, at the same offset; the day numbers
// are joined with their periods first, since an offset may cross one.
VALUE date_to_datetime(VALUE self) {
    DateData *x = get_d(self);
    if (!complex_dat_p(x)) {
        VALUE dt = d_lite_s_alloc_simple(cDateTime);
        get_d(dt)->s = x->s;
        KB_GC_GUARD(self);
        return dt;
    }
    int of = m_of(x);
    VALUE nth;
    int jd;
    decode_jd(f_add(m_real_local_jd(x), INT2FIX(jd_local_to_utc(0, 0, of))), &nth, &jd);
    VALUE dt = d_complex_new_internal(cDateTime, nth, jd, df_local_to_utc(0, of), INT2FIX(0), of, m_sg(x), 0, 0, 0,
                                      0, 0, 0, JD_CACHED | DF_CACHED);
    KB_GC_GUARD(self);
    return dt;
}

VALUE datetime_to_time(VALUE self) {
    VALUE utc = dup_obj_with_new_offset(self, 0);
    DateData *x = get_d(utc);
    VALUE args[6] = {m_real_year(x),      INT2FIX(m_mon(x)), INT2FIX(m_mday(x)), INT2FIX(m_hour(x)),
                     INT2FIX(m_min(x)), f_add(INT2FIX(m_sec(x)), m_sf_in_sec(x))};
    VALUE t = kx_funcall2(kx_cTime, kx_intern("utc"), 6, args);
    KB_GC_GUARD(utc);
    return kx_funcall(t, kx_intern("getlocal"), 0);
}

// The local calendar day.
VALUE datetime_to_date(VALUE self) {
    DateData *x = get_d(self);
    VALUE date;
    if (!complex_dat_p(x)) {
        date = d_lite_s_alloc_simple(cDate);
        get_d(date)->s = x->s;
    } else {
        VALUE nth;
        int jd;
        decode_jd(m_real_local_jd(x), &nth, &jd);
        date = d_simple_new_internal(cDate, nth, jd, m_sg(x), 0, 0, 0, JD_CACHED);
    }
    KB_GC_GUARD(self);
    return date;
}

const kx_method_def time_conversions[] = {
    {"to_time", KX_METHOD_FUNC(time_to_time), 0},
    {"to_date", KX_METHOD_FUNC(time_to_date), 0},
    {"to_datetime", KX_METHOD_FUNC(time_to_datetime), 0},
};

const kx_method_def date_conversions[] = {
    {"to_time", KX_METHOD_FUNC(date_to_time), 0},
    {"to_date", KX_METHOD_FUNC(itself), 0},
    {"to_datetime", KX_METHOD_FUNC(date_to_datetime), 0},
};

const kx_method_def datetime_conversions[] = {
    {"to_time", KX_METHOD_FUNC(datetime_to_time), 0},
    {"to_date", KX_METHOD_FUNC(datetime_to_date), 0},
    {"to_datetime", KX_METHOD_FUNC(itself), 0},
};

}  // namespace

void define_conversions(void) {
    kx_define_methods(kx_cTime, time_conversions, std::size(time_conversions));
    kx_define_methods(cDate, date_conversions, std::size(date_conversions));
    kx_define_methods(cDateTime, datetime_conversions, std::size(datetime_conversions));
}

}  // namespace calendrum
