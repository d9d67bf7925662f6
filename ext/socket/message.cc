// BasicSocket#sendmsg and #recvmsg, blocking and not: one data buffer and
// an optional address, no control messages.  The system calls run without
// the interpreter lock.
#include <cerrno>
#include <climits>
#include <cstring>

#include <algorithm>

#include "socket.h"

namespace {

// Sends and receives one message per call with sendmsg and recvmsg, in a waiting and a nonblocking
// form that share one body for each direction. The bodies turn script arguments into a msghdr and
// then loop: the ksock_sys_ wrappers pack the call into a msg_args and run it through the blocking
// region, and a failed call either waits and retries or raises. Each pass rebuilds the header and
// checks again that the socket is open, because a wait may have changed that.
struct msg_args {
    int fd;
    struct msghdr *msg;
    int flags;
};

// The byte count travels through the VALUE return type; -1 becomes all ones and turns back into -1
// when ksock_sys_sendmsg casts it to ssize_t.
VALUE sendmsg_blocking(void *ptr) {
    auto *args = static_cast<msg_args *>(ptr);
    return (VALUE)sendmsg(args->fd, args->msg, args->flags);
}

VALUE recvmsg_blocking(void *ptr) {
    auto *args = static_cast<msg_args *>(ptr);
    return (VALUE)ksock_recvmsg(args->fd, args->msg, args->flags);
}

VALUE bsock_sendmsg_internal(int argc, const VALUE *argv, VALUE sock, bool nonblock) {
    kx_secure(4);
    kx_io_t *fptr = kx_io_open_record(sock);
    if (argc == 0) kx_raise(kx_eArgError, "mesg argument required");
    VALUE data = argv[0];
    VALUE vflags = argc > 1 ? argv[1] : Qnil;
    VALUE dest_sockaddr = argc > 2 ? argv[2] : Qnil;
    kx_string_value(&data);
    if (argc > 3) kx_raise(kx_eNotImpError, "control message for sendmsg is unimplemented");
    int flags = NIL_P(vflags) ? 0 : NUM2INT(vflags);
    if (nonblock) flags |= MSG_DONTWAIT;
    if (!NIL_P(dest_sockaddr)) {
        ksock_sockaddr_string_value(&dest_sockaddr);
        // The destination gets a frozen snapshot just as the data does, because msg_name points
        // straight at its bytes during the call.
        dest_sockaddr = kx_str_new_frozen(dest_sockaddr);
    }
    // The kernel reads the bytes without the lock: a snapshot holds them still.
    data = kx_str_new_frozen(data);
    kx_io_check_closed(fptr);
    for (;;) {
        struct msghdr mh;
        struct iovec iov;
        memset(&mh, 0, sizeof(mh));
        if (!NIL_P(dest_sockaddr)) {
            mh.msg_name = KSTRING_PTR(dest_sockaddr);
            mh.msg_namelen = (socklen_t)KSTRING_LEN(dest_sockaddr);
        }
        mh.msg_iovlen = 1;
        mh.msg_iov = &iov;
        iov.iov_base = KSTRING_PTR(data);
        iov.iov_len = (size_t)KSTRING_LEN(data);
        kx_io_check_closed(fptr);
        if (nonblock) kx_io_set_nonblock(fptr);
        ssize_t ss = ksock_sys_sendmsg(fptr->fd, &mh, flags);
        if (ss == -1) {
            // In blocking mode a true answer from the wait sends the loop round again. The
            // nonblocking form raises an error tagged WaitWritable instead, so the caller can wait
            // and retry itself.
            if (!nonblock && kx_io_wait_writable(fptr->fd)) {
                kx_io_check_closed(fptr);
                continue;
            }
            if (nonblock && (errno == EAGAIN || errno == EWOULDBLOCK))
                kx_mod_sys_fail(kx_mWaitWritable, "sendmsg(2) would block");
            kx_sys_fail("sendmsg(2)");
        }
        return SSIZET2NUM(ss);
    }
}

VALUE bsock_recvmsg_internal(int argc, const VALUE *argv, VALUE sock, bool nonblock) {
    kx_secure(4);
    VALUE vmaxdatlen = Qnil, vflags = Qnil, vmaxctllen = Qnil, vopts = Qnil;
    kx_scan_args(argc, argv, "03:", &vmaxdatlen, &vflags, &vmaxctllen, &vopts);
    size_t maxdatlen = NIL_P(vmaxdatlen) ? 4096 : NUM2SIZET(vmaxdatlen);
    int flags = NIL_P(vflags) ? 0 : NUM2INT(vflags);
    if (!NIL_P(vmaxctllen)) kx_raise(kx_eArgError, "control message not supported");
    if (nonblock) flags |= MSG_DONTWAIT;
    int orig_flags = flags;
    bool grow_buffer = NIL_P(vmaxdatlen) || NIL_P(vmaxctllen);
    kx_io_t *fptr = kx_io_open_record(sock);
    // recvmsg reads from the descriptor, so bytes already in the IO's read buffer would be passed
    // over and come out of order.
    if (kx_io_read_pending(fptr)) kx_raise(kx_eIOError, "recvmsg for buffered IO");
    if (grow_buffer) {
        int socktype;
        socklen_t optlen = sizeof(socktype);
        if (getsockopt(fptr->fd, SOL_SOCKET, SO_TYPE, &socktype, &optlen) == -1)
            kx_sys_fail("getsockopt(SO_TYPE)");
        // A stream has no message boundary to measure, so it gets one plain receive. Other socket
        // types are peeked first, even with an explicit length.
        if (socktype == SOCK_STREAM) grow_buffer = false;
    }
    char datbuf0[4096];
    VALUE dat_str = Qnil;
    struct sockaddr_storage namebuf;
    struct msghdr mh;
    ssize_t ss;
    for (;;) {
        // maxdatlen bounds the call: the buffer is what it can return.
        size_t buflen = maxdatlen;
        if (buflen > KX_IO_READ_CHUNK) {
            if (!nonblock) kx_thread_wait_fd(fptr->fd);
            kx_io_check_closed(fptr);
            buflen = (size_t)kx_io_read_size(fptr->fd, (long)std::min<size_t>(buflen, LONG_MAX));
        }
        char *datbuf = datbuf0;
        // Up to 4096 bytes go into the stack buffer; a larger request needs a string, which later
        // passes resize instead of allocating anew.
        if (buflen > sizeof(datbuf0)) {
            if (NIL_P(dat_str)) dat_str = kx_str_tmp_new((long)buflen);
            else kx_str_resize(dat_str, (long)buflen);
            datbuf = KSTRING_PTR(dat_str);
        }
        struct iovec iov;
        memset(&mh, 0, sizeof(mh));
        memset(&namebuf, 0, sizeof(namebuf));
        mh.msg_name = &namebuf;
        mh.msg_namelen = sizeof(namebuf);
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        iov.iov_base = datbuf;
        iov.iov_len = buflen;
        // A peek leaves the message queued, so it can be read again with a larger buffer.
        if (grow_buffer) flags |= MSG_PEEK;
        kx_io_check_closed(fptr);
        if (nonblock) kx_io_set_nonblock(fptr);
        ss = ksock_sys_recvmsg(fptr->fd, &mh, flags);
        if (ss == -1) {
            if (!nonblock && kx_io_wait_readable(fptr->fd)) {
                kx_io_check_closed(fptr);
                continue;
            }
            if (nonblock && (errno == EAGAIN || errno == EWOULDBLOCK))
                kx_mod_sys_fail(kx_mWaitReadable, "recvmsg(2) would block");
            kx_sys_fail("recvmsg(2)");
        }
        if (grow_buffer) {
            // A completely filled buffer may mean a cut message, so the size doubles and the peek
            // repeats. With no length given, a 5000-byte datagram fills the first 4096 bytes and
            // maxdatlen becomes 8192.
            if (NIL_P(vmaxdatlen) && (size_t)ss == maxdatlen) {
                if (maxdatlen > SIZE_MAX / 2) kx_raise(kx_eArgError, "max data length too big");
                maxdatlen *= 2;
                continue;
            }
            grow_buffer = false;
            // The peek has done its work: drop MSG_PEEK and receive once more to take the message
            // off the queue. If the caller asked for MSG_PEEK, the flags are equal and the peeked
            // bytes are already the answer.
            if (flags != orig_flags) {
                flags = orig_flags;
                continue;
            }
        }
        break;
    }
    VALUE data;
    if (NIL_P(dat_str)) {
        data = kx_tainted_str_new(datbuf0, ss);
    } else {
        kx_str_resize(dat_str, ss);
        kx_obj_taint(dat_str);
        KBASIC(dat_str)->klass = kx_cString;
        data = dat_str;
    }
    VALUE sender = ksock_io_socket_addrinfo(sock, (struct sockaddr *)mh.msg_name, mh.msg_namelen);
    VALUE ret = kx_ary_new();
    kx_ary_push(ret, data);
    kx_ary_push(ret, sender);
    kx_ary_push(ret, Qnil);
    return ret;
}

}  // namespace

ssize_t ksock_sys_sendmsg(int fd, struct msghdr *msg, int flags) {
    // The struct can live on this stack frame, because the region returns only after the call has
    // finished.
    msg_args args{fd, msg, flags};
    return (ssize_t)kx_thread_io_blocking_region(sendmsg_blocking, &args, fd);
}

ssize_t ksock_sys_recvmsg(int fd, struct msghdr *msg, int flags) {
    msg_args args{fd, msg, flags};
    return (ssize_t)kx_thread_io_blocking_region(recvmsg_blocking, &args, fd);
}

ssize_t ksock_recvmsg(int fd, struct msghdr *msg, int flags) { return recvmsg(fd, msg, flags); }

VALUE ksock_bsock_sendmsg(int argc, const VALUE *argv, VALUE sock) {
    return bsock_sendmsg_internal(argc, argv, sock, false);
}

VALUE ksock_bsock_sendmsg_nonblock(int argc, const VALUE *argv, VALUE sock) {
    return bsock_sendmsg_internal(argc, argv, sock, true);
}

VALUE ksock_bsock_recvmsg(int argc, const VALUE *argv, VALUE sock) {
    return bsock_recvmsg_internal(argc, argv, sock, false);
}

VALUE ksock_bsock_recvmsg_nonblock(int argc, const VALUE *argv, VALUE sock) {
    return bsock_recvmsg_internal(argc, argv, sock, true);
}
