// Descriptor helpers: close-on-exec, the highest descriptor opened so far,
// the waits that make a failed read or write worth retrying, and the size
// of one read.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "internal.h"

namespace {

std::atomic<int> max_fd{2};

}  // namespace

namespace kx {

// After a failed read or write: whether to retry, having waited for the
// descriptor when it would block; errno stays as it was otherwise.
static int io_wait_and_retry(int fd, void (*wait)(int)) {
    switch (errno) {
    case EINTR:
        kx_thread_check_ints();
        return 1;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        wait(fd);
        return 1;
    default:
        return 0;
    }
}

}  // namespace kx

extern "C" {

void kx_update_max_fd(int fd) {
    int cur = max_fd.load();
    while (fd > cur && !max_fd.compare_exchange_weak(cur, fd)) {
    }
}

// Touches nothing but the descriptor, so blocking regions may call it.
void kx_maygvl_fd_fix_cloexec(int fd) {
    if (fd <= 2) return;  // the standard descriptors stay inheritable
    int saved = errno;
    int flags = fcntl(fd, F_GETFD);
    if (flags != -1 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    errno = saved;
}

void kx_fd_fix_cloexec(int fd) {
    kx_maygvl_fd_fix_cloexec(fd);
    kx_update_max_fd(fd);
}

int kx_cloexec_open(const char *pathname, int flags, unsigned int mode) {
    int fd;
    do fd = open(pathname, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) kx_fd_fix_cloexec(fd);
    return fd;
}

int kx_cloexec_dup(int oldfd) {
    int fd = fcntl(oldfd, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0) kx_update_max_fd(fd);
    return fd;
}

int kx_cloexec_dup2(int oldfd, int newfd) {
    if (oldfd == newfd) return newfd;
    int fd;
    do fd = dup3(oldfd, newfd, newfd > 2 ? O_CLOEXEC : 0);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) kx_update_max_fd(fd);
    return fd;
}

int kx_cloexec_pipe(int fildes[2]) {
    if (pipe2(fildes, O_CLOEXEC) < 0) return -1;
    kx_update_max_fd(fildes[0]);
    kx_update_max_fd(fildes[1]);
    return 0;
}

int kx_reserved_fd_p(int) { return 0; }

long kx_io_read_size(int fd, long len) {
    int saved = errno;
    int held = 0;
    long size = ioctl(fd, FIONREAD, &held) == 0 && held > 0 ? held : KX_IO_READ_CHUNK;
    errno = saved;
    return size < len ? size : len;
}

int kx_io_wait_readable(int fd) { return kx::io_wait_and_retry(fd, kx_thread_wait_fd); }

int kx_io_wait_writable(int fd) {
    return kx::io_wait_and_retry(fd, [](int f) { kx_thread_fd_writable(f); });
}

}  // extern "C"
