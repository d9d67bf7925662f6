// OpenSSL::X509::Request: a certificate signing request over one X509_REQ.
#include <iterator>

#include "ossl_x509_record.h"

// Lets scripts read, build, sign and verify certificate signing requests, each object owning one
// library record. Input comes as PEM or DER, and the parts are then read or replaced through
// accessors that work directly on the record. Names passed in or out are copied, so changing such
// an object afterwards does not change the request. Signing belongs at the end, because the
// signature covers the version, subject, public key and attributes as they are at that moment.
VALUE cX509Req = Qnil, eX509ReqError = Qnil;

namespace {

constexpr auto ossl_x509req_free = ossl_free_record<X509_REQ, X509_REQ_free>;

// The empty record lets a script build a request through the setters alone.
VALUE ossl_x509req_alloc(VALUE klass) {
    return ossl_wrap_record(klass, X509_REQ_new(), ossl_x509req_free, eX509ReqError);
}

// Without an argument the empty record from alloc stays in place. Otherwise both parsers are
// handed over, so one argument serves for PEM and DER.
VALUE ossl_x509req_initialize(int argc, VALUE *argv, VALUE self) {
    VALUE source;
    if (kx_scan_args(argc, argv, "01", &source) == 0) return self;
    x509_read_record(self, source, PEM_read_bio_X509_REQ, d2i_X509_REQ_bio, eX509ReqError);
    return self;
}

// Runs when a script duplicates a request, and gives the copy a record of its own.
VALUE ossl_x509req_copy(VALUE self, VALUE other) {
    kx_check_frozen(self);
    if (self == other) return self;
    X509_REQ *old = GetX509ReqPtr(self);
    // The copy is made and stored before the old record is freed. If the duplication raises, self
    // still holds its old record.
    DATA_PTR(self) = DupX509ReqPtr(other);
    X509_REQ_free(old);
    return self;
}

VALUE ossl_x509req_to_pem(VALUE self) {
    X509_REQ *req = GetX509ReqPtr(self);
    // The lambda's result tells the helper whether the library could write.
    return x509_write_text([req](BIO *out) { return PEM_write_bio_X509_REQ(out, req); }, eX509ReqError);
}

VALUE ossl_x509req_to_der(VALUE self) { return pkey_der(GetX509ReqPtr(self), i2d_X509_REQ, eX509ReqError); }

VALUE ossl_x509req_to_text(VALUE self) {
    X509_REQ *req = GetX509ReqPtr(self);
    return x509_write_text([req](BIO *out) { return X509_REQ_print(out, req); }, eX509ReqError);
}

// This is the encoded number, which is one less than the version's usual name: 0 stands for
// version 1.
VALUE ossl_x509req_get_version(VALUE self) { return LONG2NUM(X509_REQ_get_version(GetX509ReqPtr(self))); }

VALUE ossl_x509req_set_version(VALUE self, VALUE version) {
    long ver = NUM2LONG(version);
    // Negative numbers are refused here, before the library sees them.
    if (ver < 0) ossl_raise(eX509ReqError, "version must be >= 0!");
    if (!X509_REQ_set_version(GetX509ReqPtr(self), ver)) ossl_raise(eX509ReqError, nullptr);
    return version;
}

// The library returns a pointer into the request, so the script gets a copy. A changed subject has
// to be assigned back with subject=.
VALUE ossl_x509req_get_subject(VALUE self) {
    X509_NAME *name = X509_REQ_get_subject_name(GetX509ReqPtr(self));
    if (!name) ossl_raise(eX509ReqError, nullptr);
    return ossl_x509name_new(name);
}

// The library stores its own duplicate, and the Name object keeps its record.
VALUE ossl_x509req_set_subject(VALUE self, VALUE subject) {
    if (!X509_REQ_set_subject_name(GetX509ReqPtr(self), GetX509NamePtr(subject))) ossl_raise(eX509ReqError, nullptr);
    return subject;
}

// Both pointers obtained here belong to the request and must not be freed. The text is the
// algorithm's long name if it is registered, such as "sha256WithRSAEncryption", and dotted numbers
// otherwise.
VALUE ossl_x509req_get_signature_algorithm(VALUE self) {
    const X509_ALGOR *alg;
    X509_REQ_get0_signature(GetX509ReqPtr(self), nullptr, &alg);
    const ASN1_OBJECT *obj;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    return x509_write_text([obj](BIO *out) { return i2a_ASN1_OBJECT(out, obj); }, eX509ReqError);
}

VALUE ossl_x509req_get_public_key(VALUE self) {
    return ossl_x509_pubkey_new(X509_REQ_get_X509_PUBKEY(GetX509ReqPtr(self)), eX509ReqError);
}

// Stores the public half only and does not sign, so sign has to follow if the request was signed
// before.
VALUE ossl_x509req_set_public_key(VALUE self, VALUE key) {
    X509_REQ *req = GetX509ReqPtr(self);
    if (!X509_REQ_set_pubkey(req, GetPKeyPtr(key))) ossl_raise(eX509ReqError, nullptr);
    return key;
}

VALUE ossl_x509req_sign(VALUE self, VALUE key, VALUE digest) {
    X509_REQ *req = GetX509ReqPtr(self);
    // Signing needs the private half, hence a different accessor from the one verify uses. Key and
    // digest are both unwrapped before the request is changed.
    EVP_PKEY *pkey = GetPrivPKeyPtr(key);
    const EVP_MD *md = GetDigestPtr(digest);
    if (!X509_REQ_sign(req, pkey, md)) ossl_raise(eX509ReqError, nullptr);
    return self;
}

// Checks the signature against the key passed in, which need not be the one inside the request.
VALUE ossl_x509req_verify(VALUE self, VALUE key) {
    X509_REQ *req = GetX509ReqPtr(self);
    int result = X509_REQ_verify(req, GetPKeyPtr(key));
    // Below zero the check itself could not be carried out, which raises; a plain mismatch is 0
    // and returns false.
    if (result < 0) ossl_raise(eX509ReqError, nullptr);
    // A signature that does not match leaves its reason queued.
    ERR_clear_error();
    return result > 0 ? Qtrue : Qfalse;
}

// Builds a new Array on each call, in the request's order. Adding to that Array does not alter the
// request; attributes= does.
VALUE ossl_x509req_get_attributes(VALUE self) {
    X509_REQ *req = GetX509ReqPtr(self);
    int count = X509_REQ_get_attr_count(req);
    if (count < 0) {
        OSSL_Debug("count < 0???");
        return kx_ary_new();
    }
    VALUE ary = kx_ary_new_capa(count);
    for (int i = 0; i < count; i++) kx_ary_push(ary, ossl_x509attr_new(X509_REQ_get_attr(req, i)));
    return ary;
}

// Shared by attributes= and add_attribute.
void add_attribute(X509_REQ *req, VALUE attr) {
    X509_ATTRIBUTE *copy = DupX509AttrPtr(attr);
    int added = X509_REQ_add1_attr(req, copy);
    // Freed before the result is tested, so the copy is released on failure too.
    X509_ATTRIBUTE_free(copy);  // the request keeps a copy of its own
    if (!added) ossl_raise(eX509ReqError, nullptr);
}

// Replaces the whole list. Every element's kind is checked before anything is deleted, so an Array
// with a wrong element leaves the old attributes in place. The loop deletes index 0 until none is
// left, because the rest move down each time.
VALUE ossl_x509req_set_attributes(VALUE self, VALUE attrs) {
    x509_check_elements(attrs, cX509Attr);
    X509_REQ *req = GetX509ReqPtr(self);
    while (X509_REQ_get_attr_count(req) > 0) X509_ATTRIBUTE_free(X509_REQ_delete_attr(req, 0));
    for (long i = 0; i < KARRAY_LEN(attrs); i++) add_attribute(req, kx_ary_entry(attrs, i));
    return attrs;
}

// Appends to the attributes already present.
VALUE ossl_x509req_add_attribute(VALUE self, VALUE attr) {
    add_attribute(GetX509ReqPtr(self), attr);
    return attr;
}

}  // namespace

// Duplicates the record, so the caller still owns and frees its own; null gives an empty request.
VALUE ossl_x509req_new(X509_REQ *req) {
    return ossl_wrap_record(cX509Req, req ? X509_REQ_dup(req) : X509_REQ_new(), ossl_x509req_free, eX509ReqError);
}

// The extension factory also uses this check, for the subject request it is given.
X509_REQ *GetX509ReqPtr(VALUE obj) {
    ossl_check_kind(obj, cX509Req);
    return static_cast<X509_REQ *>(ossl_unwrap(obj, "Req wasn't initialized!"));
}

// Raises instead of returning null, and the caller has to free the copy.
X509_REQ *DupX509ReqPtr(VALUE obj) {
    X509_REQ *copy = X509_REQ_dup(GetX509ReqPtr(obj));
    if (!copy) ossl_raise(eX509ReqError, nullptr);
    return copy;
}

void Init_ossl_x509req() {
    kx_global_variable(&cX509Req);
    kx_global_variable(&eX509ReqError);
    eX509ReqError = kx_define_class_under(mX509, "RequestError", eOSSLError);
    cX509Req = kx_define_class_under(mX509, "Request", kx_cObject);
    kx_define_alloc_func(cX509Req, ossl_x509req_alloc);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(ossl_x509req_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(ossl_x509req_copy), 1},
        {"to_pem", KX_METHOD_FUNC(ossl_x509req_to_pem), 0},
        {"to_der", KX_METHOD_FUNC(ossl_x509req_to_der), 0},
        {"to_text", KX_METHOD_FUNC(ossl_x509req_to_text), 0},
        {"version", KX_METHOD_FUNC(ossl_x509req_get_version), 0},
        {"version=", KX_METHOD_FUNC(ossl_x509req_set_version), 1},
        {"subject", KX_METHOD_FUNC(ossl_x509req_get_subject), 0},
        {"subject=", KX_METHOD_FUNC(ossl_x509req_set_subject), 1},
        {"signature_algorithm", KX_METHOD_FUNC(ossl_x509req_get_signature_algorithm), 0},
        {"public_key", KX_METHOD_FUNC(ossl_x509req_get_public_key), 0},
        {"public_key=", KX_METHOD_FUNC(ossl_x509req_set_public_key), 1},
        {"sign", KX_METHOD_FUNC(ossl_x509req_sign), 2},
        {"verify", KX_METHOD_FUNC(ossl_x509req_verify), 1},
        {"attributes", KX_METHOD_FUNC(ossl_x509req_get_attributes), 0},
        {"attributes=", KX_METHOD_FUNC(ossl_x509req_set_attributes), 1},
        {"add_attribute", KX_METHOD_FUNC(ossl_x509req_add_attribute), 1},
    };
    kx_define_methods(cX509Req, methods, std::size(methods));
    // The alias follows the method table, since to_pem must exist before it can be aliased.
    kx_define_alias(cX509Req, "to_s", "to_pem");
}
