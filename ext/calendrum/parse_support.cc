// The helpers the date text parsers share: the pattern cache, matching that
// treats the engine's limit as no match, and the year/month/day heuristic.
#include <strings.h>

#include <utility>

#include "parse_support.h"

namespace calendrum {

VALUE regcomp(const char *source, long length, int options) {
    VALUE re = kx_reg_new(source, length, options);
    kx_gc_register_mark_object(re);
    return re;
}

VALUE compiled(Pattern &pat) {
    if (NIL_P(pat.re)) pat.re = regcomp(pat.source, (long)std::strlen(pat.source), pat.options);
    return pat.re;
}

namespace {

struct SearchArgs {
    VALUE re;
    VALUE str;
};

VALUE search_body(VALUE data) {
    auto *args = reinterpret_cast<SearchArgs *>(data);
    return kx_reg_search(args->re, args->str, 0, 0) < 0 ? Qnil : kx_backref_get();
}

VALUE search_gave_up(VALUE, VALUE) { return Qnil; }

}  // namespace

VALUE match_data(Pattern &pat, VALUE str) {
    SearchArgs args{compiled(pat), str};
    return kx_rescue2(search_body, reinterpret_cast<VALUE>(&args), search_gave_up, Qnil, kx_eRegexpError,
                      (VALUE)0);
}

VALUE group(VALUE md, int n) { return kx_reg_nth_match(n, md); }

void match_range(VALUE md, long *begin, long *end) {
    *begin = NUM2LONG(kx_funcall(md, kx_intern("begin"), 1, INT2FIX(0)));
    *end = NUM2LONG(kx_funcall(md, kx_intern("end"), 1, INT2FIX(0)));
}

int match(VALUE str, Pattern &pat, VALUE hash, MatchCallback cb) {
    VALUE md = match_data(pat, str);
    if (NIL_P(md)) return 0;
    cb(md, hash);
    return 1;
}

int subx(VALUE str, Pattern &pat, VALUE hash, MatchCallback cb) {
    VALUE md = match_data(pat, str);
    if (NIL_P(md)) return 0;
    long b, e;
    match_range(md, &b, &e);
    // The groups read the text as matched: the cut comes after.
    cb(md, hash);
    kx_funcall(str, kx_intern("[]="), 3, LONG2NUM(b), LONG2NUM(e - b), kx_str_new_cstr(" "));
    return 1;
}

VALUE byte_copy(VALUE str) {
    VALUE copy = kx_str_new(KSTRING_PTR(str), KSTRING_LEN(str));
    kx_enc_associate(copy, kx_ascii8bit_encoding());
    return copy;
}

VALUE sym(const char *key) { return ID2SYM(kx_intern(key)); }
VALUE ref(VALUE hash, const char *key) { return kx_hash_lookup(hash, sym(key)); }
bool has(VALUE hash, const char *key) { return !NIL_P(ref(hash, key)); }
void set(VALUE hash, const char *key, VALUE value) { kx_hash_aset(hash, sym(key), value); }
void del(VALUE hash, const char *key) { kx_hash_delete(hash, sym(key)); }

VALUE str2num(VALUE s) { return kx_str_to_inum(s, 10, 0); }

VALUE digits_fraction(const char *p, long n) {
    VALUE num = kx_str_to_inum(kx_str_new(p, n), 10, 0);
    VALUE den = kx_funcall(INT2FIX(10), kx_intern("**"), 1, LONG2NUM(n));
    return kx_rational_new(num, den);
}

VALUE str_fraction(VALUE s) { return digits_fraction(KSTRING_PTR(s), KSTRING_LEN(s)); }

VALUE comp_year69(VALUE y) { return f_add(y, INT2FIX(f_ge_p(y, INT2FIX(69)) ? 1900 : 2000)); }
VALUE comp_year50(VALUE y) { return f_add(y, INT2FIX(f_ge_p(y, INT2FIX(50)) ? 1900 : 2000)); }

int era_base(char letter) {
    switch (letter | 0x20) {
    case 'm': return 1867;
    case 't': return 1911;
    case 's': return 1925;
    case 'h': return 1988;
    case 'r': return 2018;
    default: return 0;
    }
}

void set_zone(VALUE hash, VALUE zone) {
    set(hash, "zone", zone);
    set(hash, "offset", date_zone_to_diff(zone));
}

namespace {

const char abbr_days[][4] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char abbr_months[][4] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};

template <size_t N>
int name_index(VALUE s, const char (&names)[N][4]) {
    if (KSTRING_LEN(s) < 3) return (int)N;
    for (size_t i = 0; i < N; i++)
        if (strncasecmp(KSTRING_PTR(s), names[i], 3) == 0) return (int)i;
    return (int)N;
}

bool apostrophe_p(VALUE s) { return !NIL_P(s) && KSTRING_LEN(s) > 0 && KSTRING_PTR(s)[0] == '\''; }
bool longer_than_2(VALUE s) { return !NIL_P(s) && KSTRING_LEN(s) > 2; }

// The signed digit run of s: skips to the first digit or sign, over one
// sign, then over the digits.
struct DigitRun {
    long begin, sign_end, end;
};
DigitRun digit_run(VALUE s) {
    const char *p = KSTRING_PTR(s);
    long len = KSTRING_LEN(s), i = 0;
    while (i < len && !ascii_digit((unsigned char)p[i]) && p[i] != '-' && p[i] != '+') i++;
    DigitRun run{i, i, i};
    if (i < len && (p[i] == '-' || p[i] == '+')) i++;
    run.sign_end = i;
    while (i < len && ascii_digit((unsigned char)p[i])) i++;
    run.end = i;
    return run;
}

VALUE first_digits_value(VALUE s) {
    const char *p = KSTRING_PTR(s);
    long len = KSTRING_LEN(s), i = 0;
    while (i < len && !ascii_digit((unsigned char)p[i])) i++;
    long j = i;
    while (j < len && ascii_digit((unsigned char)p[j])) j++;
    return kx_str_to_inum(kx_str_new(p + i, j - i), 10, 0);
}

}  // namespace

int day_num(VALUE s) { return name_index(s, abbr_days); }
int mon_num(VALUE s) { return name_index(s, abbr_months) + 1; }

void s3e(VALUE hash, VALUE y, VALUE m, VALUE d, bool bc) {
    if (!KX_TYPE_P(m, T_STRING)) m = kx_funcall(m, kx_intern("to_s"), 0);
    if (!NIL_P(y) && !NIL_P(m) && NIL_P(d)) {
        d = m;
        m = y;
        y = Qnil;
    }
    if (NIL_P(y)) {
        if (longer_than_2(d)) {
            y = d;
            d = Qnil;
        }
        if (apostrophe_p(d)) {
            y = d;
            d = Qnil;
        }
    }
    if (!NIL_P(y)) {
        DigitRun run = digit_run(y);
        if (run.end < KSTRING_LEN(y)) {
            VALUE old_y = y;
            y = d;
            d = kx_str_new(KSTRING_PTR(old_y) + run.begin, run.end - run.begin);
        }
    }
    if (apostrophe_p(m) || longer_than_2(m)) {
        VALUE old_y = y, old_m = m, old_d = d;
        y = old_m;
        m = old_d;
        d = old_y;
    }
    if (apostrophe_p(d) || longer_than_2(d)) std::swap(y, d);
    bool no_completion = false;
    if (!NIL_P(y)) {
        DigitRun run = digit_run(y);
        if (run.sign_end > run.begin || run.end - run.sign_end > 2) no_completion = true;
        set(hash, "year", kx_str_to_inum(kx_str_new(KSTRING_PTR(y) + run.begin, run.end - run.begin), 10, 0));
    }
    if (bc) set(hash, "_bc", Qtrue);
    if (!NIL_P(m)) set(hash, "mon", first_digits_value(m));
    if (!NIL_P(d)) set(hash, "mday", first_digits_value(d));
    if (no_completion) set(hash, "_comp", Qfalse);
}

}  // namespace calendrum
