// Class and module records: creation, names, singleton classes, include
// records, and the method tables with their lookup cache.
#include <cstdint>
#include <memory>
#include <string>

#include "gc/gc_internal.h"
#include "vm/vm_internal.h"
#include "core/core_internal.h"

namespace {

using namespace kx;

// Builds the class graph that method lookup walks: classes, modules, singleton classes and include
// records are all KClass records, and the super link of each leads to the next one to search.
// kx_class_new gives a class its metaclass at once, other objects get a singleton class on demand,
// and including a module splices include records into the chain. Results of lookups are stamped
// with a global serial, which a change to a chain or method table must advance. boot_classes comes
// first, since it interns these IDs and creates the four classes that the rest hang from.
ID id_classpath, id_tmp_classpath, id_attached, id_included, id_extended, id_inherited;

void clear_method_cache() { ++method_state_serial; }

// Cache entries are keyed by the address of a class record, so the serial moves on here too: a
// result stored for an earlier record at the same address must not match the new one. A super of 0
// ends the chain.
VALUE make_class_record(VALUE klass, VALUE flags, VALUE super) {
    VALUE obj = newobj(klass, flags);
    clear_method_cache();
    KClass *c = KCLASS(obj);
    c->ptr = static_cast<KClassExt *>(kestrin_xcalloc(1, sizeof(KClassExt)));
    c->ptr->super = super;
    c->m_tbl = st_init_numtable();
    return obj;
}

// The metaclass of a class: its super is the metaclass of the superclass.
VALUE make_metaclass(VALUE klass) {
    // Include records have no metaclass of their own, so they are skipped. Asking for the
    // superclass's singleton class creates it if need be, which recurses up the chain until super
    // is 0. BasicObject's metaclass then continues at Class, so a search for a class method of Foo
    // < Object runs through the metaclasses of Foo, Object and BasicObject, then Class, Module and
    // Object.
    VALUE super = KCLASS_SUPER(klass);
    while (super && BUILTIN_TYPE(super) == T_ICLASS) super = KCLASS_SUPER(super);
    VALUE meta_super = super ? kx_singleton_class(super) : kx_cClass;
    VALUE meta = make_class_record(kx_cClass, T_CLASS | KX_FL_SINGLETON, meta_super);
    kx_ivar_set(meta, id_attached, klass);
    KBASIC(klass)->klass = meta;
    return meta;
}

// The path of the constant id under outer: "Outer::Name", or "Name" at the top.
VALUE nested_path(VALUE outer, ID id) {
    const char *name = kx_id2name(id);
    if (outer == kx_cObject) return kx_usascii_str_new_cstr(name);
    return str_from(to_s_std(kx_class_path(outer)) + "::" + name);
}

// The flag alone only says that klass is some object's singleton class; the attached object must
// also be obj itself, or a singleton belonging to another object would be taken for its own.
bool is_singleton_of(VALUE klass, VALUE obj) {
    return klass && (KBASIC(klass)->flags & KX_FL_SINGLETON) && kx_ivar_get(klass, id_attached) == obj;
}

}  // namespace

namespace kx {

// Starting at 1 keeps untouched, zero-filled cache entries, whose serial is 0, out of date from
// the beginning.
uint64_t method_state_serial = 1;
MethodCacheEntry method_cache[size_t{1} << kMethodCacheBits];

void clear_method_cache_all() { clear_method_cache(); }

// Names an anonymous class or module when it is first stored in a constant.
void name_class_on_assign(VALUE outer, ID id, VALUE val) {
    if (SPECIAL_CONST_P(val)) return;
    int t = BUILTIN_TYPE(val);
    if ((t != T_CLASS && t != T_MODULE) || (KBASIC(val)->flags & KX_FL_SINGLETON)) return;
    // The first name stays: after A = Class.new and B = A, the class is still called "A".
    if (!NIL_P(kx_ivar_get(val, id_classpath))) return;
    kx_ivar_set(val, id_classpath, nested_path(outer, id));
}


// Gives a bare record with neither superclass nor metaclass, and does none of the checks of
// kx_class_new.
VALUE class_alloc(VALUE meta, VALUE flags) { return make_class_record(meta, flags, 0); }

// Creates BasicObject, Object, Module and Class with their metaclasses.
void boot_classes() {
    id_classpath = kx_intern("__classpath__");
    id_tmp_classpath = kx_intern("__tmp_classpath__");
    id_attached = kx_intern("__attached__");
    id_included = kx_intern("included");
    id_extended = kx_intern("extended");
    id_inherited = kx_intern("inherited");

    // The class pointers stay 0 for now, because metaclasses are instances of Class and hang below
    // it, and kx_cClass is not set until the fourth record exists.
    kx_cBasicObject = make_class_record(0, T_CLASS, 0);
    kx_cObject = make_class_record(0, T_CLASS, kx_cBasicObject);
    kx_cModule = make_class_record(0, T_CLASS, kx_cObject);
    kx_cClass = make_class_record(0, T_CLASS, kx_cModule);
    VALUE boot[] = {kx_cBasicObject, kx_cObject, kx_cModule, kx_cClass};
    const char *names[] = {"BasicObject", "Object", "Module", "Class"};
    // Superclasses come first. In the reverse order, the recursion in make_metaclass would already
    // have made the metaclass of a superclass, and this loop would then replace it with a second
    // one.
    for (VALUE c : boot) make_metaclass(c);
    for (int i = 0; i < 4; ++i) {
        kx_ivar_set(boot[i], id_classpath, kx_usascii_str_new_cstr(names[i]));
        kx_const_set(kx_cObject, kx_intern(names[i]), boot[i]);
    }
}

// Finds the nearest entry for mid on the chain and stores the outcome, including a miss, which is
// kept as a null entry with holder Qnil. For a module's method, holder is the include record in
// this chain, not the module.
void method_cache_fill(MethodCacheEntry &e, VALUE klass, ID mid) {
    const MethodEntry *found = nullptr;
    VALUE holder = Qnil;
    for (VALUE c = klass; c; c = KCLASS_SUPER(c)) {
        st_data_t val;
        if (KCLASS(c)->m_tbl && st_lookup(KCLASS(c)->m_tbl, mid, &val)) {
            auto *me = reinterpret_cast<const MethodEntry *>(val);
            if (me->kind != MethodKind::Undefined) {
                found = me;
                holder = c;
            }
            // An Undefined entry ends the search as well, so undefining a method in a subclass
            // hides the one it would inherit.
            break;
        }
    }
    e = {klass, mid, method_state_serial, found, holder};
}

void add_method(VALUE klass, ID mid, const MethodEntry &me) {
    if (!klass) kx_raise(kx_eTypeError, "no class to add method");
    if (OBJ_FROZEN(klass)) kx_error_frozen(BUILTIN_TYPE(klass) == T_MODULE ? "module" : "class");
    auto entry = std::make_unique<MethodEntry>(me);
    // An entry that already carries an owner or original name keeps it, so a copy stored under
    // another name still tells where it came from.
    if (entry->owner == Qnil || entry->owner == 0) entry->owner = klass;
    if (!entry->original_id) entry->original_id = mid;
    st_table *tbl = KCLASS(klass)->m_tbl;
    st_data_t old;
    // The table owns the entry once the insertion, which may fail, is done;
    // a new name (the common case) is added without a second search.
    if (st_lookup(tbl, mid, &old)) {
        delete reinterpret_cast<MethodEntry *>(old);
        st_insert(tbl, mid, reinterpret_cast<st_data_t>(entry.get()));
    } else {
        st_add_direct(tbl, mid, reinterpret_cast<st_data_t>(entry.get()));
    }
    entry.release();
    // Cached results may still point at the entry deleted above; advancing the serial puts them
    // out of date.
    clear_method_cache();
}

}  // namespace kx

extern "C" {

// Code that remembers this number can tell later whether its own lookups may be stale. It also
// moves when a class record is created, not just when a method is added.
unsigned long kx_method_serial(void) { return (unsigned long)kx::method_state_serial; }

VALUE kx_class_new(VALUE super) {
    if (super && (BUILTIN_TYPE(super) != T_CLASS))
        kx_raise(kx_eTypeError, "superclass must be a Class (%s given)", kx_obj_classname(super));
    if (super && (KBASIC(super)->flags & KX_FL_SINGLETON))
        kx_raise(kx_eTypeError, "can't make subclass of singleton class");
    if (super == kx_cClass) kx_raise(kx_eTypeError, "can't make subclass of Class");
    VALUE klass = make_class_record(kx_cClass, T_CLASS, super);
    make_metaclass(klass);
    return klass;
}

VALUE kx_module_new(void) { return make_class_record(kx_cModule, T_MODULE, 0); }

// Returns the existing singleton class when obj has one and otherwise creates it. nil, true and
// false are the sole instances of their classes, so those classes serve directly; other immediates
// have no header to hang one on and raise TypeError.
VALUE kx_singleton_class(VALUE obj) {
    if (SPECIAL_CONST_P(obj)) {
        if (obj == Qnil) return kx_cNilClass;
        if (obj == Qtrue) return kx_cTrueClass;
        if (obj == Qfalse) return kx_cFalseClass;
        kx_raise(kx_eTypeError, "can't define singleton");
    }
    VALUE klass = KBASIC(obj)->klass;
    int type = BUILTIN_TYPE(obj);
    if (klass && is_singleton_of(klass, obj)) return klass;
    // A class needs the metaclass form, whose super is the superclass's metaclass; the general
    // path below would put its current class there and lose inherited class methods.
    if (type == T_CLASS) return make_metaclass(obj);
    if (type == T_FLOAT || type == T_BIGNUM) kx_raise(kx_eTypeError, "can't define singleton");
    // The former class becomes the super, so lookup tries the singleton first and then goes on as
    // before.
    VALUE single = make_class_record(kx_cClass, T_CLASS | KX_FL_SINGLETON, klass);
    kx_ivar_set(single, id_attached, obj);
    KBASIC(obj)->klass = single;
    // Makes add_method refuse singleton methods on an object that was frozen before its singleton
    // class existed.
    if (OBJ_FROZEN(obj)) OBJ_FREEZE(single);
    clear_method_cache();
    return single;
}

// Starting from the class pointer of a class Foo, this climbs past the metaclasses and ends at
// Class. The result is 0 if the chain runs out.
VALUE kx_class_real(VALUE klass) {
    KX_API_NO_RAISE();
    while (klass && ((KBASIC(klass)->flags & KX_FL_SINGLETON) || BUILTIN_TYPE(klass) == T_ICLASS))
        klass = KCLASS_SUPER(klass);
    return klass;
}

VALUE kx_class_superclass(VALUE klass) {
    KX_API_NO_RAISE();
    VALUE super = KCLASS_SUPER(klass);
    while (super && BUILTIN_TYPE(super) == T_ICLASS) super = KCLASS_SUPER(super);
    return super ? super : Qnil;
}

// Returns the stored path string itself when there is one, so callers must not modify it;
// kx_class_name hands out a separate String. Without a stored path, a description is built anew on
// each call.
VALUE kx_class_path(VALUE klass) {
    VALUE path = kx_ivar_get(klass, id_classpath);
    if (!NIL_P(path)) return path;
    path = kx_ivar_get(klass, id_tmp_classpath);
    if (!NIL_P(path)) return path;
    if (KBASIC(klass)->flags & KX_FL_SINGLETON) {
        VALUE attached = kx_ivar_get(klass, id_attached);
        return kx_sprintf("#<Class:%+li>", attached);
    }
    return kx_sprintf("#<%s:%p>", BUILTIN_TYPE(klass) == T_MODULE ? "Module" : "Class", (void *)klass);
}

// A plain String: the paths of the first classes predate String itself.
VALUE kx_class_name(VALUE klass) { return kx_str_resurrect(kx_class_path(kx_class_real(klass))); }

// Null for an anonymous class, unlike kx_class_path, which makes up a description. The pointer
// leads into the stored path string and is good only as long as that string is.
const char *kx_class2name(VALUE klass) {
    VALUE real = kx_class_real(klass);
    if (!real) return nullptr;
    VALUE path = kx_ivar_get(real, id_classpath);
    if (NIL_P(path)) path = kx_ivar_get(real, id_tmp_classpath);
    return NIL_P(path) ? nullptr : KSTRING_PTR(path);
}

const char *kx_obj_classname(VALUE obj) { return kx_class2name(kx_obj_class(obj)); }

VALUE kx_define_class_id_under(VALUE outer, ID id, VALUE super) {
    if (kx_const_defined_at(outer, id)) {
        VALUE klass = kx_const_get_at(outer, id);
        if (SPECIAL_CONST_P(klass) || BUILTIN_TYPE(klass) != T_CLASS)
            kx_raise(kx_eTypeError, "%s is not a class", kx_id2name(id));
        // kx_class_superclass skips include records, so a class that has included modules since
        // its definition can still be reopened with the same superclass.
        if (kx_class_superclass(klass) != (super ? super : Qnil))
            kx_raise(kx_eTypeError, "superclass mismatch for class %s", kx_id2name(id));
        return klass;
    }
    if (!super) kx_warn("no super class for `%s', Object assumed", kx_id2name(id));
    VALUE klass = kx_class_new(super ? super : kx_cObject);
    VALUE path = nested_path(outer, id);
    kx_ivar_set(klass, id_classpath, path);
    kx_const_set(outer, id, klass);
    // The hook runs script code, so it comes last, when the class already has its name and its
    // constant. During start-up it is skipped.
    if (!host_booting) kx_funcall(super ? super : kx_cObject, id_inherited, 1, klass);
    return klass;
}

VALUE kx_define_class_under(VALUE outer, const char *name, VALUE super) {
    return kx_define_class_id_under(outer, kx_intern(name), super);
}
VALUE kx_define_class(const char *name, VALUE super) {
    return kx_define_class_id_under(kx_cObject, kx_intern(name), super);
}

VALUE kx_define_module_id_under(VALUE outer, ID id) {
    if (kx_const_defined_at(outer, id)) {
        VALUE mod = kx_const_get_at(outer, id);
        if (SPECIAL_CONST_P(mod) || BUILTIN_TYPE(mod) != T_MODULE)
            kx_raise(kx_eTypeError, "%s is not a module", kx_id2name(id));
        return mod;
    }
    VALUE mod = kx_module_new();
    VALUE path = nested_path(outer, id);
    kx_ivar_set(mod, id_classpath, path);
    kx_const_set(outer, id, mod);
    return mod;
}
VALUE kx_define_module_under(VALUE outer, const char *name) {
    return kx_define_module_id_under(outer, kx_intern(name));
}
VALUE kx_define_module(const char *name) { return kx_define_module_id_under(kx_cObject, kx_intern(name)); }

// Searches the whole chain above klass, so modules included by a superclass count too, while klass
// itself does not.
static bool chain_includes(VALUE klass, VALUE module) {
    for (VALUE c = KCLASS_SUPER(klass); c; c = KCLASS_SUPER(c))
        if (BUILTIN_TYPE(c) == T_ICLASS && KBASIC(c)->klass == module) return true;
    return false;
}

// Stands in for the module in one chain, because the module's own super link cannot lead to
// several places. The method table is shared, so methods added to the module later are found
// through the record; it belongs to the module and must not be freed through the record.
static VALUE make_include_record(VALUE module, VALUE super) {
    VALUE ic = newobj(module, T_ICLASS);
    KClass *c = KCLASS(ic);
    c->ptr = static_cast<KClassExt *>(kestrin_xcalloc(1, sizeof(KClassExt)));
    c->ptr->super = super;
    c->m_tbl = KCLASS(module)->m_tbl;
    c->ptr->iv_tbl = KCLASS(module)->ptr->iv_tbl;
    c->ptr->const_tbl = KCLASS(module)->ptr->const_tbl;
    return ic;
}

}  // extern "C"

void kx::include_module_into(VALUE klass, VALUE module) {
    if (SPECIAL_CONST_P(module) || BUILTIN_TYPE(module) != T_MODULE)
        kx_raise(kx_eTypeError, "wrong argument type %s (expected Module)", kx::type_name_of(module));
    kx_check_frozen(klass);
    // The module's own chain first (its includes), then the module, inserted
    // right above klass so that the latest include is searched first.
    std::vector<VALUE> mods{module};
    for (VALUE c = KCLASS_SUPER(module); c; c = KCLASS_SUPER(c))
        if (BUILTIN_TYPE(c) == T_ICLASS) mods.push_back(KBASIC(c)->klass);
    // With M including N, mods is {M, N}, and including M into C < Object gives C, M, N, Object.
    // If C already has N, it is skipped and M goes right above C. The module's chain is copied as
    // it stands now: what M includes later does not reach C.
    VALUE at = klass;
    for (VALUE m : mods) {
        if (chain_includes(klass, m) || m == klass) continue;
        VALUE ic = make_include_record(m, KCLASS_SUPER(at));
        KCLASS(at)->ptr->super = ic;
        at = ic;
    }
    clear_method_cache();
}

extern "C" {

void kx_include_module(VALUE klass, VALUE module) {
    kx::include_module_into(klass, module);
    if (!kx::host_booting) kx_funcall(module, id_included, 1, klass);
}

// The singleton class is obtained first, so an object that cannot have one raises before anything
// changes. For nil, the module goes into NilClass itself.
void kx_extend_object(VALUE obj, VALUE module) {
    kx::include_module_into(kx_singleton_class(obj), module);
    if (!kx::host_booting) kx_funcall(module, id_extended, 1, obj);
}

VALUE kx_mod_include_p(VALUE klass, VALUE module) {
    KX_API_NO_RAISE();
    return chain_includes(klass, module) ? Qtrue : Qfalse;
}

// Include records are listed as their modules and singleton classes are left out, so the list for
// a metaclass has no metaclasses in it.
VALUE kx_mod_ancestors(VALUE mod) {
    VALUE ary = kx_ary_new();
    for (VALUE c = mod; c; c = KCLASS_SUPER(c)) {
        if (BUILTIN_TYPE(c) == T_ICLASS) kx_ary_push(ary, KBASIC(c)->klass);
        else if (!(KBASIC(c)->flags & KX_FL_SINGLETON)) kx_ary_push(ary, c);
    }
    return ary;
}

// Unlike kx_mod_include_p, this counts mod as inheriting from itself.
int kx_class_inherited_p(VALUE mod, VALUE arg) {
    KX_API_NO_RAISE();
    for (VALUE c = mod; c; c = KCLASS_SUPER(c)) {
        if (c == arg) return 1;
        if (BUILTIN_TYPE(c) == T_ICLASS && KBASIC(c)->klass == arg) return 1;
    }
    return 0;
}

}  // extern "C"
