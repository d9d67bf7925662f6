// The interpreter's C-level printf engine: the C conversions, plus "%li"
// taking an interpreter object (its to_s; "%+li" its inspect) where the
// caller formats messages.  kestrin_snprintf keeps plain C meanings.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "string/string_internal.h"

namespace {

using kx::Directive;

// Fills buf from its end backwards, lowest digit first, so no reversal is needed. The longest
// result its callers ask for is 22 octal digits of a 64-bit value.
std::string utoa(unsigned long long v, int base, bool upper) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buf[72];
    char *p = buf + sizeof buf;
    // The body runs before the test, so 0 gives "0" and not an empty text.
    do *--p = digits[v % (unsigned)base];
    while (v /= (unsigned)base);
    return std::string(p, (size_t)(buf + sizeof buf - p));
}

// Picks the type va_arg fetches: a wrong one would misread the argument and can misplace those
// after it.
enum class Length { None, Char, Short, Long, LongLong, Size, Max, Ptrdiff, LongDouble };

// Moves p past the modifier, or leaves it where it is when there is none. For h and l, the step
// past the first letter also looks at the second, so "hh" and "ll" take one step more.
Length parse_length(const char *&p) {
    switch (*p) {
    case 'h': return *++p == 'h' ? (++p, Length::Char) : Length::Short;
    case 'l': return *++p == 'l' ? (++p, Length::LongLong) : Length::Long;
    case 'q': return ++p, Length::LongLong;
    case 'z': return ++p, Length::Size;
    case 'j': return ++p, Length::Max;
    case 't': return ++p, Length::Ptrdiff;
    case 'L': return ++p, Length::LongDouble;
    default: return Length::None;
    }
}

// Gives 0 when no digit follows, so "%.d" has precision 0. Past nine significant digits the rest
// are consumed but dropped, which keeps n within an int: "1234567890" gives 123456789.
int parse_number(const char *&p) {
    int n = 0;
    while (*p >= '0' && *p <= '9') n = n < 100000000 ? n * 10 + (*p++ - '0') : (++p, n);
    return n;
}

// Appends one integer conversion of a C value.
void append_c_integer(std::string &out, Directive dir, char conv, bool negative, unsigned long long mag) {
    int base = conv == 'x' || conv == 'X' ? 16 : conv == 'o' ? 8 : 10;
    // As in C, zero under an explicit precision of 0 has no digits; sign and width still apply, so
    // "%+.0d" of 0 prints "+".
    std::string digits = dir.prec == 0 && mag == 0 ? "" : utoa(mag, base, conv == 'X');
    bool is_signed = conv == 'd' || conv == 'i';
    std::string_view sign = negative ? "-" : !is_signed ? "" : dir.plus ? "+" : dir.space ? " " : "";
    std::string_view prefix;
    if (dir.sharp && mag != 0) prefix = conv == 'x' ? "0x" : conv == 'X' ? "0X" : "";
    // Octal's mark is a digit, not a prefix, so it counts towards the precision: "%#.3o" of 8
    // gives "010". It also brings back the "0" that "%#.0o" of 0 would lose.
    if (dir.sharp && conv == 'o' && (digits.empty() || digits[0] != '0')) digits.insert(digits.begin(), '0');
    kx::append_integer(out, dir, sign, prefix, false, digits, '0');
}

// Appends to out, alternating runs of plain text with conversions parsed in C's order: flags,
// width, precision, length, letter. With objects set, "%li" fetches a VALUE; otherwise it fetches
// a long.
void vformat_impl(std::string &out, const char *fmt, va_list ap, bool objects) {
    for (const char *p = fmt; *p;) {
        if (*p != '%') {
            const char *q = strchr(p, '%');
            size_t n = q ? (size_t)(q - p) : strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        // Kept at the '%' so that an unknown conversion can be copied out whole.
        const char *start = p++;
        Directive dir;
        // Flags come in any order and may repeat. A leading 0 is taken here, so "%05d" is the zero
        // flag and width 5.
        for (;; ++p) {
            if (*p == '-') dir.minus = true;
            else if (*p == '+') dir.plus = true;
            else if (*p == ' ') dir.space = true;
            else if (*p == '0') dir.zero = true;
            else if (*p == '#') dir.sharp = true;
            else break;
        }
        if (*p == '*') {
            ++p;
            dir.width = va_arg(ap, int);
            // A negative width argument means left-justified in its absolute value. The least int
            // has no positive counterpart, so it becomes the greatest one.
            if (dir.width < 0) {
                dir.minus = true;
                dir.width = dir.width == -2147483647 - 1 ? 2147483647 : -dir.width;
            }
        } else if (*p >= '0' && *p <= '9') {
            dir.width = parse_number(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                int prec = va_arg(ap, int);
                // A negative precision argument counts as none given, which -1 stands for
                // throughout.
                dir.prec = prec < 0 ? -1 : prec;
            } else {
                dir.prec = parse_number(p);
            }
        }
        Length len = parse_length(p);
        // At the end of the format p stays on the NUL: the default case then keeps the unfinished
        // text and the loop ends.
        char conv = *p ? *p++ : '\0';
        switch (conv) {
        case 'd':
        case 'i': {
            // Only the letter i is special: "%ld" still prints a C long in messages.
            if (objects && len == Length::Long && conv == 'i') {
                VALUE obj = va_arg(ap, VALUE);
                bool inspect = dir.plus;
                std::string text = inspect ? kx::inspect_std(obj) : kx::to_s_std(obj);
                // Precision cuts bytes here, and the width below is measured in bytes too.
                if (dir.prec >= 0 && (size_t)dir.prec < text.size()) text.resize((size_t)dir.prec);
                kx::append_padded(out, text, (long)text.size(), dir);
                break;
            }
            long long v;
            switch (len) {
            // Variadic calls promote char and short to int; the cast narrows the value back, so
            // "%hhd" of 300 prints 44.
            case Length::Char: v = (signed char)va_arg(ap, int); break;
            case Length::Short: v = (short)va_arg(ap, int); break;
            case Length::Long: v = va_arg(ap, long); break;
            case Length::LongLong: v = va_arg(ap, long long); break;
            case Length::Size: v = va_arg(ap, ssize_t); break;
            case Length::Max: v = va_arg(ap, intmax_t); break;
            case Length::Ptrdiff: v = va_arg(ap, ptrdiff_t); break;
            default: v = va_arg(ap, int); break;
            }
            // Negated as unsigned, since the least long long has no positive counterpart and
            // negating it signed would overflow.
            unsigned long long mag = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
            append_c_integer(out, dir, conv, v < 0, mag);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long long v;
            switch (len) {
            case Length::Char: v = (unsigned char)va_arg(ap, unsigned); break;
            case Length::Short: v = (unsigned short)va_arg(ap, unsigned); break;
            case Length::Long: v = va_arg(ap, unsigned long); break;
            case Length::LongLong: v = va_arg(ap, unsigned long long); break;
            case Length::Size: v = va_arg(ap, size_t); break;
            case Length::Max: v = va_arg(ap, uintmax_t); break;
            case Length::Ptrdiff: v = (unsigned long long)va_arg(ap, ptrdiff_t); break;
            default: v = va_arg(ap, unsigned); break;
            }
            append_c_integer(out, dir, conv, false, v);
            break;
        }
        case 'p': {
            auto v = reinterpret_cast<uintptr_t>(va_arg(ap, void *));
            // Dropping the precision lets the zero flag work in append_integer. The prefix is
            // passed outright, so a null pointer prints "0x0", where "%#x" of 0 prints "0".
            dir.prec = -1;
            kx::append_integer(out, dir, "", "0x", false, utoa(v, 16, false), '0');
            break;
        }
        case 'c': {
            char c = (char)va_arg(ap, int);
            kx::append_padded(out, std::string_view(&c, 1), 1, dir);
            break;
        }
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s) s = "(null)";
            // With a precision no byte past it is read, so s then needs no NUL within those bytes.
            size_t n = dir.prec >= 0 ? strnlen(s, (size_t)dir.prec) : strlen(s);
            kx::append_padded(out, std::string_view(s, n), (long)n, dir);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            double d = len == Length::LongDouble ? (double)va_arg(ap, long double) : va_arg(ap, double);
            kx::append_double(out, dir, conv, d);
            break;
        }
        case '%': out += '%'; break;
        default:  // not a conversion this engine knows: keep the text
            // No argument is fetched, so the next conversion takes the one that would have been
            // this one's.
            out.append(start, (size_t)(p - start));
            break;
        }
    }
}

}  // namespace

namespace kx {

// chars is the text's size as the width counts it, which a caller may give apart from its bytes.
// The zero flag is not looked at: padding is spaces.
void append_padded(std::string &out, std::string_view text, long chars, const Directive &dir) {
    size_t pad = dir.width > chars ? (size_t)(dir.width - chars) : 0;
    if (!dir.minus) out.append(pad, ' ');
    out.append(text);
    if (dir.minus) out.append(pad, ' ');
}

// With complement, two dots go before the fill and count towards both precision and width.
void append_integer(std::string &out, const Directive &dir, std::string_view sign, std::string_view prefix,
                    bool complement, std::string_view digits, char fill) {
    // Written in place: the fill digits (to the precision, or to the width
    // under the 0 flag), then the spaces to the width.
    size_t dots = complement ? 2 : 0;
    size_t fills = 0;
    if (dir.prec >= 0 && (size_t)dir.prec > digits.size() + dots) fills = (size_t)dir.prec - digits.size() - dots;
    size_t body = sign.size() + prefix.size() + dots + fills + digits.size();
    // The zero flag yields to '-' and to a precision: "%+08d" of 42 gives "+0000042", but "%08.3d"
    // of 5 gives five spaces and "005".
    if (dir.zero && !dir.minus && dir.prec < 0 && dir.width > 0 && (size_t)dir.width > body) {
        fills += (size_t)dir.width - body;
        body = (size_t)dir.width;
    }
    size_t pad = dir.width > 0 && (size_t)dir.width > body ? (size_t)dir.width - body : 0;
    if (!dir.minus) out.append(pad, ' ');
    out.append(sign).append(prefix).append(dots, '.').append(fills, fill).append(digits);
    if (dir.minus) out.append(pad, ' ');
}

// Rebuilds the directive as a C format without a length modifier, since d is a plain double, and
// leaves the digits to snprintf.
void append_double(std::string &out, const Directive &dir, char conv, double d) {
    std::string f = "%";
    if (dir.minus) f += '-';
    if (dir.plus) f += '+';
    if (dir.space) f += ' ';
    if (dir.zero) f += '0';
    if (dir.sharp) f += '#';
    if (dir.width >= 0) f += std::to_string(dir.width);
    if (dir.prec >= 0) f += '.' + std::to_string(dir.prec);
    f += conv;
    // The C library's count is an int: a result past INT_MAX bytes raises,
    // measured first so that no such text is ever built.
    auto too_big = [&dir] { kx_raise(kx_eArgError, dir.width > dir.prec ? "width too big" : "prec too big"); };
    // C's default precision is 6. The sum is kept in a long, so that it can pass INT_MAX and be
    // caught below.
    long need = dir.prec >= 0 ? dir.prec : 6;
    int exp2 = 0;
    // A finite d is below 2 to the exp2, and three bits make less than one decimal digit, so exp2
    // / 3 + 1 is enough: 1e300 has exp2 997, allowing 333 digits for its 301.
    std::frexp(d, &exp2);
    if ((conv == 'f' || conv == 'F') && exp2 > 0) need += exp2 / 3 + 1;  // the integer part's digits
    need = std::max(need + 20, (long)dir.width);  // sign, point, exponent
    if (need > INT_MAX) too_big();
    int n = snprintf(nullptr, 0, f.c_str(), d);
    if (n < 0) too_big();
    size_t at = out.size();
    // One byte more than the text, for the NUL snprintf writes; the last resize takes it off
    // again.
    out.resize(at + (size_t)n + 1);
    snprintf(&out[at], (size_t)n + 1, f.c_str(), d);
    out.resize(at + (size_t)n);
}

void vformat(std::string &out, const char *fmt, va_list ap) { vformat_impl(out, fmt, ap, true); }

}  // namespace kx

extern "C" {

VALUE kx_vsprintf(const char *fmt, va_list ap) {
    std::string out;
    kx::vformat(out, fmt, ap);
    return kx::str_from(out);
}

VALUE kx_sprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string out;
    kx::vformat(out, fmt, ap);
    va_end(ap);
    return kx::str_from(out);
}

VALUE kx_str_vcatf(VALUE str, const char *fmt, va_list ap) {
    KX_API_CHECK(str, T_STRING);
    // The text is finished apart before str is touched, so str may itself be an argument of the
    // format.
    std::string out;
    kx::vformat(out, fmt, ap);
    return kx_str_cat(str, out.data(), (long)out.size());
}

VALUE kx_str_catf(VALUE str, const char *fmt, ...) {
    KX_API_CHECK(str, T_STRING);
    va_list ap;
    va_start(ap, fmt);
    std::string out;
    kx::vformat(out, fmt, ap);
    va_end(ap);
    return kx_str_cat(str, out.data(), (long)out.size());
}

// Returns the full length even when the text was cut, so a result of size or more tells of
// truncation: "hello" with size 4 stores "hel" and returns 5. With size 0 buf is not touched.
int kestrin_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) {
    std::string out;
    vformat_impl(out, fmt, ap, false);
    if (size > 0) {
        size_t n = out.size() < size - 1 ? out.size() : size - 1;
        memcpy(buf, out.data(), n);
        buf[n] = '\0';
    }
    return (int)out.size();
}

int kestrin_snprintf(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = kestrin_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

}  // extern "C"
