// Bubble Babble: the published examples, the output length rule, the three
// call forms, and ssh-keygen's fingerprints as an independent encoder.
#include <random>

#include "digest_test_support.h"

namespace {

using digest_test::call;
// Checks the Bubble Babble encoding of byte strings and of digests. encode() calls the function on
// the Digest module and is the reference for the class and instance forms; it is itself held to
// fixed examples, to a length formula and to what ssh-keygen prints for newly made keys. The
// features are loaded once for the suite, with MD5 and SHA1 needed only as sources of digests to
// encode.
class BubbleBabble : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        kx_require("digest/bubblebabble");
        kx_require("digest/md5");
        kx_require("digest/sha1");
    }
    static std::string encode(const std::string &bytes) {
        return kxt::text(digest_test::class_call("Digest", "bubblebabble", bytes));
    }
};

TEST_F(BubbleBabble, PublishedExamples) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"", "xexax"},
        {"1234567890", "xesef-disof-gytuf-katof-movif-baxux"},
        {"Pineapple", "xigak-nyryk-humil-bosek-sonax"},
    };
    for (const auto &c : cases) EXPECT_EQ(encode(c.in), c.out) << '"' << c.in << '"';
}

TEST_F(BubbleBabble, OutputLengthIsThreeTimesNOrOnePlusTwo) {
    std::mt19937 rng(7);
    // n | 1 rounds an even length up to the next odd one: 0 bytes give 3 * 1 + 2 = 5 characters
    // ("xexax"), 9 give 29, and 10 give 3 * 11 + 2 = 35. The loop therefore covers both parities.
    for (size_t n = 0; n <= 40; n++) {
        std::string in(n, '\0');
        for (auto &ch : in) ch = (char)rng();
        std::string out = encode(in);
        EXPECT_EQ(out.size(), 3 * (n | 1) + 2) << n;
        EXPECT_EQ(out.front(), 'x');
        EXPECT_EQ(out.back(), 'x');
    }
}

TEST_F(BubbleBabble, ModuleClassAndInstanceFormsAgree) {
    VALUE md5 = kxt::cls("Digest::MD5");
    // The module form encodes the bytes it is given, so it gets the binary digest; the class form
    // below gets "abc" itself and must do the hashing on its own.
    std::string from_module = encode(kxt::text(call(md5, "digest", {kxt::str("abc")})));
    EXPECT_EQ(kxt::text(call(md5, "bubblebabble", {kxt::str("abc")})), from_module);
    VALUE d = call(md5, "new");
    call(d, "update", {kxt::str("abc")});
    EXPECT_EQ(kxt::text(call(d, "bubblebabble")), from_module);
    // The object is left as it was and goes on.
    EXPECT_EQ(kxt::text(call(d, "hexdigest")), "900150983cd24fb0d6963f7d28e17f72");
    // After a reset the instance form must match the class form over an empty string, which is
    // data and so differs from the call without arguments refused below.
    call(d, "reset");
    EXPECT_EQ(kxt::text(call(d, "bubblebabble")),
              kxt::text(digest_test::class_call("Digest::MD5", "bubblebabble", "")));

    EXPECT_RAISES(call(md5, "bubblebabble"), "ArgumentError", "no data given");
    EXPECT_EQ(digest_test::raised_class([] { call(kxt::cls("Digest"), "bubblebabble", {Qnil}); }),
              "TypeError");
}

// ssh-keygen -B prints the Bubble Babble of the SHA-1 of a public key blob.
TEST_F(BubbleBabble, AgreesWithSshKeygenFingerprints) {
    digest_test::TempDir dir;
    // The python program splits this list on whitespace, which works because the scratch
    // directory's path contains none.
    std::string keys;
    for (int i = 0; i < 3; i++) {
        std::string key = dir.path() + "/key" + std::to_string(i);
        // The empty passphrase keeps ssh-keygen from stopping to ask for one.
        std::string cmd = "ssh-keygen -q -t ed25519 -N '' -C t -f '" + key + "' >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        keys += key + ".pub\n";
    }
    // One line per key: the fingerprint, then the blob in hexadecimal.
    std::vector<std::string> lines = digest_test::python_lines(R"(
import base64, subprocess, sys
for path in open(sys.argv[1]).read().split():
    out = subprocess.run(['ssh-keygen', '-B', '-f', path], capture_output=True, text=True).stdout
    print(out.split()[1], base64.b64decode(open(path).read().split()[1]).hex())
)", keys);
    // Fatal, because a short list would let the loop pass having compared too few keys, or none.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto &line : lines) {
        std::string expected = line.substr(0, line.find(' '));
        std::string blob_hex = line.substr(line.find(' ') + 1), blob;
        // Two hex digits make one byte, so the SHA-1 below is taken over the raw key blob and not
        // over its text.
        for (size_t i = 0; i < blob_hex.size(); i += 2)
            blob += (char)std::stoi(blob_hex.substr(i, 2), nullptr, 16);
        // The binary digest is what gets encoded: 20 bytes, hence 3 * 21 + 2 = 65 characters.
        VALUE sha1 = digest_test::class_call("Digest::SHA1", "digest", blob);
        EXPECT_EQ(encode(kxt::text(sha1)), expected);
    }
}

TEST_F(BubbleBabble, LauncherEncodesTheEmptyString) {
    auto r = kxt::run_kestrin({"-r", "digest/bubblebabble", "-e", "puts Digest.bubblebabble(\"\")"});
    EXPECT_EQ(r.out, "xexax\n") << r.err;
    EXPECT_EQ(r.status, 0);
}

}  // namespace
