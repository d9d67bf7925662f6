// Shared by the date text parsers: compiled patterns, matching that never
// raises, fragment hash access and the year/month/day heuristic.
#ifndef KESTRIN_EXT_CALENDRUM_PARSE_SUPPORT_H
#define KESTRIN_EXT_CALENDRUM_PARSE_SUPPORT_H

#include <cstring>

#include "calendrum.h"

namespace calendrum {

constexpr int IGNORE_CASE = ONIG_OPTION_IGNORECASE;

// A pattern compiled on first use and kept for the life of the process.
struct Pattern {
    const char *source;
    int options;
    VALUE re;
    regex_t *reg;  // the engine's pattern for binary text
};
#define CALENDRUM_PATTERN(src, opts) Pattern{src, opts, Qnil, nullptr}

VALUE regcomp(const char *source, long length, int options);
VALUE compiled(Pattern &pat);

// A match over the bytes of a binary String, read straight from the engine.
struct Match {
    Match() { onig_region_init(&region); }
    ~Match() { onig_region_free(&region, 0); }
    Match(const Match &) = delete;
    Match &operator=(const Match &) = delete;
    VALUE str = Qnil;            // the String searched, or holding the bytes searched
    const char *text = nullptr;  // the bytes searched; groups point into them
    OnigRegion region;
};

// Whether pat matches str (a binary String), filling m.  A match that gives
// up at the engine's limit counts as no match: no text makes a parser raise.
bool search(Pattern &pat, VALUE str, Match *m);
bool matches(Pattern &pat, VALUE str);
// Group n of a match: a String, or nil for a group that took no part.
VALUE group(const Match &m, int n);

// Group n as bytes of the matched text, without a String; absent when the
// group took no part.  Part{} is absent; a Part declared without an
// initializer is unset, so that the shapes below cost no clearing.
struct Part {
    const char *p;
    long n;
    bool present() const { return p != nullptr; }
};
Part part(const Match &m, int n);
// As search, over bytes that lie within str (which picks the engine's
// pattern): a group's bytes read again without a String of their own.
bool search(Pattern &pat, VALUE str, Part text, Match *m);

typedef void (*MatchCallback)(const Match &md, VALUE hash);
int match(VALUE str, Pattern &pat, VALUE hash, MatchCallback cb);
// As match, and then the matched text of str is replaced by one blank.
int subx(VALUE str, Pattern &pat, VALUE hash, MatchCallback cb);

// A binary copy of str: patterns then read its bytes, whatever they are.
VALUE byte_copy(VALUE str);

// Fragment hash access by key name.
VALUE sym(const char *key);
VALUE ref(VALUE hash, const char *key);
bool has(VALUE hash, const char *key);
void set(VALUE hash, const char *key, VALUE value);
void del(VALUE hash, const char *key);

VALUE digits_value(const char *p, long n);     // a sign and the digits after it
VALUE str2num(VALUE s);                        // decimal value of the leading digits
VALUE part_num(Part s);                        // as str2num, over a part
// The value of a part of one to nine digits and nothing else, as the shapes
// below scan them.
inline int part_int(Part s) {
    int v = 0;
    for (long i = 0; i < s.n; i++) v = v * 10 + (s.p[i] - '0');
    return v;
}
VALUE ten_power(long n);
VALUE digits_fraction(const char *p, long n);  // the Rational digits / 10**n
VALUE str_fraction(VALUE s);
VALUE comp_year69(VALUE y);
VALUE comp_year50(VALUE y);
int era_base(char letter);                     // the first year before an era's year 1
void set_zone(VALUE hash, VALUE zone);         // zone and its offset

int day_num(VALUE s);
int day_num(Part s);
int mon_num(VALUE s);
int mon_num(Part s);
// y and d are parts or absent; m is a part or a month number from mon_num.
void s3e(VALUE hash, Part y, Part m, Part d, bool bc);
Part month_part(int mon);

// A text of the shapes the free-form parser reads directly, as scanned: the
// date's parts are set when the scan succeeds, the time's with has_time.
struct CommonShape {
    Part year, mon, mday, hour, min, sec;
    Part zone{};
    int month = 0;  // from the month's name; 0 where mon holds its digits
    int wday = 0;   // with a zone only
    bool has_time = false;
};
// The fragments of a civil date and time, for dates made without a hash.
struct CivilFrags {
    int year, mon, mday, hour = 0, min = 0, sec = 0;
    int offset = 0;  // seconds east of UTC
};
// Whether str has one of those shapes; c's parts lie in str.  c comes as
// constructed.
bool scan_common_shape(VALUE str, CommonShape *c);
// What the pattern chain gives for such a text, in its order.
void common_shape_frags(const CommonShape &c, VALUE hash);
int common_shape_month(const CommonShape &c);
// The shape the ISO 8601 parser reads directly: an extended calendar date,
// optionally with a time and a zone (Z or ±hh:mm), as read.
struct Iso8601Shape {
    CivilFrags f;        // the zone's offset computed
    bool has_time = false;
    Part zone{};         // the zone's text in str
};
// Whether str has that shape; c comes as constructed.
bool scan_iso8601_shape(VALUE str, Iso8601Shape *c);
// What the pattern chain gives for such a text, in its order.
void iso8601_shape_frags(const Iso8601Shape &c, VALUE str, VALUE hash);

// Dates made from fragment hashes; vsg is the start argument.
VALUE d_new_by_frags(VALUE klass, VALUE hash, VALUE vsg);
// As d_new_by_frags of fragments that hold year, mon and mday and no jd or
// yday; sg is the start as start_value reads it.
VALUE d_new_by_civil_frags(VALUE klass, int year, int mon, int mday, double sg);
// As dt_new_by_frags of such fragments, a time and an offset, without a fraction.
VALUE dt_new_by_civil_frags(VALUE klass, const CivilFrags &f, double sg);
VALUE dt_new_by_frags(VALUE klass, VALUE hash, VALUE vsg);

constexpr bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool ascii_isspace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace calendrum

extern "C" {
// The fragment hashes of the text parsers.
KX_EXPORT VALUE date__strptime(const char *str, size_t slen, const char *fmt, size_t flen, VALUE hash);
KX_EXPORT VALUE date__parse(VALUE str, VALUE comp);
// The same through the pattern chain alone, for every text.
KX_EXPORT VALUE date__parse_by_patterns(VALUE str, VALUE comp);
KX_EXPORT VALUE date__iso8601(VALUE str);
KX_EXPORT VALUE date__iso8601_by_patterns(VALUE str);  // for every text
KX_EXPORT VALUE date__rfc3339(VALUE str);
KX_EXPORT VALUE date__xmlschema(VALUE str);
KX_EXPORT VALUE date__rfc2822(VALUE str);
KX_EXPORT VALUE date__httpdate(VALUE str);
KX_EXPORT VALUE date__jisx0301(VALUE str);
}

#endif
