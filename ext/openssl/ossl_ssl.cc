// The SSL module: TLS contexts and sockets over libssl.
#include "ossl.h"

void Init_ossl_ssl() {}
