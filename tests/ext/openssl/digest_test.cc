// OpenSSL::Digest, OpenSSL::HMAC and OpenSSL::PKCS5 against python3's
// hashlib and hmac, the FIPS 180-4 messages and the vectors of RFC 2202,
// RFC 4231, RFC 6070 and RFC 7914.
#include "openssl_test_support.h"

namespace {

// Checks digests, HMAC and PBKDF2 by having Python print rows of a script, a tab and the outcome
// expected of it, which check_against_python takes together with a number of rows. Published
// vectors and refusals are written out as pairs for check_scripts instead. The state tests show
// that reading a result leaves a stream running, and that a duplicate goes on independently of its
// source.
class OpenSSLDigest : public testing::Test {
  protected:
    static void SetUpTestSuite() { openssl_test::load(); }
};

// Python source put in front of two of the generator scripts. The lengths are 0, 3, 56 and 10240
// bytes; 56 is the case where SHA-256's padding, at least 9 bytes, no longer fits the first
// 64-byte block. lit writes hexadecimal so that NUL and high bytes survive in the printed script.
constexpr const char kMessages[] = R"(
msgs = [b'', b'abc', b'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq', bytes(range(256)) * 40]
def lit(b): return '["%s"].pack("H*")' % b.hex()  # a binary String
)";

TEST_F(OpenSSLDigest, DigestsAsHashlibComputesThem) {
    // Prints ten rows for each of six algorithms: two for each of the four messages, one for name
    // and sizes, one for the running object. The algorithm is chosen by name in one row and by
    // object identifier in the next, which must agree. The sizes come from want, left over from
    // the last message, as they do not depend on the data.
    openssl_test::check_against_python(std::string(kMessages) + R"(
import hashlib
oids = {'SHA1': '1.3.14.3.2.26', 'SHA224': '2.16.840.1.101.3.4.2.4', 'SHA256': '2.16.840.1.101.3.4.2.1',
        'SHA384': '2.16.840.1.101.3.4.2.2', 'SHA512': '2.16.840.1.101.3.4.2.3', 'MD5': '1.2.840.113549.2.5'}
for name, oid in oids.items():
    for m in msgs:
        want = hashlib.new(name.lower(), m)
        print('OpenSSL::Digest.new("%s").update(%s).hexdigest\t"%s"' % (name, lit(m), want.hexdigest()))
        print('OpenSSL::Digest.new("%s", %s).digest == OpenSSL::Digest.new("%s").digest(%s)\ttrue'
              % (oid, lit(m), name, lit(m)))
    d = 'OpenSSL::Digest.new("%s")' % name
    print('[%s.name, %s.digest_length, %s.block_length]\t["%s", %d, %d]' % (d, d, d, name, want.digest_size,
          want.block_size))
    # digest without an argument leaves the object running
    print('d = %s; d << "ab"; d.digest; d << "c"; d.hexdigest\t"%s"' % (d, hashlib.new(name.lower(), b'abc').hexdigest()))
)",
                                       50);
}

TEST_F(OpenSSLDigest, DigestRefusals) {
    // Digest.new accepts a name or another Digest, from which it takes the algorithm; an Integer
    // is neither. In the dup case both start after "ab" and only e receives "c", so e equals the
    // digest of "abc" while d no longer equals e.
    kxt::check_scripts({
        {"OpenSSL::Digest.new(\"NOPE\")", "RuntimeError: Unsupported digest algorithm (NOPE)."},
        {"OpenSSL::Digest.new(3)", "TypeError: wrong argument (Fixnum)! (Expected kind of OpenSSL::Digest)"},
        {"OpenSSL::Digest.new(\"SHA256\").send(:initialize_copy, \"x\")",
         "TypeError: wrong argument (String)! (Expected kind of OpenSSL::Digest)"},
        // a Digest made by allocate alone never reaches the library
        {"OpenSSL::Digest.allocate.update(\"x\")", "RuntimeError: Digest CTX wasn't initialized!"},
        {"OpenSSL::Digest.allocate.digest_length", "RuntimeError: Digest CTX wasn't initialized!"},
        {"d = OpenSSL::Digest.new(\"SHA1\"); e = OpenSSL::Digest.new(d); e.name", "\"SHA1\""},
        {"d = OpenSSL::Digest.new(\"SHA1\", \"ab\"); e = d.dup; e << \"c\"; [d.hexdigest == e.hexdigest, "
         "e.hexdigest == OpenSSL::Digest.new(\"SHA1\", \"abc\").hexdigest]",
         "[false, true]"},
    });
}

TEST_F(OpenSSLDigest, HmacAsPythonAndTheRfcsGiveIt) {
    // The key lengths matter: 80 bytes exceed the 64-byte block of MD5, SHA-1, SHA-224 and SHA-256
    // but not the 128-byte block of SHA-384 and SHA-512, and 131 exceed both, where HMAC hashes
    // the key first. The class methods take the digest before the key, while HMAC.new takes the
    // key first.
    openssl_test::check_against_python(std::string(kMessages) + R"(
import hmac, hashlib
# RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-2) inputs.
cases = [(b'\x0b' * 16, b'Hi There'), (b'Jefe', b'what do ya want for nothing?'),
         (b'\xaa' * 16, b'\xdd' * 50), (bytes(range(1, 26)), b'\xcd' * 50),
         (b'\xaa' * 80, b'Test Using Larger Than Block-Size Key - Hash Key First'),
         (b'\xaa' * 131, b'This is a test using a larger than block-size key and a larger than block-size data.'),
         (b'', b'')]
for name in ('MD5', 'SHA1', 'SHA224', 'SHA256', 'SHA384', 'SHA512'):
    for key, data in cases:
        h = hmac.new(key, data, name.lower())
        print('OpenSSL::HMAC.hexdigest("%s", %s, %s)\t"%s"' % (name, lit(key), lit(data), h.hexdigest()))
        print('OpenSSL::HMAC.digest("%s", %s, %s).unpack("H*")\t["%s"]' % (name, lit(key), lit(data), h.hexdigest()))
        print('h = OpenSSL::HMAC.new(%s, "%s"); h << %s; [h.digest.unpack("H*")[0], h.to_s]\t["%s", "%s"]'
              % (lit(key), name, lit(data), h.hexdigest(), h.hexdigest()))
)",
                                       120);
    // RFC 4231 test case 2, HMAC-SHA-256, as published.
    EXPECT_EQ(kxt::script_outcome("OpenSSL::HMAC.hexdigest(\"SHA256\", \"Jefe\", \"what do ya want for nothing?\")"),
              "\"5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843\"");
}

TEST_F(OpenSSLDigest, HmacStateAndRefusals) {
    // reset must drop the "x" but keep the key, or the code of "y" alone would not match. The
    // digest may be given as a name or as a Digest object.
    kxt::check_scripts({
        // reading the code leaves the stream running; reset keeps the key
        {"h = OpenSSL::HMAC.new(\"k\", \"SHA256\"); h << \"ab\"; a = h.digest; b = h.digest; h << \"c\"; "
         "[a == b, h.hexdigest == OpenSSL::HMAC.hexdigest(\"SHA256\", \"k\", \"abc\"), h.inspect == h.hexdigest]",
         "[true, true, true]"},
        {"h = OpenSSL::HMAC.new(\"k\", OpenSSL::Digest.new(\"SHA1\")); h << \"x\"; h.reset; h << \"y\"; "
         "h.hexdigest == OpenSSL::HMAC.hexdigest(\"SHA1\", \"k\", \"y\")",
         "true"},
        {"h = OpenSSL::HMAC.new(\"k\", \"SHA1\"); g = h.dup; g << \"z\"; [h.hexdigest == g.hexdigest, "
         "g.hexdigest == OpenSSL::HMAC.hexdigest(\"SHA1\", \"k\", \"z\")]",
         "[false, true]"},
        {"OpenSSL::HMAC.allocate.hexdigest", "RuntimeError: HMAC wasn't initialized"},
        {"OpenSSL::HMAC.allocate.update(\"x\")", "RuntimeError: HMAC wasn't initialized"},
        {"OpenSSL::HMAC.new(\"k\", \"NOPE\")", "RuntimeError: Unsupported digest algorithm (NOPE)."},
    });
}

TEST_F(OpenSSLDigest, Pbkdf2AsTheRfcsAndHashlibGiveIt) {
    // The NUL bytes inside pass phrase and salt show that lengths are used and not the end of a C
    // string. 33 bytes of output need two SHA-1 blocks of 20, the second cut short. A negative
    // length is an ArgumentError, while 2 ** 40 iterations do not fit a 32-bit int and give a
    // RangeError.
    kxt::check_scripts({
        // RFC 6070
        {"OpenSSL::PKCS5.pbkdf2_hmac_sha1(\"password\", \"salt\", 1, 20).unpack(\"H*\")[0]",
         "\"0c60c80f961f0e71f3a9b524af6012062fe037a6\""},
        {"OpenSSL::PKCS5.pbkdf2_hmac_sha1(\"password\", \"salt\", 4096, 20).unpack(\"H*\")[0]",
         "\"4b007901b765489abead49d926f721d065a429c1\""},
        {"OpenSSL::PKCS5.pbkdf2_hmac_sha1(\"pass\\0word\", \"sa\\0lt\", 4096, 16).unpack(\"H*\")[0]",
         "\"56fa6aa75548099dcc37d7f03425e0c3\""},
        // RFC 7914, section 11
        {"OpenSSL::PKCS5.pbkdf2_hmac(\"passwd\", \"salt\", 1, 64, \"SHA256\").unpack(\"H*\")[0][0, 32]",
         "\"55ac046e56e3089fec1691c22544b605\""},
        {"OpenSSL::PKCS5.pbkdf2_hmac(\"p\", \"s\", 7, 33, OpenSSL::Digest.new(\"SHA1\")) == "
         "OpenSSL::PKCS5.pbkdf2_hmac_sha1(\"p\", \"s\", 7, 33)",
         "true"},
        {"(OpenSSL::PKCS5.pbkdf2_hmac_sha1(\"p\", \"s\", 1, -1) rescue $!.class)", "ArgumentError"},
        {"(OpenSSL::PKCS5.pbkdf2_hmac_sha1(\"p\", \"s\", 2 ** 40, 8) rescue $!.class)", "RangeError"},
    });
    // Covers an empty pass phrase and salt, a 200-byte pass phrase longer than any of the three
    // block sizes, and output past one digest: 100 bytes take five SHA-1 blocks, four of SHA-256
    // or two of SHA-512.
    openssl_test::check_against_python(R"(
import hashlib
for name in ('sha1', 'sha256', 'sha512'):
    for pw, salt, it, n in ((b'Password', b'NaCl', 80, 64), (b'', b'', 3, 10), (b'x' * 200, b'y' * 100, 17, 100)):
        want = hashlib.pbkdf2_hmac(name, pw, salt, it, n).hex()
        print('OpenSSL::PKCS5.pbkdf2_hmac("%s", "%s", %d, %d, "%s").unpack("H*")[0]\t"%s"'
              % (pw.decode(), salt.decode(), it, n, name.upper(), want))
)",
                                       9);
}

}  // namespace
