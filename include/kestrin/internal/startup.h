/* Interpreter start-up and the feature switches.
 *
 * Internal interface: only the launcher and the feature-switch modules
 * include this.  kestrin_sysinit comes first; kestrin_options parses the
 * command line and returns the program node, which kestrin_run_node runs,
 * returning the process exit status.  They run on the main thread, in the
 * order declared, before any other interpreter call; the interpreter lock is
 * taken by kestrin_init and held from then on.  Each of these calls, and
 * each feature switch, appends a line to the file named by KESTRIN_HOST_TRACE
 * when that is set.
 */
#ifndef KESTRIN_INTERNAL_STARTUP_H
#define KESTRIN_INTERNAL_STARTUP_H

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* Before the interpreter exists.  Block tag: [raises: none; gc: none; lock: any] */
void kestrin_sysinit(int *argc, char ***argv);
void kestrin_init_stack(VALUE *addr);
/* Builds the interpreter and takes the lock.  [raises: none (a failure is
 * reported and ends the process); gc: may run; lock: taken] */
void kestrin_init(void);
/* The command line to a program node, which records the -e texts, -r
 * features and script to run; the caller passes it to kestrin_run_node.
 * [raises: none; gc: may run; lock: held] */
void *kestrin_options(int argc, char **argv);
/* Requires the -r features, runs the program and the exit procs, reporting
 * an uncaught exception; frees node; the exit status.  [raises: none; gc:
 * may run; lock: held; runs: the program] */
int kestrin_run_node(void *node);

/* Feature switches, made by the feature-switch modules' initialisers.
 * Block tag: [raises: NoMemoryError; gc: may run; lock: held] */
void kestrin_nurat_canonicalization(int flag);
void kestrin_Init_Fiber_as_Coroutine(void);
void kestrin_Init_Continuation_body(void);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
