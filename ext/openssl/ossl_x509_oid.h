// The object identifiers of extensions and attributes, as their oid= and
// oid methods read and write them.
#ifndef KESTRIN_EXT_OPENSSL_OSSL_X509_OID_H
#define KESTRIN_EXT_OPENSSL_OSSL_X509_OID_H

#include <openssl/objects.h>

#include <memory>

#include "ossl.h"

struct asn1_object_free {
    void operator()(ASN1_OBJECT *obj) const { ASN1_OBJECT_free(obj); }
};
using asn1_object_owner = std::unique_ptr<ASN1_OBJECT, asn1_object_free>;

// The object a String names, by name or by dotted numbers; *text becomes
// the String.  [raises: error with the library's reason; TypeError; ArgumentError for a NUL]
asn1_object_owner ossl_x509_txt2obj(VALUE *text, VALUE error);
// The object's short name when the library knows it, else its dotted numbers.
VALUE ossl_x509_oid_name(const ASN1_OBJECT *obj, VALUE error);

#endif
