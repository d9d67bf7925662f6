// What the PKCS#12, PKCS#7 and OCSP files share: owners for the library's
// certificate stacks and a certificate-list argument of the signing and
// verifying methods.
#ifndef KESTRIN_EXT_OPENSSL_OSSL_PKCS_H
#define KESTRIN_EXT_OPENSSL_OSSL_PKCS_H

#include <memory>

#include "ossl_asn1.h"
#include "ossl_pkey.h"
#include "ossl_x509.h"

// A certificate stack that holds one reference per certificate.
struct x509_stack_free {
    void operator()(STACK_OF(X509) *sk) const { sk_X509_pop_free(sk, X509_free); }
};
using x509_stack_owner = std::unique_ptr<STACK_OF(X509), x509_stack_free>;

// The stack of an optional Array of certificates (none for nil).
inline x509_stack_owner pkcs_cert_list(VALUE certs) {
    if (NIL_P(certs)) return nullptr;
    return x509_stack_owner(ossl_x509_ary2sk(certs));
}

// The flags argument of the signing and verifying methods: nil is 0.
inline unsigned long pkcs_flags(VALUE flags) { return NIL_P(flags) ? 0 : NUM2ULONG(flags); }

#endif
