// Shared by the socket tests: the module loaded once, inside a network
// namespace of the test binary's own.
#ifndef KESTRIN_TESTS_EXT_SOCKET_SUPPORT_H
#define KESTRIN_TESTS_EXT_SOCKET_SUPPORT_H

#include "kx_test.h"
#include "net_namespace.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace socket_test {

// Runs code; a raise fails the test with its class and message, and gives nil.
inline VALUE run(const std::string &code) {
    VALUE v = Qnil;
    std::string err = kxt::raised([&] { v = kxt::eval(code); });
    if (!err.empty()) ADD_FAILURE() << code << "\n  raised " << err;
    return v;
}

class SocketTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        kxt::enter_private_net_namespace();
        kx_require("socket");
    }
    void SetUp() override { SKIP_OUTSIDE_PRIVATE_NET_NAMESPACE(); }
};

}  // namespace socket_test

#endif
