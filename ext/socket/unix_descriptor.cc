// Passing an open descriptor to the peer of a local-domain socket
// (UNIXSocket#send_io, #recv_io) as one SCM_RIGHTS control message.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "socket.h"

namespace {

ID id_for_fd;

// Room for the one descriptor asked for; the kernel drops what does not
// fit and flags the message truncated.
union rights_buffer {
    struct cmsghdr align;
    char buf[CMSG_SPACE(sizeof(int))];
};

struct iomsg_arg {
    int fd;
    struct msghdr msg;
};

// A one-byte message on fd whose control data lives in control.
void prepare_message(iomsg_arg *arg, struct iovec *vec, rights_buffer *control, int fd) {
    memset(control, 0, sizeof(*control));
    memset(arg, 0, sizeof(*arg));
    arg->fd = fd;
    arg->msg.msg_iov = vec;
    arg->msg.msg_iovlen = 1;
    arg->msg.msg_control = control->buf;
    arg->msg.msg_controllen = sizeof(control->buf);
}

VALUE sendmsg_blocking(void *ptr) {
    auto *arg = static_cast<iomsg_arg *>(ptr);
    return (VALUE)(intptr_t)sendmsg(arg->fd, &arg->msg, 0);
}

VALUE recvmsg_blocking(void *ptr) {
    auto *arg = static_cast<iomsg_arg *>(ptr);
    return (VALUE)(intptr_t)recvmsg(arg->fd, &arg->msg, MSG_CMSG_CLOEXEC);
}

VALUE unix_send_io(VALUE sock, VALUE val) {
    int fd;
    if (KTEST(kx_obj_is_kind_of(val, kx_cIO))) {
        fd = kx_io_open_record(val)->fd;
    } else if (FIXNUM_P(val)) {
        fd = NUM2INT(val);
    } else {
        kx_raise(kx_eTypeError, "neither IO nor file descriptor");
    }
    kx_io_t *fptr = kx_io_open_record(sock);
    char byte = 0;
    struct iovec vec = {&byte, 1};
    rights_buffer control;
    iomsg_arg arg;
    prepare_message(&arg, &vec, &control, fptr->fd);
    struct cmsghdr *cmsg = CMSG_FIRSTHDR(&arg.msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
    while ((intptr_t)kx_thread_io_blocking_region(sendmsg_blocking, &arg, arg.fd) == -1) {
        if (!kx_io_wait_writable(arg.fd)) kx_sys_fail("sendmsg(2)");
    }
    return Qnil;
}

// Every descriptor that came with the message, closed when the scope is
// left unless one was handed on.
struct received_fds {
    std::vector<int> fds;
    size_t rights_bytes = 0;
    ~received_fds() {
        for (int fd : fds) close(fd);
    }
    int take_only() {
        int fd = fds[0];
        fds.clear();
        return fd;
    }
};

void collect_rights(struct msghdr *msg, received_fds *out) {
    for (struct cmsghdr *cmsg = CMSG_FIRSTHDR(msg); cmsg; cmsg = CMSG_NXTHDR(msg, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
        size_t bytes = cmsg->cmsg_len - CMSG_LEN(0);
        out->rights_bytes += bytes;
        for (size_t i = 0; i + sizeof(int) <= bytes; i += sizeof(int)) {
            int fd;
            memcpy(&fd, CMSG_DATA(cmsg) + i, sizeof(int));
            out->fds.push_back(fd);
        }
    }
}

VALUE unix_recv_io(int argc, VALUE *argv, VALUE sock) {
    VALUE klass, mode;
    kx_scan_args(argc, argv, "02", &klass, &mode);
    if (argc == 0) klass = kx_cIO;
    kx_io_t *fptr = kx_io_open_record(sock);
    char byte;
    struct iovec vec = {&byte, 1};
    rights_buffer control;
    iomsg_arg arg;
    prepare_message(&arg, &vec, &control, fptr->fd);
    while ((intptr_t)kx_thread_io_blocking_region(recvmsg_blocking, &arg, arg.fd) == -1) {
        if (!kx_io_wait_readable(arg.fd)) kx_sys_fail("recvmsg(2)");
    }
    received_fds received;
    if (arg.msg.msg_controllen > 0) collect_rights(&arg.msg, &received);
    // Exactly one descriptor, or none is kept: extra ones, or one that
    // came with a truncated message, are closed on the way out.
    if (received.fds.size() != 1 || received.rights_bytes != sizeof(int) || (arg.msg.msg_flags & MSG_CTRUNC))
        kx_raise(ksock_eSocket, "file descriptor was not passed (accrightslen) : %d != %d", (int)received.rights_bytes,
                 (int)sizeof(int));
    int fd = received.fds[0];
    kx_fd_fix_cloexec(fd);
    kx_update_max_fd(fd);
    if (NIL_P(klass)) return INT2FIX(received.take_only());
    VALUE io = NIL_P(mode) ? kx_funcall(klass, id_for_fd, 1, INT2FIX(fd))
                           : kx_funcall(klass, id_for_fd, 2, INT2FIX(fd), mode);
    received.take_only();
    return io;
}

}  // namespace

void ksock_init_unix_descriptor_passing(void) {
    id_for_fd = kx_intern("for_fd");
    static const kx_method_def methods[] = {
        {"send_io", KX_METHOD_FUNC(unix_send_io), 1},
        {"recv_io", KX_METHOD_FUNC(unix_recv_io), -1},
    };
    kx_define_methods(ksock_cUNIXSocket, methods, std::size(methods));
}

