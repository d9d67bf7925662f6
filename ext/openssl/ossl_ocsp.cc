// OpenSSL::OCSP: certificate status requests and responses.
#include "ossl.h"

void Init_ossl_ocsp() {}
