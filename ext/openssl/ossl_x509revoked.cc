// OpenSSL::X509::Revoked: one entry of a CRL's revoked list.
#include <iterator>

#include "ossl_x509_record.h"

// Wraps the library's X509_REVOKED structure as a script object that owns its record. Allocation
// makes an empty record, while ossl_x509revoked_new and DupX509RevokedPtr copy one in and out, so
// script objects and library structures never share an entry. The accessors unwrap the record,
// convert between script values and ASN.1 types, and raise eX509RevError when the library refuses
// a change.
VALUE cX509Rev = Qnil, eX509RevError = Qnil;

namespace {

constexpr auto ossl_x509revoked_free = ossl_free_record<X509_REVOKED, X509_REVOKED_free>;
constexpr const char kUninitialised[] = "REV wasn't initialized!";

// Checks the kind because obj may be any script value; rev_of below skips this, as it only
// receives the self of this class's methods.
X509_REVOKED *GetX509RevokedPtr(VALUE obj) {
    ossl_check_kind(obj, cX509Rev);
    return static_cast<X509_REVOKED *>(ossl_unwrap(obj, kUninitialised));
}

}  // namespace

// A null rev gives an empty entry. Otherwise the entry is duplicated and the caller still owns
// rev.
VALUE ossl_x509revoked_new(X509_REVOKED *rev) {
    return ossl_wrap_record(cX509Rev, rev ? X509_REVOKED_dup(rev) : X509_REVOKED_new(), ossl_x509revoked_free,
                            eX509RevError);
}

// The caller owns the copy, and later changes to the script object don't reach it.
X509_REVOKED *DupX509RevokedPtr(VALUE obj) {
    X509_REVOKED *copy = X509_REVOKED_dup(GetX509RevokedPtr(obj));
    if (!copy) ossl_raise(eX509RevError, nullptr);
    return copy;
}

namespace {

const x509_ext_list<X509_REVOKED> kRevokedExtensions = {X509_REVOKED_get_ext_count, X509_REVOKED_get_ext,
                                                        X509_REVOKED_delete_ext, X509_REVOKED_add_ext};

X509_REVOKED *rev_of(VALUE self) { return static_cast<X509_REVOKED *>(ossl_unwrap(self, kUninitialised)); }

VALUE ossl_x509revoked_alloc(VALUE klass) {
    return ossl_wrap_record(klass, X509_REVOKED_new(), ossl_x509revoked_free, eX509RevError);
}

// The record already exists from allocation, so arguments of any number are accepted and ignored.
VALUE ossl_x509revoked_initialize(int, const VALUE *, VALUE self) { return self; }

VALUE ossl_x509revoked_get_serial(VALUE self) {
    return asn1integer_to_num(X509_REVOKED_get0_serialNumber(rev_of(self)));
}

// The entry keeps a copy: its serial number is part of the entry itself.
VALUE ossl_x509revoked_set_serial(VALUE self, VALUE num) {
    X509_REVOKED *rev = rev_of(self);
    library_owner<ASN1_INTEGER, ASN1_INTEGER_free> serial(num_to_asn1integer(num, nullptr));
    if (!X509_REVOKED_set_serialNumber(rev, serial.get())) ossl_raise(eX509RevError, nullptr);
    return num;
}

VALUE ossl_x509revoked_get_time(VALUE self) {
    return asn1time_to_time(X509_REVOKED_get0_revocationDate(rev_of(self)));
}

VALUE ossl_x509revoked_set_time(VALUE self, VALUE time) {
    X509_REVOKED *rev = rev_of(self);
    time_t when = time_to_time_t(time);
    // A null first argument makes a new ASN1_TIME, and the zero offset leaves it at exactly when.
    // The setter copies it, so stamp still has to release its own.
    library_owner<ASN1_TIME, ASN1_TIME_free> stamp(X509_time_adj(nullptr, 0, &when));
    if (!stamp || !X509_REVOKED_set_revocationDate(rev, stamp.get())) ossl_raise(eX509RevError, nullptr);
    return time;
}

VALUE ossl_x509revoked_get_extensions(VALUE self) { return x509_extensions(rev_of(self), kRevokedExtensions); }

VALUE ossl_x509revoked_set_extensions(VALUE self, VALUE ary) {
    // The entry is passed as a callable, so the helper looks the record up when it needs it, not
    // before the call.
    return x509_set_extensions(ary, [self] { return rev_of(self); }, kRevokedExtensions, eX509RevError);
}

VALUE ossl_x509revoked_add_extension(VALUE self, VALUE ext) {
    x509_add_extension(rev_of(self), ext, kRevokedExtensions, eX509RevError);
    return ext;
}

}  // namespace

void Init_ossl_x509revoked() {
    kx_global_variable(&cX509Rev);
    kx_global_variable(&eX509RevError);
    eX509RevError = kx_define_class_under(mX509, "RevokedError", eOSSLError);
    cX509Rev = kx_define_class_under(mX509, "Revoked", kx_cObject);
    kx_define_alloc_func(cX509Rev, ossl_x509revoked_alloc);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(ossl_x509revoked_initialize), -1},
        {"serial", KX_METHOD_FUNC(ossl_x509revoked_get_serial), 0},
        {"serial=", KX_METHOD_FUNC(ossl_x509revoked_set_serial), 1},
        {"time", KX_METHOD_FUNC(ossl_x509revoked_get_time), 0},
        {"time=", KX_METHOD_FUNC(ossl_x509revoked_set_time), 1},
        {"extensions", KX_METHOD_FUNC(ossl_x509revoked_get_extensions), 0},
        {"extensions=", KX_METHOD_FUNC(ossl_x509revoked_set_extensions), 1},
        {"add_extension", KX_METHOD_FUNC(ossl_x509revoked_add_extension), 1},
    };
    kx_define_methods(cX509Rev, methods, std::size(methods));
}
