/* Exceptions and warnings.
 *
 * kx_raise and its kin never return: they throw a C++ exception carrying the
 * exception object, so native frames unwind and run their destructors.  A
 * function that must not be left this way (a callback of a C library) wraps
 * its work in kx_protect.  Messages are formatted by the interpreter's
 * printf engine (see kx_sprintf): "%li" given an object prints its text,
 * "%+li" its inspect text.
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

void kx_raise(VALUE klass, const char *fmt, ...) KX_NORETURN KX_PRINTF(2, 3);
void kx_exc_raise(VALUE exc) KX_NORETURN;
VALUE kx_exc_new(VALUE klass, const char *ptr, long len);
VALUE kx_exc_new2(VALUE klass, const char *str);
VALUE kx_exc_new3(VALUE klass, VALUE str);
VALUE kx_exc_new_str(VALUE klass, VALUE str);
/* Builds an exception as Kernel#raise does from [class or message, message, backtrace]. */
VALUE kx_make_exception(int argc, const VALUE *argv);
VALUE kx_make_backtrace(void);            /* Array of "file:line:in `name'" Strings */

/* errno exceptions: Errno::E* of the errno current on entry, with the
 * label (may be NULL) in the message "MESSAGE - LABEL". */
void kx_sys_fail(const char *label) KX_NORETURN;
void kx_sys_fail_str(VALUE label) KX_NORETURN;
void kx_sys_fail_path(VALUE path) KX_NORETURN;        /* path may be nil */
/* The errno exception extended by mod (IO::WaitReadable, IO::WaitWritable). */
void kx_mod_sys_fail(VALUE mod, const char *label) KX_NORETURN;
void kx_mod_sys_fail_str(VALUE mod, VALUE label) KX_NORETURN;
VALUE kx_syserr_new(const char *label, int errnum);
VALUE kx_syserr_class(int errnum);        /* Errno::E* for errnum, SystemCallError when unknown */
void kx_syserr_fail(int errnum, const char *label) KX_NORETURN;

void kx_notimplement(void) KX_NORETURN;   /* NotImplementedError "NAME() function is unimplemented on this machine" */
void kx_eof_error(void) KX_NORETURN;      /* EOFError "end of file reached" */
void kx_error_frozen(const char *what) KX_NORETURN;  /* RuntimeError "can't modify frozen WHAT" */
void kx_error_arity(int argc, int min, int max) KX_NORETURN; /* "wrong number of arguments (N for M)" */
void kx_memerror(void) KX_NORETURN;
void kx_name_error(ID name, const char *fmt, ...) KX_NORETURN KX_PRINTF(2, 3);
void kx_loaderror(const char *fmt, ...) KX_NORETURN KX_PRINTF(1, 2);

/* Internal errors: kx_bug prints "[BUG] MESSAGE" and aborts; kx_fatal raises
 * the fatal error, which no rescue catches and which ends the process. */
void kx_bug(const char *fmt, ...) KX_NORETURN KX_PRINTF(1, 2);
void kx_fatal(const char *fmt, ...) KX_NORETURN KX_PRINTF(1, 2);

/* Warnings to standard error, as "warning: MESSAGE".  kx_warn always
 * writes; kx_warning only in verbose mode. */
void kx_warn(const char *fmt, ...) KX_PRINTF(1, 2);
void kx_warning(const char *fmt, ...) KX_PRINTF(1, 2);
extern VALUE kestrin_verbose;             /* nil: -W0, false: default, true: -w */
extern VALUE kestrin_debug;

extern VALUE kx_eException, kx_eStandardError, kx_eSystemExit, kx_eInterrupt, kx_eSignal,
    kx_eFatal, kx_eArgError, kx_eEOFError, kx_eIndexError, kx_eStopIteration, kx_eKeyError,
    kx_eRangeError, kx_eIOError, kx_eRuntimeError, kx_eSecurityError, kx_eSystemCallError,
    kx_eThreadError, kx_eTypeError, kx_eZeroDivError, kx_eNotImpError, kx_eNoMemError,
    kx_eNoMethodError, kx_eFloatDomainError, kx_eLocalJumpError, kx_eSysStackError,
    kx_eRegexpError, kx_eEncodingError, kx_eEncCompatError, kx_eScriptError, kx_eNameError,
    kx_eSyntaxError, kx_eLoadError, kx_eMathDomainError, kx_eFrozenError;

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
