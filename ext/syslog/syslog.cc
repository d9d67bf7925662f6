// syslog: the system log through the C library's one process-wide
// connection, with the option, facility and level numbers as constants.
#include <syslog.h>

#include <iterator>

#include "kestrin.h"

namespace {

// Lets scripts write to the system log and keeps a copy of the connection's settings, because the
// C library has no calls to read the ident, options or facility back. mSyslog_open sets that state
// and mSyslog_close clears it; writing, setting the mask and closing raise while syslog_opened is
// 0, and the plain readers return nil. Messages from log and from the level methods meet in
// syslog_write. Init_syslog builds the modules from the tables below and makes the constants and
// mask macros reachable from Syslog itself.
VALUE mSyslog, mSyslogConstants, mSyslogOption, mSyslogFacility, mSyslogLevel, mSyslogMacros;

int syslog_opened = 0;
char *syslog_ident = nullptr;  // the C library keeps this pointer while open
// -1 while closed. The readers test syslog_opened first, so scripts get nil and do not see this
// value.
int syslog_options = -1, syslog_facility = -1, syslog_mask = -1;

VALUE syslog_write(int pri, int argc, const VALUE *argv) {
    kx_secure(4);
    if (argc < 1) kx_raise(kx_eArgError, "no log message supplied");
    if (!syslog_opened) kx_raise(kx_eRuntimeError, "must open syslog before write");
    // The first argument is a format even when it stands alone, so a literal percent sign in a
    // message has to be doubled: "50%% done" is logged as "50% done".
    VALUE str = kx_f_sprintf(argc, argv);
    // "%s", so that percent signs of the formatted text reach the log as they are.
    syslog(pri, "%s", StringValueCStr(str));
    return Qnil;
}

VALUE mSyslog_close(VALUE) {
    kx_secure(4);
    if (!syslog_opened) kx_raise(kx_eRuntimeError, "syslog not opened");
    // closelog comes before the free, because until then the C library still holds the pointer to
    // the ident.
    closelog();
    kestrin_xfree(syslog_ident);
    syslog_ident = nullptr;
    syslog_options = syslog_facility = syslog_mask = -1;
    syslog_opened = 0;
    return Qnil;
}

VALUE mSyslog_open(int argc, const VALUE *argv, VALUE self) {
    // A second open would replace syslog_ident while the C library uses it and lose the old copy,
    // so the script has to close first or call reopen.
    if (syslog_opened) kx_raise(kx_eRuntimeError, "syslog already open");
    VALUE ident, opt, fac;
    kx_scan_args(argc, argv, "03", &ident, &opt, &fac);
    // Without an ident the messages carry the name of the running script.
    if (NIL_P(ident)) ident = kx_gv_get("$0");
    SafeStringValue(ident);
    // The default adds the process id to each message and falls back to the console when the
    // logger cannot be reached.
    int options = NIL_P(opt) ? (LOG_PID | LOG_CONS) : (int)NUM2LONG(opt);
    int facility = NIL_P(fac) ? LOG_USER : (int)NUM2LONG(fac);
    // A private copy, since openlog stores the pointer and the script's String may change or be
    // collected. The conversions that can raise come before it, so a bad argument leaves no
    // allocation behind and the state still closed.
    syslog_ident = kestrin_strdup(StringValueCStr(ident));
    syslog_options = options;
    syslog_facility = facility;
    openlog(syslog_ident, syslog_options, syslog_facility);
    syslog_opened = 1;
    // There is no separate call to read the mask: setlogmask(0) returns the one in force, and the
    // next line sets that same value again.
    syslog_mask = setlogmask(0);
    setlogmask(syslog_mask);
    // With a block, the connection lasts as long as the block: kx_ensure calls mSyslog_close when
    // it ends, also when it ends by an exception.
    if (kx_block_given_p()) kx_ensure(kx_yield, self, mSyslog_close, self);
    return self;
}

VALUE mSyslog_reopen(int argc, const VALUE *argv, VALUE self) {
    // Raises if nothing is open, so reopen cannot take the place of a first open. With no
    // arguments the new connection gets the defaults of open, not the previous settings.
    mSyslog_close(self);
    return mSyslog_open(argc, argv, self);
}

VALUE mSyslog_isopen(VALUE) { return syslog_opened ? Qtrue : Qfalse; }

VALUE mSyslog_ident(VALUE) { return syslog_opened ? kx_str_new_cstr(syslog_ident) : Qnil; }

VALUE mSyslog_options(VALUE) { return syslog_opened ? INT2NUM(syslog_options) : Qnil; }

VALUE mSyslog_facility(VALUE) { return syslog_opened ? INT2NUM(syslog_facility) : Qnil; }

VALUE mSyslog_get_mask(VALUE) { return syslog_opened ? INT2NUM(syslog_mask) : Qnil; }

VALUE mSyslog_set_mask(VALUE, VALUE mask) {
    kx_secure(4);
    if (!syslog_opened) kx_raise(kx_eRuntimeError, "must open syslog before setting log mask");
    syslog_mask = (int)NUM2LONG(mask);
    setlogmask(syslog_mask);
    return mask;
}

VALUE mSyslog_log(int argc, const VALUE *argv, VALUE self) {
    if (argc < 2) kx_raise(kx_eArgError, "wrong number of arguments (%d for 2+)", argc);
    VALUE pri = argv[0];
    // Tested before anything is formatted, so a call that leaves out the priority and starts with
    // the message gets a type error.
    if (!FIXNUM_P(pri)) kx_raise(kx_eTypeError, "type mismatch: %s given", kx_class2name(kx_obj_class(pri)));
    // Skips the priority: for log(LOG_ERR, "%d left", 3) argc is 3, and syslog_write receives 2
    // arguments, the format and the 3.
    syslog_write((int)FIX2LONG(pri), argc - 1, argv + 1);
    return self;
}

VALUE mSyslog_inspect(VALUE self) {
    kx_check_type(self, T_MODULE);
    if (!syslog_opened) return kx_sprintf("<#%s: opened=false>", kx_class2name(self));
    return kx_sprintf("<#%s: opened=true, ident=\"%s\", options=%d, facility=%d, mask=%d>", kx_class2name(self),
                      syslog_ident, syslog_options, syslog_facility, syslog_mask);
}

VALUE mSyslog_instance(VALUE self) { return self; }

// A method function is not told which name it was called by, so the level is compiled in, with one
// instance for each row of levels.
template <int Level>
VALUE mSyslog_level(int argc, const VALUE *argv, VALUE self) {
    syslog_write(Level, argc, argv);
    return self;
}

// Masks of the platform's priorities: bits 0 to 31 of the mask word; a
// shift outside them has no meaning and is refused.
long checked_priority(VALUE pri) {
    long p = NUM2LONG(pri);
    if (p < 0 || p > 31) kx_raise(kx_eArgError, "priority out of range 0..31: %ld", p);
    return p;
}

// One bit for one priority: LOG_MASK(3) is 1 << 3 = 8.
VALUE mSyslogMacros_LOG_MASK(VALUE, VALUE pri) { return LONG2NUM(1L << checked_priority(pri)); }

// The bits of a priority and of all more urgent ones, which have lower numbers: LOG_UPTO(3) is (1
// << 4) - 1 = 15, bits 0 to 3.
VALUE mSyslogMacros_LOG_UPTO(VALUE, VALUE pri) { return LONG2NUM((1L << (checked_priority(pri) + 1)) - 1); }

// Runs when a script includes Macros or Constants. Including alone gives the macros to instances
// of the target; extending makes them callable on the target itself. It names mSyslogMacros and
// not self because both modules share this hook.
VALUE mSyslogMacros_included(VALUE self, VALUE target) {
    kx_extend_object(target, mSyslogMacros);
    return self;
}

// "open!" is a second name for reopen, so it too needs an open connection.
const kx_method_def syslog_functions[] = {
    {"open", KX_METHOD_FUNC(mSyslog_open), -1},         {"reopen", KX_METHOD_FUNC(mSyslog_reopen), -1},
    {"open!", KX_METHOD_FUNC(mSyslog_reopen), -1},      {"opened?", KX_METHOD_FUNC(mSyslog_isopen), 0},
    {"ident", KX_METHOD_FUNC(mSyslog_ident), 0},        {"options", KX_METHOD_FUNC(mSyslog_options), 0},
    {"facility", KX_METHOD_FUNC(mSyslog_facility), 0},  {"log", KX_METHOD_FUNC(mSyslog_log), -1},
    {"close", KX_METHOD_FUNC(mSyslog_close), 0},        {"mask", KX_METHOD_FUNC(mSyslog_get_mask), 0},
    {"mask=", KX_METHOD_FUNC(mSyslog_set_mask), 1},     {"inspect", KX_METHOD_FUNC(mSyslog_inspect), 0},
    {"instance", KX_METHOD_FUNC(mSyslog_instance), 0},
};

struct named_int {
    const char *name;
    int value;
};

const named_int option_constants[] = {
    {"LOG_PID", LOG_PID},       {"LOG_CONS", LOG_CONS},     {"LOG_ODELAY", LOG_ODELAY},
    {"LOG_NDELAY", LOG_NDELAY}, {"LOG_NOWAIT", LOG_NOWAIT},
};

const named_int facility_constants[] = {
    {"LOG_AUTH", LOG_AUTH},     {"LOG_CRON", LOG_CRON},     {"LOG_DAEMON", LOG_DAEMON}, {"LOG_KERN", LOG_KERN},
    {"LOG_LPR", LOG_LPR},       {"LOG_MAIL", LOG_MAIL},     {"LOG_NEWS", LOG_NEWS},     {"LOG_SYSLOG", LOG_SYSLOG},
    {"LOG_USER", LOG_USER},     {"LOG_UUCP", LOG_UUCP},     {"LOG_LOCAL0", LOG_LOCAL0}, {"LOG_LOCAL1", LOG_LOCAL1},
    {"LOG_LOCAL2", LOG_LOCAL2}, {"LOG_LOCAL3", LOG_LOCAL3}, {"LOG_LOCAL4", LOG_LOCAL4}, {"LOG_LOCAL5", LOG_LOCAL5},
    {"LOG_LOCAL6", LOG_LOCAL6}, {"LOG_LOCAL7", LOG_LOCAL7},
};

// Ties a level's constant to the method that logs at it. The value and the template argument in a
// row have to be the same level.
struct level_def {
    const char *constant;
    int value;
    const char *method;
    kx_method_func_t func;
};

const level_def levels[] = {
    {"LOG_EMERG", LOG_EMERG, "emerg", KX_METHOD_FUNC(mSyslog_level<LOG_EMERG>)},
    {"LOG_ALERT", LOG_ALERT, "alert", KX_METHOD_FUNC(mSyslog_level<LOG_ALERT>)},
    {"LOG_CRIT", LOG_CRIT, "crit", KX_METHOD_FUNC(mSyslog_level<LOG_CRIT>)},
    {"LOG_ERR", LOG_ERR, "err", KX_METHOD_FUNC(mSyslog_level<LOG_ERR>)},
    {"LOG_WARNING", LOG_WARNING, "warning", KX_METHOD_FUNC(mSyslog_level<LOG_WARNING>)},
    {"LOG_NOTICE", LOG_NOTICE, "notice", KX_METHOD_FUNC(mSyslog_level<LOG_NOTICE>)},
    {"LOG_INFO", LOG_INFO, "info", KX_METHOD_FUNC(mSyslog_level<LOG_INFO>)},
    {"LOG_DEBUG", LOG_DEBUG, "debug", KX_METHOD_FUNC(mSyslog_level<LOG_DEBUG>)},
};

}  // namespace

extern "C" KX_EXPORT void Init_syslog(void) {
    mSyslog = kx_define_module("Syslog");
    mSyslogConstants = kx_define_module_under(mSyslog, "Constants");
    mSyslogOption = kx_define_module_under(mSyslog, "Option");
    mSyslogFacility = kx_define_module_under(mSyslog, "Facility");
    mSyslogLevel = kx_define_module_under(mSyslog, "Level");
    mSyslogMacros = kx_define_module_under(mSyslog, "Macros");

    kx_define_module_functions(mSyslog, syslog_functions, std::size(syslog_functions));
    for (const named_int &c : option_constants) kx_define_const(mSyslogOption, c.name, INT2NUM(c.value));
    for (const named_int &c : facility_constants) kx_define_const(mSyslogFacility, c.name, INT2NUM(c.value));
    for (const level_def &l : levels) {
        kx_define_const(mSyslogLevel, l.constant, INT2NUM(l.value));
        kx_define_module_function(mSyslog, l.method, l.func, -1);
    }

    kx_define_method(mSyslogMacros, "LOG_MASK", KX_METHOD_FUNC(mSyslogMacros_LOG_MASK), 1);
    kx_define_method(mSyslogMacros, "LOG_UPTO", KX_METHOD_FUNC(mSyslogMacros_LOG_UPTO), 1);
    kx_define_singleton_method(mSyslogMacros, "included", KX_METHOD_FUNC(mSyslogMacros_included), 1);

    kx_include_module(mSyslogConstants, mSyslogOption);
    kx_include_module(mSyslogConstants, mSyslogFacility);
    kx_include_module(mSyslogConstants, mSyslogLevel);
    ID include = kx_intern("include");
    // Goes through the script-level include method so that the included hook of Macros runs and
    // extends Constants as well.
    kx_funcall(mSyslogConstants, include, 1, mSyslogMacros);
    // Has to be in place before the next include, which relies on it to extend Syslog with the
    // macros.
    kx_define_singleton_method(mSyslogConstants, "included", KX_METHOD_FUNC(mSyslogMacros_included), 1);
    kx_funcall(mSyslog, include, 1, mSyslogConstants);
}
