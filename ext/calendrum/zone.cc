// Zone texts to seconds east of UTC: the table of zone names, then the
// signed numeric forms ("+09:00", "-0530", "GMT+9", "+5.5").
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "calendrum.h"

namespace calendrum {

namespace {

// Turns a zone text into seconds east of UTC, or nil when the text is neither a known name nor a
// signed number. The text is first normalised and freed of a standard or daylight ending, then
// looked up in a hash built once from a constant table. Only a miss goes on to the numeric reader,
// which takes a sign after an optional gmt or utc. A daylight ending adds an hour to a table
// offset and leaves a numeric one as it is.
struct ZoneRow {
    const char *name;
    int offset;
};

// Names must stand here as normalise leaves them: lower case, single blanks, none at the ends, and
// without the endings that date_zone_to_diff cuts off. A row written in another way would not be
// found. West of Greenwich is negative, so "est" is -5 * 3600 = -18000.
const ZoneRow zones_source[] = {
    {"y", -43200}, {"idlw", -43200}, {"dateline", -43200},
    {"x", -39600}, {"nt", -39600}, {"samoa", -39600},
    {"w", -36000}, {"ahst", -36000}, {"cat", -36000}, {"hast", -36000}, {"hst", -36000}, {"hawaiian", -36000},
    {"v", -32400}, {"akst", -32400}, {"hadt", -32400}, {"hdt", -32400}, {"yst", -32400}, {"alaskan", -32400},
    {"pst", -28800}, {"u", -28800}, {"akdt", -28800}, {"ydt", -28800}, {"pacific", -28800},
    {"mst", -25200}, {"pdt", -25200}, {"t", -25200}, {"mountain", -25200}, {"us mountain", -25200},
    {"cst", -21600}, {"mdt", -21600}, {"s", -21600}, {"canada central", -21600}, {"central america", -21600},
    {"central", -21600}, {"mexico", -21600},
    {"est", -18000}, {"cdt", -18000}, {"r", -18000}, {"eastern", -18000}, {"sa pacific", -18000},
    {"us eastern", -18000},
    {"edt", -14400}, {"q", -14400}, {"ast", -14400}, {"clt", -14400}, {"atlantic", -14400},
    {"pacific sa", -14400}, {"sa western", -14400},
    {"nst", -12600}, {"newfoundland", -12600},
    {"p", -10800}, {"art", -10800}, {"adt", -10800}, {"brt", -10800}, {"clst", -10800},
    {"e. south america", -10800}, {"greenland", -10800}, {"sa eastern", -10800},
    {"ndt", -9000},
    {"o", -7200}, {"at", -7200}, {"brst", -7200}, {"mid-atlantic", -7200},
    {"n", -3600}, {"azores", -3600}, {"cape verde", -3600},
    {"ut", 0}, {"gmt", 0}, {"z", 0}, {"utc", 0}, {"wet", 0}, {"greenwich", 0},
    {"a", 3600}, {"bst", 3600}, {"cet", 3600}, {"fwt", 3600}, {"met", 3600}, {"mewt", 3600}, {"mez", 3600},
    {"swt", 3600}, {"wat", 3600}, {"west", 3600}, {"central europe", 3600}, {"central european", 3600},
    {"romance", 3600}, {"w. central africa", 3600}, {"w. europe", 3600},
    {"b", 7200}, {"cest", 7200}, {"eet", 7200}, {"fst", 7200}, {"mest", 7200}, {"mesz", 7200}, {"sast", 7200},
    {"sst", 7200}, {"e. europe", 7200}, {"egypt", 7200}, {"fle", 7200}, {"gtb", 7200}, {"jerusalem", 7200},
    {"south africa", 7200},
    {"c", 10800}, {"bt", 10800}, {"eat", 10800}, {"eest", 10800}, {"msk", 10800}, {"arab", 10800},
    {"arabic", 10800}, {"e. africa", 10800}, {"russian", 10800},
    {"iran", 12600},
    {"d", 14400}, {"msd", 14400}, {"zp4", 14400}, {"arabian", 14400}, {"caucasus", 14400},
    {"afghanistan", 16200},
    {"e", 18000}, {"zp5", 18000}, {"ekaterinburg", 18000}, {"west asia", 18000},
    {"ist", 19800}, {"india", 19800},
    {"nepal", 20700},
    {"f", 21600}, {"zp6", 21600}, {"central asia", 21600}, {"n. central asia", 21600}, {"sri lanka", 21600},
    {"myanmar", 23400},
    {"g", 25200}, {"wast", 25200}, {"north asia", 25200}, {"se asia", 25200},
    {"h", 28800}, {"cct", 28800}, {"sgt", 28800}, {"wadt", 28800}, {"china", 28800}, {"north asia east", 28800},
    {"malay peninsula", 28800}, {"taipei", 28800}, {"w. australia", 28800},
    {"i", 32400}, {"jst", 32400}, {"kst", 32400}, {"korea", 32400}, {"tokyo", 32400}, {"yakutsk", 32400},
    {"aus central", 34200}, {"cen. australia", 34200},
    {"k", 36000}, {"east", 36000}, {"gst", 36000}, {"aus eastern", 36000}, {"e. australia", 36000},
    {"tasmania", 36000}, {"vladivostok", 36000}, {"west pacific", 36000},
    {"l", 39600}, {"eadt", 39600}, {"central pacific", 39600},
    {"m", 43200}, {"idle", 43200}, {"nzst", 43200}, {"nzt", 43200}, {"fiji", 43200}, {"new zealand", 43200},
    {"nzdt", 46800}, {"tonga", 46800},
};

// The offset of a normalised zone name, looked up without a String.
const int *zone_offset(const std::string &name) {
    // Built on the first call and not changed afterwards, so the pointers handed out stay valid.
    // The keys are views of the string literals in zones_source, which live as long as the
    // program; views of temporary strings would dangle.
    static const std::unordered_map<std::string_view, int> table = [] {
        std::unordered_map<std::string_view, int> t;
        // emplace keeps the entry already present, so if a name is listed twice its first row
        // wins.
        for (const ZoneRow &row : zones_source) t.emplace(row.name, row.offset);
        return t;
    }();
    auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
}

// ASCII classes over unsigned bytes: the answer must not follow the locale.
bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Lower case, every run of white space or NUL one blank, none at either end.
std::string normalise(const char *p, long len) {
    std::string out;
    // The output is never longer than the input, so this one reservation is enough.
    out.reserve((size_t)len);
    for (long i = 0; i < len; i++) {
        unsigned char c = (unsigned char)p[i];
        if (ascii_space(c) || c == '\0') {
            // A blank is added only after a character that is not one, which drops leading blanks
            // and folds runs. At most one blank can be left at the end, and the single pop_back
            // below removes it: "  Eastern \0 DST " becomes "eastern dst".
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back((char)ascii_lower(c));
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

bool strip_suffix(std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    // The length test has to come first, because s.size() - n is unsigned and would wrap for a
    // text shorter than the suffix. On a mismatch s is left untouched, so the caller can try one
    // suffix after another.
    if (s.size() < n || s.compare(s.size() - n, n, suffix) != 0) return false;
    s.resize(s.size() - n);
    return true;
}

// The decimal value of the leading digits; none read as 0.  Short digit
// runs are read here; anything else goes to the general conversion.
VALUE digits_value(const std::string &s) {
    // Eighteen digits stay below 10^18 and so fit a signed 64-bit integer, which keeps the loop
    // from overflowing. An empty run passes the test too and gives 0, as for the hour of "+:30".
    if (s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos) {
        long v = 0;
        for (char c : s) v = v * 10 + (c - '0');
        return LONG2NUM(v);
    }
    return kx_str_to_inum(kx_str_new(s.data(), (long)s.size()), 10, 0);
}

// Splits the text after the sign into hour, minute and second, and sums them with the
// interpreter's arithmetic, so long digit runs do not overflow. No range is enforced here;
// offset_to_sec refuses results of more than a day either way.
VALUE numeric_offset(const std::string &text) {
    size_t i = 0;
    if (text.compare(0, 3, "gmt") == 0 || text.compare(0, 3, "utc") == 0) i = 3;
    // The sign must follow the prefix directly, so "gmt +9" gives nil. The size test also covers
    // an empty text and a prefix with nothing after it.
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return Qnil;
    bool negative = text[i] == '-';
    std::string rest = text.substr(i + 1);
    VALUE hour = Qnil, min = Qnil, sec = Qnil;
    size_t colon = rest.find(':');
    size_t point = rest.find_first_of(",.");
    // A colon decides before a point does. Text after a third colon is ignored.
    if (colon != std::string::npos) {
        hour = digits_value(rest.substr(0, colon));
        size_t next = rest.find(':', colon + 1);
        min = digits_value(rest.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1));
        if (next != std::string::npos) {
            size_t after = rest.find(':', next + 1);
            sec = digits_value(rest.substr(next + 1, after == std::string::npos ? std::string::npos : after - next - 1));
        }
    } else if (point != std::string::npos) {
        // The fraction of an hour is kept as an exact Rational and turned into minutes: "+5.25"
        // has frac "25" and scale 100, so 25/100 * 60 = 15 minutes and 18000 + 900 = 18900
        // seconds.
        hour = digits_value(rest.substr(0, point));
        std::string frac = rest.substr(point + 1);
        VALUE scale = kx_funcall(INT2FIX(10), kx_intern("**"), 1, LONG2NUM((long)frac.size()));
        min = f_mul(kx_rational_new(digits_value(frac), scale), INT2FIX(60));
    } else {
        // Without separators, an odd count of digits means a one-digit hour: "530" is 5 and 30,
        // "0530" is 05 and 30, both 19800 seconds. Minutes and seconds are read only when both of
        // their digits are there, and digits after the seconds are ignored.
        size_t len = rest.size();
        size_t h = len % 2 == 1 ? 1 : 2;
        if (len >= h) hour = digits_value(rest.substr(0, h));
        if (len >= h + 2) min = digits_value(rest.substr(h, 2));
        if (len >= h + 4) sec = digits_value(rest.substr(h + 2, 2));
    }
    // A sign with nothing after it leaves all three parts nil and yields 0.
    VALUE offset = NIL_P(hour) ? INT2FIX(0) : f_mul(hour, INT2FIX(3600));
    if (!NIL_P(min)) offset = f_add(offset, f_mul(min, INT2FIX(60)));
    if (!NIL_P(sec)) offset = f_add(offset, sec);
    // The sign applies to the whole sum, not to the hour alone: "-0530" is -(18000 + 1800) =
    // -19800.
    if (negative) offset = kx_funcall(offset, kx_intern("-@"), 0);
    return offset;
}

}  // namespace

}  // namespace calendrum

extern "C" KX_EXPORT VALUE date_zone_to_diff(VALUE zone) {
    using namespace calendrum;
    // Passed by address so that a converted String replaces zone before its pointer and length are
    // read.
    kx_string_value(&zone);
    std::string text = normalise(KSTRING_PTR(zone), KSTRING_LEN(zone));
    bool daylight = false;
    // At most one ending is cut. The suffixes begin with a blank, so a bare "dst" is not emptied.
    // "Eastern Daylight Time" is reduced to "eastern", and -18000 + 3600 gives -14400, the same as
    // "edt".
    if (!strip_suffix(text, " standard time"))
        daylight = strip_suffix(text, " daylight time") || strip_suffix(text, " dst");
    const int *hit = zone_offset(text);
    if (hit) return INT2FIX(daylight ? *hit + 3600 : *hit);
    return numeric_offset(text);
}
