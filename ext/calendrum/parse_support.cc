// The helpers the date text parsers share: the pattern cache, matching that
// treats the engine's limit as no match, and the year/month/day heuristic.
#include <strings.h>

#include <cstdint>
#include <string>
#include <utility>

#include "parse_support.h"

namespace calendrum {

// Supplies the steps the date text parsers are built from. A pattern is compiled at its first
// search and kept, search fills a Match whose groups point into the searched bytes, and match and
// subx hand that Match to a callback that writes fragments into a hash. Digit runs become Integers
// or Rationals here, and s3e decides which of three loose parts is the year, the month and the
// day. Patterns and key symbols are cached in shared state, so searched Strings must be binary and
// keys must be literals.
VALUE regcomp(const char *source, long length, int options) {
    VALUE re = kx_reg_new(source, length, options);
    kx_gc_register_mark_object(re);
    return re;
}

// The length comes from strlen, so a NUL byte would end the source early. regcomp registers the
// regexp with the collector, which keeps the VALUE held in pat good between calls.
VALUE compiled(Pattern &pat) {
    if (NIL_P(pat.re)) pat.re = regcomp(pat.source, (long)std::strlen(pat.source), pat.options);
    return pat.re;
}

bool search(Pattern &pat, VALUE str, Part text, Match *m) {
    // The engine's pattern is prepared for the first String searched and reused for later ones,
    // which is why they must share the binary encoding.
    if (!pat.reg) pat.reg = kx_reg_prepare_re(compiled(pat), str);
    const auto *p = reinterpret_cast<const OnigUChar *>(text.p);
    const OnigUChar *e = p + text.n;
    m->str = str;
    m->text = text.p;
    // A mismatch and an engine error are both negative, so one comparison turns either into false.
    return onig_search(pat.reg, p, e, p, e, &m->region, 0) >= 0;
}

bool search(Pattern &pat, VALUE str, Match *m) {
    return search(pat, str, Part{KSTRING_PTR(str), KSTRING_LEN(str)}, m);
}

bool matches(Pattern &pat, VALUE str) {
    Match m;
    return search(pat, str, &m);
}

Part part(const Match &m, int n) {
    // The engine marks a group that took no part with a begin of -1. A group that matched nothing
    // at some position is still present, with length 0.
    if (n >= m.region.num_regs || m.region.beg[n] < 0) return Part{};
    return Part{m.text + m.region.beg[n], (long)(m.region.end[n] - m.region.beg[n])};
}

VALUE group(const Match &m, int n) {
    if (n >= m.region.num_regs || m.region.beg[n] < 0) return Qnil;
    VALUE s = kx_str_new(m.text + m.region.beg[n], (long)(m.region.end[n] - m.region.beg[n]));
    kx_enc_associate(s, kx_ascii8bit_encoding());
    return s;
}

int match(VALUE str, Pattern &pat, VALUE hash, MatchCallback cb) {
    Match m;
    if (!search(pat, str, &m)) return 0;
    // The Match is freed on return, so the callback must not keep a reference to it.
    cb(m, hash);
    return 1;
}

int subx(VALUE str, Pattern &pat, VALUE hash, MatchCallback cb) {
    Match m;
    if (!search(pat, str, &m)) return 0;
    long begin = (long)m.region.beg[0], len = (long)(m.region.end[0] - m.region.beg[0]);
    // The groups read the text as matched: the cut comes after, in place.
    cb(m, hash);
    long total = KSTRING_LEN(str);
    // An empty match grows the text by the one blank, so room is made first. Otherwise the text
    // shrinks or keeps its length.
    if (len == 0) kx_str_modify_expand(str, 1);
    else kx_str_modify(str);
    // The pointer is fetched only now, since making the String writable may move its bytes.
    char *p = KSTRING_PTR(str);
    // With 10 bytes and a match of 4 at 3, the 3 tail bytes move from 7 to 4, the blank goes to 3
    // and the new length is 7.
    std::memmove(p + begin + 1, p + begin + len, (size_t)(total - begin - len));
    p[begin] = ' ';
    kx_str_set_len(str, total - len + 1);
    return 1;
}

VALUE byte_copy(VALUE str) {
    VALUE copy = kx_str_new(KSTRING_PTR(str), KSTRING_LEN(str));
    kx_enc_associate(copy, kx_ascii8bit_encoding());
    return copy;
}

// Keys are literals: each site's symbol is interned once, in a table
// probed by the literal's address.  A full table interns each time.
VALUE sym(const char *key) {
    constexpr size_t SLOTS = 512;
    static const char *keys[SLOTS];
    static VALUE symbols[SLOTS];
    // The shift leaves the top 9 bits, 0 to 511, which fits SLOTS exactly; a larger table would
    // need a smaller shift.
    size_t i = (size_t)(((uintptr_t)key * 0x9E3779B97F4A7C15ull) >> 55) % SLOTS;
    for (size_t probes = 0; probes < SLOTS; probes++, i = (i + 1) % SLOTS) {
        // Addresses are compared, not text: a reused buffer with new contents would get the old
        // symbol.
        if (keys[i] == key) return symbols[i];
        if (!keys[i]) {
            symbols[i] = ID2SYM(kx_intern(key));
            keys[i] = key;
            return symbols[i];
        }
    }
    return ID2SYM(kx_intern(key));
}
VALUE ref(VALUE hash, const char *key) { return kx_hash_lookup(hash, sym(key)); }
bool has(VALUE hash, const char *key) { return !NIL_P(ref(hash, key)); }
void set(VALUE hash, const char *key, VALUE value) { kx_hash_aset(hash, sym(key), value); }
void del(VALUE hash, const char *key) { kx_hash_delete(hash, sym(key)); }

// Reads an optional sign and the digits after it, and ignores the rest: "-12th" gives -12, and
// text without leading digits gives 0.
VALUE digits_value(const char *p, long n) {
    long i = 0;
    bool negative = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
    long end = i;
    while (end < n && ascii_digit((unsigned char)p[end])) end++;
    // Eighteen digits stay below 10**18 and so fit a 64-bit long; longer runs go through the big
    // Integer reader.
    if (end - i <= 18) {
        long v = 0;
        for (long k = i; k < end; k++) v = v * 10 + (p[k] - '0');
        return LONG2NUM(negative ? -v : v);
    }
    // The copy ends at the last digit and adds the NUL that the reader needs.
    std::string text(p, (size_t)end);
    return kx_cstr_to_inum(text.c_str(), 10, 0);
}

VALUE str2num(VALUE s) { return digits_value(KSTRING_PTR(s), KSTRING_LEN(s)); }
VALUE part_num(Part s) { return digits_value(s.p, s.n); }

VALUE ten_power(long n) {
    if (n <= 18) {
        long v = 1;
        for (long i = 0; i < n; i++) v *= 10;
        return LONG2NUM(v);
    }
    static const ID id_pow = kx_intern("**");
    return kx_funcall(INT2FIX(10), id_pow, 1, LONG2NUM(n));
}

// n counts bytes, so the run must be digits alone: "250" gives 250/1000.
VALUE digits_fraction(const char *p, long n) { return kx_rational_new(digits_value(p, n), ten_power(n)); }

VALUE str_fraction(VALUE s) { return digits_fraction(KSTRING_PTR(s), KSTRING_LEN(s)); }

// Two-digit years pivot at 69: 69 becomes 1969 and 68 becomes 2068.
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

// Only the first three letters count, in either case. No match gives N, so day_num returns 7 and
// mon_num 13.
template <size_t N>
int name_index(const char *p, long n, const char (&names)[N][4]) {
    if (n < 3) return (int)N;
    for (size_t i = 0; i < N; i++)
        if (strncasecmp(p, names[i], 3) == 0) return (int)i;
    return (int)N;
}

bool apostrophe_p(Part s) { return s.present() && s.n > 0 && s.p[0] == '\''; }
bool longer_than_2(Part s) { return s.present() && s.n > 2; }

// The signed digit run of s: skips to the first digit or sign, over one
// sign, then over the digits.
struct DigitRun {
    long begin, sign_end, end;
};
DigitRun digit_run(Part s) {
    long i = 0;
    while (i < s.n && !ascii_digit((unsigned char)s.p[i]) && s.p[i] != '-' && s.p[i] != '+') i++;
    DigitRun run{i, i, i};
    if (i < s.n && (s.p[i] == '-' || s.p[i] == '+')) i++;
    run.sign_end = i;
    while (i < s.n && ascii_digit((unsigned char)s.p[i])) i++;
    run.end = i;
    return run;
}

// Skips signs too, unlike digit_run, so a month or day is not negative: "-05" gives 5.
VALUE first_digits_value(Part s) {
    long i = 0;
    while (i < s.n && !ascii_digit((unsigned char)s.p[i])) i++;
    return digits_value(s.p + i, s.n - i);
}

}  // namespace

int day_num(VALUE s) { return name_index(KSTRING_PTR(s), KSTRING_LEN(s), abbr_days); }
int day_num(Part s) { return name_index(s.p, s.n, abbr_days); }
int mon_num(VALUE s) { return name_index(KSTRING_PTR(s), KSTRING_LEN(s), abbr_months) + 1; }
int mon_num(Part s) { return name_index(s.p, s.n, abbr_months) + 1; }

// The texts are static, so the Part outlives the call. mon must be 0 to 13, where 13 is mon_num's
// answer for an unknown name.
Part month_part(int mon) {
    static const char texts[][3] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"};
    return Part{texts[mon], mon >= 10 ? 2L : 1L};
}

// Shuffles the parts by their looks, in an order where later tests see the results of earlier
// ones, and then stores them.
void s3e(VALUE hash, Part y, Part m, Part d, bool bc) {
    // Two parts alone are month and day: "10" and "5" move from y and m to m and d.
    if (y.present() && m.present() && !d.present()) {
        d = m;
        m = y;
        y = Part{};
    }
    if (!y.present()) {
        if (longer_than_2(d)) {
            y = d;
            d = Part{};
        }
        if (apostrophe_p(d)) {
            y = d;
            d = Part{};
        }
    }
    if (y.present()) {
        DigitRun run = digit_run(y);
        // Text after the digits marks a day: y "3rd" with d "2001" becomes y "2001" and d "3".
        if (run.end < y.n) {
            Part old_y = y;
            y = d;
            d = Part{old_y.p + run.begin, run.end - run.begin};
        }
    }
    // A month that looks like a year rotates all three: y "5", m "1999", d "10" become 1999, 10
    // and 5.
    if (apostrophe_p(m) || longer_than_2(m)) {
        Part old_y = y, old_m = m, old_d = d;
        y = old_m;
        m = old_d;
        d = old_y;
    }
    if (apostrophe_p(d) || longer_than_2(d)) std::swap(y, d);
    bool no_completion = false;
    if (y.present()) {
        DigitRun run = digit_run(y);
        // A sign or more than two digits means the year is complete as written: "99" may still get
        // a century, "+99" and "099" may not.
        if (run.sign_end > run.begin || run.end - run.sign_end > 2) no_completion = true;
        set(hash, "year", digits_value(y.p + run.begin, run.end - run.begin));
    }
    if (bc) set(hash, "_bc", Qtrue);
    if (m.present()) set(hash, "mon", first_digits_value(m));
    if (d.present()) set(hash, "mday", first_digits_value(d));
    if (no_completion) set(hash, "_comp", Qfalse);
}

}  // namespace calendrum
