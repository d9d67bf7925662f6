// Comparable over a native <=>: the operators, between?, and what happens
// when <=> answers nil or raises.
#include <functional>
#include <string>

#include "collection_test.h"

namespace {

using namespace coll;

// <=> compares "@v" with another Version's, answers nil for anything else,
// and raises for the Symbol :boom.
VALUE version_cmp(VALUE self, VALUE other) {
    if (other == kxt::sym("boom")) kx_raise(kx_eRuntimeError, "boom");
    if (!KTEST(kx_obj_is_kind_of(other, kxt::cls("Version")))) return Qnil;
    return call(kx_iv_get(self, "@v"), "<=>", {kx_iv_get(other, "@v")});
}

VALUE version(long v) {
    VALUE obj = kx_class_new_instance(0, nullptr, kxt::cls("Version"));
    kx_iv_set(obj, "@v", I(v));
    return obj;
}

class ComparableTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        VALUE c = kx_define_class("Version", kx_cObject);
        kx_include_module(c, kx_mComparable);
        kx_define_method(c, "<=>", KX_METHOD_FUNC(version_cmp), 1);
    }
};

TEST_F(ComparableTest, OperatorsFollowTheComparison) {
    struct Case {
        long a;
        const char *op;
        long b;
        bool expect;
    } cases[] = {
        {1, "<", 2, true},   {2, "<", 2, false}, {2, "<=", 2, true}, {3, "<=", 2, false},
        {3, ">", 2, true},   {2, ">", 2, false}, {2, ">=", 2, true}, {1, ">=", 2, false},
        {2, "==", 2, true},  {1, "==", 2, false},
    };
    for (auto &c : cases)
        EXPECT_EQ(call(version(c.a), c.op, {version(c.b)}), c.expect ? Qtrue : Qfalse) << c.a << c.op << c.b;
    EXPECT_EQ(call(version(2), "between?", {version(1), version(3)}), Qtrue);
    EXPECT_EQ(call(version(4), "between?", {version(1), version(3)}), Qfalse);
    EXPECT_EQ(call(version(1), "between?", {version(1), version(1)}), Qtrue);
}

TEST_F(ComparableTest, EqualityNeverRaises) {
    VALUE v = version(1);
    EXPECT_EQ(call(v, "==", {v}), Qtrue);
    EXPECT_EQ(call(v, "==", {I(1)}), Qfalse);
    EXPECT_EQ(call(v, "==", {kxt::sym("boom")}), Qfalse);
}

TEST_F(ComparableTest, IncomparableValuesRaise) {
    struct Case {
        const char *op;
        VALUE other;
        const char *klass, *message;
    } cases[] = {
        {"<", I(1), "ArgumentError", "comparison of Version with 1 failed"},
        {">=", Qnil, "ArgumentError", "comparison of Version with nil failed"},
        {"<=", Qtrue, "ArgumentError", "comparison of Version with true failed"},
        {">", kxt::str("x"), "ArgumentError", "comparison of Version with String failed"},
        {"<", kxt::sym("boom"), "RuntimeError", "boom"},
    };
    for (auto &c : cases) EXPECT_RAISES(call(version(1), c.op, {c.other}), c.klass, c.message) << c.op;
    EXPECT_RAISES(call(version(1), "between?", {I(0), I(2)}), "ArgumentError", "comparison of Version with 0 failed");
}

}  // namespace
