// io/nonblock: the O_NONBLOCK status flag of an IO's descriptor, for good
// or for the length of a block.
#include <fcntl.h>

#include "kestrin.h"

namespace {

int io_nonblock_mode(int fd) {
    int f = fcntl(fd, F_GETFL);
    if (f == -1) kx_sys_fail(nullptr);
    return f;
}

void io_nonblock_set(int fd, int f, bool on) {
    if (on == ((f & O_NONBLOCK) != 0)) return;
    f = on ? (f | O_NONBLOCK) : (f & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, f) == -1) kx_sys_fail(nullptr);
}

VALUE nonblock_p(VALUE io) { return (io_nonblock_mode(kx_io_open_record(io)->fd) & O_NONBLOCK) ? Qtrue : Qfalse; }

VALUE nonblock_set(VALUE io, VALUE nb) {
    int fd = kx_io_open_record(io)->fd;
    io_nonblock_set(fd, io_nonblock_mode(fd), KTEST(nb));
    return io;
}

// What the block form restores: the IO, its descriptor number and the
// status flags it had before.
struct nonblock_restore {
    VALUE io;
    int fd;
    int flags;
};

VALUE io_nonblock_restore(VALUE arg) {
    const nonblock_restore *r = reinterpret_cast<const nonblock_restore *>(arg);
    // Once the block has closed the IO, the number may already name
    // another open file, whose flags are not ours to write.
    const kx_io_t *fptr = KFILE(r->io)->fptr;
    if (!fptr || fptr->fd != r->fd) return Qnil;
    if (fcntl(r->fd, F_SETFL, r->flags) == -1) kx_sys_fail(nullptr);
    return Qnil;
}

VALUE nonblock_block(int argc, const VALUE *argv, VALUE io) {
    bool nb = true;
    if (argc > 0) {
        VALUE v;
        kx_scan_args(argc, argv, "01", &v);
        nb = KTEST(v);
    }
    nonblock_restore r = {io, kx_io_open_record(io)->fd, 0};
    r.flags = io_nonblock_mode(r.fd);
    io_nonblock_set(r.fd, r.flags, nb);
    return kx_ensure(kx_yield, io, io_nonblock_restore, reinterpret_cast<VALUE>(&r));
}

}  // namespace

extern "C" KX_EXPORT void Init_nonblock(void) {
    kx_define_method(kx_cIO, "nonblock?", KX_METHOD_FUNC(nonblock_p), 0);
    kx_define_method(kx_cIO, "nonblock=", KX_METHOD_FUNC(nonblock_set), 1);
    kx_define_method(kx_cIO, "nonblock", KX_METHOD_FUNC(nonblock_block), -1);
}
