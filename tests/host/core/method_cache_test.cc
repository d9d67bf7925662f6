// Remembered lookups: every change that alters which method a call reaches
// shows at the next call, and a collection never makes a lookup answer for
// a class that is gone.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kx_test.h"

namespace {

VALUE answer_base(VALUE) { return kxt::str("base"); }
VALUE answer_own(VALUE) { return kxt::str("own"); }
VALUE answer_mixin(VALUE) { return kxt::str("mixin"); }
VALUE answer_single(VALUE) { return kxt::str("single"); }

// The answer to obj.greet through the function form, or the raise.
std::string greet(VALUE obj) {
    std::string out;
    std::string err = kxt::raised([&] { out = kxt::text(kx_funcall(obj, kx_intern("greet"), 0)); });
    return err.empty() ? out : err;
}
// The same through the public form, which refuses private methods.
std::string greet_publicly(VALUE obj) {
    std::string out;
    std::string err = kxt::raised([&] { out = kxt::text(kx_funcall3(obj, kx_intern("greet"), 0, nullptr)); });
    return err.empty() ? out : err;
}

// A Base with greet, a Derived below it, and an instance of Derived.
struct Classes {
    VALUE base, derived, obj;
};

Classes fresh_classes(const char *suffix) {
    VALUE base = kx_define_class((std::string("CacheBase") + suffix).c_str(), kx_cObject);
    kx_define_method(base, "greet", KX_METHOD_FUNC(answer_base), 0);
    VALUE derived = kx_define_class((std::string("CacheDerived") + suffix).c_str(), base);
    return {base, derived, kx_class_new_instance(0, nullptr, derived)};
}

VALUE mixin_module() {
    VALUE mod = kx_module_new();
    kx_define_method(mod, "greet", KX_METHOD_FUNC(answer_mixin), 0);
    return mod;
}

TEST(MethodCacheTest, EachChangeShowsAtTheNextCall) {
    struct Case {
        const char *name;
        std::function<void(const Classes &)> change;
        const char *answer;  // the whole answer, or its start up to the receiver's address
        std::function<std::string(VALUE)> ask = greet;
    } cases[] = {
        {"Redefined", [](const Classes &c) { kx_define_method(c.base, "greet", KX_METHOD_FUNC(answer_own), 0); },
         "own"},
        {"ShadowedBelow",
         [](const Classes &c) { kx_define_method(c.derived, "greet", KX_METHOD_FUNC(answer_own), 0); }, "own"},
        {"ModuleIncluded", [](const Classes &c) { kx_include_module(c.derived, mixin_module()); }, "mixin"},
        {"ObjectExtended", [](const Classes &c) { kx_extend_object(c.obj, mixin_module()); }, "mixin"},
        {"SingletonDefined",
         [](const Classes &c) { kx_define_singleton_method(c.obj, "greet", KX_METHOD_FUNC(answer_single), 0); },
         "single"},
        {"Undefined", [](const Classes &c) { kx_undef_method(c.derived, "greet"); },
         "NoMethodError: undefined method `greet' for #<CacheDerivedUndefined:0x"},
        {"RemovedFromBase", [](const Classes &c) { kx_remove_method(c.base, "greet"); },
         "NoMethodError: undefined method `greet' for #<CacheDerivedRemovedFromBase:0x"},
        {"AliasedOver",
         [](const Classes &c) {
             kx_define_method(c.base, "other", KX_METHOD_FUNC(answer_own), 0);
             kx_define_alias(c.base, "greet", "other");
         },
         "own"},
        {"ReopenedInAScript",
         [](const Classes &) { kxt::eval("class CacheBaseReopenedInAScript; def greet; 'reopened'; end; end"); },
         "reopened"},
        {"DefinedByDefineMethod",
         [](const Classes &) { kxt::eval("CacheDerivedDefinedByDefineMethod.send(:define_method, :greet) { 'dm' }"); },
         "dm"},
        {"MadePrivate",
         [](const Classes &c) { kx_export_method(c.base, kx_intern("greet"), KX_METHOD_PRIVATE); },
         "NoMethodError: private method `greet' called for #<CacheDerivedMadePrivate:0x", greet_publicly},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Classes k = fresh_classes(c.name);
        ASSERT_EQ(c.ask(k.obj), "base");  // remembered from here on
        c.change(k);
        std::string answer = c.ask(k.obj);
        EXPECT_EQ(answer.substr(0, std::string(c.answer).size()), c.answer);
    }
}

TEST(MethodCacheTest, RemovingAnOverrideReachesTheMethodAbove) {
    Classes k = fresh_classes("Override");
    kx_define_method(k.derived, "greet", KX_METHOD_FUNC(answer_own), 0);
    ASSERT_EQ(greet(k.obj), "own");
    kx_remove_method(k.derived, "greet");
    EXPECT_EQ(greet(k.obj), "base");
}

TEST(MethodCacheTest, AMissingNameDefinedLaterIsFound) {
    Classes k = fresh_classes("Later");
    ASSERT_EQ(kx_respond_to(k.obj, kx_intern("hello")), 0);
    kx_define_alias(k.base, "hello", "greet");
    EXPECT_EQ(kxt::text(kxt::call(k.obj, "hello")), "base");
}

TEST(MethodCacheTest, AnswersSurviveACollection) {
    Classes k = fresh_classes("Collected");
    ASSERT_EQ(greet(k.obj), "base");
    kx_gc_start();
    EXPECT_EQ(greet(k.obj), "base");
    kx_define_method(k.derived, "greet", KX_METHOD_FUNC(answer_own), 0);
    kx_gc_start();
    EXPECT_EQ(greet(k.obj), "own");
}

// The address of a class is kept scrambled, so that no stack word or
// register keeps the class itself alive.
constexpr uintptr_t kScramble = 0x5a5a5a5a5a5a5a5aull;

// An unreachable class whose method greet has been called (and so is
// remembered); its address, scrambled.
__attribute__((noinline)) uintptr_t doomed_class() {
    VALUE klass = kx_class_new(kx_cObject);
    kx_define_method(klass, "greet", KX_METHOD_FUNC(answer_base), 0);
    EXPECT_EQ(greet(kx_class_new_instance(0, nullptr, klass)), "base");
    return klass ^ kScramble;
}

// A new class at the address of a swept one inherits nothing of it.  The
// doomed classes die with the thread that made them, so the collection
// frees their slots; with collections off, new objects then take the free
// slots in address order before any fresh one, and so reach those slots.
TEST(MethodCacheTest, AClassAtASweptClassAddressStartsClean) {
    std::vector<uintptr_t> doomed;
    kxt::on_ended_thread([&doomed] {
        kx_gc_disable();  // else a collection between two could give them one address
        for (int i = 0; i < 8; ++i) doomed.push_back(doomed_class());
        kx_gc_enable();
    });
    kx_gc_start();
    kx_gc_disable();
    std::string answer = "no swept class address came back";
    for (long i = 0; i < (1l << 20); ++i) {
        // A filler Object every other time, so that the classes fall on
        // slots of every position within the objects a doomed class made.
        if (i % 2) kx_obj_alloc(kx_cObject);
        VALUE klass = kx_class_new(kx_cObject);
        if (std::find(doomed.begin(), doomed.end(), klass ^ kScramble) == doomed.end()) continue;
        answer = greet(kx_class_new_instance(0, nullptr, klass));
        break;
    }
    kx_gc_enable();
    EXPECT_EQ(answer.rfind("NoMethodError: undefined method `greet' for #<", 0), 0u) << answer;
}

}  // namespace
