// Certificate requests and SPKI: requests with attributes made by the
// module and checked by `openssl req -verify -text` and python3's
// cryptography, requests and SPKACs made by the openssl command read by the
// module, and the classes' own errors.
#include "openssl_test_support.h"

namespace {

// The name is a reference to the string that command_dir hands out, so the assignment in
// SetUpTestSuite changes that shared string. It must be set before a test builds a path from it.
std::string &dir = openssl_test::command_dir();
using openssl_test::file;
using openssl_test::sh;

// A normal result comes back in inspected form, so an expected string carries its own quotes. A
// raise comes back as the class name, a colon and the message. The expectations below rely on both
// forms.
std::string value(const std::string &code) { return kxt::script_outcome(code); }

class OpenSSLX509Req : public testing::Test {
  protected:
    // The order matters: the module is loaded before a script names OpenSSL, the directory exists
    // before commands write there, and the key files exist before the last step reads them.
    static void SetUpTestSuite() {
        openssl_test::load();
        dir = kxt::temp_path("x509req");
        oracle::run_script("/bin/sh", "mkdir -p '" + dir + "'", {});
        // The command prints its SPKAC as a name=value line, and sed strips the name so that
        // cmd.spkac holds bare base64. That base64 is one long line, which is why the decoding
        // needs -A.
        sh(R"(
exec 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.pem
openssl pkey -in key.pem -pubout -outform DER -out pub.der
cat > req.cnf <<EOF
[req]
distinguished_name = dn
attributes = attrs
prompt = no
[dn]
CN = cmd.example
O = Command
[attrs]
challengePassword = sesame
unstructuredName = Unit
EOF
openssl req -new -config req.cnf -key key.pem -out cmd.pem
openssl req -in cmd.pem -outform DER -out cmd.der
openssl spkac -key key.pem -challenge hello | sed 's/^SPKAC=//' > cmd.spkac
openssl base64 -d -A -in cmd.spkac -out cmd.spki.der
)");
        // Globals outlive the evaluation that sets them, so later scripts can use both keys.
        // $other signs nothing here: verifying against it has to answer false, which shows that
        // verify really compares keys.
        kxt::eval("$key = OpenSSL::PKey.read(" + file("key.pem") + "); $other = OpenSSL::PKey.read(" +
                  file("other.pem") + ")");
    }
    static void TearDownTestSuite() { oracle::run_script("/bin/sh", "rm -rf '" + dir + "'", {}); }
};

TEST_F(OpenSSLX509Req, ModuleRequestsAgreeWithTheCommandAndCryptography) {
    // One attribute gets a bare PrintableString and the other a ready-made SET, so both ways of
    // giving a value are exercised. Signing comes last because the signature covers the subject,
    // key and attributes set before it. The check is an ASSERT since the later steps read the two
    // files written here.
    ASSERT_EQ(value(R"(
r = OpenSSL::X509::Request.new
r.version = 0
r.subject = OpenSSL::X509::Name.new([["CN", "mod.example"], ["O", "Module"]])
r.public_key = $key
r.attributes = [OpenSSL::X509::Attribute.new("challengePassword", OpenSSL::ASN1::PrintableString.new("open"))]
unit = OpenSSL::ASN1::Set.new([OpenSSL::ASN1::UTF8String.new("Unit")])
r.add_attribute(OpenSSL::X509::Attribute.new("unstructuredName", unit))
r.sign($key, OpenSSL::Digest.new("SHA256"))
File.binwrite(")" + dir + R"(/mod.pem", r.to_pem)
File.binwrite(")" + dir + R"(/mod.der", r.to_der)
[r.verify($key), r.verify($other), r.signature_algorithm, r.public_key.private?]
)"),
              "[true, false, \"sha256WithRSAEncryption\", false]");
    std::vector<std::string> text = sh("openssl req -in mod.pem -noout -verify -text 2>&1 | "
                                       "grep -E 'verify|Subject:|challengePassword|unstructuredName'; "
                                       "openssl req -inform DER -in mod.der -noout -verify 2>&1");
    // unstructuredName was added second yet prints first. Both values have four characters, so the
    // two encodings are equally long, and the last arc of the object identifiers decides the
    // order: 2 sorts before 7.
    EXPECT_EQ(text, (std::vector<std::string>{
                        "Certificate request self-signature verify OK",
                        "        Subject: CN = mod.example, O = Module",
                        // A SET in DER order.
                        "            unstructuredName         :Unit",
                        "            challengePassword        :open",
                        "Certificate request self-signature verify OK",
                    }));
    std::vector<std::string> parsed = oracle::python(R"(
from cryptography import x509
from cryptography.x509.oid import AttributeOID as A
r = x509.load_pem_x509_csr(open(")" + dir + R"(/mod.pem", "rb").read())
print(r.is_signature_valid, r.subject.rfc4514_string())
print(r.attributes.get_attribute_for_oid(A.CHALLENGE_PASSWORD).value,
      r.attributes.get_attribute_for_oid(A.UNSTRUCTURED_NAME).value)
)",
                                                     {});
    // An RFC 4514 string lists the name's parts from last to first, so O precedes CN although the
    // request was built with CN first.
    EXPECT_EQ(parsed, (std::vector<std::string>{"True O=Module,CN=mod.example", "b'open' b'Unit'"}));
}

TEST_F(OpenSSLX509Req, ReadsTheCommandsRequests) {
    for (const char *name : {"cmd.pem", "cmd.der"}) {
        std::string r = "OpenSSL::X509::Request.new(" + file(name) + ")";
        // An attribute's value is a SET, so value.value[0] takes its first member. The
        // configuration lists challengePassword first, but the SET puts the shorter encoding
        // first: "Unit" has four characters and "sesame" six. Both input forms must encode back to
        // the bytes of cmd.der.
        EXPECT_EQ(value("r = " + r + "; [r.version, r.subject.to_s, r.verify($key), r.verify($other), "
                                     "r.public_key.to_der == " + file("pub.der") + ", r.attributes.map { |a| "
                                     "[a.oid, a.value.value[0].value] }, r.to_der == " + file("cmd.der") + "]"),
                  "[0, \"/CN=cmd.example/O=Command\", true, false, true, [[\"unstructuredName\", \"Unit\"], "
                  "[\"challengePassword\", \"sesame\"]], true]")
            << name;
    }
    // The constructor is given an open File here instead of a string, and the PEM written back
    // must match the command's text exactly.
    EXPECT_EQ(value("File.open(\"" + dir + "/cmd.pem\") { |f| OpenSSL::X509::Request.new(f).to_pem } == " +
                    file("cmd.pem")),
              "true");
    EXPECT_EQ(value("r = OpenSSL::X509::Request.new(" + file("cmd.pem") + "); r.to_text.include?(\"cmd.example\")"),
              "true");
}

TEST_F(OpenSSLX509Req, RequestEditsAndErrors) {
    std::string cmd = "OpenSSL::X509::Request.new(" + file("cmd.pem") + ")";
    // The c_str pointers stay valid because the concatenated temporaries live until the whole
    // check_scripts call ends. In the case assigning [attribute, 1], the size is still 2
    // afterwards: a bad element must be found before the old attributes are dropped. The dup case
    // shows that a copy's subject can change without touching the original.
    kxt::check_scripts({
        {"OpenSSL::X509::Request.new.version = -1", "OpenSSL::X509::RequestError: version must be >= 0!"},
        {"OpenSSL::X509::Request.new.version = \"1\"", "TypeError: can't convert String into Integer"},
        {"r = OpenSSL::X509::Request.new; r.version = 0; r.version", "0"},
        {"r = OpenSSL::X509::Request.new; r.public_key = $key; "
         "r.sign($key.public_key, OpenSSL::Digest.new(\"SHA256\"))",
         "ArgumentError: Private key is needed."},
        {("r = " + cmd + "; r.attributes = []; r.attributes").c_str(), "[]"},
        {("r = " + cmd + "; (r.attributes = [r.attributes[0], 1] rescue $!.message) + \" \" + r.attributes.size.to_s")
             .c_str(),
         "\"wrong argument (Fixnum)! (Expected kind of OpenSSL::X509::Attribute)"
         " 2\""},
        {("r = " + cmd + "; c = r.dup; c.subject = OpenSSL::X509::Name.new([[\"CN\", \"copy\"]]); "
          "[r.subject.to_s, c.subject.to_s]")
             .c_str(),
         "[\"/CN=cmd.example/O=Command\", \"/CN=copy\"]"},
        {"OpenSSL::X509::Request.new.subject = \"CN=x\"",
         "TypeError: wrong argument (String)! (Expected kind of OpenSSL::X509::Name)"},
        // Undecodable input leaves the record as it was.
        {("r = " + cmd + "; (r.send(:initialize, \"junk\") rescue nil); r.subject.to_s").c_str(),
         "\"/CN=cmd.example/O=Command\""},
        // A PEM block whose body fails to decode takes the record with it.
        {"r = OpenSSL::X509::Request.new; (r.send(:initialize, \"-----BEGIN CERTIFICATE REQUEST-----\\nMAA=\\n"
         "-----END CERTIFICATE REQUEST-----\\n\") rescue nil); r.subject",
         "RuntimeError: Req wasn't initialized!"},
        {(cmd + ".to_s == " + cmd + ".to_pem").c_str(), "true"},
    });
    // Finding the class name at position 0 is a prefix test, which leaves the text of the message
    // open.
    EXPECT_EQ(value("OpenSSL::X509::Request.new(\"junk\")").rfind("OpenSSL::X509::RequestError", 0), 0u);
}

TEST_F(OpenSSLX509Req, SpkiAgreesWithTheCommand) {
    // The same SPKAC is read as base64 text, without its line end, and as the DER decoded from it.
    // OpenSSL.errors must be empty afterwards, so a read that succeeds may leave nothing in the
    // error queue.
    for (const std::string &source : {"File.read(\"" + dir + "/cmd.spkac\").chomp", file("cmd.spki.der")}) {
        EXPECT_EQ(value("s = OpenSSL::Netscape::SPKI.new(" + source + "); [s.challenge, s.verify(s.public_key), "
                                                                      "s.verify($other), s.public_key.to_der == " +
                        file("pub.der") + ", OpenSSL.errors]"),
                  "[\"hello\", true, false, true, []]")
            << source;
    }
    // An unset challenge reads as an empty string, not nil. Despite its name, to_pem gives base64
    // without the dashed armour lines, so the script adds the SPKAC= prefix that the command looks
    // for. The key handed in is private, but the one read back must be public.
    ASSERT_EQ(value(R"(
s = OpenSSL::Netscape::SPKI.new
empty = s.challenge
s.public_key = $key
s.challenge = "made here"
s.sign($key, OpenSSL::Digest.new("SHA256"))
File.write(")" + dir + R"(/mod.spkac", "SPKAC=" + s.to_pem + "\n")
[empty, OpenSSL::Netscape::SPKI.new(s.to_pem).challenge, OpenSSL::Netscape::SPKI.new(s.to_der).to_der == s.to_der,
 s.to_s == s.to_pem, s.to_pem.include?("-----"), s.to_text.include?("made here"), s.public_key.private?]
)"),
              "[\"\", \"made here\", true, true, false, true, false]");
    EXPECT_EQ(sh("openssl spkac -in mod.spkac -verify -noout 2>&1"), (std::vector<std::string>{"Signature OK"}));
    // The second case initialises an object again with junk and expects its earlier public key to
    // survive the failure.
    kxt::check_scripts({
        {"s = OpenSSL::Netscape::SPKI.new; s.public_key = $key; "
         "s.sign($key.public_key, OpenSSL::Digest.new(\"SHA256\"))",
         "ArgumentError: Private key is needed."},
        {"s = OpenSSL::Netscape::SPKI.new; s.public_key = $key; (s.send(:initialize, \"junk\") rescue nil); "
         "s.public_key.to_der == $key.public_key.to_der",
         "true"},
    });
    EXPECT_EQ(value("OpenSSL::Netscape::SPKI.new(\"junk\")").rfind("OpenSSL::Netscape::SPKIError", 0), 0u);
}

}  // namespace
