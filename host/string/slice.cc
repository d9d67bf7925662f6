// String methods that address parts of a String: by character ([], []=,
// index), by byte (getbyte, setbyte, byteslice) and by content (include?,
// start_with?, end_with?, reverse).
#include <cstdint>
#include <cstring>
#include <string>

#include "string/string_internal.h"

namespace {

using kx::str_view;

using Chars = kx::StrChars;

// Byte offset of the first match of sub at or after byte from that begins a
// character, or -1.
long find_bytes(VALUE str, VALUE sub, long from) {
    std::string_view hay = str_view(str), needle = str_view(sub);
    Chars chars(str);
    // Moves on by one byte after a hit inside a character, not by the needle's length, so that an
    // overlapping match that does begin a character is still found. from must not be negative, as
    // the cast would turn it into a huge offset.
    for (size_t at = hay.find(needle, (size_t)from); at != std::string_view::npos; at = hay.find(needle, at + 1))
        if (chars.index_of((long)at) >= 0) return (long)at;
    return -1;
}

// The character at idx as a new string, or nil when idx is outside the string or equal to its
// length.
VALUE char_at(VALUE str, long idx) {
    Chars chars(str);
    long off = chars.offset_at(idx);
    if (off < 0 || chars.p + off == chars.e) return Qnil;
    long len = chars.len_at(chars.p + off);
    // The code range of this one character is worked out here and or'd into the result's flags
    // below.
    VALUE range = chars.char_range(chars.p + off, len);
    VALUE res = kx_str_subseq(str, off, len);
    KBASIC(res)->flags |= range;
    return res;
}

// Dispatches on the argument: two numbers are a start and a length in characters, a String asks
// whether it occurs, and anything else is tried as a range before it is converted to an integer.
VALUE str_aref(int argc, const VALUE *argv, VALUE self) {
    if (argc == 2) return kx_str_substr(self, NUM2LONG(argv[0]), NUM2LONG(argv[1]));
    if (argc != 1) kx_error_arity(argc, 1, 2);
    VALUE idx = argv[0];
    if (FIXNUM_P(idx)) return char_at(self, FIX2LONG(idx));
    // A match returns a copy of the argument, not a slice of self.
    if (KX_TYPE_P(idx, T_STRING)) return find_bytes(self, idx, 0) >= 0 ? kx_str_dup(idx) : Qnil;
    long beg, len;
    VALUE r = kx_range_beg_len(idx, &beg, &len, kx_str_strlen(self), 0);
    // Qfalse means that idx is no range, while nil means a range that lies outside the string.
    if (r == Qfalse) return char_at(self, NUM2LONG(idx));
    return NIL_P(r) ? Qnil : kx_str_substr(self, beg, len);
}

// Each form is reduced to a start and a length in characters for kx_str_update, and the assigned
// value is returned. Where str_aref gives nil for a missing target, the one-index forms here
// raise.
VALUE str_aset(int argc, const VALUE *argv, VALUE self) {
    if (argc == 3) {
        kx_str_update(self, NUM2LONG(argv[0]), NUM2LONG(argv[1]), argv[2]);
        return argv[2];
    }
    if (argc != 2) kx_error_arity(argc, 2, 3);
    VALUE idx = argv[0], val = argv[1];
    if (KX_TYPE_P(idx, T_STRING)) {
        StringValue(val);
        long off = find_bytes(self, idx, 0);
        if (off < 0) kx_raise(kx_eIndexError, "string not matched");
        Chars chars(self);
        // find_bytes gives a byte offset but kx_str_update counts characters, so both start and
        // length are converted. off begins a character, so index_of can't fail here. Only the
        // first match is replaced.
        long beg = chars.index_of(off);
        long len = Chars(idx).count();
        kx_str_update(self, beg, len, val);
        return val;
    }
    long n = kx_str_strlen(self), beg, len;
    VALUE r = FIXNUM_P(idx) ? Qfalse : kx_range_beg_len(idx, &beg, &len, n, 0);
    if (NIL_P(r)) kx_raise(kx_eRangeError, "%s out of range", kx::inspect_std(idx).c_str());
    if (r == Qfalse) {
        beg = NUM2LONG(idx);
        // An index equal to the length is refused too: for three characters, -3 to 2 are accepted.
        // A negative beg is passed on as it is.
        if (beg < -n || beg >= n) kx_raise(kx_eIndexError, "index %ld out of string", beg);
        len = 1;
    }
    kx_str_update(self, beg, len, val);
    return val;
}

VALUE str_byteslice(int argc, const VALUE *argv, VALUE self) {
    long n = KSTRING_LEN(self), beg, len;
    if (argc == 2) {
        beg = NUM2LONG(argv[0]);
        len = NUM2LONG(argv[1]);
    } else {
        if (argc != 1) kx_error_arity(argc, 1, 2);
        VALUE r = FIXNUM_P(argv[0]) ? Qfalse : kx_range_beg_len(argv[0], &beg, &len, n, 0);
        if (NIL_P(r)) return Qnil;
        if (r == Qfalse) {
            beg = NUM2LONG(argv[0]);
            if (beg < 0) beg += n;
            // A single index must name an existing byte, whereas a start and length may begin
            // right at the end: for "abc", byteslice(3) is nil but byteslice(3, 1) is "".
            if (beg < 0 || beg >= n) return Qnil;
            len = 1;
        }
    }
    if (len < 0 || beg > n || beg < -n) return Qnil;
    if (beg < 0) beg += n;
    // Compares with n - beg because beg + len could overflow for a huge len. With n = 3, the pair
    // -2 and 5 becomes beg 1 and len 2.
    if (len > n - beg) len = n - beg;
    return kx_str_subseq(self, beg, len);
}

VALUE str_getbyte(VALUE self, VALUE vidx) {
    long n = KSTRING_LEN(self), idx = NUM2LONG(vidx);
    if (idx < 0) idx += n;
    if (idx < 0 || idx >= n) return Qnil;
    // The cast makes the result 0 to 255 even where char is signed.
    return INT2FIX((unsigned char)KSTRING_PTR(self)[idx]);
}

VALUE str_setbyte(VALUE self, VALUE vidx, VALUE value) {
    long n = KSTRING_LEN(self), idx = NUM2LONG(vidx);
    if (idx < -n || idx >= n) kx_raise(kx_eIndexError, "index %ld out of string", idx);
    if (idx < 0) idx += n;
    int byte = NUM2INT(value);
    // Must come before the write, and the pointer is fetched only afterwards, because the string
    // may be given a buffer of its own here.
    kx_str_modify(self);
    // Only the low eight bits are stored, so 321 writes 65, yet the caller gets value back
    // unchanged.
    KSTRING_PTR(self)[idx] = (char)byte;
    return value;
}

// Writes the bytes of [p, e) in reverse order to out, a word at a time.
void reverse_bytes(const char *p, const char *e, char *out) {
    // Takes words from the end of the input and swaps their bytes. From "0123456789" the word
    // "23456789" is written as "98765432", and the byte loop adds "10". memcpy allows any
    // alignment.
    for (; e - p >= 8; e -= 8, out += 8) {
        uint64_t w;
        memcpy(&w, e - 8, 8);
        w = __builtin_bswap64(w);
        memcpy(out, &w, 8);
    }
    while (e > p) *out++ = *--e;
}

// Writes the characters of valid UTF-8 in reverse order to out, each
// character's bytes in one 4-byte copy that ends where the character does:
// the bytes before it, already passed, land where the next character goes
// and are overwritten by it.  Near the ends, where that copy would reach
// outside either text, each character is copied exactly.
void reverse_utf8(const Chars &chars, char *out) {
    const char *s = chars.p, *e = chars.e;
    char *end = out + (e - s);
    // Copies the character at s to just below end. end - out equals the number of bytes still
    // unread, so both run out together.
    auto exact = [&] {
        int len = chars.len_at(s);
        end -= len;
        memcpy(end, s, (size_t)len);
        s += len;
    };
    while (s < e && s - chars.p < 3) exact();
    // With at least 3 bytes passed and a character of at least 1 byte, s + len - 4 is never before
    // the text, and the test keeps end - 4 inside out. In "abcdefg" the "d" is copied as "abcd" to
    // out[0..3]; "d" stays at out[3], and the rest is overwritten.
    while (s < e && end - out >= 4) {
        int len = chars.len_at(s);
        memcpy(end - 4, s + len - 4, 4);
        end -= len;
        s += len;
    }
    while (s < e) exact();
}

// Writes the characters of chars in reverse order to out, which has room
// for all their bytes and does not overlap them.
void reverse_into(const Chars &chars, char *out) {
    char *end = out + (chars.e - chars.p);
    // Both shortcuts give the same result as the loop below, which handles the remaining texts by
    // asking for the length of each character. reverse_utf8 relies on characters of at most 4
    // bytes, hence the check for valid UTF-8.
    if (chars.bytes()) return reverse_bytes(chars.p, chars.e, out);
    if (chars.valid_utf8_text()) return reverse_utf8(chars, out);
    for (const char *s = chars.p; s < chars.e;) {
        int len = chars.len_at(s);
        end -= len;
        memcpy(end, s, (size_t)len);
        s += len;
    }
}

VALUE str_reverse(VALUE self) {
    // The result is created at its full length without source bytes, and reverse_into then fills
    // all of it.
    VALUE res = kx::str_like(self, nullptr, KSTRING_LEN(self));
    Chars chars(self);
    reverse_into(chars, KSTRING_PTR(res));
    KBASIC(res)->flags |= chars.reversed_range();
    return res;
}

VALUE str_reverse_bang(VALUE self) {
    // Read before kx_str_modify so that it can be put back whatever that call does to the flags.
    VALUE known = KBASIC(self)->flags & KX_ENC_CODERANGE_MASK;
    kx_str_modify(self);
    KBASIC(self)->flags |= known;  // a buffer of its own holds the same bytes
    Chars chars(self);
    // reverse_into needs an output that does not overlap its input, so the text is built aside and
    // copied back over the string.
    std::string out(chars.e - chars.p, '\0');
    reverse_into(chars, out.data());
    memcpy(KSTRING_PTR(self), out.data(), out.size());
    KBASIC(self)->flags |= chars.reversed_range();
    return self;
}

VALUE str_include_p(VALUE self, VALUE sub) {
    StringValue(sub);
    return find_bytes(self, sub, 0) >= 0 ? Qtrue : Qfalse;
}

// Arguments that are not strings and can't be converted are skipped, not refused. No character
// check is needed, as a prefix match begins at byte 0.
VALUE str_start_with_p(int argc, const VALUE *argv, VALUE self) {
    for (int i = 0; i < argc; ++i) {
        VALUE prefix = kx_check_string_type(argv[i]);
        if (!NIL_P(prefix) && str_view(self).starts_with(str_view(prefix))) return Qtrue;
    }
    return Qfalse;
}

VALUE str_end_with_p(int argc, const VALUE *argv, VALUE self) {
    for (int i = 0; i < argc; ++i) {
        VALUE suffix = kx_check_string_type(argv[i]);
        if (NIL_P(suffix) || !str_view(self).ends_with(str_view(suffix))) continue;
        // Equal bytes are not enough: the suffix must also begin a character. In Shift_JIS the
        // character 83 41 ends with the byte of "A", but does not end with "A".
        if (Chars(self).index_of(KSTRING_LEN(self) - KSTRING_LEN(suffix)) >= 0) return Qtrue;
    }
    return Qfalse;
}

VALUE str_index_m(int argc, const VALUE *argv, VALUE self) {
    VALUE sub, vpos;
    long pos = kx_scan_args(argc, argv, "11", &sub, &vpos) == 2 ? NUM2LONG(vpos) : 0;
    StringValue(sub);
    Chars chars(self);
    long n = chars.count();
    if (pos < 0) pos += n;
    // A position equal to the length is let through: the search then starts at the end, where only
    // an empty sub can match.
    if (pos < 0 || pos > n) return Qnil;
    // pos counts characters but the search works on bytes, so it is converted here, and the hit is
    // converted back below.
    long off = find_bytes(self, sub, chars.offset(pos));
    return off < 0 ? Qnil : LONG2FIX(chars.index_of(off));
}

VALUE str_rindex_m(int argc, const VALUE *argv, VALUE self) {
    VALUE sub, vpos;
    Chars chars(self);
    long n = chars.count();
    long pos = kx_scan_args(argc, argv, "11", &sub, &vpos) == 2 ? NUM2LONG(vpos) : n;
    StringValue(sub);
    if (pos < 0) pos += n;
    if (pos < 0) return Qnil;
    // A position past the end is pulled back to it, unlike in str_index_m, which returns nil.
    if (pos > n) pos = n;
    std::string_view hay = str_view(self), needle = str_view(sub);
    // rfind returns the last match at or before at. If that lies inside a character, the search
    // resumes one byte earlier.
    for (size_t at = (size_t)chars.offset(pos);; --at) {
        at = hay.rfind(needle, at);
        if (at == std::string_view::npos) return Qnil;
        long idx = chars.index_of((long)at);
        if (idx >= 0) return LONG2FIX(idx);
        // Stepping back from 0 would wrap to the largest size_t and start the search again from
        // the end.
        if (at == 0) return Qnil;
    }
}

}  // namespace

namespace kx {

void define_string_slice_methods(VALUE c) {
    // An arity of -1 passes argc, argv and self to the function; a number of 0 or more is the
    // count of arguments after self. It must fit the function's signature, which the table does
    // not check.
    static const kx_method_def slice_methods[] = {
        {"[]", KX_METHOD_FUNC(str_aref), -1},
        {"slice", KX_METHOD_FUNC(str_aref), -1},
        {"[]=", KX_METHOD_FUNC(str_aset), -1},
        {"byteslice", KX_METHOD_FUNC(str_byteslice), -1},
        {"getbyte", KX_METHOD_FUNC(str_getbyte), 1},
        {"setbyte", KX_METHOD_FUNC(str_setbyte), 2},
        {"reverse", KX_METHOD_FUNC(str_reverse), 0},
        {"reverse!", KX_METHOD_FUNC(str_reverse_bang), 0},
        {"include?", KX_METHOD_FUNC(str_include_p), 1},
        {"start_with?", KX_METHOD_FUNC(str_start_with_p), -1},
        {"end_with?", KX_METHOD_FUNC(str_end_with_p), -1},
        {"index", KX_METHOD_FUNC(str_index_m), -1},
        {"rindex", KX_METHOD_FUNC(str_rindex_m), -1},
    };
    kx_define_methods(c, slice_methods, std::size(slice_methods));
}

}  // namespace kx
