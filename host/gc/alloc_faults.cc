// Allocation counting and fault injection, for tests of the paths that
// run out of memory.  KESTRIN_FAIL_ALLOC=N makes the Nth allocation (heap
// slot or kestrin_xmalloc and its kin) raise NoMemoryError;
// KESTRIN_COUNT_ALLOC=1 reports how many allocations the process made.
#include <cstdio>
#include <cstdlib>

#include "gc/gc_internal.h"

namespace {

unsigned long allocations = 0;
unsigned long fail_at = 0;  // 0: never

void report_count() { std::fprintf(stderr, "allocations: %lu\n", allocations); }

__attribute__((constructor)) void read_fault_settings() {
    if (const char *s = std::getenv("KESTRIN_FAIL_ALLOC")) fail_at = std::strtoul(s, nullptr, 10);
    if (const char *s = std::getenv("KESTRIN_COUNT_ALLOC"); s && std::atoi(s) != 0) std::atexit(report_count);
}

}  // namespace

namespace kx {

void gc_count_allocation() {
    if (++allocations == fail_at) kx_memerror();
}

}  // namespace kx
