// Method dispatch: arities, visibility, lookup order, singletons, super.
#include "kx_test.h"
#include "script_cases.h"

namespace {

VALUE fixed0(VALUE) { return kxt::str("zero"); }
VALUE fixed2(VALUE, VALUE a, VALUE b) { return kx_ary_new3(2, a, b); }
// Returns only the first and last of its seven arguments, which is enough to show a shift or a
// loss: 1 to 7 gives [1, 7].
VALUE fixed7(VALUE, VALUE a, VALUE, VALUE, VALUE, VALUE, VALUE, VALUE g) { return kx_ary_new3(2, a, g); }
// The form used with arity -1: the count and the array come first and the receiver last, unlike
// the fixed forms, where the receiver leads.
VALUE variadic(int argc, const VALUE *, VALUE) { return INT2FIX(argc); }
VALUE secret(VALUE) { return kxt::str("secret"); }
VALUE base_name(VALUE) { return kxt::str("base"); }
// Wraps whatever the next method up the lookup chain returns, so the result shows how far super
// went: "base" becomes "derived<base>".
VALUE derived_name(VALUE) {
    VALUE up = kx_call_super(0, nullptr);
    return kx_str_plus(kxt::str("derived<"), kx_str_plus(up, kxt::str(">")));
}
VALUE mixin_name(VALUE) { return kxt::str("mixin"); }
// Reports the name held by the running frame. Called through the alias it still gives this_func,
// the name it was defined under.
VALUE this_func(VALUE) { return ID2SYM(kx_frame_this_func()); }

// The two classes are built once and shared by the tests of this fixture. A test that needs to
// undefine something or include a module defines a subclass of its own, so the shared classes stay
// as they were set up.
class DispatchTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        klass = kx_define_class("DispatchSample", kx_cObject);
        kx_define_method(klass, "f0", KX_METHOD_FUNC(fixed0), 0);
        kx_define_method(klass, "f2", KX_METHOD_FUNC(fixed2), 2);
        // The last argument is the number of parameters after the receiver and must agree with the
        // C++ function; -1 on the next line selects the count-and-array form instead.
        kx_define_method(klass, "f7", KX_METHOD_FUNC(fixed7), 7);
        kx_define_method(klass, "fv", KX_METHOD_FUNC(variadic), -1);
        kx_define_private_method(klass, "secret", KX_METHOD_FUNC(secret), 0);
        kx_define_method(klass, "name", KX_METHOD_FUNC(base_name), 0);
        kx_define_method(klass, "this_func", KX_METHOD_FUNC(this_func), 0);
        // The alias needs an existing method to point at, so this follows the definition of
        // this_func.
        kx_define_alias(klass, "aliased", "this_func");
        sub = kx_define_class("DispatchDerived", klass);
        kx_define_method(sub, "name", KX_METHOD_FUNC(derived_name), 0);
    }
    // Static because SetUpTestSuite runs before any fixture object exists.
    static VALUE klass, sub;
};
VALUE DispatchTest::klass, DispatchTest::sub;

TEST_F(DispatchTest, FixedAritiesReceiveArgumentsInOrder) {
    VALUE obj = kx_class_new_instance(0, nullptr, klass);
    EXPECT_EQ(kxt::inspect(kxt::call(obj, "f0")), "\"zero\"");
    EXPECT_EQ(kxt::inspect(kxt::call(obj, "f2", {INT2FIX(1), INT2FIX(2)})), "[1, 2]");
    std::vector<VALUE> seven;
    for (int i = 1; i <= 7; ++i) seven.push_back(INT2FIX(i));
    EXPECT_EQ(kxt::inspect(kxt::call(obj, "f7", seven)), "[1, 7]");
    EXPECT_EQ(kxt::call(obj, "fv", {Qnil, Qnil, Qnil}), INT2FIX(3));
}

TEST_F(DispatchTest, WrongArgumentCountsRaise) {
    VALUE obj = kx_class_new_instance(0, nullptr, klass);
    struct Case {
        const char *method;
        int argc;
        const char *message;
    } cases[] = {
        {"f0", 1, "wrong number of arguments (1 for 0)"},
        {"f2", 1, "wrong number of arguments (1 for 2)"},
        {"f2", 3, "wrong number of arguments (3 for 2)"},
        {"f7", 0, "wrong number of arguments (0 for 7)"},
    };
    for (auto &c : cases) {
        // Parentheses choose the constructor that makes argc copies of nil; braces could be read
        // as a list of two elements. The values do not matter, since only their number is tested.
        std::vector<VALUE> args((size_t)c.argc, Qnil);
        EXPECT_RAISES(kxt::call(obj, c.method, args), "ArgumentError", c.message) << c.method;
    }
}

TEST_F(DispatchTest, PrivateMethodsOnlyWithoutReceiver) {
    VALUE obj = kx_class_new_instance(0, nullptr, klass);
    // kx_funcall ignores visibility and reaches the private method, while kx_funcall3 respects it:
    // it can call the public f0 but is refused secret.
    EXPECT_EQ(kxt::text(kx_funcall(obj, kx_intern("secret"), 0)), "secret");
    EXPECT_EQ(kx_funcall3(obj, kx_intern("f0"), 0, nullptr) != Qnil, true);
    std::string err = kxt::raised([&] { kx_funcall3(obj, kx_intern("secret"), 0, nullptr); });
    // Only the start is compared, because the object's address follows the 0x and differs between
    // runs.
    EXPECT_EQ(err.rfind("NoMethodError: private method `secret' called for #<DispatchSample:0x", 0), 0u) << err;
}

TEST_F(DispatchTest, MissingMethodMessagesDescribeTheReceiver) {
    // The message shows the receiver's inspected form and then its class, which is why the string
    // appears in quotes.
    EXPECT_RAISES(kxt::call(Qnil, "nope"), "NoMethodError", "undefined method `nope' for nil:NilClass");
    EXPECT_RAISES(kxt::call(INT2FIX(3), "nope"), "NoMethodError", "undefined method `nope' for 3:Fixnum");
    EXPECT_RAISES(kxt::call(kxt::str("ab"), "nope"), "NoMethodError", "undefined method `nope' for \"ab\":String");
}

TEST_F(DispatchTest, SuperReachesTheSuperclassAndIncludedModules) {
    VALUE obj = kx_class_new_instance(0, nullptr, sub);
    EXPECT_EQ(kxt::text(kxt::call(obj, "name")), "derived<base>");
    VALUE mixin = kx_define_module("DispatchMixin");
    kx_define_method(mixin, "name", KX_METHOD_FUNC(mixin_name), 0);
    VALUE mixed = kx_define_class("DispatchMixed", sub);
    // An included module sits between the class and its superclass. DispatchMixed has no name
    // method of its own, so the mixin's is found before the one in DispatchDerived, and as it does
    // not call super the result is "mixin" alone.
    kx_include_module(mixed, mixin);
    VALUE m = kx_class_new_instance(0, nullptr, mixed);
    EXPECT_EQ(kxt::text(kxt::call(m, "name")), "mixin");
    EXPECT_EQ(kxt::inspect(kx_mod_ancestors(mixed)),
              "[DispatchMixed, DispatchMixin, DispatchDerived, DispatchSample, Object, Kernel, BasicObject]");
    EXPECT_EQ(kx_obj_is_kind_of(m, mixin), Qtrue);
}

TEST_F(DispatchTest, SingletonMethodsBelongToOneObject) {
    VALUE a = kx_class_new_instance(0, nullptr, klass);
    VALUE b = kx_class_new_instance(0, nullptr, klass);
    kx_define_singleton_method(a, "only_a", KX_METHOD_FUNC(fixed0), 0);
    EXPECT_EQ(kxt::text(kxt::call(a, "only_a")), "zero");
    // The method was given to a alone, so another instance of the same class must not respond to
    // it.
    EXPECT_EQ(kx_respond_to(b, kx_intern("only_a")), 0);
    // The class reported for a is still the ordinary one, even though the object now has methods
    // of its own.
    EXPECT_EQ(kx_obj_class(a), klass);
    // A clone keeps the singleton methods, a dup does not.
    EXPECT_EQ(kx_respond_to(kx_obj_clone(a), kx_intern("only_a")), 1);
    EXPECT_EQ(kx_respond_to(kx_obj_dup(a), kx_intern("only_a")), 0);
}

TEST_F(DispatchTest, AliasKeepsTheOriginalName) {
    VALUE obj = kx_class_new_instance(0, nullptr, klass);
    EXPECT_EQ(kxt::call(obj, "aliased"), kxt::sym("this_func"));
}

TEST_F(DispatchTest, UndefStopsLookupAndAllocatorsCanBeRemoved) {
    VALUE c = kx_define_class("DispatchUndef", klass);
    // DispatchSample still defines f0, so the mark left in the subclass has to end the search;
    // merely lacking the method there would let the inherited one be found.
    kx_undef_method(c, "f0");
    VALUE obj = kx_class_new_instance(0, nullptr, c);
    EXPECT_EQ(kxt::raised([&] { kxt::call(obj, "f0"); }).rfind("NoMethodError: undefined method `f0'", 0), 0u);
    // This comes after obj is made, because from here on the class can create no instances.
    kx_undef_alloc_func(c);
    EXPECT_RAISES(kx_class_new_instance(0, nullptr, c), "TypeError", "allocator undefined for DispatchUndef");
}

TEST_F(DispatchTest, ConstantsAndPaths) {
    VALUE outer = kx_define_module("DispatchOuter");
    VALUE inner = kx_define_class_under(outer, "Inner", kx_cObject);
    EXPECT_EQ(kx_path2class("DispatchOuter::Inner"), inner);
    EXPECT_EQ(kxt::text(kx_class_name(inner)), "DispatchOuter::Inner");
    kx_define_const(outer, "readable", INT2FIX(1));  // lower-case names are allowed here
    EXPECT_EQ(kx_const_get(outer, kx_intern("readable")), INT2FIX(1));
    // The same missing name fails differently by route: a path lookup raises ArgumentError, a
    // direct constant lookup NameError.
    EXPECT_RAISES(kx_path2class("DispatchOuter::Nope"), "ArgumentError", "undefined class/module DispatchOuter::Nope");
    EXPECT_RAISES(kx_const_get(outer, kx_intern("Nope")), "NameError", "uninitialized constant DispatchOuter::Nope");
    // Inner already exists with Object as its superclass. Defining it again with another one must
    // raise and not replace or reopen the class.
    EXPECT_RAISES(kx_define_class_under(outer, "Inner", klass), "TypeError", "superclass mismatch for class Inner");
}

TEST_F(DispatchTest, HiddenInstanceVariablesAreInvisibleToScripts) {
    VALUE obj = kx_class_new_instance(0, nullptr, klass);
    // Native code may use a name without the @ to attach data to an object. Such a variable can be
    // read back with kx_ivar_get, but it is left out of the listing and refused by
    // instance_variable_get.
    kx_ivar_set(obj, kx_intern("metadata"), INT2FIX(5));
    kx_ivar_set(obj, kx_intern("@seen"), INT2FIX(6));
    EXPECT_EQ(kx_ivar_get(obj, kx_intern("metadata")), INT2FIX(5));
    EXPECT_EQ(kxt::inspect(kx_obj_instance_variables(obj)), "[:@seen]");
    EXPECT_RAISES(kxt::call(obj, "instance_variable_get", {kxt::sym("metadata")}), "NameError",
                  "`metadata' is not allowed as an instance variable name");
}

TEST_F(DispatchTest, FrozenObjectsRefuseChange) {
    VALUE obj = kx_class_new_instance(0, nullptr, klass);
    kx_obj_freeze(obj);
    EXPECT_RAISES(kx_ivar_set(obj, kx_intern("@x"), Qnil), "RuntimeError", "can't modify frozen DispatchSample");
}

TEST_F(DispatchTest, HiddenObjectsAreNotKindsOfAnything) {
    VALUE hidden = kx_ary_tmp_new(0);
    // A hidden object does not even count as an Object. The class argument is still checked, so
    // nil raises instead of giving Qfalse.
    EXPECT_EQ(kx_obj_is_kind_of(hidden, kx_cObject), Qfalse);
    EXPECT_RAISES(kx_obj_is_kind_of(hidden, Qnil), "TypeError", "class or module required");
}

// Names are bytes: a NUL inside one stays in the message, as the rest of it.
TEST(MissingNames, MessagesKeepTheWholeName) {
    struct Case {
        const char *code, *klass, *message, *name;  // message and name as literals of the language
    };
    // The doubled backslashes matter: the script receives the two characters \0 and its own parser
    // turns them into the NUL byte. The C++ strings therefore hold no NUL themselves and can be
    // plain char pointers.
    const Case cases[] = {
        {"nil.send(:\"\\0abc\")", "NoMethodError", "\"undefined method `\\0abc' for nil:NilClass\"", ":\"\\0abc\""},
        {"nil.__send__(\"a\\0b\", 1)", "NoMethodError", "\"undefined method `a\\0b' for nil:NilClass\"", ":\"a\\0b\""},
        {"3.send(:method_missing, :\"x\\0\")", "NoMethodError", "\"undefined method `x\\0' for 3:Fixnum\"",
         ":\"x\\0\""},
        {"class NilClass; define_method(:\"p\\0q\") { }; private :\"p\\0q\"; end; nil.public_send(:\"p\\0q\")",
         "NoMethodError", "\"private method `p\\0q' called for nil:NilClass\"", ":\"p\\0q\""},
        {"Object.const_get(\"Ab\\0c\")", "NameError", "\"wrong constant name Ab\\0c\"", ":\"Ab\\0c\""},
        {"Object.const_missing(:\"Zz\\0\")", "NameError", "\"uninitialized constant Zz\\0\"", ":\"Zz\\0\""},
        {"module MissingNul; module_function :\"m\\0\"; end", "NameError",
         "\"undefined method `m\\0' for module `MissingNul'\"", ":\"m\\0\""},
    };
    for (const Case &c : cases) {
        // Each comparison yields true or, through ||, the value actually found, so a failure
        // prints the wrong message or name. Rescuing NameError also catches NoMethodError, which
        // is a subclass of it.
        std::string code = std::string("begin; ") + c.code + "; rescue NameError => e; [e.class, e.message == " +
                           c.message + " || e.message, e.name == " + c.name + " || e.name]; end";
        EXPECT_EQ(kxt::script_outcome(code), std::string("[") + c.klass + ", true, true]") << c.code;
    }
}

TEST(IdentifierLayout, KindsAndFixedIds) {
    // This id is pinned to an exact number, while the operators below need only lie at or under
    // KX_ID_LAST_OPERATOR.
    EXPECT_EQ(kx_intern("_"), (ID)1440);
    EXPECT_LE(kx_intern("+"), (ID)KX_ID_LAST_OPERATOR);
    EXPECT_LE(kx_intern("<=>"), (ID)KX_ID_LAST_OPERATOR);
    struct Case {
        const char *name;
        ID kind;
    } cases[] = {{"foo", KX_ID_LOCAL}, {"Foo", KX_ID_CONST}, {"@x", KX_ID_INSTANCE}, {"$x", KX_ID_GLOBAL},
                 {"@@x", KX_ID_CLASS}, {"foo=", KX_ID_ATTRSET}, {"foo?", KX_ID_JUNK}, {"$~", KX_ID_GLOBAL}};
    for (auto &c : cases) {
        ID id = kx_intern(c.name);
        // Names that are not operators lie above that limit and carry their kind in the bits of
        // KX_ID_SCOPE_MASK; "foo=" for example gives KX_ID_ATTRSET. The id must also lead back to
        // the exact spelling.
        EXPECT_GT(id, (ID)KX_ID_LAST_OPERATOR) << c.name;
        EXPECT_EQ(id & KX_ID_SCOPE_MASK, c.kind) << c.name;
        EXPECT_STREQ(kx_id2name(id), c.name);
    }
}

}  // namespace
