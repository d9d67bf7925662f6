// X.509 names: the texts of every print flag against the openssl command's
// -nameopt, the hashes against -hash and -subject_hash_old, entries and
// DER against python3's cryptography, and the module's own errors.
#include "openssl_test_support.h"

namespace {

// Bound to the support code's own string, so setting it below also decides where sh runs and where
// file looks.
std::string &dir = openssl_test::command_dir();
using openssl_test::file;
using openssl_test::sh;

// String results come back inspected, with their quotes, which is why expected texts below are
// wrapped in "\"".
std::string value(const std::string &code) { return kxt::script_outcome(code); }

// The reference answers are computed once, as files beside the certificate, and the tests only
// read them.
class OpenSSLX509Name : public testing::Test {
  protected:
    // subject.der is written by cryptography and the .txt files by the command, so none of the
    // reference data comes from the module under test. In the subject, \+ is a literal plus, where
    // a bare one could start a second value in the same part, and -utf8 makes the command read ë
    // as UTF-8. The embedded python uses double quotes only, since the shell passes it in single
    // ones.
    static void SetUpTestSuite() {
        openssl_test::load();
        dir = kxt::temp_path("x509name");
        oracle::run_script("/bin/sh", "mkdir -p '" + dir + "'", {});
        // A subject with every string type the template chooses, a value
        // that needs escaping and one beyond ASCII.
        sh(R"(
exec 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -days 1 -utf8 \
  -subj '/DC=org/DC=example/C=JP/O=Example, Inc./OU=R\+D/CN=Zoë "quoted"/emailAddress=a@example.org' -out cert.pem
for flag in compat RFC2253 oneline multiline; do
  openssl x509 -in cert.pem -noout -subject -nameopt $flag > $flag.txt
done
openssl x509 -in cert.pem -noout -hash > hash.txt
openssl x509 -in cert.pem -noout -subject_hash_old > hash_old.txt
/usr/bin/python3 -c '
from cryptography import x509
c = x509.load_pem_x509_certificate(open("cert.pem", "rb").read())
open("subject.der", "wb").write(c.subject.public_bytes())
'
)");
    }
    static void TearDownTestSuite() { oracle::run_script("/bin/sh", "rm -rf '" + dir + "'", {}); }
};

// Gives script text that reads the file and builds a new Name wherever it is pasted in, so no test
// shares a Name object with another.
std::string name_from_file() { return "OpenSSL::X509::Name.new(" + file("subject.der") + ")"; }

// The command prints the title, then the name; the multi-line form on
// lines of its own, indented by four.
TEST_F(OpenSSLX509Name, EveryPrintFlagMatchesTheCommand) {
    // The command's compat form is the library's one-line text, to_s without flags.
    const struct {
        // flag is the script's argument to to_s, and file is the stem of the text file the command
        // wrote for the same form.
        const char *flag, *file;
    } flags[] = {{"nil", "compat"}, {"OpenSSL::X509::Name::RFC2253", "RFC2253"},
                 {"OpenSSL::X509::Name::ONELINE", "oneline"}, {"OpenSSL::X509::Name::MULTILINE", "multiline"}};
    for (const auto &f : flags) {
        std::string expect = "File.binread(\"" + dir + "/" + f.file + ".txt\")";
        // Rebuilds the command's whole output from to_s. A one-line text t becomes "subject=" + t
        // + "\n". A text with a newline, such as "a\nb", becomes "subject=\n    a\n    b\n",
        // because gsub(/^/) puts the four spaces at the start of each line.
        std::string mine = std::string("n = ") + name_from_file() + "; t = n.to_s(" + f.flag +
                           "); \"subject=\" + (t.include?(\"\\n\") ? \"\\n\" + t.gsub(/^/, \"    \") : t) + \"\\n\"";
        EXPECT_EQ(value(mine + " == " + expect), "true") << f.flag << "\n" << value(mine) << "\n" << value(expect);
    }
}

TEST_F(OpenSSLX509Name, HashesMatchTheCommand) {
    // The order of the two files in cat decides which hash is which: index 0 is the current one,
    // index 1 the old one.
    std::vector<std::string> hashes = sh("cat hash.txt hash_old.txt");
    ASSERT_EQ(hashes.size(), 2u);
    // The hash is a number in the script, so it is padded to eight hex digits, or a leading zero
    // would be lost. The method call binds tighter than %, so .hash is applied to the name and not
    // to the formatted text.
    EXPECT_EQ(value("\"%08x\" % " + name_from_file() + ".hash"), "\"" + hashes[0] + "\"");
    EXPECT_EQ(value("\"%08x\" % " + name_from_file() + ".hash_old"), "\"" + hashes[1] + "\"");
}

// Entries as cryptography reads them: dotted identifier, value bytes and
// string type; and a name built by the module encodes as cryptography
// encodes the same attributes with its default types.
TEST_F(OpenSSLX509Name, EntriesAndDerAgreeWithCryptography) {
    std::vector<std::string> parsed = oracle::python(R"(
from cryptography import x509
n = x509.load_pem_x509_certificate(open(")" + dir + R"(/cert.pem", "rb").read()).subject
print(";".join("%s,%s,%d" % (a.oid.dotted_string, a.value.encode().hex(), a._type.value) for a in n))
)",
                                                     {});
    ASSERT_EQ(parsed.size(), 1u);
    // Builds the same line from to_a, whose entries hold a field name, so ObjectId turns that back
    // into the dotted form first.
    EXPECT_EQ(value(name_from_file() + ".to_a.map { |f, v, t| [OpenSSL::ASN1::ObjectId.new(f).oid, "
                                       "v.unpack(\"H*\")[0], t].join(\",\") }.join(\";\")"),
              "\"" + parsed[0] + "\"");
    // Decoding and encoding again must give the same bytes, string types included.
    EXPECT_EQ(value(name_from_file() + ".to_der == " + file("subject.der")), "true");

    // The comparison is on the encoded bytes, so a field whose default string type differs between
    // the two sides fails even if its text is equal.
    std::vector<std::string> built = oracle::python(R"(
from cryptography import x509
from cryptography.x509.oid import NameOID as O
print(x509.Name([x509.NameAttribute(O.DOMAIN_COMPONENT, "org"), x509.NameAttribute(O.COUNTRY_NAME, "DE"),
                 x509.NameAttribute(O.SERIAL_NUMBER, "42"), x509.NameAttribute(O.DN_QUALIFIER, "q"),
                 x509.NameAttribute(O.ORGANIZATION_NAME, "Zoë"),
                 x509.NameAttribute(O.EMAIL_ADDRESS, "a@example.org")]).public_bytes().hex())
)",
                                                    {});
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(value("OpenSSL::X509::Name.new([[\"DC\", \"org\"], [\"C\", \"DE\"], [\"serialNumber\", \"42\"], "
                    "[\"dnQualifier\", \"q\"], [\"O\", \"Zo\\u00EB\"], [\"emailAddress\", \"a@example.org\"]])"
                    ".to_der.unpack(\"H*\")[0]"),
              "\"" + built[0] + "\"");
}

TEST_F(OpenSSLX509Name, BuildsComparesAndRefuses) {
    // The type numbers are ASN.1 tags: 12 is UTF8String, 19 PrintableString and 22 IA5String. The
    // long identifier has 603 characters, 4 for "1.2." and 599 for sixty groups of nine digits
    // with their dots, so a short fixed buffer would cut it off. After a failed initialize, junk
    // DER leaves the name unusable, while an array keeps the entries added before the bad one.
    // eql? also compares the class, so a subclass with equal entries is not eql.
    kxt::check_scripts({
        {"OpenSSL::X509::Name.new.to_a", "[]"},
        {"OpenSSL::X509::Name.new.to_der", "\"0\\x00\""},
        {"OpenSSL::X509::Name.new.to_s(OpenSSL::X509::Name::RFC2253)", "\"\""},
        {"OpenSSL::X509::Name.new([[\"CN\", \"h.example\"], [\"C\", \"JP\"], [\"emailAddress\", \"a@b\"], "
         "[\"CN\", \"x\", 19]]).to_a",
         "[[\"CN\", \"h.example\", 12], [\"C\", \"JP\", 19], [\"emailAddress\", \"a@b\", 22], [\"CN\", \"x\", 19]]"},
        // A template without a default falls back to DEFAULT_OBJECT_TYPE;
        // add_entry uses OBJECT_TYPE_TEMPLATE, whose default serves instead.
        {"OpenSSL::X509::Name.new([[\"CN\", \"a\"], [\"O\", \"b\"]], {\"O\" => 22}).to_a.map(&:last)", "[12, 22]"},
        {"OpenSSL::X509::Name.new.add_entry(\"L\", \"Town\").to_a", "[[\"L\", \"Town\", 12]]"},
        {"OpenSSL::X509::Name.new([[\"CN\", \"a\"]]) <=> OpenSSL::X509::Name.new([[\"CN\", \"b\"]])", "-1"},
        {"OpenSSL::X509::Name.new([[\"CN\", \"a\"]]) == OpenSSL::X509::Name.new([[\"CN\", \"a\"]])", "true"},
        {"OpenSSL::X509::Name.new([[\"CN\", \"a\"]]).eql?(OpenSSL::X509::Name.new([[\"CN\", \"a\"]]))", "true"},
        {"class SubName < OpenSSL::X509::Name; end; "
         "OpenSSL::X509::Name.new([[\"CN\", \"a\"]]).eql?(SubName.new([[\"CN\", \"a\"]]))",
         "false"},
        {"OpenSSL::X509::Name.new([[\"CN\", \"a\"]]).eql?(\"CN=a\")", "false"},
        {"d = Object.new; def d.to_der; OpenSSL::X509::Name.new([[\"O\", \"viaDer\"]]).to_der; end; "
         "OpenSSL::X509::Name.new(d).to_a",
         "[[\"O\", \"viaDer\", 12]]"},
        // Dotted identifiers the library knows no name for are kept whole.
        {"oid = \"1.2.\" + ([\"123456789\"] * 60).join(\".\"); "
         "OpenSSL::X509::Name.new.add_entry(oid, \"x\").to_a[0][0] == oid",
         "true"},
        {"OpenSSL::X509::Name.new([\"CN\", \"a\"])", "TypeError: wrong argument type String (expected Array)"},
        {"OpenSSL::X509::Name.new([[\"CN\", \"a\"]]) <=> \"CN=a\"",
         "TypeError: wrong argument (String)! (Expected kind of OpenSSL::X509::Name)"},
        {"OpenSSL::X509::Name.new.add_entry(\"CN\", 1)", "TypeError: can't convert Fixnum into String"},
        {"OpenSSL::X509::Name.new.add_entry(\"CN\", \"a\", \"12\")",
         "TypeError: can't convert String into Integer"},
        {"n = OpenSSL::X509::Name.new; begin; n.send(:initialize, \"junk\"); rescue OpenSSL::X509::NameError; end; "
         "n.to_a",
         "RuntimeError: Name wasn't initialized."},
        {"n = OpenSSL::X509::Name.new; begin; n.send(:initialize, [[\"CN\", \"a\"], [\"noSuchField\", \"b\"]]); "
         "rescue OpenSSL::X509::NameError; end; n.to_a",
         "[[\"CN\", \"a\", 12]]"},
        {"OpenSSL::X509::Name::OBJECT_TYPE_TEMPLATE.size", "7"},
        {"[OpenSSL::X509::Name::COMPAT, OpenSSL::X509::Name::RFC2253, OpenSSL::X509::Name::ONELINE, "
         "OpenSSL::X509::Name::MULTILINE]",
         "[0, 17892119, 8520479, 44302342]"},
        {"OpenSSL::X509::Name.include?(Comparable)", "true"},
    });
    // The prefix includes the colon, so a message must follow the class name; its wording is the
    // library's.
    EXPECT_EQ(value("OpenSSL::X509::Name.new.add_entry(\"noSuchField\", \"b\")").rfind("OpenSSL::X509::NameError: ", 0),
              0u);
    EXPECT_EQ(value("OpenSSL::X509::Name.new(\"junk\")").rfind("OpenSSL::X509::NameError", 0), 0u);
}

// The module's constants are the library's values.
TEST_F(OpenSSLX509Name, ModuleConstantsAreTheLibrarys) {
    // The count of V_ERR_ names is exact, so adding or dropping such a constant in the module has
    // to be matched here.
    kxt::check_scripts({
        {"[OpenSSL::X509::V_OK, OpenSSL::X509::V_ERR_CERT_HAS_EXPIRED, OpenSSL::X509::V_ERR_KEYUSAGE_NO_CERTSIGN, "
         "OpenSSL::X509::V_ERR_APPLICATION_VERIFICATION, OpenSSL::X509::V_FLAG_CRL_CHECK_ALL, "
         "OpenSSL::X509::PURPOSE_OCSP_HELPER, OpenSSL::X509::TRUST_OCSP_REQUEST]",
         "[0, 10, 32, 50, 8, 8, 7]"},
        {"OpenSSL::X509.const_defined?(:V_ERR_UNSPECIFIED)", "false"},
        {"OpenSSL::X509.constants.select { |c| c.to_s.start_with?(\"V_ERR_\") }.size", "32"},
        {"OpenSSL::X509::DEFAULT_CERT_FILE_ENV", "\"SSL_CERT_FILE\""},
        {"OpenSSL::X509::DEFAULT_CERT_DIR_ENV", "\"SSL_CERT_DIR\""},
    });
}

}  // namespace
