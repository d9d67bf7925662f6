// Struct: classes made by Struct.new and kx_struct_define, their accessors,
// indexing, equality, text forms and errors.
#include <functional>
#include <string>
#include <vector>

#include "collection_test.h"

namespace {

using namespace coll;
using kxt::inspect;
using kxt::str;
using kxt::sym;

// Shares one two-member class among all tests of the suite. Instances are made anew by pt, so a
// case that changes members cannot affect another.
class StructTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        point = call(kxt::cls("Struct"), "new", {sym("x"), sym("y")});
        // Binding the class to a constant gives it the name that the inspect texts and the frozen
        // error expect; without a name it would print as "#<struct x=1, ...>".
        kx_define_global_const("Point", point);
        // The collector is told about the static variable itself, so the class held there counts
        // as in use across collections.
        kx_gc_register_address(&point);
    }
    static VALUE point;
    static VALUE pt(long x, long y) { return call(point, "new", {I(x), I(y)}); }
};
VALUE StructTest::point;

// Rows pair a call with the inspect text of its result, in the same way as the other collection
// tests.
TEST_F(StructTest, Cases) {
    check({
        {"members of class and instance", [] { return A({call(point, "members"), call(pt(1, 2), "members")}); }, "[[:x, :y], [:x, :y]]"},
        {"accessors", [] {
             VALUE p = pt(1, 2);
             call(p, "x=", {I(5)});
             return A({call(p, "x"), call(p, "y")});
         },
         "[5, 2]"},
        {"missing arguments are nil", [] { return call(point, "new", {I(1)}); }, "#<struct Point x=1, y=nil>"},
        {"[] on the class makes an instance", [] { return call(point, "[]", {I(3), I(4)}); }, "#<struct Point x=3, y=4>"},
        {"[] by index, symbol and string", [] {
             // Index -1 counts from the end and so names y. Symbols and strings both select a
             // member by name.
             VALUE p = pt(1, 2);
             return A({call(p, "[]", {I(0)}), call(p, "[]", {I(-1)}), call(p, "[]", {sym("y")}), call(p, "[]", {str("x")})});
         },
         "[1, 2, 2, 1]"},
        {"[]=", [] {
             // The second assignment goes through index -1, which is y, so both ways of naming a
             // slot are written as well as read.
             VALUE p = pt(1, 2);
             call(p, "[]=", {sym("x"), I(7)});
             call(p, "[]=", {I(-1), I(8)});
             return p;
         },
         "#<struct Point x=7, y=8>"},
        {"to_a, values, size", [] { VALUE p = pt(1, 2); return A({call(p, "to_a"), call(p, "values"), call(p, "size")}); },
         "[[1, 2], [1, 2], 2]"},
        {"each and each_pair", [] {
             VALUE log = kx_ary_new();
             with_block(pt(1, 2), "each", {}, [log](std::vector<VALUE> a) { return kx_ary_push(log, a[0]); });
             // Here the block receives two arguments, the member name and its value; packing them
             // into an array gives entries such as [:x, 3].
             with_block(pt(3, 4), "each_pair", {}, [log](std::vector<VALUE> a) { return kx_ary_push(log, A(a)); });
             return log;
         },
         "[1, 2, [:x, 3], [:y, 4]]"},
        {"Enumerable", [] { return A({call(pt(3, 1), "sort"), call(pt(3, 1), "include?", {I(1)}), call(pt(3, 1), "min")}); },
         "[[1, 3], true, 1]"},
        {"equality", [] {
             // The other class has the same member names and values but is a different class,
             // which is enough to make the structs unequal. Within one class, == accepts 1.0 for 1
             // while eql? does not.
             VALUE other = call(kxt::cls("Struct"), "new", {sym("x"), sym("y")});
             return A({call(pt(1, 2), "==", {pt(1, 2)}), call(pt(1, 2), "==", {pt(1, 3)}),
                       call(pt(1, 2), "==", {call(other, "new", {I(1), I(2)})}), call(pt(1, 2), "eql?", {call(point, "new", {kx_float_new(1.0), I(2)})}),
                       call(pt(1, 2), "==", {call(point, "new", {kx_float_new(1.0), I(2)})})});
         },
         "[true, false, false, false, true]"},
        {"equal structs hash equally", [] { return call(call(pt(1, 2), "hash"), "==", {call(pt(1, 2), "hash")}); }, "true"},
        {"dup copies the members", [] {
             // Changing the duplicate must leave the source at x=1, so the slots are copied and
             // not shared.
             VALUE p = pt(1, 2), d = call(p, "dup");
             call(d, "x=", {I(9)});
             return A({p, d});
         },
         "[#<struct Point x=1, y=2>, #<struct Point x=9, y=2>]"},
        {"named classes live under Struct", [] {
             // A leading string names the new class and places it under Struct; the symbols after
             // it are the members.
             VALUE c = call(kxt::cls("Struct"), "new", {str("Pair"), sym("left"), sym("right")});
             return A({kx_class_name(c), call(c, "new", {I(1), I(2)})});
         },
         "[\"Struct::Pair\", #<struct Struct::Pair left=1, right=2>]"},
        {"anonymous inspect", [] { return call(call(call(kxt::cls("Struct"), "new", {sym("a")}), "new", {I(1)}), "to_s"); }, "\"#<struct a=1>\""},
        {"recursive inspect", [] {
             // The struct holds itself in y, so inspect must detect that it is already printing p
             // and write the short form, or it would not end.
             VALUE p = pt(1, 2);
             call(p, "y=", {p});
             return call(p, "inspect");
         },
         "\"#<struct Point x=1, y=#<struct Point:...>>\""},
        {"subclasses keep the members", [] {
             // The subclass declares no members of its own, so new and to_a have to find the list
             // through its parent.
             VALUE sub = kx_class_new(point);
             return call(call(sub, "new", {I(1), I(2)}), "to_a");
         },
         "[1, 2]"},
    });
}

// The bounds for two members are -2 to 1: index 2 is the first too large and -3 the first too
// small. The native call kx_struct_getmember words its error differently from the script-level []
// for the same unknown name.
TEST_F(StructTest, Errors) {
    check_errors({
        {"too many values", [] { call(point, "new", {I(1), I(2), I(3)}); }, "ArgumentError", "struct size differs"},
        {"unknown member name", [] { call(pt(1, 2), "[]", {sym("z")}); }, "NameError", "no member 'z' in struct"},
        {"index too large", [] { call(pt(1, 2), "[]", {I(2)}); }, "IndexError", "offset 2 too large for struct(size:2)"},
        {"index too small", [] { call(pt(1, 2), "[]=", {I(-3), I(0)}); }, "IndexError", "offset -3 too small for struct(size:2)"},
        {"lower-case class name", [] { call(kxt::cls("Struct"), "new", {str("point"), sym("x")}); }, "NameError",
         "identifier point needs to be constant"},
        {"duplicate member", [] { call(kxt::cls("Struct"), "new", {sym("x"), sym("x")}); }, "ArgumentError", "duplicate member: x"},
        {"frozen", [] { call(kx_obj_freeze(pt(1, 2)), "x=", {I(0)}); }, "RuntimeError", "can't modify frozen Point"},
        {"getmember of a non-member", [] { kx_struct_getmember(pt(1, 2), kx_intern("z")); }, "NameError", "`z' is not a struct member"},
    });
}

TEST_F(StructTest, NativeInterface) {
    // A null pointer ends the list of member names, whose length is otherwise unknown to the
    // callee.
    VALUE klass = kx_struct_define("Account", "owner", "balance", nullptr);
    EXPECT_EQ(kxt::text(kx_class_name(klass)), "Struct::Account");
    // The values carry no terminator; the member count of the class says how many are read, so one
    // must be passed for each member.
    VALUE s = kx_struct_new(klass, str("ann"), I(10));
    EXPECT_EQ(inspect(s), "#<struct Struct::Account owner=\"ann\", balance=10>");
    EXPECT_EQ(KX_TYPE(s), T_STRUCT);
    EXPECT_EQ(KSTRUCT(s)->len, 2);
    // Zero embedded length goes with reading the slots through ptr, as done below.
    EXPECT_EQ(KX_STRUCT_EMBED_LEN(s), 0);
    EXPECT_EQ(kx_struct_getmember(s, kx_intern("balance")), I(10));
    EXPECT_EQ(kx_struct_aref(s, I(1)), I(10));
    kx_struct_aset(s, sym("balance"), I(11));
    // Reads the slot directly to show that the assignment by name reached the second place in
    // member order.
    EXPECT_EQ(KSTRUCT(s)->ptr[1], I(11));
    EXPECT_EQ(inspect(kx_struct_members(s)), "[:owner, :balance]");
    // A null class name makes an anonymous class, so the text shows just the member.
    EXPECT_EQ(inspect(kx_struct_new(kx_struct_define(nullptr, "a", nullptr), I(1))), "#<struct a=1>");

    // Members survive collections: the record's slots are marked.
    VALUE made = kx_ary_new();
    // Each string is reachable just through its struct, and the structs through the array, so the
    // strings survive if the collector follows both links.
    for (int i = 0; i < 200; i++) kx_ary_push(made, kx_struct_new(klass, kx_str_new_cstr("x"), I(i)));
    kx_gc();
    // Reading the last record's text after the collection would go wrong if its string had been
    // freed or reused.
    EXPECT_EQ(kxt::text(KSTRUCT(kx_ary_entry(made, 199))->ptr[0]), "x");
}

}  // namespace
