/* Child processes: exec arguments, the fork and exec helpers, waiting and
 * the last status ($?, one per thread).
 *
 * An exec-argument object holds everything a child needs, prepared in the
 * parent: the program and its arguments, the environment, redirections,
 * the working directory.  Between fork and exec the helpers below only
 * make async-signal-safe calls on that record: no allocation, no lock.
 * The child starts with an empty signal mask, SIGPIPE and SIGXFSZ at their
 * defaults.  A spawned child keeps no descriptor but 0-2 and its
 * redirections open across exec unless close_others: false was given; an
 * exec of this process closes the others only with close_others: true,
 * and leaves the interpreter as it was when it fails.
 */
#ifndef KESTRIN_PROCESS_H
#define KESTRIN_PROCESS_H

#include <stddef.h>
#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

struct kx_execarg;

/* From the arguments of spawn: [env Hash,] command String (through /bin/sh
 * when it needs a shell and accept_shell is nonzero) or program and
 * arguments (the program may be [path, argv0]) [, options Hash].
 * [raises: ArgumentError, TypeError; gc: may run; lock: held] */
VALUE kx_execarg_new(int argc, const VALUE *argv, int accept_shell);
/* The record of an exec-argument object.  [raises: TypeError; gc: none; lock: held] */
struct kx_execarg *kx_execarg_get(VALUE execarg_obj);
/* Completes the record before a fork: program path, environment block.
 * [raises: ArgumentError; gc: may run; lock: held] */
void kx_execarg_fixup(VALUE execarg_obj);
/* Applies the redirections and execs; returns -1 only on failure, with
 * errno set and the failed step's text in errbuf.  Async-signal-safe.
 * [raises: none; gc: none; lock: any] */
int kx_exec_async_signal_safe(const struct kx_execarg *e, char *errbuf, size_t errbuf_len);
/* Forks; the child runs chfunc(charg, errbuf, errbuf_len) and exits 127
 * when it returns.  Returns the pid, or -1 with errno and the child's text
 * in errbuf when the fork or chfunc failed.  *status (may be NULL) is set
 * to 0.  fds must be nil.  [raises: none; gc: none; lock: held] */
int kx_fork_async_signal_safe(int *status, int (*chfunc)(void *, char *, size_t), void *charg, VALUE fds,
                              char *errbuf, size_t errbuf_len);
/* waitpid(2) letting other threads run and trap handlers run while it
 * waits; sets the calling thread's last status when a child is reported.
 * Returns the pid, 0 (WNOHANG, nothing yet) or -1 with errno.
 * [raises: pending interrupts; gc: may run; lock: held] */
int kx_waitpid(int pid, int *status, int flags);
/* The calling thread's $?, nil before any child ended.  [raises: none; gc: none; lock: held] */
VALUE kx_last_status_get(void);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
