// OpenSSL::X509::Request: a certificate signing request over one X509_REQ.
#include "ossl_x509.h"

VALUE cX509Req = Qnil, eX509ReqError = Qnil;

namespace {

constexpr auto ossl_x509req_free = ossl_free_record<X509_REQ, X509_REQ_free>;

}  // namespace

VALUE ossl_x509req_new(X509_REQ *req) {
    return ossl_wrap_record(cX509Req, req ? X509_REQ_dup(req) : X509_REQ_new(), ossl_x509req_free, eX509ReqError);
}

X509_REQ *GetX509ReqPtr(VALUE obj) {
    ossl_check_kind(obj, cX509Req);
    return static_cast<X509_REQ *>(ossl_unwrap(obj, "Req wasn't initialized!"));
}

X509_REQ *DupX509ReqPtr(VALUE obj) {
    X509_REQ *copy = X509_REQ_dup(GetX509ReqPtr(obj));
    if (!copy) ossl_raise(eX509ReqError, nullptr);
    return copy;
}

void Init_ossl_x509req() {}
