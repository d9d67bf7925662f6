// File::Stat: a stat(2) record as an object; the tests over a record that
// File::Stat, File and FileTest share; File.stat, File.lstat, File#stat.
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

#include "io/io_internal.h"

namespace kx {

namespace {

// Releases the record that stat_set allocated with kestrin_xmalloc, so the allocator and the
// release function have to stay a pair.
void stat_free(void *p) { kestrin_xfree(p); }
// Answers a fixed size without looking at the pointer, so an object that has no record yet is
// counted the same way.
size_t stat_memsize(const void *) { return sizeof(struct stat); }

// The mark slot is null because a struct stat holds no VALUE for the collector to follow.
const kx_data_type_t stat_type = {"stat", {nullptr, stat_free, stat_memsize, {}}, nullptr, nullptr};

// Gives the getters and tests their record after checking both the object's type and that it has
// been filled. The reference points into memory the object owns: it ends when stat_set replaces
// the record or the object is freed, so copy the struct to keep it longer.
const struct stat &stat_of(VALUE self) {
    auto *st = static_cast<struct stat *>(kx_check_typeddata(self, &stat_type));
    // An object that went through stat_alloc but not through stat_set still carries a null
    // pointer. This check keeps the getters from dereferencing it.
    if (!st) kx_raise(kx_eTypeError, "uninitialized File::Stat");
    return *st;
}

// Allocation and filling are separate steps: the object starts with a null record, and initialize,
// initialize_copy or io_stat_new supplies one through stat_set.
VALUE stat_alloc(VALUE klass) { return TypedData_Wrap_Struct(klass, &stat_type, nullptr); }

// Stores a private heap copy, so callers may pass a struct from their own stack. The copy is
// complete before the old record is released, so st may even refer to the record being replaced.
void stat_set(VALUE self, const struct stat &st) {
    auto *copy = static_cast<struct stat *>(kestrin_xmalloc(sizeof st));
    *copy = st;
    // On the first fill this pointer is still null; on a repeated initialize it is the previous
    // record, which would leak without this call.
    kestrin_xfree(DATA_PTR(self));
    DATA_PTR(self) = copy;
}

// ---- Tests over a record ----------------------------------------------------

bool in_group(gid_t gid) {
    // The effective group is compared on its own because POSIX leaves open whether getgroups
    // includes it in its list.
    if (getegid() == gid) return true;
    // With a size of 0 getgroups writes nothing and only returns the number of supplementary
    // groups, which sizes the vector below.
    int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    // n is taken again from the second call: the loop then covers just the entries written, and a
    // failure (-1) skips the loop and gives false.
    n = getgroups(n, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

// Whether the effective user may use the file as the bits allow; the
// superuser reads and writes anything and executes what anyone may.
bool permits(const struct stat &st, mode_t usr, mode_t grp, mode_t oth) {
    // The three masks are the same access for owner, group and others. The ids are those of the
    // process at the time of the call, not of when the record was taken.
    uid_t euid = geteuid();
    // The usr mask also tells which access is asked for. For root, mode 0644 fails the execute
    // test since no x bit is set, while 0001 passes it; read and write pass whatever the bits are.
    if (euid == 0) return usr != S_IXUSR || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
    // The first class that matches decides alone, as in the kernel's own check. With mode 0077 the
    // owner is refused reading (0077 & 0400 is 0), although group and others may read.
    if (st.st_uid == euid) return st.st_mode & usr;
    if (in_group(st.st_gid)) return st.st_mode & grp;
    return st.st_mode & oth;
}

bool is_file(const struct stat &st) { return S_ISREG(st.st_mode); }
bool is_directory(const struct stat &st) { return S_ISDIR(st.st_mode); }
// Can only be true for a record made by lstat, since stat reports the file a link leads to.
bool is_symlink(const struct stat &st) { return S_ISLNK(st.st_mode); }
bool is_pipe(const struct stat &st) { return S_ISFIFO(st.st_mode); }
bool is_socket(const struct stat &st) { return S_ISSOCK(st.st_mode); }
bool is_chardev(const struct stat &st) { return S_ISCHR(st.st_mode); }
bool is_blockdev(const struct stat &st) { return S_ISBLK(st.st_mode); }
// Looks at the size alone, so anything reported with st_size 0 passes, not just regular files.
bool is_zero(const struct stat &st) { return st.st_size == 0; }
bool is_owned(const struct stat &st) { return st.st_uid == geteuid(); }
bool is_grpowned(const struct stat &st) { return in_group(st.st_gid); }
bool is_setuid(const struct stat &st) { return st.st_mode & S_ISUID; }
bool is_setgid(const struct stat &st) { return st.st_mode & S_ISGID; }
bool is_sticky(const struct stat &st) { return st.st_mode & S_ISVTX; }
// This and the next two work from the mode bits because a stored record has no path left to ask
// the kernel about. Their answers can therefore differ from those of path_access.
bool is_readable(const struct stat &st) { return permits(st, S_IRUSR, S_IRGRP, S_IROTH); }
bool is_writable(const struct stat &st) { return permits(st, S_IWUSR, S_IWGRP, S_IWOTH); }
bool is_executable(const struct stat &st) { return permits(st, S_IXUSR, S_IXGRP, S_IXOTH); }

using StatTest = bool (*)(const struct stat &);

// The test is a template argument, so each instantiation is a plain function of self that fits a
// method table, and one body serves all the record tests.
template <StatTest test> VALUE stat_test(VALUE self) { return test(stat_of(self)) ? Qtrue : Qfalse; }

// File.test?(path) and FileTest.test?(path): false when there is no file.
template <StatTest test, bool follow> VALUE path_test(VALUE, VALUE path) {
    struct stat st;
    // The && keeps test from reading st when io_stat failed and left it unfilled. Only symlink? is
    // registered with follow false; following the link would hide the very thing it asks about.
    return io_stat(path, &st, follow) && test(st) ? Qtrue : Qfalse;
}

// Access by path asks the kernel, which knows of ACLs and read-only mounts.
template <int how> VALUE path_access(VALUE, VALUE path) {
    // Unlike io_stat, this has no branch for an open File: whatever is given is turned into a
    // path, and the check is made on that name.
    path = io_path_arg(path);
    // eaccess checks with the effective ids. Any failure gives false, so a missing file and a
    // refused one look alike.
    return eaccess(KSTRING_PTR(path), how) == 0 ? Qtrue : Qfalse;
}

// The same for the real user and group ids.
template <int how> VALUE path_real_access(VALUE, VALUE path) {
    path = io_path_arg(path);
    // access differs from eaccess only when real and effective ids differ, as in a set-user-ID
    // program.
    return access(KSTRING_PTR(path), how) == 0 ? Qtrue : Qfalse;
}

// The permission bits when others have the access, else nil.
template <mode_t other> VALUE path_world(VALUE, VALUE path) {
    struct stat st;
    // For mode 0100644, world_readable? finds 0100644 & 0004 set and goes on, while
    // world_writable? finds 0100644 & 0002 to be 0 and answers nil.
    if (!io_stat(path, &st, true) || !(st.st_mode & other)) return Qnil;
    // The mask drops the file type and the setuid, setgid and sticky bits: a directory with mode
    // 041777 answers 0777, which is 511.
    return UINT2NUM(st.st_mode & 0777);
}

// Links are followed, so a dangling symlink does not exist here, though symlink? is true for it.
// Any other stat failure, such as an unsearchable directory, also gives false.
VALUE path_exist(VALUE, VALUE path) {
    struct stat st;
    return io_stat(path, &st, true) ? Qtrue : Qfalse;
}

// A missing file and an empty one both give nil, so a true result means there is content;
// path_size tells the two cases apart.
VALUE path_size_p(VALUE, VALUE path) {
    struct stat st;
    if (!io_stat(path, &st, true) || st.st_size == 0) return Qnil;
    return OFFT2NUM(st.st_size);
}

VALUE path_size(VALUE, VALUE path) {
    struct stat st;
    // Here a missing file raises, while an empty one returns 0. The path is converted again
    // because io_stat keeps its converted string to itself.
    if (!io_stat(path, &st, true)) kx_sys_fail_path(io_path_arg(path));
    return OFFT2NUM(st.st_size);
}

VALUE path_identical(VALUE, VALUE a, VALUE b) {
    struct stat sa, sb;
    if (!io_stat(a, &sa, true) || !io_stat(b, &sb, true)) return Qfalse;
    // Inode numbers are unique only within one device, so both fields must match. Hard links to a
    // file, and symlinks leading to it, count as identical.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? Qtrue : Qfalse;
}

// The tests that File and FileTest answer for a path.
const kx_method_def path_tests[] = {
    {"exist?", KX_METHOD_FUNC(path_exist), 1},
    {"file?", KX_METHOD_FUNC((path_test<is_file, true>)), 1},
    {"directory?", KX_METHOD_FUNC((path_test<is_directory, true>)), 1},
    {"symlink?", KX_METHOD_FUNC((path_test<is_symlink, false>)), 1},
    {"pipe?", KX_METHOD_FUNC((path_test<is_pipe, true>)), 1},
    {"socket?", KX_METHOD_FUNC((path_test<is_socket, true>)), 1},
    {"chardev?", KX_METHOD_FUNC((path_test<is_chardev, true>)), 1},
    {"blockdev?", KX_METHOD_FUNC((path_test<is_blockdev, true>)), 1},
    {"zero?", KX_METHOD_FUNC((path_test<is_zero, true>)), 1},
    {"empty?", KX_METHOD_FUNC((path_test<is_zero, true>)), 1},
    {"owned?", KX_METHOD_FUNC((path_test<is_owned, true>)), 1},
    {"grpowned?", KX_METHOD_FUNC((path_test<is_grpowned, true>)), 1},
    {"setuid?", KX_METHOD_FUNC((path_test<is_setuid, true>)), 1},
    {"setgid?", KX_METHOD_FUNC((path_test<is_setgid, true>)), 1},
    {"sticky?", KX_METHOD_FUNC((path_test<is_sticky, true>)), 1},
    {"readable?", KX_METHOD_FUNC(path_access<R_OK>), 1},
    {"writable?", KX_METHOD_FUNC(path_access<W_OK>), 1},
    {"executable?", KX_METHOD_FUNC(path_access<X_OK>), 1},
    {"size?", KX_METHOD_FUNC(path_size_p), 1},
    {"size", KX_METHOD_FUNC(path_size), 1},
    {"identical?", KX_METHOD_FUNC(path_identical), 2},
    {"readable_real?", KX_METHOD_FUNC(path_real_access<R_OK>), 1},
    {"writable_real?", KX_METHOD_FUNC(path_real_access<W_OK>), 1},
    {"executable_real?", KX_METHOD_FUNC(path_real_access<X_OK>), 1},
    {"world_readable?", KX_METHOD_FUNC(path_world<S_IROTH>), 1},
    {"world_writable?", KX_METHOD_FUNC(path_world<S_IWOTH>), 1},
};

// ---- File::Stat ---------------------------------------------------------------

VALUE stat_initialize(VALUE self, VALUE path) {
    struct stat st;
    // Raises before stat_set runs, so a failed call leaves the object's earlier record, or its
    // null pointer, as it was.
    if (!io_stat(path, &st, true)) kx_sys_fail_path(io_path_arg(path));
    stat_set(self, st);
    return self;
}

// Gives the copy a record of its own; two objects sharing one pointer would both free it in
// stat_free. stat_of raises if orig is of another type or was never filled.
VALUE stat_init_copy(VALUE self, VALUE orig) {
    if (self != orig) stat_set(self, stat_of(orig));
    return self;
}

// The whole mode, file type included: a regular file with permissions 0644 gives 0100644, which is
// 33188.
VALUE stat_mode(VALUE self) { return UINT2NUM(stat_of(self).st_mode); }
VALUE stat_ino(VALUE self) { return ULL2NUM(stat_of(self).st_ino); }
VALUE stat_dev(VALUE self) { return ULL2NUM(stat_of(self).st_dev); }
VALUE stat_dev_major(VALUE self) { return UINT2NUM(major(stat_of(self).st_dev)); }
VALUE stat_dev_minor(VALUE self) { return UINT2NUM(minor(stat_of(self).st_dev)); }
// The device that a character or block special file stands for, whereas dev is the device holding
// the file's inode.
VALUE stat_rdev(VALUE self) { return ULL2NUM(stat_of(self).st_rdev); }
VALUE stat_rdev_major(VALUE self) { return UINT2NUM(major(stat_of(self).st_rdev)); }
VALUE stat_rdev_minor(VALUE self) { return UINT2NUM(minor(stat_of(self).st_rdev)); }
VALUE stat_nlink(VALUE self) { return ULL2NUM(stat_of(self).st_nlink); }
VALUE stat_uid(VALUE self) { return UINT2NUM(stat_of(self).st_uid); }
VALUE stat_gid(VALUE self) { return UINT2NUM(stat_of(self).st_gid); }
VALUE stat_size(VALUE self) { return OFFT2NUM(stat_of(self).st_size); }
VALUE stat_size_p(VALUE self) {
    off_t n = stat_of(self).st_size;
    return n == 0 ? Qnil : OFFT2NUM(n);
}
VALUE stat_blksize(VALUE self) { return LL2NUM(stat_of(self).st_blksize); }
// On Linux these are units of 512 bytes, whatever blksize says, so a sparse file can have far
// fewer than its size suggests.
VALUE stat_blocks(VALUE self) { return LL2NUM(stat_of(self).st_blocks); }
VALUE stat_atime(VALUE self) { return io_time_of(stat_of(self).st_atim); }
VALUE stat_mtime(VALUE self) { return io_time_of(stat_of(self).st_mtim); }
// The time of the last change to the inode, such as a chmod or rename, and not the time of
// creation.
VALUE stat_ctime(VALUE self) { return io_time_of(stat_of(self).st_ctim); }

// The type bits hold one value at a time, so the order of the tests does not matter. "link" can
// appear only for a record taken with lstat.
VALUE stat_ftype(VALUE self) {
    mode_t m = stat_of(self).st_mode;
    const char *t = S_ISREG(m)    ? "file"
                    : S_ISDIR(m)  ? "directory"
                    : S_ISLNK(m)  ? "link"
                    : S_ISCHR(m)  ? "characterSpecial"
                    : S_ISBLK(m)  ? "blockSpecial"
                    : S_ISFIFO(m) ? "fifo"
                    : S_ISSOCK(m) ? "socket"
                                  : "unknown";
    return kx_usascii_str_new_cstr(t);
}

VALUE stat_inspect(VALUE self) {
    const struct stat &st = stat_of(self);
    // The casts fix the argument widths to what the format expects, since types such as dev_t and
    // nlink_t vary between platforms. The mode prints in octal after a literal 0, as in
    // mode=0100644.
    VALUE s = kx_sprintf("#<%s dev=0x%llx, ino=%llu, mode=0%o, nlink=%llu, uid=%u, gid=%u, size=%lld>",
                         kx_obj_classname(self), static_cast<unsigned long long>(st.st_dev),
                         static_cast<unsigned long long>(st.st_ino), static_cast<unsigned>(st.st_mode),
                         static_cast<unsigned long long>(st.st_nlink), static_cast<unsigned>(st.st_uid),
                         static_cast<unsigned>(st.st_gid), static_cast<long long>(st.st_size));
    return s;
}

VALUE stat_of_path(VALUE path, bool follow) {
    struct stat st;
    if (!io_stat(path, &st, follow)) kx_sys_fail_path(io_path_arg(path));
    return io_stat_new(st);
}

VALUE file_s_stat(VALUE, VALUE path) { return stat_of_path(path, true); }
VALUE file_s_lstat(VALUE, VALUE path) { return stat_of_path(path, false); }
// Passes the File itself, not its path, so io_stat uses the descriptor and the answer stays right
// after the file is renamed or unlinked.
VALUE file_stat(VALUE file) { return stat_of_path(file, true); }

// A descriptor normally refers to the file behind a link, so lstat has to go back to the path the
// File was opened with. That name may by now lead to something else than the open file. Without a
// path the descriptor's record is used.
VALUE file_lstat(VALUE file) {
    VALUE path = kx_io_get_fptr(file)->pathv;
    if (NIL_P(path)) return file_stat(file);
    return stat_of_path(path, false);
}

// The member pointer selects the timestamp at compile time, so one body serves atime, mtime and
// ctime.
template <const struct timespec stat::*field> VALUE path_time(VALUE, VALUE path) {
    struct stat st;
    if (!io_stat(path, &st, true)) kx_sys_fail_path(io_path_arg(path));
    return io_time_of(st.*field);
}

template <const struct timespec stat::*field> VALUE file_time(VALUE file) {
    struct stat st;
    // The record comes from the descriptor; the stored path serves only to name the file in the
    // error.
    if (!io_stat(file, &st, true)) kx_sys_fail_path(kx_io_get_fptr(file)->pathv);
    return io_time_of(st.*field);
}

}  // namespace

// Fills *st from an open File or from a path and returns false when the system call fails; the
// callers decide whether that means false, nil or an exception. For a File, follow has no effect,
// as fstat works on what is already open.
bool io_stat(VALUE obj, struct stat *st, bool follow) {
    if (KX_TYPE_P(obj, T_FILE)) return fstat(io_open_fptr(obj)->fd, st) == 0;
    VALUE path = io_path_arg(obj);
    return (follow ? stat(KSTRING_PTR(path), st) : lstat(KSTRING_PTR(path), st)) == 0;
}

// Wraps a record already at hand without running initialize, which would stat a path again. This
// is how a record made by lstat gets into an object.
VALUE io_stat_new(const struct stat &st) {
    VALUE obj = stat_alloc(kx_cStat);
    stat_set(obj, st);
    return obj;
}

VALUE io_time_of(const struct timespec &ts) { return kx_time_nano_new(ts.tv_sec, ts.tv_nsec); }

void init_file_stat() {
    // kx_cFile must exist before this runs, and io_stat_new needs kx_cStat to be set.
    kx_cStat = kx_define_class_under(kx_cFile, "Stat", kx_cObject);
    kx_define_alloc_func(kx_cStat, stat_alloc);
    // The last number of an entry counts the arguments after self, so the record methods take 0
    // and the two initializers 1.
    static const kx_method_def stat_methods[] = {
        {"initialize", KX_METHOD_FUNC(stat_initialize), 1},
        {"initialize_copy", KX_METHOD_FUNC(stat_init_copy), 1},
        {"mode", KX_METHOD_FUNC(stat_mode), 0},
        {"ino", KX_METHOD_FUNC(stat_ino), 0},
        {"dev", KX_METHOD_FUNC(stat_dev), 0},
        {"dev_major", KX_METHOD_FUNC(stat_dev_major), 0},
        {"dev_minor", KX_METHOD_FUNC(stat_dev_minor), 0},
        {"rdev", KX_METHOD_FUNC(stat_rdev), 0},
        {"rdev_major", KX_METHOD_FUNC(stat_rdev_major), 0},
        {"rdev_minor", KX_METHOD_FUNC(stat_rdev_minor), 0},
        {"nlink", KX_METHOD_FUNC(stat_nlink), 0},
        {"uid", KX_METHOD_FUNC(stat_uid), 0},
        {"gid", KX_METHOD_FUNC(stat_gid), 0},
        {"size", KX_METHOD_FUNC(stat_size), 0},
        {"size?", KX_METHOD_FUNC(stat_size_p), 0},
        {"blksize", KX_METHOD_FUNC(stat_blksize), 0},
        {"blocks", KX_METHOD_FUNC(stat_blocks), 0},
        {"atime", KX_METHOD_FUNC(stat_atime), 0},
        {"mtime", KX_METHOD_FUNC(stat_mtime), 0},
        {"ctime", KX_METHOD_FUNC(stat_ctime), 0},
        {"ftype", KX_METHOD_FUNC(stat_ftype), 0},
        {"inspect", KX_METHOD_FUNC(stat_inspect), 0},
        {"file?", KX_METHOD_FUNC(stat_test<is_file>), 0},
        {"directory?", KX_METHOD_FUNC(stat_test<is_directory>), 0},
        {"symlink?", KX_METHOD_FUNC(stat_test<is_symlink>), 0},
        {"pipe?", KX_METHOD_FUNC(stat_test<is_pipe>), 0},
        {"socket?", KX_METHOD_FUNC(stat_test<is_socket>), 0},
        {"chardev?", KX_METHOD_FUNC(stat_test<is_chardev>), 0},
        {"blockdev?", KX_METHOD_FUNC(stat_test<is_blockdev>), 0},
        {"zero?", KX_METHOD_FUNC(stat_test<is_zero>), 0},
        {"owned?", KX_METHOD_FUNC(stat_test<is_owned>), 0},
        {"grpowned?", KX_METHOD_FUNC(stat_test<is_grpowned>), 0},
        {"setuid?", KX_METHOD_FUNC(stat_test<is_setuid>), 0},
        {"setgid?", KX_METHOD_FUNC(stat_test<is_setgid>), 0},
        {"sticky?", KX_METHOD_FUNC(stat_test<is_sticky>), 0},
        {"readable?", KX_METHOD_FUNC(stat_test<is_readable>), 0},
        {"writable?", KX_METHOD_FUNC(stat_test<is_writable>), 0},
        {"executable?", KX_METHOD_FUNC(stat_test<is_executable>), 0},
    };
    kx_define_methods(kx_cStat, stat_methods, std::size(stat_methods));

    kx_mFileTest = kx_define_module("FileTest");
    // One table serves both the module and the File class, which is why its functions ignore their
    // first parameter, the receiver.
    kx_define_module_functions(kx_mFileTest, path_tests, std::size(path_tests));
    kx_define_singleton_methods(kx_cFile, path_tests, std::size(path_tests));
    static const kx_method_def file_singleton_methods[] = {
        {"exists?", KX_METHOD_FUNC(path_exist), 1},
        {"stat", KX_METHOD_FUNC(file_s_stat), 1},
        {"lstat", KX_METHOD_FUNC(file_s_lstat), 1},
        {"atime", KX_METHOD_FUNC(path_time<&stat::st_atim>), 1},
        {"mtime", KX_METHOD_FUNC(path_time<&stat::st_mtim>), 1},
        {"ctime", KX_METHOD_FUNC(path_time<&stat::st_ctim>), 1},
    };
    kx_define_singleton_methods(kx_cFile, file_singleton_methods, std::size(file_singleton_methods));
    // Instance methods of an open File; atime, mtime and ctime here use file_time, while the class
    // methods of the same names above use path_time.
    static const kx_method_def file_methods[] = {
        {"stat", KX_METHOD_FUNC(file_stat), 0},
        {"lstat", KX_METHOD_FUNC(file_lstat), 0},
        {"atime", KX_METHOD_FUNC(file_time<&stat::st_atim>), 0},
        {"mtime", KX_METHOD_FUNC(file_time<&stat::st_mtim>), 0},
        {"ctime", KX_METHOD_FUNC(file_time<&stat::st_ctim>), 0},
    };
    kx_define_methods(kx_cFile, file_methods, std::size(file_methods));
}

}  // namespace kx
