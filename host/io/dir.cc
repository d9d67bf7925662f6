// The Dir class: directory streams (Dir.new, #read, #each, #close) and the
// directory operations on paths (pwd, chdir, mkdir, rmdir, entries, ...).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "io/io_internal.h"

namespace kx {

namespace {

// Directory streams live in a garbage-collected record that pairs a POSIX DIR pointer with the
// path it was opened from. The record starts without a stream, gains one in dir_initialize and
// loses it in dir_close or when it is freed; reading, rewinding and fileno go through open_rec,
// which raises IOError once the stream is gone. The class-level listings build a temporary Dir and
// run the instance-level function on it under kx_ensure, so an exception or break still closes it.
// The remaining path operations call the system directly, mostly turning a failure into an
// exception that carries the path.
struct DirRec {
    DIR *dir;
    VALUE path;
};

// The record is native memory, so the path String stays alive only because it is marked here.
void dir_mark(void *p) { kx_gc_mark(static_cast<DirRec *>(p)->path); }

// Closes a stream the script left open. dir_close nulls the pointer, so a stream is not closed a
// second time here.
void dir_free(void *p) {
    auto *d = static_cast<DirRec *>(p);
    if (d->dir) closedir(d->dir);
    kestrin_xfree(d);
}

size_t dir_memsize(const void *) { return sizeof(DirRec); }

const kx_data_type_t dir_type = {"dir", {dir_mark, dir_free, dir_memsize, {}}, nullptr, nullptr};

VALUE dir_alloc(VALUE klass) {
    auto *d = static_cast<DirRec *>(kestrin_xcalloc(1, sizeof(DirRec)));
    // dir_path and dir_inspect test for nil to recognise a Dir whose initialize has not succeeded.
    d->path = Qnil;
    return TypedData_Wrap_Struct(klass, &dir_type, d);
}

DirRec *dir_rec(VALUE self) { return static_cast<DirRec *>(kx_check_typeddata(self, &dir_type)); }

DirRec *open_rec(VALUE self) {
    DirRec *d = dir_rec(self);
    if (!d->dir) kx_raise(kx_eIOError, "closed directory");
    return d;
}

VALUE dir_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE path, opts;
    kx_scan_args(argc, argv, "11", &path, &opts);
    path = io_path_arg(path);
    DirRec *d = dir_rec(self);
    VALUE frozen = kx_str_new_frozen(path);  // allocated first: a failure must not leak the stream
    DIR *dir = opendir(KSTRING_PTR(path));
    if (!dir) kx_sys_fail_path(path);
    kx_fd_fix_cloexec(dirfd(dir));
    // If initialize runs again on an open Dir, the old stream goes only after the new one has
    // opened, so a failed open leaves the old stream and path in place.
    if (d->dir) closedir(d->dir);
    d->dir = dir;
    d->path = frozen;
    return self;
}

// Closing twice is harmless, which matters because this is also the kx_ensure cleanup of
// dir_s_open and with_dir, where the block may have closed the Dir already. The path is kept for
// path and inspect.
VALUE dir_close(VALUE self) {
    DirRec *d = dir_rec(self);
    if (d->dir) closedir(d->dir);
    d->dir = nullptr;
    return Qnil;
}

VALUE dir_s_open(int argc, const VALUE *argv, VALUE klass) {
    VALUE dir = kx_class_new_instance(argc, argv, klass);
    if (!kx_block_given_p()) return dir;
    return kx_ensure(kx_yield, dir, dir_close, dir);
}

// The next entry's name, or nil at the end.
VALUE next_name(DirRec *d) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    struct dirent *e = readdir(d->dir);
    if (!e) {
        if (errno) kx_sys_fail_path(d->path);
        return Qnil;
    }
    return kx_external_str_new(e->d_name, static_cast<long>(std::strlen(e->d_name)));
}

VALUE dir_read(VALUE self) { return next_name(open_rec(self)); }

bool is_dot(VALUE name) {
    std::string_view n = str_view(name);
    return n == "." || n == "..";
}

// Reading continues from the stream's current position, so a second each yields nothing until
// rewind.
template <bool children> VALUE dir_each(VALUE self) {
    if (!kx_block_given_p()) {
        VALUE sym = ID2SYM(kx_intern(children ? "each_child" : "each"));
        return kx_funcall2(self, kx_intern("enum_for"), 1, &sym);
    }
    // open_rec is repeated on every pass because the block may close the Dir; the next pass then
    // raises IOError instead of reading a freed stream.
    for (VALUE name; !NIL_P(name = next_name(open_rec(self)));)
        if (!children || !is_dot(name)) kx_yield(name);
    return self;
}

// Names come in readdir order, unsorted. For a directory holding a and b, the false variant gives
// four names, including "." and "..", and the true variant two.
template <bool children> VALUE dir_names(VALUE self) {
    VALUE out = kx_ary_new();
    for (VALUE name; !NIL_P(name = next_name(open_rec(self)));)
        if (!children || !is_dot(name)) kx_ary_push(out, name);
    return out;
}

VALUE dir_path(VALUE self) {
    VALUE p = dir_rec(self)->path;
    return NIL_P(p) ? Qnil : kx_str_dup(p);
}

VALUE dir_fileno(VALUE self) { return INT2FIX(dirfd(open_rec(self)->dir)); }

VALUE dir_rewind(VALUE self) {
    rewinddir(open_rec(self)->dir);
    return self;
}

VALUE dir_inspect(VALUE self) {
    VALUE p = dir_rec(self)->path;
    return kx_sprintf("#<%s:%s>", kx_obj_classname(self), NIL_P(p) ? "" : KSTRING_PTR(p));
}

// Runs fn over a Dir of path, closed however fn ends.
VALUE with_dir(VALUE path, VALUE (*fn)(VALUE)) {
    // Builds a plain Dir even when the caller is a subclass. If opening raises, kx_ensure has not
    // begun and nothing needs closing.
    VALUE dir = kx_class_new_instance(1, &path, kx_cDir);
    return kx_ensure(fn, dir, dir_close, dir);
}

template <bool children> VALUE dir_s_entries(int argc, const VALUE *argv, VALUE) {
    VALUE path, opts;
    kx_scan_args(argc, argv, "11", &path, &opts);
    return with_dir(path, dir_names<children>);
}

template <bool children> VALUE dir_s_foreach(int argc, const VALUE *argv, VALUE klass) {
    VALUE path, opts;
    kx_scan_args(argc, argv, "11", &path, &opts);
    // The enumerator is returned before anything is opened, so a bad path raises only when it is
    // iterated.
    if (!kx_block_given_p()) {
        VALUE args[] = {ID2SYM(kx_intern(children ? "each_child" : "foreach")), path};
        return kx_funcall2(klass, kx_intern("enum_for"), 2, args);
    }
    with_dir(path, dir_each<children>);
    return Qnil;
}

VALUE dir_s_pwd(VALUE) {
    std::string d = io_cwd();
    return kx_external_str_new(d.data(), static_cast<long>(d.size()));
}

void change_dir(VALUE path) {
    if (chdir(KSTRING_PTR(path)) < 0) kx_sys_fail_path(path);
}

// Has the signature kx_ensure wants for a cleanup. It raises if the old directory can no longer be
// entered.
VALUE restore_dir(VALUE saved) {
    change_dir(saved);
    return Qnil;
}

// Dir.chdir(path = $HOME); with a block, back to the old directory when
// the block ends, its value the result.
VALUE dir_s_chdir(int argc, const VALUE *argv, VALUE) {
    VALUE path;
    kx_scan_args(argc, argv, "01", &path);
    if (NIL_P(path)) {
        std::string home = io_home_of("");
        path = str_from(home);
    }
    else {
        path = io_path_arg(path);
    }
    if (!kx_block_given_p()) {
        change_dir(path);
        return INT2FIX(0);
    }
    // The old directory must be read before the change. A failing change_dir raises before
    // kx_ensure starts, with the working directory untouched. That directory belongs to the whole
    // process, so other threads see the change while the block runs.
    std::string old = io_cwd();
    VALUE saved = str_from(old);
    change_dir(path);
    return kx_ensure(kx_yield, path, restore_dir, saved);
}

VALUE dir_s_mkdir(int argc, const VALUE *argv, VALUE) {
    VALUE path, mode;
    kx_scan_args(argc, argv, "11", &path, &mode);
    path = io_path_arg(path);
    // The system applies the umask to the mode: 0777 under umask 022 creates the directory as
    // 0755.
    if (mkdir(KSTRING_PTR(path), NIL_P(mode) ? 0777 : static_cast<mode_t>(NUM2UINT(mode))) < 0)
        kx_sys_fail_path(path);
    return INT2FIX(0);
}

VALUE dir_s_rmdir(VALUE, VALUE path) {
    path = io_path_arg(path);
    if (rmdir(KSTRING_PTR(path)) < 0) kx_sys_fail_path(path);
    return INT2FIX(0);
}

VALUE dir_s_exist(VALUE, VALUE path) {
    struct stat st;
    // st is filled only when io_stat succeeds, so the order of the two tests matters.
    return io_stat(path, &st, true) && S_ISDIR(st.st_mode) ? Qtrue : Qfalse;
}

VALUE dir_s_empty(VALUE, VALUE path) {
    path = io_path_arg(path);
    DIR *d = opendir(KSTRING_PTR(path));
    // A path that is not a directory answers false, while other failures raise. The Qnil only
    // gives the comma expression a VALUE type.
    if (!d) return errno == ENOTDIR ? Qfalse : (kx_sys_fail_path(path), Qnil);
    bool empty = true;
    // Nothing in this loop can raise, so the bare stream needs no kx_ensure. It stops at the first
    // name other than the two dot entries.
    while (struct dirent *e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty ? Qtrue : Qfalse;
}

VALUE dir_s_home(int argc, const VALUE *argv, VALUE) {
    VALUE user;
    kx_scan_args(argc, argv, "01", &user);
    std::string home = io_home_of(NIL_P(user) ? std::string_view() : str_view(StringValue(user)));
    return kx_external_str_new(home.data(), static_cast<long>(home.size()));
}

// $TMPDIR when it names a writable directory, else /tmp.
VALUE dir_s_tmpdir(VALUE) {
    const char *env = std::getenv("TMPDIR");
    struct stat st;
    // Creating files in a directory takes both write and search permission, hence the two access
    // bits.
    if (env && *env && stat(env, &st) == 0 && S_ISDIR(st.st_mode) && access(env, W_OK | X_OK) == 0)
        return kx_external_str_new(env, static_cast<long>(std::strlen(env)));
    return kx_str_new_cstr("/tmp");
}

}  // namespace

void init_dir() {
    kx_cDir = kx_define_class("Dir", kx_cObject);
    kx_include_module(kx_cDir, kx_mEnumerable);
    // Instances must come from dir_alloc, since dir_rec checks for dir_type on every use.
    kx_define_alloc_func(kx_cDir, dir_alloc);
    static const kx_method_def dir_methods[] = {
        {"initialize", KX_METHOD_FUNC(dir_initialize), -1},
        {"read", KX_METHOD_FUNC(dir_read), 0},
        {"each", KX_METHOD_FUNC(dir_each<false>), 0},
        {"each_child", KX_METHOD_FUNC(dir_each<true>), 0},
        {"children", KX_METHOD_FUNC(dir_names<true>), 0},
        {"close", KX_METHOD_FUNC(dir_close), 0},
        {"path", KX_METHOD_FUNC(dir_path), 0},
        {"to_path", KX_METHOD_FUNC(dir_path), 0},
        {"fileno", KX_METHOD_FUNC(dir_fileno), 0},
        {"rewind", KX_METHOD_FUNC(dir_rewind), 0},
        {"inspect", KX_METHOD_FUNC(dir_inspect), 0},
    };
    kx_define_methods(kx_cDir, dir_methods, std::size(dir_methods));
    static const kx_method_def dir_singleton_methods[] = {
        {"open", KX_METHOD_FUNC(dir_s_open), -1},
        {"entries", KX_METHOD_FUNC(dir_s_entries<false>), -1},
        {"children", KX_METHOD_FUNC(dir_s_entries<true>), -1},
        {"foreach", KX_METHOD_FUNC(dir_s_foreach<false>), -1},
        {"each_child", KX_METHOD_FUNC(dir_s_foreach<true>), -1},
        {"pwd", KX_METHOD_FUNC(dir_s_pwd), 0},
        {"getwd", KX_METHOD_FUNC(dir_s_pwd), 0},
        {"chdir", KX_METHOD_FUNC(dir_s_chdir), -1},
        {"mkdir", KX_METHOD_FUNC(dir_s_mkdir), -1},
        {"rmdir", KX_METHOD_FUNC(dir_s_rmdir), 1},
        {"unlink", KX_METHOD_FUNC(dir_s_rmdir), 1},
        {"delete", KX_METHOD_FUNC(dir_s_rmdir), 1},
        {"exist?", KX_METHOD_FUNC(dir_s_exist), 1},
        {"empty?", KX_METHOD_FUNC(dir_s_empty), 1},
        {"home", KX_METHOD_FUNC(dir_s_home), -1},
        {"tmpdir", KX_METHOD_FUNC(dir_s_tmpdir), 0},
    };
    kx_define_singleton_methods(kx_cDir, dir_singleton_methods, std::size(dir_singleton_methods));
}

}  // namespace kx
