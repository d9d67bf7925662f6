// The strftime engine: flags, widths, E and O modifiers, colon forms of the
// offset, years of any size and second fractions of any number of digits.
// Output is tracked as an offset into the caller's buffer and every piece's
// room is checked before it is computed, so nothing is formed past the end.
#include "strftime.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace calendrum {

namespace {

const char *const day_names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char *const month_names[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

void upcase(char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (kx_islower((unsigned char)s[i])) s[i] = (char)kx_toupper((unsigned char)s[i]);
}

void downcase(char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (kx_isupper((unsigned char)s[i])) s[i] = (char)kx_tolower((unsigned char)s[i]);
}

// The flags and width read between "%" and the conversion letter. A width of -1 means none was
// given, and the parser uses that to tell whether flags may still follow.
struct Directive {
    int width = -1;
    char padding = 0;  // '0', '_' or none
    bool left = false;
    bool change_case = false;
    bool upper = false;
    bool lower = false;
};

// Holds the state of one expansion. Each piece is written at s_ + pos_ and pos_ moves only over
// bytes that are to be kept. Composites start a second Expander, through date_strftime, on the
// rest of the same buffer.
class Expander {
public:
    Expander(char *s, size_t maxsize, const tmx *t) : s_(s), size_(maxsize), t_(t) {}

    size_t run(const char *format);

private:
    char *s_;
    size_t size_;
    size_t pos_ = 0;
    const tmx *t_;

    void *dat() const { return t_->dat; }

    // Returns false so that a caller can set errno and give up in one statement; run then turns
    // the false into a length of 0.
    bool fail() {
        errno = ERANGE;
        return false;
    }
    // Room for n more bytes, one spare beside the NUL.
    bool need(size_t n) {
        // The first test keeps the subtraction from wrapping round. With size_ 100 and pos_ 0, 98
        // bytes are accepted and 99 refused.
        if (pos_ >= size_ || n >= size_ - pos_ - 1) return fail();
        return true;
    }
    bool put_bytes(const char *p, size_t n) {
        if (!need(n)) return false;
        std::memcpy(s_ + pos_, p, n);
        pos_ += n;
        return true;
    }

    bool directive(const char *&f);
    bool number(const Directive &d, long value, int def_width, char def_pad);
    bool integer(const Directive &d, VALUE value, int def_width, char def_pad);
    bool text(const Directive &d, const char *p, size_t n);
    bool character(const Directive &d, char c);
    bool composite(const Directive &d, const char *format);
    bool fraction(const Directive &d, int def_digits);
    bool offset(const Directive &d, int colons);
    bool formatted(VALUE width, VALUE value, const char *fmt);
};

// An explicit flag beats the default of the conversion: "%_d" pads the day with blanks, "%0e" pads
// it with zeros.
bool zero_padded(const Directive &d, char def_pad) { return d.padding == '0' || (d.padding == 0 && def_pad == '0'); }

// The byte that pads text, composites and single characters: "_" asks for
// blanks, so only "0" changes it.
char pad_byte(const Directive &d) { return d.padding == '0' ? '0' : ' '; }

// The "-" flag gives a minimum width of 1, which switches padding off. A width of 0, as in "%0d",
// counts as not given.
int field_width(const Directive &d, int def_width) {
    if (d.left) return 1;
    return d.width > 0 ? d.width : def_width;
}

bool Expander::number(const Directive &d, long value, int def_width, char def_pad) {
    int w = field_width(d, def_width);
    // This check covers the padding only. A value with more digits than w is caught by the second
    // check, after formatting.
    if (!need((size_t)w)) return false;
    size_t room = size_ - pos_;
    int n = kestrin_snprintf(s_ + pos_, room, zero_padded(d, def_pad) ? "%0*ld" : "%*ld", w, value);
    // snprintf returns the length it wanted to write, so a result of room or more means the text
    // was cut. pos_ stays put and the partial text is not counted.
    if (n < 0 || (size_t)n >= room) return fail();
    pos_ += (size_t)n;
    return true;
}

// The host's formatter for values beyond a machine word.
bool Expander::formatted(VALUE width, VALUE value, const char *fmt) {
    // The "*" in the format takes the width first, then the value.
    VALUE args[2] = {width, value};
    VALUE str = kx_str_format(2, args, kx_str_new_cstr(fmt));
    return put_bytes(KSTRING_PTR(str), (size_t)KSTRING_LEN(str));
}

bool Expander::integer(const Directive &d, VALUE value, int def_width, char def_pad) {
    if (FIXNUM_P(value)) return number(d, FIX2LONG(value), def_width, def_pad);
    int w = field_width(d, def_width);
    // Refuses a width that can't fit before the host builds a string of that size.
    if (!need((size_t)w)) return false;
    return formatted(INT2FIX(w), value, zero_padded(d, def_pad) ? "%0*d" : "%*d");
}

bool Expander::text(const Directive &d, const char *p, size_t n) {
    // Empty text is not padded even when a width was given, so a missing zone adds nothing to the
    // output.
    if (n == 0) return true;
    size_t start = pos_;
    if (!d.left && d.width > 0 && (size_t)d.width > n) {
        if (!need((size_t)d.width)) return false;
        std::memset(s_ + pos_, pad_byte(d), (size_t)d.width - n);
        pos_ += (size_t)d.width - n;
    } else if (!need(n)) {
        return false;
    }
    std::memcpy(s_ + pos_, p, n);
    pos_ += n;
    // Upper and lower case together cancel out: "%^#p" sets both and leaves "AM" as it is.
    if (d.lower && !d.upper) downcase(s_ + start, pos_ - start);
    if (d.upper && !d.lower) upcase(s_ + start, pos_ - start);
    return true;
}

bool Expander::character(const Directive &d, char c) {
    // The character itself fills the last column, so "%3n" writes two blanks and then the newline.
    if (!d.left && d.width > 1) {
        if (!need((size_t)d.width)) return false;
        std::memset(s_ + pos_, pad_byte(d), (size_t)d.width - 1);
        pos_ += (size_t)d.width - 1;
    } else if (!need(1)) {
        return false;
    }
    s_[pos_++] = c;
    return true;
}

bool Expander::composite(const Directive &d, const char *format) {
    if (pos_ >= size_) return fail();
    // The inner expansion has its own terminating NUL, which the next piece or the final NUL of
    // the outer run overwrites. Its errno stays set for the caller when it fails.
    size_t n = date_strftime(s_ + pos_, size_ - pos_, format, t_);
    if (n == 0) return false;
    if (d.upper) upcase(s_ + pos_, n);
    // The length is known only after expansion, so padding is put in afterwards by moving the text
    // right. "%10R" gives five characters, which move by five. The areas may overlap, hence
    // memmove.
    if (!d.left && d.width > 0 && (size_t)d.width > n) {
        if (!need((size_t)d.width)) return false;
        size_t gap = (size_t)d.width - n;
        std::memmove(s_ + pos_ + gap, s_ + pos_, n);
        std::memset(s_ + pos_, pad_byte(d), gap);
        n = (size_t)d.width;
    }
    pos_ += n;
    return true;
}

// Truncated, never rounded: the fraction times 10 to the digits, floored.
bool Expander::fraction(const Directive &d, int def_digits) {
    // For fractions the width is the number of digits, not a column width: "%6N" writes six digits
    // and "%L" writes three.
    int k = d.width > 0 ? d.width : def_digits;
    if (!need((size_t)k)) return false;
    VALUE v = t_->funcs->sec_fraction(dat());
    int rest = k;
    // The power of ten is applied in steps of at most nine digits, so that each factor stays
    // small. Twelve digits multiply by 1000000000 and then by 1000.
    for (; rest >= 9; rest -= 9) v = kx_funcall(v, kx_intern("*"), 1, INT2FIX(1000000000));
    if (rest > 1) {
        long p = 1;
        for (int i = 0; i < rest; i++) p *= 10;
        v = kx_funcall(v, kx_intern("*"), 1, LONG2FIX(p));
    } else if (rest == 1) {
        v = kx_funcall(v, kx_intern("*"), 1, INT2FIX(10));
    }
    v = kx_funcall(v, kx_intern("div"), 1, INT2FIX(1));
    Directive plain;
    // A fresh directive restores the leading zeros whatever flags were given. One twentieth of a
    // second at three digits is 50 and must print as "050".
    plain.width = k;
    plain.padding = '0';
    return integer(plain, v, k, '0');
}

bool Expander::offset(const Directive &d, int colons) {
    int off = t_->funcs->offset(dat());
    long a = off < 0 ? -(long)off : off;
    // hl is the number of digits the hours really have, and hw the fewest to write: two, or one
    // when "-" was given and a single digit is enough.
    int hl = a / 3600 < 10 ? 1 : 2;
    int hw = d.left && hl == 1 ? 1 : 2;
    // base counts the characters beside the hours: the sign and "mm" make 3, a colon makes 4, and
    // ":mm:ss" makes 7. With three colons it depends on which parts of the offset are not zero.
    int base, needed;
    switch (colons) {
    case 0: base = needed = 3; break;
    case 1: base = needed = 4; break;
    case 2: base = needed = 7; break;
    default:
        if (a % 3600 == 0) base = 1, needed = 3;
        else if (a % 60 == 0) base = needed = 4;
        else base = needed = 7;
        break;
    }
    // The hours absorb the extra width. For nine hours east, "%10z" has base 3 and therefore seven
    // hour digits, giving "+000000900".
    int hour_width = d.width <= 0 || d.width <= base + hw ? hw : d.width - base;
    if (!need((size_t)hour_width + (size_t)needed)) return false;
    // With "_" the blanks go before the sign and the hours shrink to their own digits, so "%_10z"
    // writes six blanks and then "+900".
    if (d.padding == '_' && hour_width > hl) {
        std::memset(s_ + pos_, ' ', (size_t)(hour_width - hl));
        pos_ += (size_t)(hour_width - hl);
        hour_width = hl;
    }
    // The room for all of it was checked above; the hours may be wide.
    pos_ += (size_t)kestrin_snprintf(s_ + pos_, size_ - pos_, "%c%.*ld", off < 0 ? '-' : '+', hour_width, a / 3600);
    // Three colons ask for the shortest form: a whole hour stops here as "+09", 19800 seconds give
    // "+05:30", and seconds appear only when they are not zero.
    if (colons == 3 && a % 3600 == 0) return true;
    if (colons) s_[pos_++] = ':';
    pos_ += (size_t)kestrin_snprintf(s_ + pos_, size_ - pos_, "%02d", (int)(a % 3600 / 60));
    if (colons == 2 || (colons == 3 && a % 60 != 0))
        pos_ += (size_t)kestrin_snprintf(s_ + pos_, size_ - pos_, ":%02d", (int)(a % 60));
    return true;
}

int floor_mod100(VALUE y) {
    if (FIXNUM_P(y)) {
        // The remainder takes the sign of the year, so year -1 gives -1 and is moved up to 99.
        long r = FIX2LONG(y) % 100;
        return (int)(r < 0 ? r + 100 : r);
    }
    return (int)NUM2LONG(kx_funcall(y, kx_intern("%"), 1, INT2FIX(100)));
}

bool negative_integer(VALUE v) {
    return FIXNUM_P(v) ? FIX2LONG(v) < 0 : KTEST(kx_funcall(v, kx_intern("<"), 1, INT2FIX(0)));
}

// Hours 0 and 12 both read as 12, and 13 reads as 1.
int twelve_hour(int h) { return h == 0 ? 12 : h > 12 ? h - 12 : h; }

// An index out of range yields "?" rather than a read outside the table; the name conversions rely
// on its length of 1 to avoid cutting it to three letters.
const char *name_or_unknown(const char *const *names, int index, int count) {
    return index >= 0 && index < count ? names[index] : "?";
}

// One directive from the "%" at f; f is left on the last byte consumed.
bool Expander::directive(const char *&f) {
    const char *start = f;
    const tmx_funcs *fn = t_->funcs;
    Directive d;
    bool modifier = false;
    const char *p = f + 1;
    // Copies the sequence from the "%" through the byte at at, so that text without a meaning
    // appears as it was written.
    auto unrecognised = [&](const char *at) {
        f = at;
        return put_bytes(start, (size_t)(at - start + 1));
    };
    for (;; p++) {
        char c = *p;
        if (c == '\0') {
            // The format ended inside a directive. Only the "%" is written and f goes back to it,
            // so run copies the bytes after it as ordinary text: "%-5" comes out unchanged.
            f = start;
            return put_bytes(start, 1);
        }
        // Flags count only before a width or modifier. In "%5-d" the "-" comes too late, so "%5-"
        // is copied and the "d" follows as plain text.
        bool early = d.width < 0 && !modifier;
        switch (c) {
        case '-':
        case '#':
        case '^':
        case '_':
            if (!early) return unrecognised(p);
            if (c == '-') d.left = true;
            else if (c == '#') d.change_case = true;
            else if (c == '^') d.upper = true;
            else d.padding = '_';
            continue;
        case '0':
            if (!early) return unrecognised(p);
            // A leading zero is both a flag and the first digit of the width: "%010d" sets zero
            // padding and then reads the width as 10.
            d.padding = '0';
            [[fallthrough]];
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            if (d.width >= 0 || modifier) return unrecognised(p);
            long w = 0;
            // Once w passes INT_MAX / 10 another digit holds it at INT_MAX, so a long run of
            // digits can't grow it further.
            for (; *p >= '0' && *p <= '9'; p++) w = w > INT_MAX / 10 ? INT_MAX : w * 10 + (*p - '0');
            d.width = (int)(w > INT_MAX ? INT_MAX : w);
            // The step back leaves p on the last digit, because the outer loop moves on by one.
            p--;
            continue;
        }
        case 'E':
            // strchr also finds the terminating NUL, so the end of the format needs its own test;
            // the copy then stops at p instead of running past the end. An accepted modifier does
            // not change the result.
            if (modifier || !std::strchr("cCxXyY", p[1]) || p[1] == '\0') return unrecognised(p[1] ? p + 1 : p);
            modifier = true;
            continue;
        case 'O':
            if (modifier || !std::strchr("deHkIlmMSuUVwWy", p[1]) || p[1] == '\0')
                return unrecognised(p[1] ? p + 1 : p);
            modifier = true;
            continue;
        case ':': {
            if (modifier) return unrecognised(p);
            const char *q = p;
            while (*q == ':') q++;
            // Up to three colons directly before "z" select a form of the offset. With four, the
            // "%" and the colons are copied and the "z" follows as ordinary text.
            int colons = (int)(q - p);
            if (*q != 'z') return unrecognised(p);
            if (colons > 3) return unrecognised(q - 1);
            f = q;
            return offset(d, colons);
        }
        default:
            break;
        }
        // From here the directive is complete, and run goes on after this letter.
        f = p;
        switch (c) {
        case 'Y': {
            VALUE y = fn->year(dat());
            // The sign takes a column of its own, so year -1 prints as "-0001" and year 1 as
            // "0001".
            return integer(d, y, negative_integer(y) ? 5 : 4, '0');
        }
        case 'G': {
            VALUE y = fn->cwyear(dat());
            return integer(d, y, negative_integer(y) ? 5 : 4, '0');
        }
        case 'C': return integer(d, kx_funcall(fn->year(dat()), kx_intern("div"), 1, INT2FIX(100)), 2, '0');
        case 'y': return number(d, floor_mod100(fn->year(dat())), 2, '0');
        case 'g': return number(d, floor_mod100(fn->cwyear(dat())), 2, '0');
        case 'm': return number(d, fn->mon(dat()), 2, '0');
        case 'd': return number(d, fn->mday(dat()), 2, '0');
        case 'e': return number(d, fn->mday(dat()), 2, ' ');
        case 'j': return number(d, fn->yday(dat()), 3, '0');
        case 'H': return number(d, fn->hour(dat()), 2, '0');
        case 'k': return number(d, fn->hour(dat()), 2, ' ');
        case 'I': return number(d, twelve_hour(fn->hour(dat())), 2, '0');
        case 'l': return number(d, twelve_hour(fn->hour(dat())), 2, ' ');
        case 'M': return number(d, fn->min(dat()), 2, '0');
        case 'S': return number(d, fn->sec(dat()), 2, '0');
        case 'L': return fraction(d, 3);
        case 'N': return fraction(d, 9);
        case 's': return integer(d, fn->secs(dat()), 1, '0');
        case 'Q': return integer(d, fn->msecs(dat()), 1, '0');
        case 'U': return number(d, fn->wnum0(dat()), 2, '0');
        case 'W': return number(d, fn->wnum1(dat()), 2, '0');
        case 'V': return number(d, fn->cweek(dat()), 2, '0');
        case 'u': return number(d, fn->cwday(dat()), 1, '0');
        case 'w': return number(d, fn->wday(dat()), 1, '0');
        case 'A':
        case 'a':
        case 'B':
        case 'b':
        case 'h': {
            // "#" means upper case for names, but lower case for "%p" and "%Z", whose text is
            // normally in capitals.
            if (d.change_case) d.upper = true, d.lower = false;
            const char *name = c == 'A' || c == 'a' ? name_or_unknown(day_names, fn->wday(dat()), 7)
                                                    : name_or_unknown(month_names, fn->mon(dat()) - 1, 12);
            size_t n = std::strlen(name);
            // Short forms are the first three letters of the full name; "?" is written whole.
            return text(d, name, c == 'A' || c == 'B' || n == 1 ? n : 3);
        }
        case 'p':
        case 'P': {
            if (c == 'p' && d.change_case) d.lower = true;
            // "%P" is lower case by default, and either "#" or "^" leaves it in capitals.
            if (c == 'P' && !d.change_case && !d.upper) d.lower = true;
            return text(d, fn->hour(dat()) < 12 ? "AM" : "PM", 2);
        }
        case 'Z': {
            if (d.change_case) d.lower = true;
            const char *zone = fn->zone(dat());
            return text(d, zone ? zone : "", zone ? std::strlen(zone) : 0);
        }
        case 'z': return offset(d, 0);
        case 'c': return composite(d, "%a %b %e %H:%M:%S %Y");
        case 'D':
        case 'x': return composite(d, "%m/%d/%y");
        case 'F': return composite(d, "%Y-%m-%d");
        case 'R': return composite(d, "%H:%M");
        case 'r': return composite(d, "%I:%M:%S %p");
        case 'T':
        case 'X': return composite(d, "%H:%M:%S");
        case 'v': return composite(d, "%e-%b-%Y");
        case '+': return composite(d, "%a %b %e %H:%M:%S %Z %Y");
        case 'n': return character(d, '\n');
        case 't': return character(d, '\t');
        case '%': return character(d, '%');
        default: return unrecognised(p);
        }
    }
}

size_t Expander::run(const char *format) {
    // Without a "%" the output is as long as the format, so a lack of room is known before
    // anything is written. As in need, one spare byte is kept beside the NUL.
    if (!std::strchr(format, '%') && std::strlen(format) + 1 >= size_) {
        errno = ERANGE;
        return 0;
    }
    const char *f = format;
    // Stops while there is still a place for the NUL. size_ is at least 1 here because
    // date_strftime turns away a size of 0.
    for (; *f && pos_ < size_ - 1; f++) {
        if (*f != '%') {
            s_[pos_++] = *f;
        } else if (!directive(f)) {
            return 0;
        }
    }
    if (pos_ >= size_) {
        errno = ERANGE;
        return 0;
    }
    // Format text is left over, so the buffer filled up on ordinary bytes; the 0 is returned
    // without setting errno.
    if (*f) return 0;
    s_[pos_] = '\0';
    return pos_;
}

}  // namespace

size_t date_strftime_alloc(char **buf, const char *format, const struct tmx *tmx) {
    **buf = '\0';
    size_t flen = std::strlen(format);
    if (flen == 0) return 0;
    errno = 0;
    size_t len = date_strftime(*buf, STRFTIME_FIRST_BUFFER, format, tmx);
    // A length of 0 is ambiguous. An empty expansion, such as "%Z" with a null zone, leaves a NUL
    // first byte and a clear errno. A buffer filled by ordinary bytes also leaves errno clear, but
    // its first byte is then the output's, so a larger block is tried.
    if (len != 0 || (**buf == '\0' && errno != ERANGE)) return len;
    for (size_t size = 1024;; size *= 2) {
        char *block = static_cast<char *>(kestrin_xmalloc(size));
        *block = '\0';
        errno = 0;
        len = date_strftime(block, size, format, tmx);
        if (len > 0) {
            *buf = block;
            return len;
        }
        // Saved before the block is freed, since freeing may change errno.
        int saved = errno ? errno : ERANGE;
        kestrin_xfree(block);
        // The limit is tested after the attempt. A format of 3 bytes tries 1024, 2048 and 4096
        // bytes and then raises the error.
        if (size >= 1024 * flen) {
            errno = saved;
            kx_sys_fail(format);
        }
    }
}

}  // namespace calendrum

extern "C" KX_EXPORT size_t date_strftime(char *s, size_t maxsize, const char *format, const struct tmx *tmx) {
    if (!s || !format || !tmx || maxsize == 0) return 0;
    return calendrum::Expander(s, maxsize, tmx).run(format);
}
