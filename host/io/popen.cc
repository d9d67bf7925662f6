// IO.popen: a command's standard input and/or output as an IO.  Closing
// the IO waits for the command and sets $?.  The command "-" forks the
// program itself, the child reading and writing the pipe as its own
// standard input and output.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "io/io_internal.h"
#include "vm/vm_internal.h"

namespace kx {

namespace {

void close_quietly(int fd) {
    if (fd >= 0) close(fd);
}

VALUE close_if_open(VALUE io) {
    kx_io_t *f = KFILE(io)->fptr;
    if (f && f->fd >= 0) kx_io_close(io);
    return Qnil;
}

// The arguments of spawn for the command: a String, or an Array of
// [env,] program and arguments [, options]; the pipe ends join the options.
VALUE spawn_args(VALUE cmd, int child_in, int child_out) {
    VALUE args = KX_TYPE_P(cmd, T_ARRAY) ? kx_ary_dup(cmd) : kx_ary_new3(1, cmd);
    long n = KARRAY_LEN(args);
    VALUE opts = n > 0 && KX_TYPE_P(KARRAY_PTR(args)[n - 1], T_HASH) ? kx_hash_dup(kx_ary_pop(args)) : kx_hash_new();
    if (child_in >= 0) kx_hash_aset(opts, ID2SYM(kx_intern("in")), INT2FIX(child_in));
    if (child_out >= 0) kx_hash_aset(opts, ID2SYM(kx_intern("out")), INT2FIX(child_out));
    kx_ary_push(args, opts);
    return args;
}

bool fork_command(VALUE cmd) { return KX_TYPE_P(cmd, T_STRING) && str_view(cmd) == "-"; }

VALUE yield_nil(VALUE) { return kx_yield(Qnil); }

// The child of popen("-"): the pipe ends become its standard input and
// output, unbuffered so that the parent sees each write.
void become_pipe_child(int child_in, int child_out, const int (&parent_ends)[2]) {
    for (int fd : parent_ends) close_quietly(fd);
    if (child_in >= 0) dup2(child_in, 0), close(child_in);
    if (child_out >= 0) dup2(child_out, 1), close(child_out);
    if (KX_TYPE_P(kx_stdout, T_FILE) && KFILE(kx_stdout)->fptr) kx_io_synchronized(KFILE(kx_stdout)->fptr);
}

// popen(cmd, mode = "r") { |io| ... }
VALUE io_s_popen(int argc, const VALUE *argv, VALUE klass) {
    VALUE cmd, mode;
    kx_scan_args(argc, argv, "11", &cmd, &mode);
    if (!KX_TYPE_P(cmd, T_ARRAY)) StringValue(cmd);
    int fmode = io_mode_arg(mode, KX_IO_READABLE);
    bool reads = fmode & KX_IO_READABLE, writes = fmode & KX_IO_WRITABLE;
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    if ((reads && kx_cloexec_pipe(out) < 0) || (writes && kx_cloexec_pipe(in) < 0)) {
        close_quietly(out[0]);
        close_quietly(out[1]);
        kx_sys_fail("pipe");
    }
    int pid;
    try {
        if (fork_command(cmd)) {
            pid = kx_fork();
            if (pid == 0) {
                become_pipe_child(in[0], out[1], {out[0], in[1]});
                if (!kx_block_given_p()) return Qnil;
                std::exit(run_to_exit(yield_nil, Qnil));
            }
        } else {
            VALUE args = spawn_args(cmd, in[0], out[1]);
            pid = kx_spawn_execarg(kx_execarg_new(static_cast<int>(KARRAY_LEN(args)), KARRAY_PTR(args), 1));
            KB_GC_GUARD(args);
        }
    } catch (...) {
        for (int fd : {out[0], out[1], in[0], in[1]}) close_quietly(fd);
        throw;
    }
    close_quietly(out[1]);
    close_quietly(in[0]);
    VALUE io;
    if (reads) {
        io = io_new(klass, out[0], writes ? fmode | KX_IO_SYNC : fmode, Qnil);
        if (writes) KFILE(io)->fptr->tied_io_for_writing = io_new(klass, in[1], KX_IO_WRITABLE | KX_IO_SYNC, Qnil);
    } else {
        io = io_new(klass, in[1], fmode | KX_IO_SYNC, Qnil);
    }
    kx_io_t *f = KFILE(io)->fptr;
    f->pid = pid;
    if (KX_TYPE_P(mode, T_STRING)) io_set_mode_encodings(f, StringValueCStr(mode));
    if (!kx_block_given_p()) return io;
    return kx_ensure(kx_yield, io, close_if_open, io);
}

}  // namespace

void io_reap_child(kx_io_t *f) {
    int pid = f->pid;
    if (pid <= 0) return;
    f->pid = 0;
    kx_waitpid(pid, nullptr, 0);
}

void io_detach_child(kx_io_t *f) {
    int pid = f->pid;
    if (pid <= 0) return;
    f->pid = 0;
    if (waitpid(pid, nullptr, WNOHANG) != 0) return;  // reaped now, or not ours to reap
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void init_popen() { kx_define_singleton_method(kx_cIO, "popen", KX_METHOD_FUNC(io_s_popen), -1); }

}  // namespace kx
