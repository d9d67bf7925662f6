// Script methods of BasicObject, Object, Kernel, NilClass, TrueClass and
// FalseClass.
#include "collections/walk.h"
#include "core/core_internal.h"
#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

namespace {

using namespace kx;

// Supplies the native bodies of the methods that scripts find on plain objects, nil, true and
// false, and registers them at start-up. A body registered with arity -1 takes argc, argv and then
// self; the others take self first and then a fixed number of arguments. Bodies that need a block
// find it through current_frame() or the kx_ block calls, not through a parameter. init_object
// drives the set-up in a fixed order: classes are booted, Kernel is created, Module's methods are
// registered and Kernel is included into Object, and then init_kernel_methods fills the tables.
VALUE obj_alloc(VALUE klass) { return newobj(klass, T_OBJECT); }

// Registered with arity -1, so any number of arguments is accepted and ignored.
VALUE obj_initialize(int, const VALUE *, VALUE) { return Qnil; }
VALUE obj_equal(VALUE self, VALUE other) { return self == other ? Qtrue : Qfalse; }
VALUE obj_not(VALUE self) { return KTEST(self) ? Qfalse : Qtrue; }
// Dispatches == instead of comparing identity, so a class that overrides == gets a matching !=
// without defining it.
VALUE obj_not_equal(VALUE self, VALUE other) { return KTEST(kx_funcall(self, kx_intern("=="), 1, other)) ? Qfalse : Qtrue; }
// The id serves as the hash because eql? is registered as obj_equal, which compares identity. A
// class that overrides eql? has to override hash too, or equal keys will hash apart.
VALUE obj_hash(VALUE self) { return kx_obj_id(self); }
VALUE obj_class(VALUE self) { return kx_obj_class(self); }
VALUE obj_singleton_class(VALUE self) { return kx_singleton_class(self); }
VALUE obj_is_a(VALUE self, VALUE klass) { return kx_obj_is_kind_of(self, klass); }
VALUE obj_instance_of(VALUE self, VALUE klass) { return kx_obj_is_instance_of(self, klass); }
// The answer for everything but nil: NilClass registers nil_p under the same name, which lookup
// finds before Kernel's.
VALUE obj_nil_p(VALUE) { return Qfalse; }
VALUE obj_match(VALUE, VALUE) { return Qnil; }
VALUE obj_case_eq(VALUE self, VALUE other) { return kx_equal(self, other); }
VALUE obj_to_s(VALUE self) { return kx_any_to_s(self); }
VALUE obj_object_id(VALUE self) { return kx_obj_id(self); }
VALUE obj_dup(VALUE self) { return kx_obj_dup(self); }
VALUE obj_clone(VALUE self) { return kx_obj_clone(self); }
VALUE obj_init_copy(VALUE self, VALUE orig) { return kx_obj_init_copy(self, orig); }
VALUE obj_freeze(VALUE self) { return kx_obj_freeze(self); }
VALUE obj_frozen_p(VALUE self) { return kx_obj_frozen_p(self); }
VALUE obj_taint(VALUE self) { return kx_obj_taint(self); }
VALUE obj_untaint(VALUE self) { return kx_obj_untaint(self); }
VALUE obj_tainted(VALUE self) { return kx_obj_tainted(self); }
VALUE obj_untrust(VALUE self) { return kx_obj_untrust(self); }
VALUE obj_untrusted(VALUE self) { return kx_obj_untrusted(self); }
VALUE obj_trust(VALUE self) {
    // Special constants carry their value in the VALUE itself and have no header, so there are no
    // flags to clear and KBASIC must not be applied to them.
    if (!SPECIAL_CONST_P(self)) KBASIC(self)->flags &= ~(VALUE)KX_FLAG_UNTRUSTED;
    return self;
}
VALUE obj_ivars(VALUE self) { return kx_obj_instance_variables(self); }

// Turns a script-supplied name into an ID and raises NameError unless it has the form of an
// instance variable, so "@a" passes and "a" does not. The three accessors below go through it
// before they touch an object.
ID ivar_name(VALUE name) {
    ID id = kx_to_id(name);
    if (!kx_is_instance_id(id))
        kx_name_error(id, "`%li' is not allowed as an instance variable name", kx_id2str(id));
    return id;
}
VALUE obj_ivar_get(VALUE self, VALUE name) { return kx_ivar_get(self, ivar_name(name)); }
VALUE obj_ivar_set(VALUE self, VALUE name, VALUE val) { return kx_ivar_set(self, ivar_name(name), val); }
VALUE obj_ivar_defined(VALUE self, VALUE name) { return kx_ivar_defined(self, ivar_name(name)); }

// Builds text such as "#<Foo:0x... @a=1, @b=2>" for a plain object that has instance variables.
// Everything else is answered by to_s, called through dispatch so that an overriding to_s shows up
// in inspect as well.
VALUE obj_inspect(VALUE self) {
    if (SPECIAL_CONST_P(self) || BUILTIN_TYPE(self) != T_OBJECT) return kx_funcall(self, kx_intern("to_s"), 0);
    VALUE ivars = kx_obj_instance_variables(self);
    if (KARRAY_LEN(ivars) == 0) return kx_funcall(self, kx_intern("to_s"), 0);
    const char *name = kx_obj_classname(self);
    VALUE str = kx_sprintf("#<%s:%p", name ? name : "?", (void *)self);
    // An object met again inside its own text shows as "#<Foo:0x... ...>".
    static const char walk_inspect = 0;
    // The address of walk_inspect is the key that sets this walk apart from other guarded walks.
    // The guard must stay in scope through the loop below, because inspect_append can lead back to
    // this same object.
    RecursionGuard guard(&walk_inspect, self);
    if (guard.recursive()) {
        // The text so far is already "#<Foo:0x...", so this closes it without listing the
        // variables, which ends a cycle such as an object that holds itself.
        kx_str_cat2(str, " ...>");
        return str;
    }
    for (long i = 0; i < KARRAY_LEN(ivars); ++i) {
        ID id = SYM2ID(KARRAY_PTR(ivars)[i]);
        // The comma goes before every variable but the first and the space before each one, giving
        // " @a=" for i == 0 and ", @b=" for i == 1. The name from kx_id2name already includes the
        // "@".
        kx_str_catf(str, "%s %s=", i == 0 ? "" : ",", kx_id2name(id));
        inspect_append(str, kx_ivar_get(self, id));
    }
    kx_str_cat2(str, ">");
    return str;
}

VALUE obj_respond_to(int argc, const VALUE *argv, VALUE self) {
    VALUE name, priv;
    // "11" asks for one required and one optional argument; priv is nil when it is left out, which
    // counts as false.
    kx_scan_args(argc, argv, "11", &name, &priv);
    ID id = kx_to_id(name);
    // The third argument excludes private methods, hence the negation. Only private ones are
    // excluded, so a protected method still answers true.
    if (kx_method_boundp(kx_class_of(self), id, !KTEST(priv))) return Qtrue;
    // The hook is asked only after the table lookup fails. It gets the name as a Symbol and a
    // strict true or false, whatever the caller passed, and its own result is reduced to true or
    // false too.
    return KTEST(kx_funcall(self, kx_intern("respond_to_missing?"), 2, ID2SYM(id), KTEST(priv) ? Qtrue : Qfalse))
               ? Qtrue
               : Qfalse;
}
VALUE obj_respond_to_missing(VALUE, VALUE, VALUE) { return Qfalse; }

// Calls the method named by argv[0] with the remaining arguments, so send(:add, 1, 2) calls add
// with argc 2. CallScope::Function is what separates it from obj_public_send, which passes
// CallScope::Public.
VALUE obj_send(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1) kx_raise(kx_eArgError, "no method name given");
    Frame *f = current_frame();
    // The block given to send sits in send's own frame and is handed on explicitly; without this
    // the target method would see no block.
    return call_method(self, kx_to_id(argv[0]), argc - 1, argv + 1, f ? f->block : nullptr, CallScope::Function);
}

VALUE obj_public_send(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1) kx_raise(kx_eArgError, "no method name given");
    Frame *f = current_frame();
    return call_method(self, kx_to_id(argv[0]), argc - 1, argv + 1, f ? f->block : nullptr, CallScope::Public);
}

VALUE obj_extend(int argc, const VALUE *argv, VALUE self) {
    if (argc == 0) kx_error_arity(argc, 1, -1);
    // Both passes run from the last argument to the first, and the hooks wait until every module
    // has been added. extend(A, B) calls extend_object on B then A, and after that extended on B
    // then A, so each hook sees the object with both modules in place.
    for (int i = argc - 1; i >= 0; --i) kx_funcall(argv[i], kx_intern("extend_object"), 1, self);
    for (int i = argc - 1; i >= 0; --i) kx_funcall(argv[i], kx_intern("extended"), 1, self);
    return self;
}

// The default end of a failed call: argv[0] is the missing name as a Symbol and the rest are the
// arguments of that call. raise_no_method has to leave by raising, since no return value follows
// it.
VALUE obj_method_missing(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1 || !SYMBOL_P(argv[0])) kx_raise(kx_eArgError, "no id given");
    raise_no_method(self, SYM2ID(argv[0]), argc - 1, argv + 1);
}

// Runs the block with self as the receiver through yield_under. Positional arguments are refused
// before the block is run.
VALUE obj_instance_eval(int argc, const VALUE *, VALUE self) {
    if (argc > 0) kx_error_arity(argc, 0, 0);
    return yield_under(self);
}

VALUE f_block_given(VALUE) {
    // The current frame belongs to block_given? itself, so the question is about the frame before
    // it, the method that asked. With no such frame the answer is false.
    Frame *f = current_frame();
    Frame *caller = f ? f->prev : nullptr;
    return caller && caller->block ? Qtrue : Qfalse;
}

// Yields without end; the ways out are a break or another jump from the block, or an exception.
// StopIteration ends the loop quietly with nil.
VALUE f_loop(VALUE) {
    Frame *f = current_frame();
    // Checked outside the try, so the missing-block error goes straight to the caller and is not
    // examined by the handler below.
    if (!f || !f->block) kx_raise(kx_eLocalJumpError, "no block given");
    try {
        for (;;) kx_yield(Qundef);
    } catch (RaiseException &e) {
        // The bare throw passes on the same exception object, so errors other than StopIteration
        // and its subclasses reach the caller unchanged.
        if (!KTEST(kx_obj_is_kind_of(e.exc(), kx_eStopIteration))) throw;
        return Qnil;
    }
}

VALUE f_catch(int argc, const VALUE *argv, VALUE) {
    // Without an argument a fresh Object becomes the tag. The block receives the tag as its
    // parameter, and that is how code inside can name it in a throw.
    VALUE tag = argc > 0 ? argv[0] : kx_obj_alloc(kx_cObject);
    return kx_catch_obj(tag, [](VALUE tagv, VALUE, int, const VALUE *, VALUE) -> VALUE { return kx_yield(tagv); }, Qnil);
}

VALUE f_throw(int argc, const VALUE *argv, VALUE) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    // The second argument becomes the value that the matching catch returns, nil when omitted. The
    // call does not come back, so no return follows.
    kx_throw_obj(argv[0], argc > 1 ? argv[1] : Qnil);
}

VALUE f_at_exit(VALUE) {
    VALUE proc = kx_block_proc();
    // The block is kept as a proc and called later with an empty argument array. The proc is also
    // returned, so the script can hold on to it.
    kx_set_end_proc([](VALUE p) { kx_proc_call(p, kx_ary_new()); }, proc);
    return proc;
}

VALUE f_caller(int, const VALUE *, VALUE) { return kx_make_backtrace(); }

VALUE nil_to_s(VALUE) { return kx_usascii_str_new("", 0); }
// A new array on each call, so a caller that appends to the result does not affect later calls.
VALUE nil_to_a(VALUE) { return kx_ary_new(); }
VALUE nil_to_i(VALUE) { return INT2FIX(0); }
VALUE nil_inspect(VALUE) { return kx_usascii_str_new_cstr("nil"); }
VALUE nil_p(VALUE) { return Qtrue; }
VALUE true_to_s(VALUE) { return kx_usascii_str_new_cstr("true"); }
VALUE false_to_s(VALUE) { return kx_usascii_str_new_cstr("false"); }
// The result is strictly true or false, never the operand: true & 5 gives true and true & nil
// gives false. As these are ordinary method calls, the operand has already been evaluated.
VALUE true_and(VALUE, VALUE other) { return KTEST(other) ? Qtrue : Qfalse; }
VALUE true_or(VALUE, VALUE) { return Qtrue; }
VALUE true_xor(VALUE, VALUE other) { return KTEST(other) ? Qfalse : Qtrue; }
VALUE false_and(VALUE, VALUE) { return Qfalse; }
// Registered three times: as | for false and nil, and as ^ for false, because false xor x is just
// the truth of x.
VALUE false_or(VALUE, VALUE other) { return KTEST(other) ? Qtrue : Qfalse; }

// Fills BasicObject, Kernel and the classes of nil, true and false. kx_cObject and kx_mKernel must
// exist by now, which init_object sees to.
void init_kernel_methods() {
    VALUE o = kx_cBasicObject;
    kx_define_private_method(o, "initialize", KX_METHOD_FUNC(obj_initialize), -1);
    // The small set that even a direct subclass of BasicObject has. The richer methods go into
    // Kernel, which only Object includes here.
    static const kx_method_def basic_object_methods[] = {
        {"==", KX_METHOD_FUNC(obj_equal), 1},
        {"equal?", KX_METHOD_FUNC(obj_equal), 1},
        {"!", KX_METHOD_FUNC(obj_not), 0},
        {"!=", KX_METHOD_FUNC(obj_not_equal), 1},
        {"__send__", KX_METHOD_FUNC(obj_send), -1},
        {"__id__", KX_METHOD_FUNC(obj_object_id), 0},
        {"instance_eval", KX_METHOD_FUNC(obj_instance_eval), -1},
    };
    kx_define_methods(o, basic_object_methods, std::size(basic_object_methods));
    // Registered apart from the table because kx_define_methods makes only initialize and
    // initialize_copy private; in the table this would become a public method.
    kx_define_private_method(o, "method_missing", KX_METHOD_FUNC(obj_method_missing), -1);

    VALUE k = kx_mKernel;
    static const kx_method_def kernel_methods[] = {
        {"nil?", KX_METHOD_FUNC(obj_nil_p), 0},
        {"===", KX_METHOD_FUNC(obj_case_eq), 1},
        {"=~", KX_METHOD_FUNC(obj_match), 1},
        {"eql?", KX_METHOD_FUNC(obj_equal), 1},
        {"hash", KX_METHOD_FUNC(obj_hash), 0},
        {"class", KX_METHOD_FUNC(obj_class), 0},
        {"singleton_class", KX_METHOD_FUNC(obj_singleton_class), 0},
        {"clone", KX_METHOD_FUNC(obj_clone), 0},
        {"dup", KX_METHOD_FUNC(obj_dup), 0},
        {"initialize_copy", KX_METHOD_FUNC(obj_init_copy), 1},
        {"taint", KX_METHOD_FUNC(obj_taint), 0},
        {"tainted?", KX_METHOD_FUNC(obj_tainted), 0},
        {"untaint", KX_METHOD_FUNC(obj_untaint), 0},
        {"untrust", KX_METHOD_FUNC(obj_untrust), 0},
        {"untrusted?", KX_METHOD_FUNC(obj_untrusted), 0},
        {"trust", KX_METHOD_FUNC(obj_trust), 0},
        {"freeze", KX_METHOD_FUNC(obj_freeze), 0},
        {"frozen?", KX_METHOD_FUNC(obj_frozen_p), 0},
        {"to_s", KX_METHOD_FUNC(obj_to_s), 0},
        {"inspect", KX_METHOD_FUNC(obj_inspect), 0},
        {"instance_variables", KX_METHOD_FUNC(obj_ivars), 0},
        {"instance_variable_get", KX_METHOD_FUNC(obj_ivar_get), 1},
        {"instance_variable_set", KX_METHOD_FUNC(obj_ivar_set), 2},
        {"instance_variable_defined?", KX_METHOD_FUNC(obj_ivar_defined), 1},
        {"instance_of?", KX_METHOD_FUNC(obj_instance_of), 1},
        {"kind_of?", KX_METHOD_FUNC(obj_is_a), 1},
        {"is_a?", KX_METHOD_FUNC(obj_is_a), 1},
        {"send", KX_METHOD_FUNC(obj_send), -1},
        {"public_send", KX_METHOD_FUNC(obj_public_send), -1},
        {"respond_to?", KX_METHOD_FUNC(obj_respond_to), -1},
        {"object_id", KX_METHOD_FUNC(obj_object_id), 0},
        {"extend", KX_METHOD_FUNC(obj_extend), -1},
        {"instance_exec", KX_METHOD_FUNC(obj_instance_eval), -1},
    };
    kx_define_methods(k, kernel_methods, std::size(kernel_methods));
    // The owner of this entry and of respond_to? matters: kx_obj_respond_to compares it with
    // kx_mKernel to tell whether a class has overridden them. Moving either to another class would
    // make the default look like an override.
    kx_define_private_method(k, "respond_to_missing?", KX_METHOD_FUNC(obj_respond_to_missing), 2);

    static const kx_method_def kernel_functions[] = {
        {"block_given?", KX_METHOD_FUNC(f_block_given), 0},
        {"iterator?", KX_METHOD_FUNC(f_block_given), 0},
        {"loop", KX_METHOD_FUNC(f_loop), 0},
        {"catch", KX_METHOD_FUNC(f_catch), -1},
        {"throw", KX_METHOD_FUNC(f_throw), -1},
        {"at_exit", KX_METHOD_FUNC(f_at_exit), 0},
        {"caller", KX_METHOD_FUNC(f_caller), -1},
    };
    // Each function becomes a private method for receiverless calls and a public singleton method,
    // so both loop { } and Kernel.loop { } work.
    kx_define_module_functions(kx_mKernel, kernel_functions, std::size(kernel_functions));

    kx_cNilClass = kx_define_class("NilClass", kx_cObject);
    // nil borrows & and | from false, as both values are falsy and the results agree.
    static const kx_method_def nil_methods[] = {
        {"to_s", KX_METHOD_FUNC(nil_to_s), 0},
        {"to_a", KX_METHOD_FUNC(nil_to_a), 0},
        {"to_i", KX_METHOD_FUNC(nil_to_i), 0},
        {"inspect", KX_METHOD_FUNC(nil_inspect), 0},
        {"nil?", KX_METHOD_FUNC(nil_p), 0},
        {"&", KX_METHOD_FUNC(false_and), 1},
        {"|", KX_METHOD_FUNC(false_or), 1},
    };
    kx_define_methods(kx_cNilClass, nil_methods, std::size(nil_methods));
    kx_cTrueClass = kx_define_class("TrueClass", kx_cObject);
    static const kx_method_def true_methods[] = {
        {"to_s", KX_METHOD_FUNC(true_to_s), 0},
        {"inspect", KX_METHOD_FUNC(true_to_s), 0},
        {"&", KX_METHOD_FUNC(true_and), 1},
        {"|", KX_METHOD_FUNC(true_or), 1},
        {"^", KX_METHOD_FUNC(true_xor), 1},
    };
    kx_define_methods(kx_cTrueClass, true_methods, std::size(true_methods));
    kx_cFalseClass = kx_define_class("FalseClass", kx_cObject);
    static const kx_method_def false_methods[] = {
        {"to_s", KX_METHOD_FUNC(false_to_s), 0},
        {"inspect", KX_METHOD_FUNC(false_to_s), 0},
        {"&", KX_METHOD_FUNC(false_and), 1},
        {"|", KX_METHOD_FUNC(false_or), 1},
        {"^", KX_METHOD_FUNC(false_or), 1},
    };
    kx_define_methods(kx_cFalseClass, false_methods, std::size(false_methods));
    // Keeps nil, true and false the sole instances of their classes. Two routes have to be closed:
    // without an allocator allocate raises TypeError, and undefining new on the singleton class
    // stops lookup before it reaches Class's own new.
    for (VALUE c : {kx_cNilClass, kx_cTrueClass, kx_cFalseClass}) {
        kx_undef_alloc_func(c);
        kx_undef_method(kx_singleton_class(c), "new");
    }
    kx_define_global_const("NIL", Qnil);
    kx_define_global_const("TRUE", Qtrue);
    kx_define_global_const("FALSE", Qfalse);
}

}  // namespace

namespace kx {

// The order matters: boot_classes comes first because the later steps use the class globals, and
// Kernel must exist before it is included and filled. Methods are added to Kernel after the
// include.
void init_object() {
    boot_classes();
    kx_mKernel = kx_define_module("Kernel");
    init_module_methods();
    kx_include_module(kx_cObject, kx_mKernel);
    // kx_get_alloc_func climbs the superclasses, so this one allocator serves each class below
    // BasicObject that finds no other entry on the way up.
    kx_define_alloc_func(kx_cBasicObject, obj_alloc);
    init_kernel_methods();
    kx_cData = kx_define_class("Data", kx_cObject);
    // Stops the climb at Data: a subclass that sets no allocator of its own finds none, instead of
    // inheriting obj_alloc and producing a plain object.
    kx_undef_alloc_func(kx_cData);
}

}  // namespace kx
