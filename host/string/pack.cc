// Array#pack and String#unpack: binary records described by a template of
// directives, each a letter with an optional count ("*": all that remain).
// The pointer directives ("p", "P") pack the address of a String's body and
// keep the String alive with the packed text; unpacking them reads only an
// address that text's own Strings still hold, and gives nil for any other.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "numeric/numeric_internal.h"
#include "string/pack_text.h"
#include "string/string_internal.h"

namespace kx {

namespace {

// With "*" count keeps its default of 1, so code must test star first wherever the two differ.
struct Directive {
    char type;
    long count;     // 1 when not given
    bool star;      // "*"
    bool explicit_; // a count or "*" was written
};

// Splits a template into directives; whitespace separates them.
template <class F> void each_directive(std::string_view tmpl, F &&fn) {
    // A count must follow its letter at once: "a3" is one directive, while "a 3" is "a" and then a
    // directive of type "3", which pack and unpack both refuse.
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
                // Tested before the multiplication, so the count never passes LONG_MAX.
                if (d.count > (LONG_MAX - 9) / 10) kx_raise(kx_eRangeError, "pack length too big");
                d.count = d.count * 10 + (tmpl[i++] - '0');
            }
        }
        // Runs before the rest of the template is read, so an error further on is raised only
        // after the earlier directives have done their work.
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
    // The old length is noted first, as the fill starts there. The body pointer is fetched only
    // after the resize, which may move the body.
    void append(size_t n, char c) {
        long at = KSTRING_LEN(str_);
        reserve(n);
        kx_str_resize(str_, at + (long)n);  // zero-filled
        if (c) std::memset(KSTRING_PTR(str_) + at, c, n);
    }
    // Room for n more bytes.  [raises: RangeError "pack length too big"; NoMemoryError]
    void reserve(size_t n) {
        // Subtracts rather than adds, so the test itself cannot overflow.
        if (n > (size_t)(LONG_MAX - KSTRING_LEN(str_))) kx_raise(kx_eRangeError, "pack length too big");
        kx_str_modify_expand(str_, (long)n);
    }
    size_t size() const { return (size_t)KSTRING_LEN(str_); }
    // Cuts the text to n bytes or pads it with NULs to n.
    void resize(size_t n) {
        if (n > size()) append(n - size(), '\0');
        else kx_str_set_len(str_, (long)n);
    }
    // The String itself, not a copy: pointer_to ties the Strings it points at to this one, and
    // ary_pack returns it.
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

// Sizes are fixed here and do not follow the platform's C types: "L" is 4 bytes even where a C
// long has 8. For the one-byte types the order makes no difference.
constexpr IntLayout kIntLayouts[] = {
    {'C', 1, false, Order::Little}, {'c', 1, true, Order::Little},
    {'S', 2, false, Order::Native}, {'s', 2, true, Order::Native},
    {'L', 4, false, Order::Native}, {'l', 4, true, Order::Native},
    {'I', 4, false, Order::Native}, {'i', 4, true, Order::Native},
    {'Q', 8, false, Order::Native}, {'q', 8, true, Order::Native},
    {'n', 2, false, Order::Big},    {'N', 4, false, Order::Big},
    {'v', 2, false, Order::Little}, {'V', 4, false, Order::Little},
};

// A null result means the letter is no integer directive; callers then try float_layout and last
// their switch.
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
    // Digits are 32 bits each, lowest first, so two of them fill the result and higher ones are
    // dropped: 2**64 + 5 packs as 5.
    for (long i = 0; i < KBIGNUM_LEN(v) && i < 2; i++) mag |= (uint64_t)KBIGNUM_DIGITS(v)[i] << (32 * i);
    // A Bignum keeps its magnitude apart from its sign, so a negative one is negated here to get
    // the two's complement.
    return KBIGNUM_POSITIVE_P(v) ? mag : ~mag + 1;
}

void put_int(PackOut &out, uint64_t bits, const IntLayout &s) {
    for (int i = 0; i < s.size; i++) {
        // For 0x1234 in two bytes, big-endian shifts by 8 and then 0, giving 12 34; little-endian
        // gives 34 12. Bits above the size are never written, so 300 as "C" becomes 44.
        int shift = big_endian(s.order) ? 8 * (s.size - 1 - i) : 8 * i;
        out.push_back((char)((bits >> shift) & 0xff));
    }
}

uint64_t get_bits(const unsigned char *p, int size, Order order) {
    uint64_t bits = 0;
    // Goes byte by byte, so p needs no alignment and may point anywhere in the data.
    for (int i = 0; i < size; i++) {
        int shift = big_endian(order) ? 8 * (size - 1 - i) : 8 * i;
        bits |= (uint64_t)p[i] << shift;
    }
    return bits;
}

VALUE get_int(const unsigned char *p, const IntLayout &s) {
    uint64_t bits = get_bits(p, s.size, s.order);
    if (!s.is_signed) return ULL2NUM(bits);
    // Moves the field's sign bit up to bit 63, then shifts back with the sign copied down: for one
    // byte ff, unused is 56 and the result -1. At 8 bytes nothing is shifted.
    int unused = 64 - 8 * s.size;
    return LL2NUM((long long)(bits << unused) >> unused);
}

struct FloatLayout {
    char type;
    int size;  // 4: single precision, 8: double
    Order order;
};

// For d and f the case of the letter makes no difference; for e and g it picks the size, lower for
// single and upper for double.
constexpr FloatLayout kFloatLayouts[] = {
    {'d', 8, Order::Native}, {'D', 8, Order::Native}, {'f', 4, Order::Native}, {'F', 4, Order::Native},
    {'e', 4, Order::Little}, {'E', 8, Order::Little}, {'g', 4, Order::Big},    {'G', 8, Order::Big},
};

const FloatLayout *float_layout(char type) {
    for (const FloatLayout &f : kFloatLayouts)
        if (f.type == type) return &f;
    return nullptr;
}

void put_float(PackOut &out, VALUE v, const FloatLayout &f) {
    double d = NUM2DBL(v);
    uint64_t bits;
    // Narrowing to single precision rounds, so a value need not come back the same: 0.1 packed
    // with "f" unpacks as 0.10000000149011612.
    if (f.size == 4) bits = std::bit_cast<uint32_t>((float)d);
    else bits = std::bit_cast<uint64_t>(d);
    // The bit pattern is written as an unsigned integer, which leaves the byte order to put_int:
    // 1.0 as "g" is 3f 80 00 00.
    put_int(out, bits, IntLayout{f.type, f.size, false, f.order});
}

VALUE get_float(const unsigned char *p, const FloatLayout &f) {
    uint64_t bits = get_bits(p, f.size, f.order);
    if (f.size == 4) return DBL2NUM(std::bit_cast<float>((uint32_t)bits));
    return DBL2NUM(std::bit_cast<double>(bits));
}

// BER-compressed integers: base 128, most significant group first, the
// high bit set on every byte but the last.
void put_ber(PackOut &out, VALUE v) {
    v = kx_to_int(v);
    if (int_sign(v) < 0) kx_raise(kx_eArgError, "can't compress negative numbers");
    Mpz z(v);
    std::string groups;
    do {
        // Groups come out lowest first, and the first one found ends up last after the reversal,
        // so it alone lacks the high bit. 300 is 2 * 128 + 44: groups 2c and 82, written as 82 2c.
        // Testing at the end of the loop gives zero its one byte.
        groups.push_back((char)(mpz_fdiv_ui(z.z, 128) | (groups.empty() ? 0 : 0x80)));
        mpz_fdiv_q_2exp(z.z, z.z, 7);
    } while (mpz_sgn(z.z) != 0);
    std::reverse(groups.begin(), groups.end());
    out.append(groups);
}

// One BER integer at p; 0 bytes taken when the data ends inside it.
VALUE get_ber(const unsigned char *p, const unsigned char *end, size_t *taken) {
    Mpz z;
    for (const unsigned char *q = p; q < end; ++q) {
        // Reverses put_ber: 82 2c gives 2, then 2 * 128 + 44 = 300. The length of the number is
        // not limited.
        mpz_mul_2exp(z.z, z.z, 7);
        mpz_add_ui(z.z, z.z, *q & 0x7f);
        if (!(*q & 0x80)) {
            *taken = (size_t)(q - p) + 1;
            return mpz_to_int(z.z);
        }
    }
    *taken = 0;
    return Qnil;
}

// The address of a String's body, the String kept with the packed text.
uint64_t pointer_to(PackOut &out, VALUE item) {
    // nil packs as address 0, which pointed_string turns back into nil.
    if (NIL_P(item)) return 0;
    StringValue(item);
    // StringValue may have put a converted String into item, and it is that one which is tied to
    // the result and whose address is returned.
    kx_str_associate(out.str(), item);
    return reinterpret_cast<uintptr_t>(KSTRING_PTR(item));
}

// The String among str's associated ones whose body is at addr; nil for
// an address str was not packed with.
VALUE pointed_string(VALUE str, uint64_t addr) {
    VALUE list = str_associated(str);
    if (addr == 0 || NIL_P(list)) return Qnil;
    for (long i = 0; i < KARRAY_LEN(list); i++) {
        VALUE s = KARRAY_PTR(list)[i];
        // addr is only compared, never read through. The body pointers are fetched afresh, so a
        // String whose body has moved since packing no longer matches.
        if (KX_TYPE_P(s, T_STRING) && reinterpret_cast<uintptr_t>(KSTRING_PTR(s)) == addr) return s;
    }
    return Qnil;
}

void put_utf8(PackOut &out, long c) {
    // Accepts the full 31 bits that six bytes can carry, so surrogates and values above 0x10FFFF
    // are written too, though valid_utf8 does not accept them.
    if (c < 0 || c > 0x7fffffff) kx_raise(kx_eRangeError, "pack(U): value out of range");
    if (c < 0x80) {
        out.push_back((char)c);
        return;
    }
    int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
    static constexpr unsigned char lead[] = {0, 0, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc};
    char buf[6];
    // Fills from the back, six bits at a time, and leaves the rest for the lead byte. 0x20AC takes
    // three bytes: ac, then 82, then e0 | 2 = e2, so e2 82 ac.
    for (int i = n - 1; i > 0; i--) {
        buf[i] = (char)(0x80 | (c & 0x3f));
        c >>= 6;
    }
    buf[0] = (char)(lead[n] | c);
    out.append(buf, (size_t)n);
}

// One UTF-8 character at p (before end); *len gets its byte length.
long get_utf8(const unsigned char *p, const unsigned char *end, long *len) {
    // Reads a byte before looking at end, so the caller must make sure that p < end.
    unsigned char c = *p;
    if (c < 0x80) {
        *len = 1;
        return c;
    }
    int n = c >= 0xfc && c < 0xfe ? 6 : c >= 0xf8 ? 5 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    // A continuation byte, 80 to bf, gives n = 0. fe and ff slip through the chain above as 5, so
    // they are refused by value.
    if (n == 0 || c >= 0xfe) kx_raise(kx_eArgError, "malformed UTF-8 character");
    if (end - p < n)
        kx_raise(kx_eArgError, "malformed UTF-8 character (expected %d bytes, given %ld bytes)", n,
                 (long)(end - p));
    // The mask keeps the payload of the lead byte: 0f for three bytes, 01 for six.
    long v = c & (0x7f >> n);
    for (int i = 1; i < n; i++) {
        if ((p[i] & 0xc0) != 0x80) kx_raise(kx_eArgError, "malformed UTF-8 character");
        v = (v << 6) | (p[i] & 0x3f);
    }
    // The smallest value that needs n bytes. Anything lower was written longer than necessary,
    // such as c0 80 for 0.
    static constexpr long least[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    if (v < least[n]) kx_raise(kx_eArgError, "redundant UTF-8 sequence");
    *len = n;
    return v;
}

[[noreturn]] void unknown(const char *what, char type) {
    kx_raise(kx_eArgError, "unknown %s directive '%c'", what, type);
}

VALUE ary_pack(VALUE ary, VALUE fmt) {
    StringValue(fmt);
    std::string tmpl = to_std(fmt);
    PackOut out;
    long idx = 0;
    // The length is tested at every call, so an Array that shrinks while its items are converted
    // raises and is not read past its end.
    auto next_item = [&]() {
        if (idx >= KARRAY_LEN(ary)) kx_raise(kx_eArgError, "too few arguments");
        return KARRAY_PTR(ary)[idx++];
    };
    each_directive(tmpl, [&](const Directive &d) {
        // "*" may come to 0, and then nothing is written; a count larger than what is left makes
        // next_item raise.
        long items = d.star ? KARRAY_LEN(ary) - idx : d.count;  // for directives that repeat
        if (const IntLayout *s = int_layout(d.type)) {
            while (items-- > 0) put_int(out, integer_bits(next_item()), *s);
            return;
        }
        if (const FloatLayout *f = float_layout(d.type)) {
            while (items-- > 0) put_float(out, next_item(), *f);
            return;
        }
        switch (d.type) {
        case 'a': case 'A': case 'Z': {
            VALUE item = next_item();
            std::string_view bytes = str_view(kx_string_value(&item));
            // "Z*" makes room for a closing NUL, "Z" with a count does not. For "abc", "a5" adds
            // two NULs, "A5" two spaces, "Z*" one NUL, and "Z2" gives just "ab".
            size_t len = d.star ? bytes.size() + (d.type == 'Z') : (size_t)d.count;
            out.append(bytes.substr(0, len));
            if (len > bytes.size()) out.append(len - bytes.size(), d.type == 'A' ? ' ' : '\0');
            break;
        }
        case 'H': case 'h': {
            VALUE item = next_item();
            std::string_view hex = str_view(kx_string_value(&item));
            size_t digits = d.star ? hex.size() : (size_t)d.count;
            // Asked for up front, so a huge count fails here and not after a long loop. Halving
            // before adding the remainder avoids overflow.
            out.reserve(digits / 2 + digits % 2);
            for (size_t i = 0; i < digits; i += 2) {
                unsigned char byte = 0;
                for (size_t k = i; k < i + 2 && k < digits; k++) {
                    unsigned char c = k < hex.size() ? (unsigned char)hex[k] : '0';
                    // In ASCII the low four bits of "a" and "A" are 1, so adding 9 gives 10; "f"
                    // gives 15. Digits carry their value in those bits already.
                    unsigned nib = kx_isalpha(c) ? ((c & 15) + 9) & 15 : c & 15;
                    bool first = k == i;
                    // "H" puts the first digit in the high half, "h" in the low half: "1f" becomes
                    // 1f or f1. With an odd number of digits the other half stays 0.
                    byte |= (unsigned char)(d.type == 'H' ? (first ? nib << 4 : nib) : (first ? nib : nib << 4));
                }
                out.push_back((char)byte);
            }
            break;
        }
        case 'b': case 'B': {
            VALUE item = next_item();
            std::string_view digits = str_view(kx_string_value(&item));
            size_t bits = d.star ? digits.size() : (size_t)d.count;
            out.reserve(bits / 8 + 1);
            for (size_t i = 0; i < bits; i += 8) {
                unsigned char byte = 0;
                for (size_t k = i; k < i + 8 && k < bits; k++) {
                    // Only the lowest bit of each character counts, 1 for "1" and 0 for "0";
                    // digits past the end of the text are 0. "101" gives a0 with "B" and 05 with
                    // "b".
                    if (k >= digits.size() || !(digits[k] & 1)) continue;
                    byte |= (unsigned char)(d.type == 'B' ? 0x80 >> (k - i) : 1 << (k - i));
                }
                out.push_back((char)byte);
            }
            break;
        }
        case 'U':
            while (items-- > 0) {
                VALUE item = next_item();
                put_utf8(out, NUM2LONG(item));
            }
            break;
        case 'm': case 'u': {
            VALUE item = next_item();
            std::string_view bytes = str_view(kx_string_value(&item));
            // Bytes per output line, rounded down to whole groups of three so that no line but the
            // last needs padding: "m10" uses 9. Counts up to 2 fall back to 45.
            size_t line = !d.explicit_ || d.star || d.count <= 2 ? 45 : (size_t)d.count / 3 * 3;
            // A uuencoded line states its length in one character worth six bits, hence at most 63
            // bytes.
            if (d.type == 'u') out.append(uu_encode(bytes, std::min<size_t>(line, 63)));
            else out.append(base64_encode(bytes, d.explicit_ && !d.star && d.count == 0 ? 0 : line));
            break;
        }
        case 'M': {
            // Any object is accepted here, through its string form, where the other text
            // directives need a String.
            VALUE text = kx_obj_as_string(next_item());
            out.append(qp_encode(str_view(text), d.explicit_ && !d.star && d.count > 1 ? (size_t)d.count : 72));
            break;
        }
        case 'w':
            while (items-- > 0) put_ber(out, next_item());
            break;
        case 'p':
            while (items-- > 0) put_int(out, pointer_to(out, next_item()), IntLayout{'p', 8, false, Order::Native});
            break;
        // Takes one item whatever its count; the count matters to unpack, as the number of bytes
        // to give back.
        case 'P':
            put_int(out, pointer_to(out, next_item()), IntLayout{'P', 8, false, Order::Native});
            break;
        case 'x':
            out.append(d.star ? 0 : (size_t)d.count, '\0');
            break;
        case 'X': {
            size_t n = d.star ? 0 : (size_t)d.count;
            // Without this test the unsigned subtraction below would wrap round to a huge size.
            if (n > out.size()) kx_raise(kx_eArgError, "X outside of string");
            out.resize(out.size() - n);
            break;
        }
        case '@':
            // An absolute position from the start of the result: after "abc", "@5" adds two NULs
            // and "@1" cuts back to "a".
            out.resize(d.star ? out.size() : (size_t)d.count);
            break;
        default:
            unknown("pack", d.type);
        }
    });
    VALUE res = out.str();
    // Only the very first character of the template decides, so a blank before the "U" leaves the
    // encoding as it was.
    if (!tmpl.empty() && tmpl[0] == 'U') kx_enc_associate_index(res, KX_ENCINDEX_UTF_8);
    return res;
}

VALUE str_unpack(VALUE str, VALUE fmt) {
    StringValue(str);
    StringValue(fmt);
    // Works on copies, so bytes stays valid to the end whatever becomes of the two Strings. str
    // itself is still needed for "p" and "P".
    std::string data = to_std(str), tmpl = to_std(fmt);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    size_t pos = 0, size = data.size();
    VALUE result = kx_ary_new();
    each_directive(tmpl, [&](const Directive &d) {
        // Relies on pos never passing size; each case below has to keep to that, or rest would
        // wrap round.
        size_t rest = size - pos;
        if (const IntLayout *s = int_layout(d.type)) {
            size_t n = d.star ? rest / s->size : (size_t)d.count, present = std::min(n, rest / s->size);
            for (size_t i = 0; i < present; i++, pos += s->size) kx_ary_push(result, get_int(bytes + pos, *s));
            // Items past the data are nil, stored in one step: the count
            // may be far more than there is room for.
            if (n > present) {
                long missing = (long)(n - present), have = KARRAY_LEN(result);
                // Keeps the size in bytes of the grown Array within a long.
                if (missing > LONG_MAX / (long)sizeof(VALUE) - have) kx_raise(kx_eArgError, "array size too big");
                kx_ary_store(result, have + missing - 1, Qnil);
            }
            return;
        }
        if (const FloatLayout *f = float_layout(d.type)) {
            // Unlike integers, floats missing from the data add nothing: "d3" on 16 bytes gives
            // two values and no nil.
            size_t n = d.star ? rest / f->size : (size_t)d.count;
            for (size_t i = 0; i < n && size - pos >= (size_t)f->size; i++, pos += f->size)
                kx_ary_push(result, get_float(bytes + pos, *f));
            return;
        }
        switch (d.type) {
        case 'a': case 'A': case 'Z': {
            size_t len = d.star ? rest : std::min(rest, (size_t)d.count);
            std::string_view field(data.data() + pos, len);
            size_t advance = len;
            if (d.type == 'Z') {
                // The value ends before the first NUL, but only "Z*" also stops there. On "ab",
                // NUL, "cd", both "Z5" and "Z*" give "ab"; the first moves on 5 bytes, the second
                // 3.
                size_t nul = field.find('\0');
                if (nul != std::string_view::npos) {
                    field = field.substr(0, nul);
                    if (d.star) advance = nul + 1;
                }
            }
            else if (d.type == 'A') {
                // The explicit length of 2 is needed, since a plain literal would end at its NUL
                // and only spaces would be stripped.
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
                // "H" reads the high half of each byte first, "h" the low half: 1f gives "1f" or
                // "f1".
                bool high = (i % 2 == 0) == (d.type == 'H');
                hex.push_back("0123456789abcdef"[high ? b >> 4 : b & 15]);
            }
            kx_ary_push(result, usascii_from(hex));
            // A half-read byte counts as used, so "H3" moves on 2 bytes.
            pos += (digits + 1) / 2;
            break;
        }
        case 'b': case 'B': {
            size_t bits = d.star ? rest * 8 : std::min(rest * 8, (size_t)d.count);
            std::string digits;
            for (size_t i = 0; i < bits; i++) {
                unsigned char b = bytes[pos + i / 8];
                // "B" starts at the highest bit, "b" at the lowest: three digits of 05 are "000"
                // or "101".
                int bit = d.type == 'B' ? (b >> (7 - i % 8)) & 1 : (b >> (i % 8)) & 1;
                digits.push_back(bit ? '1' : '0');
            }
            kx_ary_push(result, usascii_from(digits));
            pos += (bits + 7) / 8;
            break;
        }
        case 'U': {
            size_t n = d.star ? SIZE_MAX : (size_t)d.count;
            // The end of the data bounds the loop, so SIZE_MAX serves as "no limit" and a count
            // too large just stops early, without nil.
            for (size_t i = 0; i < n && pos < size; i++) {
                long len;
                long c = get_utf8(bytes + pos, bytes + size, &len);
                kx_ary_push(result, LONG2NUM(c));
                pos += (size_t)len;
            }
            break;
        }
        case 'm': {
            // "m0" asks for strict decoding; a bare "m", "m*" or another count does not.
            bool strict = d.explicit_ && !d.star && d.count == 0;
            kx_ary_push(result, str_from(base64_decode(std::string_view(data).substr(pos), strict)));
            // Decoding is given all that remains, so later directives find no data unless "X" or
            // "@" moves back.
            pos = size;
            break;
        }
        case 'u': {
            size_t used;
            kx_ary_push(result, str_from(uu_decode(std::string_view(data).substr(pos), &used)));
            // uu_decode reports how much it read, so directives after "u" go on from there.
            pos += used;
            break;
        }
        case 'M':
            kx_ary_push(result, str_from(qp_decode(std::string_view(data).substr(pos))));
            pos = size;
            break;
        case 'w': {
            size_t n = d.star ? SIZE_MAX : (size_t)d.count, taken;
            for (size_t i = 0; i < n && pos < size; i++) {
                VALUE v = get_ber(bytes + pos, bytes + size, &taken);
                // An integer the data cuts short is not stored, and pos stays at its first byte.
                if (!taken) break;
                kx_ary_push(result, v);
                pos += taken;
            }
            break;
        }
        case 'p': case 'P': {
            size_t n = d.type == 'P' ? 1 : d.star ? SIZE_MAX : (size_t)d.count;
            for (size_t i = 0; i < n && size - pos >= sizeof(void *); i++, pos += sizeof(void *)) {
                // Looks in str and not in the copy, because the associated Strings hang on the
                // String object and not on its bytes.
                VALUE target = pointed_string(str, get_bits(bytes + pos, sizeof(void *), Order::Native));
                if (NIL_P(target)) {
                    // The continue still runs the loop's increment, so an unknown address takes up
                    // its place and the next one is read correctly.
                    kx_ary_push(result, Qnil);
                    continue;
                }
                std::string_view body = str_view(target);
                if (d.type == 'p') {
                    // "p" reads as C would, up to the first NUL, or the whole body when there is
                    // none.
                    kx_ary_push(result, str_from(body.substr(0, body.find('\0'))));
                    continue;
                }
                // Raises where substr would quietly give back less than was asked for.
                if ((size_t)d.count > body.size()) kx_raise(kx_eArgError, "pointer length too short");
                kx_ary_push(result, str_from(body.substr(0, (size_t)d.count)));
            }
            break;
        }
        case 'x': {
            size_t n = d.star ? 0 : (size_t)d.count;
            // Unlike pack, unpack can't move past the end of the data, neither here nor with "@".
            if (n > rest) kx_raise(kx_eArgError, "x outside of string");
            pos += n;
            break;
        }
        case 'X': {
            size_t n = d.star ? 0 : (size_t)d.count;
            // pos is unsigned, so going back beyond the start must be caught before the
            // subtraction.
            if (n > pos) kx_raise(kx_eArgError, "X outside of string");
            pos -= n;
            break;
        }
        case '@': {
            // Counts from the start of the data, not from pos; with "*" it stays where it is.
            size_t at = d.star ? pos : (size_t)d.count;
            if (at > size) kx_raise(kx_eArgError, "@ outside of string");
            pos = at;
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
