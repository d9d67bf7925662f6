// OpenSSL::X509::Store (a trust store over one X509_STORE) and
// StoreContext (one verification), with the verify callback through which
// a script procedure sees and may overrule every verification step.
#include "ossl_x509.h"

VALUE cX509Store = Qnil, cX509StoreContext = Qnil, eX509StoreError = Qnil;

namespace {

constexpr auto ossl_x509store_free = ossl_free_record<X509_STORE, X509_STORE_free>;

// A context made by a script owns its target certificate and untrusted
// chain, which the library only borrows.
void ossl_x509stctx_free(void *p) {
    auto *ctx = static_cast<X509_STORE_CTX *>(p);
    STACK_OF(X509) *untrusted = X509_STORE_CTX_get0_untrusted(ctx);
    X509 *cert = X509_STORE_CTX_get0_cert(ctx);
    X509_STORE_CTX_free(ctx);
    if (untrusted) sk_X509_pop_free(untrusted, X509_free);
    X509_free(cert);
}

struct ossl_verify_cb_args {
    VALUE proc;
    VALUE preverify_ok;
    VALUE store_ctx;
};

VALUE ossl_call_verify_cb_proc(VALUE p) {
    auto *args = reinterpret_cast<ossl_verify_cb_args *>(p);
    return kx_funcall(args->proc, kx_intern("call"), 2, args->preverify_ok, args->store_ctx);
}

VALUE ossl_x509stctx_new_protected(VALUE ctx) { return ossl_x509stctx_new(reinterpret_cast<X509_STORE_CTX *>(ctx)); }

}  // namespace

VALUE ossl_x509store_new(X509_STORE *store) {
    if (!store) ossl_raise(kx_eRuntimeError, "STORE wasn't initialized!");
    return kx_data_object_alloc(cX509Store, store, nullptr, ossl_x509store_free);
}

X509_STORE *GetX509StorePtr(VALUE obj) {
    ossl_check_kind(obj, cX509Store);
    return static_cast<X509_STORE *>(ossl_unwrap(obj, "STORE wasn't initialized!"));
}

X509_STORE *DupX509StorePtr(VALUE obj) {
    X509_STORE *store = GetX509StorePtr(obj);
    X509_STORE_up_ref(store);
    return store;
}

VALUE ossl_x509stctx_new(X509_STORE_CTX *ctx) {
    if (!ctx) ossl_raise(kx_eRuntimeError, "STORE_CTX wasn't initialized!");
    return kx_data_object_alloc(cX509StoreContext, ctx, nullptr, ossl_x509stctx_free);
}

VALUE ossl_x509stctx_clear_ptr(VALUE obj) {
    ossl_check_kind(obj, cX509StoreContext);
    DATA_PTR(obj) = nullptr;
    return obj;
}

int ossl_verify_cb(int preverify_ok, X509_STORE_CTX *ctx) {
    void *slot = X509_STORE_CTX_get_ex_data(ctx, ossl_verify_cb_idx);
    if (!slot) slot = X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(ctx), ossl_verify_cb_idx);
    VALUE proc = reinterpret_cast<VALUE>(slot);
    if (!slot || NIL_P(proc)) return preverify_ok;

    VALUE answer = Qfalse;
    int state = 0;
    VALUE store_ctx = kx_protect(ossl_x509stctx_new_protected, reinterpret_cast<VALUE>(ctx), &state);
    if (state) {
        kx_set_errinfo(Qnil);
        kx_warn("StoreContext initialization failure");
    } else {
        ossl_verify_cb_args args{proc, preverify_ok ? Qtrue : Qfalse, store_ctx};
        answer = kx_protect(ossl_call_verify_cb_proc, reinterpret_cast<VALUE>(&args), &state);
        if (state) {
            kx_set_errinfo(Qnil);
            kx_warn("exception in verify_callback is ignored");
        }
        ossl_x509stctx_clear_ptr(store_ctx);
    }
    if (answer == Qtrue) {
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return 1;
    }
    if (X509_STORE_CTX_get_error(ctx) == X509_V_OK) X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_REJECTED);
    return 0;
}

void Init_ossl_x509store() {}
