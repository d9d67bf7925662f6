// The library callbacks of a TLS context: temporary DH, verification,
// client certificate, session cache, server name, renegotiation and next
// protocol negotiation.  Each reaches its script procedure protected (see
// ossl_ssl.h) and answers the library with its failure value when the
// procedure raised.
#include <cstring>

#include "ossl_pkey.h"
#include "ossl_ssl.h"
#include "ossl_x509.h"

namespace {

// Answers the TLS library's questions during handshakes and cache changes by calling procedures
// the script supplied. An entry point finds its script object through an extra-data slot or the
// callback argument, packs what it needs into an array or struct on its stack, and passes that as
// one VALUE to a call_ helper that runs protected. The helper does whatever may raise, and the
// entry point turns its result into the library's return code. Procedures come from the
// connection's slots or are read from the context object when needed. Nothing calls the script
// while ossl_ssl_freeing() is true.
ID id_call() { return kx_intern("call"); }

// An unset slot reads as a null pointer, which becomes nil here so that callers need only one test
// for a missing object.
VALUE socket_of(const SSL *ssl) {
    void *ptr = SSL_get_ex_data(ssl, ossl_ssl_ex_ptr_idx);
    return ptr ? reinterpret_cast<VALUE>(ptr) : Qnil;
}

VALUE slot_value(const SSL *ssl, int idx) {
    void *ptr = SSL_get_ex_data(ssl, idx);
    return ptr ? reinterpret_cast<VALUE>(ptr) : Qnil;
}

// A procedure of the socket's context, or nil.
VALUE context_proc(VALUE socket, const char *ivar) {
    // Read at each callback, unlike the procedures in the connection's own slots.
    VALUE ctx = kx_iv_get(socket, "@context");
    return NIL_P(ctx) ? Qnil : kx_iv_get(ctx, ivar);
}

// Temporary DH: an exception is dropped and the handshake gets no
// parameters from the script.
VALUE call_tmp_dh(VALUE p) {
    auto *args = reinterpret_cast<VALUE *>(p);
    VALUE socket = args[0];
    VALUE proc = args[3];
    VALUE key = kx_funcall(proc, id_call(), 3, socket, args[1], args[2]);
    // A key of another type is no error: Qfalse makes ossl_tmp_dh_callback return no parameters.
    if (EVP_PKEY_base_id(GetPKeyPtr(key)) != EVP_PKEY_DH) return Qfalse;
    // Keeps the key object referenced from the socket, because the DH pointer handed to the
    // library is borrowed from this key.
    kx_iv_set(socket, "@tmp_dh", key);
    return Qtrue;
}

// Arguments of call_verify. store_ctx goes in as the raw X509_STORE_CTX pointer and comes back as
// the StoreContext object wrapping it.
struct verify_args {
    VALUE proc;
    VALUE preverify_ok;
    VALUE store_ctx;
};

VALUE call_verify(VALUE p) {
    auto *args = reinterpret_cast<verify_args *>(p);
    // Replaced before the script runs, so that ossl_ssl_verify_callback can detach the object even
    // when the procedure raises. If the wrapping itself raises, the field still holds the raw
    // pointer and nothing is detached.
    args->store_ctx = ossl_x509stctx_new(reinterpret_cast<X509_STORE_CTX *>(args->store_ctx));
    return kx_funcall(args->proc, id_call(), 2, args->preverify_ok, args->store_ctx);
}

VALUE call_client_cert(VALUE p) {
    auto *args = reinterpret_cast<VALUE *>(p);
    VALUE socket = args[0];
    VALUE pair = kx_funcall(args[1], id_call(), 1, socket);
    if (NIL_P(pair)) return Qfalse;
    kx_check_type(pair, T_ARRAY);
    VALUE cert = kx_ary_entry(pair, 0), key = kx_ary_entry(pair, 1);
    // The results are dropped: these calls are here so that a wrong kind of object raises under
    // protection, not later in ossl_client_cert_cb, where the duplicates are taken unprotected.
    GetX509CertPtr(cert);
    GetPKeyPtr(key);
    kx_iv_set(socket, "@x509", cert);
    kx_iv_set(socket, "@key", key);
    return Qtrue;
}

// [socket or context, Session] handed to a session procedure.
VALUE call_session_proc(VALUE p) {
    auto *args = reinterpret_cast<VALUE *>(p);
    // Without a procedure the answer is nil, which the callers read as a cache miss or as keeping
    // the current context.
    if (NIL_P(args[0])) return Qnil;
    return kx_funcall(args[0], id_call(), 1, kx_ary_new3(2, args[1], args[2]));
}

VALUE call_with_session(VALUE p) {
    auto *args = reinterpret_cast<VALUE *>(p);
    VALUE session = ossl_ssl_session_wrap(reinterpret_cast<SSL_SESSION *>(args[2]));
    VALUE call[3] = {args[0], args[1], session};
    return call_session_proc(reinterpret_cast<VALUE>(call));
}

// The session the script's cache gives for an id; a value whose class is
// not exactly Session is a miss.
VALUE call_session_get(VALUE p) {
    VALUE session = call_session_proc(p);
    if (kx_obj_class(session) != cSSLSession) return Qnil;
    // Makes an uninitialised Session raise here, under protection, because the get callback reads
    // DATA_PTR without a check of its own.
    GetSSLSession(session);
    return session;
}

VALUE call_servername(VALUE p) {
    auto *args = reinterpret_cast<VALUE *>(p);
    VALUE ctx = call_session_proc(p);
    if (NIL_P(ctx)) return Qnil;
    if (!KTEST(kx_obj_is_kind_of(ctx, cSSLContext)))
        kx_raise(kx_eArgError, "servername_cb must return an OpenSSL::SSL::SSLContext object or nil");
    // Must come before the switch so that the connection moves to a context with its certificate
    // and options applied. A context already frozen is left as it is.
    ossl_sslctx_setup(ctx);
    SSL *ssl = reinterpret_cast<SSL *>(DATA_PTR(args[1]));
    SSL_set_SSL_CTX(ssl, GetSSLCTX(ctx));
    return ctx;
}

VALUE call_renegotiation(VALUE socket) {
    if (NIL_P(socket)) ossl_raise(eSSLError, "SSL object could not be retrieved");
    VALUE proc = context_proc(socket, "@renegotiation_cb");
    return NIL_P(proc) ? Qnil : kx_funcall(proc, id_call(), 1, socket);
}

// The peer's protocol list as Strings: length byte, then that many bytes,
// up to a zero length or an entry running past the end.
VALUE npn_protocol_list(const unsigned char *in, unsigned int inlen) {
    VALUE list = kx_ary_new();
    // The bytes 2 h 2 3 a b c (inlen 7) give "h2" at 0 and "abc" at 3; then at is 7 and the loop
    // ends.
    for (unsigned int at = 0; at < inlen && in[at] != 0; at += in[at] + 1u) {
        if (at + 1u + in[at] > inlen) break;
        kx_ary_push(list, kx_str_new(reinterpret_cast<const char *>(in + at + 1), in[at]));
    }
    return list;
}

// The library copies the selected name once the callback has returned;
// it waits here in the meantime.
thread_local unsigned char npn_selected[255];

VALUE call_npn_select(VALUE p) {
    auto *args = reinterpret_cast<VALUE *>(p);
    auto *peer = reinterpret_cast<const unsigned char *>(args[1]);
    VALUE name = kx_funcall(args[0], id_call(), 1, npn_protocol_list(peer, static_cast<unsigned int>(args[2])));
    kx_string_value(&name);
    long len = KSTRING_LEN(name);
    // The limit keeps the copy inside npn_selected and lets the length fit the single byte the
    // library receives.
    if (len < 1 || len > 255) ossl_raise(eSSLError, "Selected protocol must have length 1..255");
    memcpy(npn_selected, KSTRING_PTR(name), static_cast<size_t>(len));
    return INT2FIX(len);
}

}  // namespace

DH *ossl_tmp_dh_callback(SSL *ssl, int is_export, int keylength) {
    if (ossl_ssl_freeing()) return nullptr;
    VALUE socket = socket_of(ssl);
    VALUE proc = slot_value(ssl, ossl_ssl_ex_tmp_dh_callback_idx);
    if (NIL_P(socket) || NIL_P(proc)) return nullptr;
    VALUE args[4] = {socket, INT2FIX(is_export), INT2FIX(keylength), proc};
    int state = 0;
    VALUE ok = kx_protect(call_tmp_dh, reinterpret_cast<VALUE>(args), &state);
    if (state) {
        // Clears the pending exception, as this callback does not record it for a later re-raise.
        kx_set_errinfo(Qnil);
        return nullptr;
    }
    if (ok != Qtrue) return nullptr;
    return const_cast<DH *>(EVP_PKEY_get0_DH(GetPKeyPtr(kx_iv_get(socket, "@tmp_dh"))));
}

int ossl_ssl_verify_callback(int preverify_ok, X509_STORE_CTX *ctx) {
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    VALUE proc = ssl ? slot_value(ssl, ossl_ssl_ex_vcb_idx) : Qnil;
    // Without a procedure the library's own verdict stands, so setup can install this callback on
    // every context.
    if (NIL_P(proc) || ossl_ssl_freeing()) return preverify_ok;
    verify_args args{proc, preverify_ok ? Qtrue : Qfalse, reinterpret_cast<VALUE>(ctx)};
    bool failed;
    VALUE answer = ossl_ssl_call_recorded(socket_of(ssl), call_verify, reinterpret_cast<VALUE>(&args), &failed);
    // The StoreContext object must not outlive the library's context.
    if (args.store_ctx != reinterpret_cast<VALUE>(ctx)) ossl_x509stctx_clear_ptr(args.store_ctx);
    // Only the value true itself accepts; another truthy answer, or an exception, counts as a
    // rejection even if preverify_ok was 1.
    return ossl_verify_cb_verdict(ctx, !failed && answer == Qtrue);
}

int ossl_client_cert_cb(SSL *ssl, X509 **x509, EVP_PKEY **pkey) {
    VALUE socket = socket_of(ssl);
    VALUE proc = slot_value(ssl, ossl_ssl_ex_client_cert_cb_idx);
    if (NIL_P(socket) || NIL_P(proc) || ossl_ssl_freeing()) return 0;
    VALUE args[2] = {socket, proc};
    bool failed;
    VALUE ok = ossl_ssl_call_recorded(socket, call_client_cert, reinterpret_cast<VALUE>(args), &failed);
    if (failed || ok != Qtrue) return 0;
    *x509 = DupX509CertPtr(kx_iv_get(socket, "@x509"));
    *pkey = DupPKeyPtr(kx_iv_get(socket, "@key"));
    // Tells the library both outputs are set. It releases them after use, which is why duplicates
    // were handed over and not the objects' own pointers.
    return 1;
}

int ossl_sslctx_session_new_cb(SSL *ssl, SSL_SESSION *sess) {
    OSSL_Debug("SSL SESSION new callback entered");
    VALUE socket = socket_of(ssl);
    if (NIL_P(socket) || ossl_ssl_freeing()) return 0;
    VALUE args[3] = {context_proc(socket, "@session_new_cb"), socket, reinterpret_cast<VALUE>(sess)};
    bool failed;
    ossl_ssl_call_recorded(socket, call_with_session, reinterpret_cast<VALUE>(args), &failed);
    return 0;  // the library keeps its reference; the Session object took one of its own
}

SSL_SESSION *ossl_sslctx_session_get_cb(SSL *ssl, const unsigned char *id, int len, int *copy) {
    OSSL_Debug("SSL SESSION get callback entered");
    VALUE socket = socket_of(ssl);
    if (NIL_P(socket) || ossl_ssl_freeing()) return nullptr;
    VALUE args[3] = {context_proc(socket, "@session_get_cb"), socket,
                     kx_str_new(reinterpret_cast<const char *>(id), len)};
    bool failed;
    VALUE session = ossl_ssl_call_recorded(socket, call_session_get, reinterpret_cast<VALUE>(args), &failed);
    if (failed || NIL_P(session)) return nullptr;
    *copy = 1;
    // With *copy at 1 the library takes its own reference, and the Session object keeps the one it
    // has.
    return static_cast<SSL_SESSION *>(DATA_PTR(session));
}

void ossl_sslctx_session_remove_cb(SSL_CTX *ctx, SSL_SESSION *sess) {
    OSSL_Debug("SSL SESSION remove callback entered");
    void *ptr = SSL_CTX_get_ex_data(ctx, ossl_sslctx_ex_ptr_idx);
    if (!ptr || ossl_ssl_freeing()) return;
    VALUE context = reinterpret_cast<VALUE>(ptr);
    VALUE args[3] = {kx_iv_get(context, "@session_remove_cb"), context, reinterpret_cast<VALUE>(sess)};
    bool failed;
    // There is no socket to record on, so an exception waits on the thread until a context method
    // such as flush_sessions re-raises it.
    ossl_ssl_call_recorded(Qnil, call_with_session, reinterpret_cast<VALUE>(args), &failed);
}

int ssl_servername_cb(SSL *ssl, int *, void *) {
    const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (!name) return SSL_TLSEXT_ERR_OK;
    VALUE socket = socket_of(ssl);
    if (NIL_P(socket) || ossl_ssl_freeing()) return SSL_TLSEXT_ERR_ALERT_FATAL;
    VALUE args[3] = {context_proc(socket, "@servername_cb"), socket, kx_str_new_cstr(name)};
    bool failed;
    ossl_ssl_call_recorded(socket, call_servername, reinterpret_cast<VALUE>(args), &failed);
    return failed ? SSL_TLSEXT_ERR_ALERT_FATAL : SSL_TLSEXT_ERR_OK;
}

void ssl_info_cb(const SSL *ssl, int where, int) {
    // where is a bit mask. The start event comes for the first handshake too, so the procedure
    // also runs then, not just on renegotiation.
    if (!(where & SSL_CB_HANDSHAKE_START) || !SSL_is_server(const_cast<SSL *>(ssl)) || ossl_ssl_freeing()) return;
    VALUE socket = socket_of(ssl);
    bool failed;
    ossl_ssl_call_recorded(socket, call_renegotiation, socket, &failed);
}

int ssl_npn_advertise_cb(SSL *, const unsigned char **out, unsigned int *outlen, void *arg) {
    // arg is the context object given at setup. The library gets a pointer into this string, which
    // the context's instance variable keeps alive.
    VALUE protocols = kx_iv_get(reinterpret_cast<VALUE>(arg), "@_protocols");
    *out = reinterpret_cast<const unsigned char *>(KSTRING_PTR(protocols));
    *outlen = static_cast<unsigned int>(KSTRING_LEN(protocols));
    return SSL_TLSEXT_ERR_OK;
}

int ssl_npn_select_cb(SSL *ssl, unsigned char **out, unsigned char *outlen, const unsigned char *in,
                      unsigned int inlen, void *arg) {
    if (ossl_ssl_freeing()) return SSL_TLSEXT_ERR_ALERT_FATAL;
    // The last two entries are a raw pointer and a plain length carried as VALUEs; call_npn_select
    // casts them back and must not treat them as objects.
    VALUE args[3] = {kx_iv_get(reinterpret_cast<VALUE>(arg), "@npn_select_cb"), reinterpret_cast<VALUE>(in),
                     static_cast<VALUE>(inlen)};
    bool failed;
    VALUE len = ossl_ssl_call_recorded(socket_of(ssl), call_npn_select, reinterpret_cast<VALUE>(args), &failed);
    if (failed) return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = npn_selected;
    *outlen = static_cast<unsigned char>(FIX2INT(len));
    return SSL_TLSEXT_ERR_OK;
}
