// The OpenSSL module itself: its constants, FIPS mode, the debug flag, the
// library error queue as OpenSSL.errors, and how an error's message is
// composed from the module's text and the library's reason.
#include <openssl/bnerr.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>

#include "openssl_test_support.h"

namespace {

class OpenSSLCore : public testing::Test {
  protected:
    static void SetUpTestSuite() { openssl_test::load(); }
};

TEST_F(OpenSSLCore, ConstantsComeFromTheLibrary) {
    std::vector<std::string> version = oracle::python("import ssl; print(ssl.OPENSSL_VERSION_NUMBER)\n", {});
    ASSERT_EQ(version.size(), 1u);
    kxt::check_scripts({
        {"OpenSSL::VERSION", "\"1.1.0\""},
        {"OpenSSL::OPENSSL_FIPS", "false"},
        {"OpenSSL::OpenSSLError.superclass", "StandardError"},
    });
    EXPECT_EQ(kxt::script_outcome("OpenSSL::OPENSSL_VERSION"), std::string("\"") + OPENSSL_VERSION_TEXT + "\"");
    EXPECT_EQ(kxt::script_outcome("OpenSSL::OPENSSL_VERSION_NUMBER"), version[0]);
}

TEST_F(OpenSSLCore, FipsModeCannotBeSwitchedOn) {
    kxt::check_scripts({
        {"OpenSSL.fips_mode = false", "false"},
        {"OpenSSL.fips_mode = nil", "nil"},
        {"OpenSSL.fips_mode = true", "OpenSSL::OpenSSLError: This version of OpenSSL does not support FIPS mode"},
    });
}

TEST(OpenSSLDebug, TheFlagIsOnOnlyWhenTrue) {
    setenv("OPENSSL_CONF", OPENSSL_TEST_CONF, 1);
    kxt::RunResult r = kxt::run_kestrin(
        {"-r", "openssl", "-e",
         "p OpenSSL.debug; OpenSSL.debug = 1; p OpenSSL.debug; OpenSSL.debug = true; OpenSSL.debug = true; "
         "OpenSSL.debug = false; p OpenSSL.debug"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "false\n1\nfalse\n");
    EXPECT_EQ(r.err, "OSSL_DEBUG: IS NOW ON!\nOSSL_DEBUG: IS NOW OFF!\n");
}

// Entries the module did not report stay queued until OpenSSL.errors takes
// them, oldest first.
TEST_F(OpenSSLCore, ErrorsEmptiesTheQueueOldestFirst) {
    ERR_clear_error();
    ERR_raise(ERR_LIB_BN, BN_R_DIV_BY_ZERO);
    ERR_raise(ERR_LIB_BN, BN_R_NO_INVERSE);
    char first[256], second[256];
    ERR_error_string_n(ERR_PACK(ERR_LIB_BN, 0, BN_R_DIV_BY_ZERO), first, sizeof first);
    ERR_error_string_n(ERR_PACK(ERR_LIB_BN, 0, BN_R_NO_INVERSE), second, sizeof second);
    EXPECT_EQ(kxt::script_outcome("OpenSSL.errors"), std::string("[\"") + first + "\", \"" + second + "\"]");
    EXPECT_EQ(kxt::script_outcome("OpenSSL.errors"), "[]");
}

// A message is the module's text, ": " and the newest reason; the reason
// alone without a text; the text alone without a reason; never more than
// 1023 bytes, and the queue is empty afterwards.
TEST_F(OpenSSLCore, MessagesJoinTheTextAndTheLibraryReason) {
    std::string div_by_zero = ERR_reason_error_string(ERR_PACK(ERR_LIB_BN, 0, BN_R_DIV_BY_ZERO));
    std::string no_inverse = ERR_reason_error_string(ERR_PACK(ERR_LIB_BN, 0, BN_R_NO_INVERSE));
    EXPECT_EQ(kxt::script_outcome("OpenSSL::BN.new(\"7\") / 0"), "OpenSSL::BNError: " + div_by_zero);
    EXPECT_EQ(kxt::script_outcome("OpenSSL::BN.new(\"4\").mod_inverse(8)"), "OpenSSL::BNError: " + no_inverse);
    EXPECT_EQ(kxt::script_outcome("OpenSSL::BN.new(\"\")"), "OpenSSL::BNError: ");
    EXPECT_EQ(kxt::script_outcome("OpenSSL.errors"), "[]");
    // A text that fills the buffer leaves no room for a reason.
    std::string name(2000, 'x');
    std::string message = kxt::script_outcome("(OpenSSL::Digest.new(\"" + name + "\") rescue $!.message)");
    EXPECT_EQ(message.size(), 1023u + 2);  // the inspect quotes
    EXPECT_EQ(message.substr(0, 31), "\"Unsupported digest algorithm (");
}

}  // namespace
