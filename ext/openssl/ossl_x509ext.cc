// OpenSSL::X509::Extension over one X509_EXTENSION, and the
// ExtensionFactory that makes extensions from their configuration text.
#include "ossl_x509.h"

VALUE cX509Ext = Qnil, cX509ExtFactory = Qnil, eX509ExtError = Qnil;

namespace {

constexpr auto ossl_x509ext_free = ossl_free_record<X509_EXTENSION, X509_EXTENSION_free>;

}  // namespace

VALUE ossl_x509ext_new(X509_EXTENSION *ext) {
    return ossl_wrap_record(cX509Ext, ext ? X509_EXTENSION_dup(ext) : X509_EXTENSION_new(), ossl_x509ext_free,
                            eX509ExtError);
}

X509_EXTENSION *GetX509ExtPtr(VALUE obj) {
    ossl_check_kind(obj, cX509Ext);
    return static_cast<X509_EXTENSION *>(ossl_unwrap(obj, "EXT wasn't initialized!"));
}

X509_EXTENSION *DupX509ExtPtr(VALUE obj) {
    X509_EXTENSION *copy = X509_EXTENSION_dup(GetX509ExtPtr(obj));
    if (!copy) ossl_raise(eX509ExtError, nullptr);
    return copy;
}

void Init_ossl_x509ext() {}
