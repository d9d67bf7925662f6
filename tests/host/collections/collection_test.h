// Helpers for the collection tests that keep every argument where the
// collector's stack scan finds it: values pass in initializer lists (a
// stack array) rather than std::vector (heap), and the helpers are not
// inlined so the arrays stay materialised while the call runs.  Under
// KESTRIN_GC_STRESS a value held only in heap memory would be freed.
#ifndef KESTRIN_TESTS_HOST_COLLECTION_TEST_H
#define KESTRIN_TESTS_HOST_COLLECTION_TEST_H

#include <functional>
#include <initializer_list>
#include <vector>

#include "kx_test.h"

namespace coll {

using Args = std::initializer_list<VALUE>;
using BlockFn = std::function<VALUE(std::vector<VALUE>)>;

inline VALUE I(long n) { return LONG2FIX(n); }

// A new Array of the values.
[[gnu::noinline]] inline VALUE A(Args v) { return kx_ary_new_from_values((long)v.size(), v.begin()); }

// The values a block was given (still held by the caller that yielded).
inline VALUE A(const std::vector<VALUE> &v) { return kx_ary_new_from_values((long)v.size(), v.data()); }

using kxt::call;

// The same with a native block.
[[gnu::noinline]] inline VALUE with_block(VALUE recv, const char *name, Args args, BlockFn fn) {
    return kxt::call_with_block(recv, name, args, std::move(fn));
}

// A table case: what it pins, how to compute it, and the inspect text of
// the result.
struct Case {
    const char *what;
    std::function<VALUE()> run;
    const char *expect;
};

inline void check(std::initializer_list<Case> cases) {
    for (const Case &c : cases) {
        std::string err = kxt::raised([&] { EXPECT_EQ(kxt::inspect(c.run()), c.expect) << c.what; });
        EXPECT_EQ(err, "") << c.what;
    }
}

// An error case: the exception class and message it must raise.
struct ErrorCase {
    const char *what;
    std::function<void()> run;
    const char *klass, *message;
};

inline void check_errors(std::initializer_list<ErrorCase> cases) {
    for (const ErrorCase &c : cases) EXPECT_RAISES(c.run(), c.klass, c.message) << c.what;
}

}  // namespace coll

#endif
