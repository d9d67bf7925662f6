// Request#verify over every kind of result the library gives: this test
// links the module's objects and puts its own OCSP_request_verify in the
// library's place, since a negative (error) result comes only from
// failures a script cannot cause, such as an allocation failing.
#include <openssl/err.h>
#include <openssl/ocsp.h>

#include "openssl_test_support.h"

extern "C" void Init_openssl(void);

namespace {

int library_result;

}  // namespace

extern "C" int OCSP_request_verify(OCSP_REQUEST *, STACK_OF(X509) *, X509_STORE *, unsigned long) {
    if (library_result != 1) ERR_raise(ERR_LIB_OCSP, ERR_R_MALLOC_FAILURE);
    return library_result;
}

namespace {

TEST(OpenSSLOCSPNative, RequestVerifyIsTrueOnlyForTheLibrarysOne) {
    setenv("OPENSSL_CONF", OPENSSL_TEST_CONF, 1);
    Init_openssl();
    const struct {
        int result;
        const char *verified;
    } cases[] = {{1, "true"}, {0, "false"}, {-1, "false"}};
    for (const auto &c : cases) {
        library_result = c.result;
        EXPECT_EQ(kxt::script_outcome("OpenSSL::OCSP::Request.new.verify([], OpenSSL::X509::Store.new)"), c.verified)
            << c.result;
        EXPECT_EQ(ERR_peek_error(), 0u) << c.result;
    }
}

}  // namespace
