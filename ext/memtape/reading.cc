// Memtape reading: bulk reads, bytes, characters and code points, push-back
// and lines split by a separator, a limit or paragraphs.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "memtape.h"

namespace memtape {

namespace {

const char *bytes(const Tape *t) { return KSTRING_PTR(t->string); }
long size(const Tape *t) { return KSTRING_LEN(t->string); }

// With a length the result is binary, and nil at the end; without one it is the rest of the string
// in its own encoding, and empty at the end. A buffer, if given, is filled and returned in place
// of a new string.
VALUE tape_read(int argc, const VALUE *argv, VALUE self) {
    Tape *t = readable(self);
    if (argc > 2) kx_raise(kx_eArgError, "wrong number of arguments (%d for 0)", argc);
    VALUE length_v = argc > 0 ? argv[0] : Qnil, buf = argc > 1 ? argv[1] : Qnil;
    if (!NIL_P(buf)) {
        kx_string_value(&buf);
        kx_str_modify(buf);
    }
    bool binary = !NIL_P(length_v);
    long len;
    if (binary) {
        len = NUM2LONG(length_v);
        if (len < 0) kx_raise(kx_eArgError, "negative length %ld given", len);
        // A length of 0 skips this branch, so read(0) at the end gives an empty string, not nil.
        // The buffer is emptied as well, so no earlier data stays in it when nil is returned.
        if (len > 0 && t->pos >= size(t)) {
            if (!NIL_P(buf)) kx_str_resize(buf, 0);
            return Qnil;
        }
    } else {
        len = size(t) - t->pos;
        if (len <= 0) {
            if (NIL_P(buf)) return kx_enc_str_new("", 0, kx_enc_get(t->string));
            kx_str_resize(buf, 0);
            return buf;
        }
    }
    VALUE result;
    if (NIL_P(buf)) {
        result = substr(t, t->pos, len);
    } else {
        // Past the end nothing remains: the buffer is emptied, never resized
        // to a negative length.
        long rest = std::max(0L, size(t) - t->pos);
        len = std::min(len, rest);
        kx_str_resize(buf, len);
        if (len > 0) std::memcpy(KSTRING_PTR(buf), bytes(t) + t->pos, (size_t)len);
        kx_enc_copy(buf, t->string);
        ENC_CODERANGE_CLEAR(buf);
        result = buf;
    }
    if (binary) kx_enc_associate(result, kx_ascii8bit_encoding());
    // Advances by what was really taken, not by what was asked: at position 8 of 10 bytes, read(5)
    // returns 2 bytes and leaves pos at 10.
    t->pos += KSTRING_LEN(result);
    return result;
}

VALUE tape_getbyte(VALUE self) {
    Tape *t = readable(self);
    if (t->pos >= size(t)) return Qnil;
    // The cast keeps bytes from 0x80 up positive where char is signed: 0xff gives 255, not -1.
    return INT2FIX((unsigned char)bytes(t)[t->pos++]);
}

VALUE tape_each_byte(VALUE self) {
    Tape *t = readable(self);
    KX_RETURN_ENUMERATOR(self, 0, nullptr);
    // Size and bytes are fetched anew each round, since the block may change the string or move
    // pos. The position is advanced before the yield, so the block sees it just after its byte.
    while (t->pos < size(t)) {
        unsigned char c = (unsigned char)bytes(t)[t->pos++];
        kx_yield(INT2FIX(c));
    }
    return self;
}

VALUE tape_getc(VALUE self) {
    Tape *t = readable(self);
    if (t->pos >= size(t)) return Qnil;
    kx_encoding *enc = kx_enc_get(t->string);
    long n = kx_enc_mbclen(bytes(t) + t->pos, bytes(t) + size(t), enc);
    VALUE c = kx_enc_str_new(bytes(t) + t->pos, n, enc);
    t->pos += n;
    return c;
}

VALUE tape_each_char(VALUE self) {
    KX_RETURN_ENUMERATOR(self, 0, nullptr);
    // Goes through tape_getc each time, so the readable check is repeated and closing the stream
    // inside the block raises IOError on the next round.
    for (VALUE c; !NIL_P(c = tape_getc(self));) kx_yield(c);
    return self;
}

VALUE tape_each_codepoint(VALUE self) {
    KX_RETURN_ENUMERATOR(self, 0, nullptr);
    Tape *t = readable(self);
    kx_encoding *enc = kx_enc_get(t->string);
    while (t->pos < size(t)) {
        const char *p = bytes(t) + t->pos, *e = bytes(t) + size(t);
        unsigned int code = kx_enc_codepoint(p, e, enc);
        long n = kx_enc_mbclen(p, e, enc);
        kx_yield(kx_uint2inum(code));
        // Moves on only after the block returns, unlike each_byte: a block that breaks out leaves
        // pos at the code point it was given. The length n is taken before the yield, while p and
        // e still point into the current bytes.
        t->pos += n;
    }
    return self;
}

// The pushed text in the string's encoding.
VALUE pushed_text(VALUE c, kx_encoding *enc) {
    if (FIXNUM_P(c) || KX_TYPE_P(c, T_BIGNUM)) {
        // An integer is a code point, encoded into the string's own encoding; ungetbyte, by
        // contrast, takes an integer as a single byte.
        unsigned int code = (unsigned int)NUM2LONG(c);
        int len = kx_enc_codelen((int)code, enc);
        OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN];
        enc->code_to_mbc(code, buf, enc);
        return kx_enc_str_new(reinterpret_cast<const char *>(buf), len, enc);
    }
    kx_string_value(&c);
    kx_check_safe_obj(c);
    kx_encoding *from = kx_enc_get(c);
    // Text in another encoding is converted first, except for a binary string, which takes the
    // pushed bytes as they are.
    if (from != enc && enc != kx_ascii8bit_encoding()) c = kx_str_conv_enc(c, from, enc);
    return c;
}

// Replaces the bytes [from, to) of the string by text.
void replace_bytes(Tape *t, long from, long to, VALUE text) {
    long n = KSTRING_LEN(text), old = size(t), grown = old - (to - from) + n;
    // Growth has to come before the tail is moved and shrinking after it, or the tail would be
    // written past the buffer or cut off. Replacing bytes 1 to 2 of a 5-byte string by 3 bytes
    // grows it to 7, then moves the last 3 bytes from offset 2 to 4.
    if (grown > old) kx_str_resize(t->string, grown);
    else kx_str_modify(t->string);
    char *p = KSTRING_PTR(t->string);
    std::memmove(p + from + n, p + to, (size_t)(old - to));
    std::memcpy(p + from, KSTRING_PTR(text), (size_t)n);
    if (grown < old) kx_str_resize(t->string, grown);
    ENC_CODERANGE_CLEAR(t->string);
}

VALUE tape_ungetc(VALUE self, VALUE c) {
    Tape *t = readable(self);
    if (NIL_P(c)) return Qnil;
    check_modifiable(t);
    kx_encoding *enc = kx_enc_get(t->string);
    VALUE text = pushed_text(c, enc);
    long len = size(t);
    if (t->pos > len) {
        // Past the end there is no character to replace, so the gap is padded up to one byte
        // before pos and the text is appended there. With 3 bytes and pos 6, the string is padded
        // to 5, the text starts at offset 5 and pos becomes 5.
        kx_str_resize(t->string, t->pos - 1);
        std::memset(KSTRING_PTR(t->string) + len, 0, (size_t)(t->pos - 1 - len));
        kx_str_concat(t->string, text);
        t->pos--;
    } else {
        // The character that ends at or across pos is the one pushed back over.
        long start = 0;
        if (t->pos > 0) {
            const char *p = bytes(t), *e = p + t->pos;
            // Characters are measured forward from the start of the string, so the cost grows with
            // pos. In "abc" at pos 2 the walk ends with start 1, and pushing "X" gives "aXc" with
            // pos 1. At pos 0 start stays 0 and the text is inserted in front.
            for (long off = 0; off < t->pos;) {
                start = off;
                off += kx_enc_mbclen(p + off, e, enc);
            }
        }
        replace_bytes(t, start, t->pos, text);
        t->pos = start;
    }
    KB_GC_GUARD(text);
    return Qnil;
}

VALUE tape_ungetbyte(VALUE self, VALUE c) {
    Tape *t = readable(self);
    if (NIL_P(c)) return Qnil;
    char byte;
    const char *src;
    long n;
    if (FIXNUM_P(c) || KX_TYPE_P(c, T_BIGNUM)) {
        // Only the low eight bits count: 0x141 is pushed as 0x41.
        byte = (char)(NUM2LONG(c) & 0xff);
        src = &byte;
        n = 1;
    } else {
        kx_string_value(&c);
        kx_check_safe_obj(c);
        src = KSTRING_PTR(c);
        n = KSTRING_LEN(c);
        if (n == 0) return Qnil;
    }
    check_modifiable(t);
    kx_str_modify(t->string);
    // Past the end the string is first padded with NUL bytes up to pos, as
    // ungetc does, so the pushed bytes stay within the string.
    long len = size(t);
    if (t->pos > len) {
        kx_str_resize(t->string, t->pos);
        std::memset(KSTRING_PTR(t->string) + len, 0, (size_t)(t->pos - len));
    }
    // More bytes are pushed than lie before pos, so the string must grow at the front. With "abcd"
    // at pos 1, pushing "xyz" drops the "a", keeps "bcd" and gives "xyzbcd" with pos 0.
    if (n > t->pos) {
        long rest = size(t) - t->pos;
        if (rest > LONG_MAX - n) kx_raise(kx_eArgError, "string size too big");
        char *p = KSTRING_PTR(t->string);
        std::memmove(p, p + t->pos, (size_t)rest);
        kx_str_resize(t->string, rest + n);
        // The resize may have moved the buffer, so the pointer is fetched again.
        p = KSTRING_PTR(t->string);
        std::memmove(p + n, p, (size_t)rest);
        t->pos = 0;
    } else {
        // Enough bytes lie before pos, so the pushed ones overwrite them: "abcd" at pos 3 with "X"
        // becomes "abXd" and pos 2.
        t->pos -= n;
    }
    std::memcpy(KSTRING_PTR(t->string) + t->pos, src, (size_t)n);
    ENC_CODERANGE_CLEAR(t->string);
    // src may point into c's bytes, so c has to stay alive until the copy is done.
    KB_GC_GUARD(c);
    return Qnil;
}

// Horspool search for a separator of at least two bytes.
long horspool(const char *text, long len, const char *pat, long n) {
    long skip[256];
    std::fill(std::begin(skip), std::end(skip), n);
    // The last pattern byte is left out, so a shift is at least 1 and the search always advances.
    // For "abc" the table holds 2 for a, 1 for b and 3 for any other byte, c included.
    for (long i = 0; i < n - 1; i++) skip[(unsigned char)pat[i]] = n - 1 - i;
    // i is the text offset under the pattern's last byte; the comparison runs backwards from
    // there, and a full match starts at i - n + 1.
    for (long i = n - 1; i < len;) {
        long k = 0;
        while (k < n && text[i - k] == pat[n - 1 - k]) k++;
        if (k == n) return i - n + 1;
        i += skip[(unsigned char)text[i]];
    }
    return -1;
}

// Returns the offset of the first match from s, or -1. One byte goes to memchr; from 1024 bytes of
// text on, the skip table is used, while shorter ranges are compared at each offset without
// building one.
long find_bytes(const char *s, const char *e, const char *sep, long n) {
    long len = e - s;
    if (n == 1) {
        const void *hit = std::memchr(s, *sep, (size_t)len);
        return hit ? static_cast<const char *>(hit) - s : -1;
    }
    if (len >= 1024) return horspool(s, len, sep, n);
    for (const char *p = s; e - p >= n; p++)
        if (std::memcmp(p, sep, (size_t)n) == 0) return p - s;
    return -1;
}

// The first sep in [s, e) that begins a character of the text from s (in
// UTF-16 "\n\0" also sits across two characters), as an offset from s.
long find_separator(const char *s, const char *e, std::string_view sep, kx_encoding *enc) {
    auto us = reinterpret_cast<const OnigUChar *>(s), ue = reinterpret_cast<const OnigUChar *>(e);
    for (const char *p = s; e - p >= (long)sep.size();) {
        long at = find_bytes(p, e, sep.data(), (long)sep.size());
        if (at < 0) return -1;
        auto hit = reinterpret_cast<const OnigUChar *>(p + at);
        // A hit inside a character is passed over. In the UTF-16LE bytes 00 0A 00 41, "\n\0" is
        // found at offset 1, but the character there begins at 0, so the search resumes at offset
        // 2. This relies on s itself being the start of a character.
        if (enc->left_adjust_char_head(us, hit, ue, enc) == hit) return hit - us;
        p += at + 1;
    }
    return -1;
}

// empty_at_once is set only when a lone argument is the number 0. A 0 given after a separator
// leaves it false and means no limit.
struct LineArgs {
    VALUE sep;  // nil: no separator
    long limit; // 0 or below: none
    bool empty_at_once;
};

LineArgs line_args(int argc, const VALUE *argv) {
    VALUE a, b;
    kx_scan_args(argc, argv, "02", &a, &b);
    LineArgs args{kx_rs, 0, false};
    if (argc == 1) {
        if (NIL_P(a) || KX_TYPE_P(a, T_STRING)) {
            args.sep = a;
        } else {
            // A lone argument is tried as a string before it is taken as a number, so an object
            // that converts to a string acts as a separator.
            VALUE converted = kx_check_string_type(a);
            if (!NIL_P(converted)) {
                args.sep = converted;
            } else {
                args.limit = NUM2LONG(a);
                args.empty_at_once = args.limit == 0;
            }
        }
    } else if (argc == 2) {
        args.sep = a;
        if (!NIL_P(args.sep)) kx_string_value(&args.sep);
        if (!NIL_P(b)) args.limit = NUM2LONG(b);
    }
    return args;
}

// The chomp: option of the line readers, taken off their arguments.
bool take_chomp(int &argc, const VALUE *argv) {
    if (argc == 0) return false;
    VALUE opts = kx_check_hash_type(argv[argc - 1]);
    if (NIL_P(opts)) return false;
    // A trailing hash is taken off whatever its keys. The count is lowered through the reference
    // and argv is left alone; getline and check_limit hold their own copy of argc, so a loop can
    // pass the same arguments each time.
    --argc;
    return KTEST(kx_hash_lookup(opts, ID2SYM(kx_intern("chomp"))));
}

// The view borrows the string's bytes, so the string must stay alive and unchanged while the view
// is in use.
std::string_view view(VALUE str) { return {KSTRING_PTR(str), (size_t)KSTRING_LEN(str)}; }

bool begins_with(const char *s, const char *e, std::string_view head) {
    return e - s >= (long)head.size() && std::memcmp(s, head.data(), head.size()) == 0;
}

bool ends_with(const char *s, const char *e, std::string_view tail) {
    return e - s >= (long)tail.size() && std::memcmp(e - tail.size(), tail.data(), tail.size()) == 0;
}

// The length of the line [s, e) without the separator that ends it: a
// newline also takes a carriage return before it, a paragraph all its
// newlines.
long chomped_length(const char *s, const char *e, std::string_view sep, std::string_view nl, kx_encoding *enc) {
    // With the separator "\n", "ab\r\n" gives 2, as the carriage return goes too; with ";" "ab;"
    // gives 2 and "ab\r;" gives 3. An empty sep means paragraph mode, where "ab\n\n" gives 2.
    if (sep.empty()) {
        while (ends_with(s, e, nl)) e -= nl.size();
    } else if (sep == nl) {
        if (ends_with(s, e, nl)) {
            e -= nl.size();
            OnigUChar cr[ONIGENC_CODE_TO_MBC_MAXLEN];
            // The carriage return is encoded like the text, since it takes two bytes in UTF-16.
            int n = enc->code_to_mbc('\r', cr, enc);
            if (n > 0 && ends_with(s, e, std::string_view(reinterpret_cast<const char *>(cr), (size_t)n))) e -= n;
        }
    } else if (ends_with(s, e, sep)) {
        e -= sep.size();
    }
    return e - s;
}

// Separators are matched in the string's encoding: "\n" is "\n\0" in a
// UTF-16LE string, and found only where a character begins.
VALUE getline(int argc, const VALUE *argv, Tape *t) {
    bool chomp = take_chomp(argc, argv);
    LineArgs args = line_args(argc, argv);
    // Comes before the end test, so a limit of 0 gives an empty string even at the end, and
    // neither pos nor lineno moves.
    if (args.empty_at_once) return kx_str_new(nullptr, 0);
    if (t->pos >= size(t)) return Qnil;
    kx_encoding *enc = kx_enc_get(t->string);
    VALUE sep_v = kx_io_separator_in(args.sep, enc);
    VALUE nl_v = NIL_P(sep_v) ? Qnil : kx_io_separator_in(kx_default_rs, enc);
    const char *base = bytes(t), *s = base + t->pos, *e = base + size(t);
    if (args.limit > 0 && args.limit < e - s) {
        const OnigUChar *us = reinterpret_cast<const OnigUChar *>(s), *ue = reinterpret_cast<const OnigUChar *>(e);
        const OnigUChar *cut = us + args.limit;
        const OnigUChar *head = enc->left_adjust_char_head(us, cut, ue, enc);
        // A limit that falls inside a character is extended to take the whole of it. In the UTF-8
        // text "aéb" a limit of 2 cuts inside the é; head goes back to offset 1, then on to 3, and
        // the line is "aé". A cut on a boundary is kept.
        if (head < cut) head += kx_enc_mbclen(reinterpret_cast<const char *>(head), e, enc);
        e = reinterpret_cast<const char *>(head);
    }
    std::string_view sep = NIL_P(sep_v) ? std::string_view() : view(sep_v);
    std::string_view nl = NIL_P(nl_v) ? std::string_view() : view(nl_v);
    const char *start = s, *end = e;
    if (NIL_P(sep_v)) {
        end = e;
    } else if (sep.empty()) {
        while (begins_with(start, e, nl)) start += nl.size();
        if (start == e) return Qnil;
        end = e;
        const char *whole = base + size(t);
        for (const char *p = start; p < e;) {
            long at = find_separator(p, e, nl, enc);
            if (at < 0) break;
            const char *hit = p + at;
            if (begins_with(hit + nl.size(), whole, nl)) {
                // The second newline may lie beyond the limit, so the end is held to e: "ab\n\ncd"
                // with a limit of 3 gives "ab\n", and the next call skips the newline left over.
                end = std::min(hit + 2 * nl.size(), e);
                break;
            }
            p = hit + nl.size();
        }
    } else if (sep.size() == 1 || (long)sep.size() < e - s) {
        long at = find_separator(s, e, sep, enc);
        if (at >= 0) end = s + at + sep.size();
    }
    bool chomps = chomp && !NIL_P(sep_v);
    VALUE line = substr(t, start - base, chomps ? chomped_length(start, end, sep, nl, enc) : end - start);
    // Moves past the separator even when chomp has left it out of the line, so the next call
    // starts on new text.
    t->pos = end - base;
    t->lineno++;
    // sep and nl are views into these strings, so both must outlive the last use of the views.
    KB_GC_GUARD(sep_v);
    KB_GC_GUARD(nl_v);
    return line;
}

// Also records the result as the last line, nil at the end included; each_line and readlines call
// getline directly and do not.
VALUE tape_gets(int argc, const VALUE *argv, VALUE self) {
    VALUE line = getline(argc, argv, readable(self));
    kx_lastline_set(line);
    return line;
}

// Refuses a final numeric 0 before the loops start: getline answers a lone 0 with an empty string
// and leaves pos alone, so a loop waiting for nil would never end.
void check_limit(int argc, const VALUE *argv, const char *method) {
    take_chomp(argc, argv);
    if (argc == 0) return;
    VALUE last = argv[argc - 1];
    if (NIL_P(last) || !NIL_P(kx_check_string_type(last))) return;
    if (NUM2LONG(last) == 0) kx_raise(kx_eArgError, "invalid limit: 0 for %s", method);
}

VALUE tape_each_line(int argc, const VALUE *argv, VALUE self) {
    get_tape(self);
    KX_RETURN_ENUMERATOR(self, argc, argv);
    check_limit(argc, argv, "each_line");
    // The stream is checked again for each line, so a block that closes it gets an IOError on the
    // next round rather than more lines.
    for (VALUE line; !NIL_P(line = getline(argc, argv, readable(self)));) kx_yield(line);
    return self;
}

VALUE tape_readlines(int argc, const VALUE *argv, VALUE self) {
    get_tape(self);
    VALUE ary = kx_ary_new();
    check_limit(argc, argv, "readlines");
    for (VALUE line; !NIL_P(line = getline(argc, argv, readable(self)));) kx_ary_push(ary, line);
    return ary;
}

// The deprecated names warn, then behave as the new name.
VALUE deprecated(VALUE self, const char *old_name, const char *new_name, int argc, const VALUE *argv,
                 VALUE (*method)(int, const VALUE *, VALUE)) {
    kx_warn("Memtape#%s is deprecated; use #%s instead", old_name, new_name);
    // The enumerator is made for the new name, so running it later calls that method directly and
    // does not warn again.
    if (!kx_block_given_p()) return kx_enumeratorize(self, ID2SYM(kx_intern(new_name)), argc, argv);
    return method(argc, argv, self);
}

// These wrappers give the methods without arguments the signature that deprecated expects of its
// callback.
VALUE each_byte_any(int, const VALUE *, VALUE self) { return tape_each_byte(self); }
VALUE each_char_any(int, const VALUE *, VALUE self) { return tape_each_char(self); }
VALUE each_codepoint_any(int, const VALUE *, VALUE self) { return tape_each_codepoint(self); }

VALUE tape_bytes(VALUE self) { return deprecated(self, "bytes", "each_byte", 0, nullptr, each_byte_any); }
VALUE tape_chars(VALUE self) { return deprecated(self, "chars", "each_char", 0, nullptr, each_char_any); }
VALUE tape_codepoints(VALUE self) {
    return deprecated(self, "codepoints", "each_codepoint", 0, nullptr, each_codepoint_any);
}
VALUE tape_lines(int argc, const VALUE *argv, VALUE self) {
    return deprecated(self, "lines", "each_line", argc, argv, tape_each_line);
}

}  // namespace

// These methods go on the class itself; the module argument is left unused. read, getc, getbyte
// and gets must keep their names, because the generic readers such as readline and sysread call
// them by name.
void define_readers(VALUE klass, VALUE) {
    static const kx_method_def methods[] = {
        {"read", KX_METHOD_FUNC(tape_read), -1},
        {"each_byte", KX_METHOD_FUNC(tape_each_byte), 0},
        {"bytes", KX_METHOD_FUNC(tape_bytes), 0},
        {"each_char", KX_METHOD_FUNC(tape_each_char), 0},
        {"chars", KX_METHOD_FUNC(tape_chars), 0},
        {"each_codepoint", KX_METHOD_FUNC(tape_each_codepoint), 0},
        {"codepoints", KX_METHOD_FUNC(tape_codepoints), 0},
        {"getc", KX_METHOD_FUNC(tape_getc), 0},
        {"getbyte", KX_METHOD_FUNC(tape_getbyte), 0},
        {"ungetc", KX_METHOD_FUNC(tape_ungetc), 1},
        {"ungetbyte", KX_METHOD_FUNC(tape_ungetbyte), 1},
        {"gets", KX_METHOD_FUNC(tape_gets), -1},
        {"each", KX_METHOD_FUNC(tape_each_line), -1},
        {"each_line", KX_METHOD_FUNC(tape_each_line), -1},
        {"lines", KX_METHOD_FUNC(tape_lines), -1},
        {"readlines", KX_METHOD_FUNC(tape_readlines), -1},
    };
    kx_define_methods(klass, methods, std::size(methods));
}

}  // namespace memtape
