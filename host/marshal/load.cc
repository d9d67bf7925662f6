// Marshal.load: reads the byte form back into objects.  The bytes are
// outside input: every length is checked against what is left, nesting is
// bounded by the stack check, and damage is reported as ArgumentError or
// TypeError.
#include <cstring>
#include <algorithm>
#include <utility>

#include "marshal/marshal_internal.h"
#include "string/string_internal.h"
#include "vm/vm_internal.h"

namespace kx {

namespace {

ID id_marshal_load, id_load, id_new, id_members, id_getbyte, id_read, id_call;

// Where the bytes come from: a copy of a String (so a hook that changes
// the String changes nothing here), or an IO read as far as needed.
class Source {
  public:
    explicit Source(VALUE port) : port_(port) {
        VALUE str = kx_check_string_type(port);
        if (!NIL_P(str)) {
            buf_.assign(KSTRING_PTR(str), static_cast<size_t>(KSTRING_LEN(str)));
            port_ = Qnil;
        } else if (!kx_respond_to(port, id_getbyte) || !kx_respond_to(port, id_read)) {
            kx_raise(kx_eTypeError, "instance of IO needed");
        }
    }

    unsigned char byte() {
        if (NIL_P(port_)) {
            if (pos_ >= buf_.size()) too_short();
            return static_cast<unsigned char>(buf_[pos_++]);
        }
        VALUE b = kx_funcall(port_, id_getbyte, 0);
        if (NIL_P(b)) too_short();
        return static_cast<unsigned char>(NUM2LONG(b));
    }

    // n bytes; from an IO in bounded pieces, so a damaged length meets the
    // end of the input before it allocates much.
    std::string_view bytes(unsigned long n) {
        if (NIL_P(port_)) {
            if (n > buf_.size() - pos_) too_short();
            std::string_view v(buf_.data() + pos_, n);
            pos_ += n;
            return v;
        }
        chunk_.clear();
        while (chunk_.size() < n) {
            unsigned long want = std::min<unsigned long>(n - chunk_.size(), 1UL << 16);
            VALUE got = kx_funcall(port_, id_read, 1, ULONG2NUM(want));
            if (!KX_TYPE_P(got, T_STRING) || static_cast<unsigned long>(KSTRING_LEN(got)) != want) too_short();
            chunk_.append(KSTRING_PTR(got), want);
        }
        return chunk_;
    }

    // The next byte without taking it, or -1 where the bytes come from an IO.
    int peek() const { return NIL_P(port_) && pos_ < buf_.size() ? static_cast<unsigned char>(buf_[pos_]) : -1; }

    // How many more items a count may announce: each takes a byte at least.
    unsigned long room() const { return NIL_P(port_) ? buf_.size() - pos_ : ~0UL; }

    [[noreturn]] static void too_short() { kx_raise(kx_eArgError, "marshal data too short"); }

  private:
    VALUE port_;
    std::string buf_;
    size_t pos_ = 0;
    std::string chunk_;
};

[[noreturn]] void format_error(const char *what) { kx_raise(kx_eArgError, "dump format error (%s)", what); }

class Loader {
  public:
    Loader(Source &src, VALUE proc) : src_(src), proc_(proc) {}

    // Each value read goes through the proc, parts before the whole, and
    // what the proc answers takes its place; links reach the proc again
    // with the object first loaded, symbols only when first spelled out.
    VALUE value() {
        bool quiet = std::exchange(quiet_, false);
        bool dump_payload = std::exchange(dump_payload_, false);
        unsigned char tag = src_.byte();
        VALUE v = read(tag, dump_payload);
        if (quiet || tag == kTagSymbolLink || NIL_P(proc_)) return v;
        return kx_funcall(proc_, id_call, 1, v);
    }

  private:
    Source &src_;
    VALUE proc_;
    bool quiet_ = false;  // the next value skips the proc
    bool dump_payload_ = false;  // the next value is the String for a _load
    RootedValues objects_;
    std::vector<ID> symbols_;
    // Symbol number -> the encoding its name names, -1 until asked: a
    // String names its encoding by a link to the Symbol nearly always.
    std::vector<int> encoding_of_symbol_;
    // Frozen Hash keys by their bytes and encoding, shared by the Hashes of
    // one load: documents repeat the same few keys in every record.
    static constexpr size_t kKeyCacheEntries = 256, kCachedKeyMax = 64;
    RootedValues key_cache_;
    // Numbers whose String went straight into a Hash as its frozen key;
    // the first link to one makes the plain String it stands for.
    std::vector<bool> key_slots_;

    VALUE read(unsigned char tag, bool dump_payload) {
        stack_check();
        switch (tag) {
        case kTagNil: return Qnil;
        case kTagTrue: return Qtrue;
        case kTagFalse: return Qfalse;
        case kTagFixnum: {
            unsigned long z = varint();
            long n = static_cast<long>(z >> 1) ^ -static_cast<long>(z & 1);
            return LONG2NUM(n);
        }
        case kTagSymbol: case kTagSymbolLink: return ID2SYM(symbol_after(tag));
        case kTagLink: {
            unsigned long i = varint();
            if (i >= objects_.v.size()) format_error("unlinked");
            if (i < key_slots_.size() && key_slots_[i]) {
                key_slots_[i] = false;
                objects_.v[i] = kx_str_dup(objects_.v[i]);
            }
            return objects_.v[i];
        }
        case kTagFloat: return number(kx_float_new(float_bits()));
        case kTagBignum: return bignum();
        case kTagString: {
            long slot = reserve();
            return fill(slot, string());
        }
        case kTagArray: return array();
        case kTagHash: case kTagHashDefault: return hash(tag == kTagHashDefault);
        case kTagStruct: return struct_value();
        case kTagRange: return range();
        case kTagRegexp: return regexp();
        case kTagObject: return object();
        case kTagClass: case kTagModule: return class_ref(tag == kTagModule);
        case kTagUserMarshal: return user_marshal();
        case kTagUserDump: return user_dump();
        case kTagUserClass: return user_class();
        case kTagIvars: return with_ivars(dump_payload);
        default: kx_raise(kx_eArgError, "dump format error (0x%x)", tag);
        }
    }

    unsigned long varint() {
        unsigned long n = 0;
        for (int shift = 0;; shift += 7) {
            unsigned char b = src_.byte();
            if (shift == 63 && b > 1) format_error("long too big");
            n |= static_cast<unsigned long>(b & 0x7f) << shift;
            if (!(b & 0x80)) return n;
            if (shift == 63) format_error("long too big");
        }
    }
    unsigned long count() {
        unsigned long n = varint();
        if (n > src_.room()) Source::too_short();
        return n;
    }

    VALUE number(VALUE obj) {
        objects_.v.push_back(obj);
        return obj;
    }
    // A number for an object made after its parts; nil stands until then.
    long reserve() {
        objects_.v.push_back(Qnil);
        return static_cast<long>(objects_.v.size()) - 1;
    }
    VALUE fill(long slot, VALUE obj) {
        objects_.v[static_cast<size_t>(slot)] = obj;
        return obj;
    }

    // The number of the Symbol after its tag.
    size_t symbol_number_after(unsigned char tag) {
        if (tag == kTagSymbolLink) {
            unsigned long i = varint();
            if (i >= symbols_.size()) format_error("bad symbol");
            return i;
        }
        unsigned long len = varint();
        std::string_view name = src_.bytes(len);
        symbols_.push_back(kx_intern2(name.data(), static_cast<long>(name.size())));
        return symbols_.size() - 1;
    }
    size_t symbol_number() {
        unsigned char tag = src_.byte();
        if (tag != kTagSymbol && tag != kTagSymbolLink) format_error("symbol expected");
        return symbol_number_after(tag);
    }
    ID symbol_after(unsigned char tag) { return symbols_[symbol_number_after(tag)]; }
    ID symbol() { return symbols_[symbol_number()]; }

    VALUE class_named(bool module) {
        ID name = symbol();
        VALUE klass = kx_path_to_class(kx_id2str(name));
        if (BUILTIN_TYPE(klass) != (module ? T_MODULE : T_CLASS))
            kx_raise(kx_eArgError, "%s does not refer to %s", kx_id2name(name), module ? "module" : "class");
        return klass;
    }
    VALUE class_under(VALUE base) {
        VALUE klass = class_named(false);
        if (!kx_class_inherited_p(klass, base))
            kx_raise(kx_eTypeError, "dump format error (%s is not a %s)", kx_class2name(klass), kx_class2name(base));
        return klass;
    }

    int encoding() {
        size_t at = symbol_number();
        if (at < encoding_of_symbol_.size() && encoding_of_symbol_[at] >= 0) return encoding_of_symbol_[at];
        const char *name = kx_id2name(symbols_[at]);
        int index = kx_enc_find_index(name);
        if (index < 0) kx_raise(kx_eArgError, "unknown encoding name - %s", name);
        if (encoding_of_symbol_.size() <= at) encoding_of_symbol_.resize(std::max(at + 1, 2 * encoding_of_symbol_.size()), -1);
        encoding_of_symbol_[at] = index;
        return index;
    }

    VALUE string() {
        int enc = encoding();
        return new_string(src_.bytes(varint()), enc);
    }
    // Made in its encoding at once, not given it afterwards.
    static VALUE new_string(std::string_view bytes, int enc) {
        return str_alloc_with(kx_cString, bytes.data(), static_cast<long>(bytes.size()), enc);
    }

    // A plain String read as a Hash key, made frozen at once (the Hash
    // would otherwise take a frozen copy of it) and shared with the keys of
    // the same bytes before it.  Its number stands for the String until a
    // link asks for it.
    VALUE string_key() {
        src_.byte();
        long slot = reserve();
        int enc = encoding();
        std::string_view bytes = src_.bytes(varint());
        VALUE *cached = nullptr;
        if (bytes.size() <= kCachedKeyMax) {
            if (key_cache_.v.empty()) key_cache_.v.assign(kKeyCacheEntries, Qnil);
            cached = &key_cache_.v[key_hash(bytes, enc) % kKeyCacheEntries];
            VALUE k = *cached;
            if (!NIL_P(k) && static_cast<size_t>(KSTRING_LEN(k)) == bytes.size() && kx_enc_get_index(k) == enc &&
                std::memcmp(KSTRING_PTR(k), bytes.data(), bytes.size()) == 0) {
                mark_key_slot(slot);
                return fill(slot, k);
            }
        }
        VALUE key = kx_str_freeze(new_string(bytes, enc));
        if (cached) *cached = key;
        mark_key_slot(slot);
        return fill(slot, key);
    }
    // Eight bytes a step, the last eight (or two overlapping fours, or
    // three single bytes) read whole: keys are short, the length is mixed in
    // first, and a collision only costs a miss of the cache.
    static size_t key_hash(std::string_view bytes, int enc) {
        constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
        const char *p = bytes.data();
        size_t n = bytes.size();
        auto load = [](const char *at, auto word) {
            std::memcpy(&word, at, sizeof word);
            return static_cast<uint64_t>(word);
        };
        uint64_t h = (static_cast<uint64_t>(static_cast<unsigned>(enc)) << 32 | n) * kMul;
        uint64_t last;
        if (n >= 8) {
            for (size_t i = 0; i + 8 < n; i += 8) {
                h = (h ^ load(p + i, uint64_t{})) * kMul;
                h ^= h >> 32;
            }
            last = load(p + n - 8, uint64_t{});
        } else if (n >= 4) {
            last = load(p, uint32_t{}) << 32 | load(p + n - 4, uint32_t{});
        } else {
            last = n == 0 ? 0
                          : static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
                                static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
                                static_cast<unsigned char>(p[n - 1]);
        }
        h = (h ^ last) * kMul;
        return static_cast<size_t>(h ^ (h >> 29));
    }
    void mark_key_slot(long slot) {
        size_t i = static_cast<size_t>(slot);
        if (key_slots_.size() <= i) key_slots_.resize(std::max(i + 1, 2 * key_slots_.size()));
        key_slots_[i] = true;
    }

    double float_bits() {
        std::string_view b = src_.bytes(8);
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(b[static_cast<size_t>(i)]);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    VALUE bignum() {
        unsigned char sign = src_.byte();
        if (sign != '+' && sign != '-') format_error("bignum sign");
        std::string_view mag = src_.bytes(varint());
        // The bytes go straight into the digits (little-endian both); the
        // norm trims high zeros and answers a Fixnum where the value fits.
        VALUE big = kx_big_new(static_cast<long>((mag.size() + sizeof(BDIGIT) - 1) / sizeof(BDIGIT)), sign == '+');
        BDIGIT *digits = KBIGNUM_DIGITS(big);
        for (size_t i = 0; i < mag.size(); ++i)
            digits[i / sizeof(BDIGIT)] |= static_cast<BDIGIT>(static_cast<unsigned char>(mag[i])) << (8 * (i % sizeof(BDIGIT)));
        return number(kx_big_norm(big));
    }

    VALUE array() {
        unsigned long n = count();
        VALUE ary = number(kx_ary_new_capa(static_cast<long>(std::min(n, 1UL << 16))));
        for (unsigned long i = 0; i < n; ++i) kx_ary_push(ary, value());
        return ary;
    }

    VALUE hash(bool with_default) {
        unsigned long n = count();
        // Room for the pairs announced (a damaged count is bounded by the
        // bytes left and a cap).
        VALUE h = number(kx_hash_new_capa(static_cast<long>(std::min(n, 1UL << 16))));
        for (unsigned long i = 0; i < n; ++i) {
            VALUE key = src_.peek() == kTagString && NIL_P(proc_) ? string_key() : value();
            kx_hash_aset(h, key, value());
        }
        if (with_default) KHASH(h)->ifnone = value();
        return h;
    }

    VALUE struct_value() {
        VALUE klass = class_under(kx_cStruct);
        VALUE s = number(kx_obj_alloc(klass));
        if (!KX_TYPE_P(s, T_STRUCT)) format_error("struct");
        VALUE members = kx_funcall(klass, id_members, 0);
        unsigned long n = count();
        if (!KX_TYPE_P(members, T_ARRAY) || static_cast<unsigned long>(KARRAY_LEN(members)) != n)
            kx_raise(kx_eTypeError, "struct %s not compatible (struct size differs)", kx_class2name(klass));
        for (unsigned long i = 0; i < n; ++i) {
            ID id = symbol();
            VALUE want = KARRAY_PTR(members)[i];
            if (ID2SYM(id) != want)
                kx_raise(kx_eTypeError, "struct %s not compatible (:%s for :%s)", kx_class2name(klass), kx_id2name(id),
                         to_s_std(want).c_str());
            kx_struct_aset(s, LONG2FIX(static_cast<long>(i)), value());
        }
        return s;
    }

    VALUE range() {
        VALUE klass = class_under(kx_cRange);
        long slot = reserve();
        VALUE b = value(), e = value();
        unsigned char excl = src_.byte();
        if (excl > 1) format_error("range");
        return fill(slot, kx_funcall(klass, id_new, 3, b, e, excl ? Qtrue : Qfalse));
    }

    VALUE regexp() {
        if (!kx_cRegexp) kx_raise(kx_eArgError, "undefined class/module Regexp");
        VALUE klass = class_under(kx_cRegexp);
        long slot = reserve();
        VALUE src = string();
        VALUE opts = LONG2NUM(static_cast<long>(varint() & 0xffff));
        return fill(slot, kx_funcall(klass, id_new, 2, src, opts));
    }

    void ivars_into(VALUE obj, bool dump_payload = false) {
        unsigned long n = count();
        for (unsigned long i = 0; i < n; ++i) {
            ID id = symbol();
            if (!kx_is_instance_id(id) &&
                !(exception_state_id(id) && KTEST(kx_obj_is_kind_of(obj, kx_eException))) &&
                !(dump_payload && dump_state_id(id)))
                format_error("instance variable name");
            kx_ivar_set(obj, id, value());
        }
    }

    VALUE object() {
        VALUE klass = class_named(false);
        VALUE obj = number(kx_obj_alloc(klass));
        if (!KX_TYPE_P(obj, T_OBJECT)) kx_raise(kx_eArgError, "dump format error (%s is no plain object)", kx_class2name(klass));
        ivars_into(obj);
        return obj;
    }

    VALUE class_ref(bool module) { return number(class_named(module)); }

    VALUE user_marshal() {
        VALUE klass = class_named(false);
        VALUE obj = number(kx_obj_alloc(klass));
        VALUE data = value();
        if (!kx_obj_respond_to(obj, id_marshal_load, 1))
            kx_raise(kx_eTypeError, "instance of %s needs to have method `marshal_load'", kx_class2name(klass));
        kx_funcall(obj, id_marshal_load, 1, data);
        return obj;
    }

    VALUE user_dump() {
        VALUE klass = class_named(false);
        long slot = reserve();
        quiet_ = true;  // the proc sees what _load makes, not its text
        dump_payload_ = true;
        VALUE data = value();
        if (!KX_TYPE_P(data, T_STRING)) format_error("_dump data");
        if (!kx_obj_respond_to(klass, id_load, 1))
            kx_raise(kx_eTypeError, "class %s needs to have method `_load'", kx_class2name(klass));
        return fill(slot, kx_funcall(klass, id_load, 1, data));
    }

    // A String, Array, Hash or Regexp of a subclass: made as the base
    // class, then given its class.
    VALUE user_class() {
        VALUE klass = class_named(false);
        unsigned char tag = src_.byte();
        int type;
        VALUE base;
        switch (tag) {
        case kTagString: type = T_STRING, base = kx_cString; break;
        case kTagArray: type = T_ARRAY, base = kx_cArray; break;
        case kTagHash: case kTagHashDefault: type = T_HASH, base = kx_cHash; break;
        case kTagRegexp: type = T_REGEXP, base = kx_cRegexp; break;
        default: format_error("user class");
        }
        if (!base || !kx_class_inherited_p(klass, base)) format_error("user class");
        VALUE obj;
        if (type == T_STRING) {
            long slot = reserve();
            obj = fill(slot, string());
        } else if (type == T_ARRAY) {
            obj = array();
        } else if (type == T_HASH) {
            obj = hash(tag == kTagHashDefault);
        } else {
            return regexp_of(klass);
        }
        KBASIC(obj)->klass = klass;
        return obj;
    }
    VALUE regexp_of(VALUE klass) {
        ID given = symbol();
        if (kx_path_to_class(kx_id2str(given)) != klass) format_error("user class");
        long slot = reserve();
        VALUE src = string();
        VALUE opts = LONG2NUM(static_cast<long>(varint() & 0xffff));
        return fill(slot, kx_funcall(klass, id_new, 2, src, opts));
    }

    // dump_payload: the String a _dump answered, which may carry the
    // hidden state its class's _load reads.
    VALUE with_ivars(bool dump_payload) {
        // Only what the dumper wraps: never a class, a module or a plain
        // object met again through a link.  The proc sees it once its
        // instance variables (its encoding among them) are set.
        quiet_ = true;
        VALUE obj = value();
        int type = SPECIAL_CONST_P(obj) ? T_NONE : BUILTIN_TYPE(obj);
        if (type != T_STRING && type != T_ARRAY && type != T_HASH && type != T_REGEXP) format_error("instance variables");
        ivars_into(obj, dump_payload && type == T_STRING);
        return obj;
    }
};

}  // namespace

VALUE marshal_load_from(VALUE port, VALUE proc) {
    if (!id_marshal_load) {
        id_marshal_load = kx_intern("marshal_load");
        id_load = kx_intern("_load");
        id_new = kx_intern("new");
        id_members = kx_intern("members");
        id_getbyte = kx_intern("getbyte");
        id_read = kx_intern("read");
        id_call = kx_intern("call");
    }
    Source src(port);
    std::string_view magic = src.bytes(3);
    if (magic != std::string_view(kMarshalMagic, 3))
        kx_raise(kx_eTypeError, "incompatible marshal file format (can't be read)");
    unsigned char version = src.byte();
    if (version != kMarshalVersion)
        kx_raise(kx_eTypeError, "incompatible marshal file format (can't be read)\n\tformat version %d required; %d given",
                 kMarshalVersion, version);
    return Loader(src, proc).value();
}

}  // namespace kx
