// Certificates: what the openssl command writes read back field by field,
// in every source form; what the module writes read by the command and by
// python3's cryptography package; the errors of the class.
#include "openssl_test_support.h"

namespace {

// A reference, not a copy: what SetUpTestSuite assigns goes into the string the support code hands
// out, so the bare names later given to file and sh are names in the suite's own directory.
std::string &dir = openssl_test::command_dir();
using openssl_test::file;
using openssl_test::sh;

// Gives the outcome of a script as text. For a script that succeeds this is the last value as
// inspect shows it, so a String comes back with its quotes, as in "CA:TRUE" below.
std::string value(const std::string &code) { return kxt::script_outcome(code); }
// Escapes nothing, which is enough for the hex serial it is used on.
std::string in_quotes(const std::string &s) { return "\"" + s + "\""; }

// The tests share one set of files, made once because creating the keys is slow. They only read
// those files, and what they write has names of its own (made.*, mca.pem, mleaf.*), so no test
// depends on another having run.
class OpenSSLCertificate : public testing::Test {
  protected:
    // The command's certificate and what it says of it: serial, validity
    // in seconds (through GNU date) and public key.
    static void SetUpTestSuite() {
        openssl_test::load();
        // Must be set before the script below is put together, since the directory is pasted into
        // its text.
        dir = kxt::temp_path("x509cert");
        // set -e stops the script at the first plain command that fails, and stderr is discarded,
        // so only the last three commands contribute output, one line each: serial, start, end.
        // The keys are written without a passphrase (-nodes) so that both the module and the
        // command can read them unattended. A command added here that prints to stdout would shift
        // the lines the tests index.
        facts = new std::vector<std::string>(oracle::run_script("/bin/sh", "set -e; mkdir -p '" + dir + "'; cd '" +
                                                                                dir + "'\n" + R"sh(
exec 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj "/C=DE/O=Kestrin Test/CN=Fixture CA" -days 3650 \
  -set_serial 0x1234567890ABCDEF01 -sha256 -addext "basicConstraints=critical,CA:TRUE" -out ca.pem
openssl x509 -in ca.pem -outform DER -out ca.der
openssl pkey -in ca.key -pubout -out ca.pub
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out other.key
openssl pkey -in other.key -pubout -out other.pub
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -subj /CN=EC -days 30 -out ec.pem
openssl x509 -in ec.pem -noout -pubkey > ec.pub
printf 'not a certificate' > junk
printf '\060\003\002\001\005' > broken
openssl x509 -in ca.pem -noout -serial | cut -d= -f2
date -u -d "$(openssl x509 -in ca.pem -noout -startdate | cut -d= -f2)" +%s
date -u -d "$(openssl x509 -in ca.pem -noout -enddate | cut -d= -f2)" +%s
)sh",
                                                                            {}));
        // The tests index facts without looking at its size. A script that stopped early printed
        // fewer than three lines and is caught here.
        ASSERT_EQ(facts->size(), 3u);
    }
    // Removes the files and frees the facts. The string behind dir is only referred to, so it
    // stays with the support code.
    static void TearDownTestSuite() {
        oracle::run_script("/bin/sh", "rm -rf '" + dir + "'", {});
        delete facts;
    }
    // The lines the set-up script printed: [0] the serial in hex, [1] and [2] the start and end of
    // validity in seconds since the epoch.
    static std::vector<std::string> *facts;
};
std::vector<std::string> *OpenSSLCertificate::facts;

// A PEM String, a DER String, an IO holding PEM and an object answering
// to_der all give the command's certificate, field by field.
TEST_F(OpenSSLCertificate, ReadsTheCommandsCertificateFromEverySource) {
    // A tail for a script that has just assigned c, hence the leading semicolon. Both encodings
    // are compared byte for byte with the command's files, so a certificate that was re-encoded
    // differently on reading would show up here even if its fields were right.
    const std::string fields = "; [c.serial.to_s(16), c.not_before.to_i, c.not_after.to_i, c.version, "
                               "c.signature_algorithm, c.to_der == " +
                               file("ca.der") + ", c.to_pem == " + file("ca.pem") + ", c.to_s == c.to_pem]";
    // The serial is quoted because to_s(16) gives a String, while the times are Integers and stand
    // bare. The 2 is the encoded version number, which counts from zero, so it means an X.509 v3
    // certificate.
    const std::string expect = "[" + in_quotes((*facts)[0]) + ", " + (*facts)[1] + ", " + (*facts)[2] +
                               ", 2, \"sha256WithRSAEncryption\", true, true, true]";
    // Each entry is a script expression for the constructor's argument. The last one passes a
    // Certificate object, which is neither a String nor an IO and so has to be read through its
    // to_der.
    const std::string sources[] = {
        file("ca.pem"),
        file("ca.der"),
        "File.open(\"" + dir + "/ca.pem\")",
        "OpenSSL::X509::Certificate.new(" + file("ca.der") + ")",
    };
    for (const std::string &source : sources)
        EXPECT_EQ(value("c = OpenSSL::X509::Certificate.new(" + source + ")" + fields), expect) << source;
    // Changing the original after dup must not reach the copy. d keeps 0x1234567890ABCDEF01, which
    // is 335812727627494321921 in decimal, and still encodes to the command's bytes, although c
    // now has serial 5.
    EXPECT_EQ(value("c = OpenSSL::X509::Certificate.new(" + file("ca.pem") + "); d = c.dup; c.serial = 5; "
                    "[d.serial.to_i, d.to_der == " + file("ca.der") + "]"),
              "[335812727627494321921, true]");
}

// Keys against the certificate: its public key is the command's, its own
// key matches and signs it, another key neither matches nor verifies.
TEST_F(OpenSSLCertificate, KeysMatchOnlyTheirCertificate) {
    // An expression rather than a variable in the script: each use reads the PEM again, so a
    // certificate and the key it is checked with below come from separate objects.
    const std::string cert = "OpenSSL::X509::Certificate.new(" + file("ca.pem") + ")";
    const std::string own = "OpenSSL::PKey.read(" + file("ca.key") + ")";
    const std::string other = "OpenSSL::PKey.read(" + file("other.key") + ")";
    // A key that does not fit gives false, while a key without its private part is refused with an
    // error by both sign and check_private_key. The certificate is self-signed, which is why its
    // own public key verifies it. The c_str() pointers lead into temporaries that live until the
    // end of this full expression; a table of them kept in a variable would dangle.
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

// The key of a certificate read is the one the library decoded on reading,
// copied; one public_key= set is decoded again from its encoding.  Either
// way it is the command's public key with no private part, and a copy or a
// certificate read anew over a set key reads its own.
TEST_F(OpenSSLCertificate, PublicKeyIsThePublicPartWhereverItCameFrom) {
    // Unlike the expression in the previous test this is a whole statement that leaves the
    // certificate in c, so that the following steps can alter it and then look at it.
    const std::string cert = "c = OpenSSL::X509::Certificate.new(" + file("ca.pem") + "); ";
    const std::string own = "OpenSSL::PKey.read(" + file("ca.key") + ")";
    const std::string other = "OpenSSL::PKey.read(" + file("other.key") + ")";
    // A tail that inspects the key of c. The outcome [false, true] means that the key has no
    // private part and that its PEM equals the file the command exported.
    const std::string is_ca = "k = c.public_key; [k.private?, k.to_pem == " + file("ca.pub") + "]";
    const std::string is_other = "k = c.public_key; [k.private?, k.to_pem == " + file("other.pub") + "]";
    // Several cases hand public_key= a full key pair and still expect no private part back. In the
    // dup case the certified key is other.key while ca.key signs, so returning the signer's key
    // would fail. The send(:initialize) case reads ca.der into an object whose key had been set to
    // the other one, and must not answer with that earlier key. The equal? case shows that each
    // call builds a new key object.
    kxt::check_scripts({
        {(cert + is_ca).c_str(), "[false, true]"},
        {("c = OpenSSL::X509::Certificate.new(" + file("ca.der") + "); " + is_ca).c_str(), "[false, true]"},
        {("c = OpenSSL::X509::Certificate.new; c.public_key = " + own + "; " + is_ca).c_str(), "[false, true]"},
        {(cert + "c.public_key = " + other + "; " + is_other).c_str(), "[false, true]"},
        {(cert + "c.public_key = " + other + "; c.sign(" + own + ", \"SHA256\"); c = c.dup; " + is_other).c_str(),
         "[false, true]"},
        {(cert + "c.public_key = " + other + "; c.send(:initialize, " + file("ca.der") + "); " + is_ca).c_str(),
         "[false, true]"},
        {("c = OpenSSL::X509::Certificate.new(" + file("ec.pem") + "); k = c.public_key; " +
          "[k.private_key?, k.to_pem == " + file("ec.pub") + ", c.verify(k)]").c_str(),
         "[false, true, true]"},
        {(cert + "[c.public_key.equal?(c.public_key), c.verify(c.public_key)]").c_str(), "[false, true]"},
        {"OpenSSL::X509::Certificate.new.public_key", "OpenSSL::X509::CertificateError: illegal zero content"},
    });
}

// A certificate the module fills in from empty, read by cryptography: its
// version, serial, validity and key, and a signature that verifies.
TEST_F(OpenSSLCertificate, ModuleCertificateReadsInCryptography) {
    // The serial has its top bit set, so DER needs a zero byte in front of it; without that byte
    // it would read back as a negative number. The two dates lie on either side of 2050, where
    // X.509 changes from UTCTime to GeneralizedTime: 1700000000 is in November 2023 and 4102444800
    // is the first second of 2100. Signing comes after all the fields are set because the
    // signature covers them. The script also writes the files that the checks below read, so it
    // has to run first.
    std::string modulus = value("k = OpenSSL::PKey::RSA.new(2048); c = OpenSSL::X509::Certificate.new; c.version = 2; "
                    "c.serial = 0xFEDCBA9876543210FF; c.not_before = Time.at(1700000000); "
                    "c.not_after = Time.at(4102444800); c.public_key = k.public_key; c.sign(k, \"SHA256\"); "
                    "File.binwrite(\"" + dir + "/made.der\", c.to_der); "
                    "File.binwrite(\"" + dir + "/made.pem\", c.to_pem); k.n.to_s(16)");
    // Both sides are inspected Strings with their quotes, so they compare directly. The modulus is
    // the only link to the key, which was generated inside the first script and is not saved.
    EXPECT_EQ(value("OpenSSL::X509::Certificate.new(" + file("made.pem") + ").public_key.n.to_s(16)"), modulus);
    // The dates come back without a time zone, so UTC is attached before timestamp(), which would
    // otherwise take them as local time. verify returns nothing and raises on a bad signature, so
    // the last line is printed only when the signature holds.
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
    // The command pads the day of the month to two places, hence the two spaces in "Jan  1".
    EXPECT_EQ(sh("openssl x509 -in made.pem -noout -serial -dates"),
              (std::vector<std::string>{"serial=FEDCBA9876543210FF", "notBefore=Nov 14 22:13:20 2023 GMT",
                                        "notAfter=Jan  1 00:00:00 2100 GMT"}));
}

// The class's own messages, the library's failures as CertificateError,
// and a receiver a failed decode left without a certificate.
TEST_F(OpenSSLCertificate, Errors) {
    const std::string junk = file("junk");
    // initialize and initialize_copy are private, so they are reached through send. Where the
    // receiver's later state is the point, "rescue nil" swallows the first error and the next call
    // meets the object left behind. Where the message would be the library's own wording, only the
    // class of the error is compared. An empty certificate can still be asked for its dates and
    // answers nil, but it cannot be encoded.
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

// A CA and a leaf made entirely by the module, each with a key of its own:
// the command accepts the leaf against the CA, and cryptography reads every
// field and extension back and checks both signatures.
TEST_F(OpenSSLCertificate, ModuleCaAndLeafVerifyAndParse) {
    // The order inside make matters. The subject and public key are set before the extensions,
    // because the factory computes the "hash" subjectKeyIdentifier from the key of its subject
    // certificate. For the CA the factory's issuer is the certificate itself, so
    // subjectKeyIdentifier has to be added before authorityKeyIdentifier, which copies it. The
    // signature comes last since it covers everything before it. Without an issuer_key the
    // certificate is signed with its own key. Each @ marks where the directory goes.
    const std::string made = R"(
def make(key, subject, issuer, serial, exts, issuer_cert = nil, issuer_key = key)
  c = OpenSSL::X509::Certificate.new
  c.version = 2
  c.serial = serial
  c.subject = OpenSSL::X509::Name.new(subject)
  c.issuer = issuer_cert ? issuer_cert.subject : c.subject
  c.not_before = Time.at(1700000000)
  c.not_after = Time.at(4102444800)
  c.public_key = key
  f = OpenSSL::X509::ExtensionFactory.new
  f.subject_certificate = c
  f.issuer_certificate = issuer_cert || c
  exts.each { |e| c.add_extension(f.create_ext(*e)) }
  c.sign(issuer_key, OpenSSL::Digest.new("SHA256"))
  c
end
ca_key = OpenSSL::PKey::RSA.new(2048)
leaf_key = OpenSSL::PKey::RSA.new(2048)
ca = make(ca_key, [["C", "DE"], ["O", "Kestrin Test"], ["CN", "Module CA"]], nil, 1,
          [["basicConstraints", "CA:TRUE", true], ["keyUsage", "keyCertSign,cRLSign", true],
           ["subjectKeyIdentifier", "hash"], ["authorityKeyIdentifier", "keyid:always"]])
leaf = make(leaf_key, [["C", "DE"], ["CN", "leaf.module.test"]], nil, 0x0102030405060708090A,
            [["basicConstraints", "CA:FALSE", true], ["subjectKeyIdentifier", "hash"],
             ["authorityKeyIdentifier", "keyid:always"], ["subjectAltName", "DNS:leaf.module.test"]],
            ca, ca_key)
File.binwrite("@/mca.pem", ca.to_pem)
File.binwrite("@/mleaf.pem", leaf.to_pem)
File.binwrite("@/mleaf.der", leaf.to_der)
[leaf.verify(ca.public_key), leaf.verify(leaf_key), leaf.check_private_key(leaf_key), leaf.public_key.private?,
 leaf.extensions.map { |e| [e.oid, e.critical?] }]
)";
    std::string script = made;
    // Fills in the three marked paths. The search starts from the beginning after each
    // replacement, so it ends only because the directory name has no @ in it.
    for (size_t p; (p = script.find('@')) != std::string::npos;) script.replace(p, 1, dir);
    // The leaf was signed with ca_key, so its own key does not verify it but does match it. Its
    // public key shows no private part although make was given the whole pair. Extensions keep the
    // order in which they were added, and those listed without a third element come out as not
    // critical.
    EXPECT_EQ(value(script), "[true, false, true, false, [[\"basicConstraints\", true], [\"subjectKeyIdentifier\", "
                             "false], [\"authorityKeyIdentifier\", false], [\"subjectAltName\", false]]]");
    // The command builds the chain itself, so this also needs the leaf's issuer to equal the CA's
    // subject, the CA to be allowed to sign certificates, and today to lie within both validity
    // periods.
    EXPECT_EQ(sh("openssl verify -CAfile mca.pem mleaf.pem"), (std::vector<std::string>{"mleaf.pem: OK"}));
    // Both certificates are verified with the CA's key, the CA being self-signed. The subject key
    // identifier is computed afresh from the public key, and the authority key identifier of each
    // is compared with the CA's subject key identifier, so a wrong link between the two gives
    // False.
    std::vector<std::string> seen = oracle::python(R"(
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import padding
d = ")" + dir + R"("
ca = x509.load_pem_x509_certificate(open(d + "/mca.pem", "rb").read())
leaf = x509.load_der_x509_certificate(open(d + "/mleaf.der", "rb").read())
for c in (ca, leaf):
    print(c.version.name, c.subject.rfc4514_string(), "|", c.issuer.rfc4514_string(), "|", format(c.serial_number, "x"))
    print(c.not_valid_before.isoformat(), c.not_valid_after.isoformat())
    print([(e.oid._name, e.critical) for e in c.extensions])
    bc = c.extensions.get_extension_for_class(x509.BasicConstraints)
    ski = c.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest
    aki = c.extensions.get_extension_for_class(x509.AuthorityKeyIdentifier).value.key_identifier
    print(bc.value.ca, ski == x509.SubjectKeyIdentifier.from_public_key(c.public_key()).digest,
          aki == ca.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest)
    ca.public_key().verify(c.signature, c.tbs_certificate_bytes, padding.PKCS1v15(), c.signature_hash_algorithm)
print(leaf.extensions.get_extension_for_class(x509.SubjectAlternativeName).value.get_values_for_type(x509.DNSName))
print(ca.extensions.get_extension_for_class(x509.KeyUsage).value.key_cert_sign)
)",
                                                   {});
    // Four lines for the CA, four for the leaf, then the leaf's DNS names and the CA's right to
    // sign certificates. RFC 4514 writes a name from its last entry to its first, so C=DE, which
    // was added first, ends the line. The serial 0x0102030405060708090A loses its leading zero
    // because it is printed as a number.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "v3 CN=Module CA,O=Kestrin Test,C=DE | CN=Module CA,O=Kestrin Test,C=DE | 1",
                        "2023-11-14T22:13:20 2100-01-01T00:00:00",
                        "[('basicConstraints', True), ('keyUsage', True), ('subjectKeyIdentifier', False), "
                        "('authorityKeyIdentifier', False)]",
                        "True True True",
                        "v3 CN=leaf.module.test,C=DE | CN=Module CA,O=Kestrin Test,C=DE | 102030405060708090a",
                        "2023-11-14T22:13:20 2100-01-01T00:00:00",
                        "[('basicConstraints', True), ('subjectKeyIdentifier', False), ('authorityKeyIdentifier', "
                        "False), ('subjectAltName', False)]",
                        "False True True",
                        "['leaf.module.test']",
                        "True",
                    }));
}

// The command's certificate as the module reads it: subject and issuer as
// the command prints them, and its extensions as cryptography lists them.
TEST_F(OpenSSLCertificate, CommandCertificateNamesAndExtensions) {
    const std::string cert = "c = OpenSSL::X509::Certificate.new(" + file("ca.pem") + "); ";
    // The command prints subject= and issuer= before the names, and the script adds the same
    // prefixes so that whole lines can be compared.
    std::vector<std::string> names = sh("openssl x509 -in ca.pem -noout -subject -issuer -nameopt RFC2253");
    ASSERT_EQ(names.size(), 2u);
    // The RFC2253 form lists the entries in reverse, while to_s without a flag gives them in
    // encoded order with slashes, so the same name is checked in both directions.
    EXPECT_EQ(value(cert + "[\"subject=\" + c.subject.to_s(OpenSSL::X509::Name::RFC2253), "
                           "\"issuer=\" + c.issuer.to_s(OpenSSL::X509::Name::RFC2253), c.subject.to_s]"),
              "[\"" + names[0] + "\", \"" + names[1] + "\", \"/C=DE/O=Kestrin Test/CN=Fixture CA\"]");
    // The list is computed, not written out, because the command's configuration may add
    // extensions beyond the one asked for at set-up. The format imitates inspect, with Python's
    // True lowered to true, so that the line can be compared as text with the module's Array.
    std::vector<std::string> exts = oracle::python(R"(
from cryptography import x509
c = x509.load_pem_x509_certificate(open(")" + dir + R"(/ca.pem", "rb").read())
print(", ".join('["%s", %s]' % (e.oid._name, str(e.critical).lower()) for e in c.extensions))
)",
                                                   {});
    ASSERT_EQ(exts.size(), 1u);
    EXPECT_EQ(value(cert + "c.extensions.map { |e| [e.oid, e.critical?] }"), "[" + exts[0] + "]");
    EXPECT_EQ(value(cert + "c.extensions.find { |e| e.oid == \"basicConstraints\" }.value"), "\"CA:TRUE\"");
    // Changing a Name read from the certificate leaves the certificate alone.
    EXPECT_EQ(value(cert + "n = c.subject; n.add_entry(\"OU\", \"x\"); [n.to_a.size, c.subject.to_a.size]"), "[4, 3]");
}

// extensions= checks every element first, then replaces the whole list.
TEST_F(OpenSSLCertificate, ExtensionListReplacement) {
    const std::string cert = "c = OpenSSL::X509::Certificate.new(" + file("ca.pem") +
                             "); f = OpenSSL::X509::ExtensionFactory.new; ";
    // In the first case a good extension comes before the bad element, so a setter that replaced
    // while it checked would have changed the size. In the third, only the two new extensions
    // remain, which shows that the command's own are gone and that add_extension appends. The
    // value reads "Digital Signature" because it is the library's printed form, not the text given
    // to the factory. The #{...} parts are filled in by the script.
    kxt::check_scripts({
        {(cert + "n = c.extensions.size; begin; c.extensions = [f.create_ext(\"basicConstraints\", \"CA:FALSE\"), 1]; "
                 "rescue TypeError => e; [e.message, c.extensions.size == n]; end")
             .c_str(),
         "[\"wrong argument (Fixnum)! (Expected kind of OpenSSL::X509::Extension)\", true]"},
        {(cert + "c.extensions = []; c.extensions").c_str(), "[]"},
        {(cert + "c.extensions = [f.create_ext(\"basicConstraints\", \"CA:FALSE\", true)]; "
                 "c.add_extension(f.create_ext(\"keyUsage\", \"digitalSignature\")); "
                 "c.extensions.map { |e| [e.oid, e.value, e.critical?] }")
             .c_str(),
         "[[\"basicConstraints\", \"CA:FALSE\", true], [\"keyUsage\", \"Digital Signature\", false]]"},
        {(cert + "c.inspect == \"#<OpenSSL::X509::Certificate subject=#{c.subject.inspect}, issuer=#{c.issuer.inspect}, "
                 "serial=#{c.serial.inspect}, not_before=#{c.not_before.inspect}, not_after=#{c.not_after.inspect}>\"")
             .c_str(),
         "true"},
    });
}

}  // namespace
