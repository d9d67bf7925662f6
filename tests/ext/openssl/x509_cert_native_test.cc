// The certificate, CRL and store helpers the TLS and PKCS families call,
// through the module's objects linked into this test: the stack
// converters, reading a certificate file, and the contexts the verify
// callback wraps.
#include <openssl/pem.h>

#include <cstdio>

#include "openssl_test_support.h"
#include "ossl_x509.h"

extern "C" void Init_openssl(void);

namespace {

// A self-signed certificate, made once by the openssl command.
class OpenSSLX509Native : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("OPENSSL_CONF", OPENSSL_TEST_CONF, 1);
        Init_openssl();
        path = new std::string(kxt::temp_path("x509native.pem"));
        oracle::run_script("/bin/sh",
                           "openssl req -x509 -newkey rsa:1024 -nodes -keyout /dev/null -subj /CN=native -days 30 "
                           "-set_serial 77 -out '" + *path + "' 2>/dev/null",
                           {});
        FILE *fp = std::fopen(path->c_str(), "r");
        ASSERT_NE(fp, nullptr);
        cert = PEM_read_X509(fp, nullptr, nullptr, nullptr);
        std::fclose(fp);
        ASSERT_NE(cert, nullptr);
    }
    static void TearDownTestSuite() {
        X509_free(cert);
        std::remove(path->c_str());
        delete path;
    }
    static X509 *cert;
    static std::string *path;
};
X509 *OpenSSLX509Native::cert;
std::string *OpenSSLX509Native::path;

// An empty CRL the module signed: an unsigned one has nothing to copy.
VALUE signed_crl() {
    return kxt::eval("c = OpenSSL::X509::CRL.new; c.last_update = Time.at(0); "
                     "c.sign(OpenSSL::PKey::RSA.new(1024), \"SHA256\"); c");
}

// The serials of an Array of certificates, as the script sees them.
std::string serials(VALUE ary) {
    return kxt::inspect(kxt::call(kxt::eval("lambda { |a| a.map { |c| c.serial.to_i } }"), "call", {ary}));
}

TEST_F(OpenSSLX509Native, StackConverters) {
    VALUE one = ossl_x509_new(cert);
    VALUE ary = kxt::eval("[]");
    kxt::call(ary, "push", {one, one});
    STACK_OF(X509) *sk = ossl_x509_ary2sk(ary);
    ASSERT_EQ(sk_X509_num(sk), 2);
    EXPECT_EQ(sk_X509_value(sk, 0), GetX509CertPtr(one));  // references, not copies
    EXPECT_EQ(serials(ossl_x509_sk2ary(sk)), "[77, 77]");
    // The Array holds copies: the stack's certificates stay the caller's.
    EXPECT_NE(GetX509CertPtr(kxt::call(ossl_x509_sk2ary(sk), "first")), sk_X509_value(sk, 0));
    sk_X509_pop_free(sk, X509_free);

    STACK_OF(X509) *empty = ossl_x509_ary2sk0(kxt::eval("[]"));
    EXPECT_EQ(sk_X509_num(empty), 0);
    EXPECT_EQ(kxt::inspect(ossl_x509_sk2ary(empty)), "[]");
    sk_X509_free(empty);
    EXPECT_EQ(ossl_x509_sk2ary(nullptr), Qnil);
    EXPECT_EQ(ossl_x509crl_sk2ary(nullptr), Qnil);
    EXPECT_EQ(ossl_x509name_sk2ary(nullptr), Qnil);

    STACK_OF(X509_NAME) *names = sk_X509_NAME_new_null();
    sk_X509_NAME_push(names, X509_get_subject_name(cert));
    EXPECT_EQ(kxt::inspect(kxt::call(kxt::call(ossl_x509name_sk2ary(names), "first"), "to_s")), "\"/CN=native\"");
    sk_X509_NAME_free(names);

    STACK_OF(X509_CRL) *crls = sk_X509_CRL_new_null();
    sk_X509_CRL_push(crls, DupX509CRLPtr(signed_crl()));
    EXPECT_EQ(kxt::inspect(kxt::call(kxt::call(ossl_x509crl_sk2ary(crls), "first"), "revoked")), "[]");
    sk_X509_CRL_pop_free(crls, X509_CRL_free);

    // A wrong element: what was built is released, and the protected form
    // reports the raise instead of passing it on.
    VALUE bad = kxt::eval("[]");
    kxt::call(bad, "push", {one, kxt::str("x")});
    EXPECT_EQ(kxt::raised([&] { ossl_x509_ary2sk(bad); }),
              "OpenSSL::OpenSSLError: object in array not of class ##type##");
    int state = 0;
    EXPECT_EQ(ossl_protect_x509_ary2sk(bad, &state), nullptr);
    EXPECT_NE(state, 0);
    kx_set_errinfo(Qnil);
    EXPECT_EQ(kxt::raised([] { ossl_x509_ary2sk(kxt::str("x")); }), "TypeError: wrong argument type String (expected Array)");
}

TEST_F(OpenSSLX509Native, CertificatesFromFilesAndReferences) {
    EXPECT_EQ(kxt::inspect(kxt::call(kxt::call(ossl_x509_new_from_file(kxt::str(*path)), "serial"), "to_i")), "77");
    EXPECT_EQ(kxt::raised([] { ossl_x509_new_from_file(kxt::str("/nonexistent/cert.pem")); }),
              "OpenSSL::X509::CertificateError: No such file or directory");
    EXPECT_EQ(kxt::raised([] { ossl_x509_new_from_file(kxt::str("/dev/null")); }).rfind(
                  "OpenSSL::X509::CertificateError", 0),
              0u);
    EXPECT_EQ(kxt::inspect(kxt::call(ossl_x509_new(nullptr), "not_before")), "nil");
    VALUE obj = ossl_x509_new(cert);
    X509 *ref = DupX509CertPtr(obj);
    EXPECT_EQ(ref, GetX509CertPtr(obj));
    X509_free(ref);
    EXPECT_EQ(kxt::raised([] { GetX509CertPtr(kxt::str("x")); }),
              "TypeError: wrong argument (String)! (Expected kind of OpenSSL::X509::Certificate)");
    VALUE crl = signed_crl();
    X509_CRL *crl_ref = DupX509CRLPtr(crl);
    EXPECT_EQ(crl_ref, GetX509CRLPtr(crl));
    X509_CRL_free(crl_ref);
    X509_REVOKED *rev = DupX509RevokedPtr(kxt::eval("r = OpenSSL::X509::Revoked.new; r.serial = 9; r.time = Time.at(0); r"));
    EXPECT_EQ(kxt::inspect(kxt::call(kxt::call(ossl_x509revoked_new(rev), "serial"), "to_i")), "9");
    X509_REVOKED_free(rev);
}

// Contexts the verify callback wraps, and the callback without a procedure.
TEST_F(OpenSSLX509Native, StoresAndBorrowedContexts) {
    EXPECT_EQ(kxt::raised([] { ossl_x509stctx_new(nullptr); }), "RuntimeError: STORE_CTX wasn't initialized!");
    EXPECT_EQ(kxt::raised([] { ossl_x509store_new(nullptr); }), "RuntimeError: STORE wasn't initialized!");
    VALUE store = ossl_x509store_new(X509_STORE_new());
    X509_STORE *ref = DupX509StorePtr(store);
    EXPECT_EQ(ref, GetX509StorePtr(store));
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    ASSERT_EQ(X509_STORE_CTX_init(ctx, ref, cert, nullptr), 1);
    VALUE wrapped = ossl_x509stctx_new(ctx);
    EXPECT_EQ(kxt::inspect(kxt::call(wrapped, "error")), "0");
    ossl_x509stctx_clear_ptr(wrapped);
    EXPECT_EQ(kxt::raised([&] { kxt::call(wrapped, "error"); }), "RuntimeError: STORE_CTX is out of scope!");
    EXPECT_EQ(kxt::raised([] { ossl_x509stctx_clear_ptr(kxt::str("x")); }),
              "TypeError: wrong argument (String)! (Expected kind of OpenSSL::X509::StoreContext)");
    // No procedure in the context or its store: the library's verdict stands.
    EXPECT_EQ(ossl_verify_cb(0, ctx), 0);
    EXPECT_EQ(ossl_verify_cb(1, ctx), 1);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(ref);
}

}  // namespace
