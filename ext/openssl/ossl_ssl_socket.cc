// OpenSSL::SSL::SSLSocket: one TLS connection over an IO's descriptor,
// created when the handshake starts; the client and server handshakes,
// reads and writes, each blocking (waiting through the interpreter, so
// other threads run) or raising a would-block error, and the queries.
#include <cerrno>

#include "ossl_ssl.h"
#include "ossl_x509.h"

// Holds the SSL pointer in the script object's data pointer, which is null until ossl_ssl_setup
// creates the connection and null again after sysclose. The handshakes, reads and writes share one
// loop: clear the error queue, call the library, save errno, raise any exit a callback recorded,
// then act on SSL_get_error. Want-read and want-write answers go through wait_or_raise, which
// either waits so the call can be repeated or raises the would-block error. The queries work on
// whatever connection exists and answer nil, with a warning, when there is none.
VALUE cSSLSocket = Qnil;

namespace {

constexpr const char kNotStarted[] = "SSL session is not started yet.";

// SSL_free can still run library callbacks; while the guard lives, ossl_ssl_freeing() answers true
// to them.
void ossl_ssl_free(void *p) {
    ossl_ssl_freeing_guard guard;
    SSL_free(static_cast<SSL *>(p));
}

VALUE ossl_ssl_alloc(VALUE klass) { return kx_data_object_alloc(klass, nullptr, nullptr, ossl_ssl_free); }

// Null both before the first setup and after sysclose, so callers must test the result.
SSL *connection_of(VALUE self) {
    kx_check_type(self, T_DATA);
    return static_cast<SSL *>(DATA_PTR(self));
}

// The connection, or nil after the not-started warning.
SSL *started_or_warn(VALUE self) {
    SSL *ssl = connection_of(self);
    if (!ssl) kx_warning(kNotStarted);
    return ssl;
}

// The open IO record under the socket.
kx_io_t *io_record(VALUE self) {
    kx_io_t *fptr = kx_io_get_fptr(kx_iv_get(self, "@io"));
    kx_io_check_closed(fptr);
    return fptr;
}

VALUE ossl_ssl_initialize(int argc, VALUE *argv, VALUE self) {
    VALUE io, ctx;
    // The format takes one required and one optional argument, so a count of 1 means no context
    // was passed and a default one is built.
    if (kx_scan_args(argc, argv, "11", &io, &ctx) == 1) ctx = kx_funcall(cSSLContext, kx_intern("new"), 0);
    ossl_check_kind(ctx, cSSLContext);
    kx_check_type(io, T_FILE);
    kx_iv_set(self, "@io", io);
    kx_iv_set(self, "@context", ctx);
    kx_iv_set(self, "@sync_close", Qfalse);
    ossl_sslctx_setup(ctx);
    kx_iv_set(self, "@hostname", Qnil);
    // Passes no arguments on, because the parent's initialize has no use for the io and context.
    kx_call_super(0, nullptr);
    return self;
}

// The system's trust store, read once, for clients whose context names
// none.  It is the connection's, so a server's chain is never built from it.
X509_STORE *default_trust_store() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the store is kept for the life of the process. Failing to load the default paths is not
    // fatal: the errors are cleared and the store stays without them.
    static X509_STORE *store = [] {
        X509_STORE *st = X509_STORE_new();
        if (st && !X509_STORE_set_default_paths(st)) ERR_clear_error();
        return st;
    }();
    return store;
}

// Any one of the three settings counts as the context choosing its own trust, which keeps the
// system store out of the connection.
bool names_trust(VALUE ctx) {
    return !NIL_P(kx_iv_get(ctx, "@ca_file")) || !NIL_P(kx_iv_get(ctx, "@ca_path")) ||
           !NIL_P(kx_iv_get(ctx, "@cert_store"));
}

// The connection record, made on first use with the host name, descriptor
// and procedures of that moment.  A client whose context leaves
// verify_mode unset checks the peer (against the system's trust store when
// the context names none), and its host name when one is set.
SSL *ossl_ssl_setup(VALUE self, bool client) {
    // Later calls get the existing connection back, so a hostname or context procedure changed
    // after the first call has no effect on it, and the client argument is ignored.
    if (SSL *ssl = connection_of(self)) return ssl;
    VALUE hostname = kx_iv_get(self, "@hostname");
    VALUE ctx = kx_iv_get(self, "@context");
    SSL *ssl = SSL_new(GetSSLCTX(ctx));
    if (!ssl) ossl_raise(eSSLError, "SSL_new");
    // From here the object's free function owns the connection, so a raise further down does not
    // leak it.
    DATA_PTR(self) = ssl;
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);  // a String's bytes may move between tries
    if (!NIL_P(hostname) && SSL_set_tlsext_host_name(ssl, kx_string_value_cstr(&hostname)) != 1)
        ossl_raise(eSSLError, "SSL_set_tlsext_host_name");

    VALUE io = kx_iv_get(self, "@io");
    kx_io_taint_check(io);
    kx_io_t *fptr = kx_io_get_fptr(io);
    kx_io_check_closed(fptr);
    kx_io_check_readable(fptr);
    kx_io_check_writable(fptr);
    BIO *bio = ossl_ssl_fd_bio(fptr->fd);
    // With the same BIO for both directions, SSL_set_bio takes over a single reference, and
    // SSL_free releases it.
    SSL_set_bio(ssl, bio, bio);

    // Library callbacks are handed library records rather than script values, so the socket and
    // the context's procedures travel with the connection as untyped pointers.
    SSL_set_ex_data(ssl, ossl_ssl_ex_ptr_idx, reinterpret_cast<void *>(self));
    SSL_set_ex_data(ssl, ossl_ssl_ex_vcb_idx, reinterpret_cast<void *>(kx_iv_get(ctx, "@verify_callback")));
    SSL_set_ex_data(ssl, ossl_ssl_ex_client_cert_cb_idx, reinterpret_cast<void *>(kx_iv_get(ctx, "@client_cert_cb")));
    SSL_set_ex_data(ssl, ossl_ssl_ex_tmp_dh_callback_idx,
                    reinterpret_cast<void *>(kx_iv_get(ctx, "@tmp_dh_callback")));
    SSL_set_info_callback(ssl, ssl_info_cb);

    if (client) {
        // Only an unset verify_mode is replaced. A context that sets one, even to no verification,
        // keeps its choice, because SSL_new copied that mode from the context.
        if (NIL_P(kx_iv_get(ctx, "@verify_mode"))) SSL_set_verify(ssl, SSL_VERIFY_PEER, ossl_ssl_verify_callback);
        // The set1 call takes its own reference, so freeing this connection leaves the shared
        // store alive for others.
        if (!names_trust(ctx) && !SSL_set1_verify_cert_store(ssl, default_trust_store()))
            ossl_raise(eSSLError, "SSL_set1_verify_cert_store");
        // Reads the mode in force on the connection, so the name is checked both for the default
        // above and for a context that asked for peer verification itself.
        if (!NIL_P(hostname) && (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) &&
            !SSL_set1_host(ssl, kx_string_value_cstr(&hostname)))
            ossl_raise(eSSLError, "SSL_set1_host");
    }
    return ssl;
}

// The mixed-in module lets scripts tell which way to wait by rescuing on it. The direction is the
// library's need, not the caller's operation: a write can end in "read would block".
[[noreturn]] void raise_would_block(bool reading) {
    VALUE exc = ossl_exc_new(eSSLError, reading ? "read would block" : "write would block");
    kx_extend_object(exc, reading ? kx_mWaitReadable : kx_mWaitWritable);
    kx_exc_raise(exc);
}

// After a want-read or want-write answer: the would-block error, or the
// wait (the lock released) before the library is called again.
void wait_or_raise(int fd, bool reading, bool nonblock) {
    if (nonblock) raise_would_block(reading);
    if (reading)
        kx_thread_wait_fd(fd);
    else
        kx_thread_fd_writable(fd);
}

// Runs either handshake to its end. The function pointer doubles as the role: SSL_connect makes
// ossl_ssl_setup apply the client's verification defaults, and SSL_accept skips them.
VALUE ossl_start_ssl(VALUE self, int (*func)(SSL *), const char *name, bool nonblock) {
    SSL *ssl = ossl_ssl_setup(self, func == SSL_connect);
    kx_ivar_set(self, ID_callback_state, Qnil);
    // An exit left over from an earlier library call must not be raised as if this handshake had
    // caused it.
    ossl_ssl_clear_recorded();
    int fd = io_record(self)->fd;
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so a stale entry would turn a
        // plain want-read into a failure.
        ERR_clear_error();
        int ret = func(ssl);
        // Taken at once, because the calls that follow may change errno before it is reported.
        int saved_errno = errno;
        // Comes before the result is judged, so the script sees its own callback's exception
        // instead of the handshake failure it led to.
        ossl_ssl_raise_recorded();
        if (ret > 0) return self;
        int err = SSL_get_error(ssl, ret);
        switch (err) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            wait_or_raise(fd, err == SSL_ERROR_WANT_READ, nonblock);
            continue;
        case SSL_ERROR_SYSCALL:
            // The system error is raised when there is one; with errno at 0 there is nothing to
            // name, so the library error carries the connection's state.
            if (saved_errno) {
                errno = saved_errno;
                kx_sys_fail(name);
            }
            ossl_raise(eSSLError, "%s SYSCALL returned=%d errno=%d state=%s", name, err, saved_errno,
                       SSL_state_string_long(ssl));
        default:
            ossl_raise(eSSLError, "%s returned=%d errno=%d state=%s", name, err, saved_errno,
                       SSL_state_string_long(ssl));
        }
    }
}

VALUE ossl_ssl_connect(VALUE self) { return ossl_start_ssl(self, SSL_connect, "SSL_connect", false); }
VALUE ossl_ssl_connect_nonblock(VALUE self) { return ossl_start_ssl(self, SSL_connect, "SSL_connect", true); }
VALUE ossl_ssl_accept(VALUE self) { return ossl_start_ssl(self, SSL_accept, "SSL_accept", false); }
VALUE ossl_ssl_accept_nonblock(VALUE self) { return ossl_start_ssl(self, SSL_accept, "SSL_accept", true); }

// A close without close_notify: the library's unexpected-end reason.
bool unexpected_eof() {
    // Peeks without removing the entry, so an error that turns out to be something else is still
    // in the queue for ossl_raise.
    unsigned long e = ERR_peek_error();
    return ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// Reads up to len bytes into a new string or into the caller's buffer, which is resized and
// returned. It returns after the first successful SSL_read, so the result may be shorter than
// asked.
VALUE ossl_ssl_read_internal(int argc, VALUE *argv, VALUE self, bool nonblock) {
    VALUE len, str;
    kx_scan_args(argc, argv, "11", &len, &str);
    int n = NUM2INT(len);
    if (NIL_P(str)) {
        str = kx_str_new(nullptr, n);
    } else {
        kx_string_value(&str);
        kx_str_modify(str);
        kx_str_resize(str, n);
    }
    // Answered before the IO and the connection are looked at, so a read of 0 returns an empty
    // string even on a socket that was not started.
    if (n == 0) return str;
    int fd = io_record(self)->fd;
    SSL *ssl = connection_of(self);
    // Reading the plain descriptor instead would take a peer's TLS records
    // for data, or a script's forgotten connect for a plain connection.
    if (!ssl) ossl_raise(eSSLError, kNotStarted);
    for (;;) {
        ERR_clear_error();
        int ret = SSL_read(ssl, KSTRING_PTR(str), n);
        int saved_errno = errno;
        ossl_ssl_raise_recorded();
        int err = SSL_get_error(ssl, ret);
        switch (err) {
        case SSL_ERROR_NONE:
            // Cuts the string to what arrived: with n = 100 and 5 bytes read, its length goes from
            // 100 to 5.
            kx_str_set_len(str, ret);
            OBJ_TAINT(str);
            return str;
        case SSL_ERROR_ZERO_RETURN:
            // The peer sent close_notify, the orderly end of the stream; kx_eof_error raises, so
            // control does not reach the next case.
            kx_eof_error();
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            // A read may need the descriptor writable, for instance when the library has a
            // protocol message to send first, so the direction comes from err.
            wait_or_raise(fd, err == SSL_ERROR_WANT_READ, nonblock);
            continue;
        case SSL_ERROR_SYSCALL:
            // A zero return with an empty error queue means the peer closed the transport without
            // close_notify, which scripts see as the end of file.
            if (ERR_peek_error() == 0 && ret == 0) kx_eof_error();
            if (saved_errno) {
                errno = saved_errno;
                kx_sys_fail(nullptr);
            }
            ossl_raise(eSSLError, "SSL_read");
        case SSL_ERROR_SSL:
            if (unexpected_eof()) {
                ERR_clear_error();
                kx_eof_error();
            }
            ossl_raise(eSSLError, "SSL_read");
        default:
            ossl_raise(eSSLError, "SSL_read");
        }
    }
}

VALUE ossl_ssl_read(int argc, VALUE *argv, VALUE self) { return ossl_ssl_read_internal(argc, argv, self, false); }
VALUE ossl_ssl_read_nonblock(int argc, VALUE *argv, VALUE self) {
    return ossl_ssl_read_internal(argc, argv, self, true);
}

// Unlike a read of nothing, an empty write still needs an open IO and a started connection before
// it answers 0.
VALUE ossl_ssl_write_internal(VALUE self, VALUE str, bool nonblock) {
    kx_string_value(&str);
    int fd = io_record(self)->fd;
    SSL *ssl = connection_of(self);
    if (!ssl) ossl_raise(eSSLError, kNotStarted);
    int len = static_cast<int>(KSTRING_LEN(str));
    if (len == 0) return INT2FIX(0);  // the library reads a write of nothing as a failure
    for (;;) {
        ERR_clear_error();
        int ret = SSL_write(ssl, KSTRING_PTR(str), len);
        int saved_errno = errno;
        ossl_ssl_raise_recorded();
        int err = SSL_get_error(ssl, ret);
        switch (err) {
        case SSL_ERROR_NONE:
            return INT2NUM(ret);
        case SSL_ERROR_WANT_WRITE:
        case SSL_ERROR_WANT_READ:
            wait_or_raise(fd, err == SSL_ERROR_WANT_READ, nonblock);
            // Other threads run during the wait and may change the string, so the length is read
            // again to agree with the pointer the next call takes.
            len = static_cast<int>(KSTRING_LEN(str));
            continue;
        case SSL_ERROR_SYSCALL:
            if (saved_errno) {
                errno = saved_errno;
                kx_sys_fail(nullptr);
            }
            ossl_raise(eSSLError, "SSL_write");
        default:
            ossl_raise(eSSLError, "SSL_write");
        }
    }
}

VALUE ossl_ssl_write(VALUE self, VALUE str) { return ossl_ssl_write_internal(self, str, false); }
VALUE ossl_ssl_write_nonblock(VALUE self, VALUE str) { return ossl_ssl_write_internal(self, str, true); }

VALUE ossl_ssl_close(VALUE self) {
    SSL *ssl = started_or_warn(self);
    if (!ssl) return Qnil;
    VALUE io = kx_iv_get(self, "@io");
    // On a closed IO the descriptor is no longer ours, so no shutdown is tried and the connection
    // is left for the object's free function.
    if (KTEST(kx_funcall(io, kx_intern("closed?"), 0))) return Qnil;
    // SSL_shutdown answers 0 when our close_notify is out but the peer's has not been seen. At
    // most four calls are made, so a silent peer cannot keep the loop going; 1 or a negative
    // result ends it at once.
    for (int i = 0; i < 4 && SSL_shutdown(ssl) == 0; i++) {
    }
    SSL_clear(ssl);
    ERR_clear_error();
    SSL_free(ssl);
    // Makes later queries take the not-started path and keeps the object's free function from
    // freeing the connection again.
    DATA_PTR(self) = nullptr;
    if (KTEST(kx_iv_get(self, "@sync_close"))) kx_funcall(io, kx_intern("close"), 0);
    // Raised last, so a callback's exit cannot skip freeing the connection or closing the IO.
    ossl_ssl_raise_recorded();
    return Qnil;
}

VALUE ossl_ssl_get_cert(VALUE self) {
    SSL *ssl = started_or_warn(self);
    X509 *cert = ssl ? SSL_get_certificate(ssl) : nullptr;
    return cert ? ossl_x509_new(cert) : Qnil;
}

VALUE ossl_ssl_get_peer_cert(VALUE self) {
    SSL *ssl = started_or_warn(self);
    X509 *cert = ssl ? SSL_get1_peer_certificate(ssl) : nullptr;
    if (!cert) return Qnil;
    // SSL_get1_peer_certificate returns a counted reference that belongs to this method; owned
    // drops it once the script object is made. ossl_ssl_get_cert has no such step because
    // SSL_get_certificate only lends its result.
    std::unique_ptr<X509, void (*)(X509 *)> owned(cert, X509_free);
    return ossl_x509_new(cert);
}

VALUE ossl_ssl_get_peer_cert_chain(VALUE self) {
    SSL *ssl = started_or_warn(self);
    // On a server the library leaves the peer's own certificate out of this chain, while on a
    // client it is included. The stack is borrowed from the connection and must not be freed here.
    STACK_OF(X509) *chain = ssl ? SSL_get_peer_cert_chain(ssl) : nullptr;
    return chain ? ossl_x509_sk2ary(chain) : Qnil;
}

VALUE ossl_ssl_get_version(VALUE self) {
    SSL *ssl = started_or_warn(self);
    return ssl ? kx_str_new_cstr(SSL_get_version(ssl)) : Qnil;
}

VALUE ossl_ssl_get_cipher(VALUE self) {
    SSL *ssl = started_or_warn(self);
    return ssl ? ossl_ssl_cipher_to_ary(SSL_get_current_cipher(ssl)) : Qnil;
}

VALUE ossl_ssl_get_state(VALUE self) {
    SSL *ssl = started_or_warn(self);
    if (!ssl) return Qnil;
    VALUE state = kx_str_new_cstr(SSL_state_string(ssl));
    // In verbose mode the short state code is followed by ": " and the long description.
    if (kestrin_verbose != Qfalse) {
        kx_str_cat(state, ": ", 2);
        kx_str_append(state, kx_str_new_cstr(SSL_state_string_long(ssl)));
    }
    return state;
}

VALUE ossl_ssl_pending(VALUE self) {
    SSL *ssl = started_or_warn(self);
    // Counts bytes already decrypted and held by the library, which waiting on the descriptor
    // would not reveal.
    return ssl ? INT2NUM(SSL_pending(ssl)) : Qnil;
}

VALUE ossl_ssl_session_reused(VALUE self) {
    SSL *ssl = started_or_warn(self);
    if (!ssl) return Qnil;
    switch (SSL_session_reused(ssl)) {
    case 1:
        return Qtrue;
    case 0:
        return Qfalse;
    default:
        ossl_raise(eSSLError, "SSL_session_reused");
    }
}

VALUE ossl_ssl_set_session(VALUE self, VALUE session) {
    // Creates the connection as a client's if there is none, so the hostname must be set before
    // the session.
    SSL *ssl = ossl_ssl_setup(self, true);
    // The connection takes its own reference, so it does not depend on the Session object staying
    // alive.
    if (SSL_set_session(ssl, GetSSLSession(session)) != 1) ossl_raise(eSSLError, "SSL_set_session");
    return session;
}

VALUE ossl_ssl_get_verify_result(VALUE self) {
    SSL *ssl = started_or_warn(self);
    // The number can be compared with the V_ constants of the X509 module; it is also V_OK when
    // the peer presented no certificate.
    return ssl ? LONG2NUM(SSL_get_verify_result(ssl)) : Qnil;
}

VALUE ossl_ssl_get_client_ca_list(VALUE self) {
    SSL *ssl = started_or_warn(self);
    return ssl ? ossl_x509name_sk2ary(SSL_get_client_CA_list(ssl)) : Qnil;
}

VALUE ossl_ssl_npn_protocol(VALUE self) {
    SSL *ssl = started_or_warn(self);
    if (!ssl) return Qnil;
    const unsigned char *name;
    unsigned int len;
    SSL_get0_next_proto_negotiated(ssl, &name, &len);
    // The name is borrowed from the connection and not null-terminated, hence the explicit length;
    // a length of 0 means nothing was negotiated.
    return len ? kx_str_new(reinterpret_cast<const char *>(name), len) : Qnil;
}

// The last column is the argument count; -1 selects the (argc, argv, self) signature, so it must
// match the function's parameters.
const kx_method_def ossl_ssl_methods[] = {
    {"initialize", KX_METHOD_FUNC(ossl_ssl_initialize), -1},
    {"connect", KX_METHOD_FUNC(ossl_ssl_connect), 0},
    {"connect_nonblock", KX_METHOD_FUNC(ossl_ssl_connect_nonblock), 0},
    {"accept", KX_METHOD_FUNC(ossl_ssl_accept), 0},
    {"accept_nonblock", KX_METHOD_FUNC(ossl_ssl_accept_nonblock), 0},
    {"sysread", KX_METHOD_FUNC(ossl_ssl_read), -1},
    {"syswrite", KX_METHOD_FUNC(ossl_ssl_write), 1},
    {"sysclose", KX_METHOD_FUNC(ossl_ssl_close), 0},
    {"cert", KX_METHOD_FUNC(ossl_ssl_get_cert), 0},
    {"peer_cert", KX_METHOD_FUNC(ossl_ssl_get_peer_cert), 0},
    {"peer_cert_chain", KX_METHOD_FUNC(ossl_ssl_get_peer_cert_chain), 0},
    {"ssl_version", KX_METHOD_FUNC(ossl_ssl_get_version), 0},
    {"cipher", KX_METHOD_FUNC(ossl_ssl_get_cipher), 0},
    {"state", KX_METHOD_FUNC(ossl_ssl_get_state), 0},
    {"pending", KX_METHOD_FUNC(ossl_ssl_pending), 0},
    {"session_reused?", KX_METHOD_FUNC(ossl_ssl_session_reused), 0},
    {"session=", KX_METHOD_FUNC(ossl_ssl_set_session), 1},
    {"verify_result", KX_METHOD_FUNC(ossl_ssl_get_verify_result), 0},
    {"client_ca", KX_METHOD_FUNC(ossl_ssl_get_client_ca_list), 0},
    {"npn_protocol", KX_METHOD_FUNC(ossl_ssl_npn_protocol), 0},
};

const kx_method_def ossl_ssl_private_methods[] = {
    {"sysread_nonblock", KX_METHOD_FUNC(ossl_ssl_read_nonblock), -1},
    {"syswrite_nonblock", KX_METHOD_FUNC(ossl_ssl_write_nonblock), 1},
};

}  // namespace

void Init_ossl_ssl_socket() {
    kx_global_variable(&cSSLSocket);
    cSSLSocket = kx_define_class_under(mSSL, "SSLSocket", kx_cObject);
    kx_define_alloc_func(cSSLSocket, ossl_ssl_alloc);
    kx_define_attr(cSSLSocket, "io", 1, 0);
    kx_define_attr(cSSLSocket, "context", 1, 0);
    kx_define_alias(cSSLSocket, "to_io", "io");
    // Writable from scripts, but ossl_ssl_setup reads @hostname only when it creates the
    // connection, so it has to be assigned before then.
    kx_define_attr(cSSLSocket, "hostname", 1, 1);
    kx_define_attr(cSSLSocket, "sync_close", 1, 1);
    kx_define_methods(cSSLSocket, ossl_ssl_methods, std::size(ossl_ssl_methods));
    kx_define_private_methods(cSSLSocket, ossl_ssl_private_methods, std::size(ossl_ssl_private_methods));
}
