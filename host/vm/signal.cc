// Signal dispositions, trap and SignalException.  The process-wide handler
// only records the signal and wakes the main thread; the trap's command runs
// there, holding the lock, at the next safe point.  The signals that end a
// program by default raise there instead (SIGINT Interrupt, the others
// SignalException), so its ensure clauses and end procs run; a program
// that such an exception ends then ends by the signal itself.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/vm_internal.h"

namespace kx {

namespace {

enum class Disposition {
    System,     // SIG_DFL, as the process started
    Ignore,     // SIG_IGN
    Default,    // the host's default: raises Interrupt or SignalException
    Exit,       // exits the program
    Command,    // runs a Proc or program text
};

struct SignalName {
    const char *name;
    int signo;
};

const SignalName kSignalNames[] = {
    {"HUP", SIGHUP},       {"INT", SIGINT},       {"QUIT", SIGQUIT},     {"ILL", SIGILL},
    {"TRAP", SIGTRAP},     {"ABRT", SIGABRT},     {"IOT", SIGIOT},       {"BUS", SIGBUS},
    {"FPE", SIGFPE},       {"KILL", SIGKILL},     {"USR1", SIGUSR1},     {"SEGV", SIGSEGV},
    {"USR2", SIGUSR2},     {"PIPE", SIGPIPE},     {"ALRM", SIGALRM},     {"TERM", SIGTERM},
    {"STKFLT", SIGSTKFLT}, {"CHLD", SIGCHLD},     {"CLD", SIGCHLD},      {"CONT", SIGCONT},
    {"STOP", SIGSTOP},     {"TSTP", SIGTSTP},     {"TTIN", SIGTTIN},     {"TTOU", SIGTTOU},
    {"URG", SIGURG},       {"XCPU", SIGXCPU},     {"XFSZ", SIGXFSZ},     {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF},     {"WINCH", SIGWINCH},   {"IO", SIGIO},         {"POLL", SIGPOLL},
    {"PWR", SIGPWR},       {"SYS", SIGSYS},
};

// Faults the host must see as they are, and its private wake-up signal.
bool reserved(int signo) {
    return signo == SIGSEGV || signo == SIGBUS || signo == SIGILL || signo == SIGFPE || signo == SIGVTALRM;
}

// The signals whose host default raises in the main thread.
bool raises_by_default(int signo) {
    switch (signo) {
    case SIGINT:
    case SIGHUP:
    case SIGQUIT:
    case SIGTERM:
    case SIGALRM:
    case SIGUSR1:
    case SIGUSR2: return true;
    default: return false;
    }
}

ID id_signo;

}  // namespace

const char *signal_name(int signo) {
    for (const SignalName &s : kSignalNames)
        if (s.signo == signo) return s.name;
    return nullptr;
}

namespace {

std::atomic<int> received[NSIG];
Disposition dispositions[NSIG];
RootedValues *commands;  // NSIG entries: the Proc or text of a Command

void on_signal(int signo) {
    int saved = errno;
    received[signo].fetch_add(1);
    thread_signal_arrived();
    errno = saved;
}

void set_handler(int signo, void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    if (handler == on_signal) sa.sa_flags = SA_RESTART;  // the host's waits see the wake-up instead
    if (sigaction(signo, &sa, nullptr) != 0) {
        const char *name = signal_name(signo);
        kx_sys_fail(name ? ("SIG" + std::string(name)).c_str() : "sigaction");
    }
}

}  // namespace

// A signal given by number, name (with or without SIG) or Symbol.
int signal_number(VALUE sig) {
    if (FIXNUM_P(sig)) {
        long n = FIX2LONG(sig);
        if (n <= 0 || n >= NSIG) kx_raise(kx_eArgError, "invalid signal number (%ld)", n);
        return static_cast<int>(n);
    }
    VALUE name;
    if (KX_TYPE_P(sig, T_SYMBOL)) name = kx_sym_to_s(sig);
    else if (KX_TYPE_P(sig, T_STRING)) name = sig;
    else kx_raise(kx_eArgError, "bad signal type %s", kx_obj_classname(sig));
    std::string s(KSTRING_PTR(name), static_cast<size_t>(KSTRING_LEN(name)));
    if (s.rfind("SIG", 0) == 0) s.erase(0, 3);
    for (const SignalName &n : kSignalNames)
        if (s == n.name) return n.signo;
    kx_raise(kx_eArgError, "unsupported signal SIG%s", s.c_str());
}

namespace {

VALUE disposition_value(int signo) {
    switch (dispositions[signo]) {
    case Disposition::System: return Qnil;
    case Disposition::Ignore: return kx_str_new_cstr("IGNORE");
    case Disposition::Default: return kx_str_new_cstr("DEFAULT");
    case Disposition::Exit: return kx_str_new_cstr("EXIT");
    case Disposition::Command: return commands->v[static_cast<size_t>(signo)];
    }
    return Qnil;
}

// What a command names: nil and the empty text ignore; the rest of the
// texts below are dispositions; any other text is a program to run.
Disposition command_disposition(VALUE cmd) {
    if (NIL_P(cmd)) return Disposition::Ignore;
    if (!KX_TYPE_P(cmd, T_STRING)) return Disposition::Command;
    std::string s(KSTRING_PTR(cmd), static_cast<size_t>(KSTRING_LEN(cmd)));
    if (s.empty() || s == "IGNORE" || s == "SIG_IGN") return Disposition::Ignore;
    if (s == "DEFAULT" || s == "SIG_DFL") return Disposition::Default;
    if (s == "SYSTEM_DEFAULT") return Disposition::System;
    if (s == "EXIT") return Disposition::Exit;
    return Disposition::Command;
}

void set_disposition(int signo, Disposition d, VALUE cmd) {
    if (d == Disposition::Default && !raises_by_default(signo)) d = Disposition::System;
    switch (d) {
    case Disposition::System: set_handler(signo, SIG_DFL); break;
    case Disposition::Ignore: set_handler(signo, SIG_IGN); break;
    default:
        thread_prepare_timer();
        set_handler(signo, on_signal);
        break;
    }
    dispositions[signo] = d;
    commands->v[static_cast<size_t>(signo)] = d == Disposition::Command ? cmd : Qnil;
}

// The pseudo-signal EXIT (0): its command runs when the program ends.
bool is_exit_signal(VALUE sig) {
    if (FIXNUM_P(sig)) return FIX2LONG(sig) == 0;
    VALUE name = KX_TYPE_P(sig, T_SYMBOL) ? kx_sym_to_s(sig) : sig;
    if (!KX_TYPE_P(name, T_STRING)) return false;
    std::string s(KSTRING_PTR(name), static_cast<size_t>(KSTRING_LEN(name)));
    return s == "EXIT" || s == "SIGEXIT";
}

VALUE trap_exit(VALUE cmd) {
    VALUE old = commands->v[0];
    Disposition d = command_disposition(cmd);
    commands->v[0] = d == Disposition::Command ? cmd : Qnil;
    return old;
}

// trap(signal, command) or trap(signal) { |signo| ... }: the previous command.
VALUE f_trap(int argc, const VALUE *argv, VALUE) {
    VALUE sig, cmd;
    kx_scan_args(argc, argv, "11", &sig, &cmd);
    if (argc == 1) {
        if (!kx_block_given_p()) kx_raise(kx_eArgError, "tried to create Proc object without a block");
        cmd = kx_block_proc();
    }
    if (is_exit_signal(sig)) return trap_exit(cmd);
    int signo = signal_number(sig);
    if (reserved(signo)) kx_raise(kx_eArgError, "can't trap reserved signal: SIG%s", signal_name(signo));
    VALUE old = disposition_value(signo);
    set_disposition(signo, command_disposition(cmd), cmd);
    return old;
}

// Signal.list: every name (without SIG) to its number, EXIT to 0.
VALUE signal_list(VALUE) {
    VALUE h = kx_hash_new();
    kx_hash_aset(h, kx_str_new_cstr("EXIT"), INT2FIX(0));
    for (const SignalName &n : kSignalNames) kx_hash_aset(h, kx_str_new_cstr(n.name), INT2FIX(n.signo));
    return h;
}

void run_disposition(int signo) {
    switch (dispositions[signo]) {
    case Disposition::Default:
        if (signo == SIGINT) kx_raise(kx_eInterrupt, "%s", "");
        else {
            VALUE arg = INT2FIX(signo);
            kx_exc_raise(kx_class_new_instance(1, &arg, kx_eSignal));
        }
    case Disposition::Exit: kx_exit(EXIT_SUCCESS);
    case Disposition::Command: {
        VALUE cmd = commands->v[static_cast<size_t>(signo)];
        if (KX_TYPE_P(cmd, T_STRING)) kx_eval_string(StringValueCStr(cmd));
        else kx_proc_call(cmd, kx_ary_new3(1, INT2FIX(signo)));
        break;
    }
    default: break;  // changed since the signal came
    }
}

// SignalException.new(signal [, message]): a signal by number (the message
// then defaults to its name) or by name, with or without SIG.
VALUE signal_exc_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE sig, message;
    kx_scan_args(argc, argv, "11", &sig, &message);
    int signo;
    if (FIXNUM_P(sig)) {
        long n = FIX2LONG(sig);
        if (n < 0 || n >= NSIG) kx_raise(kx_eArgError, "invalid signal number (%ld)", n);
        signo = static_cast<int>(n);
        if (NIL_P(message)) {
            const char *name = signal_name(signo);
            message = name ? kx_sprintf("SIG%s", name) : kx_str_new_cstr("");
        }
    }
    else {
        if (argc > 1) kx_error_arity(argc, 1, 1);
        std::string s = to_std(StringValue(sig));
        if (s.rfind("SIG", 0) == 0) s.erase(0, 3);
        signo = 0;
        for (const SignalName &n : kSignalNames)
            if (s == n.name) signo = n.signo;
        if (signo == 0) kx_raise(kx_eArgError, "unsupported name `SIG%s'", s.c_str());
        message = kx_sprintf("SIG%s", s.c_str());
    }
    kx_call_super(1, &message);
    kx_ivar_set(self, id_signo, INT2FIX(signo));
    return self;
}

// Interrupt.new(message = "Interrupt"): a SignalException for SIGINT.
VALUE interrupt_initialize(int argc, const VALUE *argv, VALUE) {
    VALUE message;
    kx_scan_args(argc, argv, "01", &message);
    VALUE args[2] = {INT2FIX(SIGINT), NIL_P(message) ? kx_str_new_cstr("Interrupt") : message};
    return kx_call_super(2, args);
}

VALUE signal_exc_signo(VALUE self) { return kx_ivar_get(self, id_signo); }

}  // namespace

void signal_run_pending() {
    for (int signo = 1; signo < NSIG; ++signo) {
        int n = received[signo].load();
        while (n > 0 && !received[signo].compare_exchange_weak(n, n - 1)) {
        }
        if (n <= 0) continue;
        // The rest wait for the next safe point, even when this handler raises.
        for (int rest = signo; rest < NSIG; ++rest) {
            if (received[rest].load() > 0) {
                thread_signal_arrived();
                break;
            }
        }
        run_disposition(signo);
        return;
    }
}

void signal_run_exit_trap() {
    VALUE cmd = commands->v[0];
    if (NIL_P(cmd)) return;
    commands->v[0] = Qnil;
    if (KX_TYPE_P(cmd, T_STRING)) kx_eval_string(StringValueCStr(cmd));
    else kx_proc_call(cmd, kx_ary_new3(1, INT2FIX(0)));
}


int signal_ending(VALUE exc) {
    if (!KTEST(kx_obj_is_kind_of(exc, kx_eSignal)) || KTEST(kx_obj_is_kind_of(exc, kx_eInterrupt))) return 0;
    VALUE signo = kx_ivar_get(exc, id_signo);
    return FIXNUM_P(signo) ? static_cast<int>(FIX2LONG(signo)) : 0;
}

void end_by_signal(int signo) {
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signo);
}

void install_default_signal_handlers() {
    for (int signo = 1; signo < NSIG; ++signo)
        if (raises_by_default(signo) && dispositions[signo] == Disposition::System)
            set_disposition(signo, Disposition::Default, Qnil);
}

void init_signal() {
    commands = new RootedValues;
    commands->v.assign(NSIG, Qnil);
    for (int signo = 1; signo < NSIG; ++signo) {
        struct sigaction sa;
        if (sigaction(signo, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) dispositions[signo] = Disposition::Ignore;
    }
    VALUE m = kx_define_module("Signal");
    kx_define_module_function(m, "trap", KX_METHOD_FUNC(f_trap), -1);
    kx_define_global_function("trap", KX_METHOD_FUNC(f_trap), -1);
    kx_define_module_function(m, "list", KX_METHOD_FUNC(signal_list), 0);
    id_signo = kx_intern("signo");
    kx_define_method(kx_eSignal, "initialize", KX_METHOD_FUNC(signal_exc_initialize), -1);
    kx_define_method(kx_eSignal, "signo", KX_METHOD_FUNC(signal_exc_signo), 0);
    kx_define_method(kx_eInterrupt, "initialize", KX_METHOD_FUNC(interrupt_initialize), -1);
}

}  // namespace kx
