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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

unsigned char pattern_byte(int client, size_t offset) { return (unsigned char)((client * 131 + offset * 7 + offset / 4093) & 0xff); }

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
    std::thread sender([&] {
        std::vector<unsigned char> buf(chunk);
        for (size_t off = 0; off < total;) {
            size_t n = std::min(chunk, total - off);
            for (size_t i = 0; i < n; i++) buf[i] = pattern_byte(client, off + i);
            for (size_t done = 0; done < n;) {
                ssize_t w = send(fd, buf.data() + done, n - done, MSG_NOSIGNAL);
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
    std::vector<unsigned char> buf(1 << 20);
    size_t got = 0;
    for (;;) {
        ssize_t r = recv(fd, buf.data(), buf.size(), 0);
        if (r < 0) {
            perror("recv");
            failures++;
            break;
        }
        if (r == 0) break;
        for (ssize_t i = 0; i < r; i++)
            if (buf[(size_t)i] != pattern_byte(client, got + (size_t)i)) {
                fprintf(stderr, "client %d: wrong byte at %zu\n", client, got + (size_t)i);
                failures++;
                r = 0;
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
