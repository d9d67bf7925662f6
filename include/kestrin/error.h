/* Exceptions and warnings.
 *
 * kx_raise and its kin never return: they throw a C++ exception carrying the
 * exception object, so native frames unwind and run their destructors.  A
 * function that must not be left this way (a callback of a C library) wraps
 * its work in kx_protect.  Messages are formatted by the interpreter's
 * printf engine (see kx_sprintf): "%li" given an object prints its text,
 * "%+li" its inspect text, which runs that object's to_s or inspect.
 *
 * Every call here needs the interpreter lock, except kx_bug, which may be
 * called from anywhere.  The raisers build their exception object first,
 * so they may run the collector; they take no ownership of their text
 * arguments.
 */
#ifndef KESTRIN_ERROR_H
#define KESTRIN_ERROR_H

#include <stdarg.h>
#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

#define KX_NORETURN __attribute__((noreturn))
#define KX_PRINTF(f, a) __attribute__((format(printf, f, a)))

/* [raises: klass; gc: may run; lock: held; runs: #to_s, #inspect of "%li" arguments] */
void kx_raise(VALUE klass, const char *fmt, ...) KX_NORETURN KX_PRINTF(2, 3);
void kx_exc_raise(VALUE exc) KX_NORETURN; /* [raises: exc; gc: may run; lock: held] */
/* New exceptions of klass with a message.  Block tag: [raises: any; gc: may
 * run; lock: held; runs: klass.new, #initialize] */
VALUE kx_exc_new(VALUE klass, const char *ptr, long len);
VALUE kx_exc_new2(VALUE klass, const char *str);
VALUE kx_exc_new3(VALUE klass, VALUE str);
VALUE kx_exc_new_str(VALUE klass, VALUE str);
/* Builds an exception as Kernel#raise does from [class or message, message,
 * backtrace]; nil for no arguments.  [raises: TypeError "exception
 * class/object expected", ArgumentError, any; gc: may run; lock: held; runs: exception] */
VALUE kx_make_exception(int argc, const VALUE *argv);
VALUE kx_make_backtrace(void);            /* Array of "file:line:in `name'" Strings [raises: NoMemoryError; gc: may run; lock: held] */

/* errno exceptions: Errno::E* of the errno current on entry, with the
 * label (may be NULL) in the message "MESSAGE - LABEL".  Block tag for the
 * fail forms: [raises: the errno exception; gc: may run; lock: held] */
void kx_sys_fail(const char *label) KX_NORETURN;
void kx_sys_fail_str(VALUE label) KX_NORETURN;
void kx_sys_fail_path(VALUE path) KX_NORETURN;        /* path may be nil */
/* The errno exception extended by mod (IO::WaitReadable, IO::WaitWritable). */
void kx_mod_sys_fail(VALUE mod, const char *label) KX_NORETURN;

/* Fixed raisers, each raising the class named.  Block tag: [raises: as
 * named; gc: may run; lock: held] */
void kx_notimplement(void) KX_NORETURN;   /* NotImplementedError "NAME() function is unimplemented on this machine" */
void kx_eof_error(void) KX_NORETURN;      /* EOFError "end of file reached" */
void kx_error_frozen(const char *what) KX_NORETURN;  /* RuntimeError "can't modify frozen WHAT" */
void kx_error_arity(int argc, int min, int max) KX_NORETURN; /* ArgumentError "wrong number of arguments (N for M)" */
/* NoMemoryError "failed to allocate memory"; ends the process when even that cannot be made. */
void kx_memerror(void) KX_NORETURN;

/* Internal errors: kx_bug prints "[BUG] MESSAGE" and aborts; kx_fatal raises
 * the fatal error, which no rescue catches and which ends the process. */
void kx_bug(const char *fmt, ...) KX_NORETURN KX_PRINTF(1, 2);   /* [raises: none (aborts); gc: none; lock: any] */
void kx_fatal(const char *fmt, ...) KX_NORETURN KX_PRINTF(1, 2); /* [raises: fatal; gc: may run; lock: held] */

/* Warnings to standard error, as "warning: MESSAGE".  kx_warn writes unless
 * warnings are off (-W0); kx_warning only in verbose mode.  Block tag:
 * [raises: any; gc: may run; lock: held; runs: $stderr.write] */
void kx_warn(const char *fmt, ...) KX_PRINTF(1, 2);
void kx_warning(const char *fmt, ...) KX_PRINTF(1, 2);
/* Switches and error classes, set at start-up; read them with the lock held. */
extern VALUE kestrin_verbose;             /* nil: -W0, false: default, true: -w */

extern VALUE kx_eStandardError, kx_eArgError, kx_eEOFError, kx_eIndexError, kx_eRangeError, kx_eIOError,
    kx_eRuntimeError, kx_eSecurityError, kx_eTypeError, kx_eZeroDivError, kx_eNotImpError, kx_eNoMemError,
    kx_eNoMethodError, kx_eFloatDomainError, kx_eMathDomainError;

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
