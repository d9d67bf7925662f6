// Readers over both record layouts, the field methods of Date, copying and
// copies with another reform day or offset.
#include <cmath>
#include <cstring>
#include <iterator>

#include "calendrum.h"

namespace calendrum {

// Answers the field methods of Date from two record layouts, a simple one for a plain day and a
// complex one that adds time of day, fraction and offset. A d_lite method unwraps the object with
// get_d and calls an m_ reader, which has the needed fields filled in before it reads them. Day,
// year and week readers work on the local day, while ajd, amjd and the calendar test use the
// stored day without the offset. Changing the reform day or offset is done on a copy, whose jd and
// df must be filled before its civil fields are cleared.
DateData *get_d(VALUE obj) {
    kx_check_type(obj, T_DATA);
    return static_cast<DateData *>(DATA_PTR(obj));
}

namespace {

void get_civil(DateData *x) {
    if (complex_dat_p(x)) get_c_civil(&x->c);
    else get_s_civil(&x->s);
}

void get_jd(DateData *x) {
    if (complex_dat_p(x)) get_c_jd(&x->c);
    else get_s_jd(&x->s);
}

}  // namespace

VALUE m_nth(DateData *x) {
    if (complex_dat_p(x)) get_c_civil(&x->c);
    return x->s.nth;
}

int m_jd(DateData *x) {
    get_jd(x);
    return complex_dat_p(x) ? x->c.jd : x->s.jd;
}

// The day as seen at the record's own offset. Both jd and df are needed, since the offset can
// carry the time over midnight: 23:00 with an offset of +02:00 is already the next day. A simple
// record has no offset, so its stored day serves.
int m_local_jd(DateData *x) {
    if (!complex_dat_p(x)) {
        get_s_jd(&x->s);
        return x->s.jd;
    }
    get_c_jd(&x->c);
    get_c_df(&x->c);
    return local_jd(&x->c);
}

// Joins the day within a period to the period number nth. The day is resolved first, because m_nth
// fills nothing in for a simple record.
VALUE m_real_jd(DateData *x) {
    int jd = m_jd(x);
    return encode_jd(m_nth(x), jd);
}

VALUE m_real_local_jd(DateData *x) {
    int jd = m_local_jd(x);
    return encode_jd(m_nth(x), jd);
}

int m_df(DateData *x) {
    if (!complex_dat_p(x)) return 0;
    get_c_df(&x->c);
    return x->c.df;
}

int m_local_df(DateData *x) {
    if (!complex_dat_p(x)) return 0;
    get_c_df(&x->c);
    return local_df(&x->c);
}

VALUE m_sf(DateData *x) { return complex_dat_p(x) ? x->c.sf : INT2FIX(0); }
VALUE m_sf_in_sec(DateData *x) { return ns_to_sec(m_sf(x)); }

// Part of the local day gone by, as a fraction: 12:00 is 43200 seconds and gives 1/2. The
// nanoseconds in sf are added only when there are some.
VALUE m_fr(DateData *x) {
    if (!complex_dat_p(x)) return INT2FIX(0);
    VALUE fr = isec_to_day(m_local_df(x));
    VALUE sf = m_sf(x);
    if (!f_zero_p(sf)) fr = f_add(fr, ns_to_day(sf));
    return fr;
}

int m_of(DateData *x) {
    if (!complex_dat_p(x)) return 0;
    get_c_jd(&x->c);
    return x->c.of;
}

VALUE m_of_in_day(DateData *x) { return isec_to_day(m_of(x)); }

double m_sg(DateData *x) {
    if (!complex_dat_p(x)) return x->s.sg;
    get_c_jd(&x->c);
    return x->c.sg;
}

int m_year(DateData *x) {
    // Must come before the read: after clear_civil, year and pc hold 0 until they are filled
    // again.
    get_civil(x);
    return complex_dat_p(x) ? x->c.year : x->s.year;
}

VALUE m_real_year(DateData *x) {
    VALUE nth = m_nth(x);
    int year = m_year(x);
    // In period zero the small year is the real one. Otherwise encode_year needs the calendar too,
    // passed as -1 for Gregorian and +1 for Julian.
    if (f_zero_p(nth)) return INT2FIX(year);
    return encode_year(nth, year, m_gregorian_p(x) ? -1 : +1);
}

int m_mon(DateData *x) {
    get_civil(x);
    return pc_mon(complex_dat_p(x) ? x->c.pc : x->s.pc);
}

int m_mday(DateData *x) {
    get_civil(x);
    return pc_mday(complex_dat_p(x) ? x->c.pc : x->s.pc);
}

namespace {

unsigned local_time_pc(DateData *x) {
    get_c_time(&x->c);
    return x->c.pc;
}

}  // namespace

int m_hour(DateData *x) { return complex_dat_p(x) ? pc_hour(local_time_pc(x)) : 0; }
int m_min(DateData *x) { return complex_dat_p(x) ? pc_min(local_time_pc(x)) : 0; }
int m_sec(DateData *x) { return complex_dat_p(x) ? pc_sec(local_time_pc(x)) : 0; }

int m_wday(DateData *x) { return c_jd_to_wday(m_local_jd(x)); }

int m_cwday(DateData *x) {
    int w = m_wday(x);
    // Sunday is 0 in m_wday but 7 here, so that the week runs from Monday as 1.
    return w == 0 ? 7 : w;
}

namespace {

// Week-based fields start from the local day, so a change of offset can move a date into another
// week or week year.
void local_commercial(DateData *x, int *ry, int *rw, int *rd) {
    c_jd_to_commercial(m_local_jd(x), m_virtual_sg(x), ry, rw, rd);
}

int local_wnum(DateData *x, int f) {
    int ry, rw, rd;
    c_jd_to_weeknum(m_local_jd(x), f, m_virtual_sg(x), &ry, &rw, &rd);
    return rw;
}

}  // namespace

int m_cweek(DateData *x) {
    int ry, rw, rd;
    local_commercial(x, &ry, &rw, &rd);
    return rw;
}

VALUE m_real_cwyear(DateData *x) {
    VALUE nth = m_nth(x);
    int ry, rw, rd;
    local_commercial(x, &ry, &rw, &rd);
    if (f_zero_p(nth)) return INT2FIX(ry);
    return encode_year(nth, ry, m_gregorian_p(x) ? -1 : +1);
}

int m_wnum0(DateData *x) { return local_wnum(x, 0); }
int m_wnum1(DateData *x) { return local_wnum(x, 1); }

// Where a year lies wholly in one calendar, the day is a table lookup: days before the month plus
// mday. Only years near the reform day need the full conversion.
int m_yday(DateData *x) {
    int jd = m_local_jd(x);
    double sg = m_virtual_sg(x);
    double stored = m_sg(x);
    if (std::isinf(stored) && stored < 0) return yeartab[c_gregorian_leap_p(m_year(x))][m_mon(x)] + m_mday(x);
    // More than 366 days past the reform, the whole year so far is Gregorian, and no dropped days
    // can fall between 1 January and this date.
    if (jd - sg > 366) return yeartab[c_gregorian_leap_p(m_year(x))][m_mon(x)] + m_mday(x);
    if (std::isinf(stored) && stored > 0) return yeartab[c_julian_leap_p(m_year(x))][m_mon(x)] + m_mday(x);
    int ry, rd;
    // Near or before a finite reform day the count goes through the day number, so days skipped by
    // the reform are not counted.
    c_jd_to_ordinal(jd, sg, &ry, &rd);
    return rd;
}

// Astronomical days begin at noon, so midnight at the start of day jd is jd - 1/2. The result uses
// UTC, not the local day.
VALUE m_ajd(DateData *x) {
    VALUE jd = m_real_jd(x);
    if (!complex_dat_p(x)) {
        // The bounds keep jd * 2 - 1 within a fixnum; larger values take the generic arithmetic
        // below. For 2451545 the result is 4903089/2.
        if (FIXNUM_P(jd) && FIX2LONG(jd) <= KX_FIXNUM_MAX / 2 && FIX2LONG(jd) > KX_FIXNUM_MIN / 2) {
            long ir = FIX2LONG(jd) * 2 - 1;
            return kx_rational_new(LONG2FIX(ir), INT2FIX(2));
        }
        return kx_rational_new(f_sub(f_mul(jd, INT2FIX(2)), INT2FIX(1)), INT2FIX(2));
    }
    // Seconds are counted from noon: midnight gives -43200, or minus half a day, and noon gives 0,
    // which leaves jd as it is.
    int df = m_df(x) - DAY_IN_SECONDS / 2;
    VALUE r = jd;
    if (df) r = f_add(r, isec_to_day(df));
    VALUE sf = m_sf(x);
    if (!f_zero_p(sf)) r = f_add(r, ns_to_day(sf));
    return r;
}

VALUE m_amjd(DateData *x) {
    VALUE jd = m_real_jd(x);
    VALUE r;
    // The modified count begins at midnight, so there is no half day here: 2451545 gives 51544.
    // The lower bound keeps the subtraction from leaving the fixnum range.
    if (FIXNUM_P(jd) && FIX2LONG(jd) >= KX_FIXNUM_MIN + 2400001) r = kx_rational_new1(LONG2FIX(FIX2LONG(jd) - 2400001));
    else r = kx_rational_new1(f_sub(jd, INT2FIX(2400001)));
    if (complex_dat_p(x)) {
        int df = m_df(x);
        if (df) r = f_add(r, isec_to_day(df));
        VALUE sf = m_sf(x);
        if (!f_zero_p(sf)) r = f_add(r, ns_to_day(sf));
    }
    return r;
}

// The reform day itself is already Gregorian: with a start of 2299161, day 2299160 is Julian and
// 2299161 is not. An infinite start settles the answer by its sign alone.
bool m_julian_p(DateData *x) {
    int jd = m_jd(x);
    double sg = m_virtual_sg(x);
    if (std::isinf(sg)) return sg > 0;
    return jd < sg;
}

bool m_gregorian_p(DateData *x) { return !m_julian_p(x); }

bool m_proleptic_julian_p(DateData *x) {
    double sg = m_sg(x);
    return std::isinf(sg) && sg > 0;
}

bool m_proleptic_gregorian_p(DateData *x) {
    double sg = m_sg(x);
    return std::isinf(sg) && sg < 0;
}

namespace {

// The sign is taken out first so that division works on a positive number: -12600 gives "-03:30".
// Seconds beyond whole minutes are dropped, so 3661 gives "+01:01".
VALUE of2str(int of) {
    int a = of < 0 ? -of : of;
    return kx_enc_sprintf(kx_usascii_encoding(), "%c%02d:%02d", of < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
}

}  // namespace

VALUE m_zone(DateData *x) { return of2str(m_of(x)); }

// Drops what depends on the calendar or offset. In a complex record pc also holds the time of day,
// so both flags go together; leaving one set would make the zeroed fields count as real.
void clear_civil(DateData *x) {
    if (complex_dat_p(x)) {
        x->c.year = 0;
        x->c.pc = 0;
        x->c.flags &= ~(CIVIL_CACHED | TIME_CACHED);
    } else {
        x->s.year = 0;
        x->s.pc = 0;
        x->s.flags &= ~CIVIL_CACHED;
    }
}

// The day number and seconds must be settled under the old start, since they may so far exist only
// as civil fields that clear_civil wipes. The same day is then read in the new calendar.
void set_sg(DateData *x, double sg) {
    if (complex_dat_p(x)) {
        get_c_jd(&x->c);
        get_c_df(&x->c);
        clear_civil(x);
        // A float holds whole numbers up to 2**24 exactly, which covers reform days such as
        // 2299161, and it keeps the infinities.
        x->c.sg = (float)sg;
    } else {
        get_s_jd(&x->s);
        clear_civil(x);
        x->s.sg = (float)sg;
    }
}

// The record must be complex. The stored jd and df stay as they are, so the moment is unchanged
// and only its local reading moves.
void set_of(DateData *x, int of) {
    get_c_jd(&x->c);
    get_c_df(&x->c);
    clear_civil(x);
    x->c.of = of;
}

VALUE dup_obj(VALUE self) {
    DateData *x = get_d(self);
    VALUE klass = kx_obj_class(self);
    VALUE copy = complex_dat_p(x) ? d_lite_s_alloc_complex(klass) : d_lite_s_alloc_simple(klass);
    DateData *y = get_d(copy);
    if (complex_dat_p(x)) y->c = x->c;
    else y->s = x->s;
    // x points into self's record, so self must stay alive through the allocation and the copying.
    KB_GC_GUARD(self);
    return copy;
}

// Widens a simple record to one that can carry an offset: the time, fraction and offset start at
// zero. A complex one is simply duplicated.
VALUE dup_obj_as_complex(VALUE self) {
    DateData *x = get_d(self);
    if (complex_dat_p(x)) return dup_obj(self);
    VALUE copy = d_lite_s_alloc_complex(kx_obj_class(self));
    ComplexDateData *y = &get_d(copy)->c;
    y->nth = x->s.nth;
    y->jd = x->s.jd;
    y->sg = x->s.sg;
    y->year = x->s.year;
    // Only month and day are packed, which leaves the time bits of pc to be worked out later.
    y->pc = pack_civil(pc_mon(x->s.pc), pc_mday(x->s.pc));
    y->df = 0;
    y->sf = INT2FIX(0);
    y->of = 0;
    // df is known to be 0, so it is marked as filled, while the flags for jd and civil fields
    // carry over from the source.
    y->flags = x->s.flags | COMPLEX_RECORD | DF_CACHED;
    KB_GC_GUARD(self);
    return copy;
}

VALUE dup_obj_with_new_start(VALUE obj, double sg) {
    VALUE copy = dup_obj(obj);
    set_sg(get_d(copy), sg);
    return copy;
}

// set_of writes complex fields, so the copy is widened first, even for an offset of 0.
VALUE dup_obj_with_new_offset(VALUE obj, int of) {
    VALUE copy = dup_obj_as_complex(obj);
    set_of(get_d(copy), of);
    return copy;
}

namespace {

VALUE d_lite_ajd(VALUE self) { return m_ajd(get_d(self)); }
VALUE d_lite_amjd(VALUE self) { return m_amjd(get_d(self)); }
VALUE d_lite_jd(VALUE self) { return m_real_local_jd(get_d(self)); }
VALUE d_lite_mjd(VALUE self) { return f_sub(m_real_local_jd(get_d(self)), INT2FIX(2400001)); }
// Counts from the day after 2299160, so 2299161 is day 1.
VALUE d_lite_ld(VALUE self) { return f_sub(m_real_local_jd(get_d(self)), INT2FIX(2299160)); }
VALUE d_lite_year(VALUE self) { return m_real_year(get_d(self)); }
VALUE d_lite_yday(VALUE self) { return INT2FIX(m_yday(get_d(self))); }
VALUE d_lite_mon(VALUE self) { return INT2FIX(m_mon(get_d(self))); }
VALUE d_lite_mday(VALUE self) { return INT2FIX(m_mday(get_d(self))); }
VALUE d_lite_day_fraction(VALUE self) { return m_fr(get_d(self)); }
VALUE d_lite_cwyear(VALUE self) { return m_real_cwyear(get_d(self)); }
VALUE d_lite_cweek(VALUE self) { return INT2FIX(m_cweek(get_d(self))); }
VALUE d_lite_cwday(VALUE self) { return INT2FIX(m_cwday(get_d(self))); }
VALUE d_lite_wday(VALUE self) { return INT2FIX(m_wday(get_d(self))); }

template <int Wday>
VALUE d_lite_wday_p(VALUE self) {
    return m_wday(get_d(self)) == Wday ? Qtrue : Qfalse;
}

VALUE d_lite_hour(VALUE self) { return INT2FIX(m_hour(get_d(self))); }
VALUE d_lite_min(VALUE self) { return INT2FIX(m_min(get_d(self))); }
VALUE d_lite_sec(VALUE self) { return INT2FIX(m_sec(get_d(self))); }
VALUE d_lite_sec_fraction(VALUE self) { return m_sf_in_sec(get_d(self)); }
VALUE d_lite_offset(VALUE self) { return m_of_in_day(get_d(self)); }
VALUE d_lite_zone(VALUE self) { return m_zone(get_d(self)); }
VALUE d_lite_julian_p(VALUE self) { return m_julian_p(get_d(self)) ? Qtrue : Qfalse; }
VALUE d_lite_gregorian_p(VALUE self) { return m_gregorian_p(get_d(self)) ? Qtrue : Qfalse; }

// In the Julian part of a calendar the leap rule is not applied directly: the day before 1 March
// is worked out, and the year is leap if that day is the 29th.
VALUE d_lite_leap_p(VALUE self) {
    DateData *x = get_d(self);
    if (m_gregorian_p(x)) return c_gregorian_leap_p(m_year(x)) ? Qtrue : Qfalse;
    int rjd, ns, ry, rm, rd;
    c_civil_to_jd(m_year(x), 3, 1, m_virtual_sg(x), &rjd, &ns);
    c_jd_to_civil(rjd - 1, m_virtual_sg(x), &ry, &rm, &rd);
    return rd == 29 ? Qtrue : Qfalse;
}

VALUE d_lite_start(VALUE self) { return DBL2NUM(m_sg(get_d(self))); }

VALUE d_lite_initialize_copy(VALUE copy, VALUE date) {
    kx_check_frozen(copy);
    if (copy == date) return copy;
    // Any other data object would be read as a date record.
    if (!k_date_p(date)) kx_raise(kx_eTypeError, "expected date");
    DateData *dat = get_d(copy);
    DateData *other = get_d(date);
    if (!complex_dat_p(other)) {
        dat->s = other->s;
        // The copy becomes simple even if its storage was allocated for a complex record, so the
        // flag must match the layout just written.
        dat->s.flags &= ~COMPLEX_RECORD;
    } else {
        // A simple allocation is not made for the complex layout, so this case raises before
        // anything is written.
        if (!complex_dat_p(dat)) kx_raise(kx_eArgError, "cannot load complex into simple");
        dat->c = other->c;
        dat->c.flags |= COMPLEX_RECORD;
    }
    KB_GC_GUARD(date);
    return copy;
}

VALUE d_lite_new_start(int argc, const VALUE *argv, VALUE self) {
    VALUE vsg;
    kx_scan_args(argc, argv, "01", &vsg);
    double sg = argc < 1 ? ITALY : start_value(vsg, ITALY);
    return dup_obj_with_new_start(self, sg);
}

VALUE d_lite_italy(VALUE self) { return dup_obj_with_new_start(self, ITALY); }
VALUE d_lite_england(VALUE self) { return dup_obj_with_new_start(self, ENGLAND); }
VALUE d_lite_julian(VALUE self) { return dup_obj_with_new_start(self, positive_inf); }
VALUE d_lite_gregorian(VALUE self) { return dup_obj_with_new_start(self, negative_inf); }

VALUE d_lite_new_offset(int argc, const VALUE *argv, VALUE self) {
    VALUE vof;
    kx_scan_args(argc, argv, "01", &vof);
    int of = 0;
    // An offset that can't be read does not raise: it warns and falls back to 0, which is also the
    // offset when no argument is given.
    if (argc >= 1 && !offset_to_sec(vof, &of)) {
        of = 0;
        kx_warning("invalid offset is ignored");
    }
    return dup_obj_with_new_offset(self, of);
}

const kx_method_def public_readers[] = {
    {"ajd", KX_METHOD_FUNC(d_lite_ajd), 0},
    {"amjd", KX_METHOD_FUNC(d_lite_amjd), 0},
    {"jd", KX_METHOD_FUNC(d_lite_jd), 0},
    {"mjd", KX_METHOD_FUNC(d_lite_mjd), 0},
    {"ld", KX_METHOD_FUNC(d_lite_ld), 0},
    {"year", KX_METHOD_FUNC(d_lite_year), 0},
    {"yday", KX_METHOD_FUNC(d_lite_yday), 0},
    {"mon", KX_METHOD_FUNC(d_lite_mon), 0},
    {"month", KX_METHOD_FUNC(d_lite_mon), 0},
    {"mday", KX_METHOD_FUNC(d_lite_mday), 0},
    {"day", KX_METHOD_FUNC(d_lite_mday), 0},
    {"day_fraction", KX_METHOD_FUNC(d_lite_day_fraction), 0},
    {"cwyear", KX_METHOD_FUNC(d_lite_cwyear), 0},
    {"cweek", KX_METHOD_FUNC(d_lite_cweek), 0},
    {"cwday", KX_METHOD_FUNC(d_lite_cwday), 0},
    {"wday", KX_METHOD_FUNC(d_lite_wday), 0},
    {"sunday?", KX_METHOD_FUNC(d_lite_wday_p<0>), 0},
    {"monday?", KX_METHOD_FUNC(d_lite_wday_p<1>), 0},
    {"tuesday?", KX_METHOD_FUNC(d_lite_wday_p<2>), 0},
    {"wednesday?", KX_METHOD_FUNC(d_lite_wday_p<3>), 0},
    {"thursday?", KX_METHOD_FUNC(d_lite_wday_p<4>), 0},
    {"friday?", KX_METHOD_FUNC(d_lite_wday_p<5>), 0},
    {"saturday?", KX_METHOD_FUNC(d_lite_wday_p<6>), 0},
};

// Only DateTime answers these from outside.
const kx_method_def time_readers[] = {
    {"hour", KX_METHOD_FUNC(d_lite_hour), 0},
    {"min", KX_METHOD_FUNC(d_lite_min), 0},
    {"minute", KX_METHOD_FUNC(d_lite_min), 0},
    {"sec", KX_METHOD_FUNC(d_lite_sec), 0},
    {"second", KX_METHOD_FUNC(d_lite_sec), 0},
    {"sec_fraction", KX_METHOD_FUNC(d_lite_sec_fraction), 0},
    {"second_fraction", KX_METHOD_FUNC(d_lite_sec_fraction), 0},
    {"offset", KX_METHOD_FUNC(d_lite_offset), 0},
    {"zone", KX_METHOD_FUNC(d_lite_zone), 0},
};

const kx_method_def calendar_methods[] = {
    {"julian?", KX_METHOD_FUNC(d_lite_julian_p), 0},
    {"gregorian?", KX_METHOD_FUNC(d_lite_gregorian_p), 0},
    {"leap?", KX_METHOD_FUNC(d_lite_leap_p), 0},
    {"start", KX_METHOD_FUNC(d_lite_start), 0},
    {"initialize_copy", KX_METHOD_FUNC(d_lite_initialize_copy), 1},
    {"new_start", KX_METHOD_FUNC(d_lite_new_start), -1},
    {"italy", KX_METHOD_FUNC(d_lite_italy), 0},
    {"england", KX_METHOD_FUNC(d_lite_england), 0},
    {"julian", KX_METHOD_FUNC(d_lite_julian), 0},
    {"gregorian", KX_METHOD_FUNC(d_lite_gregorian), 0},
};

const kx_method_def offset_methods[] = {
    {"new_offset", KX_METHOD_FUNC(d_lite_new_offset), -1},
};

}  // namespace

void define_readers(VALUE klass) {
    kx_define_methods(klass, public_readers, std::size(public_readers));
    // The time readers and new_offset are defined as private, so a plain Date has them without
    // answering them from outside.
    kx_define_private_methods(klass, time_readers, std::size(time_readers));
    kx_define_methods(klass, calendar_methods, std::size(calendar_methods));
    kx_define_private_methods(klass, offset_methods, std::size(offset_methods));
}

}  // namespace calendrum
