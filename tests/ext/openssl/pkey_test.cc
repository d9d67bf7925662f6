// RSA, DSA and DH keys: every form the openssl command writes read back,
// the module's keys and signatures read and checked by the command, raw RSA
// against pkeyutl, DH against the RFC 5114 vector and python3's integers,
// the component writers, generation and its progress block, PKey.read and
// the pass-phrase callback.
#include <fstream>
#include <iterator>

#include "openssl_test_support.h"

namespace {

std::string &dir = openssl_test::command_dir();
using openssl_test::file;
using openssl_test::sh;

// The value of a script, as the text of a String or of its inspect.
std::string value(const std::string &code) { return kxt::script_outcome(code); }

class OpenSSLPKey : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        openssl_test::load();
        dir = kxt::temp_path("pkey");
        std::vector<std::string> made = oracle::run_script("/bin/sh", "set -e; mkdir -p '" + dir + "'; cd '" + dir +
                                                                          "'\n" + R"(
exec 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem
openssl rsa -in rsa.pem -traditional -out rsa1.pem
openssl rsa -in rsa.pem -traditional -outform DER -out rsa1.der
openssl pkey -in rsa.pem -outform DER -out rsa8.der
openssl pkey -in rsa.pem -pubout -out pub.pem
openssl pkey -in rsa.pem -pubout -outform DER -out pub.der
openssl rsa -in rsa.pem -RSAPublicKey_out -out pub1.pem
openssl rsa -in rsa.pem -RSAPublicKey_out -outform DER -out pub1.der
openssl rsa -in rsa.pem -traditional -aes128 -passout pass:secret -out enc1.pem
openssl pkey -in rsa.pem -aes128 -passout pass:secret -out enc8.pem
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsap.pem
openssl genpkey -paramfile dsap.pem -out dsa.pem
openssl pkey -in dsa.pem -pubout -out dsapub.pem
openssl genpkey -algorithm ED25519 -out ed.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem
printf message > msg
openssl rsa -in rsa.pem -noout -modulus | sed 's/^Modulus=//'
)",
                                                                      {});
        ASSERT_EQ(made.size(), 1u);
        modulus = new std::string(made[0]);
    }
    static void TearDownTestSuite() {
        oracle::run_script("/bin/sh", "rm -rf '" + dir + "'", {});
        delete modulus;
    }
    static std::string *modulus;
};
std::string *OpenSSLPKey::modulus;

// The six forms RSA.new tries and the four of PKey.read, from files the
// command wrote, encrypted ones with the pass phrase.
TEST_F(OpenSSLPKey, ReadsEveryFormTheCommandWrites) {
    struct Form {
        const char *name, *pass;
        bool priv, rsa_new, read;
    };
    const Form forms[] = {
        {"rsa.pem", nullptr, true, true, true},    {"rsa1.pem", nullptr, true, true, true},
        {"rsa1.der", nullptr, true, true, true},   {"rsa8.der", nullptr, true, false, true},
        {"pub.pem", nullptr, false, true, true},   {"pub.der", nullptr, false, true, true},
        {"pub1.pem", nullptr, false, true, false}, {"pub1.der", nullptr, false, true, false},
        {"enc1.pem", "secret", true, true, true},  {"enc8.pem", "secret", true, true, true},
    };
    const std::string expect = "[\"" + *modulus + "\", ";
    for (const Form &f : forms) {
        std::string args = file(f.name) + (f.pass ? std::string(", \"") + f.pass + "\"" : "");
        std::string priv = f.priv ? "true]" : "false]";
        if (f.rsa_new) {
            EXPECT_EQ(value("k = OpenSSL::PKey::RSA.new(" + args + "); [k.n.to_s(16), k.private?]"), expect + priv)
                << f.name;
        }
        if (f.read) {
            EXPECT_EQ(value("k = OpenSSL::PKey.read(" + args + "); [k.class, k.n.to_s(16), k.private?]"),
                      "[OpenSSL::PKey::RSA, \"" + *modulus + "\", " + priv)
                << f.name;
        }
    }
    // From an IO, through a duplicate of its descriptor.
    EXPECT_EQ(value("File.open(\"" + dir + "/rsa.pem\") { |f| OpenSSL::PKey.read(f).n.to_s(16) }"),
              "\"" + *modulus + "\"");
    kxt::check_scripts({
        {("f = File.open(\"" + dir + "/rsa.pem\"); f.close; OpenSSL::PKey.read(f)").c_str(), "IOError: closed stream"},
        {("File.open(\"" + dir + "/w\", \"w\") { |f| OpenSSL::PKey.read(f) }").c_str(),
         "IOError: not opened for reading"},
        {("OpenSSL::PKey.read(" + file("dsa.pem") + ").class").c_str(), "OpenSSL::PKey::DSA"},
        {("OpenSSL::PKey.read(" + file("dsapub.pem") + ").private?").c_str(), "false"},
        {("OpenSSL::PKey.read(" + file("ed.pem") + ")").c_str(), "OpenSSL::PKey::PKeyError: unsupported key type"},
        {("OpenSSL::PKey::DSA.new(" + file("rsa1.pem") + ")").c_str(),
         "OpenSSL::PKey::DSAError: Neither PUB key nor PRIV key"},
        {"OpenSSL::PKey::PKey.new", "NotImplementedError: OpenSSL::PKey::PKey is an abstract class."},
        {"OpenSSL::PKey::RSA.new.class", "OpenSSL::PKey::RSA"},
    });
    // The reason of the last attempt follows these two.
    EXPECT_EQ(value("OpenSSL::PKey.read(\"no key\")").rfind("ArgumentError: Could not parse PKey", 0), 0u);
    EXPECT_EQ(value("OpenSSL::PKey::RSA.new(\"no key\")").rfind("OpenSSL::PKey::RSAError: Neither PUB key nor PRIV key", 0),
              0u);
}

// Keys and signatures of the module, read and checked by the command, and
// the command's signatures checked by the module.
TEST_F(OpenSSLPKey, ModuleKeysAndSignaturesAgreeWithTheCommand) {
    std::string d = "\"" + dir + "/";
    ASSERT_EQ(value("k = OpenSSL::PKey::RSA.new(1024); File.binwrite(" + d + "m.pem\", k.to_pem); File.binwrite(" + d +
                    "menc.pem\", k.export(OpenSSL::Cipher.new(\"AES-128-CBC\"), \"secret\")); File.binwrite(" + d +
                    "m.der\", k.to_der); File.binwrite(" + d + "mpub.pem\", k.public_key.to_pem); File.binwrite(" +
                    d + "mpub.der\", k.public_key.to_der); File.binwrite(" + d +
                    "m.sig\", k.sign(OpenSSL::Digest.new(\"SHA256\"), \"message\")); $k = k; k.n.to_s(16).size"),
              "256");
    std::vector<std::string> out = sh(R"(
openssl rsa -in m.pem -noout -modulus
openssl rsa -in menc.pem -passin pass:secret -noout -modulus
openssl rsa -inform DER -in m.der -noout -modulus
openssl rsa -pubin -in mpub.pem -noout -modulus
openssl rsa -pubin -inform DER -in mpub.der -noout -modulus
openssl dgst -sha256 -verify mpub.pem -signature m.sig msg
openssl dgst -sha256 -sign rsa.pem -out c.sig msg
)");
    ASSERT_EQ(out.size(), 6u);
    std::string n = value("$k.n.to_s(16)");
    for (int i = 0; i < 5; i++) EXPECT_EQ(kxt::concat({"\"", out[i].substr(out[i].find('=') + 1), "\""}), n) << i;
    EXPECT_EQ(out[5], "Verified OK");
    kxt::check_scripts({
        {("OpenSSL::PKey::RSA.new(" + file("pub.pem") + ").verify(OpenSSL::Digest.new(\"SHA256\"), " + file("c.sig") +
          ", \"message\")")
             .c_str(),
         "true"},
        {("OpenSSL::PKey::RSA.new(" + file("pub.pem") + ").verify(OpenSSL::Digest.new(\"SHA256\"), " + file("c.sig") +
          ", \"massage\")")
             .c_str(),
         "false"},
    });
}

// Raw RSA with every padding: what the module encrypts pkeyutl decrypts,
// and the reverse; the deterministic forms give the same bytes.
TEST_F(OpenSSLPKey, RawRsaAgreesWithPkeyutl) {
    std::string priv = "OpenSSL::PKey::RSA.new(" + file("rsa.pem") + ")", pub = "OpenSSL::PKey::RSA.new(" +
                                                                               file("pub.pem") + ")";
    std::string d = "\"" + dir + "/";
    // 128 bytes below the modulus for the unpadded form.
    std::string block = "(\"\\0\" + \"block\" * 25 + \"xx\")";
    ASSERT_EQ(value("k = " + pub + "; File.binwrite(" + d + "e1\", k.public_encrypt(\"attack\")); File.binwrite(" + d +
                    "e4\", k.public_encrypt(\"attack\", 4)); File.binwrite(" + d + "e3\", k.public_encrypt(" + block +
                    ", 3)); File.binwrite(" + d + "s1\", " + priv + ".private_encrypt(\"attack\")); File.binwrite(" +
                    d + "block\", " + block + "); nil"),
              "nil");
    std::vector<std::string> out = sh(R"(
printf attack > plain
openssl pkeyutl -decrypt -inkey rsa.pem -in e1 -pkeyopt rsa_padding_mode:pkcs1; echo
openssl pkeyutl -decrypt -inkey rsa.pem -in e4 -pkeyopt rsa_padding_mode:oaep; echo
openssl pkeyutl -encrypt -pubin -inkey pub.pem -in block -pkeyopt rsa_padding_mode:none | cmp -s - e3 && echo same
openssl pkeyutl -sign -inkey rsa.pem -in plain -pkeyopt rsa_padding_mode:pkcs1 | cmp -s - s1 && echo same
openssl pkeyutl -encrypt -pubin -inkey pub.pem -in plain -pkeyopt rsa_padding_mode:pkcs1 -out c1
openssl pkeyutl -encrypt -pubin -inkey pub.pem -in plain -pkeyopt rsa_padding_mode:oaep -out c4
)");
    EXPECT_EQ(out, (std::vector<std::string>{"attack", "attack", "same", "same"}));
    kxt::check_scripts({
        {(priv + ".private_decrypt(" + file("c1") + ")").c_str(), "\"attack\""},
        {(priv + ".private_decrypt(" + file("c4") + ", OpenSSL::PKey::RSA::PKCS1_OAEP_PADDING)").c_str(),
         "\"attack\""},
        {(pub + ".public_decrypt(" + file("s1") + ")").c_str(), "\"attack\""},
        {(priv + ".private_decrypt(" + file("e3") + ", 3) == " + file("block")).c_str(), "true"},
        {(pub + ".public_encrypt(\"x\", nil)").c_str(), "TypeError: no implicit conversion from nil to integer"},
        // The library no longer offers this padding.
        {("begin; " + pub + ".public_encrypt(\"x\", 2); rescue => e; e.class; end").c_str(), "OpenSSL::PKey::RSAError"},
        {"[1, 2, 3, 4] == [OpenSSL::PKey::RSA::PKCS1_PADDING, OpenSSL::PKey::RSA::SSLV23_PADDING, "
         "OpenSSL::PKey::RSA::NO_PADDING, OpenSSL::PKey::RSA::PKCS1_OAEP_PADDING]",
         "true"},
    });
}

// A key that holds no private part refuses every private operation.
TEST_F(OpenSSLPKey, PublicKeysRefusePrivateOperations) {
    std::string pub = "OpenSSL::PKey::RSA.new(" + file("rsa.pem") + ").public_key";
    kxt::check_scripts({
        {(pub + ".private?").c_str(), "false"},
        {(pub + ".public?").c_str(), "true"},
        {(pub + ".sign(OpenSSL::Digest.new(\"SHA256\"), \"m\")").c_str(), "ArgumentError: Private key is needed."},
        {(pub + ".private_encrypt(\"m\")").c_str(), "OpenSSL::PKey::RSAError: private key needed."},
        {(pub + ".private_decrypt(\"m\")").c_str(), "OpenSSL::PKey::RSAError: private key needed."},
        {(pub + ".to_pem[0, 26]").c_str(), "\"-----BEGIN PUBLIC KEY-----\""},
        {(pub + ".to_der == " + file("pub.der")).c_str(), "true"},
        {(pub + ".export(OpenSSL::Cipher.new(\"AES-128-CBC\"), \"secret\")[0, 26]").c_str(),
         "\"-----BEGIN PUBLIC KEY-----\""},
        {("OpenSSL::PKey::DSA.new(" + file("dsapub.pem") + ").syssign(\"d\" * 20)").c_str(),
         "OpenSSL::PKey::DSAError: Private DSA key needed!"},
        {("OpenSSL::PKey::DSA.new(" + file("dsa.pem") + ").public_key.private?").c_str(), "false"},
    });
}

// DSA: the generic signature and the raw one over a digest, both ways.
TEST_F(OpenSSLPKey, DsaSignaturesAgreeWithTheCommand) {
    std::string d = "\"" + dir + "/";
    ASSERT_EQ(value("k = OpenSSL::PKey::DSA.new(" + file("dsa.pem") + "); File.binwrite(" + d +
                    "d.sig\", k.sign(OpenSSL::Digest.new(\"SHA256\"), \"message\")); dig = " +
                    "OpenSSL::Digest.new(\"SHA256\").digest(\"message\"); File.binwrite(" + d +
                    "dig\", dig); File.binwrite(" + d + "ds.sig\", k.syssign(dig)); File.binwrite(" + d +
                    "mdsapub.pem\", k.public_key.to_pem); [k.private?, k.public?]"),
              "[true, true]");
    std::vector<std::string> out = sh(R"(
openssl dgst -sha256 -verify dsapub.pem -signature d.sig msg
openssl pkeyutl -verify -pubin -inkey dsapub.pem -in dig -sigfile ds.sig
openssl dgst -sha256 -sign dsa.pem -out cd.sig msg
cmp -s mdsapub.pem dsapub.pem && echo same
)");
    EXPECT_EQ(out, (std::vector<std::string>{"Verified OK", "Signature Verified Successfully", "same"}));
    std::string pub = "OpenSSL::PKey::DSA.new(" + file("dsapub.pem") + ")";
    kxt::check_scripts({
        {(pub + ".verify(OpenSSL::Digest.new(\"SHA256\"), " + file("cd.sig") + ", \"message\")").c_str(), "true"},
        {(pub + ".sysverify(" + file("dig") + ", " + file("ds.sig") + ")").c_str(), "true"},
        {(pub + ".sysverify(OpenSSL::Digest.new(\"SHA256\").digest(\"other\"), " + file("ds.sig") + ")").c_str(),
         "false"},
    });
}

// The fixed-key vector of RFC 5114 A.1, set through the writers, and a
// secret python3 computes from the module's public value with its ints.
TEST_F(OpenSSLPKey, DhSharedSecrets) {
    std::vector<std::string> vec = oracle::run_script(oracle::kPython3, R"(
import os, cryptography_vectors
path = os.path.join(os.path.dirname(cryptography_vectors.__file__), 'asymmetric', 'DH', 'RFC5114.txt')
v = {}
for line in open(path):
    if line.startswith('[A.2'): break
    if ' = ' in line:
        k, x = line.strip().split(' = ')
        v[k] = x
for k in ('P', 'G', 'XstatIUT', 'YstatIUT', 'YstatCAVS', 'Z'): print(v[k])
print(os.path.join(os.path.dirname(path), 'dhp_rfc5114_2.pem'))
)",
                                                              {});
    ASSERT_EQ(vec.size(), 7u);
    // X9.42 parameters keep their q, which has no writer, across a write.
    EXPECT_EQ(value("d = OpenSSL::PKey::DH.new(File.binread(\"" + vec[6] + "\")); t = d.to_text; d.g = d.g; " +
                    "[t.include?(\"Q:\"), d.to_text == t, d.params_ok?]"),
              "[true, true, true]");
    auto bn = [](const std::string &hex) { return "OpenSSL::BN.new(\"" + hex + "\", 16)"; };
    EXPECT_EQ(value("d = OpenSSL::PKey::DH.new; d.p = " + bn(vec[0]) + "; d.g = " + bn(vec[1]) + "; d.priv_key = " +
                    bn(vec[2]) + "; d.pub_key = " + bn(vec[3]) + "; [d.private?, d.compute_key(" + bn(vec[4]) +
                    ").unpack(\"H*\")[0].upcase]"),
              "[true, \"" + vec[5] + "\"]");

    // Parameters generated by the module; python3 is the peer.
    std::string state = value("$dh = OpenSSL::PKey::DH.new(512); [$dh.p, $dh.g, $dh.pub_key].map { |x| x.to_s(16) "
                              "}.join(\" \")");
    ASSERT_GT(state.size(), 2u);
    std::vector<std::string> peer = oracle::run_script(oracle::kPython3, R"(
import sys
p, g, a = (int(x, 16) for x in open(sys.argv[1]).read().split())
x = 0x1234567890abcdef1234567890abcdef
print('%X' % pow(g, x, p)); print('%X' % pow(a, x, p))
)",
                                                               {state.substr(1, state.size() - 2)});
    ASSERT_EQ(peer.size(), 2u);
    EXPECT_EQ(value("$dh.compute_key(" + bn(peer[0]) + ").unpack(\"H*\")[0].upcase.sub(/\\A0+/, \"\")"),
              "\"" + peer[1] + "\"");
    kxt::check_scripts({
        {"[$dh.public?, $dh.private?, $dh.g.to_i, $dh.params_ok?]", "[true, true, 2, true]"},
        {"b = OpenSSL::PKey::DH.new($dh.to_pem); [b.public?, b.private?, b.p == $dh.p]", "[false, false, true]"},
        {"b = OpenSSL::PKey::DH.new($dh.to_der).generate_key!; b.compute_key($dh.pub_key) == "
         "$dh.compute_key(b.pub_key)",
         "true"},
        {"$dh.public_key.pub_key", "nil"},
        {"b = OpenSSL::PKey::DH.new($dh.to_pem); b.p = b.p + 2; b.params_ok?", "false"},
        {"begin; OpenSSL::PKey::DH.new(\"no params\"); rescue => e; e.class; end", "OpenSSL::PKey::DHError"},
        {"k = OpenSSL::PKey::DH.new; k.p = 23; k.g = 5; k.priv_key = 6; begin; k.compute_key(8); rescue => e; e.class; end",
         "OpenSSL::PKey::DHError"},
        {"begin; $dh.compute_key(1); rescue => e; e.class; end", "OpenSSL::PKey::DHError"},
    });
}

// Writers keep what the library cannot hold yet and put every complete
// group into the key; readers and params answer from the key.
TEST_F(OpenSSLPKey, ComponentWriters) {
    std::string src = "s = OpenSSL::PKey::RSA.new(" + file("rsa.pem") + "); ";
    std::string copy = src + "k = OpenSSL::PKey::RSA.new; %w(n e d p q dmp1 dmq1 iqmp).each { |c| k.send(c + \"=\", "
                             "s.send(c)) }; ";
    kxt::check_scripts({
        {(copy + "[k.private?, k.to_der == s.to_der, k.private_decrypt(s.public_encrypt(\"x\"))]").c_str(),
         "[true, true, \"x\"]"},
        {"k = OpenSSL::PKey::RSA.new; k.n = 2**64 + 13; [k.n, k.e]", "[nil, nil]"},
        {"k = OpenSSL::PKey::RSA.new; k.n = 2**64 + 13; k.e = 3; [k.n.to_i, k.e.to_i, k.private?]",
         "[18446744073709551629, 3, false]"},
        {(copy + "k.n = nil; [k.n, k.params[\"n\"].to_i, k.params.keys]").c_str(),
         "[nil, 0, [\"n\", \"e\", \"d\", \"p\", \"q\", \"dmp1\", \"dmq1\", \"iqmp\"]]"},
        {(copy + "k.n = nil; k.n = s.n; k.to_der == s.to_der").c_str(), "true"},
        {(copy + "k.q = nil; [k.private?, k.to_pem[0, 26]]").c_str(), "[false, \"-----BEGIN PUBLIC KEY-----\"]"},
        // A key from the generic decoder is the family's own record: writers reach its operations.
        {(std::string("o = OpenSSL::PKey::RSA.new(512); sig = o.sign(OpenSSL::Digest.new(\"SHA1\"), \"m\"); ") +
          "k = OpenSSL::PKey.read(" + file("pub.der") + "); a = k.verify(OpenSSL::Digest.new(\"SHA1\"), sig, \"m\"); " +
          "k.n = o.n; k.e = o.e; [a, k.verify(OpenSSL::Digest.new(\"SHA1\"), sig, \"m\")]")
             .c_str(),
         "[false, true]"},
        {"OpenSSL::PKey::RSA.new.n = \"1\"", "TypeError: Cannot convert into OpenSSL::BN"},
        {"k = OpenSSL::PKey::RSA.new; [k.e = 3, k.e = OpenSSL::BN.new(\"5\")].map(&:to_s)", "[\"3\", \"5\"]"},
        {("s = OpenSSL::PKey::DSA.new(" + file("dsa.pem") + "); k = OpenSSL::PKey::DSA.new; k.p = s.p; k.q = s.q; " +
          "k.g = s.g; a = k.public?; k.pub_key = s.pub_key; [a, k.public?, k.private?, k.to_pem == s.public_key.to_pem]")
             .c_str(),
         "[false, true, false, true]"},
        {("s = OpenSSL::PKey::DSA.new(" + file("dsa.pem") + "); k = OpenSSL::PKey::DSA.new; k.p = s.p; k.q = s.q; " +
          "k.g = s.g; k.pub_key = s.pub_key; k.syssign(\"d\" * 20)")
             .c_str(),
         "OpenSSL::PKey::DSAError: Private DSA key needed!"},
        {("s = OpenSSL::PKey::DSA.new(" + file("dsa.pem") + "); s.params.keys").c_str(),
         "[\"p\", \"q\", \"g\", \"pub_key\", \"priv_key\"]"},
        {"k = OpenSSL::PKey::DH.new; k.p = 23; k.g = 5; k.priv_key = 6; k.params.map { |n, v| [n, v.to_i] }",
         "[[\"p\", 23], [\"g\", 5], [\"pub_key\", 0], [\"priv_key\", 6]]"},
        // Made by the allocator alone: no key to read or write.
        {"OpenSSL::PKey::RSA.allocate.n", "nil"},
        {"OpenSSL::PKey::RSA.allocate.n = 1", "RuntimeError: THIS IS NOT A RSA!"},
        {"OpenSSL::PKey::RSA.allocate.to_pem", "RuntimeError: THIS IS NOT A RSA!"},
        {"OpenSSL::PKey::RSA.allocate.params", "RuntimeError: THIS IS NOT A RSA!"},
        {"OpenSSL::PKey::DSA.allocate.priv_key", "nil"},
        {"OpenSSL::PKey::DSA.allocate.p = 1", "RuntimeError: THIS IS NOT A DSA!"},
        {"OpenSSL::PKey::DH.allocate.g = 2", "RuntimeError: THIS IS NOT A DH!"},
        {"OpenSSL::PKey::DH.allocate.compute_key(2)", "RuntimeError: THIS IS NOT A DH!"},
    });
}

// Generation: sizes the library refuses raise the family's error; the
// progress block sees [p, n] and its raise or break stops generation.
TEST_F(OpenSSLPKey, Generation) {
    kxt::check_scripts({
        {"OpenSSL::PKey::RSA.generate(512, 3).e.to_i", "3"},
        {"[OpenSSL::PKey::RSA.generate(512).e.to_i, OpenSSL::PKey::RSA.generate(512, nil).e.to_i]", "[65537, 65537]"},
        {"class R < OpenSSL::PKey::RSA; end; R.generate(512).class", "R"},
        {"begin; OpenSSL::PKey::RSA.new(256); rescue => e; e.class; end", "OpenSSL::PKey::RSAError"},
        {"begin; OpenSSL::PKey::DH.new(256); rescue => e; e.class; end", "OpenSSL::PKey::DHError"},
        {"k = OpenSSL::PKey::DSA.new(512); [k.public?, k.private?, k.p.num_bits]", "[true, true, 512]"},
        {"seen = []; OpenSSL::PKey::RSA.generate(512) { |a| seen << a }; [seen.size > 0, seen.all? { |a| a.size == 2 "
         "&& a.all? { |x| x.is_a?(Integer) } }]",
         "[true, true]"},
        {"OpenSSL::PKey::RSA.generate(512) { raise \"stop\" }", "RuntimeError: stop"},
        {"n = 0; r = OpenSSL::PKey::RSA.new(512) { n += 1; break :out }; [r, n]", "[:out, 1]"},
        {"n = 0; r = OpenSSL::PKey::DSA.generate(512) { n += 1; break :out }; [r, n]", "[:out, 1]"},
        {"OpenSSL::PKey::DH.generate(512) { throw :done }", "ArgumentError: uncaught throw :done"},
        {"catch(:done) { OpenSSL::PKey::DH.generate(512) { throw :done, 5 } }", "5"},
    });
}

// Pass phrases from the argument or the block; a block is asked again at
// most three times for an unusable answer each time the library asks (the
// library's decoder asks up to three times for one PEM block), and what it
// raises stays inside the parse; a NUL inside a pass phrase is refused,
// not cut off.
TEST_F(OpenSSLPKey, PassPhrases) {
    std::string enc = file("enc1.pem");
    std::string ok = "\"" + *modulus + "\"";
    EXPECT_EQ(value("OpenSSL::PKey.read(" + enc + ", \"secret\").n.to_s(16)"), ok);
    EXPECT_EQ(value("OpenSSL::PKey::RSA.new(" + enc + ") { |w| w ? \"wrong\" : \"secret\" }.n.to_s(16)"), ok);
    // With neither a pass phrase nor a block nothing is read from the terminal
    // (or from standard input, where the library turns without one).
    kxt::RunResult r = kxt::run_kestrin(
        {"-r", "openssl", "-e", "p((OpenSSL::PKey.read(" + enc + ").class rescue $!.class))"}, "secret\n",
        {"OPENSSL_CONF=" OPENSSL_TEST_CONF});
    EXPECT_EQ(r.out, "ArgumentError\n") << r.err;
    kxt::check_scripts({
        {("asked = []; OpenSSL::PKey.read(" + enc + ") { |w| asked << w; \"secret\" }; asked").c_str(), "[false]"},
        {("n = 0; begin; OpenSSL::PKey.read(" + enc + ") { n += 1; \"abc\" }; rescue ArgumentError; end; " +
          "[n % 4, n <= 12]").c_str(),
         "[0, true]"},
        {("n = 0; begin; OpenSSL::PKey::RSA.new(" + enc + ") { n += 1; \"x\" * 2000 }; rescue => e; end; " +
          "[n % 4, n <= 12, e.class]").c_str(),
         "[0, true, OpenSSL::PKey::RSAError]"},
        {("begin; OpenSSL::PKey.read(" + enc + ") { raise IOError }; rescue => e; e.class; end").c_str(),
         "ArgumentError"},
        {("begin; OpenSSL::PKey.read(" + enc + "); rescue => e; e.class; end").c_str(), "ArgumentError"},
        {("OpenSSL::PKey.read(" + enc + ", \"sec\\0ret\")").c_str(), "ArgumentError: string contains null byte"},
        {("OpenSSL::PKey::RSA.new(" + enc + ", \"sec\\0ret\")").c_str(), "ArgumentError: string contains null byte"},
        {("OpenSSL::PKey::RSA.new(" + file("rsa.pem") + ").export(OpenSSL::Cipher.new(\"AES-128-CBC\"), \"se\\0cret\")")
             .c_str(),
         "ArgumentError: string contains null byte"},
        {("OpenSSL::PKey::RSA.new(" + file("rsa.pem") + ").export(OpenSSL::Cipher.new(\"AES-128-CBC\"), \"abc\")")
             .c_str(),
         "OpenSSL::OpenSSLError: OpenSSL requires passwords to be at least four characters long"},
        {("OpenSSL::PKey::RSA.new(" + file("rsa.pem") + ").export(nil, \"abc\")[0, 31]").c_str(),
         "\"-----BEGIN RSA PRIVATE KEY-----\""},
        {("s = OpenSSL::PKey::RSA.new(" + file("rsa.pem") + "); pem = s.export(OpenSSL::Cipher.new(\"AES-256-CBC\")) " +
          "{ |w| w ? \"from block\" : nil }; [pem.include?(\"ENCRYPTED\"), OpenSSL::PKey::RSA.new(pem, \"from " +
          "block\").n == s.n]")
             .c_str(),
         "[true, true]"},
    });
}

}  // namespace
