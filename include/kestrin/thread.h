/* Threads and the interpreter lock.
 *
 * Script threads run one at a time under the interpreter lock.  The
 * blocking-region calls release it around work that touches no VALUE and
 * allocates nothing through the interpreter; errno is kept across the
 * re-acquisition.
 */
#ifndef KESTRIN_THREAD_H
#define KESTRIN_THREAD_H

#include <sys/time.h>
#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

typedef VALUE kx_blocking_function_t(void *arg);
typedef void kx_unblock_function_t(void *arg);
#define KX_UBF_IO ((kx_unblock_function_t *)-1)

VALUE kx_thread_current(void);
VALUE kx_thread_main(void);
VALUE kx_thread_local_aref(VALUE thread, ID key);   /* nil when unset */
VALUE kx_thread_local_aset(VALUE thread, ID key, VALUE val);
void *kx_thread_call_without_gvl(void *(*func)(void *), void *data1, kx_unblock_function_t *ubf,
                                 void *data2);
/* From inside kx_thread_call_without_gvl: runs func holding the lock again. */
void *kx_thread_call_with_gvl(void *(*func)(void *), void *data1);
VALUE kx_thread_blocking_region(kx_blocking_function_t *func, void *data1,
                                kx_unblock_function_t *ubf, void *data2);
VALUE kx_thread_io_blocking_region(kx_blocking_function_t *func, void *data1, int fd);
void kx_thread_check_ints(void);
void kx_thread_schedule(void);
void kx_thread_wait_fd(int fd);              /* until readable */
int kx_thread_fd_writable(int fd);
int kx_wait_for_single_fd(int fd, int events, struct timeval *tv); /* ready mask, 0 on timeout */
void kx_thread_wait_for(struct timeval time);
void kx_thread_sleep(int sec);
VALUE kx_detach_process(int pid);   /* reaps pid in the background; returns nil */

#define KX_WAITFD_IN 0x001
#define KX_WAITFD_PRI 0x002
#define KX_WAITFD_OUT 0x004

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
