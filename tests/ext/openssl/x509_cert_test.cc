// Certificates: what the openssl command writes read back field by field,
// in every source form; what the module writes read by the command and by
// python3's cryptography package; the errors of the class.
#include "openssl_test_support.h"

namespace {

std::string &dir = openssl_test::command_dir();
using openssl_test::file;
using openssl_test::sh;

std::string value(const std::string &code) { return kxt::script_outcome(code); }
std::string in_quotes(const std::string &s) { return "\"" + s + "\""; }

class OpenSSLCertificate : public testing::Test {
  protected:
    // The command's certificate and what it says of it: serial, validity
    // in seconds (through GNU date) and public key.
    static void SetUpTestSuite() {
        openssl_test::load();
        dir = kxt::temp_path("x509cert");
        facts = new std::vector<std::string>(oracle::run_script("/bin/sh", "set -e; mkdir -p '" + dir + "'; cd '" +
                                                                                dir + "'\n" + R"sh(
exec 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj "/C=DE/O=Kestrin Test/CN=Fixture CA" -days 3650 \
  -set_serial 0x1234567890ABCDEF01 -sha256 -addext "basicConstraints=critical,CA:TRUE" -out ca.pem
openssl x509 -in ca.pem -outform DER -out ca.der
openssl pkey -in ca.key -pubout -out ca.pub
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out other.key
printf 'not a certificate' > junk
printf '\060\003\002\001\005' > broken
openssl x509 -in ca.pem -noout -serial | cut -d= -f2
date -u -d "$(openssl x509 -in ca.pem -noout -startdate | cut -d= -f2)" +%s
date -u -d "$(openssl x509 -in ca.pem -noout -enddate | cut -d= -f2)" +%s
)sh",
                                                                            {}));
        ASSERT_EQ(facts->size(), 3u);
    }
    static void TearDownTestSuite() {
        oracle::run_script("/bin/sh", "rm -rf '" + dir + "'", {});
        delete facts;
    }
    static std::vector<std::string> *facts;
};
std::vector<std::string> *OpenSSLCertificate::facts;

// A PEM String, a DER String, an IO holding PEM and an object answering
// to_der all give the command's certificate, field by field.
TEST_F(OpenSSLCertificate, ReadsTheCommandsCertificateFromEverySource) {
    const std::string fields = "; [c.serial.to_s(16), c.not_before.to_i, c.not_after.to_i, c.version, "
                               "c.signature_algorithm, c.to_der == " +
                               file("ca.der") + ", c.to_pem == " + file("ca.pem") + ", c.to_s == c.to_pem]";
    const std::string expect = "[" + in_quotes((*facts)[0]) + ", " + (*facts)[1] + ", " + (*facts)[2] +
                               ", 2, \"sha256WithRSAEncryption\", true, true, true]";
    const std::string sources[] = {
        file("ca.pem"),
        file("ca.der"),
        "File.open(\"" + dir + "/ca.pem\")",
        "OpenSSL::X509::Certificate.new(" + file("ca.der") + ")",
    };
    for (const std::string &source : sources)
        EXPECT_EQ(value("c = OpenSSL::X509::Certificate.new(" + source + ")" + fields), expect) << source;
    EXPECT_EQ(value("c = OpenSSL::X509::Certificate.new(" + file("ca.pem") + "); d = c.dup; c.serial = 5; "
                    "[d.serial.to_i, d.to_der == " + file("ca.der") + "]"),
              "[335812727627494321921, true]");
}

// Keys against the certificate: its public key is the command's, its own
// key matches and signs it, another key neither matches nor verifies.
TEST_F(OpenSSLCertificate, KeysMatchOnlyTheirCertificate) {
    const std::string cert = "OpenSSL::X509::Certificate.new(" + file("ca.pem") + ")";
    const std::string own = "OpenSSL::PKey.read(" + file("ca.key") + ")";
    const std::string other = "OpenSSL::PKey.read(" + file("other.key") + ")";
    kxt::check_scripts({
        {(cert + ".public_key.to_pem == " + file("ca.pub")).c_str(), "true"},
        {(cert + ".verify(" + cert + ".public_key)").c_str(), "true"},
        {(cert + ".verify(" + other + ")").c_str(), "false"},
        {(cert + ".check_private_key(" + own + ")").c_str(), "true"},
        {(cert + ".check_private_key(" + other + ")").c_str(), "false"},
        {(cert + ".check_private_key(" + cert + ".public_key)").c_str(), "ArgumentError: Private key is needed."},
        {(cert + ".sign(" + cert + ".public_key, \"SHA256\")").c_str(), "ArgumentError: Private key is needed."},
        {(cert + ".sign(" + own + ", \"NO-SUCH-DIGEST\")").c_str(),
         "RuntimeError: Unsupported digest algorithm (NO-SUCH-DIGEST)."},
    });
}

// A certificate the module fills in from empty, read by cryptography: its
// version, serial, validity and key, and a signature that verifies.
TEST_F(OpenSSLCertificate, ModuleCertificateReadsInCryptography) {
    std::string modulus = value("k = OpenSSL::PKey::RSA.new(2048); c = OpenSSL::X509::Certificate.new; c.version = 2; "
                    "c.serial = 0xFEDCBA9876543210FF; c.not_before = Time.at(1700000000); "
                    "c.not_after = Time.at(4102444800); c.public_key = k.public_key; c.sign(k, \"SHA256\"); "
                    "File.binwrite(\"" + dir + "/made.der\", c.to_der); "
                    "File.binwrite(\"" + dir + "/made.pem\", c.to_pem); k.n.to_s(16)");
    EXPECT_EQ(value("OpenSSL::X509::Certificate.new(" + file("made.pem") + ").public_key.n.to_s(16)"), modulus);
    std::vector<std::string> seen = oracle::python(R"(
import datetime
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import padding
c = x509.load_der_x509_certificate(open(")" + dir + R"(/made.der", "rb").read())
utc = datetime.timezone.utc
print(c.version.name, format(c.serial_number, "X"))
print(int(c.not_valid_before.replace(tzinfo=utc).timestamp()), int(c.not_valid_after.replace(tzinfo=utc).timestamp()))
c.public_key().verify(c.signature, c.tbs_certificate_bytes, padding.PKCS1v15(), c.signature_hash_algorithm)
print(c.signature_hash_algorithm.name, "verified")
)",
                                                   {});
    EXPECT_EQ(seen, (std::vector<std::string>{"v3 FEDCBA9876543210FF", "1700000000 4102444800", "sha256 verified"}));
    EXPECT_EQ(sh("openssl x509 -in made.pem -noout -serial -dates"),
              (std::vector<std::string>{"serial=FEDCBA9876543210FF", "notBefore=Nov 14 22:13:20 2023 GMT",
                                        "notAfter=Jan  1 00:00:00 2100 GMT"}));
}

// The class's own messages, the library's failures as CertificateError,
// and a receiver a failed decode left without a certificate.
TEST_F(OpenSSLCertificate, Errors) {
    const std::string junk = file("junk");
    kxt::check_scripts({
        {"OpenSSL::X509::Certificate.new.version = -1", "OpenSSL::X509::CertificateError: version must be >= 0!"},
        {("begin; OpenSSL::X509::Certificate.new(" + junk + "); rescue => e; e.class; end").c_str(),
         "OpenSSL::X509::CertificateError"},
        // DER that is read whole but does not decode: the decoder releases the record.
        {("c = OpenSSL::X509::Certificate.new; (c.send(:initialize, " + file("broken") + ") rescue nil); c.serial")
             .c_str(),
         "RuntimeError: CERT wasn't initialized!"},
        {("c = OpenSSL::X509::Certificate.new; (c.send(:initialize, " + file("broken") + ") rescue nil); c.dup").c_str(),
         "RuntimeError: CERT wasn't initialized!"},
        {"OpenSSL::X509::Certificate.new.send(:initialize_copy, 1)",
         "TypeError: wrong argument (Fixnum)! (Expected kind of OpenSSL::X509::Certificate)"},
        {"OpenSSL::X509::Certificate.new.freeze.send(:initialize_copy, OpenSSL::X509::Certificate.new)",
         "RuntimeError: can't modify frozen OpenSSL::X509::Certificate"},
        {"OpenSSL::X509::Certificate.new.not_before", "nil"},
        {"begin; OpenSSL::X509::Certificate.new.to_der; rescue => e; e.class; end", "OpenSSL::X509::CertificateError"},
    });
}

}  // namespace
