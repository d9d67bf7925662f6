/* Interpreter start-up and the feature switches.
 *
 * Internal interface: only the launcher and the feature-switch modules
 * include this.  kestrin_sysinit comes first and may adjust argc and argv;
 * kestrin_options parses the command line and returns the program node,
 * which kestrin_run_node runs, returning the process exit status.  Each of
 * these calls, and each feature switch, appends a line to the file named by
 * KESTRIN_HOST_TRACE when that is set.
 */
#ifndef KESTRIN_INTERNAL_STARTUP_H
#define KESTRIN_INTERNAL_STARTUP_H

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

void kestrin_sysinit(int *argc, char ***argv);
void kestrin_init_stack(VALUE *addr);
void kestrin_init(void);
void *kestrin_options(int argc, char **argv);
int kestrin_run_node(void *node);

void kestrin_nurat_canonicalization(int flag);
void kestrin_Init_Fiber_as_Coroutine(void);
void kestrin_Init_Continuation_body(void);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
