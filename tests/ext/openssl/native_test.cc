// What the module offers its own later families, through its objects
// linked into this test: the parse of a configuration object's text, the
// built-in DH parameters and the key wrappers.
#include <openssl/conf.h>
#include <openssl/pem.h>

#include "openssl_test_support.h"
#include "ossl_pkey.h"

// Entry point of the module, declared by hand because its objects are linked into this test; the
// fixture calls it directly where a script would use require.
extern "C" void Init_openssl(void);

namespace {

class OpenSSLNative : public testing::Test {
  protected:
    // Runs once, before the first test of the suite. OPENSSL_CONF is set ahead of Init_openssl so
    // that the library finds the test configuration whenever it first reads the variable.
    static void SetUpTestSuite() {
        setenv("OPENSSL_CONF", OPENSSL_TEST_CONF, 1);
        Init_openssl();
        // TextConfig overrides initialize to store the text unparsed, so malformed text raises in
        // GetConfigPtr, which gets it through to_s, and not in the constructor. Being a subclass
        // of OpenSSL::Config, it also passes the type check that a plain String fails.
        kxt::eval("class TextConfig < OpenSSL::Config; def initialize(t); @t = t; end; def to_s; @t; end; end");
    }
};

VALUE config(const std::string &text) { return kxt::call(kxt::cls("TextConfig"), "new", {kxt::str(text)}); }

TEST_F(OpenSSLNative, ConfigParsesTheTextOfToS) {
    CONF *conf = GetConfigPtr(config("[ section ]\nname = value\n"));
    ASSERT_NE(conf, nullptr);
    EXPECT_STREQ(NCONF_get_string(conf, "section", "name"), "value");
    // GetConfigPtr hands its caller a CONF to free.
    NCONF_free(conf);
}

TEST_F(OpenSSLNative, ConfigErrors) {
    // The library's reason may follow.
    EXPECT_EQ(kxt::raised([] { GetConfigPtr(config("[ section ]\nname = value\nno equals sign\n")); })
                  .rfind("OpenSSL::ConfigError: error in line 3", 0),
              0u);
    EXPECT_EQ(kxt::raised([] { GetConfigPtr(config("[ unterminated\n")); }).rfind("OpenSSL::ConfigError: error in line 1", 0),
              0u);
    EXPECT_EQ(kxt::raised([] { GetConfigPtr(kxt::str("name = value")); }),
              "TypeError: wrong argument (String)! (Expected kind of OpenSSL::Config)");
}

// BN_bn2hex allocates its result, so the text is copied before OPENSSL_free releases it. It writes
// upper-case digits in whole bytes, which is why generator 2 reads "02".
std::string hex(const BIGNUM *bn) {
    char *text = BN_bn2hex(bn);
    std::string out(text);
    OPENSSL_free(text);
    return out;
}

// The two records as given, safe primes with generator 2 that the library's
// own check accepts.
TEST_F(OpenSSLNative, BuiltInDhParameters) {
    // Filled inside the test body, after SetUpTestSuite has run Init_openssl. The DH pointers are
    // borrowed and not freed here.
    const struct {
        DH *dh;
        const char *prime;
    } sets[] = {
        {OSSL_DEFAULT_DH_512, "F4CD71E58D183F989F4F60B0022EFE7C09DF15C41C7163BA04B8279444C893A8484CCA6D7AAE184A8191B6CE"
                              "4D8EF6E508048C528FE34A31444719A14AC88BCB"},
        {OSSL_DEFAULT_DH_1024, "9D25395CB4548AFF25E6D69F4CC3C18DA1FABA884C53A974DAFABA0B20BE40D7BAE71D702861604C4901"
                               "5FD90F60163DBAD3A95EFA986460260E0475D813D731B48EADEB9C574C8F65F3901631DC156F7D1D00AE"
                               "76F2D111D14F887B299FF6CE68EF57E785F240541C1240A23525CF12A3E1078EDB1DB414FF57E7198D51"
                               "7783"},
    };
    for (const auto &set : sets) {
        ASSERT_NE(set.dh, nullptr);
        const BIGNUM *p, *q, *g;
        // The get0 call lends pointers that still belong to the DH.
        DH_get0_pqg(set.dh, &p, &q, &g);
        EXPECT_EQ(hex(p), set.prime);
        EXPECT_EQ(hex(g), "02");
        // Starting at -1 shows that DH_check really wrote the 0. Its return value of 1 says only
        // that the check ran; problems with the parameters are reported as bits in codes.
        int codes = -1;
        EXPECT_EQ(DH_check(set.dh, &codes), 1);
        EXPECT_EQ(codes, 0);
    }
}

TEST_F(OpenSSLNative, KeyWrappers) {
    EXPECT_EQ(kxt::raised([] { ossl_pkey_new(nullptr); }),
              "OpenSSL::PKey::PKeyError: Cannot make new key from NULL.");
    // Unlike ossl_pkey_new, the typed constructors accept null and return an object without key
    // material, so n is nil.
    EXPECT_EQ(kxt::inspect(kx_funcall(ossl_rsa_new(nullptr), kx_intern("n"), 0)), "nil");
    EXPECT_EQ(kxt::to_s(kx_obj_class(ossl_dh_new(nullptr))), "OpenSSL::PKey::DH");
    EVP_PKEY *rsa = EVP_RSA_gen(1024);
    ASSERT_NE(rsa, nullptr);
    // A refused type leaves the reference with the caller, so rsa is still valid for the next
    // call.
    EXPECT_EQ(kxt::raised([&] { ossl_dsa_new(rsa); }), "TypeError: Not a DSA key!");
    VALUE key = ossl_rsa_new(rsa);  // takes over the reference
    EXPECT_EQ(GetPKeyPtr(key) != rsa, true);  // a legacy-backed copy of the decoder's key
    // DupPKeyPtr returns the same pointer with a reference of its own, which must be freed;
    // GetPKeyPtr only borrows.
    EVP_PKEY *dup = DupPKeyPtr(key);
    EXPECT_EQ(dup, GetPKeyPtr(key));
    EVP_PKEY_free(dup);
    // public_key yields an object without the private half, which both private accessors must
    // refuse.
    EXPECT_EQ(kxt::raised([&] { GetPrivPKeyPtr(kx_funcall(key, kx_intern("public_key"), 0)); }),
              "ArgumentError: Private key is needed.");
    EXPECT_EQ(kxt::raised([&] { DupPrivPKeyPtr(kx_funcall(key, kx_intern("public_key"), 0)); }),
              "ArgumentError: Private key is needed.");
    dup = DupPrivPKeyPtr(key);
    EXPECT_EQ(dup, GetPrivPKeyPtr(key));
    EVP_PKEY_free(dup);

    // A PEM private key file.
    std::string path = kxt::temp_path("native_key.pem");
    kx_funcall(kxt::cls("File"), kx_intern("binwrite"), 2, kxt::str(path), kx_funcall(key, kx_intern("to_pem"), 0));
    VALUE read = ossl_pkey_new_from_file(kxt::str(path));
    EXPECT_EQ(kxt::inspect(kx_funcall(kx_funcall(read, kx_intern("n"), 0), kx_intern("=="), 1,
                                      kx_funcall(key, kx_intern("n"), 0))),
              "true");
    // Removing the file is both the cleanup and the setup for the missing-file case below.
    std::remove(path.c_str());
    EXPECT_EQ(kxt::raised([&] { ossl_pkey_new_from_file(kxt::str(path)); }),
              "OpenSSL::PKey::PKeyError: No such file or directory");
    EXPECT_EQ(kxt::raised([] { GetPKeyPtr(kxt::str("x")); }),
              "TypeError: wrong argument (String)! (Expected kind of OpenSSL::PKey::PKey)");
    EVP_PKEY *ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(kxt::raised([&] { ossl_pkey_new(ed); }), "OpenSSL::PKey::PKeyError: unsupported key type");
}

// EC keys from the library's generic decoders are wrapped legacy-backed too.
TEST_F(OpenSSLNative, EcKeyWrapper) {
    EXPECT_EQ(kxt::inspect(kx_funcall(ossl_ec_new(nullptr), kx_intern("group"), 0)), "nil");
    EVP_PKEY *ec = EVP_EC_gen("P-256");
    ASSERT_NE(ec, nullptr);
    EVP_PKEY *rsa = EVP_RSA_gen(1024);
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(kxt::raised([&] { ossl_ec_new(rsa); }), "TypeError: Not a EC key!");
    // The failed ossl_ec_new did not take the reference, so it is released here.
    EVP_PKEY_free(rsa);
    VALUE key = ossl_pkey_new(ec);  // takes over the reference
    EXPECT_EQ(kxt::to_s(kx_obj_class(key)), "OpenSSL::PKey::EC");
    // Only the address of ec is compared, since the wrapper has already taken its reference.
    EXPECT_NE(GetPKeyPtr(key), ec);
    EXPECT_EQ(kxt::inspect(kx_funcall(key, kx_intern("check_key"), 0)), "true");
}

}  // namespace
