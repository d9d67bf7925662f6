// Starting programs: exec arguments, the fork and exec helpers, and the
// script methods spawn, system, exec and ` (backquote).
//
// Everything the child needs is prepared in the parent (program path,
// argument and environment vectors); between fork and exec the child only
// makes async-signal-safe calls and reports a failure through a
// close-on-exec pipe: errno, then the text naming what failed.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "io/io_internal.h"
#include "vm/vm_internal.h"

extern char **environ;

namespace {

struct Redirect {
    enum class Kind { Fd, Path, Close, Child };
    Kind kind = Kind::Fd;
    int target = -1;    // the child's descriptor
    int src = -1;       // Fd: the parent's descriptor; Child: the child's descriptor
    std::string path;   // Path
    int oflags = 0;
    int perm = 0644;
};

}  // namespace

struct kx_execarg {
    std::string program;            // as named; the text of a failed exec
    std::vector<std::string> args;  // args[0] is the child's argv[0]
    std::string path;               // resolved by fixup
    bool path_found = false;
    std::vector<char *> argv;
    std::vector<char *> sh_argv;  // the same through /bin/sh, for a script without #!
    bool env_given = false;
    bool unsetenv_others = false;
    std::vector<std::pair<std::string, VALUE>> env;  // value nil unsets
    std::vector<std::string> env_strings;
    std::vector<char *> envp;
    std::vector<Redirect> redirects;
    int close_others = -1;  // unset: spawn closes the others, exec keeps them
    bool has_chdir = false;
    std::string chdir;
    int pgroup = -1;  // -1: keep; 0: a new group; else the group to join
    int umask = -1;
    int max_fd = 0;
    VALUE keep = Qnil;  // the IO objects named, kept open until the fork
};

namespace kx {

namespace {

void execarg_mark(void *p) {
    auto *e = static_cast<kx_execarg *>(p);
    kx_gc_mark(e->keep);
    for (auto &kv : e->env) kx_gc_mark(kv.second);
}
void execarg_free(void *p) { delete static_cast<kx_execarg *>(p); }
size_t execarg_size(const void *) { return sizeof(kx_execarg); }

const kx_data_type_t execarg_type = {"execarg", {execarg_mark, execarg_free, execarg_size, {}}, nullptr, nullptr};

std::string to_std_str(VALUE v) {
    VALUE s = v;
    StringValueCStr(s);
    return std::string(KSTRING_PTR(s), static_cast<size_t>(KSTRING_LEN(s)));
}

// Whether a command line needs /bin/sh: a metacharacter, a variable
// assignment, or a first word that only the shell knows.
bool needs_shell(const std::string &cmd) {
    if (cmd.find_first_of("*?{}[]<>()~&|\\$;'`\"\n#") != std::string::npos) return true;
    size_t start = cmd.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    size_t end = cmd.find_first_of(" \t", start);
    std::string first = cmd.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (first.find('=') != std::string::npos) return true;
    static const char *const kShellWords[] = {
        ".",    ":",    "break", "case", "continue", "do",     "done",   "elif",   "else",  "esac", "eval",
        "exec", "exit", "export", "fi",  "for",      "if",     "readonly", "return", "set", "shift", "then",
        "times", "trap", "unset", "until", "while",  "!",      "{",      "}",      "[[",    "function", "select",
    };
    for (const char *w : kShellWords)
        if (first == w) return true;
    return false;
}

std::vector<std::string> split_words(const std::string &cmd) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < cmd.size()) {
        size_t start = cmd.find_first_not_of(" \t", i);
        if (start == std::string::npos) break;
        size_t end = cmd.find_first_of(" \t", start);
        if (end == std::string::npos) end = cmd.size();
        words.push_back(cmd.substr(start, end - start));
        i = end;
    }
    return words;
}

int io_fd_of(VALUE io, kx_execarg *e) {
    kx_io_t *f = io_open_fptr(io);
    kx_ary_push(e->keep, io);
    return f->fd;
}

// A descriptor named by :in, :out, :err, an Integer or an IO.
int descriptor_of(VALUE v, kx_execarg *e) {
    if (SYMBOL_P(v)) {
        std::string s = kx_id2name(SYM2ID(v));
        if (s == "in") return 0;
        if (s == "out") return 1;
        if (s == "err") return 2;
    }
    if (FIXNUM_P(v)) {
        long fd = FIX2LONG(v);
        if (fd < 0 || fd > INT32_MAX) kx_raise(kx_eArgError, "negative file descriptor");
        return static_cast<int>(fd);
    }
    if (KX_TYPE_P(v, T_FILE)) return io_fd_of(v, e);
    kx_raise(kx_eArgError, "wrong exec redirect object: %+li", v);
}

bool is_symbol(VALUE v, const char *name) { return SYMBOL_P(v) && std::strcmp(kx_id2name(SYM2ID(v)), name) == 0; }

int oflags_of(VALUE mode) {
    if (FIXNUM_P(mode)) return static_cast<int>(FIX2LONG(mode));
    return io_fmode_oflags(kx_io_modestr_fmode(StringValueCStr(mode)));
}

void add_redirect(kx_execarg *e, int target, VALUE val) {
    Redirect r;
    r.target = target;
    if (is_symbol(val, "close")) {
        r.kind = Redirect::Kind::Close;
    } else if (KX_TYPE_P(val, T_STRING)) {
        r.kind = Redirect::Kind::Path;
        r.path = to_std_str(val);
        r.oflags = target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    } else if (KX_TYPE_P(val, T_ARRAY)) {
        long n = KARRAY_LEN(val);
        const VALUE *p = KARRAY_PTR(val);
        if (n == 2 && is_symbol(p[0], "child")) {
            r.kind = Redirect::Kind::Child;
            r.src = descriptor_of(p[1], e);
        } else if (n >= 1 && n <= 3) {
            r.kind = Redirect::Kind::Path;
            r.path = to_std_str(p[0]);
            r.oflags = n > 1 ? oflags_of(p[1]) : O_RDONLY;
            if (n > 2) r.perm = NUM2INT(p[2]);
        } else {
            kx_raise(kx_eArgError, "wrong exec redirect action");
        }
    } else {
        r.src = descriptor_of(val, e);
    }
    for (Redirect &old : e->redirects) {
        if (old.target == target) kx_raise(kx_eArgError, "duplicated descriptor %d", target);
    }
    e->redirects.push_back(std::move(r));
}

void add_option(kx_execarg *e, VALUE key, VALUE val) {
    if (KX_TYPE_P(key, T_ARRAY)) {
        // One open file shared by all: the first gets it, the rest its copies.
        if (KARRAY_LEN(key) == 0) kx_raise(kx_eArgError, "wrong exec option");
        int first = descriptor_of(KARRAY_PTR(key)[0], e);
        add_redirect(e, first, val);
        for (long i = 1; i < KARRAY_LEN(key); ++i) {
            VALUE child = kx_assoc_new(ID2SYM(kx_intern("child")), INT2FIX(first));
            add_redirect(e, descriptor_of(KARRAY_PTR(key)[i], e), child);
        }
        return;
    }
    if (FIXNUM_P(key) || KX_TYPE_P(key, T_FILE) || is_symbol(key, "in") || is_symbol(key, "out") ||
        is_symbol(key, "err")) {
        add_redirect(e, descriptor_of(key, e), val);
        return;
    }
    if (!SYMBOL_P(key)) kx_raise(kx_eArgError, "wrong exec option");
    std::string name = kx_id2name(SYM2ID(key));
    if (name == "chdir") {
        e->has_chdir = true;
        e->chdir = to_std_str(val);
    } else if (name == "unsetenv_others") {
        e->unsetenv_others = KTEST(val);
    } else if (name == "close_others") {
        e->close_others = KTEST(val);
    } else if (name == "pgroup") {
        e->pgroup = val == Qtrue ? 0 : NIL_P(val) || val == Qfalse ? -1 : NUM2INT(val);
        if (e->pgroup < -1) kx_raise(kx_eArgError, "negative process group ID : %d", e->pgroup);
    } else if (name == "umask") {
        e->umask = NUM2INT(val);
    } else {
        kx_raise(kx_eArgError, "wrong exec option symbol: %s", name.c_str());
    }
}

void set_env(kx_execarg *e, VALUE hash) {
    VALUE pairs = kx_funcall(hash, kx_intern("to_a"), 0);
    for (long i = 0; i < KARRAY_LEN(pairs); ++i) {
        VALUE pair = KARRAY_PTR(pairs)[i];
        std::string name = to_std_str(KARRAY_PTR(pair)[0]);
        VALUE val = KARRAY_PTR(pair)[1];
        if (name.empty() || name.find('=') != std::string::npos)
            kx_raise(kx_eArgError, "environment name contains a equal : %s", name.c_str());
        if (!NIL_P(val)) val = kx_str_new_cstr(to_std_str(val).c_str());
        e->env.emplace_back(name, val);
    }
    e->env_given = true;
}

bool executable_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The PATH the child searches: the one its environment will have.
std::string search_path(const kx_execarg *e) {
    for (auto it = e->env.rbegin(); it != e->env.rend(); ++it) {
        if (it->first == "PATH") return NIL_P(it->second) ? "" : to_std_str(it->second);
    }
    if (e->unsetenv_others) return "";
    const char *p = getenv("PATH");
    return p ? p : "/usr/local/bin:/usr/bin:/bin";
}

void resolve_program(kx_execarg *e) {
    e->path = e->program;
    e->path_found = !e->program.empty() && e->program.find('/') != std::string::npos;
    if (e->path_found || e->program.empty()) return;
    std::string dirs = search_path(e);
    size_t i = 0;
    for (;;) {
        size_t colon = dirs.find(':', i);
        std::string dir = dirs.substr(i, colon == std::string::npos ? std::string::npos : colon - i);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + e->program;
        if (executable_file(candidate)) {
            e->path = candidate;
            e->path_found = true;
            return;
        }
        if (colon == std::string::npos) return;
        i = colon + 1;
    }
}

void build_environment(kx_execarg *e) {
    e->env_strings.clear();
    e->envp.clear();
    if (!e->env_given && !e->unsetenv_others) return;
    auto overridden = [&](const char *entry) {
        for (auto &kv : e->env) {
            if (std::strncmp(entry, kv.first.c_str(), kv.first.size()) == 0 && entry[kv.first.size()] == '=')
                return true;
        }
        return false;
    };
    if (!e->unsetenv_others) {
        for (char **p = environ; *p; ++p)
            if (!overridden(*p)) e->env_strings.emplace_back(*p);
    }
    for (size_t i = 0; i < e->env.size(); ++i) {
        auto &kv = e->env[i];
        bool later = false;
        for (size_t j = i + 1; j < e->env.size(); ++j) later = later || e->env[j].first == kv.first;
        if (!later && !NIL_P(kv.second)) e->env_strings.push_back(kv.first + "=" + to_std_str(kv.second));
    }
    for (std::string &s : e->env_strings) e->envp.push_back(s.data());
    e->envp.push_back(nullptr);
}

// ---- In the child: async-signal-safe from here on --------------------------

void put_text(char *buf, size_t len, const char *text) {
    if (!buf || len == 0) return;
    size_t n = 0;
    while (text[n] && n + 1 < len) {
        buf[n] = text[n];
        ++n;
    }
    buf[n] = '\0';
}

int fail_with(char *errbuf, size_t len, const char *text) {
    int saved = errno;
    put_text(errbuf, len, text);
    errno = saved;
    return -1;
}

void mark_others_cloexec(const kx_execarg *e) {
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd < e->max_fd; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Waits for a child that failed before its exec and reports it: -1 with
// errno err, the child's pid and status in *failed.
int reap_failed(pid_t pid, int err, std::pair<int, int> *failed) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (failed) *failed = {pid, status};
    errno = err;
    return -1;
}

// Forks a child that runs chfunc; on failure -1 with errno and errbuf
// set, and the failed child's pid and status in *failed.  For a chfunc
// that may do what a child sharing this memory must not (set-user calls,
// which glibc broadcasts to every thread).
int fork_child(int (*chfunc)(void *, char *, size_t), void *charg, char *errbuf, size_t len,
               std::pair<int, int> *failed) {
    int ep[2];
    if (kx_cloexec_pipe(ep) < 0) return fail_with(errbuf, len, "pipe");
    pid_t pid = fork();
    if (pid == 0) {
        close(ep[0]);
        chfunc(charg, errbuf, len);
        int err = errno;
        (void)!write(ep[1], &err, sizeof err);
        (void)!write(ep[1], errbuf, strnlen(errbuf, len));
        _exit(127);
    }
    int fork_errno = errno;
    close(ep[1]);
    if (pid < 0) {
        close(ep[0]);
        errno = fork_errno;
        return fail_with(errbuf, len, "fork");
    }
    int err = 0;
    ssize_t n;
    while ((n = read(ep[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n <= 0) {
        close(ep[0]);
        return pid;
    }
    size_t got = 0;
    while (got + 1 < len) {
        ssize_t m = read(ep[0], errbuf + got, len - 1 - got);
        if (m < 0 && errno == EINTR) continue;
        if (m <= 0) break;
        got += static_cast<size_t>(m);
    }
    if (len > 0) errbuf[got] = '\0';
    close(ep[0]);
    return reap_failed(pid, err, failed);
}

// In the child of vfork_exec: every handler this process installed back to
// the default (ignored signals stay ignored, as an exec keeps them), so
// that none of them runs in the child over this process's memory.
void default_signal_handlers() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL) continue;
        sa = {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

// Starts the program of e as fork_child does, without copying this
// process: the child borrows its memory until the exec (vfork), making
// only async-signal-safe calls that write nothing but its own stack, errno
// and errbuf.  Signals stay blocked until its handlers are the defaults.
// A failure is left in this memory, so no pipe is needed to report it.
int vfork_exec(const kx_execarg *e, char *errbuf, size_t len, std::pair<int, int> *failed) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    volatile int child_errno = 0;
    pid_t pid = vfork();
    if (pid == 0) {
        default_signal_handlers();
        kx_exec_async_signal_safe(e, errbuf, len);
        child_errno = errno ? errno : ENOEXEC;
        _exit(127);
    }
    int fork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        errno = fork_errno;
        return fail_with(errbuf, len, "fork");
    }
    if (child_errno == 0) return pid;
    return reap_failed(pid, child_errno, failed);
}

kx_execarg *prepare(VALUE obj, bool in_child) {
    kx_execarg_fixup(obj);
    // Output buffered before the command starts reaches its files first (and
    // is not lost when exec replaces this process).
    io_flush_all();
    kx_execarg *e = kx_execarg_get(obj);
    if (e->close_others < 0) e->close_others = in_child ? 1 : 0;
    return e;
}

// What an exec in this process changes, put back when it fails.
class ExecState {
  public:
    explicit ExecState(const kx_execarg *e) : e_(e) {
        sigprocmask(SIG_SETMASK, nullptr, &mask_);
        sigaction(SIGPIPE, nullptr, &pipe_);
        sigaction(SIGXFSZ, nullptr, &xfsz_);
        for (const Redirect &r : e->redirects) saved_.push_back({r.target, fcntl(r.target, F_DUPFD_CLOEXEC, 10)});
        if (e->has_chdir) cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (e->umask >= 0) umask_ = umask(0), umask(umask_);
    }
    ~ExecState() {
        int saved = errno;
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second >= 0) {
                dup2(it->second, it->first);
                close(it->second);
            } else {
                close(it->first);
            }
        }
        if (cwd_ >= 0) {
            (void)!fchdir(cwd_);
            close(cwd_);
        }
        if (e_->umask >= 0) umask(umask_);
        sigaction(SIGPIPE, &pipe_, nullptr);
        sigaction(SIGXFSZ, &xfsz_, nullptr);
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
        errno = saved;
    }
    ExecState(const ExecState &) = delete;
    ExecState &operator=(const ExecState &) = delete;

  private:
    const kx_execarg *e_;
    sigset_t mask_;
    struct sigaction pipe_, xfsz_;
    std::vector<std::pair<int, int>> saved_;  // target, its copy (-1: was closed)
    int cwd_ = -1;
    mode_t umask_ = 0;
};

// Replaces this process; on failure the interpreter is as it was, errno
// and errbuf say what failed.
void exec_in_place(VALUE obj, char *errbuf, size_t len) {
    kx_execarg *e = prepare(obj, false);
    ExecState state(e);
    kx_exec_async_signal_safe(e, errbuf, len);
    KB_GC_GUARD(obj);
}

[[noreturn]] void raise_exec_failure(const char *text) { kx_sys_fail(text); }

VALUE f_spawn(int argc, const VALUE *argv, VALUE) {
    return INT2FIX(kx_spawn_execarg(kx_execarg_new(argc, argv, 1)));
}

VALUE f_system(int argc, const VALUE *argv, VALUE) {
    VALUE obj = kx_execarg_new(argc, argv, 1);
    kx_execarg *e = prepare(obj, true);
    char errbuf[512] = "";
    std::pair<int, int> failed{0, 0};
    int pid = vfork_exec(e, errbuf, sizeof errbuf, &failed);
    KB_GC_GUARD(obj);
    if (pid < 0) {
        if (failed.first > 0) {
            kx_last_status_set(failed.second, failed.first);
            return Qnil;
        }
        raise_exec_failure(errbuf);
    }
    int status;
    if (kx_waitpid(pid, &status, 0) < 0) kx_sys_fail("waitpid");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Qtrue : Qfalse;
}

VALUE f_exec(int argc, const VALUE *argv, VALUE) {
    char errbuf[512] = "";
    exec_in_place(kx_execarg_new(argc, argv, 1), errbuf, sizeof errbuf);
    raise_exec_failure(errbuf);
}

// `command`: its standard output as a String; $? set.
VALUE f_backquote(VALUE, VALUE command) {
    VALUE args[1] = {command};
    VALUE obj = kx_execarg_new(1, args, 1);
    struct PipeEnds {
        int fd[2] = {-1, -1};
        ~PipeEnds() {
            for (int f : fd)
                if (f >= 0) close(f);
        }
    } ends;
    if (kx_cloexec_pipe(ends.fd) < 0) kx_sys_fail("pipe");
    VALUE reader = kx_io_fdopen(ends.fd[0], O_RDONLY, nullptr);
    ends.fd[0] = -1;  // the IO's now
    Redirect to_pipe;
    to_pipe.target = 1;
    to_pipe.src = ends.fd[1];
    kx_execarg_get(obj)->redirects.push_back(to_pipe);
    int pid = kx_spawn_execarg(obj);
    close(ends.fd[1]);
    ends.fd[1] = -1;
    VALUE out = kx_funcall(reader, kx_intern("read"), 0);
    kx_io_close(reader);
    kx_waitpid(pid, nullptr, 0);
    return out;
}

}  // namespace

void init_spawn() {
    static const kx_method_def spawn_functions[] = {
        {"spawn", KX_METHOD_FUNC(f_spawn), -1},
        {"system", KX_METHOD_FUNC(f_system), -1},
        {"exec", KX_METHOD_FUNC(f_exec), -1},
        {"`", KX_METHOD_FUNC(f_backquote), 1},
    };
    kx_define_module_functions(kx_mKernel, spawn_functions, std::size(spawn_functions));
    kx_define_module_function(kx_mProcess, "spawn", KX_METHOD_FUNC(f_spawn), -1);
    kx_define_module_function(kx_mProcess, "exec", KX_METHOD_FUNC(f_exec), -1);
}

}  // namespace kx

using namespace kx;

extern "C" {

VALUE kx_execarg_new(int argc, const VALUE *argv, int accept_shell) {
    auto *e = new kx_execarg;
    VALUE obj = kx_data_typed_object_alloc(kx_cObject, e, &execarg_type);
    e->keep = kx_ary_new();
    int first = 0, last = argc;
    if (last > first && KX_TYPE_P(argv[first], T_HASH)) set_env(e, argv[first++]);
    VALUE opts = Qnil;
    if (last > first && KX_TYPE_P(argv[last - 1], T_HASH)) opts = argv[--last];
    if (last <= first) kx_error_arity(last - first, 1, -1);
    if (last - first == 1 && !KX_TYPE_P(argv[first], T_ARRAY)) {
        std::string line = to_std_str(argv[first]);
        if (accept_shell && needs_shell(line)) {
            e->program = "/bin/sh";
            e->args = {"sh", "-c", line};
        } else {
            e->args = split_words(line);
            e->program = e->args.empty() ? line : e->args[0];
        }
    } else {
        VALUE prog = argv[first];
        if (KX_TYPE_P(prog, T_ARRAY)) {
            if (KARRAY_LEN(prog) != 2) kx_raise(kx_eArgError, "wrong first argument");
            e->program = to_std_str(KARRAY_PTR(prog)[0]);
            e->args.push_back(to_std_str(KARRAY_PTR(prog)[1]));
        } else {
            e->program = to_std_str(prog);
            e->args.push_back(e->program);
        }
        for (int i = first + 1; i < last; ++i) e->args.push_back(to_std_str(argv[i]));
    }
    if (!NIL_P(opts)) {
        VALUE pairs = kx_funcall(opts, kx_intern("to_a"), 0);
        for (long i = 0; i < KARRAY_LEN(pairs); ++i)
            add_option(e, KARRAY_PTR(KARRAY_PTR(pairs)[i])[0], KARRAY_PTR(KARRAY_PTR(pairs)[i])[1]);
    }
    return obj;
}

struct kx_execarg *kx_execarg_get(VALUE obj) {
    return static_cast<kx_execarg *>(kx_check_typeddata(obj, &execarg_type));
}

void kx_execarg_fixup(VALUE obj) {
    kx_execarg *e = kx_execarg_get(obj);
    resolve_program(e);
    build_environment(e);
    e->argv.clear();
    for (std::string &a : e->args) e->argv.push_back(a.data());
    if (e->argv.empty()) e->argv.push_back(e->program.data());
    e->argv.push_back(nullptr);
    static char sh[] = "/bin/sh";
    e->sh_argv = {sh, e->path.data()};
    e->sh_argv.insert(e->sh_argv.end(), e->argv.begin() + 1, e->argv.end());
    struct rlimit rl;
    e->max_fd = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                    ? static_cast<int>(rl.rlim_cur < 65536 ? rl.rlim_cur : 65536)
                    : 1024;
}

int kx_exec_async_signal_safe(const struct kx_execarg *e, char *errbuf, size_t len) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGPIPE, &dfl, nullptr);
    sigaction(SIGXFSZ, &dfl, nullptr);
    if (e->pgroup >= 0 && setpgid(0, e->pgroup) < 0) return fail_with(errbuf, len, "setpgid");
    if (e->umask >= 0) umask(static_cast<mode_t>(e->umask));
    if (e->close_others == 1) mark_others_cloexec(e);
    // Sources first go above every target, so that no redirection
    // overwrites a descriptor another one still reads.
    int above = 3;
    for (const Redirect &r : e->redirects) above = r.target >= above ? r.target + 1 : above;
    int tmp[64];
    size_t count = e->redirects.size() < 64 ? e->redirects.size() : 64;
    for (size_t i = 0; i < count; ++i) {
        const Redirect &r = e->redirects[i];
        tmp[i] = -1;
        if (r.kind == Redirect::Kind::Fd) {
            tmp[i] = fcntl(r.src, F_DUPFD_CLOEXEC, above);
            if (tmp[i] < 0) return fail_with(errbuf, len, "dup2");
        } else if (r.kind == Redirect::Kind::Path) {
            int fd = open(r.path.c_str(), r.oflags | O_CLOEXEC, r.perm);
            if (fd < 0) return fail_with(errbuf, len, r.path.c_str());
            tmp[i] = fcntl(fd, F_DUPFD_CLOEXEC, above);
            close(fd);
            if (tmp[i] < 0) return fail_with(errbuf, len, "dup2");
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const Redirect &r = e->redirects[i];
        if (r.kind == Redirect::Kind::Close) {
            close(r.target);
        } else if (tmp[i] >= 0) {
            if (dup2(tmp[i], r.target) < 0) return fail_with(errbuf, len, "dup2");
            close(tmp[i]);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const Redirect &r = e->redirects[i];
        if (r.kind == Redirect::Kind::Child && dup2(r.src, r.target) < 0) return fail_with(errbuf, len, "dup2");
    }
    if (e->has_chdir && chdir(e->chdir.c_str()) < 0) return fail_with(errbuf, len, e->chdir.c_str());
    if (!e->path_found) {
        errno = ENOENT;
        return fail_with(errbuf, len, e->program.c_str());
    }
    char *const *envp = e->envp.empty() ? environ : const_cast<char *const *>(e->envp.data());
    execve(e->path.c_str(), const_cast<char *const *>(e->argv.data()), envp);
    // A file the system cannot run is a shell script, as execvp takes it.
    if (errno == ENOEXEC) execve(e->sh_argv[0], const_cast<char *const *>(e->sh_argv.data()), envp);
    return fail_with(errbuf, len, e->program.c_str());
}

int kx_fork_async_signal_safe(int *status, int (*chfunc)(void *, char *, size_t), void *charg, VALUE,
                              char *errbuf, size_t len) {
    if (status) *status = 0;
    return fork_child(chfunc, charg, errbuf, len, nullptr);
}

int kx_spawn_execarg(VALUE obj) {
    kx_execarg *e = prepare(obj, true);
    char errbuf[512] = "";
    int pid = vfork_exec(e, errbuf, sizeof errbuf, nullptr);
    KB_GC_GUARD(obj);
    if (pid < 0) raise_exec_failure(errbuf);
    return pid;
}

int kx_exec(VALUE obj) {
    char errbuf[512] = "";
    exec_in_place(obj, errbuf, sizeof errbuf);
    return -1;
}

int kx_proc_exec(const char *command) {
    VALUE args[1] = {kx_str_new_cstr(command)};
    return kx_exec(kx_execarg_new(1, args, 1));
}

}  // extern "C"
