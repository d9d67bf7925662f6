// The File class: opening files by path, whole-file reads and writes, file
// tests, and path-name arithmetic (basename, dirname, join, expand_path).
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/io_internal.h"

namespace kx {

namespace {

// Opens files by path as IO objects and does the work on path names. Arguments naming a path pass
// through io_path_arg, which yields a String fit for a system call. Opening turns the mode into
// both open flags and the record's own mode bits, opens the descriptor, then fills a new record
// with mode, path and encodings. The name functions are pure text work on string views and share
// chomp_slashes; expand also consults the working directory, HOME or the user database. Failed
// system calls raise with the path concerned.
VALUE file_initialize(int argc, const VALUE *argv, VALUE file) {
    VALUE path, mode, perm, opts = Qnil;
    if (argc > 1 && KX_TYPE_P(argv[argc - 1], T_HASH)) opts = argv[--argc];
    kx_scan_args(argc, argv, "12", &path, &mode, &perm);
    // An Integer in place of a path is an already open descriptor, so nothing is opened here.
    if (FIXNUM_P(path)) return io_initialize_fd(file, path, mode, opts);
    path = io_path_arg(path);
    int fmode, oflags;
    // An Integer mode is taken as raw open(2) flags and the record's mode is derived from it;
    // otherwise the mode is parsed first and the flags follow from that.
    if (FIXNUM_P(mode)) {
        oflags = FIX2INT(mode);
        fmode = kx_io_oflags_fmode(oflags);
    }
    else {
        fmode = io_mode_arg(mode, KX_IO_READABLE);
        oflags = io_fmode_oflags(fmode);
    }
    unsigned int perms = NIL_P(perm) ? 0666 : NUM2UINT(perm);
    int fd = kx_cloexec_open(KSTRING_PTR(path), oflags, perms);
    if (fd < 0) kx_sys_fail_path(path);
    kx_io_t *f = kx_io_make_open_file(file);
    f->fd = fd;
    // Creating and truncating concern only the open that has just happened, so the record does not
    // keep those bits.
    f->mode = fmode & ~(KX_IO_CREATE | KX_IO_TRUNC);
    f->pathv = kx_str_new_frozen(path);
    if (isatty(fd)) f->mode |= KX_IO_TTY;
    if (KX_TYPE_P(mode, T_STRING)) io_set_mode_encodings(f, KSTRING_PTR(mode));
    kx_encoding *enc, *enc2;
    // This runs after the mode string so that the options win. With "r:EUC-JP:UTF-8" and no
    // encoding option, enc stays UTF-8 and enc2 EUC-JP. enc and enc2 are set only when the call
    // returns nonzero.
    if (kx_io_extract_encoding_option(opts, &enc, &enc2, nullptr)) {
        f->encs.enc = enc;
        f->encs.enc2 = enc2;
    }
    return file;
}

VALUE file_s_open(int argc, const VALUE *argv, VALUE klass) {
    VALUE file = kx_class_new_instance(argc, argv, klass);
    if (!kx_block_given_p()) return file;
    // The ensure step closes the file even when the block raises, and io_close_if_open lets the
    // block close it first.
    return kx_ensure(kx_yield, file, io_close_if_open, file);
}

VALUE file_s_unlink(int argc, const VALUE *argv, VALUE) {
    for (int i = 0; i < argc; ++i) {
        VALUE path = io_path_arg(argv[i]);
        // Files go one at a time, so a failure raises with the earlier ones already removed and
        // the later ones untouched.
        if (unlink(KSTRING_PTR(path)) < 0) kx_sys_fail_path(path);
    }
    return INT2FIX(argc);
}

VALUE file_s_rename(VALUE, VALUE from, VALUE to) {
    from = io_path_arg(from);
    to = io_path_arg(to);
    if (rename(KSTRING_PTR(from), KSTRING_PTR(to)) < 0) io_fail_paths(from, to);
    return INT2FIX(0);
}

// ---- Path names -------------------------------------------------------------

// Length of s without its trailing slashes; a path of slashes keeps one.
size_t chomp_slashes(std::string_view s) {
    // Stopping at length 1 keeps the root: "a//" gives 1 and "///" also gives 1, leaving "/".
    size_t n = s.size();
    while (n > 1 && s[n - 1] == '/') --n;
    return n;
}

std::string basename_of(std::string_view path, std::string_view suffix, bool has_suffix) {
    std::string_view s = path.substr(0, chomp_slashes(path));
    // The root is its own base name, and without this return the text after its slash would be
    // empty.
    if (s == "/" || s.empty()) return std::string(s);
    size_t slash = s.rfind('/');
    std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (has_suffix) {
        if (suffix == ".*") {
            // Only the last extension goes, so "a.tar.gz" becomes "a.tar". A dot at position 0 is
            // part of the name, so ".profile" stays whole.
            size_t dot = name.rfind('.');
            if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
        }
        else if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
            name = name.substr(0, name.size() - suffix.size());
        }
    }
    return std::string(name);
}

// Works on the path without trailing slashes and drops the whole run of slashes before the last
// name: "a//b/" is cut to "a//b", the slash found at 2 moves back to 1, and the result is "a". A
// path with no slash gives ".", and "//a" gives "/".
std::string dirname_of(std::string_view path) {
    std::string_view s = path.substr(0, chomp_slashes(path));
    size_t slash = s.rfind('/');
    if (slash == std::string_view::npos) return ".";
    while (slash > 0 && s[slash - 1] == '/') --slash;
    if (slash == 0) return "/";
    return std::string(s.substr(0, slash));
}

std::string extname_of(std::string_view path) {
    // len goes in as the path's length and comes back as the extension's, dot included; "a." comes
    // back as 1.
    long len = (long)path.size();
    const char *dot = kestrin_enc_find_extname(path.data(), &len, nullptr);
    if (!dot || len <= 1) return "";  // a trailing dot names no extension
    return std::string(dot, (size_t)len);
}

VALUE file_s_basename(int argc, const VALUE *argv, VALUE) {
    VALUE path, suffix;
    kx_scan_args(argc, argv, "11", &path, &suffix);
    path = io_path_arg(path);
    if (!NIL_P(suffix)) StringValue(suffix);
    std::string base =
        basename_of(str_view(path), NIL_P(suffix) ? std::string_view() : str_view(suffix), !NIL_P(suffix));
    VALUE out = str_from(base);
    kx_enc_copy(out, path);
    return out;
}

VALUE file_s_dirname(VALUE, VALUE path) {
    path = io_path_arg(path);
    VALUE out = str_from(dirname_of(str_view(path)));
    kx_enc_copy(out, path);
    return out;
}

VALUE file_s_extname(VALUE, VALUE path) {
    path = io_path_arg(path);
    return str_from(extname_of(str_view(path)));
}

VALUE file_s_split(VALUE, VALUE path) {
    path = io_path_arg(path);
    return kx_assoc_new(str_from(dirname_of(str_view(path))), str_from(basename_of(str_view(path), {}, false)));
}

void join_into(std::string &out, bool &first, VALUE ary, std::vector<VALUE> &open_arrays) {
    // open_arrays holds just the arrays being walked at this moment, so an array inside itself is
    // refused while the same array appearing twice side by side is fine.
    for (VALUE a : open_arrays)
        if (a == ary) kx_raise(kx_eArgError, "recursive array");
    open_arrays.push_back(ary);
    // The length and element are read afresh on each pass, because io_path_arg may call a to_path
    // method that changes the array.
    for (long i = 0; i < KARRAY_LEN(ary); ++i) {
        VALUE part = KARRAY_PTR(ary)[i];
        if (KX_TYPE_P(part, T_ARRAY)) {
            join_into(out, first, part, open_arrays);
            continue;
        }
        std::string_view s = str_view(io_path_arg(part));
        // A flag is needed rather than a test for empty out, since an empty first part still earns
        // a separator: "" and "b" give "/b".
        if (!first) {
            size_t keep = out.size();
            while (keep > 0 && out[keep - 1] == '/') --keep;
            // When the new part brings its own slash, those ending out are dropped: "a/" and "/b"
            // give "a/b". Otherwise one is added only if out ends without any, so "a//" and "b"
            // give "a//b".
            if (!s.empty() && s[0] == '/') out.resize(keep);
            else if (keep == out.size()) out += '/';
        }
        out += s;
        first = false;
    }
    open_arrays.pop_back();
}

VALUE file_s_join(int argc, const VALUE *argv, VALUE) {
    std::string out;
    bool first = true;
    std::vector<VALUE> open_arrays;
    // Wrapping the arguments in an array lets join_into treat them and nested arrays alike.
    VALUE args = kx_ary_new_from_values(argc, argv);
    join_into(out, first, args, open_arrays);
    return str_from(out);
}

}  // namespace

// An empty user means a bare "~" and reads HOME; a name is looked up in the user database. An
// unset HOME or unknown user raises.
std::string io_home_of(std::string_view user) {
    if (user.empty()) {
        const char *home = std::getenv("HOME");
        if (!home) kx_raise(kx_eArgError, "couldn't find HOME environment -- expanding `~'");
        return home;
    }
    std::string name(user);
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res)
        kx_raise(kx_eArgError, "user %s doesn't exist", name.c_str());
    // pw_dir points into buf, so it must be copied into the returned string before buf goes away.
    return res->pw_dir;
}

std::string io_cwd() {
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        // ERANGE means the buffer was too small, so it doubles and the call is repeated; other
        // errors raise.
        if (errno != ERANGE) kx_sys_fail("getcwd");
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

namespace {

// The absolute form of path against dir (the working directory when nil);
// a leading ~ names a home directory when tilde is set.
std::string expand(std::string_view path, VALUE dir, bool tilde) {
    std::string full;
    if (tilde && !path.empty() && path[0] == '~') {
        size_t slash = path.find('/');
        // For "~bob/x" the slash is at 4, so the user is the 3 characters "bob", and "/x" is then
        // added to that home.
        std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
        full = io_home_of(user);
        if (slash != std::string_view::npos) full += path.substr(slash);
    }
    else if (!path.empty() && path[0] == '/') {
        full = path;
    }
    else {
        // dir may itself be relative or start with "~", so it is expanded first, against the
        // working directory.
        full = NIL_P(dir) ? io_cwd() : expand(str_view(dir), Qnil, tilde);
        full += '/';
        full += path;
    }
    // The parts are views into full, which must not change until out is built.
    std::vector<std::string_view> parts;
    std::string_view rest = full;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." at the root has nothing to remove and is ignored, so "/../a" gives "/a". This
            // is done on the text alone, without looking at symbolic links.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

// With tilde false, as absolute_path uses it, "~x" is an ordinary name under dir. dir is converted
// here because expand reads it as a String.
template <bool tilde> VALUE file_s_expand_path(int argc, const VALUE *argv, VALUE) {
    VALUE path, dir;
    kx_scan_args(argc, argv, "11", &path, &dir);
    path = io_path_arg(path);
    if (!NIL_P(dir)) dir = io_path_arg(dir);
    return str_from(expand(str_view(path), dir, tilde));
}

VALUE file_path(VALUE file) {
    kx_io_t *f = kx_io_get_fptr(file);
    // The caller gets a duplicate, so changing it leaves the record's path alone.
    return NIL_P(f->pathv) ? Qnil : kx_str_dup(f->pathv);
}

}  // namespace

VALUE io_close_if_open(VALUE io) {
    kx_io_t *f = KFILE(io)->fptr;
    if (f && f->fd >= 0) kx_io_close(io);
    return Qnil;
}

// Callers must go on with the returned value, which may be a different object from the argument.
VALUE io_path_arg(VALUE obj) {
    static ID to_path = kx_intern("to_path");
    if (!KX_TYPE_P(obj, T_STRING) && kx_respond_to(obj, to_path)) obj = kx_funcall(obj, to_path, 0);
    StringValue(obj);
    StringValueCStr(obj);
    return obj;
}

void io_fail_paths(VALUE from, VALUE to) {
    // Building the label could overwrite errno, which still holds the failed call's error and
    // decides the exception raised.
    int err = errno;
    VALUE label = kx_sprintf("(%s, %s)", KSTRING_PTR(from), KSTRING_PTR(to));
    errno = err;
    kx_sys_fail_str(label);
}

void init_file() {
    VALUE c = kx_cFile;
    kx_define_method(c, "initialize", KX_METHOD_FUNC(file_initialize), -1);
    kx_define_method(c, "path", KX_METHOD_FUNC(file_path), 0);
    kx_define_method(c, "to_path", KX_METHOD_FUNC(file_path), 0);
    static const kx_method_def file_singleton_methods[] = {
        {"open", KX_METHOD_FUNC(file_s_open), -1},
        {"unlink", KX_METHOD_FUNC(file_s_unlink), -1},
        {"delete", KX_METHOD_FUNC(file_s_unlink), -1},
        {"rename", KX_METHOD_FUNC(file_s_rename), 2},
        {"basename", KX_METHOD_FUNC(file_s_basename), -1},
        {"dirname", KX_METHOD_FUNC(file_s_dirname), 1},
        {"extname", KX_METHOD_FUNC(file_s_extname), 1},
        {"split", KX_METHOD_FUNC(file_s_split), 1},
        {"join", KX_METHOD_FUNC(file_s_join), -1},
        {"expand_path", KX_METHOD_FUNC(file_s_expand_path<true>), -1},
        {"absolute_path", KX_METHOD_FUNC(file_s_expand_path<false>), -1},
    };
    kx_define_singleton_methods(c, file_singleton_methods, std::size(file_singleton_methods));
    kx_define_const(c, "SEPARATOR", kx_str_new_cstr("/"));
    kx_define_const(c, "Separator", kx_str_new_cstr("/"));
    kx_define_const(c, "ALT_SEPARATOR", Qnil);
    kx_define_const(c, "PATH_SEPARATOR", kx_str_new_cstr(":"));
}

}  // namespace kx

using namespace kx;

extern "C" {

// Goes through File's initialize with a String mode, so encodings in modestr apply, new files get
// permissions 0666 before the umask, and a failed open raises instead of returning.
VALUE kx_file_open_str(VALUE fname, const char *modestr) {
    VALUE args[] = {fname, kx_str_new_cstr(modestr)};
    return kx_class_new_instance(2, args, kx_cFile);
}

VALUE kx_file_open(const char *fname, const char *modestr) {
    return kx_file_open_str(kx_str_new_cstr(fname), modestr);
}

// The bytes of an ASCII-compatible encoding hold '/' and '.' only as those
// characters, so the search needs no character walk.
const char *kestrin_enc_find_extname(const char *name, long *len, kx_encoding *) {
    // The view takes the incoming length before len is reused for the result.
    std::string_view path(name, (size_t)*len);
    std::string_view s = path.substr(0, chomp_slashes(path));
    size_t slash = s.rfind('/');
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    size_t dot = s.rfind('.');
    *len = 0;
    // Leading dots belong to the name (".profile", "..").
    if (dot == std::string_view::npos || dot < start || s.find_first_not_of('.', start) > dot) return nullptr;
    *len = (long)(s.size() - dot);
    // The pointer is into the caller's name and need not end at the terminator: "a.rb/" gives
    // ".rb/" with length 3, so len must be honoured.
    return name + dot;
}

}  // extern "C"
