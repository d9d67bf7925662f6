// The Pathname methods that forward to File, FileTest, IO and Dir with the
// path String as an argument, wrapping path results in the receiver's class.
#include <iterator>
#include <vector>

#include "pathname.h"

namespace pathname {
namespace {

// Turns instance calls on a path object into calls on File, FileTest, IO or Dir. Simple cases are
// compile-time Forward rows: the forward template is instantiated once per row, checks the
// argument count, puts the path text among the arguments, calls the target and wraps the answer if
// the row says so. Calls whose answer is a list, or whose block receives names, have hand-written
// functions, because each name must be wrapped separately. init_forwarding registers both kinds on
// cPathname and must run before any of these methods can be called.
enum class Target { File, FileTest, IO, Dir };
enum class Result { AsIs, Wrap };

// One forwarder: target.method(args with the path at position at, or
// after the arguments when at is -1), with min to max arguments given.
struct Forward {
    Target target;
    const char *method;
    // Both bounds count the caller's arguments without the path, so a row with 0 to 3 can hand the
    // target up to four.
    int min, max;
    // A position above 0 must not exceed min, or the insertion in forward would land past the end
    // of a short argument list.
    int at;
    Result result;
    bool block;  // the caller's block is passed on
};

// Forward rows are compile-time constants, so they hold an enumerator, and the class object is
// looked up here when the call is made.
VALUE target_of(Target t) {
    switch (t) {
    case Target::File: return kx_cFile;
    case Target::FileTest: return kx_mFileTest;
    case Target::IO: return kx_cIO;
    case Target::Dir: return kx_cDir;
    }
    return Qnil;
}

// A null block function with Qnil as its data hands on the caller's own block. When the row allows
// a block but none was given, the plain call is made, and the target decides what a call without a
// block means.
VALUE call_target(VALUE recv, ID mid, const std::vector<VALUE> &args, bool block) {
    if (block && kx_block_given_p()) return kx_block_call(recv, mid, (int)args.size(), args.data(), nullptr, Qnil);
    return kx_funcall2(recv, mid, (int)args.size(), args.data());
}

// The row is a template argument because a method table entry is a bare function pointer with no
// room for data; each row thus gets its own function with the argc/argv signature.
template <const Forward &F> VALUE forward(int argc, const VALUE *argv, VALUE self) {
    if (argc < F.min || argc > F.max) kx_error_arity(argc, F.min, F.max);
    std::vector<VALUE> args(argv, argv + argc);
    // With at 1, fnmatch("*.c", flags) becomes File.fnmatch("*.c", path, flags); with at -1,
    // chmod(0644) becomes File.chmod(0644, path). The count was checked first, so the position
    // exists.
    args.insert(F.at < 0 ? args.end() : args.begin() + F.at, path_of(self));
    VALUE result = call_target(target_of(F.target), kx_intern(F.method), args, F.block);
    return F.result == Result::Wrap ? wrap(self, result) : result;
}

// The values fill Forward by position, so their order here must follow the order of its fields.
#define FORWARD(var, target, method, min, max, at, result, block) \
    constexpr Forward var = {Target::target, method, min, max, at, Result::result, block}

FORWARD(f_realpath, File, "realpath", 0, 1, 0, Wrap, false);
FORWARD(f_realdirpath, File, "realdirpath", 0, 1, 0, Wrap, false);
FORWARD(f_each_line, IO, "foreach", 0, 3, 0, AsIs, true);
FORWARD(f_read, IO, "read", 0, 3, 0, AsIs, false);
FORWARD(f_binread, IO, "binread", 0, 2, 0, AsIs, false);
FORWARD(f_readlines, IO, "readlines", 0, 3, 0, AsIs, false);
FORWARD(f_sysopen, IO, "sysopen", 0, 2, 0, AsIs, false);
FORWARD(f_atime, File, "atime", 0, 0, 0, AsIs, false);
FORWARD(f_ctime, File, "ctime", 0, 0, 0, AsIs, false);
FORWARD(f_mtime, File, "mtime", 0, 0, 0, AsIs, false);
FORWARD(f_chmod, File, "chmod", 1, 1, -1, AsIs, false);
FORWARD(f_lchmod, File, "lchmod", 1, 1, -1, AsIs, false);
FORWARD(f_chown, File, "chown", 2, 2, -1, AsIs, false);
FORWARD(f_lchown, File, "lchown", 2, 2, -1, AsIs, false);
FORWARD(f_fnmatch, File, "fnmatch", 1, 2, 1, AsIs, false);
FORWARD(f_ftype, File, "ftype", 0, 0, 0, AsIs, false);
// The path goes last, so the receiver is the new link and the argument is the existing file. In
// rename the path goes first, and the receiver is the old name.
FORWARD(f_make_link, File, "link", 1, 1, -1, AsIs, false);
FORWARD(f_open, File, "open", 0, 3, 0, AsIs, true);
FORWARD(f_readlink, File, "readlink", 0, 0, 0, Wrap, false);
FORWARD(f_rename, File, "rename", 1, 1, 0, AsIs, false);
FORWARD(f_stat, File, "stat", 0, 0, 0, AsIs, false);
FORWARD(f_lstat, File, "lstat", 0, 0, 0, AsIs, false);
FORWARD(f_make_symlink, File, "symlink", 1, 1, -1, AsIs, false);
FORWARD(f_truncate, File, "truncate", 1, 1, 0, AsIs, false);
FORWARD(f_utime, File, "utime", 2, 2, -1, AsIs, false);
FORWARD(f_basename, File, "basename", 0, 1, 0, Wrap, false);
FORWARD(f_dirname, File, "dirname", 0, 0, 0, Wrap, false);
FORWARD(f_extname, File, "extname", 0, 0, 0, AsIs, false);
FORWARD(f_expand_path, File, "expand_path", 0, 1, 0, Wrap, false);
FORWARD(f_mkdir, Dir, "mkdir", 0, 1, 0, AsIs, false);
FORWARD(f_rmdir, Dir, "rmdir", 0, 0, 0, AsIs, false);
FORWARD(f_opendir, Dir, "open", 0, 0, 0, AsIs, true);

// The tests take no arguments from the caller and return the target's answer unchanged.
#define TEST(var, name) FORWARD(var, FileTest, name, 0, 0, 0, AsIs, false)
TEST(t_blockdev, "blockdev?");
TEST(t_chardev, "chardev?");
TEST(t_executable, "executable?");
TEST(t_executable_real, "executable_real?");
TEST(t_exist, "exist?");
TEST(t_grpowned, "grpowned?");
TEST(t_directory, "directory?");
TEST(t_file, "file?");
TEST(t_pipe, "pipe?");
TEST(t_socket, "socket?");
TEST(t_owned, "owned?");
TEST(t_readable, "readable?");
TEST(t_world_readable, "world_readable?");
TEST(t_readable_real, "readable_real?");
TEST(t_setuid, "setuid?");
TEST(t_setgid, "setgid?");
TEST(t_size, "size");
TEST(t_size_p, "size?");
TEST(t_sticky, "sticky?");
TEST(t_symlink, "symlink?");
TEST(t_writable, "writable?");
TEST(t_world_writable, "world_writable?");
TEST(t_writable_real, "writable_real?");
TEST(t_zero, "zero?");
#undef TEST

// Every element of the Array that the target gave replaced by its wrapped
// form, in place.
VALUE wrap_each(VALUE self, VALUE list) {
    VALUE ary = kx_check_array_type(list);
    if (NIL_P(ary)) kx_raise(kx_eTypeError, "can't convert %s into Array", kx_obj_classname(list));
    // Length and element pointer are read again on each pass, so no pointer into the array is held
    // across wrap or the store.
    for (long i = 0; i < KARRAY_LEN(ary); ++i) kx_ary_store(ary, i, wrap(self, KARRAY_PTR(ary)[i]));
    return ary;
}

// The block function for kx_block_call: its second parameter is the data given there, a path
// object from path_each_entry or the class itself from path_s_glob, and wrap is given either.
VALUE yield_wrapped(VALUE name, VALUE self, int, const VALUE *, VALUE) { return kx_yield(wrap(self, name)); }

VALUE path_split(VALUE self) {
    VALUE pair = kx_check_array_type(kx_funcall(kx_cFile, kx_intern("split"), 1, path_of(self)));
    if (NIL_P(pair)) kx_raise(kx_eTypeError, "File.split gave no Array");
    // For "/usr/lib" this gives a new pair of wrapped "/usr" and "lib"; elements after the second
    // are ignored.
    return kx_assoc_new(wrap(self, kx_ary_entry(pair, 0)), wrap(self, kx_ary_entry(pair, 1)));
}

VALUE path_entries(VALUE self) {
    return wrap_each(self, kx_funcall(kx_cDir, kx_intern("entries"), 1, path_of(self)));
}

VALUE path_each_entry(VALUE self) {
    VALUE path = path_of(self);
    // A Forward row would pass the caller's block straight through and it would get plain names,
    // so yield_wrapped stands between.
    return kx_block_call(kx_cDir, kx_intern("foreach"), 1, &path, yield_wrapped, self);
}

VALUE path_s_glob(int argc, const VALUE *argv, VALUE klass) {
    VALUE pattern, flags;
    kx_scan_args(argc, argv, "11", &pattern, &flags);
    VALUE args[] = {pattern, flags};
    // An omitted or nil flags is left out of the call, so Dir.glob applies its own default instead
    // of receiving nil.
    int n = NIL_P(flags) ? 1 : 2;
    // With a block, names are wrapped and yielded one at a time and the result is whatever
    // Dir.glob returns; without one, the whole list is wrapped and returned.
    if (kx_block_given_p()) return kx_block_call(kx_cDir, kx_intern("glob"), n, args, yield_wrapped, klass);
    return wrap_each(klass, kx_funcall2(kx_cDir, kx_intern("glob"), n, args));
}

VALUE path_s_getwd(VALUE klass) { return wrap(klass, kx_funcall(kx_cDir, kx_intern("getwd"), 0)); }

}  // namespace

void init_forwarding() {
// The -1 selects the argc/argv calling form, so the real limits are those forward checks. One row
// may serve several names, as f_fnmatch does for "fnmatch" and "fnmatch?".
#define M(name, var) {name, KX_METHOD_FUNC(forward<var>), -1}
    static const kx_method_def methods[] = {
        M("realpath", f_realpath),       M("realdirpath", f_realdirpath),   M("each_line", f_each_line),
        M("read", f_read),               M("binread", f_binread),           M("readlines", f_readlines),
        M("sysopen", f_sysopen),         M("atime", f_atime),               M("ctime", f_ctime),
        M("mtime", f_mtime),             M("chmod", f_chmod),               M("lchmod", f_lchmod),
        M("chown", f_chown),             M("lchown", f_lchown),             M("fnmatch", f_fnmatch),
        M("fnmatch?", f_fnmatch),        M("ftype", f_ftype),               M("make_link", f_make_link),
        M("open", f_open),               M("readlink", f_readlink),         M("rename", f_rename),
        M("stat", f_stat),               M("lstat", f_lstat),               M("make_symlink", f_make_symlink),
        M("truncate", f_truncate),       M("utime", f_utime),               M("basename", f_basename),
        M("dirname", f_dirname),         M("extname", f_extname),           M("expand_path", f_expand_path),
        M("mkdir", f_mkdir),             M("rmdir", f_rmdir),               M("opendir", f_opendir),
        M("blockdev?", t_blockdev),      M("chardev?", t_chardev),          M("executable?", t_executable),
        M("executable_real?", t_executable_real), M("exist?", t_exist),     M("grpowned?", t_grpowned),
        M("directory?", t_directory),    M("file?", t_file),                M("pipe?", t_pipe),
        M("socket?", t_socket),          M("owned?", t_owned),              M("readable?", t_readable),
        M("world_readable?", t_world_readable), M("readable_real?", t_readable_real), M("setuid?", t_setuid),
        M("setgid?", t_setgid),          M("size", t_size),                 M("size?", t_size_p),
        M("sticky?", t_sticky),          M("symlink?", t_symlink),          M("writable?", t_writable),
        M("world_writable?", t_world_writable), M("writable_real?", t_writable_real), M("zero?", t_zero),
        {"split", KX_METHOD_FUNC(path_split), 0},
        {"entries", KX_METHOD_FUNC(path_entries), 0},
        {"each_entry", KX_METHOD_FUNC(path_each_entry), 0},
    };
#undef M
    kx_define_methods(cPathname, methods, std::size(methods));
    // These are called on the class, so their self argument is the class, and the results are
    // wrapped for it.
    static const kx_method_def singleton[] = {
        {"glob", KX_METHOD_FUNC(path_s_glob), -1},
        {"getwd", KX_METHOD_FUNC(path_s_getwd), 0},
        {"pwd", KX_METHOD_FUNC(path_s_getwd), 0},
    };
    kx_define_singleton_methods(cPathname, singleton, std::size(singleton));
}

}  // namespace pathname
