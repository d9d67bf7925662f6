// Generic object operations: classes of values, kind tests, allocation,
// copying, freezing and taint, identity, text forms, data objects.
#include <cstring>

#include "core/core_internal.h"
#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

namespace {

using namespace kx;

// These stay zero until init_object_ids has interned the names, so that must run before the
// functions here that send messages, such as kx_inspect, kx_equal or kx_obj_dup.
ID id_initialize, id_initialize_copy, id_to_s, id_inspect, id_eq, id_eql, id_hash;
// Shared by the whole interpreter. kx_set_safe_level is the one place that writes it, and keeps it
// between 0 and 4 and never lowers it.
int safe_level = 0;

// The special-constant test has to come first, because BUILTIN_TYPE reads an object header that
// such values do not have. A T_ICLASS entry is not accepted.
bool is_class_like(VALUE v) {
    if (SPECIAL_CONST_P(v)) return false;
    int t = BUILTIN_TYPE(v);
    return t == T_CLASS || t == T_MODULE;
}

// Copies the instance variables of a plain object or of the side table.
void copy_ivars(VALUE dest, VALUE src) {
    // Only src is tested, so dest must have the KObject layout as well. It should be newly
    // allocated: its ivptr is overwritten, not freed.
    if (BUILTIN_TYPE(src) == T_OBJECT) {
        KObject *s = reinterpret_cast<KObject *>(src);
        KObject *d = reinterpret_cast<KObject *>(dest);
        if (s->numiv > 0) {
            d->ivptr = static_cast<VALUE *>(kestrin_xmalloc2((size_t)s->numiv, sizeof(VALUE)));
            std::memcpy(d->ivptr, s->ivptr, (size_t)s->numiv * sizeof(VALUE));
            d->numiv = s->numiv;
            // Slot numbers have meaning only together with the index table they came from. Sharing
            // the table is what makes the raw copy of the slots above valid, including those still
            // holding Qundef.
            d->iv_index_tbl = s->iv_index_tbl;
        }
    }
    // This path stores each value through kx_ivar_set, which refuses a frozen object, so dest must
    // not be frozen yet.
    if (KBASIC(src)->flags & KX_FLAG_EXTERNAL_IVARS) kx_copy_generic_ivar(dest, src);
}

}  // namespace

namespace kx {

void init_object_ids() {
    id_initialize = kx_intern("initialize");
    id_initialize_copy = kx_intern("initialize_copy");
    id_to_s = kx_intern("to_s");
    id_inspect = kx_intern("inspect");
    id_eq = kx_intern("==");
    id_eql = kx_intern("eql?");
    id_hash = kx_intern("hash");
}


}  // namespace kx

extern "C" {

// Returns the raw klass field, which may be a singleton class, or 0 for a hidden object. Callers
// that want the class a user would name go through kx_obj_class.
VALUE kx_class_of(VALUE obj) {
    if (IMMEDIATE_P(obj)) {
        if (FIXNUM_P(obj)) return kx_cFixnum;
        if (SYMBOL_P(obj)) return kx_cSymbol;
        if (obj == Qtrue) return kx_cTrueClass;
        return 0;  // the undefined marker has no class
    }
    // nil and false are not covered by the branch above and have no header either, so they must be
    // caught before klass is read.
    if (obj == Qnil) return kx_cNilClass;
    if (obj == Qfalse) return kx_cFalseClass;
    return KBASIC(obj)->klass;
}

VALUE kx_obj_class(VALUE obj) { return kx_class_real(kx_class_of(obj)); }

VALUE kx_obj_is_kind_of(VALUE obj, VALUE klass) {
    if (!is_class_like(klass)) kx_raise(kx_eTypeError, "class or module required");
    VALUE c = kx_class_of(obj);
    // c is 0 for a value without a class. That answers Qfalse instead of passing 0 on to the
    // ancestry test.
    return c && kx_class_inherited_p(c, klass) ? Qtrue : Qfalse;
}

// The match is exact: an instance of a subclass gives Qfalse here but Qtrue from
// kx_obj_is_kind_of.
VALUE kx_obj_is_instance_of(VALUE obj, VALUE klass) {
    if (!is_class_like(klass)) kx_raise(kx_eTypeError, "class or module required");
    return kx_obj_class(obj) == klass ? Qtrue : Qfalse;
}

VALUE kx_obj_alloc(VALUE klass) {
    // A module passes is_class_like and is turned away by the second test, which may read the
    // header only because the first has ruled out special constants.
    if (!is_class_like(klass) || BUILTIN_TYPE(klass) != T_CLASS)
        kx_raise(kx_eTypeError, "wrong argument type %s (expected Class)", kx::type_name_of(klass));
    if (KBASIC(klass)->flags & KX_FL_SINGLETON) kx_raise(kx_eTypeError, "can't create instance of singleton class");
    kx_alloc_func_t fn = kx_get_alloc_func(klass);
    if (!fn) kx_raise(kx_eTypeError, "allocator undefined for %li", kx_class_path(kx_class_real(klass)));
    return fn(klass);
}

// Hands the block of the current frame on to initialize, so a constructor can yield to the block
// its caller was given. Without a frame the block is null.
void kx_obj_call_init(VALUE obj, int argc, const VALUE *argv) {
    Frame *f = current_frame();
    call_method(obj, id_initialize, argc, argv, f ? f->block : nullptr, CallScope::Function);
}

// Whatever initialize returns is dropped and the new object is the result. If initialize raises,
// the object never reaches the caller.
VALUE kx_class_new_instance(int argc, const VALUE *argv, VALUE klass) {
    VALUE obj = kx_obj_alloc(klass);
    kx_obj_call_init(obj, argc, argv);
    return obj;
}

VALUE kx_newobj_of(VALUE klass, VALUE flags) { return kx::newobj(klass, flags); }

// Shared body of dup and clone. The copy is allocated without calling initialize, then receives
// instance variables, taint flags and, for clone, singleton methods, before initialize_copy runs.
// Freezing comes last.
static VALUE obj_copy(VALUE obj, bool clone) {
    if (SPECIAL_CONST_P(obj)) {
        if (clone) kx_raise(kx_eTypeError, "can't clone %s", kx::type_name_of(obj));
        kx_raise(kx_eTypeError, "can't dup %s", kx::type_name_of(obj));
    }
    int t = BUILTIN_TYPE(obj);
    // Floats and bignums are handed back as they are, so for them dup and clone return the same
    // object and initialize_copy is not called.
    if (t == T_FLOAT || t == T_BIGNUM) return obj;
    VALUE klass = kx_obj_class(obj);
    VALUE copy;
    if (t == T_CLASS || t == T_MODULE) {
        // A copied class is a new class under the same superclass. When the original has none,
        // kx_cObject is used as the parent.
        copy = t == T_CLASS ? kx_class_new(kx_class_superclass(obj) == Qnil ? kx_cObject : kx_class_superclass(obj))
                            : kx_module_new();
    } else {
        copy = kx_obj_alloc(klass);
    }
    copy_ivars(copy, obj);
    // Only these two bits are carried over. The frozen bit is left out on purpose of the steps
    // below: initialize_copy has to be able to modify the copy, and a dup of a frozen object stays
    // modifiable.
    KBASIC(copy)->flags |= KBASIC(obj)->flags & (KX_FLAG_TAINTED | KX_FLAG_UNTRUSTED);
    if (clone) {
        VALUE single = KBASIC(obj)->klass;
        if (single && (KBASIC(single)->flags & KX_FL_SINGLETON) && t != T_CLASS) {
            // The copy gets singleton methods of its own: reuse the same method
            // records by pointing a fresh singleton at the original's super chain.
            VALUE s = kx_singleton_class(copy);
            // The walk reads the original's method table and writes to the singleton of the copy,
            // so the table being iterated does not change under it. Each method keeps its name.
            st_foreach(KCLASS(single)->m_tbl, [](st_data_t key, st_data_t val, st_data_t arg) -> int {
                kx::add_method((VALUE)arg, (ID)key, *reinterpret_cast<const kx::MethodEntry *>(val));
                return ST_CONTINUE;
            }, s);
        }
    }
    // The receiver is the copy and the argument is the original. The instance variables are
    // already in place, so the hook can replace those that must not be shared.
    kx_funcall(copy, id_initialize_copy, 1, obj);
    // Freezing any earlier would make kx_obj_init_copy raise, since it calls kx_check_frozen on
    // the copy.
    if (clone && OBJ_FROZEN(obj)) OBJ_FREEZE(copy);
    return copy;
}

VALUE kx_obj_dup(VALUE obj) { return obj_copy(obj, false); }
VALUE kx_obj_clone(VALUE obj) { return obj_copy(obj, true); }

VALUE kx_obj_init_copy(VALUE obj, VALUE orig) {
    // Copying an object onto itself changes nothing, so it is accepted even when the object is
    // frozen.
    if (obj == orig) return obj;
    kx_check_frozen(obj);
    if (kx_obj_class(obj) != kx_obj_class(orig)) kx_raise(kx_eTypeError, "initialize_copy should take same class object");
    return obj;
}

void kx_check_frozen(VALUE obj) {
    if (OBJ_FROZEN(obj)) {
        const char *name = kx_obj_classname(obj);
        kx_error_frozen(name ? name : "object");
    }
}

VALUE kx_obj_freeze(VALUE obj) {
    if (!SPECIAL_CONST_P(obj)) {
        // At level 4 only objects already marked untrusted may be frozen; at lower levels this
        // test does not apply.
        if (kx_safe_level() >= 4 && !OBJ_UNTRUSTED(obj))
            kx_raise(kx_eSecurityError, "Insecure: can't freeze object");
        OBJ_FREEZE(obj);
        VALUE k = KBASIC(obj)->klass;
        // The singleton class holds the object's own methods, so it gets the frozen flag together
        // with the object.
        if (k && (KBASIC(k)->flags & KX_FL_SINGLETON)) OBJ_FREEZE(k);
    }
    return obj;
}

VALUE kx_obj_frozen_p(VALUE obj) {
    KX_API_NO_RAISE();
    // Fixnums, symbols, nil, false and true count as frozen. Another special constant gives
    // Qfalse.
    if (SPECIAL_CONST_P(obj)) return (FIXNUM_P(obj) || SYMBOL_P(obj) || !KTEST(obj) || obj == Qtrue) ? Qtrue : Qfalse;
    return OBJ_FROZEN(obj) ? Qtrue : Qfalse;
}

VALUE kx_obj_taint(VALUE obj) {
    // An object that is already tainted returns without a frozen check, so tainting it again does
    // not raise even if it is frozen.
    if (!SPECIAL_CONST_P(obj) && !OBJ_TAINTED(obj)) {
        kx_check_frozen(obj);
        OBJ_TAINT(obj);
    }
    return obj;
}

VALUE kx_obj_untaint(VALUE obj) {
    if (!SPECIAL_CONST_P(obj) && OBJ_TAINTED(obj)) {
        // Raises at safe levels 3 and 4. It is reached only when there is a taint to remove, so
        // calling this on an untainted object has no effect at any level.
        kx_secure(3);
        kx_check_frozen(obj);
        KBASIC(obj)->flags &= ~(VALUE)KX_FLAG_TAINTED;
    }
    return obj;
}

VALUE kx_obj_tainted(VALUE obj) { return OBJ_TAINTED(obj) ? Qtrue : Qfalse; }

VALUE kx_obj_untrust(VALUE obj) {
    if (!SPECIAL_CONST_P(obj) && !OBJ_UNTRUSTED(obj)) {
        kx_check_frozen(obj);
        KBASIC(obj)->flags |= KX_FLAG_UNTRUSTED;
    }
    return obj;
}

VALUE kx_obj_untrusted(VALUE obj) { return OBJ_UNTRUSTED(obj) ? Qtrue : Qfalse; }

// A special constant uses its own bits as the id. A heap object uses its address divided by 8, so
// one at address 4096 has id 512.
VALUE kx_obj_id(VALUE obj) {
    if (SPECIAL_CONST_P(obj)) return kx_int2inum((intptr_t)obj);
    return kx_int2inum((intptr_t)(obj >> 3));
}

VALUE kx_any_to_s(VALUE obj) {
    const char *name = kx_obj_classname(obj);
    if (!name) return kx_sprintf("#<%li:%p>", kx_class_path(kx_obj_class(obj)), (void *)obj);
    return kx_sprintf("#<%s:%p>", name, (void *)obj);
}

VALUE kx_obj_as_string(VALUE obj) {
    // A String is returned itself, not copied, so changing the result changes the argument.
    if (!SPECIAL_CONST_P(obj) && BUILTIN_TYPE(obj) == T_STRING) return obj;
    VALUE str = kx_funcall(obj, id_to_s, 0);
    // A to_s that returns something other than a String is ignored, and the plain
    // class-and-address form is used instead.
    if (SPECIAL_CONST_P(str) || BUILTIN_TYPE(str) != T_STRING) return kx_any_to_s(obj);
    return str;
}

VALUE kx_inspect(VALUE obj) {
    // A hidden object has no class to look methods up in, so it cannot be sent inspect and gets a
    // fixed form.
    if (!SPECIAL_CONST_P(obj) && KBASIC(obj)->klass == 0) return kx_sprintf("#<hidden:%p>", (void *)obj);
    VALUE str = kx_funcall(obj, id_inspect, 0);
    // Here the text is made from what inspect returned, not from obj.
    if (SPECIAL_CONST_P(str) || BUILTIN_TYPE(str) != T_STRING) return kx_obj_as_string(str);
    return str;
}

VALUE kx_obj_equal(VALUE a, VALUE b) { return a == b ? Qtrue : Qfalse; }

VALUE kx_equal(VALUE a, VALUE b) {
    // Identity is settled before == is sent, so an object counts as equal to itself even if its
    // own == would say no.
    if (a == b) return Qtrue;
    return KTEST(kx_funcall(a, id_eq, 1, b)) ? Qtrue : Qfalse;
}

int kx_eql(VALUE a, VALUE b) { return a == b || KTEST(kx_funcall(a, id_eql, 1, b)); }

VALUE kx_hash(VALUE obj) {
    VALUE h = kx_funcall(obj, id_hash, 0);
    // A user-defined hash method may return another kind of object; it is converted, so callers
    // receive an integer.
    if (!FIXNUM_P(h) && !KX_TYPE_P(h, T_BIGNUM)) h = kx_to_int(h);
    return h;
}

// Safe level and taint checks.

int kx_safe_level(void) { return safe_level; }

// At level 2, a request for 1 raises, 2 changes nothing and 7 is stored as 4.
void kx_set_safe_level(int level) {
    if (level < safe_level) kx_raise(kx_eSecurityError, "tried to downgrade safe level from %d to %d", safe_level, level);
    if (level > 4) level = 4;
    safe_level = level;
}

// The argument is the lowest level at which the operation is refused: kx_secure(3) passes at level
// 2 and raises at level 3.
void kx_secure(int level) {
    if (level <= safe_level) {
        ID mid = kx_frame_this_func();
        if (mid) kx_raise(kx_eSecurityError, "Insecure operation `%s' at level %d", kx_id2name(mid), safe_level);
        kx_raise(kx_eSecurityError, "Insecure operation at level %d", safe_level);
    }
}

// Tainted objects are refused from level 1 up. At level 4 the closing kx_secure call refuses
// untainted ones too.
void kx_check_safe_obj(VALUE obj) {
    if (safe_level > 0 && OBJ_TAINTED(obj)) {
        ID mid = kx_frame_this_func();
        if (mid) kx_raise(kx_eSecurityError, "Insecure operation - %s", kx_id2name(mid));
        kx_raise(kx_eSecurityError, "Insecure operation: -r");
    }
    kx_secure(4);
}

void kx_check_safe_str(VALUE str) {
    if (SPECIAL_CONST_P(str) || BUILTIN_TYPE(str) != T_STRING)
        kx_raise(kx_eTypeError, "wrong argument type %s (expected String)", kx::type_name_of(str));
    kx_check_safe_obj(str);
}

// Data objects.

}  // extern "C"

namespace {

// The object owns its record from the call that makes it on: when the
// object cannot be made, the record goes as the object's sweep would free it.
VALUE data_newobj(VALUE klass, void *datap, KX_DATA_FUNC dfree) {
    // On failure datap has already been released when the exception reaches the caller, so the
    // caller must not free it again. Rethrowing lets the original error continue unchanged.
    try {
        return kx::newobj(klass, T_DATA);
    } catch (...) {
        kx::free_data_record(datap, dfree);
        throw;
    }
}

}  // namespace

extern "C" {

VALUE kx_data_object_alloc(VALUE klass, void *datap, KX_DATA_FUNC dmark, KX_DATA_FUNC dfree) {
    VALUE obj = data_newobj(klass, datap, dfree);
    KData *d = KDATA(obj);
    // Nothing is allocated between making the object and filling these fields, so no collection is
    // started from here while they are half set.
    d->dmark = dmark;
    d->dfree = dfree;
    d->data = datap;
    return obj;
}

VALUE kx_data_typed_object_alloc(VALUE klass, void *datap, const kx_data_type_t *type) {
    VALUE obj = data_newobj(klass, datap, type->function.dfree);
    KTypedData *d = KTYPEDDATA(obj);
    // The pointer is stored, not the contents, so the type record must outlive every object made
    // with it.
    d->type = type;
    d->typed_flag = 1;
    d->data = datap;
    return obj;
}

// Types are compared by address along the parent chain. A type counts as inheriting from itself,
// and a null child gives 0.
int kx_typeddata_inherited_p(const kx_data_type_t *child, const kx_data_type_t *parent) {
    for (; child; child = child->parent)
        if (child == parent) return 1;
    return 0;
}

int kx_typeddata_is_kind_of(VALUE obj, const kx_data_type_t *type) {
    // The order matters: each test makes it valid to read what the next one looks at.
    if (SPECIAL_CONST_P(obj) || BUILTIN_TYPE(obj) != T_DATA || !KTYPEDDATA_P(obj)) return 0;
    return kx_typeddata_inherited_p(KTYPEDDATA(obj)->type, type);
}

// The raising counterpart of kx_typeddata_is_kind_of. On a match it returns the wrapped pointer,
// which may itself be null if the object was made with a null datap.
void *kx_check_typeddata(VALUE obj, const kx_data_type_t *type) {
    KX_API_CHECK(obj, T_NONE);  // a wrong kind raises TypeError: a documented outcome
    if (SPECIAL_CONST_P(obj) || BUILTIN_TYPE(obj) != T_DATA) {
        kx_raise(kx_eTypeError, "wrong argument type %s (expected %s)", kx::type_name_of(obj), type->wrap_struct_name);
    }
    if (!KTYPEDDATA_P(obj) || !kx_typeddata_inherited_p(KTYPEDDATA(obj)->type, type)) {
        // Typed data is reported by the struct name of its own type, which tells two kinds of data
        // apart; other data gets the general type name.
        const char *have = KTYPEDDATA_P(obj) ? KTYPEDDATA(obj)->type->wrap_struct_name : kx::type_name_of(obj);
        kx_raise(kx_eTypeError, "wrong argument type %s (expected %s)", have, type->wrap_struct_name);
    }
    return DATA_PTR(obj);
}

}  // extern "C"

// Returns null for a number not listed. kx_check_type treats that as an internal error for the
// expected type and prints a question mark for the given one.
const char *kx::builtin_type_name(int t) {
    switch (t) {
    case T_NIL: return "nil";
    case T_OBJECT: return "Object";
    case T_CLASS: return "Class";
    case T_ICLASS: return "iClass";
    case T_MODULE: return "Module";
    case T_FLOAT: return "Float";
    case T_STRING: return "String";
    case T_REGEXP: return "Regexp";
    case T_ARRAY: return "Array";
    case T_FIXNUM: return "Fixnum";
    case T_HASH: return "Hash";
    case T_STRUCT: return "Struct";
    case T_BIGNUM: return "Bignum";
    case T_FILE: return "File";
    case T_TRUE: return "true";
    case T_FALSE: return "false";
    case T_SYMBOL: return "Symbol";
    case T_DATA: return "Data";
    case T_MATCH: return "MatchData";
    case T_UNDEF: return "undef";
    case T_NODE: return "Node";
    case T_RATIONAL: return "Rational";
    case T_COMPLEX: return "Complex";
    default: return nullptr;
    }
}

extern "C" {

void kx_check_type(VALUE obj, int type) {
    // The undefined marker is an internal value, so meeting it here is an interpreter bug and not
    // a TypeError the program could rescue.
    if (obj == Qundef) kx_bug("undef leaked to the interpreter");
    int actual = kx_type(obj);
    if (actual == type) return;
    const char *expected = kx::builtin_type_name(type);
    if (!expected) kx_bug("unknown type 0x%x (0x%x given)", type, actual);
    // Special constants are named by type, so nil where a String is wanted reads "wrong argument
    // type nil (expected String)". Heap objects are named by their class.
    const char *given = SPECIAL_CONST_P(obj) ? kx::builtin_type_name(actual) : kx_obj_classname(obj);
    kx_raise(kx_eTypeError, "wrong argument type %s (expected %s)", given ? given : "?", expected);
}

}  // extern "C"
