// OpenSSL::PKCS7: signed and enveloped messages over one PKCS7.
#include "ossl.h"

void Init_ossl_pkcs7() {}
