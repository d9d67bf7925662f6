// OpenSSL::X509::CRL: a certificate revocation list over one X509_CRL.
#include "ossl_x509.h"

VALUE cX509CRL = Qnil, eX509CRLError = Qnil;

namespace {

constexpr auto ossl_x509crl_free = ossl_free_record<X509_CRL, X509_CRL_free>;

}  // namespace

VALUE ossl_x509crl_new(X509_CRL *crl) {
    return ossl_wrap_record(cX509CRL, crl ? X509_CRL_dup(crl) : X509_CRL_new(), ossl_x509crl_free, eX509CRLError);
}

X509_CRL *GetX509CRLPtr(VALUE obj) {
    ossl_check_kind(obj, cX509CRL);
    return static_cast<X509_CRL *>(ossl_unwrap(obj, "CRL wasn't initialized!"));
}

X509_CRL *DupX509CRLPtr(VALUE obj) {
    X509_CRL *crl = GetX509CRLPtr(obj);
    X509_CRL_up_ref(crl);
    return crl;
}

void Init_ossl_x509crl() {}
