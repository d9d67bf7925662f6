// Dates marshalled as [nth, jd, df, sf, of, sg], and loaded from that form
// or the two older astronomical ones.  Loaded fields are checked before
// they reach the record: the derived hour, minute and second are packed
// into small bit fields that an out-of-range df or offset would overflow.
#include <iterator>

#include "calendrum.h"

namespace calendrum {

namespace {

// The push order is the stored format: six_fields reads the same six values back by index, so a
// change here needs the matching change there.
VALUE d_lite_marshal_dump(VALUE self) {
    DateData *x = get_d(self);
    VALUE a = kx_ary_new_capa(6);
    kx_ary_push(a, m_nth(x));
    kx_ary_push(a, INT2FIX(m_jd(x)));
    kx_ary_push(a, INT2FIX(m_df(x)));
    kx_ary_push(a, m_sf(x));
    kx_ary_push(a, INT2FIX(m_of(x)));
    kx_ary_push(a, DBL2NUM(m_sg(x)));
    // Instance variables kept outside the object are hung on the array so that they travel with
    // it; d_lite_marshal_load copies them back the same way.
    if (KBASIC(self)->flags & KX_FLAG_EXTERNAL_IVARS) {
        kx_copy_generic_ivar(a, self);
        KBASIC(a)->flags |= KX_FLAG_EXTERNAL_IVARS;
    }
    return a;
}

struct Fields {
    VALUE nth;
    int jd, df;
    VALUE sf;
    int of;
    double sg;
};

// Reads the current form by position. The caller has already matched a length of 6, so each index
// is in bounds.
Fields six_fields(VALUE a) {
    const VALUE *e = KARRAY_PTR(a);
    Fields f;
    if (!integer_p(e[0])) kx_raise(kx_eTypeError, "invalid period number");
    f.nth = e[0];
    f.jd = NUM2INT(e[1]);
    f.df = NUM2INT(e[2]);
    if (f.df < 0 || f.df >= DAY_IN_SECONDS) kx_raise(kx_eArgError, "invalid day fraction");
    f.sf = e[3];
    // The type test comes first, so the range is only compared for exact numbers. A Rational is
    // allowed because a nanosecond count may hold a fraction.
    if (!(integer_p(f.sf) || k_rational_p(f.sf)) || f_negative_p(f.sf) || f_ge_p(f.sf, INT2FIX(1000000000)))
        kx_raise(kx_eArgError, "invalid second fraction");
    f.of = NUM2INT(e[4]);
    // Both ends are accepted: an offset of exactly one day either way passes.
    if (f.of < -DAY_IN_SECONDS || f.of > DAY_IN_SECONDS) kx_raise(kx_eArgError, "invalid offset");
    f.sg = kx_num2dbl(e[5]);
    if (!c_valid_start_p(f.sg)) kx_raise(kx_eArgError, "invalid start");
    return f;
}

Fields astronomical_fields(VALUE ajd, VALUE of, VALUE sg) {
    Fields f;
    old_to_new(ajd, of, sg, &f.nth, &f.jd, &f.df, &f.sf, &f.of, &f.sg);
    // A Float day leaves Float nanoseconds; the record holds exact ones.
    if (KX_TYPE_P(f.sf, T_FLOAT)) f.sf = kx_funcall(f.sf, kx_intern("round"), 0);
    return f;
}

// Fills an already allocated record. The array length picks the form, and the whole record is
// built in a local value before it is assigned, so a rejected field leaves the receiver's record
// as it was.
VALUE d_lite_marshal_load(VALUE self, VALUE a) {
    DateData *x = get_d(self);
    kx_check_frozen(self);
    if (!KX_TYPE_P(a, T_ARRAY)) kx_raise(kx_eTypeError, "expected an array");
    const VALUE *e = KARRAY_PTR(a);
    Fields f;
    switch (KARRAY_LEN(a)) {
    case 2: {
        VALUE sg = e[1];
        // The second element may be a plain flag instead of a number: a true value becomes
        // negative infinity, nil or false positive infinity.
        if (!k_numeric_p(sg)) sg = DBL2NUM(KTEST(sg) ? negative_inf : positive_inf);
        f = astronomical_fields(f_sub(e[0], half_days_in_day), INT2FIX(0), sg);
        break;
    }
    case 3: f = astronomical_fields(e[0], e[1], e[2]); break;
    case 6: f = six_fields(a); break;
    default: kx_raise(kx_eTypeError, "invalid size");
    }
    // With no time of day, no fraction and no offset, the small layout holds everything. Its flags
    // leave out COMPLEX_RECORD, and the civil fields stay zero and unmarked.
    if (f.df == 0 && f_zero_p(f.sf) && f.of == 0) {
        SimpleDateData s{};
        s.flags = JD_CACHED;
        s.nth = canon(f.nth);
        s.jd = f.jd;
        s.sg = (float)f.sg;
        x->s = s;
    } else {
        // The larger layout may only be written over a record that already has it.
        if (!complex_dat_p(x)) kx_raise(kx_eArgError, "cannot load complex into simple");
        ComplexDateData c{};
        c.flags = JD_CACHED | DF_CACHED | COMPLEX_RECORD;
        c.nth = canon(f.nth);
        c.jd = f.jd;
        c.df = f.df;
        c.sf = canon(f.sf);
        c.of = f.of;
        c.sg = (float)f.sg;
        x->c = c;
    }
    if (KBASIC(a)->flags & KX_FLAG_EXTERNAL_IVARS) {
        kx_copy_generic_ivar(self, a);
        KBASIC(self)->flags |= KX_FLAG_EXTERNAL_IVARS;
    }
    KB_GC_GUARD(a);
    return self;
}

VALUE date_s__load(VALUE klass, VALUE s) {
    VALUE a = kx_marshal_load(s);
    return d_lite_marshal_load(d_lite_s_alloc(klass), a);
}

const kx_method_def marshal_methods[] = {
    {"marshal_dump", KX_METHOD_FUNC(d_lite_marshal_dump), 0},
    {"marshal_load", KX_METHOD_FUNC(d_lite_marshal_load), 1},
};

const kx_method_def marshal_class_methods[] = {
    {"_load", KX_METHOD_FUNC(date_s__load), 1},
};

}  // namespace

void define_marshal(VALUE klass) {
    kx_define_methods(klass, marshal_methods, std::size(marshal_methods));
    kx_define_singleton_methods(klass, marshal_class_methods, std::size(marshal_class_methods));
}

}  // namespace calendrum
