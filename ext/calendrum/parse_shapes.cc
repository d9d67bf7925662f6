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

    // n bytes each of the class `is`, as out.
    template <bool (*is)(unsigned char)>
    bool run(long n, Part *out) {
        if (end - p < n) return false;
        for (long i = 0; i < n; i++)
            if (!is((unsigned char)p[i])) return false;
        *out = Part{p, n};
        p += n;
        return true;
    }
    bool digits(long n, Part *out) { return run<ascii_digit>(n, out); }
    bool letters(long n, Part *out) { return run<ascii_alpha>(n, out); }
    bool byte(char c) {
        if (p == end || *p != c) return false;
        p++;
        return true;
    }
    bool done() const { return p == end; }
};

// YYYY-MM-DD: the year first, four digits, so no completion.
bool iso_date(Scan &s, CommonShape *c) {
    return s.digits(4, &c->year) && s.byte('-') && s.digits(2, &c->mon) && s.byte('-') && s.digits(2, &c->mday);
}

bool clock_time(Scan &s, CommonShape *c) {
    c->has_time = s.digits(2, &c->hour) && s.byte(':') && s.digits(2, &c->min) && s.byte(':') && s.digits(2, &c->sec);
    return c->has_time;
}

// "Sat, 3 Feb 2001 04:05:06 +0700": one- or two-digit day, four-digit
// year, a numeric zone.
bool mail_date(Scan &s, CommonShape *c) {
    Part wday{}, mon{}, zone_digits{};
    if (!s.letters(3, &wday) || !s.byte(',') || !s.byte(' ')) return false;
    if (!s.digits(2, &c->mday) && !s.digits(1, &c->mday)) return false;
    if (!s.byte(' ') || !s.letters(3, &mon) || !s.byte(' ') || !s.digits(4, &c->year) || !s.byte(' ')) return false;
    if (!clock_time(s, c) || !s.byte(' ')) return false;
    c->zone = Part{s.p, 5};
    if (!s.byte('+') && !s.byte('-')) return false;
    if (!s.digits(4, &zone_digits) || !s.done()) return false;
    c->wday = day_num(wday);
    c->month = mon_num(mon);
    return c->wday <= 6 && c->month <= 12;
}

}  // namespace

int common_shape_month(const CommonShape &c) { return c.month ? c.month : part_int(c.mon); }

bool scan_common_shape(VALUE str, CommonShape *c) {
    const char *p = KSTRING_PTR(str);
    long n = KSTRING_LEN(str);
    Scan s{p, p + n};
    if (n > 0 && ascii_alpha((unsigned char)p[0])) return mail_date(s, c);
    if (!iso_date(s, c)) return false;
    return s.done() || (s.byte('T') && clock_time(s, c) && s.done());
}

void common_shape_frags(const CommonShape &c, VALUE hash) {
    VALUE zone = Qnil;
    if (c.zone.present()) {
        zone = kx_str_new(c.zone.p, c.zone.n);
        kx_enc_associate(zone, kx_ascii8bit_encoding());
        set(hash, "wday", INT2FIX(c.wday));
        set(hash, "zone", zone);
    }
    if (c.has_time) {
        set(hash, "hour", part_num(c.hour));
        set(hash, "min", part_num(c.min));
        set(hash, "sec", part_num(c.sec));
    }
    set(hash, "year", part_num(c.year));
    set(hash, "mon", INT2FIX(common_shape_month(c)));
    set(hash, "mday", part_num(c.mday));
    if (!NIL_P(zone)) set(hash, "offset", date_zone_to_diff(zone));
}

namespace {

// The value of the N digits at p, or -1 where a byte is not a digit.
template <int N>
int fixed_digits(const char *p) {
    int v = 0;
    for (int i = 0; i < N; i++) {
        unsigned digit = (unsigned char)p[i] - unsigned{'0'};
        if (digit > 9) return -1;
        v = v * 10 + (int)digit;
    }
    return v;
}

// The fixed places of YYYY-MM-DDThh:mm:ss±hh:mm.
constexpr long ISO_DATE_LENGTH = 10, ISO_DATETIME_LENGTH = 19;

}  // namespace

// Every field has its fixed place, so the text's length alone tells which
// parts it holds.
bool scan_iso8601_shape(VALUE str, Iso8601Shape *c) {
    const char *p = KSTRING_PTR(str);
    long n = KSTRING_LEN(str);
    if (n < ISO_DATE_LENGTH || p[4] != '-' || p[7] != '-') return false;
    CivilFrags &f = c->f;
    f.year = fixed_digits<4>(p);
    f.mon = fixed_digits<2>(p + 5);
    f.mday = fixed_digits<2>(p + 8);
    if ((f.year | f.mon | f.mday) < 0) return false;
    if (n == ISO_DATE_LENGTH) return true;
    if (n < ISO_DATETIME_LENGTH || p[10] != 'T' || p[13] != ':' || p[16] != ':') return false;
    f.hour = fixed_digits<2>(p + 11);
    f.min = fixed_digits<2>(p + 14);
    f.sec = fixed_digits<2>(p + 17);
    if ((f.hour | f.min | f.sec) < 0) return false;
    c->has_time = true;
    if (n == ISO_DATETIME_LENGTH) return true;
    const char *zone = p + ISO_DATETIME_LENGTH;
    c->zone = Part{zone, n - ISO_DATETIME_LENGTH};
    if (c->zone.n == 1) return zone[0] == 'Z';  // f.offset stays 0
    if (c->zone.n != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
    int hours = fixed_digits<2>(zone + 1), minutes = fixed_digits<2>(zone + 4);
    if ((hours | minutes) < 0) return false;
    f.offset = (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    return true;
}

void iso8601_shape_frags(const Iso8601Shape &c, VALUE str, VALUE hash) {
    set(hash, "mday", INT2FIX(c.f.mday));
    set(hash, "year", INT2FIX(c.f.year));
    set(hash, "mon", INT2FIX(c.f.mon));
    if (c.has_time) {
        set(hash, "hour", INT2FIX(c.f.hour));
        set(hash, "min", INT2FIX(c.f.min));
        set(hash, "sec", INT2FIX(c.f.sec));
    }
    if (c.zone.present()) {
        VALUE zone = kx_str_new(c.zone.p, c.zone.n);
        kx_enc_associate(zone, kx_ascii8bit_encoding());
        set_zone(hash, zone);
        kx_enc_copy(zone, str);
    }
}

}  // namespace calendrum
