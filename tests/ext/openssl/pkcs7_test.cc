// PKCS#7 messages against the openssl command: the module's signatures
// (attached, detached, and built signer by signer) verified by `smime
// -verify`, the command's signatures verified by the module, encryption
// and decryption both ways, and failed verifications as false with the
// library's reason.
#include "pkcs_test_support.h"

namespace {

using openssl_test::file;
using openssl_test::sh;
using pkcs_test::path;

class OpenSSLPKCS7 : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        pkcs_test::make_fixture("pkcs7", true);
        sh(R"(
exec 2>/dev/null
openssl smime -sign -in msg -signer leaf1.pem -inkey leaf1.key -out cmd_detached.eml
openssl smime -sign -nodetach -in msg -signer leaf1.pem -inkey leaf1.key -certfile ca.pem -outform PEM -out cmd.pem
openssl smime -encrypt -aes128 -in msg -outform PEM -out cmd_enc.pem leaf1.pem leaf2.pem
)");
        kxt::eval("$msg = " + file("msg") + "; nil");
    }
    static void TearDownTestSuite() { pkcs_test::remove_fixture(); }
};

constexpr const char kVerified[] = "Verification successful";

// The verdict of `smime -verify`, then the content it found (its lines end
// in CR LF, the canonical form of signed text).
std::vector<std::string> verified(const std::string &command) {
    return sh(command + " -CAfile ca.pem -out verified 2>&1; tr -d '\\r' < verified");
}

// The Done-when signature: attached, in PEM and DER, and detached as
// multipart S/MIME and as DER beside its content.
TEST_F(OpenSSLPKCS7, ModuleSignaturesVerifyWithTheCommand) {
    ASSERT_EQ(kxt::script_outcome(
                  "p7 = OpenSSL::PKCS7.sign($leaf, $leaf_key, $msg); File.binwrite(" + path("s.pem") +
                  ", p7.to_pem); File.binwrite(" + path("s.der") + ", p7.to_der); d = OpenSSL::PKCS7.sign($leaf, "
                  "$leaf_key, $msg, [$ca], OpenSSL::PKCS7::DETACHED); File.binwrite(" +
                  path("d.eml") + ", OpenSSL::PKCS7.write_smime(d)); File.binwrite(" + path("d.der") +
                  ", d.to_der); [p7.detached?, d.detached?, d.certificates.size]"),
              "[false, true, 2]");
    const std::vector<std::string> content{kVerified, "message to sign"};
    EXPECT_EQ(verified("openssl smime -verify -inform PEM -in s.pem"), content);
    EXPECT_EQ(verified("openssl smime -verify -inform DER -in s.der"), content);
    EXPECT_EQ(verified("openssl smime -verify -in d.eml"), content);
    EXPECT_EQ(verified("openssl smime -verify -inform DER -in d.der -content msg"), content);
    EXPECT_EQ(sh("grep -c 'multipart/signed' d.eml"), (std::vector<std::string>{"1"}));
    // Without data the structure is written alone.
    EXPECT_EQ(kxt::script_outcome("OpenSSL::PKCS7.write_smime(OpenSSL::PKCS7.new(" + file("s.der") +
                                  ")).include?(\"multipart\")"),
              "false");
}

// Signatures of the command: opaque in PEM, detached in S/MIME; their
// signer records; and failures as false with the library's reason.
TEST_F(OpenSSLPKCS7, CommandSignaturesVerifyWithTheModule) {
    kxt::check_scripts({
        {("p7 = OpenSSL::PKCS7.new(" + file("cmd.pem") + "); [p7.type, p7.verify([], $store), p7.data == $msg, "
          "p7.error_string, p7.certificates.size]")
             .c_str(),
         "[:signed, true, true, nil, 2]"},
        {("p7 = OpenSSL::PKCS7.read_smime(" + file("cmd_detached.eml") +
          "); [p7.detached?, p7.data == $msg, p7.verify(nil, $store), p7.error_string]")
             .c_str(),
         "[true, true, true, nil]"},
        {("s = OpenSSL::PKCS7.new(" + file("cmd.pem") +
          ").signers; [s.size, s[0].serial.to_i, s[0].issuer.to_s, s[0].name.to_s, "
          "(Time.now - s[0].signed_time).abs < 3600]")
             .c_str(),
         "[1, 4660, \"/CN=Test CA\", \"/CN=Test CA\", true]"},
        // A store that trusts nothing, and content that is not what was signed.
        {("p7 = OpenSSL::PKCS7.new(" + file("cmd.pem") +
          "); [p7.verify([], OpenSSL::X509::Store.new), p7.error_string, OpenSSL.errors]")
             .c_str(),
         "[false, \"certificate verify error\", []]"},
        {("p7 = OpenSSL::PKCS7.read_smime(" + file("cmd_detached.eml") +
          "); [p7.verify(nil, $store, \"other content\"), p7.error_string]")
             .c_str(),
         "[false, \"digest failure\"]"},
        {("OpenSSL::PKCS7.new(" + file("cmd.pem") + ").verify([], $store, nil, OpenSSL::PKCS7::NOVERIFY)").c_str(),
         "true"},
    });
}

// What the module encrypts the command decrypts, with AES-256-CBC when no
// cipher is named, and the reverse for each recipient.
TEST_F(OpenSSLPKCS7, EncryptionBothWaysWithTheCommand) {
    ASSERT_EQ(kxt::script_outcome("e = OpenSSL::PKCS7.encrypt([$leaf], $msg); File.binwrite(" + path("e.pem") +
                                  ", e.to_pem); File.binwrite(" + path("e128.der") +
                                  ", OpenSSL::PKCS7.encrypt([$leaf, $leaf2], $msg, OpenSSL::Cipher.new(\"AES-128-CBC\"))"
                                  ".to_der); [e.type, e.recipients.map { |r| r.serial.to_i }, e.data == $msg]"),
              "[:enveloped, [4660], true]");
    EXPECT_EQ(sh(R"(
openssl smime -decrypt -inform PEM -in e.pem -recip leaf1.pem -inkey leaf1.key | tr -d '\r'
openssl smime -decrypt -inform DER -in e128.der -recip leaf2.pem -inkey leaf2.key | tr -d '\r'
openssl cms -cmsout -print -inform PEM -in e.pem | grep -o 'aes-256-cbc'
openssl cms -cmsout -print -inform DER -in e128.der | grep -o 'aes-128-cbc'
)"),
              (std::vector<std::string>{"message to sign", "message to sign", "aes-256-cbc", "aes-128-cbc"}));
    kxt::check_scripts({
        {("p7 = OpenSSL::PKCS7.new(" + file("cmd_enc.pem") + "); [p7.decrypt($leaf_key, $leaf) == $msg, "
          "p7.recipients.map { |r| [r.serial.to_i, r.issuer.to_s, r.enc_key.bytesize] }]")
             .c_str(),
         "[true, [[4660, \"/CN=Test CA\", 256], [4661, \"/CN=Test CA\", 256]]]"},
        {("OpenSSL::PKCS7.new(" + file("cmd_enc.pem") + ").decrypt($ca_key, $ca)").c_str(),
         "OpenSSL::PKCS7::PKCS7Error: decrypt error"},
    });
}

// A signed structure built step by step: type, signer, certificate, data.
// The signer's copy keeps its key, so add_data signs the content.
TEST_F(OpenSSLPKCS7, StructureBuiltBySignerAndData) {
    ASSERT_EQ(kxt::script_outcome(
                  "p7 = OpenSSL::PKCS7.new; p7.type = :signed; p7.add_signer(OpenSSL::PKCS7::SignerInfo.new($leaf, "
                  "$leaf_key, \"SHA256\")); p7.add_certificate($leaf); p7.data = $msg; File.binwrite(" +
                  path("built.der") + ", p7.to_der); [p7.signers.size, p7.certificates.size, p7.data]"),
              "[1, 1, nil]");
    EXPECT_EQ(verified("openssl smime -verify -inform DER -in built.der"),
              (std::vector<std::string>{kVerified, "message to sign"}));
    kxt::check_scripts({
        {("p7 = OpenSSL::PKCS7.new(" + file("built.der") + "); [p7.verify([], $store), p7.data == $msg]").c_str(),
         "[true, true]"},
        // The round trips of the encoding and of dup.
        {("d = " + file("built.der") + "; p = OpenSSL::PKCS7.new(d); [OpenSSL::PKCS7.new(p.to_der).to_der == d, "
          "OpenSSL::PKCS7.new(p.to_pem).to_der == d, p.dup.to_der == d, OpenSSL::PKCS7.new(p).to_der == d]")
             .c_str(),
         "[true, true, true, true]"},
        {("p7 = OpenSSL::PKCS7.new(" + file("built.der") + "); p7.certificates = []; p7.certificates").c_str(), "[]"},
        {("p7 = OpenSSL::PKCS7.new(" + file("built.der") +
          "); p7.certificates = [$ca, $leaf2]; p7.certificates.map { |c| c.serial.to_i } == [$ca.serial.to_i, 4661]")
             .c_str(),
         "true"},
    });
}

// CRLs carried beside the signature, as the command prints them.
TEST_F(OpenSSLPKCS7, CrlLists) {
    ASSERT_EQ(kxt::script_outcome(
                  "crl = OpenSSL::X509::CRL.new; crl.version = 1; crl.issuer = $ca.subject; crl.last_update = Time.now; "
                  "crl.next_update = Time.now + 3600; crl.sign($ca_key, OpenSSL::Digest.new(\"SHA256\")); "
                  "p7 = OpenSSL::PKCS7.sign($leaf, $leaf_key, $msg); before = p7.crls; p7.add_crl(crl); File.binwrite(" +
                  path("crl.der") + ", p7.to_der); [before, p7.crls.map { |c| c.issuer.to_s }, (p7.crls = []), p7.crls]"),
              "[nil, [\"/CN=Test CA\"], [], []]");
    EXPECT_EQ(sh("openssl pkcs7 -inform DER -in crl.der -print_certs -noout | grep -E 'Revocation List|Issuer:' | "
                 "sed 's/^ *//'"),
              (std::vector<std::string>{"Certificate Revocation List (CRL):", "Issuer: CN = Test CA"}));
}

// An enveloped structure built the same way: the recipient's copy keeps
// its certificate, whose key encrypts the content key.
TEST_F(OpenSSLPKCS7, StructureBuiltByRecipientAndData) {
    ASSERT_EQ(kxt::script_outcome("p7 = OpenSSL::PKCS7.new; p7.type = :enveloped; p7.cipher = "
                                  "OpenSSL::Cipher.new(\"AES-128-CBC\"); p7.add_recipient(OpenSSL::PKCS7::RecipientInfo"
                                  ".new($leaf2)); p7.add_data($msg); File.binwrite(" +
                                  path("built_enc.der") + ", p7.to_der); p7.recipients.map { |r| r.serial.to_i }"),
              "[4661]");
    EXPECT_EQ(sh("openssl smime -decrypt -inform DER -in built_enc.der -recip leaf2.pem -inkey leaf2.key | tr -d '\\r'"),
              (std::vector<std::string>{"message to sign"}));
}

// Content types, the detached flag, empty and unreadable structures, and
// the kinds the methods accept.
TEST_F(OpenSSLPKCS7, TypesFlagsAndErrors) {
    kxt::check_scripts({
        {"p = OpenSSL::PKCS7.new; [p.type, (p.type = :signed), p.type, p.detached, p.detached?]",
         "[nil, :signed, :signed, true, true]"},
        {"p = OpenSSL::PKCS7.new; %w[data enveloped encrypted signedAndEnveloped].map { |t| p.type = t; p.type }",
         "[:data, :enveloped, :encrypted, :signedAndEnveloped]"},
        {"p = OpenSSL::PKCS7.new; p.type = :digest; p.type", "nil"},
        {"OpenSSL::PKCS7.new.type = \"nonsense\"", "OpenSSL::PKCS7::PKCS7Error: unknown type \"nonsense\""},
        {"p = OpenSSL::PKCS7.new; p.type = :signed; p.detached = nil", "OpenSSL::PKCS7::PKCS7Error: must specify a boolean"},
        {"p = OpenSSL::PKCS7.new; p.type = :signed; [(p.detached = false), p.detached?, (p.detached = true), "
         "p.detached?]",
         "[false, true, true, true]"},
        {"p = OpenSSL::PKCS7.new; p.type = :enveloped; p.detached = false",
         "OpenSSL::PKCS7::PKCS7Error: operation not supported on this type"},
        {"p = OpenSSL::PKCS7.new; p.type = :enveloped; [p.detached?, p.signers, p.certificates, p.recipients]",
         "[false, [], nil, []]"},
        {"p = OpenSSL::PKCS7.new; p.type = :data; [p.signers, p.certificates, p.crls]", "[[], nil, nil]"},
        {"OpenSSL::PKCS7.new(\"not a message\")", "ArgumentError: Could not parse the PKCS7: not enough data"},
        {"p = OpenSSL::PKCS7.allocate; begin; p.send(:initialize, \"x\"); rescue ArgumentError; end; p.to_der",
         "RuntimeError: PKCS7 wasn't initialized."},
        {"OpenSSL::PKCS7::SignerInfo.new($leaf, $leaf_key.public_key, \"SHA256\")", "ArgumentError: Private key is needed."},
        {"OpenSSL::PKCS7::Signer.equal?(OpenSSL::PKCS7::SignerInfo)", "true"},
        {"OpenSSL::PKCS7.new.add_signer(\"x\")",
         "TypeError: wrong argument (String)! (Expected kind of OpenSSL::PKCS7::SignerInfo)"},
        {"OpenSSL::PKCS7.write_smime(\"x\")", "TypeError: wrong argument (String)! (Expected kind of OpenSSL::PKCS7)"},
        {"OpenSSL::PKCS7.sign($leaf, $leaf_key, \"m\", [\"x\"])",
         "OpenSSL::OpenSSLError: object in array not of class ##type##"},
        {"[OpenSSL::PKCS7::TEXT, OpenSSL::PKCS7::NOCERTS, OpenSSL::PKCS7::NOSIGS, OpenSSL::PKCS7::NOCHAIN, "
         "OpenSSL::PKCS7::NOINTERN, OpenSSL::PKCS7::NOVERIFY, OpenSSL::PKCS7::DETACHED, OpenSSL::PKCS7::BINARY, "
         "OpenSSL::PKCS7::NOATTR, OpenSSL::PKCS7::NOSMIMECAP]",
         "[1, 2, 4, 8, 16, 32, 64, 128, 256, 512]"},
    });
}

}  // namespace
