// ObjectSpace.reachable_objects_from and ObjectSpace::InternalObjectWrapper.
#include <algorithm>
#include <cstdio>

#include "heapscope_test_support.h"

namespace heapscope_test {
namespace {

// Asks which objects a given object refers to, and checks the wrappers that stand in for internal
// ones. The tests build small graphs from arrays, hashes, nodes and Probe records, whose mark
// function decides what is reported. In the lists, index 0 is the class and the fields follow, so
// the tests pick out wrappers by position. The wrapper tests then check its methods, its marking
// and its refusals.
VALUE reachable(VALUE obj) { return os("reachable_objects_from", {obj}); }

TEST(ReachableObjectsFrom, ImmediatesGiveNil) {
    for (VALUE v : {INT2FIX(7), Qnil, Qtrue, kxt::sym("x")}) EXPECT_EQ(reachable(v), Qnil) << kxt::inspect(v);
}

// Each object is reported once, in the order its marking reaches it: the
// class first, then the fields.
TEST(ReachableObjectsFrom, ListsDirectReferencesOnce) {
    VALUE s = kxt::str("shared");
    VALUE t = kxt::str("other");
    VALUE ary = kx_ary_new();
    // The second s and the Fixnum must both drop out: the first is a duplicate, the other is no
    // heap object.
    for (VALUE v : {s, t, s, INT2FIX(1)}) kx_ary_push(ary, v);
    VALUE key = kx_obj_alloc(kx_cObject);
    VALUE hash = kx_hash_new();
    kx_hash_aset(hash, key, t);
    VALUE probe = new_probe(kx_cObject, s, ary, 0);
    const struct {
        const char *what;
        VALUE obj;
        std::vector<VALUE> expected;
    } cases[] = {
        {"Array holding a String twice", ary, {kx_cArray, s, t}},
        {"Hash", hash, {kx_cHash, key, t}},
        {"data object: what its mark function marks", probe, {kx_cObject, s, ary}},
    };
    for (const auto &c : cases) {
        VALUE got = reachable(c.obj);
        // Compares the VALUEs themselves, so both identity and order count, not mere equality of
        // contents.
        EXPECT_EQ(std::vector<VALUE>(KARRAY_PTR(got), KARRAY_PTR(got) + KARRAY_LEN(got)), c.expected) << c.what;
    }
    KB_GC_GUARD(s);
    KB_GC_GUARD(t);
    KB_GC_GUARD(ary);
    KB_GC_GUARD(key);
    KB_GC_GUARD(hash);
    KB_GC_GUARD(probe);
}

// Internal objects come back wrapped; a wrapper given back is followed.
TEST(ReachableObjectsFrom, WrapsInternalObjects) {
    VALUE inner = kxt::str("held by the node");
    // The node's one reference is inner, which makes the list asked for through the wrapper at the
    // end predictable.
    VALUE n = node(57);
    KNODE(n)->u1 = inner;
    VALUE hidden = kx_str_tmp_new(4);
    VALUE probe = new_probe(kx_cObject, n, hidden, 0);
    VALUE got = reachable(probe);
    // Stops the test here if the list is shorter, as the entries at 1 and 2 are read next.
    ASSERT_EQ(KARRAY_LEN(got), 3);
    VALUE wrapper_class = cls("ObjectSpace::InternalObjectWrapper");
    const struct {
        VALUE wrapper;
        VALUE wrapped;
        const char *type;
    } cases[] = {{KARRAY_PTR(got)[1], n, "T_NODE"}, {KARRAY_PTR(got)[2], hidden, "T_STRING"}};
    for (const auto &c : cases) {
        EXPECT_EQ(kx_obj_class(c.wrapper), wrapper_class) << c.type;
        EXPECT_EQ(kxt::call(c.wrapper, "type"), kxt::sym(c.type));
        char address[32];  // glibc prints %p as 0x followed by lower-case hex
        std::snprintf(address, sizeof address, "%p", reinterpret_cast<void *>(c.wrapped));
        EXPECT_EQ(kxt::inspect(c.wrapper), std::string("#<InternalObject:") + address + " " + c.type + ">");
        EXPECT_EQ(kxt::call(c.wrapper, "internal_object_id"), kx_obj_id(c.wrapped));
        // The size is that of the wrapped object, so the hidden String's buffer shows up through
        // its wrapper.
        EXPECT_EQ(memsize(c.wrapper), memsize(c.wrapped)) << "a wrapper's size is its object's";
    }

    VALUE through = reachable(KARRAY_PTR(got)[1]);
    ASSERT_EQ(KARRAY_LEN(through), 1);
    EXPECT_EQ(KARRAY_PTR(through)[0], inner) << "the wrapped node's reference, not the wrapper's";
    KB_GC_GUARD(inner);
    KB_GC_GUARD(hidden);
    KB_GC_GUARD(probe);
    KB_GC_GUARD(got);
}

// A wrapper's mark function reports its object, so the collector keeps
// the object while the wrapper lives.
TEST(InternalObjectWrapper, MarksItsObject) {
    VALUE n = node(3);
    VALUE probe = new_probe(kx_cObject, n, Qnil, 0);
    VALUE wrapper = KARRAY_PTR(reachable(probe))[1];
    std::vector<VALUE> marked;
    // Goes to the C function directly, because the Ruby method would step through the wrapper and
    // list what the node refers to, not the node. The lambda captures nothing, so it converts to a
    // plain function pointer and gets the vector through data.
    kx_heapscope_reachable_objects_from(
        wrapper, [](VALUE ref, void *data) { static_cast<std::vector<VALUE> *>(data)->push_back(ref); }, &marked);
    EXPECT_NE(std::find(marked.begin(), marked.end(), n), marked.end());
    KB_GC_GUARD(probe);
    KB_GC_GUARD(wrapper);
}

// A wrapper made with `new` wraps nothing: its methods refuse it.
TEST(InternalObjectWrapper, MethodsRefuseOtherReceivers) {
    // The wrapper holds no object, so each method must raise a TypeError before it reads one.
    VALUE fake = kxt::call(cls("ObjectSpace::InternalObjectWrapper"), "new");
    for (const char *method : {"type", "inspect", "internal_object_id"}) {
        VALUE err = kxt::capture([&] { kxt::call(fake, method); });
        EXPECT_EQ(kx_obj_class(err), kx_eTypeError) << method;
    }
    KB_GC_GUARD(fake);
}

TEST(InternalObjectWrapper, UnknownTypeCodeIsABug) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The flags are overwritten only after the wrapper is made, since building it needs a node
    // that is still recognised as internal. Asking for the type then meets code 22.
    EXPECT_DEATH(
        {
            VALUE odd = node(0);
            VALUE probe = keep(new_probe(kx_cObject, odd, Qnil, 0));
            VALUE wrapper = KARRAY_PTR(reachable(probe))[1];
            KBASIC(odd)->flags = 22;
            kxt::call(wrapper, "type");
        },
        "type2sym: unknown type \\(22\\)");
}

}  // namespace
}  // namespace heapscope_test
