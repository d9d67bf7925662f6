/* Threads and the interpreter lock.
 *
 * Script threads run one at a time under the interpreter lock.  The
 * blocking-region calls release it around work that touches no VALUE and
 * allocates nothing through the interpreter; errno is kept across the
 * re-acquisition.
 *
 * Every call here needs the interpreter lock, except where tagged: the
 * function given to a without-lock call runs with the lock released and
 * must touch no VALUE, allocate nothing through the interpreter and raise
 * nothing.  The waits let other threads run while they wait.
 *
 * A blocking region is interruptible: Thread#kill, Thread#raise or a signal
 * for the main thread calls the region's unblock function from another
 * thread (repeatedly, until the region ends).  KX_UBF_IO makes a system
 * call blocked in the region fail with EINTR.  Interrupts pending before the
 * region are raised instead of entering it; those that came during it are
 * raised once the lock is back.  The waits below are interruptible the same
 * way.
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

VALUE kx_thread_current(void);               /* [raises: none; gc: none; lock: held] */
VALUE kx_thread_local_aref(VALUE thread, ID key);   /* nil when unset [raises: none; gc: none; lock: held] */
/* nil deletes the key.  [raises: RuntimeError when thread is frozen, NoMemoryError; gc: may run; lock: held] */
VALUE kx_thread_local_aset(VALUE thread, ID key, VALUE val);
/* Runs func(data1) with the lock released, taking it back afterwards; ubf
 * (with data2) is called from another thread to cut func short when this
 * thread is interrupted.  [raises: pending interrupts; gc: may run; lock:
 * held on entry, released inside func] */
void *kx_thread_call_without_gvl(void *(*func)(void *), void *data1, kx_unblock_function_t *ubf,
                                 void *data2);
/* The same with KX_UBF_IO for the descriptor fd.  [raises: pending
 * interrupts; gc: may run; lock: held, released around func; runs: func] */
VALUE kx_thread_io_blocking_region(kx_blocking_function_t *func, void *data1, int fd);
/* From inside kx_thread_call_without_gvl: runs func holding the lock again
 * (directly when the caller already holds it).  [raises: what func raises;
 * gc: as func; lock: released or held; runs: func] */
void *kx_thread_call_with_gvl(void *(*func)(void *), void *data1);
/* Descriptor waits and sleeps, the lock released while they wait.  Block
 * tag: [raises: pending interrupts; gc: may run; lock: held] */
void kx_thread_wait_fd(int fd);              /* until readable */
int kx_thread_fd_writable(int fd);
int kx_wait_for_single_fd(int fd, int events, struct timeval *tv); /* ready mask, 0 on timeout, -1 with errno */
void kx_thread_wait_for(struct timeval time);  /* until the time passes or Thread#wakeup */
/* Reaps pid in the background; returns nil.  [raises: the errno exception
 * when no thread can be started; gc: none; lock: held] */
VALUE kx_detach_process(int pid);

#define KX_WAITFD_IN 0x001
#define KX_WAITFD_PRI 0x002
#define KX_WAITFD_OUT 0x004

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
