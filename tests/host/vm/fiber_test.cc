// Fibers: values passed by resume and yield, exceptions carried to the
// resumer, the errors of misuse, the fiber feature's extra operations,
// and the collector's view of fiber stacks (live ones scanned, abandoned
// ones unwound and unmapped).
#include <fstream>
#include <string>

#include "kx_test.h"

namespace {

using kxt::call;
using kxt::eval;
using kxt::inspect;

VALUE fiber_class() { return kxt::cls("Fiber"); }

TEST(Fiber, ResumeAndYieldPassValues) {
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        // The first resume's arguments are the block's; later ones are what Fiber.yield returns.
        {"f = Fiber.new { |a, b| c = Fiber.yield(a + b); c * 2 }; [f.resume(1, 2), f.resume(5)]", "[3, 10]"},
        {"f = Fiber.new { Fiber.yield; Fiber.yield 1; Fiber.yield 1, 2; Fiber.yield [3] }; "
         "[f.resume, f.resume, f.resume, f.resume]",
         "[nil, 1, [1, 2], [3]]"},
        {"f = Fiber.new { [Fiber.yield, Fiber.yield, Fiber.yield] }; "
         "f.resume; f.resume; f.resume(:a, :b); f.resume(7)",
         "[nil, [:a, :b], 7]"},
        {"f = Fiber.new { :last }; [f.alive?, f.resume, f.alive?]", "[true, :last, false]"},
        {"f = Fiber.new { [1, 2] }; f.resume", "[1, 2]"},
        // A fiber that resumes another: the inner one yields to it, not to the root.
        {"log = []; inner = Fiber.new { log << :i1; Fiber.yield; log << :i2 }; "
         "outer = Fiber.new { log << :o1; inner.resume; log << :o2; Fiber.yield; inner.resume; log << :o3 }; "
         "outer.resume; log << :main; outer.resume; log",
         "[:o1, :i1, :o2, :main, :i2, :o3]"},
        // A generator: each resume runs the loop to its next yield.
        {"fib = Fiber.new { a = 0; b = 1; loop { Fiber.yield a; c = a + b; a = b; b = c } }; (1..10).map { fib.resume }",
         "[0, 1, 1, 2, 3, 5, 8, 13, 21, 34]"},
        // Methods called inside the fiber see their own frames and blocks.
        {"def twice; yield; yield; end; f = Fiber.new { n = 0; twice { n += 1; Fiber.yield n }; :end }; "
         "[f.resume, f.resume, f.resume]",
         "[1, 2, :end]"},
        // Deep recursion runs on the fiber's own stack.
        {"def depth(n); n == 0 ? 0 : 1 + depth(n - 1); end; Fiber.new { depth(300) }.resume", "300"},
        // next in the fiber's block ends the block.
        {"Fiber.new { next 5; 6 }.resume", "5"},
        // throw and catch inside one fiber.
        {"f = Fiber.new { catch(:t) { Fiber.yield 1; throw :t, 2 } }; [f.resume, f.resume]", "[1, 2]"},
        // Fibers of another thread run in that thread.
        {"Thread.new { f = Fiber.new { Fiber.yield 1; 2 }; [f.resume, f.resume] }.value", "[1, 2]"},
    };
    for (auto &c : cases) EXPECT_EQ(inspect(eval(c.code)), c.expected) << c.code;
}

TEST(Fiber, ExceptionsReachTheResumer) {
    struct Case {
        const char *code;
        const char *klass;
        const char *message;
    } cases[] = {
        {"Fiber.new { raise ArgumentError, 'in the fiber' }.resume", "ArgumentError", "in the fiber"},
        {"f = Fiber.new { Fiber.yield; raise IndexError, 'second run' }; f.resume; f.resume", "IndexError",
         "second run"},
        {"Fiber.new { Fiber.new { raise 'two deep' }.resume }.resume", "RuntimeError", "two deep"},
        {"Fiber.new { throw :nowhere }.resume", "ArgumentError", "uncaught throw :nowhere"},
        {"catch(:outside) { Fiber.new { throw :outside }.resume }", "ArgumentError", "uncaught throw :outside"},
        // The call that made the block has returned: there is nothing to break out of.
        {"Fiber.new { break 8 }.resume", "LocalJumpError", "break from proc-closure"},
    };
    for (auto &c : cases) EXPECT_RAISES(eval(c.code), c.klass, c.message) << c.code;

    // Ensure clauses run in the fiber before the exception leaves it; the fiber is then dead.
    EXPECT_EQ(inspect(eval("log = []; f = Fiber.new { begin; raise 'x'; ensure; log << :ensure; end }; "
                           "begin; f.resume; rescue => e; log << e.message; end; log << f.alive?")),
              "[:ensure, \"x\", false]");
}

TEST(Fiber, MisuseRaisesFiberError) {
    struct Case {
        const char *code;
        const char *klass;
        const char *message;
    } cases[] = {
        {"f = Fiber.new { }; f.resume; f.resume", "FiberError", "dead fiber called"},
        {"f = Fiber.new { raise 'x' }; (f.resume rescue nil); f.resume", "FiberError", "dead fiber called"},
        {"f = Fiber.new { f.resume }; f.resume", "FiberError", "double resume"},
        {"outer = Fiber.new { Fiber.new { outer.resume }.resume }; outer.resume", "FiberError", "double resume"},
        {"Fiber.yield", "FiberError", "can't yield from root fiber"},
        {"f = Thread.new { Fiber.new { } }.value; f.resume", "FiberError", "fiber called across threads"},
        {"Fiber.new", "ArgumentError", "tried to create Proc object without a block"},
        {"Fiber.allocate", "TypeError", "allocator undefined for Fiber"},
    };
    for (auto &c : cases) EXPECT_RAISES(eval(c.code), c.klass, c.message) << c.code;
}

TEST(Fiber, FeatureAddsCurrentAndTransfer) {
    auto r = kxt::run_kestrin(
        {"-e", "p [Fiber.respond_to?(:current), Fiber.new { }.respond_to?(:transfer)]; require 'fiber'; "
               "p [Fiber.respond_to?(:current), Fiber.new { }.respond_to?(:transfer)]"});
    EXPECT_EQ(r.out, "[false, false]\n[true, true]\n") << r.err;

    kx_require("fiber");
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        {"f = Fiber.new { Fiber.current }; f.resume.equal?(f)", "true"},
        {"Fiber.current.equal?(Fiber.current) && Fiber.current.alive?", "true"},
        // A transferred fiber that yields or ends returns control to the root.
        {"a = Fiber.new { |v| Fiber.yield(v * 2); :a_end }; b = Fiber.new { a.transfer(21); :not_reached }; b.transfer",
         "42"},
        {"log = []; a = Fiber.new { log << :a; :a_done }; b = Fiber.new { log << :b; a.transfer; log << :never }; "
         "[b.transfer, log]",
         "[:a_done, [:b, :a]]"},
        {"root = Fiber.current; f = Fiber.new { root.transfer(:back) }; f.transfer", ":back"},
        {"Fiber.current.transfer(1, 2)", "[1, 2]"},
    };
    for (auto &c : cases) EXPECT_EQ(inspect(eval(c.code)), c.expected) << c.code;

    EXPECT_RAISES(eval("Fiber.current.resume"), "FiberError", "double resume");
    EXPECT_RAISES(eval("f = Fiber.new { }; f.transfer; f.transfer"), "FiberError", "dead fiber called");
    EXPECT_RAISES(eval("Thread.new { Fiber.current }.value.transfer"), "FiberError", "fiber called across threads");
    EXPECT_RAISES(eval("f = Fiber.new { Fiber.current.transfer; 1 }; f.transfer; f.resume"), "FiberError",
                  "cannot resume transferred Fiber");
}

// A native block run as a fiber's body: the String it makes lives only in
// this frame's locals (stack words or saved registers) while the fiber is
// suspended and the root collects.
VALUE hold_string_across_yield(VALUE, VALUE, int, const VALUE *, VALUE) {
    VALUE s = kx_str_new_cstr("only on the fiber's stack");
    kx_funcall(fiber_class(), kx_intern("yield"), 0);
    VALUE copy = kx_str_dup(s);
    KB_GC_GUARD(s);
    return copy;
}

// Churns the heap so that any slot freed by mistake is reused.
VALUE churn_heap(VALUE, VALUE, int, const VALUE *, VALUE) {
    for (int i = 0; i < 3; ++i) {
        kx_gc();
        for (int j = 0; j < 20000; ++j) kx_str_new_cstr("filler filler filler");
    }
    return Qnil;
}

TEST(Fiber, CollectorScansSuspendedAndWaitingStacks) {
    VALUE f = kx_block_call(fiber_class(), kx_intern("new"), 0, nullptr, hold_string_across_yield, Qnil);
    call(f, "resume");
    churn_heap(Qnil, Qnil, 0, nullptr, Qnil);
    EXPECT_EQ(kxt::text(call(f, "resume")), "only on the fiber's stack");

    // The root's own frames stay scanned while a fiber runs and collects.
    VALUE mine = kx_str_new_cstr("on the root's stack");
    VALUE g = kx_block_call(fiber_class(), kx_intern("new"), 0, nullptr, churn_heap, Qnil);
    call(g, "resume");
    EXPECT_EQ(kxt::text(mine), "on the root's stack");
    KB_GC_GUARD(f);
    KB_GC_GUARD(mine);
}

// A fiber body that keeps a String in its locals while it sleeps with the
// interpreter lock released, until woken.
VALUE hold_string_while_sleeping(VALUE, VALUE, int, const VALUE *, VALUE) {
    VALUE s = kx_str_new_cstr("on a fiber of another thread");
    kx_funcall(kx_cObject, kx_intern("sleep"), 0);
    VALUE copy = kx_str_dup(s);
    KB_GC_GUARD(s);
    return copy;
}

// A thread body: its own String stays on its stack while the fiber runs.
VALUE run_sleeping_fiber(VALUE, VALUE, int, const VALUE *, VALUE) {
    VALUE own = kx_str_new_cstr("on that thread's own stack");
    VALUE f = kx_block_call(fiber_class(), kx_intern("new"), 0, nullptr, hold_string_while_sleeping, Qnil);
    VALUE from_fiber = call(f, "resume");
    VALUE pair = kx_ary_new3(2, kx_str_dup(own), from_fiber);
    KB_GC_GUARD(own);
    return pair;
}

TEST(Fiber, CollectorScansFibersOfThreadsThatWait) {
    VALUE t = kx_block_call(kx_cThread, kx_intern("new"), 0, nullptr, run_sleeping_fiber, Qnil);
    while (kxt::to_s(call(t, "status")) != "sleep") kx_thread_schedule();  // asleep inside its fiber
    churn_heap(Qnil, Qnil, 0, nullptr, Qnil);
    call(t, "wakeup");
    EXPECT_EQ(inspect(call(t, "value")), "[\"on that thread's own stack\", \"on a fiber of another thread\"]");
}

size_t mapping_count() {
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);) ++n;
    return n;
}

TEST(Fiber, AbandonedFibersAreUnwoundAndUnmapped) {
    eval("$unwound = 0; $abandon = proc { |n| n.times { Fiber.new { begin; Fiber.yield; ensure; $unwound += 1; "
         "end }.resume } }");
    eval("$abandon.call(5); GC.start; Fiber.new { }.resume");  // settles the heap and the mappings
    eval("$unwound = 0");
    size_t before = mapping_count();
    eval("GC.disable; $abandon.call(200)");
    EXPECT_GE(mapping_count(), before + 150) << "each suspended fiber has a stack of its own";
    eval("GC.enable; GC.start; Fiber.new { }.resume");
    // A stale word on a scanned stack may keep a few alive.
    EXPECT_GE(FIX2LONG(eval("$unwound")), 190);
    EXPECT_LE(mapping_count(), before + 20);

    // A fiber that has ended gives its stack up at once, though its object lives on.
    before = mapping_count();
    eval("$ended = (1..100).map { f = Fiber.new { 1 }; f.resume; f }");
    EXPECT_LE(mapping_count(), before + 10);
}

// The fiber stops inside an ensure clause that runs while an exception
// passes; the root resumes it from inside a handler of its own.  When the
// clause ends, the fiber's exception goes on, not the root's.
TEST(Fiber, HandlersEndInTheFiberThatEnteredThem) {
    VALUE f = eval("Fiber.new { begin; raise 'from the fiber'; ensure; Fiber.yield :in_ensure; end }");
    EXPECT_EQ(call(f, "resume"), kxt::sym("in_ensure"));
    std::string seen;
    try {
        kx_raise(kx_eIndexError, "from the root");
    } catch (...) {
        seen = kxt::raised([&] { call(f, "resume"); });
    }
    EXPECT_EQ(seen, "RuntimeError: from the fiber");
    EXPECT_EQ(call(f, "alive?"), Qfalse);
}

}  // namespace
