// Kernel#format, Kernel#sprintf and String#%: the script-level format
// language over interpreter values, Integers of any size included.
#include <charconv>
#include <cmath>
#include <cstring>

#include "string/string_internal.h"

namespace {

using kx::Directive;

// The message goes through "%s", so a percent sign inside it is never taken for a directive.
[[noreturn]] void format_error(const char *msg) { kx_raise(kx_eArgError, "%s", msg); }

// Hands out the arguments: in order, by position ("%2$s") or by name
// ("%<x>s", "%{x}"), which do not mix.
class Args {
  public:
    Args(int argc, const VALUE *argv) : argc_(argc), argv_(argv) {}
    // next_ is both the count of arguments taken in order and the index of the next one. A "*"
    // draws from here too, ahead of the value it applies to: "%*d" with 5 and 42 takes 5 as the
    // width, then 42 as the value.
    VALUE next() {
        if (numbered_) kx_raise(kx_eArgError, "unnumbered(%d) mixed with numbered", next_ + 1);
        if (named_) kx_raise(kx_eArgError, "unnumbered(%d) mixed with named", next_ + 1);
        if (next_ >= argc_) format_error("too few arguments");
        return argv_[next_++];
    }
    // Leaves next_ alone, so a position may be read more than once, as in "%1$s %1$s". Positions
    // count from 1.
    VALUE at(int pos) {
        if (next_ > 0) kx_raise(kx_eArgError, "numbered(%d) after unnumbered(%d)", pos, next_);
        if (named_) kx_raise(kx_eArgError, "numbered(%d) after named", pos);
        if (pos < 1) kx_raise(kx_eArgError, "invalid index - %d$", pos);
        if (pos > argc_) format_error("too few arguments");
        numbered_ = true;
        return argv_[pos - 1];
    }
    // Looks the name up in the sole argument, which must be or convert to a Hash; with two
    // arguments it fails even if the first is one.
    VALUE named(std::string_view name) {
        if (next_ > 0) kx_raise(kx_eArgError, "named<%.*s> after unnumbered(%d)", (int)name.size(), name.data(), next_);
        if (numbered_) kx_raise(kx_eArgError, "named<%.*s> after numbered", (int)name.size(), name.data());
        VALUE hash = argc_ == 1 ? kx_check_hash_type(argv_[0]) : Qnil;
        if (NIL_P(hash)) format_error("one hash required");
        named_ = true;
        VALUE key = ID2SYM(kx_intern2(name.data(), (long)name.size()));
        // Qundef stands for a missing key, so a key that is there with the value nil is formatted
        // and does not raise.
        VALUE val = kx_hash_lookup2(hash, key, Qundef);
        if (val == Qundef) kx_raise(kx_eKeyError, "key<%.*s> not found", (int)name.size(), name.data());
        return val;
    }

  private:
    int argc_;
    const VALUE *argv_;
    int next_ = 0;
    bool numbered_ = false, named_ = false;
};

// The result under construction, with the encoding its parts agree on and
// the tainted and untrusted marks they pass on.
struct Output {
    std::string text;
    int encidx;
    VALUE marks;
    void infect(VALUE part) {
        if (!SPECIAL_CONST_P(part)) marks |= KBASIC(part)->flags & (KX_FLAG_TAINTED | KX_FLAG_UNTRUSTED);
    }
    // Must run before str's bytes are appended, as it weighs str against the text so far.
    // ASCII-only parts change nothing. While the text is still ASCII only, it takes over str's
    // encoding: a US-ASCII format given a UTF-8 "é" yields a UTF-8 result.
    void adopt(VALUE str) {
        int idx = kx::str_encidx(str);
        if (idx == encidx || kx::ascii_only(kx::str_view(str))) return;
        if (kx::ascii_only(text) && kx::encoding_of_index(encidx)->min_enc_len == 1) {
            encidx = idx;
            return;
        }
        // Neither side gives way here, so a String of the text so far is built for kx_enc_check to
        // settle the pair.
        VALUE sofar = kx::str_alloc_with(kx_cString, text.data(), (long)text.size(), encidx);
        encidx = kx_enc_to_index(kx_enc_check(sofar, str));
    }
};

VALUE to_integer(VALUE v) {
    if (FIXNUM_P(v) || KX_TYPE_P(v, T_BIGNUM)) return v;
    return kx_Integer(v);
}

// The digits of num in base, '-' first when negative; a Fixnum's are
// written straight, without a String between.
std::string integer_digits(VALUE num, int base) {
    if (!FIXNUM_P(num)) return kx::to_std(kx_integer_to_s(num, base));
    // Base 2 needs the most room: a sign and at most 64 digits, which fit in 72 bytes.
    char buf[72];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, FIX2LONG(num), base).ptr);
}

void format_integer(Output &out, const Directive &dir, char conv, VALUE arg) {
    VALUE num = to_integer(arg);
    int base = 10;
    const char *prefix = "";
    switch (conv) {
    case 'x': base = 16, prefix = "0x"; break;
    case 'X': base = 16, prefix = "0X"; break;
    case 'o': base = 8; break;
    case 'b': base = 2, prefix = "0b"; break;
    case 'B': base = 2, prefix = "0B"; break;
    default: break;
    }
    std::string digits = integer_digits(num, base);
    bool negative = digits[0] == '-';
    if (negative) digits.erase(0, 1);
    bool zero = digits == "0";
    if (conv == 'X')
        for (char &c : digits) c = (char)kx_toupper((unsigned char)c);
    // Without a sign flag a negative number in radix 2, 8 or 16 shows as
    // its infinite two's complement: base**(n+1) + num has n+1 digits and
    // starts with the top digit, which repeats leftwards for ever.
    bool complement = negative && base != 10 && !dir.plus && !dir.space;
    char top = "0123456789abcdef"[base - 1];
    if (conv == 'X') top = (char)kx_toupper(top);
    if (complement) {
        // For -16 in base 16 the digits are "10", so power is 16**3 = 4096 and the sum 4080,
        // "ff0". The arithmetic goes through method calls because the power may outgrow a Fixnum.
        VALUE power = kx_funcall(INT2FIX(base), kx_intern("**"), 1, LONG2FIX((long)digits.size() + 1));
        digits = kx::to_std(kx_integer_to_s(kx_funcall(power, kx_intern("+"), 1, num), base));
        if (conv == 'X')
            for (char &c : digits) c = (char)kx_toupper((unsigned char)c);
        // Keeps exactly one leading top digit: "ff0" becomes "f0". When every digit is the top
        // one, as in "ff" for -1, a single one stays.
        size_t keep = digits.find_first_not_of(top);
        digits.erase(0, keep == std::string::npos ? digits.size() - 1 : keep - 1);
    }
    std::string_view sign = negative && !complement ? "-" : negative ? "" : dir.plus ? "+" : dir.space ? " " : "";
    std::string_view pre = dir.sharp && !zero ? prefix : "";
    // The octal mark is a digit and not a prefix, so it goes into digits, unless they start with 0
    // already, as zero does.
    if (dir.sharp && conv == 'o' && !complement && digits[0] != '0') digits.insert(digits.begin(), '0');
    kx::append_integer(out.text, dir, sign, pre, complement, digits, complement ? top : '0');
}

void format_float(Output &out, Directive dir, char conv, VALUE arg) {
    double d = KFLOAT_VALUE(kx_Float(arg));
    if (std::isfinite(d)) return kx::append_double(out.text, dir, conv, d);
    // A NaN's sign bit is ignored, so it never shows a minus, though the plus and space flags
    // still apply.
    std::string text = std::signbit(d) && !std::isnan(d) ? "-" : dir.plus ? "+" : dir.space ? " " : "";
    text += std::isnan(d) ? "NaN" : "Inf";
    kx::append_padded(out.text, text, (long)text.size(), dir);
}

// %s, %p and %c: text measured in characters.
void format_text(Output &out, const Directive &dir, VALUE str, bool cut) {
    kx_encoding *enc = kx::str_encoding(str);
    const char *p = KSTRING_PTR(str), *e = KSTRING_END(str);
    long n = kx::char_count(p, e, enc);
    long bytes = KSTRING_LEN(str);
    // Precision counts characters while the text is cut in bytes: "%.2s" of the UTF-8 "héllo" ends
    // with n = 2 and bytes = 3. Padding then works from n.
    if (cut && dir.prec >= 0 && dir.prec < n) {
        bytes = kx::char_offset(p, e, dir.prec, enc);
        n = dir.prec;
    }
    out.adopt(str);
    kx::append_padded(out.text, std::string_view(p, (size_t)bytes), n, dir);
    out.infect(str);
}

// A String gives its first character; anything else is a code point, appended to an empty String
// in the encoding the result has at this moment.
VALUE char_string(Output &out, VALUE arg) {
    VALUE s = kx_check_string_type(arg);
    if (!NIL_P(s)) return kx_str_substr(s, 0, 1);
    VALUE str = kx::str_alloc_with(kx_cString, nullptr, 0, out.encidx);
    return kx_str_concat(str, to_integer(arg));
}

struct Parser {
    const char *p, *e;
    // Returns 0 without moving when no digit is there, so "%.f" means precision 0.
    int number() {
        int n = 0;
        for (; p < e && *p >= '0' && *p <= '9'; ++p) {
            // Tested before the multiplication, so n * 10 + 9 cannot pass the int range. The
            // largest number accepted is 2147483639.
            if (n > (0x7fffffff - 9) / 10) format_error("width too big");
            n = n * 10 + (*p - '0');
        }
        return n;
    }
};

// Digits after "*" are a position only if "$" follows; otherwise the parser steps back to them and
// the next argument in order is used.
int star_value(Args &args, Parser &ps) {
    const char *save = ps.p;
    int pos = ps.number();
    if (ps.p < ps.e && *ps.p == '$') {
        ++ps.p;
        return NUM2INT(args.at(pos));
    }
    ps.p = save;
    return NUM2INT(args.next());
}

}  // namespace

extern "C" {

VALUE kx_str_format(int argc, const VALUE *argv, VALUE fmt) {
    StringValue(fmt);
    Output out{std::string(), kx::str_encidx(fmt), 0};
    out.infect(fmt);
    // A copy, since converting an argument can run script code that changes fmt, while the parser
    // holds pointers into these bytes.
    std::string src(kx::str_view(fmt));
    Args args(argc, argv);
    Parser ps{src.data(), src.data() + src.size()};
    while (ps.p < ps.e) {
        const char *pct = static_cast<const char *>(memchr(ps.p, '%', (size_t)(ps.e - ps.p)));
        if (!pct) {
            out.text.append(ps.p, (size_t)(ps.e - ps.p));
            break;
        }
        out.text.append(ps.p, (size_t)(pct - ps.p));
        ps.p = pct + 1;
        Directive dir;
        VALUE arg = Qundef;
        // Each turn reads one element of the directive: a flag, width, precision, name or
        // conversion. A break ends the directive and goes back to copying plain text.
        for (;;) {
            if (ps.p >= ps.e) format_error("incomplete format specifier");
            char c = *ps.p;
            if (c == ' ' || c == '#' || c == '+' || c == '-' || c == '0') {
                if (dir.width >= 0) format_error("flag after width");
                if (dir.prec >= 0) format_error("flag after precision");
                bool &flag = c == ' ' ? dir.space : c == '#' ? dir.sharp : c == '+' ? dir.plus : c == '-' ? dir.minus : dir.zero;
                flag = true;
                ++ps.p;
            } else if (c >= '1' && c <= '9') {
                // A leading 0 was taken as a flag above, so "05" is the zero flag and width 5,
                // while "10" is read whole.
                int n = ps.number();
                if (ps.p < ps.e && *ps.p == '$') {
                    if (arg != Qundef) kx_raise(kx_eArgError, "value given twice - %d$", n);
                    arg = args.at(n);
                    ++ps.p;
                } else {
                    if (dir.width >= 0) format_error("width given twice");
                    dir.width = n;
                }
            } else if (c == '<' || c == '{') {
                const char *close = static_cast<const char *>(memchr(ps.p, c == '<' ? '>' : '}', (size_t)(ps.e - ps.p)));
                if (!close) format_error("malformed name - unmatched parenthesis");
                VALUE val = args.named(std::string_view(ps.p + 1, (size_t)(close - ps.p - 1)));
                ps.p = close + 1;
                // "%<x>" only picks the value, and a conversion letter must still follow; "%{x}"
                // writes it at once, with the width and precision read so far.
                if (c == '<') {
                    arg = val;
                    continue;
                }
                format_text(out, dir, kx_obj_as_string(val), true);
                break;
            } else if (c == '*') {
                if (dir.width >= 0) format_error("width given twice");
                ++ps.p;
                int w = star_value(args, ps);
                if (w < 0) {
                    dir.minus = true;
                    // A negative width means left-justified, as in C. The smallest int has no
                    // positive counterpart, so it becomes the largest int.
                    w = w == -2147483647 - 1 ? 2147483647 : -w;
                }
                dir.width = w;
            } else if (c == '.') {
                if (dir.prec >= 0) format_error("precision given twice");
                ++ps.p;
                if (ps.p < ps.e && *ps.p == '*') {
                    ++ps.p;
                    int prec = star_value(args, ps);
                    // A negative precision counts as none given.
                    dir.prec = prec < 0 ? -1 : prec;
                } else {
                    dir.prec = ps.number();
                }
            } else {
                ++ps.p;
                if (c == '%') {
                    out.text += '%';
                    break;
                }
                // NUL must be caught here: strchr below would match it against the end of its
                // list.
                if (c == '\n' || c == '\0') {  // a lone % before a line end stays
                    out.text += '%';
                    out.text += c;
                    break;
                }
                if (!strchr("diuxXobBfFeEgGaAspc", c))
                    kx_raise(kx_eArgError, "malformed format string - %%%c", c);
                // Fetched only now, so "%%" uses up no argument and a "*" has had its turn first.
                if (arg == Qundef) arg = args.next();
                if (strchr("diuxXobB", c)) format_integer(out, dir, c, arg);
                else if (strchr("fFeEgGaA", c)) format_float(out, dir, c, arg);
                else if (c == 's') format_text(out, dir, kx_obj_as_string(arg), true);
                else if (c == 'p') format_text(out, dir, kx_inspect(arg), true);
                else format_text(out, dir, char_string(out, arg), false);
                break;
            }
        }
    }
    VALUE res = kx::str_alloc_with(kx_cString, out.text.data(), (long)out.text.size(), out.encidx);
    KBASIC(res)->flags |= out.marks;
    return res;
}

// argv[0] is the format itself, so the arguments proper start one further on.
VALUE kx_f_sprintf(int argc, const VALUE *argv) {
    if (argc < 1) kx_raise(kx_eArgError, "too few arguments");
    return kx_str_format(argc - 1, argv + 1, argv[0]);
}

}  // extern "C"

namespace {
VALUE f_sprintf(int argc, const VALUE *argv, VALUE) { return kx_f_sprintf(argc, argv); }
}  // namespace

namespace kx {
// Kernel#format and #sprintf, defined with the String class.
void define_format_functions() {
    kx_define_global_function("format", KX_METHOD_FUNC(f_sprintf), -1);
    kx_define_global_function("sprintf", KX_METHOD_FUNC(f_sprintf), -1);
}
}  // namespace kx
