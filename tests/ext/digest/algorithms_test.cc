// The algorithm modules: published known answers, python3's hashlib as an
// independent oracle over random inputs and chunkings, and the framework
// rules as each real algorithm meets them.
#include <random>

#include "digest_test_support.h"

namespace {

using digest_test::call;
using digest_test::hex;

// Checks six digest classes against fixed answers and against a python3 process. The kAlgorithms
// table drives the suite: its features are loaded once before the first test, and most loops walk
// its rows. fed() builds an object by feeding it pieces, hexdigest() reads the result without
// resetting the object, and hashlib() returns the oracle's answers as one flat list, message by
// message and, within a message, in table order. The tests walk that list with a counter k that
// must advance once per algorithm, so loop order and list order have to stay in step.
struct Algorithm {
    const char *feature;
    const char *klass;
    const char *hashlib_name;
    long digest_len;
    long block_len;
};
// The row order must match the names list in the python program in hashlib(), because results are
// paired by position and not by name. A row added, removed or moved here needs the same change
// there.
constexpr Algorithm kAlgorithms[] = {
    {"digest/md5", "Digest::MD5", "md5", 16, 64},
    {"digest/sha1", "Digest::SHA1", "sha1", 20, 64},
    {"digest/sha2", "Digest::SHA256", "sha256", 32, 64},
    {"digest/sha2", "Digest::SHA384", "sha384", 48, 128},
    {"digest/sha2", "Digest::SHA512", "sha512", 64, 128},
    {"digest/rmd160", "Digest::RMD160", "ripemd160", 20, 64},
};

class DigestAlgorithms : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const auto &a : kAlgorithms) kx_require(a.feature);
    }
    // A new digest object fed data in pieces of the given sizes, cycling.
    static VALUE fed(const char *klass, const std::string &data, const std::vector<size_t> &pieces) {
        VALUE d = call(kxt::cls(klass), "new");
        // Empty data skips the loop, so the object is finished without a single update. For other
        // data, pieces must not be empty (i % 0) and must hold at least one nonzero size, or off
        // would never reach the end.
        for (size_t off = 0, i = 0; off < data.size(); i++) {
            // The last piece is cut to what is left: 300 bytes in pieces of 130 go in as 130, 130
            // and 40.
            size_t n = std::min(pieces[i % pieces.size()], data.size() - off);
            // Even turns use update and odd turns use <<, so any input of two or more pieces goes
            // through both methods into one state.
            call(d, i % 2 ? "<<" : "update", {kxt::str(data.substr(off, n))});
            off += n;
        }
        return d;
    }
    static std::string hexdigest(VALUE d) { return kxt::text(call(d, "hexdigest")); }

    // hashlib's hexdigest of each message, for each algorithm in turn.
    static std::vector<std::string> hashlib(const std::vector<std::string> &messages) {
        // The program prints one line per name for each message, so message m and algorithm a are
        // found at index 6 * m + a. If python stops early, for instance because its OpenSSL lacks
        // ripemd160, the list is merely short; callers must check its size before indexing.
        std::string program = std::string(digest_test::kPythonReadFramed) + R"(
import hashlib
names = ['md5', 'sha1', 'sha256', 'sha384', 'sha512', 'ripemd160']
for m in framed(sys.argv[1]):
    for n in names:
        print(hashlib.new(n, m).hexdigest())
)";
        // The messages hold arbitrary bytes, newlines and NULs included, so they travel with
        // length prefixes and not as lines.
        return digest_test::python_lines(program, digest_test::frame(messages));
    }
};

// RFC 1321, FIPS 180-4 and the RIPEMD-160 authors' table.
TEST_F(DigestAlgorithms, PublishedKnownAnswers) {
    const std::string million(1000000, 'a');
    struct Case {
        const char *klass;
        // A pointer, so that the six rows for the million bytes share one string; the strings are
        // declared before the table and outlive it.
        const std::string *input;
        const char *expected;
    };
    const std::string empty, abc = "abc";
    const Case cases[] = {
        {"Digest::MD5", &empty, "d41d8cd98f00b204e9800998ecf8427e"},
        {"Digest::MD5", &abc, "900150983cd24fb0d6963f7d28e17f72"},
        {"Digest::MD5", &million, "7707d6ae4e027c70eea2a935c2296f21"},
        {"Digest::SHA1", &empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"Digest::SHA1", &abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"Digest::SHA1", &million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"Digest::SHA256", &empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"Digest::SHA256", &abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"Digest::SHA256", &million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"Digest::SHA384", &empty,
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {"Digest::SHA384", &abc,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"Digest::SHA384", &million,
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
        {"Digest::SHA512", &empty,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"Digest::SHA512", &abc,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"Digest::SHA512", &million,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
         "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
        {"Digest::RMD160", &empty, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"Digest::RMD160", &abc, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"Digest::RMD160", &million, "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    // Odd piece sizes straddle every block boundary over the million bytes.
    const std::vector<size_t> odd_pieces = {1, 3, 61, 65, 127, 129, 1021, 4093};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.klass) + " of " + std::to_string(c.input->size()) + " bytes");
        EXPECT_EQ(hexdigest(fed(c.klass, *c.input, odd_pieces)), c.expected);
        // Only the empty string and "abc" are also put through the class-level form.
        if (c.input->size() < 100) {
            EXPECT_EQ(kxt::text(digest_test::class_call(c.klass, "hexdigest", *c.input)), c.expected);
        }
    }
}

TEST_F(DigestAlgorithms, HashlibAgreesOverRandomInputsAndChunkings) {
    // The fixed seed makes every run use the same messages and piece sizes, so a failure can be
    // repeated.
    std::mt19937 rng(20240611);
    std::vector<std::string> messages;
    for (int i = 0; i < 40; i++) {
        // The first 36 messages have 0 to 2999 bytes, the last four 60000 to 69999.
        size_t len = i < 36 ? rng() % 3000 : 60000 + rng() % 10000;
        std::string m(len, '\0');
        for (auto &ch : m) ch = (char)rng();
        messages.push_back(m);
    }
    std::vector<std::string> expected = hashlib(messages);
    // 40 messages by 6 algorithms make 240 lines. This has to be fatal, since expected[k] below is
    // not bounds-checked.
    ASSERT_EQ(expected.size(), messages.size() * std::size(kAlgorithms));
    size_t k = 0;
    for (const auto &m : messages) {
        std::vector<size_t> pieces;
        // Sizes run from 1 to 300; adding 1 rules out a zero, and the upper end is more than two
        // 128-byte blocks. One set of sizes serves all six algorithms of a message.
        for (int j = 0; j < 5; j++) pieces.push_back(1 + rng() % 300);
        for (const auto &a : kAlgorithms) {
            SCOPED_TRACE(std::string(a.klass) + " of " + std::to_string(m.size()) + " bytes");
            EXPECT_EQ(hexdigest(fed(a.klass, m, pieces)), expected[k]);
            // The class-level binary digest is turned into hex here, so the same oracle line
            // checks both the streamed and the one-shot path.
            EXPECT_EQ(hex(kxt::text(digest_test::class_call(a.klass, "digest", m))), expected[k]);
            k++;
        }
    }
}

// Feeding across the buffering and padding thresholds: two pieces split at
// every point, and pieces of every length from 1 to 130.
TEST_F(DigestAlgorithms, PiecesAcrossBlockAndPaddingBoundaries) {
    // Padding adds one byte and a length field, 8 bytes for 64-byte blocks and 16 for 128-byte
    // ones. So 55 + 1 + 8 = 64 still fits one block while 56 needs a second; 111 + 1 + 16 = 128
    // fits and 112 does not. 119 and 120 are the same edge one 64-byte block later.
    const size_t totals[] = {55, 56, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129, 300};
    std::vector<std::string> messages;
    for (size_t t : totals) {
        std::string m(t, '\0');
        // 37 is odd, so the byte values do not repeat within 256 positions, and a piece that is
        // dropped or put in the wrong place changes the input.
        for (size_t i = 0; i < t; i++) m[i] = (char)(i * 37 + t);
        messages.push_back(m);
    }
    std::vector<std::string> expected = hashlib(messages);
    ASSERT_EQ(expected.size(), messages.size() * std::size(kAlgorithms));
    size_t k = 0;
    for (const auto &m : messages) {
        for (const auto &a : kAlgorithms) {
            SCOPED_TRACE(std::string(a.klass) + " of " + std::to_string(m.size()) + " bytes");
            // fed() cuts the second size to the remainder, so a split at 130 of 300 bytes feeds
            // 130 and then 170. Stopping below m.size() keeps both pieces non-empty, and 130 lies
            // just past the larger block size.
            for (size_t split = 1; split < m.size() && split <= 130; split++) {
                VALUE d = fed(a.klass, m, {split, m.size()});
                ASSERT_EQ(hexdigest(d), expected[k]) << "split at " << split;
            }
            // Only the 300-byte message is long enough to fill two 128-byte blocks and leave a
            // partial one (300 = 2 * 128 + 44).
            if (m.size() == 300) {
                for (size_t piece = 1; piece <= 130; piece++)
                    ASSERT_EQ(hexdigest(fed(a.klass, m, {piece})), expected[k]) << "pieces of " << piece;
            }
            k++;
        }
    }
}

TEST_F(DigestAlgorithms, LengthsPerAlgorithm) {
    for (const auto &a : kAlgorithms) {
        SCOPED_TRACE(a.klass);
        VALUE d = call(kxt::cls(a.klass), "new");
        for (const char *m : {"digest_length", "length", "size"})
            EXPECT_EQ(call(d, m), LONG2NUM(a.digest_len));
        EXPECT_EQ(call(d, "block_length"), LONG2NUM(a.block_len));
        // The length is also measured on a real result, so the reported number and the bytes
        // produced cannot drift apart.
        EXPECT_EQ(KSTRING_LEN(call(d, "digest")), a.digest_len);
    }
}

// The framework's rules as every real algorithm meets them; the expected
// values are the published digests of "abc" and "".
TEST_F(DigestAlgorithms, StateRulesWithRealContexts) {
    struct Case {
        const char *klass, *abc, *empty;
    } cases[] = {
        {"Digest::MD5", "900150983cd24fb0d6963f7d28e17f72", "d41d8cd98f00b204e9800998ecf8427e"},
        {"Digest::SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"Digest::SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"Digest::RMD160", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc",
         "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.klass);
        // dup mid-stream: both finish to the digest of the whole input.
        VALUE d = fed(c.klass, "a", {1});
        VALUE copy = call(d, "dup");
        // The copy is fed first. If the two objects shared one context, both updates would land in
        // it and give the digest of "abcbc" instead.
        call(copy, "update", {kxt::str("bc")});
        call(d, "update", {kxt::str("bc")});
        EXPECT_EQ(hexdigest(copy), c.abc);
        EXPECT_EQ(hexdigest(d), c.abc);
        // ==: its hex text yes, its binary digest no, an equal digest yes.
        EXPECT_EQ(call(d, "==", {kxt::str(c.abc)}), Qtrue);
        EXPECT_EQ(call(d, "==", {call(d, "digest")}), Qfalse);
        EXPECT_EQ(call(d, "==", {copy}), Qtrue);
        // digest! returns the digest and resets.
        EXPECT_EQ(hex(kxt::text(call(d, "digest!"))), c.abc);
        EXPECT_EQ(hexdigest(d), c.empty);
        // Data goes in again so that reset has something to clear; digest! has already emptied the
        // object.
        call(d, "update", {kxt::str("abc")});
        EXPECT_EQ(call(d, "reset"), d);
        EXPECT_EQ(hexdigest(d), c.empty);
        // A script subclass of the algorithm class uses its record.
        VALUE sub = kx_class_new(kxt::cls(c.klass));
        EXPECT_EQ(kxt::text(call(sub, "hexdigest", {kxt::str("abc")})), c.abc);
    }
}

TEST_F(DigestAlgorithms, CopyingBetweenAlgorithmsIsRefused) {
    for (const auto &to : kAlgorithms) {
        for (const auto &from : kAlgorithms) {
            // Leaves 30 ordered pairs. They include SHA384 and SHA512, which share a block length
            // and must still be refused. The message names the source class first, then the
            // receiver's.
            if (std::string(to.klass) == from.klass) continue;
            VALUE dst = call(kxt::cls(to.klass), "new");
            VALUE src = call(kxt::cls(from.klass), "new");
            EXPECT_RAISES(call(dst, "initialize_copy", {src}), "TypeError",
                          std::string("wrong argument type ") + from.klass + " (expected " + to.klass + ")");
        }
    }
}

TEST_F(DigestAlgorithms, LauncherPrintsTheSha256OfAbc) {
    // Here the feature is loaded by the launcher's -r option, not by SetUpTestSuite, and puts
    // supplies the trailing newline.
    auto r = kxt::run_kestrin({"-r", "digest/sha2", "-e", "puts Digest::SHA256.hexdigest(\"abc\")"});
    EXPECT_EQ(r.out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n") << r.err;
    EXPECT_EQ(r.status, 0);
}

}  // namespace
