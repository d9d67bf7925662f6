// The strict-format parsers: ISO 8601, RFC 3339, XML Schema, RFC 2822,
// HTTP-date and JIS X 0301, each a few patterns anchored at both ends.
#include "parse_support.h"

namespace calendrum {

namespace {

// Each macro holds one capture group, which counts in the numbering of any pattern that uses it.
// In rfc2822_pat they are groups 1 and 3.
#define ABBR_DAYS "(sun|mon|tue|wed|thu|fri|sat)"
#define ABBR_MONTHS "(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)"

// A nil group took no part in the match, and its key is then left out of the hash rather than set
// to nil. The callbacks rely on this to pass optional groups without testing them.
void set_num(VALUE hash, const char *key, VALUE s) {
    if (!NIL_P(s)) set(hash, key, str2num(s));
}
// The same rule for a slice of the text, which is read without making a string for it.
void set_num(VALUE hash, const char *key, Part s) {
    if (s.present()) set(hash, key, part_num(s));
}

// A year group, two-digit forms completed.
VALUE year69(Part s) {
    // The length decides, not the value: "01" is completed, while "0001" stays year 1. A sign
    // counts as a byte, so "+01" is completed too and "+2001" is not.
    VALUE y = part_num(s);
    return s.n < 4 ? comp_year69(y) : y;
}

// Both parts are optional, and each key appears only if its part was found.
void fraction_and_zone(VALUE hash, Part frac, VALUE zone) {
    if (frac.present()) set(hash, "sec_fraction", digits_fraction(frac.p, frac.n));
    if (!NIL_P(zone)) set_zone(hash, zone);
}

// For "04:05" the seconds are nil, so the hash gets hour and min but no sec.
void set_time(VALUE hash, VALUE h, VALUE min, VALUE s) {
    set_num(hash, "hour", h);
    set_num(hash, "min", min);
    set_num(hash, "sec", s);
}
void set_time(VALUE hash, Part h, Part min, Part s) {
    set_num(hash, "hour", h);
    set_num(hash, "min", min);
    set_num(hash, "sec", s);
}

// A slice has no terminating zero, so the length is compared before the bytes. An absent part
// equals no text.
bool text_is(Part s, const char *text) {
    size_t n = std::strlen(text);
    return s.present() && s.n == (long)n && std::memcmp(s.p, text, n) == 0;
}

// Groups 1 to 3 hold a calendar date, 4 and 5 a year and day of year, 6 to 8 a week date, 9 a
// weekday alone. Each branch tests a group its alternative cannot match without: "2001-034" has
// group 5 and gives yday 34, and "2001-w05-6" has group 8 and gives cweek 5 and cwday 6.
void iso8601_ext_datetime_cb(const Match &md, VALUE hash) {
    if (part(md, 3).present()) {
        set_num(hash, "mday", part(md, 3));
        Part y = part(md, 1);
        // A lone hyphen stands for an omitted year: "--02-03" gives mon 2 and mday 3, and "---03"
        // only mday 3.
        if (!text_is(y, "-")) {
            set(hash, "year", year69(y));
            // A year without a month, as in "2001--03", ends here with just mday and year, and a
            // time after it is not stored.
            if (!part(md, 2).present()) return;
        }
        set_num(hash, "mon", part(md, 2));
    } else if (part(md, 5).present()) {
        set_num(hash, "yday", part(md, 5));
        if (part(md, 4).present()) set(hash, "year", year69(part(md, 4)));
    } else if (part(md, 8).present()) {
        set_num(hash, "cweek", part(md, 7));
        set_num(hash, "cwday", part(md, 8));
        if (part(md, 6).present()) set(hash, "cwyear", year69(part(md, 6)));
    } else if (part(md, 9).present()) {
        set_num(hash, "cwday", part(md, 9));
    }
    // Hour and minute are mandatory once a time begins, so group 10 answers for both.
    if (part(md, 10).present()) set_time(hash, part(md, 10), part(md, 11), part(md, 12));
    fraction_and_zone(hash, part(md, 13), group(md, 14));
}
// The callback reads these groups by number, so adding or removing a capturing parenthesis means
// renumbering there.
Pattern iso8601_ext_datetime_pat = CALENDRUM_PATTERN(
    "\\A\\s*(?:([-+]?\\d{2,}|-)-(\\d{2})?-(\\d{2})|([-+]?\\d{2,})?-(\\d{3})|(\\d{4}|\\d{2})?-w(\\d{2})-(\\d)"
    "|-w-(\\d))(?:t(\\d{2}):(\\d{2})(?::(\\d{2})(?:[,.](\\d+))?)?(z|[-+]\\d{2}(?::?\\d{2})?)?)?\\s*\\z",
    IGNORE_CASE);

// The layout follows the extended form but without separators, so digit counts decide. "20010203"
// splits into 2001, 02, 03, while the seven digits of "2001034" fit only the second alternative,
// year 2001 and yday 34.
void iso8601_bas_datetime_cb(const Match &md, VALUE hash) {
    if (part(md, 3).present()) {
        set_num(hash, "mday", part(md, 3));
        Part y = part(md, 1);
        if (!text_is(y, "--")) set(hash, "year", year69(y));
        Part m = part(md, 2);
        // Group 2 is mandatory in this alternative, so its first byte can be read without a
        // presence test. A hyphen there means no month: "---03" keeps mday 3 and goes on to the
        // time, but after a real year the callback stops.
        if (m.p[0] == '-') {
            if (!text_is(y, "--")) return;
        } else {
            set_num(hash, "mon", m);
        }
    } else if (part(md, 5).present()) {
        // Group 4 cannot be missing when group 5 matched, so the year needs no test; the same
        // holds for group 7 in the week branch.
        set_num(hash, "yday", part(md, 5));
        set(hash, "year", year69(part(md, 4)));
    } else if (part(md, 6).present()) {
        set_num(hash, "yday", part(md, 6));
    } else if (part(md, 9).present()) {
        set_num(hash, "cweek", part(md, 8));
        set_num(hash, "cwday", part(md, 9));
        set(hash, "cwyear", year69(part(md, 7)));
    } else if (part(md, 11).present()) {
        set_num(hash, "cweek", part(md, 10));
        set_num(hash, "cwday", part(md, 11));
    } else if (part(md, 12).present()) {
        set_num(hash, "cwday", part(md, 12));
    }
    if (part(md, 13).present()) set_time(hash, part(md, 13), part(md, 14), part(md, 15));
    fraction_and_zone(hash, part(md, 16), group(md, 17));
}
// The t before the time is optional, so "20010203040506" is read as a date followed by 04, 05 and
// 06.
Pattern iso8601_bas_datetime_pat = CALENDRUM_PATTERN(
    "\\A\\s*(?:([-+]?(?:\\d{4}|\\d{2})|--)(\\d{2}|-)(\\d{2})|([-+]?(?:\\d{4}|\\d{2}))(\\d{3})|-(\\d{3})"
    "|(\\d{4}|\\d{2})w(\\d{2})(\\d)|-w(\\d{2})(\\d)|-w-(\\d))(?:t?(\\d{2})(\\d{2})(?:(\\d{2})(?:[,.](\\d+))?)?"
    "(z|[-+]\\d{2}(?:\\d{2})?)?)?\\s*\\z",
    IGNORE_CASE);

// Serves both time patterns, whose first five groups mean the same. Their sixth lies inside the
// zone, is already part of group 5, and is not read.
void iso8601_time_cb(const Match &md, VALUE hash) {
    set_time(hash, part(md, 1), part(md, 2), part(md, 3));
    fraction_and_zone(hash, part(md, 4), group(md, 5));
}
// The zone is nested in the seconds part, so "04:05:06z" matches and "04:05z" does not.
Pattern iso8601_ext_time_pat = CALENDRUM_PATTERN(
    "\\A\\s*(\\d{2}):(\\d{2})(?::(\\d{2})(?:[,.](\\d+))?(z|[-+]\\d{2}(:?\\d{2})?)?)?\\s*\\z", IGNORE_CASE);
Pattern iso8601_bas_time_pat = CALENDRUM_PATTERN(
    "\\A\\s*(\\d{2})(\\d{2})(?:(\\d{2})(?:[,.](\\d+))?(z|[-+]\\d{2}(\\d{2})?)?)?\\s*\\z", IGNORE_CASE);

void rfc3339_cb(const Match &md, VALUE hash) {
    set_num(hash, "year", group(md, 1));
    set_num(hash, "mon", group(md, 2));
    set_num(hash, "mday", group(md, 3));
    set_time(hash, group(md, 4), group(md, 5), group(md, 6));
    // The pattern demands a zone, so group 8 is never nil here; the fraction is optional and is
    // tested.
    set_zone(hash, group(md, 8));
    if (!NIL_P(group(md, 7))) set(hash, "sec_fraction", str_fraction(group(md, 7)));
}
Pattern rfc3339_pat = CALENDRUM_PATTERN(
    "\\A\\s*(-?\\d{4})-(\\d{2})-(\\d{2})(?:t|\\s)(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?"
    "(z|[-+]\\d{2}:\\d{2})\\s*\\z",
    IGNORE_CASE);

// The pattern wants at least four year digits, so no completion is needed. "2001-02" sets only
// year and mon, as the nil groups are skipped.
void xmlschema_datetime_cb(const Match &md, VALUE hash) {
    set_num(hash, "year", group(md, 1));
    set_num(hash, "mon", group(md, 2));
    set_num(hash, "mday", group(md, 3));
    set_time(hash, group(md, 4), group(md, 5), group(md, 6));
    fraction_and_zone(hash, part(md, 7), group(md, 8));
}
Pattern xmlschema_datetime_pat = CALENDRUM_PATTERN(
    "\\A\\s*(-?\\d{4,})(?:-(\\d{2})(?:-(\\d{2}))?)?(?:t(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?)?"
    "(z|[-+]\\d{2}:\\d{2})?\\s*\\z",
    IGNORE_CASE);
void xmlschema_time_cb(const Match &md, VALUE hash) {
    set_time(hash, group(md, 1), group(md, 2), group(md, 3));
    fraction_and_zone(hash, part(md, 4), group(md, 5));
}
Pattern xmlschema_time_pat = CALENDRUM_PATTERN(
    "\\A\\s*(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?(z|[-+]\\d{2}:\\d{2})?\\s*\\z", IGNORE_CASE);
// Two groups can hold the day: the second for "--02-03" and the third for "---03". They belong to
// different alternatives, so at most one call sets mday. The empty Part says that this form has no
// fraction.
void xmlschema_trunc_cb(const Match &md, VALUE hash) {
    set_num(hash, "mon", group(md, 1));
    set_num(hash, "mday", group(md, 2));
    set_num(hash, "mday", group(md, 3));
    fraction_and_zone(hash, Part{}, group(md, 4));
}
Pattern xmlschema_trunc_pat = CALENDRUM_PATTERN(
    "\\A\\s*(?:--(\\d{2})(?:-(\\d{2}))?|---(\\d{2}))(z|[-+]\\d{2}:\\d{2})?\\s*\\z", IGNORE_CASE);

void rfc2822_cb(const Match &md, VALUE hash) {
    if (!NIL_P(group(md, 1))) set(hash, "wday", INT2FIX(day_num(group(md, 1))));
    set_num(hash, "mday", group(md, 2));
    set(hash, "mon", INT2FIX(mon_num(group(md, 3))));
    // The length again decides, sign included: "01" goes through comp_year50, not the 69 rule of
    // the other formats, and "-4712" is taken as it stands.
    VALUE y = group(md, 4);
    set(hash, "year", KSTRING_LEN(y) < 4 ? comp_year50(str2num(y)) : str2num(y));
    set_time(hash, group(md, 5), group(md, 6), group(md, 7));
    set_zone(hash, group(md, 8));
}
Pattern rfc2822_pat = CALENDRUM_PATTERN(
    "\\A\\s*(?:" ABBR_DAYS "\\s*,\\s+)?(\\d{1,2})\\s+" ABBR_MONTHS "\\s+(-?\\d{2,})\\s+(\\d{2}):(\\d{2})"
    "(?::(\\d{2}))?\\s*([-+]\\d{4}|ut|gmt|e[sd]t|c[sd]t|m[sd]t|p[sd]t|[a-ik-z])\\s*\\z",
    IGNORE_CASE);

// The pattern allows no zone but gmt, so the offset is stored as 0 directly, without working it
// out from the zone text.
void httpdate_type1_cb(const Match &md, VALUE hash) {
    set(hash, "wday", INT2FIX(day_num(group(md, 1))));
    set_num(hash, "mday", group(md, 2));
    set(hash, "mon", INT2FIX(mon_num(group(md, 3))));
    set_num(hash, "year", group(md, 4));
    set_time(hash, group(md, 5), group(md, 6), group(md, 7));
    set(hash, "zone", group(md, 8));
    set(hash, "offset", INT2FIX(0));
}
Pattern httpdate_type1_pat = CALENDRUM_PATTERN(
    "\\A\\s*" ABBR_DAYS "\\s*,\\s+(\\d{2})\\s+" ABBR_MONTHS "\\s+(-?\\d{4})\\s+(\\d{2}):(\\d{2}):(\\d{2})"
    "\\s+(gmt)\\s*\\z",
    IGNORE_CASE);
void httpdate_type2_cb(const Match &md, VALUE hash) {
    set(hash, "wday", INT2FIX(day_num(group(md, 1))));
    set_num(hash, "mday", group(md, 2));
    set(hash, "mon", INT2FIX(mon_num(group(md, 3))));
    VALUE y = str2num(group(md, 4));
    // The pattern takes exactly two year digits, so the value lies in 0 to 99 and is completed.
    if (f_ge_p(y, INT2FIX(0)) && f_le_p(y, INT2FIX(99))) y = comp_year69(y);
    set(hash, "year", y);
    set_time(hash, group(md, 5), group(md, 6), group(md, 7));
    set(hash, "zone", group(md, 8));
    set(hash, "offset", INT2FIX(0));
}
Pattern httpdate_type2_pat = CALENDRUM_PATTERN(
    "\\A\\s*(sunday|monday|tuesday|wednesday|thursday|friday|saturday)\\s*,\\s+(\\d{2})\\s*-\\s*" ABBR_MONTHS
    "\\s*-\\s*(\\d{2})\\s+(\\d{2}):(\\d{2}):(\\d{2})\\s+(gmt)\\s*\\z",
    IGNORE_CASE);
// This is the asctime form, such as "Sat Feb 3 04:05:06 2001". It has no zone, so neither zone nor
// offset is set.
void httpdate_type3_cb(const Match &md, VALUE hash) {
    set(hash, "wday", INT2FIX(day_num(group(md, 1))));
    set(hash, "mon", INT2FIX(mon_num(group(md, 2))));
    set_num(hash, "mday", group(md, 3));
    set_time(hash, group(md, 4), group(md, 5), group(md, 6));
    set_num(hash, "year", group(md, 7));
}
Pattern httpdate_type3_pat = CALENDRUM_PATTERN(
    "\\A\\s*" ABBR_DAYS "\\s+" ABBR_MONTHS "\\s+(\\d{1,2})\\s+(\\d{2}):(\\d{2}):(\\d{2})\\s+(\\d{4})\\s*\\z",
    IGNORE_CASE);

void jisx0301_cb(const Match &md, VALUE hash) {
    VALUE era = group(md, 1);
    // A missing era letter counts as h. A letter is passed in the case it was written in, since
    // the pattern ignores case. The two-digit year is added to the era's base, so "H13.02.03"
    // gives 13 plus the base of h.
    int base = era_base(NIL_P(era) ? 'h' : KSTRING_PTR(era)[0]);
    set(hash, "year", f_add(str2num(group(md, 2)), INT2FIX(base)));
    set_num(hash, "mon", group(md, 3));
    set_num(hash, "mday", group(md, 4));
    if (!NIL_P(group(md, 5))) set_time(hash, group(md, 5), group(md, 6), group(md, 7));
    fraction_and_zone(hash, part(md, 8), group(md, 9));
}
// The time after the t is optional as a whole, so a date ending in a bare t still matches.
Pattern jisx0301_pat = CALENDRUM_PATTERN(
    "\\A\\s*([mtshr])?(\\d{2})\\.(\\d{2})\\.(\\d{2})(?:t(?:(\\d{2}):(\\d{2})(?::(\\d{2})(?:[,.](\\d*))?)?"
    "(z|[-+]\\d{2}(?::?\\d{2})?)?)?)?\\s*\\z",
    IGNORE_CASE);

// One row of a parser's table: a pattern and the callback that knows its group numbers. The two
// must be changed together.
struct SubParser {
    Pattern *pat;
    MatchCallback cb;
};

template <size_t N>
VALUE first_match(VALUE str, const SubParser (&subs)[N]) {
    // The conversion replaces str itself, so the encoding copied below comes from the converted
    // string. Matching runs on the byte copy.
    VALUE text = byte_copy(kx_string_value(&str));
    VALUE hash = kx_hash_new();
    // The first pattern that matches ends the search. If none does, the caller gets an empty hash,
    // not nil.
    for (const SubParser &sub : subs)
        if (match(text, *sub.pat, hash, sub.cb)) break;
    VALUE zone = ref(hash, "zone");
    if (!NIL_P(zone)) kx_enc_copy(zone, str);
    return hash;
}

// The order matters: "040506" fits both the basic date and the basic time pattern, and is read as
// year 04, month 5, day 6 because dates come first. "0405" is too short for a date and reaches the
// time pattern.
const SubParser iso8601_subs[] = {
    {&iso8601_ext_datetime_pat, iso8601_ext_datetime_cb},
    {&iso8601_bas_datetime_pat, iso8601_bas_datetime_cb},
    {&iso8601_ext_time_pat, iso8601_time_cb},
    {&iso8601_bas_time_pat, iso8601_time_cb},
};
const SubParser rfc3339_subs[] = {{&rfc3339_pat, rfc3339_cb}};
// These forms open differently, with four digits, two digits and a colon, or two hyphens, so no
// text fits more than one.
const SubParser xmlschema_subs[] = {
    {&xmlschema_datetime_pat, xmlschema_datetime_cb},
    {&xmlschema_time_pat, xmlschema_time_cb},
    {&xmlschema_trunc_pat, xmlschema_trunc_cb},
};
const SubParser rfc2822_subs[] = {{&rfc2822_pat, rfc2822_cb}};
const SubParser httpdate_subs[] = {
    {&httpdate_type1_pat, httpdate_type1_cb},
    {&httpdate_type2_pat, httpdate_type2_cb},
    {&httpdate_type3_pat, httpdate_type3_cb},
};
const SubParser jisx0301_subs[] = {{&jisx0301_pat, jisx0301_cb}};

}  // namespace

}  // namespace calendrum

using calendrum::first_match;

extern "C" {

KX_EXPORT VALUE date__iso8601(VALUE str) {
    calendrum::Iso8601Shape shape;
    // A value that is not a string cannot be scanned, so it goes to the patterns, where
    // first_match converts it.
    if (!KX_TYPE_P(str, T_STRING) || !calendrum::scan_iso8601_shape(str, &shape)) return date__iso8601_by_patterns(str);
    VALUE hash = kx_hash_new();
    calendrum::iso8601_shape_frags(shape, str, hash);
    KB_GC_GUARD(str);  // the shape's parts lie in its bytes
    return hash;
}
// The full chain without the direct scan, reached from date__iso8601 when the shape does not fit.
KX_EXPORT VALUE date__iso8601_by_patterns(VALUE str) { return first_match(str, calendrum::iso8601_subs); }
KX_EXPORT VALUE date__rfc3339(VALUE str) { return first_match(str, calendrum::rfc3339_subs); }
KX_EXPORT VALUE date__xmlschema(VALUE str) { return first_match(str, calendrum::xmlschema_subs); }
KX_EXPORT VALUE date__rfc2822(VALUE str) { return first_match(str, calendrum::rfc2822_subs); }
KX_EXPORT VALUE date__httpdate(VALUE str) { return first_match(str, calendrum::httpdate_subs); }
KX_EXPORT VALUE date__jisx0301(VALUE str) {
    VALUE hash = first_match(str, calendrum::jisx0301_subs);
    // A match always stores a year, so an empty hash means the era pattern failed. "2001-02-03"
    // has hyphens instead of periods and is therefore read as ISO 8601.
    return FIX2LONG(kx_hash_size(hash)) == 0 ? date__iso8601(str) : hash;
}

}
