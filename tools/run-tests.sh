#!/bin/sh
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer and
# warnings as errors, runs every test with the interface checks on
# (KESTRIN_CHECK=1), then runs them again with the collector in stress
# mode: a collection at every allocation (STRESS=N for every Nth).  Last,
# the fault sweep makes allocations fail one at a time in small programs
# over the modules, once as they run and once in stress mode, where what a
# failure left half-built is swept at once.  Beside the sanitizer build, a
# plain build (PLAIN_BUILD) runs the suite once more, so the tests that
# skip under the sanitizers run too.
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-test}
PLAIN_BUILD=${PLAIN_BUILD:-build-plain}
JOBS=${JOBS:-$(nproc)}
STRESS=${STRESS:-1}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_SANITIZE=ON -DKESTRIN_WERROR=ON
ninja -C "$BUILD"
cmake -S . -B "$PLAIN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_SANITIZE=OFF -DKESTRIN_WERROR=ON \
      -DKESTRIN_BENCH=OFF
ninja -C "$PLAIN_BUILD"
export ASAN_OPTIONS=abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export KESTRIN_CHECK=1
(cd "$PLAIN_BUILD" && ctest -j"$JOBS" --output-on-failure --timeout 300)
(cd "$BUILD" && ctest -j"$JOBS" --output-on-failure --timeout 300)
(cd "$BUILD" && KESTRIN_GC_STRESS=$STRESS ctest -j"$JOBS" --output-on-failure --timeout 600)
JOBS=$JOBS sh tools/fault-sweep.sh "$BUILD"
KESTRIN_GC_STRESS=$STRESS JOBS=$JOBS sh tools/fault-sweep.sh "$BUILD"
