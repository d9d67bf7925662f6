// The X.509 module and what its classes share: the wrapping of a library
// object, and Init_ossl_x509, which initialises every X.509 class.
#include "ossl_x509.h"

VALUE mX509 = Qnil;

VALUE ossl_wrap_record(VALUE klass, void *record, KX_DATA_FUNC free, VALUE error) {
    if (!record) ossl_raise(error, nullptr);
    return kx_data_object_alloc(klass, record, nullptr, free);
}

void Init_ossl_x509() {
    mX509 = kx_define_module_under(mOSSL, "X509");
    Init_ossl_x509attr();
    Init_ossl_x509cert();
    Init_ossl_x509crl();
    Init_ossl_x509ext();
    Init_ossl_x509name();
    Init_ossl_x509req();
    Init_ossl_x509revoked();
    Init_ossl_x509store();
}
