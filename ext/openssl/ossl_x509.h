// The X.509 half of the openssl module: names, extensions and attributes,
// certificates, CRLs, requests and SPKI, stores and verification.  Each
// class wraps one library object; the helpers below are how the other
// families (TLS, PKCS#7, PKCS#12, OCSP) hand these objects across.
//
// Naming follows the families: `*_new` makes a new object holding a copy of
// a library object (a null argument gives a new empty one) and the caller
// keeps its own; `Get*Ptr` borrows the object's record (a wrong kind raises
// TypeError, an absent record RuntimeError); `Dup*Ptr` gives the caller a
// record of its own (a new reference or a copy, as each says).
#ifndef KESTRIN_EXT_OPENSSL_OSSL_X509_H
#define KESTRIN_EXT_OPENSSL_OSSL_X509_H

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "ossl.h"

// The free function of a data object whose record is one library T.
template <typename T, void (*Free)(T *)>
void ossl_free_record(void *p) {
    Free(static_cast<T *>(p));
}

// A new object of klass over record, which it takes over; a null record
// (a failed copy or allocation) raises error with the library's reason.
VALUE ossl_wrap_record(VALUE klass, void *record, KX_DATA_FUNC free, VALUE error);

// A new key object of the public key a certificate, request or SPKI
// carries, decoded from its encoding: the library's cached key may be the
// private key it was set from.  [raises: error with the library's reason]
VALUE ossl_x509_pubkey_new(const X509_PUBKEY *pubkey, VALUE error);

extern VALUE mX509;

// Name
extern VALUE cX509Name, eX509NameError;
VALUE ossl_x509name_new(X509_NAME *name);
X509_NAME *GetX509NamePtr(VALUE obj);

// Extension, ExtensionFactory, Attribute
extern VALUE cX509Ext, cX509ExtFactory, eX509ExtError;
extern VALUE cX509Attr, eX509AttrError;
VALUE ossl_x509ext_new(X509_EXTENSION *ext);
X509_EXTENSION *GetX509ExtPtr(VALUE obj);
X509_EXTENSION *DupX509ExtPtr(VALUE obj);  // a copy; X509_EXTENSION_free
VALUE ossl_x509attr_new(X509_ATTRIBUTE *attr);
X509_ATTRIBUTE *DupX509AttrPtr(VALUE obj);  // a copy; X509_ATTRIBUTE_free

// Certificate, and the stack converters
extern VALUE cX509Cert, eX509CertError;
VALUE ossl_x509_new(X509 *x509);
VALUE ossl_x509_new_from_file(VALUE filename);
X509 *GetX509CertPtr(VALUE obj);
X509 *DupX509CertPtr(VALUE obj);  // a new reference; X509_free
// A new stack holding one new reference per Certificate of ary.
STACK_OF(X509) *ossl_x509_ary2sk0(VALUE ary);
// The same under kx_protect: a nonzero *state is for the caller to re-raise
// with kx_jump_tag once it has released what it holds.
STACK_OF(X509) *ossl_protect_x509_ary2sk(VALUE ary, int *state);
STACK_OF(X509) *ossl_x509_ary2sk(VALUE ary);
// nil for a null stack, else an Array of new objects holding copies.
VALUE ossl_x509_sk2ary(const STACK_OF(X509) *certs);
VALUE ossl_x509crl_sk2ary(const STACK_OF(X509_CRL) *crls);
VALUE ossl_x509name_sk2ary(const STACK_OF(X509_NAME) *names);

// CRL and Revoked
extern VALUE cX509CRL, eX509CRLError, cX509Rev, eX509RevError;
VALUE ossl_x509crl_new(X509_CRL *crl);
X509_CRL *GetX509CRLPtr(VALUE obj);
X509_CRL *DupX509CRLPtr(VALUE obj);  // a new reference; X509_CRL_free
VALUE ossl_x509revoked_new(X509_REVOKED *rev);
X509_REVOKED *DupX509RevokedPtr(VALUE obj);  // a copy; X509_REVOKED_free

// Request and SPKI
extern VALUE cX509Req, eX509ReqError;
extern VALUE mNetscape, cSPKI, eSPKIError;
VALUE ossl_x509req_new(X509_REQ *req);
X509_REQ *GetX509ReqPtr(VALUE obj);
X509_REQ *DupX509ReqPtr(VALUE obj);  // a copy; X509_REQ_free

// Store and StoreContext
extern VALUE cX509Store, cX509StoreContext, eX509StoreError;
VALUE ossl_x509store_new(X509_STORE *store);  // takes the store over
X509_STORE *GetX509StorePtr(VALUE obj);
X509_STORE *DupX509StorePtr(VALUE obj);  // a new reference; X509_STORE_free
// A StoreContext over a library context the module does not own (during a
// verify callback); detach it with ossl_x509stctx_clear_ptr afterwards.
VALUE ossl_x509stctx_new(X509_STORE_CTX *ctx);
VALUE ossl_x509stctx_clear_ptr(VALUE obj);
// The library verify callback: the script procedure in the context's (else
// the store's) ossl_verify_cb_idx slot may overrule preverify_ok.
int ossl_verify_cb(int preverify_ok, X509_STORE_CTX *ctx);
// What a verify callback answers the library once its procedure has spoken:
// an accepted step clears the context's error; a rejected one keeps the
// library's error, or is CERT_REJECTED when the library saw none.
int ossl_verify_cb_verdict(X509_STORE_CTX *ctx, bool accepted);

// The class initialisers Init_ossl_x509 calls.
void Init_ossl_x509attr();
void Init_ossl_x509cert();
void Init_ossl_x509crl();
void Init_ossl_x509ext();
void Init_ossl_x509name();
void Init_ossl_x509req();
void Init_ossl_x509revoked();
void Init_ossl_x509store();

#endif
