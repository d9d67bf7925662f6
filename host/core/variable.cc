// Instance variables, constants (with autoload), class variables and
// global variables.
#include <map>
#include <string>
#include <unordered_map>

#include "gc/gc_internal.h"
#include "vm/vm_internal.h"
#include "core/core_internal.h"

namespace {

using namespace kx;

bool has_class_tables(VALUE obj) {
    int t = BUILTIN_TYPE(obj);
    return t == T_CLASS || t == T_MODULE || t == T_ICLASS;
}

// This table holds both the class's own instance variables and its class variables, told apart
// only by the form of the name. With create false the result may be null, so readers have to test
// it.
st_table *class_iv_tbl(VALUE klass, bool create) {
    KClassExt *ext = KCLASS(klass)->ptr;
    if (!ext->iv_tbl && create) ext->iv_tbl = st_init_numtable();
    return ext->iv_tbl;
}

st_table *const_tbl(VALUE klass, bool create) {
    KClassExt *ext = KCLASS(klass)->ptr;
    if (!ext->const_tbl && create) ext->const_tbl = st_init_numtable();
    return ext->const_tbl;
}

// Instance-variable slots of plain objects are numbered per class.
st_table *object_index_tbl(VALUE obj, bool create) {
    KObject *o = reinterpret_cast<KObject *>(obj);
    if (o->iv_index_tbl) return o->iv_index_tbl;
    VALUE klass = kx_class_real(KBASIC(obj)->klass);
    if (!klass) return nullptr;
    if (!KCLASS(klass)->iv_index_tbl) {
        if (!create) return nullptr;
        KCLASS(klass)->iv_index_tbl = st_init_numtable();
    }
    o->iv_index_tbl = KCLASS(klass)->iv_index_tbl;
    return o->iv_index_tbl;
}

// A plain object without a class has nowhere to keep slot numbers, so its variables go to the
// generic side table instead.
bool use_slots(VALUE obj) { return BUILTIN_TYPE(obj) == T_OBJECT && kx_class_real(KBASIC(obj)->klass); }

struct Autoload {
    // Keyed by the class and the constant name; the value is the feature to require. An entry is
    // dropped as soon as its load starts.
    std::map<std::pair<VALUE, ID>, std::string> features;
} *autoloads;

struct GlobalEntry {
    // kx_gvar_get uses the getter if there is one, then var, then value. kx_gvar_set follows the
    // same order with the setter.
    VALUE *var = nullptr;
    VALUE value = Qnil;
    kx_gvar_getter_t *getter = nullptr;
    kx_gvar_setter_t *setter = nullptr;
    bool readonly = false;
    bool assigned = false;  // a read makes an entry too; only a write defines it
};
std::unordered_map<ID, GlobalEntry> *globals;

// Creates a default entry for an unknown name. References into an unordered_map survive later
// insertions, so callers may keep theirs while other globals are added.
GlobalEntry &global_entry(ID id) {
    if (!globals) globals = new std::unordered_map<ID, GlobalEntry>();
    return (*globals)[id];
}

// The dollar sign is optional, so "stdout" and "$stdout" reach the same entry.
ID global_id(const char *name) {
    if (name[0] == '$') return kx_intern(name);
    return kx_intern((std::string("$") + name).c_str());
}

bool try_autoload(VALUE klass, ID id) {
    if (!autoloads) return false;
    auto it = autoloads->features.find({klass, id});
    if (it == autoloads->features.end()) return false;
    // Copied because the erase below destroys the stored string before it is used.
    std::string feature = it->second;
    // Erased before the load, so a look-up of the same constant while the feature is loading does
    // not start the load again.
    autoloads->features.erase(it);
    ++const_state_serial;
    kx_require(feature.c_str());
    // True means that a load ran, not that it defined the constant. const_lookup_at looks again to
    // find out.
    return true;
}

bool const_lookup_at(VALUE klass, ID id, VALUE *val) {
    st_table *tbl = KCLASS(klass)->ptr->const_tbl;
    st_data_t v;
    if (tbl && st_lookup(tbl, id, &v)) {
        *val = (VALUE)v;
        return true;
    }
    // An existing constant wins over a pending autoload. After a load the table is searched again;
    // since the entry is gone, a feature that did not define the constant ends in false.
    if (try_autoload(klass, id)) return const_lookup_at(klass, id, val);
    return false;
}

bool const_lookup(VALUE klass, ID id, bool include_object, VALUE *val) {
    for (VALUE c = klass; c; c = KCLASS_SUPER(c)) {
        // An included module appears in the chain as a T_ICLASS whose klass is the module. The
        // module itself is used, because constants and autoload entries are filed under it.
        VALUE owner = BUILTIN_TYPE(c) == T_ICLASS ? KBASIC(c)->klass : c;
        // Without include_object the walk stops at Object, unless the look-up began there. A::B
        // therefore does not pick up a top-level B through A's ancestors.
        if (!include_object && owner == kx_cObject && klass != kx_cObject) break;
        if (const_lookup_at(owner, id, val)) return true;
    }
    // The chain of a module does not lead to Object, so top-level constants need this extra step.
    if (include_object && BUILTIN_TYPE(klass) == T_MODULE) return const_lookup_at(kx_cObject, id, val);
    return false;
}

// Marks only the entry's own value. A variable reached through var was registered with the
// collector by kx_define_variable.
int mark_global_i(ID, GlobalEntry &e) {
    kx_gc_mark(e.value);
    return 0;
}

}  // namespace

namespace kx {

// Goes up when a constant is set or removed and when an autoload is registered or started, so a
// look-up result remembered under an older number may be out of date.
uint64_t const_state_serial = 1;

bool const_find(VALUE klass, ID id, bool include_object, VALUE *val) {
    return const_lookup(klass, id, include_object, val);
}

void mark_globals() {
    if (!globals) return;
    for (auto &kv : *globals) mark_global_i(kv.first, kv.second);
}

}  // namespace kx

extern "C" {

VALUE kx_ivar_get(VALUE obj, ID id) {
    KX_API_NO_RAISE();
    if (SPECIAL_CONST_P(obj)) return Qnil;
    st_data_t v;
    if (use_slots(obj)) {
        st_table *idx = object_index_tbl(obj, false);
        KObject *o = reinterpret_cast<KObject *>(obj);
        // Slots are numbered per class, so another object may have added a name this one has no
        // room for. If @c is slot 2 and numiv is 2, the variable is unset here.
        if (idx && st_lookup(idx, id, &v) && (long)v < o->numiv) {
            VALUE val = o->ivptr[v];
            // Qundef marks a slot that was never assigned and must not reach callers.
            return val == Qundef ? Qnil : val;
        }
        return Qnil;
    }
    st_table *tbl = has_class_tables(obj) ? class_iv_tbl(obj, false) : generic_ivars(obj, false);
    if (tbl && st_lookup(tbl, id, &v)) return (VALUE)v;
    return Qnil;
}

VALUE kx_ivar_set(VALUE obj, ID id, VALUE val) {
    if (SPECIAL_CONST_P(obj)) kx_raise(kx_eArgError, "can't set instance variable of %s", kx::type_name_of(obj));
    if (OBJ_FROZEN(obj)) kx_error_frozen(kx_obj_classname(obj) ? kx_obj_classname(obj) : "object");
    if (use_slots(obj)) {
        st_table *idx = object_index_tbl(obj, true);
        st_data_t slot;
        if (!st_lookup(idx, id, &slot)) {
            // The next slot is the number of names so far, giving 0, 1, 2 and so on without gaps.
            // This holds only while names are never deleted from the table.
            slot = idx->num_entries;
            st_insert(idx, id, slot);
        }
        KObject *o = reinterpret_cast<KObject *>(obj);
        if ((long)slot >= o->numiv) {
            // Grows to twice the size or to just what is needed, whichever is larger: with numiv
            // 3, slot 3 gives 6 and slot 9 gives 10. From an empty object, slot 0 gives 1.
            long n = (long)slot + 1 > o->numiv * 2 ? (long)slot + 1 : o->numiv * 2;
            VALUE *p = static_cast<VALUE *>(kestrin_xrealloc2(o->ivptr, (size_t)n, sizeof(VALUE)));
            // The new slots are filled before numiv is raised, so numiv never covers an
            // uninitialised one.
            for (long i = o->numiv; i < n; ++i) p[i] = Qundef;
            o->ivptr = p;
            o->numiv = n;
        }
        o->ivptr[slot] = val;
        return val;
    }
    st_table *tbl = has_class_tables(obj) ? class_iv_tbl(obj, true) : generic_ivars(obj, true);
    st_insert(tbl, id, val);
    return val;
}

// Tells an unset variable from one set to nil, which kx_ivar_get cannot do as it returns nil for
// both.
VALUE kx_ivar_defined(VALUE obj, ID id) {
    KX_API_NO_RAISE();
    if (SPECIAL_CONST_P(obj)) return Qfalse;
    st_data_t v;
    if (use_slots(obj)) {
        st_table *idx = object_index_tbl(obj, false);
        KObject *o = reinterpret_cast<KObject *>(obj);
        return (idx && st_lookup(idx, id, &v) && (long)v < o->numiv && o->ivptr[v] != Qundef) ? Qtrue
                                                                                              : Qfalse;
    }
    st_table *tbl = has_class_tables(obj) ? class_iv_tbl(obj, false) : generic_ivars(obj, false);
    return (tbl && st_lookup(tbl, id, &v)) ? Qtrue : Qfalse;
}

VALUE kx_iv_get(VALUE obj, const char *name) { return kx_ivar_get(obj, kx_intern(name)); }
VALUE kx_iv_set(VALUE obj, const char *name, VALUE val) { return kx_ivar_set(obj, kx_intern(name), val); }
VALUE kx_attr_get(VALUE obj, ID id) {
    KX_API_NO_RAISE();
    return kx_ivar_get(obj, id);
}

static int collect_ivar_i(st_data_t key, st_data_t, st_data_t arg) {
    // Class tables also hold class variables, so names without the form of an instance variable
    // are left out.
    if (kx_is_instance_id((ID)key)) kx_ary_push((VALUE)arg, ID2SYM((ID)key));
    return ST_CONTINUE;
}

VALUE kx_obj_instance_variables(VALUE obj) {
    VALUE ary = kx_ary_new();
    if (SPECIAL_CONST_P(obj)) return ary;
    if (use_slots(obj)) {
        st_table *idx = object_index_tbl(obj, false);
        if (!idx) return ary;
        KObject *o = reinterpret_cast<KObject *>(obj);
        std::vector<ID> ids;
        // st_foreach passes a single argument, so the object and the result list travel as a pair.
        // It may live on the stack because the walk ends before this function returns.
        std::pair<KObject *, std::vector<ID> *> walk(o, &ids);
        st_foreach(idx, [](st_data_t key, st_data_t val, st_data_t arg) -> int {
            auto *w = reinterpret_cast<std::pair<KObject *, std::vector<ID> *> *>(arg);
            // The index table lists names used by the whole class; only those this object has
            // assigned are kept.
            if ((long)val < w->first->numiv && w->first->ivptr[val] != Qundef && kx_is_instance_id((ID)key))
                w->second->push_back((ID)key);
            return ST_CONTINUE;
        }, reinterpret_cast<st_data_t>(&walk));
        for (ID id : ids) kx_ary_push(ary, ID2SYM(id));
        return ary;
    }
    st_table *tbl = has_class_tables(obj) ? class_iv_tbl(obj, false) : generic_ivars(obj, false);
    if (tbl) st_foreach(tbl, collect_ivar_i, ary);
    return ary;
}

static int copy_ivar_i(st_data_t key, st_data_t val, st_data_t arg) {
    // Going through kx_ivar_set lets dest choose its own storage, so values from the side table
    // may land in slots. It also raises if dest is frozen.
    kx_ivar_set((VALUE)arg, (ID)key, (VALUE)val);
    return ST_CONTINUE;
}

void kx_copy_generic_ivar(VALUE dest, VALUE src) {
    st_table *tbl = generic_ivars(src, false);
    if (tbl) st_foreach(tbl, copy_ivar_i, dest);
}

size_t kx_generic_ivar_memsize(VALUE obj) {
    st_table *tbl = generic_ivars(obj, false);
    return tbl ? st_memsize(tbl) : 0;
}

// Constants.

void kx_const_set(VALUE klass, ID id, VALUE val) {
    if (SPECIAL_CONST_P(klass) || !has_class_tables(klass))
        kx_raise(kx_eTypeError, "no class/module to define constant %s", kx_id2name(id));
    st_table *tbl = const_tbl(klass, true);
    // Only a warning: the new value still replaces the old one. Nothing is printed for constants
    // of Object or at a safe level above 0.
    if (st_lookup(tbl, id, nullptr) && klass != kx_cObject && kx_safe_level() == 0)
        kx_warn("already initialized constant %s", kx_id2name(id));
    st_insert(tbl, id, val);
    ++kx::const_state_serial;
    kx::name_class_on_assign(klass, id, val);
}

void kx_define_const(VALUE klass, const char *name, VALUE val) {
    kx_const_set(klass, kx_intern(name), val);
}
void kx_define_global_const(const char *name, VALUE val) { kx_define_const(kx_cObject, name, val); }

static void uninitialized_constant(VALUE klass, ID id) {
    if (klass == kx_cObject)
        kx_name_error(id, "uninitialized constant %li", kx_id2str(id));
    kx_name_error(id, "uninitialized constant %s::%li", kx_class2name(klass), kx_id2str(id));
}

// A miss is passed to const_missing, whose result becomes the value. The two getters below raise a
// name error instead.
VALUE kx_const_get(VALUE klass, ID id) {
    VALUE val;
    if (const_lookup(klass, id, true, &val)) return val;
    return kx_funcall(klass, kx_intern("const_missing"), 1, ID2SYM(id));
}

// Looks at klass alone, without its ancestors, though a pending autoload on klass is still run.
VALUE kx_const_get_at(VALUE klass, ID id) {
    VALUE val;
    if (const_lookup_at(klass, id, &val)) return val;
    uninitialized_constant(klass, id);
    return Qnil;
}

// Searches the ancestors too, but leaves out Object's constants unless klass is Object.
VALUE kx_const_get_from(VALUE klass, ID id) {
    VALUE val;
    if (const_lookup(klass, id, false, &val)) return val;
    uninitialized_constant(klass, id);
    return Qnil;
}

int kx_const_defined(VALUE klass, ID id) {
    KX_API_NO_RAISE();
    // A pending autoload counts as defined, and the question does not trigger the load.
    if (autoloads && autoloads->features.count({klass, id})) return 1;
    for (VALUE c = klass; c; c = KCLASS_SUPER(c)) {
        VALUE owner = BUILTIN_TYPE(c) == T_ICLASS ? KBASIC(c)->klass : c;
        st_table *tbl = KCLASS(owner)->ptr->const_tbl;
        if (tbl && st_lookup(tbl, id, nullptr)) return 1;
    }
    return BUILTIN_TYPE(klass) == T_MODULE ? kx_const_defined_at(kx_cObject, id) : 0;
}

int kx_const_defined_at(VALUE klass, ID id) {
    KX_API_NO_RAISE();
    if (autoloads && autoloads->features.count({klass, id})) return 1;
    st_table *tbl = KCLASS(klass)->ptr->const_tbl;
    return tbl && st_lookup(tbl, id, nullptr);
}

VALUE kx_const_remove(VALUE klass, ID id) {
    st_table *tbl = const_tbl(klass, false);
    st_data_t key = id, val;
    if (!tbl || !st_delete(tbl, &key, &val))
        kx_name_error(id, "constant %s::%li not defined", kx_class2name(klass), kx_id2str(id));
    ++kx::const_state_serial;
    return (VALUE)val;
}

void kx_autoload(VALUE klass, ID id, const char *feature) {
    if (!autoloads) autoloads = new Autoload();
    // A constant that exists, or already has an autoload pending, is left alone, so the first
    // registration wins.
    if (kx_const_defined_at(klass, id)) return;
    autoloads->features[{klass, id}] = feature;
    ++kx::const_state_serial;
}

VALUE kx_path_to_class(VALUE pathname) {
    std::string path = kx::to_std(kx_string_value(&pathname));
    VALUE c = kx_cObject;
    size_t pos = 0;
    // Text starting with "#" is the printed form of a class without a name, which no constant
    // leads to.
    if (path.empty() || path[0] == '#') kx_raise(kx_eArgError, "can't retrieve anonymous class %s", path.c_str());
    while (pos <= path.size()) {
        // For "A::B" the first pass finds the separator at 1, looks up "A" and moves pos to 3; the
        // second takes "B" and leaves. For "A::" the second part is empty and raises.
        size_t next = path.find("::", pos);
        std::string part = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        ID id = kx_intern2(part.data(), (long)part.size());
        VALUE val;
        // Each part is looked up in the class found so far and not in its ancestors. This may run
        // an autoload.
        if (part.empty() || !const_lookup_at(c, id, &val))
            kx_raise(kx_eArgError, "undefined class/module %li", kx_str_new(path.data(), (long)path.size()));
        if (SPECIAL_CONST_P(val) || (BUILTIN_TYPE(val) != T_CLASS && BUILTIN_TYPE(val) != T_MODULE))
            kx_raise(kx_eTypeError, "%s does not refer to class/module", path.c_str());
        c = val;
        if (next == std::string::npos) break;
        pos = next + 2;
    }
    return c;
}

VALUE kx_path2class(const char *path) { return kx_path_to_class(kx_str_new_cstr(path)); }

// Class variables live in the class-level table of the class that first
// set them; look-up walks the ancestors.

static VALUE cvar_owner(VALUE klass, ID id) {
    for (VALUE c = klass; c; c = KCLASS_SUPER(c)) {
        VALUE owner = BUILTIN_TYPE(c) == T_ICLASS ? KBASIC(c)->klass : c;
        st_table *tbl = KCLASS(owner)->ptr->iv_tbl;
        if (tbl && st_lookup(tbl, id, nullptr)) return owner;
    }
    return 0;
}

VALUE kx_cvar_get(VALUE klass, ID id) {
    VALUE owner = cvar_owner(klass, id);
    if (!owner)
        kx_name_error(id, "uninitialized class variable %li in %s", kx_id2str(id), kx_class2name(klass));
    st_data_t v;
    // The result needs no test, since cvar_owner has just found the name in this table.
    st_lookup(KCLASS(owner)->ptr->iv_tbl, id, &v);
    return (VALUE)v;
}

void kx_cvar_set(VALUE klass, ID id, VALUE val) {
    // If an ancestor already holds the variable, its value is changed, so a subclass and its
    // parent see the same one. Otherwise the variable is created on klass.
    VALUE owner = cvar_owner(klass, id);
    st_insert(class_iv_tbl(owner ? owner : klass, true), id, val);
}

VALUE kx_cvar_defined(VALUE klass, ID id) {
    KX_API_NO_RAISE();
    return cvar_owner(klass, id) ? Qtrue : Qfalse;
}

void kx_define_class_variable(VALUE klass, const char *name, VALUE val) {
    kx_cvar_set(klass, kx_intern(name), val);
}

// Global variables.

void kx_define_variable(const char *name, VALUE *var) {
    GlobalEntry &e = global_entry(global_id(name));
    e.var = var;
    // mark_globals does not follow var, so the address is registered with the collector. It must
    // stay valid, as the entry keeps it.
    kx_gc_register_address(var);
}

void kx_define_readonly_variable(const char *name, VALUE *var) {
    kx_define_variable(name, var);
    // Blocks only kx_gvar_set; native code can still change the value through var.
    global_entry(global_id(name)).readonly = true;
}

void kx_define_virtual_variable(const char *name, kx_gvar_getter_t *getter, kx_gvar_setter_t *setter) {
    GlobalEntry &e = global_entry(global_id(name));
    e.getter = getter;
    e.setter = setter;
    // There is no variable behind this entry, so without a setter a write would have nowhere to go
    // that the getter sees.
    if (!setter) e.readonly = true;
}

// Unlike a virtual variable, one with a null setter stays writable: kx_gvar_set then stores
// straight into var.
void kx_define_hooked_variable(const char *name, VALUE *var, kx_gvar_getter_t *getter,
                               kx_gvar_setter_t *setter) {
    kx_define_variable(name, var);
    GlobalEntry &e = global_entry(global_id(name));
    e.getter = getter;
    e.setter = setter;
}

VALUE kx_gvar_get(ID id) {
    GlobalEntry &e = global_entry(id);
    if (e.getter) return e.getter(id, e.var);
    return e.var ? *e.var : e.value;
}

VALUE kx_gvar_set(ID id, VALUE val) {
    GlobalEntry &e = global_entry(id);
    if (e.readonly) kx_name_error(id, "%li is a read-only variable", kx_id2str(id));
    // A setter takes over the store completely; var is only passed to it, not written here.
    if (e.setter) e.setter(val, id, e.var);
    else if (e.var) *e.var = val;
    else e.value = val;
    // Reached only if the setter returns, so a setter that raises does not make the variable
    // defined.
    e.assigned = true;
    return val;
}

VALUE kx_gvar_defined(ID id) {
    if (!globals) return Qfalse;
    // Uses find instead of global_entry, so asking does not create an entry. One left behind by a
    // plain read has none of the three marks below and still counts as undefined.
    auto it = globals->find(id);
    if (it == globals->end()) return Qfalse;
    const GlobalEntry &e = it->second;
    return e.assigned || e.var || e.getter ? Qtrue : Qfalse;
}

VALUE kx_gv_get(const char *name) { return kx_gvar_get(global_id(name)); }
VALUE kx_gv_set(const char *name, VALUE val) { return kx_gvar_set(global_id(name), val); }

}  // extern "C"
