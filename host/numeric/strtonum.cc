// Text to numbers: Integer() and String#to_i texts (sign, radix prefixes,
// underscores between digits, any size), Float() and String#to_f texts, and
// the locale-independent C-level scanners the lexer uses.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "numeric/numeric_internal.h"

namespace kx {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of c as a digit of any radix up to 36, or 36 when it is none.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 36;
}

const char *skip_space(const char *p, const char *end) {
    while (p < end && is_space(*p)) p++;
    return p;
}

// A run of digits of the radix with single underscores between them, from
// p; appends the digits to out and returns the end of the run.  A double or
// trailing underscore ends the run before it.
const char *scan_digits(const char *p, const char *end, int base, std::string *out) {
    while (p < end) {
        if (digit_value(*p) < base) {
            out->push_back(*p++);
        }
        else if (*p == '_' && !out->empty() && p + 1 < end && digit_value(p[1]) < base) {
            p++;
        }
        else {
            break;
        }
    }
    return p;
}

VALUE digits_to_int(const std::string &digits, int base, bool negative) {
    unsigned long acc = 0;
    bool overflow = false;
    for (char c : digits) {
        if (__builtin_mul_overflow(acc, (unsigned long)base, &acc) ||
            __builtin_add_overflow(acc, (unsigned long)digit_value(c), &acc)) {
            overflow = true;
            break;
        }
    }
    if (!overflow && acc <= (unsigned long)KX_FIXNUM_MAX)
        return LONG2FIX(negative ? -(long)acc : (long)acc);
    Mpz z;
    mpz_set_str(z.z, digits.c_str(), base);
    if (negative) mpz_neg(z.z, z.z);
    return mpz_to_int(z.z);
}

// The Integer the text [p, end) reads as; with badcheck, text that is not
// exactly one integer (surrounding whitespace aside) raises.
VALUE text_to_inum(const char *start, const char *end, int base, bool badcheck) {
    if (base != 0 && (base < 2 || base > 36)) kx_raise(kx_eArgError, "invalid radix %d", base);
    const char *p = skip_space(start, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';

    // Radix prefixes: 0x 0b 0o 0d pick the radix when base is 0 and may
    // precede digits of their own radix; a bare leading 0 means octal.
    if (p + 1 < end && p[0] == '0') {
        char c = (char)(p[1] | 0x20);
        int prefixed = c == 'x' ? 16 : c == 'b' ? 2 : c == 'o' ? 8 : c == 'd' ? 10 : 0;
        if (prefixed && (base == 0 || base == prefixed)) {
            base = prefixed;
            p += 2;
            if (p >= end || digit_value(*p) >= base) {  // a prefix without digits
                if (badcheck) invalid_number_text("Integer()", start, end - start);
                return LONG2FIX(0);
            }
        }
    }
    if (base == 0) base = p < end && *p == '0' ? 8 : 10;

    std::string digits;
    p = scan_digits(p, end, base, &digits);
    if (badcheck && (digits.empty() || skip_space(p, end) != end))
        invalid_number_text("Integer()", start, end - start);
    if (digits.empty()) return LONG2FIX(0);
    return digits_to_int(digits, base, negative);
}

// Scans a decimal floating-point number from p: sign, digits with an
// optional fraction (".5" and, unless strict, "5." too), optional exponent.
// Appends the text strtod reads to out (underscores dropped when allowed)
// and returns the end of the number, or p when there is none.
const char *scan_decimal(const char *p, const char *end, bool underscores, std::string *out) {
    auto digits = [&](const char *q, std::string *to) {
        if (underscores) return scan_digits(q, end, 10, to);
        while (q < end && is_digit(*q)) to->push_back(*q++);
        return q;
    };
    const char *start = p;
    std::string text;
    if (p < end && (*p == '+' || *p == '-')) text.push_back(*p++);
    std::string mantissa;
    p = digits(p, &mantissa);
    bool integral = !mantissa.empty();
    text += mantissa;
    if (p + 1 < end && *p == '.' && is_digit(p[1])) {
        std::string fraction;
        p = digits(p + 1, &fraction);
        text += "." + fraction;
    }
    else if (!integral) {
        return start;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char *q = p + 1;
        std::string exp = "e";
        if (q < end && (*q == '+' || *q == '-')) exp.push_back(*q++);
        std::string exp_digits;
        const char *after = digits(q, &exp_digits);
        if (!exp_digits.empty()) {
            text += exp + exp_digits;
            p = after;
        }
    }
    *out += text;
    return p;
}

// Floats from Float() (badcheck) and String#to_f texts.
double text_to_dbl(const char *start, const char *end, bool badcheck) {
    const char *p = skip_space(start, end);
    std::string text;
    const char *q;
    bool hex = badcheck && end - p > 2 && p[0] == '0' && (p[1] | 0x20) == 'x';
    if (hex) {
        // Only Float() reads hexadecimal; the library scanner does it.
        text.assign(p, (size_t)(end - p));
        char *stop;
        std::strtod(text.c_str(), &stop);
        q = p + (stop - text.c_str());
        text.resize((size_t)(q - p));
    }
    else {
        q = scan_decimal(p, end, true, &text);
    }
    if (badcheck) {
        // A bare trailing point ("1.") is no Float() text.
        if (q == p || skip_space(q, end) != end) invalid_number_text("Float()", start, end - start);
    }
    if (q == p) return 0.0;
    errno = 0;
    double d = std::strtod(text.c_str(), nullptr);
    if (errno == ERANGE && std::abs(d) > 1.0) {
        kx_warning("Float %.*s out of range", (int)(q - p), p);
        errno = 0;
    }
    return d;
}

VALUE checked_string(VALUE str, bool badcheck, const char *what) {
    StringValue(str);
    if (badcheck && std::memchr(KSTRING_PTR(str), '\0', (size_t)KSTRING_LEN(str)))
        kx_raise(kx_eArgError, "%s", what);
    return str;
}

}  // namespace

void invalid_number_text(const char *what, const char *ptr, long len) {
    VALUE text = kx_inspect(kx_str_new(ptr, len));
    kx_raise(kx_eArgError, "invalid value for %s: %.*s", what, (int)KSTRING_LEN(text),
             KSTRING_PTR(text));
}

}  // namespace kx

using namespace kx;

extern "C" {

VALUE kx_cstr_to_inum(const char *str, int base, int badcheck) {
    if (!str) str = "";
    return text_to_inum(str, str + std::strlen(str), base, badcheck);
}

VALUE kx_cstr2inum(const char *str, int base) { return kx_cstr_to_inum(str, base, base == 0); }

VALUE kx_str_to_inum(VALUE str, int base, int badcheck) {
    str = checked_string(str, badcheck, "string contains null byte");
    const char *p = KSTRING_PTR(str);
    // Without the check the text ends at a NUL, as it would in C.
    long len = badcheck ? KSTRING_LEN(str) : (long)strnlen(p, (size_t)KSTRING_LEN(str));
    return text_to_inum(p, p + len, base, badcheck);
}

VALUE kx_str2inum(VALUE str, int base) { return kx_str_to_inum(str, base, base == 0); }

double kx_cstr_to_dbl(const char *str, int badcheck) {
    if (!str) str = "";
    return text_to_dbl(str, str + std::strlen(str), badcheck);
}

double kx_str_to_dbl(VALUE str, int badcheck) {
    str = checked_string(str, badcheck, "string for Float contains null byte");
    const char *p = KSTRING_PTR(str);
    long len = badcheck ? KSTRING_LEN(str) : (long)strnlen(p, (size_t)KSTRING_LEN(str));
    return text_to_dbl(p, p + len, badcheck);
}

double kestrin_strtod(const char *str, char **endptr) {
    const char *end = str + std::strlen(str);
    const char *p = skip_space(str, end);
    std::string text;
    const char *q = scan_decimal(p, end, false, &text);
    if (endptr) *endptr = const_cast<char *>(q == p ? str : q);
    if (q == p) return 0.0;
    errno = 0;
    return std::strtod(text.c_str(), nullptr);  // sets ERANGE itself
}

unsigned long kestrin_strtoul(const char *str, char **endptr, int base) {
    const char *p = str;
    while (is_space(*p)) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] | 0x20) == 'x' && digit_value(p[2]) < 16) {
        base = 16;
        p += 2;
    }
    else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    const char *digits = p;
    unsigned long acc = 0;
    bool overflow = false;
    for (; digit_value(*p) < base; p++) {
        if (__builtin_mul_overflow(acc, (unsigned long)base, &acc) ||
            __builtin_add_overflow(acc, (unsigned long)digit_value(*p), &acc))
            overflow = true;
    }
    if (endptr) *endptr = const_cast<char *>(p == digits ? str : p);
    if (overflow) {
        errno = ERANGE;
        return ULONG_MAX;
    }
    return negative ? 0UL - acc : acc;
}

unsigned long kestrin_scan_oct(const char *start, size_t len, size_t *retlen) {
    unsigned long value = 0;
    size_t i = 0;
    for (; i < len && start[i] >= '0' && start[i] <= '7'; i++) value = (value << 3) | (unsigned long)(start[i] - '0');
    *retlen = i;
    return value;
}

unsigned long kestrin_scan_hex(const char *start, size_t len, size_t *retlen) {
    unsigned long value = 0;
    size_t i = 0;
    for (; i < len && digit_value(start[i]) < 16; i++) value = (value << 4) | (unsigned long)digit_value(start[i]);
    *retlen = i;
    return value;
}

}  // extern "C"
