// Pathname: the pure path operations agree with python3's os.path and
// pathlib, its own ordering, equality and extension rules, the argument
// order of every forwarder, and the file-system methods in a temporary
// directory.
#include <string>
#include <vector>

#include "python_oracle.h"
#include "script_cases.h"

namespace {

// The fixture keeps no state. Its suite hook runs once before the first test and loads the library
// into this process, so the expressions the tests evaluate here can name Pathname. The forwarder
// test works in a child interpreter instead, and its script has to require the library for itself.
class PathnameTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { kx_require("pathname"); }
};

// The inspect form of a string is also a source literal with its quotes and escapes, so a path can
// be spliced into code without its characters being read as syntax.
std::string lit(const std::string &s) { return kxt::inspect(kxt::str(s)); }

// Runs code (which may use the String a, and b when given) and returns the
// to_s of its value.
std::string run(const std::string &code, const std::string &a, const std::string &b = "") {
    // Both variables are assigned even when only a is used, so one prefix fits all expressions.
    // The parentheses make to_s apply to the value of the whole expression and not to its last
    // operand. A true result becomes "true", which is why the python side lowercases its booleans.
    return kxt::text(kxt::eval("a = " + lit(a) + "; b = " + lit(b) + "; (" + code + ").to_s"));
}

// No entry may hold a newline or a '|': python reads one path per line and answers with fields
// joined by '|'. The empty string is a valid entry, since the script drops only the piece after
// the last newline and keeps blank lines.
const std::vector<std::string> kPaths = {
    "/a/b/../c", "a/./b/", "a/../..", "/../x", "", ".", "..", "/", "a//b///c", "/usr/lib/x.so.1", ".bashrc",
    "a.", "dir.d/file", "x/y.tar.gz", "../a/b", "./a", "/a/b/c/../../d/", "a/..", "...", "a/.../b",
};

TEST_F(PathnameTest, PathOperationsAgreeWithPythonOsPathAndPathlib) {
    // One line per path: normpath, normpath of the parent, name (or -),
    // suffix, parts without the root (or - when "." names would be
    // dropped), isabs.
    std::vector<std::string> want = oracle::python(R"(
import os.path, pathlib, sys
for p in open(sys.argv[1]).read().split('\n')[:-1]:
    pp = pathlib.PurePosixPath(p)
    parts = [x for x in pp.parts if x != '/']
    print('|'.join([os.path.normpath(p) if p else '.', os.path.normpath(os.path.join(p, '..')), pp.name or '-',
                    pp.suffix, '/'.join(parts) if '.' not in p.split('/') else '-', str(os.path.isabs(p)).lower()]))
)",
                                                   kPaths);
    // The loop below uses one index for both lists, so a python run that printed too few lines
    // must stop the test here.
    ASSERT_EQ(want.size(), kPaths.size());
    // The order has to match the list python joins, because field k of a row is compared with
    // expression k.
    const char *exprs[] = {
        "Pathname(a).cleanpath",        "Pathname(a).parent.cleanpath",
        "Pathname(a).basename",         "Pathname(a).extname",
        "Pathname(a).each_filename.to_a.join('/')", "Pathname(a).absolute?",
    };
    for (size_t i = 0; i < kPaths.size(); ++i) {
        std::vector<std::string> fields;
        // Splitting by hand keeps empty fields, which are real answers here: "/a/b/../c" has no
        // suffix and gives "/a/c|/a|c||a/b/../c|true", six fields with the fourth empty. The bound
        // is <= so that an empty field at the very end would be kept as well: for "a|" the second
        // round starts at 2, the length, and pushes "".
        for (size_t at = 0, next; at <= want[i].size(); at = next + 1) {
            next = want[i].find('|', at);
            if (next == std::string::npos) next = want[i].size();
            fields.push_back(want[i].substr(at, next - at));
        }
        ASSERT_EQ(fields.size(), std::size(exprs)) << want[i];
        for (size_t k = 0; k < fields.size(); ++k) {
            // A dash marks an answer python cannot supply, such as the name of "/", for which
            // pathlib has an empty string. No path in the list is itself named "-", so a real
            // answer is not skipped.
            if (fields[k] == "-") continue;
            EXPECT_EQ(run(exprs[k], kPaths[i]), fields[k]) << exprs[k] << " of " << kPaths[i];
        }
    }
}

TEST_F(PathnameTest, JoiningAndRelativePathsAgreeWithPythonOsPath) {
    // Each pair is used in two ways: b is joined onto a, and a is expressed relative to b. For "a"
    // and "a/b/c" the second gives "../..". An absolute b replaces a when joined, so "a" and "/b"
    // give "/b".
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"a/b", "../c"}, {"/", ".."},      {"a", ".."},    {"..", ".."},       {"a", "/b"},
        {"a/b/", "./c/"}, {"/a", "../../b"}, {".", "x"},   {"a/b", "../../.."}, {"/usr/lib", "/usr/share/doc"},
        {"/a", "/a"},    {"a/b", "a"},      {"a", "a/b/c"}, {"/x/y/../z", "/x"}, {"a/b", "c/d"},
        {"/", "/a/b"},   {"x/./y", "x"},
    };
    // A tab separates the two paths on a line, so neither may contain one.
    std::vector<std::string> lines;
    for (const auto &[a, b] : pairs) lines.push_back(a + "\t" + b);
    std::vector<std::string> want = oracle::python(R"(
import os.path, sys
for line in open(sys.argv[1]).read().split('\n')[:-1]:
    a, b = line.split('\t')
    rel = os.path.relpath(a, b) if os.path.isabs(a) == os.path.isabs(b) and '..' not in os.path.normpath(b).split('/') else '-'
    print(os.path.normpath(os.path.join(a, b)) + '|' + rel)
)",
                                                   lines);
    ASSERT_EQ(want.size(), pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto &[a, b] = pairs[i];
        std::string plus = run("(Pathname(a) + b).cleanpath", a, b);
        std::string join = run("Pathname(a).join(b).cleanpath", a, b);
        // Python prints a dash where the relative path is undefined: one path absolute and the
        // other not, or a base that still has ".." once normalized. The pair "a" and "/b" gives
        // "/b|-". The method raises for such input, so it is not called here; the scripts after
        // the loop check the two errors.
        std::string rel = want[i].substr(want[i].find('|') + 1) == "-" ? "-"
                                                                       : run("Pathname(a).relative_path_from(Pathname(b))", a, b);
        EXPECT_EQ(plus + "|" + rel, want[i]) << a << " + " << b;
        // Since plus was just compared with python, comparing join with plus ties join to python
        // too.
        EXPECT_EQ(join, plus) << a << " join " << b;
    }
    // Each entry is a script and the expected inspect text of its value, or the class and message
    // of the error it raises.
    kxt::check_scripts({
        {R"(Pathname("/a").relative_path_from(Pathname("b")))", R"(ArgumentError: different prefix: "/" and "")"},
        {R"(Pathname("a").relative_path_from(Pathname("../b")))", "ArgumentError: base_directory has ..: ../b"},
        {R"(Pathname("a/b") / "c")", "#<Pathname:a/b/c>"},
        {R"([Pathname("/").root?, Pathname("//").root?, Pathname("/a").root?, Pathname("a").relative?])",
         "[true, true, false, true]"},
    });
}

// The ordering cases show that a separator sorts before other characters: "a/b" comes before "a.b"
// and "a-b", although '/' has a higher byte value than '.' and '-'. A longer path sorts after its
// own prefix. Comparing with a String gives nil and equality with one is false, yet the hash
// equals that of the path string.
TEST_F(PathnameTest, OwnLogic) {
    // The sub_ext cases replace just the last extension, so "c.tar.gz" becomes "c.tar.py". A
    // leading dot or a trailing one does not start an extension, and the new one is appended:
    // ".bashrc.py" and "x..py". Other cases check that the path is copied on the way in, that to_s
    // hands out a new unfrozen string each time, and that derived paths keep the subclass.
    kxt::check_scripts({
        {R"([Pathname("a/b") <=> Pathname("a.b"), Pathname("a/b") <=> Pathname("a-b"), Pathname("a") <=> Pathname("a/"),
             Pathname("ab") <=> Pathname("a"), Pathname("a") <=> Pathname("a"), Pathname("a") <=> "a", Pathname("b") <=> Pathname("a")])",
         "[-1, -1, -1, 1, 0, nil, 1]"},
        {R"([Pathname("a") == "a", Pathname("a") == Pathname("a"), Pathname("a").eql?(Pathname("b")),
             Pathname("a") === Pathname("a"), Pathname("a").hash == Pathname("a").hash,
             %w[a b/c long/path/of/names].map { |s| Pathname(s).hash == s.hash }.uniq])",
         "[false, true, false, true, true, [true]]"},
        {R"(%w[x.kx x x. .bashrc d.d/x /a.b/c.tar.gz].map { |p| Pathname(p).sub_ext(".py").to_s })",
         R"(["x.py", "x.py", "x..py", ".bashrc.py", "d.d/x.py", "/a.b/c.tar.py"])"},
        {R"(Pathname("a\0b"))", "ArgumentError: pathname contains null byte"},
        {R"(Pathname(3))", "TypeError: can't convert Fixnum into String"},
        {R"(o = Object.new; def o.to_path; "from/to_path"; end; Pathname.new(o).to_s)", R"("from/to_path")"},
        {R"(class MyPath < Pathname; end; [MyPath.new("x").inspect, MyPath.new("a/b").parent.class, MyPath.new("a.c").sub_ext(".d").class])",
         R"(["#<MyPath:x>", MyPath, MyPath])"},
        {R"(s = "src"; p = Pathname(s); s << "!"; [p.to_s, p.to_s.equal?(p.to_s)])", R"(["src", false])"},
        {R"(p = Pathname("q").freeze; [p.frozen?, p.instance_variable_get(:@path).frozen?, p.to_s.frozen?])",
         "[true, true, false]"},
        {R"(p = Pathname("q".taint); [p.tainted?, p.sub_ext(".x").to_s.tainted?, p.untaint.tainted?, p.to_s.tainted?])",
         "[true, true, false, false]"},
        {R"([Pathname("abc").sub(/b/) { |m| m.upcase }, Pathname("abc").sub("c", "d")])", "[#<Pathname:aBc>, #<Pathname:abd>]"},
        {R"(Pathname("a") =~ /a/)", "NoMethodError: undefined method `=~' for #<Pathname:a>"},
        {R"(p = Pathname("a"); p.instance_variable_set(:@path, 1); p.to_s)", "TypeError: unexpected @path"},
        {R"(Pathname("a").split.map(&:class))", "[Pathname, Pathname]"},
    });
}

// Every forwarder against recording stand-ins of File, FileTest, IO and
// Dir: the target method, its exact arguments, whether the block reached it
// and whether the result was wrapped.  In a child, whose classes it may
// change.
TEST_F(PathnameTest, ForwardersPassThePathInItsPlace) {
    // These are the names of the stubbed targets, which can differ from the Pathname methods:
    // make_link is expected to arrive at File.link. A target left out of its table would run the
    // real method on "P".
    const char *file_methods[] = {"realpath", "realdirpath", "atime", "ctime", "mtime", "chmod", "lchmod", "chown",
                                  "lchown", "fnmatch", "ftype", "link", "open", "readlink", "rename", "stat",
                                  "lstat", "symlink", "truncate", "utime", "basename", "dirname", "extname",
                                  "expand_path"};
    const char *io_methods[] = {"foreach", "read", "binread", "readlines", "sysopen"};
    const char *dir_methods[] = {"mkdir", "rmdir", "glob", "getwd", "entries"};
    // This table has a second use: the end of the script checks that Pathname defines a method
    // under each of these names.
    const char *test_methods[] = {"blockdev?", "chardev?", "executable?", "executable_real?", "exist?", "grpowned?",
                                  "directory?", "file?", "pipe?", "socket?", "owned?", "readable?",
                                  "world_readable?", "readable_real?", "setuid?", "setgid?", "size", "size?",
                                  "sticky?", "symlink?", "writable?", "world_writable?", "writable_real?", "zero?"};
    // The library is required before the stubs are defined, so loading it still meets the real
    // File methods. The log function records the call in $log, with " &" when a block arrived. It
    // answers "r", or ["x"] for glob and entries, whose elements are wrapped one by one.
    std::string script = "require 'pathname'\n"
                         "def log(t, m, a, b); $log = \"#{t}.#{m}(#{a.map(&:to_s).join(', ')})#{b ? ' &' : ''}\"; "
                         "%w[glob entries].include?(m) ? [\"x\"] : \"r\"; end\n";
    // Each name becomes a line such as def File.stat(*a, &b); log("File", "stat", a, b); end. The
    // length is passed separately because the array arrives as a bare pointer.
    auto stubs = [&](const char *target, const char *const *names, size_t n) {
        for (size_t i = 0; i < n; ++i)
            script += std::string("def ") + target + "." + names[i] + "(*a, &b); log(\"" + target + "\", \"" +
                      names[i] + "\", a, b); end\n";
    };
    stubs("File", file_methods, std::size(file_methods));
    stubs("IO", io_methods, std::size(io_methods));
    stubs("Dir", dir_methods, std::size(dir_methods));
    stubs("FileTest", test_methods, std::size(test_methods));
    // Each entry of calls is a method name followed by its arguments, and each is sent with an
    // empty block, so the log shows which methods let a block through. The class of the result
    // tells wrapped from raw: Pathname against String. The calls that return arrays, and the class
    // methods glob and getwd, are printed after the loop.
    script += R"(
        p_ = Pathname("P")
        calls = [[:realpath], [:realpath, "B"], [:realdirpath], [:each_line, ","], [:read, 1, 2], [:binread, 3],
          [:readlines, ","], [:sysopen, "w", 6], [:atime], [:ctime], [:mtime], [:chmod, 7], [:lchmod, 7],
          [:chown, 1, 2], [:lchown, 1, 2], [:fnmatch, "*"], [:fnmatch?, "*", 4], [:ftype], [:make_link, "OLD"],
          [:open, "r"], [:readlink], [:rename, "TO"], [:stat], [:lstat], [:make_symlink, "OLD"], [:truncate, 9],
          [:utime, 1, 2], [:basename], [:basename, ".c"], [:dirname], [:extname], [:expand_path, "D"],
          [:mkdir, 8], [:rmdir], [:size], [:zero?], [:world_writable?], [:executable_real?]]
        calls.each do |m, *args|
          r = p_.send(m, *args) { }
          puts "#{m}: #{$log} -> #{r.class}"
        end
        puts "glob: #{Pathname.glob("*", 1).inspect} #{$log}"
        puts "getwd: #{Pathname.getwd.inspect} #{$log}"
        puts "entries: #{p_.entries.inspect} #{$log}"
        puts %w[TESTS].reject { |m| Pathname.method_defined?(m) }.inspect
    )";
    std::string tests;
    for (const char *t : test_methods) tests += std::string(tests.empty() ? "" : " ") + t;
    // The list can only be put in once the raw text is appended. It fills the %w[] literal, from
    // which reject removes the defined names, so the expected last line is [].
    script.replace(script.find("TESTS"), 5, tests);
    kxt::RunResult r = kxt::run_kestrin({"-e", script});
    EXPECT_EQ(r.err, "");
    // The place of P is what matters: it comes last for chmod, chown and utime, first for truncate
    // and rename, and between the pattern and the flags for fnmatch. In the each_line and
    // readlines rows the second comma is the argument itself.
    EXPECT_EQ(r.out, R"(realpath: File.realpath(P) -> Pathname
realpath: File.realpath(P, B) -> Pathname
realdirpath: File.realdirpath(P) -> Pathname
each_line: IO.foreach(P, ,) & -> String
read: IO.read(P, 1, 2) -> String
binread: IO.binread(P, 3) -> String
readlines: IO.readlines(P, ,) -> String
sysopen: IO.sysopen(P, w, 6) -> String
atime: File.atime(P) -> String
ctime: File.ctime(P) -> String
mtime: File.mtime(P) -> String
chmod: File.chmod(7, P) -> String
lchmod: File.lchmod(7, P) -> String
chown: File.chown(1, 2, P) -> String
lchown: File.lchown(1, 2, P) -> String
fnmatch: File.fnmatch(*, P) -> String
fnmatch?: File.fnmatch(*, P, 4) -> String
ftype: File.ftype(P) -> String
make_link: File.link(OLD, P) -> String
open: File.open(P, r) & -> String
readlink: File.readlink(P) -> Pathname
rename: File.rename(P, TO) -> String
stat: File.stat(P) -> String
lstat: File.lstat(P) -> String
make_symlink: File.symlink(OLD, P) -> String
truncate: File.truncate(P, 9) -> String
utime: File.utime(1, 2, P) -> String
basename: File.basename(P) -> Pathname
basename: File.basename(P, .c) -> Pathname
dirname: File.dirname(P) -> Pathname
extname: File.extname(P) -> String
expand_path: File.expand_path(P, D) -> Pathname
mkdir: Dir.mkdir(P, 8) -> String
rmdir: Dir.rmdir(P) -> String
size: FileTest.size(P) -> String
zero?: FileTest.zero?(P) -> String
world_writable?: FileTest.world_writable?(P) -> String
executable_real?: FileTest.executable_real?(P) -> String
glob: [#<Pathname:x>] Dir.glob(*, 1)
getwd: #<Pathname:r> Dir.getwd()
entries: [#<Pathname:x>] Dir.entries(P)
[]
)");
}

// The scripts run in order on one directory and build on each other: the second writes the file
// that the third reads, and the last removes everything, the directory included.
TEST_F(PathnameTest, FileSystemMethodsInATemporaryDirectory) {
    std::string dir = kxt::temp_path("pathname_fs");
    // Leftovers of an earlier run would make the first mkdir fail, so they are removed first.
    kxt::eval("d = " + lit(dir) + "; system('rm', '-rf', d)");
    // Each script that works in the directory starts with this text, so it needs the files left by
    // the earlier ones but none of their variables.
    std::string setup = "root = Pathname(" + lit(dir) + "); f = root + 'f.txt'; ";
    // The c_str() pointers stay valid because the temporary strings live until the whole call
    // ends; a list of cases stored in a variable first would be left with dangling pointers. Mode
    // 0604 is 6 * 64 + 4 = 388, the number world_readable? answers. The 5 entries include "." and
    // "..", while the glob on '*' skips those two and yields 3.
    kxt::check_scripts({
        {(setup + "[root.mkdir(0755), root.directory?, root.ftype]").c_str(), R"([0, true, "directory"])"},
        {(setup + "f.open('w') { |io| io.write(\"one\\ntwo\\n\") }; [f.file?, f.size, f.zero?, f.exist?, f.ftype]").c_str(),
         R"([true, 8, false, true, "file"])"},
        {(setup + "[f.read, f.read(3), f.readlines, f.each_line.to_a.size, f.binread(2)]").c_str(),
         R"(["one\ntwo\n", "one", ["one\n", "two\n"], 2, "on"])"},
        {(setup + "f.chmod(0604); [f.world_readable?, f.world_writable?, f.stat.mode & 0777, f.readable_real?]").c_str(),
         "[388, nil, 388, true]"},
        {(setup + "l = root + 'link'; l.make_symlink('f.txt'); [l.symlink?, l.readlink, l.realpath == f.realpath, l.lstat.symlink?]").c_str(),
         R"([true, #<Pathname:f.txt>, true, true])"},
        {(setup + "(root + 'sub').mkdir; r = []; root.each_entry { |e| r << e }; "
                  "[root.entries.map(&:to_s).sort, root.entries.map(&:class).uniq, r.map(&:class).uniq, r.size]").c_str(),
         R"([[".", "..", "f.txt", "link", "sub"], [Pathname], [Pathname], 5])"},
        {(setup + "g = Pathname.glob((root + '*.txt').to_s); y = []; back = Pathname.glob((root + '*').to_s) { |e| y << e }; "
                  "[g == [f], y.map(&:class).uniq, y.size, back.class]").c_str(),
         "[true, [Pathname], 3, NilClass]"},
        {(setup + "f.truncate(3); g = root + 'g.txt'; f.rename(g.to_s); [f.exist?, g.read]").c_str(), R"([false, "one"])"},
        {(setup + "g = root + 'g.txt'; g.unlink; (root + 'link').delete; (root + 'sub').unlink; "
                  "[g.exist?, (root + 'sub').exist?, root.entries.size, root.rmdir, root.exist?]").c_str(),
         "[false, false, 2, 0, false]"},
        {R"(Pathname("/nonexistent/zz").unlink)", "Errno::ENOENT: No such file or directory - /nonexistent/zz"},
    });
}

}  // namespace
