// Registration tables: arity, order, visibility and the target of each form.
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kx_test.h"

namespace {

// Each answers the number of arguments it received, so a call shows which
// function the dispatcher chose and with how many arguments.
VALUE takes0(VALUE) { return INT2FIX(0); }
VALUE takes1(VALUE, VALUE) { return INT2FIX(1); }
VALUE takes3(VALUE, VALUE, VALUE, VALUE) { return INT2FIX(3); }
VALUE takes7(VALUE, VALUE, VALUE, VALUE, VALUE, VALUE, VALUE, VALUE) { return INT2FIX(7); }
// The added 100 keeps this answer apart from those of the fixed-arity functions: four arguments
// give 104, which none of them can return.
VALUE takes_any(int argc, const VALUE *, VALUE) { return INT2FIX(100 + argc); }
// This and second_version take the same arguments and differ only in their text, so the answer
// alone tells which of two records under one name is in force.
VALUE first_version(VALUE) { return kxt::str("first"); }
VALUE second_version(VALUE) { return kxt::str("second"); }

// The order matters, because tests register a prefix by count: 2 gives zero and one, 3 adds three.
// The two version records share a name to show which one wins, and initialize takes any number of
// arguments so that new_object can still create instances with none.
const kx_method_def public_table[] = {
    {"zero", KX_METHOD_FUNC(takes0), 0},
    {"one", KX_METHOD_FUNC(takes1), 1},
    {"three", KX_METHOD_FUNC(takes3), 3},
    {"seven", KX_METHOD_FUNC(takes7), 7},
    {"any", KX_METHOD_FUNC(takes_any), -1},
    {"version", KX_METHOD_FUNC(first_version), 0},
    {"version", KX_METHOD_FUNC(second_version), 0},
    {"initialize", KX_METHOD_FUNC(takes_any), -1},
};

// Each test passes a name of its own, so methods registered by one test do not show up in another.
VALUE new_class(const char *name) { return kx_define_class(name, kx_cObject); }
VALUE new_object(VALUE klass) { return kx_class_new_instance(0, nullptr, klass); }
std::vector<VALUE> nils(int n) { return std::vector<VALUE>((size_t)n, Qnil); }
bool answers(VALUE obj, const char *name) { return kx_respond_to(obj, kx_intern(name)) != 0; }
// Asks through the class's own query method, such as method_defined?, so the tests see visibility
// as a script would.
bool predicate(VALUE klass, const char *query, const char *name) {
    return KTEST(kxt::call(klass, query, {kxt::sym(name)}));
}

TEST(MethodTableTest, EachRecordKeepsItsArity) {
    VALUE klass = new_class("TableArities");
    kx_define_methods(klass, public_table, std::size(public_table));
    VALUE obj = new_object(klass);
    struct Case {
        const char *name;
        int arity;
        int good_argc;
        // One argument away from the arity: one too few, except for zero, where only one too many
        // is possible. For three this gives the message "wrong number of arguments (2 for 3)".
        int bad_argc;
    } cases[] = {
        {"zero", 0, 0, 1}, {"one", 1, 1, 0}, {"three", 3, 3, 2}, {"seven", 7, 7, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kx_method_arity(klass, kx_intern(c.name)), c.arity);
        // Each takesN function answers its own N, so a result equal to the arity shows that the
        // record reached its own function.
        EXPECT_EQ(kxt::call(obj, c.name, nils(c.good_argc)), INT2FIX(c.arity));
        EXPECT_RAISES(kxt::call(obj, c.name, nils(c.bad_argc)), "ArgumentError",
                      "wrong number of arguments (" + std::to_string(c.bad_argc) + " for " +
                          std::to_string(c.arity) + ")");
    }
    EXPECT_EQ(kx_method_arity(klass, kx_intern("any")), -1);
    EXPECT_EQ(kxt::call(obj, "any", nils(4)), INT2FIX(104));
}

TEST(MethodTableTest, LaterRecordsReplaceEarlierOnesAndInitializeStaysPrivate) {
    VALUE klass = new_class("TableOrder");
    kx_define_methods(klass, public_table, std::size(public_table));
    EXPECT_EQ(kxt::text(kxt::call(new_object(klass), "version")), "second");
    // The table went through the public form, yet initialize must still come out private.
    EXPECT_TRUE(predicate(klass, "private_method_defined?", "initialize"));
    EXPECT_FALSE(predicate(klass, "public_method_defined?", "initialize"));
}

TEST(MethodTableTest, OnlyTheCountedRecordsAreDefined) {
    VALUE klass = new_class("TableCount");
    kx_define_methods(klass, public_table, 2);
    EXPECT_TRUE(predicate(klass, "method_defined?", "one"));
    EXPECT_FALSE(predicate(klass, "method_defined?", "three"));
    // A count of zero must be accepted and read no record, so seven stays undefined.
    kx_define_methods(klass, public_table, 0);
    EXPECT_FALSE(predicate(klass, "method_defined?", "seven"));
}

TEST(MethodTableTest, PrivateFormHidesEveryRecordFromPublicCalls) {
    VALUE klass = new_class("TablePrivate");
    kx_define_private_methods(klass, public_table, 2);
    VALUE obj = new_object(klass);
    for (const char *name : {"zero", "one"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(predicate(klass, "private_method_defined?", name));
        EXPECT_FALSE(predicate(klass, "public_method_defined?", name));
        // No argument is passed even to one, which needs one. The expected error is still the
        // private-method one, so visibility has to be checked before the argument count.
        std::string err = kxt::raised([&] { kx_public_send(obj, kx_intern(name), 0, nullptr); });
        EXPECT_EQ(err.rfind(std::string("NoMethodError: private method `") + name +
                                "' called for #<TablePrivate:0x", 0), 0u) << err;
    }
    // The function form ignores visibility, which shows that the hidden method is registered and
    // working.
    EXPECT_EQ(kx_funcall(obj, kx_intern("one"), 1, Qnil), INT2FIX(1));
}

TEST(MethodTableTest, SingletonFormDefinesOnTheOneObject) {
    VALUE klass = new_class("TableSingleton");
    VALUE chosen = new_object(klass), other = new_object(klass);
    kx_define_singleton_methods(chosen, public_table, 3);
    EXPECT_EQ(kxt::call(chosen, "three", nils(3)), INT2FIX(3));
    EXPECT_TRUE(answers(chosen, "zero"));
    EXPECT_FALSE(answers(other, "zero"));
    // The class must stay untouched too, or later instances would gain the method.
    EXPECT_FALSE(predicate(klass, "method_defined?", "zero"));
}

TEST(MethodTableTest, ModuleFunctionFormIsPublicOnTheModuleAndAPrivateInstanceMethod) {
    VALUE mod = kx_define_module("TableFunctions");
    kx_define_module_functions(mod, public_table, 2);
    EXPECT_EQ(kxt::call(mod, "one", {Qnil}), INT2FIX(1));
    EXPECT_RAISES(kxt::call(mod, "one"), "ArgumentError", "wrong number of arguments (0 for 1)");
    EXPECT_TRUE(predicate(mod, "private_method_defined?", "zero"));
    EXPECT_FALSE(predicate(mod, "public_method_defined?", "zero"));
}

// A native method is recognised through inheritance and includes, and no
// longer once something else answers to its name; each such change, and
// one of an allocator, moves the serial.
TEST(MethodTableTest, NativeMethodQueriesFollowRedefinitions) {
    VALUE base = new_class("NativeBase");
    VALUE child = kx_define_class("NativeChild", base);
    kx_define_method(base, "version", KX_METHOD_FUNC(first_version), 0);
    auto first_in = [](VALUE klass) {
        return kx_method_is_native(klass, kx_intern("version"), KX_METHOD_FUNC(first_version)) != 0;
    };
    EXPECT_TRUE(first_in(child));
    EXPECT_FALSE(kx_method_is_native(child, kx_intern("version"), KX_METHOD_FUNC(second_version)));
    EXPECT_FALSE(kx_method_is_native(child, kx_intern("absent"), KX_METHOD_FUNC(first_version)));
    // The cases run in order on the same two classes, each starting from what the last one left.
    // Removing child's version uncovers base's again, then the included module hides it. The last
    // two ask base, since child already answers from the module; base's version stays undefined
    // there, so the allocator case tests only the serial.
    struct Case {
        const char *what;
        std::function<void()> change;
        VALUE asked;
        bool still_first;
    } cases[] = {
        {"private", [&] { kxt::eval("class NativeChild; private :version; end"); }, child, true},
        {"redefined natively",
         [&] { kx_define_method(child, "version", KX_METHOD_FUNC(second_version), 0); }, child, false},
        {"removed again", [&] { kx_remove_method(child, "version"); }, child, true},
        {"module included",
         [&] { kxt::eval("module NativeMix; def version; end; end; class NativeChild; include NativeMix; end"); },
         child, false},
        {"undefined", [&] { kx_undef_method(base, "version"); }, base, false},
        {"allocator undefined", [&] { kx_undef_alloc_func(child); }, base, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Read afresh for each case and compared only for inequality, so a change may move the
        // serial by any amount.
        unsigned long before = kx_method_serial();
        c.change();
        EXPECT_NE(kx_method_serial(), before);
        EXPECT_EQ(first_in(c.asked), c.still_first);
    }
}

}  // namespace
