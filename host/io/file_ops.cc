// File operations on paths and open files: permissions, owners, links,
// truncation, times, FIFOs, the umask, real paths, advisory locks, and the
// open-flag and lock constants.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "io/io_internal.h"

namespace kx {

namespace {

// Applies fn to each path of argv; the count, or the errno exception of
// the first path it fails on.
template <class Fn> VALUE each_path(int argc, const VALUE *argv, Fn fn) {
    // Paths are converted and changed one at a time, so when the third fails, the first two stay
    // changed. With no paths the loop is skipped and the result is 0.
    for (int i = 0; i < argc; ++i) {
        VALUE path = io_path_arg(argv[i]);
        if (fn(KSTRING_PTR(path)) < 0) kx_sys_fail_path(path);
    }
    return INT2FIX(argc);
}

// The first argument is the mode and the rest are paths. The mode is converted before each_path
// starts, so one that is not a number raises with no file touched.
VALUE file_s_chmod(int argc, const VALUE *argv, VALUE) {
    if (argc < 1) kx_error_arity(argc, 1, -1);
    auto mode = static_cast<mode_t>(NUM2UINT(argv[0]));
    // The count and pointer skip the mode, so the result counts paths only: a mode and two paths
    // give 2.
    return each_path(argc - 1, argv + 1, [mode](const char *p) { return chmod(p, mode); });
}

VALUE file_s_lchmod(int argc, const VALUE *argv, VALUE) {
    if (argc < 1) kx_error_arity(argc, 1, -1);
    auto mode = static_cast<mode_t>(NUM2UINT(argv[0]));
    // The flag aims the change at a symbolic link itself, not at its target. A system that cannot
    // do that reports an error, which is raised like that of any other path.
    return each_path(argc - 1, argv + 1,
                     [mode](const char *p) { return fchmodat(AT_FDCWD, p, mode, AT_SYMLINK_NOFOLLOW); });
}

// An owner or group argument: nil keeps the current one.
template <class Id> Id id_arg(VALUE v) { return NIL_P(v) ? static_cast<Id>(-1) : static_cast<Id>(NUM2LONG(v)); }

// The template argument chooses between following a last symbolic link (chown) and changing the
// link itself (lchown). An id of -1, which id_arg makes from nil, tells either call to leave that
// id alone.
template <bool follow> VALUE file_s_chown(int argc, const VALUE *argv, VALUE) {
    if (argc < 2) kx_error_arity(argc, 2, -1);
    uid_t uid = id_arg<uid_t>(argv[0]);
    gid_t gid = id_arg<gid_t>(argv[1]);
    return each_path(argc - 2, argv + 2,
                     [uid, gid](const char *p) { return follow ? chown(p, uid, gid) : lchown(p, uid, gid); });
}

// The system call is a template argument, so link and symlink share this body. Both paths are
// converted before the call, and a failure names both, since either may be the cause.
template <int (*fn)(const char *, const char *)> VALUE two_paths(VALUE, VALUE from, VALUE to) {
    from = io_path_arg(from);
    to = io_path_arg(to);
    if (fn(KSTRING_PTR(from), KSTRING_PTR(to)) < 0) io_fail_paths(from, to);
    return INT2FIX(0);
}

// readlink neither ends the text with a zero byte nor says that it was cut, so a completely filled
// buffer counts as too small. A target of exactly 256 bytes fills the first buffer and is read
// again into 512, where 256 < 512 accepts it.
VALUE file_s_readlink(VALUE, VALUE path) {
    path = io_path_arg(path);
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = readlink(KSTRING_PTR(path), buf.data(), buf.size());
        if (n < 0) kx_sys_fail_path(path);
        if (static_cast<size_t>(n) < buf.size()) return str_from(std::string_view(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

VALUE file_s_truncate(VALUE, VALUE path, VALUE len) {
    path = io_path_arg(path);
    if (truncate(KSTRING_PTR(path), NUM2LONG(len)) < 0) kx_sys_fail_path(path);
    return INT2FIX(0);
}

// A time argument of utime: nil is now; a Time gives its seconds and
// nanoseconds; any other number is seconds.
struct timespec time_arg(VALUE v) {
    // UTIME_NOW makes the system use its own clock and ignore the seconds field.
    if (NIL_P(v)) return {0, UTIME_NOW};
    static ID tv_sec = kx_intern("tv_sec"), tv_nsec = kx_intern("tv_nsec");
    // Integers and floats skip the method lookups. An object must answer both names to be read as
    // a time; its nanoseconds then arrive as an integer, without the rounding a double would
    // bring.
    if (!FIXNUM_P(v) && !KX_TYPE_P(v, T_FLOAT) && kx_respond_to(v, tv_sec) && kx_respond_to(v, tv_nsec))
        return {static_cast<time_t>(NUM2LONG(kx_funcall(v, tv_sec, 0))), NUM2LONG(kx_funcall(v, tv_nsec, 0))};
    double t = NUM2DBL(v);
    // Rounding down, not toward zero, keeps the nanoseconds non-negative for times before the
    // epoch: -1.25 becomes -2 seconds and 750000000 nanoseconds.
    double sec = std::floor(t);
    return {static_cast<time_t>(sec), static_cast<long>((t - sec) * 1e9)};
}

VALUE file_s_utime(int argc, const VALUE *argv, VALUE) {
    if (argc < 2) kx_error_arity(argc, 2, -1);
    // Both times are worked out once, before the first path, so explicit times are the same for
    // every file.
    struct timespec times[2] = {time_arg(argv[0]), time_arg(argv[1])};
    return each_path(argc - 2, argv + 2, [&times](const char *p) { return utimensat(AT_FDCWD, p, times, 0); });
}

VALUE file_s_mkfifo(int argc, const VALUE *argv, VALUE) {
    VALUE path, mode;
    kx_scan_args(argc, argv, "11", &path, &mode);
    path = io_path_arg(path);
    // The default 0666, like a mode given by the caller, is still reduced by the process umask.
    if (mkfifo(KSTRING_PTR(path), NIL_P(mode) ? 0666 : static_cast<mode_t>(NUM2UINT(mode))) < 0)
        kx_sys_fail_path(path);
    return INT2FIX(0);
}

VALUE file_s_umask(int argc, const VALUE *argv, VALUE) {
    VALUE mask;
    kx_scan_args(argc, argv, "01", &mask);
    mode_t old;
    // The system call can report the mask only by replacing it, so a plain query sets 0 and at
    // once puts the old mask back.
    if (NIL_P(mask)) {
        old = umask(0);
        umask(old);
    }
    else {
        old = umask(static_cast<mode_t>(NUM2UINT(mask)));
    }
    return UINT2NUM(old);
}

VALUE file_s_realpath(int argc, const VALUE *argv, VALUE) {
    VALUE path, dir;
    kx_scan_args(argc, argv, "11", &path, &dir);
    path = io_path_arg(path);
    std::string full = to_std(path);
    // dir matters only for a relative path: "b" with dir "/a" becomes "/a/b", while "/b" ignores
    // dir.
    if (!NIL_P(dir) && (full.empty() || full[0] != '/')) full = to_std(io_path_arg(dir)) + "/" + full;
    // Given a null buffer, realpath allocates the result itself, so it must go back through free
    // once it is copied. The error names the joined path, which is the one looked up.
    char *real = realpath(full.c_str(), nullptr);
    if (!real) kx_sys_fail_str(str_from(full));
    VALUE out = str_from(real);
    std::free(real);
    kx_enc_copy(out, path);
    return out;
}

// As realpath, but the last name need not exist.
VALUE file_s_realdirpath(int argc, const VALUE *argv, VALUE klass) {
    VALUE path, dir;
    kx_scan_args(argc, argv, "11", &path, &dir);
    path = io_path_arg(path);
    std::string full = to_std(path);
    if (!NIL_P(dir) && (full.empty() || full[0] != '/')) full = to_std(io_path_arg(dir)) + "/" + full;
    struct stat st;
    size_t slash = full.find_last_of('/');
    // The whole path goes to realpath if it exists, if lstat failed for a reason other than a
    // missing name, or if there is no slash with a name after it to split at. errno means
    // something only because the failed lstat comes just before it.
    if (lstat(full.c_str(), &st) == 0 || errno != ENOENT || slash == std::string::npos || slash + 1 == full.size()) {
        VALUE whole = str_from(full);
        return file_s_realpath(1, &whole, klass);
    }
    VALUE parent = str_from(slash == 0 ? "/" : full.substr(0, slash));
    std::string real = to_std(file_s_realpath(1, &parent, klass));
    // Only the parent is resolved; the missing name is added with its slash. A parent of "/" is
    // replaced by "", so "/new" stays "/new" and does not become "//new".
    VALUE out = str_from((real == "/" ? "" : real) + full.substr(slash));
    kx_enc_copy(out, path);
    return out;
}

// The kind of file at a path, not following a last symbolic link.
VALUE file_s_ftype(VALUE, VALUE path) {
    path = io_path_arg(path);
    struct stat st;
    if (lstat(KSTRING_PTR(path), &st) < 0) kx_sys_fail_path(path);
    // "link" can come up only because lstat describes the link and not its target.
    const char *kind = S_ISREG(st.st_mode)    ? "file"
                       : S_ISDIR(st.st_mode)  ? "directory"
                       : S_ISCHR(st.st_mode)  ? "characterSpecial"
                       : S_ISBLK(st.st_mode)  ? "blockSpecial"
                       : S_ISFIFO(st.st_mode) ? "fifo"
                       : S_ISLNK(st.st_mode)  ? "link"
                       : S_ISSOCK(st.st_mode) ? "socket"
                                              : "unknown";
    return kx_usascii_str_new_cstr(kind);
}

// ---- Open files -------------------------------------------------------------

// An open file's descriptor with its buffered output written first, so
// that what the descriptor says includes it.
int flushed_fd(VALUE file) {
    // A closed file raises here, before the descriptor is used.
    kx_io_t *f = io_open_fptr(file);
    if (f->wbuf.len > 0) io_flush_wbuf(f);
    return f->fd;
}

VALUE file_size(VALUE file) {
    struct stat st;
    if (fstat(flushed_fd(file), &st) < 0) kx_sys_fail_path(kx_io_get_fptr(file)->pathv);
    return OFFT2NUM(st.st_size);
}

// Writability is checked before anything is flushed. Buffered output must reach the file before
// the cut, or a later flush would write it after the truncation.
VALUE file_truncate(VALUE file, VALUE len) {
    kx_io_t *f = io_open_fptr(file);
    kx_io_check_writable(f);
    if (ftruncate(flushed_fd(file), NUM2LONG(len)) < 0) kx_sys_fail_path(f->pathv);
    return INT2FIX(0);
}

VALUE file_chmod(VALUE file, VALUE mode) {
    if (fchmod(flushed_fd(file), static_cast<mode_t>(NUM2UINT(mode))) < 0)
        kx_sys_fail_path(kx_io_get_fptr(file)->pathv);
    return INT2FIX(0);
}

VALUE file_chown(VALUE file, VALUE owner, VALUE group) {
    if (fchown(flushed_fd(file), id_arg<uid_t>(owner), id_arg<gid_t>(group)) < 0)
        kx_sys_fail_path(kx_io_get_fptr(file)->pathv);
    return INT2FIX(0);
}

// Carries both arguments of flock through the single pointer that the blocking call passes on.
struct Flock {
    int fd, op;
};

VALUE blocking_flock(void *p) {
    auto *a = static_cast<Flock *>(p);
    // The int result travels as a VALUE and file_flock casts it back, so -1 survives the trip.
    return static_cast<VALUE>(flock(a->fd, a->op));
}

// 0 once locked; false when LOCK_NB finds the lock held elsewhere.  A
// waiting lock lets other threads run.
VALUE file_flock(VALUE file, VALUE operation) {
    // Flushing first matters most for LOCK_UN: output written under the lock reaches the file
    // before another process can take the lock.
    Flock a = {flushed_fd(file), NUM2INT(operation)};
    for (;;) {
        auto r = static_cast<int>(kx_thread_io_blocking_region(blocking_flock, &a, a.fd));
        if (r == 0) return INT2FIX(0);
        // A signal ended the wait. Pending interrupts are handled first and may raise; otherwise
        // the same request is made again.
        if (errno == EINTR) {
            kx_thread_check_ints();
            continue;
        }
        if (errno == EWOULDBLOCK && (a.op & LOCK_NB)) return Qfalse;
        kx_sys_fail_path(kx_io_get_fptr(file)->pathv);
    }
}

void define_constants() {
    VALUE m = kx_define_module_under(kx_cFile, "Constants");
    static const struct {
        const char *name;
        int value;
    } constants[] = {
        {"RDONLY", O_RDONLY},     {"WRONLY", O_WRONLY},       {"RDWR", O_RDWR},
        {"APPEND", O_APPEND},     {"CREAT", O_CREAT},         {"EXCL", O_EXCL},
        {"NONBLOCK", O_NONBLOCK}, {"TRUNC", O_TRUNC},         {"NOCTTY", O_NOCTTY},
        {"BINARY", 0},            {"SHARE_DELETE", 0},        {"SYNC", O_SYNC},
        {"DSYNC", O_DSYNC},       {"NOFOLLOW", O_NOFOLLOW},   {"NOATIME", O_NOATIME},
        {"DIRECTORY", O_DIRECTORY}, {"TMPFILE", O_TMPFILE},   {"LOCK_SH", LOCK_SH},
        {"LOCK_EX", LOCK_EX},     {"LOCK_UN", LOCK_UN},       {"LOCK_NB", LOCK_NB},
        {"FNM_NOESCAPE", kFnmNoEscape}, {"FNM_PATHNAME", kFnmPathname}, {"FNM_DOTMATCH", kFnmDotMatch},
        {"FNM_CASEFOLD", kFnmCaseFold}, {"FNM_EXTGLOB", kFnmExtGlob}, {"FNM_SYSCASE", 0},
    };
    // The entries with value 0 exist so that scripts can name them; combining them with other
    // flags changes nothing.
    for (const auto &c : constants) kx_define_const(m, c.name, INT2FIX(c.value));
    kx_define_const(m, "NULL", kx_str_new_cstr("/dev/null"));
    // Including the module in IO makes the constants visible there and in File, its subclass.
    kx_include_module(kx_cIO, m);
}

}  // namespace

// The File class must exist before this runs. An entry with count -1 receives argc and argv and
// checks its own arguments; the others take the fixed number shown.
void init_file_ops() {
    static const kx_method_def file_singleton_methods[] = {
        {"chmod", KX_METHOD_FUNC(file_s_chmod), -1},
        {"lchmod", KX_METHOD_FUNC(file_s_lchmod), -1},
        {"chown", KX_METHOD_FUNC(file_s_chown<true>), -1},
        {"lchown", KX_METHOD_FUNC(file_s_chown<false>), -1},
        {"link", KX_METHOD_FUNC(two_paths<link>), 2},
        {"symlink", KX_METHOD_FUNC(two_paths<symlink>), 2},
        {"readlink", KX_METHOD_FUNC(file_s_readlink), 1},
        {"truncate", KX_METHOD_FUNC(file_s_truncate), 2},
        {"utime", KX_METHOD_FUNC(file_s_utime), -1},
        {"mkfifo", KX_METHOD_FUNC(file_s_mkfifo), -1},
        {"umask", KX_METHOD_FUNC(file_s_umask), -1},
        {"realpath", KX_METHOD_FUNC(file_s_realpath), -1},
        {"realdirpath", KX_METHOD_FUNC(file_s_realdirpath), -1},
        {"ftype", KX_METHOD_FUNC(file_s_ftype), 1},
    };
    kx_define_singleton_methods(kx_cFile, file_singleton_methods, std::size(file_singleton_methods));
    static const kx_method_def file_methods[] = {
        {"size", KX_METHOD_FUNC(file_size), 0},
        {"truncate", KX_METHOD_FUNC(file_truncate), 1},
        {"chmod", KX_METHOD_FUNC(file_chmod), 1},
        {"chown", KX_METHOD_FUNC(file_chown), 2},
        {"flock", KX_METHOD_FUNC(file_flock), 1},
    };
    kx_define_methods(kx_cFile, file_methods, std::size(file_methods));
    define_constants();
}

}  // namespace kx
