/* Interpreter start-up and the feature switches.
 *
 * Internal interface: only the launcher and the feature-switch modules
 * include this.  kestrin_sysinit may rewrite argc and argv; kestrin_options
 * parses the command line and returns the program node, which
 * kestrin_run_node runs, returning the process exit status.  They run on
 * the main thread, in the order declared, before any other interpreter
 * call; the interpreter lock is taken by kestrin_init and held from then on.
 */
#ifndef KESTRIN_INTERNAL_STARTUP_H
#define KESTRIN_INTERNAL_STARTUP_H

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif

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
void nurat_canonicalization(int flag);
void kestrin_Init_Fiber_as_Coroutine(void);
void kestrin_Init_Continuation_body(void);

/* How many times a feature switch ("rational", "fiber", "continuation")
 * was made; -1 for an unknown name.  [raises: none; gc: none; lock: held] */
int kestrin_feature_switch_count(const char *name);

#ifdef __cplusplus
}
#endif

#endif
