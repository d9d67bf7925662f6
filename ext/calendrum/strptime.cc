// strptime: a text read against a format into a fragment hash.  Every read
// is bounded by the text's length; NUL bytes are ordinary bytes.
#include <strings.h>

#include <string>

#include "parse_support.h"

namespace calendrum {

namespace {

// Full names come before the short ones because the first match wins: with "Sun" in front,
// "Sunday" would leave "day" unread. Both halves keep the same order, so index % 7 is the weekday.
const char *const day_names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
                                 "Sun",    "Mon",    "Tue",     "Wed",       "Thu",      "Fri",    "Sat"};
// Laid out like the days: "Mar" is entry 14, and 14 % 12 + 1 gives month 3. "May" stands twice to
// keep the two halves aligned.
const char *const month_names[] = {"January", "February", "March",    "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December",
                                   "Jan",     "Feb",      "Mar",      "Apr",     "May",      "Jun",
                                   "Jul",     "Aug",      "Sep",      "Oct",     "Nov",      "Dec"};
// Even entries are morning and odd ones afternoon; the directive tests index % 2, so a new pair
// must keep that order.
const char *const merid_names[] = {"am", "pm", "a.m.", "p.m."};

// Tries a numeric offset with an optional prefix, then words ending in "standard time" or
// "daylight time", then a single word with an optional "dst". The single word must come last, or
// "Eastern Standard Time" would match as "Eastern" alone.
Pattern zone_pattern = CALENDRUM_PATTERN(
    "\\A((?:gmt|utc?)?[-+]\\d+(?:[,.:]\\d+(?::\\d+)?)?|[[:alpha:].\\s]+(?:standard|daylight)\\s+time\\b"
    "|[[:alpha:]]+(?:\\s+dst)?\\b)",
    IGNORE_CASE);

// Tells whether the rest of the format begins with something numeric. If so, the number before it
// must stop at its usual width: in "%Y%m%d" the year takes four digits, while in "%Y-%m" it takes
// the whole run.
bool num_pattern_p(const char *p, const char *end) {
    if (p >= end) return false;
    if (ascii_digit((unsigned char)*p)) return true;
    if (*p != '%') return false;
    p++;
    if (p < end && (*p == 'E' || *p == 'O')) p++;
    if (p >= end) return false;
    return ascii_digit((unsigned char)*p) || std::strchr("CDdeFGgHIjkLlMmNQRrSsTUuVvWwXxYy", *p) != nullptr;
}

// The engine over [str, str + slen): positions are offsets, never past slen.
class Reader {
public:
    Reader(const char *str, size_t slen, VALUE hash) : str_(str), slen_(slen), hash_(hash) {}

    size_t run(const char *fmt, size_t flen, size_t si);

private:
    // The failure is recorded in the hash because run returns only an offset, and its 0 could also
    // be a valid position.
    bool fail() {
        set(hash_, "_fail", Qtrue);
        return false;
    }
    bool failed() const { return has(hash_, "_fail"); }
    bool at_digit(size_t si) const { return si < slen_ && ascii_digit((unsigned char)str_[si]); }

    // A digit run of at most width digits (0 when none); up to 8 digits are
    // summed in a word, longer runs converted from a heap copy.
    size_t read_digits(size_t si, size_t width, VALUE *out) const {
        size_t n = 0;
        while (n < width && si + n < slen_ && ascii_digit((unsigned char)str_[si + n])) n++;
        if (n == 0) return 0;
        if (n <= 8) {
            long v = 0;
            for (size_t i = 0; i < n; i++) v = v * 10 + (str_[si + i] - '0');
            *out = LONG2FIX(v);
        } else {
            // The copy ends the number where the run ends; read in place, the conversion could go
            // on into digits beyond the width.
            std::string digits(str_ + si, n);
            *out = kx_cstr_to_inum(digits.c_str(), 10, 0);
        }
        return n;
    }

    bool digits(size_t &si, size_t width, VALUE *out) {
        size_t n = read_digits(si, width, out);
        if (n == 0) return fail();
        // The position moves only after a successful read.
        si += n;
        return true;
    }

    bool ranged(size_t &si, size_t width, long lo, long hi, const char *key) {
        VALUE v;
        if (!digits(si, width, &v)) return false;
        // The digits are taken first and checked afterwards, with no second try at a shorter
        // number: "%H" on "25" fails instead of reading 2.
        if (!FIXNUM_P(v) || FIX2LONG(v) < lo || FIX2LONG(v) > hi) return fail();
        set(hash_, key, v);
        return true;
    }

    // A blank stands for a leading zero: then exactly one digit follows.
    bool space_form(size_t &si, long lo, long hi, const char *key) {
        // Accepts "05", " 5" and a plain "5" alike.
        size_t width = 2;
        if (si < slen_ && str_[si] == ' ') {
            si++;
            width = 1;
        }
        return ranged(si, width, lo, hi, key);
    }

    template <size_t N>
    bool name(size_t &si, const char *const (&names)[N], int *index) {
        for (size_t i = 0; i < N; i++) {
            size_t len = std::strlen(names[i]);
            // The length test comes first so that the comparison stays within the text. It needs
            // si <= slen_, or the subtraction would wrap round.
            if (len <= slen_ - si && strncasecmp(names[i], str_ + si, len) == 0) {
                si += len;
                *index = (int)i;
                return true;
            }
        }
        return fail();
    }

    bool recurse(size_t &si, const char *fmt) {
        // The inner format ends with its own string, so its last directive doesn't see what
        // follows in the outer one: the "%Y" that closes "%c" takes the whole run of digits. After
        // a failure si is 0 and callers must stop.
        si = run(fmt, std::strlen(fmt), si);
        return !failed();
    }

    bool fraction(size_t &si, size_t width, bool numeric_next) {
        bool negative = false;
        if (si < slen_ && (str_[si] == '-' || str_[si] == '+')) negative = str_[si++] == '-';
        size_t start = si;
        VALUE v;
        // The width binds only when another number follows; otherwise the whole run is read.
        if (!digits(si, numeric_next ? width : (size_t)-1, &v)) return false;
        // The digits consumed since start give the denominator, so "125" becomes 125 over 1000,
        // and leading zeros count: "05" is 5 over 100.
        if (negative) v = kx_funcall(v, kx_intern("-@"), 0);
        set(hash_, "sec_fraction", kx_rational_new(v, ten_power((long)(si - start))));
        return true;
    }

    bool epoch(size_t &si, bool millis) {
        bool negative = false;
        if (si < slen_ && str_[si] == '-') {
            negative = true;
            si++;
        }
        VALUE v;
        if (!digits(si, (size_t)-1, &v)) return false;
        // Milliseconds are kept exact as a rational, so "1500" read by "%Q" stores 3/2 seconds.
        if (negative) v = kx_funcall(v, kx_intern("-@"), 0);
        set(hash_, "seconds", millis ? kx_rational_new(v, INT2FIX(1000)) : v);
        return true;
    }

    bool zone(size_t &si) {
        // The pattern is anchored at the start of its subject, so the text from si on is cut out
        // to make the zone match at the current position only.
        VALUE rest = kx_str_new(str_ + si, (long)(slen_ - si));
        kx_enc_associate(rest, kx_ascii8bit_encoding());
        Match m;
        if (!search(zone_pattern, rest, &m)) return fail();
        VALUE text = group(m, 1);
        long len = KSTRING_LEN(text);
        VALUE z = kx_usascii_str_new(KSTRING_PTR(text), len);
        // Keeps text alive until the copy made through its raw pointer is complete.
        KB_GC_GUARD(text);
        si += (size_t)len;
        set(hash_, "zone", z);
        set(hash_, "offset", date_zone_to_diff(z));
        return true;
    }

    // A two-digit year's century, unless %C gave one.
    void default_century(const char *key) {
        // Years 69 to 99 get century 19, and 0 to 68 get 20. A "%C" read earlier is kept, and one
        // read later overwrites this default.
        if (!has(hash_, "_cent")) set(hash_, "_cent", INT2FIX(FIX2LONG(ref(hash_, key)) >= 69 ? 19 : 20));
    }

    bool directive(char c, const char *&fp, const char *fend, size_t &si);

    const char *str_;
    size_t slen_;
    VALUE hash_;
};

bool Reader::directive(char c, const char *&fp, const char *fend, size_t &si) {
    // fp already points past the directive, so this looks at what comes next in the format.
    bool numeric_next = num_pattern_p(fp, fend);
    VALUE v;
    int index;
    switch (c) {
    case 'A': case 'a':
        if (!name(si, day_names, &index)) return false;
        set(hash_, "wday", INT2FIX(index % 7));
        return true;
    case 'B': case 'b': case 'h':
        if (!name(si, month_names, &index)) return false;
        set(hash_, "mon", INT2FIX(index % 12 + 1));
        return true;
    case 'C':
        // Held apart under "_cent" and added to the year only at the end, because "%C" may stand
        // before or after "%y".
        if (!digits(si, numeric_next ? 2 : (size_t)-1, &v)) return false;
        set(hash_, "_cent", v);
        return true;
    case 'c': return recurse(si, "%a %b %e %H:%M:%S %Y");
    case 'D': case 'x': return recurse(si, "%m/%d/%y");
    case 'd': case 'e': return space_form(si, 1, 31, "mday");
    case 'F': return recurse(si, "%Y-%m-%d");
    case 'G':
        if (!digits(si, numeric_next ? 4 : (size_t)-1, &v)) return false;
        set(hash_, "cwyear", v);
        return true;
    case 'g':
        if (!ranged(si, 2, 0, 99, "cwyear")) return false;
        default_century("cwyear");
        return true;
    // Hour 24 is accepted here, just as second 60 is under "%S".
    case 'H': case 'k': return space_form(si, 0, 24, "hour");
    case 'I': case 'l': return space_form(si, 1, 12, "hour");
    case 'j': return ranged(si, 3, 1, 366, "yday");
    case 'L': return fraction(si, 3, numeric_next);
    case 'N': return fraction(si, 9, numeric_next);
    case 'M': return ranged(si, 2, 0, 59, "min");
    case 'm': return ranged(si, 2, 1, 12, "mon");
    // A blank in a format matches any run of whitespace, an empty one included, so "%n" doesn't
    // insist on a newline.
    case 'n': case 't': return recurse(si, " ");
    case 'P': case 'p':
        if (!name(si, merid_names, &index)) return false;
        set(hash_, "_merid", INT2FIX(index % 2 == 0 ? 0 : 12));
        return true;
    case 'Q': return epoch(si, true);
    case 'R': return recurse(si, "%H:%M");
    case 'r': return recurse(si, "%I:%M:%S %p");
    case 'S': return ranged(si, 2, 0, 60, "sec");
    case 's': return epoch(si, false);
    case 'T': case 'X': return recurse(si, "%H:%M:%S");
    case 'U': return ranged(si, 2, 0, 53, "wnum0");
    case 'W': return ranged(si, 2, 0, 53, "wnum1");
    case 'u': return ranged(si, 1, 1, 7, "cwday");
    case 'V': return ranged(si, 2, 1, 53, "cweek");
    case 'v': return recurse(si, "%e-%b-%Y");
    case 'w': return ranged(si, 1, 0, 6, "wday");
    case 'Y': {
        bool negative = false;
        if (si < slen_ && (str_[si] == '-' || str_[si] == '+')) negative = str_[si++] == '-';
        if (!digits(si, numeric_next ? 4 : (size_t)-1, &v)) return false;
        if (negative) v = kx_funcall(v, kx_intern("-@"), 0);
        set(hash_, "year", v);
        return true;
    }
    case 'y':
        if (!ranged(si, 2, 0, 99, "year")) return false;
        default_century("year");
        return true;
    // Both letters read names as well as numeric offsets.
    case 'Z': case 'z': return zone(si);
    case '+': return recurse(si, "%a %b %e %H:%M:%S %Z %Y");
    default: return false;
    }
}

// Walks the format and the text together and returns the new offset in the text. On failure it
// returns 0 with "_fail" set, which recurse and date__strptime check instead of the number.
size_t Reader::run(const char *fmt, size_t flen, size_t si) {
    const char *fp = fmt, *fend = fmt + flen;
    while (fp < fend) {
        char c = *fp;
        if (ascii_isspace((unsigned char)c)) {
            while (si < slen_ && ascii_isspace((unsigned char)str_[si])) si++;
            fp++;
            continue;
        }
        if (c != '%') {
            // Ordinary bytes must match exactly, case included, unlike names.
            if (si >= slen_ || str_[si] != c) return fail(), 0;
            si++;
            fp++;
            continue;
        }
        const char *d = fp + 1;
        if (d < fend && *d == '%') {
            if (si >= slen_ || str_[si] != '%') return fail(), 0;
            si++;
            fp = d + 1;
            continue;
        }
        if (d < fend && *d == ':') {
            // %:z, %::z, %:::z
            size_t colons = 0;
            while (d + colons < fend && d[colons] == ':' && colons < 3) colons++;
            if (d + colons >= fend || d[colons] != 'z') return fail(), 0;
            fp = d + colons + 1;
            if (!zone(si)) return 0;
            continue;
        }
        if (d < fend && (*d == 'E' || *d == 'O')) {
            const char *allowed = *d == 'E' ? "cCxXyY" : "deHImMSuUVwWy";
            if (d + 1 < fend && std::strchr(allowed, d[1]) != nullptr) {
                // The modifier itself is skipped: "%Ey" reads just as "%y" does.
                fp = d + 2;
                if (!directive(d[1], fp, fend, si)) return 0;
                continue;
            }
            // Not a directive: the "%" is an ordinary byte.
            if (si >= slen_ || str_[si] != '%') return fail(), 0;
            si++;
            // Only the "%" has been matched, so the "E" or "O" is read next as an ordinary byte.
            fp = d;
            continue;
        }
        if (d < fend && std::strchr("AaBbChcDxdeFGgHkIljLNMmntPpQRrSsTXUWuVvwYyZz+", *d) != nullptr) {
            fp = d + 1;
            if (!directive(*d, fp, fend, si)) {
                // A directive may return false without recording a failure. It is recorded here,
                // since date__strptime looks only at the hash.
                if (!failed()) fail();
                return 0;
            }
            continue;
        }
        // A directive without a meaning matches itself.
        if (si >= slen_ || str_[si] != '%') return fail(), 0;
        // For "%5" the text must hold "%5" itself. A lone "%" at the end of the format matches a
        // single "%".
        si++;
        if (d < fend) {
            if (si >= slen_ || str_[si] != *d) return fail(), 0;
            si++;
            fp = d + 1;
        } else {
            fp = d;
        }
    }
    return si;
}

}  // namespace

}  // namespace calendrum

extern "C" KX_EXPORT VALUE date__strptime(const char *str, size_t slen, const char *fmt, size_t flen, VALUE hash) {
    using namespace calendrum;
    Reader reader(str, slen, hash);
    size_t si = reader.run(fmt, flen, 0);
    // Unread text is not a failure: it is handed back under "leftover", and the caller decides
    // what to do with it.
    if (!has(hash, "_fail") && si < slen) set(hash, "leftover", kx_usascii_str_new(str + si, (long)(slen - si)));
    if (has(hash, "_fail")) return Qnil;
    VALUE cent = ref(hash, "_cent");
    if (!NIL_P(cent)) {
        // Applied once the whole format has been read: century 19 and year 99 give 1999. The
        // helper key is then removed, so callers don't see it.
        VALUE add = f_mul(cent, INT2FIX(100));
        if (has(hash, "cwyear")) set(hash, "cwyear", f_add(ref(hash, "cwyear"), add));
        if (has(hash, "year")) set(hash, "year", f_add(ref(hash, "year"), add));
        del(hash, "_cent");
    }
    VALUE merid = ref(hash, "_merid");
    if (!NIL_P(merid)) {
        // The remainder turns 12 into 0 before the half day is added: 12 am gives 0, 12 pm gives
        // 12 and 3 pm gives 15. Without an hour the marker is simply dropped.
        if (has(hash, "hour")) set(hash, "hour", f_add(f_mod(ref(hash, "hour"), INT2FIX(12)), merid));
        del(hash, "_merid");
    }
    return hash;
}
