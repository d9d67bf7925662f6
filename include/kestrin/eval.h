/* Calls, blocks, frames and non-local exits.
 *
 * Every native method runs in a frame that records its receiver, its name,
 * the class that defines it and the block it was given.  Calls may run any
 * script code, and so may raise anything and run the collector.
 *
 * Non-local exits (raise, throw, break) are C++ exceptions thrown by the
 * interpreter; they unwind native frames, running C++ destructors.  Native
 * code that keeps state across a call of a C library must catch them with
 * kx_protect before control returns into that library.
 *
 * Every call here needs the interpreter lock.  Unless a tag says otherwise,
 * a call that runs script code is [raises: any; gc: may run; lock: held;
 * runs: the named method or block].
 */
#ifndef KESTRIN_EVAL_H
#define KESTRIN_EVAL_H

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* Calls.  kx_funcall and kx_funcall2 reach private methods; kx_funcall3
 * and kx_public_send only public ones.  A missing method raises through
 * method_missing (NoMethodError).  Block tag: [raises: any; gc: may run;
 * lock: held; runs: the method] */
VALUE kx_funcall(VALUE recv, ID mid, int argc, ...);
VALUE kx_funcall2(VALUE recv, ID mid, int argc, const VALUE *argv);
VALUE kx_funcall3(VALUE recv, ID mid, int argc, const VALUE *argv);
/* The method's result, or Qundef when recv does not respond to mid.
 * [raises: any; gc: may run; lock: held; runs: respond_to?, the method] */
VALUE kx_check_funcall(VALUE recv, ID mid, int argc, const VALUE *argv);
/* Calls the same method in the next class up, with the current block.
 * [raises: RuntimeError "super called outside of method", NoMethodError, any;
 * gc: may run; lock: held; runs: the super method] */
VALUE kx_call_super(int argc, const VALUE *argv);

/* Raises SystemStackError "stack level too deep" when the calling thread's
 * native stack is near its end; code that recurses over its input calls it
 * at each level.  [raises: SystemStackError; gc: may run; lock: held] */
void kx_stack_check(void);

/* The running native method.  Block tag: [raises: none; gc: none; lock: held] */
ID kx_frame_this_func(void);     /* its name */

/* Blocks.  A native block function receives the yielded value (the first
 * one), its data word, and all yielded values in argc/argv; blockarg is
 * the block passed to the block, or nil. */
typedef VALUE kx_block_call_func(VALUE yielded_arg, VALUE callback_arg, int argc,
                                 const VALUE *argv, VALUE blockarg);
typedef kx_block_call_func *kx_block_call_func_t;
int kx_block_given_p(void);      /* [raises: none; gc: none; lock: held] */
/* Yields to the current block.  Block tag: [raises: LocalJumpError "no
 * block given (yield)", any; gc: may run; lock: held; runs: the block] */
VALUE kx_yield(VALUE val);       /* Qundef yields no value */
/* Calls obj.mid(*argv) with fn as its block; with fn NULL the current
 * block is passed on.  [raises: any; gc: may run; lock: held; runs: the method, fn] */
VALUE kx_block_call(VALUE obj, ID mid, int argc, const VALUE *argv, kx_block_call_func_t fn,
                    VALUE data);
/* An Enumerator over obj.meth(*argv), what an iterator returns without a
 * block.  [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_enumeratorize(VALUE obj, VALUE meth, int argc, const VALUE *argv);
/* At the start of an iterator method: without a block, answer an Enumerator
 * over the same call. */
#define KX_RETURN_ENUMERATOR(obj, argc, argv)                                                  \
    do {                                                                                       \
        if (!kx_block_given_p())                                                               \
            return kx_enumeratorize((obj), ID2SYM(kx_frame_this_func()), (argc), (argv));      \
    } while (0)
/* Leave the method that yielded, with nil or val: they throw a break and
 * never return.  [raises: the break; gc: none; lock: held] */
void kx_iter_break(void);

/* Protection.  The state is 0 when func returned normally, else the kind of
 * exit (KX_TAG_*), which kx_jump_tag resumes; the exception of a raise is
 * kx_errinfo() meanwhile.  A C++ exception from outside the interpreter is a
 * raise: std::bad_alloc and std::length_error of NoMemoryError, any other of
 * RuntimeError. */
#define KX_TAG_RETURN 0x1
#define KX_TAG_BREAK 0x2
#define KX_TAG_NEXT 0x3
#define KX_TAG_RETRY 0x4
#define KX_TAG_REDO 0x5
#define KX_TAG_RAISE 0x6
#define KX_TAG_THROW 0x7
#define KX_TAG_FATAL 0x8
/* Catches every non-local exit of func.  [raises: NoMemoryError, in making
 * the error of a foreign C++ exception; gc: may run; lock: held; runs: func] */
VALUE kx_protect(VALUE (*func)(VALUE), VALUE arg, int *state);
/* Resumes a caught exit.  [raises: the exit of state; gc: none; lock: held] */
void kx_jump_tag(int state) __attribute__((noreturn));
VALUE kx_errinfo(void);                   /* [raises: none; gc: none; lock: held] */
void kx_set_errinfo(VALUE err);           /* [raises: none; gc: none; lock: held] */
/* Runs body; on a raise of one of the classes (a list ending with 0),
 * runs rescue with the exception and returns its result; other exits pass
 * through.  Block tag (rescue, ensure, catch): [raises: what body and the
 * handlers do not catch; gc: may run; lock: held; runs: body, the handler] */
VALUE kx_rescue2(VALUE (*body)(VALUE), VALUE data1, VALUE (*rescue)(VALUE, VALUE), VALUE data2,
                 ...);
VALUE kx_rescue(VALUE (*body)(VALUE), VALUE data1, VALUE (*rescue)(VALUE, VALUE), VALUE data2); /* StandardError */
VALUE kx_ensure(VALUE (*body)(VALUE), VALUE data1, VALUE (*ensure)(VALUE), VALUE data2);
VALUE kx_catch(const char *tag, kx_block_call_func_t func, VALUE data);

/* Runs func(data) at interpreter exit; data is kept alive until then.
 * [raises: NoMemoryError; gc: none; lock: held] */
void kx_set_end_proc(void (*func)(VALUE), VALUE data);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
