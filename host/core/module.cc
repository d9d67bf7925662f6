// Script methods of Module and Class.
#include "gc/gc_internal.h"
#include "vm/vm_internal.h"
#include "core/core_internal.h"

namespace {

using namespace kx;

// Supplies the script methods of Module and Class: comparing and including modules, listing and
// changing methods, visibility, constants, class variables and the creation of new classes. Names
// from scripts are turned into IDs here, and the work is then passed to the native calls for
// methods, constants and variables. Inclusion and inheritance announce themselves through hooks
// called by dispatch, which scripts can override and which do nothing by default. Visibility calls
// without arguments act on the calling Frame and so affect later definitions. init_module_methods
// registers everything and is called from init_object once the base classes exist.
VALUE mod_alloc(VALUE klass) {
    VALUE mod = kx_module_new();
    KBASIC(mod)->klass = klass;
    return mod;
}

// Gives a provisional class under Object; the real superclass is not known until class_initialize,
// which replaces its tables.
VALUE class_s_alloc(VALUE) { return kx_class_new(kx_cObject); }

// A plain String: the paths of the first classes predate String itself.
VALUE mod_to_s(VALUE self) { return kx_str_resurrect(kx_class_path(self)); }

// A singleton class answers nil even if kx_class2name has text for it, as does a class without a
// name.
VALUE mod_name(VALUE self) {
    const char *name = kx_class2name(self);
    if (!name || (KBASIC(self)->flags & KX_FL_SINGLETON)) return Qnil;
    return kx_usascii_str_new_cstr(name);
}

// The operands are swapped: the module is the receiver and obj is what gets tested, which is what
// a case branch on a class needs.
VALUE mod_eqq(VALUE self, VALUE obj) { return kx_obj_is_kind_of(obj, self); }

void check_module(VALUE v) {
    if (SPECIAL_CONST_P(v) || (BUILTIN_TYPE(v) != T_CLASS && BUILTIN_TYPE(v) != T_MODULE))
        kx_raise(kx_eTypeError, "compared with non class/module");
}

// Has three answers: true if self is other or descends from it, false if other descends from self,
// and nil if they are unrelated. Integer <= Numeric is true, Numeric <= Integer is false and
// String <= Integer is nil.
VALUE mod_le(VALUE self, VALUE other) {
    check_module(other);
    if (kx_class_inherited_p(self, other)) return Qtrue;
    if (kx_class_inherited_p(other, self)) return Qfalse;
    return Qnil;
}
VALUE mod_lt(VALUE self, VALUE other) { return self == other ? Qfalse : mod_le(self, other); }
VALUE mod_ge(VALUE self, VALUE other) {
    // Checked here because the swapped call below checks only its second argument, which is self.
    check_module(other);
    return mod_le(other, self);
}
VALUE mod_gt(VALUE self, VALUE other) { return self == other ? Qfalse : mod_ge(self, other); }
VALUE mod_cmp(VALUE self, VALUE other) {
    if (self == other) return INT2FIX(0);
    // Tested before mod_le, which would raise for such an operand, whereas <=> answers nil for
    // things it cannot compare.
    if (SPECIAL_CONST_P(other) || (BUILTIN_TYPE(other) != T_CLASS && BUILTIN_TYPE(other) != T_MODULE)) return Qnil;
    VALUE le = mod_le(self, other);
    if (NIL_P(le)) return Qnil;
    // A descendant sorts before its ancestor: Integer <=> Numeric is -1 and Numeric <=> Integer is
    // 1.
    return KTEST(le) ? INT2FIX(-1) : INT2FIX(1);
}

VALUE mod_ancestors(VALUE self) { return kx_mod_ancestors(self); }

VALUE mod_include(int argc, const VALUE *argv, VALUE self) {
    // Runs from last to first and calls each module's included hook right after that module is
    // added. include(A, B) handles B completely and then A, so B's hook runs before A is in place,
    // unlike the two passes in obj_extend.
    for (int i = argc - 1; i >= 0; --i) {
        kx_funcall(argv[i], kx_intern("append_features"), 1, self);
        kx_funcall(argv[i], kx_intern("included"), 1, self);
    }
    return self;
}
// Here self is the module being included and klass is the target, so the arguments change places.
// Overriding this method in a script changes what include does.
VALUE mod_append_features(VALUE self, VALUE klass) {
    include_module_into(klass, self);
    return self;
}
VALUE mod_extend_object(VALUE self, VALUE obj) {
    // Adding to the singleton class gives the module's methods to this one object and leaves its
    // class alone.
    include_module_into(kx_singleton_class(obj), self);
    return obj;
}
// The shared default for hooks such as included, extended and inherited. They are called
// unconditionally, so a version that does nothing has to exist.
VALUE mod_hook(VALUE, VALUE) { return Qnil; }
VALUE mod_include_p(VALUE self, VALUE mod) { return kx_mod_include_p(self, mod); }

VALUE mod_method_defined(VALUE self, VALUE name) {
    const MethodEntry *me = method_lookup(self, kx_to_id(name), nullptr);
    // Public and protected methods both count; only private ones are left out.
    return me && me->visibility != KX_METHOD_PRIVATE ? Qtrue : Qfalse;
}
VALUE mod_private_method_defined(VALUE self, VALUE name) {
    const MethodEntry *me = method_lookup(self, kx_to_id(name), nullptr);
    return me && me->visibility == KX_METHOD_PRIVATE ? Qtrue : Qfalse;
}
VALUE mod_public_method_defined(VALUE self, VALUE name) {
    const MethodEntry *me = method_lookup(self, kx_to_id(name), nullptr);
    return me && me->visibility == KX_METHOD_PUBLIC ? Qtrue : Qfalse;
}

// Lists the names of public and protected methods, nearest class first. By default it climbs the
// whole chain, included modules too; with a false argument it stops after self's own table.
VALUE mod_instance_methods(int argc, const VALUE *argv, VALUE self) {
    VALUE all = argc > 0 ? argv[0] : Qtrue;
    VALUE seen = kx_hash_new();
    VALUE result = kx_ary_new();
    for (VALUE c = self; c; c = KCLASS_SUPER(c)) {
        st_table *tbl = KCLASS(c)->m_tbl;
        std::vector<std::pair<ID, const MethodEntry *>> entries;
        // The entries are copied out first, so the table is not being walked while the hash and
        // array calls below allocate.
        st_foreach(tbl, [](st_data_t key, st_data_t val, st_data_t arg) -> int {
            reinterpret_cast<std::vector<std::pair<ID, const MethodEntry *>> *>(arg)->emplace_back(
                (ID)key, reinterpret_cast<const MethodEntry *>(val));
            return ST_CONTINUE;
        }, reinterpret_cast<st_data_t>(&entries));
        for (auto &e : entries) {
            VALUE sym = ID2SYM(e.first);
            if (!NIL_P(kx_hash_lookup(seen, sym))) continue;
            // Marked as seen before the filter, so the nearest entry decides. If a subclass makes
            // a method private or undefines it, the name is recorded here and the superclass's
            // public version is not listed.
            kx_hash_aset(seen, sym, Qtrue);
            if (e.second->kind != MethodKind::Undefined && e.second->visibility != KX_METHOD_PRIVATE)
                kx_ary_push(result, sym);
        }
        if (!KTEST(all)) break;
    }
    return result;
}

// The frame of the body that called the running method (a class body).
Frame *calling_body() {
    // The current frame is that of the native method itself, such as private, so the body that
    // called it is one step back. Null when there is none.
    Frame *f = current_frame();
    return f ? f->prev : nullptr;
}

// Without arguments it sets the default for methods defined later in the calling body; with
// arguments it changes just the named methods and leaves that default alone.
VALUE set_visibility(int argc, const VALUE *argv, VALUE self, int visibility) {
    if (argc == 0) {
        if (Frame *body = calling_body()) {
            body->def_visibility = visibility;
            // Ends a module_function mode started earlier in the same body; otherwise later
            // definitions would still be treated as module functions.
            body->def_module_function = false;
        }
    }
    for (int i = 0; i < argc; ++i) kx_export_method(self, kx_to_id(argv[i]), visibility);
    return self;
}
VALUE mod_public(int argc, const VALUE *argv, VALUE self) { return set_visibility(argc, argv, self, KX_METHOD_PUBLIC); }
VALUE mod_private(int argc, const VALUE *argv, VALUE self) { return set_visibility(argc, argv, self, KX_METHOD_PRIVATE); }
VALUE mod_protected(int argc, const VALUE *argv, VALUE self) { return set_visibility(argc, argv, self, KX_METHOD_PROTECTED); }

// Without arguments it switches the calling body to module-function mode. With names it converts
// existing methods: after module_function :area in M, M.area is public and area itself is private
// in M.
VALUE mod_module_function(int argc, const VALUE *argv, VALUE self) {
    if (argc == 0) {
        if (Frame *body = calling_body()) {
            body->def_visibility = KX_METHOD_PRIVATE;
            body->def_module_function = true;
        }
    }
    for (int i = 0; i < argc; ++i) {
        ID id = kx_to_id(argv[i]);
        const MethodEntry *me = method_lookup(self, id, nullptr);
        if (!me) kx_name_error(id, "undefined method `%li' for module `%s'", kx_id2str(id), kx_class2name(self));
        // A separate copy goes to the singleton class, so redefining the instance method later
        // does not change the one called on the module.
        MethodEntry copy = *me;
        copy.visibility = KX_METHOD_PUBLIC;
        add_method(kx_singleton_class(self), id, copy);
        kx_export_method(self, id, KX_METHOD_PRIVATE);
    }
    return self;
}

VALUE mod_private_class_method(int argc, const VALUE *argv, VALUE self) {
    // Class methods live in the singleton class, so that is where visibility changes. One
    // inherited from a superclass is copied down by kx_export_method, and the superclass keeps its
    // own setting.
    return set_visibility(argc, argv, kx_singleton_class(self), KX_METHOD_PRIVATE);
}
VALUE mod_public_class_method(int argc, const VALUE *argv, VALUE self) {
    return set_visibility(argc, argv, kx_singleton_class(self), KX_METHOD_PUBLIC);
}

VALUE mod_alias_method(VALUE self, VALUE new_name, VALUE old_name) {
    kx_alias(self, kx_to_id(new_name), kx_to_id(old_name));
    return self;
}
VALUE mod_undef_method(int argc, const VALUE *argv, VALUE self) {
    // Names are handled in order, and an unknown one raises NameError after those before it have
    // already been undefined.
    for (int i = 0; i < argc; ++i) kx_undef(self, kx_to_id(argv[i]));
    return self;
}
VALUE mod_remove_method(int argc, const VALUE *argv, VALUE self) {
    // Works only on methods in self's own table. kx_remove_method takes text, so the ID is turned
    // back into a name and interned again there.
    for (int i = 0; i < argc; ++i) kx_remove_method(self, kx_id2name(kx_to_id(argv[i])));
    return self;
}

VALUE mod_define_method(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    ID id = kx_to_id(argv[0]);
    // An explicit body takes precedence, and the block is used only when there is no second
    // argument.
    VALUE body = argc > 1 ? argv[1] : kx_block_proc();
    // proc_block gives null for a value that is not a proc, so such a body is refused before an
    // entry is built.
    if (!proc_block(body)) kx_raise(kx_eTypeError, "wrong argument type %s (expected Proc)", type_name_of(body));
    MethodEntry me;
    me.kind = MethodKind::ProcBody;
    me.body = proc_as_lambda(body);  // a method's return and arguments are a lambda's
    add_method(self, id, me);
    return ID2SYM(id);
}

VALUE define_attrs(int argc, const VALUE *argv, VALUE self, int read, int write) {
    for (int i = 0; i < argc; ++i) {
        ID id = kx_to_id(argv[i]);
        // Only plain names pass, because the name is used to form both "@name" and "name=". A name
        // such as "@size" is refused, and attributes listed before it have already been defined.
        if (!kx_is_local_id(id) && !kx_is_const_id(id))
            kx_name_error(id, "invalid attribute name `%li'", kx_id2str(id));
        kx_define_attr(self, kx_id2name(id), read, write);
    }
    return Qnil;
}
VALUE mod_attr_reader(int argc, const VALUE *argv, VALUE self) { return define_attrs(argc, argv, self, 1, 0); }
VALUE mod_attr_writer(int argc, const VALUE *argv, VALUE self) { return define_attrs(argc, argv, self, 0, 1); }
VALUE mod_attr_accessor(int argc, const VALUE *argv, VALUE self) { return define_attrs(argc, argv, self, 1, 1); }

// id when it names a constant.  [raises: NameError "wrong constant name NAME"]
ID const_name(ID id) {
    if (!kx_is_const_id(id)) kx_name_error(id, "wrong constant name %li", kx_id2str(id));
    return id;
}

// A Symbol names one constant in self. Anything else is converted to a string and may be a path,
// each part being looked up in the result of the one before.
VALUE mod_const_get(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    VALUE name = argv[0];
    if (!SYMBOL_P(name)) {
        std::string path = to_std(kx_string_value(&name));
        VALUE c = self;
        size_t pos = 0;
        for (;;) {
            // For "A::B::C" the parts start at 0, 3 and 6. The separators are found at 1 and 4,
            // and the third search finds none, so C is the last part and its value is returned.
            size_t next = path.find("::", pos);
            std::string part = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            c = kx_const_get(c, const_name(kx_intern2(part.data(), (long)part.size())));
            if (next == std::string::npos) return c;
            pos = next + 2;
        }
    }
    return kx_const_get(self, const_name(kx_to_id(name)));
}
VALUE mod_const_set(VALUE self, VALUE name, VALUE val) {
    // The name is checked before anything is stored, so a bad name raises NameError and leaves the
    // module unchanged.
    ID id = const_name(kx_to_id(name));
    kx_const_set(self, id, val);
    return val;
}
VALUE mod_const_defined(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    return kx_const_defined(self, kx_to_id(argv[0])) ? Qtrue : Qfalse;
}
// Lists the constants held by self alone, not those of its ancestors. The table may not exist yet,
// in which case the result is an empty array.
VALUE mod_constants(int, const VALUE *, VALUE self) {
    VALUE ary = kx_ary_new();
    st_table *tbl = KCLASS(self)->ptr->const_tbl;
    if (tbl)
        st_foreach(tbl, [](st_data_t key, st_data_t, st_data_t arg) -> int {
            // Keys that do not have the form of a constant name are skipped, so they stay hidden
            // from scripts.
            if (kx_is_const_id((ID)key)) kx_ary_push((VALUE)arg, ID2SYM((ID)key));
            return ST_CONTINUE;
        }, ary);
    return ary;
}
VALUE mod_const_missing(VALUE self, VALUE name) {
    ID id = SYM2ID(name);
    // Constants missing at top level are reported without a prefix, as in "uninitialized constant
    // Foo"; elsewhere the module's name is put first, as in "Outer::Foo". Both calls leave by
    // raising.
    if (self == kx_cObject) kx_name_error(id, "uninitialized constant %li", kx_id2str(id));
    kx_name_error(id, "uninitialized constant %s::%li", kx_class2name(self), kx_id2str(id));
}
VALUE mod_remove_const(VALUE self, VALUE name) { return kx_const_remove(self, kx_to_id(name)); }

VALUE mod_cvar_get(VALUE self, VALUE name) { return kx_cvar_get(self, kx_to_id(name)); }
VALUE mod_cvar_set(VALUE self, VALUE name, VALUE val) {
    kx_cvar_set(self, kx_to_id(name), val);
    return val;
}
VALUE mod_cvar_defined(VALUE self, VALUE name) { return kx_cvar_defined(self, kx_to_id(name)); }

// Runs the block with self as the module through yield_under and refuses positional arguments. The
// two initialize methods below use it for the block passed to new.
VALUE mod_module_eval(int argc, const VALUE *, VALUE self) {
    if (argc > 0) kx_error_arity(argc, 0, 0);
    return yield_under(self);
}

VALUE mod_freeze(VALUE self) { return kx_obj_freeze(self); }

VALUE mod_initialize(int, const VALUE *, VALUE self) {
    if (kx_block_given_p()) mod_module_eval(0, nullptr, self);
    return Qnil;
}

// Turns the provisional class from class_s_alloc into a real one. A complete class is built under
// the requested superclass, Object by default, and its contents are moved into self, whose
// identity must stay the same because the caller already holds it.
VALUE class_initialize(int argc, const VALUE *argv, VALUE self) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    VALUE super = argc > 0 ? argv[0] : kx_cObject;
    if (SPECIAL_CONST_P(super) || BUILTIN_TYPE(super) != T_CLASS)
        kx_raise(kx_eTypeError, "superclass must be a Class (%s given)", type_name_of(super));
    VALUE fresh = kx_class_new(super);
    // Take over the new record's tables: self was allocated empty.
    KClass *s = KCLASS(self);
    // Swapping, not copying, leaves each record with exactly one set of tables, so none is shared
    // by two owners.
    std::swap(s->ptr, KCLASS(fresh)->ptr);
    std::swap(s->m_tbl, KCLASS(fresh)->m_tbl);
    // self takes over the class pointer made for the new record, so class methods are looked up
    // along the right superclass.
    KBASIC(self)->klass = KBASIC(fresh)->klass;
    // The discarded record is set back to plain Class, so that it no longer refers to the class
    // pointer self has taken.
    KBASIC(fresh)->klass = kx_cClass;
    // The hook runs after self has its superclass but before the block, so it does not yet see the
    // methods the block defines.
    kx_funcall(super, kx_intern("inherited"), 1, self);
    if (kx_block_given_p()) mod_module_eval(0, nullptr, self);
    return Qnil;
}

VALUE class_new_instance(int argc, const VALUE *argv, VALUE self) { return kx_class_new_instance(argc, argv, self); }

VALUE class_allocate(VALUE self) { return kx_obj_alloc(self); }

// Skips singleton classes, which are internal links in the chain, and answers nil at the top.
VALUE class_superclass(VALUE self) {
    VALUE super = kx_class_superclass(self);
    while (!NIL_P(super) && (KBASIC(super)->flags & KX_FL_SINGLETON)) super = kx_class_superclass(super);
    return super;
}

}  // namespace

namespace kx {

void init_module_methods() {
    VALUE m = kx_cModule;
    kx_define_alloc_func(m, mod_alloc);
    // Class descends from Module, so without its own allocator the search would climb to mod_alloc
    // and produce a module.
    kx_define_alloc_func(kx_cClass, class_s_alloc);
    static const kx_method_def module_methods[] = {
        {"to_s", KX_METHOD_FUNC(mod_to_s), 0},
        {"inspect", KX_METHOD_FUNC(mod_to_s), 0},
        {"name", KX_METHOD_FUNC(mod_name), 0},
        {"===", KX_METHOD_FUNC(mod_eqq), 1},
        {"<=", KX_METHOD_FUNC(mod_le), 1},
        {"<", KX_METHOD_FUNC(mod_lt), 1},
        {">=", KX_METHOD_FUNC(mod_ge), 1},
        {">", KX_METHOD_FUNC(mod_gt), 1},
        {"<=>", KX_METHOD_FUNC(mod_cmp), 1},
        {"ancestors", KX_METHOD_FUNC(mod_ancestors), 0},
        {"include", KX_METHOD_FUNC(mod_include), -1},
        {"include?", KX_METHOD_FUNC(mod_include_p), 1},
        {"method_defined?", KX_METHOD_FUNC(mod_method_defined), 1},
        {"public_method_defined?", KX_METHOD_FUNC(mod_public_method_defined), 1},
        {"private_method_defined?", KX_METHOD_FUNC(mod_private_method_defined), 1},
        {"instance_methods", KX_METHOD_FUNC(mod_instance_methods), -1},
        {"public", KX_METHOD_FUNC(mod_public), -1},
        {"private", KX_METHOD_FUNC(mod_private), -1},
        {"protected", KX_METHOD_FUNC(mod_protected), -1},
        {"module_function", KX_METHOD_FUNC(mod_module_function), -1},
        {"private_class_method", KX_METHOD_FUNC(mod_private_class_method), -1},
        {"public_class_method", KX_METHOD_FUNC(mod_public_class_method), -1},
        {"alias_method", KX_METHOD_FUNC(mod_alias_method), 2},
        {"undef_method", KX_METHOD_FUNC(mod_undef_method), -1},
        {"remove_method", KX_METHOD_FUNC(mod_remove_method), -1},
        {"define_method", KX_METHOD_FUNC(mod_define_method), -1},
        {"attr_reader", KX_METHOD_FUNC(mod_attr_reader), -1},
        {"attr_writer", KX_METHOD_FUNC(mod_attr_writer), -1},
        {"attr_accessor", KX_METHOD_FUNC(mod_attr_accessor), -1},
        {"attr", KX_METHOD_FUNC(mod_attr_reader), -1},
        {"const_get", KX_METHOD_FUNC(mod_const_get), -1},
        {"const_set", KX_METHOD_FUNC(mod_const_set), 2},
        {"const_defined?", KX_METHOD_FUNC(mod_const_defined), -1},
        {"constants", KX_METHOD_FUNC(mod_constants), -1},
        {"const_missing", KX_METHOD_FUNC(mod_const_missing), 1},
        {"class_variable_get", KX_METHOD_FUNC(mod_cvar_get), 1},
        {"class_variable_set", KX_METHOD_FUNC(mod_cvar_set), 2},
        {"class_variable_defined?", KX_METHOD_FUNC(mod_cvar_defined), 1},
        {"module_eval", KX_METHOD_FUNC(mod_module_eval), -1},
        {"class_eval", KX_METHOD_FUNC(mod_module_eval), -1},
        {"freeze", KX_METHOD_FUNC(mod_freeze), 0},
    };
    kx_define_methods(m, module_methods, std::size(module_methods));
    static const kx_method_def module_private_methods[] = {
        {"append_features", KX_METHOD_FUNC(mod_append_features), 1},
        {"extend_object", KX_METHOD_FUNC(mod_extend_object), 1},
        {"included", KX_METHOD_FUNC(mod_hook), 1},
        {"extended", KX_METHOD_FUNC(mod_hook), 1},
        {"method_added", KX_METHOD_FUNC(mod_hook), 1},
        {"remove_const", KX_METHOD_FUNC(mod_remove_const), 1},
        {"initialize", KX_METHOD_FUNC(mod_initialize), -1},
    };
    // Makes every entry private, not only initialize. The code here reaches the hooks through
    // kx_funcall, while scripts override them and do not call them on another module.
    kx_define_private_methods(m, module_private_methods, std::size(module_private_methods));

    VALUE c = kx_cClass;
    kx_define_method(c, "new", KX_METHOD_FUNC(class_new_instance), -1);
    kx_define_method(c, "allocate", KX_METHOD_FUNC(class_allocate), 0);
    kx_define_method(c, "superclass", KX_METHOD_FUNC(class_superclass), 0);
    kx_define_private_method(c, "inherited", KX_METHOD_FUNC(mod_hook), 1);
    kx_define_private_method(c, "initialize", KX_METHOD_FUNC(class_initialize), -1);
    // Class would inherit these two from Module. Without append_features, passing a class to
    // include fails at the dispatch in mod_include, and module_function makes sense only for
    // modules.
    kx_undef_method(c, "append_features");
    kx_undef_method(c, "module_function");
}

}  // namespace kx
