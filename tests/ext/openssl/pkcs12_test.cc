// PKCS#12 bundles: what the module writes opened by the openssl command
// and by python3's cryptography, what the command exports parsed by the
// module, wrong pass phrases and bundles of the legacy algorithms refused.
#include "pkcs_test_support.h"

namespace {

using openssl_test::file;
using openssl_test::sh;
using pkcs_test::path;

// Moves PKCS#12 bundles between script code and two outside readers, the openssl command and
// python3. The suite setup exports three bundles and a key modulus into the command directory, and
// the tests read these or add bundles of their own there. Contents are compared by DER encoding,
// by modulus or by printed algorithm lines, so a match does not depend on how a bundle was packed.
class OpenSSLPKCS12 : public testing::Test {
  protected:
    // The fixture comes first: the exports below read leaf1 and the CA from the command directory.
    static void SetUpTestSuite() {
        pkcs_test::make_fixture("pkcs12", false);
        // cmd.p12 carries the CA certificate and a friendly name, noca.p12 has neither, and
        // legacy.p12 uses the old algorithms. leaf1.mod is the reference against which a key taken
        // out of a bundle is compared.
        sh(R"(
exec 2>/dev/null
openssl pkcs12 -export -in leaf1.pem -inkey leaf1.key -certfile ca.pem -passout pass:secret -name friendly -out cmd.p12
openssl pkcs12 -export -in leaf1.pem -inkey leaf1.key -passout pass:secret -out noca.p12
openssl pkcs12 -export -legacy -in leaf1.pem -inkey leaf1.key -passout pass:secret -out legacy.p12
openssl rsa -in leaf1.key -noout -modulus > leaf1.mod
)");
    }
    // Runs once after the last test, since the tests share the exported bundles.
    static void TearDownTestSuite() { pkcs_test::remove_fixture(); }
};

// The command and cryptography open a bundle of the module's and find the
// same key, certificate and CA certificate in it; the bundle uses the
// library's current algorithms.
TEST_F(OpenSSLPKCS12, ModuleBundlesOpenWithTheCommandAndCryptography) {
    // No algorithm or iteration count is passed, so the lines checked below show the defaults.
    ASSERT_EQ(kxt::script_outcome("p12 = OpenSSL::PKCS12.create(\"x\", \"friendly\", $leaf_key, $leaf, [$ca]); "
                                  "File.binwrite(" +
                                  path("m.p12") + ", p12.to_der); nil"),
              "nil");
    // The -info lines go to standard error, hence 2>&1 before the grep. cmp -s prints nothing, so
    // "same key" appears only when the two moduli are identical.
    std::vector<std::string> out = sh(R"(
openssl pkcs12 -info -in m.p12 -passin pass:x -nodes 2>&1 | grep -E '^(MAC:|Shrouded|PKCS7 Encrypted)|friendlyName|^subject'
openssl pkcs12 -in m.p12 -passin pass:x -nodes -nocerts | openssl rsa -noout -modulus | cmp -s - leaf1.mod && echo same key
)");
    // The first friendlyName belongs to the leaf certificate and the last to the key; the CA
    // certificate has none, so its subject directly follows the leaf's.
    EXPECT_EQ(out, (std::vector<std::string>{
                       "MAC: sha256, Iteration 2048",
                       "PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC, Iteration 2048, PRF hmacWithSHA256",
                       "Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration 2048, PRF hmacWithSHA256",
                       "    friendlyName: friendly",
                       "subject=O = Kestrin, CN = leaf1",
                       "subject=CN = Test CA",
                       "    friendlyName: friendly",
                       "same key",
                   }));
    // This script does not go through sh and so does not start in the command directory, which is
    // why the directory is spliced into its paths. The pass phrase has to be bytes here.
    std::vector<std::string> py = oracle::run_script(oracle::kPython3, R"(
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography import x509
dir = ')" + openssl_test::command_dir() + R"('
key, cert, extra = pkcs12.load_key_and_certificates(open(dir + '/m.p12', 'rb').read(), b'x')
leaf = x509.load_pem_x509_certificate(open(dir + '/leaf1.pem', 'rb').read())
print(cert == leaf, key.public_key().public_numbers() == leaf.public_key().public_numbers())
print([c.subject.rfc4514_string() for c in extra])
)",
                                                     {});
    // The first line compares the certificate, then the key through its public numbers. The second
    // shows that only the CA is among the extra certificates, without the leaf repeated.
    EXPECT_EQ(py, (std::vector<std::string>{"True True", "['CN=Test CA']"}));
}

// A bundle the command exported, read with the right pass phrase, a wrong
// one, and one that needs the legacy algorithms.
TEST_F(OpenSSLPKCS12, CommandBundlesParse) {
    // Parsing makes new objects, so contents are compared through to_der. A bundle without CA
    // certificates gives nil, not an empty list. An open File serves as the source as well as a
    // string; serial 4660 is hexadecimal 1234.
    kxt::check_scripts({
        {("p = OpenSSL::PKCS12.new(" + file("cmd.p12") + ", \"secret\"); [p.key.to_der == $leaf_key.to_der, "
          "p.certificate.to_der == $leaf.to_der, p.ca_certs.map(&:to_der) == [$ca.to_der]]").c_str(),
         "[true, true, true]"},
        {("OpenSSL::PKCS12.new(" + file("noca.p12") + ", \"secret\").ca_certs").c_str(), "nil"},
        {("File.open(" + path("cmd.p12") + ") { |f| OpenSSL::PKCS12.new(f, \"secret\").certificate.serial.to_i }")
             .c_str(),
         "4660"},
        {("OpenSSL::PKCS12.new(" + file("cmd.p12") + ", \"wrong\")").c_str(),
         "OpenSSL::PKCS12::PKCS12Error: PKCS12_parse: mac verify failure"},
        {"OpenSSL::PKCS12.new(\"not a bundle\", \"secret\")", "OpenSSL::PKCS12::PKCS12Error: PKCS12_parse: not enough data"},
    });
    // The legacy provider is not loaded: RC2-40 bags cannot be decrypted.
    std::string legacy = kxt::script_outcome("OpenSSL::PKCS12.new(" + file("legacy.p12") + ", \"secret\")");
    // rfind with position 0 can match only at the start, so this is a prefix test; the reason that
    // follows is left open.
    EXPECT_EQ(legacy.rfind("OpenSSL::PKCS12::PKCS12Error: PKCS12_parse", 0), 0u) << legacy;
}

// create's arguments as the readers give them back, algorithm names, and
// the round trip through to_der.
TEST_F(OpenSSLPKCS12, CreateArgumentsAndRoundTrip) {
    // create hands back the very objects it was given, hence equal?, while a bundle read from DER
    // can only match by encoding. The sixth and seventh arguments are both algorithm names, and
    // each is refused with the same message when unknown.
    kxt::check_scripts({
        {"ca = [$ca]; OpenSSL::PKCS12.create(\"x\", \"n\", $leaf_key, $leaf, ca).ca_certs.equal?(ca)", "true"},
        {"OpenSSL::PKCS12.create(\"x\", \"n\", $leaf_key, $leaf).ca_certs", "nil"},
        {"p = OpenSSL::PKCS12.create(\"x\", nil, $leaf_key, $leaf); [p.key.equal?($leaf_key), p.certificate.equal?($leaf)]",
         "[true, true]"},
        {"OpenSSL::PKCS12.create(\"x\", \"n\", $leaf_key, $leaf, nil, \"nonsense\")",
         "ArgumentError: Unknown PBE algorithm nonsense: unknown object name"},
        {"OpenSSL::PKCS12.create(\"x\", \"n\", $leaf_key, $leaf, nil, nil, \"nonsense\")",
         "ArgumentError: Unknown PBE algorithm nonsense: unknown object name"},
        {"OpenSSL::PKCS12.create(\"x\", \"n\", $leaf_key, \"cert\")",
         "TypeError: wrong argument (String)! (Expected kind of OpenSSL::X509::Certificate)"},
        {"p = OpenSSL::PKCS12.new(OpenSSL::PKCS12.create(\"pw\", \"n\", $leaf_key, $leaf, [$ca], \"AES-128-CBC\", nil, "
         "500, 500).to_der, \"pw\"); [p.key.to_der == $leaf_key.to_der, p.certificate.to_der == $leaf.to_der, "
         "p.ca_certs.size]",
         "[true, true, 1]"},
        {"p = OpenSSL::PKCS12.new; [p.key, p.certificate, p.ca_certs]", "[nil, nil, nil]"},
    });
    // AES-128-CBC is given for the key and nil for the certificates; the two 500s are the
    // iteration counts.
    ASSERT_EQ(kxt::script_outcome("File.binwrite(" + path("aes128.p12") +
                                  ", OpenSSL::PKCS12.create(\"pw\", \"n\", $leaf_key, $leaf, nil, \"AES-128-CBC\", "
                                  "nil, 500, 500).to_der); nil"),
              "nil");
    // Both counts show up, one in the MAC line and one in the key bag line. The pattern leaves out
    // the certificate bag, so its algorithm is not checked here.
    EXPECT_EQ(sh("openssl pkcs12 -info -in aes128.p12 -passin pass:pw -nodes -noout 2>&1 | grep -E '^(MAC:|Shrouded)'"),
              (std::vector<std::string>{"MAC: sha256, Iteration 500",
                                        "Shrouded Keybag: PBES2, PBKDF2, AES-128-CBC, Iteration 500, PRF hmacWithSHA256"}));
}

}  // namespace
