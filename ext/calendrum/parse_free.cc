// The free-form date parser: a chain of patterns over a working copy of the
// text, each match cut out so that later patterns see only what is left.
#include <string>

#include "parse_support.h"

namespace calendrum {

namespace {

// Brings one capture group into every pattern that uses it, which counts in the group numbers the
// callbacks read.
#define MONTHS "(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)"
// Also a single capture group, as the inner ones do not capture. The bce spellings stand before bc
// so that the longer one is tried first.
#define ERAS "(c(?:e|\\.e\\.)|b(?:ce|\\.c\\.e\\.)|a(?:d|\\.d\\.)|b(?:c|\\.c\\.))"

// The HAVE_ bits say what a text contains and are compared with what a step needs; KEPT only
// serves working_copy.
enum : unsigned char { HAVE_ALPHA = 1, HAVE_DIGIT = 2, HAVE_DASH = 4, HAVE_DOT = 8, HAVE_SLASH = 16, KEPT = 32 };

// Each byte's class, and whether the working copy keeps it: letters,
// digits and - + ' , . / : @ [ ].
struct ByteClasses {
    unsigned char of[256] = {};
    constexpr ByteClasses() {
        for (int c = 0; c < 256; c++) {
            if (ascii_alpha((unsigned char)c)) of[c] = HAVE_ALPHA | KEPT;
            else if (ascii_digit((unsigned char)c)) of[c] = HAVE_DIGIT | KEPT;
        }
        of['-'] = HAVE_DASH | KEPT;
        of['.'] = HAVE_DOT | KEPT;
        of['/'] = HAVE_SLASH | KEPT;
        // These bytes survive into the working copy but have no class of their own, since no step
        // asks for them.
        for (unsigned char c : {'+', '\'', ',', ':', '@', '[', ']'}) of[c] = KEPT;
    }
};
constexpr ByteClasses byte_classes;

// Collects the classes of all bytes in one pass. KEPT is masked off so that the result holds only
// HAVE_ bits.
unsigned check_class(VALUE s) {
    unsigned flags = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(s));
    for (long i = 0, n = KSTRING_LEN(s); i < n; i++) flags |= byte_classes.of[p[i]];
    return flags & ~(unsigned)KEPT;
}

// The first letter is enough, because within ERAS only the spellings of BC and BCE begin with b.
// Setting bit 0x20 lowers the case.
bool bc_era(Part era) { return era.present() && (era.p[0] | 0x20) == 'b'; }

void day_cb(const Match &md, VALUE hash) { set(hash, "wday", INT2FIX(day_num(part(md, 1)))); }
// Takes the rest of the word along, up to a dash, slash, digit or blank, so that "Saturday" leaves
// no letters behind for later patterns.
Pattern day_pat = CALENDRUM_PATTERN("\\b(sun|mon|tue|wed|thu|fri|sat)[^-/\\d\\s]*", IGNORE_CASE);

Pattern time_detail_pat = CALENDRUM_PATTERN(
    "\\A(\\d+)h?(?:\\s*:?\\s*(\\d+)m?(?:\\s*:?\\s*(\\d+)(?:[,.](\\d+))?s?)?)?(?:\\s*([ap])(?:m\\b|\\.m\\.))?",
    IGNORE_CASE);
// Group 1 of time_pat is the whole time and group 2 the zone. The time is matched again with
// time_detail_pat to get its fields, which keeps the outer pattern free of further groups.
void time_cb(const Match &md, VALUE hash) {
    VALUE zone = group(md, 2);
    if (!NIL_P(zone)) set(hash, "zone", zone);
    Match t;
    if (!search(time_detail_pat, md.str, part(md, 1), &t)) return;
    VALUE hour = part_num(part(t, 1));
    Part min = part(t, 2), sec = part(t, 3), frac = part(t, 4), merid = part(t, 5);
    if (merid.present()) {
        // The remainder by 12 comes before the afternoon is added, so 12 am gives 0, 12 pm gives
        // 12 and 3 pm gives 15.
        hour = f_mod(hour, INT2FIX(12));
        if ((merid.p[0] | 0x20) == 'p') hour = f_add(hour, INT2FIX(12));
    }
    set(hash, "hour", hour);
    if (min.present()) set(hash, "min", part_num(min));
    if (sec.present()) set(hash, "sec", part_num(sec));
    if (frac.present()) set(hash, "sec_fraction", digits_fraction(frac.p, frac.n));
}
// A bare number is not taken as a time: it needs a colon, an h, or an am or pm mark. The zone is
// optional and may be an offset, a long name ending in "standard time" or "daylight time", or a
// single word.
Pattern time_pat = CALENDRUM_PATTERN(
    "((?:\\d+\\s*:\\s*\\d+(?:\\s*:\\s*\\d+(?:[,.]\\d*)?)?|\\d+\\s*h(?:\\s*\\d+m?(?:\\s*\\d+s?)?)?)"
    "(?:\\s*[ap](?:m\\b|\\.m\\.))?|\\d+\\s*[ap](?:m\\b|\\.m\\.))"
    "(?:\\s*((?:gmt|utc?)?[-+]\\d+(?:[,.:]\\d+(?::\\d+)?)?|[[:alpha:].\\s]+(?:standard|daylight)\\stime\\b"
    "|[[:alpha:]]+(?:\\sdst)?\\b))?",
    IGNORE_CASE);

// s3e takes its parts as year, month, day. With the groups of MONTHS and ERAS counted, the day is
// group 1, the month 2, the era 3 and the year 4, as in "3 Feb 2001".
void eu_cb(const Match &md, VALUE hash) {
    s3e(hash, part(md, 4), month_part(mon_num(part(md, 2))), part(md, 1), bc_era(part(md, 3)));
}
Pattern eu_pat = CALENDRUM_PATTERN("('?\\d+)[^-\\d\\s]*\\s*" MONTHS "[^-\\d\\s']*(?:\\s*" ERAS
                                   "?\\s*('?-?\\d+(?:(?:st|nd|rd|th)\\b)?))?",
                                   IGNORE_CASE);

// Month and day change places against eu_cb; era and year keep groups 3 and 4.
void us_cb(const Match &md, VALUE hash) {
    s3e(hash, part(md, 4), month_part(mon_num(part(md, 1))), part(md, 2), bc_era(part(md, 3)));
}
Pattern us_pat = CALENDRUM_PATTERN("\\b" MONTHS "[^-\\d\\s']*\\s*('?\\d+)[^-\\d\\s']*(?:\\s*,?\\s*" ERAS
                                   "?\\s*('?-?\\d+))?",
                                   IGNORE_CASE);

void iso_cb(const Match &md, VALUE hash) { s3e(hash, part(md, 1), part(md, 2), part(md, 3), false); }
// Apostrophes and signs lie inside the groups, so s3e receives them along with the digits.
Pattern iso_pat = CALENDRUM_PATTERN("('?[-+]?\\d+)-(\\d+)-('?-?\\d+)", 0);

// The year counts within an era, so the base belonging to the era letter is added. The pattern
// requires the letter, so reading its first byte needs no check.
void jis_cb(const Match &md, VALUE hash) {
    int base = era_base(part(md, 1).p[0]);
    set(hash, "year", f_add(part_num(part(md, 2)), INT2FIX(base)));
    set(hash, "mon", part_num(part(md, 3)));
    set(hash, "mday", part_num(part(md, 4)));
}
Pattern jis_pat = CALENDRUM_PATTERN("\\b([mtshr])(\\d+)\\.(\\d+)\\.(\\d+)", IGNORE_CASE);

void vms11_cb(const Match &md, VALUE hash) {
    s3e(hash, part(md, 3), month_part(mon_num(part(md, 2))), part(md, 1), false);
}
Pattern vms11_pat = CALENDRUM_PATTERN("('?-?\\d+)-" MONTHS "[^-/.]*-('?-?\\d+)", IGNORE_CASE);
void vms12_cb(const Match &md, VALUE hash) {
    s3e(hash, part(md, 3), month_part(mon_num(part(md, 1))), part(md, 2), false);
}
// The year is optional here, so vms12_cb may pass an absent part 3 to s3e.
Pattern vms12_pat = CALENDRUM_PATTERN("\\b" MONTHS "[^-/.]*-('?-?\\d+)(?:-('?-?\\d+))?", IGNORE_CASE);

// Also the callback for dot_pat, whose groups have the same order. With slashes the third number
// may be missing; with dots all three are required.
void sla_cb(const Match &md, VALUE hash) { s3e(hash, part(md, 1), part(md, 2), part(md, 3), false); }
Pattern sla_pat = CALENDRUM_PATTERN("('?-?\\d+)/\\s*('?\\d+)(?:\\D\\s*('?-?\\d+))?", IGNORE_CASE);
Pattern dot_pat = CALENDRUM_PATTERN("('?-?\\d+)\\.\\s*('?\\d+)\\.\\s*('?-?\\d+)", IGNORE_CASE);

// An optional group that took no part in the match leaves its key unset instead of storing nil.
void set_num(VALUE hash, const char *key, Part s) {
    if (s.present()) set(hash, key, part_num(s));
}

// For "2001-W05-6" this stores week year 2001, week 5 and weekday 6; year and weekday may each be
// missing.
void iso21_cb(const Match &md, VALUE hash) {
    set_num(hash, "cwyear", part(md, 1));
    set_num(hash, "cweek", part(md, 2));
    set_num(hash, "cwday", part(md, 3));
}
Pattern iso21_pat = CALENDRUM_PATTERN("\\b(\\d{2}|\\d{4})?-?w(\\d{2})(?:-?(\\d))?\\b", IGNORE_CASE);
void iso22_cb(const Match &md, VALUE hash) { set_num(hash, "cwday", part(md, 1)); }
Pattern iso22_pat = CALENDRUM_PATTERN("-w-(\\d)\\b", IGNORE_CASE);
// Shared by the two patterns below. In iso23_pat the month may be missing, as in "---03"; in
// iso24_pat the day may be, as in "--02".
void mon_mday_cb(const Match &md, VALUE hash) {
    set_num(hash, "mon", part(md, 1));
    set_num(hash, "mday", part(md, 2));
}
Pattern iso23_pat = CALENDRUM_PATTERN("--(\\d{2})?-(\\d{2})\\b", 0);
Pattern iso24_pat = CALENDRUM_PATTERN("--(\\d{2})(\\d{2})?\\b", 0);
void iso25_cb(const Match &md, VALUE hash) {
    set_num(hash, "year", part(md, 1));
    set_num(hash, "yday", part(md, 2));
}
// Digits after a comma or dot belong to a fraction, so "45-123" in ",45-123" must not be read as a
// year and a day of the year. One such place anywhere in the text turns iso25_pat off.
Pattern iso25_guard = CALENDRUM_PATTERN("[,.](\\d{2}|\\d{4})-\\d{3}\\b", 0);
Pattern iso25_pat = CALENDRUM_PATTERN("\\b(\\d{2}|\\d{4})-(\\d{3})\\b", 0);
void iso26_cb(const Match &md, VALUE hash) { set_num(hash, "yday", part(md, 1)); }
// A digit before the dash makes it a separator, not the start of a lone day of the year.
Pattern iso26_guard = CALENDRUM_PATTERN("\\d-\\d{3}\\b", 0);
Pattern iso26_pat = CALENDRUM_PATTERN("\\b-(\\d{3})\\b", 0);

// The first pattern that matches ends the search, and 1 tells the caller to stop as well.
int parse_iso2(VALUE str, VALUE hash) {
    if (subx(str, iso21_pat, hash, iso21_cb)) return 1;
    if (subx(str, iso22_pat, hash, iso22_cb)) return 1;
    if (subx(str, iso23_pat, hash, mon_mday_cb)) return 1;
    if (subx(str, iso24_pat, hash, mon_mday_cb)) return 1;
    if (!matches(iso25_guard, str) && subx(str, iso25_pat, hash, iso25_cb)) return 1;
    if (!matches(iso26_guard, str) && subx(str, iso26_pat, hash, iso26_cb)) return 1;
    return 0;
}

void year_cb(const Match &md, VALUE hash) { set_num(hash, "year", part(md, 1)); }
// Only a number after an apostrophe counts as a year here: "'99" gives 99, which complete_year may
// later turn into 1999.
Pattern year_pat = CALENDRUM_PATTERN("'(\\d+)\\b", 0);
void mon_cb(const Match &md, VALUE hash) { set(hash, "mon", INT2FIX(mon_num(part(md, 1)))); }
Pattern mon_pat = CALENDRUM_PATTERN("\\b" MONTHS "\\S*", IGNORE_CASE);
void mday_cb(const Match &md, VALUE hash) { set_num(hash, "mday", part(md, 1)); }
// The ending is required, so "3rd" is a day of the month while a bare 3 is left for later
// patterns.
Pattern mday_pat = CALENDRUM_PATTERN("(\\d+)(st|nd|rd|th)\\b", IGNORE_CASE);

// Digits at [p, p + n) of a run, as an Integer; negated when signed.
VALUE piece(Part run, long p, long n, bool negative = false) {
    VALUE v = digits_value(run.p + p, n);
    return negative ? f_sub(INT2FIX(0), v) : v;
}

// Reads an unbroken run of digits by its length. Group 1 is the sign, 2 the main run, 3 a separate
// time run, 4 the digits of a fraction and 5 the zone.
void ddd_cb(const Match &md, VALUE hash) {
    Part s1 = part(md, 1), s2 = part(md, 2), s3 = part(md, 3), s4 = part(md, 4);
    bool neg = s1.n > 0 && s1.p[0] == '-';
    long l = s2.n;
    // A fraction right after the main run means that the run ends in seconds, so it is read
    // backwards: "12345.678" gives second 45, minute 23 and hour 1.
    if (!s3.present() && s4.present()) {
        // Time first, from the right end of the run.
        if (l % 2 == 0 || l == 3 || l == 5 || l == 7) {
            set(hash, "sec", piece(s2, l - 2, 2));
            // An odd length leaves one digit for the leading field: "123" before a fraction is
            // minute 1, second 23.
            if (l >= 3) set(hash, "min", l == 3 ? piece(s2, 0, 1) : piece(s2, l - 4, 2));
            if (l == 5) set(hash, "hour", piece(s2, 0, 1));
            if (l >= 6) set(hash, "hour", piece(s2, l - 6, 2));
            if (l == 7) set(hash, "mday", piece(s2, 0, 1));
            if (l >= 8) set(hash, "mday", piece(s2, l - 8, 2));
            if (l >= 10) set(hash, "mon", piece(s2, l - 10, 2));
            // Twelve digits leave two for the year, which may still be completed to a century;
            // fourteen leave four, and the year is then taken literally by switching _comp off.
            if (l == 12) set(hash, "year", piece(s2, 0, 2, neg));
            if (l == 14) {
                set(hash, "year", piece(s2, 0, 4, neg));
                set(hash, "_comp", Qfalse);
            }
        }
    } else {
        // Without that fraction the run is a date read from the left, and the length alone decides
        // the fields. Length 3 is a day of the year, not a month and day.
        switch (l) {
        case 2: set(hash, "mday", piece(s2, 0, 2)); break;
        case 3: set(hash, "yday", piece(s2, 0, 3)); break;
        case 4:
            set(hash, "mon", piece(s2, 0, 2));
            set(hash, "mday", piece(s2, 2, 2));
            break;
        // Two digits of year and three of day: "01034" is year 1, day 34.
        case 5:
            set(hash, "year", piece(s2, 0, 2, neg));
            set(hash, "yday", piece(s2, 2, 3));
            break;
        case 6:
            set(hash, "year", piece(s2, 0, 2, neg));
            set(hash, "mon", piece(s2, 2, 2));
            set(hash, "mday", piece(s2, 4, 2));
            break;
        case 7:
            set(hash, "year", piece(s2, 0, 4, neg));
            set(hash, "yday", piece(s2, 4, 3));
            break;
        // These lengths share the date and add hour, minute and second in turn. Four digits of
        // year are literal, so _comp is cleared and "00500203" stays in the year 50.
        case 8: case 10: case 12: case 14:
            set(hash, "year", piece(s2, 0, 4, neg));
            set(hash, "mon", piece(s2, 4, 2));
            set(hash, "mday", piece(s2, 6, 2));
            if (l >= 10) set(hash, "hour", piece(s2, 8, 2));
            if (l >= 12) set(hash, "min", piece(s2, 10, 2));
            if (l == 14) set(hash, "sec", piece(s2, 12, 2));
            set(hash, "_comp", Qfalse);
            break;
        // Lengths 9, 11 and 13 set no date fields, but a time run, fraction or zone after them is
        // still read.
        default: break;
        }
    }
    if (s3.present()) {
        Part t = s3;
        long m = t.n;
        // Only whole pairs count. Without a fraction they start at the hour, so "1020" is 10:20;
        // with one they end at the second, so "1020.5" is minute 10, second 20.
        if (m == 2 || m == 4 || m == 6) {
            if (!s4.present()) {
                set(hash, "hour", piece(t, 0, 2));
                if (m >= 4) set(hash, "min", piece(t, 2, 2));
                if (m == 6) set(hash, "sec", piece(t, 4, 2));
            } else {
                set(hash, "sec", piece(t, m - 2, 2));
                if (m >= 4) set(hash, "min", piece(t, m - 4, 2));
                if (m == 6) set(hash, "hour", piece(t, m - 6, 2));
            }
        }
    }
    if (s4.present()) set(hash, "sec_fraction", digits_fraction(s4.p, s4.n));
    VALUE s5 = group(md, 5);
    if (!NIL_P(s5)) {
        set(hash, "zone", s5);
        // A bracketed zone may hold an offset and a name: "[-5:EST]" gives zone "EST" and the
        // offset from "-5". Without a colon the same text serves as both.
        if (KSTRING_PTR(s5)[0] == '[') {
            // Drops both brackets. The pattern requires them and a digit between, so the length
            // cannot go below zero.
            std::string inner(KSTRING_PTR(s5) + 1, (size_t)KSTRING_LEN(s5) - 2);
            std::string zone = inner, offset = inner;
            size_t colon = inner.find(':');
            if (colon != std::string::npos) {
                zone = inner.substr(colon + 1);
                offset = inner.substr(0, colon);
            }
            set(hash, "zone", kx_str_new(zone.data(), (long)zone.size()));
            // An offset without a sign counts as positive, so "9" is converted as "+9".
            if (!offset.empty() && ascii_digit((unsigned char)offset[0])) offset = std::string(1, '+') + offset;
            set(hash, "offset", date_zone_to_diff(kx_str_new(offset.data(), (long)offset.size())));
        }
    }
}
Pattern ddd_pat = CALENDRUM_PATTERN("([-+]?)(\\d{2,14})(?:\\s*t?\\s*(\\d{2,6})?(?:[,.](\\d*))?)?"
                                    "(?:\\s*(z\\b|[-+]\\d{1,4}\\b|\\[[-+]?\\d[^\\]]*\\]))?",
                                    IGNORE_CASE);

// Only leaves a mark. The year is changed at the end of date__parse_by_patterns, once all patterns
// have run.
void bc_cb(const Match &, VALUE hash) { set(hash, "_bc", Qtrue); }
Pattern bc_pat = CALENDRUM_PATTERN("\\b(bc\\b|bce\\b|b\\.c\\.|b\\.c\\.e\\.)", IGNORE_CASE);

// A lone number of one or two digits left at the end fills whichever of hour and day is missing
// while the other is known: "10:00 3" gives day 3. At most one of the two lines takes effect,
// since setting the day needs an hour and setting the hour needs none.
void frag_cb(const Match &md, VALUE hash) {
    long n = FIX2LONG(part_num(part(md, 1)));
    if (has(hash, "hour") && !has(hash, "mday") && n >= 1 && n <= 31) set(hash, "mday", LONG2FIX(n));
    if (has(hash, "mday") && !has(hash, "hour") && n >= 0 && n <= 24) set(hash, "hour", LONG2FIX(n));
}
Pattern frag_pat = CALENDRUM_PATTERN("\\A\\s*(\\d{1,2})\\s*\\z", IGNORE_CASE);

bool kept_byte(unsigned char c) { return byte_classes.of[c] & KEPT; }

// Every run of bytes other than letters, digits and - + ' , . / : @ [ ]
// becomes one blank.
VALUE working_copy(VALUE str) {
    long len = KSTRING_LEN(str);
    // The input length is enough room, because each input byte writes at most one byte.
    VALUE copy = kx_str_buf_new(len);
    const char *p = KSTRING_PTR(str);
    char *out = KSTRING_PTR(copy);
    long n = 0;
    for (long i = 0; i < len; i++) {
        unsigned char c = (unsigned char)p[i];
        // A dropped byte writes a blank only at the start or right after a kept byte, so a run of
        // them leaves a single one.
        if (kept_byte(c)) out[n++] = (char)c;
        else if (i == 0 || kept_byte((unsigned char)p[i - 1])) out[n++] = ' ';
    }
    // The bytes were written directly into the buffer, so the string has to be told its length.
    kx_str_set_len(copy, n);
    kx_enc_associate(copy, kx_ascii8bit_encoding());
    return copy;
}

// The classes in needs are those the step's patterns cannot match without; testing them first
// avoids running a pattern that must fail.
struct Step {
    unsigned needs;
    int (*run)(VALUE str, VALUE hash);
};

// Pattern and callback are template arguments, so each pair becomes a plain function that fits the
// run pointer of Step.
template <Pattern &pat, MatchCallback cb>
int cut(VALUE str, VALUE hash) {
    return subx(str, pat, hash, cb);
}

int parse_vms(VALUE str, VALUE hash) {
    return subx(str, vms11_pat, hash, vms11_cb) || subx(str, vms12_pat, hash, vms12_cb);
}

// The order matters because the first match ends the chain. The era form stands before dot_pat,
// which would match the numbers in "h13.2.3" without their letter, and ddd_pat comes last because
// it would take the "2001" out of "2001-02-03".
const Step date_steps[] = {
    {HAVE_ALPHA | HAVE_DIGIT, cut<eu_pat, eu_cb>},
    {HAVE_ALPHA | HAVE_DIGIT, cut<us_pat, us_cb>},
    {HAVE_DIGIT | HAVE_DASH, cut<iso_pat, iso_cb>},
    {HAVE_DIGIT | HAVE_DOT, cut<jis_pat, jis_cb>},
    {HAVE_ALPHA | HAVE_DIGIT | HAVE_DASH, parse_vms},
    {HAVE_DIGIT | HAVE_SLASH, cut<sla_pat, sla_cb>},
    {HAVE_DIGIT | HAVE_DOT, cut<dot_pat, sla_cb>},
    {HAVE_DIGIT, parse_iso2},
    {HAVE_DIGIT, cut<year_pat, year_cb>},
    {HAVE_ALPHA, cut<mon_pat, mon_cb>},
    {HAVE_DIGIT, cut<mday_pat, mday_cb>},
    {HAVE_DIGIT, cut<ddd_pat, ddd_cb>},
};

// Scans the text afresh on each call, since earlier matches may have cut out the last digit or
// letter.
bool ready(VALUE str, unsigned needs) { return (check_class(str) & needs) == needs; }

// Two-digit years of the common era, completed to 1969..2068.
void complete_year(VALUE hash, const char *key) {
    VALUE y = ref(hash, key);
    if (FIXNUM_P(y)) {  // the common case, without a method call
        long v = FIX2LONG(y);
        // 68 becomes 2068 and 69 becomes 1969; negative years and those above 99 stay as they are.
        if (v >= 0 && v <= 99) set(hash, key, LONG2FIX(v + (v >= 69 ? 1900 : 2000)));
        return;
    }
    if (NIL_P(y) || !f_ge_p(y, INT2FIX(0)) || !f_le_p(y, INT2FIX(99))) return;
    set(hash, key, f_add(y, INT2FIX(f_ge_p(y, INT2FIX(69)) ? 1900 : 2000)));
}

}  // namespace

}  // namespace calendrum

// Tries the direct scan for common shapes first and falls back to the patterns for everything
// else; comp is only passed to the patterns.
extern "C" KX_EXPORT VALUE date__parse(VALUE str, VALUE comp) {
    calendrum::CommonShape shape;
    if (!calendrum::scan_common_shape(str, &shape)) return date__parse_by_patterns(str, comp);
    VALUE hash = kx_hash_new();
    calendrum::common_shape_frags(shape, hash);
    KB_GC_GUARD(str);  // the shape's parts lie in its bytes
    return hash;
}

extern "C" KX_EXPORT VALUE date__parse_by_patterns(VALUE str, VALUE comp) {
    using namespace calendrum;
    // The patterns cut their matches out of this copy, so the caller's string stays whole.
    VALUE s = working_copy(str);
    VALUE hash = kx_hash_new();
    set(hash, "_comp", KTEST(comp) ? Qtrue : Qfalse);
    // Weekday and time go first, so that their letters and digits are gone before the date
    // patterns look at the rest.
    if (ready(s, HAVE_ALPHA)) subx(s, day_pat, hash, day_cb);
    if (ready(s, HAVE_DIGIT)) subx(s, time_pat, hash, time_cb);
    for (const Step &step : date_steps)
        if (ready(s, step.needs) && step.run(s, hash)) break;
    if (ready(s, HAVE_ALPHA)) subx(s, bc_pat, hash, bc_cb);
    // Runs after all the others, because it needs to know which of hour and day has been found and
    // must see only what is left.
    if (ready(s, HAVE_DIGIT)) subx(s, frag_pat, hash, frag_cb);
    // Years before the common era count back from 1 with no year 0 between, so 44 BC is 1 - 44 =
    // -43. This comes before the completion below, which leaves negative years alone.
    if (KTEST(ref(hash, "_bc"))) {
        if (has(hash, "cwyear")) set(hash, "cwyear", f_sub(INT2FIX(1), ref(hash, "cwyear")));
        if (has(hash, "year")) set(hash, "year", f_sub(INT2FIX(1), ref(hash, "year")));
    }
    // The caller's wish is only the starting value; a callback that read a full year may have
    // switched it off since.
    if (KTEST(ref(hash, "_comp"))) {
        complete_year(hash, "cwyear");
        complete_year(hash, "year");
    }
    // Both keys are private notes between the callbacks and this function and must not reach the
    // caller.
    del(hash, "_bc");
    del(hash, "_comp");
    VALUE zone = ref(hash, "zone");
    // Qundef tells a missing key from one stored as nil, so an offset already set from a bracketed
    // zone is not computed again from the zone name.
    if (!NIL_P(zone) && kx_hash_lookup2(hash, sym("offset"), Qundef) == Qundef)
        set(hash, "offset", date_zone_to_diff(zone));
    return hash;
}
