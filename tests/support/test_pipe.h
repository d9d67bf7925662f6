// A pipe for a test, closed at the end of its scope.
#ifndef KESTRIN_TESTS_TEST_PIPE_H
#define KESTRIN_TESTS_TEST_PIPE_H

#include <unistd.h>

#include <cstdlib>

namespace kxt {

struct Pipe {
    int r, w;
    Pipe() {
        int fds[2];
        if (pipe(fds) != 0) abort();
        r = fds[0];
        w = fds[1];
    }
    ~Pipe() {
        close(r);
        close(w);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
};

}  // namespace kxt

#endif
