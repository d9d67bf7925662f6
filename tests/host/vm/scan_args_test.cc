// kx_scan_args: how each format assigns the given arguments, the options
// hash and the block, and the arity errors.
#include <string>
#include <vector>

#include "kx_test.h"

namespace {

// Runs the format over the arguments; the inspect texts of the assigned
// variables joined by spaces, then "=N" with the returned count.
std::string scan(const char *fmt, const std::vector<VALUE> &args) {
    VALUE v[8] = {Qundef, Qundef, Qundef, Qundef, Qundef, Qundef, Qundef, Qundef};
    int n = kx_scan_args((int)args.size(), args.data(), fmt, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                         &v[7]);
    std::string out;
    for (VALUE x : v) {
        if (x == Qundef) break;
        out += kxt::inspect(x) + " ";
    }
    return out + "=" + std::to_string(n);
}

// The case tables keep their arguments in native memory, out of the
// collector's sight: the options hash is kept alive for good.
VALUE options() {
    VALUE h = kx_hash_new();
    kx_gc_register_mark_object(h);
    kx_hash_aset(h, kxt::sym("k"), INT2FIX(9));
    return h;
}

TEST(ScanArgs, AssignsByFormat) {
    const VALUE a = INT2FIX(1), b = INT2FIX(2), c = INT2FIX(3), d = INT2FIX(4), h = options();
    struct Case {
        const char *fmt;
        std::vector<VALUE> args;
        const char *assigned;
    };
    const Case cases[] = {
        {"01", {}, "nil =0"},
        {"01", {a}, "1 =1"},
        {"11", {a}, "1 nil =1"},
        {"11", {a, b}, "1 2 =2"},
        {"12", {a, b}, "1 2 nil =2"},
        {"13", {a, b, c, d}, "1 2 3 4 =4"},
        {"21", {a, b}, "1 2 nil =2"},
        {"22", {a, b, c}, "1 2 3 nil =3"},
        {"24", {a, b, c}, "1 2 3 nil nil nil =3"},
        {"25", {a, b}, "1 2 nil nil nil nil nil =2"},
        {"02", {a}, "1 nil =1"},
        {"*", {}, "[] =0"},
        {"*", {a, b}, "[1, 2] =2"},
        {"1*", {a}, "1 [] =1"},
        {"1*", {a, b, c}, "1 [2, 3] =3"},
        {"11*", {a, b, c}, "1 2 [3] =3"},
        {"1*1", {a, b, c, d}, "1 [2, 3] 4 =4"},
        {"1*1", {a, b}, "1 [] 2 =2"},
        {"101", {a, b}, "1 2 =2"},
        {"111", {a, b}, "1 nil 2 =2"},
        {"111", {a, b, c}, "1 2 3 =3"},
        // The options hash: only a trailing Hash beyond the mandatory ones.
        {"03:", {a, h}, "1 nil nil {:k=>9} =2"},
        {"03:", {a, b}, "1 2 nil nil =2"},
        {"1:", {a}, "1 nil =1"},
        {"1:", {a, h}, "1 {:k=>9} =2"},
        {"1:", {h}, "{:k=>9} nil =1"},
        {"11:", {h, h}, "{:k=>9} nil {:k=>9} =2"},
        {"31:", {a, b, c, h}, "1 2 3 nil {:k=>9} =4"},
        {"01", {h}, "{:k=>9} =1"},
        {"&", {}, "nil =0"},
        {"01&", {a}, "1 nil =1"},
    };
    for (const Case &t : cases) EXPECT_EQ(scan(t.fmt, t.args), t.assigned) << t.fmt;
}

TEST(ScanArgs, WrongCountRaisesArityError) {
    const VALUE a = INT2FIX(1), h = options();
    struct Case {
        const char *fmt;
        std::vector<VALUE> args;
        const char *message;
    };
    const Case cases[] = {
        {"01", {a, a}, "wrong number of arguments (2 for 0..1)"},
        {"11", {}, "wrong number of arguments (0 for 1..2)"},
        {"21", {a}, "wrong number of arguments (1 for 2..3)"},
        {"2", {a, a, a}, "wrong number of arguments (3 for 2)"},
        {"1*", {}, "wrong number of arguments (0 for 1+)"},
        {"1*1", {a}, "wrong number of arguments (1 for 2+)"},
        {"1:", {a, a}, "wrong number of arguments (2 for 1)"},
        {"1:", {a, a, h}, "wrong number of arguments (3 for 1)"},
        {"02", {a, a, h}, "wrong number of arguments (3 for 0..2)"},
    };
    for (const Case &t : cases)
        EXPECT_RAISES(scan(t.fmt, t.args), "ArgumentError", t.message) << t.fmt;
}

// Answers [the optional argument, whether the block came as a Proc, the
// Proc called with 41 (nil without a block)].
VALUE takes_block(int argc, const VALUE *argv, VALUE) {
    VALUE opt, blk;
    kx_scan_args(argc, argv, "01&", &opt, &blk);
    VALUE called = NIL_P(blk) ? Qnil : kx_proc_call(blk, kx_ary_new3(1, INT2FIX(41)));
    return kx_ary_new3(3, opt, kx_obj_is_proc(blk), called);
}

TEST(ScanArgs, BlockBecomesProc) {
    VALUE klass = kx_class_new(kx_cObject);
    kx_define_method(klass, "takes_block", KX_METHOD_FUNC(takes_block), -1);
    VALUE obj = kx_class_new_instance(0, nullptr, klass);
    VALUE res = kxt::call_with_block(obj, "takes_block", {INT2FIX(5)}, [](std::vector<VALUE> args) {
        return kx_funcall(args.at(0), kx_intern("+"), 1, INT2FIX(1));
    });
    EXPECT_EQ(kxt::inspect(res), "[5, true, 42]");
    EXPECT_EQ(kxt::inspect(kxt::call(obj, "takes_block")), "[nil, false, nil]");
}

}  // namespace
