// Allocation fault injection: KESTRIN_COUNT_ALLOC=1 reports how many
// allocations a run makes, and KESTRIN_FAIL_ALLOC=N makes the Nth of them
// raise NoMemoryError, which scripts rescue like any other error.
#include <string>

#include "kx_test.h"

namespace {

// The count a clean run of the program reports.
long allocations_of(const std::string &code) {
    kxt::RunResult r = kxt::run_kestrin({"-e", code}, "", {"KESTRIN_COUNT_ALLOC=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto at = r.err.rfind("allocations: ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no count in: " << r.err;
        return 0;
    }
    return std::stol(r.err.substr(at + 13));
}

kxt::RunResult run_failing_at(const std::string &code, long n) {
    return kxt::run_kestrin({"-e", code}, "", {"KESTRIN_FAIL_ALLOC=" + std::to_string(n)});
}

const std::string rescuing =
    "begin; s = 'ab' * 4000; puts s.size; rescue NoMemoryError => e; puts 'rescued: ' + e.message; end";

// Every allocation the rescuing block makes beyond start-up can be made to
// fail, and each failure reaches the rescue clause; past the last one the
// program runs as if unset.
TEST(AllocFaults, EachAllocationOfABlockFailsIntoItsRescue) {
    long startup = allocations_of("nil");
    long total = allocations_of(rescuing);
    ASSERT_GT(total, startup);
    for (long n = startup + 1; n <= total; ++n) {
        kxt::RunResult r = run_failing_at(rescuing, n);
        EXPECT_EQ(r.out, "rescued: failed to allocate memory\n") << "allocation " << n << ": " << r.err;
        EXPECT_EQ(r.status, 0) << "allocation " << n;
    }
    kxt::RunResult past = run_failing_at(rescuing, total + 1);
    EXPECT_EQ(past.out, "8000\n");
    EXPECT_EQ(past.status, 0);
}

TEST(AllocFaults, UnrescuedFailureEndsTheRunWithItsReport) {
    const std::string code = "s = 'ab' * 4000";
    kxt::RunResult r = run_failing_at(code, allocations_of(code));
    EXPECT_EQ(r.err, "-e:1:in `*': failed to allocate memory (NoMemoryError)\n\tfrom -e:1:in `<main>'\n");
    EXPECT_EQ(r.status, 1);
}

// A failure during start-up, before the error classes exist or before any
// script could rescue it, ends the run with a fatal report and status 1.
TEST(AllocFaults, FailureDuringStartUpIsFatal) {
    long startup = allocations_of("nil");
    for (long n : {1L, startup / 4, startup / 3, startup / 2, startup * 3 / 4}) {
        kxt::RunResult r = run_failing_at("nil", n);
        EXPECT_EQ(r.err, "[FATAL] failed to allocate memory\n") << "allocation " << n;
        EXPECT_EQ(r.status, 1) << "allocation " << n;
    }
}

// Definitions that build native records beside their objects: a failure
// at any of their allocations leaves nothing half-built behind (no leak
// report under the leak checker, no crash), only a NoMemoryError.
TEST(AllocFaults, FailuresWhileDefiningLeaveNothingHalfBuilt) {
    const char *programs[] = {
        "def twice(a) a * 2 end; p twice(2)",           // method entries
        "class C; attr_reader :x; end; module M; end; p C.new.x",  // class records and their tables
        "pr = proc { |v| v + 1 }; p pr.call(1)",        // a Proc's copy of its block
        "p Thread.new { 7 }.value",                     // a thread's record
        "p 'ab'.force_encoding('UTF-7').encoding",      // a dummy encoding's record
    };
    long startup = allocations_of("nil");
    for (const char *code : programs) {
        long total = allocations_of(code);
        for (long n = startup + 1; n <= total; ++n) {
            kxt::RunResult r = run_failing_at(code, n);
            EXPECT_TRUE(r.status == 0 || r.status == 1) << code << " @" << n << ": status " << r.status;
            EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << code << " @" << n << ": " << r.err;
        }
    }
}

}  // namespace
