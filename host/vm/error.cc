// The exception hierarchy, raising, errno exceptions, warnings and the two
// fatal reports.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

namespace {

using namespace kx;

// id_mesg, id_bt and id_status name instance variables without a leading "@", unlike "@name" and
// "@args" further down. id_errno is "Errno", the constant in which each errno class keeps its
// number.
ID id_mesg, id_bt, id_status, id_errno, id_name, id_args;
// From errno number to its class. Filled by init_errno, which must run before kx_syserr_class is
// used.
std::map<int, VALUE> *errno_classes;

VALUE exc_alloc(VALUE klass) { return newobj(klass, T_OBJECT); }

// Keeps the message as given, of whatever type; exc_to_s turns it into a string when asked. No
// argument is stored as nil, which stands for no message.
VALUE exc_initialize(int argc, const VALUE *argv, VALUE self) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    kx_ivar_set(self, id_mesg, argc > 0 ? argv[0] : Qnil);
    return self;
}

VALUE exc_s_exception(int argc, const VALUE *argv, VALUE klass) { return kx_class_new_instance(argc, argv, klass); }

// Without an argument, or with the exception itself, gives back the same object. Otherwise a clone
// takes the new message and the original keeps its own, so raising an existing exception with
// another text does not alter it.
VALUE exc_exception(int argc, const VALUE *argv, VALUE self) {
    if (argc == 0) return self;
    if (argc == 1 && argv[0] == self) return self;
    VALUE copy = kx_obj_clone(self);
    kx_ivar_set(copy, id_mesg, argv[0]);
    return copy;
}

// An exception without a message reads as its class name.
VALUE exc_to_s(VALUE self) {
    VALUE mesg = kx_ivar_get(self, id_mesg);
    if (NIL_P(mesg)) return kx_class_name(kx_obj_class(self));
    return kx_obj_as_string(mesg);
}

// Goes through a method call, so a subclass that redefines to_s also changes message.
VALUE exc_message(VALUE self) { return kx_funcall(self, kx_intern("to_s"), 0); }

// Gives "#<RuntimeError: boom>" for the message "boom", and just "RuntimeError" when the message
// is nil or its text is empty.
VALUE exc_inspect(VALUE self) {
    VALUE klass = kx_class_name(kx_obj_class(self));
    if (NIL_P(kx_ivar_get(self, id_mesg))) return klass;
    VALUE str = kx_obj_as_string(kx_funcall(self, kx_intern("to_s"), 0));
    if (KSTRING_LEN(str) == 0) return klass;
    return kx_sprintf("#<%li: %li>", klass, str);
}

VALUE exc_backtrace(VALUE self) { return kx_ivar_get(self, id_bt); }

VALUE exc_set_backtrace(VALUE self, VALUE bt) {
    // A lone string becomes an array of one line; nil and other values are stored as given.
    if (!NIL_P(bt) && KX_TYPE_P(bt, T_STRING)) bt = kx_ary_new3(1, bt);
    kx_ivar_set(self, id_bt, bt);
    return bt;
}

// Equal when both have exactly the same class, equal messages and equal backtraces. The other side
// is asked through method calls, so its overrides count.
VALUE exc_equal(VALUE self, VALUE other) {
    if (self == other) return Qtrue;
    if (kx_obj_class(self) != kx_obj_class(other)) return Qfalse;
    return KTEST(kx_equal(exc_message(self), kx_funcall(other, kx_intern("message"), 0))) &&
                   KTEST(kx_equal(exc_backtrace(self), kx_funcall(other, kx_intern("backtrace"), 0)))
               ? Qtrue
               : Qfalse;
}

// A leading true, false or fixnum is the status and what remains is the message: (false, "bye")
// gives status 1 and "bye", while ("bye") gives status 0 and "bye".
VALUE exit_initialize(int argc, const VALUE *argv, VALUE self) {
    int status = 0;
    int i = 0;
    if (argc > 0 && (argv[0] == Qtrue || argv[0] == Qfalse || FIXNUM_P(argv[0]))) {
        status = argv[0] == Qtrue ? 0 : argv[0] == Qfalse ? 1 : (int)FIX2LONG(argv[0]);
        i = 1;
    }
    exc_initialize(argc - i, argv + i, self);
    kx_ivar_set(self, id_status, INT2FIX(status));
    return self;
}
VALUE exit_status(VALUE self) { return kx_ivar_get(self, id_status); }
// Fixnums of equal value are the same VALUE, so comparing the words is enough.
VALUE exit_success_p(VALUE self) { return kx_ivar_get(self, id_status) == INT2FIX(0) ? Qtrue : Qfalse; }

// Takes message and name, both optional; just the message goes on to exc_initialize, which accepts
// no more than one argument.
VALUE name_err_initialize(int argc, const VALUE *argv, VALUE self) {
    exc_initialize(argc > 0 ? 1 : 0, argv, self);
    kx_ivar_set(self, kx_intern("@name"), argc > 1 ? argv[1] : Qnil);
    return self;
}
VALUE name_err_name(VALUE self) { return kx_ivar_get(self, kx_intern("@name")); }
// Takes message, name and args. The count is capped at 2 for the NameError part, which sets the
// first two.
VALUE nometh_err_initialize(int argc, const VALUE *argv, VALUE self) {
    name_err_initialize(argc > 2 ? 2 : argc, argv, self);
    kx_ivar_set(self, kx_intern("@args"), argc > 2 ? argv[2] : Qnil);
    return self;
}
VALUE nometh_err_args(VALUE self) { return kx_ivar_get(self, kx_intern("@args")); }

// Serves both SystemCallError, which is told the number, and the Errno classes, which carry it in
// a constant. The message becomes the system's text, followed by the caller's own if there is one.
VALUE syserr_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE klass = kx_obj_class(self);
    VALUE mesg = argc > 0 ? argv[0] : Qnil;
    VALUE err;
    if (klass == kx_eSystemCallError) {
        if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
        err = argc > 1 ? argv[1] : Qnil;
        // A single integer is the error number and not a message; a single argument of another
        // kind is a message with an unknown number.
        if (argc == 1 && FIXNUM_P(mesg)) {
            err = mesg;
            mesg = Qnil;
        }
        if (!NIL_P(err)) {
            VALUE sub = kx_syserr_class((int)NUM2LONG(err));
            // The object changes class in place: SystemCallError.new("x", ENOENT) becomes an
            // Errno::ENOENT. A number without a class leaves it a SystemCallError.
            if (sub != kx_eSystemCallError) KBASIC(self)->klass = sub;
        }
    } else {
        // An Errno class takes a message at most, since its number is fixed.
        if (argc > 1) kx_error_arity(argc, 0, 1);
        err = kx_const_get_at(klass, id_errno);
    }
    const char *text = NIL_P(err) ? "unknown error" : std::strerror((int)NUM2LONG(err));
    // For ENOENT and the message "x", the usual system text gives "No such file or directory - x".
    VALUE full = NIL_P(mesg) ? kx_str_new_cstr(text) : kx_sprintf("%s - %li", text, kx_obj_as_string(mesg));
    exc_initialize(1, &full, self);
    kx_ivar_set(self, kx_intern("errno"), err);
    return self;
}
VALUE syserr_errno(VALUE self) { return kx_ivar_get(self, kx_intern("errno")); }

// One row of the errno table: the platform's number and the constant's name.
struct ErrnoName {
    int num;
    const char *name;
};
// The first n expands to the number, while #n keeps the name as written: E(EPERM) gives {1,
// "EPERM"}.
#define E(n) {n, #n}
// Order matters where two names share a number on a platform: the first one gets the class and the
// later one becomes another name for it.
constexpr ErrnoName kErrnos[] = {
    E(EPERM), E(ENOENT), E(ESRCH), E(EINTR), E(EIO), E(ENXIO), E(E2BIG), E(ENOEXEC), E(EBADF),
    E(ECHILD), E(EAGAIN), E(ENOMEM), E(EACCES), E(EFAULT), E(ENOTBLK), E(EBUSY), E(EEXIST), E(EXDEV),
    E(ENODEV), E(ENOTDIR), E(EISDIR), E(EINVAL), E(ENFILE), E(EMFILE), E(ENOTTY), E(ETXTBSY),
    E(EFBIG), E(ENOSPC), E(ESPIPE), E(EROFS), E(EMLINK), E(EPIPE), E(EDOM), E(ERANGE), E(EDEADLK),
    E(ENAMETOOLONG), E(ENOLCK), E(ENOSYS), E(ENOTEMPTY), E(ELOOP), E(ENOMSG), E(EIDRM), E(ENOSTR),
    E(ENODATA), E(ETIME), E(ENOSR), E(EREMOTE), E(ENOLINK), E(EPROTO), E(EMULTIHOP), E(EBADMSG),
    E(EOVERFLOW), E(EILSEQ), E(EUSERS), E(ENOTSOCK), E(EDESTADDRREQ), E(EMSGSIZE), E(EPROTOTYPE),
    E(ENOPROTOOPT), E(EPROTONOSUPPORT), E(ESOCKTNOSUPPORT), E(EOPNOTSUPP), E(EPFNOSUPPORT),
    E(EAFNOSUPPORT), E(EADDRINUSE), E(EADDRNOTAVAIL), E(ENETDOWN), E(ENETUNREACH), E(ENETRESET),
    E(ECONNABORTED), E(ECONNRESET), E(ENOBUFS), E(EISCONN), E(ENOTCONN), E(ESHUTDOWN),
    E(ETOOMANYREFS), E(ETIMEDOUT), E(ECONNREFUSED), E(EHOSTDOWN), E(EHOSTUNREACH), E(EALREADY),
    E(EINPROGRESS), E(ESTALE), E(EDQUOT), E(ECANCELED), E(EOWNERDEAD), E(ENOTRECOVERABLE),
};
#undef E

// Makes one class per distinct number. kx_eSystemCallError must exist by then, as it is their
// superclass.
void init_errno() {
    errno_classes = new std::map<int, VALUE>();
    kx_mErrno = kx_define_module("Errno");
    for (auto &e : kErrnos) {
        auto it = errno_classes->find(e.num);
        if (it != errno_classes->end()) {
            kx_define_const(kx_mErrno, e.name, it->second);  // EWOULDBLOCK and its kin
            continue;
        }
        VALUE klass = kx_define_class_under(kx_mErrno, e.name, kx_eSystemCallError);
        kx_const_set(klass, id_errno, INT2FIX(e.num));
        errno_classes->emplace(e.num, klass);
        // The map is ordinary C++ memory that the collector does not scan, so each class is
        // registered on its own.
        kx_gc_register_mark_object(klass);
    }
    // Looked up by number, so where EWOULDBLOCK equals EAGAIN both constants name one class.
    kx_define_const(kx_mErrno, "EWOULDBLOCK", kx_syserr_class(EWOULDBLOCK));
    kx_define_const(kx_mErrno, "EDEADLOCK", kx_syserr_class(EDEADLK));
    // NOERROR is not entered in the map, so kx_syserr_class(0) still answers SystemCallError.
    kx_const_set(kx_define_class_under(kx_mErrno, "NOERROR", kx_eSystemCallError), id_errno, INT2FIX(0));
}

// "FILE:LINE: " of the running script code, or "" outside any.
std::string position_prefix() {
    Frame *f = current_frame();
    if (!f || !f->file) return "";
    return std::string(f->file) + ":" + std::to_string(f->line) + ": ";
}

// Shared by kx_warn and kx_warning, which decide whether to print and which start and end the
// argument list.
void write_warning(const char *fmt, va_list ap) {
    std::string msg;
    vformat(msg, fmt, ap);
    std::string line = position_prefix() + "warning: " + msg + "\n";
    // Before the script-level stderr exists, or when it is nil, the line goes to the C stream
    // instead.
    if (kx_stderr && !NIL_P(kx_stderr)) {
        kx_io_write(kx_stderr, kx_str_new(line.data(), (long)line.size()));
    } else {
        std::fputs(line.c_str(), stderr);
    }
}

// The backtrace of a script-level raise starts at its caller, not at
// Kernel#raise itself.
VALUE backtrace_from(Frame *top) {
    // One line per frame, innermost first, such as "lib:3:in `foo'". A frame without a method
    // reads "<main>", and one without a file reads "(kestrin)".
    VALUE bt = kx_ary_new();
    for (Frame *f = top; f; f = f->prev) {
        const char *name = f->mid ? kx_id2name(f->mid) : "<main>";
        const char *file = f->file ? f->file : "(kestrin)";
        kx_ary_push(bt, kx_sprintf("%s:%d:in `%s'", file, f->line, name ? name : "?"));
    }
    return bt;
}

VALUE backtrace_of_caller() {
    Frame *f = current_frame();
    // Steps over the frame of raise itself, unless it is the last one left.
    return backtrace_from(f && f->prev ? f->prev : f);
}

// Without arguments it raises $! again, or a RuntimeError if there is none. Otherwise
// kx_make_exception sorts out the arguments.
VALUE f_raise(int argc, const VALUE *argv, VALUE) {
    VALUE exc;
    if (argc == 0) {
        exc = kx_errinfo();
        if (NIL_P(exc)) exc = kx_exc_new2(kx_eRuntimeError, "unhandled exception");
    } else {
        exc = kx_make_exception(argc, argv);
    }
    // Set before kx_exc_raise, which would otherwise fill in a backtrace that starts at raise. One
    // that is already there stays, so raising again keeps the place of the first raise.
    if (NIL_P(kx_ivar_get(exc, id_bt))) kx_ivar_set(exc, id_bt, backtrace_of_caller());
    kx_exc_raise(exc);
}

// Ends by raising SystemExit, so ensure code on the way out still runs. true means 0 and false
// means 1.
VALUE f_exit(int argc, const VALUE *argv, VALUE) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    int status = 0;
    if (argc == 1) status = argv[0] == Qtrue ? 0 : argv[0] == Qfalse ? 1 : (int)NUM2INT(argv[0]);
    kx_exit(status);
}

VALUE f_exit_bang(int argc, const VALUE *argv, VALUE) {
    // Without an argument the status is 1, unlike exit, which takes 0. Nothing is unwound, so no
    // ensure code or exit handler runs.
    int status = argc > 0 ? (argv[0] == Qtrue ? 0 : argv[0] == Qfalse ? 1 : (int)NUM2INT(argv[0])) : 1;
    std::_Exit(status);  // nothing buffered is written, so nothing can block
}

// Prints the message, if any, and raises SystemExit with status 1.
VALUE f_abort(int argc, const VALUE *argv, VALUE) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    VALUE msg = argc > 0 ? argv[0] : Qnil;
    if (!NIL_P(msg)) {
        // Works on a duplicate, so the newline is not added to the caller's string, which is used
        // again as the exception's message.
        VALUE line = kx_str_dup(kx_string_value(&msg));
        kx_str_cat2(line, "\n");
        if (kx_stderr) kx_io_write(kx_stderr, line);
    }
    VALUE args[2] = {INT2FIX(1), NIL_P(msg) ? kx_str_new_cstr("exit") : msg};
    kx_exc_raise(kx_class_new_instance(2, args, kx_eSystemExit));
}

}  // namespace

namespace kx {

void raise_exc(VALUE exc) { kx_exc_raise(exc); }

// Builds the exception without calling new or initialize, so no script code runs on the way.
VALUE exc_new_plain(VALUE klass, const char *message) {
    VALUE exc = exc_alloc(klass);
    kx_ivar_set(exc, id_mesg, kx_str_new_cstr(message));
    return exc;
}

void raise_str(VALUE klass, VALUE msg) { kx_exc_raise(kx_exc_new3(klass, msg)); }

// The text is passed on with its length and not as a C string, so a NUL inside does not cut it
// short.
void raise_fmt(VALUE klass, const char *fmt, ...) {
    std::string msg;
    va_list ap;
    va_start(ap, fmt);
    vformat(msg, fmt, ap);
    va_end(ap);
    raise_str(klass, kx_str_new(msg.data(), (long)msg.size()));
}

// Making the exception allocates too. If that fails and leads back here, or the class does not
// exist yet, the process prints a line and exits with status 1 instead of recursing.
VALUE no_memory_error() {
    static bool in_memerror = false;
    if (in_memerror || !kx_eNoMemError) {
        std::fputs("[FATAL] failed to allocate memory\n", stderr);
        std::exit(1);
    }
    in_memerror = true;
    VALUE exc = kx_exc_new2(kx_eNoMemError, "failed to allocate memory");
    in_memerror = false;
    return exc;
}

// Builds the hierarchy from the top down, since each definition reads its superclass from a
// variable set further up. The IDs come first, because the methods and init_errno use them.
void init_error() {
    id_mesg = kx_intern("mesg");
    id_bt = kx_intern("bt");
    id_status = kx_intern("status");
    id_errno = kx_intern("Errno");
    id_name = kx_intern("name");
    id_args = kx_intern("args");

    kx_eException = kx_define_class("Exception", kx_cObject);
    kx_define_alloc_func(kx_eException, exc_alloc);
    kx_define_singleton_method(kx_eException, "exception", KX_METHOD_FUNC(exc_s_exception), -1);
    static const kx_method_def exception_methods[] = {
        {"exception", KX_METHOD_FUNC(exc_exception), -1},
        {"initialize", KX_METHOD_FUNC(exc_initialize), -1},
        {"==", KX_METHOD_FUNC(exc_equal), 1},
        {"to_s", KX_METHOD_FUNC(exc_to_s), 0},
        {"message", KX_METHOD_FUNC(exc_message), 0},
        {"inspect", KX_METHOD_FUNC(exc_inspect), 0},
        {"backtrace", KX_METHOD_FUNC(exc_backtrace), 0},
        {"set_backtrace", KX_METHOD_FUNC(exc_set_backtrace), 1},
    };
    kx_define_methods(kx_eException, exception_methods, std::size(exception_methods));

    kx_eSystemExit = kx_define_class("SystemExit", kx_eException);
    kx_define_method(kx_eSystemExit, "initialize", KX_METHOD_FUNC(exit_initialize), -1);
    kx_define_method(kx_eSystemExit, "status", KX_METHOD_FUNC(exit_status), 0);
    kx_define_method(kx_eSystemExit, "success?", KX_METHOD_FUNC(exit_success_p), 0);
    // Directly under Exception, like SystemExit, NoMemoryError and SystemStackError, so kx_rescue,
    // which takes StandardError, lets it through.
    kx_eFatal = kx_define_class("fatal", kx_eException);
    kx_eSignal = kx_define_class("SignalException", kx_eException);
    kx_eInterrupt = kx_define_class("Interrupt", kx_eSignal);
    kx_eStandardError = kx_define_class("StandardError", kx_eException);
    kx_eTypeError = kx_define_class("TypeError", kx_eStandardError);
    kx_eArgError = kx_define_class("ArgumentError", kx_eStandardError);
    kx_eIndexError = kx_define_class("IndexError", kx_eStandardError);
    kx_eKeyError = kx_define_class("KeyError", kx_eIndexError);
    kx_eRangeError = kx_define_class("RangeError", kx_eStandardError);
    kx_eFloatDomainError = kx_define_class("FloatDomainError", kx_eRangeError);
    // Under IndexError, so a rescue of IndexError also catches the end of an iteration.
    kx_eStopIteration = kx_define_class("StopIteration", kx_eIndexError);
    kx_eScriptError = kx_define_class("ScriptError", kx_eException);
    kx_eSyntaxError = kx_define_class("SyntaxError", kx_eScriptError);
    kx_eLoadError = kx_define_class("LoadError", kx_eScriptError);
    kx_eNotImpError = kx_define_class("NotImplementedError", kx_eScriptError);
    kx_eNameError = kx_define_class("NameError", kx_eStandardError);
    kx_define_method(kx_eNameError, "initialize", KX_METHOD_FUNC(name_err_initialize), -1);
    kx_define_method(kx_eNameError, "name", KX_METHOD_FUNC(name_err_name), 0);
    kx_eNoMethodError = kx_define_class("NoMethodError", kx_eNameError);
    kx_define_method(kx_eNoMethodError, "initialize", KX_METHOD_FUNC(nometh_err_initialize), -1);
    kx_define_method(kx_eNoMethodError, "args", KX_METHOD_FUNC(nometh_err_args), 0);
    kx_eRuntimeError = kx_define_class("RuntimeError", kx_eStandardError);
    // Another name for the same class: changing a frozen object raises a plain RuntimeError.
    kx_eFrozenError = kx_eRuntimeError;
    kx_eSecurityError = kx_define_class("SecurityError", kx_eException);
    kx_eNoMemError = kx_define_class("NoMemoryError", kx_eException);
    kx_eEncodingError = kx_define_class("EncodingError", kx_eStandardError);
    kx_eZeroDivError = kx_define_class("ZeroDivisionError", kx_eStandardError);
    kx_eIOError = kx_define_class("IOError", kx_eStandardError);
    kx_eEOFError = kx_define_class("EOFError", kx_eIOError);
    kx_eLocalJumpError = kx_define_class("LocalJumpError", kx_eStandardError);
    kx_eSysStackError = kx_define_class("SystemStackError", kx_eException);
    kx_eThreadError = kx_define_class("ThreadError", kx_eStandardError);
    kx_eRegexpError = kx_define_class("RegexpError", kx_eStandardError);
    kx_mMath = kx_define_module("Math");
    kx_eMathDomainError = kx_define_class_under(kx_mMath, "DomainError", kx_eArgError);
    kx_eSystemCallError = kx_define_class("SystemCallError", kx_eStandardError);
    kx_define_method(kx_eSystemCallError, "initialize", KX_METHOD_FUNC(syserr_initialize), -1);
    kx_define_method(kx_eSystemCallError, "errno", KX_METHOD_FUNC(syserr_errno), 0);
    // Must follow the definition of SystemCallError, the parent of all the classes it makes.
    init_errno();
    static const kx_method_def raise_functions[] = {
        {"raise", KX_METHOD_FUNC(f_raise), -1},
        {"fail", KX_METHOD_FUNC(f_raise), -1},
        {"exit", KX_METHOD_FUNC(f_exit), -1},
        {"exit!", KX_METHOD_FUNC(f_exit_bang), -1},
        {"abort", KX_METHOD_FUNC(f_abort), -1},
    };
    kx_define_module_functions(kx_mKernel, raise_functions, std::size(raise_functions));
}

}  // namespace kx

extern "C" {

// Goes through the class's new, so a script's own initialize runs and may shape the exception. The
// conversion works on the local s, so the caller's variable is left alone.
VALUE kx_exc_new3(VALUE klass, VALUE str) {
    VALUE s = str;
    kx_string_value(&s);
    return kx_funcall(klass, kx_intern("new"), 1, s);
}
VALUE kx_exc_new_str(VALUE klass, VALUE str) { return kx_exc_new3(klass, str); }
VALUE kx_exc_new(VALUE klass, const char *ptr, long len) { return kx_exc_new3(klass, kx_str_new(ptr, len)); }
VALUE kx_exc_new2(VALUE klass, const char *str) { return kx_exc_new3(klass, kx_str_new_cstr(str)); }

// Starts at the current frame, so a native method that raises is itself the first line.
VALUE kx_make_backtrace(void) { return backtrace_from(current_frame()); }

// Where the raising functions here end up. A missing backtrace is filled in once; one that is set
// stays, so an exception raised again still shows where it came from. The C++ throw runs
// destructors on its way, so callers may hold locals such as std::string.
void kx_exc_raise(VALUE exc) {
    if (NIL_P(kx_ivar_get(exc, id_bt))) kx_ivar_set(exc, id_bt, kx_make_backtrace());
    throw kx::RaiseException(exc);
}

void kx_raise(VALUE klass, const char *fmt, ...) {
    std::string msg;
    va_list ap;
    va_start(ap, fmt);
    kx::vformat(msg, fmt, ap);
    va_end(ap);
    kx_exc_raise(kx_exc_new(klass, msg.data(), (long)msg.size()));
}

// Turns the arguments of raise into an exception: nothing gives nil, a lone string a RuntimeError,
// and anything else is asked for its exception method with the optional message. With (TypeError,
// "bad", bt) the result is a TypeError reading "bad" whose backtrace is bt.
VALUE kx_make_exception(int argc, const VALUE *argv) {
    if (argc == 0) return Qnil;
    VALUE exc;
    if (argc == 1 && KX_TYPE_P(argv[0], T_STRING)) {
        exc = kx_exc_new3(kx_eRuntimeError, argv[0]);
    } else {
        if (argc > 3) kx_error_arity(argc, 0, 3);
        VALUE klass = argv[0];
        if (!kx_respond_to(klass, kx_intern("exception"))) kx_raise(kx_eTypeError, "exception class/object expected");
        exc = argc > 1 ? kx_funcall(klass, kx_intern("exception"), 1, argv[1]) : kx_funcall(klass, kx_intern("exception"), 0);
        // An exception method written in a script may return anything, so the result is checked
        // before it can be raised.
        if (SPECIAL_CONST_P(exc) || !KTEST(kx_obj_is_kind_of(exc, kx_eException)))
            kx_raise(kx_eTypeError, "exception object expected");
    }
    // As the backtrace is now set, f_raise and kx_exc_raise leave it alone.
    if (argc > 2) exc_set_backtrace(exc, argv[2]);
    return exc;
}

// A number outside the table gets the general SystemCallError.
VALUE kx_syserr_class(int errnum) {
    KX_API_NO_RAISE();
    auto it = errno_classes->find(errnum);
    return it == errno_classes->end() ? kx_eSystemCallError : it->second;
}

VALUE kx_syserr_new(const char *label, int errnum) {
    VALUE klass = kx_syserr_class(errnum);
    VALUE mesg = label ? kx_str_new_cstr(label) : Qnil;
    // The general class has no number of its own and must be told it, with a nil message if there
    // is no label. An Errno class knows its number and would refuse a second argument.
    if (klass == kx_eSystemCallError) return kx_funcall(klass, kx_intern("new"), 2, mesg, INT2FIX(errnum));
    return NIL_P(mesg) ? kx_funcall(klass, kx_intern("new"), 0) : kx_funcall(klass, kx_intern("new"), 1, mesg);
}

void kx_syserr_fail(int errnum, const char *label) { kx_exc_raise(kx_syserr_new(label, errnum)); }

void kx_sys_fail(const char *label) {
    // Read first, since making strings and exceptions may call functions that overwrite errno.
    int e = errno;
    kx_syserr_fail(e, label);
}

void kx_sys_fail_str(VALUE label) {
    // Saved before the label is converted, for the same reason.
    int e = errno;
    if (NIL_P(label)) kx_syserr_fail(e, nullptr);
    std::string text = kx::to_std(label);
    kx_syserr_fail(e, text.c_str());
}

void kx_sys_fail_path(VALUE path) { kx_sys_fail_str(path); }

// As kx_sys_fail, but the exception object also takes in mod, so a rescue that names the module
// catches it.
void kx_mod_sys_fail(VALUE mod, const char *label) {
    int e = errno;
    VALUE exc = kx_syserr_new(label, e);
    kx_extend_object(exc, mod);
    kx_exc_raise(exc);
}

void kx_mod_sys_fail_str(VALUE mod, VALUE label) {
    std::string text = NIL_P(label) ? "" : kx::to_std(label);
    kx_mod_sys_fail(mod, NIL_P(label) ? nullptr : text.c_str());
}

void kx_notimplement(void) {
    // The current frame is that of the native method that gave up, so the message names it.
    ID mid = kx_frame_this_func();
    kx_raise(kx_eNotImpError, "%s() function is unimplemented on this machine", mid ? kx_id2name(mid) : "?");
}

// Does not end the process itself: it raises SystemExit, which unwinds through ensure code and can
// be rescued.
void kx_exit(int status) {
    VALUE args[2] = {INT2FIX(status), kx_str_new_cstr("exit")};
    kx_exc_raise(kx_class_new_instance(2, args, kx_eSystemExit));
}

void kx_eof_error(void) { kx_raise(kx_eEOFError, "end of file reached"); }

void kx_error_frozen(const char *what) { kx_raise(kx_eRuntimeError, "can't modify frozen %s", what); }

// For 1 argument it reads "(1 for 2)" when min and max are both 2, "(1 for 2+)" when max is
// negative, which means no upper limit, and "(1 for 2..3)" for a range.
void kx_error_arity(int argc, int min, int max) {
    if (min == max) kx_raise(kx_eArgError, "wrong number of arguments (%d for %d)", argc, min);
    if (max < 0) kx_raise(kx_eArgError, "wrong number of arguments (%d for %d+)", argc, min);
    kx_raise(kx_eArgError, "wrong number of arguments (%d for %d..%d)", argc, min, max);
}

void kx_memerror(void) { kx_exc_raise(kx::no_memory_error()); }

void kx_name_error(ID name, const char *fmt, ...) {
    std::string msg;
    va_list ap;
    va_start(ap, fmt);
    kx::vformat(msg, fmt, ap);
    va_end(ap);
    // The order that name_err_initialize expects, so that the name method answers the symbol.
    VALUE args[2] = {kx_str_new(msg.data(), (long)msg.size()), ID2SYM(name)};
    kx_exc_raise(kx_class_new_instance(2, args, kx_eNameError));
}

void kx_loaderror(const char *fmt, ...) {
    std::string msg;
    va_list ap;
    va_start(ap, fmt);
    kx::vformat(msg, fmt, ap);
    va_end(ap);
    kx_exc_raise(kx_exc_new(kx_eLoadError, msg.data(), (long)msg.size()));
}

// For broken internal state. It writes straight to the C stream and aborts without raising, so no
// script code runs and no rescue can stop it.
void kx_bug(const char *fmt, ...) {
    std::string msg;
    va_list ap;
    va_start(ap, fmt);
    kx::vformat(msg, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "%s[BUG] %s\n", position_prefix().c_str(), msg.c_str());
    // abort need not write out buffered streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

// Raises the class "fatal", which a plain rescue of StandardError does not catch. Unlike kx_bug it
// unwinds the stack.
void kx_fatal(const char *fmt, ...) {
    std::string msg;
    va_list ap;
    va_start(ap, fmt);
    kx::vformat(msg, fmt, ap);
    va_end(ap);
    kx_exc_raise(kx_exc_new(kx_eFatal, msg.data(), (long)msg.size()));
}

// Silent when the verbose setting is nil. With false this one still prints, whereas kx_warning
// does not.
void kx_warn(const char *fmt, ...) {
    if (NIL_P(kestrin_verbose)) return;
    va_list ap;
    va_start(ap, fmt);
    write_warning(fmt, ap);
    va_end(ap);
}

// For the chattier warnings: prints when the setting is true, not when it is false or nil.
void kx_warning(const char *fmt, ...) {
    if (!KTEST(kestrin_verbose)) return;
    va_list ap;
    va_start(ap, fmt);
    write_warning(fmt, ap);
    va_end(ap);
}

}  // extern "C"
