// The Hash class: an insertion-ordered st_table over VALUE keys compared by
// eql? and hash, with a default value or default Proc for missing keys.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "collections/collections_internal.h"
#include "vm/vm_internal.h"

namespace kx {
namespace {

ID id_default, id_to_hash, id_to_enum, id_sort_bang, id_inspect;

// ---- Keys ---------------------------------------------------------------------
// Plain Strings and Floats are compared and hashed here without a method
// call; any other object goes through its own eql? and hash.

bool plain_of(VALUE v, int type, VALUE klass) {
    // The class must match exactly, so a String of a subclass, or one with a singleton class, goes
    // through its own eql? and hash. The test for immediates comes first because the other two
    // read the object's header.
    return !SPECIAL_CONST_P(v) && BUILTIN_TYPE(v) == type && KBASIC_CLASS(v) == klass;
}

int encoding_index(VALUE str) {
    int idx = KX_ENCODING_GET_INLINED(str);
    // The inline field has little room; its largest value says that the real index is kept
    // elsewhere.
    return idx == KX_ENCODING_INLINE_MAX ? kx_enc_get_index(str) : idx;
}

bool ascii_compatible(int idx) {
    if (idx == KX_ENCINDEX_ASCII_8BIT || idx == KX_ENCINDEX_UTF_8 || idx == KX_ENCINDEX_US_ASCII)
        return true;
    kx_encoding *enc = kx_enc_from_index(idx);
    return enc && kx_enc_asciicompat(enc);
}

bool all_ascii(const char *p, long len) {
    for (long i = 0; i < len; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    return true;
}

// Same bytes, and either the same encoding or ASCII text in two encodings
// that agree on ASCII.
bool str_eql(VALUE a, VALUE b) {
    long len = KSTRING_LEN(a);
    if (len != KSTRING_LEN(b) || std::memcmp(KSTRING_PTR(a), KSTRING_PTR(b), (size_t)len) != 0)
        return false;
    int ea = encoding_index(a), eb = encoding_index(b);
    // "abc" in UTF-8 equals "abc" in US-ASCII, but the same non-ASCII bytes in UTF-8 and in
    // ASCII-8BIT are two different keys. Scanning a alone is enough, as the bytes of b are known
    // to be the same.
    return ea == eb ||
           (all_ascii(KSTRING_PTR(a), len) && ascii_compatible(ea) && ascii_compatible(eb));
}

// Answers 0 for equal, as st_table expects, hence the negations below. Identity is tested first,
// which also makes a NaN object equal to itself although NaN == NaN is false.
int any_compare(st_data_t x, st_data_t y) {
    VALUE a = x, b = y;
    if (a == b) return 0;
    if (SPECIAL_CONST_P(a) && SPECIAL_CONST_P(b)) return 1;
    if (plain_of(a, T_STRING, kx_cString) && plain_of(b, T_STRING, kx_cString))
        return !str_eql(a, b);
    if (plain_of(a, T_FLOAT, kx_cFloat) && plain_of(b, T_FLOAT, kx_cFloat))
        return !(KFLOAT_VALUE(a) == KFLOAT_VALUE(b));
    return !kx_eql(a, b);
}

// Must agree with any_compare: keys that compare equal have to hash alike, or a lookup would miss
// an entry that is there.
st_index_t any_hash(st_data_t x) {
    VALUE key = x;
    if (SPECIAL_CONST_P(key)) return key;
    if (plain_of(key, T_STRING, kx_cString)) return kx_str_hash(key);
    if (plain_of(key, T_FLOAT, kx_cFloat)) {
        double d = KFLOAT_VALUE(key);
        if (d == 0.0) d = 0.0;  // -0.0 is eql? to 0.0
        return st_hash_bytes(&d, sizeof d, 0);
    }
    return hash_word(key);
}

// ---- Record helpers -------------------------------------------------------

void modify_check(VALUE hash) {
    if (OBJ_FROZEN(hash)) kx_error_frozen("Hash");
}

bool proc_default_p(VALUE hash) { return (KBASIC(hash)->flags & KX_HASH_PROC_DEFAULT) != 0; }

// ifnone holds either the default value or the default Proc, and the flag says which, so the two
// change together. A Proc stored with is_proc false is returned as a value, not called.
void set_default(VALUE hash, VALUE ifnone, bool is_proc) {
    KHASH(hash)->ifnone = ifnone;
    if (is_proc) KBASIC(hash)->flags |= KX_HASH_PROC_DEFAULT;
    else KBASIC(hash)->flags &= ~KX_HASH_PROC_DEFAULT;
}

long hash_len(VALUE hash) {
    // A new Hash may have no table, since kx_hash_tbl makes one when it is first needed. Code that
    // reads ntbl therefore has to allow for null.
    return KHASH(hash)->ntbl ? static_cast<long>(KHASH(hash)->ntbl->num_entries) : 0;
}

VALUE hash_alloc(VALUE klass) {
    VALUE hash = newobj(klass, T_HASH);
    KHASH(hash)->ifnone = Qnil;
    return hash;
}

// Marks the Hash as being walked, so that new keys are refused meanwhile.
class IterScope {
  public:
    // A count, not a flag, because walks nest: the end of an inner walk must not lift the ban for
    // the outer one.
    explicit IterScope(VALUE hash) : hash_(hash) { ++KHASH(hash_)->iter_lev; }
    // Also runs when a C++ exception leaves the walk, so the Hash does not stay closed to new
    // keys.
    ~IterScope() { --KHASH(hash_)->iter_lev; }
    // A copy would lower the count a second time.
    IterScope(const IterScope &) = delete;
    IterScope &operator=(const IterScope &) = delete;

  private:
    VALUE hash_;
};

// Calls f(key, value) for each pair, oldest first; f answers ST_CONTINUE,
// ST_STOP or ST_DELETE.
template <class F>
void each_pair(VALUE hash, F &&f) {
    st_table *tbl = KHASH(hash)->ntbl;
    if (!tbl || tbl->num_entries == 0) return;
    IterScope scope(hash);
    using Fn = std::remove_reference_t<F>;
    // st_foreach takes a plain function and one word of data, so a lambda without captures
    // receives the address of f and calls it. f only has to last until st_foreach returns.
    st_foreach(
        tbl,
        [](st_data_t k, st_data_t v, st_data_t arg) {
            return static_cast<int>((*reinterpret_cast<Fn *>(arg))(VALUE(k), VALUE(v)));
        },
        reinterpret_cast<st_data_t>(&f));
}

// Given to st_insert2, which calls it when the key is not in the table yet. Storing to an existing
// key thus stays possible during a walk.
st_data_t refuse_new_key(st_data_t) {
    kx_raise(kx_eRuntimeError, "can't add a new key into hash during iteration");
}

st_data_t frozen_key_copy(st_data_t key) { return kx_str_new_frozen(key); }

VALUE call_default_proc(VALUE hash, VALUE key) {
    // The Hash is passed along so that the Proc can store the value it makes.
    const VALUE args[2] = {hash, key};
    return kx_proc_call_with_block(KHASH(hash)->ifnone, 2, args, Qnil);
}

// The result of a missing key: the default value, the default Proc's
// result, or what a redefined #default gives.
VALUE hash_default_for(VALUE hash, VALUE key);

// Tags of the walks through a Hash that may hold itself.
char walk_inspect, walk_equal, walk_hash;

// Without a block: an Enumerator where the interpreter has them, else the
// missing-block error.
VALUE enumerator_or_raise(VALUE self) {
    // Takes the name the method was called by, so that each_key gives an enumerator over each_key
    // and an alias replays under its own name.
    VALUE name = ID2SYM(kx_frame_callee());
    VALUE e = kx_check_funcall(self, id_to_enum, 1, &name);
    if (e == Qundef) kx_need_block();
    return e;
}

[[noreturn]] void key_not_found(VALUE key) {
    kx_raise(kx_eKeyError, "key not found: %+li", key);
}

VALUE to_hash(VALUE obj) {
    VALUE h = kx_check_hash_type(obj);
    if (NIL_P(h)) kx_raise(kx_eTypeError, "can't convert %s into Hash", type_name_of(obj));
    return h;
}

// ---- Methods ----------------------------------------------------------------

VALUE hash_initialize(int argc, const VALUE *argv, VALUE self) {
    modify_check(self);
    // A block and a default value exclude each other: with a block, any argument is an arity
    // error.
    if (kx_block_given_p()) {
        if (argc > 0) kx_error_arity(argc, 0, 0);
        set_default(self, kx_block_proc(), true);
    } else {
        VALUE ifnone;
        kx_scan_args(argc, argv, "01", &ifnone);
        set_default(self, ifnone, false);
    }
    return self;
}

VALUE hash_replace(VALUE self, VALUE other) {
    modify_check(self);
    // The order matters. The conversion can raise, and must do so before anything is cleared.
    // Replacing a Hash by itself has to return before the clear, which would empty the source as
    // well.
    other = to_hash(other);
    if (self == other) return self;
    kx_hash_clear(self);
    each_pair(other, [self](VALUE k, VALUE v) {
        kx_hash_aset(self, k, v);
        return ST_CONTINUE;
    });
    // The default is taken over together with its kind. As this function is also initialize_copy,
    // a dup keeps a default Proc as a Proc.
    set_default(self, KHASH(other)->ifnone, proc_default_p(other));
    return self;
}

VALUE hash_aref(VALUE self, VALUE key) { return kx_hash_aref(self, key); }
VALUE hash_aset(VALUE self, VALUE key, VALUE val) { return kx_hash_aset(self, key, val); }

VALUE hash_fetch(int argc, const VALUE *argv, VALUE self) {
    VALUE key, def;
    kx_scan_args(argc, argv, "11", &key, &def);
    bool block = kx_block_given_p();
    if (block && argc == 2) kx_warn("block supersedes default value argument");
    st_data_t val;
    // A stored value wins, then the block, then the argument; the Hash's own default is not
    // consulted.
    if (KHASH(self)->ntbl && st_lookup(KHASH(self)->ntbl, key, &val)) return val;
    if (block) return kx_yield(key);
    // argc decides, not the value of def, so fetch(key, nil) returns nil instead of raising.
    if (argc == 1) key_not_found(key);
    return def;
}

VALUE hash_has_key(VALUE self, VALUE key) {
    return KHASH(self)->ntbl && st_lookup(KHASH(self)->ntbl, key, nullptr) ? Qtrue : Qfalse;
}

VALUE hash_has_value(VALUE self, VALUE val) {
    VALUE found = Qfalse;
    each_pair(self, [&](VALUE, VALUE v) {
        if (!KTEST(kx_equal(v, val))) return ST_CONTINUE;
        found = Qtrue;
        return ST_STOP;
    });
    return found;
}

VALUE hash_key(VALUE self, VALUE val) {
    VALUE found = Qnil;
    each_pair(self, [&](VALUE k, VALUE v) {
        if (!KTEST(kx_equal(v, val))) return ST_CONTINUE;
        found = k;
        return ST_STOP;
    });
    return found;
}

VALUE hash_delete(VALUE self, VALUE key) {
    modify_check(self);
    st_data_t k = key, val;
    if (KHASH(self)->ntbl && st_delete(KHASH(self)->ntbl, &k, &val)) return val;
    // A missing key is no error: the block, if given, is called with the key and supplies the
    // answer.
    return kx_block_given_p() ? kx_yield(key) : Qnil;
}

VALUE hash_shift(VALUE self) {
    modify_check(self);
    st_data_t k, v;
    if (KHASH(self)->ntbl && st_shift(KHASH(self)->ntbl, &k, &v)) return kx_assoc_new(k, v);
    // Nothing was left to remove, so the answer is the default, and a default Proc is called with
    // nil as the key.
    return proc_default_p(self) ? hash_default_for(self, Qnil) : KHASH(self)->ifnone;
}

VALUE hash_each_pair(VALUE self) {
    if (!kx_block_given_p()) return enumerator_or_raise(self);
    each_pair(self, [](VALUE k, VALUE v) {
        // Yields one [key, value] array, so Enumerable's methods see a pair as one element. select
        // and the deleting methods yield key and value as two arguments instead.
        kx_yield(kx_assoc_new(k, v));
        return ST_CONTINUE;
    });
    return self;
}

VALUE hash_each_key(VALUE self) {
    if (!kx_block_given_p()) return enumerator_or_raise(self);
    each_pair(self, [](VALUE k, VALUE) {
        kx_yield(k);
        return ST_CONTINUE;
    });
    return self;
}

VALUE hash_each_value(VALUE self) {
    if (!kx_block_given_p()) return enumerator_or_raise(self);
    each_pair(self, [](VALUE, VALUE v) {
        kx_yield(v);
        return ST_CONTINUE;
    });
    return self;
}

VALUE hash_keys(VALUE self) { return kx_hash_keys(self); }
VALUE hash_values(VALUE self) { return kx_hash_values(self); }
VALUE hash_size(VALUE self) { return kx_hash_size(self); }
VALUE hash_empty_p(VALUE self) { return hash_len(self) == 0 ? Qtrue : Qfalse; }
VALUE hash_to_hash(VALUE self) { return self; }
VALUE hash_clear(VALUE self) { return kx_hash_clear(self); }

VALUE hash_to_a(VALUE self) {
    VALUE ary = kx_ary_new_capa(hash_len(self));
    each_pair(self, [ary](VALUE k, VALUE v) {
        kx_ary_push(ary, kx_assoc_new(k, v));
        return ST_CONTINUE;
    });
    OBJ_INFECT(ary, self);
    return ary;
}

VALUE hash_sort(VALUE self) {
    return kx_funcall_passing_block(hash_to_a(self), id_sort_bang, 0, nullptr);
}

void write_inspect(VALUE buf, VALUE hash) {
    if (hash_len(hash) == 0) return (void)kx_str_cat2(buf, "{}");
    // If this Hash is already being written further up, {...} takes its place and ends the
    // recursion. An empty Hash cannot hold itself and is written before the guard is needed.
    RecursionGuard guard(&walk_inspect, hash);
    if (guard.recursive()) return (void)kx_str_cat2(buf, "{...}");
    kx_str_cat2(buf, "{");
    bool first = true;
    each_pair(hash, [&](VALUE k, VALUE v) {
        if (!first) kx_str_cat2(buf, ", ");
        first = false;
        inspect_append(buf, k);
        kx_str_cat2(buf, "=>");
        inspect_append(buf, v);
        return ST_CONTINUE;
    });
    kx_str_cat2(buf, "}");
    OBJ_INFECT(buf, hash);
}

VALUE hash_inspect(VALUE self) {
    VALUE str = kx_usascii_str_new_cstr("");
    write_inspect(str, self);
    return str;
}

// == and eql?: the same keys, with values equal in the same sense.
VALUE hash_equal(VALUE self, VALUE other, bool eql) {
    if (self == other) return Qtrue;
    if (!KX_TYPE_P(other, T_HASH)) {
        // An object that is no Hash but has to_hash is asked with the sides exchanged, so its own
        // == or eql? decides.
        if (!kx_respond_to(other, id_to_hash)) return Qfalse;
        return eql ? (kx_eql(other, self) ? Qtrue : Qfalse) : kx_equal(other, self);
    }
    // With equal sizes it is enough to look up self's keys in other: if they are found there,
    // other has no room for an extra one.
    if (hash_len(self) != hash_len(other)) return Qfalse;
    RecursionGuard guard(&walk_equal, self, other);
    // The same two Hashes are already being compared further up, so they count as equal here, and
    // a difference is left for the outer comparison to find.
    if (guard.recursive()) return Qtrue;
    VALUE same = Qtrue;
    each_pair(self, [&](VALUE k, VALUE v) {
        st_data_t v2;
        if (KHASH(other)->ntbl && st_lookup(KHASH(other)->ntbl, k, &v2) &&
            (eql ? kx_eql(v, v2) : KTEST(kx_equal(v, v2))))
            return ST_CONTINUE;
        same = Qfalse;
        return ST_STOP;
    });
    return same;
}

VALUE hash_eq(VALUE self, VALUE other) { return hash_equal(self, other, false); }
VALUE hash_eql(VALUE self, VALUE other) { return hash_equal(self, other, true); }

// Independent of order, as == is.
VALUE hash_hash(VALUE self) {
    st_index_t h = static_cast<st_index_t>(hash_len(self));
    RecursionGuard guard(&walk_hash, self);
    if (!guard.recursive()) {
        each_pair(self, [&h](VALUE k, VALUE v) {
            // Key and value are hashed as one unit, so {1=>2} and {2=>1} feed in different bytes.
            // The units are joined by XOR, whose result does not depend on order. A Hash met again
            // inside itself adds no pairs, which ends the recursion.
            st_index_t pair[2] = {hash_word(k), hash_word(v)};
            h ^= st_hash_bytes(pair, sizeof pair, 0);
            return ST_CONTINUE;
        });
    }
    // The shift drops one bit so that the result fits a Fixnum.
    return LONG2FIX(static_cast<long>(h) >> 1);
}

VALUE hash_default(int argc, const VALUE *argv, VALUE self) {
    VALUE key;
    kx_scan_args(argc, argv, "01", &key);
    if (!proc_default_p(self)) return KHASH(self)->ifnone;
    // There is no key to call the Proc with, so the answer is nil; the Proc itself can be had from
    // default_proc.
    if (argc == 0) return Qnil;
    return call_default_proc(self, key);
}

VALUE hash_set_default(VALUE self, VALUE ifnone) {
    modify_check(self);
    set_default(self, ifnone, false);
    return ifnone;
}

VALUE hash_default_proc(VALUE self) { return proc_default_p(self) ? KHASH(self)->ifnone : Qnil; }

VALUE hash_default_for(VALUE hash, VALUE key) {
    VALUE klass = KBASIC_CLASS(hash);
    // A Hash may have no class, as kx_hash_dup also allows for, and then there is no method to
    // look up. Otherwise default is called as a method only if it is something other than
    // hash_default; the usual case reads ifnone without a call.
    if (klass) {
        const MethodEntry *me = method_lookup(klass, id_default);
        if (!me || me->kind != MethodKind::CFunc || me->func != KX_METHOD_FUNC(hash_default))
            return kx_funcall(hash, id_default, 1, key);
    }
    if (proc_default_p(hash)) return call_default_proc(hash, key);
    return KHASH(hash)->ifnone;
}

VALUE hash_update(VALUE self, VALUE other) {
    modify_check(self);
    other = to_hash(other);
    bool block = kx_block_given_p();
    each_pair(other, [self, block](VALUE k, VALUE v) {
        st_data_t old;
        // The block is asked only about keys that both sides hold: {1=>10} updated with {1=>5} and
        // a block that adds the two values stores 15.
        if (block && KHASH(self)->ntbl && st_lookup(KHASH(self)->ntbl, k, &old))
            v = kx_yield_values(3, k, VALUE(old), v);
        kx_hash_aset(self, k, v);
        return ST_CONTINUE;
    });
    return self;
}

// The dup is changed, not the receiver, and the result keeps the receiver's default.
VALUE hash_merge(VALUE self, VALUE other) { return hash_update(kx_obj_dup(self), other); }

VALUE hash_values_at(int argc, const VALUE *argv, VALUE self) {
    VALUE ary = kx_ary_new_capa(argc);
    // Goes through kx_hash_aref, so a missing key gives the default and the result has one element
    // per argument.
    for (int i = 0; i < argc; ++i) kx_ary_push(ary, kx_hash_aref(self, argv[i]));
    return ary;
}

VALUE hash_invert(VALUE self) {
    VALUE inv = kx_hash_new();
    each_pair(self, [inv](VALUE k, VALUE v) {
        // When two keys share a value the later pair wins: {1=>3, 2=>3} becomes {3=>2}.
        kx_hash_aset(inv, v, k);
        return ST_CONTINUE;
    });
    return inv;
}

VALUE hash_select(VALUE self) {
    if (!kx_block_given_p()) return enumerator_or_raise(self);
    // Starts from a plain new Hash, so the receiver's default is not carried over. reject differs:
    // it deletes from a dup.
    VALUE result = kx_hash_new();
    each_pair(self, [result](VALUE k, VALUE v) {
        if (KTEST(kx_yield_values(2, k, v))) kx_hash_aset(result, k, v);
        return ST_CONTINUE;
    });
    return result;
}

// Deletes the pairs for which the block's answer is `drop`; the count deleted.
long remove_pairs(VALUE self, bool drop) {
    // Checked before the walk, so a frozen Hash raises before the block has run.
    modify_check(self);
    long before = hash_len(self);
    each_pair(self, [drop](VALUE k, VALUE v) {
        // With drop true the pairs the block accepts go, with drop false those it refuses.
        // ST_DELETE lets the walk itself remove the pair it stands on.
        return KTEST(kx_yield_values(2, k, v)) == drop ? ST_DELETE : ST_CONTINUE;
    });
    return before - hash_len(self);
}

VALUE hash_delete_if(VALUE self) {
    if (!kx_block_given_p()) return enumerator_or_raise(self);
    remove_pairs(self, true);
    return self;
}

VALUE hash_reject_bang(VALUE self) {
    if (!kx_block_given_p()) return enumerator_or_raise(self);
    // nil tells the caller that nothing was removed, where delete_if returns the Hash either way.
    return remove_pairs(self, true) ? self : Qnil;
}

VALUE hash_keep_if(VALUE self) {
    if (!kx_block_given_p()) return enumerator_or_raise(self);
    remove_pairs(self, false);
    return self;
}

VALUE hash_select_bang(VALUE self) {
    if (!kx_block_given_p()) return enumerator_or_raise(self);
    return remove_pairs(self, false) ? self : Qnil;
}

VALUE hash_reject(VALUE self) {
    if (!kx_block_given_p()) return enumerator_or_raise(self);
    return hash_delete_if(kx_obj_dup(self));
}

VALUE hash_count(int argc, const VALUE *argv, VALUE self) {
    VALUE item;
    kx_scan_args(argc, argv, "01", &item);
    if (argc == 0 && !kx_block_given_p()) return kx_hash_size(self);
    long n = 0;
    each_pair(self, [&](VALUE k, VALUE v) {
        VALUE pair = kx_assoc_new(k, v);
        // The argument is compared with the whole pair, so count([1, 2]) counts the entry 1=>2.
        if (KTEST(argc ? kx_equal(pair, item) : kx_yield(pair))) ++n;
        return ST_CONTINUE;
    });
    return LONG2NUM(n);
}

VALUE hash_first(int argc, const VALUE *argv, VALUE self) {
    VALUE count;
    kx_scan_args(argc, argv, "01", &count);
    if (argc == 0) {
        st_data_t k, v;
        if (KHASH(self)->ntbl && st_first(KHASH(self)->ntbl, &k, &v)) return kx_assoc_new(k, v);
        return Qnil;
    }
    long n = NUM2LONG(count);
    if (n < 0) kx_raise(kx_eArgError, "negative array size");
    VALUE ary = kx_ary_new();
    // Needed because the walk adds a pair before it compares the length, so it would give one pair
    // even for 0.
    if (n == 0) return ary;
    each_pair(self, [&](VALUE k, VALUE v) {
        kx_ary_push(ary, kx_assoc_new(k, v));
        return KARRAY_LEN(ary) < n ? ST_CONTINUE : ST_STOP;
    });
    return ary;
}

}  // namespace

// Writes a Hash straight into buf without calling inspect as a method. false means that buf is
// untouched: obj is no Hash, has no class, or its inspect is not the one defined here.
bool hash_inspect_into(VALUE buf, VALUE obj) {
    if (!KX_TYPE_P(obj, T_HASH) || !KBASIC(obj)->klass ||
        !kx_method_is_native(kx_class_of(obj), id_inspect, KX_METHOD_FUNC(hash_inspect)))
        return false;
    write_inspect(buf, obj);
    return true;
}

void init_hash() {
    id_default = kx_intern("default");
    id_to_hash = kx_intern("to_hash");
    id_to_enum = kx_intern("to_enum");
    id_sort_bang = kx_intern("sort!");
    id_inspect = kx_intern("inspect");

    kx_cHash = kx_define_class("Hash", kx_cObject);
    // Methods defined on Hash itself come before the module's, so include? here looks for a key,
    // not for a pair.
    kx_include_module(kx_cHash, kx_mEnumerable);
    kx_define_alloc_func(kx_cHash, hash_alloc);

    VALUE c = kx_cHash;
    kx_define_private_method(c, "initialize", KX_METHOD_FUNC(hash_initialize), -1);
    kx_define_private_method(c, "initialize_copy", KX_METHOD_FUNC(hash_replace), 1);
    static const kx_method_def hash_methods[] = {
        {"replace", KX_METHOD_FUNC(hash_replace), 1},
        {"[]", KX_METHOD_FUNC(hash_aref), 1},
        {"[]=", KX_METHOD_FUNC(hash_aset), 2},
        {"store", KX_METHOD_FUNC(hash_aset), 2},
        {"fetch", KX_METHOD_FUNC(hash_fetch), -1},
        {"key?", KX_METHOD_FUNC(hash_has_key), 1},
        {"has_key?", KX_METHOD_FUNC(hash_has_key), 1},
        {"include?", KX_METHOD_FUNC(hash_has_key), 1},
        {"member?", KX_METHOD_FUNC(hash_has_key), 1},
        {"value?", KX_METHOD_FUNC(hash_has_value), 1},
        {"has_value?", KX_METHOD_FUNC(hash_has_value), 1},
        {"key", KX_METHOD_FUNC(hash_key), 1},
        {"delete", KX_METHOD_FUNC(hash_delete), 1},
        {"shift", KX_METHOD_FUNC(hash_shift), 0},
        {"each", KX_METHOD_FUNC(hash_each_pair), 0},
        {"each_pair", KX_METHOD_FUNC(hash_each_pair), 0},
        {"each_key", KX_METHOD_FUNC(hash_each_key), 0},
        {"each_value", KX_METHOD_FUNC(hash_each_value), 0},
        {"keys", KX_METHOD_FUNC(hash_keys), 0},
        {"values", KX_METHOD_FUNC(hash_values), 0},
        {"values_at", KX_METHOD_FUNC(hash_values_at), -1},
        {"size", KX_METHOD_FUNC(hash_size), 0},
        {"length", KX_METHOD_FUNC(hash_size), 0},
        {"empty?", KX_METHOD_FUNC(hash_empty_p), 0},
        {"==", KX_METHOD_FUNC(hash_eq), 1},
        {"eql?", KX_METHOD_FUNC(hash_eql), 1},
        {"hash", KX_METHOD_FUNC(hash_hash), 0},
        {"inspect", KX_METHOD_FUNC(hash_inspect), 0},
        {"to_s", KX_METHOD_FUNC(hash_inspect), 0},
        {"to_a", KX_METHOD_FUNC(hash_to_a), 0},
        {"to_hash", KX_METHOD_FUNC(hash_to_hash), 0},
        {"sort", KX_METHOD_FUNC(hash_sort), 0},
        {"clear", KX_METHOD_FUNC(hash_clear), 0},
        {"default", KX_METHOD_FUNC(hash_default), -1},
        {"default=", KX_METHOD_FUNC(hash_set_default), 1},
        {"default_proc", KX_METHOD_FUNC(hash_default_proc), 0},
        {"merge", KX_METHOD_FUNC(hash_merge), 1},
        {"merge!", KX_METHOD_FUNC(hash_update), 1},
        {"update", KX_METHOD_FUNC(hash_update), 1},
        {"invert", KX_METHOD_FUNC(hash_invert), 0},
        {"select", KX_METHOD_FUNC(hash_select), 0},
        {"reject", KX_METHOD_FUNC(hash_reject), 0},
        {"delete_if", KX_METHOD_FUNC(hash_delete_if), 0},
        {"reject!", KX_METHOD_FUNC(hash_reject_bang), 0},
        {"keep_if", KX_METHOD_FUNC(hash_keep_if), 0},
        {"select!", KX_METHOD_FUNC(hash_select_bang), 0},
        {"count", KX_METHOD_FUNC(hash_count), -1},
        {"first", KX_METHOD_FUNC(hash_first), -1},
    };
    kx_define_methods(c, hash_methods, std::size(hash_methods));
}

}  // namespace kx

using namespace kx;

extern "C" {

const struct st_hash_type kx_objhash_type = {any_compare, any_hash};

VALUE kx_hash_new(void) { return hash_alloc(kx_cHash); }

VALUE kx_hash_new_capa(long capa) {
    VALUE hash = hash_alloc(kx_cHash);
    // A hint: past this the table grows as it fills, as any Hash does.
    constexpr long kMaxHint = 1L << 24;
    // A capacity of zero or less is no error: the table is then left to the first store. 100 is
    // used as it is, and anything above 16777216 is cut to that.
    if (capa > 0) KHASH(hash)->ntbl = st_init_table_with_size(&kx_objhash_type, (st_index_t)std::min(capa, kMaxHint));
    return hash;
}

st_table *kx_hash_tbl(VALUE hash) {
    // Makes the table if there is none, so mere lookups read ntbl with a null test rather than
    // call this.
    if (!KHASH(hash)->ntbl) KHASH(hash)->ntbl = st_init_table(&kx_objhash_type);
    return KHASH(hash)->ntbl;
}

// Does not consult the Hash's default. With Qundef as def a caller can tell a missing key from a
// stored nil, as enum_group_by does.
VALUE kx_hash_lookup2(VALUE hash, VALUE key, VALUE def) {
    KX_API_CHECK(hash, T_HASH);
    st_data_t val;
    if (KHASH(hash)->ntbl && st_lookup(KHASH(hash)->ntbl, key, &val)) return val;
    return def;
}

VALUE kx_hash_lookup(VALUE hash, VALUE key) {
    KX_API_CHECK(hash, T_HASH);
    return kx_hash_lookup2(hash, key, Qnil);
}

VALUE kx_hash_aref(VALUE hash, VALUE key) {
    KX_API_CHECK(hash, T_HASH);
    st_data_t val;
    if (KHASH(hash)->ntbl && st_lookup(KHASH(hash)->ntbl, key, &val)) return val;
    return hash_default_for(hash, key);
}

VALUE kx_hash_fetch(VALUE hash, VALUE key) {
    KX_API_CHECK(hash, T_HASH);
    st_data_t val;
    if (KHASH(hash)->ntbl && st_lookup(KHASH(hash)->ntbl, key, &val)) return val;
    key_not_found(key);
}

VALUE kx_hash_aset(VALUE hash, VALUE key, VALUE val) {
    KX_API_CHECK(hash, T_HASH);
    // Comes before kx_hash_tbl, so a frozen Hash raises without being given a table.
    modify_check(hash);
    st_table *tbl = kx_hash_tbl(hash);
    // The walk is tested first, so the ban covers String keys too. Outside a walk an unfrozen
    // String goes in as a frozen copy, because a later change to the caller's string would leave
    // the entry filed under a hash that no longer fits. st_insert2 makes the copy only when the
    // key is new.
    if (KHASH(hash)->iter_lev > 0) st_insert2(tbl, key, val, refuse_new_key);
    else if (plain_of(key, T_STRING, kx_cString) && !OBJ_FROZEN(key))
        st_insert2(tbl, key, val, frozen_key_copy);
    else st_insert(tbl, key, val);
    return val;
}

VALUE kx_hash_delete(VALUE hash, VALUE key) {
    KX_API_CHECK(hash, T_HASH);
    modify_check(hash);
    st_data_t k = key, val;
    if (KHASH(hash)->ntbl && st_delete(KHASH(hash)->ntbl, &k, &val)) return val;
    return Qnil;
}

VALUE kx_hash_delete_if(VALUE hash) {
    KX_API_CHECK(hash, T_HASH);
    remove_pairs(hash, true);
    return hash;
}

VALUE kx_hash_clear(VALUE hash) {
    KX_API_CHECK(hash, T_HASH);
    modify_check(hash);
    if (KHASH(hash)->ntbl) st_clear(KHASH(hash)->ntbl);
    return hash;
}

VALUE kx_hash_freeze(VALUE hash) {
    KX_API_CHECK(hash, T_HASH);
    return kx_obj_freeze(hash);
}

VALUE kx_hash_dup(VALUE hash) {
    KX_API_CHECK(hash, T_HASH);
    VALUE klass = KBASIC_CLASS(hash) ? kx_obj_class(hash) : 0;
    VALUE dup = hash_alloc(klass);
    if (KHASH(hash)->ntbl) {
        // The entries are copied, but the keys and values in them are shared. initialize_copy is
        // not run, so the default is carried over by hand below.
        st_table *copy = st_copy(KHASH(hash)->ntbl);
        KHASH(dup)->ntbl = copy;
    }
    set_default(dup, KHASH(hash)->ifnone, proc_default_p(hash));
    OBJ_INFECT(dup, hash);
    return dup;
}

VALUE kx_hash_keys(VALUE hash) {
    KX_API_CHECK(hash, T_HASH);
    VALUE ary = kx_ary_new_capa(hash_len(hash));
    each_pair(hash, [ary](VALUE k, VALUE) {
        kx_ary_push(ary, k);
        return ST_CONTINUE;
    });
    return ary;
}

VALUE kx_hash_values(VALUE hash) {
    KX_API_CHECK(hash, T_HASH);
    VALUE ary = kx_ary_new_capa(hash_len(hash));
    each_pair(hash, [ary](VALUE, VALUE v) {
        kx_ary_push(ary, v);
        return ST_CONTINUE;
    });
    return ary;
}

VALUE kx_hash_size(VALUE hash) {
    KX_API_NO_RAISE();
    KX_API_CHECK(hash, T_HASH);
    // LONG2FIX is enough, since a count of entries held in memory fits a Fixnum, and no Bignum has
    // to be allocated.
    return LONG2FIX(hash_len(hash));
}

void kx_hash_foreach(VALUE hash, int (*func)(VALUE key, VALUE val, VALUE arg), VALUE arg) {
    KX_API_CHECK(hash, T_HASH);
    // func's answer goes to st_foreach unchanged, so it can stop the walk or delete the current
    // pair. Storing a new key from inside func raises.
    each_pair(hash, [func, arg](VALUE k, VALUE v) { return func(k, v, arg); });
}

VALUE kx_check_hash_type(VALUE obj) {
    if (KX_TYPE_P(obj, T_HASH)) return obj;
    VALUE h = kx_check_funcall(obj, id_to_hash, 0, nullptr);
    // An object without to_hash, or whose to_hash gives nil, yields nil and no error, so the
    // caller decides what that means; to_hash above turns it into a TypeError. A result of another
    // type raises here.
    if (h == Qundef || NIL_P(h)) return Qnil;
    if (!KX_TYPE_P(h, T_HASH)) {
        const char *cname = type_name_of(obj);
        kx_raise(kx_eTypeError, "can't convert %s to Hash (%s#to_hash gives %s)", cname, cname,
                 type_name_of(h));
    }
    return h;
}

}  // extern "C"
