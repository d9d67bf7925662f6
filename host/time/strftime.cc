// The strftime engine: the C library's directives in the C locale, plus
// %L and %N (exact fractions of any number of digits), %s, %z with up to three
// colons, the flags - _ 0 ^ # and field widths.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "kestrin/internal/concat.h"
#include "time/time_internal.h"

namespace kx {

namespace {

// Turns a format string and a TimeRec into text in one pass from left to right. Writer::run copies
// ordinary bytes, parses each percent sequence into a Spec and hands it to directive, which picks
// the value and passes it to a helper for numbers, words, zone offsets or fractions; the helpers
// append straight to the output. Composite directives run a second Writer over a fixed sub-format
// and pad its whole result. A sequence that directive refuses is copied unchanged. The record's tm
// must already match its instant and zone, since nothing here refills it.
constexpr const char *kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char *kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
// A field wider than this is refused rather than built.
constexpr long kMaxWidth = 1 << 16;

struct Spec {
    char pad = 0;         // '0', ' ', or 0 for the directive's own
    bool no_pad = false;  // '-'
    bool upcase = false;  // '^'
    bool swapcase = false;  // '#'
    int colons = 0;
    // -1 means that no width was written: pad_to then adds nothing, and number falls back on the
    // directive's own width.
    long width = -1;
};

// Rounds towards minus infinity, where C++ division rounds towards zero. For -5 and 100 this gives
// -1 and floor_mod gives 95, so %C and %y agree with each other for negative years too.
long floor_div(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
long floor_mod(long a, long b) { return a - floor_div(a, b) * b; }

bool leap_year(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// ISO 8601 week number and its year.
void iso_week(const struct tm &tm, long year, long *week, long *week_year) {
    int monday_based = (tm.tm_wday + 6) % 7;
    // A week belongs to the year that holds its Thursday, so that Thursday's day of the year
    // decides both results. Friday 2021-01-01 has tm_yday 0 and monday_based 4, giving -1; the
    // branch below adds the 366 days of 2020, and 365 / 7 + 1 is week 53 of 2020.
    long thursday = tm.tm_yday - monday_based + 3;
    *week_year = year;
    if (thursday < 0) {
        *week_year = year - 1;
        thursday += leap_year(year - 1) ? 366 : 365;
    } else if (thursday >= (leap_year(year) ? 366 : 365)) {
        // Monday 2024-12-30 has tm_yday 364, so its Thursday is 367; less 366 that leaves 1, which
        // falls in week 1 of 2025.
        thursday -= leap_year(year) ? 366 : 365;
        *week_year = year + 1;
    }
    *week = thursday / 7 + 1;
}

class Writer {
  public:
    // Widened to long before 1900 is added, since a tm_year near the top of int would overflow.
    explicit Writer(const TimeRec &rec) : rec_(rec), year_(static_cast<long>(rec.tm.tm_year) + 1900) {}

    std::string run(std::string_view fmt) {
        std::string out;
        size_t i = 0;
        while (i < fmt.size()) {
            if (fmt[i] != '%') {
                out.push_back(fmt[i++]);
                continue;
            }
            size_t start = i++;
            Spec spec;
            // Flags may come in any order and may repeat; of _ and 0 the last one written wins.
            for (; i < fmt.size(); ++i) {
                char c = fmt[i];
                if (c == '-') spec.no_pad = true;
                else if (c == '_') spec.pad = ' ';
                else if (c == '0') spec.pad = '0';
                else if (c == '^') spec.upcase = true;
                else if (c == '#') spec.swapcase = true;
                else break;
            }
            // A width cannot begin with 0, because the flag loop has already taken the zeros:
            // %010Y is the flag 0 followed by width 10.
            if (i < fmt.size() && fmt[i] >= '1' && fmt[i] <= '9') {
                spec.width = 0;
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                    spec.width = spec.width * 10 + (fmt[i++] - '0');
                    // Tested after each digit, so a long run of digits stops here well before
                    // spec.width could overflow.
                    if (spec.width > kMaxWidth) {
                        errno = ERANGE;
                        kx_sys_fail("strftime");
                    }
                }
            }
            while (i < fmt.size() && fmt[i] == ':') ++spec.colons, ++i;
            if (i < fmt.size() && (fmt[i] == 'E' || fmt[i] == 'O')) ++i;
            // directive appends nothing when it returns false, so out holds no partial text when
            // the raw sequence is copied. A format that ends inside a sequence, such as a lone
            // percent sign, takes the same path.
            if (i >= fmt.size() || !directive(fmt[i], spec, out)) {
                // Not a directive: the text stands for itself.
                size_t end = i < fmt.size() ? i + 1 : i;
                out.append(fmt.substr(start, end - start));
                i = end;
                continue;
            }
            ++i;
        }
        return out;
    }

  private:
    const TimeRec &rec_;
    long year_;

    // Pads on the left. Text that already fills the width goes in whole and is never cut.
    static void pad_to(std::string &out, std::string_view text, long width, char pad) {
        for (long n = static_cast<long>(text.size()); n < width; ++n) out.push_back(pad);
        out.append(text);
    }

    static void number(std::string &out, const Spec &spec, long long value, int width, char pad) {
        char digits[24];
        char *end = digits + sizeof digits, *start = end;
        // Negating in unsigned arithmetic also covers the lowest long long, whose magnitude has no
        // signed counterpart.
        unsigned long long mag = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        do *--start = static_cast<char>('0' + mag % 10);
        while (mag /= 10);
        std::string_view d(start, static_cast<size_t>(end - start));
        if (spec.no_pad) {
            if (value < 0) out.push_back('-');
            out.append(d);
            return;
        }
        // A width in the format replaces the directive's default even when it is smaller: %1d
        // prints day 5 as a single digit.
        long w = spec.width >= 0 ? spec.width : width;
        char p = spec.pad ? spec.pad : pad;
        if (value < 0) {
            // The sign counts towards the width, and zeros go between it and the digits: -5 in
            // width 5 becomes -0005. Blanks go before the sign instead.
            if (p == '0') {
                out.push_back('-');
                pad_to(out, d, w - 1, '0');
            } else {
                pad_to(out, concat({"-", d}), w, ' ');
            }
            return;
        }
        pad_to(out, d, w, p);
    }

    // The flag # upcases unless lower_on_swap asks for the opposite, as %p does, so %#p gives pm.
    // The flag ^ takes precedence over #, and - drops the width altogether.
    static void text(std::string &out, const Spec &spec, std::string s, bool lower_on_swap = false) {
        if (spec.upcase || (spec.swapcase && !lower_on_swap))
            for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else if (spec.swapcase)
            for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (spec.no_pad) {
            out.append(s);
            return;
        }
        pad_to(out, s, spec.width, spec.pad == '0' ? '0' : ' ');
    }

    // The sub-format is rendered with fresh specs and the outer width applies to the whole result:
    // %12F puts two blanks before the ten characters of 2024-01-02. The sub-formats used in
    // directive contain no composite directive, so the nesting stops at one level.
    void composite(std::string &out, const Spec &spec, std::string_view fmt) {
        Writer sub(rec_);
        std::string s = sub.run(fmt);
        if (spec.upcase)
            for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        pad_to(out, s, spec.no_pad ? 0 : spec.width, spec.pad == '0' ? '0' : ' ');
    }

    // Leading digits of the exact fraction of the second, truncated.
    void fraction(std::string &out, const Spec &spec, int digits) {
        // The width counts digits here instead of padding: %6N gives six digits and %12N gives
        // twelve.
        out.append(instant_fraction_digits(rec_.at, spec.width > 0 ? spec.width : digits));
    }

    // At 19800 seconds east hh is 5 and mm is 30: %z gives +0530, %:z gives +05:30 and %::z gives
    // +05:30:00. With three colons only the parts needed are printed, so 3600 gives +01.
    void offset(std::string &out, const Spec &spec) {
        long off = rec_.utc ? 0 : rec_.tm.tm_gmtoff;
        char sign = off < 0 ? '-' : '+';
        long a = off < 0 ? -off : off;
        long hh = a / 3600, mm = a / 60 % 60, ss = a % 60;
        char tail[16] = "";
        switch (spec.colons) {
        case 0: std::snprintf(tail, sizeof tail, "%02ld", mm); break;
        case 1: std::snprintf(tail, sizeof tail, ":%02ld", mm); break;
        case 2: std::snprintf(tail, sizeof tail, ":%02ld:%02ld", mm, ss); break;
        default:
            if (ss) std::snprintf(tail, sizeof tail, ":%02ld:%02ld", mm, ss);
            else if (mm) std::snprintf(tail, sizeof tail, ":%02ld", mm);
            break;
        }
        long tail_len = static_cast<long>(std::string_view(tail).size());
        char hours[32];
        std::snprintf(hours, sizeof hours, "%ld", hh);
        long hour_width = spec.no_pad ? 1 : 2;
        // Blanks belong before the sign, so the signed text is completed first and then padded as
        // one piece.
        if (spec.pad == ' ') {
            std::string s(1, sign);
            pad_to(s, hours, hour_width, '0');
            s.append(tail);
            pad_to(out, s, spec.width, ' ');
            return;
        }
        // Zero padding widens the hours, after the sign: for %10z at +0530 the sign and the
        // two-character tail leave 7 places, giving +000000530.
        if (!spec.no_pad && spec.width > 1 + tail_len + hour_width) hour_width = spec.width - 1 - tail_len;
        out.push_back(sign);
        pad_to(out, hours, hour_width, '0');
        out.append(tail);
    }

    bool directive(char c, const Spec &spec, std::string &out) {
        const struct tm &tm = rec_.tm;
        long week, week_year;
        if (spec.colons && c != 'z') return false;
        switch (c) {
        // A negative year gets width 5, so that four digits remain after the sign.
        case 'Y': number(out, spec, year_, year_ < 0 ? 5 : 4, '0'); break;
        case 'C': number(out, spec, floor_div(year_, 100), 2, '0'); break;
        case 'y': number(out, spec, floor_mod(year_, 100), 2, '0'); break;
        case 'm': number(out, spec, tm.tm_mon + 1, 2, '0'); break;
        case 'd': number(out, spec, tm.tm_mday, 2, '0'); break;
        case 'e': number(out, spec, tm.tm_mday, 2, ' '); break;
        case 'j': number(out, spec, tm.tm_yday + 1, 3, '0'); break;
        case 'H': number(out, spec, tm.tm_hour, 2, '0'); break;
        case 'k': number(out, spec, tm.tm_hour, 2, ' '); break;
        // Hour 0 gives 11 % 12 + 1 = 12 and hour 13 gives 24 % 12 + 1 = 1.
        case 'I': number(out, spec, (tm.tm_hour + 11) % 12 + 1, 2, '0'); break;
        case 'l': number(out, spec, (tm.tm_hour + 11) % 12 + 1, 2, ' '); break;
        case 'M': number(out, spec, tm.tm_min, 2, '0'); break;
        case 'S': number(out, spec, tm.tm_sec, 2, '0'); break;
        case 's': number(out, spec, rec_.at.sec, 1, '0'); break;
        case 'u': number(out, spec, tm.tm_wday == 0 ? 7 : tm.tm_wday, 1, '0'); break;
        case 'w': number(out, spec, tm.tm_wday, 1, '0'); break;
        // Days before the year's first Sunday fall in week 0: a 1 January on a Sunday gives 7 / 7
        // = 1, on a Monday 6 / 7 = 0. %W does the same for weeks that start on Monday.
        case 'U': number(out, spec, (tm.tm_yday + 7 - tm.tm_wday) / 7, 2, '0'); break;
        case 'W': number(out, spec, (tm.tm_yday + 7 - (tm.tm_wday + 6) % 7) / 7, 2, '0'); break;
        case 'V': iso_week(tm, year_, &week, &week_year); number(out, spec, week, 2, '0'); break;
        case 'G': iso_week(tm, year_, &week, &week_year); number(out, spec, week_year, week_year < 0 ? 5 : 4, '0'); break;
        case 'g': iso_week(tm, year_, &week, &week_year); number(out, spec, floor_mod(week_year, 100), 2, '0'); break;
        case 'L': fraction(out, spec, 3); break;
        case 'N': fraction(out, spec, 9); break;
        case 'A': text(out, spec, kDayNames[tm.tm_wday]); break;
        case 'a': text(out, spec, std::string(kDayNames[tm.tm_wday], 3)); break;
        case 'B': text(out, spec, kMonthNames[tm.tm_mon]); break;
        case 'b': case 'h': text(out, spec, std::string(kMonthNames[tm.tm_mon], 3)); break;
        case 'p': text(out, spec, tm.tm_hour < 12 ? "AM" : "PM", true); break;
        case 'P': text(out, spec, tm.tm_hour < 12 ? "am" : "pm"); break;
        case 'Z': text(out, spec, rec_.utc ? "UTC" : (tm.tm_zone ? tm.tm_zone : "")); break;
        case 'z': offset(out, spec); break;
        case 'n': text(out, spec, "\n"); break;
        case 't': text(out, spec, "\t"); break;
        case '%': text(out, spec, "%"); break;
        case 'c': composite(out, spec, "%a %b %e %H:%M:%S %Y"); break;
        case 'D': case 'x': composite(out, spec, "%m/%d/%y"); break;
        case 'F': composite(out, spec, "%Y-%m-%d"); break;
        case 'T': case 'X': composite(out, spec, "%H:%M:%S"); break;
        case 'R': composite(out, spec, "%H:%M"); break;
        case 'r': composite(out, spec, "%I:%M:%S %p"); break;
        case 'v': composite(out, spec, "%e-%^b-%Y"); break;
        case '+': composite(out, spec, "%a %b %e %H:%M:%S %Z %Y"); break;
        default: return false;
        }
        return true;
    }
};

}  // namespace

std::string time_strftime(const TimeRec &rec, std::string_view fmt) { return Writer(rec).run(fmt); }

}  // namespace kx
