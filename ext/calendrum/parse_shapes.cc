// The shapes of date text met most often, read by one direct scan: an ISO
// calendar date, the same with a time, and the date of a mail header.  Each
// gives exactly the fragments the pattern chain gives, in the same order;
// any other text, however close, goes to the chain.
#include "parse_support.h"

namespace calendrum {

namespace {

// A cursor over the text that only moves on a match.
struct Scan {
    const char *p, *end;

    bool digits(long n, Part *out) {
        if (end - p < n) return false;
        for (long i = 0; i < n; i++)
            if (!ascii_digit((unsigned char)p[i])) return false;
        *out = Part{p, n};
        p += n;
        return true;
    }
    bool byte(char c) {
        if (p == end || *p != c) return false;
        p++;
        return true;
    }
    bool letters(long n, Part *out) {
        if (end - p < n) return false;
        for (long i = 0; i < n; i++)
            if (!ascii_alpha((unsigned char)p[i])) return false;
        *out = Part{p, n};
        p += n;
        return true;
    }
    bool done() const { return p == end; }
};

// YYYY-MM-DD: the year first, four digits, so no completion.
bool iso_date(Scan &s, Part *y, Part *m, Part *d) {
    return s.digits(4, y) && s.byte('-') && s.digits(2, m) && s.byte('-') && s.digits(2, d);
}

bool clock_time(Scan &s, Part *h, Part *min, Part *sec) {
    return s.digits(2, h) && s.byte(':') && s.digits(2, min) && s.byte(':') && s.digits(2, sec);
}

void set_time(VALUE hash, Part h, Part min, Part sec) {
    set(hash, "hour", part_num(h));
    set(hash, "min", part_num(min));
    set(hash, "sec", part_num(sec));
}

void set_date(VALUE hash, Part y, VALUE mon, Part d) {
    set(hash, "year", part_num(y));
    set(hash, "mon", mon);
    set(hash, "mday", part_num(d));
}

// "Sat, 3 Feb 2001 04:05:06 +0700": one- or two-digit day, four-digit
// year, a numeric zone.
bool mail_date(Scan &s, VALUE hash) {
    Part wday, d, mon, y, h, min, sec, zone_sign, zone_digits;
    if (!s.letters(3, &wday) || !s.byte(',') || !s.byte(' ')) return false;
    if (!s.digits(2, &d) && !s.digits(1, &d)) return false;
    if (!s.byte(' ') || !s.letters(3, &mon) || !s.byte(' ') || !s.digits(4, &y) || !s.byte(' ')) return false;
    if (!clock_time(s, &h, &min, &sec) || !s.byte(' ')) return false;
    zone_sign = Part{s.p, 1};
    if (!s.byte('+') && !s.byte('-')) return false;
    if (!s.digits(4, &zone_digits) || !s.done()) return false;
    int day = day_num(wday), month = mon_num(mon);
    if (day > 6 || month > 12) return false;
    VALUE zone = kx_str_new(zone_sign.p, 5);
    kx_enc_associate(zone, kx_ascii8bit_encoding());
    set(hash, "wday", INT2FIX(day));
    set(hash, "zone", zone);
    set_time(hash, h, min, sec);
    set_date(hash, y, INT2FIX(month), d);
    set(hash, "offset", date_zone_to_diff(zone));
    return true;
}

}  // namespace

bool parse_common_shape(VALUE str, VALUE hash) {
    const char *p = KSTRING_PTR(str);
    long n = KSTRING_LEN(str);
    if (n == 0) return false;
    if (ascii_alpha((unsigned char)p[0])) {
        Scan s{p, p + n};
        return mail_date(s, hash);
    }
    Scan s{p, p + n};
    Part y, m, d, h, min, sec;
    if (!iso_date(s, &y, &m, &d)) return false;
    if (s.done()) {
        set_date(hash, y, part_num(m), d);
        return true;
    }
    if (!s.byte('T') || !clock_time(s, &h, &min, &sec) || !s.done()) return false;
    set_time(hash, h, min, sec);
    set_date(hash, y, part_num(m), d);
    return true;
}

}  // namespace calendrum
