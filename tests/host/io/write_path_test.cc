// The write and read paths around the buffer: text of every size reaches
// the descriptor whole and in order, text at least a buffer long goes out
// in one write(2) after what was buffered, and a read that returns short
// shows only the bytes that arrived.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "kx_test.h"
#include "script_cases.h"

namespace {

// Sizes around the 8 KiB buffer and well past it; piece i is its size in
// copies of the byte 'a' + i, so a lost, doubled or reordered byte shows.
const std::vector<long> kSizes = {3, 8190, 5, 8192, 1, 70000, 2, 8191, 100000, 8193, 7, 65536, 4};

std::string expected_pieces() {
    std::string all;
    for (size_t i = 0; i < kSizes.size(); ++i) all.append(static_cast<size_t>(kSizes[i]), static_cast<char>('a' + i));
    return all;
}

// The script writing every piece to an IO over fd, every other one frozen
// (a frozen String is written from its own bytes), and closing it.
std::string writer_script(int fd, bool sync) {
    std::string sizes;
    for (long n : kSizes) sizes += std::to_string(n) + ",";
    return "w = IO.for_fd(" + std::to_string(fd) + ", 'w'); w.sync = " + (sync ? "true" : "false") + "; [" +
           sizes + "].each_with_index { |n, i| s = (97 + i).chr * n; s.freeze if i.odd?; w.write(s) }; w.close";
}

// Everything read from fd until end of file, on a thread that never enters
// the interpreter, so the writer may block on a full descriptor.
struct Drain {
    std::string got;
    std::thread thread;
    explicit Drain(int fd)
        : thread([this, fd] {
              char buf[4096];
              ssize_t n;
              while ((n = read(fd, buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
              close(fd);
          }) {}
    std::string finish() {
        thread.join();
        return got;
    }
};

enum class Channel { Pipe, Socket, SmallNonblockingPipe };

void check_channel(Channel channel, bool sync) {
    int fds[2];
    if (channel == Channel::Socket) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    else ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    if (channel == Channel::SmallNonblockingPipe) {
        // A page of room: every write past it is taken in part, then waits.
        ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
        ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
    }
    Drain drain(fds[0]);
    std::string err = kxt::raised([&] { kxt::eval(writer_script(fds[1], sync)); });
    std::string got = drain.finish();
    EXPECT_EQ(err, "");
    EXPECT_EQ(got.size(), expected_pieces().size());
    EXPECT_TRUE(got == expected_pieces()) << "bytes lost or out of order";
}

TEST(IoWritePath, MixedSizesArriveWholeAndInOrder) {
    for (bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "sync" : "buffered");
        check_channel(Channel::Pipe, sync);
        check_channel(Channel::Socket, sync);
        check_channel(Channel::SmallNonblockingPipe, sync);
    }
}

// A writer blocked on a full pipe keeps the stream: a second thread's text
// waits for it (woken when the first lets go) and follows it whole.
TEST(IoWritePath, ConcurrentWritersFollowEachOtherWhole) {
    kxt::check_scripts({
        {"r, w = IO.pipe; a = Thread.new { w.write('a' * 200000) }; Thread.pass until a.status == 'sleep'; "
         "b = Thread.new { w.write('b' * 100000); w.close }; Thread.pass until b.status == 'sleep'; "
         "got = r.read; [a, b].each(&:join); [got.size, got.index('b'), got.count('a'), a.status, b.status]",
         "[300000, 200000, 200000, false, false]"},
    });
}

// Over a packet socket each write(2) is one message: the buffered bytes
// go first, then the long text in one message of its own.  The messages
// are taken as they come, so a writer splitting the text never blocks.
TEST(IoWritePath, LongTextIsOneWriteAfterTheBuffered) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    std::vector<std::string> messages;
    std::thread reader([&] {
        std::vector<char> buf(1 << 18);
        ssize_t n;
        while ((n = recv(fds[0], buf.data(), buf.size(), 0)) > 0) messages.emplace_back(buf.data(), n);
        close(fds[0]);
    });
    kxt::eval("w = IO.for_fd(" + std::to_string(fds[1]) +
              ", 'w'); w.write('ab'); w.write('x' * 100000); w.write('c'); w.write('y' * 8192); w.close");
    reader.join();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "ab");
    EXPECT_TRUE(messages[1] == std::string(100000, 'x'));
    EXPECT_EQ(messages[2], "c");
    EXPECT_TRUE(messages[3] == std::string(8192, 'y'));
}

// Each read first takes 8 KiB of 'A' (what every form returns at once),
// whose freed room the next String may reuse, then three bytes into a
// 64 KiB room.
TEST(IoReadPath, ShortReadsShowOnlyWhatArrived) {
    kxt::eval("$r, $w = IO.pipe");
    const char *forms[] = {"$r.sysread(65536)", "$r.readpartial(65536)", "$r.read_nonblock(65536)"};
    for (const char *form : forms) {
        std::string code = std::string("$w.write('A' * 8192); a = ") + form + "; $w.write('xyz'); b = " + form +
                           "; [a.count('A'), b, b.bytesize, b.encoding]";
        EXPECT_EQ(kxt::script_outcome(code), "[8192, \"xyz\", 3, #<Encoding:ASCII-8BIT>]") << form;
        VALUE s = kxt::eval(std::string("$w.write('pq'); ") + form);
        EXPECT_EQ(KSTRING_LEN(s), 2);
        EXPECT_EQ(KSTRING_PTR(s)[2], '\0') << form << ": the bytes end where the read did";
    }
    kxt::eval("$r.close; $w.close");
}

}  // namespace
