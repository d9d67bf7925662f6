// Shared by the socket tests: the module loaded once, inside a network
// namespace of the test binary's own.
#ifndef KESTRIN_TESTS_EXT_SOCKET_SUPPORT_H
#define KESTRIN_TESTS_EXT_SOCKET_SUPPORT_H

#include <dirent.h>
#include <unistd.h>

#include <string>

#include "kx_test.h"
#include "net_namespace.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace socket_test {

// The process's open descriptors whose target starts with kind ("socket:"
// for sockets; "" for all).
inline int open_descriptors(const std::string &kind = "") {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[256];
        ssize_t len = readlinkat(dirfd(d), e->d_name, target, sizeof(target) - 1);
        if (len >= 0 && std::string(target, (size_t)len).rfind(kind, 0) == 0) n++;
    }
    closedir(d);
    return n;
}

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
