// The recording of script exits raised inside library callbacks: caught
// where the callback runs, kept for the calling thread, raised again by the
// socket or context method once the library call has returned.
#include "ossl_ssl.h"

namespace {

// The thread-local slot of the pending exit: the exception of a raise, or
// the Integer state of any other exit.  A name scripts cannot spell as a
// plain symbol.
ID id_recorded_exit;
VALUE eException = Qnil;  // every raise is recorded, not only StandardError's

int freeing_depth = 0;

// Whether this thread's slot may hold an exit, so that the check after
// every library call costs nothing while no callback has failed.
thread_local bool maybe_recorded = false;

struct recorded_call {
    VALUE (*fn)(VALUE);
    VALUE arg;
    VALUE exception;
};

VALUE remember_exception(VALUE data, VALUE exc) {
    reinterpret_cast<recorded_call *>(data)->exception = exc;
    return Qnil;
}

VALUE run_rescued(VALUE data) {
    auto *call = reinterpret_cast<recorded_call *>(data);
    return kx_rescue2(call->fn, call->arg, remember_exception, data, eException, static_cast<VALUE>(0));
}

void record(VALUE pending) {
    VALUE thread = kx_thread_current();
    if (NIL_P(kx_thread_local_aref(thread, id_recorded_exit))) kx_thread_local_aset(thread, id_recorded_exit, pending);
    maybe_recorded = true;
}

}  // namespace

VALUE ossl_ssl_call_recorded(VALUE socket, VALUE (*fn)(VALUE), VALUE arg, bool *failed) {
    recorded_call call{fn, arg, Qnil};
    int state = 0;
    VALUE result = kx_protect(run_rescued, reinterpret_cast<VALUE>(&call), &state);
    *failed = state != 0 || !NIL_P(call.exception);
    if (!*failed) return result;
    if (!NIL_P(call.exception)) state = KX_TAG_RAISE;
    if (!NIL_P(socket)) kx_ivar_set(socket, ID_callback_state, INT2FIX(state));
    record(NIL_P(call.exception) ? INT2FIX(state) : call.exception);
    KB_GC_GUARD(call.exception);
    return Qnil;
}

void Init_ossl_ssl_record() {
    id_recorded_exit = kx_intern("openssl callback exit");
    kx_global_variable(&eException);
    eException = kx_path2class("Exception");
}

void ossl_ssl_raise_recorded() {
    if (!maybe_recorded) return;
    maybe_recorded = false;
    VALUE thread = kx_thread_current();
    VALUE pending = kx_thread_local_aref(thread, id_recorded_exit);
    if (NIL_P(pending)) return;
    kx_thread_local_aset(thread, id_recorded_exit, Qnil);
    ERR_clear_error();
    if (FIXNUM_P(pending)) kx_jump_tag(FIX2INT(pending));
    kx_exc_raise(pending);
}

void ossl_ssl_clear_recorded() {
    if (!maybe_recorded) return;
    maybe_recorded = false;
    kx_thread_local_aset(kx_thread_current(), id_recorded_exit, Qnil);
}

ossl_ssl_freeing_guard::ossl_ssl_freeing_guard() { freeing_depth++; }
ossl_ssl_freeing_guard::~ossl_ssl_freeing_guard() { freeing_depth--; }
bool ossl_ssl_freeing() { return freeing_depth > 0; }
