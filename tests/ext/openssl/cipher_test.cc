// OpenSSL::Cipher: the vectors of NIST SP 800-38A and of McGrew and Viega's GCM paper,
// python3's cryptography package (Debian's) over every mode and key size,
// the key derivations against `openssl enc -P` and a python3 EVP_BytesToKey,
// and the refusals.
#include "openssl_test_support.h"

namespace {

// Runs OpenSSL::Cipher through scripts and compares the outcome, an inspected value or "Class:
// message" for an exception, with published vectors, with ciphertext computed by Python and with
// keys derived by the openssl command. Binary data travels as hexadecimal: hexpack builds a script
// expression that yields the bytes, and unpack("H*") brings results back as text. A full
// encryption or decryption goes in a fixed order: new, the direction, key, IV, for GCM the tag and
// additional data, then update and final. One derivation test starts the interpreter as a child
// process, because it also looks at standard error.
class OpenSSLCipher : public testing::Test {
  protected:
    // googletest calls this once before the first test of the suite, not before each test, so the
    // tests share whatever state the load leaves behind.
    static void SetUpTestSuite() { openssl_test::load(); }
};

// Gives script source, not bytes. hexpack("00ff") is the text ["00ff"].pack("H*"), which the
// script evaluates to the two bytes 0 and 255, so NUL and high bytes need no escaping in the C++
// or script literals.
std::string hexpack(const std::string &hex) { return "[\"" + hex + "\"].pack(\"H*\")"; }

TEST_F(OpenSSLCipher, PublishedVectors) {
    // SP 800-38A F.2.1 (AES-128-CBC) and test case 4 of McGrew and Viega's GCM paper
    // (AES-128-GCM with additional data).
    const std::string cbc_key = hexpack("2b7e151628aed2a6abf7158809cf4f3c"),
                      cbc_iv = hexpack("000102030405060708090a0b0c0d0e0f"),
                      cbc_plain = hexpack("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    // The IV has 12 bytes and the plaintext 60, which is no multiple of the 16-byte block. GCM
    // encrypts as a stream, so the ciphertext has 60 bytes as well and no padding comes into play.
    const std::string gcm_key = hexpack("feffe9928665731c6d6a8f9467308308"),
                      gcm_iv = hexpack("cafebabefacedbaddecaf888"),
                      gcm_aad = hexpack("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
                      gcm_plain = hexpack("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
    // The plaintext is 64 bytes, exactly four blocks. Without padding = 0, final would add a fifth
    // block of 16 padding bytes and the result would be longer than the published ciphertext.
    EXPECT_EQ(kxt::script_outcome("c = OpenSSL::Cipher.new(\"AES-128-CBC\"); c.encrypt; c.key = " + cbc_key +
                                  "; c.iv = " + cbc_iv + "; c.padding = 0; (c.update(" + cbc_plain +
                                  ") + c.final).unpack(\"H*\")"),
              "[\"7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
              "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7\"]");
    // The additional data goes in before the first update, and the tag is read after final, when
    // it is complete. auth_tag without an argument gives all 16 bytes; auth_tag(12) gives a tag
    // cut to 12.
    EXPECT_EQ(kxt::script_outcome("c = OpenSSL::Cipher.new(\"aes-128-gcm\"); c.encrypt; c.key = " + gcm_key +
                                  "; c.iv = " + gcm_iv + "; c.auth_data = " + gcm_aad + "; s = c.update(" + gcm_plain +
                                  ") + c.final; [s.unpack(\"H*\")[0], c.auth_tag.unpack(\"H*\")[0], "
                                  "c.auth_tag(12).bytesize, c.authenticated?]"),
              "[\"42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
              "1ba30b396a0aac973d58e091\", \"5bc94fbc3221a5db94fae95ae7121a47\", 12, true]");
    // Decryption checks the tag: the right one gives the text, a changed one fails at final.
    auto gcm_decrypt = [&](const std::string &tag, const std::string &ending) {
        // The ending is script code that runs after update has put the decrypted text in s. It has
        // to call final itself, since that is where the tag is compared, and so each caller
        // chooses what to do with success or failure.
        return kxt::script_outcome(
            "c = OpenSSL::Cipher.new(\"aes-128-gcm\"); c.decrypt; c.key = " + gcm_key + "; c.iv = " + gcm_iv +
            "; c.auth_tag = " + hexpack(tag) + "; c.auth_data = " + gcm_aad + "; s = c.update(" +
            hexpack("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
                    "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091") +
            "); " + ending);
    };
    EXPECT_EQ(gcm_decrypt("5bc94fbc3221a5db94fae95ae7121a47", "(s + c.final) == " + gcm_plain), "true");
    // The tag differs from the right one in its last byte alone, 48 for 47. update has already
    // returned text by then, so s means nothing until final has succeeded.
    EXPECT_EQ(gcm_decrypt("5bc94fbc3221a5db94fae95ae7121a48", "(c.final rescue $!.class)"),
              "OpenSSL::Cipher::CipherError");
}

// Each mode and key size, encrypted in pieces with a reused buffer,
// against python3's cryptography package; decryption gives the text back.
TEST_F(OpenSSLCipher, ModesAsPythonsCryptographyComputesThem) {
    // Padding is added in Python for CBC and ECB, because the module pads these by default: 1000
    // bytes leave 8 over a multiple of 16, so 8 bytes are added and the ciphertext has 1008. CTR,
    // CFB and OFB keep 1000.
    std::vector<std::string> rows = oracle::run_script(oracle::kPython3, R"(
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives import padding
text = bytes((i * 37 + 11) & 0xFF for i in range(1000))
for bits in (128, 192, 256):
    key = bytes(range(bits // 8))
    iv = bytes(range(100, 116))
    for mode, pad in (('CBC', True), ('ECB', True), ('CTR', False), ('CFB', False), ('OFB', False)):
        m = {'CBC': modes.CBC(iv), 'ECB': modes.ECB(), 'CTR': modes.CTR(iv), 'CFB': modes.CFB(iv), 'OFB': modes.OFB(iv)}[mode]
        data = text
        if pad:
            p = padding.PKCS7(128).padder(); data = p.update(text) + p.finalize()
        e = Cipher(algorithms.AES(key), m).encryptor()
        print('aes-%d-%s %s %s %s' % (bits, mode.lower(), key.hex(), iv.hex(), (e.update(data) + e.finalize()).hex()))
)",
                                                              {});
    // Three key sizes times five modes. The assertion also stops the test when Python printed
    // nothing, where the loop below would pass without checking a thing.
    ASSERT_EQ(rows.size(), 15u);
    for (const std::string &row : rows) {
        std::vector<std::string> f;
        // Splits the row at spaces into name, key, IV and ciphertext. The last field has no space
        // after it, so sp becomes row.size(), start goes one past that and the loop ends.
        for (size_t start = 0, sp; start <= row.size(); start = sp + 1) {
            sp = row.find(' ', start);
            if (sp == std::string::npos) sp = row.size();
            f.push_back(row.substr(start, sp - start));
        }
        // The direction comes first: the key schedule is made for it.
        auto setup = [&](const char *direction) {
            // The script builds the same 1000 bytes as the Python text, (i * 37 + 11) & 255. ECB
            // takes no IV, so the one in its row is left unused.
            return "t = (0...1000).map { |i| ((i * 37 + 11) & 255).chr }.join; c = OpenSSL::Cipher.new(\"" + f[0] +
                   "\"); c." + direction + "; c.key = " + hexpack(f[1]) +
                   (f[0].find("ecb") == std::string::npos ? "; c.iv = " + hexpack(f[2]) : std::string()) + "; ";
        };
        // The pieces are 333, 1 and 666 bytes, so the block boundaries fall inside them: after 333
        // bytes 13 are left over, and the single byte makes 14, which still completes no block.
        // Each result is appended to out before the next update overwrites b.
        EXPECT_EQ(kxt::script_outcome(setup("encrypt") + "b = \"\".force_encoding(\"BINARY\"); out = b.dup; "
                                              "[t[0, 333], t[333, 1], t[334, 666]].each { |p| out << c.update(p, b) }; "
                                              "(out + c.final).unpack(\"H*\")[0]"),
                  "\"" + f[3] + "\"")
            << f[0];
        EXPECT_EQ(kxt::script_outcome(setup("decrypt") + "(c.update(" + hexpack(f[3]) + ") + c.final) == t"), "true")
            << f[0];
    }
}

// The deprecated pass-phrase form derives as `openssl enc -P` with MD5, one
// iteration and the first 8 bytes of "Quiet harbor lanterns!!" as salt,
// and uses the first 16 as IV; pkcs5_keyivgen as EVP_BytesToKey written in
// python3.
TEST_F(OpenSSLCipher, KeyDerivations) {
    // The command's own IV is dropped and only the key line is kept, because the pass-phrase form
    // uses the first 16 bytes of the fixed text, "Quiet harbor lan", as IV. tr removes the line
    // breaks of od, and the last echo ends the one line of output.
    std::vector<std::string> derived = oracle::run_script("/bin/sh", R"(
salt=$(printf 'Quiet ha' | od -An -tx1 | tr -d ' \n')
key=$(openssl enc -aes-128-cbc -P -md md5 -S "$salt" -pass pass:secret 2>/dev/null | sed -n 's/^key=//p')
iv=$(printf 'Quiet harbor lan' | od -An -tx1 | tr -d ' \n')
printf 'attack at dawn' | openssl enc -aes-128-cbc -K "$key" -iv "$iv" | od -An -tx1 | tr -d ' \n'
echo
)",
                                                          {});
    ASSERT_EQ(derived.size(), 1u);
    // No salt or IV is given here, so the fixed ones have to be used for the ciphertext to match.
    // The 14-byte message is padded to one block of 16.
    kxt::RunResult r = kxt::run_kestrin(
        {"-r", "openssl", "-e",
         "c = OpenSSL::Cipher.new(\"AES-128-CBC\"); c.encrypt(\"secret\"); print((c.update(\"attack at dawn\") + "
         "c.final).unpack(\"H*\")[0])"},
        "", {"OPENSSL_CONF=" OPENSSL_TEST_CONF});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, derived[0]);
    // Searches for the warning instead of comparing all of standard error, so a program name or
    // position around it does not matter.
    EXPECT_NE(r.err.find("arguments for OpenSSL::Cipher#encrypt and OpenSSL::Cipher#decrypt were deprecated; use "
                         "OpenSSL::Cipher#pkcs5_keyivgen to derive key and IV"),
              std::string::npos)
        << r.err;

    // Each round hashes the previous digest, the pass phrase and the salt, then rehashes count - 1
    // times, until key and IV are covered: 48 bytes take three MD5 rounds, or two of SHA-256 with
    // 16 bytes cut off. An empty salt is passed as nil. pkcs5_keyivgen returns nil, so what it set
    // is checked by decrypting with Python's key and IV.
    openssl_test::check_against_python(R"(
import hashlib
def bytes_to_key(pw, salt, count, klen, ivlen, name):
    out, d = b'', b''
    while len(out) < klen + ivlen:
        d = hashlib.new(name, d + pw + salt).digest()
        for _ in range(count - 1): d = hashlib.new(name, d).digest()
        out += d
    return out[:klen], out[klen:klen + ivlen]
for salt, count, name in ((b'saltsalt', 2048, 'md5'), (b'', 1, 'md5'), (b'\x01' * 8, 5, 'sha256')):
    k, iv = bytes_to_key(b'pass phrase', salt, count, 32, 16, name)
    args = '"pass phrase", %s, %d, "%s"' % ('["%s"].pack("H*")' % salt.hex() if salt else 'nil', count, name.upper())
    # the key and IV it set decrypt what the derived ones encrypted
    print('c = OpenSSL::Cipher.new("AES-256-CBC"); c.encrypt; r = c.pkcs5_keyivgen(%s); s = c.update("x" * 40) + c.final; '
          'd = OpenSSL::Cipher.new("AES-256-CBC"); d.decrypt; d.key = ["%s"].pack("H*"); d.iv = ["%s"].pack("H*"); '
          '[r, d.update(s) + d.final == "x" * 40]\t[nil, true]' % (args, k.hex(), iv.hex()))
)",
                                       3);
}

TEST_F(OpenSSLCipher, StateLengthsAndNames) {
    // The 20-byte key is accepted for AES-128, which takes 16; a short one is refused in the next
    // test. reset returns to the key and IV already set, so the same text encrypts alike twice. In
    // the last script the wrong key leaves bytes that are not valid padding, which final reports.
    kxt::check_scripts({
        {"c = OpenSSL::Cipher.new(\"aes-256-cbc\"); [c.name, c.key_len, c.iv_len, c.block_size, c.authenticated?]",
         "[\"AES-256-CBC\", 32, 16, 16, false]"},
        // 3.0 registers the long names only; lookups ignore case
        {"l = OpenSSL::Cipher.ciphers; [l.include?(\"aes-128-cbc\"), l.include?(\"aes-256-gcm\"), "
         "l.all? { |n| n.is_a?(String) }]",
         "[true, true, true]"},
        {"c = OpenSSL::Cipher.new(\"AES-128-CBC\"); c.encrypt; c.key = \"k\" * 20; c.iv = \"i\" * 16; "
         "a = c.update(\"z\" * 20) + c.final; c.reset; a == c.update(\"z\" * 20) + c.final",
         "true"},
        {"c = OpenSSL::Cipher.new(\"AES-128-CBC\"); c.encrypt; c.key = \"k\" * 16; c.iv = \"i\" * 16; d = c.dup; "
         "c.update(\"q\" * 16) + c.final == d.update(\"q\" * 16) + d.final",
         "true"},
        {"c = OpenSSL::Cipher.new(\"AES-128-CBC\"); b = \"\"; c.update(\"abc\", b).equal?(b)", "true"},
        {"c = OpenSSL::Cipher.new(\"AES-128-CBC\"); c.decrypt; c.key = \"k\" * 16; c.iv = \"i\" * 16; "
         "e = OpenSSL::Cipher.new(\"AES-128-CBC\"); e.encrypt; e.key = \"K\" * 16; e.iv = \"i\" * 16; "
         "s = e.update(\"secret text\") + e.final; c.update(s); (c.final rescue $!.class)",
         "OpenSSL::Cipher::CipherError"},
    });
}

TEST_F(OpenSSLCipher, Refusals) {
    // Messages are matched in full, spelling included, so "inititalized" has to stay as it is in
    // both places. The lengths lie just outside the limits: 15 bytes of key or IV where 16 are
    // needed, a 7-byte salt for 8, an 11-byte tag for 12. send reaches initialize and
    // initialize_copy although they are private.
    kxt::check_scripts({
        {"OpenSSL::Cipher.new(\"NO-SUCH-CIPHER\")", "RuntimeError: unsupported cipher algorithm (NO-SUCH-CIPHER)"},
        {"c = OpenSSL::Cipher.new(\"AES-128-CBC\"); c.send(:initialize, \"AES-128-CBC\")",
         "RuntimeError: Cipher already inititalized!"},
        {"OpenSSL::Cipher.new(\"AES-128-CBC\").update(\"\")", "ArgumentError: data must not be empty"},
        {"OpenSSL::Cipher.new(\"AES-128-CBC\").key = \"k\" * 15", "OpenSSL::Cipher::CipherError: key length too short"},
        {"OpenSSL::Cipher.new(\"AES-128-CBC\").iv = \"i\" * 15", "OpenSSL::Cipher::CipherError: iv length too short"},
        {"OpenSSL::Cipher.new(\"AES-128-CBC\").pkcs5_keyivgen(\"p\", \"7 bytes\")",
         "OpenSSL::Cipher::CipherError: salt must be an 8-octet string"},
        {"OpenSSL::Cipher.new(\"AES-128-CBC\").auth_tag",
         "OpenSSL::Cipher::CipherError: authentication tag not supported by this cipher"},
        // additional data on a cipher without authentication never reaches the library
        {"OpenSSL::Cipher.new(\"AES-128-CBC\").auth_data = \"x\"",
         "OpenSSL::Cipher::CipherError: authentication tag not supported by this cipher"},
        // a decryption is not given a tag too short to authenticate
        {"c = OpenSSL::Cipher.new(\"AES-128-GCM\"); c.decrypt; c.auth_tag = \"t\" * 11",
         "OpenSSL::Cipher::CipherError: authentication tag must be 12 to 16 bytes"},
        {"OpenSSL::Cipher.allocate.update(\"x\")", "RuntimeError: Cipher not inititalized!"},
        // one whose initialize failed holds no algorithm, and is refused too
        {"c = OpenSSL::Cipher.allocate; (c.send(:initialize, \"NOPE\") rescue nil); c.update(\"x\")",
         "RuntimeError: Cipher not inititalized!"},
        {"OpenSSL::Cipher.new(\"AES-128-CBC\").send(:initialize_copy, 1)",
         "TypeError: wrong argument (Fixnum)! (Expected kind of OpenSSL::Cipher)"},
    });
}

}  // namespace
