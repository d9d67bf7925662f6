// What the TLS files share: the classes, the library extra-data slots that
// tie contexts and connections back to their objects, the callbacks setup
// installs, and the recording through which a script exception raised
// inside a library callback reaches the caller once the library returns.
//
// No script exit ever unwinds through libssl: every callback runs its
// procedure under protection, hands the library its failure value and
// leaves the exception recorded on the calling thread; each socket and
// context method that calls the library re-raises it afterwards.
#ifndef KESTRIN_EXT_OPENSSL_OSSL_SSL_H
#define KESTRIN_EXT_OPENSSL_OSSL_SSL_H

#include <openssl/ssl.h>

#include "ossl.h"

extern VALUE mSSL, eSSLError, cSSLContext, cSSLSocket, cSSLSession, eSSLSession;

// Extra-data slots (process-wide indices, made once by Init_ossl_ssl).
// Connections: the socket object (ptr), the verify, client-certificate and
// temporary-DH procedures captured at set-up.  Contexts: the context object
// (sslctx ptr), and the store mark (1 once a Store object's store is set).
extern int ossl_ssl_ex_vcb_idx, ossl_ssl_ex_store_p, ossl_ssl_ex_ptr_idx, ossl_ssl_ex_client_cert_cb_idx,
    ossl_ssl_ex_tmp_dh_callback_idx, ossl_sslctx_ex_ptr_idx;
extern ID ID_callback_state;

// The library context of a context object.  [raises: TypeError]
SSL_CTX *GetSSLCTX(VALUE obj);
// setup: applies the attributes and freezes; true, or nil when frozen already.
VALUE ossl_sslctx_setup(VALUE self);
// [name, version, secret bits, algorithm bits] of a cipher.
VALUE ossl_ssl_cipher_to_ary(const SSL_CIPHER *cipher);

// Session: the record of a Session argument (kind test, then RuntimeError
// "SSL Session wasn't initialized."), and a new Session holding a new
// reference to sess.
SSL_SESSION *GetSSLSession(VALUE obj);
VALUE ossl_ssl_session_wrap(SSL_SESSION *sess);
// A stream over fd (not closed with it) whose reads and writes never block.
BIO *ossl_ssl_fd_bio(int fd);
void Init_ossl_ssl_bio();
void Init_ossl_ssl_record();
void Init_ossl_ssl_session();
void Init_ossl_ssl_context();
void Init_ossl_ssl_socket();

// Recording.  ossl_ssl_call_recorded runs fn(arg) protected: an exception
// (or other exit) is recorded for the current thread, and on the socket's
// "@callback_state" when socket is not nil; *failed then tells the caller
// to give the library its failure value.  ossl_ssl_raise_recorded re-raises
// and clears what a callback recorded; callers invoke it once the library
// call has returned.  ossl_ssl_clear_recorded forgets it.
VALUE ossl_ssl_call_recorded(VALUE socket, VALUE (*fn)(VALUE), VALUE arg, bool *failed);
void ossl_ssl_raise_recorded();
void ossl_ssl_clear_recorded();
// While a free function runs (during the collector's sweep) callbacks must
// not run script code; this guard marks that span.
struct ossl_ssl_freeing_guard {
    ossl_ssl_freeing_guard();
    ~ossl_ssl_freeing_guard();
    ossl_ssl_freeing_guard(const ossl_ssl_freeing_guard &) = delete;
    ossl_ssl_freeing_guard &operator=(const ossl_ssl_freeing_guard &) = delete;
};
bool ossl_ssl_freeing();

// The library callbacks setup installs (ossl_ssl_callbacks.cc).
DH *ossl_tmp_dh_callback(SSL *ssl, int is_export, int keylength);
int ossl_ssl_verify_callback(int preverify_ok, X509_STORE_CTX *ctx);
int ossl_client_cert_cb(SSL *ssl, X509 **x509, EVP_PKEY **pkey);
int ossl_sslctx_session_new_cb(SSL *ssl, SSL_SESSION *sess);
SSL_SESSION *ossl_sslctx_session_get_cb(SSL *ssl, const unsigned char *id, int len, int *copy);
void ossl_sslctx_session_remove_cb(SSL_CTX *ctx, SSL_SESSION *sess);
int ssl_servername_cb(SSL *ssl, int *ad, void *arg);
void ssl_info_cb(const SSL *ssl, int where, int value);
int ssl_npn_advertise_cb(SSL *ssl, const unsigned char **out, unsigned int *outlen, void *arg);
int ssl_npn_select_cb(SSL *ssl, unsigned char **out, unsigned char *outlen, const unsigned char *in,
                      unsigned int inlen, void *arg);

#endif
