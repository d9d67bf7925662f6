// Files and directories against python3's os, os.path, stat and glob over
// the same temporary tree: File::Stat fields, the file tests, the path
// operations, Dir and Dir.glob.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "python_oracle.h"
#include "kx_test.h"

namespace {

// Builds a small tree of files, asks the same questions of the script language and of python3, and
// compares the two answers as text. A Tree goes to the scripts as a literal and to python3 as
// lines of an input file, in the same order, so that line n of one answer belongs with line n of
// the other. join_lines gives python3's lines the shape eval_text returns. Where python3 has no
// matching call, as for fnmatch flags, error messages and locks, the expected values are literals.
std::string join_lines(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

// A tree of every kind of file in a fresh temporary directory:
// file (5 bytes), empty, dir/, dir/inner.c, link -> file, dangling -> none,
// fifo, sock, .hidden, exec (mode 0755), sticky/ (mode 01777).
struct Tree {
    std::string root;
    // Owned by the Tree: the constructor binds it and the destructor closes it.
    int sock = -1;

    Tree() {
        // A constructor cannot use the ASSERT macros, which return a value-less result, so failed
        // steps that later ones rely on abort the program instead.
        char tmpl[] = "/tmp/kx_files_test.XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        root = tmpl;
        std::ofstream(root + "/file") << "hello";
        std::ofstream(root + "/empty");
        std::ofstream(root + "/.hidden") << "h";
        std::ofstream(root + "/exec") << "#!/bin/sh\n";
        // A new file's mode is cut down by the umask; chmod is not, so this gives 0755 whatever
        // the umask is.
        chmod((root + "/exec").c_str(), 0755);
        mkdir((root + "/dir").c_str(), 0750);
        std::ofstream(root + "/dir/inner.c") << "int x;";
        mkdir((root + "/sticky").c_str(), 0777);
        // mkdir's mode also passes through the umask, so the sticky bit and full permissions are
        // set in a second step.
        chmod((root + "/sticky").c_str(), 01777);
        // A relative target is resolved from the link's own directory, and symlink does not check
        // that it exists, which is what lets the next line make a dangling link.
        if (symlink("file", (root + "/link").c_str()) != 0) std::abort();
        if (symlink("none", (root + "/dangling").c_str()) != 0) std::abort();
        // Nothing may open this for plain reading: with no writer, the open would block.
        mkfifo((root + "/fifo").c_str(), 0640);
        sock = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::string sp = root + "/sock";
        // string::copy adds no terminator; the zeroed addr supplies it, which is why one byte is
        // held back. The path here has 30 characters, well within sun_path.
        sp.copy(addr.sun_path, sizeof addr.sun_path - 1);
        // bind is what creates the socket's file. Closing the descriptor does not remove it, so it
        // goes with the rest of the tree.
        if (bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) std::abort();
    }
    ~Tree() {
        close(sock);
        std::system(("rm -rf " + root).c_str());
    }
    // "missing" is never created and stands for a path without a file; "dangling" exists as a link
    // but has no target.
    std::vector<std::string> names() const {
        return {"file", "empty", "dir", "dir/inner.c", "link", "dangling", "fifo", "sock", ".hidden",
                "exec", "sticky", "missing"};
    }
    // Adds a character device and the root directory, which the tree cannot supply, for 14 paths
    // in all.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const std::string &n : names()) out.push_back(root + "/" + n);
        out.push_back("/dev/null");
        out.push_back("/");
        return out;
    }
    // A literal of the language for the Array of paths.
    std::string paths_literal() const {
        // The trailing comma is accepted in an Array literal. Paths sit between single quotes here
        // and one to a line in python3's input, so they must hold neither quotes nor newlines.
        std::string s = "[";
        for (const std::string &p : paths()) s += "'" + p + "', ";
        return s + "]";
    }
};

std::string eval_text(const std::string &code) { return kxt::text(kxt::eval(code)); }

// An existing path gives two lines, stat then lstat; the dangling link gives its lstat alone and
// the missing path nothing. That makes 12 * 2 + 1 = 25 lines. For "link" the two differ: stat
// reports the 5 bytes of "file", lstat the 4 characters of the target's name.
TEST(FileStat, FieldsMatchOsStat) {
    Tree t;
    std::string ours = eval_text(
        "out = ''; " + t.paths_literal() + ".each { |p| " +
        "stats = File.exist?(p) ? [File.stat(p), File.lstat(p)] : File.symlink?(p) ? [File.lstat(p)] : []; " +
        "stats.each { |s| out << [s.mode, s.ino, s.dev, s.nlink, s.uid, s.gid, s.size, s.blksize, s.blocks, "
        "s.rdev].join(' ') << \"\\n\" } }; out");
    std::string theirs = join_lines(oracle::python(R"(
import os, sys
for p in open(sys.argv[1]).read().split('\n')[:-1]:
    if not os.path.lexists(p): continue
    for st in ([os.stat(p)] if os.path.exists(p) else []) + [os.lstat(p)]:
        print(' '.join(str(v) for v in (st.st_mode, st.st_ino, st.st_dev, st.st_nlink, st.st_uid,
              st.st_gid, st.st_size, st.st_blksize, st.st_blocks, st.st_rdev)))
)", t.paths()));
    // If python3 fails and prints nothing, this stops the test with a clear cause instead of a
    // long text difference.
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
}

// Each path yields 16 letters and its size, so the dangling link reads F, F, F, T, twelve more F's
// and nil. The words "FileTest differs" and "Stat differs" never occur in python3's output, so
// adding them makes the comparison fail. The Stat object is compared on the first nine tests, the
// type and size ones, and not for links, since lstat describes the link where File.file? follows
// it.
TEST(FileStat, TypesAndPermissionsMatchOsPath) {
    Tree t;
    // Each line: the answers for one path, for File.x?, FileTest.x? and
    // (when the path exists) File.stat(p).x? alike.
    std::string ours = eval_text(
        "tests = [:exist?, :file?, :directory?, :symlink?, :pipe?, :socket?, :chardev?, :blockdev?, :zero?, "
        ":readable?, :writable?, :executable?, :setuid?, :setgid?, :sticky?, :owned?]; out = ''; " +
        t.paths_literal() + ".each { |p| " +
        "a = tests.map { |m| File.send(m, p) }; b = tests.map { |m| FileTest.send(m, p) }; " +
        "out << 'FileTest differs ' if a != b; " +
        "if File.exist?(p); s = File.lstat(p); " +
        "  c = [true] + tests[1..-1].map { |m| s.send(m) }; " +
        "  out << 'Stat differs ' if !File.symlink?(p) && c[0..8] != a[0..8]; end; " +
        "out << a.map { |v| v ? 'T' : 'F' }.join << ' ' << File.size?(p).inspect << \"\\n\" }; out");
    // effective_ids makes os.access answer for the effective user, matching the geteuid comparison
    // used for ownership; by default it goes by the real one.
    std::string theirs = join_lines(oracle::python(R"(
import os, stat, sys
for p in open(sys.argv[1]).read().split('\n')[:-1]:
    st = os.stat(p) if os.path.exists(p) else None
    m = st.st_mode if st else 0
    a = [st is not None, os.path.isfile(p), os.path.isdir(p), os.path.islink(p), stat.S_ISFIFO(m),
         stat.S_ISSOCK(m), stat.S_ISCHR(m), stat.S_ISBLK(m), st is not None and st.st_size == 0,
         os.access(p, os.R_OK, effective_ids=True), os.access(p, os.W_OK, effective_ids=True),
         os.access(p, os.X_OK, effective_ids=True), bool(m & stat.S_ISUID), bool(m & stat.S_ISGID),
         bool(m & stat.S_ISVTX), st is not None and st.st_uid == os.geteuid()]
    size = 'nil' if st is None or st.st_size == 0 else str(st.st_size)
    print(''.join('T' if v else 'F' for v in a) + ' ' + size)
)", t.paths()));
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
}

TEST(FileStat, StatOfOpenFileAndErrors) {
    Tree t;
    std::string f = t.root + "/file";
    EXPECT_EQ(eval_text("File.open('" + f + "') { |io| s = io.stat; [s.size, s.file?, io.size].inspect }"),
              "[5, true, 5]");
    // io.stat describes the open file, which is the link's target, while io.lstat answers for the
    // link that was named in the open.
    EXPECT_EQ(eval_text("File.open('" + t.root + "/link') { |io| [io.lstat.symlink?, io.stat.symlink?].inspect }"),
              "[true, false]");
    EXPECT_EQ(eval_text("[File.stat('" + f + "').ftype, File.lstat('" + t.root + "/link').ftype, File.stat('" +
                        t.root + "/fifo').ftype, File.stat('/dev/null').ftype, File.stat('/').ftype].inspect"),
              "[\"file\", \"link\", \"fifo\", \"characterSpecial\", \"directory\"]");
    // A link and its target count as the same file, and a missing second path gives false and not
    // an error.
    EXPECT_EQ(eval_text("[File.identical?('" + f + "', '" + t.root + "/link'), File.identical?('" + f + "', '" +
                        t.root + "/empty'), File.identical?('" + f + "', '" + t.root + "/missing')].inspect"),
              "[true, false, false]");
    EXPECT_RAISES(kxt::eval("File.stat('" + t.root + "/missing')"), "Errno::ENOENT",
                  "No such file or directory - " + t.root + "/missing");
    // Stat.new follows links, so it fails for a name that does exist as a link. The message
    // carries the path that was passed, not the missing target.
    EXPECT_RAISES(kxt::eval("File::Stat.new('" + t.root + "/dangling')"), "Errno::ENOENT",
                  "No such file or directory - " + t.root + "/dangling");
    EXPECT_RAISES(kxt::eval("File.size('" + t.root + "/missing')"), "Errno::ENOENT",
                  "No such file or directory - " + t.root + "/missing");
    EXPECT_EQ(eval_text("[File.stat('/').directory?, Dir.entries('/').include?('etc')].inspect"), "[true, true]");
}

TEST(FileStat, Times) {
    Tree t;
    std::string f = t.root + "/file";
    // The two times differ so that access and modification time cannot be swapped unnoticed.
    kxt::eval("File.utime(1000000000, 1234567890, '" + f + "')");
    EXPECT_EQ(eval_text("s = File.stat('" + f + "'); [s.atime.to_i, s.mtime.to_i, File.mtime('" + f +
                        "').to_i].inspect"),
              "[1000000000, 1234567890, 1234567890]");
}

TEST(FileOps, ChangesSeenByOs) {
    Tree t;
    std::string r = t.root;
    // The steps build on each other. "hard" shares its inode with "file", so the link count
    // becomes 2 and utime through one name sets the times of both. In inner.c the eight written
    // bytes must reach the file before truncate(2) cuts it; a buffer flushed afterwards would make
    // it 8 bytes long again.
    kxt::eval("File.chmod(0604, '" + r + "/file'); File.rename('" + r + "/empty', '" + r + "/moved'); " +
              "File.link('" + r + "/file', '" + r + "/hard'); File.symlink('dir', '" + r + "/dlink'); " +
              "File.truncate('" + r + "/exec', 3); File.utime(1000000000, 1234567890.5, '" + r + "/hard'); " +
              "File.mkfifo('" + r + "/fifo2', 0600); Dir.mkdir('" + r + "/new', 0700); Dir.rmdir('" + r +
              "/sticky'); File.open('" + r + "/dir/inner.c', 'r+') { |f| f.write('abcdefgh'); f.truncate(2); " +
              "f.chmod(0640) }");
    // These lines must keep the order of python3's prints. The third, for example, is [2, 3, 2]:
    // the links of "file", the cut "exec" and the cut inner.c.
    std::string ours = join_lines({
        eval_text("File.stat('" + r + "/file').mode.to_s(8)"),
        eval_text("File.readlink('" + r + "/dlink')"),
        eval_text("[File.stat('" + r + "/file').nlink, File.size('" + r + "/exec'), File.size('" + r +
                  "/dir/inner.c')].inspect"),
        eval_text("[File.exist?('" + r + "/empty'), File.exist?('" + r + "/moved'), File.pipe?('" + r +
                  "/fifo2'), Dir.exist?('" + r + "/new'), Dir.exist?('" + r + "/sticky')].inspect"),
        eval_text("File.realpath('" + r + "/dlink/inner.c')"),
        eval_text("Dir.entries('" + r + "').sort.inspect"),
        eval_text("Dir.children('" + r + "/dir').inspect"),
    });
    // python3 prints one line more than ours holds, with modes and nanosecond times; that line is
    // composed below from the umask.
    std::string theirs = join_lines(oracle::python(R"(
import os, stat, sys
r = open(sys.argv[1]).read().strip()
print(oct(os.stat(r + '/file').st_mode)[2:])
print(os.readlink(r + '/dlink'))
print('[%d, %d, %d]' % (os.stat(r + '/file').st_nlink, os.path.getsize(r + '/exec'),
      os.path.getsize(r + '/dir/inner.c')))
print('[%s]' % ', '.join('true' if v else 'false' for v in (os.path.exists(r + '/empty'),
      os.path.exists(r + '/moved'), stat.S_ISFIFO(os.stat(r + '/fifo2').st_mode), os.path.isdir(r + '/new'),
      os.path.isdir(r + '/sticky'))))
print(os.path.realpath(r + '/dlink/inner.c'))
print('[' + ', '.join('"%s"' % n for n in sorted(os.listdir(r) + ['.', '..'])) + ']')
print('[' + ', '.join('"%s"' % n for n in os.listdir(r + '/dir')) + ']')
st = os.stat(r + '/hard')
print(oct(os.stat(r + '/new').st_mode & 0o7777), oct(os.stat(r + '/fifo2').st_mode & 0o7777),
      oct(os.stat(r + '/dir/inner.c').st_mode & 0o7777), st.st_atime_ns, st.st_mtime_ns)
)", {r}));
    ASSERT_FALSE(theirs.empty());
    // umask can be read only by setting it, so the old value is put back at once. File.umask
    // further down must find the same mask.
    mode_t mask = umask(0);
    umask(mask);
    char modes[200];
    // mkdir and mkfifo modes lose the bits of the mask, whereas chmod's 0640 does not. The half
    // second in 1234567890.5 becomes 500000000 nanoseconds.
    std::snprintf(modes, sizeof modes, "0o%o 0o%o 0o640 1000000000000000000 1234567890500000000\n", 0700 & ~mask,
                  0600 & ~mask);
    EXPECT_EQ(ours + modes, theirs);
    EXPECT_EQ(eval_text("File.umask.to_s(8)"), [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%o", static_cast<unsigned>(mask));
        return std::string(b);
    }());
    // A failing call on two paths names both, in parentheses and in argument order.
    EXPECT_RAISES(kxt::eval("File.rename('" + r + "/none', '" + r + "/x')"), "Errno::ENOENT",
                  "No such file or directory - (" + r + "/none, " + r + "/x)");
    EXPECT_RAISES(kxt::eval("File.symlink('file', '" + r + "/link')"), "Errno::EEXIST",
                  "File exists - (file, " + r + "/link)");
    EXPECT_RAISES(kxt::eval("Dir.rmdir('" + r + "/dir')"), "Errno::ENOTEMPTY",
                  "Directory not empty - " + r + "/dir");
    // The file exists, so the failure is not ENOENT: readlink rejects anything that is not a link.
    EXPECT_RAISES(kxt::eval("File.readlink('" + r + "/file')"), "Errno::EINVAL", "Invalid argument - " + r + "/file");
}

// With LOCK_NB a conflict answers false instead of raising. In the second script the thread waits
// until the main thread sleeps inside $b.flock, then unlocks $a. Were the whole interpreter held
// up by the waiting flock, the thread could not run and the lock would never come free. Afterwards
// $b holds the exclusive lock, so even a shared request by $a is refused. $a and $b are globals
// because both scripts use them.
TEST(FileOps, FlockAndOwners) {
    Tree t;
    std::string f = "'" + t.root + "/file'";
    // Locks belong to open files: a second open of the same file conflicts.
    EXPECT_EQ(kxt::inspect(kxt::eval("$a = File.open(" + f + "); $b = File.open(" + f + "); "
                                     "[$a.flock(File::LOCK_EX), $b.flock(File::LOCK_SH | File::LOCK_NB), "
                                     "$b.flock(File::LOCK_EX | File::LOCK_NB)]")),
              "[0, false, false]");
    // A waiting lock lets the thread that holds the other one go on.
    EXPECT_EQ(kxt::inspect(kxt::eval("t = Thread.new { Thread.pass until Thread.main.status == 'sleep'; $a.flock(File::LOCK_UN) }; "
                                     "r = $b.flock(File::LOCK_EX); t.join; [r, $a.flock(File::LOCK_SH | File::LOCK_NB)]")),
              "[0, false]");
    // Closing gives up $b's exclusive lock, without which the LOCK_EX request at the end of this
    // test would answer false.
    kxt::eval("$a.close; $b.close");
    // A process may set a file to its own user and group without privileges. File.chown answers
    // the number of files, 1 and then 2, while the method on an open file answers 0.
    std::string ids = std::to_string(getuid()) + ", " + std::to_string(getgid());
    EXPECT_EQ(kxt::inspect(kxt::eval("[File.chown(nil, nil, " + f + "), File.chown(" + ids + ", " + f + ", " + f +
                                     "), File.open(" + f + ") { |io| io.chown(" + ids + ") }]")),
              "[1, 2, 0]");
    EXPECT_RAISES(kxt::eval("File.chown(nil, nil, '" + t.root + "/missing')"), "Errno::ENOENT",
                  "No such file or directory - " + t.root + "/missing");
    EXPECT_EQ(kxt::inspect(kxt::eval("File.open(" + f + ") { |io| io.flock(File::LOCK_EX | File::LOCK_NB) }")),
              "0");
}

TEST(FileOps, PathNamesMatchOsPath) {
    const std::vector<std::string> paths = {"a/b.c", "/x/../y/./z", "rel", ".profile", "a.b.c", "dir/", "/",
                                            "a//b", "..", "x.", "/usr/lib/"};
    std::string lit = "[";
    for (const std::string &p : paths) lit += "'" + p + "', ";
    lit += "]";
    // Relative paths need a known starting point on both sides: "rel" becomes /tmp/rel, and
    // /base/rel when the base is given. An absolute path ignores the base, so /x/../y/./z is /y/z
    // in all three columns.
    std::string ours = eval_text("Dir.chdir('/tmp') { out = ''; " + lit +
                                 ".each { |p| out << [File.absolute_path(p), File.expand_path(p), File.expand_path(p, "
                                 "'/base'), File.extname(p)].join(' ') << \"\\n\" }; out }");
    // normpath keeps exactly two leading slashes, which norm folds into one. splitext answers "."
    // for "x.", where extname is expected to be empty, and it needs the trailing slash of "dir/"
    // taken off first.
    std::string theirs = join_lines(oracle::python(R"(
import os, sys
os.chdir('/tmp')
for p in open(sys.argv[1]).read().split('\n')[:-1]:
    def norm(q):
        n = os.path.normpath(q)
        return '/' + n.lstrip('/') if n.startswith('//') else n
    ext = os.path.splitext(p.rstrip('/'))[1]
    if ext == '.': ext = ''
    print(' '.join([norm(os.path.abspath(p)), norm(os.path.abspath(p)), norm(os.path.join('/base', p)), ext]))
)", paths));
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
    // absolute_path treats "~" as an ordinary name in the working directory; expand_path puts the
    // home directory in its place.
    EXPECT_EQ(eval_text("[File.absolute_path('~'), File.expand_path('~') == Dir.home].inspect"),
              "[\"" + kxt::text(kxt::eval("Dir.pwd")) + "/~\", true]");
}

TEST(Dirs, StreamsAndWorkingDirectory) {
    Tree t;
    std::string r = t.root;
    // read answers nil after the last entry, which ends the loop. Directories list their entries
    // in no fixed order, hence the sort here and below.
    EXPECT_EQ(eval_text("d = Dir.new('" + r + "/dir'); names = []; while (n = d.read); names << n; end; d.close; " +
                        "[names.sort, d.path].inspect"),
              "[[\".\", \"..\", \"inner.c\"], \"" + r + "/dir\"]");
    EXPECT_EQ(eval_text("out = []; Dir.open('" + r + "/dir') { |d| d.each { |n| out << n } }; out.sort.inspect"),
              "[\".\", \"..\", \"inner.c\"]");
    EXPECT_EQ(eval_text("out = []; Dir.foreach('" + r + "/dir') { |n| out << n }; out.sort.inspect"),
              "[\".\", \"..\", \"inner.c\"]");
    EXPECT_RAISES(kxt::eval("d = Dir.new('" + r + "'); d.close; d.read"), "IOError", "closed directory");
    EXPECT_RAISES(kxt::eval("Dir.new('" + r + "/file')"), "Errno::ENOTDIR", "Not a directory - " + r + "/file");
    // The block form of chdir has to come back here both when the block returns and when it
    // raises. Otherwise the process would be left in a directory that ~Tree deletes, and later
    // tests would start from there.
    std::string before = eval_text("Dir.pwd");
    EXPECT_EQ(eval_text("Dir.chdir('" + r + "/dir') { |p| [p, Dir.pwd, File.exist?('inner.c')].inspect }"),
              "[\"" + r + "/dir\", \"" + r + "/dir\", true]");
    EXPECT_EQ(eval_text("Dir.pwd"), before);
    EXPECT_RAISES(kxt::eval("Dir.chdir('" + r + "/dir') { raise 'inside' }"), "RuntimeError", "inside");
    EXPECT_EQ(eval_text("Dir.pwd"), before);
    EXPECT_EQ(eval_text("[Dir.empty?('" + r + "/sticky'), Dir.empty?('" + r + "/dir'), Dir.exist?('" + r +
                        "/file')].inspect"),
              "[true, false, false]");
    // getenv gives a null pointer for an unset variable, from which a std::string must not be
    // built.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    EXPECT_EQ(eval_text("Dir.home"), home);
}

struct GlobCase {
    const char *pattern;
    const char *python;  // python3 glob patterns whose union is the same, split by '|'
    int flags;
};

TEST(Dirs, GlobMatchesPythonGlob) {
    Tree t;
    std::ofstream(t.root + "/dir/b.h") << "";
    mkdir((t.root + "/dir/deep").c_str(), 0755);
    std::ofstream(t.root + "/dir/deep/c.c") << "";
    mkdir((t.root + "/.hdir").c_str(), 0755);
    std::ofstream(t.root + "/.hdir/h.c") << "";
    const GlobCase cases[] = {
        {"*", "*", 0},
        {"*/", "*/", 0},
        {"**/*.c", "**/*.c", 0},
        {"dir/**/*", "dir/**/*", 0},
        {"**/", "**/", 0},
        {"{file,exec,nothing}", "file|exec|nothing", 0},
        {"dir/{*.c,*.h}", "dir/*.c|dir/*.h", 0},
        {"{dir/{deep/*,b*},e*}", "dir/deep/*|dir/b*|e*", 0},
        {"?i*", "?i*", 0},
        {"[ef]*", "[ef]*", 0},
        {"[!ef]*", "[!ef]*", 0},
        {"d*/*.?", "d*/*.?", 0},
        {".*", ".*", 0},
        {"*/*.c", "*/*.c", 0},
        {"dir/deep/c.c", "dir/deep/c.c", 0},
        {"dir/none/*", "dir/none/*", 0},
        {"*.c", "*.c", 0},
        {"nothing", "nothing", 0},
    };
    std::vector<std::string> lines;
    std::string ours;
    for (const GlobCase &c : cases) {
        lines.push_back(c.python);
        // base keeps the temporary root out of the results, so they compare with python3's
        // root_dir. Both sides are sorted, but python3 collects into a set while this side keeps
        // repeats, so a path found twice shows up as a difference.
        ours += eval_text("Dir.glob('" + std::string(c.pattern) + "', " + std::to_string(c.flags) + ", base: '" +
                          t.root + "').sort.join(' ')") +
                "\n";
    }
    std::string theirs = join_lines(oracle::python(R"(
import glob, sys
root = sys.argv[2] if len(sys.argv) > 2 else None
lines = open(sys.argv[1]).read().split('\n')[:-1]
root, lines = lines[0], lines[1:]
for line in lines:
    found = set()
    for pat in line.split('|'):
        found.update(glob.glob(pat, root_dir=root, recursive=True))
    print(' '.join(sorted(found)))
)", [&] {
        // The root travels as the first line of the input and the patterns follow; the python3
        // code splits them apart again by position.
        std::vector<std::string> in = {t.root};
        in.insert(in.end(), lines.begin(), lines.end());
        return in;
    }()));
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
    // Dot files under the flag, several patterns, Dir[] and absolute patterns.
    EXPECT_EQ(eval_text("Dir.glob('*', File::FNM_DOTMATCH, base: '" + t.root + "').sort.join(' ')"),
              ".hdir .hidden dangling dir empty exec fifo file link sock sticky");
    // No sort here: the answer must follow the order of the patterns, and be sorted within each
    // one.
    EXPECT_EQ(eval_text("Dir.glob(['e*', 'f*'], base: '" + t.root + "').join(' ')"), "empty exec fifo file");
    // An absolute pattern gives absolute paths, unlike one resolved against base.
    EXPECT_EQ(eval_text("Dir['" + t.root + "/dir/*.h', '" + t.root + "/e*'].join(' ')"),
              t.root + "/dir/b.h " + t.root + "/empty " + t.root + "/exec");
    EXPECT_EQ(eval_text("out = []; Dir.glob('" + t.root + "/dir/*') { |p| out << File.basename(p) }; out.join(' ')"),
              "b.h deep inner.c");
}

// Directory walks take each entry's type from the directory itself: links
// to directories are followed by a named or wildcard step (as python3's
// glob does) but not by "**", and no other kind of file is walked into.
TEST(Dirs, GlobOverLinksAndSpecialFiles) {
    Tree t;
    if (symlink("dir", (t.root + "/dirlink").c_str()) != 0) std::abort();
    mkdir((t.root + "/dir/deep").c_str(), 0755);
    std::ofstream(t.root + "/dir/deep/c.c") << "";
    const char *const followed[] = {"*/*.c", "*/", "*link/*", "d*/inner.c", "fifo/*", "link/*"};
    std::string ours;
    for (const char *pat : followed)
        ours += eval_text("Dir.glob('" + std::string(pat) + "', base: '" + t.root + "').sort.join(' ')") + "\n";
    std::string theirs = join_lines(oracle::python(R"(
import glob, sys
lines = open(sys.argv[1]).read().split('\n')[:-1]
for pat in lines[1:]:
    print(' '.join(sorted(glob.glob(pat, root_dir=lines[0]))))
)", [&] {
        std::vector<std::string> in = {t.root};
        in.insert(in.end(), std::begin(followed), std::end(followed));
        return in;
    }()));
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
    // dirlink/inner.c is absent because "**" does not descend through the link. The "**" patterns
    // are checked against literals, not against python3.
    EXPECT_EQ(eval_text("Dir.glob('**/*.c', base: '" + t.root + "').sort.join(' ')"), "dir/deep/c.c dir/inner.c");
    EXPECT_EQ(eval_text("Dir.glob('**/', base: '" + t.root + "').sort.join(' ')"), "dir/ dir/deep/ sticky/");
    // "**" can also stand for no directory at all; dirlink is then a named step, and that one is
    // followed.
    EXPECT_EQ(eval_text("Dir.glob('**/dirlink/inner.c', base: '" + t.root + "').join(' ')"), "dirlink/inner.c");
}

TEST(Dirs, Fnmatch) {
    // Without FNM_PATHNAME a wildcard crosses slashes, so "c*t" matches "c/a/b/t", and a leading
    // period counts at the start of the whole string alone, so "*" matches "dave/.profile". With
    // the flag each part of the path is matched by itself, and the period of ".profile" then needs
    // FNM_DOTMATCH or a period in the pattern. A "[" that is never closed matches itself.
    const struct {
        const char *pattern, *path;
        // Source text that is pasted into the script, so that flags can be named and joined with
        // "|".
        const char *flags;
        bool expect;
    } cases[] = {
        {"cat", "cat", "0", true},
        {"cat", "category", "0", false},
        {"c{at,ub}s", "cats", "0", false},
        {"c{at,ub}s", "cats", "File::FNM_EXTGLOB", true},
        {"c?t", "cat", "0", true},
        {"c??t", "cat", "0", false},
        {"c*", "cats", "0", true},
        {"c*t", "c/a/b/t", "0", true},
        {"ca[a-z]", "cat", "0", true},
        {"ca[^t]", "cat", "0", false},
        {"cat", "CAT", "0", false},
        {"cat", "CAT", "File::FNM_CASEFOLD", true},
        {"?", "/", "File::FNM_PATHNAME", false},
        {"*", "/", "File::FNM_PATHNAME", false},
        {"[/]", "/", "File::FNM_PATHNAME", false},
        {"\\?", "?", "0", true},
        {"\\a", "a", "0", true},
        {"\\a", "\\a", "File::FNM_NOESCAPE", true},
        {"[\\?]", "?", "0", true},
        {"*", ".profile", "0", false},
        {"*", ".profile", "File::FNM_DOTMATCH", true},
        {".*", ".profile", "0", true},
        {"*", "dave/.profile", "0", true},
        {"**/*", "dave/.profile", "File::FNM_PATHNAME", false},
        {"**/.*", "dave/.profile", "File::FNM_PATHNAME", true},
        {"**/*", "dave/.profile", "File::FNM_PATHNAME | File::FNM_DOTMATCH", true},
        {"**/foo", "a/b/c/foo", "File::FNM_PATHNAME", true},
        {"**/foo", "/a/b/c/foo", "File::FNM_PATHNAME", true},
        {"**/foo", "c:/a/b/c/foo", "File::FNM_PATHNAME", true},
        {"**/foo", "a/.b/c/foo", "File::FNM_PATHNAME", false},
        {"**/foo", "a/.b/c/foo", "File::FNM_PATHNAME | File::FNM_DOTMATCH", true},
        {"*/foo", "a/b/foo", "File::FNM_PATHNAME", false},
        {"[", "[", "0", true},
    };
    for (const auto &c : cases) {
        // A C++ "\\?" is two characters, a backslash and a question mark, and is pasted in that
        // form between the script's single quotes.
        std::string code = "File.fnmatch('" + std::string(c.pattern) + "', '" + c.path + "', " + c.flags + ")";
        EXPECT_EQ(KTEST(kxt::eval(code)), c.expect) << code;
    }
}

}  // namespace
