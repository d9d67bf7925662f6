// io/wait and io/nonblock on pipes and socket pairs; the status flags are
// read back with fcntl(2) and the unread counts with FIONREAD from here;
// the Fcntl constants against python3's os and fcntl.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "python_oracle.h"
#include "script_cases.h"

namespace {

class IoWaitTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        kx_require("io/wait");
        kx_require("io/nonblock");
        kx_require("fcntl");
    }
};

int status_flags(VALUE io) { return fcntl(FIX2INT(kxt::call(io, "fileno")), F_GETFL); }

// A connected pair of stream sockets as two IO objects, in $a and $b.
void socket_pair() {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    kx_gv_set("$a", kx_io_fdopen(sv[0], O_RDWR, nullptr));
    kx_gv_set("$b", kx_io_fdopen(sv[1], O_RDWR, nullptr));
    kxt::eval("$a.sync = $b.sync = true");
}

TEST_F(IoWaitTest, ReadinessOfPipesAndSocketPairs) {
    // Each case starts with a fresh pipe r, w ($r, $w) and socket pair $a, $b.
    for (const kxt::ScriptCase &c : std::initializer_list<kxt::ScriptCase>{
             {"[$r.nread, $r.ready?, $r.wait(0), $r.wait_readable(0)]", "[0, false, nil, nil]"},
             {"$w.write 'abc'; [$r.nread, $r.ready?, $r.wait(0).equal?($r), $r.wait.equal?($r)]",
              "[3, true, true, true]"},
             // Five bytes held in the read buffer after getc took one.
             {"$w.write 'abcdef'; $r.getc; [$r.nread, $r.ready?, $r.wait(0), $r.wait_readable(nil)]",
              "[5, true, true, true]"},
             {"$w.write 'abcdef'; $r.getc; $r.read(5); [$r.nread, $r.ready?, $r.wait(0)]", "[0, false, nil]"},
             {"$w.close; [$r.nread, $r.ready?, $r.wait, $r.wait(1)]", "[0, false, nil, nil]"},
             {"$w.write 'xy'; $w.close; [$r.wait(0).equal?($r), $r.read, $r.wait(0)]", "[true, \"xy\", nil]"},
             {"t = Time.now; [$r.wait(0.2), Time.now - t >= 0.19]", "[nil, true]"},
             {"Thread.new { Thread.pass until Thread.main.status == 'sleep'; $w.write 'late' }; "
              "[$r.wait(60).equal?($r), $r.nread]",
              "[true, 4]"},
             {"[$w.wait_writable(0).equal?($w), $w.wait_writable.equal?($w)]", "[true, true]"},
             {"n = $w.fcntl(1032); $w.write('x' * n); t = Time.now; [$w.wait_writable(0.2), Time.now - t >= 0.19]",
              "[nil, true]"},
             {"$b.write 'hello'; [$a.nread, $a.ready?, $a.wait(0).equal?($a), $b.nread]", "[5, true, true, 0]"},
             {"[$a.wait(0), $a.wait_writable(0).equal?($a)]", "[nil, true]"},
             {"$b.close; [$a.wait(1), $a.ready?]", "[nil, false]"},
             {"$r.close; $r.nread", "IOError: closed stream"},
             {"$r.close; $r.wait(0)", "IOError: closed stream"},
             {"$w.nread", "IOError: not opened for reading"},
             {"$w.ready?", "IOError: not opened for reading"},
             {"$w.wait(0)", "IOError: not opened for reading"},
             {"$r.wait_writable(0)", "IOError: not opened for writing"},
             {"$r.wait(-1)", "ArgumentError: time interval must be positive"},
             {"$r.wait('1')", "TypeError: can't convert String into an exact number"},
             {"$r.wait(1, 2)", "ArgumentError: wrong number of arguments (2 for 0..1)"},
             // A descriptor where FIONREAD fails: a directory.
             {"d = File.open('/'); [d.nread, d.ready?]", "[0, nil]"},
         }) {
        kxt::eval("$r, $w = IO.pipe");
        socket_pair();
        EXPECT_EQ(kxt::script_outcome(c.code), c.expect) << c.code;
        kxt::eval("[$r, $w, $a, $b].each { |io| io.close unless io.closed? }");
    }
}

TEST_F(IoWaitTest, NonblockFlagForGoodAndForABlock) {
    kxt::eval("$r, $w = IO.pipe");
    VALUE r = kx_gv_get("$r");
    auto nonblocking = [&] { return (status_flags(r) & O_NONBLOCK) != 0; };
    EXPECT_EQ(kxt::inspect(kxt::eval("$r.nonblock?")), "false");
    kxt::eval("$r.nonblock = true");
    EXPECT_TRUE(nonblocking());
    EXPECT_EQ(kxt::inspect(kxt::eval("[$r.nonblock?, $r.nonblock = false, $r.nonblock?]")), "[true, false, false]");
    EXPECT_FALSE(nonblocking());
    bool inside = false;
    EXPECT_EQ(kxt::inspect(kxt::call_with_block(r, "nonblock", {}, [&](std::vector<VALUE> args) {
                  inside = nonblocking();
                  EXPECT_EQ(args.size(), 1u);
                  return INT2FIX(42);
              })),
              "42");
    EXPECT_TRUE(inside);
    EXPECT_FALSE(nonblocking());
    kxt::eval("$r.nonblock = true");
    kxt::call_with_block(r, "nonblock", {Qfalse}, [&](std::vector<VALUE>) {
        inside = nonblocking();
        return Qnil;
    });
    EXPECT_FALSE(inside);
    EXPECT_TRUE(nonblocking());
    // Restored also when the block raises, and after changes made inside.
    kxt::check_scripts({
        {"begin; $r.nonblock(nil) { $r.nonblock = true; raise 'inner' }; rescue => e; [e.message, $r.nonblock?]; end",
         "[\"inner\", true]"},
        {"$r.nonblock = false; $r.nonblock { break 3 }", "3"},
        {"$r.nonblock?", "false"},
        {"$r.nonblock", "LocalJumpError: no block given (yield)"},
        {"$r.nonblock?", "false"},
    });
    // The duplicate shares the open file description, so the flag with it.
    EXPECT_EQ(kxt::inspect(kxt::eval("d = $r.dup; $r.nonblock = true; x = d.nonblock?; d.close; "
                                     "$r.nonblock = false; x")),
              "true");
    kxt::eval("$r.close; $w.close");
    EXPECT_RAISES(kxt::eval("$r.nonblock?"), "IOError", "closed stream");
}

TEST_F(IoWaitTest, NonblockBlockLeavesTheFileThatReusedAClosedDescriptorAlone) {
    std::string path = kxt::temp_path("nonblock_append");
    kx_gv_set("$path", kxt::str(path));
    // The block closes its IO and opens a file for appending, which takes
    // the same descriptor number; its flags stay as open(2) set them.
    VALUE f = kxt::eval(
        "r, w = IO.pipe; n = r.fileno; f = nil; r.nonblock { r.close; f = File.open($path, 'a') }; w.close; "
        "raise 'number not reused' unless f.fileno == n; f");
    int flags = status_flags(f);
    EXPECT_NE(flags & O_APPEND, 0);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    kxt::call(f, "close");
    std::remove(path.c_str());
}

TEST_F(IoWaitTest, FcntlConstantsArePythons) {
    const char *names[] = {"F_DUPFD", "F_GETFD", "F_GETLK",  "F_SETFD",  "F_GETFL",  "F_SETFL",
                           "F_SETLK", "F_SETLKW", "FD_CLOEXEC", "F_RDLCK", "F_UNLCK", "F_WRLCK",
                           "O_CREAT", "O_EXCL",  "O_NOCTTY", "O_TRUNC",  "O_APPEND", "O_NONBLOCK",
                           "O_NDELAY", "O_RDONLY", "O_RDWR",  "O_WRONLY", "O_ACCMODE"};
    std::vector<std::string> in, got;
    for (const char *n : names) {
        in.push_back(n);
        got.push_back(std::string(n) + " " + kxt::inspect(kxt::eval(std::string("Fcntl::") + n)));
    }
    auto expect = oracle::python(R"(
import fcntl, os, sys
for n in open(sys.argv[1]).read().split():
    print(n, getattr(fcntl, n) if hasattr(fcntl, n) else getattr(os, n))
)", in);
    EXPECT_EQ(got, expect);
    EXPECT_EQ(kxt::inspect(kxt::eval("Fcntl.constants.size")), "23");
}

}  // namespace
