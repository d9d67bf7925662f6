// EC groups, points and keys: four built-in curves against the published
// curve parameters and the openssl command's explicit form, explicit
// groups, encodings, the three point forms against the command, scalar
// multiplication identities, ECDH against the RFC 5903 vector, ECDSA with
// the command in both directions, and the refusals that keep null or freed
// library records away from the library.
#include "openssl_test_support.h"

namespace {

// Compares elliptic-curve groups, points and keys made by scripts with a table of published
// parameters, with an RFC vector and with files and text from the openssl command. The suite's
// setup assigns a temporary directory to dir, a reference to the string that command_dir()
// returns, and fills it with a key pair and a message; tests then exchange keys and signatures
// with the command through that directory. norm brings numbers of either side to one spelling
// before they are compared. The later tests pin the error messages and the handling of
// uninitialized or detached objects.
std::string &dir = openssl_test::command_dir();
using openssl_test::file;
using openssl_test::sh;
// The result is the inspected value, so a String comes back inside quotes, and an exception comes
// back as "Class: message". Callers strip the quotes or add them to the expected text.
std::string value(const std::string &code) { return kxt::script_outcome(code); }

// Hexadecimal text without leading zeros, upper case.
std::string norm(std::string hex) {
    // The cast to unsigned char is needed because toupper is undefined for a negative value, which
    // a plain char can hold.
    for (char &c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    size_t nz = hex.find_first_not_of('0');
    // "00c9" becomes "C9". Text of zeros alone, and empty text, become "0", so a zero has one
    // spelling whatever its width.
    return nz == std::string::npos ? "0" : hex.substr(nz);
}

// Keeps empty fields, since a curve may have an empty comment: "a\t" gives "a" and "". A row
// without a tab comes back whole as one field, so the result has at least one element.
std::vector<std::string> split(const std::string &row) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1)
        out.push_back(row.substr(start, tab - start));
    out.push_back(row.substr(start));
    return out;
}

// The curve parameters as published (SEC 2): field (prime, or reduction
// polynomial of a binary field), a, b, the uncompressed generator, order
// and cofactor.
struct Curve {
    // field is also the name of the symbol passed to Group.new when the curve is built explicitly,
    // :GFp or :GF2m.
    const char *name, *field;
    // The size of a field element in bits. For a binary field it is the degree of the polynomial,
    // 163 for sect163k1, although the polynomial written as a number has 164 bits.
    int degree;
    // Hexadecimal without a prefix; the scripts add 0x where they need a number. The generator is
    // the byte 04 followed by x and y at full width, so its leading zeros count as part of the
    // encoding until norm removes them.
    const char *p, *a, *b, *generator, *order;
    int cofactor;
};

// The curves differ in ways that matter to the code under test: a equal to p - 3 in the first two,
// a equal to 0 in secp256k1, and a binary field with cofactor 2 in sect163k1. There p stands for
// x^163 + x^7 + x^6 + x^3 + 1, whose low terms are the C9 at its end. A row added here is picked
// up by the curve test without other changes.
const Curve kCurves[] = {
    {"prime256v1", "GFp", 256, "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
     "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
     "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
     "046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
     "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
     "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551", 1},
    {"secp384r1", "GFp", 384,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFC",
     "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC2AEF",
     "04AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E3872760AB7"
     "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA0E5F",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973", 1},
    {"secp256k1", "GFp", 256, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F", "0", "7",
     "0479BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798"
     "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141", 1},
    {"sect163k1", "GF2m", 163, "0800000000000000000000000000000000000000C9", "1", "1",
     "0402FE13C0537BBC11ACAA07D793DE4E6D5E5C94EEE80289070FB05D38FF58321F2E800536D538CCDAA3D9",
     "04000000000000000000020108A2E0CC0D99F8A5EF", 2},
};

class OpenSSLEC : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        openssl_test::load();
        // Has to be set before the script below and before any test, as both use the path.
        dir = kxt::temp_path("ec");
        // Creates the private key k.pem, its public half kpub.pem and the file msg. printf writes
        // "message" without a newline, so that signatures over the file and over the script's
        // "message" cover the same bytes. With set -e, a command that fails ends the script before
        // the later files are made.
        oracle::run_script("/bin/sh", "set -e; mkdir -p '" + dir + "'; cd '" + dir + "'\n" + R"(
exec 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:named_curve -out k.pem
openssl pkey -in k.pem -pubout -out kpub.pem
printf message > msg
)",
                           {});
    }
    static void TearDownTestSuite() { oracle::run_script("/bin/sh", "rm -rf '" + dir + "'", {}); }
};

// What the command prints of a curve's explicit parameters, one curve a
// line: field, a, b, generator, order, cofactor and the named DER.
const char kExplicitParameters[] = R"PY(
import re, subprocess
for name in names:
    text = subprocess.run(["openssl", "ecparam", "-name", name, "-param_enc", "explicit", "-text", "-noout"],
                          capture_output=True, text=True, check=True).stdout
    fields, key = {}, None
    for line in text.splitlines():
        m = re.match(r"^(\w[\w ()]*):\s*(.*)$", line)
        if m:
            key = m.group(1)
            fields[key] = m.group(2)
        elif key:
            fields[key] += line.strip()
    def num(v):
        m = re.search(r"\(0x([0-9a-f]+)\)", v)
        return "%X" % int(m.group(1) if m else v.replace(":", "").strip() or "0", 16)
    der = subprocess.run(["openssl", "ecparam", "-name", name, "-outform", "DER"], capture_output=True,
                         check=True).stdout.hex()
    field = fields.get("Prime", fields.get("Polynomial"))
    print("\t".join([num(field), num(fields["A"]), num(fields["B"]), num(fields["Generator (uncompressed)"]),
                     num(fields["Order"]), num(fields["Cofactor"]), der]))
)PY";

// Each curve by name and as an explicit group: the published parameters,
// the command's explicit text and DER, and every encoding read back equal.
TEST_F(OpenSSLEC, BuiltInCurvesMatchPublishedParametersAndTheCommand) {
    std::string names = "names = [";
    // Builds the opening of the Python script, names = ["prime256v1", ... ]. The comma left after
    // the last name is allowed in a Python list, and the newline that must follow the bracket is
    // the first character of kExplicitParameters.
    for (const Curve &c : kCurves) names += std::string("\"") + c.name + "\", ";
    // The command prints small values as "1 (0x1)" and large ones as colon-separated bytes over
    // several lines. The script joins the lines, takes the number in parentheses if there is one
    // and otherwise drops the colons, then prints it without leading zeros, as norm does.
    std::vector<std::string> rows = oracle::run_script(oracle::kPython3, names + "]" + kExplicitParameters, {});
    // The rows are indexed by the curve's position below, so a missing one has to stop the test
    // here.
    ASSERT_EQ(rows.size(), std::size(kCurves));
    for (size_t i = 0; i < std::size(kCurves); i++) {
        const Curve &c = kCurves[i];
        std::vector<std::string> cmd = split(rows[i]);
        ASSERT_EQ(cmd.size(), 7u) << rows[i];
        EXPECT_EQ(cmd[0], norm(c.p)) << c.name;
        EXPECT_EQ(cmd[1], norm(c.a)) << c.name;
        EXPECT_EQ(cmd[2], norm(c.b)) << c.name;
        EXPECT_EQ(cmd[3], norm(c.generator)) << c.name;
        EXPECT_EQ(cmd[4], norm(c.order)) << c.name;
        EXPECT_EQ(cmd[5], std::to_string(c.cofactor)) << c.name;

        // Each script for this curve begins with this text, which creates the group anew and names
        // it g.
        std::string g = "g = OpenSSL::PKey::EC::Group.new(\"" + std::string(c.name) + "\"); ";
        // A group made by name has asn1_flag 1, which makes to_der write the curve's identifier
        // instead of its parameters. That is also what the command writes without -param_enc, so
        // the two encodings can be compared byte for byte.
        EXPECT_EQ(value(g + "[g.degree, g.cofactor.to_i, g.curve_name, g.asn1_flag, g.point_conversion_form, "
                            "g.to_der.unpack(\"H*\")[0]]"),
                  "[" + std::to_string(c.degree) + ", " + std::to_string(c.cofactor) + ", \"" + c.name +
                      "\", 1, :uncompressed, \"" + cmd[6] + "\"]");
        // substr(1) removes the opening quote so that norm can see the leading zeros. The closing
        // quote stays, and is therefore added to the expected side.
        EXPECT_EQ(norm(value(g + "g.order.to_s(16)").substr(1)), norm(c.order) + "\"") << c.name;
        EXPECT_EQ(norm(value(g + "g.generator.to_bn.to_s(16)").substr(1)), norm(c.generator) + "\"") << c.name;

        // The order of steps counts: the group is created from field and coefficients, the
        // generator point is then decoded on that group, and only then can set_generator store it
        // with order and cofactor.
        std::string explicit_group = "e = OpenSSL::PKey::EC::Group.new(:" + std::string(c.field) + ", 0x" + c.p +
                                     ", 0x" + c.a + ", 0x" + c.b + "); e.set_generator(OpenSSL::PKey::EC::Point.new(e, "
                                     "OpenSSL::BN.new(\"" + c.generator + "\", 16)), 0x" + c.order + ", " +
                                     std::to_string(c.cofactor) + "); ";
        // The explicit group has the curve name "UNDEF" and still equals the named one in both
        // directions, so equality does not depend on the name. Its PEM and DER forms must also
        // read back as an equal group.
        EXPECT_EQ(value(g + explicit_group +
                        "G = OpenSSL::PKey::EC::Group; [e == g, g == e, e.curve_name, e.degree, "
                        "G.new(g.to_pem) == g, G.new(g.to_der) == g, G.new(e.to_pem) == g, G.new(e.to_der) == e, "
                        "G.new(g) == g, e.generator.on_curve?]"),
                  "[true, true, \"UNDEF\", " + std::to_string(c.degree) + ", true, true, true, true, true, true]")
            << c.name;
    }
    // Another curve is another group; the published seed of P-256; a
    // Koblitz curve has none.
    kxt::check_scripts({
        {"OpenSSL::PKey::EC::Group.new(\"prime256v1\") == OpenSSL::PKey::EC::Group.new(\"secp256k1\")", "false"},
        {"OpenSSL::PKey::EC::Group.new(\"prime256v1\").seed.unpack(\"H*\")",
         "[\"c49d360886e704936a6678e1139d26b7819f7e90\"]"},
        {"OpenSSL::PKey::EC::Group.new(\"secp256k1\").seed", "nil"},
        {"g = OpenSSL::PKey::EC::Group.new(:GFp_mont); g.curve_name", "\"UNDEF\""},
    });
}

// The built-in list is the one the command prints.
TEST_F(OpenSSLEC, BuiltinCurvesListTheLibrarysCurves) {
    // sed turns each "name : comment" line into name, tab, comment, and tr squeezes runs of
    // spaces. Where the comment starts on the following line the second field is empty, and lines
    // that do not have this shape are dropped.
    std::vector<std::string> rows = oracle::run_script("/bin/sh", R"(
openssl ecparam -list_curves | sed -n 's/^ *\([^ :]*\) *: *\(.*\)$/\1\t\2/p' | tr -s ' '
)",
                                                       {});
    // A failed command would leave few rows or none, and the comparison below would then say
    // little about the cause.
    ASSERT_GT(rows.size(), 60u);
    std::string want;
    for (const std::string &row : rows) {
        std::vector<std::string> f = split(row);
        // The sed expression writes a tab in every row, so f[1] exists even when the comment is
        // empty. Joining everything into one string makes the order of the curves part of the
        // comparison.
        want += (want.empty() ? "" : "|") + f[0] + "|" + f[1];
    }
    // The command prints a comment of several lines below the name.
    EXPECT_EQ(value("OpenSSL::PKey::EC.builtin_curves.map { |n, c| n + \"|\" + (c.to_s.include?(\"\\n\") ? \"\" : "
                    "c.to_s.squeeze(\" \").strip) }"
                    ".join(\"|\")"),
              "\"" + want + "\"");
}

// The key's public point in each form, as the command writes it, decodes
// back to the same point; the private value too.
TEST_F(OpenSSLEC, PointFormsAgreeWithTheCommand) {
    // Prints four lines: the public point in three forms, then the private value. For each, sed
    // cuts out the section between two labels and drops the label lines, and tr joins the bytes by
    // removing spaces, colons and newlines.
    std::vector<std::string> cmd = sh(R"(
for f in uncompressed compressed hybrid; do
  openssl ec -in k.pem -conv_form $f -noout -text 2>/dev/null | sed -n '/^pub:/,/^ASN1/p' | sed '1d;$d' | tr -d ' :\n'
  echo
done
openssl ec -in k.pem -noout -text 2>/dev/null | sed -n '/^priv:/,/^pub:/p' | sed '1d;$d' | tr -d ' :\n'
echo
)");
    ASSERT_EQ(cmd.size(), 4u);
    const char *forms[] = {"uncompressed", "compressed", "hybrid"};
    for (int i = 0; i < 3; i++) {
        // The form is set on the group before to_bn is called, because the encoding follows the
        // group's setting. The first byte then tells the forms apart: 04 for uncompressed, 02 or
        // 03 for compressed, 06 or 07 for hybrid.
        std::string code = "k = OpenSSL::PKey::EC.new(" + file("k.pem") +
                           "); g = k.group; g.point_conversion_form = :" +
                           forms[i] + "; b = k.public_key.to_bn; [OpenSSL::PKey::EC::Point.new(g, b) == k.public_key, "
                           "g.point_conversion_form]";
        EXPECT_EQ(value(code), "[true, :" + std::string(forms[i]) + "]") << forms[i];
        // Cuts off the last statement, the array, and ends the script with the encoded point
        // instead. This relies on the array holding no semicolon of its own, as rfind would
        // otherwise cut in the wrong place.
        std::string hex = value(code.substr(0, code.rfind(';')) + "; b.to_s(16)");
        EXPECT_EQ(norm(hex.substr(1, hex.size() - 2)), norm(cmd[i])) << forms[i];
    }
    std::string priv = value("OpenSSL::PKey::EC.new(" + file("k.pem") + ").private_key.to_s(16)");
    // The private value may begin with zero bytes, which the command prints and to_s(16) need not,
    // hence norm on both sides.
    EXPECT_EQ(norm(priv.substr(1, priv.size() - 2)), norm(cmd[3]));
    // The text dumps of the key and its curve.
    std::string text;
    // The line breaks are replaced by "|" on both sides, so that the inspected String has no
    // escapes to reproduce.
    for (const std::string &line : sh("openssl ec -in k.pem -text -noout 2>/dev/null")) text += line + "|";
    EXPECT_EQ(value("OpenSSL::PKey::EC.new(" + file("k.pem") + ").to_text.gsub(\"\\n\", \"|\")"), "\"" + text + "\"");
    std::vector<std::string> params = sh("openssl ecparam -name secp256k1 -text -noout");
    ASSERT_EQ(params.size(), 2u);
    // The command prints two lines, and to_text gives just the second, with its newline. The
    // newline is written as a backslash and n because the result is inspected.
    EXPECT_EQ(value("OpenSSL::PKey::EC::Group.new(\"secp256k1\").to_text"), "\"" + params[1] + "\\n\"");
}

// k·G is the public point; a·P + b·G and the several-points form agree
// with the scalar arithmetic modulo the order.
TEST_F(OpenSSLEC, MultiplicationIdentities) {
    // x is the private value as an Integer, so P = x·G and the expected points can be worked out
    // in Integer arithmetic modulo n. c lies just below the order, which makes c * x large and
    // exercises the reduction. bn goes through decimal text.
    std::string setup = "k = OpenSSL::PKey::EC.new(" + file("k.pem") +
                        "); g = k.group; G = g.generator; P = k.public_key; n = g.order.to_i; "
                        "x = k.private_key.to_i; a = 0x1234567890abcdef1234; b = 0xfedcba9876543210; "
                        "c = n - 12345; B = OpenSSL::BN; def bn(i); OpenSSL::BN.new(i.to_s); end; ";
    // In the form with arrays the first scalar belongs to the receiver: G.mul([a, c], [P], b) is
    // a·G + c·P + b·G, hence the scalar a + c * x + b. The call also puts the receiver at the
    // front of the array it was given, so pts holds two points afterwards and pts[0] is G. invert!
    // changes the point in place, which is why it is tried on a copy of P.
    kxt::check_scripts({
        {(setup + "[G.mul(k.private_key) == P, G.mul(bn(x), 0) == P]").c_str(), "[true, true]"},
        {(setup + "P.mul(bn(a), b) == G.mul(bn((a * x + b) % n))").c_str(), "true"},
        {(setup + "pts = [P]; r = G.mul([bn(a), c], pts, b); [r == G.mul(bn((a + c * x + b) % n)), "
                  "pts.size, pts[0] == G]")
             .c_str(),
         "[true, 2, true]"},
        {(setup + "G.mul(bn(n)).infinity?").c_str(), "true"},
        {(setup + "q = OpenSSL::PKey::EC::Point.new(P); q.invert!; [q == P, q.on_curve?, q.invert! == P, "
                  "q.equal?(P), P.mul(B.new(\"1\"), 0).make_affine! == P]")
             .c_str(),
         "[false, true, true, false, true]"},
        {(setup + "q = OpenSSL::PKey::EC::Point.new(g); [q.infinity?, q.on_curve?, "
                  "P.mul(B.new(\"2\")).set_to_infinity! "
                  "== q, q.group.equal?(g)]")
             .c_str(),
         "[true, true, true, true]"},
    });
}

// ECDH with the test vector of RFC 5903 (256-bit curve), both ways; each
// public point is the generator times the private value.
TEST_F(OpenSSLEC, EcdhMatchesRfc5903) {
    // The public point is decoded from 04, x and y on the key's own group. The shared secret is
    // the x coordinate of the product, 32 bytes here, and both sides must arrive at it from
    // opposite halves. check_key and the product with the generator confirm first that the typed
    // values belong together.
    std::string code = R"(
E = OpenSSL::PKey::EC; B = OpenSSL::BN
def party(priv, x, y)
  k = E.new("prime256v1"); k.private_key = B.new(priv, 16)
  k.public_key = E::Point.new(k.group, B.new("04" + x + y, 16)); k
end
i = party("C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433",
          "DAD0B65394221CF9B051E1FECA5787D098DFE637FC90B9EF945D0C3772581180",
          "5271A0461CDB8252D61F1C456FA3E59AB1F45B33ACCF5F58389E0577B8990BB3")
r = party("C6EF9C5D78AE012A011164ACB397CE2088685D8F06BF9BE0B283AB46476BEE53",
          "D12DFB5289C8D4F81208B70270398C342296970A0BCCB74C736FC7554494BF63",
          "56FBF3CA366CC23E8157854C13C58D6AAC23F046ADA30F8353E74F33039872AB")
[i.check_key, r.check_key, i.group.generator.mul(i.private_key) == i.public_key,
 i.dh_compute_key(r.public_key).unpack("H*")[0], r.dh_compute_key(i.public_key) == i.dh_compute_key(r.public_key)]
)";
    EXPECT_EQ(value(code), "[true, true, true, \"d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de\", "
                           "true]");
}

// The module's keys in every form read by the command, its signatures
// checked by the command, and the command's signatures by the module.
TEST_F(OpenSSLEC, KeysAndSignaturesAgreeWithTheCommand) {
    // Holds an opening quote and the directory but no closing quote. Each use below finishes the
    // script literal with a file name and the quote, as in m.pem\".
    std::string d = "\"" + dir + "/";
    // Writes the files the rest of the test reads, so a failure stops it. The key and its public
    // DER are kept in the globals $k and $pub, through which the later scripts reach them. pub is
    // built from the group and the public point alone, so it has no private key to export.
    ASSERT_EQ(value("k = OpenSSL::PKey::EC.new(\"prime256v1\"); k.generate_key; File.binwrite(" + d +
                    "m.pem\", k.to_pem); File.binwrite(" + d +
                    "menc.pem\", k.export(OpenSSL::Cipher.new(\"AES-128-CBC\"), "
                    "\"secret\")); File.binwrite(" + d + "m.der\", k.to_der); pub = OpenSSL::PKey::EC.new(k.group); "
                    "pub.public_key = k.public_key; File.binwrite(" + d + "mpub.pem\", pub.to_pem); " +
                    "File.binwrite(" + d +
                    "mpub.der\", pub.to_der); File.binwrite(" + d +
                    "m.sig\", k.dsa_sign_asn1(OpenSSL::Digest.new(\"SHA256\").digest(\"message\"))); $k = k; "
                    "$pub = pub.to_der.unpack(\"H*\")[0]; [pub.private_key?, pub.public_key?, k.private_key?]"),
              "[false, true, true]");
    // The first five commands reduce each file to its public key in DER, which must be the same
    // bytes for all. Then the module's signature is verified, which prints one line, and the
    // command signs msg into c.sig, which prints nothing: six lines in total.
    std::vector<std::string> out = sh(R"(
der() { od -An -tx1 | tr -d ' \n'; echo; }
openssl pkey -in m.pem -pubout -outform DER | der
openssl pkey -in menc.pem -passin pass:secret -pubout -outform DER | der
openssl pkey -inform DER -in m.der -pubout -outform DER | der
openssl pkey -pubin -in mpub.pem -pubout -outform DER | der
openssl pkey -pubin -inform DER -in mpub.der -pubout -outform DER | der
openssl dgst -sha256 -verify mpub.pem -signature m.sig msg
openssl dgst -sha256 -sign k.pem -out c.sig msg
)");
    ASSERT_EQ(out.size(), 6u);
    std::string pub = value("$pub");
    for (int i = 0; i < 5; i++) EXPECT_EQ("\"" + out[i] + "\"", pub) << i;
    EXPECT_EQ(out[5], "Verified OK");
    std::string digest = "OpenSSL::Digest.new(\"SHA256\").digest(\"message\")";
    // dsa_verify_asn1 takes the digest, not the message. A well-formed signature over another
    // digest gives false, not an exception. The last script clears the private key of a copy made
    // with EC.new($k), and $k must keep its own.
    kxt::check_scripts({
        {("OpenSSL::PKey::EC.new(" + file("kpub.pem") + ").dsa_verify_asn1(" + digest + ", " + file("c.sig") + ")")
             .c_str(),
         "true"},
        {("OpenSSL::PKey::EC.new(" + file("kpub.pem") + ").dsa_verify_asn1(\"x\" * 32, " + file("c.sig") + ")")
             .c_str(),
         "false"},
        {("OpenSSL::PKey::EC.new(" + file("menc.pem") + ", \"secret\").private_key == $k.private_key").c_str(), "true"},
        {("OpenSSL::PKey::EC.new(" + file("m.der") + ").private_key == $k.private_key").c_str(), "true"},
        {("k = OpenSSL::PKey.read(" + file("m.pem") + "); [k.class, k.private_key == $k.private_key]").c_str(),
         "[OpenSSL::PKey::EC, true]"},
        {("k = OpenSSL::PKey.read(" + file("mpub.der") + "); [k.private_key?, k.public_key == $k.public_key]").c_str(),
         "[false, true]"},
        // A key read through the generic decoders is the key its operations use.
        {("k = OpenSSL::PKey.read(" + file("k.pem") + "); k.private_key = $k.private_key; k.public_key = "
          "$k.public_key; $k.dsa_verify_asn1(\"d\" * 32, k.dsa_sign_asn1(\"d\" * 32))")
             .c_str(),
         "true"},
        {"k = OpenSSL::PKey::EC.new($k); k.private_key = nil; [k.private_key?, $k.private_key?, "
         "k.public_key == $k.public_key]",
         "[false, true, true]"},
    });
    // With a wrong pass phrase no key can be read from the text, and the constructor ends by
    // taking the whole text for a curve name, so the message quotes the PEM. rfind with position 0
    // tests for a prefix, as the rest differs with every key.
    EXPECT_EQ(value("OpenSSL::PKey::EC.new(" + file("menc.pem") + ", \"wrong\")")
                  .rfind("OpenSSL::PKey::ECError: unknown curve name (-----BEGIN", 0),
              0u);
}

// The messages of the three classes' refusals, and their edge cases.
TEST_F(OpenSSLEC, RefusalsAndEdgeCases) {
    // k gives a key that has a group but no private or public value; gen adds both.
    const std::string k = "k = OpenSSL::PKey::EC.new(\"prime256v1\"); ";
    const std::string gen = k + "k.generate_key; ";
    // The strings behind the c_str() calls live until the end of this statement, which covers the
    // call that reads them. Some scripts check results instead of messages: asn1_flag = 0 makes
    // to_der write full parameters, which differ from the named form yet decode to an equal group.
    // Replacing a key's group leaves the old group object uninitialized, with @key set to nil. A
    // public key is exported in plain form even when a cipher is passed.
    kxt::check_scripts({
        {"OpenSSL::PKey::EC.new(\"nope\")", "OpenSSL::PKey::ECError: unknown curve name (nope)\n"},
        {"OpenSSL::PKey::EC::Group.new(\"nope\")", "OpenSSL::PKey::EC::Group::Error: unknown curve name (nope)"},
        {"OpenSSL::PKey::EC::Group.new(:GFp, 1, 2)", "ArgumentError: wrong number of arguments"},
        {"OpenSSL::PKey::EC::Group.new(:GFp)",
         "ArgumentError: unknown symbol, must be :GFp_simple, :GFp_mont, :GFp_nist or :GF2m_simple"},
        {"OpenSSL::PKey::EC::Group.new(:GFq, 1, 2, 3)", "ArgumentError: unknown symbol, must be :GFp or :GF2m"},
        {"OpenSSL::PKey::EC::Group.new(\"p\", 1, 2, 3)", "ArgumentError: unknown argument, must be :GFp or :GF2m"},
        {"g = OpenSSL::PKey::EC::Group.new(\"secp256k1\"); g.send(:initialize, \"secp256k1\")",
         "RuntimeError: EC_GROUP is already initialized"},
        {"g = OpenSSL::PKey::EC::Group.new(\"secp256k1\"); g.point_conversion_form = :hybrid; "
         "g.point_conversion_form",
         ":hybrid"},
        {"OpenSSL::PKey::EC::Group.new(\"secp256k1\").point_conversion_form = \"hybrid\"",
         "ArgumentError: form must be :compressed, :uncompressed, or :hybrid"},
        {"OpenSSL::PKey::EC::Group.allocate.degree", "OpenSSL::PKey::EC::Group::Error: EC_GROUP is not initialized"},
        {"OpenSSL::PKey::EC::Group.allocate.curve_name", "nil"},
        {"OpenSSL::PKey::EC::Point.new(\"x\")",
         "OpenSSL::PKey::EC::Point::Error: wrong argument type: must be OpenSSL::PKey::EC::Point or "
         "OpenSSL::Pkey::EC::Group"},
        {"OpenSSL::PKey::EC::Point.new(OpenSSL::PKey::EC::Group.new(\"secp256k1\"), \"x\")",
         "OpenSSL::PKey::EC::Point::Error: unknown type for 2nd arg"},
        {"OpenSSL::PKey::EC::Point.new(1, 2)", "ArgumentError: 1st argument must be OpenSSL::PKey::EC::Group"},
        {"OpenSSL::PKey::EC::Point.allocate.infinity?", "OpenSSL::PKey::EC::Point::Error: EC_POINT is not initialized"},
        {"G = OpenSSL::PKey::EC::Group.new(\"secp256k1\").generator; G.mul([1], 2)",
         "TypeError: Argument2 must be an array"},
        {"OpenSSL::PKey::EC.allocate.group", "RuntimeError: THIS IS NOT A EC PKEY!"},
        {"OpenSSL::PKey::EC.new.group", "nil"},
        {(k + "[k.group.equal?(k.group), k.private_key, k.public_key, k.group.curve_name]").c_str(),
         "[true, nil, nil, \"prime256v1\"]"},
        {(k + "k.send(:initialize, \"prime256v1\")").c_str(), "OpenSSL::PKey::ECError: EC_KEY already initialized"},
        {(k + "k.to_pem").c_str(), "OpenSSL::PKey::ECError: can't export - no public key set"},
        {(gen + "k.private_key = nil; [k.private_key?, (k.dsa_sign_asn1(\"d\" * 32) rescue $!.message)]").c_str(),
         "[false, \"Private EC key needed!\"]"},
        {(gen + "p = OpenSSL::PKey::EC.new(k.group); p.public_key = k.public_key; "
                "p.export(OpenSSL::Cipher.new(\"AES-128-CBC\"), \"ab\") == p.to_pem")
             .c_str(),
         "true"},
        {"g = OpenSSL::PKey::EC::Group.new(\"secp256k1\"); n = OpenSSL::PKey::EC::Group.new(\"secp256k1\"); "
         "g.asn1_flag = 0; g.seed = \"abc\" * 7; [g.asn1_flag, g.to_der == n.to_der, "
         "OpenSSL::PKey::EC::Group.new(g.to_der) == n, g.seed]",
         "[0, false, true, \"abcabcabcabcabcabcabc\"]"},
        {(k + "k.private_key = 5; k.private_key.to_i").c_str(), "5"},
        // The pass phrase of an encrypted export comes from the block, never
        // from the terminal.
        {(gen + "pem = k.export(OpenSSL::Cipher.new(\"AES-128-CBC\")) { \"blockpass\" }; "
                "OpenSSL::PKey::EC.new(pem, \"blockpass\").private_key == k.private_key")
             .c_str(),
         "true"},
        {(gen + "[k.check_key, k.dsa_verify_asn1(\"d\" * 32, k.dsa_sign_asn1(\"d\" * 32)), "
                "k.dsa_verify_asn1(\"e\" * 32, k.dsa_sign_asn1(\"d\" * 32))]")
             .c_str(),
         "[true, true, false]"},
        {(gen + "g = k.group; k.group = OpenSSL::PKey::EC::Group.new(\"prime256v1\"); [(g.degree rescue $!.message), "
                "g.instance_variable_get(:@key), k.group.equal?(g)]")
             .c_str(),
         "[\"EC_GROUP is not initialized\", nil, false]"},
    });
    // With neither an argument nor a block there is no pass phrase, and the export has to fail
    // instead of waiting for input.
    EXPECT_EQ(value(gen + "k.export(OpenSSL::Cipher.new(\"AES-128-CBC\"))")
                  .rfind("OpenSSL::PKey::ECError: outlen=0", 0),
              0u);
    // A lone Integer is refused as scalar, although the form with arrays accepts Integers, as the
    // next test shows.
    EXPECT_EQ(value("OpenSSL::PKey::EC::Group.new(\"secp256k1\").generator.mul(3)").rfind("TypeError: ", 0), 0u);
    // Neither dup nor clone works on any of the three classes. A copy is made by passing the
    // object to new, as the tests above do with keys, groups and points.
    for (const char *klass : {"OpenSSL::PKey::EC.new(\"prime256v1\")", "OpenSSL::PKey::EC::Group.new(\"secp256k1\")",
                              "OpenSSL::PKey::EC::Group.new(\"secp256k1\").generator"})
        for (const char *copy : {"dup", "clone"})
            EXPECT_EQ(value(std::string(klass) + "." + copy).rfind("NoMethodError", 0), 0u) << klass << copy;
}

// The cases that would hand the library a null or freed record.
TEST_F(OpenSSLEC, NullAndFreedRecordsNeverReachTheLibrary) {
    const std::string G = "G = OpenSSL::PKey::EC::Group.new(\"prime256v1\").generator; B = OpenSSL::BN; ";
    // The receiver counts as a point, so empty arrays already mean no scalars for one point, and n
    // points in the array need n + 1 scalars. In the form that succeeds, 1·G + 2·G + 3·G is 6·G.
    // When a key is given its own group back, the old group object ends up uninitialized, while
    // the key still signs and passes check_key.
    kxt::check_scripts({
        // The receiver joins the points: one scalar each is needed.
        {(G + "G.mul([], [])").c_str(), "ArgumentError: 0 scalars given for 1 points"},
        {(G + "G.mul([B.new(\"1\")], [G])").c_str(), "ArgumentError: 1 scalars given for 2 points"},
        {(G + "G.mul([B.new(\"1\"), B.new(\"2\")], [\"x\"])").c_str(),
         "TypeError: wrong argument (String)! (Expected kind of OpenSSL::PKey::EC::Point)"},
        {(G + "G.mul([B.new(\"1\"), B.new(\"2\")], [OpenSSL::PKey::EC::Point.allocate])").c_str(),
         "OpenSSL::PKey::EC::Point::Error: EC_POINT is not initialized"},
        {(G + "G.mul([B.new(\"1\"), nil], [G])").c_str(), "TypeError: Cannot convert into OpenSSL::BN"},
        {(G + "G.mul([1, 2], [G], 3) == G.mul(B.new(\"6\"))").c_str(), "true"},
        // The key's own group given back to it.
        {"k = OpenSSL::PKey::EC.new(\"prime256v1\"); k.generate_key; g = k.group; k.group = g; k.group = k.group; "
         "[(g.to_pem rescue $!.message), k.group.curve_name, k.check_key, "
         "k.dsa_verify_asn1(\"d\" * 32, k.dsa_sign_asn1(\"d\" * 32))]",
         "[\"EC_GROUP is not initialized\", \"prime256v1\", true, true]"},
        {"OpenSSL::PKey::EC::Group.allocate.to_pem", "OpenSSL::PKey::EC::Group::Error: EC_GROUP is not initialized"},
        {"OpenSSL::PKey::EC::Group.allocate.to_der", "OpenSSL::PKey::EC::Group::Error: EC_GROUP is not initialized"},
    });
}

}  // namespace
