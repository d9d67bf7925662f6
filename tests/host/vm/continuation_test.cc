// Continuations: callcc and escapes through k.call while the callcc runs;
// the refusal to re-enter one whose callcc has returned.
#include "kx_test.h"

namespace {

using kxt::eval;
using kxt::inspect;

TEST(Continuation, OnlyWithTheFeature) {
    auto r = kxt::run_kestrin({"-e", "p respond_to?(:callcc, true), Object.const_defined?(:Continuation); "
                                     "require 'continuation'; p respond_to?(:callcc, true), callcc { |k| k.class }"});
    EXPECT_EQ(r.out, "false\nfalse\ntrue\nContinuation\n") << r.err;
}

TEST(Continuation, CallEscapesFromTheRunningCallcc) {
    kx_require("continuation");
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        {"callcc { |k| 5 }", "5"},
        {"callcc { |k| k.call(7); :not_reached }", "7"},
        {"callcc { |k| k.call }", "nil"},
        {"callcc { |k| k.call(1, 2) }", "[1, 2]"},
        {"callcc { |k| k[3] }", "3"},
        // Out of blocks and methods in between, their ensure clauses run on the way.
        {"def find(k, items); items.each { |i| k.call(i) if i > 2 }; :none; end; callcc { |k| find(k, [1, 3, 5]) }",
         "3"},
        {"log = []; v = callcc { |k| begin; [1].each { k.call(:out) }; ensure; log << :ensure; end }; [v, log]",
         "[:out, [:ensure]]"},
        // An inner continuation's escape stops at its own callcc; an outer one passes the inner.
        {"callcc { |outer| [callcc { |inner| inner.call(1) }, 2] }", "[1, 2]"},
        {"callcc { |outer| callcc { |inner| outer.call(:outer) }; :not_reached }", ":outer"},
        // rescue does not catch the escape, and catch passes it on.
        {"callcc { |k| begin; k.call(:through); rescue Exception; :rescued; end }", ":through"},
        {"callcc { |k| catch(:t) { k.call(:past_catch) }; :not_reached }", ":past_catch"},
        {"callcc { |k| Fiber.new { }.resume; k.call(9) }", "9"},
    };
    for (auto &c : cases) EXPECT_EQ(inspect(eval(c.code)), c.expected) << c.code;
}

TEST(Continuation, ReentryAndCallsFromElsewhereAreRefused) {
    kx_require("continuation");
    struct Case {
        const char *code;
        const char *klass;
        const char *message;
    } cases[] = {
        {"k = callcc { |c| c }; k.call(1)", "RuntimeError",
         "continuation called after its callcc returned; re-entry is not supported"},
        {"k = nil; callcc { |c| k = c; raise 'left' } rescue nil; k.call", "RuntimeError",
         "continuation called after its callcc returned; re-entry is not supported"},
        {"callcc { |k| Fiber.new { k.call(1) }.resume }", "RuntimeError", "continuation called across fiber"},
        {"callcc { |k| Thread.new { k.call(1) }.join }", "RuntimeError", "continuation called across threads"},
        {"Continuation.new", "TypeError", "allocator undefined for Continuation"},
    };
    for (auto &c : cases) EXPECT_RAISES(eval(c.code), c.klass, c.message) << c.code;
}

}  // namespace
