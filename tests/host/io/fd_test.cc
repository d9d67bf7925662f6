// The IO layer over descriptors: IO.select, close-on-exec of everything
// the host opens, fcntl and ioctl, IO.new options and autoclose, dup,
// reopen, the whole-file calls and the mode-text C functions.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kx_test.h"

namespace {

using kxt::eval;
using kxt::text;

std::string eval_text(const std::string &code) { return kxt::inspect(eval(code)); }

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch file path as a literal of the language.
struct Scratch {
    std::string path;
    explicit Scratch(const char *name) : path(kxt::temp_path(name)) { std::remove(path.c_str()); }
    ~Scratch() { std::remove(path.c_str()); }
    std::string lit() const { return "'" + path + "'"; }
};

double seconds_of(const std::function<void()> &fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(IoSelect, PipesAndTimeouts) {
    eval("$sp = IO.pipe; $r = $sp[0]; $w = $sp[1]");
    std::string result;
    double waited = seconds_of([&] { result = eval_text("IO.select([$r], nil, nil, 0.3)"); });
    EXPECT_EQ(result, "nil");
    EXPECT_GE(waited, 0.29);
    EXPECT_EQ(eval_text("IO.select([$r], nil, nil, 0)"), "nil");
    EXPECT_EQ(eval_text("IO.select([$r], [$w], [$r], 1) == [[], [$w], []]"), "true");
    eval("$w.write('ab')");
    EXPECT_EQ(eval_text("IO.select([$r, $r], [$w], nil) == [[$r], [$w], []]"), "true");
    // The pipe is empty once 'ab' sits in the read buffer; the buffer still counts.
    EXPECT_EQ(eval_text("$r.getc"), "\"a\"");
    // Ready at once: a wait to the deadline would answer nil.
    EXPECT_EQ(eval_text("IO.select([$r], nil, nil, 60) == [[$r], [], []]"), "true");
    EXPECT_EQ(eval_text("$r.getc"), "\"b\"");
    // Data another thread writes once select waits.
    result = eval_text("t = Thread.new { Thread.pass until Thread.main.status == 'sleep'; $w.write('c') }; "
                       "s = IO.select([$r], nil, nil, 60); t.join; s");
    EXPECT_EQ(result, "[[#<IO:fd " + text(kxt::call(eval("$r.fileno"), "to_s")) + ">], [], []]");
    // The end of the input is readable.
    eval("$w.close");
    EXPECT_EQ(eval_text("IO.select([$r], nil, nil, 1)[0].size"), "1");
    EXPECT_RAISES(eval("IO.select([$r], nil, nil, -1)"), "ArgumentError", "time interval must not be negative");
    EXPECT_RAISES(eval("IO.select([$w])"), "IOError", "closed stream");
    EXPECT_RAISES(eval("IO.select([1])"), "TypeError", "can't convert Fixnum into IO");
    eval("$r.close");
}

TEST(IoDescriptors, EverythingOpenedIsCloseOnExec) {
    Scratch f("cloexec");
    std::ofstream(f.path) << "data";
    auto cloexec = [](VALUE fd) { return (fcntl(NUM2INT(fd), F_GETFD) & FD_CLOEXEC) != 0; };
    const char *openers[] = {
        "File.open(PATH)",
        "File.new(PATH, File::RDONLY)",
        "IO.pipe[0]",
        "IO.pipe[1]",
        "IO.new(IO.sysopen(PATH))",
        "File.open(PATH).dup",
        "File.open(PATH).clone",
        "File.open('/dev/null').reopen(PATH)",
        "File.open('/dev/null').reopen(File.open(PATH))",
        "Dir.new('/')",
        "IO.for_fd(File.open(PATH).fcntl(0, 3))",  // F_DUPFD
    };
    for (const char *code : openers) {
        std::string c = code;
        if (size_t at = c.find("PATH"); at != std::string::npos) c.replace(at, 4, f.lit());
        VALUE io = eval("$io = " + c);
        VALUE fd = kxt::call(io, "fileno");
        EXPECT_TRUE(cloexec(fd)) << code;
        if (KX_TYPE_P(io, T_FILE)) {
            EXPECT_EQ(eval_text("$io.close_on_exec?"), "true") << code;
        }
        kxt::call(io, "close");
    }
    // And in a fresh process, every descriptor above 2 that the program did
    // not inherit.
    std::string script =
        "def inheritable; Dir.children('/proc/self/fdinfo').map { |n| n.to_i }.select { |n| n > 2 && "
        "File.exist?(\"/proc/self/fdinfo/#{n}\") && "
        "(File.read(\"/proc/self/fdinfo/#{n}\").split(\"\\n\")[1].split(\"\\t\")[1].to_i(8) & 02000000) == 0 }; end; "
        "before = inheritable; keep = [File.open(" + f.lit() + "), IO.pipe, Dir.new('/'), File.open(" + f.lit() +
        ").dup, Thread.new { sleep 0.1 }]; keep[4].join; p inheritable - before";
    kxt::RunResult r = kxt::run_kestrin_timed(20, {"-e", script});
    EXPECT_EQ(r.out, "[]\n") << r.err;
}

TEST(IoDescriptors, FcntlIoctlAndCloseOnExecFlag) {
    Scratch f("fcntl");
    std::ofstream(f.path) << "data";
    eval("$f = File.open(" + f.lit() + ", 'r+')");
    EXPECT_EQ(NUM2INT(eval("$f.fcntl(" + std::to_string(F_GETFL) + ")")) & O_ACCMODE, O_RDWR);
    eval("$f.close_on_exec = false");
    EXPECT_EQ(fcntl(NUM2INT(eval("$f.fileno")), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(eval_text("[$f.close_on_exec?, $f.fcntl(" + std::to_string(F_GETFD) + ")]"), "[false, 0]");
    eval("$f.fcntl(" + std::to_string(F_SETFD) + ", " + std::to_string(FD_CLOEXEC) + ")");
    EXPECT_EQ(eval_text("$f.close_on_exec?"), "true");
    EXPECT_RAISES(eval("$f.ioctl(" + std::to_string(TIOCGWINSZ) + ", ' ' * 8)"), "Errno::ENOTTY",
                  "Inappropriate ioctl for device - " + f.path);
    eval("$f.close");
    // FIONREAD fills a String argument with the count of bytes waiting.
    eval("$fp = IO.pipe; $fp[1].write('12345'); $buf = ''");
    EXPECT_EQ(eval_text("$fp[0].ioctl(" + std::to_string(FIONREAD) + ", $buf)"), "0");
    EXPECT_EQ(eval_text("[$buf.bytes[0, 4], $buf.size]"), "[[5, 0, 0, 0], 257]");
    // An Integer argument passes as is: O_NONBLOCK set through F_SETFL.
    eval("$fp[0].fcntl(" + std::to_string(F_SETFL) + ", " + std::to_string(O_NONBLOCK) + ")");
    EXPECT_EQ(eval_text("$fp[0].read(5)"), "\"12345\"");
    EXPECT_RAISES(eval("$fp[0].read_nonblock(1)"), "Errno::EAGAIN",
                  "Resource temporarily unavailable - read would block");
    EXPECT_RAISES(eval("$fp[1].fcntl(12345)"), "Errno::EINVAL", "Invalid argument");
    eval("$fp[0].close; $fp[1].close");
}

TEST(IoObjects, NewForFdModesAndAutoclose) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string r = std::to_string(fds[0]), w = std::to_string(fds[1]);
    // Mode Strings and open(2) flags; the mode may narrow, never widen.
    EXPECT_EQ(eval_text("io = IO.for_fd(" + w + ", 'w', autoclose: false); io.write('hi'); io.flush; "
                        "[io.autoclose?, io.close_on_exec?]"),
              "[false, true]");
    EXPECT_EQ(eval_text("io = IO.new(" + r + ", File::RDONLY, autoclose: false); [io.read(2), io.autoclose?]"),
              "[\"hi\", false]");
    EXPECT_EQ(eval_text("IO.new(" + w + ", mode: 'w', autoclose: false).sync"), "false");
    EXPECT_RAISES(eval("IO.new(" + r + ", 'w')"), "Errno::EINVAL", "Invalid argument");
    EXPECT_RAISES(eval("IO.new(" + w + ", 'r+')"), "Errno::EINVAL", "Invalid argument");
    EXPECT_RAISES(eval("IO.new(99999)"), "Errno::EBADF", "Bad file descriptor");
    EXPECT_RAISES(eval("IO.new(" + r + ", 'q')"), "ArgumentError", "invalid access mode q");
    // Closing an IO without autoclose leaves the descriptor open...
    eval("io = IO.new(" + w + ", 'w'); io.autoclose = false; io.close");
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1);
    eval("io = IO.for_fd(" + r + ", autoclose: false); io.close");
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    // ...and so does collecting such an IO unclosed.
    eval("Thread.new { IO.for_fd(" + r + ", autoclose: false); nil }.join; GC.start");
    EXPECT_EQ(eval_text("ObjectSpace.each_object(IO).count { |io| !io.closed? && io.fileno == " + r + " }"), "0")
        << "the IO was collected";
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    // ...and with it (the default) closes it.
    eval("IO.new(" + w + ", 'w').close");
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
    eval("io = IO.new(" + r + "); io.autoclose = true; io.close");
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
}

TEST(IoObjects, DupAndReopen) {
    Scratch a("dup_a"), b("dup_b");
    // A dup shares the open file: writes through both land in order.
    eval("f = File.open(" + a.lit() + ", 'w'); f.write('one '); d = f.dup; d.write('two '); d.close; "
         "f.write('three'); f.close");
    EXPECT_EQ(file_text(a.path), "one two three");
    // Buffered reads are given back before the dup, so it goes on where the original stopped.
    EXPECT_EQ(eval_text("f = File.open(" + a.lit() + "); f.read(4); d = f.dup; r = [d.read(3), d.path == f.path, "
                        "d.fileno != f.fileno]; f.close; d.close; r"),
              "[\"two\", true, true]");
    // reopen(path) and reopen(io) keep the descriptor number.
    std::ofstream(b.path) << "bbb";
    EXPECT_EQ(eval_text("f = File.open(" + a.lit() + "); n = f.fileno; f.read(2); f.reopen(" + b.lit() +
                        "); r = [f.fileno == n, f.read, f.path]; f.close; r"),
              "[true, \"bbb\", \"" + b.path + "\"]");
    EXPECT_EQ(eval_text("f = File.open(" + a.lit() + "); n = f.fileno; g = File.open(" + b.lit() +
                        "); g.read(1); f.reopen(g); r = [f.fileno == n, f.read, g.read]; f.close; g.close; r"),
              "[true, \"bb\", \"\"]");
    EXPECT_RAISES(eval("File.open(" + a.lit() + ").reopen('/nonexistent/x')"), "Errno::ENOENT",
                  "No such file or directory - /nonexistent/x");
    // Standard output redirected by reopen keeps descriptor 1, inherited as it should be.
    Scratch out("reopen_out");
    kxt::RunResult r = kxt::run_kestrin_timed(
        20, {"-e", "print 'before '; $stdout.reopen(" + out.lit() + ", 'w'); puts 'after'; p $stdout.fileno, "
                   "$stdout.close_on_exec?"});
    EXPECT_EQ(r.out, "before ");
    EXPECT_EQ(file_text(out.path), "after\n1\nfalse\n");
}

TEST(IoWholeFiles, ReadWriteLinesCopy) {
    Scratch a("whole_a"), b("whole_b");
    EXPECT_EQ(eval_text("IO.write(" + a.lit() + ", \"alpha\\nbeta\\ngamma\\n\")"), "17");
    EXPECT_EQ(eval_text("[IO.read(" + a.lit() + ", 4), IO.read(" + a.lit() + ", 4, 6), File.read(" + a.lit() +
                        ").size, IO.read(" + a.lit() + ", 10, 100)]"),
              "[\"alph\", \"beta\", 17, nil]");
    EXPECT_EQ(eval_text("[IO.binread(" + a.lit() + ").encoding.to_s, IO.read(" + a.lit() +
                        ", mode: 'rb').encoding.to_s]"),
              "[\"ASCII-8BIT\", \"ASCII-8BIT\"]");
    EXPECT_EQ(eval_text("IO.readlines(" + a.lit() + ")"), "[\"alpha\\n\", \"beta\\n\", \"gamma\\n\"]");
    EXPECT_EQ(eval_text("IO.readlines(" + a.lit() + ", 'a')"), "[\"a\", \"lpha\", \"\\nbeta\", \"\\nga\", \"mma\", \"\\n\"]");
    EXPECT_EQ(eval_text("out = []; IO.foreach(" + a.lit() + ") { |l| out << l.size }; out"), "[6, 5, 6]");
    EXPECT_EQ(eval_text("IO.foreach(" + a.lit() + ", 3).to_a"),
              "[\"alp\", \"ha\\n\", \"bet\", \"a\\n\", \"gam\", \"ma\\n\"]");
    // Writing at an offset keeps the rest of the file; without one, truncates.
    EXPECT_EQ(eval_text("IO.write(" + a.lit() + ", 'BETA', 6)"), "4");
    EXPECT_EQ(file_text(a.path), "alpha\nBETA\ngamma\n");
    EXPECT_EQ(eval_text("IO.binwrite(" + b.lit() + ", \"\\xff\\x00\", 3)"), "2");
    EXPECT_EQ(file_text(b.path), std::string("\0\0\0\xff\0", 5));
    EXPECT_EQ(eval_text("File.write(" + b.lit() + ", 'x')"), "1");
    EXPECT_EQ(file_text(b.path), "x");
    // copy_stream between paths and IOs, with a length and a source offset
    // that leaves the source's position alone.
    EXPECT_EQ(eval_text("IO.copy_stream(" + a.lit() + ", " + b.lit() + ")"), "17");
    EXPECT_EQ(file_text(b.path), file_text(a.path));
    EXPECT_EQ(eval_text("src = File.open(" + a.lit() + "); src.read(2); dst = IO.pipe; "
                        "n = IO.copy_stream(src, dst[1], 4, 6); dst[1].close; r = [n, dst[0].read, src.pos]; "
                        "src.close; r"),
              "[4, \"BETA\", 2]");
    EXPECT_EQ(eval_text("big = 'z' * 100000; IO.write(" + a.lit() + ", big); IO.copy_stream(" + a.lit() + ", " +
                        b.lit() + ", 70000)"),
              "70000");
    EXPECT_EQ(file_text(b.path).size(), 70000u);
    // Reading to the end after buffered bytes, after a seek, of an empty file and of a pipe.
    // (Built from few objects: the collector-stress run collects at every allocation.)
    EXPECT_EQ(eval_text("IO.write(" + a.lit() + ", ((0...251).map { |i| i.chr }.join * 399)[0, 100000]); "
                        "f = File.open(" + a.lit() + ", 'rb'); h = f.read(3); rest = f.read; f.seek(99990); "
                        "tail = f.read; f.close; [h.bytes, rest.size, rest.getbyte(0), (h + rest) == File.binread(" +
                        a.lit() + "), tail.bytes, File.open(" + a.lit() + ") { |g| g.read; g.read }]"),
              "[[0, 1, 2], 99997, 3, true, [92, 93, 94, 95, 96, 97, 98, 99, 100, 101], \"\"]");
    EXPECT_EQ(eval_text("IO.write(" + a.lit() + ", ''); File.read(" + a.lit() + ")"), "\"\"");
    EXPECT_EQ(eval_text("pp = IO.pipe; t = Thread.new { 3.times { |i| pp[1].write('x' * 70000); sleep 0.01 }; "
                        "pp[1].close }; s = pp[0].read; t.join; pp[0].close; s.size"),
              "210000");
    EXPECT_RAISES(eval("IO.read('/nonexistent/x')"), "Errno::ENOENT", "No such file or directory - /nonexistent/x");
    EXPECT_RAISES(eval("IO.read(" + a.lit() + ", -1)"), "ArgumentError", "negative length -1 given");
}

TEST(IoCFunctions, ModeTextsLinesAndLastLine) {
    const struct {
        int oflags;
        const char *text;
    } modes[] = {
        {O_RDONLY, "r"},
        {O_WRONLY, "w"},
        {O_WRONLY | O_CREAT | O_TRUNC, "w"},
        {O_WRONLY | O_APPEND, "a"},
        {O_RDWR, "r+"},
        {O_RDWR | O_CREAT | O_TRUNC, "w+"},
        {O_RDWR | O_APPEND, "a+"},
    };
    for (const auto &m : modes) EXPECT_STREQ(kx_io_oflags_modestr(m.oflags), m.text) << m.oflags;
    EXPECT_EQ(kx_io_modestr_oflags("r"), O_RDONLY);
    EXPECT_EQ(kx_io_modestr_oflags("w"), O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(kx_io_modestr_oflags("a+"), O_RDWR | O_APPEND | O_CREAT);
    EXPECT_EQ(kx_io_modestr_oflags("rb+"), O_RDWR);
    EXPECT_RAISES(kx_io_oflags_modestr(O_ACCMODE), "ArgumentError", "invalid access oflags 0x3");
    EXPECT_RAISES(kx_io_modestr_oflags("x"), "ArgumentError", "invalid access mode x");

    VALUE r = eval("$lp = IO.pipe; $lp[1].write(\"one\\ntwo,three\"); $lp[1].close; $lp[0]");
    EXPECT_EQ(text(kx_io_getline(0, nullptr, r)), "one\n");
    VALUE args[] = {kxt::str(",")};
    EXPECT_EQ(text(kx_io_getline(1, args, r)), "two,");
    VALUE limit[] = {INT2FIX(2)};
    EXPECT_EQ(text(kx_io_getline(1, limit, r)), "th");
    // IO#gets sets $_, which print prints when given nothing.
    EXPECT_EQ(eval_text("$lp[0].gets; $_"), "\"ree\"");
    EXPECT_EQ(text(kx_lastline_get()), "ree");
    kx_lastline_set(kxt::str("set"));
    EXPECT_EQ(eval_text("$_"), "\"set\"");
    EXPECT_EQ(eval_text("$lp[0].gets; $_"), "nil");
    eval("$lp[0].close");
}

}  // namespace
