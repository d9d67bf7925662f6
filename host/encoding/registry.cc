// The encoding registry and the Encoding class.  The three built-in
// encodings (encoding_builtin.cc) are registered first; the other names come
// from enc/charsetlist, read the first time a name is not known, and their
// definitions are loaded from their modules when first used.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "encoding/encoding_internal.h"
#include "gc/gc_internal.h"

namespace {

using namespace kx;

// Every name the registry knows has an entry, or is an alias of one.  A
// declared name gets its definition on first use: from its module, from the
// encoding it replicates, or built in.
struct EncodingEntry {
    std::string name;
    OnigEncodingType *record = nullptr;  // null until defined
    std::string replica_of;              // the definition to copy on first use
    std::string feature, entry_point;    // the module defining it, when not its own
    bool single_byte = false;            // no module: a plain single-byte encoding
    std::string base;
    bool dummy = false;
    bool loading = false;
    VALUE object = Qnil;
};
struct Registry {
    std::vector<EncodingEntry> entries;
    std::unordered_map<std::string, int> by_name;  // lower-case name or alias -> index
    std::vector<std::pair<std::string, int>> aliases;
    bool charsetlist_tried = false;
};
Registry *registry;

std::string lower_name(const char *name) {
    std::string s = name;
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

// The index of a name as known now: no loading.
int lookup(const char *name) {
    auto it = registry->by_name.find(lower_name(name));
    return it == registry->by_name.end() ? -1 : it->second;
}

EncodingEntry &entry(int index) { return registry->entries[(size_t)index]; }

int add_entry(const char *name) {
    int index = (int)registry->entries.size();
    registry->entries.push_back({});
    entry(index).name = name;
    registry->by_name[lower_name(name)] = index;
    return index;
}

OnigEncodingType *copy_record(const OnigEncodingType *src, const std::string &name) {
    char *copied_name = kestrin_strdup(name.c_str());  // first: it is the allocation that may fail
    auto *copy = new OnigEncodingType(*src);
    copy->name = copied_name;
    return copy;
}

void set_record(int index, OnigEncodingType *rec) {
    EncodingEntry &e = entry(index);
    // A record already registered under another name keeps that index: this
    // name gets a copy of its own.
    int owner = rec->kestrin_encoding_index;
    bool taken = owner >= 0 && (size_t)owner < registry->entries.size() && owner != index &&
                 entry(owner).record == rec;
    if (taken) rec = copy_record(rec, e.name);
    rec->kestrin_encoding_index = index;
    e.record = rec;
}

// The module of its own that defines a declared name.
std::string own_module(const std::string &name) {
    std::string feature = "enc/" + lower_name(name.c_str());
    for (char &c : feature)
        if (c == '-') c = '_';
    return feature;
}

// A declared name whose definition has no source yet: one only declared or
// named ahead by an alias, which a declaration with a source may complete.
bool sourceless(const EncodingEntry &e) {
    return !e.record && e.replica_of.empty() && e.feature.empty() && !e.single_byte;
}

// The entry of a declared name, entered now when not yet known.
EncodingEntry &declared_entry(const char *name) {
    int index = lookup(name);
    return entry(index >= 0 ? index : add_entry(name));
}

int load_index(const char *name);

// Requires a feature; false when it cannot be found.  Other errors pass.
bool require_feature(const char *feature) {
    try {
        kx_require(feature);
        return true;
    } catch (RaiseException &e) {
        if (!KTEST(kx_obj_is_kind_of(e.exc(), kx_eLoadError))) throw;
        return false;
    }
}

// Defines a declared entry; false when its definition cannot be had.
bool define(int index) {
    if (entry(index).record) return true;
    if (entry(index).loading) return false;
    struct Loading {  // a definition that does not come back can be tried again
        int index;
        explicit Loading(int i) : index(i) { entry(index).loading = true; }
        ~Loading() { entry(index).loading = false; }
    } loading(index);
    const EncodingEntry e = entry(index);  // a copy: loading may add entries
    if (!e.replica_of.empty()) {
        int target = load_index(e.replica_of.c_str());
        if (target >= 0) {
            if (entry(target).dummy) entry(index).dummy = true;
            set_record(index, copy_record(entry(target).record, e.name));
        }
    } else if (e.single_byte) {
        set_record(index, copy_record(kx_ascii8bit_encoding(), e.name));
    } else if (!e.feature.empty()) {
        if (require_feature(e.feature.c_str()) && !entry(index).record)
            kx_call_feature_entry(e.feature.c_str(), e.entry_point.c_str());
    } else {
        require_feature(own_module(e.name).c_str());
    }
    return entry(index).record != nullptr;
}

// The declarations are read the first time a name is not known.
void ensure_charsetlist() {
    if (registry->charsetlist_tried) return;
    registry->charsetlist_tried = true;
    require_feature("enc/charsetlist");  // without it, only the registered encodings are known
}

// The index of a defined encoding by name, defining it now if need be; -1
// when unknown or not definable.
int load_index(const char *name) {
    int index = lookup(name);
    if (index < 0) {
        ensure_charsetlist();
        index = lookup(name);
    }
    return index >= 0 && define(index) ? index : -1;
}

// The index that a declaration naming target refers to: a target not yet
// known is a forward reference, entered now and defined when it registers.
int target_index(const char *target) {
    int index = lookup(target);
    return index >= 0 ? index : add_entry(target);
}

VALUE name_string(const std::string &name) { return kx_usascii_str_new_cstr(name.c_str()); }

const kx_data_type_t encoding_data_type = {"encoding", {nullptr, nullptr, nullptr, {nullptr, nullptr}}, nullptr, nullptr};

kx_encoding *enc_of(VALUE self) { return static_cast<kx_encoding *>(kx_check_typeddata(self, &encoding_data_type)); }

VALUE enc_name(VALUE self) { return kx_usascii_str_new_cstr(enc_of(self)->name); }
VALUE enc_inspect(VALUE self) {
    kx_encoding *enc = enc_of(self);
    return kx_sprintf("#<Encoding:%s%s>", enc->name, kx_enc_dummy_p(enc) ? " (dummy)" : "");
}
VALUE enc_names(VALUE self) {
    int index = enc_of(self)->kestrin_encoding_index;
    VALUE ary = kx_ary_new();
    kx_ary_push(ary, name_string(entry(index).name));
    for (auto &[alias, target] : registry->aliases)
        if (target == index) kx_ary_push(ary, name_string(alias));
    return ary;
}
VALUE enc_dummy_p(VALUE self) { return kx_enc_dummy_p(enc_of(self)) ? Qtrue : Qfalse; }
VALUE enc_ascii_compatible_p(VALUE self) { return kx_enc_asciicompat(enc_of(self)) ? Qtrue : Qfalse; }
VALUE enc_s_find(VALUE, VALUE name) { return kx_enc_from_encoding(kx_to_encoding(name)); }

// The encoding text read from outside is converted to, when one is set.
kx_encoding *default_internal = nullptr;

VALUE enc_s_default_external(VALUE) { return kx_enc_from_encoding(kx_default_external()); }
VALUE enc_s_default_internal(VALUE) { return kx_enc_from_encoding(default_internal); }
VALUE enc_s_set_default_internal(VALUE, VALUE enc) {
    default_internal = NIL_P(enc) ? nullptr : kx_to_encoding(enc);
    return enc;
}
// Every definable encoding, defining those not yet loaded.
VALUE enc_s_list(VALUE) {
    ensure_charsetlist();
    VALUE ary = kx_ary_new();
    for (size_t i = 0; i < registry->entries.size(); ++i)
        if (define((int)i)) kx_ary_push(ary, kx_enc_from_encoding(entry((int)i).record));
    return ary;
}
VALUE enc_s_name_list(VALUE) {
    ensure_charsetlist();
    VALUE ary = kx_ary_new();
    for (auto &e : registry->entries) kx_ary_push(ary, name_string(e.name));
    for (auto &alias : registry->aliases) kx_ary_push(ary, name_string(alias.first));
    return ary;
}
VALUE enc_s_aliases(VALUE) {
    ensure_charsetlist();
    VALUE hash = kx_hash_new();
    for (auto &[alias, target] : registry->aliases)
        kx_hash_aset(hash, name_string(alias), name_string(entry(target).name));
    return hash;
}

}  // namespace

namespace kx {

void init_encoding() {
    registry = new Registry();
    kx_enc_register("ASCII-8BIT", kx_ascii8bit_encoding());
    kx_enc_register("UTF-8", kx_utf8_encoding());
    kx_enc_register("US-ASCII", kx_usascii_encoding());
    kx_cEncoding = kx_define_class("Encoding", kx_cObject);
    kx_undef_alloc_func(kx_cEncoding);
    kx_undef_method(kx_singleton_class(kx_cEncoding), "new");
    static const kx_method_def encoding_methods[] = {
        {"name", KX_METHOD_FUNC(enc_name), 0},
        {"to_s", KX_METHOD_FUNC(enc_name), 0},
        {"inspect", KX_METHOD_FUNC(enc_inspect), 0},
        {"names", KX_METHOD_FUNC(enc_names), 0},
        {"dummy?", KX_METHOD_FUNC(enc_dummy_p), 0},
        {"ascii_compatible?", KX_METHOD_FUNC(enc_ascii_compatible_p), 0},
    };
    kx_define_methods(kx_cEncoding, encoding_methods, std::size(encoding_methods));
    static const kx_method_def encoding_singleton_methods[] = {
        {"find", KX_METHOD_FUNC(enc_s_find), 1},
        {"list", KX_METHOD_FUNC(enc_s_list), 0},
        {"name_list", KX_METHOD_FUNC(enc_s_name_list), 0},
        {"aliases", KX_METHOD_FUNC(enc_s_aliases), 0},
        {"default_external", KX_METHOD_FUNC(enc_s_default_external), 0},
        {"default_internal", KX_METHOD_FUNC(enc_s_default_internal), 0},
        {"default_internal=", KX_METHOD_FUNC(enc_s_set_default_internal), 1},
    };
    kx_define_singleton_methods(kx_cEncoding, encoding_singleton_methods, std::size(encoding_singleton_methods));
    kx_define_const(kx_cEncoding, "ASCII_8BIT", kx_enc_from_encoding(kx_ascii8bit_encoding()));
    kx_define_const(kx_cEncoding, "BINARY", kx_enc_from_encoding(kx_ascii8bit_encoding()));
    kx_define_const(kx_cEncoding, "UTF_8", kx_enc_from_encoding(kx_utf8_encoding()));
    kx_define_const(kx_cEncoding, "US_ASCII", kx_enc_from_encoding(kx_usascii_encoding()));
    kx_define_const(kx_cEncoding, "ASCII", kx_enc_from_encoding(kx_usascii_encoding()));
    kx_eEncCompatError = kx_define_class_under(kx_cEncoding, "CompatibilityError", kx_eEncodingError);
}

}  // namespace kx

extern "C" {

int kx_enc_register(const char *name, OnigEncodingType *encoding) {
    int index = lookup(name);
    if (index < 0) index = add_entry(name);
    else if (entry(index).record) return index;  // the first definition of a name stays
    set_record(index, encoding);
    return index;
}

kx_encoding *kx_enc_find(const char *name) { return kx_enc_from_index(kx_enc_find_index(name)); }
int kx_enc_find_index(const char *name) { return load_index(name); }

kx_encoding *kx_enc_from_index(int index) {
    if (index < 0 || (size_t)index >= registry->entries.size() || !define(index)) return nullptr;
    return entry(index).record;
}

void kx_charsetlist_declare(const char *name) { declared_entry(name); }

void kx_charsetlist_declare_in(const char *name, const char *feature, const char *entry_point) {
    EncodingEntry &e = declared_entry(name);
    if (!sourceless(e)) return;
    e.feature = feature;
    e.entry_point = entry_point;
}

void kx_charsetlist_declare_single_byte(const char *name) {
    EncodingEntry &e = declared_entry(name);
    if (sourceless(e)) e.single_byte = true;
}

void kx_charsetlist_alias(const char *alias, const char *target) {
    if (lookup(alias) >= 0) return;
    int index = target_index(target);
    registry->by_name[lower_name(alias)] = index;
    registry->aliases.emplace_back(alias, index);
}

void kx_charsetlist_replicate(const char *name, const char *target) {
    if (lookup(name) >= 0) return;
    target_index(target);
    entry(add_entry(name)).replica_of = target;
}

int kx_charsetlist_dummy(const char *name) {
    return kx_define_dummy_encoding(name);
}

void kx_charsetlist_set_unicode(int index) {
    if (index < 0 || (size_t)index >= registry->entries.size()) return;
    if (entry(index).record) entry(index).record->flags |= ONIGENC_FLAG_UNICODE;
}

void kx_enc_set_base(const char *name, const char *base) {
    int index = lookup(name);
    if (index >= 0) entry(index).base = base;
}

int kx_enc_base_index(int index) {
    if (index < 0 || (size_t)index >= registry->entries.size() || entry(index).base.empty()) return -1;
    return load_index(entry(index).base.c_str());
}

int kx_enc_to_index(kx_encoding *enc) { return enc ? enc->kestrin_encoding_index : 0; }

int kx_enc_get_index(VALUE obj) {
    if (SYMBOL_P(obj)) return KX_ENCINDEX_US_ASCII;
    if (SPECIAL_CONST_P(obj)) return -1;
    switch (BUILTIN_TYPE(obj)) {
    case T_STRING:
    case T_REGEXP:
    case T_FILE: {
        int index = KX_ENCODING_GET_INLINED(obj);
        if (index < KX_ENCODING_INLINE_MAX) return index;
        VALUE stored = kx_ivar_get(obj, kx_intern("encoding"));
        return FIXNUM_P(stored) ? FIX2INT(stored) : KX_ENCINDEX_ASCII_8BIT;
    }
    case T_DATA:
        if (kx_typeddata_is_kind_of(obj, &encoding_data_type)) return enc_of(obj)->kestrin_encoding_index;
        return -1;
    default:
        return -1;
    }
}

// An index too large for the flags is kept in a hidden instance variable.
void kx_enc_set_index(VALUE obj, int index) {
    int inlined = index < KX_ENCODING_INLINE_MAX ? index : KX_ENCODING_INLINE_MAX;
    KBASIC(obj)->flags = (KBASIC(obj)->flags & ~(KX_ENCODING_MASK | KX_ENC_CODERANGE_MASK)) |
                         ((VALUE)inlined << KX_ENCODING_SHIFT);
    if (inlined == KX_ENCODING_INLINE_MAX) kx_ivar_set(obj, kx_intern("encoding"), INT2FIX(index));
}

kx_encoding *kx_enc_get(VALUE obj) { return kx_enc_from_index(kx_enc_get_index(obj)); }

VALUE kx_enc_associate_index(VALUE obj, int index) {
    kx_check_frozen(obj);
    kx_enc_set_index(obj, index);
    return obj;
}

VALUE kx_enc_associate(VALUE obj, kx_encoding *enc) { return kx_enc_associate_index(obj, kx_enc_to_index(enc)); }

void kx_enc_copy(VALUE dest, VALUE src) { kx_enc_set_index(dest, kx_enc_get_index(src)); }

kx_encoding *kx_default_external(void) { return kx_utf8_encoding(); }
kx_encoding *kx_default_internal(void) { return default_internal; }

VALUE kx_enc_from_encoding(kx_encoding *enc) {
    if (!enc) return Qnil;
    EncodingEntry &e = entry(enc->kestrin_encoding_index);
    if (NIL_P(e.object)) {
        e.object = kx_data_typed_object_alloc(kx_cEncoding, enc, &encoding_data_type);
        kx_gc_register_mark_object(e.object);
    }
    return e.object;
}

int kx_to_encoding_index(VALUE enc) {
    if (!SPECIAL_CONST_P(enc) && kx_typeddata_is_kind_of(enc, &encoding_data_type))
        return enc_of(enc)->kestrin_encoding_index;
    VALUE name = enc;
    std::string text = kx::to_std(kx_string_value(&name));
    int index = load_index(text.c_str());
    if (index < 0)
        kx_raise(kx_eArgError, "unknown encoding name - %s", text.c_str());
    return index;
}

kx_encoding *kx_to_encoding(VALUE enc) { return kx_enc_from_index(kx_to_encoding_index(enc)); }

int kx_enc_dummy_p(kx_encoding *enc) { return enc && entry(enc->kestrin_encoding_index).dummy; }

int kx_enc_asciicompat(kx_encoding *enc) { return enc && enc->min_enc_len == 1 && !kx_enc_dummy_p(enc); }

const char *kx_enc_name(kx_encoding *enc) { return enc->name; }

int kx_enc_precise_mbclen(const char *p, const char *e, kx_encoding *enc) {
    if (p >= e) return -2;
    int n = enc->precise_mbc_enc_len(reinterpret_cast<const OnigUChar *>(p), reinterpret_cast<const OnigUChar *>(e), enc);
    // UTF-32 gives 4 without looking at e: a character cut short still needs its bytes.
    return n > e - p ? ONIGENC_CONSTRUCT_MBCLEN_NEEDMORE(n - (int)(e - p)) : n;
}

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
    int index = lookup(name);
    if (index >= 0) return index;
    OnigEncodingType *rec = copy_record(kx_ascii8bit_encoding(), name);  // no entry is left without one
    index = add_entry(name);
    entry(index).dummy = true;
    set_record(index, rec);
    return index;
}

static bool ascii_only(VALUE str) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(str));
    for (long i = 0; i < KSTRING_LEN(str); ++i)
        if (p[i] >= 0x80) return false;
    return true;
}

kx_encoding *kx_enc_compatible(VALUE a, VALUE b) {
    kx_encoding *ea = kx_enc_get(a), *eb = kx_enc_get(b);
    if (!ea || !eb) return nullptr;
    if (ea == eb) return ea;
    bool a_str = KX_TYPE_P(a, T_STRING), b_str = KX_TYPE_P(b, T_STRING);
    if (b_str && KSTRING_LEN(b) == 0) return ea;
    if (a_str && KSTRING_LEN(a) == 0) return kx_enc_asciicompat(ea) && b_str && ascii_only(b) ? ea : eb;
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
