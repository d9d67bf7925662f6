// OpenSSL::X509::CRL: a certificate revocation list over one X509_CRL.
#include <iterator>

#include "ossl_x509_record.h"

// Wraps one X509_CRL record per CRL object, with accessors for its header fields, its revoked
// entries and its extensions. Entries and extensions cross as copies in both directions, so
// changing a Revoked object already added has no effect on the list. Methods that add entries sort
// the list again afterwards. The setters leave the signature alone, so the usual order is to fill
// in the fields and entries, sign, and then write the list out with to_der or to_pem.
VALUE cX509CRL = Qnil, eX509CRLError = Qnil;

namespace {

constexpr auto ossl_x509crl_free = ossl_free_record<X509_CRL, X509_CRL_free>;
constexpr const char kUninitialised[] = "CRL wasn't initialized!";

}  // namespace

// Duplicates its argument, so the caller keeps and frees its own; a null argument gives a blank
// list.
VALUE ossl_x509crl_new(X509_CRL *crl) {
    return ossl_wrap_record(cX509CRL, crl ? X509_CRL_dup(crl) : X509_CRL_new(), ossl_x509crl_free, eX509CRLError);
}

X509_CRL *GetX509CRLPtr(VALUE obj) {
    ossl_check_kind(obj, cX509CRL);
    return static_cast<X509_CRL *>(ossl_unwrap(obj, kUninitialised));
}

// Adds a reference and makes no copy, so changes made through obj are visible to the holder as
// well.
X509_CRL *DupX509CRLPtr(VALUE obj) {
    X509_CRL *crl = GetX509CRLPtr(obj);
    X509_CRL_up_ref(crl);
    return crl;
}

namespace {

// The library calls that let the shared extension templates work on CRLs.
const x509_ext_list<X509_CRL> kCrlExtensions = {X509_CRL_get_ext_count, X509_CRL_get_ext, X509_CRL_delete_ext,
                                                X509_CRL_add_ext};

// For receivers, where the kind is known; CRLs that come as arguments go through GetX509CRLPtr.
X509_CRL *crl_of(VALUE self) { return static_cast<X509_CRL *>(ossl_unwrap(self, kUninitialised)); }

VALUE ossl_x509crl_alloc(VALUE klass) {
    return ossl_wrap_record(klass, X509_CRL_new(), ossl_x509crl_free, eX509CRLError);
}

VALUE ossl_x509crl_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE source;
    // With no argument the blank list from allocation stays, to be built up through the setters.
    if (kx_scan_args(argc, argv, "01", &source) == 0) return self;
    x509_read_record<X509_CRL>(self, source, PEM_read_bio_X509_CRL, d2i_X509_CRL_bio, eX509CRLError);
    return self;
}

VALUE ossl_x509crl_copy(VALUE self, VALUE other) {
    kx_check_frozen(self);
    if (self == other) return self;
    X509_CRL *old = crl_of(self);
    // Duplicated before the old list is freed, so that a failed copy leaves the receiver
    // unchanged.
    X509_CRL *copy = X509_CRL_dup(GetX509CRLPtr(other));
    if (!copy) ossl_raise(eX509CRLError, nullptr);
    X509_CRL_free(old);
    DATA_PTR(self) = copy;
    return self;
}

// The encoded number is one less than the usual name: a v2 CRL reads 1, and a v1 CRL reads 0.
VALUE ossl_x509crl_get_version(VALUE self) { return LONG2NUM(X509_CRL_get_version(crl_of(self))); }

VALUE ossl_x509crl_set_version(VALUE self, VALUE version) {
    long ver = kx_num2long_inline(version);
    if (ver < 0) ossl_raise(eX509CRLError, "version must be >= 0!");
    if (!X509_CRL_set_version(crl_of(self), ver)) ossl_raise(eX509CRLError, nullptr);
    return version;
}

VALUE ossl_x509crl_get_signature_algorithm(VALUE self) {
    X509_CRL *crl = crl_of(self);
    const X509_ALGOR *alg;
    // The CRL comes first here, while X509_get0_signature takes the certificate last. The
    // algorithm is borrowed from the CRL and must not be freed.
    X509_CRL_get0_signature(crl, nullptr, &alg);
    const ASN1_OBJECT *oid;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    return x509_write_text([oid](BIO *out) { return i2a_ASN1_OBJECT(out, oid); }, eX509CRLError);
}

// Returns a copy; editing it changes the CRL only once it is given to issuer=.
VALUE ossl_x509crl_get_issuer(VALUE self) { return ossl_x509name_new(X509_CRL_get_issuer(crl_of(self))); }

VALUE ossl_x509crl_set_issuer(VALUE self, VALUE name) {
    X509_CRL *crl = crl_of(self);
    if (!X509_CRL_set_issuer_name(crl, GetX509NamePtr(name))) ossl_raise(eX509CRLError, nullptr);
    return name;
}

VALUE ossl_x509crl_get_last_update(VALUE self) { return asn1time_to_time(X509_CRL_get0_lastUpdate(crl_of(self))); }
VALUE ossl_x509crl_get_next_update(VALUE self) { return asn1time_to_time(X509_CRL_get0_nextUpdate(crl_of(self))); }

// The CRL keeps a copy of the new time: a next-update time it lacked is
// made, an existing one replaced.
VALUE crl_set_time(VALUE self, VALUE time, int (*set)(X509_CRL *, const ASN1_TIME *)) {
    X509_CRL *crl = crl_of(self);
    time_t when = time_to_time_t(time);
    // A null first argument makes the library allocate a new time. It stays ours, since set stores
    // a copy, and the owner frees it on return.
    library_owner<ASN1_TIME, ASN1_TIME_free> stamp(X509_time_adj(nullptr, 0, &when));
    if (!stamp || !set(crl, stamp.get())) ossl_raise(eX509CRLError, nullptr);
    return time;
}

VALUE ossl_x509crl_set_last_update(VALUE self, VALUE time) {
    return crl_set_time(self, time, X509_CRL_set1_lastUpdate);
}
VALUE ossl_x509crl_set_next_update(VALUE self, VALUE time) {
    return crl_set_time(self, time, X509_CRL_set1_nextUpdate);
}

VALUE ossl_x509crl_get_revoked(VALUE self) {
    // The pointer is null when the CRL has no revoked field. The count is then -1, so a list
    // without entries gives an empty Array, not nil.
    STACK_OF(X509_REVOKED) *list = X509_CRL_get_REVOKED(crl_of(self));
    int count = sk_X509_REVOKED_num(list);
    if (count < 0) {
        OSSL_Debug("num < 0???");
        return kx_ary_new();
    }
    VALUE ary = kx_ary_new_capa(count);
    // Entries come in the order the CRL holds them, which is by serial number once revoked= or
    // add_revoked has run.
    for (int i = 0; i < count; i++) kx_ary_push(ary, ossl_x509revoked_new(sk_X509_REVOKED_value(list, i)));
    return ary;
}

// The CRL takes the copy of rev only when the call succeeds.
void crl_add_revoked(X509_CRL *crl, VALUE rev) {
    X509_REVOKED *copy = DupX509RevokedPtr(rev);
    if (!X509_CRL_add0_revoked(crl, copy)) {
        X509_REVOKED_free(copy);
        ossl_raise(eX509CRLError, nullptr);
    }
}

VALUE ossl_x509crl_set_revoked(VALUE self, VALUE ary) {
    // Comes before the old entries are dropped, so an element of the wrong kind leaves the list
    // untouched.
    x509_check_elements(ary, cX509Rev);
    X509_CRL *crl = crl_of(self);
    // Empties the stack in place, freeing entries from the end until the pop gives null. A CRL
    // without a revoked field has no stack to empty; the first entry added creates it.
    if (STACK_OF(X509_REVOKED) *list = X509_CRL_get_REVOKED(crl))
        while (X509_REVOKED *rev = sk_X509_REVOKED_pop(list)) X509_REVOKED_free(rev);
    for (long i = 0; i < KARRAY_LEN(ary); i++) crl_add_revoked(crl, kx_ary_entry(ary, i));
    // Puts the entries in ascending order of serial number: 9, 3, 7 become 3, 7, 9. The script's
    // Array keeps its own order.
    X509_CRL_sort(crl);
    return ary;
}

// Sorts after each addition, so for many entries revoked= does less work, with one sort at the
// end.
VALUE ossl_x509crl_add_revoked(VALUE self, VALUE rev) {
    X509_CRL *crl = crl_of(self);
    crl_add_revoked(crl, rev);
    X509_CRL_sort(crl);
    return rev;
}

// Covers the fields and entries as they are now; after a later change the CRL has to be signed
// again. The CRL's signature algorithm is set here too, from the key and digest.
VALUE ossl_x509crl_sign(VALUE self, VALUE key, VALUE digest) {
    X509_CRL *crl = crl_of(self);
    EVP_PKEY *pkey = GetPrivPKeyPtr(key);
    const EVP_MD *md = GetDigestPtr(digest);
    if (!X509_CRL_sign(crl, pkey, md)) ossl_raise(eX509CRLError, nullptr);
    return self;
}

// As for certificates, a mismatch's reason is not left for the next error.
VALUE ossl_x509crl_verify(VALUE self, VALUE key) {
    X509_CRL *crl = crl_of(self);
    // Tests the signature alone, not whether the update times are current. A negative result is an
    // error and raises, while a mismatch gives false.
    int result = X509_CRL_verify(crl, GetPKeyPtr(key));
    if (result < 0) ossl_raise(eX509CRLError, nullptr);
    ERR_clear_error();
    return result == 1 ? Qtrue : Qfalse;
}

VALUE ossl_x509crl_to_der(VALUE self) {
    X509_CRL *crl = crl_of(self);
    // Encodes through a memory stream, as to_pem and to_text do, so the three share one way of
    // reporting failure.
    return x509_write_text([crl](BIO *out) { return i2d_X509_CRL_bio(out, crl); }, eX509CRLError);
}

VALUE ossl_x509crl_to_pem(VALUE self) {
    X509_CRL *crl = crl_of(self);
    return x509_write_text([crl](BIO *out) { return PEM_write_bio_X509_CRL(out, crl); }, eX509CRLError);
}

VALUE ossl_x509crl_to_text(VALUE self) {
    X509_CRL *crl = crl_of(self);
    return x509_write_text([crl](BIO *out) { return X509_CRL_print(out, crl); }, eX509CRLError);
}

VALUE ossl_x509crl_get_extensions(VALUE self) { return x509_extensions(crl_of(self), kCrlExtensions); }

VALUE ossl_x509crl_set_extensions(VALUE self, VALUE ary) {
    // Deferring crl_of to the lambda means the record is taken after the elements have been
    // checked.
    return x509_set_extensions(ary, [self] { return crl_of(self); }, kCrlExtensions, eX509CRLError);
}

// Appends at the end of the list and does not look for an extension of the same kind already
// there.
VALUE ossl_x509crl_add_extension(VALUE self, VALUE ext) {
    x509_add_extension(crl_of(self), ext, kCrlExtensions, eX509CRLError);
    return ext;
}

}  // namespace

// Needs mX509 and eOSSLError to be set beforehand, as the parents of what it defines.
void Init_ossl_x509crl() {
    kx_global_variable(&cX509CRL);
    kx_global_variable(&eX509CRLError);
    eX509CRLError = kx_define_class_under(mX509, "CRLError", eOSSLError);
    cX509CRL = kx_define_class_under(mX509, "CRL", kx_cObject);
    kx_define_alloc_func(cX509CRL, ossl_x509crl_alloc);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(ossl_x509crl_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(ossl_x509crl_copy), 1},
        {"version", KX_METHOD_FUNC(ossl_x509crl_get_version), 0},
        {"version=", KX_METHOD_FUNC(ossl_x509crl_set_version), 1},
        {"signature_algorithm", KX_METHOD_FUNC(ossl_x509crl_get_signature_algorithm), 0},
        {"issuer", KX_METHOD_FUNC(ossl_x509crl_get_issuer), 0},
        {"issuer=", KX_METHOD_FUNC(ossl_x509crl_set_issuer), 1},
        {"last_update", KX_METHOD_FUNC(ossl_x509crl_get_last_update), 0},
        {"last_update=", KX_METHOD_FUNC(ossl_x509crl_set_last_update), 1},
        {"next_update", KX_METHOD_FUNC(ossl_x509crl_get_next_update), 0},
        {"next_update=", KX_METHOD_FUNC(ossl_x509crl_set_next_update), 1},
        {"revoked", KX_METHOD_FUNC(ossl_x509crl_get_revoked), 0},
        {"revoked=", KX_METHOD_FUNC(ossl_x509crl_set_revoked), 1},
        {"add_revoked", KX_METHOD_FUNC(ossl_x509crl_add_revoked), 1},
        {"sign", KX_METHOD_FUNC(ossl_x509crl_sign), 2},
        {"verify", KX_METHOD_FUNC(ossl_x509crl_verify), 1},
        {"to_der", KX_METHOD_FUNC(ossl_x509crl_to_der), 0},
        {"to_pem", KX_METHOD_FUNC(ossl_x509crl_to_pem), 0},
        {"to_text", KX_METHOD_FUNC(ossl_x509crl_to_text), 0},
        {"extensions", KX_METHOD_FUNC(ossl_x509crl_get_extensions), 0},
        {"extensions=", KX_METHOD_FUNC(ossl_x509crl_set_extensions), 1},
        {"add_extension", KX_METHOD_FUNC(ossl_x509crl_add_extension), 1},
    };
    kx_define_methods(cX509CRL, methods, std::size(methods));
    // Must follow the table above, which defines to_pem.
    kx_define_alias(cX509CRL, "to_s", "to_pem");
}
