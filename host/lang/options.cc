// The command line of the kestrin program, running its script, and the
// entry points that load and evaluate program text.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "kestrin/internal/startup.h"
#include "lang/lang_internal.h"
#include "vm/vm_internal.h"

namespace kx {
namespace {

// What kestrin_options hands to kestrin_run_node.
struct Command {
    std::string source;
    std::string file;
    bool script_file = false;
    std::vector<std::string> features;
    int exit_now = -1;          // >= 0: print `message` and exit with it
    std::string message;
};

constexpr const char *kUsage =
    "Usage: kestrin [switches] [--] [programfile] [arguments]\n"
    "  -e 'command'    one line of script; several -e's allowed, program file omitted\n"
    "  -Idirectory     prepend the directory to $LOAD_PATH (may be used more than once)\n"
    "  -rfeature       require the feature before running the script\n"
    "  -v, -w          turn warnings on\n"
    "  -W[level]       warning level: 0 silent, 1 medium, 2 verbose\n"
    "  -h              show this message\n";

bool read_file(const std::string &path, std::string *out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

void write_stderr(const std::string &text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = write(2, text.data() + off, text.size() - off);
        if (n <= 0 && errno != EINTR) return;
        if (n > 0) off += (size_t)n;
    }
}

void flush_std_streams() {
    for (VALUE io : {kx_stdout, kx_stderr}) {
        if (!io || NIL_P(io)) continue;
        try {
            kx_io_flush(io);
        } catch (...) {
        }
    }
    io_flush_all();
}

std::string call_text(VALUE obj, const char *method) {
    VALUE v = kx_check_funcall(obj, kx_intern(method), 0, nullptr);
    if (v == Qundef || !KX_TYPE_P(v, T_STRING)) return "";
    return to_std(v);
}

// fn's text, or `fallback` when fn exits in any way: the report of an
// exception must not itself end the process.
template <class F> std::string text_or(F fn, const std::string &fallback) {
    try {
        return fn();
    } catch (...) {
        return fallback;
    }
}

// The lines of a backtrace, none when it cannot be had.
std::vector<std::string> backtrace_lines(VALUE exc) {
    std::vector<std::string> lines;
    try {
        VALUE bt = kx_check_funcall(exc, kx_intern("backtrace"), 0, nullptr);
        if (bt == Qundef || !KX_TYPE_P(bt, T_ARRAY)) return lines;
        for (long i = 0; i < KARRAY_LEN(bt); i++) lines.push_back(to_std(kx_obj_as_string(KARRAY_PTR(bt)[i])));
    } catch (...) {
        lines.clear();
    }
    return lines;
}

// The report of an uncaught exception, as the process prints it at exit.
void report(VALUE exc) {
    std::string klass = text_or([&] { return to_std(kx_class_name(kx_obj_class(exc))); }, "Exception");
    std::string msg = text_or([&] { return call_text(exc, "message"); }, klass);
    if (msg.empty()) msg = klass;
    std::vector<std::string> bt = backtrace_lines(exc);
    std::string out = bt.empty() ? "kestrin" : bt[0];
    size_t nl = msg.find('\n');
    if (nl == std::string::npos) out += ": " + msg + " (" + klass + ")\n";
    else out += ": " + msg.substr(0, nl) + " (" + klass + ")" + msg.substr(nl) + "\n";
    for (size_t i = 1; i < bt.size(); i++) out += "\tfrom " + bt[i] + "\n";
    flush_std_streams();
    write_stderr(out);
}

// Exit status of an exception that ends the program: SystemExit's own
// status, else 1 after the report.
int exit_status(VALUE exc) {
    if (KTEST(kx_obj_is_kind_of(exc, kx_eSystemExit))) {
        VALUE st = kx_ivar_get(exc, kx_intern("status"));
        if (!FIXNUM_P(st)) st = kx_check_funcall(exc, kx_intern("status"), 0, nullptr);
        return FIXNUM_P(st) ? (int)FIX2LONG(st) : 0;
    }
    report(exc);
    return 1;
}

// Runs fn; the exception that ended it (a non-local exit that found no
// target, or a C++ exception, as the exception it stands for), or nil.
template <class F> VALUE run_protected(F fn) {
    std::exception_ptr jump;
    try {
        fn();
    } catch (...) {
        jump = std::current_exception();
    }
    return jump ? translate_exit(jump).exception() : Qnil;
}

// After the program ended by exc (nil when it ran to its end, with
// status): the end procs, the report; the exit status.
int end_program(VALUE exc, int status) {
    RootedValues keep;
    keep.v.push_back(exc);
    // End procs run before the report; each one's exception is reported in
    // turn, and the last one sets the status.
    auto on_exit = [&](std::exception_ptr p) { keep.v.push_back(translate_exit(p).exception()); };
    try {
        signal_run_exit_trap();
    } catch (...) {
        on_exit(std::current_exception());
    }
    run_end_procs(on_exit);
    // A program a signal ended is reported by the signal alone, once its
    // output is written.
    int signo = 0;
    for (size_t i = 0; i < keep.v.size(); ++i) {
        if (NIL_P(keep.v[i])) continue;
        signo = signal_ending(keep.v[i]);
        if (signo == 0) status = exit_status(keep.v[i]);
    }
    io_close_idle_records();
    flush_std_streams();
    if (signo != 0) {
        end_by_signal(signo);
        status = 128 + signo;  // a signal whose action is not to end
    }
    return status;
}

Command *parse_command_line(int argc, char **argv) {
    auto *cmd = new Command;
    std::vector<std::string> code, includes;
    bool have_code = false;
    int i = 1;
    for (; i < argc; i++) {
        std::string_view a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a.size() < 2 || a[0] != '-') break;
        char opt = a[1];
        std::string_view rest = a.substr(2);
        auto value = [&]() -> std::optional<std::string> {
            if (!rest.empty()) return std::string(rest);
            if (i + 1 < argc) return std::string(argv[++i]);
            return std::nullopt;
        };
        std::optional<std::string> v;
        switch (opt) {
        case 'e':
            if (!(v = value())) {
                cmd->exit_now = 1;
                cmd->message = "kestrin: no code specified for -e (RuntimeError)\n";
                return cmd;
            }
            code.push_back(*v);
            have_code = true;
            break;
        case 'r':
        case 'I':
            if (!(v = value())) break;   // a bare -r or -I is ignored
            (opt == 'r' ? cmd->features : includes).push_back(*v);
            break;
        case 'w':
        case 'v':
            kestrin_verbose = Qtrue;
            break;
        case 'W':
            kestrin_verbose = rest == "0" ? Qnil : rest == "1" ? Qfalse : Qtrue;
            break;
        case 'h':
            cmd->exit_now = 0;
            std::cout << kUsage;
            return cmd;
        default:
            cmd->exit_now = 1;
            cmd->message = "kestrin: invalid option " +
                           (opt == '-' ? std::string(a) : std::string("-") + opt) +
                           "  (-h will show valid options) (RuntimeError)\n";
            return cmd;
        }
    }
    VALUE load_path = kx_get_load_path();
    for (auto it = includes.rbegin(); it != includes.rend(); ++it)
        kx_ary_unshift(load_path, kx_str_new(it->data(), (long)it->size()));
    if (have_code) {
        cmd->file = "-e";
        for (size_t k = 0; k < code.size(); k++) cmd->source += (k ? "\n" : "") + code[k];
    } else if (i < argc && std::string_view(argv[i]) != "-") {
        cmd->file = argv[i++];
        cmd->script_file = true;
        if (!read_file(cmd->file, &cmd->source)) {
            cmd->exit_now = 1;
            cmd->message = "kestrin: " + std::string(std::strerror(errno ? errno : ENOENT)) + " -- " +
                           cmd->file + " (LoadError)\n";
            return cmd;
        }
    } else {
        if (i < argc) i++;   // "-": the program comes from standard input
        cmd->file = "-";
        std::ostringstream s;
        s << std::cin.rdbuf();
        cmd->source = s.str();
    }
    VALUE args = kx_const_get(kx_cObject, kx_intern("ARGV"));
    for (; i < argc; i++) kx_ary_push(args, kx_external_str_new(argv[i], (long)std::strlen(argv[i])));
    return cmd;
}

int run_command(Command &cmd) {
    if (cmd.exit_now >= 0) {
        write_stderr(cmd.message);
        return cmd.exit_now;
    }
    static VALUE program_name = Qnil;
    kx_define_variable("$0", &program_name);
    kx_define_variable("$PROGRAM_NAME", &program_name);
    int status = 0;
    bool syntax_error = false;
    VALUE exc = run_protected([&] {
        program_name = kx_str_new(cmd.file.data(), (long)cmd.file.size());
        for (const std::string &f : cmd.features) kx_require(f.c_str());
        VALUE program;
        try {
            program = lang::compile(cmd.source, cmd.file, cmd.script_file);
        } catch (lang::ParseError &e) {
            write_stderr(cmd.file + ":" + std::to_string(e.line) + ": syntax error, " + e.message + "\n");
            syntax_error = true;
            return;
        }
        lang::run(program, "<main>");
        KB_GC_GUARD(program);
    });
    return end_program(exc, syntax_error ? 1 : status);
}

}  // namespace

int run_to_exit(VALUE (*body)(VALUE), VALUE arg) {
    VALUE exc = run_protected([&] { body(arg); });
    return end_program(exc, 0);
}

}  // namespace kx

extern "C" {

void *kestrin_options(int argc, char **argv) {
    std::string line = "options";
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    kx::startup_trace(line);
    try {
        return kx::parse_command_line(argc, argv);
    } catch (kx::RaiseException &e) {
        kx::fatal_before_program(e.exc());
    }
}

int kestrin_run_node(void *node) {
    kx::startup_trace("run_node");
    kx::install_default_signal_handlers();
    auto *cmd = static_cast<kx::Command *>(node);
    int status = kx::run_command(*cmd);
    delete cmd;
    return status;
}

VALUE kx_eval_string(const char *source) {
    return kx::lang::eval_text(source, "(eval)", false, "<main>");
}

VALUE kx_load_file(VALUE path, int wrap) {
    (void)wrap;   // scripts share the main object; there is no wrapping module
    std::string given = kx::to_std(StringValue(path));
    std::string found = given, source;
    bool ok = kx::read_file(found, &source);
    bool relative = given[0] != '/' && given.rfind("./", 0) != 0 && given.rfind("../", 0) != 0;
    VALUE load_path = kx_get_load_path();
    for (long i = 0; !ok && relative && i < KARRAY_LEN(load_path); i++) {
        found = kx::to_s_std(KARRAY_PTR(load_path)[i]) + "/" + given;
        ok = kx::read_file(found, &source);
    }
    if (!ok) kx_loaderror("cannot load such file -- %s", given.c_str());
    kx::lang::eval_text(source, found, true, "<top (required)>");
    return Qtrue;
}

}  // extern "C"
