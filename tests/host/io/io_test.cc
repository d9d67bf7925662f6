// The IO layer over pipes and files: buffered reads and writes, lines, end
// of file, closing, the writers, File, descriptors and readiness waits.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "concat.h"
#include "kx_test.h"
#include "script_cases.h"

namespace {

using kxt::call;
using kxt::str;
using kxt::sym;
using kxt::text;

// recv.name(args...) and [args...] with the arguments in a local array:
// an argument held only in a native vector is not seen by the collector
// while the callee allocates.
template <class... V>
VALUE callv(VALUE recv, const char *name, V... args) {
    // The leading Qnil keeps the array from having zero length when there are no arguments, which
    // standard C++ forbids. argv + 1 skips it and the count leaves it out, so the callee never
    // receives it.
    VALUE argv[] = {Qnil, args...};
    return kx_funcall2(recv, kx_intern(name), (int)sizeof...(args), argv + 1);
}
// Builds an Array from its arguments, with the same leading filler slot as callv, so ary() gives
// an empty Array and ary(Qnil) an Array holding one nil.
template <class... V>
VALUE ary(V... elts) {
    VALUE v[] = {Qnil, elts...};
    return kx_ary_new_from_values((long)sizeof...(elts), v + 1);
}

// Both ends of one pipe, in the order IO.pipe returns them: r for reading, w for writing. Whoever
// holds a Pipe closes the ends; the struct has no destructor.
struct Pipe {
    VALUE r, w;
};

Pipe make_pipe() {
    VALUE p = call(kx_cIO, "pipe");
    return {kx_ary_entry(p, 0), kx_ary_entry(p, 1)};
}

// Pipe r fed with bytes, its write end closed.
VALUE reader_of(const std::string &bytes) {
    // All the bytes are written before anyone reads, so they must fit in the kernel's pipe buffer
    // or the write would block for good. The longest input in these tests is 20004 bytes, below
    // the usual 64 KiB on Linux.
    Pipe p = make_pipe();
    callv(p.w, "write", str(bytes));
    // Closing the write end is what lets a reader reach the end of file; with it open, a read to
    // the end would wait forever.
    call(p.w, "close");
    return p.r;
}

// Everything fn writes to the write end of a pipe.
std::string written(const std::function<void(VALUE)> &fn) {
    Pipe p = make_pipe();
    fn(p.w);
    // The close has to come before the read: it flushes what fn left buffered, and a read without
    // a length returns only once no write end is open. The output is collected after fn returns,
    // so it too must fit in the pipe's buffer.
    call(p.w, "close");
    std::string out = text(call(p.r, "read"));
    call(p.r, "close");
    return out;
}

// Everything fn writes to $stdout while $stdout is a pipe.
std::string stdout_of(const std::function<void()> &fn) {
    VALUE saved = kx_gv_get("$stdout");
    return written([&](VALUE w) {
        kx_gv_set("$stdout", w);
        // An exception from fn is held here so that $stdout is restored first and raised again
        // afterwards. Raised directly, it would leave $stdout pointing at the pipe for the tests
        // that follow.
        VALUE err = kxt::capture(fn);
        kx_gv_set("$stdout", saved);
        if (!NIL_P(err)) kx_exc_raise(err);
    });
}

// recv.name(*args) with the arguments in an Array: values in native vectors
// are not seen by the collector.
VALUE call_ary(VALUE recv, const char *name, VALUE args) {
    // Passes a pointer into the Array's own storage, so args must be an Array and must not be
    // resized while the call runs.
    return kx_funcall2(recv, kx_intern(name), (int)KARRAY_LEN(args), KARRAY_PTR(args));
}

std::string temp_dir() {
    // The static is initialised on the first call, so later calls in this process get the same
    // directory. mkdtemp fills in the X characters in place, which is why the template is a
    // writable array and not a pointer to a literal.
    static std::string dir = [] {
        char tmpl[] = "/tmp/kx_io_test.XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        return std::string(tmpl);
    }();
    return dir;
}

TEST(IoWriters, PutsForms) {
    VALUE recursive = kx_ary_new();
    kx_ary_push(recursive, str("x"));
    // The array now holds "x" and itself. Flattening it without a check would never end, so puts
    // has to print the inner reference as "[...]".
    kx_ary_push(recursive, recursive);
    struct Case {
        const char *name;
        VALUE args;
        std::string out;
    } cases[] = {
        {"no arguments: a newline", ary(), "\n"},
        {"adds the newline", ary(str("a")), "a\n"},
        {"keeps a present newline", ary(str("a\n")), "a\n"},
        {"empty string", ary(str("")), "\n"},
        {"nil is a blank line", ary(Qnil), "\n"},
        {"empty array is a blank line", ary(kx_ary_new()), "\n"},
        {"arrays are flattened", ary(ary(str("a"), ary(str("b"), INT2FIX(3))), str("d")), "a\nb\n3\nd\n"},
        {"nil inside an array", ary(ary(Qnil, str("z"))), "\nz\n"},
        {"objects by to_s", ary(INT2FIX(12), sym("sym")), "12\nsym\n"},
        {"recursive array", ary(recursive), "x\n[...]\n"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(written([&](VALUE w) { call_ary(w, "puts", c.args); }), c.out) << c.name;
    }
}

TEST(IoWriters, PrintPrintfPutcAppend) {
    // print adds no separator or newline by default, and nil contributes nothing: "a", "1" and ""
    // give "a1".
    EXPECT_EQ(written([](VALUE w) { callv(w, "print", str("a"), INT2FIX(1), Qnil); }), "a1");
    EXPECT_EQ(written([](VALUE w) {
                  kx_gv_set("$,", str("-"));
                  kx_gv_set("$\\", str("!\n"));
                  callv(w, "print", str("a"), str("b"));
                  kx_gv_set("$,", Qnil);
                  kx_gv_set("$\\", Qnil);
              }),
              "a-b!\n");
    EXPECT_EQ(written([](VALUE w) { callv(w, "printf", str("%d-%s"), INT2FIX(5), str("x")); }), "5-x");
    EXPECT_EQ(written([](VALUE w) {
                  VALUE ab = str("ab");
                  // Given a String, putc writes only its first character but returns the whole
                  // argument; given an Integer it writes that byte, 65 being 'A'. Together the two
                  // calls leave "aA".
                  EXPECT_EQ(callv(w, "putc", ab), ab);
                  EXPECT_EQ(callv(w, "putc", INT2FIX(65)), INT2FIX(65));
              }),
              "aA");
    EXPECT_EQ(written([](VALUE w) {
                  // << returns its receiver, which is what makes chaining work; the Integer is
                  // written in its to_s form.
                  VALUE r = callv(callv(w, "<<", str("a")), "<<", INT2FIX(7));
                  EXPECT_EQ(r, w);
              }),
              "a7");
    EXPECT_EQ(written([](VALUE w) { EXPECT_EQ(callv(w, "write", str("four")), INT2FIX(4)); }), "four");
    EXPECT_EQ(written([](VALUE w) { EXPECT_EQ(callv(w, "syswrite", str("xy")), INT2FIX(2)); }), "xy");
}

TEST(IoWriters, KernelP) {
    VALUE one = INT2FIX(1);
    // Qundef differs from nil, so the nil check after the first call passes only if p really
    // returned nil.
    VALUE result = Qundef;
    EXPECT_EQ(stdout_of([&] { result = call(kx_cObject, "p"); }), "");
    EXPECT_EQ(result, Qnil);
    EXPECT_EQ(stdout_of([&] { result = callv(kx_cObject, "p", one); }), "1\n");
    EXPECT_EQ(result, one);
    // With several arguments p writes the inspect form of each on its own line and returns them as
    // an Array; with one it returns that very object, and with none nil.
    EXPECT_EQ(stdout_of([&] { result = callv(kx_cObject, "p", str("a\"b"), Qnil); }), "\"a\\\"b\"\nnil\n");
    EXPECT_EQ(kxt::inspect(result), "[\"a\\\"b\", nil]");
    EXPECT_EQ(stdout_of([] { callv(kx_cObject, "puts", str("k")); callv(kx_cObject, "print", str("j")); }),
              "k\nj");
}

TEST(IoWriters, StdoutMustWrite) {
    // The rejected assignment must leave $stdout as it was, which the next check confirms.
    EXPECT_RAISES(kx_gv_set("$stdout", kx_obj_alloc(kx_cObject)), "TypeError",
                  "$stdout must have write method, Object given");
    EXPECT_EQ(kx_gv_get("$stdout"), kx_stdout);
    EXPECT_EQ(kx_const_get(kx_cObject, kx_intern("STDOUT")), kx_stdout);
    EXPECT_EQ(text(kx_gv_get("$/")), "\n");
    EXPECT_EQ(kx_gv_get("$,"), Qnil);
}

TEST(IoReading, ReadForms) {
    VALUE r = reader_of("hello world");
    EXPECT_EQ(text(callv(r, "read", INT2FIX(5))), "hello");
    EXPECT_EQ(text(callv(r, "read", INT2FIX(0))), "");
    // The old content is there to show that read replaces the buffer's text and does not append to
    // it. The same object comes back, now holding " wo", the three bytes after "hello".
    VALUE buf = str("junk");
    EXPECT_EQ(callv(r, "read", INT2FIX(3), buf), buf);
    EXPECT_EQ(text(buf), " wo");
    EXPECT_EQ(text(call(r, "read")), "rld");
    // The end of file shows in three ways: "" from a read without a length, nil from a read with
    // one, and EOFError from sysread and readpartial.
    EXPECT_EQ(text(call(r, "read")), "") << "read() at the end";
    EXPECT_EQ(callv(r, "read", INT2FIX(1)), Qnil) << "read(n) at the end";
    EXPECT_RAISES(callv(r, "read", INT2FIX(-1)), "ArgumentError", "negative length -1 given");
    EXPECT_RAISES(callv(r, "sysread", INT2FIX(1)), "EOFError", "end of file reached");
    EXPECT_RAISES(callv(r, "readpartial", INT2FIX(1)), "EOFError", "end of file reached");
    EXPECT_EQ(call(r, "eof?"), Qtrue);
}

TEST(IoReading, Lines) {
    VALUE r = reader_of("one\ntwo\n\n\nthree\nfour");
    EXPECT_EQ(text(call(r, "gets")), "one\n");
    EXPECT_EQ(call(r, "lineno"), INT2FIX(1));
    // The limit cuts the line after two bytes, and the next gets returns the remaining "o\n". Each
    // piece counts as a line for lineno, so with "one\n" and the paragraph below the count reaches
    // 4.
    EXPECT_EQ(text(callv(r, "gets", INT2FIX(2))), "tw");
    EXPECT_EQ(text(call(r, "gets")), "o\n");
    // An empty separator selects paragraph mode. Two newlines are left before "three"; they are
    // skipped, and since no blank line follows, the paragraph runs to the end of the input.
    EXPECT_EQ(text(callv(r, "gets", str(""))), "three\nfour") << "paragraph mode skips blank lines";
    EXPECT_EQ(call(r, "gets"), Qnil);
    EXPECT_EQ(call(r, "lineno"), INT2FIX(4));
    EXPECT_RAISES(call(r, "readline"), "EOFError", "end of file reached");

    EXPECT_EQ(text(callv(reader_of("a--b--c"), "gets", str("--"))), "a--");
    // A nil separator turns line splitting off, so a single gets returns all the input.
    EXPECT_EQ(text(callv(reader_of("a\nb\n"), "gets", Qnil)), "a\nb\n");
    EXPECT_EQ(kxt::inspect(call(reader_of("x\ny\nz"), "readlines")), "[\"x\\n\", \"y\\n\", \"z\"]");
    // Three newlines follow "p", but the paragraph keeps only two; the extra one is dropped and
    // does not start the next entry.
    EXPECT_EQ(kxt::inspect(callv(reader_of("p\n\n\nq\n"), "readlines", str(""))), "[\"p\\n\\n\", \"q\\n\"]");

    std::string seen;
    VALUE r2 = reader_of("l1\nl2\n");
    // The block receives one line per call, newline included, and each_line itself returns the
    // receiver.
    EXPECT_EQ(kxt::call_with_block(r2, "each_line", {}, [&](std::vector<VALUE> a) {
                  seen += kxt::concat({"[", text(a[0]), "]"});
                  return Qnil;
              }),
              r2);
    EXPECT_EQ(seen, "[l1\n][l2\n]");

    // A long line crosses the read buffer's size.
    std::string big(20000, 'x');
    EXPECT_EQ(text(call(reader_of(big + "\nend"), "gets")), big + "\n");
}

TEST(IoReading, CharsBytesAndPushBack) {
    VALUE r = reader_of("h\xc3\xa9!");
    EXPECT_EQ(text(call(r, "getc")), "h");
    EXPECT_EQ(text(call(r, "getc")), "\xc3\xa9") << "one UTF-8 character";
    // Pushed-back text is read before the rest of the stream and in its own order: 'x', then 'y',
    // then the "!" not yet read.
    EXPECT_EQ(callv(r, "ungetc", str("xy")), Qnil);
    EXPECT_EQ(call(r, "getbyte"), INT2FIX('x'));
    EXPECT_EQ(call(r, "readbyte"), INT2FIX('y'));
    EXPECT_EQ(text(call(r, "getc")), "!");
    EXPECT_EQ(call(r, "getc"), Qnil);
    EXPECT_EQ(call(r, "getbyte"), Qnil);
    EXPECT_RAISES(call(r, "readbyte"), "EOFError", "end of file reached");
    EXPECT_RAISES(call(r, "readchar"), "EOFError", "end of file reached");
    // Pushing a byte back works even at the end of file, and the stream then has data again: eof?
    // turns false and read returns just that byte.
    callv(r, "ungetc", INT2FIX('q'));
    EXPECT_EQ(call(r, "eof?"), Qfalse);
    EXPECT_EQ(text(call(r, "read")), "q");
}

TEST(IoReading, BufferedBytesArePending) {
    VALUE r = reader_of("abc\ndef\n");
    EXPECT_EQ(text(call(r, "gets")), "abc\n");
    kx_io_t *fptr;
    GetOpenFile(r, fptr);
    // The first gets took all 8 available bytes into the buffer and handed out "abc\n", which
    // leaves the 4 bytes of "def\n" pending.
    EXPECT_EQ(kx_io_read_pending(fptr), 4);
    // sysread goes straight to the descriptor, so with bytes still buffered it would return data
    // out of order; it raises instead.
    EXPECT_RAISES(callv(r, "sysread", INT2FIX(1)), "IOError", "sysread for buffered IO");
    EXPECT_EQ(text(callv(r, "readpartial", INT2FIX(100))), "def\n") << "only what is buffered";
    EXPECT_EQ(kx_io_read_pending(fptr), 0);
}

TEST(IoReading, NonblockingReads) {
    Pipe p = make_pipe();
    // The pipe is empty but its write end is open, so the result is EAGAIN and not the end of
    // file.
    VALUE err = kxt::capture([&] { callv(p.r, "read_nonblock", INT2FIX(10)); });
    ASSERT_FALSE(NIL_P(err));
    EXPECT_EQ(std::string(kx_obj_classname(err)), "Errno::EAGAIN");
    // The exception also counts as a kx_mWaitReadable, so callers can rescue by that module and
    // need not name the errno class.
    EXPECT_TRUE(KTEST(kx_obj_is_kind_of(err, kx_mWaitReadable)));
    EXPECT_EQ(kxt::to_s(call(err, "message")), "Resource temporarily unavailable - read would block");

    // The descriptor stays non-blocking; an ordinary read still waits for data.
    pid_t child = fork();
    // The child sleeps so that the parent is likely to be waiting in read already. It writes with
    // the system call and leaves through _exit, so neither the runtime's nor the test framework's
    // exit handlers run twice.
    if (child == 0) {
        usleep(100 * 1000);
        kx_io_t *w;
        GetOpenFile(p.w, w);
        (void)!write(w->fd, "late", 4);
        _exit(0);
    }
    EXPECT_EQ(text(callv(p.r, "read", INT2FIX(4))), "late");
    // The child has its own copy of the write end. It must be gone before p.w is closed below, or
    // the last read would find an open writer and report EAGAIN, not the end of file.
    waitpid(child, nullptr, 0);
    callv(p.w, "write", str("now"));
    EXPECT_EQ(text(callv(p.r, "read_nonblock", INT2FIX(10))), "now");
    EXPECT_EQ(callv(p.w, "write_nonblock", str("nb")), INT2FIX(2));
    EXPECT_EQ(text(callv(p.r, "readpartial", INT2FIX(10))), "nb");
    call(p.w, "close");
    EXPECT_RAISES(callv(p.r, "read_nonblock", INT2FIX(1)), "EOFError", "end of file reached");
}

TEST(IoClosing, ErrorsAndState) {
    Pipe p = make_pipe();
    EXPECT_RAISES(callv(p.r, "write", str("x")), "IOError", "not opened for writing");
    EXPECT_RAISES(call(p.w, "read"), "IOError", "not opened for reading");
    EXPECT_RAISES(call(p.w, "gets"), "IOError", "not opened for reading");
    EXPECT_EQ(call(p.r, "closed?"), Qfalse);
    EXPECT_EQ(call(p.r, "close"), Qnil);
    EXPECT_EQ(call(p.r, "closed?"), Qtrue);
    const char *after_close[] = {"read", "gets", "getc", "fileno", "close", "eof?", "sync", "flush"};
    // After closing, the close method itself raises as well, unlike kx_io_close, which returns nil
    // below.
    for (const char *m : after_close) EXPECT_RAISES(call(p.r, m), "IOError", "closed stream") << m;
    EXPECT_RAISES(callv(p.r, "sysread", INT2FIX(1)), "IOError", "closed stream");
    EXPECT_EQ(kx_io_close(p.r), Qnil) << "the C call tolerates a closed IO";
    EXPECT_EQ(kxt::inspect(p.r), "#<IO:(closed)>");

    // A pipe end has one direction. Closing the direction it lacks is an error, while closing the
    // one it has closes the whole IO.
    EXPECT_RAISES(call(p.w, "close_read"), "IOError", "closing non-duplex IO for reading");
    EXPECT_EQ(call(p.w, "close_write"), Qnil);
    EXPECT_EQ(call(p.w, "closed?"), Qtrue);
}

// Closing an IO that other threads wait on wakes each of them with
// IOError; run in a child, where a wait that never ends is a timeout.
TEST(IoClosing, CloseWakesTheThreadsWaitingOnIt) {
    // Makes sure that t is already waiting when the script goes on to close r. Otherwise the close
    // could come first, and the read would fail with "closed stream", the message for use after
    // closing, not "stream closed".
    const std::string blocked = "Thread.pass until t.status == 'sleep'; ";
    // Builds a script whose thread t ends with the message of the IOError it caught. w stays open,
    // so the read cannot end through the end of file.
    auto waiter = [&](const std::string &call) {
        return "r, w = IO.pipe; t = Thread.new { begin; " + call + "; rescue IOError => e; e.message; end }; " +
               blocked;
    };
    // The strings behind c_str() are temporaries that live until this call's full expression ends,
    // so the rows must stay inside it. The last row opens a new pipe after the wake-up, which may
    // reuse the descriptor number just freed, and checks that it reads normally.
    kxt::check_scripts_in_child({
        {(waiter("r.read(1)") + "r.close; t.value").c_str(), "\"stream closed\""},
        {(waiter("r.gets") + "r.close; [t.value, r.closed?]").c_str(), "[\"stream closed\", true]"},
        {(waiter("r.sysread(10)") + "r.close; t.value").c_str(), "\"stream closed\""},
        {(waiter("r.readpartial(10)") + "r.close; t.value").c_str(), "\"stream closed\""},
        {(waiter("r.read") + "r.close; t.value").c_str(), "\"stream closed\""},
        {"r, w = IO.pipe; ts = (1..2).map { Thread.new { begin; r.read(1); rescue IOError => e; e.message; end } }; "
         "Thread.pass until ts.all? { |t| t.status == 'sleep' }; r.close; ts.map(&:value)",
         "[\"stream closed\", \"stream closed\"]"},
        {"r, w = IO.pipe; m = Thread.current; Thread.new { Thread.pass until m.status == 'sleep'; r.close }; "
         "begin; r.read(1); rescue IOError => e; e.message; end",
         "\"stream closed\""},
        {(waiter("r.read(1)") + "r.close; t.join; r2, w2 = IO.pipe; w2.syswrite('new'); [t.value, r2.sysread(3)]").c_str(),
         "[\"stream closed\", \"new\"]"},
    });
}

TEST(IoClosing, FinalizeFlushesAndClosesOnce) {
    Pipe p = make_pipe();
    // With sync off the 8 bytes of "buffered" stay in wbuf, so only the finalizer can deliver
    // them.
    callv(p.w, "sync=", Qfalse);
    callv(p.w, "write", str("buffered"));
    kx_io_t *fptr;
    GetOpenFile(p.w, fptr);
    // The number is kept because finalizing sets fptr->fd to -1, and the check on the closed
    // descriptor still needs it.
    int fd = fptr->fd;
    EXPECT_EQ(fptr->wbuf.len, 8) << "not written until flushed";
    kx_io_fptr_finalize(fptr);
    EXPECT_EQ(fptr->fd, -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor closed";
    kx_io_fptr_finalize(fptr);  // idempotent
    // This read shows both effects of finalizing: the text was flushed, and the write end is
    // closed, without which the read would not return.
    EXPECT_EQ(text(call(p.r, "read")), "buffered");

    VALUE out = callv(kx_cIO, "new", INT2FIX(1), str("w"));
    kx_io_t *out_fptr;
    GetOpenFile(out, out_fptr);
    kx_io_fptr_finalize(out_fptr);
    EXPECT_NE(fcntl(1, F_GETFD), -1) << "standard descriptors stay open";
}

TEST(IoObjects, ConstructionAndQueries) {
    EXPECT_EQ(kxt::inspect(kx_stdout), "#<IO:fd 1>");
    EXPECT_EQ(call(kx_stderr, "sync"), Qtrue);
    EXPECT_EQ(call(kx_stdin, "fileno"), INT2FIX(0));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    VALUE w = callv(kx_cIO, "for_fd", INT2FIX(fds[1]));
    EXPECT_EQ(call(w, "to_i"), INT2FIX(fds[1]));
    EXPECT_RAISES(call(w, "read"), "IOError", "not opened for reading") << "mode from the descriptor";
    VALUE r = callv(kx_cIO, "new", INT2FIX(fds[0]), str("r"));
    callv(w, "puts", str("via for_fd"));
    // Closing flushes the line if it is still buffered, so the gets below finds it.
    call(w, "close");
    EXPECT_EQ(text(call(r, "gets")), "via for_fd\n");
    EXPECT_EQ(call(r, "tty?"), Qfalse);
    EXPECT_EQ(call(r, "pid"), Qnil);
    EXPECT_EQ(call(r, "binmode?"), Qfalse);
    EXPECT_EQ(call(r, "binmode"), r);
    EXPECT_EQ(call(r, "binmode?"), Qtrue);
    call(r, "close");
    // Relies on descriptor 9999 not being open in the test process.
    EXPECT_RAISES(callv(kx_cIO, "new", INT2FIX(9999)), "Errno::EBADF", "Bad file descriptor");
}

TEST(IoObjects, PipeBlockClosesBoth) {
    // The ends are carried out of the block so that their state can be checked after pipe has
    // returned. The block's value becomes the value of pipe.
    VALUE r = Qnil, w = Qnil;
    VALUE got = kxt::call_with_block(kx_cIO, "pipe", {}, [&](std::vector<VALUE> ends) {
        r = ends[0];
        w = ends[1];
        callv(w, "write", str("z"));
        return callv(r, "read", INT2FIX(1));
    });
    EXPECT_EQ(text(got), "z");
    EXPECT_EQ(call(r, "closed?"), Qtrue);
    EXPECT_EQ(call(w, "closed?"), Qtrue);
}

TEST(IoObjects, DuplexSocketHalfClose) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    VALUE a = callv(kx_cIO, "for_fd", INT2FIX(sv[0]));
    VALUE b = callv(kx_cIO, "for_fd", INT2FIX(sv[1]));
    callv(a, "sync=", Qtrue);
    callv(a, "write", str("ping"));
    // On a socket only the sending direction is shut. The peer's read without a length can then
    // finish, while a can still receive the answer.
    EXPECT_EQ(call(a, "close_write"), Qnil);
    EXPECT_EQ(call(a, "closed?"), Qfalse) << "still open for reading";
    EXPECT_RAISES(callv(a, "write", str("x")), "IOError", "not opened for writing");
    EXPECT_EQ(text(call(b, "read")), "ping") << "the peer sees the end of file";
    callv(b, "write", str("pong"));
    // Closing b ends the stream for a, so the read to the end below returns "pong" and does not
    // wait for more.
    call(b, "close");
    EXPECT_EQ(text(call(a, "read")), "pong");
    EXPECT_EQ(call(a, "close_read"), Qnil);
    EXPECT_EQ(call(a, "closed?"), Qtrue) << "both directions closed";
}

TEST(IoObjects, LauncherStreams) {
    // The second argument is fed to standard input. The three gets see "x\n", then "y" without a
    // newline, then nil, and p prints each in inspect form right after the "a", which has no
    // newline of its own.
    auto r = kxt::run_kestrin({"-e", "print 'a'; $stderr.print 'b'; p gets; p gets; p gets"}, "x\ny");
    EXPECT_EQ(r.out, "a\"x\\n\"\n\"y\"\nnil\n") << "buffered output is flushed at exit";
    EXPECT_EQ(r.err, "b");
    EXPECT_EQ(r.status, 0);
    auto closed = kxt::run_kestrin({"-e", "print 'lost'; STDOUT.close"});
    EXPECT_EQ(closed.out, "lost") << "close flushes";
    EXPECT_EQ(closed.err, "") << "the exit flush skips a closed $stdout";
    EXPECT_EQ(closed.status, 0);
}

TEST(IoObjects, ModeText) {
    // Pairs a mode string with the flags it must give. "w" and "a" also create the file, "r+" does
    // not, and the encoding after the colon in "r:UTF-8" adds no flag.
    struct Case {
        const char *mode;
        int fmode;
    } cases[] = {
        {"r", KX_IO_READABLE},
        {"w", KX_IO_WRITABLE | KX_IO_CREATE | KX_IO_TRUNC},
        {"a", KX_IO_WRITABLE | KX_IO_APPEND | KX_IO_CREATE},
        {"r+", KX_IO_READWRITE},
        {"w+", KX_IO_READWRITE | KX_IO_CREATE | KX_IO_TRUNC},
        {"rb", KX_IO_READABLE | KX_IO_BINMODE},
        {"rt", KX_IO_READABLE | KX_IO_TEXTMODE},
        {"r:UTF-8", KX_IO_READABLE},
    };
    for (auto &c : cases) EXPECT_EQ(kx_io_modestr_fmode(c.mode), c.fmode) << c.mode;
    EXPECT_RAISES(kx_io_modestr_fmode("x"), "ArgumentError", "invalid access mode x");
    EXPECT_RAISES(kx_io_modestr_fmode("rq"), "ArgumentError", "invalid access mode rq");
    EXPECT_RAISES(kx_io_modestr_fmode("rbt"), "ArgumentError", "both binmode and textmode specified");
    // O_RDONLY is zero on Linux, so readability has to come from the access mode as a whole and
    // cannot be tested as a single bit.
    EXPECT_EQ(kx_io_oflags_fmode(O_RDONLY), KX_IO_READABLE);
    EXPECT_EQ(kx_io_oflags_fmode(O_WRONLY | O_APPEND), KX_IO_WRITABLE | KX_IO_APPEND);
    EXPECT_EQ(kx_io_oflags_fmode(O_RDWR | O_CREAT | O_TRUNC),
              KX_IO_READWRITE | KX_IO_CREATE | KX_IO_TRUNC);
}

TEST(Files, OpenReadWrite) {
    std::string path = temp_dir() + "/data.txt";
    VALUE vpath = str(path);
    VALUE mode_w = str("w");
    VALUE result = kxt::call_with_block(kx_cFile, "open", {vpath, mode_w}, [](std::vector<VALUE> a) {
        callv(a[0], "print", str("line1\n"), str("line2\n"));
        return INT2FIX(42);
    });
    // The braces above put the arguments in a native vector, which the collector does not see. The
    // guard keeps mode_w reachable from the stack until open has returned; vpath is used again
    // below.
    KB_GC_GUARD(mode_w);
    EXPECT_EQ(result, INT2FIX(42)) << "the block's value";
    EXPECT_EQ(text(callv(kx_cFile, "read", vpath)), "line1\nline2\n");
    // Writing through File.write replaces the earlier 12 bytes and returns the number written; the
    // "a" mode below then adds "!" after them.
    EXPECT_EQ(callv(kx_cFile, "write", vpath, str("xyz")), INT2FIX(3));
    VALUE f = callv(kx_cFile, "open", vpath, str("a"));
    callv(f, "write", str("!"));
    call(f, "close");
    EXPECT_EQ(text(callv(kx_cFile, "read", vpath)), "xyz!");

    f = callv(kx_cFile, "new", vpath, str("r+"));
    EXPECT_EQ(kxt::inspect(f), "#<File:" + path + ">");
    EXPECT_EQ(text(call(f, "path")), path);
    EXPECT_EQ(text(callv(f, "read", INT2FIX(1))), "x");
    // pos counts the bytes handed out, not what may have been read ahead. The write that follows
    // must therefore land at offset 1, turning "xyz!" into "xYz!".
    EXPECT_EQ(call(f, "pos"), INT2FIX(1));
    callv(f, "write", str("Y"));
    call(f, "rewind");
    EXPECT_EQ(text(call(f, "read")), "xYz!");
    // Two bytes back from the end of a 4-byte file is offset 2, so "z!" remains.
    callv(f, "seek", INT2FIX(-2), kx_const_get(kx_cIO, kx_intern("SEEK_END")));
    EXPECT_EQ(text(call(f, "read")), "z!");
    call(f, "close");
    EXPECT_EQ(kxt::inspect(f), "#<File:" + path + " (closed)>");

    EXPECT_EQ(callv(kx_cFile, "exist?", vpath), Qtrue);
    EXPECT_EQ(callv(kx_cFile, "file?", vpath), Qtrue);
    EXPECT_EQ(callv(kx_cFile, "directory?", vpath), Qfalse);
    EXPECT_EQ(callv(kx_cFile, "directory?", str(temp_dir())), Qtrue);
    EXPECT_EQ(callv(kx_cFile, "size", vpath), INT2FIX(4));
    // unlink returns the number of files removed. The removal also matters further down: the next
    // open has to create the file anew for its permission bits to be checked.
    EXPECT_EQ(callv(kx_cFile, "unlink", vpath), INT2FIX(1));
    EXPECT_EQ(callv(kx_cFile, "exist?", vpath), Qfalse);

    // A file opened for the C API answers the generic writers too.
    VALUE g = kx_file_open_str(vpath, "wb");
    kx_io_write(g, str("bin"));
    kx_io_close(g);
    EXPECT_EQ(text(callv(kx_cFile, "read", vpath)), "bin");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The umask can be read only by setting it, so the lambda sets 0 and puts the old value back
    // at once. A umask of 022 gives an expected mode of 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~[] { mode_t m = umask(0); umask(m); return m; }());
}

TEST(Files, ErrnoExceptions) {
    std::string missing = temp_dir() + "/missing";
    // The message is the system's text for the errno followed by the path, so the failing file can
    // be told from the exception alone.
    EXPECT_RAISES(callv(kx_cFile, "open", str(missing)), "Errno::ENOENT",
                  "No such file or directory - " + missing);
    EXPECT_RAISES(callv(kx_cFile, "read", str(missing)), "Errno::ENOENT",
                  "No such file or directory - " + missing);
    EXPECT_RAISES(callv(kx_cFile, "delete", str(missing)), "Errno::ENOENT",
                  "No such file or directory - " + missing);
    EXPECT_RAISES(callv(kx_cFile, "open", str(temp_dir()), str("w")), "Errno::EISDIR",
                  "Is a directory - " + temp_dir());
}

TEST(Files, PathNames) {
    // One call on File with its expected text. A suffix is not removed when it is the whole name,
    // so "b.kx" without "b.kx" stays, and a leading dot starts no extension. expand_path works on
    // the text alone: "x/../y" under "/base" becomes "/base/y", and ".." at the root stays there.
    struct Case {
        const char *method;
        std::vector<const char *> args;
        const char *out;
    } cases[] = {
        {"basename", {"/a/b.kx"}, "b.kx"},
        {"basename", {"/a/b.kx", ".kx"}, "b"},
        {"basename", {"/a/b.kx", ".*"}, "b"},
        {"basename", {"b.kx", "b.kx"}, "b.kx"},
        {"basename", {".profile", ".*"}, ".profile"},
        {"basename", {"a/b/"}, "b"},
        {"basename", {"/"}, "/"},
        {"basename", {"//"}, "/"},
        {"basename", {""}, ""},
        {"dirname", {"/a/b/c"}, "/a/b"},
        {"dirname", {"a/b/"}, "a"},
        {"dirname", {"a"}, "."},
        {"dirname", {""}, "."},
        {"dirname", {"/a"}, "/"},
        {"dirname", {"/"}, "/"},
        {"dirname", {"a//b"}, "a"},
        {"extname", {"a/b.kx"}, ".kx"},
        {"extname", {"a.tar.gz"}, ".gz"},
        {"extname", {".profile"}, ""},
        {"extname", {"a."}, ""},
        {"extname", {"a.d/b"}, ""},
        {"join", {"a", "b", "c"}, "a/b/c"},
        {"join", {"a/", "/b"}, "a/b"},
        {"join", {"a//", "b"}, "a//b"},
        {"join", {"", "b"}, "/b"},
        {"join", {"a", ""}, "a/"},
        {"join", {}, ""},
        {"expand_path", {"/a/./b/../c/"}, "/a/c"},
        {"expand_path", {"x/../y", "/base"}, "/base/y"},
        {"expand_path", {"/.."}, "/"},
        {"expand_path", {"//a//b"}, "/a/b"},
    };
    for (auto &c : cases) {
        // The strings are gathered in an Array, not in a native vector, so the collector sees the
        // earlier ones while later ones are allocated.
        VALUE args = kx_ary_new();
        for (const char *a : c.args) kx_ary_push(args, str(a));
        EXPECT_EQ(text(call_ary(kx_cFile, c.method, args)), c.out) << c.method << " " << (c.args.empty() ? "" : c.args[0]);
    }
    // Nested arrays are flattened before joining.
    EXPECT_EQ(text(callv(kx_cFile, "join", str("a"), ary(str("b"), ary(str("c"))))), "a/b/c");
    // Fixes what "~" expands to, whatever the user's environment. The setting lasts for the rest
    // of the process.
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(text(callv(kx_cFile, "expand_path", str("~/x"))), "/home/someone/x");
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(text(callv(kx_cFile, "expand_path", str("rel"))), std::string(cwd) + "/rel");
}

TEST(Descriptors, CloseOnExec) {
    // Takes an open descriptor: when fcntl fails it returns -1, which has the FD_CLOEXEC bit set
    // too.
    auto cloexec = [](int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; };
    int fd = kx_cloexec_open("/dev/null", O_RDONLY, 0);
    // 0, 1 and 2 belong to the standard streams, so a new descriptor must lie above them.
    ASSERT_GE(fd, 3);
    EXPECT_TRUE(cloexec(fd));
    int dup_fd = kx_cloexec_dup(fd);
    EXPECT_GE(dup_fd, 3);
    EXPECT_TRUE(cloexec(dup_fd));
    int fds[2];
    ASSERT_EQ(kx_cloexec_pipe(fds), 0);
    EXPECT_TRUE(cloexec(fds[0]) && cloexec(fds[1]));
    // dup gives a copy with close-on-exec cleared even when the source has it set, which provides
    // a descriptor for kx_fd_fix_cloexec to change.
    int plain = dup(fd);
    EXPECT_FALSE(cloexec(plain));
    kx_fd_fix_cloexec(plain);
    EXPECT_TRUE(cloexec(plain));
    EXPECT_EQ(kx_reserved_fd_p(fd), 0);
    for (int f : {fd, dup_fd, fds[0], fds[1], plain}) close(f);
}

TEST(Descriptors, Waits) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // 20000 microseconds, or 20 ms. The empty pipe uses up the whole wait and gives 0.
    struct timeval short_wait = {0, 20000};
    EXPECT_EQ(kx_wait_for_single_fd(fds[0], KX_WAITFD_IN, &short_wait), 0) << "timeout";
    // The result holds only those requested events that are ready: a write end with room gives
    // OUT, without waiting for the timeout.
    EXPECT_EQ(kx_wait_for_single_fd(fds[1], KX_WAITFD_IN | KX_WAITFD_OUT, &short_wait), KX_WAITFD_OUT);

    // These calls take errno as input, the error of the failed read or write. EBADF is not worth a
    // retry, so the answer is 0; EINTR and EAGAIN give non-zero, meaning try again.
    errno = EBADF;
    EXPECT_EQ(kx_io_wait_readable(fds[0]), 0);
    EXPECT_EQ(errno, EBADF) << "errno kept";
    errno = EINTR;
    EXPECT_NE(kx_io_wait_writable(fds[1]), 0);

    pid_t child = fork();
    // The byte arrives about 50 ms later, so the parent normally finds the pipe empty and has to
    // wait.
    if (child == 0) {
        usleep(50 * 1000);
        (void)!write(fds[1], "!", 1);
        _exit(0);
    }
    // Set right before the call, because fork or other calls in between could change errno.
    errno = EAGAIN;
    EXPECT_NE(kx_io_wait_readable(fds[0]), 0) << "waited for readiness";
    // A poll with a zero timeout reports only what is ready now, so 1 shows that the wait did not
    // return before the byte had arrived.
    struct pollfd p = {fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);
    waitpid(child, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
