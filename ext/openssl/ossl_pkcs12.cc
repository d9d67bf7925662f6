// OpenSSL::PKCS12: key, certificate and CA bundles over one PKCS12.
// Bundles are written with the library's current algorithms (AES-256-CBC
// under PBKDF2, a SHA-256 MAC); bundles that need algorithms outside the
// default provider (RC2, single DES) fail to parse with PKCS12Error.
#include <openssl/pkcs12.h>

#include <iterator>

#include "ossl_pkcs.h"

namespace {

// Wraps one library PKCS12 record in each object and mirrors its key, certificate and CA list in
// three instance variables. Data enters by two ways: create encodes objects the caller already
// has, while initialize decodes DER and converts the parsed parts into new objects. Both end in
// set_contents, so the readers never go back to the record; to_der does, and encodes it as it
// stands. The conversion after a parse runs under kx_protect, so that the parsed parts can be
// released before an exception travels on.
VALUE cPKCS12 = Qnil, ePKCS12Error = Qnil;

constexpr const char kUninitialised[] = "PKCS12 wasn't initialized.";

constexpr auto ossl_pkcs12_free = ossl_free_record<PKCS12, PKCS12_free>;

VALUE ossl_pkcs12_alloc(VALUE klass) {
    // The object exists before the record does, so the record has an owner as soon as it is made
    // and an exception from the object allocation leaves nothing behind.
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, ossl_pkcs12_free);
    if (!(DATA_PTR(obj) = PKCS12_new())) ossl_raise(ePKCS12Error, nullptr);
    return obj;
}

PKCS12 *GetPKCS12(VALUE obj) { return static_cast<PKCS12 *>(ossl_unwrap(obj, kUninitialised)); }

void set_contents(VALUE self, VALUE key, VALUE cert, VALUE ca) {
    kx_iv_set(self, "@key", key);
    kx_iv_set(self, "@certificate", cert);
    kx_iv_set(self, "@ca_certs", ca);
}

// The identifier of an encryption algorithm name; nil leaves the
// library's default (0).
int pbe_nid(VALUE name) {
    if (NIL_P(name)) return 0;
    const char *text = kx_string_value_cstr(&name);
    int nid = OBJ_txt2nid(text);
    // NID_undef is itself 0, the value that means the default, so without this test a misspelt
    // name would silently select the default algorithm.
    if (nid == NID_undef) ossl_raise(kx_eArgError, "Unknown PBE algorithm %s", text);
    return nid;
}

// For the iteration counts 0 selects the library's default, and for the key type 0 leaves the key
// usage attribute out.
int optional_int(VALUE num) { return NIL_P(num) ? 0 : NUM2INT(num); }

VALUE ossl_pkcs12_s_create(int argc, const VALUE *argv, VALUE) {
    VALUE pass, name, pkey, cert, ca, key_nid, cert_nid, key_iter, mac_iter, keytype;
    kx_scan_args(argc, argv, "46", &pass, &name, &pkey, &cert, &ca, &key_nid, &cert_nid, &key_iter, &mac_iter,
                 &keytype);
    const char *passphrase = pkey_passphrase(&pass);
    const char *friendly = pkey_passphrase(&name);
    EVP_PKEY *key = GetPKeyPtr(pkey);
    X509 *x509 = GetX509CertPtr(cert);
    int nkey = pbe_nid(key_nid), ncert = pbe_nid(cert_nid);
    int kiter = optional_int(key_iter), miter = optional_int(mac_iter), ktype = optional_int(keytype);
    x509_stack_owner x509s = pkcs_cert_list(ca);
    PKCS12 *p12 = PKCS12_create(passphrase, friendly, key, x509, x509s.get(), nkey, ncert, kiter, miter, ktype);
    x509s.reset();
    if (!p12) ossl_raise(ePKCS12Error, nullptr);
    VALUE obj = kx_data_object_alloc(cPKCS12, p12, nullptr, ossl_pkcs12_free);
    // The attributes hold the very objects the caller passed in, not values read back from the new
    // bundle.
    set_contents(obj, pkey, cert, ca);
    KB_GC_GUARD(pass);
    KB_GC_GUARD(name);
    return obj;
}

// What PKCS12_parse hands out, released whatever the conversion does.
struct parsed_bundle {
    EVP_PKEY *key = nullptr;
    library_owner<X509, X509_free> cert;
    x509_stack_owner ca;
    VALUE rkey = Qnil, rcert = Qnil, rca = Qnil;
};

// Converts in order, each value only after the previous one was made; the
// key object takes the parsed key over.
VALUE convert_bundle(VALUE arg) {
    auto *b = reinterpret_cast<parsed_bundle *>(arg);
    EVP_PKEY *key = b->key;
    // Cleared before the handover, so the EVP_PKEY_free after the protected call sees null and
    // cannot free a key that the new object owns.
    b->key = nullptr;
    b->rkey = ossl_pkey_new(key);
    b->rcert = ossl_x509_new(b->cert.get());
    if (b->ca) b->rca = ossl_x509_sk2ary(b->ca.get());
    return Qnil;
}

VALUE ossl_pkcs12_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE arg, pass;
    if (kx_scan_args(argc, argv, "02", &arg, &pass) == 0) return self;
    const char *passphrase = pkey_passphrase(&pass);
    // Called for its check alone, before the input BIO is opened.
    GetPKCS12(self);
    bio_owner in(ossl_obj2bio(arg));
    PKCS12 *decoded = d2i_PKCS12_bio(in.get(), nullptr);
    in.reset();
    KB_GC_GUARD(arg);
    if (decoded) {
        PKCS12_free(GetPKCS12(self));
        // The decoded record is installed before it is parsed. Input that does not decode leaves
        // the old record in place, while a wrong passphrase raises with the new one already held.
        DATA_PTR(self) = decoded;
    }

    parsed_bundle b;
    X509 *cert = nullptr;
    STACK_OF(X509) *ca = nullptr;
    if (!decoded || !PKCS12_parse(decoded, passphrase, &b.key, &cert, &ca))
        ossl_raise(ePKCS12Error, "PKCS12_parse");
    b.cert.reset(cert);
    b.ca.reset(ca);
    KB_GC_GUARD(pass);
    int state = 0;
    kx_protect(convert_bundle, reinterpret_cast<VALUE>(&b), &state);
    EVP_PKEY_free(b.key);  // not taken over when the conversion failed first
    b.cert.reset();
    b.ca.reset();
    // Runs on failure too: if the certificate conversion raises, @key is set and the other two are
    // nil. Only then does the pending exception continue.
    set_contents(self, b.rkey, b.rcert, b.rca);
    if (state) kx_jump_tag(state);
    return self;
}

VALUE ossl_pkcs12_to_der(VALUE self) { return pkey_der(GetPKCS12(self), i2d_PKCS12, ePKCS12Error); }

const kx_method_def kPKCS12Methods[] = {
    {"initialize", KX_METHOD_FUNC(ossl_pkcs12_initialize), -1},
    {"to_der", KX_METHOD_FUNC(ossl_pkcs12_to_der), 0},
};

}  // namespace

void Init_ossl_pkcs12() {
    kx_global_variable(&cPKCS12);
    kx_global_variable(&ePKCS12Error);
    cPKCS12 = kx_define_class_under(mOSSL, "PKCS12", kx_cObject);
    ePKCS12Error = kx_define_class_under(cPKCS12, "PKCS12Error", eOSSLError);
    kx_define_singleton_method(cPKCS12, "create", KX_METHOD_FUNC(ossl_pkcs12_s_create), -1);
    kx_define_alloc_func(cPKCS12, ossl_pkcs12_alloc);
    // Readers only; the names must match the instance variables that set_contents writes.
    kx_define_attr(cPKCS12, "key", 1, 0);
    kx_define_attr(cPKCS12, "certificate", 1, 0);
    kx_define_attr(cPKCS12, "ca_certs", 1, 0);
    kx_define_methods(cPKCS12, kPKCS12Methods, std::size(kPKCS12Methods));
}
