// Marshal.dump: walks an object graph depth first and writes the byte form,
// numbering every object it writes so that a second reference to one
// becomes a link.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "marshal/marshal_internal.h"
#include "vm/vm_internal.h"

namespace kx {

namespace {

ID id_marshal_dump, id_dump, id_source, id_options;

// The arrays behind an identity table.  A slot holds key << 3 with the
// generation of the dump that filled it in the low bits, and counts as free
// for any other generation (0 is none): a table kept from one dump serves
// the next without clearing.
struct TableStore {
    std::unique_ptr<uint64_t[]> slots;
    std::unique_ptr<long[]> numbers;
    size_t capacity = 0;  // a power of two
    unsigned generation = 0;  // the last one used, 1 to 7

    static TableStore with_capacity(size_t n) {
        return {std::make_unique<uint64_t[]>(n), std::make_unique_for_overwrite<long[]>(n), n, 0};
    }
    TableStore take() {
        TableStore t{std::move(slots), std::move(numbers), capacity, generation};
        capacity = 0;
        return t;
    }
};

// The table of the thread's last dump, kept for its next one: dumps of many
// objects then neither zero-fill nor regrow a table.  Kept only while it is
// bounded and the dump used a fair part of it, so one large dump costs the
// small ones after it nothing.
thread_local TableStore kept_store;
constexpr size_t kKeptSlotsMax = size_t{1} << 18;

// Heap address (or ID) -> number, open addressing: the dumper asks it once
// for every object it meets, mostly for objects it has not met.  A miss
// reads only the slot array; the numbers sit apart and are read on a hit.
// Slots follow the address (in steps of a word, each heap region at its own
// hashed offset), so objects allocated together are looked up in
// neighbouring cache lines.
class IdentityTable {
  public:
    // borrow: start from the thread's kept table and offer it back at the end.
    explicit IdentityTable(bool borrow = false) : borrowed_(borrow) {
        if (borrow) store_ = kept_store.take();
        if (store_.capacity == 0) store_ = TableStore::with_capacity(kInitialSlots);
        bits_ = std::countr_zero(store_.capacity);
        next_generation();
    }
    ~IdentityTable() {
        if (borrowed_ && store_.capacity <= kKeptSlotsMax && store_.capacity > kept_store.capacity &&
            (store_.capacity == kInitialSlots || 16 * count_ >= store_.capacity))
            kept_store = store_.take();
    }
    IdentityTable(const IdentityTable &) = delete;
    IdentityTable &operator=(const IdentityTable &) = delete;

    long find(uintptr_t key) const {
        uint64_t want = stamped(key);
        for (size_t i = slot_of(key);; i = (i + 1) & mask()) {
            uint64_t s = store_.slots[i];
            if (s == want) return store_.numbers[i];
            if ((s & kGenerationMask) != store_.generation) return -1;
        }
    }
    void insert(uintptr_t key, long val) {
        if (2 * (count_ + 1) > store_.capacity) grow();
        place(key, val);
        ++count_;
    }
    long size() const { return static_cast<long>(count_); }
    // Forgets every entry.
    void clear() {
        count_ = 0;
        next_generation();
    }

  private:
    static constexpr size_t kInitialSlots = 64;
    static constexpr unsigned kMaxGeneration = 7;
    static constexpr uint64_t kGenerationMask = 7;
    TableStore store_;
    bool borrowed_;
    size_t count_ = 0;
    int bits_;

    // Entries of the generations before this one read as free slots.
    void next_generation() {
        if (++store_.generation > kMaxGeneration) {
            std::fill_n(store_.slots.get(), store_.capacity, uint64_t{0});
            store_.generation = 1;
        }
    }
    // Heap addresses (below 2**57) and IDs (below 2**32) keep every bit.
    uint64_t stamped(uintptr_t key) const { return static_cast<uint64_t>(key) << 3 | store_.generation; }
    size_t mask() const { return store_.capacity - 1; }
    size_t slot_of(uintptr_t key) const {
        size_t region = static_cast<size_t>((key >> 20) * 0x9E3779B97F4A7C15ULL) >> (64 - bits_);
        return (static_cast<size_t>(key >> 3) + region) & mask();
    }
    void place(uintptr_t key, long val) {
        size_t i = slot_of(key);
        while ((store_.slots[i] & kGenerationMask) == store_.generation) i = (i + 1) & mask();
        store_.slots[i] = stamped(key);
        store_.numbers[i] = val;
    }
    void grow() {
        TableStore old = store_.take();
        store_ = TableStore::with_capacity(2 * old.capacity);
        store_.generation = old.generation;
        ++bits_;
        for (size_t i = 0; i < old.capacity; ++i)
            if ((old.slots[i] & kGenerationMask) == old.generation) place(static_cast<uintptr_t>(old.slots[i] >> 3), old.numbers[i]);
    }
};

// The bytes written so far, grown by doubling (never zero-filled).  A
// piece is written through a pointer into room asked for beforehand and
// handed back at its end: stores through a char pointer may alias the
// buffer's own fields, so a piece written a byte a call at a time would
// reload them after every byte.
class Output {
  public:
    // Room for n more bytes, written from the pointer answered.
    char *room(size_t n) {
        if (cap_ - len_ < n) grow(n);
        return buf_.get() + len_;
    }
    // The bytes up to end, written into the last room, are kept.
    void commit(const char *end) { len_ = static_cast<size_t>(end - buf_.get()); }

    static constexpr size_t kVarintMax = 10;
    static char *varint_at(char *p, unsigned long n) {
        while (n >= 0x80) {
            *p++ = static_cast<char>(n | 0x80);
            n >>= 7;
        }
        *p++ = static_cast<char>(n);
        return p;
    }
    // Small pieces are copied inline, as most of a dump is tags, short
    // numbers and short Strings.
    static char *bytes_at(char *p, const char *src, size_t n) {
        if (n <= 16) {
            for (size_t i = 0; i < n; ++i) p[i] = src[i];
        } else {
            std::memcpy(p, src, n);
        }
        return p + n;
    }

    void put(unsigned char c) {
        char *p = room(1);
        *p = static_cast<char>(c);
        commit(p + 1);
    }
    void append(const char *src, size_t n) { commit(bytes_at(room(n), src, n)); }
    VALUE to_string() const { return kx_str_new(buf_.get(), static_cast<long>(len_)); }

  private:
    std::unique_ptr<char[]> buf_ = std::make_unique_for_overwrite<char[]>(256);
    size_t len_ = 0, cap_ = 256;

    void grow(size_t n) {
        size_t cap = std::max(2 * cap_, len_ + n);
        auto bigger = std::make_unique_for_overwrite<char[]>(cap);
        std::memcpy(bigger.get(), buf_.get(), len_);
        buf_ = std::move(bigger);
        cap_ = cap;
    }
};

// What a class's instances answer: marshal_dump, _dump or neither.  The
// first instance's answer stands for its class word (singleton classes are
// words of their own) for the dump's extent, until a method changes.
enum class Hooks : long { kNone, kMarshalDump, kDump };

class Dumper {
  public:
    explicit Dumper(Output &out) : out_(out) {}

    void value(VALUE obj, long limit) {
        bool dump_payload = std::exchange(dump_payload_, false);
        if (limit == 0) kx_raise(kx_eArgError, "exceed depth limit");
        stack_check();
        long next = limit > 0 ? limit - 1 : -1;
        if (obj == Qnil) return put(kTagNil);
        if (obj == Qtrue) return put(kTagTrue);
        if (obj == Qfalse) return put(kTagFalse);
        if (FIXNUM_P(obj)) return tagged(kTagFixnum, zigzag(FIX2LONG(obj)));
        if (SYMBOL_P(obj)) return symbol(SYM2ID(obj));
        if (SPECIAL_CONST_P(obj)) kx_raise(kx_eTypeError, "can't dump %s", type_name_of(obj));
        long seen = objects_.find(obj);
        if (seen >= 0) return tagged(kTagLink, static_cast<unsigned long>(seen));
        int type = BUILTIN_TYPE(obj);
        if (type != T_CLASS && type != T_MODULE) {
            check_no_singleton(obj);
            if (user_hooks(obj, next)) return;
        }
        switch (type) {
        case T_FLOAT: return float_value(obj);
        case T_BIGNUM: return bignum(obj);
        case T_STRING:
            if (KBASIC(obj)->klass == kx_cString && !(KBASIC(obj)->flags & KX_FLAG_EXTERNAL_IVARS)) {
                number(obj);
                return string(obj);
            }
            return builtin_with_ivars(obj, next, dump_payload);
        case T_ARRAY: case T_HASH: case T_REGEXP: return builtin_with_ivars(obj, next, dump_payload);
        case T_STRUCT: return struct_value(obj, next);
        case T_OBJECT: return object(obj, next);
        case T_CLASS: case T_MODULE: return class_ref(obj);
        case T_DATA:
            kx_raise(kx_eTypeError, "no _dump_data is defined for class %s", kx_obj_classname(obj));
        default: kx_raise(kx_eTypeError, "can't dump %s", kx_obj_classname(obj));
        }
    }

  private:
    Output &out_;
    IdentityTable objects_{true};
    IdentityTable hooks_;  // class word -> Hooks
    unsigned long hooks_serial_ = kx_method_serial();
    IdentityTable symbols_;  // ID -> number
    // Encoding index -> the number its name's Symbol took, once written.
    std::vector<long> encoding_links_;
    RootedValues made_;  // what the hooks answered, alive until the dump ends
    bool dump_payload_ = false;  // the next value is the String a _dump answered

    void put(unsigned char c) { out_.put(c); }
    void varint(unsigned long n) { out_.commit(Output::varint_at(out_.room(Output::kVarintMax), n)); }
    // A tag and the number after it.
    void tagged(unsigned char tag, unsigned long n) {
        char *p = out_.room(1 + Output::kVarintMax);
        *p = static_cast<char>(tag);
        out_.commit(Output::varint_at(p + 1, n));
    }
    static unsigned long zigzag(long n) { return (static_cast<unsigned long>(n) << 1) ^ static_cast<unsigned long>(n >> 63); }
    // A length and the bytes.
    void bytes(const char *src, long len) {
        size_t n = static_cast<size_t>(len);
        out_.commit(Output::bytes_at(Output::varint_at(out_.room(Output::kVarintMax + n), n), src, n));
    }
    void number(VALUE obj) { objects_.insert(obj, objects_.size()); }

    void symbol(ID id) {
        long seen = symbols_.find(id);
        if (seen >= 0) return symbol_link(seen);
        // The name's String, not its C string: a name may hold NUL bytes.
        VALUE name = kx_id2str(id);
        if (NIL_P(name)) kx_raise(kx_eTypeError, "can't dump anonymous ID %lu", static_cast<unsigned long>(id));
        symbols_.insert(id, symbols_.size());
        put(kTagSymbol);
        bytes(KSTRING_PTR(name), KSTRING_LEN(name));
    }

    void symbol_link(long number) { tagged(kTagSymbolLink, static_cast<unsigned long>(number)); }

    void encoding_of(VALUE obj) {
        int index = kx_enc_get_index(obj);
        size_t at = static_cast<size_t>(index);
        if (index >= 0 && at < encoding_links_.size() && encoding_links_[at] >= 0) return symbol_link(encoding_links_[at]);
        kx_encoding *enc = kx_enc_from_index(index);
        ID name = kx_intern(enc ? kx_enc_name(enc) : "ASCII-8BIT");
        symbol(name);
        if (index < 0) return;
        if (encoding_links_.size() <= at) encoding_links_.resize(at + 1, -1);
        encoding_links_[at] = symbols_.find(name);
    }

    // A String's tag, encoding and bytes; in one piece once its encoding
    // has been written (a link to that name's Symbol), as nearly always.
    void string(VALUE str) {
        int index = KX_ENCODING_GET_INLINED(str);
        size_t at = static_cast<size_t>(index);
        if (index == KX_ENCODING_INLINE_MAX || at >= encoding_links_.size() || encoding_links_[at] < 0) {
            put(kTagString);
            encoding_of(str);
            return bytes(KSTRING_PTR(str), KSTRING_LEN(str));
        }
        size_t n = static_cast<size_t>(KSTRING_LEN(str));
        char *p = out_.room(2 + 2 * Output::kVarintMax + n);
        p[0] = static_cast<char>(kTagString);
        p[1] = static_cast<char>(kTagSymbolLink);
        p = Output::varint_at(p + 2, static_cast<unsigned long>(encoding_links_[at]));
        out_.commit(Output::bytes_at(Output::varint_at(p, n), KSTRING_PTR(str), n));
    }

    // The class's path, refusing classes a load could not find again.
    void class_name(VALUE klass) {
        if (KBASIC(klass)->flags & KX_FL_SINGLETON) kx_raise(kx_eTypeError, "singleton class can't be dumped");
        const char *path = kx_class2name(klass);
        if (!path || path[0] == '#')
            kx_raise(kx_eTypeError, "can't dump anonymous %s %s", BUILTIN_TYPE(klass) == T_MODULE ? "module" : "class",
                     to_std(kx_class_path(klass)).c_str());
        symbol(kx_intern(path));
    }

    void check_no_singleton(VALUE obj) {
        VALUE klass = KBASIC(obj)->klass;
        if (klass && (KBASIC(klass)->flags & KX_FL_SINGLETON) && KCLASS(klass)->m_tbl &&
            KCLASS(klass)->m_tbl->num_entries > 0)
            kx_raise(kx_eTypeError, "singleton can't be dumped");
    }

    Hooks hooks_of(VALUE obj) {
        if (kx_method_serial() != hooks_serial_) {
            hooks_.clear();
            hooks_serial_ = kx_method_serial();
        }
        VALUE klass = KBASIC(obj)->klass;
        long known = hooks_.find(klass);
        if (known >= 0) return static_cast<Hooks>(known);
        Hooks h = kx_obj_respond_to(obj, id_marshal_dump, 1) ? Hooks::kMarshalDump
                  : kx_obj_respond_to(obj, id_dump, 1)        ? Hooks::kDump
                                                               : Hooks::kNone;
        hooks_.insert(klass, static_cast<long>(h));
        return h;
    }

    bool user_hooks(VALUE obj, long next) {
        Hooks h = hooks_of(obj);
        if (h == Hooks::kMarshalDump) {
            number(obj);
            put(kTagUserMarshal);
            class_name(kx_obj_class(obj));
            VALUE data = kx_funcall(obj, id_marshal_dump, 0);
            made_.v.push_back(data);
            value(data, next);
            return true;
        }
        if (h == Hooks::kDump) {
            number(obj);
            put(kTagUserDump);
            class_name(kx_obj_class(obj));
            VALUE str = kx_funcall(obj, id_dump, 1, LONG2NUM(next));
            if (!KX_TYPE_P(str, T_STRING)) kx_raise(kx_eTypeError, "_dump() must return string");
            made_.v.push_back(str);
            dump_payload_ = true;
            value(str, next);
            return true;
        }
        return false;
    }

    void float_value(VALUE obj) {
        number(obj);
        auto bits = std::bit_cast<uint64_t>(KFLOAT_VALUE(obj));
        char *p = out_.room(9);
        p[0] = static_cast<char>(kTagFloat);
        for (int i = 0; i < 8; ++i) p[1 + i] = static_cast<char>(bits >> (8 * i));
        out_.commit(p + 9);
    }

    void bignum(VALUE obj) {
        number(obj);
        long len = KBIGNUM_LEN(obj);
        const BDIGIT *digits = KBIGNUM_DIGITS(obj);
        long nbytes = len * static_cast<long>(sizeof(BDIGIT));
        while (nbytes > 0 && ((digits[(nbytes - 1) / 4] >> (8 * ((nbytes - 1) % 4))) & 0xff) == 0) --nbytes;
        size_t n = static_cast<size_t>(nbytes);
        char *p = out_.room(2 + Output::kVarintMax + n);
        p[0] = static_cast<char>(kTagBignum);
        p[1] = KBIGNUM_POSITIVE_P(obj) ? '+' : '-';
        p = Output::varint_at(p + 2, n);
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(digits[i / 4] >> (8 * (i % 4)));
        out_.commit(p + n);
    }

    void ivar_pairs(VALUE obj, VALUE names, long next) {
        long n = KARRAY_LEN(names);
        varint(static_cast<unsigned long>(n));
        for (long i = 0; i < n; ++i) {
            ID id = SYM2ID(KARRAY_PTR(names)[i]);
            symbol(id);
            value(kx_ivar_get(obj, id), next);
        }
    }

    // Strings, Arrays, Hashes and Regexps: their class when it is a
    // subclass, their own instance variables after them (for the String a
    // _dump answered, its hidden state too).
    void builtin_with_ivars(VALUE obj, long next, bool dump_payload) {
        int type = BUILTIN_TYPE(obj);
        VALUE names = Qnil;
        if (KBASIC(obj)->flags & KX_FLAG_EXTERNAL_IVARS) {
            names = kx_obj_instance_variables(obj);
            if (dump_payload)
                for (const char *name : kDumpStateNames)
                    if (KTEST(kx_ivar_defined(obj, kx_intern(name)))) kx_ary_push(names, ID2SYM(kx_intern(name)));
            if (KARRAY_LEN(names) == 0) names = Qnil;
        }
        if (!NIL_P(names)) put(kTagIvars);
        VALUE base = type == T_STRING ? kx_cString : type == T_ARRAY ? kx_cArray : type == T_HASH ? kx_cHash : kx_cRegexp;
        VALUE klass = KBASIC(obj)->klass == base ? base : kx_obj_class(obj);
        if (klass != base) {
            put(kTagUserClass);
            class_name(klass);
        }
        number(obj);
        switch (type) {
        case T_STRING: string(obj); break;
        case T_ARRAY: array(obj, next); break;
        case T_HASH: hash(obj, next); break;
        default: regexp(obj); break;
        }
        if (!NIL_P(names)) ivar_pairs(obj, names, next);
    }

    void array(VALUE ary, long next) {
        long n = KARRAY_LEN(ary);
        tagged(kTagArray, static_cast<unsigned long>(n));
        // A hook may shrink the Array under the walk: the count written holds.
        for (long i = 0; i < n; ++i) value(i < KARRAY_LEN(ary) ? KARRAY_PTR(ary)[i] : Qnil, next);
    }

    struct HashWalk {
        Dumper *dumper;
        long next;
        long pairs;
    };

    void hash(VALUE h, long next) {
        if (KBASIC(h)->flags & KX_HASH_PROC_DEFAULT) kx_raise(kx_eTypeError, "can't dump hash with default proc");
        VALUE ifnone = KHASH(h)->ifnone;
        long n = FIX2LONG(kx_hash_size(h));
        tagged(NIL_P(ifnone) ? kTagHash : kTagHashDefault, static_cast<unsigned long>(n));
        HashWalk walk{this, next, 0};
        kx_hash_foreach(h, [](VALUE key, VALUE val, VALUE arg) -> int {
            auto *w = reinterpret_cast<HashWalk *>(arg);
            w->dumper->value(key, w->next);
            w->dumper->value(val, w->next);
            ++w->pairs;
            return ST_CONTINUE;
        }, reinterpret_cast<VALUE>(&walk));
        // A hook that deleted entries would leave the count written wrong.
        if (walk.pairs != n) kx_raise(kx_eRuntimeError, "hash modified during dump");
        if (!NIL_P(ifnone)) value(ifnone, next);
    }

    void regexp(VALUE re) {
        put(kTagRegexp);
        class_name(kx_obj_class(re));
        VALUE src = kx_funcall(re, id_source, 0);
        kx_check_type(src, T_STRING);
        encoding_of(src);
        bytes(KSTRING_PTR(src), KSTRING_LEN(src));
        varint(static_cast<unsigned long>(NUM2LONG(kx_funcall(re, id_options, 0))));
    }

    void struct_value(VALUE s, long next) {
        number(s);
        put(kTagStruct);
        class_name(kx_obj_class(s));
        VALUE members = kx_struct_members(s);
        long n = KARRAY_LEN(members);
        varint(static_cast<unsigned long>(n));
        for (long i = 0; i < n; ++i) {
            symbol(SYM2ID(KARRAY_PTR(members)[i]));
            value(kx_struct_aref(s, LONG2FIX(i)), next);
        }
    }

    void object(VALUE obj, long next) {
        if (KTEST(kx_obj_is_kind_of(obj, kx_cRange))) {
            VALUE b, e;
            int excl;
            kx_range_values(obj, &b, &e, &excl);
            number(obj);
            put(kTagRange);
            class_name(kx_obj_class(obj));
            value(b, next);
            value(e, next);
            put(excl ? 1 : 0);
            return;
        }
        number(obj);
        put(kTagObject);
        class_name(kx_obj_class(obj));
        VALUE names = kx_obj_instance_variables(obj);
        if (KTEST(kx_obj_is_kind_of(obj, kx_eException)))
            for (const char *name : kExceptionStateNames)
                if (KTEST(kx_ivar_defined(obj, kx_intern(name)))) kx_ary_push(names, ID2SYM(kx_intern(name)));
        ivar_pairs(obj, names, next);
    }

    void class_ref(VALUE klass) {
        number(klass);
        put(BUILTIN_TYPE(klass) == T_MODULE ? kTagModule : kTagClass);
        class_name(klass);
    }
};

}  // namespace

VALUE marshal_dump_string(VALUE obj, long limit) {
    if (!id_marshal_dump) {
        id_marshal_dump = kx_intern("marshal_dump");
        id_dump = kx_intern("_dump");
        id_source = kx_intern("source");
        id_options = kx_intern("options");
    }
    Output out;
    out.append(kMarshalMagic, std::strlen(kMarshalMagic));
    out.put(kMarshalVersion);
    Dumper(out).value(obj, limit);
    return out.to_string();
}

}  // namespace kx
