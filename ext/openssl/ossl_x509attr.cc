// OpenSSL::X509::Attribute: one X509_ATTRIBUTE, an object identifier with
// a SET of values.
#include "ossl_x509.h"

VALUE cX509Attr = Qnil, eX509AttrError = Qnil;

namespace {

constexpr auto ossl_x509attr_free = ossl_free_record<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;

X509_ATTRIBUTE *GetX509AttrPtr(VALUE obj) {
    ossl_check_kind(obj, cX509Attr);
    return static_cast<X509_ATTRIBUTE *>(ossl_unwrap(obj, "ATTR wasn't initialized!"));
}

}  // namespace

VALUE ossl_x509attr_new(X509_ATTRIBUTE *attr) {
    return ossl_wrap_record(cX509Attr, attr ? X509_ATTRIBUTE_dup(attr) : X509_ATTRIBUTE_new(), ossl_x509attr_free,
                            eX509AttrError);
}

X509_ATTRIBUTE *DupX509AttrPtr(VALUE obj) {
    X509_ATTRIBUTE *copy = X509_ATTRIBUTE_dup(GetX509AttrPtr(obj));
    if (!copy) ossl_raise(eX509AttrError, nullptr);
    return copy;
}

void Init_ossl_x509attr() {}
