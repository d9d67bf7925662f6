// The IO layer at the word's limits: its buffers count in int, so a write
// longer than they hold passes through whole and in order, and a read
// count bounds the read without being taken as a size to reserve.  The
// kernel's count of written bytes and the bytes in the file, read back
// with the C++ library, are the oracles.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "script_cases.h"

namespace {

// A fresh file path under /tmp, removed when the test ends.
class TempPath {
  public:
    TempPath() {
        char tmpl[] = "/tmp/kx_io_limits.XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) abort();
        close(fd);
        path_ = tmpl;
    }
    ~TempPath() { unlink(path_.c_str()); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Bytes this process has passed to write(2) so far, as the kernel counts them.
long long written_by_process() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return -1;
}

TEST(IoLimits, WriteLongerThanTheBufferArrivesWholeAndInOrder) {
    TempPath tmp;
    std::string code = "File.open('" + tmp.path() + "', 'w') { |f| " +
                       "[f.write('head'), f.write('0123456789' * 100_000), f.write('tail')] }";
    EXPECT_EQ(kxt::script_outcome(code), "[4, 1000000, 4]");
    std::string want = "head";
    for (int i = 0; i < 100000; i++) want += "0123456789";
    want += "tail";
    EXPECT_TRUE(file_bytes(tmp.path()) == want) << "file holds " << file_bytes(tmp.path()).size() << " bytes";
}

TEST(IoLimits, WriteBeyondTwoGibibytesIsNotTruncated) {
    const long long len = (1LL << 31) + (1LL << 20);
    long long before = written_by_process();
    ASSERT_GE(before, 0);
    std::string code = "s = 'x' * " + std::to_string(len) + "; File.open('/dev/null', 'w') { |f| f.write(s) }";
    EXPECT_EQ(kxt::script_outcome(code), std::to_string(len));
    long long delta = written_by_process() - before;
    EXPECT_GE(delta, len);
    EXPECT_LT(delta, len + (1 << 20));
}

TEST(IoLimits, ReadCountsBoundTheReadAndReserveNothing) {
    TempPath tmp;
    std::ofstream(tmp.path(), std::ios::binary) << "three\nlines\nhere\n";
    std::string open = "File.open('" + tmp.path() + "') { |f| ";
    kxt::check_scripts({
        {(open + "f.read(2**40) }").c_str(), "\"three\\nlines\\nhere\\n\""},
        {(open + "f.read(2**62).size }").c_str(), "17"},
        {(open + "f.readpartial(2**40) }").c_str(), "\"three\\nlines\\nhere\\n\""},
        {(open + "[f.read(3), f.read(2**40)] }").c_str(), "[\"thr\", \"ee\\nlines\\nhere\\n\"]"},
        {(open + "f.read(0) }").c_str(), "\"\""},
        {(open + "f.read(-1) }").c_str(), "ArgumentError: negative length -1 given"},
    });
}

// sysread and read_nonblock make one system call: their buffer holds what
// it can return (the bytes the pipe or file holds), not the count asked.
TEST(IoLimits, OneCallReadsReserveWhatTheCallCanReturn) {
    TempPath tmp;
    std::ofstream(tmp.path(), std::ios::binary) << "bytes";
    const std::string pipe = "r, w = IO.pipe; w.syswrite('x'); ";
    struct Read {
        std::string code;
        const char *text;
    };
    const Read reads[] = {
        {pipe + "r.sysread(2**30)", "x"},
        {pipe + "r.sysread(2**30, 'buffer')", "x"},
        {pipe + "r.read_nonblock(2**30)", "x"},
        {"File.open('" + tmp.path() + "') { |f| f.sysread(2**30) }", "bytes"},
        {"File.open('" + tmp.path() + "') { |f| f.read_nonblock(2**30) }", "bytes"},
    };
    for (const Read &r : reads) {
        SCOPED_TRACE(r.code);
        VALUE s = kxt::eval(r.code);
        EXPECT_EQ(kxt::text(s), r.text);
        EXPECT_LT(kx_str_memsize(s), size_t{1} << 16);
    }
    kxt::check_scripts({
        {("File.open('" + tmp.path() + "') { |f| f.sysread(5); f.sysread(2**30) }").c_str(),
         "EOFError: end of file reached"},
        {"r, w = IO.pipe; r.read_nonblock(2**30)", "Errno::EAGAIN: Resource temporarily unavailable - read would block"},
    });
}

TEST(IoLimits, PushBackBeyondTheBufferCountsFailsAndKeepsTheData) {
    TempPath tmp;
    std::ofstream(tmp.path(), std::ios::binary) << "data\n";
    std::string open = "File.open('" + tmp.path() + "') { |f| ";
    kxt::check_scripts({
        {(open + "f.ungetc('ab'); f.read }").c_str(), "\"abdata\\n\""},
        {(open + "f.getc; f.ungetc('x' * 70_000); f.read.size }").c_str(), "70004"},
        {(open + "begin; f.ungetc('x' * 2**31); rescue IOError => e; [e.message, f.read]; end }").c_str(),
         "[\"ungetbyte failed\", \"data\\n\"]"},
    });
}

}  // namespace
