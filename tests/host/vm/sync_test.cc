// Mutex, ConditionVariable, Queue and SizedQueue between script threads,
// the Thread additions around them, and the report of a deadlock.
#include <string>

#include "kx_test.h"
#include "script_cases.h"

namespace {

using kxt::check_scripts;
using kxt::run_kestrin_timed;

// A consumer sums what a producer hands over; the sum is the oracle.
constexpr const char *kProducerConsumer =
    "q = Queue.new; "
    "c = Thread.new { s = 0; while (v = q.pop) != :done; s += v; end; s }; "
    "pr = Thread.new { 1.upto(2000) { |i| q << i; Thread.pass if i % 7 == 0 }; q << :done }; "
    "pr.join; c.value";

// Four threads read, yield, and write back a shared counter inside the
// lock: any lost update shows in the total.
constexpr const char *kContention =
    "m = Mutex.new; n = 0; "
    "ts = (1..4).map { Thread.new { 500.times { m.synchronize { x = n; Thread.pass; n = x + 1 } } } }; "
    "ts.each { |t| t.join }; n";

TEST(SyncTest, QueueHandsOverInOrderAndMutexKeepsUpdates) {
    check_scripts({
        {kProducerConsumer, "2001000"},
        {kContention, "2000"},
        {"q = Queue.new([1, 2]); q << 3; [q.size, q.pop, q.shift, q.deq, q.empty?]", "[3, 1, 2, 3, true]"},
        {"q = Queue.new; q.push(1); q.close; [q.closed?, q.pop, q.pop]", "[true, 1, nil]"},
        {"Queue.new.close.push(1)", "ClosedQueueError: queue closed"},
        {"Queue.new.pop(true)", "ThreadError: queue empty"},
        {"q = SizedQueue.new(1); q.push(1); q.push(2, true)", "ThreadError: queue full"},
        {"SizedQueue.new(0)", "ArgumentError: queue size must be positive"},
        {"q = SizedQueue.new(2); r = []; "
         "t = Thread.new { 6.times { |i| q.push i; r << [:in, i] }; q.close }; "
         "o = []; while (v = q.pop); o << v; end; t.join; [o, q.max, r.size]",
         "[[0, 1, 2, 3, 4, 5], 2, 6]"},
        {"[Thread::Queue.equal?(Queue), Thread::Mutex.equal?(Mutex), SizedQueue.superclass, "
         "ClosedQueueError.superclass, require('thread')]",
         "[true, true, Thread::Queue, StopIteration, false]"},
    });
}

TEST(SyncTest, MutexOwnership) {
    check_scripts({
        {"m = Mutex.new; [m.locked?, m.try_lock, m.try_lock, m.owned?, m.locked?]",
         "[false, true, false, true, true]"},
        {"Mutex.new.unlock", "ThreadError: Attempt to unlock a mutex which is not locked"},
        {"m = Mutex.new; t = Thread.new { m.lock; sleep }; Thread.pass until t.status == 'sleep'; "
         "begin; m.unlock; ensure; t.kill; end",
         "ThreadError: Attempt to unlock a mutex which is locked by another thread"},
        // A thread that ends holding a lock lets it go, to a waiter too.
        {"m = Mutex.new; Thread.new { m.lock }.join; [m.locked?, m.try_lock]", "[false, true]"},
        {"m = Mutex.new; t = Thread.new { m.lock; Thread.pass until Thread.main.status == 'sleep' }; "
         "Thread.pass until m.locked?; m.lock; [m.owned?, t.alive?]",
         "[true, false]"},
        {"m = Mutex.new; m.lock; m.lock", "ThreadError: deadlock; recursive locking"},
        {"m = Mutex.new; begin; m.synchronize { raise 'x' }; rescue; end; m.locked?", "false"},
        {"m = Mutex.new; m.synchronize { 42 }", "42"},
        {"m = Mutex.new; m.lock; [m.sleep(0.01), m.owned?]", "[0, true]"},
    });
}

TEST(SyncTest, ConditionVariableSignalsAndBroadcasts) {
    check_scripts({
        // The waiter checks its condition in a loop; the signal comes once it waits.
        {"m = Mutex.new; cv = ConditionVariable.new; ready = false; "
         "w = Thread.new { m.synchronize { cv.wait(m) until ready; :got } }; "
         "Thread.pass until w.status == 'sleep'; m.synchronize { ready = true; cv.signal }; w.value",
         ":got"},
        {"m = Mutex.new; cv = ConditionVariable.new; go = false; n = 0; "
         "ws = (1..3).map { Thread.new { m.synchronize { cv.wait(m) until go; n += 1 } } }; "
         "Thread.pass until ws.all? { |w| w.status == 'sleep' }; "
         "m.synchronize { go = true; cv.broadcast }; ws.each { |w| w.join }; n",
         "3"},
        {"m = Mutex.new; cv = ConditionVariable.new; m.synchronize { cv.wait(m, 0.01); m.owned? }", "true"},
    });
}

TEST(SyncTest, ThreadAdditions) {
    check_scripts({
        {"t = Thread.new { raise ArgumentError, 'boom' }; begin; t.join; rescue => e; [e.class, e.message]; end",
         "[ArgumentError, \"boom\"]"},
        {"t = Thread.new { raise IOError, 'v' }; begin; t.value; rescue IOError => e; e.message; end", "\"v\""},
        {"t = Thread.new { sleep }; Thread.pass until t.status == 'sleep'; r = t.join(0.01); t.kill; t.join; "
         "[r, t.alive?]",
         "[nil, false]"},
        {"t = Thread.new { sleep 10; :late }; Thread.pass until t.status == 'sleep'; t.wakeup; t.value", ":late"},
        {"t = Thread.new { Thread.current.priority = 9; Thread.current.priority }; "
         "[t.value, Thread.current.priority]",
         "[3, 0]"},
        {"t = Thread.new { sleep }; Thread.pass until t.status == 'sleep'; t.raise(TypeError, 'r'); "
         "begin; t.join; rescue TypeError => e; e.message; end",
         "\"r\""},
        {"Thread.new { Thread.list.size }.value >= 2", "true"},
        {"a = Thread.abort_on_exception; t = Thread.new { }; t.abort_on_exception = true; "
         "[a, t.abort_on_exception]",
         "[false, true]"},
        // Float seconds, answered as the whole seconds slept, rounded.
        {"[sleep(0.01).class, sleep(0.6) >= 1]", "[Fixnum, true]"},
    });
}

// Blocking forever while every other thread does the same can never end:
// the main thread gets a fatal error instead of a hang.
TEST(SyncTest, DeadlockOfEveryThreadIsFatal) {
    const char *programs[] = {
        "Queue.new.pop",
        "m = Mutex.new; m.lock; Thread.new { m.lock }.join",
        "q = Queue.new; t = Thread.new { q.pop }; q.pop",
        "m = Mutex.new; cv = ConditionVariable.new; m.synchronize { cv.wait(m) }",
        "q = SizedQueue.new(1); q << 1; q << 2",
        // The last thread that could push ends without doing so.
        "q = Queue.new; Thread.new { Thread.pass until Thread.main.status == 'sleep'; sleep 0.05 }; q.pop",
    };
    for (const char *prog : programs) {
        kxt::RunResult r = run_kestrin_timed(20, {"-e", prog});
        EXPECT_EQ(r.status, 1) << prog;
        EXPECT_NE(r.err.find("No live threads left. Deadlock? (fatal)"), std::string::npos) << prog << "\n" << r.err;
    }
    // A thread that still sleeps with a deadline may wake everyone up.
    kxt::RunResult ok = run_kestrin_timed(
        20, {"-e", "q = Queue.new; Thread.new { Thread.pass until Thread.main.status == 'sleep'; sleep 0.05; q << 1 }; "
                   "p q.pop"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "1\n");
}

TEST(SyncTest, AbortOnExceptionEndsTheProgram) {
    kxt::RunResult r = run_kestrin_timed(
        20, {"-e", "Thread.abort_on_exception = true; Thread.new { raise 'gone' }; sleep 600; puts 'kept'"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("gone (RuntimeError)"), std::string::npos) << r.err;
}

// Several threads hand objects through queues under a lock while the
// collector runs at every few allocations.
TEST(SyncTest, CollectionsDuringHandOver) {
    kxt::RunResult r = run_kestrin_timed(
        120,
        {"-e",
         "q = SizedQueue.new(3); out = Queue.new; m = Mutex.new; seen = []; "
         "ws = (1..3).map { Thread.new { while (s = q.pop); m.synchronize { seen << s.upcase }; "
         "out << [s, s * 2]; end } }; "
         "60.times { |i| q << \"item#{i}\" }; q.close; ws.each { |w| w.join }; "
         "pairs = []; pairs << out.pop until out.empty?; "
         "p [seen.size, seen.sort == (0...60).map { |i| \"ITEM#{i}\" }.sort, pairs.all? { |a, b| b == a + a }]"},
        {"KESTRIN_GC_STRESS=7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[60, true, true]\n");
}

}  // namespace
