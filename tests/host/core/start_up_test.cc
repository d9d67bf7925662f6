// What start-up builds: the error classes under Errno against python3's
// errno module, class paths, and the class hooks, which start-up itself
// has no need to call but every definition after it does.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "kx_test.h"

namespace {

// Every E* name of python3's errno module with its number.
std::map<std::string, int> python_errnos() {
    std::map<std::string, int> out;
    FILE *p = popen("/usr/bin/python3 -c \"import errno\n"
                    "for n in dir(errno):\n"
                    "    if n.startswith('E'): print(n, getattr(errno, n))\"", "r");
    if (!p) return out;
    char name[64];
    int num;
    while (std::fscanf(p, "%63s %d", name, &num) == 2) out[name] = num;
    pclose(p);
    return out;
}

TEST(StartUp, ErrnoClassesCarryTheSystemsNumbers) {
    std::map<std::string, int> expected = python_errnos();
    ASSERT_GT(expected.size(), 100u);
    size_t checked = 0;
    for (const auto &[name, num] : expected) {
        if (!KTEST(kxt::call(kxt::cls("Errno"), "const_defined?", {kxt::sym(name.c_str())}))) continue;
        SCOPED_TRACE(name);
        VALUE klass = kxt::call(kxt::cls("Errno"), "const_get", {kxt::sym(name.c_str())});
        EXPECT_EQ(kxt::call(klass, "const_get", {kxt::sym("Errno")}), INT2FIX(num));
        EXPECT_EQ(kxt::to_s(klass).rfind("Errno::E", 0), 0u) << kxt::to_s(klass);
        EXPECT_EQ(kx_class_superclass(klass), kxt::cls("SystemCallError"));
        ++checked;
    }
    EXPECT_GT(checked, 80u);
    EXPECT_EQ(kxt::inspect(kxt::eval("Errno::NOERROR::Errno")), "0");
}

// Each class and module start-up names is found by its path, and nested
// ones carry their outer's path.
TEST(StartUp, ClassPathsNameTheirConstants) {
    VALUE wrong = kxt::eval(
        "wrong = []\n"
        "walk = lambda do |mod, depth|\n"
        "  mod.constants.each do |c|\n"
        "    v = mod.const_get(c)\n"
        "    next unless v.is_a?(Module)\n"
        "    path = mod == Object ? c.to_s : \"#{mod.name}::#{c}\"\n"
        "    next unless v.name == path\n"   // an alias (EWOULDBLOCK) keeps its first name
        "    wrong << path unless Object.const_get(path).equal?(v)\n"
        "    walk.(v, depth + 1) if depth < 2 && v != Object\n"
        "  end\n"
        "end\n"
        "walk.(Object, 0)\n"
        "[wrong, Math::DomainError.name, Errno::ENOENT.name, Process::Status.name]");
    EXPECT_EQ(kxt::inspect(wrong), "[[], \"Math::DomainError\", \"Errno::ENOENT\", \"Process::Status\"]");
}

VALUE record_hook(VALUE self, VALUE arg) {
    VALUE log = kx_gv_get("$start_up_hooks");
    kx_ary_push(log, kx_ary_new3(2, self, arg));
    return Qnil;
}

// Definitions through the C API after start-up call inherited, included and
// extended as a script's definitions do.
TEST(StartUp, HooksRunForDefinitionsAfterStartUp) {
    kxt::eval("$start_up_hooks = []");
    VALUE base = kx_define_class("HookedBase", kx_cObject);
    kx_define_singleton_method(base, "inherited", KX_METHOD_FUNC(record_hook), 1);
    VALUE mixin = kx_define_module("HookedMixin");
    kx_define_singleton_method(mixin, "included", KX_METHOD_FUNC(record_hook), 1);
    kx_define_singleton_method(mixin, "extended", KX_METHOD_FUNC(record_hook), 1);
    VALUE child = kx_define_class("HookedChild", base);
    kx_include_module(child, mixin);
    VALUE obj = kx_class_new_instance(0, nullptr, kx_cObject);
    kx_extend_object(obj, mixin);
    VALUE log = kx_gv_get("$start_up_hooks");
    ASSERT_EQ(KARRAY_LEN(log), 3);
    EXPECT_EQ(kxt::inspect(log).substr(0, 62), "[[HookedBase, HookedChild], [HookedMixin, HookedChild], [Hooke");
    EXPECT_EQ(KARRAY_PTR(KARRAY_PTR(log)[2])[1], obj);
}

}  // namespace
