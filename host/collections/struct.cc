// Struct: classes of records with named members.  Struct.new makes a
// class whose member names (a frozen Array of Symbols) are the class's
// hidden instance variable "__members__"; instances keep their values in
// the KStruct record, one slot per member.
#include <cstring>

#include "collections/collections_internal.h"

namespace kx {

namespace {

// Builds struct classes, gives their instances construction, access, iteration, comparison,
// hashing and printing, and offers part of this to C callers. Struct.new and kx_struct_define both
// gather names through add_member and hand them to make_struct, which stores the list on the class
// and defines the accessors. Everything later relies on that list: struct_alloc sizes the record
// from it, and a name's position in it is the slot number. init_struct must run first, since it
// sets the ids and the base class the rest uses. The addresses of some of these ids also serve as
// operation tags for RecursionGuard.
ID id_members, id_inspect, id_eq, id_eql, id_hash;

// Member names of a struct class, looked up through its superclasses.
VALUE class_members(VALUE klass) {
    // A subclass of a struct class has no list of its own and finds its parent's one step up. The
    // walk ends at Struct, so Struct itself, or a class with no list on the way, ends in the
    // TypeError.
    for (VALUE c = klass; c && !NIL_P(c); c = kx_class_superclass(c)) {
        VALUE m = kx_ivar_get(c, id_members);
        if (!NIL_P(m)) return m;
        if (c == kx_cStruct) break;
    }
    kx_raise(kx_eTypeError, "uninitialized struct");
}

VALUE members_of(VALUE s) { return class_members(kx_obj_class(s)); }
long len_of(VALUE s) { return KSTRUCT(s)->len; }
VALUE *slots(VALUE s) { return KSTRUCT(s)->ptr; }

// Slot of a member name, or -1.
long member_index(VALUE s, ID id) {
    // A linear scan: the name's position in the list is its slot number, so the list's order must
    // never differ from that of the slots.
    VALUE members = members_of(s);
    for (long i = 0; i < KARRAY_LEN(members); i++)
        if (SYM2ID(KARRAY_PTR(members)[i]) == id) return i;
    return -1;
}

// The methods that write slots of an existing record call this before they store, so a frozen
// struct raises with its values unchanged.
void struct_modify(VALUE s) { kx_check_frozen(s); }

VALUE struct_alloc(VALUE klass) {
    // The member list is looked up before the object is made, so a class without one raises with
    // nothing allocated.
    long n = KARRAY_LEN(class_members(klass));
    VALUE s = newobj(klass, T_STRUCT);
    // len stays 0 until every slot holds nil: the allocation may collect.
    VALUE *p = ALLOC_N(VALUE, n ? n : 1);
    std::fill(p, p + n, Qnil);
    KSTRUCT(s)->ptr = p;
    // Set last, once ptr holds n filled slots, so that len never covers a slot that isn't there.
    KSTRUCT(s)->len = n;
    return s;
}

VALUE struct_initialize(int argc, const VALUE *argv, VALUE s) {
    struct_modify(s);
    // Too many values raise before any slot is written. Too few are allowed: with 3 members and 2
    // arguments, slots 0 and 1 take the arguments and slot 2 becomes nil.
    if (argc > len_of(s)) kx_raise(kx_eArgError, "struct size differs");
    std::copy(argv, argv + argc, slots(s));
    std::fill(slots(s) + argc, slots(s) + len_of(s), Qnil);
    return Qnil;
}

// Slot of a member the caller names directly.
long member_slot(VALUE s, ID id) {
    long i = member_index(s, id);
    // The bound is tested along with the missing name, so callers can index the slots with the
    // result directly.
    if (i < 0 || i >= len_of(s)) kx_name_error(id, "`%s' is not a struct member", kx_id2name(id));
    return i;
}

// Accessors find their member by the name they were defined under.
VALUE struct_ref(VALUE s) { return slots(s)[member_slot(s, kx_frame_this_func())]; }

VALUE struct_set(VALUE s, VALUE val) {
    const char *name = kx_id2name(kx_frame_this_func());
    // For a method named "width=" strlen gives 6, so the first 5 characters, "width", are interned
    // and looked up.
    long i = member_slot(s, kx_intern2(name, (long)std::strlen(name) - 1));  // without the "="
    struct_modify(s);
    slots(s)[i] = val;
    return val;
}

// Slot for a [] or []= key: a member name or an index.
long struct_slot(VALUE s, VALUE key) {
    // A String names a member just as a Symbol does; other keys must convert to an integer.
    if (SYMBOL_P(key) || KX_TYPE_P(key, T_STRING)) {
        ID id = kx_to_id(key);
        long i = member_index(s, id);
        if (i < 0) kx_name_error(id, "no member '%s' in struct", kx_id2name(id));
        return i;
    }
    long i = NUM2LONG(key), n = len_of(s);
    // Negative indexes count from the end: with n = 3, -1 becomes 2, while -4 gives -1 and raises.
    // The test adds n without storing it, so the message shows the index the caller gave.
    if (i < 0) {
        if (i + n < 0) kx_raise(kx_eIndexError, "offset %ld too small for struct(size:%ld)", i, n);
        i += n;
    }
    if (i >= n) kx_raise(kx_eIndexError, "offset %ld too large for struct(size:%ld)", i, n);
    return i;
}

VALUE struct_aref(VALUE s, VALUE key) { return slots(s)[struct_slot(s, key)]; }

VALUE struct_aset(VALUE s, VALUE key, VALUE val) {
    // The key is resolved before the frozen check, so a bad key on a frozen struct reports the
    // key.
    long i = struct_slot(s, key);
    struct_modify(s);
    slots(s)[i] = val;
    return val;
}

// Callers get a duplicate because the class's own list is frozen and shared by all its instances.
VALUE struct_members_m(VALUE s) { return kx_ary_dup(members_of(s)); }
VALUE struct_s_members(VALUE klass) { return kx_ary_dup(class_members(klass)); }

VALUE struct_to_a(VALUE s) { return kx_ary_new4(len_of(s), slots(s)); }
VALUE struct_size(VALUE s) { return LONG2NUM(len_of(s)); }

VALUE struct_each(VALUE s) {
    KX_RETURN_ENUMERATOR(s, 0, nullptr);
    // The length and the slot pointer are read afresh on each turn, since the block runs script
    // code between them.
    for (long i = 0; i < len_of(s); i++) kx_yield(slots(s)[i]);
    return s;
}

VALUE struct_each_pair(VALUE s) {
    KX_RETURN_ENUMERATOR(s, 0, nullptr);
    VALUE members = members_of(s);
    // Bounded by both lengths, so neither the names nor the slots are read past their end.
    for (long i = 0; i < len_of(s) && i < KARRAY_LEN(members); i++)
        kx_yield_values(2, KARRAY_PTR(members)[i], slots(s)[i]);
    return s;
}

VALUE struct_values_at(int argc, const VALUE *argv, VALUE s) {
    VALUE values = struct_to_a(s);
    // Calls the method on an Array of the values, so which selectors it takes, and what an
    // out-of-range one gives, is decided there.
    return kx_funcall2(values, kx_intern("values_at"), argc, argv);
}

VALUE struct_select(VALUE s) {
    kx_need_block();
    VALUE result = kx_ary_new();
    for (long i = 0; i < len_of(s); i++)
        if (KTEST(kx_yield(slots(s)[i]))) kx_ary_push(result, slots(s)[i]);
    return result;
}

VALUE struct_init_copy(VALUE copy, VALUE orig) {
    // Copying a struct onto itself returns before the frozen check, as nothing would be written.
    if (copy == orig) return copy;
    struct_modify(copy);
    if (!KX_TYPE_P(orig, T_STRUCT) || kx_obj_class(orig) != kx_obj_class(copy))
        kx_raise(kx_eTypeError, "wrong argument class");
    long n = len_of(orig);
    // Same class, same member count: the slots are copied in place.
    std::copy(slots(orig), slots(orig) + std::min(n, len_of(copy)), slots(copy));
    return copy;
}

VALUE struct_equal_by(VALUE s, VALUE other, bool strict) {
    if (s == other) return Qtrue;
    // The classes must be identical: structs of two classes are unequal even with the same names
    // and values.
    if (!KX_TYPE_P(other, T_STRUCT) || kx_obj_class(other) != kx_obj_class(s)) return Qfalse;
    if (len_of(s) != len_of(other)) return Qfalse;
    // == and eql? pass different tags, so one running inside the other on the same pair isn't
    // mistaken for a cycle.
    RecursionGuard guard(strict ? &id_eql : &id_eq, s, other);
    // A pair met again within its own comparison counts as equal here, which leaves the answer to
    // the remaining slots.
    if (guard.recursive()) return Qtrue;
    for (long i = 0; i < len_of(s); i++) {
        VALUE a = slots(s)[i], b = slots(other)[i];
        if (strict ? !kx_eql(a, b) : !KTEST(kx_equal(a, b))) return Qfalse;
    }
    return Qtrue;
}
VALUE struct_equal(VALUE s, VALUE other) { return struct_equal_by(s, other, false); }
VALUE struct_eql(VALUE s, VALUE other) { return struct_equal_by(s, other, true); }

VALUE struct_hash(VALUE s) {
    // Starts from the class and length, which struct_equal_by also compares. In a cycle the inner
    // visit returns the hash of these two alone, which ends the recursion.
    uint64_t h = hash_mix(hash_word(kx_obj_class(s)), (uint64_t)len_of(s));
    RecursionGuard guard(&id_hash, s);
    if (guard.recursive()) return hash_finish(h);
    for (long i = 0; i < len_of(s); i++) h = hash_mix(h, hash_word(slots(s)[i]));
    return hash_finish(h);
}

// A class Point with x = 1 and y = 2 gives "#<struct Point x=1, y=2>"; without a class name it is
// "#<struct x=1, y=2>", the space being already in the prefix. A struct met inside itself is cut
// to "#<struct Point:...>".
VALUE struct_inspect(VALUE s) {
    const char *cname = kx_obj_classname(s);
    VALUE str = kx_usascii_str_new_cstr("#<struct ");
    if (cname) kx_str_cat_cstr(str, cname);
    RecursionGuard guard(&id_inspect, s);
    if (guard.recursive()) {
        kx_str_cat_cstr(str, ":...>");
        return str;
    }
    VALUE members = members_of(s);
    for (long i = 0; i < len_of(s); i++) {
        if (i > 0) kx_str_cat_cstr(str, ", ");
        else if (cname) kx_str_cat_cstr(str, " ");
        VALUE sym = i < KARRAY_LEN(members) ? KARRAY_PTR(members)[i] : Qnil;
        ID id = SYMBOL_P(sym) ? SYM2ID(sym) : 0;
        // Names that are plain local or constant identifiers are written bare; others are written
        // as their Symbol inspects.
        if (id && (kx_is_local_id(id) || kx_is_const_id(id))) kx_str_cat_cstr(str, kx_id2name(id));
        else kx_str_append(str, kx_inspect(sym));
        kx_str_cat_cstr(str, "=");
        kx_str_append(str, kx_inspect(slots(s)[i]));
    }
    kx_str_cat_cstr(str, ">");
    OBJ_INFECT(str, s);
    return str;
}

// ---- Making struct classes ------------------------------------------------

VALUE struct_s_new_instance(int argc, const VALUE *argv, VALUE klass) {
    return kx_class_new_instance(argc, argv, klass);
}

// A struct class under Struct (named) or anonymous, with the member list.
VALUE make_struct(VALUE name, VALUE members) {
    VALUE klass;
    if (NIL_P(name)) {
        klass = kx_class_new(kx_cStruct);
    }
    else {
        ID id = kx_to_id(name);
        // The class becomes a constant under Struct, so any other kind of name raises before a
        // class is made.
        if (!kx_is_const_id(id)) kx_name_error(id, "identifier %s needs to be constant", kx_id2name(id));
        if (kx_const_defined_at(kx_cStruct, id)) {
            kx_warn("redefining constant Struct::%s", kx_id2name(id));
            kx_const_remove(kx_cStruct, id);
        }
        klass = kx_define_class_id_under(kx_cStruct, id, kx_cStruct);
    }
    // Frozen because the list fixes both slot numbers and record size: a name added later would
    // have no slot in existing instances.
    kx_obj_freeze(members);
    kx_ivar_set(klass, id_members, members);
    // init_struct takes the allocator away from Struct itself, so each class made here needs its
    // own.
    kx_define_alloc_func(klass, struct_alloc);
    // Hides the "new" of Struct, which would otherwise be inherited and make another class instead
    // of an instance.
    kx_define_singleton_method(klass, "new", KX_METHOD_FUNC(struct_s_new_instance), -1);
    kx_define_singleton_method(klass, "[]", KX_METHOD_FUNC(struct_s_new_instance), -1);
    kx_define_singleton_method(klass, "members", KX_METHOD_FUNC(struct_s_members), 0);
    for (long i = 0; i < KARRAY_LEN(members); i++) {
        ID id = SYM2ID(KARRAY_PTR(members)[i]);
        // Members with other kinds of names get no accessors but can still be reached through []
        // and []=.
        if (!kx_is_local_id(id) && !kx_is_const_id(id)) continue;
        std::string reader = kx_id2name(id);
        kx_define_method(klass, reader.c_str(), KX_METHOD_FUNC(struct_ref), 0);
        kx_define_method(klass, (reader + "=").c_str(), KX_METHOD_FUNC(struct_set), 1);
    }
    return klass;
}

// Adds a member name, refusing duplicates.
void add_member(VALUE members, ID id) {
    VALUE sym = ID2SYM(id);
    if (KTEST(kx_ary_includes(members, sym))) kx_raise(kx_eArgError, "duplicate member: %s", kx_id2name(id));
    kx_ary_push(members, sym);
}

// Struct.new([name,] member...): a class name first (a String), then
// the member names.
VALUE struct_s_def(int argc, const VALUE *argv, VALUE) {
    if (argc < 1) kx_raise(kx_eArgError, "wrong number of arguments (0 for 1+)");
    VALUE name = argv[0];
    int first = 1;
    // A leading Symbol is already the first member, so reading starts at 0; a leading nil is
    // skipped and leaves the class anonymous. Anything else is taken as the class name: ("Point",
    // :x, :y) reads its members from index 1.
    if (NIL_P(name) || SYMBOL_P(name)) {
        first = SYMBOL_P(name) ? 0 : 1;
        name = Qnil;
    }
    VALUE members = kx_ary_new2(argc);
    for (int i = first; i < argc; i++) add_member(members, kx_to_id(argv[i]));
    VALUE klass = make_struct(name, members);
    // Runs after the accessors are defined, so methods in the block can replace them.
    if (kx_block_given_p()) kx_funcall_passing_block(klass, kx_intern("class_eval"), 0, nullptr);
    return klass;
}

}  // namespace

void init_struct() {
    id_members = kx_intern("__members__");
    id_inspect = kx_intern("inspect");
    id_eq = kx_intern("==");
    id_eql = kx_intern("eql?");
    id_hash = kx_intern("hash");

    VALUE c = kx_cStruct = kx_define_class("Struct", kx_cObject);
    kx_include_module(c, enumerable_module());
    kx_undef_alloc_func(c);
    kx_define_singleton_method(c, "new", KX_METHOD_FUNC(struct_s_def), -1);
    static const kx_method_def struct_methods[] = {
        {"initialize", KX_METHOD_FUNC(struct_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(struct_init_copy), 1},
        {"==", KX_METHOD_FUNC(struct_equal), 1},
        {"eql?", KX_METHOD_FUNC(struct_eql), 1},
        {"hash", KX_METHOD_FUNC(struct_hash), 0},
        {"to_s", KX_METHOD_FUNC(struct_inspect), 0},
        {"inspect", KX_METHOD_FUNC(struct_inspect), 0},
        {"to_a", KX_METHOD_FUNC(struct_to_a), 0},
        {"values", KX_METHOD_FUNC(struct_to_a), 0},
        {"size", KX_METHOD_FUNC(struct_size), 0},
        {"length", KX_METHOD_FUNC(struct_size), 0},
        {"each", KX_METHOD_FUNC(struct_each), 0},
        {"each_pair", KX_METHOD_FUNC(struct_each_pair), 0},
        {"[]", KX_METHOD_FUNC(struct_aref), 1},
        {"[]=", KX_METHOD_FUNC(struct_aset), 2},
        {"select", KX_METHOD_FUNC(struct_select), 0},
        {"values_at", KX_METHOD_FUNC(struct_values_at), -1},
        {"members", KX_METHOD_FUNC(struct_members_m), 0},
    };
    kx_define_methods(c, struct_methods, std::size(struct_methods));
}

}  // namespace kx

// ---- Public interface -----------------------------------------------------

using namespace kx;

extern "C" {

// The names are C strings ended by a null pointer, which the caller must pass. A null name makes
// an anonymous class; any other must be a valid constant name, as make_struct checks.
VALUE kx_struct_define(const char *name, ...) {
    VALUE members = kx_ary_new();
    va_list ap;
    va_start(ap, name);
    while (const char *m = va_arg(ap, const char *)) add_member(members, kx_intern(m));
    va_end(ap);
    return make_struct(name ? kx_str_new_cstr(name) : Qnil, members);
}

VALUE kx_struct_new(VALUE klass, ...) {
    // The argument count comes from the class, not the caller, who must pass exactly one VALUE per
    // member, in member order. With 3 members, 3 are read whatever was passed.
    long n = KARRAY_LEN(class_members(klass));
    CallValues args;
    va_list ap;
    va_start(ap, klass);
    for (long i = 0; i < n; i++) args.push_back(va_arg(ap, VALUE));
    va_end(ap);
    return kx_class_new_instance(args.size(), args.data(), klass);
}

VALUE kx_struct_aref(VALUE s, VALUE idx) {
    KX_API_CHECK(s, T_STRUCT);
    return struct_aref(s, idx);
}
VALUE kx_struct_aset(VALUE s, VALUE idx, VALUE val) {
    KX_API_CHECK(s, T_STRUCT);
    return struct_aset(s, idx, val);
}

VALUE kx_struct_getmember(VALUE s, ID id) {
    KX_API_CHECK(s, T_STRUCT);
    // Takes a member name only, with no index form; an unknown name raises a NameError.
    return slots(s)[member_slot(s, id)];
}

VALUE kx_struct_members(VALUE s) {
    KX_API_CHECK(s, T_STRUCT);
    return struct_members_m(s);
}

}  // extern "C"
