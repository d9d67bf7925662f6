// OpenSSL::PKCS12: key, certificate and CA bundles over one PKCS12.
#include "ossl.h"

void Init_ossl_pkcs12() {}
