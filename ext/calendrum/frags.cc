// Fragment hashes to dates: seconds since the epoch rewritten into day and
// time, missing fields completed from today, the day number found.
#include <iterator>

#include "parse_support.h"

namespace calendrum {

namespace {

// Finds the day a hash of parsed fields stands for and builds a Date or DateTime from it. A hash
// with year, mon and mday but no jd or yday is checked directly. Others go through found_jd, whose
// order matters because the steps share and change the one hash: seconds are rewritten, gaps are
// filled, then the field sets are tried. A day that can't be found is passed on as nil and raises
// at the end. The civil_frags entry points take plain ints and need no hash.
VALUE rt_rewrite_frags(VALUE hash) {
    VALUE seconds = ref(hash, "seconds");
    if (NIL_P(seconds)) return hash;
    // Both round down, so times before the epoch work: -1 gives day -1 and 86399 seconds left,
    // 23:59:59 on 1969-12-31.
    VALUE d = f_idiv(seconds, INT2FIX(DAY_IN_SECONDS)), r = f_mod(seconds, INT2FIX(DAY_IN_SECONDS));
    VALUE h = f_idiv(r, INT2FIX(3600));
    r = f_mod(r, INT2FIX(3600));
    VALUE min = f_idiv(r, INT2FIX(60));
    r = f_mod(r, INT2FIX(60));
    VALUE sec = f_idiv(r, INT2FIX(1));
    r = f_mod(r, INT2FIX(1));
    set(hash, "jd", f_add(INT2FIX(2440588), d));
    set(hash, "hour", h);
    set(hash, "min", min);
    set(hash, "sec", sec);
    set(hash, "sec_fraction", r);
    del(hash, "seconds");
    // The fields above are in UTC now; an offset left in the hash would be subtracted from them in
    // datetime_of.
    del(hash, "offset");
    return hash;
}

struct CompletionPattern {
    // A pattern without a kind can still win the count, and so keeps the hash from being completed
    // by another pattern's rules.
    const char *kind;  // nullptr: no completion
    const char *keys[6];
};

const CompletionPattern completion_patterns[] = {
    {"time", {"hour", "min", "sec"}},
    {nullptr, {"jd"}},
    {"ordinal", {"year", "yday", "hour", "min", "sec"}},
    {"civil", {"year", "mon", "mday", "hour", "min", "sec"}},
    {"commercial", {"cwyear", "cweek", "cwday", "hour", "min", "sec"}},
    {"wday", {"wday", "hour", "min", "sec"}},
    {"wnum0", {"year", "wnum0", "wday", "hour", "min", "sec"}},
    {"wnum1", {"year", "wnum1", "wday", "hour", "min", "sec"}},
    {nullptr, {"cwyear", "cweek", "wday", "hour", "min", "sec"}},
    {nullptr, {"year", "wnum0", "cwday", "hour", "min", "sec"}},
    {nullptr, {"year", "wnum1", "cwday", "hour", "min", "sec"}},
};

int key_count(const CompletionPattern &p) {
    int n = 0;
    while (n < 6 && p.keys[n]) n++;
    return n;
}

bool kind_is(const CompletionPattern *p, const char *kind) { return p->kind && std::strcmp(p->kind, kind) == 0; }

void set_default(VALUE hash, const char *key, int value) {
    if (!has(hash, key)) set(hash, key, INT2FIX(value));
}

VALUE rt_complete_frags(VALUE klass, VALUE hash) {
    const CompletionPattern *chosen = nullptr;
    int best = 0;
    for (const CompletionPattern &p : completion_patterns) {
        int n = 0;
        for (int i = 0; i < key_count(p); i++)
            if (has(hash, p.keys[i])) n++;
        // On a tie the earlier pattern stays, so the table's order is part of the rule: year alone
        // counts 1 for both ordinal and civil, and ordinal is taken.
        if (n > best) {
            best = n;
            chosen = &p;
        }
    }
    // Looked up at most once, so the filled-in fields come from one day even if midnight passes
    // meanwhile.
    VALUE today = Qnil;
    auto get_today = [&today] {
        if (NIL_P(today)) today = kx_funcall(cDate, kx_intern("today"), 0);
        return today;
    };
    if (chosen && chosen->kind && best < key_count(*chosen)) {
        if (kind_is(chosen, "ordinal")) {
            if (!has(hash, "year")) set(hash, "year", kx_funcall(get_today(), kx_intern("year"), 0));
            set_default(hash, "yday", 1);
        } else if (kind_is(chosen, "wday")) {
            VALUE t = get_today();
            // Counts from the Sunday that began the current week: on a Wednesday, today's jd minus
            // 3 plus the wanted wday, so Monday means two days ago. wday is present here, because
            // without it this pattern would count no more than time, which comes first.
            VALUE jd = f_add(f_sub(kx_funcall(t, kx_intern("jd"), 0), kx_funcall(t, kx_intern("wday"), 0)),
                             ref(hash, "wday"));
            set(hash, "jd", jd);
        } else if (!kind_is(chosen, "time")) {
            // Fields larger than the first one given come from today, smaller ones get their first
            // value below: mon alone takes this year and day 1. The loop stops before the time
            // fields, since a pattern here must have at least one date field to have beaten time
            // or wday.
            for (int i = 0; i < key_count(*chosen); i++) {
                const char *key = chosen->keys[i];
                if (has(hash, key)) break;
                set(hash, key, kx_funcall(get_today(), kx_intern(key), 0));
            }
            if (kind_is(chosen, "civil")) {
                set_default(hash, "mon", 1);
                set_default(hash, "mday", 1);
            } else if (kind_is(chosen, "commercial")) {
                set_default(hash, "cweek", 1);
                set_default(hash, "cwday", 1);
            } else if (kind_is(chosen, "wnum0")) {
                set_default(hash, "wnum0", 0);
                // Weeks counted by wnum0 begin on Sunday, day 0; those of wnum1 begin on Monday,
                // day 1.
                set_default(hash, "wday", 0);
            } else if (kind_is(chosen, "wnum1")) {
                set_default(hash, "wnum1", 0);
                set_default(hash, "wday", 1);
            }
        }
    }
    // A time alone means today for a DateTime, even if hour, min and sec are all there. For a Date
    // no day is added. jd is checked because time also wins when jd comes with a single time
    // field.
    if (chosen && kind_is(chosen, "time") && kx_class_inherited_p(klass, cDateTime) && !has(hash, "jd"))
        set(hash, "jd", kx_funcall(get_today(), kx_intern("jd"), 0));
    set_default(hash, "hour", 0);
    set_default(hash, "min", 0);
    set_default(hash, "sec", 0);
    // A leap second of 60 is stored as 59.
    if (f_gt_p(ref(hash, "sec"), INT2FIX(59))) set(hash, "sec", INT2FIX(59));
    return hash;
}

// Like the three checks after it, returns the whole day number, or nil so that the caller can try
// the next set of fields.
VALUE rt__valid_ordinal_p(VALUE y, VALUE d, double sg) {
    VALUE nth;
    int ry, rd, rjd, ns;
    if (!valid_ordinal_p(y, NUM2INT(d), sg, &nth, &ry, &rd, &rjd, &ns)) return Qnil;
    return encode_jd(nth, rjd);
}

VALUE rt__valid_civil_p(VALUE y, VALUE m, VALUE d, double sg) {
    VALUE nth;
    int ry, rm, rd, rjd, ns;
    if (!valid_civil_p(y, NUM2INT(m), NUM2INT(d), sg, &nth, &ry, &rm, &rd, &rjd, &ns)) return Qnil;
    return encode_jd(nth, rjd);
}

VALUE rt__valid_commercial_p(VALUE y, VALUE w, VALUE d, double sg) {
    VALUE nth;
    int ry, rw, rd, rjd, ns;
    if (!valid_commercial_p(y, NUM2INT(w), NUM2INT(d), sg, &nth, &ry, &rw, &rd, &rjd, &ns)) return Qnil;
    return encode_jd(nth, rjd);
}

VALUE rt__valid_weeknum_p(VALUE y, VALUE w, VALUE d, int f, double sg) {
    VALUE nth;
    int ry, rw, rd, rjd, ns;
    if (!valid_weeknum_p(y, NUM2INT(w), NUM2INT(d), f, sg, &nth, &ry, &rw, &rd, &rjd, &ns)) return Qnil;
    return encode_jd(nth, rjd);
}

VALUE rt__valid_date_frags_p(VALUE hash, double sg) {
    VALUE jd = ref(hash, "jd");
    if (!NIL_P(jd)) return jd;
    VALUE year = ref(hash, "year");
    if (has(hash, "yday") && !NIL_P(year)) {
        VALUE r = rt__valid_ordinal_p(year, ref(hash, "yday"), sg);
        if (!NIL_P(r)) return r;
    }
    if (has(hash, "mday") && has(hash, "mon") && !NIL_P(year)) {
        VALUE r = rt__valid_civil_p(year, ref(hash, "mon"), ref(hash, "mday"), sg);
        if (!NIL_P(r)) return r;
    }
    VALUE wday = ref(hash, "wday"), cwday = ref(hash, "cwday");
    VALUE day = cwday;
    // Commercial weeks number Sunday 7 where wday has 0. The sets below convert the other way when
    // just cwday is given.
    if (NIL_P(day) && !NIL_P(wday)) day = f_zero_p(wday) ? INT2FIX(7) : wday;
    if (!NIL_P(day) && has(hash, "cweek") && has(hash, "cwyear")) {
        VALUE r = rt__valid_commercial_p(ref(hash, "cwyear"), ref(hash, "cweek"), day, sg);
        if (!NIL_P(r)) return r;
    }
    day = wday;
    if (NIL_P(day) && !NIL_P(cwday)) day = f_eqeq_p(cwday, INT2FIX(7)) ? INT2FIX(0) : cwday;
    if (!NIL_P(day) && has(hash, "wnum0") && !NIL_P(year)) {
        VALUE r = rt__valid_weeknum_p(year, ref(hash, "wnum0"), day, 0, sg);
        if (!NIL_P(r)) return r;
    }
    day = NIL_P(wday) ? cwday : wday;
    // For weeks that begin on Monday the day is counted from Monday as 0. Sunday comes out as 6
    // from either numbering: (0 - 1) mod 7 and (7 - 1) mod 7.
    if (!NIL_P(day)) day = f_mod(f_sub(day, INT2FIX(1)), INT2FIX(7));
    if (!NIL_P(day) && has(hash, "wnum1") && !NIL_P(year)) {
        VALUE r = rt__valid_weeknum_p(year, ref(hash, "wnum1"), day, 1, sg);
        if (!NIL_P(r)) return r;
    }
    return Qnil;
}

[[noreturn]] void invalid_date() { kx_raise(kx_eArgError, "invalid date"); }

// jd and yday rule the shortcut out because rt__valid_date_frags_p tries both before the civil
// fields.
bool civil_shortcut_p(VALUE hash) {
    return !has(hash, "jd") && !has(hash, "yday") && has(hash, "year") && has(hash, "mon") && has(hash, "mday");
}

VALUE civil_shortcut(VALUE hash, double sg) {
    return rt__valid_civil_p(ref(hash, "year"), ref(hash, "mon"), ref(hash, "mday"), sg);
}

VALUE found_jd(VALUE klass, VALUE hash, double sg) {
    rt_rewrite_frags(hash);
    rt_complete_frags(klass, hash);
    return rt__valid_date_frags_p(hash, sg);
}

VALUE date_of_jd(VALUE klass, VALUE jd, double sg) {
    if (NIL_P(jd)) invalid_date();
    VALUE nth;
    int rjd;
    decode_jd(jd, &nth, &rjd);
    return d_simple_new_internal(klass, nth, rjd, sg, 0, 0, 0, JD_CACHED);
}

}  // namespace

VALUE d_new_by_frags(VALUE klass, VALUE hash, VALUE vsg) {
    double sg = start_value(vsg, ITALY);
    if (NIL_P(hash)) invalid_date();
    return date_of_jd(klass, civil_shortcut_p(hash) ? civil_shortcut(hash, sg) : found_jd(klass, hash, sg), sg);
}

namespace {

// The day of a valid civil date as a record holds it: its period and the
// day within; raises for an invalid date.
struct SplitDay {
    VALUE nth;
    int jd;
};

SplitDay civil_day(int year, int mon, int mday, double sg) {
    VALUE nth;
    int ry, rm, rd, rjd, ns;
    if (!valid_civil_p(INT2FIX(year), mon, mday, sg, &nth, &ry, &rm, &rd, &rjd, &ns)) invalid_date();
    // A day of the first period is its own split; others are split again
    // from the whole day number, as the date of a jd fragment is.
    if (nth == INT2FIX(0) && rjd >= 0 && rjd < PERIOD_DAYS) return {nth, rjd};
    SplitDay day;
    decode_jd(encode_jd(nth, rjd), &day.nth, &day.jd);
    return day;
}

}  // namespace

VALUE d_new_by_civil_frags(VALUE klass, int year, int mon, int mday, double sg) {
    SplitDay day = civil_day(year, mon, mday, sg);
    return d_simple_new_internal(klass, day.nth, day.jd, sg, 0, 0, 0, JD_CACHED);
}

namespace {

// The date and time of a split day and a local time; frac and vof may be nil.
VALUE datetime_of_day(VALUE klass, SplitDay day, int hour, int min, int sec, VALUE frac, VALUE vof, double sg) {
    int rh, rmin, rs;
    if (!c_valid_time_p(hour, min, sec, &rh, &rmin, &rs)) invalid_date();
    int df = time_to_df(rh, rmin, rs);
    VALUE sf = NIL_P(frac) ? INT2FIX(0) : sec_to_ns(frac);
    int of = 0;
    if (!NIL_P(vof)) {
        of = NUM2INT(vof);
        if (of < -DAY_IN_SECONDS || of > DAY_IN_SECONDS) {
            of = 0;
            kx_warning("invalid offset is ignored");
        }
    }
    // Both conversions start from the same local df. For 00:30 at +3600, df is 1800: the UTC day
    // is the one before, and the UTC second is 1800 - 3600 + 86400 = 84600.
    int utc_jd = jd_local_to_utc(day.jd, df, of);
    int utc_df = df_local_to_utc(df, of);
    return d_complex_new_internal(klass, day.nth, utc_jd, utc_df, sf, of, sg, 0, 0, 0, 0, 0, 0,
                                  JD_CACHED | DF_CACHED);
}

// The same of a jd and time fragments.
VALUE datetime_of(VALUE klass, VALUE jd, VALUE hour, VALUE min, VALUE sec, VALUE frac, VALUE vof, double sg) {
    if (NIL_P(jd)) invalid_date();
    // None of the three is missing by now: dt_new_by_frags fills them with 0 on one path and
    // rt_complete_frags on the other.
    int h = NUM2INT(hour), m = NUM2INT(min), s = NUM2INT(sec);
    SplitDay day;
    decode_jd(jd, &day.nth, &day.jd);
    return datetime_of_day(klass, day, h, m, s, frac, vof, sg);
}

// A leap second of a civil date counts as the second before it.
VALUE civil_second(VALUE sec) { return f_eqeq_p(sec, INT2FIX(60)) ? INT2FIX(59) : sec; }

}  // namespace

VALUE dt_new_by_frags(VALUE klass, VALUE hash, VALUE vsg) {
    double sg = start_value(vsg, ITALY);
    if (NIL_P(hash)) invalid_date();
    VALUE jd;
    if (civil_shortcut_p(hash)) {
        jd = civil_shortcut(hash, sg);
        // The shortcut bypasses rt_complete_frags, so the time defaults are set here. Of the
        // seconds past 59 just 60 is folded back; others go on to the time check as they are.
        set_default(hash, "hour", 0);
        set_default(hash, "min", 0);
        set_default(hash, "sec", 0);
        VALUE sec = ref(hash, "sec"), civil = civil_second(sec);
        if (civil != sec) set(hash, "sec", civil);
    } else {
        jd = found_jd(klass, hash, sg);
    }
    return datetime_of(klass, jd, ref(hash, "hour"), ref(hash, "min"), ref(hash, "sec"), ref(hash, "sec_fraction"),
                       ref(hash, "offset"), sg);
}

VALUE dt_new_by_civil_frags(VALUE klass, const CivilFrags &f, double sg) {
    SplitDay day = civil_day(f.year, f.mon, f.mday, sg);
    // Takes the same route as the hash version: the day is split first, 60 seconds become 59, and
    // the nil fraction counts as 0.
    return datetime_of_day(klass, day, f.hour, f.min, f.sec == 60 ? 59 : f.sec, Qnil, INT2FIX(f.offset), sg);
}

}  // namespace calendrum
