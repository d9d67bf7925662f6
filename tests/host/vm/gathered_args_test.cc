// Argument lists the host gathers for a call of its own (method_missing,
// Struct construction): every value arrives, in order, whatever the count,
// and stays alive while the call collects.
#include <string>

#include "kx_test.h"

namespace {

// Collects, then answers the inspect of everything it received.
VALUE collecting_missing(int argc, const VALUE *argv, VALUE) {
    kx_gc_start();
    return kx_inspect(kx_ary_new4(argc, argv));
}

// "[:absent, "0", "1", ...]" for n arguments.
std::string expected_missing(int n) {
    std::string out = "[:absent";
    for (int i = 0; i < n; ++i) out += ", \"" + std::to_string(i) + "\"";
    return out + "]";
}

TEST(GatheredArgs, MethodMissingReceivesTheNameAndEveryArgument) {
    VALUE klass = kx_define_class("GatheredMissing", kx_cObject);
    kx_define_method(klass, "method_missing", KX_METHOD_FUNC(collecting_missing), -1);
    VALUE obj = kx_class_new_instance(0, nullptr, klass);
    for (int n : {0, 1, 7, 8, 9, 20}) {
        SCOPED_TRACE(n);
        VALUE args = kx_ary_new();  // on the stack: the collector keeps its Strings
        for (int i = 0; i < n; ++i) kx_ary_push(args, kxt::str(std::to_string(i)));
        VALUE answer = kx_funcall2(obj, kx_intern("absent"), n, KARRAY_PTR(args));
        KB_GC_GUARD(args);
        EXPECT_EQ(kxt::text(answer), expected_missing(n));
    }
}

TEST(GatheredArgs, StructNewTakesEveryMemberInOrder) {
    VALUE klass = kx_struct_define(nullptr, "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", nullptr);
    VALUE s = kx_struct_new(klass, kxt::str("0"), kxt::str("1"), kxt::str("2"), kxt::str("3"), kxt::str("4"),
                            kxt::str("5"), kxt::str("6"), kxt::str("7"), kxt::str("8"), kxt::str("9"));
    kx_gc_start();
    EXPECT_EQ(kxt::inspect(kxt::call(s, "to_a")), "[\"0\", \"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", \"8\", \"9\"]");
}

}  // namespace
