// IO.select: waits until IOs can be read, written or have exceptional
// data, or a timeout passes, with the interpreter lock released.  Read
// data already buffered counts as ready.
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <vector>

#include "io/io_internal.h"

namespace kx {

namespace {

// The order matches both the arguments of select and the arrays in its result; kSets is the number
// of sets.
enum Set { kRead, kWrite, kError, kSets };

// Entry i describes poll.fds[i], so both vectors must grow together.
struct Watched {
    VALUE obj;  // as given, what the result holds
    Set set;
};

struct Poll {
    std::vector<struct pollfd> fds;
    const struct timespec *timeout;
    int result, err;
};

// Runs without the interpreter lock, so it touches nothing but the Poll record. errno is saved at
// once, before taking the lock back can overwrite it.
VALUE blocking_poll(void *p) {
    auto *a = static_cast<Poll *>(p);
    a->result = ppoll(a->fds.data(), a->fds.size(), a->timeout, nullptr);
    a->err = errno;
    return Qnil;
}

// An IO, or what an object's to_io gives.
kx_io_t *fptr_of(VALUE obj) {
    static ID to_io = kx_intern("to_io");
    VALUE io = obj;
    if (!KX_TYPE_P(io, T_FILE) && kx_respond_to(io, to_io)) io = kx_funcall(io, to_io, 0);
    if (!KX_TYPE_P(io, T_FILE))
        kx_raise(kx_eTypeError, "can't convert %s into IO", kx_obj_classname(obj));
    return io_open_fptr(io);
}

// The monotonic clock keeps a change of the system time from stretching or cutting short a wait.
double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

VALUE io_s_select(int argc, const VALUE *argv, VALUE) {
    VALUE sets[kSets], timeout;
    kx_scan_args(argc, argv, "13", &sets[kRead], &sets[kWrite], &sets[kError], &timeout);
    // -1 stands for no time limit; a negative timeout from the caller is refused, so the two
    // cannot be confused.
    double limit = -1;
    if (!NIL_P(timeout)) {
        limit = NUM2DBL(timeout);
        if (limit < 0) kx_raise(kx_eArgError, "time interval must not be negative");
    }
    std::vector<Watched> watched;
    Poll poll{{}, nullptr, 0, 0};
    bool buffered = false;  // a read set member with buffered data: do not wait
    for (int s = 0; s < kSets; ++s) {
        if (NIL_P(sets[s])) continue;
        VALUE ary = kx_check_array_type(sets[s]);
        if (NIL_P(ary)) kx_raise(kx_eTypeError, "can't convert %s into Array", kx_obj_classname(sets[s]));
        sets[s] = ary;
        // The length is read on each pass because to_io can run script code that changes the
        // array.
        for (long i = 0; i < KARRAY_LEN(sets[s]); ++i) {
            VALUE obj = KARRAY_PTR(sets[s])[i];
            kx_io_t *f = fptr_of(obj);
            short events = s == kRead ? POLLIN : s == kWrite ? POLLOUT : POLLPRI;
            // Reading and writing may use different descriptors, as with a two-way popen.
            int fd = s == kWrite ? io_write_fd(f) : f->fd;
            // ppoll cannot see bytes already taken into rbuf. The call is still made, with a zero
            // timeout, to learn which other IOs are ready.
            if (s == kRead && f->rbuf.len > 0) buffered = true;
            watched.push_back({obj, static_cast<Set>(s)});
            poll.fds.push_back({fd, events, 0});
        }
    }
    double deadline = now() + limit;
    for (;;) {
        struct timespec ts;
        // Computed again on each pass, so an interrupted wait resumes with what is left. With a
        // limit of 2.5 and a signal after 1 second, 1.5 remains: tv_sec 1 and tv_nsec 500000000.
        double left = buffered ? 0 : limit < 0 ? -1 : std::max(0.0, deadline - now());
        if (left >= 0) {
            ts.tv_sec = static_cast<time_t>(left);
            ts.tv_nsec = static_cast<long>((left - std::floor(left)) * 1e9);
            poll.timeout = &ts;
        }
        else {
            poll.timeout = nullptr;
        }
        kx_thread_blocking_region(blocking_poll, &poll, KX_UBF_IO, nullptr);
        if (poll.result >= 0) break;
        if (poll.err != EINTR) {
            errno = poll.err;
            kx_sys_fail("select");
        }
        // Pending interrupts are handled with the lock held before waiting again.
        kx_thread_check_ints();
    }
    VALUE result[kSets] = {kx_ary_new(), kx_ary_new(), kx_ary_new()};
    bool any = false;
    for (size_t i = 0; i < watched.size(); ++i) {
        const Watched &w = watched[i];
        short got = poll.fds[i].revents;
        // ppoll reports a closed descriptor in revents instead of failing, so the error is raised
        // here.
        if (got & POLLNVAL) {
            errno = EBADF;
            kx_sys_fail("select");
        }
        bool ready;
        // A hangup or error counts as ready because a read would then return at once.
        if (w.set == kRead) ready = (got & (POLLIN | POLLHUP | POLLERR)) || fptr_of(w.obj)->rbuf.len > 0;
        else if (w.set == kWrite) ready = got & (POLLOUT | POLLHUP | POLLERR);
        else ready = got & POLLPRI;
        if (!ready) continue;
        // An IO listed twice in one set appears once.
        bool seen = false;
        // Compared by identity, so two objects whose to_io gives the same IO both appear.
        for (long k = 0; k < KARRAY_LEN(result[w.set]); ++k) seen |= KARRAY_PTR(result[w.set])[k] == w.obj;
        if (!seen) kx_ary_push(result[w.set], w.obj);
        any = true;
    }
    // nil means the time ran out with nothing ready; otherwise the result holds three arrays, some
    // possibly empty.
    if (!any) return Qnil;
    return kx_ary_new_from_values(kSets, result);
}

}  // namespace

void init_io_select() { kx_define_singleton_method(kx_cIO, "select", KX_METHOD_FUNC(io_s_select), -1); }

}  // namespace kx
