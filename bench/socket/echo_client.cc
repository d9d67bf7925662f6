// Load for an echo server on 127.0.0.1: N clients at once, each sending its
// own byte pattern in fixed-size writes from one thread and checking every
// echoed byte in another.  Prints the wall time and the byte count echoed,
// or what went wrong.
//
// Usage: socket_echo_client PORT CLIENTS BYTES_PER_CLIENT WRITE_SIZE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Client c's bytes repeat with a prime period, so that no write lines up
// with it: byte o is pattern[o % kPeriod], and any run of up to kPeriod
// bytes is one contiguous slice of the doubled table.
constexpr size_t kPeriod = 65521;

std::vector<unsigned char> make_pattern(int client) {
    std::vector<unsigned char> p(2 * kPeriod);
    uint32_t x = 2166136261u ^ (uint32_t)client;
    for (size_t i = 0; i < kPeriod; i++) {
        x = x * 16777619u + 1013904223u;
        p[i] = p[i + kPeriod] = (unsigned char)(x >> 24);
    }
    return p;
}

std::atomic<int> failures{0};

void run_client(int port, int client, size_t total, size_t chunk) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons((uint16_t)port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&sin, sizeof(sin)) != 0) {
        perror("connect");
        failures++;
        return;
    }
    const std::vector<unsigned char> pattern = make_pattern(client);
    std::thread sender([&] {
        for (size_t off = 0; off < total;) {
            size_t n = std::min({chunk, total - off, kPeriod});
            const unsigned char *bytes = pattern.data() + off % kPeriod;
            for (size_t done = 0; done < n;) {
                ssize_t w = send(fd, bytes + done, n - done, MSG_NOSIGNAL);
                if (w <= 0) {
                    perror("send");
                    failures++;
                    return;
                }
                done += (size_t)w;
            }
            off += n;
        }
        shutdown(fd, SHUT_WR);
    });
    std::vector<unsigned char> buf(kPeriod);
    size_t got = 0;
    for (;;) {
        ssize_t r = recv(fd, buf.data(), buf.size(), 0);
        if (r < 0) {
            perror("recv");
            failures++;
            break;
        }
        if (r == 0) break;
        if (memcmp(buf.data(), pattern.data() + got % kPeriod, (size_t)r) != 0) {
            fprintf(stderr, "client %d: wrong bytes in the %zd at %zu\n", client, r, got);
            failures++;
            break;
        }
        got += (size_t)r;
    }
    sender.join();
    if (got != total) {
        fprintf(stderr, "client %d: %zu of %zu bytes came back\n", client, got, total);
        failures++;
    }
    close(fd);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s PORT CLIENTS BYTES_PER_CLIENT WRITE_SIZE\n", argv[0]);
        return 2;
    }
    int port = atoi(argv[1]), clients = atoi(argv[2]);
    size_t total = strtoull(argv[3], nullptr, 10), chunk = strtoull(argv[4], nullptr, 10);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++) threads.emplace_back(run_client, port, c, total, chunk);
    for (auto &t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%.3f %zu %d\n", seconds, total * (size_t)clients, failures.load());
    return failures ? 1 : 0;
}
