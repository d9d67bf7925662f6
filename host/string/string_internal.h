// Helpers shared by the String, Symbol and format files: encoding access,
// character walking and the escaping used by inspect.
#ifndef KESTRIN_HOST_STRING_STRING_INTERNAL_H
#define KESTRIN_HOST_STRING_STRING_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "internal.h"

namespace kx KX_HIDDEN {

int str_encidx(VALUE str);
void str_set_encidx(VALUE str, int idx);
kx_encoding *str_encoding(VALUE str);
inline kx_encoding *encoding_of_index(int idx) {
    kx_encoding *enc = kx_enc_from_index(idx);
    return enc ? enc : kx_enc_from_index(KX_ENCINDEX_ASCII_8BIT);
}

// Length of the character at p: invalid or truncated bytes count one each.
int char_len(const char *p, const char *e, kx_encoding *enc);
// Byte offset of character nth of [p, e), or -1 when there are fewer.
long char_offset(const char *p, const char *e, long nth, kx_encoding *enc);
long char_count(const char *p, const char *e, kx_encoding *enc);
// For walking n bytes of enc: what a character starting with a pair of
// bytes is, indexed by the pair as it loads from memory: 0 and 1, a valid
// character of one byte or two (as char_len and the encoding's precise
// length find it with two or more bytes left); 2 and above, the encoding
// must be asked.  Null for short texts, where building it costs more.
const uint8_t *pair_steps(kx_encoding *enc, long n);
bool ascii_only(std::string_view s);
// Whether the 32 bytes at p are all ASCII.
inline bool ascii_block(const void *p) {
    uint64_t w[4];
    memcpy(w, p, sizeof w);
    return !((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL);
}
// Whether [p, e) is well-formed UTF-8: ASCII runs 32 bytes at a time.
bool valid_utf8(const unsigned char *p, const unsigned char *e);
// The String's code range, one of the three below, scanned once and cached
// until its bytes, length or encoding change.  7bit: ASCII only in an
// ASCII-compatible encoding; valid: every character complete.  [gc: none]
constexpr VALUE kCodeRange7bit = KX_FL_USER(8);
constexpr VALUE kCodeRangeValid = KX_FL_USER(9);
constexpr VALUE kCodeRangeBroken = KX_FL_USER(8) | KX_FL_USER(9);
VALUE str_coderange(VALUE str);
// Walks a String's characters as its cached code range allows: ASCII-only
// text (or a single-byte encoding) byte by byte, valid UTF-8 by its lead
// bytes, anything else through the encoding.  With scan false an unknown
// code range is not computed, for walks that may see the String change.
class StrChars {
  public:
    explicit StrChars(VALUE str, bool scan = true);
    const char *p, *e;
    kx_encoding *enc;
    // The code range a piece cut at character boundaries has: 7bit when the
    // String's is, else unknown (0): a piece of valid text may be ASCII only,
    // which only a scan tells.
    VALUE piece_range() const { return range_ == kCodeRange7bit ? range_ : 0; }
    // The code range of the single character of len bytes at s: in valid
    // text, 7bit for an ASCII byte of an ASCII-compatible encoding (wider
    // characters there lead with a byte above 0x7F), else valid.
    VALUE char_range(const char *s, long len) const {
        if (range_ != kCodeRangeValid) return piece_range();
        return len == 1 && (unsigned char)*s < 0x80 && kx_enc_asciicompat(enc) ? kCodeRange7bit : kCodeRangeValid;
    }
    // The code range of the String's characters in reverse order, when the
    // reversal is certain to keep it: ASCII stays ASCII, and whole UTF-8
    // characters reversed stay valid and not ASCII only.
    VALUE reversed_range() const { return form_ == Form::Utf8 ? range_ : piece_range(); }
    bool bytes() const { return form_ == Form::Bytes; }
    bool valid_utf8_text() const { return form_ == Form::Utf8; }
    int len_at(const char *s) const {
        if (form_ == Form::Bytes) return 1;
        if (form_ == Form::Utf8) return utf8_len((unsigned char)*s);
        if (pairs_ && e - s >= 2) {
            uint16_t pair;
            memcpy(&pair, s, 2);
            if (unsigned step = pairs_[pair]; step < 2) return (int)step + 1;
        }
        return char_len(s, e, enc);
    }
    long count() const;
    long offset(long nth) const;    // of character nth, or -1 when there are fewer
    // Of character idx, counted back from the end when negative (-1 the
    // last), or -1 when there are fewer.
    long offset_at(long idx) const;
    long index_of(long off) const;  // of the character at byte off, or -1 when off splits one

  private:
    enum class Form : uint8_t { Bytes, Utf8, Encoded };
    static int utf8_len(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }
    VALUE range_;
    Form form_;
    const uint8_t *pairs_ = nullptr;  // pair_steps, for the encoded form
};

// A String of up to kStrEmbedMax bytes keeps them (and their NUL) in its
// record's capa word, where ptr then points; capa holds no size then.
constexpr long kStrEmbedMax = (long)sizeof(long) - 1;
inline char *str_embedded_room(VALUE str) { return reinterpret_cast<char *>(&KSTRING(str)->capa); }
inline bool str_embedded(VALUE str) { return KSTRING_PTR(str) == str_embedded_room(str); }
// A String whose bytes lie in a buffer other Strings may use too (buffer.cc);
// its capa word then holds no size either.
constexpr VALUE kStrShared = KX_FL_USER(2);
inline bool str_shared(VALUE str) { return KBASIC(str)->flags & kStrShared; }
// What str's bytes cost outside its record: its part of a shared buffer.
size_t str_body_bytes(VALUE str);
// Gives str a buffer of its own (not in its record, used by no other
// String) holding its bytes, as every write needs.  [gc: none]
void str_own(VALUE str);
// As str_own, with room for at least need bytes (an embedded String stays
// in its record while they fit), growing geometrically.  [gc: none]
void str_reserve(VALUE str, long need);
// Replaces the cut bytes of str at off with the ins_len bytes at ins, each
// byte kept copied once: in place in a buffer of str's own, else straight
// into a new one; a cut at the start that leaves most of the bytes copies
// none.  ins may lie in a buffer str shares, not in one it owns.
// The sizes must add up to a long.  [gc: none]
void str_splice(VALUE str, long off, long cut, const char *ins, long ins_len);
// A new String of klass holding the len bytes of src at off, in src's
// encoding: the same buffer when the piece is long and runs to src's end,
// else a copy.  [gc: may run]
VALUE str_share(VALUE klass, VALUE src, long off, long len);
// A new String of klass holding len <= kStrEmbedMax bytes, its flags word
// given whole past the type: encoding, code range and marks, so a loop that
// makes many of one kind asks for none of them.  ptr must not lie in a
// String the collector may free.  [gc: may run]
VALUE str_new_short(VALUE klass, VALUE flags, const char *ptr, long len);
// Gives dst src's bytes, sharing them as str_share does; dst's own go.  [gc: may run]
void str_take_bytes(VALUE dst, VALUE src);
// Appends src to an empty dst by sharing src's bytes, where that saves a
// copy: src long and filling at least a quarter of its buffer (a short
// message in a large receive buffer is not kept whole), dst without room of
// its own for them (a buffer sized for appends keeps it).  True when it did.
// [gc: none]
bool str_append_to_empty(VALUE dst, VALUE src);
bool single_byte(kx_encoding *enc);

// A new String of klass with the bytes and the encoding index.  [gc: may run]
VALUE str_alloc_with(VALUE klass, const char *ptr, long len, int encidx);
// The class a copy of str takes: its own, a singleton's real class, String
// for a hidden one.
VALUE visible_class(VALUE str);
// A String of str's class and encoding holding other bytes, str's taint copied.
VALUE str_like(VALUE str, const char *ptr, long len);
void str_check_modifiable(VALUE str);  // [raises: frozen, SecurityError]
// As str_check_modifiable, then gives str a buffer of its own to write.
void str_modifiable(VALUE str);
void str_replace_bytes(VALUE str, const char *ptr, long len);
// Gives back the room str's buffer holds past its length.  [gc: may run]
void str_fit(VALUE str);

// count * unit + extra: the size of repeated text.
// [raises: ArgumentError "argument too big" when it exceeds a long]
long repeated_size(long count, long unit, long extra);
// Fills dst[0, total) with the n bytes at src over and over, the last copy
// cut short, in a logarithmic number of block copies.
void fill_repeating(char *dst, long total, const char *src, long n);

// Appends the quoted, escaped form of s (its encoding enc) to out: inspect
// keeps valid characters of Unicode strings, dump escapes every non-ASCII byte.
void append_inspected(std::string &out, std::string_view s, kx_encoding *enc, bool dump);

// One conversion of a format: flags, width and precision (-1: none).
struct Directive {
    bool minus = false, plus = false, space = false, zero = false, sharp = false;
    int width = -1, prec = -1;
};
// Appends text, which is `chars` characters wide, padded to the width.
void append_padded(std::string &out, std::string_view text, long chars, const Directive &dir);
// Appends an integer from its parts: sign ("-", "+", " " or ""), radix
// prefix, whether digits is an infinite two's complement ("..f85"), and the
// digit that pads it (precision and the 0 flag).
void append_integer(std::string &out, const Directive &dir, std::string_view sign,
                    std::string_view prefix, bool complement, std::string_view digits, char fill);
// Appends a double by the C conversion (f e E g G a A).
void append_double(std::string &out, const Directive &dir, char conv, double d);

// The block-less form of an iterating method: an Enumerator over it.
VALUE enum_for_current(VALUE self, int argc, const VALUE *argv);
// Method groups of String, registered by init_string.
void define_string_slice_methods(VALUE klass);
void define_string_text_methods(VALUE klass);
void define_string_tr_methods(VALUE klass);
void define_format_functions();

// The Strings kx_str_associate has tied to str (an Array), or nil.
VALUE str_associated(VALUE str);

}  // namespace kx

#endif
