// X.509 extensions and attributes: what the extension factory makes, read
// back by python3's cryptography and the openssl command from a request
// that carries them, the Extension and Attribute classes and their errors,
// and a factory whose request was replaced under it.
#include "openssl_test_support.h"

namespace {

// This is a reference to the string inside the support code, not a copy, so the assignment in
// SetUpTestSuite also changes what openssl_test's own helpers see. The tests depend on that:
// scripts write to dir + "/ext.pem", and sh then opens plain ext.pem.
std::string &dir = openssl_test::command_dir();
using openssl_test::file;
using openssl_test::sh;

// Runs a script and returns its outcome as text. A result comes back in its inspected form, so
// strings carry quotes and nil reads "nil". An exception comes back as its class, a colon and its
// message, which lets one string comparison cover success and failure alike.
std::string value(const std::string &code) { return kxt::script_outcome(code); }

// The keys, the directory and the helper methods are made once and shared by the tests. The tests
// that write files use names of their own, ext.pem in one and ca.pem and leaf.pem in another, so
// they don't depend on the order they run in.
class OpenSSLX509Ext : public testing::Test {
  protected:
    // The order matters here: the module must be loaded before a class can derive from
    // OpenSSL::Config, dir must be set and created before sh and file use it, and the key files
    // must exist before the scripts read them.
    static void SetUpTestSuite() {
        openssl_test::load();
        dir = kxt::temp_path("x509ext");
        // This goes through oracle::run_script with a full path because sh works among the files
        // of dir, which doesn't exist yet.
        oracle::run_script("/bin/sh", "mkdir -p '" + dir + "'", {});
        // Two different keys are needed because the tests tell records apart by their key
        // identifiers, and the leaf certificate must have a key other than its signer's. The exec
        // line silences stderr for the commands after it, including genpkey's progress output.
        sh(R"(
exec 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.pem
)");
        // A config that is nothing but its text: initialize stores the string without parsing it
        // and to_s hands it back. Deriving from OpenSSL::Config is what gets it past the kind
        // check in the factory's config=, which refuses other objects with a TypeError.
        kxt::eval("class TextConfig < OpenSSL::Config; def initialize(t); @t = t; end; def to_s; @t; end; end");
        // Globals, because they must outlive this script: later scripts run in the same
        // interpreter and name $key and $other directly, as does the default argument of
        // request_with.
        kxt::eval("$key = OpenSSL::PKey.read(" + file("key.pem") + "); $other = OpenSSL::PKey.read(" +
                  file("other.pem") + ")");
        // A request over $key that carries the extensions it is given in an extensionRequest attribute.
        kxt::eval(R"(
def request_with(exts, key = $key)
  r = OpenSSL::X509::Request.new
  r.subject = OpenSSL::X509::Name.new([["CN", "ext.example"]])
  r.public_key = key
  seq = OpenSSL::ASN1::Sequence.new(exts.map { |e| OpenSSL::ASN1.decode(e.to_der) })
  r.add_attribute(OpenSSL::X509::Attribute.new("extReq", OpenSSL::ASN1::Set.new([seq])))
  r.sign(key, OpenSSL::Digest.new("SHA256"))
end
# A certificate of subject over key, signed by signer as issuer, with the
# extensions the factory makes from exts ([name, value, critical]).
def certificate(subject, key, serial, issuer = nil, signer = key, exts = [])
  c = OpenSSL::X509::Certificate.new
  c.version = 2
  c.serial = serial
  c.subject = OpenSSL::X509::Name.new([["CN", subject]])
  c.issuer = issuer ? issuer.subject : c.subject
  c.public_key = key
  c.not_before = Time.at(1700000000)
  c.not_after = Time.at(4102444800)
  f = OpenSSL::X509::ExtensionFactory.new(issuer || c, c)
  exts.each { |e| c.add_extension(f.create_ext(*e)) }
  c.sign(signer, OpenSSL::Digest.new("SHA256"))
end
)");
    }
    static void TearDownTestSuite() { oracle::run_script("/bin/sh", "rm -rf '" + dir + "'", {}); }
};

// The factory's extensions as cryptography and `openssl req -text` read them.
TEST_F(OpenSSLX509Ext, FactoryExtensionsAgreeWithCryptographyAndTheCommand) {
    // The empty request is there only to lend the factory a public key. Since request_with uses
    // $key both times, the "hash" identifier made from the first request also fits the second one,
    // which carries the extensions. The config supplies the [alt] section that "@alt" refers to.
    // Extensions created without a third argument must come out as not critical. This is an ASSERT
    // because the steps below read the ext.pem written here.
    ASSERT_EQ(value(R"(
f = OpenSSL::X509::ExtensionFactory.new
f.subject_request = request_with([])
f.config = TextConfig.new("[alt]\nDNS.1 = a.example\nDNS.2 = b.example\nIP.1 = 127.0.0.1\nemail.1 = x@example.org\n")
exts = [f.create_ext("basicConstraints", "CA:TRUE,pathlen:0", true),
        f.create_ext("keyUsage", "keyCertSign,cRLSign,digitalSignature", true),
        f.create_ext("subjectAltName", "@alt"),
        f.create_ext("subjectKeyIdentifier", "hash"),
        f.create_ext("extendedKeyUsage", "serverAuth,clientAuth")]
File.binwrite(")" + dir + R"(/ext.pem", request_with(exts).to_pem)
exts.map { |e| [e.oid, e.critical?] }
)"),
              "[[\"basicConstraints\", true], [\"keyUsage\", true], [\"subjectAltName\", false], "
              "[\"subjectKeyIdentifier\", false], [\"extendedKeyUsage\", false]]");
    // Each print becomes one element of parsed. key_encipherment was not asked for, so it checks
    // that an unrequested usage bit stays clear. The key identifier is recomputed from the
    // request's own public key instead of being compared with a fixed value.
    std::vector<std::string> parsed = oracle::python(R"(
from cryptography import x509
from cryptography.x509.oid import ExtensionOID as E
r = x509.load_pem_x509_csr(open(")" + dir + R"(/ext.pem", "rb").read())
print(r.is_signature_valid)
x = r.extensions
bc = x.get_extension_for_oid(E.BASIC_CONSTRAINTS)
print(bc.critical, bc.value.ca, bc.value.path_length)
ku = x.get_extension_for_oid(E.KEY_USAGE)
print(ku.critical, ku.value.key_cert_sign, ku.value.crl_sign, ku.value.digital_signature, ku.value.key_encipherment)
san = x.get_extension_for_oid(E.SUBJECT_ALTERNATIVE_NAME).value
print(san.get_values_for_type(x509.DNSName), [str(i) for i in san.get_values_for_type(x509.IPAddress)],
      san.get_values_for_type(x509.RFC822Name))
ski = x.get_extension_for_oid(E.SUBJECT_KEY_IDENTIFIER).value
print(ski.digest == x509.SubjectKeyIdentifier.from_public_key(r.public_key()).digest)
print([u.dotted_string for u in x.get_extension_for_oid(E.EXTENDED_KEY_USAGE).value])
)",
                                                     {});
    // In "True True 0" the last field is the path length: 0 is a real limit, and an absent one
    // would print None. The final line lists serverAuth and clientAuth by their dotted
    // identifiers, in the order they were given.
    EXPECT_EQ(parsed, (std::vector<std::string>{
                          "True",
                          "True True 0",
                          "True True True True False",
                          "['a.example', 'b.example'] ['127.0.0.1'] ['x@example.org']",
                          "True",
                          "['1.3.6.1.5.5.7.3.1', '1.3.6.1.5.5.7.3.2']",
                      }));
    // The redirection is needed because the verification result is printed on stderr, which the
    // pipe would otherwise miss.
    std::vector<std::string> text = sh("openssl req -in ext.pem -noout -verify -text 2>&1 | "
                                       "grep -E 'verify|critical|CA:(TRUE|FALSE)|DNS:|Certificate Sign'");
    // Key usages are printed in the order of their bits, not of the request:
    // "keyCertSign,cRLSign,digitalSignature" comes back with Digital Signature first. The
    // alternative names show only their value line, since their heading is not critical and
    // matches none of the grep patterns.
    EXPECT_EQ(text, (std::vector<std::string>{
                        "Certificate request self-signature verify OK",
                        "                X509v3 Basic Constraints: critical",
                        "                    CA:TRUE, pathlen:0",
                        "                X509v3 Key Usage: critical",
                        "                    Digital Signature, Certificate Sign, CRL Sign",
                        "                    DNS:a.example, DNS:b.example, IP Address:127.0.0.1, email:x@example.org",
                    }));
}

// A CA and a leaf made entirely here, with key identifiers, critical basic
// constraints, key usage and alternative names: the command verifies the
// chain, cryptography reads the extensions.
TEST_F(OpenSSLX509Ext, CertificatesMadeHereVerifyWithTheCommand) {
    // The CA has no issuer argument, so certificate makes it its own issuer. Its
    // subjectKeyIdentifier must come before its authorityKeyIdentifier: extensions are added one
    // by one, and keyid:always copies the identifier the issuer already carries. The leaf's
    // factory gets ca as issuer instead, and $key signs the leaf while $other is its public key.
    ASSERT_EQ(value(R"(
ca = certificate("Test CA", $key, 1, nil, $key,
                 [["basicConstraints", "CA:TRUE", true], ["keyUsage", "keyCertSign,cRLSign", true],
                  ["subjectKeyIdentifier", "hash"], ["authorityKeyIdentifier", "keyid:always"]])
leaf = certificate("leaf.example", $other, 2, ca, $key,
                   [["basicConstraints", "CA:FALSE", true], ["keyUsage", "digitalSignature,keyEncipherment", true],
                    ["subjectAltName", "DNS:leaf.example,DNS:*.leaf.example"], ["subjectKeyIdentifier", "hash"],
                    ["authorityKeyIdentifier", "keyid,issuer"]])
File.binwrite(")" + dir + R"(/ca.pem", ca.to_pem)
File.binwrite(")" + dir + R"(/leaf.pem", leaf.to_pem)
leaf.extensions.map(&:oid)
)"),
              "[\"basicConstraints\", \"keyUsage\", \"subjectAltName\", \"subjectKeyIdentifier\", "
              "\"authorityKeyIdentifier\"]");
    // grep -A1 adds the value line below each heading. The three matched extensions stand next to
    // each other in the leaf, so grep prints no "--" separators; moving another extension between
    // them would change this output.
    EXPECT_EQ(sh("openssl verify -CAfile ca.pem leaf.pem 2>&1; openssl x509 -in leaf.pem -noout -text | "
                 "grep -A1 -E 'Basic Constraints|Key Usage|Alternative'"),
              (std::vector<std::string>{
                  "leaf.pem: OK",
                  "            X509v3 Basic Constraints: critical",
                  "                CA:FALSE",
                  "            X509v3 Key Usage: critical",
                  "                Digital Signature, Key Encipherment",
                  "            X509v3 Subject Alternative Name: ",
                  "                DNS:leaf.example, DNS:*.leaf.example",
              }));
    std::vector<std::string> parsed = oracle::python(R"(
from cryptography import x509
from cryptography.x509.oid import ExtensionOID as E
ca = x509.load_pem_x509_certificate(open(")" + dir + R"(/ca.pem", "rb").read())
leaf = x509.load_pem_x509_certificate(open(")" + dir + R"(/leaf.pem", "rb").read())
ski = lambda c: c.extensions.get_extension_for_oid(E.SUBJECT_KEY_IDENTIFIER).value.digest
aki = lambda c: c.extensions.get_extension_for_oid(E.AUTHORITY_KEY_IDENTIFIER).value
bc = lambda c: c.extensions.get_extension_for_oid(E.BASIC_CONSTRAINTS)
print(ski(ca) == x509.SubjectKeyIdentifier.from_public_key(ca.public_key()).digest, aki(ca).key_identifier == ski(ca))
print(ski(leaf) == x509.SubjectKeyIdentifier.from_public_key(leaf.public_key()).digest,
      aki(leaf).key_identifier == ski(ca), aki(leaf).authority_cert_serial_number)
print(bc(ca).critical, bc(ca).value.ca, bc(leaf).critical, bc(leaf).value.ca, leaf.serial_number, leaf.version)
print(leaf.issuer.rfc4514_string(), leaf.subject.rfc4514_string())
)",
                                                     {});
    // The None is the issuer's serial number: "keyid,issuer" falls back to issuer name and serial
    // only when no key identifier is found, and the CA has one. Version 2 in the script is the
    // encoded number, counted from zero, so it reads back as v3.
    EXPECT_EQ(parsed, (std::vector<std::string>{"True True", "True True None", "True True True False 2 Version.v3",
                                                "CN=Test CA CN=leaf.example"}));
    // An authority key identifier needs the issuer.
    EXPECT_EQ(value("OpenSSL::X509::ExtensionFactory.new.create_ext(\"authorityKeyIdentifier\", \"keyid:always\")")
                  .rfind("OpenSSL::X509::ExtensionError: authorityKeyIdentifier = keyid:always: ", 0),
              0u);
}

// The factory reads its certificates and request afresh at each
// create_ext: one whose record was replaced since gives its new key's
// identifier, never the freed record's.
TEST_F(OpenSSLX509Ext, FactoryFollowsReplacedRecords) {
    // This and aki are script text, not results. Each place they are pasted in makes a new
    // extension, so the same text can give different values before and after a record is replaced.
    std::string ski = "f.create_ext(\"subjectKeyIdentifier\", \"hash\").value";
    // r and o differ in their key, which makes their identifiers differ. The factory holds r as
    // its subject request, the third argument.
    std::string setup = "r = request_with([]); o = request_with([], $other); "
                        "f = OpenSSL::X509::ExtensionFactory.new(nil, nil, r); ";
    std::string aki = "f.create_ext(\"authorityKeyIdentifier\", \"keyid:always\").value";
    // Each script takes the identifier after the held object's record was replaced, then assigns o
    // itself to the factory and takes it again; both must agree. Where a is kept from before the
    // replacement, the new value must also differ from it, so an unchanged answer fails. GC.start
    // runs in between so that unreferenced objects can be collected before the factory reads
    // again. The temporaries behind c_str() live until the whole check_scripts call ends.
    kxt::check_scripts({
        {("ca = certificate(\"A\", $key, 1, nil, $key, [[\"subjectKeyIdentifier\", \"hash\"]]); "
          "o = certificate(\"B\", $other, 2, nil, $other, [[\"subjectKeyIdentifier\", \"hash\"]]); "
          "f = OpenSSL::X509::ExtensionFactory.new(ca); a = " + aki + "; ca.send(:initialize_copy, o); GC.start; " +
          aki + " == (f.issuer_certificate = o; " + aki + ") && a != " + aki)
             .c_str(),
         "true"},
        {(setup + "a = " + ski + "; r.send(:initialize_copy, o); GC.start; " + ski + " == (f.subject_request = o; " +
          ski + ") && a != " + ski)
             .c_str(),
         "true"},
        {(setup + "r.send(:initialize, o.to_der); GC.start; " + ski + " == (f.subject_request = o; " + ski + ")")
             .c_str(),
         "true"},
    });
}

TEST_F(OpenSSLX509Ext, ExtensionsAndTheirErrors) {
    // In the DER case the leading \r is the length 13: six bytes for the identifier 1.2.3.4.5 (its
    // first byte, *, is 1 * 40 + 2 = 42), three for the critical flag and four for the octet
    // string "ab". A value under an identifier without a known format is shown as text with dots
    // for unprintable bytes, so \x04\x02hi reads "..hi". Any true value sets critical, as 1 does,
    // and nil leaves it false.
    kxt::check_scripts({
        {"e = OpenSSL::X509::ExtensionFactory.new.create_ext(\"basicConstraints\", \"CA:FALSE\"); "
         "[e.oid, e.value, e.critical?, OpenSSL::X509::Extension.new(e.to_der).to_der == e.to_der]",
         "[\"basicConstraints\", \"CA:FALSE\", false, true]"},
        {"e = OpenSSL::X509::ExtensionFactory.new.create_ext(\"keyUsage\", \"digitalSignature\", nil); e.critical?",
         "false"},
        // From a name and DER of the value: that object and those bytes.
        {"e = OpenSSL::X509::Extension.new(\"basicConstraints\", OpenSSL::ASN1::Sequence.new("
         "[OpenSSL::ASN1::Boolean.new(true)]), true); [e.oid, e.value, e.critical?]",
         "[\"basicConstraints\", \"CA:TRUE\", true]"},
        {"e = OpenSSL::X509::Extension.new(\"1.2.3.4.5\", \"\\x04\\x02hi\"); [e.oid, e.value]",
         "[\"1.2.3.4.5\", \"..hi\"]"},
        {"e = OpenSSL::X509::Extension.new(\"1.2.3.4.5\", \"ab\"); e.critical = 1; [e.critical?, e.to_der]",
         "[true, \"0\\r\\x06\\x04*\\x03\\x04\\x05\\x01\\x01\\xFF\\x04\\x02ab\"]"},
        {"OpenSSL::X509::ExtensionFactory.new.create_ext(\"noSuchExtension\", \"x\")",
         "OpenSSL::X509::ExtensionError: unknown OID `noSuchExtension'"},
        {"OpenSSL::X509::ExtensionFactory.new.create_ext(\"1.2.3.4\", \"x\")",
         "OpenSSL::X509::ExtensionError: unknown OID `1.2.3.4'"},
        {"OpenSSL::X509::ExtensionFactory.new.subject_request = \"x\"",
         "TypeError: wrong argument (String)! (Expected kind of OpenSSL::X509::Request)"},
        {"f = OpenSSL::X509::ExtensionFactory.new; (f.subject_request = 1 rescue nil); f.subject_request", "1"},
        {"OpenSSL::X509::ExtensionFactory.new.config = 1",
         "TypeError: wrong argument (Fixnum)! (Expected kind of OpenSSL::Config)"},
        {"f = OpenSSL::X509::ExtensionFactory.new; [f.issuer_certificate, f.subject_certificate, f.subject_request, "
         "f.crl, f.config]",
         "[nil, nil, nil, nil, nil]"},
    });
    // The library's reason follows the module's own text.
    const struct {
        // Only the start of each message is fixed here, because the wording after it belongs to
        // the library and can change with its version.
        const char *code, *prefix;
    } failures[] = {
        {"OpenSSL::X509::ExtensionFactory.new.create_ext(\"basicConstraints\", \"bogus\", true)",
         "OpenSSL::X509::ExtensionError: basicConstraints = bogus: "},
        {"OpenSSL::X509::ExtensionFactory.new.create_ext(\"subjectKeyIdentifier\", \"hash\")",
         "OpenSSL::X509::ExtensionError: subjectKeyIdentifier = hash: "},
        {"OpenSSL::X509::ExtensionFactory.new.create_ext(\"subjectAltName\", \"@alt\")",
         "OpenSSL::X509::ExtensionError: subjectAltName = @alt: "},
        {"OpenSSL::X509::Extension.new(\"junk\")", "OpenSSL::X509::ExtensionError: "},
        {"OpenSSL::X509::Extension.new(\"no such name\", \"x\")", "OpenSSL::X509::ExtensionError: "},
    };
    // rfind with position 0 can match only at the start, so it returns 0 exactly when the text
    // begins with the prefix. The streamed value runs the script a second time, but only if the
    // check fails.
    for (const auto &f : failures) EXPECT_EQ(value(f.code).rfind(f.prefix, 0), 0u) << f.code << "\n" << value(f.code);
    // allocate skips initialize, and the rescued failure leaves the object without an extension,
    // so reading it must raise an error of the module's own.
    EXPECT_EQ(value("e = OpenSSL::X509::Extension.allocate; (e.send(:initialize, \"junk\") rescue nil); e.oid"),
              "RuntimeError: EXT wasn't initialized!");
}

// Attribute values are always a SET: a Set gives its members, any other
// value becomes the one member of a SET.
TEST_F(OpenSSLX509Ext, AttributeValuesAreSets) {
    // In the first DER text \x11 is the length 17: eleven bytes for the identifier and six for the
    // SET, 1\x04, around the string \f\x02pw. Members keep the order they were given: 1 stays
    // before false although Integer's tag, 2, is higher than Boolean's, 1. A SEQUENCE is refused
    // as a value, and the attribute must then still hold "old". A bare allocated attribute has the
    // value nil, while asking for its oid raises.
    kxt::check_scripts({
        {"OpenSSL::X509::Attribute.allocate.value", "nil"},
        {"a = OpenSSL::X509::Attribute.new(\"challengePassword\", OpenSSL::ASN1::Set.new("
         "[OpenSSL::ASN1::UTF8String.new(\"pw\")])); [a.oid, a.value.class, a.value.value.map(&:value), a.to_der]",
         "[\"challengePassword\", OpenSSL::ASN1::Set, [\"pw\"], "
         "\"0\\x11\\x06\\t*\\x86H\\x86\\xF7\\r\\x01\\t\\a1\\x04\\f\\x02pw\"]"},
        {"a = OpenSSL::X509::Attribute.new(\"challengePassword\", OpenSSL::ASN1::PrintableString.new(\"pw\")); "
         "[a.value.value.map(&:value), a.to_der == OpenSSL::X509::Attribute.new(a.to_der).to_der]",
         "[[\"pw\"], true]"},
        {"a = OpenSSL::X509::Attribute.new(\"1.2.3.4\", OpenSSL::ASN1::Set.new([OpenSSL::ASN1::Integer.new(1), "
         "OpenSSL::ASN1::Boolean.new(false), OpenSSL::ASN1::Null.new(nil)])); "
         "[a.oid, a.value.value.map(&:value)]",
         "[\"1.2.3.4\", [1, false, nil]]"},
        {"a = OpenSSL::X509::Attribute.new(\"challengePassword\", OpenSSL::ASN1::Set.new([OpenSSL::ASN1::UTF8String."
         "new(\"old\")])); begin; a.value = OpenSSL::ASN1::Sequence.new([]); rescue => e; [e.class, e.message, "
         "a.value.value[0].value]; end",
         "[OpenSSL::ASN1::ASN1Error, \"couldn't set SEQUENCE for attribute value.\", \"old\"]"},
        {"a = OpenSSL::X509::Attribute.allocate; (a.send(:initialize, \"junk\") rescue nil); a.oid",
         "RuntimeError: ATTR wasn't initialized!"},
    });
    // Only the error class is compared, so the message is left open.
    EXPECT_EQ(value("OpenSSL::X509::Attribute.new(\"junk\")").rfind("OpenSSL::X509::AttributeError", 0), 0u);
}

}  // namespace
