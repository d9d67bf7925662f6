// Shared by the libFuzzer targets: the host scans the machine stack from a
// base it is told, and libFuzzer calls the target from frames above the one
// that initialises it, so the base is the thread stack's highest address.
#ifndef KESTRIN_TESTS_SUPPORT_FUZZ_STACK_H
#define KESTRIN_TESTS_SUPPORT_FUZZ_STACK_H

#include <pthread.h>

#include "kestrin.h"
#include "kestrin/internal/startup.h"

namespace kxt {

inline void fuzz_init_host() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    kestrin_init_stack(reinterpret_cast<VALUE *>(static_cast<char *>(addr) + size - 16 * sizeof(VALUE)));
    kestrin_init();
}

}  // namespace kxt

#endif
