// Random options over random and near-valid bytes: the filter must neither
// crash nor end the process, and its output stays proportional to its
// input.  WABUN_FUZZ_SECONDS runs it longer than the CI's short sweep.
#include <chrono>
#include <cstdlib>
#include <random>

#include "wabun_test_support.h"

namespace {

// Random option strings and random texts go through the converter and then the encoding guesser,
// and only a crash, an unexpected error or oversized output fails the test. The two tables feed
// one loop: entries of the first are joined into an option string, entries of the second are mixed
// with single random bytes into a text. An entry may hold several options, such as "-X -x -X", and
// one listed twice is drawn twice as often. The generator's seed is fixed, so a longer run begins
// with the same cases as the short one.
const char *const kOptions[] = {
    "-w", "-e", "-s", "-j", "-w16", "-w32", "-w16L", "-w32L0", "--oc=CP932", "--oc=EUC-JIS-2004",
    "--oc=ISO-2022-JP-2004", "--oc=eucJP-MS", "--oc=CP51932", "--oc=CP50221", "--oc=UTF-8-BOM",
    "-E", "-S", "-J", "-W", "-W16", "-W32", "-W16L", "-W32L", "-l", "--ic=CP932", "--ic=UTF-16",
    "--ic=UTF-32", "--ic=EUC-JIS-2004", "--ic=CP10001", "-x", "-X", "-Z4", "-f20", "-h3", "-r", "-B7",
    "-m0", "-mB", "-M", "-MB", "--fb-html", "--fb-java", "--fb-subchar=0x3013", "--fb-subchar=12345678",
    "--prefix=!@AB", "--no-cp932ext", "--no-best-fit-chars", "--cp932inv", "--x0212", "--guess=1",
    "--no-output", "-Lw", "-c", "-I", "--ms-ucs-map", "-i@", "-oJ", "--",
    "--ic=CP50221", "--ic=CP51932", "--ic=eucJP-MS", "--oc=CP10001", "-B1", "-B2",
    "--url-input", "--cap-input", "--numchar-input", "-I", "-F8", "-f1-0", "-Lu", "-Lm", "-h1", "-h2",
    "-mN", "-mS", "-m0", "-Z", "-Z1", "-Z2", "-Z3", "-Z4", "-X -x -X", "-B", "-B0", "-mB", "-mQ",
    "-MQ", "--mime", "--base64", "-w -M", "-e -M", "-s -M", "--oc=ISO-2022-JP-1 -M", "--oc=ISO-2022-JP-2004 -M",
    "--utf8mac-input",
};

// Bytes that steer the decoders into their corners.
const char *const kPieces[] = {
    "\x1B$B", "\x1B$@", "\x1B$(D", "\x1B$(Q", "\x1B$(P", "\x1B(I", "\x1B(B", "\x1B(J", "\x1B&@", "\x1B",
    "\x0E", "\x0F", "\x8E", "\x8F", "\xEF\xBB\xBF", "\xFE\xFF", "\xFF\xFE", "\xF0\x9F\x98\x80", "\xED\xA0\x80",
    "\xFA\x40", "\xF0\x40", "\x81", "\xE3\x81\x82", "\xA4\xA2", "\x82\xA0", "\n", "\r\n", "y ",
    "\x1B$G", "\x1B$E", "\x1B.A", "\x1BN", "\x1B$Z", "\x7F\x21", "\x8F\xF4\xBE", "\xFD", "\xE3\x82\x9A",
    "%4", "%E3%81%82", ":8", ":82:a0", "&#", "&#x3042;", "&#99999999", "&#x", "\r", "\t", "\f", "\b", "  ",
    "=?", "?=", "=?UTF-8?B?", "=?utf-8?q?", "=?ISO-2022-JP?B?GyRCJCIbKEI", "=?EUC-JP?B?pKKk", "=?x?b?", "=3D", "=\n",
    "44GC", "_", "\x8E\xB6\x8E\xDE", "\xB6\xDF", "\xA3\xC1", "\xA1\xA1", "\xA5\xAC", "<&>", "$B", "(J", "$@", "(B",
    "boundary=\"", "Subject: ", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "\xE3\x81\x8B\xE3\x82\x99", "o\xCC\x84",
};

class WabunFuzz : public testing::Test {
  protected:
    // Runs once, before the suite's first test, so the loop can call the converter straight away.
    static void SetUpTestSuite() { wabun_test::load(); }
};

TEST_F(WabunFuzz, RandomOptionsAndBytesNeitherCrashNorGrowWithoutBound) {
    const char *env = std::getenv("WABUN_FUZZ_SECONDS");
    const double seconds = env ? std::atof(env) : 0;
    // Unset or non-numeric, the variable gives 0 seconds: the deadline has already passed and the
    // loop stops after its 600 runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::mt19937 rng(20261227);
    long runs = 0;
    while (runs < 600 || std::chrono::steady_clock::now() < deadline) {
        std::string opt;
        // Counting down to 0 inclusive draws one to four entries, so the string is never empty.
        for (int k = (int)(rng() % 4); k >= 0; k--) {
            opt += kOptions[rng() % (sizeof kOptions / sizeof *kOptions)];
            opt += ' ';
        }
        if (rng() % 3) opt += "-w";  // most runs choose an output
        std::string text;
        // Zero to 39 units, so empty texts are tried too.
        for (int k = (int)(rng() % 40); k > 0; k--) {
            if (rng() % 2) text += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
            else text += static_cast<char>(rng());
        }
        // An error raised inside comes back as its message, so one refused option string does not
        // end the sweep.
        std::string message = kxt::raised([&] {
            std::string out = wabun_test::convert(opt, text);
            // Header-mode MIME output may give each character a word of its
            // own (header, designations, closing, fold): a larger factor.
            bool mime = opt.find("-M") != std::string::npos || opt.find("--mime") != std::string::npos ||
                        opt.find("--base64") != std::string::npos;
            // For 10 bytes of text the limit is 224 bytes, or 704 with MIME; the added 64 leaves
            // room for output that an empty text may still give.
            EXPECT_LE(out.size(), (mime ? 64 : 16) * text.size() + 64) << opt << " " << wabun_test::hex(text);
            // The guessed name is ignored; the call only has to return without raising.
            wabun_test::guess(text);
        });
        if (!message.empty()) {
            // The one error accepted, since a draw may name no output encoding; any other message
            // fails and shows its options.
            EXPECT_EQ(message, "ArgumentError: no output encoding given") << opt;
        }
        runs++;
    }
}

}  // namespace
