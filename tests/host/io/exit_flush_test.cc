// Output an IO still buffers when the program ends reaches its file,
// however the program ends; exit! alone leaves it unwritten.
#include <fstream>
#include <sstream>
#include <string>

#include "kx_test.h"

namespace {

// Runs short scripts in a separate interpreter process and checks what their files, or the
// captured standard output, hold once it has ended. The first two tests build a script around a
// temporary path, run it, read the result through file_text and remove the file. The third needs
// no file, as its scripts write to descriptor 1. A file that does not exist reads as an empty
// string, so it fails wherever "data" is expected.
std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search resumes behind the inserted text, so a replacement that itself contains from is not
// replaced again. from must not be empty, since an empty string is found at each position and the
// loop would not end.
std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

struct Ending {
    const char *name;
    const char *script;  // PATH stands for the file's path
    const char *file;    // what the file holds afterwards
    // An ending by signal is expected as 128 plus the signal's number: 143 for SIGTERM, 129 for
    // SIGHUP.
    int status;
};

TEST(ExitFlush, EveryEndingWritesBufferedOutput) {
    // "datalate" shows that the last flush comes after the at_exit handlers. Where a script ends
    // in sleep 5, a thread or signal must end it earlier; otherwise it would finish with status 0
    // and fail the comparison.
    const Ending endings[] = {
        {"normal end", "f = File.open(PATH, 'w'); f.write('data')", "data", 0},
        {"exit", "f = File.open(PATH, 'w'); f.write('data'); exit", "data", 0},
        {"exit 3", "f = File.open(PATH, 'w'); f.write('data'); exit 3", "data", 3},
        {"uncaught exception", "f = File.open(PATH, 'w'); f.write('data'); raise 'boom'", "data", 1},
        {"abort", "f = File.open(PATH, 'w'); f.write('data'); abort 'bye'", "data", 1},
        {"exit!", "f = File.open(PATH, 'w'); f.write('data'); exit!(0)", "", 0},
        {"after at_exit", "f = File.open(PATH, 'w'); at_exit { f.write('late') }; f.write('data')", "datalate", 0},
        {"end of a thread", "Thread.new { $f = File.open(PATH, 'w'); $f.write('data') }.join", "data", 0},
        {"exit in a thread", "Thread.new { $f = File.open(PATH, 'w'); $f.write('data'); exit 5 }.join; sleep 5",
         "data", 5},
        {"SIGTERM", "f = File.open(PATH, 'w'); f.write('data'); Process.kill(:TERM, $$); sleep 5", "data", 128 + 15},
        {"SIGHUP in a read", "f = File.open(PATH, 'w'); f.write('data'); r, w = IO.pipe; Process.kill(:HUP, $$); r.read",
         "data", 128 + 1},
        // The killed thread leaves bytes that no reader will take: the pipe's
        // only reader is this program, whose end closes first.
        {"a writer killed in a full pipe",
         "r, w = IO.pipe; t = Thread.new { w.write('x' * 200_000) }; Thread.pass until t.status == 'sleep'; "
         "t.kill; t.join; f = File.open(PATH, 'w'); f.write('data')",
         "data", 0},
        {"a writer killed in a full pipe, then exit",
         "r, w = IO.pipe; t = Thread.new { w.write('y' * 200_000) }; Thread.pass until t.status == 'sleep'; "
         "t.kill; t.join; f = File.open(PATH, 'w'); f.write('data'); exit 2",
         "data", 2},
    };
    for (const Ending &e : endings) {
        std::string path = kxt::temp_path("exit_flush");
        // A leftover file from another run could otherwise pass for this script's output.
        std::remove(path.c_str());
        std::string script = replace_all(e.script, "PATH", "'" + path + "'");
        kxt::RunResult r = kxt::run_kestrin_timed(20, {"-e", script});
        EXPECT_EQ(r.status, e.status) << e.name << "\n" << r.err;
        EXPECT_EQ(file_text(path), e.file) << e.name;
        std::remove(path.c_str());
    }
}

// Collection flushes: exit! then writes nothing more.  The Files are
// dropped on a thread that then ends, so the collection frees each one.
TEST(ExitFlush, CollectedFilesWriteTheirBuffers) {
    std::string base = kxt::temp_path("exit_flush_collected");
    // Must equal the 20 in the script's 20.times, which is written out there.
    const int files = 20;
    // w returns nil so that the File does not escape as its result, and exit!(0) rules out the
    // flush at the end of the program.
    std::string script = "def w(i); File.open('" + base +
                         "' + i.to_s, 'w').write('data'); nil; end; Thread.new { 20.times { |i| w(i) } }.join; "
                         "GC.start; exit!(0)";
    kxt::RunResult r = kxt::run_kestrin_timed(20, {"-e", script});
    EXPECT_EQ(r.status, 0) << r.err;
    int written = 0;
    for (int i = 0; i < files; i++) {
        std::string path = base + std::to_string(i);
        written += file_text(path) == "data";
        std::remove(path.c_str());
    }
    EXPECT_EQ(written, files);
}

TEST(ExitFlush, SecondObjectOverStandardOutput) {
    // The last row shows that exit! drops buffered standard output too, while the first two
    // objects are flushed on the way out.
    struct {
        const char *script;
        const char *out;
        int status;
    } cases[] = {
        {"IO.for_fd(1).write(\"x\\n\")", "x\n", 0},
        {"IO.new(1, 'w').write('a'); exit 3", "a", 3},
        {"$stdout.write('a'); exit!(0)", "", 0},
    };
    for (const auto &c : cases) {
        kxt::RunResult r = kxt::run_kestrin_timed(20, {"-e", c.script});
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.status, c.status) << c.script << "\n" << r.err;
    }
}

}  // namespace
