// Procs and lambdas of the command-line language: where return and break
// go, argument checks, and exception messages as ordinary Strings.
#include "kx_test.h"

namespace {

// The code's last value is compared through its inspect text, so one string can check several
// results packed into an array.
struct Case {
    const char *name;
    const char *code;
    const char *inspect;
};

// Methods and classes defined by the cases all have names of their own, so a definition left by an
// earlier eval cannot stand in for a later one. Keep it so when adding cases.
void check(const std::vector<Case> &cases) {
    for (const Case &c : cases) EXPECT_EQ(kxt::inspect(kxt::eval(c.code)), c.inspect) << c.name;
}

// A second array element shows where control went. [l.call, 2] gives [1, 2] only if return ended
// just the lambda; had it ended the method, the result would be 1 alone, which is what the proc
// case expects, its trailing 2 never being reached.
TEST(Procs, ReturnEndsTheLambdaOrTheMethod) {
    // A return in a block nested in a lambda goes to the lambda, not merely out of each and not
    // out of the method: in pr_m3 the 7 skips the 8, and the method still goes on to collect 9.
    check({
        {"lambda at top level", "l = lambda { return 8 }; [l.call, :after]", "[8, :after]"},
        {"lambda in a method", "def pr_m1; l = lambda { return 1 }; [l.call, 2]; end; pr_m1", "[1, 2]"},
        {"proc in a method", "def pr_m2; pr = proc { return 1 }; pr.call; 2; end; pr_m2", "1"},
        {"block inside a lambda", "def pr_m3; l = lambda { [1].each { return 7 }; 8 }; [l.call, 9]; end; pr_m3",
         "[7, 9]"},
        {"lambda outliving its method", "def pr_m4; lambda { return 4 }; end; [pr_m4.call, pr_m4.call]", "[4, 4]"},
        {"lambda passed as a block", "def pr_m5; l = lambda { |x| return x * 2 }; [[1, 2].map(&l), 3]; end; pr_m5",
         "[[2, 4], 3]"},
        {"break leaves the lambda", "[lambda { break 3; 4 }.call, :after]", "[3, :after]"},
        {"define_method", "class PrDm1; define_method(:x) { return 5; 6 }; end; [PrDm1.new.x, :after]",
         "[5, :after]"},
        {"define_method, block inside",
         "class PrDm2; define_method(:x) { [1, 2].each { |v| return v * 10 }; 0 }; end; PrDm2.new.x", "10"},
        {"define_method from a proc", "class PrDm3; pr = proc { return 6 }; define_method(:x, &pr); end; PrDm3.new.x",
         "6"},
        {"super inside a lambda",
         "class PrSa; def f; 1; end; end; class PrSb < PrSa; def f; lambda { super() + 1 }.call; end; end; PrSb.new.f",
         "2"},
    });
}

// A block finds its method's run where the run began; a fiber's run that
// ends while a later one is in progress moves that one down the list, and
// the block must still find it (and never take another run at its place).
TEST(Procs, BlocksFindTheirMethodAfterAFibersRunEnds) {
    // The first resume, outside the method, starts pr_in1 and leaves it waiting in Fiber.yield, so
    // its run is older than that of pr_b1. The second resume lets it finish while pr_b1 is in
    // progress, and the return in the block must then still end pr_b1; :fell would show that it
    // did not. In the second case pr_c2 starts a new run after the fiber's has ended, and $~ must
    // still be the match made in pr_b2.
    check({
        {"return from a block", "def pr_in1; Fiber.yield; :inner; end; f = Fiber.new { pr_in1 }; f.resume; "
                                "def pr_b1(f); r = f.resume; [1].each { return [r, :returned] }; :fell; end; pr_b1(f)",
         "[:inner, :returned]"},
        {"another run at the old place, last match shared",
         "def pr_in2; Fiber.yield; :inner; end; f = Fiber.new { pr_in2 }; f.resume; def pr_c2; yield; end; "
         "def pr_b2(f); blk = proc { return [$~[0], :from_b2] }; 'xy' =~ /y/; f.resume; pr_c2 { blk.call }; :fell; end; "
         "pr_b2(f)",
         "[\"y\", :from_b2]"},
    });
}

TEST(Procs, ReturnFromAnOrphanProcIsLocalJumpError) {
    // By the time the proc is called, the method it was written in has returned, so there is no
    // run left for return to end. The error is raised at the call and can be rescued there; :no
    // would mean that the return was silently ignored.
    check({
        {"rescued", "def pr_mk; proc { return 1 }; end; pr = pr_mk; begin; pr.call; :no; rescue LocalJumpError => e; "
                    "[e.class, e.message]; end",
         "[LocalJumpError, \"unexpected return\"]"},
        {"from the block of a method that returned",
         "def pr_keep(&b); b; end; def pr_mk2; pr_keep { return 2 }; end; b = pr_mk2; "
         "begin; b.call; rescue LocalJumpError => e; e.message; end",
         "\"unexpected return\""},
    });
    // Without a rescue the error leaves eval, which the cases above, ending in ordinary values, do
    // not show.
    EXPECT_RAISES(kxt::eval("def pr_mk3; proc { return 1 }; end; pr_mk3.call"), "LocalJumpError", "unexpected return");
}

TEST(Procs, LambdaP) {
    // lambda given an existing proc returns that same object and does not convert it. Likewise
    // define_method gives its method lambda rules without changing the proc it was handed: pr
    // still drops the extra 2 and yields 1.
    check({
        {"kinds", "[lambda {}.lambda?, proc {}.lambda?, Proc.new {}.lambda?]", "[true, false, false]"},
        {"lambda of a proc stays a proc", "pr = proc { 1 }; l = lambda(&pr); [l.lambda?, l.equal?(pr)]",
         "[false, true]"},
        {"define_method leaves its proc alone",
         "pr = proc { |a| a }; class PrDm4; end; PrDm4.send(:define_method, :y, &pr); [pr.lambda?, pr.call(1, 2)]",
         "[false, 1]"},
    });
}

TEST(Procs, LambdasCheckTheirArguments) {
    struct Bad {
        const char *code;
        const char *message;
    };
    // The message reads given for accepted, where 1+ means one or more because of a rest parameter
    // and 1..2 covers an optional one. An array passed to a two-parameter lambda counts as one
    // argument, giving (1 for 2).
    const Bad bad[] = {
        {"lambda { |a| a }.call(1, 2)", "wrong number of arguments (2 for 1)"},
        {"lambda { |a, b| [a, b] }.call([1, 2])", "wrong number of arguments (1 for 2)"},
        {"lambda { |a, *r| a }.call", "wrong number of arguments (0 for 1+)"},
        {"lambda { |a, b = 1| a }.call(1, 2, 3)", "wrong number of arguments (3 for 1..2)"},
        {"lambda { || 1 }.call(1)", "wrong number of arguments (1 for 0)"},
        {"class PrDm5; define_method(:y) { |a| a }; end; PrDm5.new.y", "wrong number of arguments (0 for 1)"},
    };
    for (const Bad &b : bad) EXPECT_RAISES(kxt::eval(b.code), "ArgumentError", b.message) << b.code;
    // The proc rows are the counterpart of the failures above: the array is spread over two
    // parameters, an extra argument is dropped and a missing one becomes nil.
    check({
        {"lambda, exact", "lambda { |a, b| [a, b] }.call(1, 2)", "[1, 2]"},
        {"lambda, rest", "lambda { |a, *r| [a, r] }.call(1, 2, 3)", "[1, [2, 3]]"},
        {"proc spreads an Array", "proc { |a, b| [a, b] }.call([1, 2])", "[1, 2]"},
        {"proc drops extras", "proc { |a| a }.call(1, 2)", "1"},
        {"proc fills with nil", "proc { |a, b| [a, b] }.call(1)", "[1, nil]"},
    });
}

TEST(ExceptionMessages, AreOrdinaryStrings) {
    // An exception raised without a message uses its class name as the message. Calling upcase, +
    // and length on such texts checks that they behave as Strings and do not merely print like
    // them.
    check({
        {"default message", "begin; raise TypeError; rescue => e; [e.message, e.message.class, e.message + \"!\"]; end",
         "[\"TypeError\", String, \"TypeError!\"]"},
        {"to_s and inspect", "e = ArgumentError.new; [e.to_s.upcase, e.inspect.class]", "[\"ARGUMENTERROR\", String]"},
        {"class names", "[TypeError.to_s.class, Object.inspect.length, StandardError.name.class]", "[String, 6, String]"},
    });
}

}  // namespace
