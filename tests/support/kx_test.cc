// Test support through the public interface only.
#include "kx_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <alloca.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

// Drives the interpreter in two ways: inside the test process through host calls, and as a child
// process started from the launcher. In process, C++ callables travel through the host as
// VALUE-cast pointers and are turned back by small trampolines; raised builds on capture, which
// turns an exception into a return value. For children, run_kestrin and run_kestrin_timed only
// build the argument list, and spawn_and_collect does the rest: environment, pipes, spawn, input,
// draining both outputs, then the wait for the status.
extern char **environ;

namespace kxt {

VALUE str(const std::string &s) { return kx_str_new(s.data(), (long)s.size()); }

std::string text(VALUE s) {
    s = kx_string_value(&s);
    return std::string(KSTRING_PTR(s), (size_t)KSTRING_LEN(s));
}

std::string inspect(VALUE obj) { return text(kx_inspect(obj)); }
std::string to_s(VALUE obj) { return text(kx_obj_as_string(obj)); }
VALUE sym(const char *name) { return ID2SYM(kx_intern(name)); }
VALUE cls(const char *path) { return kx_path2class(path); }

VALUE call(VALUE recv, const char *name, std::initializer_list<VALUE> args) {
    ID mid = kx_intern(name);
    return kx_funcall2(recv, mid, (int)args.size(), args.begin());
}

// Arguments in a std::vector are copied to the stack before anything can
// allocate.
#define KXT_STACK_COPY(args) \
    std::copy((args).begin(), (args).end(), static_cast<VALUE *>(alloca((args).size() * sizeof(VALUE) + 1)))

VALUE call(VALUE recv, const char *name, const std::vector<VALUE> &args) {
    // std::copy returns the end of the destination, so subtracting the size gives the first
    // argument again. alloca has to run in this frame, which is why the copy is a macro and not a
    // function; its extra byte keeps the request above zero when args is empty.
    VALUE *copy = KXT_STACK_COPY(args) - args.size();
    ID mid = kx_intern(name);
    return kx_funcall2(recv, mid, (int)args.size(), copy);
}

namespace {
VALUE block_trampoline(VALUE, VALUE data, int argc, const VALUE *argv, VALUE) {
    // data is the address of the block parameter in call_with_block's frame, so the block may run
    // only until that call returns.
    auto *fn = reinterpret_cast<std::function<VALUE(std::vector<VALUE>)> *>(data);
    return (*fn)(std::vector<VALUE>(argv, argv + argc));
}

VALUE run_function(VALUE arg) {
    (*reinterpret_cast<const std::function<void()> *>(arg))();
    return Qnil;
}

// Runs a function the thread owns, and frees it however the function ends.
VALUE run_owned_function(VALUE, VALUE data, int, const VALUE *, VALUE) {
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()> *>(data));
    return run_function(reinterpret_cast<VALUE>(fn.get()));
}
}  // namespace

VALUE call_with_block(VALUE recv, const char *name, std::initializer_list<VALUE> args,
                      std::function<VALUE(std::vector<VALUE>)> block) {
    ID mid = kx_intern(name);
    return kx_block_call(recv, mid, (int)args.size(), args.begin(), block_trampoline,
                         reinterpret_cast<VALUE>(&block));
}

VALUE call_with_block(VALUE recv, const char *name, const std::vector<VALUE> &args,
                      std::function<VALUE(std::vector<VALUE>)> block) {
    VALUE *copy = KXT_STACK_COPY(args) - args.size();
    ID mid = kx_intern(name);
    return kx_block_call(recv, mid, (int)args.size(), copy, block_trampoline, reinterpret_cast<VALUE>(&block));
}

VALUE eval(const std::string &code) { return kx_eval_string(code.c_str()); }

void on_ended_thread(const std::function<void()> &fn) {
    // A copy, in case a raise (from a free function, say) ends the join early.
    auto *owned = new std::function<void()>(fn);
    // From here the thread's function owns the copy and deletes it, so nothing below may touch or
    // free it.
    VALUE thread = kx_block_call(kx_cThread, kx_intern("new"), 0, nullptr, run_owned_function,
                                 reinterpret_cast<VALUE>(owned));
    call(thread, "join");
}

VALUE capture(const std::function<void()> &fn) {
    int state = 0;
    kx_protect(run_function, reinterpret_cast<VALUE>(&fn), &state);
    if (state == 0) return Qnil;
    // Only a raise becomes a return value. Any other non-local exit goes on to the caller, since
    // reporting it as nil would look like a normal return.
    if (state != KX_TAG_RAISE) kx_jump_tag(state);
    VALUE err = kx_errinfo();
    // Cleared once err holds the exception, so later code does not find a handled error still
    // pending.
    kx_set_errinfo(Qnil);
    return err;
}

std::string raised(const std::function<void()> &fn) {
    VALUE err = capture(fn);
    if (NIL_P(err)) return "";
    // For example, raise "boom" gives "RuntimeError: boom". The message call runs outside capture,
    // so an exception from it reaches the caller.
    return std::string(kx_obj_classname(err)) + ": " + to_s(call(err, "message"));
}

namespace {
// Reads both pipes to their ends at once, so that a child filling one of
// them never waits for the reader of the other.
void drain_both(int out_fd, int err_fd, std::string &out, std::string &err) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *into[2] = {&out, &err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            abort();
        }
        for (int i = 0; i < 2; ++i) {
            // Testing for any event, not just POLLIN, matters because a closed pipe with no data
            // left may report only POLLHUP; the read then returns 0 and retires the stream.
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so -1 marks a finished stream. Only this
                // array's copy changes; the caller still closes the real descriptor.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
}

// The environment with each NAME=VALUE of `env` in place of an inherited NAME.
std::vector<std::string> child_environment(const std::vector<std::string> &env) {
    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e) {
        std::string_view entry(*e);
        // The name keeps its '=', so an entry for PATH= replaces PATH=/bin but leaves PATHX=1
        // alone.
        std::string_view name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string &mine : env) replaced = replaced || mine.compare(0, name.size(), name) == 0;
        if (!replaced) env_s.emplace_back(entry);
    }
    env_s.insert(env_s.end(), env.begin(), env.end());
    return env_s;
}

RunResult spawn_and_collect(std::vector<std::string> argv_s, const std::string &stdin_text,
                            const std::vector<std::string> &env) {
    std::vector<char *> argv;
    // These pointers aim into argv_s, which must stay unchanged until the spawn.
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = child_environment(env);
    std::vector<char *> envp;
    for (auto &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    // The child keeps just the copies on 0, 1 and 2. Without O_CLOEXEC it would also inherit the
    // write end of its own input and never see end of file.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) abort();
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop the child's ends: while it held a write end itself, drain_both would
    // never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child that exits without reading its input makes the write fail instead of killing the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    if (!stdin_text.empty()) (void)!write(in[1], stdin_text.data(), stdin_text.size());
    close(in[1]);
    RunResult r;
    drain_both(out[0], err[0], r.out, r.err);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by signal follows the shell's convention: SIGKILL is 9, so 128 + 9 gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
}  // namespace

RunResult run_kestrin(const std::vector<std::string> &args, const std::string &stdin_text,
                      const std::vector<std::string> &env) {
    std::vector<std::string> argv_s{KESTRIN_LAUNCHER};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    return spawn_and_collect(argv_s, stdin_text, env);
}

RunResult run_kestrin_timed(int seconds, const std::vector<std::string> &args,
                            const std::vector<std::string> &env, size_t stack_limit) {
    // posix_spawn does not search PATH, so the first word is a full path. With 20 seconds and a
    // limit of 1048576 the child is timeout -s KILL 20, then prlimit --stack=1048576:1048576 --,
    // then the launcher and its arguments.
    std::vector<std::string> argv_s{"/usr/bin/timeout", "-s", "KILL", std::to_string(seconds)};
    if (stack_limit) {
        std::string limit = std::to_string(stack_limit);
        argv_s.insert(argv_s.end(), {"/usr/bin/prlimit", "--stack=" + limit + ":" + limit, "--"});
    }
    argv_s.push_back(KESTRIN_LAUNCHER);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    return spawn_and_collect(argv_s, "", env);
}

std::string temp_path(const std::string &name) {
    // The same name gives the same path throughout one process, so a caller that reuses it must
    // remove the old file.
    return testing::TempDir() + name + "." + std::to_string(getpid());
}

}  // namespace kxt
