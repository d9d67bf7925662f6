// io/console: terminal modes, echo, window size and flushing for IO
// objects through termios, and IO.console, the controlling terminal opened
// once and kept.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "kestrin.h"

namespace {

// Method names resolved once in Init_console, before the methods that use them are defined.
ID id_getc, id_console;

typedef struct termios conmode;

// vmin is the least number of bytes a raw read waits for, and vtime is its timeout in tenths of a
// second. A negative value leaves the terminal's current setting alone.
struct rawmode_arg_t {
    int vmin;
    int vtime;
};

// TCSAFLUSH waits until pending output is written and discards unread input before switching. A
// call interrupted by a signal is repeated; on other failures errno is left for the caller.
bool setattr(int fd, const conmode *t) {
    while (tcsetattr(fd, TCSAFLUSH, t) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The "min" and "time" options, or nullptr when neither is given.
const rawmode_arg_t *rawmode_opt(int argc, const VALUE *argv, rawmode_arg_t *opts) {
    VALUE vopts;
    kx_scan_args(argc, argv, "0:", &vopts);
    if (NIL_P(vopts)) return nullptr;
    VALUE vmin = kx_hash_aref(vopts, ID2SYM(kx_intern("min")));
    VALUE vtime = kx_hash_aref(vopts, ID2SYM(kx_intern("time")));
    if (NIL_P(vmin) && NIL_P(vtime)) return nullptr;
    // Giving only one option still sets both fields: "time" alone leaves vmin at 1, and "min"
    // alone leaves vtime at 0.
    opts->vmin = 1;
    opts->vtime = 0;
    if (!NIL_P(vmin)) opts->vmin = (int)NUM2LONG(vmin);
    if (!NIL_P(vtime)) {
        // Seconds become tenths through the value's own * method, so fractions work: 0.5 becomes
        // 5.
        VALUE ten = INT2FIX(10);
        opts->vtime = (int)NUM2LONG(kx_funcall3(vtime, kx_intern("*"), 1, &ten));
    }
    return opts;
}

// Turns off input translation, output processing, echo, line editing and signal keys, so bytes
// pass through unchanged. A null arg keeps the current VMIN and VTIME.
void set_rawmode(conmode *t, void *arg) {
    t->c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t->c_oflag &= ~OPOST;
    t->c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    // CSIZE is a mask of several bits, so it has to be cleared before CS8 is set.
    t->c_cflag &= ~(CSIZE | PARENB);
    t->c_cflag |= CS8;
    if (const rawmode_arg_t *r = static_cast<const rawmode_arg_t *>(arg)) {
        if (r->vmin >= 0) t->c_cc[VMIN] = (cc_t)r->vmin;
        if (r->vtime >= 0) t->c_cc[VTIME] = (cc_t)r->vtime;
    }
}

// Switches the processing flags on but is no exact inverse of set_rawmode: character size, VMIN
// and VTIME stay as they are.
void set_cookedmode(conmode *t, void *) {
    t->c_iflag |= (BRKINT | ISTRIP | ICRNL | IXON);
    t->c_oflag |= OPOST;
    t->c_lflag |= (ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
}

void set_noecho(conmode *t, void *) { t->c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL); }

void set_echo(conmode *t, void *) { t->c_lflag |= (ECHO | ECHOE | ECHOK | ECHONL); }

bool echo_p(const conmode *t) { return (t->c_lflag & (ECHO | ECHONL)) != 0; }

typedef void (*mode_setter)(conmode *, void *);

// Leaves the original mode in *t for a later restore and applies the change to a copy. On false,
// errno tells why.
bool set_ttymode(int fd, conmode *t, mode_setter setter, void *arg) {
    conmode r;
    if (tcgetattr(fd, t) != 0) return false;
    r = *t;
    setter(&r, arg);
    return setattr(fd, &r);
}

// An IO may write through a second, tied IO; without one, reading and writing share the
// descriptor.
int get_write_fd(const kx_io_t *fptr) {
    VALUE wio = fptr->tied_io_for_writing;
    if (!KTEST(wio)) return fptr->fd;
    return kx_io_open_record(wio)->fd;
}

// Changes the mode, runs func and puts the old mode back even if func exits early. Index 0 of both
// arrays belongs to the read side and index 1 to the write side; an fd set to -1 has nothing to
// restore.
VALUE ttymode(VALUE io, VALUE (*func)(VALUE), mode_setter setter, void *arg) {
    kx_io_t *fptr = kx_io_open_record(io);
    int status = -1, error = 0;
    VALUE result = Qnil;
    conmode t[2];
    int fd[2];
    fd[0] = fptr->fd;
    if (fd[0] != -1) {
        if (set_ttymode(fd[0], t + 0, setter, arg)) {
            status = 0;
        } else {
            error = errno;
            fd[0] = -1;
        }
    }
    fd[1] = get_write_fd(fptr);
    // A shared descriptor must not be handled twice: the second pass would save the already
    // changed mode as the original.
    if (fd[1] != -1 && fd[1] != fptr->fd) {
        if (set_ttymode(fd[1], t + 1, setter, arg)) {
            status = 0;
        } else {
            error = errno;
            fd[1] = -1;
        }
    }
    // func runs if at least one side was changed. kx_protect catches a raise or other jump and
    // stores its tag in status, so the code below still runs.
    if (status == 0) result = kx_protect(func, io, &status);
    // func may have closed or reopened the IO, so the record is fetched again and a descriptor is
    // restored only if it is still the one in use.
    fptr = kx_io_open_record(io);
    if (fd[0] != -1 && fd[0] == fptr->fd) {
        if (!setattr(fd[0], t + 0)) {
            error = errno;
            status = -1;
        }
    }
    if (fd[1] != -1 && fd[1] != fd[0] && fd[1] == get_write_fd(fptr)) {
        if (!setattr(fd[1], t + 1)) {
            error = errno;
            status = -1;
        }
    }
    if (status) {
        // -1 marks a terminal call that failed here, reported with the errno saved at that time.
        // Other nonzero values are the tag of a jump out of func, which now continues.
        if (status == -1) {
            errno = error;
            kx_sys_fail(nullptr);
        }
        kx_jump_tag(status);
    }
    return result;
}

VALUE yield_io(VALUE io) { return kx_yield(io); }

VALUE console_raw(int argc, const VALUE *argv, VALUE io) {
    rawmode_arg_t opts;
    const rawmode_arg_t *optp = rawmode_opt(argc, argv, &opts);
    return ttymode(io, yield_io, set_rawmode, const_cast<rawmode_arg_t *>(optp));
}

// A permanent change of the read descriptor's mode.
VALUE set_mode_now(VALUE io, mode_setter setter, void *arg) {
    kx_io_t *fptr = kx_io_open_record(io);
    conmode t;
    if (tcgetattr(fptr->fd, &t) != 0) kx_sys_fail(nullptr);
    setter(&t, arg);
    if (!setattr(fptr->fd, &t)) kx_sys_fail(nullptr);
    return io;
}

VALUE console_set_raw(int argc, const VALUE *argv, VALUE io) {
    rawmode_arg_t opts;
    const rawmode_arg_t *optp = rawmode_opt(argc, argv, &opts);
    return set_mode_now(io, set_rawmode, const_cast<rawmode_arg_t *>(optp));
}

VALUE console_cooked(VALUE io) { return ttymode(io, yield_io, set_cookedmode, nullptr); }

VALUE console_set_cooked(VALUE io) { return set_mode_now(io, set_cookedmode, nullptr); }

VALUE getc_call(VALUE io) { return kx_funcall2(io, id_getc, 0, nullptr); }

// Reads one character with the terminal in raw mode, so no Enter key is needed, and restores the
// mode afterwards. The read goes through the object's own getc method.
VALUE console_getch(int argc, const VALUE *argv, VALUE io) {
    rawmode_arg_t opts;
    const rawmode_arg_t *optp = rawmode_opt(argc, argv, &opts);
    return ttymode(io, getc_call, set_rawmode, const_cast<rawmode_arg_t *>(optp));
}

VALUE console_noecho(VALUE io) { return ttymode(io, yield_io, set_noecho, nullptr); }

VALUE console_set_echo(VALUE io, VALUE f) { return set_mode_now(io, KTEST(f) ? set_echo : set_noecho, nullptr); }

VALUE console_echo_p(VALUE io) {
    kx_io_t *fptr = kx_io_open_record(io);
    conmode t;
    if (tcgetattr(fptr->fd, &t) != 0) kx_sys_fail(nullptr);
    return echo_p(&t) ? Qtrue : Qfalse;
}

VALUE console_winsize(VALUE io) {
    int fd = get_write_fd(kx_io_open_record(io));
    struct winsize ws;
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) kx_sys_fail(nullptr);
    VALUE pair = kx_assoc_new(INT2NUM(ws.ws_row), INT2NUM(ws.ws_col));
    return pair;
}

// Takes [rows, columns] with two optional pixel sizes, so [24, 80] sets 24 rows and 80 columns and
// sends 0 for both pixel fields.
VALUE console_set_winsize(VALUE io, VALUE size) {
    int fd = get_write_fd(kx_io_open_record(io));
    VALUE ary = kx_ary_to_ary(size);
    VALUE row, col, xpixel, ypixel;
    kx_scan_args((int)KARRAY_LEN(ary), KARRAY_PTR(ary), "22", &row, &col, &xpixel, &ypixel);
    struct winsize ws = {};
    auto field = [](VALUE v) { return NIL_P(v) ? (unsigned short)0 : (unsigned short)kx_num2ulong(v); };
    ws.ws_row = field(row);
    ws.ws_col = field(col);
    ws.ws_xpixel = field(xpixel);
    ws.ws_ypixel = field(ypixel);
    KB_GC_GUARD(ary);
    if (ioctl(fd, TIOCSWINSZ, &ws) != 0) kx_sys_fail(nullptr);
    return io;
}

// Discards input received but not yet read, whereas console_oflush discards output written but not
// yet sent.
VALUE console_iflush(VALUE io) {
    if (tcflush(kx_io_open_record(io)->fd, TCIFLUSH) != 0) kx_sys_fail(nullptr);
    return io;
}

VALUE console_oflush(VALUE io) {
    if (tcflush(get_write_fd(kx_io_open_record(io)), TCOFLUSH) != 0) kx_sys_fail(nullptr);
    return io;
}

VALUE console_ioflush(VALUE io) {
    kx_io_t *fptr = kx_io_open_record(io);
    int fd1 = fptr->fd, fd2 = get_write_fd(fptr);
    // With separate descriptors each side is flushed on its own; otherwise one call covers both
    // directions.
    if (fd2 != -1 && fd1 != fd2) {
        if (tcflush(fd1, TCIFLUSH) != 0) kx_sys_fail(nullptr);
        if (tcflush(fd2, TCOFLUSH) != 0) kx_sys_fail(nullptr);
    } else if (tcflush(fd1, TCIOFLUSH) != 0) {
        kx_sys_fail(nullptr);
    }
    return io;
}

VALUE console_dev(VALUE klass) {
    // IO itself is mapped to File, so IO.console and File.console share one cached object.
    if (klass == kx_cIO) klass = kx_cFile;
    // Kept under a lower-case name, which no script can write as a constant.
    if (kx_const_defined(klass, id_console)) {
        VALUE con = kx_const_get(klass, id_console);
        // The cached console is reused only while it is still open. A closed one is removed so
        // that a fresh one can take its place.
        if (KX_TYPE_P(con, T_FILE) && KFILE(con)->fptr && KFILE(con)->fptr->fd != -1) return con;
        kx_const_remove(klass, id_console);
    }
    int fd = kx_cloexec_open("/dev/tty", O_RDWR, 0);
    // Failing to open the device, as in a process without a controlling terminal, gives nil and
    // not an exception.
    if (fd < 0) return Qnil;
    kx_update_max_fd(fd);
    VALUE args[2] = {INT2FIX(fd), INT2FIX(O_RDWR)};
    VALUE con = kx_class_new_instance(2, args, klass);
    kx_io_t *fptr;
    GetOpenFile(con, fptr);
    fptr->pathv = kx_str_new_frozen(kx_str_new_cstr("/dev/tty"));
    fptr->mode |= KX_IO_SYNC;
    kx_const_set(klass, id_console, con);
    return con;
}

// The getch of IO::readable simply forwards to getc and leaves terminal modes alone, so it also
// suits objects that are no terminal.
VALUE io_getch(int argc, const VALUE *argv, VALUE io) { return kx_funcall2(io, id_getc, argc, argv); }

const kx_method_def console_methods[] = {
    {"raw", KX_METHOD_FUNC(console_raw), -1},           {"raw!", KX_METHOD_FUNC(console_set_raw), -1},
    {"cooked", KX_METHOD_FUNC(console_cooked), 0},      {"cooked!", KX_METHOD_FUNC(console_set_cooked), 0},
    {"getch", KX_METHOD_FUNC(console_getch), -1},       {"echo=", KX_METHOD_FUNC(console_set_echo), 1},
    {"echo?", KX_METHOD_FUNC(console_echo_p), 0},       {"noecho", KX_METHOD_FUNC(console_noecho), 0},
    {"winsize", KX_METHOD_FUNC(console_winsize), 0},    {"winsize=", KX_METHOD_FUNC(console_set_winsize), 1},
    {"iflush", KX_METHOD_FUNC(console_iflush), 0},      {"oflush", KX_METHOD_FUNC(console_oflush), 0},
    {"ioflush", KX_METHOD_FUNC(console_ioflush), 0},
};

}  // namespace

extern "C" KX_EXPORT void InitVM_console(void) {
    kx_define_methods(kx_cIO, console_methods, std::size(console_methods));
    kx_define_singleton_method(kx_cIO, "console", KX_METHOD_FUNC(console_dev), 0);
    VALUE mReadable = kx_define_module_under(kx_cIO, "readable");
    kx_define_method(mReadable, "getch", KX_METHOD_FUNC(io_getch), -1);
}

// The names must be interned before InitVM_console makes the methods available, because
// console_getch and console_dev read them when called.
extern "C" KX_EXPORT void Init_console(void) {
    id_getc = kx_intern("getc");
    id_console = kx_intern("console");
    InitVM_console();
}
