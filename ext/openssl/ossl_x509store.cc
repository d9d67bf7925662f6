// OpenSSL::X509::Store (a trust store over one X509_STORE) and
// StoreContext (one verification), with the verify callback through which
// a script procedure sees and may overrule every verification step.
#include <iterator>

#include "ossl_x509.h"

// Exposes certificate verification to scripts through two classes: a store of trusted
// certificates, CRLs and settings, and a context that runs one verification against it. Verifying
// through the store builds a context, runs it and copies the error, its text and the chain back
// into the store's instance variables. During the run the library calls ossl_verify_cb, which
// hands the step to a script procedure found in an ex_data slot of the context or the store.
// Contexts made by scripts own their records, while those made for the callback only borrow one
// and must be detached before it returns.
VALUE cX509Store = Qnil, cX509StoreContext = Qnil, eX509StoreError = Qnil;

namespace {

constexpr auto ossl_x509store_free = ossl_free_record<X509_STORE, X509_STORE_free>;

// A context made by a script owns its target certificate and untrusted
// chain, which the library only borrows.
void ossl_x509stctx_free(void *p) {
    auto *ctx = static_cast<X509_STORE_CTX *>(p);
    // Both pointers are read before the context is freed, since they can't be fetched from it
    // afterwards.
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

// kx_protect passes a single VALUE, so the three arguments travel as the address of a struct on
// the stack of ossl_verify_cb, which outlives the call.
VALUE ossl_call_verify_cb_proc(VALUE p) {
    auto *args = reinterpret_cast<ossl_verify_cb_args *>(p);
    return kx_funcall(args->proc, kx_intern("call"), 2, args->preverify_ok, args->store_ctx);
}

VALUE ossl_x509stctx_new_protected(VALUE ctx) { return ossl_x509stctx_new(reinterpret_cast<X509_STORE_CTX *>(ctx)); }

}  // namespace

// Takes over the caller's reference, which the free function later drops; a caller that still
// needs the store must take another first.
VALUE ossl_x509store_new(X509_STORE *store) {
    if (!store) ossl_raise(kx_eRuntimeError, "STORE wasn't initialized!");
    return kx_data_object_alloc(cX509Store, store, nullptr, ossl_x509store_free);
}

X509_STORE *GetX509StorePtr(VALUE obj) {
    ossl_check_kind(obj, cX509Store);
    return static_cast<X509_STORE *>(ossl_unwrap(obj, "STORE wasn't initialized!"));
}

// Unlike a copy, this is the same store with one more reference, which the caller must release;
// later changes to the store show through both.
X509_STORE *DupX509StorePtr(VALUE obj) {
    X509_STORE *store = GetX509StorePtr(obj);
    X509_STORE_up_ref(store);
    return store;
}

VALUE ossl_x509stctx_new(X509_STORE_CTX *ctx) {
    if (!ctx) ossl_raise(kx_eRuntimeError, "STORE_CTX wasn't initialized!");
    return kx_data_object_alloc(cX509StoreContext, ctx, nullptr, ossl_x509stctx_free);
}

// Empties the wrapper without freeing the context. A procedure may have kept the wrapper, and its
// methods must then find no record instead of a pointer to a context that is gone.
VALUE ossl_x509stctx_clear_ptr(VALUE obj) {
    ossl_check_kind(obj, cX509StoreContext);
    DATA_PTR(obj) = nullptr;
    return obj;
}

int ossl_verify_cb(int preverify_ok, X509_STORE_CTX *ctx) {
    // The context's slot wins over the store's. With no procedure in either, the library's own
    // result is returned unchanged.
    void *slot = X509_STORE_CTX_get_ex_data(ctx, ossl_verify_cb_idx);
    if (!slot) slot = X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(ctx), ossl_verify_cb_idx);
    VALUE proc = reinterpret_cast<VALUE>(slot);
    if (!slot || NIL_P(proc)) return preverify_ok;

    VALUE answer = Qfalse;
    int state = 0;
    // Creating the wrapper can raise, and an exception must not unwind through the library's
    // verification frames, so it runs protected just as the procedure does.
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
        // Reached whether the procedure returned or raised. The wrapper carries a free function,
        // but ctx belongs to whoever started the verification, so the pointer has to be cleared
        // here.
        ossl_x509stctx_clear_ptr(store_ctx);
    }
    // Only true itself accepts the step; other truthy answers such as 1 or a string reject it, as
    // does a wrapper that could not be made.
    return ossl_verify_cb_verdict(ctx, answer == Qtrue);
}

// Keeps the return value and the recorded error in agreement. Accepting wipes an earlier error, so
// an expired certificate that is accepted reports X509_V_OK. Rejecting keeps the error already
// there, and X509_V_ERR_CERT_REJECTED is filled in only when the library had found nothing wrong.
int ossl_verify_cb_verdict(X509_STORE_CTX *ctx, bool accepted) {
    if (accepted) {
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return 1;
    }
    if (X509_STORE_CTX_get_error(ctx) == X509_V_OK) X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_REJECTED);
    return 0;
}

namespace {

constexpr const char kStoreUninitialised[] = "STORE wasn't initialized!";
constexpr const char kOutOfScope[] = "STORE_CTX is out of scope!";

ID id_verify;

X509_STORE *store_of(VALUE self) { return static_cast<X509_STORE *>(ossl_unwrap(self, kStoreUninitialised)); }
X509_STORE_CTX *stctx_of(VALUE self) { return static_cast<X509_STORE_CTX *>(ossl_unwrap(self, kOutOfScope)); }

// ---- Store ----------------------------------------------------------------------------

VALUE ossl_x509store_alloc(VALUE klass) {
    return ossl_wrap_record(klass, X509_STORE_new(), ossl_x509store_free, eX509StoreError);
}

// The store's slot holds the procedure itself; the instance variable is
// what keeps it alive.
VALUE ossl_x509store_set_vfy_cb(VALUE self, VALUE cb) {
    X509_STORE_set_ex_data(store_of(self), ossl_verify_cb_idx, reinterpret_cast<void *>(cb));
    kx_iv_set(self, "@verify_callback", cb);
    return cb;
}

// Contexts initialised from this store inherit ossl_verify_cb, which passes results through while
// the procedure is nil. Setting the variables to nil gives the readers a value before the first
// verification, and a nil @time leaves the verification time alone.
VALUE ossl_x509store_initialize(int, const VALUE *, VALUE self) {
    X509_STORE_set_verify_cb(store_of(self), ossl_verify_cb);
    ossl_x509store_set_vfy_cb(self, Qnil);
    for (const char *name : {"@error", "@error_string", "@chain", "@time"}) kx_iv_set(self, name, Qnil);
    return self;
}

VALUE ossl_x509store_set_flags(VALUE self, VALUE flags) {
    long value = NUM2LONG(flags);
    // The library adds these bits to those already set and clears none: assigning 4 and then 8
    // leaves 12.
    X509_STORE_set_flags(store_of(self), static_cast<unsigned long>(value));
    return flags;
}

VALUE ossl_x509store_set_purpose(VALUE self, VALUE purpose) {
    int value = NUM2INT(purpose);
    X509_STORE_set_purpose(store_of(self), value);
    return purpose;
}

VALUE ossl_x509store_set_trust(VALUE self, VALUE trust) {
    int value = NUM2INT(trust);
    X509_STORE_set_trust(store_of(self), value);
    return trust;
}

// The time is kept on the script object only, unconverted. ossl_x509stctx_initialize applies it to
// each new context, so an unsuitable value is refused there and not here.
VALUE ossl_x509store_set_time(VALUE self, VALUE time) { return kx_iv_set(self, "@time", time); }

// A lookup of method over path (nil: none).  The file lookup is never
// handed a null path, which it would pass to fopen: nil fails as an
// unreadable file does.
VALUE store_add_lookup(VALUE self, VALUE name, X509_LOOKUP_METHOD *method, int command) {
    const char *path = nullptr;
    if (!NIL_P(name)) {
        // Conversion may replace name with another string, so the check and the path both use the
        // converted one. The path points into that string, which is why name is guarded until
        // after the last use.
        kx_string_value(&name);
        kx_check_safe_obj(name);
        path = kx_string_value_cstr(&name);
    }
    // The store owns the lookup and returns the existing one when the same method is added again,
    // so nothing is freed here on failure and repeated calls extend one lookup.
    X509_LOOKUP *lookup = X509_STORE_add_lookup(store_of(self), method);
    if (!lookup) ossl_raise(eX509StoreError, nullptr);
    bool no_file = !path && command == X509_L_FILE_LOAD;
    if (no_file || X509_LOOKUP_ctrl(lookup, command, path, X509_FILETYPE_PEM, nullptr) != 1)
        ossl_raise(eX509StoreError, nullptr);
    KB_GC_GUARD(name);
    return self;
}

VALUE ossl_x509store_add_path(VALUE self, VALUE dir) {
    return store_add_lookup(self, dir, X509_LOOKUP_hash_dir(), X509_L_ADD_DIR);
}

VALUE ossl_x509store_add_file(VALUE self, VALUE file) {
    return store_add_lookup(self, file, X509_LOOKUP_file(), X509_L_FILE_LOAD);
}

VALUE ossl_x509store_set_default_paths(VALUE self) {
    if (X509_STORE_set_default_paths(store_of(self)) != 1) ossl_raise(eX509StoreError, nullptr);
    return Qnil;
}

VALUE ossl_x509store_add_cert(VALUE self, VALUE cert) {
    X509 *x509 = GetX509CertPtr(cert);
    // The store takes its own reference, so the script's certificate object keeps the one it has.
    if (X509_STORE_add_cert(store_of(self), x509) != 1) ossl_raise(eX509StoreError, nullptr);
    return self;
}

VALUE ossl_x509store_add_crl(VALUE self, VALUE crl) {
    X509_CRL *x509crl = GetX509CRLPtr(crl);
    if (X509_STORE_add_crl(store_of(self), x509crl) != 1) ossl_raise(eX509StoreError, nullptr);
    return self;
}

VALUE stctx_chain(X509_STORE_CTX *ctx) { return ossl_x509_sk2ary(X509_STORE_CTX_get0_chain(ctx)); }

VALUE stctx_error_string(X509_STORE_CTX *ctx) {
    return kx_str_new_cstr(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
}

// Runs a one-off context and leaves its outcome on the store, where the next verification
// overwrites it. If creating or running the context raises, the store keeps the values of the
// previous run.
VALUE ossl_x509store_verify(int argc, const VALUE *argv, VALUE self) {
    VALUE cert, chain, block;
    kx_scan_args(argc, argv, "11&", &cert, &chain, &block);
    VALUE args[3] = {self, cert, chain};
    VALUE ctx = kx_class_new_instance(3, args, cX509StoreContext);
    // Has to follow construction, which sets this variable from the store, and precede verify,
    // which copies it into the slot. A block thus replaces the store's procedure for this run
    // only.
    kx_iv_set(ctx, "@verify_callback", NIL_P(block) ? kx_iv_get(self, "@verify_callback") : block);
    VALUE result = kx_funcall(ctx, id_verify, 0);
    X509_STORE_CTX *stctx = stctx_of(ctx);
    kx_iv_set(self, "@error", INT2NUM(X509_STORE_CTX_get_error(stctx)));
    kx_iv_set(self, "@error_string", stctx_error_string(stctx));
    kx_iv_set(self, "@chain", stctx_chain(stctx));
    KB_GC_GUARD(ctx);  // its record, read above, lives only as long as ctx
    return result;
}

// ---- StoreContext ---------------------------------------------------------------------

VALUE ossl_x509stctx_alloc(VALUE klass) {
    return ossl_wrap_record(klass, X509_STORE_CTX_new(), ossl_x509stctx_free, eX509StoreError);
}

VALUE ossl_x509stctx_set_time(VALUE self, VALUE time) {
    X509_STORE_CTX *ctx = stctx_of(self);
    long seconds = NUM2LONG(kx_Integer(time));
    X509_STORE_CTX_set_time(ctx, 0, static_cast<time_t>(seconds));
    return time;
}

// The certificate reference is taken only once the chain is built, so
// neither leaks when the other argument is refused.  The library context
// holds the new certificate and chain as soon as it is initialised, even
// when that fails, so the free function alone releases them; a context
// initialised again releases what it held before.
VALUE ossl_x509stctx_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE store, cert, chain;
    kx_scan_args(argc, argv, "12", &store, &cert, &chain);
    X509_STORE_CTX *ctx = stctx_of(self);
    X509_STORE *x509st = GetX509StorePtr(store);
    X509 *x509 = NIL_P(cert) ? nullptr : GetX509CertPtr(cert);
    STACK_OF(X509) *untrusted = NIL_P(chain) ? nullptr : ossl_x509_ary2sk(chain);
    // This extra reference is the one ossl_x509stctx_free drops later. Initialising again with the
    // same certificate balances too: one reference is added here and the old one is released
    // below.
    if (x509) X509_up_ref(x509);
    // The old pointers are saved first because cleanup and initialisation overwrite them. On a
    // fresh context both are null, which X509_free accepts and the stack's release is guarded
    // against.
    STACK_OF(X509) *old_untrusted = X509_STORE_CTX_get0_untrusted(ctx);
    X509 *old_cert = X509_STORE_CTX_get0_cert(ctx);
    X509_STORE_CTX_cleanup(ctx);
    int initialised = X509_STORE_CTX_init(ctx, x509st, x509, untrusted);
    if (old_untrusted) sk_X509_pop_free(old_untrusted, X509_free);
    X509_free(old_cert);
    // Raises only after the old certificate and chain are released, so a failed initialisation
    // doesn't leak them.
    if (initialised != 1) ossl_raise(eX509StoreError, nullptr);
    VALUE time = kx_iv_get(store, "@time");
    // Must come after X509_STORE_CTX_init, which sets up the verification parameters afresh and
    // would discard an earlier time.
    if (!NIL_P(time)) ossl_x509stctx_set_time(self, time);
    kx_iv_set(self, "@verify_callback", kx_iv_get(store, "@verify_callback"));
    kx_iv_set(self, "@cert", cert);
    return self;
}

// A failed verification leaves reasons queued that must not reach the
// next error.
VALUE ossl_x509stctx_verify(VALUE self) {
    X509_STORE_CTX *ctx = stctx_of(self);
    // The slot is filled just before the run so that it holds the current procedure, and the
    // instance variable keeps that procedure alive meanwhile.
    X509_STORE_CTX_set_ex_data(ctx, ossl_verify_cb_idx, reinterpret_cast<void *>(kx_iv_get(self, "@verify_callback")));
    int result = X509_verify_cert(ctx);
    if (result <= 0) ERR_clear_error();
    // Both a refused certificate (0) and a failure to verify at all (negative) become false; the
    // context's error tells them apart.
    return result > 0 ? Qtrue : Qfalse;
}

VALUE ossl_x509stctx_get_chain(VALUE self) { return stctx_chain(stctx_of(self)); }
VALUE ossl_x509stctx_get_err(VALUE self) { return INT2NUM(X509_STORE_CTX_get_error(stctx_of(self))); }

// Lets a procedure choose the reported reason: an error set here survives when it then returns
// false, but returning true resets it to X509_V_OK.
VALUE ossl_x509stctx_set_error(VALUE self, VALUE err) {
    X509_STORE_CTX *ctx = stctx_of(self);
    X509_STORE_CTX_set_error(ctx, NUM2INT(err));
    return err;
}

VALUE ossl_x509stctx_get_err_string(VALUE self) { return stctx_error_string(stctx_of(self)); }
// Depth 0 is the certificate being verified, 1 its issuer, and so on up the chain.
VALUE ossl_x509stctx_get_err_depth(VALUE self) { return INT2NUM(X509_STORE_CTX_get_error_depth(stctx_of(self))); }
VALUE ossl_x509stctx_get_curr_cert(VALUE self) { return ossl_x509_new(X509_STORE_CTX_get_current_cert(stctx_of(self))); }

// A step that involves no CRL has none to wrap, hence nil.
VALUE ossl_x509stctx_get_curr_crl(VALUE self) {
    X509_CRL *crl = X509_STORE_CTX_get0_current_crl(stctx_of(self));
    return crl ? ossl_x509crl_new(crl) : Qnil;
}

// Adds bits as the store's setter does, but for this context alone; the store's settings were
// taken over when the context was initialised.
VALUE ossl_x509stctx_set_flags(VALUE self, VALUE flags) {
    X509_STORE_CTX *ctx = stctx_of(self);
    X509_STORE_CTX_set_flags(ctx, static_cast<unsigned long>(NUM2LONG(flags)));
    return flags;
}

VALUE ossl_x509stctx_set_purpose(VALUE self, VALUE purpose) {
    X509_STORE_CTX *ctx = stctx_of(self);
    X509_STORE_CTX_set_purpose(ctx, NUM2INT(purpose));
    return purpose;
}

VALUE ossl_x509stctx_set_trust(VALUE self, VALUE trust) {
    X509_STORE_CTX *ctx = stctx_of(self);
    X509_STORE_CTX_set_trust(ctx, NUM2INT(trust));
    return trust;
}

}  // namespace

void Init_ossl_x509store() {
    kx_global_variable(&cX509Store);
    kx_global_variable(&cX509StoreContext);
    kx_global_variable(&eX509StoreError);
    id_verify = kx_intern("verify");
    eX509StoreError = kx_define_class_under(mX509, "StoreError", eOSSLError);

    cX509Store = kx_define_class_under(mX509, "Store", kx_cObject);
    // These are readers only. The procedure's writer is the method below, because assigning it
    // must update the library's slot as well as the instance variable.
    for (const char *name : {"verify_callback", "error", "error_string", "chain"}) kx_define_attr(cX509Store, name, 1, 0);
    kx_define_alloc_func(cX509Store, ossl_x509store_alloc);
    static const kx_method_def store_methods[] = {
        {"initialize", KX_METHOD_FUNC(ossl_x509store_initialize), -1},
        {"verify_callback=", KX_METHOD_FUNC(ossl_x509store_set_vfy_cb), 1},
        {"flags=", KX_METHOD_FUNC(ossl_x509store_set_flags), 1},
        {"purpose=", KX_METHOD_FUNC(ossl_x509store_set_purpose), 1},
        {"trust=", KX_METHOD_FUNC(ossl_x509store_set_trust), 1},
        {"time=", KX_METHOD_FUNC(ossl_x509store_set_time), 1},
        {"add_path", KX_METHOD_FUNC(ossl_x509store_add_path), 1},
        {"add_file", KX_METHOD_FUNC(ossl_x509store_add_file), 1},
        {"set_default_paths", KX_METHOD_FUNC(ossl_x509store_set_default_paths), 0},
        {"add_cert", KX_METHOD_FUNC(ossl_x509store_add_cert), 1},
        {"add_crl", KX_METHOD_FUNC(ossl_x509store_add_crl), 1},
        {"verify", KX_METHOD_FUNC(ossl_x509store_verify), -1},
    };
    kx_define_methods(cX509Store, store_methods, std::size(store_methods));

    cX509StoreContext = kx_define_class_under(mX509, "StoreContext", kx_cObject);
    kx_define_alloc_func(cX509StoreContext, ossl_x509stctx_alloc);
    static const kx_method_def context_methods[] = {
        {"initialize", KX_METHOD_FUNC(ossl_x509stctx_initialize), -1},
        {"verify", KX_METHOD_FUNC(ossl_x509stctx_verify), 0},
        {"chain", KX_METHOD_FUNC(ossl_x509stctx_get_chain), 0},
        {"error", KX_METHOD_FUNC(ossl_x509stctx_get_err), 0},
        {"error=", KX_METHOD_FUNC(ossl_x509stctx_set_error), 1},
        {"error_string", KX_METHOD_FUNC(ossl_x509stctx_get_err_string), 0},
        {"error_depth", KX_METHOD_FUNC(ossl_x509stctx_get_err_depth), 0},
        {"current_cert", KX_METHOD_FUNC(ossl_x509stctx_get_curr_cert), 0},
        {"current_crl", KX_METHOD_FUNC(ossl_x509stctx_get_curr_crl), 0},
        {"flags=", KX_METHOD_FUNC(ossl_x509stctx_set_flags), 1},
        {"purpose=", KX_METHOD_FUNC(ossl_x509stctx_set_purpose), 1},
        {"trust=", KX_METHOD_FUNC(ossl_x509stctx_set_trust), 1},
        {"time=", KX_METHOD_FUNC(ossl_x509stctx_set_time), 1},
    };
    kx_define_methods(cX509StoreContext, context_methods, std::size(context_methods));
}
