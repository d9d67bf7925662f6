// The native stack check.  Every thread learns the bounds of its machine
// stack on its first check; recursive host code and the dispatcher call
// kx_stack_check, which raises SystemStackError while enough room remains
// to build and throw the exception and unwind.
//
// The main thread's stack grows on demand up to the soft stack limit.  The
// kernel leaves room below it for that limit as it was at exec (and
// usually much more), so the start-up raises a small limit, and executes
// the program again only when the mappings below the stack leave too
// little room for the new one.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

namespace {

// The main thread's stack: room for deep script recursion even with
// sanitizer-sized frames, and no more: AddressSanitizer leaves a larger
// stack poisoned when an exception unwinds it.
constexpr rlim_t kMainStackWanted = rlim_t(64) << 20;

// Room kept below the check: the raise, the unwinder, and the native
// frames that run between two checks (sanitized frames are much larger).
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kReserve = size_t(4) << 20;
#else
constexpr size_t kReserve = size_t(1) << 20;
#endif

// The most of a stack a thread may use, however large its limit.
constexpr size_t kLargestStack = size_t(1) << 30;

// A reserve that leaves a small stack most of itself.
uintptr_t floor_of(uintptr_t low, size_t size) { return low + std::min(kReserve, size / 4); }

uintptr_t find_floor() {
    void *low;
    size_t size;
    if (!kx::this_thread_stack_bounds(&low, &size) || !low) return 1;
    // An unlimited main stack reads as the whole gap below it: stop well before.
    uintptr_t high = reinterpret_cast<uintptr_t>(low) + size;
    size = std::min(size, kLargestStack);
    return floor_of(high - size, size);
}

// Room the kernel keeps between a growing stack and the mapping below it
// (its stack guard gap, 1 MiB by default), with a margin.
constexpr uintptr_t kGuardRoom = uintptr_t(4) << 20;

// Whether the main stack can grow to size bytes where it is: the gap from
// the top of the "[stack]" mapping down to the end of the mapping below.
bool main_stack_has_room(rlim_t size) {
    FILE *maps = fopen("/proc/self/maps", "re");
    if (!maps) return false;
    uintptr_t below_end = 0, high;
    bool room = false;
    char line[512];
    while (fgets(line, sizeof line, maps)) {
        // "LOW-HIGH perms ...", read without sscanf, which costs more than the read.
        char *end;
        std::strtoul(line, &end, 16);  // the mapping's start: only its end matters
        if (*end != '-') break;
        high = std::strtoul(end + 1, &end, 16);
        if (*end != ' ') break;
        if (std::strstr(line, "[stack]")) {
            room = high - below_end >= size + kGuardRoom;
            break;
        }
        below_end = high;
    }
    fclose(maps);
    return room;
}

}  // namespace

namespace kx {

constinit KX_TLS_FAST thread_local uintptr_t stack_floor = 0;

// Learnt once per thread: for the main thread the system reads them from
// the whole of /proc/self/maps, and start-up asks more than once.
struct KnownBounds {
    bool asked;
    bool known;
    void *low;
    size_t size;
};
constinit KX_TLS_FAST thread_local KnownBounds known_bounds = {};

bool this_thread_stack_bounds(void **low, size_t *size) {
    KnownBounds &b = known_bounds;
    if (!b.asked) {
        b.asked = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            b.known = pthread_attr_getstack(&attr, &b.low, &b.size) == 0;
            pthread_attr_destroy(&attr);
        }
        if (!b.known) {
            b.low = nullptr;
            b.size = 0;
        }
    }
    *low = b.low;
    *size = b.size;
    return b.known;
}

void stack_grow_main(char **argv) {
    struct rlimit lim;
    if (getrlimit(RLIMIT_STACK, &lim) != 0) return;
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= kMainStackWanted) return;
    rlim_t want = lim.rlim_max == RLIM_INFINITY ? kMainStackWanted : std::min(lim.rlim_max, kMainStackWanted);
    if (want <= lim.rlim_cur) return;
    lim.rlim_cur = want;
    if (setrlimit(RLIMIT_STACK, &lim) != 0) return;
    // The kernel checks growth against the limit as it is now.
    if (main_stack_has_room(want)) return;
    execv("/proc/self/exe", argv);
    // Could not start again: the current stack, checked, will do.
}

void stack_switch(const void *low, size_t size) {
    stack_floor = low && size ? floor_of(reinterpret_cast<uintptr_t>(low), size) : 0;
}

bool stack_exhausted() {
    if (stack_floor == 0) stack_floor = find_floor();
    return reinterpret_cast<uintptr_t>(current_stack_pointer()) < stack_floor;
}

}  // namespace kx

namespace kx {

void stack_check_slow() {
    // Made without a method call: a call would meet this same check.
    if (stack_exhausted()) kx_exc_raise(exc_new_plain(kx_eSysStackError, "stack level too deep"));
}

}  // namespace kx

extern "C" void kx_stack_check(void) { kx::stack_check(); }
