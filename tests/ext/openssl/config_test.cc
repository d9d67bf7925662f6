// The parse of a configuration object's text, through the module's own
// objects linked into this test (its only caller so far is native).
#include <openssl/conf.h>

#include "openssl_test_support.h"
#include "ossl.h"

extern "C" void Init_openssl(void);

namespace {

class OpenSSLConfig : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("OPENSSL_CONF", OPENSSL_TEST_CONF, 1);
        Init_openssl();
        kxt::eval("class TextConfig < OpenSSL::Config; def initialize(t); @t = t; end; def to_s; @t; end; end");
    }
};

VALUE config(const std::string &text) { return kxt::call(kxt::cls("TextConfig"), "new", {kxt::str(text)}); }

TEST_F(OpenSSLConfig, ParsesTheTextOfToS) {
    CONF *conf = GetConfigPtr(config("[ section ]\nname = value\n"));
    ASSERT_NE(conf, nullptr);
    EXPECT_STREQ(NCONF_get_string(conf, "section", "name"), "value");
    NCONF_free(conf);
}

TEST_F(OpenSSLConfig, Errors) {
    // The library's reason may follow.
    EXPECT_EQ(kxt::raised([] { GetConfigPtr(config("[ section ]\nname = value\nno equals sign\n")); })
                  .rfind("OpenSSL::ConfigError: error in line 3", 0),
              0u);
    EXPECT_EQ(kxt::raised([] { GetConfigPtr(config("[ unterminated\n")); }).rfind("OpenSSL::ConfigError: error in line 1", 0),
              0u);
    EXPECT_EQ(kxt::raised([] { GetConfigPtr(kxt::str("name = value")); }),
              "TypeError: wrong argument (String)! (Expected kind of OpenSSL::Config)");
}

}  // namespace
