// OpenSSL::X509::Name: a distinguished name over one X509_NAME.
#include "ossl_x509.h"

VALUE cX509Name = Qnil, eX509NameError = Qnil;

namespace {

constexpr auto ossl_x509name_free = ossl_free_record<X509_NAME, X509_NAME_free>;

}  // namespace

VALUE ossl_x509name_new(X509_NAME *name) {
    return ossl_wrap_record(cX509Name, name ? X509_NAME_dup(name) : X509_NAME_new(), ossl_x509name_free,
                            eX509NameError);
}

X509_NAME *GetX509NamePtr(VALUE obj) {
    ossl_check_kind(obj, cX509Name);
    return static_cast<X509_NAME *>(ossl_unwrap(obj, "Name wasn't initialized."));
}

void Init_ossl_x509name() {}
