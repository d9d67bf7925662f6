// The recording of script exits raised inside library callbacks: caught
// where the callback runs, kept for the calling thread, raised again by the
// socket or context method once the library call has returned.
#include "ossl_ssl.h"

namespace {

// The thread-local slot of the pending exit: the exception of a raise, or
// the Integer state of any other exit.  A name scripts cannot spell as a
// plain symbol.
ID id_recorded_exit;

int freeing_depth = 0;

// Whether this thread's slot may hold an exit, so that the check after
// every library call costs nothing while no callback has failed.
thread_local bool maybe_recorded = false;

void record(VALUE pending) {
    VALUE thread = kx_thread_current();
    if (NIL_P(kx_thread_local_aref(thread, id_recorded_exit))) kx_thread_local_aset(thread, id_recorded_exit, pending);
    maybe_recorded = true;
}

}  // namespace

VALUE ossl_ssl_call_recorded(VALUE socket, VALUE (*fn)(VALUE), VALUE arg, bool *failed) {
    int state = 0;
    VALUE result = kx_protect(fn, arg, &state);
    *failed = state != 0;
    if (!*failed) return result;
    if (!NIL_P(socket)) kx_ivar_set(socket, ID_callback_state, INT2FIX(state));
    VALUE exception = state == KX_TAG_RAISE ? kx_errinfo() : Qnil;
    kx_set_errinfo(Qnil);
    record(NIL_P(exception) ? INT2FIX(state) : exception);
    KB_GC_GUARD(exception);
    return Qnil;
}

void Init_ossl_ssl_record() {
    id_recorded_exit = kx_intern("openssl callback exit");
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
