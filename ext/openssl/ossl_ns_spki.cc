// OpenSSL::Netscape::SPKI: a signed public key and challenge over one
// NETSCAPE_SPKI.
#include "ossl_x509.h"

VALUE mNetscape = Qnil, cSPKI = Qnil, eSPKIError = Qnil;

void Init_ossl_ns_spki() {}
