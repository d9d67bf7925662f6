// CRLs and revoked entries: a list `openssl ca` wrote read back against
// `openssl crl -text`; a list the module builds, out of serial order,
// printed sorted by the command and read by python3's cryptography; the
// edges and errors of both classes.
#include "concat.h"
#include "openssl_test_support.h"

namespace {

// Refers to the support code's string, so the directory assigned in SetUpTestSuite is also the one
// in which file and sh find their names.
std::string &dir = openssl_test::command_dir();
using openssl_test::file;
using openssl_test::sh;

std::string value(const std::string &code) { return kxt::script_outcome(code); }

// The serials of a CRL as `openssl crl -text` lists them, then their
// revocation times in seconds (through GNU date), one line each.
constexpr const char kListed[] = R"sh(
listed() {
  openssl crl -in "$1" -noout -text | sed -n 's/^ *Serial Number: //p' | tr '\n' ' '; echo
  openssl crl -in "$1" -noout -text | sed -n 's/^ *Revocation Date: //p' | while read -r d; do
    printf '%s ' "$(date -u -d "$d" +%s)"; done; echo
}
)sh";

// The files are made once for the suite and only read by the tests; the one file a test adds is
// m.crl.
class OpenSSLCRL : public testing::Test {
  protected:
    // A CA that revoked three certificates, given in no serial order, and
    // the dates of the list it wrote.
    static void SetUpTestSuite() {
        openssl_test::load();
        dir = kxt::temp_path("x509crl");
        // The text of kListed goes in front so that the last line can call listed. One request is
        // signed three times with different serials, which gives three certificates to revoke
        // without three keys. openssl ca needs its index file to exist, even empty, and takes the
        // number of the list from ca/crlnumber: 0A there is the crlNumber 10 expected below. With
        // stderr discarded, four lines are left: the two dates of the list and the two lines of
        // listed.
        facts = new std::vector<std::string>(oracle::run_script("/bin/sh", "set -e; mkdir -p '" + dir + "'; cd '" +
                                                                                dir + "'\n" + kListed + R"sh(
exec 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj "/C=DE/O=Kestrin Test/CN=CRL CA" -days 3650 -sha256 \
  -addext "subjectKeyIdentifier=hash" \
  -out ca.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out other.key
openssl req -newkey rsa:1024 -nodes -keyout leaf.key -subj "/CN=leaf" -out leaf.csr
mkdir ca; : > ca/index.txt; echo 0A > ca/crlnumber
printf '[ca]\ndefault_ca=d\n[d]\ndatabase=ca/index.txt\ncrlnumber=ca/crlnumber\ndefault_md=sha256\n' > ca.cnf
printf 'default_crl_days=30\n' >> ca.cnf
for serial in 30 05 11; do
  openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 0x$serial -days 30 -out leaf$serial.pem
  openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -revoke leaf$serial.pem
done
openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -gencrl -out ca.crl
openssl crl -in ca.crl -outform DER -out ca.crl.der
printf '\060\003\002\001\005' > broken
date -u -d "$(openssl crl -in ca.crl -noout -lastupdate | cut -d= -f2)" +%s
date -u -d "$(openssl crl -in ca.crl -noout -nextupdate | cut -d= -f2)" +%s
listed ca.crl
)sh",
                                                                            {}));
        // Guards the indexing of facts in the tests: a script that failed on the way printed fewer
        // lines.
        ASSERT_EQ(facts->size(), 4u);
    }
    static void TearDownTestSuite() {
        oracle::run_script("/bin/sh", "rm -rf '" + dir + "'", {});
        delete facts;
    }
    // The set-up script's output: [0] and [1] are the last and next update in seconds, [2] the
    // serials in hex and [3] the revocation times, both in listed order with a space after each
    // item.
    static std::vector<std::string> *facts;
};
std::vector<std::string> *OpenSSLCRL::facts;

// "05 11 30 " as a script Array of Strings, or of Integers.
std::string words(const std::string &line, bool strings) {
    // Starts with the bracket, so a size above 1 in the loop means that a word is already there
    // and a comma is due. A line without words gives "[]".
    std::string out = "[";
    size_t at = 0;
    // A word counts only when a space ends it, which is why listed leaves one after the last item;
    // text after the final space would be dropped. "05 11 30 " gives ["05", "11", "30"] with
    // strings set, and the times go in without quotes as Integers.
    for (size_t end; (end = line.find(' ', at)) != std::string::npos; at = end + 1) {
        if (out.size() > 1) out += ", ";
        std::string word = line.substr(at, end - at);
        out += strings ? kxt::concat({"\"", word, "\""}) : word;
    }
    return out + "]";
}

TEST_F(OpenSSLCRL, ReadsTheCommandsList) {
    const std::string crl = "crl = OpenSSL::X509::CRL.new(" + file("ca.crl") + "); ";
    // The certificates were revoked in the order 30, 05, 11, so this fixes that the command sorts
    // its list by serial. It also makes sure that the comparison below is not between two empty
    // lists.
    EXPECT_EQ((*facts)[2], "05 11 30 ");
    // Version 1 is encoded from zero and means a v2 list, the kind that can carry extensions.
    // to_s(16) gives two digits to a byte, so serial 5 reads "05" just as the command prints it.
    EXPECT_EQ(value(crl + "[crl.version, crl.signature_algorithm, crl.issuer.to_s, crl.last_update.to_i, "
                          "crl.next_update.to_i, crl.revoked.map { |r| r.serial.to_s(16) }, "
                          "crl.revoked.map { |r| r.time.to_i }, crl.extensions.map { |e| [e.oid, e.value] }]"),
              "[1, \"sha256WithRSAEncryption\", \"/C=DE/O=Kestrin Test/CN=CRL CA\", " + (*facts)[0] + ", " +
                  (*facts)[1] + ", " + words((*facts)[2], true) + ", " + words((*facts)[3], false) +
                  ", [[\"crlNumber\", \"10\"]]]");
    // A wrong key makes verify return false, not raise. Only the first 29 characters of the text
    // are compared, which is the heading up to its bracket. In the last case the original is
    // emptied after dup, and the copy must keep its three entries.
    kxt::check_scripts({
        {("OpenSSL::X509::CRL.new(" + file("ca.crl.der") + ").to_pem == " + file("ca.crl")).c_str(), "true"},
        {(crl + "[crl.to_der == " + file("ca.crl.der") + ", crl.to_s == crl.to_pem, crl.to_pem == " + file("ca.crl") +
          "]")
             .c_str(),
         "[true, true, true]"},
        {(crl + "[crl.verify(OpenSSL::X509::Certificate.new(" + file("ca.pem") + ").public_key), crl.verify(" +
          "OpenSSL::PKey.read(" + file("other.key") + "))]")
             .c_str(),
         "[true, false]"},
        {(crl + "crl.to_text[0, 29]").c_str(), "\"Certificate Revocation List (\""},
        {(crl + "c = crl.dup; crl.revoked = []; [c.revoked.size, crl.revoked.size]").c_str(), "[3, 0]"},
    });
}

// Entries added out of order come out sorted by serial, in the module's
// own reading and in the command's and cryptography's, and the list's
// signature holds.
TEST_F(OpenSSLCRL, ModuleListIsSortedAndSigned) {
    // An ASSERT because the checks below read the m.crl written here. The entries go in as 42, 7,
    // 31 and must come out as 7, 31, 42, each with its own time: 7 keeps 1700000100. The reason
    // code 1 is Key Compromise. The factory needs the issuer certificate to derive the authority
    // key identifier, and the signature follows the last change to the list because it covers all
    // of it.
    ASSERT_EQ(value(R"(
ca = OpenSSL::X509::Certificate.new()" + file("ca.pem") + R"()
key = OpenSSL::PKey.read()" + file("ca.key") + R"()
crl = OpenSSL::X509::CRL.new
crl.version = 1
crl.issuer = ca.subject
crl.last_update = Time.at(1700000000)
crl.next_update = Time.at(1700000000 + 7 * 86400)
f = OpenSSL::X509::ExtensionFactory.new
f.issuer_certificate = ca
f.crl = crl
[[0x2A, 1700000300], [0x07, 1700000100], [0x1F, 1700000200]].each do |serial, at|
  r = OpenSSL::X509::Revoked.new
  r.serial = serial
  r.time = Time.at(at)
  r.add_extension(OpenSSL::X509::Extension.new("CRLReason", OpenSSL::ASN1::Enumerated.new(1).to_der))
  crl.add_revoked(r)
end
crl.add_extension(OpenSSL::X509::Extension.new("crlNumber", OpenSSL::ASN1::Integer.new(18).to_der))
crl.add_extension(f.create_ext("authorityKeyIdentifier", "keyid:always"))
crl.sign(key, "SHA256")
File.binwrite(")" + dir + R"(/m.crl", crl.to_pem)
crl.revoked.map { |r| [r.serial.to_i, r.time.to_i, r.extensions.map { |e| e.value }] }
)"),
              "[[7, 1700000100, [\"Key Compromise\"]], [31, 1700000200, [\"Key Compromise\"]], [42, 1700000300, "
              "[\"Key Compromise\"]]]");
    // The function is sent along again because it existed only in the shell that ran the set-up.
    // 2>&1 catches the verdict whichever stream the command writes it to.
    EXPECT_EQ(sh(std::string(kListed) + "listed m.crl; openssl crl -in m.crl -noout -CAfile ca.pem 2>&1"),
              (std::vector<std::string>{"07 1F 2A ", "1700000100 1700000200 1700000300 ", "verify OK"}));
    // Iterating over the list gives the entries in encoded order, so this checks the sorting in
    // the file itself and not only in what the module reports.
    std::vector<std::string> seen = oracle::python(R"(
from cryptography import x509
d = ")" + dir + R"("
crl = x509.load_pem_x509_crl(open(d + "/m.crl", "rb").read())
ca = x509.load_pem_x509_certificate(open(d + "/ca.pem", "rb").read())
print(crl.issuer.rfc4514_string(), crl.last_update.isoformat(), crl.next_update.isoformat())
print([(r.serial_number, r.revocation_date.isoformat(),
        r.extensions.get_extension_for_class(x509.CRLReason).value.reason.name) for r in crl])
print(crl.extensions.get_extension_for_class(x509.CRLNumber).value.crl_number,
      crl.extensions.get_extension_for_class(x509.AuthorityKeyIdentifier).value.key_identifier ==
      ca.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest,
      crl.is_signature_valid(ca.public_key()))
)",
                                                   {});
    // The times are the script's seconds in UTC: 1700000000 is 22:13:20, so the entry 100 seconds
    // later shows 22:15:00, and the next update falls seven days after the last.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "CN=CRL CA,O=Kestrin Test,C=DE 2023-11-14T22:13:20 2023-11-21T22:13:20",
                        "[(7, '2023-11-14T22:15:00', 'key_compromise'), (31, '2023-11-14T22:16:40', "
                        "'key_compromise'), (42, '2023-11-14T22:18:20', 'key_compromise')]",
                        "18 True True",
                    }));
}

// Empty lists, entries as copies, whole-list replacement, and the errors.
TEST_F(OpenSSLCRL, EdgesAndErrors) {
    // Put in front of the scripts that need entries, so that each script defines the helper for
    // itself.
    const std::string rev = "def rev(s); r = OpenSSL::X509::Revoked.new; r.serial = s; r.time = Time.at(0); r; end; ";
    // A replacement list with a wrong element leaves the old entries in place, and these read [3,
    // 9] although they were given as 9, 3. Entries are copied both ways: neither changing r after
    // add_revoked nor changing the object revoked returned alters the stored serial 5. Revoked.new
    // accepts arguments but takes nothing from them, so the serial stays 0. After a failed
    // initialize the object holds no list, and revoked raises where a new, empty CRL gives [].
    kxt::check_scripts({
        {"c = OpenSSL::X509::CRL.new; [c.revoked, c.last_update, c.next_update, c.extensions]", "[[], nil, nil, []]"},
        {"c = OpenSSL::X509::CRL.new; c.next_update = Time.at(86400); c.next_update.to_i", "86400"},
        {"c = OpenSSL::X509::CRL.new; c.last_update = Time.at(60); c.last_update = Time.at(120); c.last_update.to_i",
         "120"},
        {(rev + "c = OpenSSL::X509::CRL.new; c.revoked = [rev(9), rev(3)]; begin; c.revoked = [rev(1), \"x\"]; "
                "rescue TypeError => e; [e.message, c.revoked.map { |r| r.serial.to_i }]; end")
             .c_str(),
         "[\"wrong argument (String)! (Expected kind of OpenSSL::X509::Revoked)\", [3, 9]]"},
        {(rev + "c = OpenSSL::X509::CRL.new; c.revoked = [rev(9)]; c.revoked = []; c.revoked").c_str(), "[]"},
        {(rev + "c = OpenSSL::X509::CRL.new; r = rev(5); c.add_revoked(r); r.serial = 6; c.revoked[0].serial = 7; "
                "c.revoked.map { |x| x.serial.to_i }")
             .c_str(),
         "[5]"},
        {"r = OpenSSL::X509::Revoked.new(1, :two); [r.serial.to_i, r.time, r.extensions]", "[0, nil, []]"},
        {"OpenSSL::X509::CRL.new.version = -1", "OpenSSL::X509::CRLError: version must be >= 0!"},
        {("c = OpenSSL::X509::CRL.new; c.sign(OpenSSL::X509::Certificate.new(" + file("ca.pem") +
          ").public_key, \"SHA256\")")
             .c_str(),
         "ArgumentError: Private key is needed."},
        {("begin; OpenSSL::X509::CRL.new(" + file("ca.pem") + "); rescue => e; e.class; end").c_str(),
         "OpenSSL::X509::CRLError"},
        {("c = OpenSSL::X509::CRL.new; (c.send(:initialize, " + file("broken") + ") rescue nil); c.revoked").c_str(),
         "RuntimeError: CRL wasn't initialized!"},
        {"OpenSSL::X509::CRL.new.add_revoked(OpenSSL::X509::CRL.new)",
         "TypeError: wrong argument (OpenSSL::X509::CRL)! (Expected kind of OpenSSL::X509::Revoked)"},
        {"OpenSSL::X509::Revoked.new.extensions = [1]",
         "TypeError: wrong argument (Fixnum)! (Expected kind of OpenSSL::X509::Extension)"},
        {"OpenSSL::X509::CRL.new.send(:initialize_copy, 1)",
         "TypeError: wrong argument (Fixnum)! (Expected kind of OpenSSL::X509::CRL)"},
    });
}

}  // namespace
