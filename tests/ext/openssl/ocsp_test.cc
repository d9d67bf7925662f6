// OCSP against the openssl command: the module's requests and responses
// read by `ocsp -reqin/-respin`, the answers of an `ocsp -index` responder
// (run over files, no socket) read into status entries, requests of the
// command read back, nonces, and verification results.
#include "pkcs_test_support.h"

namespace {

using openssl_test::file;
using openssl_test::sh;
using pkcs_test::path;

// Passes OCSP messages both ways between script code and the openssl command, through files in one
// fixture directory. The suite setup makes the command's input files and the script globals $id1,
// $id2 and $invalid once, and the tests build on them. In one direction a script writes a DER file
// and sh hands it to the command, whose printed text is compared line by line. In the other the
// command writes the file and file() splices a File.binread expression into a script, whose result
// is compared as inspect text or as "Class: message".
class OpenSSLOCSP : public testing::Test {
  protected:
    // The order matters: the shell script needs the certificates and keys in the command
    // directory, and the script globals are built from $leaf, $leaf2 and $ca.
    static void SetUpTestSuite() {
        pkcs_test::make_fixture("ocsp", true);
        // The index is tab-separated, with serials in hexadecimal: 1234 is valid, 1235 was revoked
        // on 2024-01-02 at 03:04:05 UTC for keyCompromise. Scripts see these serials as 4660 and
        // 4661. The perl step changes only the last byte of the key algorithm's identifier, so
        // every DER length still holds and the certificate parses, with the subject of leaf1 but a
        // key that cannot be read.
        sh(R"(
exec 2>/dev/null
printf 'V\t351231000000Z\t\t1234\tunknown\t/O=Kestrin/CN=leaf1\n' > index.txt
printf 'R\t351231000000Z\t240102030405Z,keyCompromise\t1235\tunknown\t/O=Kestrin/CN=leaf2\n' >> index.txt
openssl ocsp -issuer ca.pem -cert leaf1.pem -cert leaf2.pem -no_nonce -reqout cmd_req.der
# leaf1 whose key algorithm the library does not know
openssl x509 -in leaf1.pem -outform DER |
  perl -0777 -pe 's/\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01/\x2a\x86\x48\x86\xf7\x0d\x01\x01\x7f/' > unknown_key.der
)");
        // Globals, because later script calls in the tests use them again. An extension's value is
        // itself DER, hence the to_der on the time before it is wrapped as invalidityDate.
        kxt::eval("$id1 = OpenSSL::OCSP::CertificateId.new($leaf, $ca); $id2 = OpenSSL::OCSP::CertificateId.new($leaf2, "
                  "$ca); $invalid = OpenSSL::X509::Extension.new(\"invalidityDate\", "
                  "OpenSSL::ASN1::GeneralizedTime.new(Time.utc(2024, 1, 2, 3, 4, 5)).to_der); nil");
    }
    // The fixture is shared by the whole suite, so it goes only after the last test; until then
    // each test writes under file names of its own.
    static void TearDownTestSuite() { pkcs_test::remove_fixture(); }
};

// A signed request with a nonce, and a signed response with a good and a
// revoked entry, as the command reads them (the Done-when response).
TEST_F(OpenSSLOCSP, ModuleMessagesReadByTheCommand) {
    // Nonces go in before sign, since the signature covers the extensions and a later change would
    // break it. The times given to add_status are offsets in seconds from now: revoked at -60,
    // valid from 0 to 3600. Element 6 of a status entry is its extension list, empty for $id1 and
    // holding invalidityDate for $id2.
    ASSERT_EQ(kxt::script_outcome(
                  "req = OpenSSL::OCSP::Request.new; req.add_certid($id1); req.add_certid($id2); req.add_nonce(\"abcd\"); "
                  "req.sign($leaf, $leaf_key, [$ca]); File.binwrite(" +
                  path("req.der") +
                  ", req.to_der); b = OpenSSL::OCSP::BasicResponse.new; b.add_status($id1, "
                  "OpenSSL::OCSP::V_CERTSTATUS_GOOD, nil, nil, 0, 3600, nil); b.add_status($id2, "
                  "OpenSSL::OCSP::V_CERTSTATUS_REVOKED, OpenSSL::OCSP::REVOKED_STATUS_KEYCOMPROMISE, -60, 0, 3600, [$invalid]); "
                  "b.copy_nonce(req); b.sign($ca, $ca_key, []); res = OpenSSL::OCSP::Response.create("
                  "OpenSSL::OCSP::RESPONSE_STATUS_SUCCESSFUL, b); File.binwrite(" +
                  path("resp.der") + ", res.to_der); [req.certid.size, b.status.map { |e| e[6].map(&:oid) }]"),
              "[2, [[], [\"invalidityDate\"]]]");
    // The nonce shows as an encoded octet string: tag 04, length 04, then 61626364 for "abcd". The
    // pattern "Serial Number: 123" catches both 1234 and 1235. Two certificates are printed
    // because sign was given $ca besides the signer's own. No digest was named, and the signature
    // comes out as SHA-1 with RSA.
    EXPECT_EQ(sh(R"(
openssl ocsp -reqin req.der -req_text -noverify |
  grep -E 'Serial Number: 123|Requestor Name|04046162|Signature Algorithm: sha1|BEGIN CERT' | sed 's/^ *//'
)"),
              (std::vector<std::string>{"Requestor Name: DirName:O = Kestrin, CN = leaf1", "Serial Number: 1234",
                                        "Serial Number: 1235", "040461626364", "Signature Algorithm: sha1WithRSAEncryption",
                                        "-----BEGIN CERTIFICATE-----", "-----BEGIN CERTIFICATE-----"}));
    // The command builds a request of its own from the -cert options; -no_nonce keeps it from
    // adding a random nonce, which could not match the "abcd" in the response. The verdict goes to
    // standard error, so it is kept in a file and printed last to fix the order of the lines. The
    // date stands on the line after its title, hence grep -A1 with tail -1.
    EXPECT_EQ(sh(R"(
openssl ocsp -respin resp.der -resp_text -no_nonce -CAfile ca.pem -issuer ca.pem -cert leaf1.pem -cert leaf2.pem \
  >text 2>verdict
grep -E 'Response Status|Cert Status|Revocation Reason|Signature Algorithm: sha1|leaf.\.pem' text | sed 's/^ *//'
grep -A1 'Invalidity Date' text | tail -1 | sed 's/^ *//'
cat verdict
)"),
              (std::vector<std::string>{"OCSP Response Status: successful (0x0)", "Cert Status: good",
                                        "Cert Status: revoked", "Revocation Reason: keyCompromise (0x1)",
                                        "Signature Algorithm: sha1WithRSAEncryption", "leaf1.pem: good",
                                        "leaf2.pem: revoked", "Jan  2 03:04:05 2024 GMT", "Response verify OK"}));
}

// The answer of the command's responder to the module's request, entry by
// entry, with its nonce and signature; and the command's own request.
TEST_F(OpenSSLOCSP, CommandResponsesReadIntoStatusEntries) {
    // $req stays a global because its random nonce must still be at hand when the responder's
    // answer is checked against it.
    ASSERT_EQ(kxt::script_outcome("$req = OpenSSL::OCSP::Request.new; $req.add_certid($id1); $req.add_certid($id2); "
                                  "$req.add_nonce; File.binwrite(" +
                                  path("nonce_req.der") + ", $req.to_der); nil"),
              "nil");
    // The CA signs the answer itself, so the store that trusts it is enough to verify. With -ndays
    // 1 the next update falls 86400 seconds after this update.
    sh("openssl ocsp -index index.txt -CA ca.pem -rsigner ca.pem -rkey ca.key -reqin nonce_req.der "
       "-respout cmd_resp.der -ndays 1 2>/dev/null");
    // The good entry has reason -1 and no revocation time; the revoked one has reason 1 and
    // 1704164645, which is the index's 240102030405Z in epoch seconds. The second certificate id
    // differs from $id1 yet passes cmp_issuer, as both share the CA. The strings behind the c_str
    // pointers live only until this call ends, so the table cannot be moved to an earlier
    // statement as it stands.
    kxt::check_scripts({
        {("res = OpenSSL::OCSP::Response.new(" + file("cmd_resp.der") + "); [res.status, res.status_string]").c_str(),
         "[0, \"successful\"]"},
        {("OpenSSL::OCSP::Response.new(" + file("cmd_resp.der") + ").basic.status.map { |id, st, why, rev, this, nxt, "
          "ext| [id.serial.to_i, st, why, rev && rev.to_i, (nxt - this).to_i, (Time.now - this).abs < 3600, ext] }")
             .c_str(),
         "[[4660, 0, -1, nil, 86400, true, []], [4661, 1, 1, 1704164645, 86400, true, []]]"},
        {("b = OpenSSL::OCSP::Response.new(" + file("cmd_resp.der") +
          ").basic; [b.status[0][0].cmp($id1), b.status[1][0].cmp($id1), $req.check_nonce(b), b.verify([], $store)]")
             .c_str(),
         "[true, false, 1, true]"},
        {("r = OpenSSL::OCSP::Request.new(" + file("cmd_req.der") +
          "); [r.certid.map { |i| i.serial.to_i }, r.certid[0].cmp($id1), r.certid[1].cmp_issuer($id1)]")
             .c_str(),
         "[[4660, 4661], true, true]"},
        {"OpenSSL::OCSP::Response.new(OpenSSL::OCSP::Response.create(3, nil).to_der).status", "3"},
    });
}

// check_nonce's answers for every placement of the nonces.
TEST_F(OpenSSLOCSP, Nonces) {
    // The answers are 1 for equal nonces, 0 for different ones, 2 for none on either side, 3 for
    // one in the response only and -1 for one in the request only. Since -1 is truthy in a script,
    // the exact numbers are compared.
    kxt::check_scripts({
        {"def nonces(q, s); r = OpenSSL::OCSP::Request.new; r.add_nonce(q) if q; b = OpenSSL::OCSP::BasicResponse.new; "
         "b.add_nonce(s) if s; r.check_nonce(b); end; [nonces(\"abcd\", \"abcd\"), nonces(\"abcd\", \"abce\"), "
         "nonces(nil, nil), nonces(nil, \"abcd\"), nonces(\"abcd\", nil)]",
         "[1, 0, 2, 3, -1]"},
        {"r = OpenSSL::OCSP::Request.new.add_nonce; b = OpenSSL::OCSP::BasicResponse.new; [b.copy_nonce(r), "
         "r.check_nonce(b)]",
         "[1, 1]"},
        // Two random nonces differ.
        {"a = OpenSSL::OCSP::Request.new.add_nonce; b = OpenSSL::OCSP::Request.new.add_nonce; a.to_der == b.to_der",
         "false"},
        {"OpenSSL::OCSP::Request.new.check_nonce(OpenSSL::OCSP::Request.new)",
         "TypeError: wrong argument (OpenSSL::OCSP::Request)! (Expected kind of OpenSSL::OCSP::BasicResponse)"},
    });
}

// verify is true only for the library's 1: a request whose signer
// certificate carries a key the library cannot read gets an error result,
// not a verified one.
TEST_F(OpenSSLOCSP, VerifyIsTrueOnlyForSuccess) {
    // The rows run in order, as the first one sets $signed for the next two. NOINTERN limits the
    // search for the signer to the certificates passed in; the altered one still bears the
    // signer's name, so it is found and fails only at its key. In the last row the empty store
    // refuses a response that $store accepts, and the error list read afterwards shows that the
    // refusal left nothing queued.
    kxt::check_scripts({
        {"$signed = OpenSSL::OCSP::Request.new; $signed.add_certid($id1); $signed.sign($leaf, $leaf_key); "
         "$signed.verify([$leaf], $store, OpenSSL::OCSP::NOVERIFY)",
         "true"},
        {("$signed.verify([OpenSSL::X509::Certificate.new(" + file("unknown_key.der") +
          ")], $store, OpenSSL::OCSP::NOINTERN | OpenSSL::OCSP::NOVERIFY)")
             .c_str(),
         "false"},
        {"$signed.verify([$leaf2], $store, OpenSSL::OCSP::NOVERIFY)", "false"},
        {"r = OpenSSL::OCSP::Request.new; r.add_certid($id1); r.verify([], $store)", "false"},
        {"b = OpenSSL::OCSP::BasicResponse.new; b.add_status($id1, 0, nil, nil, 0, 60, nil); b.sign($ca, $ca_key, "
         "[]); [b.verify([$ca], OpenSSL::X509::Store.new), b.verify([$ca], $store), OpenSSL.errors]",
         "[false, true, []]"},
    });
    // The failure is reported as a warning with the library's reason.
    kxt::RunResult r = kxt::run_kestrin(
        {"-e", "require 'openssl'; p OpenSSL::OCSP::Request.new.verify([], OpenSSL::X509::Store.new)"}, "",
        {std::string("OPENSSL_CONF=") + OPENSSL_TEST_CONF});
    // Standard output must hold the result alone, so the warning may not leak into it.
    EXPECT_EQ(r.out, "false\n");
    // Only the library's reason is searched for, which leaves the rest of the warning's wording
    // free.
    EXPECT_NE(r.err.find("request not signed"), std::string::npos) << r.err;
}

// Empty and undecodable records, add_status's arguments, the classes the
// methods accept, and the constants.
TEST_F(OpenSSLOCSP, RecordsArgumentsAndConstants) {
    // A failed initialize leaves an object without a record, and to_der must then raise instead of
    // using it. The SHA256 id names the same certificate as $id1 but compares unequal, because its
    // hashes are of another kind. The constants are matched by position: response statuses skip 4,
    // revocation reasons skip 7, and the flags from NOCERTS to NOTIME double from 1 to 2048 so
    // that they can be combined with |.
    kxt::check_scripts({
        {"OpenSSL::OCSP::Request.new.certid", "nil"},
        {"OpenSSL::OCSP::Request.new(\"junk\")",
         "OpenSSL::OCSP::OCSPError: cannot load DER encoded request: nested asn1 error"},
        {"r = OpenSSL::OCSP::Request.allocate; begin; r.send(:initialize, \"junk\"); rescue; end; r.to_der",
         "RuntimeError: Request wasn't initialized!"},
        {"OpenSSL::OCSP::Response.new(\"junk\")",
         "OpenSSL::OCSP::OCSPError: cannot load DER encoded response: nested asn1 error"},
        {"r = OpenSSL::OCSP::Response.create(OpenSSL::OCSP::RESPONSE_STATUS_TRYLATER, nil); [r.basic, r.status_string]",
         "[nil, \"trylater\"]"},
        {"r = OpenSSL::OCSP::Request.new; r.add_certid($id1); r.certid[0].cmp($id1)", "true"},
        {"b = OpenSSL::OCSP::BasicResponse.new(1, 2); b.add_status($id1, 0, nil, nil, 0, 3600, nil); "
         "s = b.status[0]; [s[1], s[2], s[3], (s[5] - s[4]).to_i, (Time.now - s[4]).abs < 60]",
         "[0, -1, nil, 3600, true]"},
        {"OpenSSL::OCSP::BasicResponse.new.add_status($id1, 0, nil, nil, 0, nil, nil)",
         "TypeError: can't convert nil into Integer"},
        {"OpenSSL::OCSP::BasicResponse.new.add_status($id1, 0, nil, nil, 0, 60, [\"ext\"])",
         "TypeError: wrong argument (String)! (Expected kind of OpenSSL::X509::Extension)"},
        {"OpenSSL::OCSP::BasicResponse.new.add_status(\"id\", 0, nil, nil, 0, 60, nil)",
         "TypeError: wrong argument (String)! (Expected kind of OpenSSL::OCSP::CertificateId)"},
        {"OpenSSL::OCSP::Request.new.add_certid($leaf)",
         "TypeError: wrong argument (OpenSSL::X509::Certificate)! (Expected kind of OpenSSL::OCSP::CertificateId)"},
        {"[$id1.cmp($id2), $id1.cmp_issuer($id2), $id1.serial.to_i, "
         "OpenSSL::OCSP::CertificateId.new($leaf, $ca, \"SHA256\").cmp($id1)]",
         "[false, true, 4660, false]"},
        {"%w[RESPONSE_STATUS_SUCCESSFUL RESPONSE_STATUS_MALFORMEDREQUEST RESPONSE_STATUS_INTERNALERROR "
         "RESPONSE_STATUS_TRYLATER RESPONSE_STATUS_SIGREQUIRED RESPONSE_STATUS_UNAUTHORIZED REVOKED_STATUS_NOSTATUS "
         "REVOKED_STATUS_UNSPECIFIED REVOKED_STATUS_KEYCOMPROMISE REVOKED_STATUS_CACOMPROMISE "
         "REVOKED_STATUS_AFFILIATIONCHANGED REVOKED_STATUS_SUPERSEDED REVOKED_STATUS_CESSATIONOFOPERATION "
         "REVOKED_STATUS_CERTIFICATEHOLD REVOKED_STATUS_REMOVEFROMCRL].map { |c| OpenSSL::OCSP.const_get(c) }",
         "[0, 1, 2, 3, 5, 6, -1, 0, 1, 2, 3, 4, 5, 6, 8]"},
        {"%w[NOCERTS NOINTERN NOSIGS NOCHAIN NOVERIFY NOEXPLICIT NOCASIGN NODELEGATED NOCHECKS TRUSTOTHER RESPID_KEY "
         "NOTIME V_CERTSTATUS_GOOD V_CERTSTATUS_REVOKED V_CERTSTATUS_UNKNOWN V_RESPID_NAME V_RESPID_KEY].map { |c| "
         "OpenSSL::OCSP.const_get(c) }",
         "[1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 0, 1, 2, 0, 1]"},
    });
}

}  // namespace
