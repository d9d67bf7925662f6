// The encoding registry and the Encoding class, with the three built-in
// encodings: ASCII-8BIT, UTF-8 and US-ASCII.
#include <string>
#include <vector>

#include "gc_internal.h"

namespace {

using namespace kx;

// Keeps a table of encodings and uses it to tag, measure and decode text. Each encoding is a
// record of function pointers, and its position in the table is stored both in the record and in
// the flag bits of objects, so object, index and record lead to one another. The script-visible
// Encoding objects wrap those records and are made on first request. init_encoding has to run
// before anything else here, because lookups dereference the table without testing it.
// Compatibility checks combine the stored index with a scan of the bytes.
int single_byte_len(const OnigUChar *, const OnigUChar *, const OnigEncodingType *) { return 1; }

// Reads *p without looking at the end, so the range must not be empty; kx_enc_precise_mbclen
// filters that case out first.
int ascii_len(const OnigUChar *p, const OnigUChar *, const OnigEncodingType *) { return *p < 0x80 ? 1 : -1; }

// UTF-8 as RFC 3629 defines it: no overlongs, no surrogates, at most U+10FFFF.
int utf8_len(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *) {
    // The result has three forms: a positive length, -1 for bytes that can never be valid, and a
    // value below -1 when the text ends inside a character.
    unsigned c = p[0];
    int n;
    // These bounds apply to the second byte only; later bytes use the full 0x80 to 0xBF range.
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin an overlong form of
    // an ASCII character.
    if (c < 0xC2) return -1;
    if (c < 0xE0) n = 2;
    else if (c < 0xF0) {
        n = 3;
        // E0 9F BF would spell U+07FF, which fits in two bytes, so the second byte starts at 0xA0.
        if (c == 0xE0) lo = 0xA0;
        // ED A0 80 would be U+D800, the first surrogate.
        if (c == 0xED) hi = 0x9F;
    } else if (c < 0xF5) {
        n = 4;
        // F0 8F BF BF would spell U+FFFF, which fits in three bytes.
        if (c == 0xF0) lo = 0x90;
        // F4 90 80 80 would be U+110000, one past the last code point.
        if (c == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < n; ++i) {
        // Encodes how many bytes are missing: E2 82 at the end of the text stops at i = 2 with n =
        // 3 and gives -2, one byte short. The bytes that are present were checked first, so a bad
        // one gives -1 instead.
        if (p + i >= e) return -1 - (n - i);
        unsigned b = p[i];
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return -1;
    }
    return n;
}

OnigCodePoint byte_code(const OnigUChar *p, const OnigUChar *, const OnigEncodingType *) { return *p; }

// Invalid or truncated input yields its first byte as the code, so callers that must tell the
// difference check the length first, as kx_enc_codepoint does.
OnigCodePoint utf8_code(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *enc) {
    int n = utf8_len(p, e, enc);
    if (n <= 1) return *p;
    // The mask keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F, so
    // c goes from 0x2 to 0x82 to 0x20AC.
    OnigCodePoint c = p[0] & (0x7F >> n);
    for (int i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3F);
    return c;
}

int byte_code_len(OnigCodePoint code, const OnigEncodingType *) { return code < 0x100 ? 1 : -1; }
int ascii_code_len(OnigCodePoint code, const OnigEncodingType *) { return code < 0x80 ? 1 : -1; }
// Refuses surrogates and codes above U+10FFFF, in agreement with what utf8_len accepts.
int utf8_code_len(OnigCodePoint c, const OnigEncodingType *) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return (c >= 0xD800 && c <= 0xDFFF) ? -1 : 3;
    return c <= 0x10FFFF ? 4 : -1;
}

// Keeps the low eight bits only, so the caller has to have established that the code is in range.
int byte_to_mbc(OnigCodePoint code, OnigUChar *buf, const OnigEncodingType *) {
    buf[0] = (OnigUChar)code;
    return 1;
}
int utf8_to_mbc(OnigCodePoint c, OnigUChar *buf, const OnigEncodingType *enc) {
    int n = utf8_code_len(c, enc);
    if (n < 0) return n;
    if (n == 1) {
        buf[0] = (OnigUChar)c;
        return 1;
    }
    // Fills the trailing bytes from the last one back, six bits each, which leaves the bits of the
    // lead byte in c.
    for (int i = n - 1; i > 0; --i) {
        buf[i] = (OnigUChar)(0x80 | (c & 0x3F));
        c >>= 6;
    }
    // The shift puts n one bits at the top of the low byte. U+20AC has left AC and 82 behind and c
    // is 2; 0xFF00 >> 3 ends in E0, giving E2.
    buf[0] = (OnigUChar)((0xFF00 >> n) | c);
    return n;
}

int newline_0a(const OnigUChar *p, const OnigUChar *end, const OnigEncodingType *) { return p < end && *p == 0x0A; }

OnigUChar *byte_left_adjust(const OnigUChar *, const OnigUChar *s, const OnigUChar *, const OnigEncodingType *) {
    return const_cast<OnigUChar *>(s);
}
// Steps back over continuation bytes without validating them, and stops at start even if that byte
// is itself a continuation.
OnigUChar *utf8_left_adjust(const OnigUChar *start, const OnigUChar *s, const OnigUChar *, const OnigEncodingType *) {
    while (s > start && (*s & 0xC0) == 0x80) --s;
    return const_cast<OnigUChar *>(s);
}
int always_true(const OnigUChar *, const OnigUChar *, const OnigEncodingType *) { return 1; }

// The six null slots are the ones for case folding, property names and character classes, so
// nothing may call through them on these records.
OnigEncodingType ascii8bit_record = {single_byte_len, "ASCII-8BIT", 1, 1, newline_0a, byte_code, byte_code_len,
                                     byte_to_mbc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     byte_left_adjust, always_true, 0, 0};
OnigEncodingType utf8_record = {utf8_len, "UTF-8", 4, 1, newline_0a, utf8_code, utf8_code_len, utf8_to_mbc,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, utf8_left_adjust,
                                always_true, 0, ONIGENC_FLAG_UNICODE};
OnigEncodingType usascii_record = {ascii_len, "US-ASCII", 1, 1, newline_0a, byte_code, ascii_code_len,
                                   byte_to_mbc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   byte_left_adjust, always_true, 0, 0};

// An entry's position is its encoding's index. The name is a copy, the record is only pointed to,
// and object stays nil until kx_enc_from_encoding fills it.
struct EncodingEntry {
    std::string name;
    OnigEncodingType *record;
    bool dummy;
    VALUE object;
};
// Indices are held in records and object flags, so entries must never be moved or removed. Adding
// one may reallocate the vector and invalidate references to entries.
std::vector<EncodingEntry> *registry;

// Names match without regard to case, so "utf-8" finds "UTF-8".
bool same_name(const std::string &a, const char *b) { return st_strcasecmp(a.c_str(), b) == 0; }

int find_index(const char *name) {
    for (size_t i = 0; i < registry->size(); ++i)
        if (same_name((*registry)[i].name, name)) return (int)i;
    return -1;
}

// The address of this constant is what identifies an Encoding object. Its callbacks are null
// because the wrapped record does not belong to the object.
const kx_data_type_t encoding_data_type = {"encoding", {nullptr, nullptr, nullptr, {nullptr, nullptr}}, nullptr, nullptr};

kx_encoding *enc_of(VALUE self) { return static_cast<kx_encoding *>(kx_check_typeddata(self, &encoding_data_type)); }

VALUE enc_name(VALUE self) { return kx_usascii_str_new_cstr(enc_of(self)->name); }
VALUE enc_inspect(VALUE self) {
    kx_encoding *enc = enc_of(self);
    return kx_sprintf("#<Encoding:%s%s>", enc->name, kx_enc_dummy_p(enc) ? " (dummy)" : "");
}
VALUE enc_dummy_p(VALUE self) { return kx_enc_dummy_p(enc_of(self)) ? Qtrue : Qfalse; }
VALUE enc_ascii_compatible_p(VALUE self) { return kx_enc_asciicompat(enc_of(self)) ? Qtrue : Qfalse; }
// An unknown name raises inside kx_to_encoding, so this does not return nil for one.
VALUE enc_s_find(VALUE, VALUE name) { return kx_enc_from_encoding(kx_to_encoding(name)); }
VALUE enc_s_list(VALUE) {
    VALUE ary = kx_ary_new();
    for (auto &e : *registry) kx_ary_push(ary, kx_enc_from_encoding(e.record));
    return ary;
}
VALUE enc_s_name_list(VALUE) {
    VALUE ary = kx_ary_new();
    for (auto &e : *registry) kx_ary_push(ary, kx_usascii_str_new_cstr(e.name.c_str()));
    return ary;
}

}  // namespace

namespace kx {

void init_encoding() {
    // The table must exist before the first registration, which begins by searching it.
    registry = new std::vector<EncodingEntry>();
    // Registration order fixes the indices at 0, 1 and 2. They have to agree with the KX_ENCINDEX
    // constants, and kx_enc_to_index relies on ASCII-8BIT being 0.
    kx_enc_register("ASCII-8BIT", &ascii8bit_record);
    kx_enc_register("UTF-8", &utf8_record);
    kx_enc_register("US-ASCII", &usascii_record);
    kx_cEncoding = kx_define_class("Encoding", kx_cObject);
    // Without an allocator or "new", scripts can only obtain the one object that
    // kx_enc_from_encoding keeps for each encoding.
    kx_undef_alloc_func(kx_cEncoding);
    kx_undef_method(kx_singleton_class(kx_cEncoding), "new");
    kx_define_method(kx_cEncoding, "name", KX_METHOD_FUNC(enc_name), 0);
    kx_define_method(kx_cEncoding, "to_s", KX_METHOD_FUNC(enc_name), 0);
    kx_define_method(kx_cEncoding, "inspect", KX_METHOD_FUNC(enc_inspect), 0);
    kx_define_method(kx_cEncoding, "dummy?", KX_METHOD_FUNC(enc_dummy_p), 0);
    kx_define_method(kx_cEncoding, "ascii_compatible?", KX_METHOD_FUNC(enc_ascii_compatible_p), 0);
    kx_define_singleton_method(kx_cEncoding, "find", KX_METHOD_FUNC(enc_s_find), 1);
    kx_define_singleton_method(kx_cEncoding, "list", KX_METHOD_FUNC(enc_s_list), 0);
    kx_define_singleton_method(kx_cEncoding, "name_list", KX_METHOD_FUNC(enc_s_name_list), 0);
    // This creates the objects, so both the class and the registrations must already be in place.
    // BINARY and ASCII_8BIT name the same object.
    kx_define_const(kx_cEncoding, "ASCII_8BIT", kx_enc_from_encoding(&ascii8bit_record));
    kx_define_const(kx_cEncoding, "BINARY", kx_enc_from_encoding(&ascii8bit_record));
    kx_define_const(kx_cEncoding, "UTF_8", kx_enc_from_encoding(&utf8_record));
    kx_define_const(kx_cEncoding, "US_ASCII", kx_enc_from_encoding(&usascii_record));
    kx_define_const(kx_cEncoding, "ASCII", kx_enc_from_encoding(&usascii_record));
    kx_eEncCompatError = kx_define_class_under(kx_cEncoding, "CompatibilityError", kx_eEncodingError);
}

}  // namespace kx

extern "C" {

int kx_enc_register(const char *name, OnigEncodingType *encoding) {
    int index = find_index(name);
    if (index >= 0) {
        EncodingEntry &e = (*registry)[(size_t)index];
        // The first real record under a name wins; a later, different one is not installed and the
        // caller gets the existing index.
        if (e.record && e.record != encoding && !e.dummy) return index;
        e.record = encoding;
    } else {
        index = (int)registry->size();
        registry->push_back({name, encoding, false, Qnil});
    }
    // Storing the index in the record lets kx_enc_to_index answer without a search.
    encoding->kestrin_encoding_index = index;
    return index;
}

kx_encoding *kx_enc_find(const char *name) { return kx_enc_from_index(kx_enc_find_index(name)); }
int kx_enc_find_index(const char *name) { return find_index(name); }

kx_encoding *kx_enc_from_index(int index) {
    // Also absorbs the -1 of a failed lookup, which is how kx_enc_find and kx_enc_get come to
    // return null.
    if (index < 0 || (size_t)index >= registry->size()) return nullptr;
    return (*registry)[(size_t)index].record;
}

// Null maps to index 0, which is ASCII-8BIT.
int kx_enc_to_index(kx_encoding *enc) { return enc ? enc->kestrin_encoding_index : 0; }

int kx_enc_get_index(VALUE obj) {
    // Tested before the special constants, which would otherwise answer -1 for a symbol that is
    // one of them.
    if (SYMBOL_P(obj)) return KX_ENCINDEX_US_ASCII;
    if (SPECIAL_CONST_P(obj)) return -1;
    switch (BUILTIN_TYPE(obj)) {
    case T_STRING:
    case T_REGEXP:
    case T_FILE:
        return KX_ENCODING_GET_INLINED(obj);
    case T_DATA:
        // An Encoding object reports the encoding it stands for.
        if (kx_typeddata_is_kind_of(obj, &encoding_data_type)) return enc_of(obj)->kestrin_encoding_index;
        return -1;
    default:
        return -1;
    }
}

// Clears the cached code range together with the old index, since a scan result holds only for the
// encoding it was made under. The index must be nonnegative and fit its field, as it is shifted in
// unmasked.
void kx_enc_set_index(VALUE obj, int index) {
    KBASIC(obj)->flags = (KBASIC(obj)->flags & ~(KX_ENCODING_MASK | KX_ENC_CODERANGE_MASK)) |
                         ((VALUE)index << KX_ENCODING_SHIFT);
}

kx_encoding *kx_enc_get(VALUE obj) { return kx_enc_from_index(kx_enc_get_index(obj)); }

// The frozen check comes before any change; kx_enc_set_index is the raw setter without it.
VALUE kx_enc_associate_index(VALUE obj, int index) {
    kx_check_frozen(obj);
    kx_enc_set_index(obj, index);
    return obj;
}

VALUE kx_enc_associate(VALUE obj, kx_encoding *enc) { return kx_enc_associate_index(obj, kx_enc_to_index(enc)); }

void kx_enc_copy(VALUE dest, VALUE src) { kx_enc_set_index(dest, kx_enc_get_index(src)); }

kx_encoding *kx_ascii8bit_encoding(void) { return &ascii8bit_record; }
kx_encoding *kx_utf8_encoding(void) { return &utf8_record; }
kx_encoding *kx_usascii_encoding(void) { return &usascii_record; }
kx_encoding *kx_default_external(void) { return &utf8_record; }
kx_encoding *kx_default_internal(void) { return nullptr; }

VALUE kx_enc_from_encoding(kx_encoding *enc) {
    if (!enc) return Qnil;
    EncodingEntry &e = (*registry)[(size_t)enc->kestrin_encoding_index];
    if (NIL_P(e.object)) {
        e.object = kx_data_typed_object_alloc(kx_cEncoding, enc, &encoding_data_type);
        // The table lies outside the collected heap, so the object is registered to keep the
        // collector from freeing it.
        kx_gc_register_mark_object(e.object);
    }
    return e.object;
}

int kx_to_encoding_index(VALUE enc) {
    if (!SPECIAL_CONST_P(enc) && kx_typeddata_is_kind_of(enc, &encoding_data_type))
        return enc_of(enc)->kestrin_encoding_index;
    VALUE name = enc;
    // The copy serves both the search and the error message.
    std::string text = kx::to_std(kx_string_value(&name));
    int index = find_index(text.c_str());
    if (index < 0 || !(*registry)[(size_t)index].record)
        kx_raise(kx_eArgError, "unknown encoding name - %s", text.c_str());
    return index;
}

kx_encoding *kx_to_encoding(VALUE enc) { return kx_enc_from_index(kx_to_encoding_index(enc)); }

int kx_enc_dummy_p(kx_encoding *enc) { return enc && (*registry)[(size_t)enc->kestrin_encoding_index].dummy; }

// A dummy copies the ASCII-8BIT record and so has a minimum length of 1; only the dummy test
// excludes it.
int kx_enc_asciicompat(kx_encoding *enc) { return enc && enc->min_enc_len == 1 && !kx_enc_dummy_p(enc); }

const char *kx_enc_name(kx_encoding *enc) { return enc->name; }

int kx_enc_precise_mbclen(const char *p, const char *e, kx_encoding *enc) {
    // -2 means one more byte is needed, the same form utf8_len uses. It also keeps the record
    // functions from reading an empty range.
    if (p >= e) return -2;
    return enc->precise_mbc_enc_len(reinterpret_cast<const OnigUChar *>(p), reinterpret_cast<const OnigUChar *>(e), enc);
}

// Falls back to the minimum length for invalid or truncated text, cut to what remains, and gives 1
// for an empty range. A truncated E2 82 in UTF-8 counts as 1.
int kx_enc_mbclen(const char *p, const char *e, kx_encoding *enc) {
    int n = kx_enc_precise_mbclen(p, e, enc);
    if (n > 0 && n <= e - p) return n;
    int min = enc->min_enc_len;
    return min <= e - p ? min : (int)(e - p > 0 ? e - p : 1);
}

int kx_enc_codelen(int code, kx_encoding *enc) {
    int n = enc->code_to_mbclen((OnigCodePoint)code, enc);
    if (n <= 0) kx_raise(kx_eArgError, "invalid codepoint 0x%x in %s", (unsigned)code, enc->name);
    return n;
}

unsigned int kx_enc_codepoint(const char *p, const char *e, kx_encoding *enc) {
    int n = kx_enc_precise_mbclen(p, e, enc);
    // Has to precede the decoding, which would pass off the first byte of a bad sequence as a
    // code.
    if (n <= 0) kx_raise(kx_eArgError, "invalid byte sequence in %s", enc->name);
    return enc->mbc_to_code(reinterpret_cast<const OnigUChar *>(p), reinterpret_cast<const OnigUChar *>(e), enc);
}

VALUE kx_enc_str_new(const char *ptr, long len, kx_encoding *enc) {
    VALUE str = kx_str_new(ptr, len);
    kx_enc_set_index(str, enc ? kx_enc_to_index(enc) : KX_ENCINDEX_ASCII_8BIT);
    return str;
}

VALUE kx_enc_str_buf_cat(VALUE str, const char *ptr, long len, kx_encoding *) { return kx_str_buf_cat(str, ptr, len); }

VALUE kx_enc_sprintf(kx_encoding *enc, const char *fmt, ...) {
    std::string text;
    va_list ap;
    va_start(ap, fmt);
    kx::vformat(text, fmt, ap);
    va_end(ap);
    return kx_enc_str_new(text.data(), (long)text.size(), enc);
}

int kx_define_dummy_encoding(const char *name) {
    int index = find_index(name);
    if (index >= 0) return index;
    // Each encoding needs a record of its own because the index is stored in it; kx_enc_register
    // overwrites the copied one. The table keeps the pointer, so the record must not be freed.
    auto *record = new OnigEncodingType(ascii8bit_record);
    record->name = kestrin_strdup(name);
    index = kx_enc_register(name, record);
    (*registry)[(size_t)index].dummy = true;
    return index;
}

static bool ascii_only(VALUE str) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(str));
    for (long i = 0; i < KSTRING_LEN(str); ++i)
        if (p[i] >= 0x80) return false;
    return true;
}

// Prefers a's encoding where both would do. US-ASCII "abc" with a UTF-8 string holding a non-ASCII
// character gives UTF-8, because only a is plain ASCII. Two different encodings with non-ASCII
// bytes on both sides give null.
kx_encoding *kx_enc_compatible(VALUE a, VALUE b) {
    kx_encoding *ea = kx_enc_get(a), *eb = kx_enc_get(b);
    if (!ea || !eb) return nullptr;
    if (ea == eb) return ea;
    bool a_str = KX_TYPE_P(a, T_STRING), b_str = KX_TYPE_P(b, T_STRING);
    if (b_str && KSTRING_LEN(b) == 0) return ea;
    // An empty a keeps its own encoding only if b's bytes mean the same in it; otherwise b
    // decides.
    if (a_str && KSTRING_LEN(a) == 0) return kx_enc_asciicompat(ea) && b_str && ascii_only(b) ? ea : eb;
    // Beyond this point ASCII bytes must mean the same on both sides for the scans to prove
    // anything.
    if (!kx_enc_asciicompat(ea) || !kx_enc_asciicompat(eb)) return nullptr;
    if (b_str && ascii_only(b)) return ea;
    if (a_str && ascii_only(a)) return eb;
    return nullptr;
}

kx_encoding *kx_enc_check(VALUE a, VALUE b) {
    kx_encoding *enc = kx_enc_compatible(a, b);
    if (!enc)
        kx_raise(kx_eEncCompatError, "incompatible character encodings: %s and %s", kx_enc_get(a)->name,
                 kx_enc_get(b)->name);
    return enc;
}

}  // extern "C"
