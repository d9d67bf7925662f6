// Socket tests run in a network namespace of their own, with only the
// loopback interface up, so nothing they do reaches a real network.
#ifndef KESTRIN_TESTS_SUPPORT_NET_NAMESPACE_H
#define KESTRIN_TESTS_SUPPORT_NET_NAMESPACE_H

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace kxt {

// True when the calling thread's network namespace holds no interface but
// loopback: nothing sent from it can leave the machine.
inline bool in_private_net_namespace() {
    std::ifstream dev("/proc/thread-self/net/dev");
    if (!dev) return false;
    std::string line;
    int interfaces = 0;
    for (int n = 0; std::getline(dev, line); n++) {
        if (n < 2) continue;  // the two heading lines
        std::string name = line.substr(0, line.find(':'));
        name.erase(0, name.find_first_not_of(' '));
        if (name != "lo") return false;
        interfaces++;
    }
    return interfaces == 1;
}

inline bool bring_loopback_up() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strcpy(ifr.ifr_name, "lo");
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return ok;
}

// Moves the calling thread (and the processes it starts) into a fresh
// network namespace with loopback up, unless it is in one already; true
// when it ends up in a private namespace.  Needs CAP_SYS_ADMIN; without it
// the caller skips.
inline bool enter_private_net_namespace() {
    if (!in_private_net_namespace() && unshare(CLONE_NEWNET) != 0) return false;
    return in_private_net_namespace() && bring_loopback_up();
}

}  // namespace kxt

#define SKIP_OUTSIDE_PRIVATE_NET_NAMESPACE()                                                   \
    do {                                                                                       \
        if (!::kxt::in_private_net_namespace())                                                \
            GTEST_SKIP() << "not in a private network namespace; socket tests need one";       \
    } while (0)

#endif
