// OpenSSL::X509::Revoked: one entry of a CRL's revoked list.
#include "ossl_x509.h"

VALUE cX509Rev = Qnil, eX509RevError = Qnil;

namespace {

constexpr auto ossl_x509revoked_free = ossl_free_record<X509_REVOKED, X509_REVOKED_free>;

X509_REVOKED *GetX509RevokedPtr(VALUE obj) {
    ossl_check_kind(obj, cX509Rev);
    return static_cast<X509_REVOKED *>(ossl_unwrap(obj, "REV wasn't initialized!"));
}

}  // namespace

VALUE ossl_x509revoked_new(X509_REVOKED *rev) {
    return ossl_wrap_record(cX509Rev, rev ? X509_REVOKED_dup(rev) : X509_REVOKED_new(), ossl_x509revoked_free,
                            eX509RevError);
}

X509_REVOKED *DupX509RevokedPtr(VALUE obj) {
    X509_REVOKED *copy = X509_REVOKED_dup(GetX509RevokedPtr(obj));
    if (!copy) ossl_raise(eX509RevError, nullptr);
    return copy;
}

void Init_ossl_x509revoked() {}
