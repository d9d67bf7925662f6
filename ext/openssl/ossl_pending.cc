// The initialisers of the families this module does not build yet:
// Init_openssl calls every family in its fixed order, and these define
// nothing so far.
#include "ossl.h"

void Init_ossl_ns_spki() {}
void Init_ossl_pkcs12() {}
void Init_ossl_pkcs7() {}
void Init_ossl_ssl() {}
void Init_ossl_x509() {}
void Init_ossl_ocsp() {}
