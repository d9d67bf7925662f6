// The descriptor stream under every TLS connection: the library's socket
// stream with reads and writes that never block.  The library then asks for
// input or output instead of waiting inside its call with the interpreter
// lock held, and the socket methods wait through the interpreter, so other
// threads run meanwhile, whether or not the descriptor is non-blocking.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ossl_ssl.h"

namespace {

BIO_METHOD *fd_method = nullptr;

int fd_of(BIO *bio) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    return fd;
}

// Other descriptors than sockets (a pipe, a terminal) are asked first.
bool ready(int fd, short events) {
    pollfd p{fd, events, 0};
    if (poll(&p, 1, 0) > 0) return true;
    errno = EAGAIN;
    return false;
}

bool should_retry(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR); }

int fd_read(BIO *bio, char *out, int len) {
    int fd = fd_of(bio);
    ssize_t n = recv(fd, out, static_cast<size_t>(len), MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = ready(fd, POLLIN) ? read(fd, out, static_cast<size_t>(len)) : -1;
    BIO_clear_retry_flags(bio);
    if (should_retry(n))
        BIO_set_retry_read(bio);
    else if (n == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);  // the library tells an unexpected end from this
    return static_cast<int>(n);
}

int fd_write(BIO *bio, const char *in, int len) {
    int fd = fd_of(bio);
    ssize_t n = send(fd, in, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ready(fd, POLLOUT) ? write(fd, in, static_cast<size_t>(len)) : -1;
    BIO_clear_retry_flags(bio);
    if (should_retry(n)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int fd_puts(BIO *bio, const char *text) { return fd_write(bio, text, static_cast<int>(strlen(text))); }

}  // namespace

void Init_ossl_ssl_bio() {
    const BIO_METHOD *socket = BIO_s_socket();
    fd_method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "kestrin descriptor");
    if (!fd_method || !BIO_meth_set_read(fd_method, fd_read) || !BIO_meth_set_write(fd_method, fd_write) ||
        !BIO_meth_set_puts(fd_method, fd_puts) || !BIO_meth_set_ctrl(fd_method, BIO_meth_get_ctrl(socket)) ||
        !BIO_meth_set_create(fd_method, BIO_meth_get_create(socket)) ||
        !BIO_meth_set_destroy(fd_method, BIO_meth_get_destroy(socket)))
        ossl_raise(eSSLError, "BIO_meth_new");
}

BIO *ossl_ssl_fd_bio(int fd) {
    BIO *bio = BIO_new(fd_method);
    if (!bio) ossl_raise(eSSLError, "BIO_new");
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    return bio;
}
