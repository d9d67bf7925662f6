// Array#pack and String#unpack: binary records described by a template of
// directives, each a letter with an optional count ("*": all that remain).
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "collections/collections_internal.h"

namespace kx {

namespace {

struct Directive {
    char type;
    long count;     // 1 when not given
    bool star;      // "*"
    bool explicit_; // a count or "*" was written
};

// Splits a template into directives; whitespace separates them.
template <class F> void each_directive(std::string_view tmpl, F &&fn) {
    size_t i = 0;
    while (i < tmpl.size()) {
        char t = tmpl[i++];
        if (kx_isspace((unsigned char)t)) continue;
        Directive d{t, 1, false, false};
        if (i < tmpl.size() && tmpl[i] == '*') {
            d.star = d.explicit_ = true;
            i++;
        }
        else if (i < tmpl.size() && kx_isdigit((unsigned char)tmpl[i])) {
            d.explicit_ = true;
            d.count = 0;
            while (i < tmpl.size() && kx_isdigit((unsigned char)tmpl[i])) {
                if (d.count > (LONG_MAX - 9) / 10) kx_raise(kx_eRangeError, "pack length too big");
                d.count = d.count * 10 + (tmpl[i++] - '0');
            }
        }
        fn(d);
    }
}

// The packed bytes, kept in a String from the start: a count that asks for
// more room than there is fails in the host's allocator, before a byte of
// it is written.
class PackOut {
  public:
    PackOut() : str_(kx_str_new(nullptr, 0)) {}
    void push_back(char c) { kx_str_cat(str_, &c, 1); }
    void append(std::string_view s) { kx_str_cat(str_, s.data(), (long)s.size()); }
    void append(const char *p, size_t n) { append(std::string_view(p, n)); }
    void append(size_t n, char c) {
        long at = KSTRING_LEN(str_);
        reserve(n);
        kx_str_resize(str_, at + (long)n);  // zero-filled
        if (c) std::memset(KSTRING_PTR(str_) + at, c, n);
    }
    // Room for n more bytes.  [raises: RangeError "pack length too big"; NoMemoryError]
    void reserve(size_t n) {
        if (n > (size_t)(LONG_MAX - KSTRING_LEN(str_))) kx_raise(kx_eRangeError, "pack length too big");
        kx_str_modify_expand(str_, (long)n);
    }
    VALUE str() const { return str_; }

  private:
    VALUE str_;
};

enum class Order { Native, Big, Little };

struct IntLayout {
    char type;
    int size;
    bool is_signed;
    Order order;
};

constexpr IntLayout kIntLayouts[] = {
    {'C', 1, false, Order::Little}, {'c', 1, true, Order::Little},
    {'S', 2, false, Order::Native}, {'s', 2, true, Order::Native},
    {'L', 4, false, Order::Native}, {'l', 4, true, Order::Native},
    {'I', 4, false, Order::Native}, {'i', 4, true, Order::Native},
    {'Q', 8, false, Order::Native}, {'q', 8, true, Order::Native},
    {'n', 2, false, Order::Big},    {'N', 4, false, Order::Big},
    {'v', 2, false, Order::Little}, {'V', 4, false, Order::Little},
};

const IntLayout *int_layout(char type) {
    for (const IntLayout &s : kIntLayouts)
        if (s.type == type) return &s;
    return nullptr;
}

bool big_endian(Order o) {
    return o == Order::Big || (o == Order::Native && std::endian::native == std::endian::big);
}

// The low 64 bits of an Integer's two's complement: packing wraps, as C
// conversions do.  Floats truncate; other values convert as C integers do.
uint64_t integer_bits(VALUE v) {
    if (KX_TYPE_P(v, T_FLOAT)) v = kx_to_int(v);
    else if (!FIXNUM_P(v) && !KX_TYPE_P(v, T_BIGNUM)) v = LONG2NUM(kx_num2long(v));
    if (FIXNUM_P(v)) return (uint64_t)FIX2LONG(v);
    uint64_t mag = 0;
    for (long i = 0; i < KBIGNUM_LEN(v) && i < 2; i++) mag |= (uint64_t)KBIGNUM_DIGITS(v)[i] << (32 * i);
    return KBIGNUM_POSITIVE_P(v) ? mag : ~mag + 1;
}

void put_int(PackOut &out, uint64_t bits, const IntLayout &s) {
    for (int i = 0; i < s.size; i++) {
        int shift = big_endian(s.order) ? 8 * (s.size - 1 - i) : 8 * i;
        out.push_back((char)((bits >> shift) & 0xff));
    }
}

VALUE get_int(const unsigned char *p, const IntLayout &s) {
    uint64_t bits = 0;
    for (int i = 0; i < s.size; i++) {
        int shift = big_endian(s.order) ? 8 * (s.size - 1 - i) : 8 * i;
        bits |= (uint64_t)p[i] << shift;
    }
    if (!s.is_signed) return ULL2NUM(bits);
    int unused = 64 - 8 * s.size;
    return LL2NUM((long long)(bits << unused) >> unused);
}

void put_utf8(PackOut &out, long c) {
    if (c < 0 || c > 0x7fffffff) kx_raise(kx_eRangeError, "pack(U): value out of range");
    if (c < 0x80) {
        out.push_back((char)c);
        return;
    }
    int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
    static constexpr unsigned char lead[] = {0, 0, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc};
    char buf[6];
    for (int i = n - 1; i > 0; i--) {
        buf[i] = (char)(0x80 | (c & 0x3f));
        c >>= 6;
    }
    buf[0] = (char)(lead[n] | c);
    out.append(buf, (size_t)n);
}

// One UTF-8 character at p (before end); *len gets its byte length.
long get_utf8(const unsigned char *p, const unsigned char *end, long *len) {
    unsigned char c = *p;
    if (c < 0x80) {
        *len = 1;
        return c;
    }
    int n = c >= 0xfc && c < 0xfe ? 6 : c >= 0xf8 ? 5 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    if (n == 0 || c >= 0xfe) kx_raise(kx_eArgError, "malformed UTF-8 character");
    if (end - p < n)
        kx_raise(kx_eArgError, "malformed UTF-8 character (expected %d bytes, given %ld bytes)", n,
                 (long)(end - p));
    long v = c & (0x7f >> n);
    for (int i = 1; i < n; i++) {
        if ((p[i] & 0xc0) != 0x80) kx_raise(kx_eArgError, "malformed UTF-8 character");
        v = (v << 6) | (p[i] & 0x3f);
    }
    static constexpr long least[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    if (v < least[n]) kx_raise(kx_eArgError, "redundant UTF-8 sequence");
    *len = n;
    return v;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(unsigned char c) {
    const char *p = c ? std::strchr(kB64, c) : nullptr;
    return p ? (int)(p - kB64) : -1;
}

void put_base64(PackOut &out, std::string_view in, bool newline) {
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int k = 3; k >= 0; k--) out.push_back(kB64[(v >> (6 * k)) & 0x3f]);
    }
    if (size_t rest = in.size() - i) {
        unsigned v = (unsigned char)in[i] << 16 | (rest == 2 ? (unsigned char)in[i + 1] << 8 : 0);
        out.push_back(kB64[v >> 18]);
        out.push_back(kB64[(v >> 12) & 0x3f]);
        out.push_back(rest == 2 ? kB64[(v >> 6) & 0x3f] : '=');
        out.push_back('=');
    }
    if (newline) out.push_back('\n');
}

// Lenient decoding skips any byte outside the alphabet and ends at "=";
// strict decoding accepts only complete, canonically padded groups.
std::string get_base64(std::string_view in, bool strict) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    size_t i = 0;
    for (; i < in.size(); i++) {
        unsigned char c = (unsigned char)in[i];
        if (c == '=') break;
        int v = b64_value(c);
        if (v < 0) {
            if (strict) kx_raise(kx_eArgError, "invalid base64");
            continue;
        }
        acc = (acc << 6) | (unsigned)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back((char)((acc >> bits) & 0xff));
        }
    }
    if (strict) {
        size_t pad = in.size() - i;
        bool ok = in.size() % 4 == 0 && pad <= 2 && (pad == 0 ? bits == 0 : pad == 2 ? bits == 4 : bits == 2) &&
                  (acc & ((1u << bits) - 1)) == 0;
        for (size_t k = i; ok && k < in.size(); k++) ok = in[k] == '=';
        if (!ok) kx_raise(kx_eArgError, "invalid base64");
    }
    return out;
}

[[noreturn]] void unknown(const char *what, char type) {
    kx_raise(kx_eArgError, "unknown %s directive '%c'", what, type);
}

VALUE ary_pack(VALUE ary, VALUE fmt) {
    StringValue(fmt);
    std::string tmpl = to_std(fmt);
    PackOut out;
    long idx = 0;
    auto next_item = [&]() {
        if (idx >= KARRAY_LEN(ary)) kx_raise(kx_eArgError, "too few arguments");
        return KARRAY_PTR(ary)[idx++];
    };
    each_directive(tmpl, [&](const Directive &d) {
        if (const IntLayout *s = int_layout(d.type)) {
            long n = d.star ? KARRAY_LEN(ary) - idx : d.count;
            while (n-- > 0) put_int(out, integer_bits(next_item()), *s);
            return;
        }
        switch (d.type) {
        case 'a': case 'A': case 'Z': {
            VALUE item = next_item();
            std::string_view bytes = str_view(kx_string_value(&item));
            size_t len = d.star ? bytes.size() + (d.type == 'Z') : (size_t)d.count;
            out.append(bytes.substr(0, len));
            if (len > bytes.size()) out.append(len - bytes.size(), d.type == 'A' ? ' ' : '\0');
            break;
        }
        case 'H': case 'h': {
            VALUE item = next_item();
            std::string_view hex = str_view(kx_string_value(&item));
            size_t digits = d.star ? hex.size() : (size_t)d.count;
            out.reserve(digits / 2 + digits % 2);
            for (size_t i = 0; i < digits; i += 2) {
                unsigned char byte = 0;
                for (size_t k = i; k < i + 2 && k < digits; k++) {
                    unsigned char c = k < hex.size() ? (unsigned char)hex[k] : '0';
                    unsigned nib = kx_isalpha(c) ? ((c & 15) + 9) & 15 : c & 15;
                    bool first = k == i;
                    byte |= (unsigned char)(d.type == 'H' ? (first ? nib << 4 : nib) : (first ? nib : nib << 4));
                }
                out.push_back((char)byte);
            }
            break;
        }
        case 'U': {
            long n = d.star ? KARRAY_LEN(ary) - idx : d.count;
            while (n-- > 0) {
                VALUE item = next_item();
                put_utf8(out, NUM2LONG(item));
            }
            break;
        }
        case 'm': {
            VALUE item = next_item();
            std::string_view bytes = str_view(kx_string_value(&item));
            if (d.explicit_ && !d.star && d.count == 0) {
                put_base64(out, bytes, false);
                break;
            }
            size_t line = !d.explicit_ || d.star || d.count <= 2 ? 45 : (size_t)d.count / 3 * 3;
            for (size_t i = 0; i < bytes.size(); i += line) put_base64(out, bytes.substr(i, line), true);
            break;
        }
        case 'x':
            out.append(d.star ? 0 : (size_t)d.count, '\0');
            break;
        default:
            unknown("pack", d.type);
        }
    });
    VALUE res = out.str();
    if (!tmpl.empty() && tmpl[0] == 'U') kx_enc_associate_index(res, KX_ENCINDEX_UTF_8);
    return res;
}

VALUE str_unpack(VALUE str, VALUE fmt) {
    StringValue(str);
    StringValue(fmt);
    std::string data = to_std(str), tmpl = to_std(fmt);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    size_t pos = 0, size = data.size();
    VALUE result = kx_ary_new();
    each_directive(tmpl, [&](const Directive &d) {
        size_t rest = size - pos;
        if (const IntLayout *s = int_layout(d.type)) {
            size_t n = d.star ? rest / s->size : (size_t)d.count, present = std::min(n, rest / s->size);
            for (size_t i = 0; i < present; i++, pos += s->size) kx_ary_push(result, get_int(bytes + pos, *s));
            // Items past the data are nil, stored in one step: the count
            // may be far more than there is room for.
            if (n > present) {
                long missing = (long)(n - present), have = KARRAY_LEN(result);
                if (missing > LONG_MAX / (long)sizeof(VALUE) - have) kx_raise(kx_eArgError, "array size too big");
                kx_ary_store(result, have + missing - 1, Qnil);
            }
            return;
        }
        switch (d.type) {
        case 'a': case 'A': case 'Z': {
            size_t len = d.star ? rest : std::min(rest, (size_t)d.count);
            std::string_view field(data.data() + pos, len);
            size_t advance = len;
            if (d.type == 'Z') {
                size_t nul = field.find('\0');
                if (nul != std::string_view::npos) {
                    field = field.substr(0, nul);
                    if (d.star) advance = nul + 1;
                }
            }
            else if (d.type == 'A') {
                size_t keep = field.find_last_not_of(std::string_view(" \0", 2));
                field = field.substr(0, keep == std::string_view::npos ? 0 : keep + 1);
            }
            kx_ary_push(result, str_from(field));
            pos += advance;
            break;
        }
        case 'H': case 'h': {
            size_t digits = d.star ? rest * 2 : std::min(rest * 2, (size_t)d.count);
            std::string hex;
            for (size_t i = 0; i < digits; i++) {
                unsigned char b = bytes[pos + i / 2];
                bool high = (i % 2 == 0) == (d.type == 'H');
                hex.push_back("0123456789abcdef"[high ? b >> 4 : b & 15]);
            }
            kx_ary_push(result, usascii_from(hex));
            pos += (digits + 1) / 2;
            break;
        }
        case 'U': {
            size_t n = d.star ? SIZE_MAX : (size_t)d.count;
            for (size_t i = 0; i < n && pos < size; i++) {
                long len;
                long c = get_utf8(bytes + pos, bytes + size, &len);
                kx_ary_push(result, LONG2NUM(c));
                pos += (size_t)len;
            }
            break;
        }
        case 'm': {
            bool strict = d.explicit_ && !d.star && d.count == 0;
            kx_ary_push(result, str_from(get_base64(std::string_view(data).substr(pos), strict)));
            pos = size;
            break;
        }
        case 'x': {
            size_t n = d.star ? 0 : (size_t)d.count;
            if (n > rest) kx_raise(kx_eArgError, "x outside of string");
            pos += n;
            break;
        }
        default:
            unknown("unpack", d.type);
        }
    });
    return result;
}

}  // namespace

void init_pack() {
    kx_define_method(kx_cArray, "pack", KX_METHOD_FUNC(ary_pack), 1);
    kx_define_method(kx_cString, "unpack", KX_METHOD_FUNC(str_unpack), 1);
}

}  // namespace kx
