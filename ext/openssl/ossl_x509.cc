// The X.509 module and what its classes share: the wrapping of a library
// object, and Init_ossl_x509, which initialises every X.509 class and the
// module's verification, purpose and trust constants.
#include <iterator>

#include "ossl_pkey.h"
#include "ossl_x509.h"

// Supplies two helpers that turn library records into script objects and raise the caller's error
// class when the record is missing or cannot be converted. Init_ossl_x509 creates the module
// first, then runs the initialisers of its classes, and finally defines the constants. Numeric
// constants come from a compile-time table, while the default file locations are asked of the
// library when the module is initialised.
VALUE mX509 = Qnil;

// Ownership of record passes to the new object, which releases it through free. A null record is
// taken as the failure of the library call that should have made it, so callers can pass such a
// result in directly.
VALUE ossl_wrap_record(VALUE klass, void *record, KX_DATA_FUNC free, VALUE error) {
    if (!record) ossl_raise(error, nullptr);
    return kx_data_object_alloc(klass, record, nullptr, free);
}

// Converts by encoding the record to DER and parsing it back, so the resulting key shares no
// memory with the certificate or request that holds pubkey. A null pubkey becomes a length of -1
// and takes the same error path as a failed encoding.
VALUE ossl_x509_pubkey_new(const X509_PUBKEY *pubkey, VALUE error) {
    unsigned char *der = nullptr;
    int len = pubkey ? i2d_X509_PUBKEY(pubkey, &der) : -1;
    if (len <= 0) ossl_raise(error, nullptr);
    // d2i_PUBKEY advances the pointer it reads through, so it gets a copy and der still marks the
    // start of the buffer for OPENSSL_free.
    const unsigned char *p = der;
    EVP_PKEY *key = d2i_PUBKEY(nullptr, &p, len);
    // Freed before the result is tested, so the raise below does not leak the buffer.
    OPENSSL_free(der);
    if (!key) ossl_raise(error, nullptr);
    return ossl_pkey_new(key);
}

namespace {

// Pairs the name scripts see with the library's number.
struct x509_constant {
    const char *name;
    long value;
};

// One argument gives both fields: X509_CONSTANT(V_OK) becomes {"V_OK", X509_V_OK}, so a script
// name cannot drift from the library's. The X509_ prefix is dropped because the module already
// supplies it.
#define X509_CONSTANT(name) {#name, X509_##name}
// In the order they are defined; 1 and 33 to 49 have no constant.
constexpr x509_constant kConstants[] = {
    X509_CONSTANT(V_OK),
    X509_CONSTANT(V_ERR_UNABLE_TO_GET_ISSUER_CERT),
    X509_CONSTANT(V_ERR_UNABLE_TO_GET_CRL),
    X509_CONSTANT(V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE),
    X509_CONSTANT(V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE),
    X509_CONSTANT(V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY),
    X509_CONSTANT(V_ERR_CERT_SIGNATURE_FAILURE),
    X509_CONSTANT(V_ERR_CRL_SIGNATURE_FAILURE),
    X509_CONSTANT(V_ERR_CERT_NOT_YET_VALID),
    X509_CONSTANT(V_ERR_CERT_HAS_EXPIRED),
    X509_CONSTANT(V_ERR_CRL_NOT_YET_VALID),
    X509_CONSTANT(V_ERR_CRL_HAS_EXPIRED),
    X509_CONSTANT(V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD),
    X509_CONSTANT(V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD),
    X509_CONSTANT(V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD),
    X509_CONSTANT(V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD),
    X509_CONSTANT(V_ERR_OUT_OF_MEM),
    X509_CONSTANT(V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT),
    X509_CONSTANT(V_ERR_SELF_SIGNED_CERT_IN_CHAIN),
    X509_CONSTANT(V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY),
    X509_CONSTANT(V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE),
    X509_CONSTANT(V_ERR_CERT_CHAIN_TOO_LONG),
    X509_CONSTANT(V_ERR_CERT_REVOKED),
    X509_CONSTANT(V_ERR_INVALID_CA),
    X509_CONSTANT(V_ERR_PATH_LENGTH_EXCEEDED),
    X509_CONSTANT(V_ERR_INVALID_PURPOSE),
    X509_CONSTANT(V_ERR_CERT_UNTRUSTED),
    X509_CONSTANT(V_ERR_CERT_REJECTED),
    X509_CONSTANT(V_ERR_SUBJECT_ISSUER_MISMATCH),
    X509_CONSTANT(V_ERR_AKID_SKID_MISMATCH),
    X509_CONSTANT(V_ERR_AKID_ISSUER_SERIAL_MISMATCH),
    X509_CONSTANT(V_ERR_KEYUSAGE_NO_CERTSIGN),
    X509_CONSTANT(V_ERR_APPLICATION_VERIFICATION),
    X509_CONSTANT(V_FLAG_CRL_CHECK),
    X509_CONSTANT(V_FLAG_CRL_CHECK_ALL),
    X509_CONSTANT(PURPOSE_SSL_CLIENT),
    X509_CONSTANT(PURPOSE_SSL_SERVER),
    X509_CONSTANT(PURPOSE_NS_SSL_SERVER),
    X509_CONSTANT(PURPOSE_SMIME_SIGN),
    X509_CONSTANT(PURPOSE_SMIME_ENCRYPT),
    X509_CONSTANT(PURPOSE_CRL_SIGN),
    X509_CONSTANT(PURPOSE_ANY),
    X509_CONSTANT(PURPOSE_OCSP_HELPER),
    X509_CONSTANT(TRUST_COMPAT),
    X509_CONSTANT(TRUST_SSL_CLIENT),
    X509_CONSTANT(TRUST_SSL_SERVER),
    X509_CONSTANT(TRUST_EMAIL),
    X509_CONSTANT(TRUST_OBJECT_SIGN),
    X509_CONSTANT(TRUST_OCSP_SIGN),
    X509_CONSTANT(TRUST_OCSP_REQUEST),
};
#undef X509_CONSTANT

}  // namespace

void Init_ossl_x509() {
    kx_global_variable(&mX509);
    // Needs mOSSL to exist, and comes before the class initialisers so that the module is there
    // for them.
    mX509 = kx_define_module_under(mOSSL, "X509");
    Init_ossl_x509attr();
    Init_ossl_x509cert();
    Init_ossl_x509crl();
    Init_ossl_x509ext();
    Init_ossl_x509name();
    Init_ossl_x509req();
    Init_ossl_x509revoked();
    Init_ossl_x509store();
    // LONG2NUM makes an Integer of each value, so a new constant needs only a line in the table.
    for (const x509_constant &c : kConstants) kx_define_const(mX509, c.name, LONG2NUM(c.value));
    // Kept apart from kConstants because these values are strings returned by function calls,
    // which a constexpr table of numbers cannot hold.
    const struct {
        const char *name;
        const char *value;
    } locations[] = {
        {"DEFAULT_CERT_AREA", X509_get_default_cert_area()},
        {"DEFAULT_CERT_DIR", X509_get_default_cert_dir()},
        {"DEFAULT_CERT_FILE", X509_get_default_cert_file()},
        {"DEFAULT_CERT_DIR_ENV", X509_get_default_cert_dir_env()},
        {"DEFAULT_CERT_FILE_ENV", X509_get_default_cert_file_env()},
        {"DEFAULT_PRIVATE_DIR", X509_get_default_private_dir()},
    };
    // Each C string is turned into a script string before it is defined.
    for (const auto &l : locations) kx_define_const(mX509, l.name, kx_str_new_cstr(l.value));
}
