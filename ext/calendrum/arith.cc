// Calendar arithmetic on machine integers: day numbers, the civil, ordinal,
// commercial and week-number forms under a reform day, and validity.
#include <cmath>

#include "calendrum.h"

namespace calendrum {

// Turns calendar dates into day numbers and back, and decides which dates exist. c_civil_to_jd and
// c_jd_to_civil hold the calendar formulas; the ordinal, commercial and week-number forms count
// days from the first existing day of a year. The validity checks under a reform day convert a
// date to a day number and back and accept it when the same date returns, so skipped dates drop
// out. Nothing is kept between calls: results leave through pointers.
const int monthtab[2][13] = {{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                             {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
// Days before each month; the second row is for leap years, where March has 31 + 29 = 60 days
// before it.
const int yeartab[2][13] = {{0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                            {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

namespace {

// Components beyond these can never name a valid date; refusing them first
// keeps every later product and conversion inside int.
constexpr int MAX_MONTH = 13, MAX_MDAY = 31, MAX_YDAY = 366, MAX_WEEK = 53, MAX_WDAY = 7;

bool julian_day_p(double jd, double sg) { return jd < sg; }

// The Gregorian jd of a year's first existing day; every accepted reform
// day leaves one among January 1 to 30.
int first_day_of_year(int y, double sg) {
    int jd, ns;
    c_find_fdoy(y, sg, &jd, &ns);
    return jd;
}

int ns_of(int jd, double sg) { return julian_day_p(jd, sg) ? 0 : 1; }

}  // namespace

// Works out the Gregorian day number first and takes the century correction b off again if that
// falls before sg. For 2000-01-01 under ITALY, y = 1999 and m = 13 give b = -13 and 2452653 + 428
// + 1 - 13 - 1524 = 2451545.
void c_civil_to_jd(int y, int m, int d, double sg, int *rjd, int *ns) {
    // January and February close the year before, which puts the leap day at the very end of the
    // shifted year.
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    // floor(30.6001 × (m + 1)) for the months as shifted, March (3) to February (14).
    static const int month_days[] = {122, 153, 183, 214, 244, 275, 306, 336, 367, 397, 428, 459};
    if (m >= 3 && m <= 14) {
        // The same sums in integers: 365.25 × t is exact in a double, so its
        // floor is that of 1461 × t / 4.
        int a = floor_div(y, 100), b = 2 - a + floor_div(a, 4);
        // Years near 1.5 million already take this product past int.
        int64_t t = 1461 * (static_cast<int64_t>(y) + 4716);
        int64_t jd = (t < 0 ? -((-t + 3) / 4) : t / 4) + month_days[m - 3] + d + b - 1524;
        if (julian_day_p(static_cast<double>(jd), sg)) {
            jd -= b;
            *ns = 0;
        } else {
            *ns = 1;
        }
        *rjd = static_cast<int>(jd);
        return;
    }
    // Months still outside 3 to 14 have no entry in month_days.
    double a = std::floor(y / 100.0);
    double b = 2.0 - a + std::floor(a / 4.0);
    double jd = std::floor(365.25 * (y + 4716)) + std::floor(30.6001 * (m + 1)) + d + b + -1524.0;
    if (julian_day_p(jd, sg)) {
        jd -= b;
        *ns = 0;
    } else {
        *ns = 1;
    }
    *rjd = (int)jd;
}

void c_jd_to_civil(int jd, double sg, int *ry, int *rm, int *rdom) {
    double a;
    if (julian_day_p(jd, sg)) {
        a = jd;
    } else {
        // x counts the Gregorian centuries, so a gets back the leap days they dropped and the
        // steps below can use plain Julian years of 365.25 days.
        double x = std::floor((jd + -1867216.25) / 36524.25);
        a = jd + 1 + x - std::floor(x / 4.0);
    }
    double b = a + 1524.0;
    double c = std::floor((b + -122.1) / 365.25);
    double d = std::floor(365.25 * c);
    double e = std::floor((b - d) / 30.6001);
    double dom = b - d - std::floor(30.6001 * e);
    double m, y;
    // e runs from 4 for March to 15 for February; 14 and 15 belong to the next civil year.
    if (e <= 13.0) {
        m = e + -1.0;
        y = c + -4716.0;
    } else {
        m = e + -13.0;
        y = c + -4715.0;
    }
    *ry = (int)y;
    *rm = (int)m;
    *rdom = (int)dom;
}

// Ordinals count existing days, so the days a reform skips leave no gap in them.
void c_ordinal_to_jd(int y, int d, double sg, int *rjd, int *ns) {
    *rjd = first_day_of_year(y, sg) + d - 1;
    *ns = ns_of(*rjd, sg);
}

void c_jd_to_ordinal(int jd, double sg, int *ry, int *rd) {
    int m, d;
    c_jd_to_civil(jd, sg, ry, &m, &d);
    *rd = jd - first_day_of_year(*ry, sg) + 1;
}

void c_commercial_to_jd(int y, int w, int d, double sg, int *rjd, int *ns) {
    // January 4 lies in week 1 in an ordinary year, and a day number divisible by 7 is a Monday.
    // For 2000, j = 2451548 leaves 1, so week 1 starts on 2451547, January 3.
    int j = first_day_of_year(y, sg) + 3;
    *rjd = (j - floor_mod(j, 7)) + 7 * (w - 1) + (d - 1);
    *ns = ns_of(*rjd, sg);
}

void c_jd_to_commercial(int jd, double sg, int *ry, int *rw, int *rd) {
    int a, m, dom, j, ns;
    // The civil year three days earlier is the commercial year or the one before it. 2000-01-01
    // gives a = 1999 and lies before 2451547, so it is day 6 of week 52 of 1999.
    c_jd_to_civil(jd - 3, sg, &a, &m, &dom);
    c_commercial_to_jd(a + 1, 1, 1, sg, &j, &ns);
    if (jd >= j) {
        *ry = a + 1;
    } else {
        c_commercial_to_jd(a, 1, 1, sg, &j, &ns);
        *ry = a;
    }
    *rw = 1 + floor_div(jd - j, 7);
    *rd = floor_mod(jd + 1, 7);
    if (*rd == 0) *rd = 7;
}

void c_weeknum_to_jd(int y, int w, int d, int f, double sg, int *rjd, int *ns) {
    // Week 1 opens on the last weekday f (0 for Sunday) among the first seven days; days before it
    // are in week 0.
    int j = first_day_of_year(y, sg) + 6;
    *rjd = (j - floor_mod(j - f + 1, 7)) - 7 + 7 * w + d;
    *ns = ns_of(*rjd, sg);
}

void c_jd_to_weeknum(int jd, int f, double sg, int *ry, int *rw, int *rd) {
    int m, dom;
    c_jd_to_civil(jd, sg, ry, &m, &dom);
    int j = first_day_of_year(*ry, sg) + 6;
    int k = jd - (j - floor_mod(j - f + 1, 7)) + 7;
    *rw = floor_div(k, 7);
    *rd = floor_mod(k, 7);
}

int c_jd_to_wday(int jd) { return floor_mod(jd + 1, 7); }

int c_find_fdoy(int y, double sg, int *rjd, int *ns) {
    for (int d = 1; d < 31; d++) {
        int rm, rd;
        if (c_valid_civil_p(y, 1, d, sg, &rm, &rd, rjd, ns)) return 1;
    }
    return 0;
}

int c_find_ldoy(int y, double sg, int *rjd, int *ns) {
    for (int i = 0; i < 30; i++) {
        int rm, rd;
        if (c_valid_civil_p(y, 12, 31 - i, sg, &rm, &rd, rjd, ns)) return 1;
    }
    return 0;
}

int c_find_ldom(int y, int m, double sg, int *rjd, int *ns) {
    for (int i = 0; i < 30; i++) {
        int rm, rd;
        if (c_valid_civil_p(y, m, 31 - i, sg, &rm, &rd, rjd, ns)) return 1;
    }
    return 0;
}


namespace {

template <int (*last_day)(int, int)>
int valid_proleptic_p(int y, int m, int d, int *rm, int *rd) {
    if (m < 0) m += 13;
    if (m < 1 || m > 12) return 0;
    int last = last_day(y, m);
    if (d < 0) {
        if (d < -last) return 0;
        d = last + d + 1;
    }
    if (d < 1 || d > last) return 0;
    *rm = m;
    *rd = d;
    return 1;
}

}  // namespace

int c_valid_julian_p(int y, int m, int d, int *rm, int *rd) {
    return valid_proleptic_p<c_julian_last_day_of_month>(y, m, d, rm, rd);
}

int c_valid_gregorian_p(int y, int m, int d, int *rm, int *rd) {
    return valid_proleptic_p<c_gregorian_last_day_of_month>(y, m, d, rm, rd);
}

int c_valid_civil_p(int y, int m, int d, double sg, int *rm, int *rd, int *rjd, int *ns) {
    if (m < -MAX_MONTH || m > MAX_MONTH || d < -MAX_MDAY || d > MAX_MDAY) return 0;
    if (m < 0) m += 13;
    if (d < 0) {
        // Negative days step back through day numbers, over the days a reform skips: in October
        // 1582 under ITALY, -17 is the 15th and -18 the 4th.
        if (!c_find_ldom(y, m, sg, rjd, ns)) return 0;
        int ry, rm2, rd2;
        c_jd_to_civil(*rjd + d + 1, sg, &ry, &rm2, &rd2);
        if (ry != y || rm2 != m) return 0;
        d = rd2;
    }
    c_civil_to_jd(y, m, d, sg, rjd, ns);
    int ry, rm2, rd2;
    c_jd_to_civil(*rjd, sg, &ry, &rm2, &rd2);
    // A skipped date comes back changed: 1582-10-10 under ITALY gives 2299166, which reads as
    // October 20.
    if (ry != y || rm2 != m || rd2 != d) return 0;
    *rm = m;
    *rd = d;
    return 1;
}

int c_valid_ordinal_p(int y, int d, double sg, int *rd, int *rjd, int *ns) {
    if (d < -MAX_YDAY || d > MAX_YDAY) return 0;
    if (d < 0) {
        int rjd2, ns2;
        if (!c_find_ldoy(y, sg, &rjd2, &ns2)) return 0;
        int ry2, rd2;
        c_jd_to_ordinal(rjd2 + d + 1, sg, &ry2, &rd2);
        if (ry2 != y) return 0;
        d = rd2;
    }
    c_ordinal_to_jd(y, d, sg, rjd, ns);
    int ry2, rd2;
    c_jd_to_ordinal(*rjd, sg, &ry2, &rd2);
    if (ry2 != y || rd2 != d) return 0;
    *rd = d;
    return 1;
}

int c_valid_commercial_p(int y, int w, int d, double sg, int *rw, int *rd, int *rjd, int *ns) {
    if (w < -MAX_WEEK || w > MAX_WEEK || d < -MAX_WDAY || d > MAX_WDAY) return 0;
    if (d < 0) d += 8;
    if (w < 0) {
        int rjd2, ns2;
        c_commercial_to_jd(y + 1, 1, 1, sg, &rjd2, &ns2);
        int ry2, rw2, rd2;
        c_jd_to_commercial(rjd2 + w * 7, sg, &ry2, &rw2, &rd2);
        // Week -53 of a year with 52 weeks lands in the year before.
        if (ry2 != y) return 0;
        w = rw2;
    }
    c_commercial_to_jd(y, w, d, sg, rjd, ns);
    int ry2, rw2, rd2;
    c_jd_to_commercial(*rjd, sg, &ry2, &rw2, &rd2);
    if (y != ry2 || w != rw2 || d != rd2) return 0;
    *rw = w;
    *rd = d;
    return 1;
}

int c_valid_weeknum_p(int y, int w, int d, int f, double sg, int *rw, int *rd, int *rjd, int *ns) {
    if (w < -MAX_WEEK || w > MAX_WEEK || d < -MAX_WDAY || d > MAX_WDAY) return 0;
    // -1 becomes 6 and -7 becomes 0; a 7 passes the range check but fails the return trip below.
    if (d < 0) d += 7;
    if (w < 0) {
        int rjd2, ns2;
        c_weeknum_to_jd(y + 1, 1, f, f, sg, &rjd2, &ns2);
        int ry2, rw2, rd2;
        c_jd_to_weeknum(rjd2 + w * 7, f, sg, &ry2, &rw2, &rd2);
        if (ry2 != y) return 0;
        w = rw2;
    }
    c_weeknum_to_jd(y, w, d, f, sg, rjd, ns);
    int ry2, rw2, rd2;
    c_jd_to_weeknum(*rjd, f, sg, &ry2, &rw2, &rd2);
    if (y != ry2 || w != rw2 || d != rd2) return 0;
    *rw = w;
    *rd = d;
    return 1;
}

// Either infinity selects one calendar for all days; a finite start must lie within the two
// bounds, ends included.
int c_valid_start_p(double sg) {
    if (std::isnan(sg)) return 0;
    if (std::isinf(sg)) return 1;
    return sg >= 2298874.0 && sg <= 2426355.0;
}

}  // namespace calendrum
