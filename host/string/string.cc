// String records and their C interface: construction, modification,
// comparison, hashing and conversion.  Where the bytes live (in the record,
// in a buffer of the String's own or in one it shares) is buffer.cc's
// business; the gate every write passes (kx::str_modifiable) gives the
// String a buffer of its own first, so a writer always finds capa bytes of
// room that no other String sees.  Every field stays consistent across each
// allocation, since any may collect.
#include <algorithm>
#include <cstring>
#include <limits>

#include "string/string_internal.h"

namespace {

// The static is filled on the first call, so later conversions and comparisons skip the symbol
// table lookup.
ID id_to_str() {
    static ID id = kx_intern("to_str");
    return id;
}

ID id_associated() {
    static ID id = kx_intern("__associated__");
    return id;
}

[[noreturn]] void negative_size() { kx_raise(kx_eArgError, "negative string size (or size too big)"); }

// A copy of str's bytes, class (hidden ones stay hidden) and marks; long
// bytes are shared until either String is written.
VALUE str_copy(VALUE klass, VALUE str) {
    VALUE res = kx::str_share(klass, str, 0, KSTRING_LEN(str));
    // str_share carries the encoding over but not the known code range. The copy has the same
    // bytes in the same encoding, so str's range holds for it too and a later scan is saved.
    KBASIC(res)->flags |= KBASIC(str)->flags & KX_ENC_CODERANGE_MASK;
    OBJ_INFECT(res, str);
    return res;
}

// Writes at index len, one past the text. kx_str_set_len accepts a len equal to capa, so a buffer
// must have one byte beyond its capa for this NUL.
void str_terminate(VALUE str) { KSTRING(str)->ptr[KSTRING(str)->len] = '\0'; }

// Both Strings have the same encoding, or one is ASCII-only text that reads
// the same in the other's ASCII-compatible encoding.
bool str_comparable(VALUE a, VALUE b) {
    int ia = kx::str_encidx(a), ib = kx::str_encidx(b);
    if (ia == ib) return true;
    kx_encoding *ea = kx::encoding_of_index(ia), *eb = kx::encoding_of_index(ib);
    // A wider minimum unit, as in UTF-16, means equal bytes need not be equal text. Even two empty
    // Strings fail here when one of them is in such an encoding and the other is not.
    if (ea->min_enc_len != 1 || eb->min_enc_len != 1) return false;
    return kx::ascii_only(kx::str_view(a)) || kx::ascii_only(kx::str_view(b));
}

// The encoding index for a joined to b. Callers ask for it before they change or allocate
// anything, so an error raised by kx_enc_check leaves the receiver as it was.
int encidx_for_concat(VALUE a, VALUE b) {
    int ia = kx::str_encidx(a);
    if (ia == kx::str_encidx(b)) return ia;
    return kx_enc_to_index(kx_enc_check(a, b));
}

// With raise false, an object without to_str, or one whose to_str gives nil, yields nil. A to_str
// result of some other type raises TypeError in both modes.
VALUE convert_to_string(VALUE obj, bool raise) {
    if (KX_TYPE_P(obj, T_STRING)) return obj;
    VALUE res = kx_check_funcall(obj, id_to_str(), 0, nullptr);
    if (res == Qundef) {
        if (!raise) return Qnil;
        kx_raise(kx_eTypeError, "can't convert %s into String", kx::type_name_of(obj));
    }
    if (!raise && NIL_P(res)) return Qnil;
    if (!KX_TYPE_P(res, T_STRING)) {
        const char *cname = kx::type_name_of(obj);
        kx_raise(kx_eTypeError, "can't convert %s to String (%s#to_str gives %s)", cname, cname,
                 kx::type_name_of(res));
    }
    return res;
}

// The code range of chars' String with the bytes cut replaced by val's, in
// the encoding idx, where it is certain without a scan of the result:
// ASCII pieces joined stay ASCII, in either of their encodings; whole
// UTF-8 characters joined stay valid, and not ASCII only while val or what
// stays of the String has a wider character.  Else unknown (0).
VALUE updated_range(const kx::StrChars &chars, std::string_view cut, VALUE val, int idx) {
    VALUE with = kx::str_coderange(val);
    // Both the old text and val are ASCII, so whatever was cut cannot matter, and idx need not be
    // looked at.
    if (chars.piece_range() == kx::kCodeRange7bit && with == kx::kCodeRange7bit) return kx::kCodeRange7bit;
    if (!chars.valid_utf8_text() || idx != KX_ENCINDEX_UTF_8) return 0;
    // val brings a wider character of its own, so the result is valid and not ASCII only, whatever
    // was cut.
    if (with == kx::kCodeRangeValid && kx::str_encidx(val) == KX_ENCINDEX_UTF_8) return kx::kCodeRangeValid;
    // With an ASCII val, the wider character must be among the bytes that stay. Replacing "1" in
    // "é1" by "2" keeps the é, so the range is valid; replacing "é" by "2" gives "21", which is
    // plain ASCII, so the answer is 0 and a later scan decides.
    return with == kx::kCodeRange7bit && kx::ascii_only(cut) ? kx::kCodeRangeValid : 0;
}

}  // namespace

namespace kx {

VALUE visible_class(VALUE str) { return KBASIC_CLASS(str) ? kx_obj_class(str) : kx_cString; }

// Small indexes sit in the flags word. The field's top value, KX_ENCODING_INLINE_MAX, is no index
// itself but a mark that the real one must be asked of kx_enc_get_index.
int str_encidx(VALUE str) {
    int idx = KX_ENCODING_GET_INLINED(str);
    return idx == KX_ENCODING_INLINE_MAX ? kx_enc_get_index(str) : idx;
}

void str_set_encidx(VALUE str, int idx) {
    if (idx >= KX_ENCODING_INLINE_MAX) {
        kx_enc_set_index(str, idx);
        return;
    }
    // The code range bits are cleared together with the old index, because a range describes the
    // bytes as read in one encoding. A caller that knows the new range must therefore set it after
    // this call.
    KBASIC(str)->flags = (KBASIC(str)->flags & ~(KX_ENCODING_MASK | KX_ENC_CODERANGE_MASK)) |
                         ((VALUE)idx << KX_ENCODING_SHIFT);
}

kx_encoding *str_encoding(VALUE str) { return encoding_of_index(str_encidx(str)); }

// A text of 70 bytes takes two blocks of 32 and then six single bytes. A block holding a wider
// byte ends the block loop early, and the byte loop then finds that byte within its first 32
// steps.
bool ascii_only(std::string_view s) {
    const char *p = s.data(), *e = p + s.size();
    while (e - p >= 32 && ascii_block(p)) p += 32;
    for (; p < e; ++p)
        if ((unsigned char)*p >= 0x80) return false;
    return true;
}

VALUE str_like(VALUE str, const char *ptr, long len) {
    VALUE res = str_alloc_with(visible_class(str), ptr, len, str_encidx(str));
    OBJ_INFECT(res, str);
    return res;
}

// Checks without touching the bytes, the buffer or the cached code range. kx_str_append and
// kx_str_update use it in place of str_modifiable because they may replace the buffer anyway, and
// copying it first would be wasted work.
void str_check_modifiable(VALUE str) {
    if (OBJ_FROZEN(str)) kx_error_frozen("String");
    // At level 4 and above tainted Strings may still be changed; untainted ones are refused.
    if (!OBJ_TAINTED(str) && kx_safe_level() >= 4)
        kx_raise(kx_eSecurityError, "Insecure: can't modify string");
}

// The check comes first, so a refused write leaves both the cached range and the buffer alone.
// Afterwards the bytes are outside the record, which makes capa a real size.
void str_modifiable(VALUE str) {
    str_check_modifiable(str);
    ENC_CODERANGE_CLEAR(str);
    str_own(str);
}

// Swaps the whole content and keeps the encoding index. It makes no frozen or security check
// itself, so that is up to the caller.
void str_replace_bytes(VALUE str, const char *ptr, long len) {
    std::string copy(ptr, (size_t)len);  // ptr may lie in str's own buffer
    str_reserve(str, len);
    memcpy(KSTRING_PTR(str), copy.data(), (size_t)len);
    KSTRING(str)->len = len;
    str_terminate(str);
    ENC_CODERANGE_CLEAR(str);
}

VALUE str_from(std::string_view s) { return kx_str_new(s.data(), (long)s.size()); }
VALUE usascii_from(std::string_view s) { return kx_usascii_str_new(s.data(), (long)s.size()); }
// The view points into the String's own bytes, so it must not be used after a write that may move
// them.
std::string_view str_view(VALUE str) { return {KSTRING_PTR(str), (size_t)KSTRING_LEN(str)}; }
std::string to_std(VALUE str) { return std::string(str_view(str)); }
std::string inspect_std(VALUE obj) { return to_std(kx_inspect(obj)); }
std::string to_s_std(VALUE obj) { return to_std(kx_obj_as_string(obj)); }

const char *type_name_of(VALUE obj) {
    if (NIL_P(obj)) return "nil";
    if (obj == Qtrue) return "true";
    if (obj == Qfalse) return "false";
    if (const char *name = kx_obj_classname(obj)) return name;
    // Holds the name after the call returns, as the caller gets a bare pointer. The next such name
    // on the same thread overwrites it.
    thread_local std::string anonymous;
    anonymous = to_std(kx_class_name(kx_obj_class(obj)));
    return anonymous.c_str();
}

VALUE str_associated(VALUE str) { return kx_ivar_get(str, id_associated()); }

}  // namespace kx

using kx::str_alloc_with;
using kx::str_reserve;

extern "C" {

// ---- Construction -----------------------------------------------------------

VALUE kx_str_new(const char *ptr, long len) {
    return str_alloc_with(kx_cString, ptr, len, KX_ENCINDEX_ASCII_8BIT);
}
VALUE kx_str_new_cstr(const char *ptr) { return kx_str_new(ptr, (long)strlen(ptr)); }
// Takes the same path as kx_str_new; that ptr outlives the String brings no shortcut.
VALUE kx_str_new_static(const char *ptr, long len) { return kx_str_new(ptr, len); }
VALUE kx_usascii_str_new(const char *ptr, long len) {
    return str_alloc_with(kx_cString, ptr, len, KX_ENCINDEX_US_ASCII);
}
VALUE kx_usascii_str_new_cstr(const char *ptr) { return kx_usascii_str_new(ptr, (long)strlen(ptr)); }
VALUE kx_utf8_str_new(const char *ptr, long len) {
    return str_alloc_with(kx_cString, ptr, len, KX_ENCINDEX_UTF_8);
}
VALUE kx_utf8_str_new_cstr(const char *ptr) { return kx_utf8_str_new(ptr, (long)strlen(ptr)); }

VALUE kx_tainted_str_new(const char *ptr, long len) {
    VALUE str = kx_str_new(ptr, len);
    OBJ_TAINT(str);
    return str;
}
VALUE kx_tainted_str_new_cstr(const char *ptr) { return kx_tainted_str_new(ptr, (long)strlen(ptr)); }

// Labels the bytes with the default external encoding and converts nothing.
VALUE kx_external_str_new(const char *ptr, long len) {
    return str_alloc_with(kx_cString, ptr, len, kx_enc_to_index(kx_default_external()));
}

VALUE kx_str_buf_new(long capa) {
    // The room is left unfilled: nothing past the length is ever seen.
    VALUE str = kx_str_new(nullptr, 0);
    str_reserve(str, capa);
    return str;
}
VALUE kx_str_buf_new_cstr(const char *ptr) { return kx_str_new_cstr(ptr); }

// Class 0 makes the String a hidden one; kx_str_resurrect gives a visible copy of it.
VALUE kx_str_tmp_new(long len) { return str_alloc_with(0, nullptr, len, KX_ENCINDEX_ASCII_8BIT); }

VALUE kx_str_dup(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    // A singleton class stays with its object: the copy gets the real class.
    return str_copy(KBASIC_CLASS(str) ? kx_obj_class(str) : 0, str);
}

// The copy is a plain String whatever class str has, hidden or a subclass, whereas kx_str_dup
// keeps hidden ones hidden.
VALUE kx_str_resurrect(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    return str_copy(kx_cString, str);
}

VALUE kx_str_new_frozen(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    // A String already frozen is returned itself, so the result may be the very object passed in.
    if (OBJ_FROZEN(str)) return str;
    VALUE res = kx_str_dup(str);
    OBJ_FREEZE(res);
    return res;
}

VALUE kx_str_new_shared(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    return str_copy(kx::visible_class(str), str);
}

// Borrows the class of obj, and its encoding too when obj is a String; otherwise the bytes are
// binary.
VALUE kx_str_new_with_class(VALUE obj, const char *ptr, long len) {
    int idx = KX_TYPE_P(obj, T_STRING) ? kx::str_encidx(obj) : KX_ENCINDEX_ASCII_8BIT;
    return str_alloc_with(kx_obj_class(obj), ptr, len, idx);
}

// ---- Modification -------------------------------------------------------------

void kx_str_modify(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    kx::str_modifiable(str);
    ENC_CODERANGE_CLEAR(str);
}

// Makes room for expand more bytes but leaves the length as it is. The caller writes past the end
// and then records the new length with kx_str_set_len.
void kx_str_modify_expand(VALUE str, long expand) {
    KX_API_CHECK(str, T_STRING);
    if (expand < 0) kx_raise(kx_eArgError, "negative expanding string size");
    kx_str_modify(str);
    // Written as a subtraction because the sum itself could overflow a long.
    if (expand > std::numeric_limits<long>::max() - KSTRING_LEN(str))
        kx_raise(kx_eArgError, "string size too big");
    str_reserve(str, KSTRING_LEN(str) + expand);
}

void kx_str_set_len(VALUE str, long len) {
    KX_API_CHECK(str, T_STRING);
    // Must come before the test against capa: while the bytes are in the record or in a shared
    // buffer, that word holds no size.
    kx::str_modifiable(str);
    if (len < 0 || len > KSTRING(str)->capa)
        kx_raise(kx_eArgError, "probable buffer overflow: %ld for %ld", len, KSTRING(str)->capa);
    KSTRING(str)->len = len;
    str_terminate(str);
    ENC_CODERANGE_CLEAR(str);
}

VALUE kx_str_resize(VALUE str, long len) {
    KX_API_CHECK(str, T_STRING);
    if (len < 0) negative_size();
    long old = KSTRING_LEN(str);
    // An equal length passes without the frozen check. str_reserve still ensures that the
    // terminator below is not written into a buffer other Strings use.
    if (len != old) kx_str_modify(str);
    str_reserve(str, len);
    // Growing from 3 to 5 bytes zeroes bytes 3 and 4, so old buffer content does not become text.
    if (len > old) memset(KSTRING_PTR(str) + old, 0, (size_t)(len - old));
    KSTRING(str)->len = len;
    str_terminate(str);
    ENC_CODERANGE_CLEAR(str);  // callers write into the buffer they sized
    return str;
}

VALUE kx_str_cat(VALUE str, const char *ptr, long len) {
    KX_API_CHECK(str, T_STRING);
    if (len < 0) negative_size();
    KString *s = KSTRING(str);
    // The bytes may come from str's own buffer, which leaving the record
    // and growing may move.
    bool inside = s->ptr && ptr >= s->ptr && ptr <= s->ptr + s->len;
    // Kept as a distance, not an address, so it still holds once the bytes have moved; ptr is
    // rebuilt from it below.
    long offset = inside ? ptr - s->ptr : 0;
    kx_str_modify(str);
    if (len > std::numeric_limits<long>::max() - s->len) kx_raise(kx_eArgError, "string sizes too big");
    str_reserve(str, s->len + len);
    if (inside) ptr = s->ptr + offset;
    memmove(s->ptr + s->len, ptr, (size_t)len);
    s->len += len;
    str_terminate(str);
    ENC_CODERANGE_CLEAR(str);
    return str;
}
VALUE kx_str_cat2(VALUE str, const char *ptr) {
    KX_API_CHECK(str, T_STRING);
    return kx_str_cat(str, ptr, (long)strlen(ptr));
}
VALUE kx_str_cat_cstr(VALUE str, const char *ptr) {
    KX_API_CHECK(str, T_STRING);
    return kx_str_cat2(str, ptr);
}
VALUE kx_str_buf_cat(VALUE str, const char *ptr, long len) {
    KX_API_CHECK(str, T_STRING);
    return kx_str_cat(str, ptr, len);
}
VALUE kx_str_buf_cat2(VALUE str, const char *ptr) {
    KX_API_CHECK(str, T_STRING);
    return kx_str_cat2(str, ptr);
}

VALUE kx_str_append(VALUE str, VALUE str2) {
    KX_API_CHECK(str, T_STRING);
    StringValue(str2);
    // Comes after StringValue, which may run a to_str method, and that method could freeze str.
    kx::str_check_modifiable(str);
    int idx = encidx_for_concat(str, str2);
    // Sharing str2's bytes leaves nothing to copy. Otherwise str gets a buffer of its own and the
    // bytes are added at its end.
    if (!kx::str_append_to_empty(str, str2)) {
        kx::str_modifiable(str);
        // str2's pointer is read after str_modifiable because str2 may be str itself, whose bytes
        // that call may have moved.
        kx_str_cat(str, KSTRING_PTR(str2), KSTRING_LEN(str2));
    }
    // kx_str_cat leaves the old encoding in place, while idx may be that of str2.
    kx::str_set_encidx(str, idx);
    OBJ_INFECT(str, str2);
    return str;
}
VALUE kx_str_buf_append(VALUE str, VALUE str2) {
    KX_API_CHECK(str, T_STRING);
    return kx_str_append(str, str2);
}

// An Integer is taken as a character code in str's encoding, anything else as text to append.
// Appending 233 to a UTF-8 String adds the two bytes C3 A9; to a US-ASCII one it adds the single
// byte E9 and makes the String binary.
VALUE kx_str_concat(VALUE str, VALUE obj) {
    KX_API_CHECK(str, T_STRING);
    if (!FIXNUM_P(obj) && !KX_TYPE_P(obj, T_BIGNUM)) return kx_str_append(str, obj);
    kx::str_modifiable(str);
    kx_encoding *enc = kx::str_encoding(str);
    if (KX_TYPE_P(obj, T_BIGNUM) || FIX2LONG(obj) < 0)
        kx_raise(kx_eRangeError, "%s out of char range", kx::to_s_std(obj).c_str());
    unsigned long code = FIX2ULONG(obj);
    if (kx::single_byte(enc)) {
        if (code > 0xff) kx_raise(kx_eRangeError, "%lu out of char range", code);
        char c = (char)code;
        // A byte above 127 no longer reads as US-ASCII.
        if (code > 0x7f && kx::str_encidx(str) == KX_ENCINDEX_US_ASCII)
            kx::str_set_encidx(str, KX_ENCINDEX_ASCII_8BIT);
        return kx_str_cat(str, &c, 1);
    }
    OnigUChar buf[16];
    // A code wider than 32 bits would be cut by the cast, so it gets length 0 and is refused
    // below.
    int n = code <= 0xffffffffUL ? enc->code_to_mbclen((OnigCodePoint)code, enc) : 0;
    // The length is tested before code_to_mbc writes, so a character longer than buf is refused
    // without being stored.
    if (n <= 0 || n > (int)sizeof buf || enc->code_to_mbc((OnigCodePoint)code, buf, enc) != n)
        kx_raise(kx_eRangeError, "invalid codepoint 0x%lX in %s", code, enc->name);
    return kx_str_cat(str, reinterpret_cast<const char *>(buf), n);
}

// The result is a plain String even when a is of a subclass, and it is tainted when either side
// is.
VALUE kx_str_plus(VALUE a, VALUE b) {
    KX_API_CHECK(a, T_STRING);
    StringValue(b);
    int idx = encidx_for_concat(a, b);
    long la = KSTRING_LEN(a), lb = KSTRING_LEN(b);
    if (lb > std::numeric_limits<long>::max() - la) kx_raise(kx_eArgError, "string sizes too big");
    VALUE res = str_alloc_with(kx_cString, nullptr, la + lb, idx);
    memcpy(KSTRING_PTR(res), KSTRING_PTR(a), (size_t)la);
    memcpy(KSTRING_PTR(res) + la, KSTRING_PTR(b), (size_t)lb);
    OBJ_INFECT(res, a);
    OBJ_INFECT(res, b);
    return res;
}

// Unlike kx_str_plus, this keeps a subclass of str. The size is worked out before the allocation,
// so a product too big for a long raises first.
VALUE kx_str_times(VALUE str, VALUE times) {
    KX_API_CHECK(str, T_STRING);
    long n = NUM2LONG(times);
    if (n < 0) kx_raise(kx_eArgError, "negative argument");
    long len = KSTRING_LEN(str), size = kx::repeated_size(n, len, 0);
    VALUE res = str_alloc_with(kx::visible_class(str), nullptr, size, kx::str_encidx(str));
    kx::fill_repeating(KSTRING_PTR(res), size, KSTRING_PTR(str), len);
    // Whole characters repeated are whole characters: the range of str,
    // scanned over str rather than over the copies.
    VALUE range = n > 0 ? kx::str_coderange(str) : 0;
    // A broken range is not passed on, since copies may complete each other: one byte alone is
    // broken UTF-16, but two of them make a whole character. The result is then left to be
    // scanned.
    if (range != kx::kCodeRangeBroken) KBASIC(res)->flags |= range;
    OBJ_INFECT(res, str);
    return res;
}

// beg and len count characters, and a negative beg counts from the end. Returns val, as converted,
// not str. Everything that can be refused is checked before the splice, so str is unchanged when
// an error is raised.
VALUE kx_str_update(VALUE str, long beg, long len, VALUE val) {
    KX_API_CHECK(str, T_STRING);
    if (len < 0) kx_raise(kx_eIndexError, "negative length %ld", len);
    StringValue(val);
    kx::str_check_modifiable(str);  // the splice below gives it a buffer of its own
    kx::StrChars chars(str);
    long slen = chars.count();
    // beg may equal the length, which inserts at the end.
    if (beg > slen || beg < -slen) kx_raise(kx_eIndexError, "index %ld out of string", beg);
    if (beg < 0) beg += slen;
    // With 5 characters, beg 3 and len 10, len becomes 2. The clamp also means rest.offset below
    // cannot run out of characters and give -1.
    if (len > slen - beg) len = slen - beg;
    long boff = chars.offset(beg);
    kx::StrChars rest = chars;
    rest.p += boff;
    // rest starts at beg, so its offset is relative to boff. For "aéb" in UTF-8 with beg 1 and len
    // 1, boff is 1, the offset is 2 and bend is 3, which leaves a tail of 1 byte.
    long bend = boff + rest.offset(len);
    int idx = encidx_for_concat(str, val);
    // Has to be worked out before the splice, while chars and the cut bytes still point at the old
    // text.
    VALUE kept = updated_range(chars, {KSTRING_PTR(str) + boff, (size_t)(bend - boff)}, val, idx);
    long vlen = KSTRING_LEN(val), tail = KSTRING_LEN(str) - bend;
    if (vlen > std::numeric_limits<long>::max() - (boff + tail)) kx_raise(kx_eArgError, "string sizes too big");
    // Only str's own bytes may lie in a buffer it owns.
    std::string held;
    const char *vp = KSTRING_PTR(val);
    if (val == str) vp = held.assign(vp, (size_t)vlen).data();
    kx::str_splice(str, boff, bend - boff, vp, vlen);
    ENC_CODERANGE_CLEAR(str);
    kx::str_set_encidx(str, idx);
    // Follows str_set_encidx, which would clear the range again. The bits must be empty here, as
    // two ranges ORed together read as broken.
    KBASIC(str)->flags |= kept;
    OBJ_INFECT(str, val);
    return val;
}

VALUE kx_str_freeze(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    OBJ_FREEZE(str);
    return str;
}

// The added objects are held in an Array in an instance variable of str, made on first use, so
// they stay reachable for as long as str does.
void kx_str_associate(VALUE str, VALUE add) {
    KX_API_CHECK(str, T_STRING);
    VALUE list = kx::str_associated(str);
    if (NIL_P(list)) {
        list = kx_ary_new();
        kx_ivar_set(str, id_associated(), list);
    }
    kx_ary_push(list, add);
}

// ---- Access and comparison ------------------------------------------------------

VALUE kx_str_subseq(VALUE str, long beg, long len) {
    KX_API_CHECK(str, T_STRING);
    VALUE res = kx::str_share(kx::visible_class(str), str, beg, len);
    OBJ_INFECT(res, str);
    return res;
}

// For "héllo" in UTF-8, beg 1 and len 2 give byte offset 1 and 3 bytes, "él". A start outside the
// String or a negative len gives nil.
VALUE kx_str_substr(VALUE str, long beg, long len) {
    KX_API_CHECK(str, T_STRING);
    if (len < 0) return Qnil;
    kx::StrChars chars(str);
    long boff = chars.offset_at(beg);
    if (boff < 0) return Qnil;
    kx::StrChars rest = chars;
    rest.p += boff;
    long blen = rest.offset(len);
    // Fewer than len characters are left, so the piece runs to the end of the String.
    if (blen < 0) blen = chars.e - rest.p;
    VALUE res = kx_str_subseq(str, boff, blen);
    KBASIC(res)->flags |= chars.piece_range();
    return res;
}

long kx_str_strlen(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    return kx::StrChars(str).count();
}
VALUE kx_str_length(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    return LONG2FIX(kx_str_strlen(str));
}

// Orders by unsigned bytes and ignores encodings, so 0 does not imply that kx_str_equal holds.
// When one String begins with the other, the shorter sorts first.
int kx_str_cmp(VALUE a, VALUE b) {
    KX_API_CHECK(a, T_STRING);
    KX_API_CHECK(b, T_STRING);
    long la = KSTRING_LEN(a), lb = KSTRING_LEN(b);
    int r = memcmp(KSTRING_PTR(a), KSTRING_PTR(b), (size_t)(la < lb ? la : lb));
    if (r == 0) return la == lb ? 0 : la < lb ? -1 : 1;
    return r < 0 ? -1 : 1;
}

VALUE kx_str_equal(VALUE a, VALUE b) {
    KX_API_CHECK(a, T_STRING);
    if (a == b) return Qtrue;
    if (!KX_TYPE_P(b, T_STRING)) {
        if (!kx_respond_to(b, id_to_str())) return Qfalse;
        // An object that can act as a String decides by its own equality, with the operands
        // swapped.
        return KTEST(kx_equal(b, a)) ? Qtrue : Qfalse;
    }
    // The cheap length test goes first, as str_comparable may have to scan both texts.
    if (KSTRING_LEN(a) != KSTRING_LEN(b) || !str_comparable(a, b)) return Qfalse;
    return memcmp(KSTRING_PTR(a), KSTRING_PTR(b), (size_t)KSTRING_LEN(a)) == 0 ? Qtrue : Qfalse;
}

// Uses seed 0, so it agrees with kx_str_hash for ASCII-only text.
st_index_t kx_memhash(const void *ptr, long len) { return st_hash_bytes(ptr, (size_t)len, 0); }

st_index_t kx_str_hash(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    std::string_view s = kx::str_view(str);
    // The code range answers, scanned once and kept for the next hash: in
    // an ASCII-compatible encoding only 7bit text is ASCII only.
    VALUE range = kx::str_coderange(str);
    bool ascii = range == kx::kCodeRange7bit || (!kx_enc_asciicompat(kx::str_encoding(str)) && kx::ascii_only(s));
    // Strings that kx_str_equal finds equal must hash alike. Equal bytes in two encodings can
    // match there when they are all ASCII, so such text leaves its encoding out of the seed.
    st_index_t seed = ascii ? 0 : (st_index_t)kx::str_encidx(str);
    return st_hash_bytes(s.data(), s.size(), seed);
}

// Folds ASCII letters to lower case and compares other bytes as they are. Folding decides the
// order too: "Z" sorts after "_" here, as 'z' is 0x7A and '_' is 0x5F, though 'Z' is 0x5A.
int kx_memcicmp(const void *a, const void *b, long len) {
    const unsigned char *p = static_cast<const unsigned char *>(a), *q = static_cast<const unsigned char *>(b);
    for (long i = 0; i < len; ++i) {
        int x = kx_tolower(p[i]), y = kx_tolower(q[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

VALUE kx_str_intern(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    if (OBJ_TAINTED(str) && kx_safe_level() >= 1)
        kx_raise(kx_eSecurityError, "Insecure: can't intern tainted string");
    return ID2SYM(kx_intern_str(str));
}

VALUE kx_str_to_str(VALUE obj) { return convert_to_string(obj, true); }

// Calls the split method by name, so a subclass that redefines it is respected.
VALUE kx_str_split(VALUE str, const char *sep) {
    KX_API_CHECK(str, T_STRING);
    static ID id_split = kx_intern("split");
    return kx_funcall(str, id_split, 1, kx_str_new_cstr(sep));
}

size_t kx_str_memsize(VALUE str) {
    KX_API_CHECK(str, T_STRING);
    return kx::str_body_bytes(str);
}

// ---- Conversion ---------------------------------------------------------------

VALUE kx_string_value(volatile VALUE *ptr) {
    VALUE s = *ptr;
    if (!KX_TYPE_P(s, T_STRING)) {
        s = kx_str_to_str(s);
        *ptr = s;
    }
    return s;
}

char *kx_string_value_ptr(volatile VALUE *ptr) { return KSTRING_PTR(kx_string_value(ptr)); }

char *kx_string_value_cstr(volatile VALUE *ptr) {
    VALUE s = kx_string_value(ptr);
    // C code stops at the first NUL, so one inside the length would silently cut the text short;
    // the terminator after it is not searched.
    if (memchr(KSTRING_PTR(s), '\0', (size_t)KSTRING_LEN(s)))
        kx_raise(kx_eArgError, "string contains null byte");
    return KSTRING_PTR(s);
}

VALUE kx_check_string_type(VALUE obj) { return convert_to_string(obj, false); }

// ---- ASCII character classes ------------------------------------------------------

int kx_isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int kx_isdigit(int c) { return c >= '0' && c <= '9'; }
int kx_isupper(int c) { return c >= 'A' && c <= 'Z'; }
int kx_islower(int c) { return c >= 'a' && c <= 'z'; }
int kx_isalpha(int c) { return kx_isupper(c) || kx_islower(c); }
int kx_isalnum(int c) { return kx_isalpha(c) || kx_isdigit(c); }
// Space counts as printable, DEL (0x7F) does not.
int kx_isprint(int c) { return c >= 0x20 && c < 0x7f; }
int kx_isxdigit(int c) { return kx_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Adds 32 to an ASCII capital, so 65 becomes 97; any other value comes back unchanged.
int kx_tolower(int c) { return kx_isupper(c) ? c + ('a' - 'A') : c; }
int kx_toupper(int c) { return kx_islower(c) ? c - ('a' - 'A') : c; }

}  // extern "C"
