// String methods over text: ASCII case mapping, stripping, chomping,
// splitting into fields, lines and characters, and justification.  The
// bang forms change the receiver and answer nil when nothing changed.
#include <cstring>

#include "string/string_internal.h"

namespace {

using kx::str_view;

// Rewrites the bytes of self in s; true when something changed.
using Transform = bool (*)(std::string &s, VALUE self, int argc, const VALUE *argv);

// The non-bang form: T edits a scratch copy, so the receiver's bytes stay as they are. What T
// answers is ignored, and a new String comes back even when nothing changed.
template <Transform T, int MaxArgs>
VALUE transform_copy(int argc, const VALUE *argv, VALUE self) {
    if (argc > MaxArgs) kx_error_arity(argc, 0, MaxArgs);
    std::string s(str_view(self));
    T(s, self, argc, argv);
    return kx::str_like(self, s.data(), (long)s.size());
}

// The bang form of the same T. The answer of T, not a comparison of bytes, decides between nil and
// self, so a Transform must return true whenever it altered s.
template <Transform T, int MaxArgs>
VALUE transform_bang(int argc, const VALUE *argv, VALUE self) {
    if (argc > MaxArgs) kx_error_arity(argc, 0, MaxArgs);
    // Runs before T, so the receiver is prepared for writing even when the call ends up answering
    // nil.
    kx_str_modify(self);
    std::string s(str_view(self));
    if (!T(s, self, argc, argv)) return Qnil;
    kx::str_replace_bytes(self, s.data(), (long)s.size());
    return self;
}

enum class Case { Up, Down, Capital, Swap };

// Maps ASCII letters only, and only where they are whole characters (the
// trailing bytes of some multibyte encodings look like letters).
template <Case C>
bool map_case(std::string &s, VALUE self, int, const VALUE *) {
    kx_encoding *enc = kx::str_encoding(self);
    // These pointers stay good while s is written below, because a letter is replaced by one byte
    // and the size of s never changes.
    const char *base = s.data(), *e = base + s.size();
    bool changed = false, first = true;
    // first is cleared after the first character whatever its length, so with a multibyte
    // character in front, Capital lowers every ASCII letter after it.
    for (const char *p = base; p < e; first = false) {
        int len = kx::char_len(p, e, enc);
        if (len == 1) {
            int c = (unsigned char)*p, to = c;
            switch (C) {
            case Case::Up: to = kx_toupper(c); break;
            case Case::Down: to = kx_tolower(c); break;
            case Case::Capital: to = first ? kx_toupper(c) : kx_tolower(c); break;
            case Case::Swap: to = kx_isupper(c) ? kx_tolower(c) : kx_toupper(c); break;
            }
            // Comparing the mapped byte with the old one makes text already in the wanted case
            // count as unchanged, which gives nil from the bang form.
            if (to != c) {
                s[(size_t)(p - base)] = (char)to;
                changed = true;
            }
        }
        p += len;
    }
    return changed;
}

// Only blanks go here. A leading NUL stops the scan, unlike a trailing one in strip_right.
bool strip_left(std::string &s, VALUE, int, const VALUE *) {
    size_t i = 0;
    while (i < s.size() && kx_isspace((unsigned char)s[i])) ++i;
    s.erase(0, i);
    return i > 0;
}

// Trailing NULs go with trailing blanks.
bool strip_right(std::string &s, VALUE, int, const VALUE *) {
    size_t n = s.size();
    while (n > 0 && (s[n - 1] == '\0' || kx_isspace((unsigned char)s[n - 1]))) --n;
    bool changed = n < s.size();
    s.resize(n);
    return changed;
}

// The right side goes first and its answer is kept aside, since putting it before the || would
// skip strip_left whenever the right side changed. For "   " strip_right removes everything,
// strip_left then finds nothing, and the result is still true.
bool strip_both(std::string &s, VALUE self, int argc, const VALUE *argv) {
    bool right = strip_right(s, self, argc, argv);
    return strip_left(s, self, argc, argv) || right;
}

// Removes one line end at most: "a\r\n" becomes "a", while "a\n\n" becomes "a\n". The pair is
// tested first, otherwise only its "\n" would go.
bool chomp_line_end(std::string &s) {
    if (s.ends_with("\r\n")) s.resize(s.size() - 2);
    else if (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    else return false;
    return true;
}

// Without an argument the separator is kx_rs; nil, from either source, means nothing is removed. A
// separator of "\n" also takes "\r\n" or a lone "\r", while other non-empty ones must match the
// end exactly and are removed once.
bool chomp(std::string &s, VALUE, int argc, const VALUE *argv) {
    VALUE sep = argc > 0 ? argv[0] : kx_rs;
    if (NIL_P(sep)) return false;
    StringValue(sep);
    std::string_view rs = str_view(sep);
    if (rs == "\n") return chomp_line_end(s);
    if (rs.empty()) {  // paragraph mode: every trailing line end
        bool changed = false;
        while (!s.empty() && s.back() == '\n') {
            s.pop_back();
            // A "\r" goes only together with the "\n" just removed: "a\r\n\n" ends as "a", but
            // "a\r" is left alone.
            if (!s.empty() && s.back() == '\r') s.pop_back();
            changed = true;
        }
        return changed;
    }
    if (!s.ends_with(rs)) return false;
    s.resize(s.size() - rs.size());
    return true;
}

// Removes the last character, or a final "\r\n" as one unit.
bool chop(std::string &s, VALUE self, int, const VALUE *) {
    if (s.empty()) return false;
    if (s.ends_with("\r\n")) {
        s.resize(s.size() - 2);
        return true;
    }
    kx_encoding *enc = kx::str_encoding(self);
    const char *p = s.data(), *e = p + s.size(), *last = p;
    // Character boundaries are found by walking forward from the start, so the cost grows with the
    // length of the text. When the loop ends, last is the start of the final character and becomes
    // the new size.
    while (p < e) {
        last = p;
        p += kx::char_len(p, e, enc);
    }
    s.resize((size_t)(last - s.data()));
    return true;
}

// ---- Fields, lines and characters --------------------------------------------

struct Splitter {
    // The text, the fields collected so far and the limit on their number. Zero and negative
    // limits both leave the count unbounded; str_split_m tells them apart afterwards. ary must be
    // a real array before push or last_field is called.
    VALUE str;
    VALUE ary;
    long limit;
    // from and to are byte offsets into str, with to exclusive.
    void push(long from, long to) {
        kx_ary_push(ary, kx_str_subseq(str, from, to - from));
    }
    // True when just one more field is allowed, so the splitter must push the whole rest as it
    // stands. With limit 3 that is when ary holds 2 fields.
    bool last_field() const { return limit > 0 && KARRAY_LEN(ary) == limit - 1; }
};

// Splits on runs of blanks and ignores leading ones. " a  b " gives "a", "b" and a final empty
// field for the trailing blank, which str_split_m drops when the limit is 0.
void split_awk(Splitter &sp) {
    std::string_view s = str_view(sp.str);
    auto skip_space = [&](size_t i) {
        while (i < s.size() && kx_isspace((unsigned char)s[i])) ++i;
        return i;
    };
    size_t pos = skip_space(0);
    if (pos == s.size()) return;
    for (;;) {
        // The last field keeps its inner and trailing blanks: "a b c " with limit 2 gives "a" and
        // "b c ".
        if (sp.last_field()) return sp.push((long)pos, (long)s.size());
        size_t end = pos;
        while (end < s.size() && !kx_isspace((unsigned char)s[end])) ++end;
        sp.push((long)pos, (long)end);
        if (end == s.size()) return;
        pos = skip_space(end);
        // Blanks after the last word count as a separator, so an empty field follows them.
        if (pos == s.size()) return sp.push((long)pos, (long)pos);
    }
}

// One field per character, until the limit makes the rest a single field: "abc" with limit 2 gives
// "a" and "bc".
void split_chars(Splitter &sp) {
    kx_encoding *enc = kx::str_encoding(sp.str);
    const char *p = KSTRING_PTR(sp.str), *e = KSTRING_END(sp.str);
    for (const char *s = p; s < e;) {
        if (sp.last_field()) return sp.push(s - p, e - p);
        int len = kx::char_len(s, e, enc);
        sp.push(s - p, s - p + len);
        s += len;
    }
}

// sep must not be empty: find would match at pos again and again without moving on. str_split_m
// sends an empty separator to split_chars for that reason.
void split_string(Splitter &sp, std::string_view sep) {
    std::string_view s = str_view(sp.str);
    size_t pos = 0;
    for (;;) {
        // On the last field the search is skipped, and the not-found path then pushes the rest:
        // "a,b,c" with limit 2 gives "a" and "b,c".
        size_t at = sp.last_field() ? std::string_view::npos : s.find(sep, pos);
        if (at == std::string_view::npos) return sp.push((long)pos, (long)s.size());
        sp.push((long)pos, (long)at);
        pos = at + sep.size();
    }
}

VALUE str_split_m(int argc, const VALUE *argv, VALUE self) {
    VALUE pattern, vlimit;
    Splitter sp{self, Qnil, 0};
    if (kx_scan_args(argc, argv, "02", &pattern, &vlimit) == 2) {
        sp.limit = NUM2LONG(vlimit);
        // A limit of 1 allows no cut, so the pattern is neither converted nor looked at. An empty
        // receiver gives an empty array, as it does further down for other limits.
        if (sp.limit == 1) return KSTRING_LEN(self) ? kx_ary_new3(1, kx_str_dup(self)) : kx_ary_new();
    }
    // An explicit nil pattern is treated like a missing one. If kx_fs is unset too, the text is
    // split on blanks.
    if (NIL_P(pattern) && KTEST(kx_fs)) pattern = kx_fs;  // $; when set
    sp.ary = kx_ary_new();
    if (KSTRING_LEN(self) == 0) return sp.ary;
    if (NIL_P(pattern)) {
        split_awk(sp);
    } else {
        StringValue(pattern);
        std::string_view sep = str_view(pattern);
        // A single space means runs of blanks, not one literal space, so this test has to come
        // before split_string.
        if (sep == " ") split_awk(sp);
        else if (sep.empty()) split_chars(sp);
        else split_string(sp, sep);
    }
    // Only limit 0 drops empty fields, and only at the end: "a,,b,," gives "a", "" and "b". A
    // negative limit keeps them all.
    if (sp.limit == 0)
        while (KARRAY_LEN(sp.ary) > 0 && KSTRING_LEN(KARRAY_PTR(sp.ary)[KARRAY_LEN(sp.ary) - 1]) == 0)
            kx_ary_pop(sp.ary);
    return sp.ary;
}

// The lines of self, each with its separator; "" separates paragraphs,
// which keep all the line ends that follow them.
VALUE lines_of(VALUE self, int argc, const VALUE *argv) {
    VALUE sep;
    if (kx_scan_args(argc, argv, "01", &sep) == 0) sep = kx_rs;
    VALUE ary = kx_ary_new();
    std::string_view s = str_view(self);
    // An empty text has no lines, even with a nil separator, which otherwise gives the whole text
    // as one line.
    if (s.empty()) return ary;
    if (NIL_P(sep)) return kx_ary_push(ary, kx_str_dup(self));
    StringValue(sep);
    std::string_view rs = str_view(sep);
    bool paragraph = rs.empty();
    if (paragraph) rs = "\n\n";
    size_t pos = 0;
    while (pos < s.size()) {
        size_t at = s.find(rs, pos);
        // at + rs.size() keeps the separator with its line. Without a further separator the line
        // runs to the end of the text.
        size_t end = at == std::string_view::npos ? s.size() : at + rs.size();
        // For "a\n\n\nb" the match ends at 3 and this moves end to 4, so the next paragraph starts
        // at "b" and not with a stray line end.
        if (paragraph)
            while (end < s.size() && s[end] == '\n') ++end;
        kx_ary_push(ary, kx_str_subseq(self, (long)pos, (long)(end - pos)));
        pos = end;
    }
    return ary;
}

// Yields from an array that is complete before the first call of the block, then answers the
// receiver rather than the array.
VALUE each_of(VALUE self, VALUE ary) {
    for (long i = 0; i < KARRAY_LEN(ary); ++i) kx_yield(KARRAY_PTR(ary)[i]);
    return self;
}

VALUE str_lines(int argc, const VALUE *argv, VALUE self) {
    VALUE ary = lines_of(self, argc, argv);
    return kx_block_given_p() ? each_of(self, ary) : ary;
}

// Without a block the arguments go into the enumerator, so the separator is kept for when it runs.
VALUE str_each_line(int argc, const VALUE *argv, VALUE self) {
    if (!kx_block_given_p()) return kx::enum_for_current(self, argc, argv);
    return each_of(self, lines_of(self, argc, argv));
}

// Limit 0 keeps last_field false, so split_chars goes through to the end.
VALUE chars_of(VALUE self) {
    Splitter sp{self, kx_ary_new(), 0};
    split_chars(sp);
    return sp.ary;
}

// Yields each character as it is found.  The block may change the String:
// its walk is set up again when the bytes, length, encoding or code range
// differ from what it was set up for (without a scan, which a block that
// writes at every step would repeat at every step).  A character of a few
// bytes is made with the class and flags worked out once for the walk.
VALUE yield_chars(VALUE self) {
    kx::StrChars chars(self);
    VALUE flags = KBASIC(self)->flags;
    VALUE klass = KBASIC_CLASS(self) ? kx_obj_class(self) : kx_cString;
    auto piece_flags = [](VALUE from) {
        constexpr VALUE kKept = KX_ENCODING_MASK | KX_FLAG_TAINTED | KX_FLAG_UNTRUSTED;
        return from & kKept;
    };
    // An encoding kept outside the flags word is not copied with it.
    bool inline_encoding = KX_ENCODING_GET_INLINED(self) != KX_ENCODING_INLINE_MAX;
    VALUE made = piece_flags(flags);
    // off is a byte offset and not a pointer, so it keeps its meaning when the block makes the
    // String move its bytes. The length is read again at each step, so a String that was shortened
    // ends the walk.
    for (long off = 0; off < KSTRING_LEN(self);) {
        // This check has to come before chars is used, as its p and e may point to bytes the
        // String no longer has.
        if (KBASIC(self)->flags != flags || chars.p != KSTRING_PTR(self) || chars.e != KSTRING_END(self)) {
            chars = kx::StrChars(self, false);
            flags = KBASIC(self)->flags;
            made = piece_flags(flags);
            inline_encoding = KX_ENCODING_GET_INLINED(self) != KX_ENCODING_INLINE_MAX;
        }
        long len = chars.len_at(chars.p + off);
        VALUE range = chars.char_range(chars.p + off, len);
        VALUE c;
        // The short way sets the encoding through the flags alone, so it needs an encoding that
        // fits there and a piece that can be embedded. Other pieces go through kx_str_subseq and
        // get their code range added.
        if (inline_encoding && len <= kx::kStrEmbedMax) {
            c = kx::str_new_short(klass, made | range, KSTRING_PTR(self) + off, len);
        } else {
            c = kx_str_subseq(self, off, len);
            KBASIC(c)->flags |= range;
        }
        kx_yield(c);
        // len was measured before the yield, so the step follows the character that was handed
        // out, whatever the block did to it.
        off += len;
    }
    return self;
}

VALUE str_chars(VALUE self) { return kx_block_given_p() ? yield_chars(self) : chars_of(self); }

VALUE str_each_char(VALUE self) {
    if (!kx_block_given_p()) return kx::enum_for_current(self, 0, nullptr);
    return yield_chars(self);
}

// ---- Justification --------------------------------------------------------------

enum class Justify { Left, Right, Center };

// Padding of n characters cut from pad repeated: `whole` full copies of
// pad, then the first bytes of it that make up the remaining characters.
struct Padding {
    long whole, tail_bytes;
    long bytes(long pad_bytes) const { return kx::repeated_size(whole, pad_bytes, tail_bytes); }
};

// pad_chars must not be zero. For the pad "ab" and n = 5 this gives 2 whole copies and a tail of 1
// character, or 5 bytes in all. The tail is measured in bytes so that a multibyte pad is cut
// between characters.
Padding padding_of(VALUE pad, long pad_chars, long n) {
    const char *p = KSTRING_PTR(pad);
    return {n / pad_chars, kx::char_offset(p, KSTRING_END(pad), n % pad_chars, kx::str_encoding(pad))};
}

// Returns the position just after the padding, where str_justify puts the text.
char *put_padding(char *dst, VALUE pad, const Padding &pd) {
    long bytes = pd.bytes(KSTRING_LEN(pad));
    kx::fill_repeating(dst, bytes, KSTRING_PTR(pad), KSTRING_LEN(pad));
    return dst + bytes;
}

// The result's size is known, and checked, before anything is allocated;
// the padding then fills in block copies.
template <Justify J>
VALUE str_justify(int argc, const VALUE *argv, VALUE self) {
    VALUE vwidth, pad;
    if (kx_scan_args(argc, argv, "11", &vwidth, &pad) == 1) pad = kx_usascii_str_new(" ", 1);
    StringValue(pad);
    // Also keeps pad_chars from being zero when padding_of divides by it.
    if (KSTRING_LEN(pad) == 0) kx_raise(kx_eArgError, "zero width padding");
    long width = NUM2LONG(vwidth), len = kx_str_strlen(self);
    // Widths count characters while sizes below count bytes. A width not above the length,
    // negative ones included, gives no padding and a plain copy.
    long total = width > len ? width - len : 0;
    // Center gives the odd character to the right: "hello" to width 10 has total 5, so 2 go left
    // and 3 right. With the pad "ab" that makes "abhelloaba", each side starting the pad afresh.
    long left = J == Justify::Right ? total : J == Justify::Center ? total / 2 : 0;
    long pad_chars = kx::char_count(KSTRING_PTR(pad), KSTRING_END(pad), kx::str_encoding(pad));
    Padding before = padding_of(pad, pad_chars, left), after = padding_of(pad, pad_chars, total - left);
    long pad_bytes = KSTRING_LEN(pad);
    // Two steps add up the sizes of the left padding, the text and the right padding, so each
    // addition goes through repeated_size.
    long size = kx::repeated_size(1, before.bytes(pad_bytes), KSTRING_LEN(self));
    size = kx::repeated_size(1, size, after.bytes(pad_bytes));
    VALUE res = kx::str_like(self, nullptr, size);
    char *dst = put_padding(KSTRING_PTR(res), pad, before);
    std::memcpy(dst, KSTRING_PTR(self), (size_t)KSTRING_LEN(self));
    put_padding(dst + KSTRING_LEN(self), pad, after);
    // The pad's encoding matters only when some of it was used, so a text that is already wide
    // enough keeps its own.
    if (total > 0 && kx::str_encidx(pad) != kx::str_encidx(self))
        kx::str_set_encidx(res, kx_enc_to_index(kx_enc_check(self, pad)));
    OBJ_INFECT(res, pad);
    return res;
}

// The successor: the rightmost letter or digit steps up, carrying leftward
// across letters and digits ("az" -> "ba", "a9" -> "b0", "zz" -> "aaa",
// "1.9" -> "2.0"); a text without any steps up its last byte instead.
bool succ(std::string &s, VALUE, int, const VALUE *) {
    if (s.empty()) return false;
    auto alnum = [](unsigned char c) { return kx_isalnum(c); };
    long last = -1;
    for (long i = (long)s.size() - 1; i >= 0; --i)
        if (alnum((unsigned char)s[(size_t)i])) {
            last = i;
            break;
        }
    // With no letter or digit, the bytes count up like one big number. A byte that wraps to 0
    // carries to the left, and when all of them wrap a 1 goes in front: "\xff" becomes "\x01\x00".
    if (last < 0) {
        for (long i = (long)s.size() - 1; i >= 0; --i) {
            if (++s[(size_t)i] != 0) return true;
        }
        s.insert(s.begin(), '\x01');
        return true;
    }
    long pos = last, leftmost = last;
    for (;;) {
        char &c = s[(size_t)pos];
        // Each kind wraps to its own first member, so a digit stays a digit and a letter keeps its
        // case.
        char wrapped = c == '9' ? '0' : c == 'z' ? 'a' : c == 'Z' ? 'A' : 0;
        if (!wrapped) {
            ++c;
            return true;
        }
        c = wrapped;
        // Remembers the last place that wrapped, because a carry that finds no further letter or
        // digit is inserted there.
        leftmost = pos;
        long next = pos - 1;
        while (next >= 0 && !alnum((unsigned char)s[(size_t)next])) --next;
        if (next < 0) break;
        pos = next;
    }
    // A digit grows by '1' and a letter by the 'a' or 'A' it wrapped to: "99" gives "100" and "Zz"
    // gives "AAa". Inserting at leftmost keeps what stands before it in front, so "-9" gives
    // "-10".
    char carry = s[(size_t)leftmost] == '0' ? '1' : s[(size_t)leftmost];
    s.insert(s.begin() + leftmost, carry);
    return true;
}

}  // namespace

namespace kx {

void define_string_text_methods(VALUE c) {
    struct Pair {
        const char *name, *bang;
        kx_method_func_t copy, change;
    };
    // Each row takes both forms from one Transform, so they cannot drift apart. The doubled
    // parentheses keep the comma of the template arguments from splitting the macro's argument.
    const Pair transforms[] = {
        {"upcase", "upcase!", KX_METHOD_FUNC((transform_copy<map_case<Case::Up>, 0>)),
         KX_METHOD_FUNC((transform_bang<map_case<Case::Up>, 0>))},
        {"downcase", "downcase!", KX_METHOD_FUNC((transform_copy<map_case<Case::Down>, 0>)),
         KX_METHOD_FUNC((transform_bang<map_case<Case::Down>, 0>))},
        {"capitalize", "capitalize!", KX_METHOD_FUNC((transform_copy<map_case<Case::Capital>, 0>)),
         KX_METHOD_FUNC((transform_bang<map_case<Case::Capital>, 0>))},
        {"swapcase", "swapcase!", KX_METHOD_FUNC((transform_copy<map_case<Case::Swap>, 0>)),
         KX_METHOD_FUNC((transform_bang<map_case<Case::Swap>, 0>))},
        {"strip", "strip!", KX_METHOD_FUNC((transform_copy<strip_both, 0>)),
         KX_METHOD_FUNC((transform_bang<strip_both, 0>))},
        {"lstrip", "lstrip!", KX_METHOD_FUNC((transform_copy<strip_left, 0>)),
         KX_METHOD_FUNC((transform_bang<strip_left, 0>))},
        {"rstrip", "rstrip!", KX_METHOD_FUNC((transform_copy<strip_right, 0>)),
         KX_METHOD_FUNC((transform_bang<strip_right, 0>))},
        {"chomp", "chomp!", KX_METHOD_FUNC((transform_copy<chomp, 1>)), KX_METHOD_FUNC((transform_bang<chomp, 1>))},
        {"chop", "chop!", KX_METHOD_FUNC((transform_copy<chop, 0>)), KX_METHOD_FUNC((transform_bang<chop, 0>))},
        {"succ", "succ!", KX_METHOD_FUNC((transform_copy<succ, 0>)), KX_METHOD_FUNC((transform_bang<succ, 0>))},
        {"next", "next!", KX_METHOD_FUNC((transform_copy<succ, 0>)), KX_METHOD_FUNC((transform_bang<succ, 0>))},
    };
    // Registered with -1 because the templates take argc and argv and check the count against
    // MaxArgs themselves.
    for (const Pair &t : transforms) {
        kx_define_method(c, t.name, t.copy, -1);
        kx_define_method(c, t.bang, t.change, -1);
    }
    static const kx_method_def text_methods[] = {
        {"split", KX_METHOD_FUNC(str_split_m), -1},
        {"lines", KX_METHOD_FUNC(str_lines), -1},
        {"each_line", KX_METHOD_FUNC(str_each_line), -1},
        {"chars", KX_METHOD_FUNC(str_chars), 0},
        {"each_char", KX_METHOD_FUNC(str_each_char), 0},
        {"ljust", KX_METHOD_FUNC(str_justify<Justify::Left>), -1},
        {"rjust", KX_METHOD_FUNC(str_justify<Justify::Right>), -1},
        {"center", KX_METHOD_FUNC(str_justify<Justify::Center>), -1},
    };
    kx_define_methods(c, text_methods, std::size(text_methods));
}

}  // namespace kx
