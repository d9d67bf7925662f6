// PAGEDB and DBM, one binding over two engines: the hash-like methods as one
// table run against both classes, opening modes and flags, read-only
// databases, and DBM's files against Debian's python3 dbm.ndbm (Berkeley DB)
// in both directions.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace {

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, because an empty one matches at each position and
// the loop would not end. Replacing CLS by DBM turns "CLSError" into "DBMError".
std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// DBM keeps its data in .db and PAGEDB in .pag and .dir, so one call clears a path for both
// classes. A file that does not exist is no error, as the result of remove is ignored.
void remove_db(const std::string &path) {
    for (const char *suffix : {".db", ".pag", ".dir"}) std::remove((path + suffix).c_str());
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The mask drops the file type and keeps the permission, set-id and sticky bits. A file that
// cannot be examined gives 0.
mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The umask can be read this way only by setting it, so a temporary value is put in place and the
// old one restored at once.
mode_t current_umask() {
    mode_t m = umask(022);
    umask(m);
    return m;
}

class Databases : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        kx_require("pagedb");
        kx_require("dbm");
    }
};

// Both outcomes may contain CLS, which becomes the class name, and CLS_store, which becomes the
// engine's own function name. A null dbm means that both classes must give the pagedb outcome.
struct Case {
    const char *code;
    const char *pagedb;  // the outcome for PAGEDB
    const char *dbm = nullptr;  // for DBM, when it differs
};

// Each case runs on a new database holding a=>1, b=>2, c=>3, as `db`; CLS
// stands for the class.  Orders of iteration differ between the engines, so
// walks are compared sorted.
const Case hash_like_cases[] = {
    {"[db['a'], db['zz']]", "[\"1\", nil]"},
    {"db.fetch('a')", "\"1\""},
    {"db.fetch('zz')", "IndexError: key not found"},
    {"[db.fetch('zz', nil), db.fetch('zz', 'd')]", "[nil, \"d\"]"},
    {"db.fetch('zz') { |k| k + '!' }", "\"zz!\""},
    {"[db.store('d', '4'), db['d'], (db['a'] = '9'), db['a'], db.length]", "[\"4\", \"4\", \"9\", \"9\", 4]"},
    {"[db.delete('a'), db['a'], db.delete('zz'), db.delete('zz') { |k| 'no ' + k }, db.length]",
     "[\"1\", nil, nil, \"no zz\", 2]"},
    {"[db.delete_if { |k, v| v.to_i > 1 }.equal?(db), db.keys]", "[true, [\"a\"]]"},
    {"db.reject! { |k, v| k == 'b' }; db.keys.sort", "[\"a\", \"c\"]"},
    {"n = 0; begin; db.delete_if { |k, v| n += 1; raise 'third' if n == 3; true }; rescue => e; end; "
     "[e.message, db.length]",
     "[\"third\", 1]"},
    {"db.select { |k, v| v != '2' }.sort", "[[\"a\", \"1\"], [\"c\", \"3\"]]"},
    {"db.values_at('a', 'zz', 'c')", "[\"1\", nil, \"3\"]"},
    {"db.values_at('a', 'zz') { |k| k * 2 }", "[\"1\", \"zzzz\"]"},
    {"r = []; [db.each_pair { |k, v| r << k + v }.equal?(db), r.sort]", "[true, [\"a1\", \"b2\", \"c3\"]]"},
    {"r = []; db.each_key { |k| r << k }; db.each_value { |v| r << v }; r.sort",
     "[\"1\", \"2\", \"3\", \"a\", \"b\", \"c\"]"},
    {"[db.each.class, db.map { |k, v| v }.sort]", "[Enumerator, [\"1\", \"2\", \"3\"]]"},
    {"[db.keys.sort, db.values.sort]", "[[\"a\", \"b\", \"c\"], [\"1\", \"2\", \"3\"]]"},
    {"x = db.shift; [x.size, db[x[0]], db.length, db.shift.size, db.shift.size, db.shift, db.empty?]",
     "[2, nil, 2, 2, 2, nil, true]"},
    {"[db.update({'x' => '9', 'a' => '0'}).equal?(db), db['x'], db['a'], db.length]", "[true, \"9\", \"0\", 4]"},
    {"o = Object.new; def o.each_pair; yield [1]; end; db.update(o)", "ArgumentError: pair must be [key, value]"},
    {"o = Object.new; def o.each_pair; yield 5; end; db.update(o)",
     "TypeError: wrong argument type Fixnum (expected Array)"},
    {"db.replace({'q' => 'r'}); db.to_a", "[[\"q\", \"r\"]]"},
    {"db.to_a.sort", "[[\"a\", \"1\"], [\"b\", \"2\"], [\"c\", \"3\"]]"},
    {"db.to_hash == {'a' => '1', 'b' => '2', 'c' => '3'}", "true"},
    {"db['d'] = '1'; h = db.invert; [h.size, h['2'], h['3'], ['a', 'd'].include?(h['1'])]", "[3, \"b\", \"c\", true]"},
    {"[db.key('2'), db.key('9'), db.has_value?('3'), db.value?('9')]", "[\"b\", nil, true, false]"},
    {"[db.has_key?('a'), db.include?('b'), db.member?('c'), db.key?('zz')]", "[true, true, true, false]"},
    {"[db.length, db.size, db.empty?, db.clear.equal?(db), db.length, db.empty?, db.keys]",
     "[3, 3, false, true, 0, true, []]"},
    {"db.reject { |k, v| k == 'a' } == {'b' => '2', 'c' => '3'} && db.length == 3", "true"},
    {"[db.close, db.closed?]", "[nil, true]"},
    {"db.close; db.close", "CLSError: closed CLS file"},
    {"db.close; db['a']", "CLSError: closed CLS file"},
    {"db.close; db[5]", "TypeError: can't convert Fixnum into String"},
    {"db.each { |k, v| db.close }", "CLSError: closed CLS file"},
    {"db.close; CLS.open(PATH) { |d| d.close }", "CLSError: closed CLS file"},
    {"db.close; CLS.open(PATH) { |d| d.length }", "3"},
    {"db.freeze; db['a'] = 'x'", "RuntimeError: can't modify frozen CLS"},
    {"db.freeze; db.shift", "RuntimeError: can't modify frozen CLS"},
    // Berkeley DB answers an empty value as no value.
    {"[db['a'] = nil, db['a'], db.length]", "[nil, nil, 2]", "[nil, nil, 3]"},
    {"db.store('a', nil)", "nil", "\"\""},
    {"[db.store(1, 2), db['1']]", "TypeError: can't convert Fixnum into String", "[\"2\", \"2\"]"},
    {"[db['a'].tainted?, db.keys[0].tainted?, db.shift[1].tainted?]", "[false, false, false]", "[true, true, true]"},
    {"db['kkkk'] = 'v' * 1004; db['kkkk'].size", "1004"},
    // PAGEDB converts keys and values into the default external encoding,
    // UTF-16 text too, whose bytes alone would read as other text; DBM
    // stores the bytes.
    {"db['hi'.encode('UTF-16LE')] = 'x'.encode('UTF-32BE'); [db['hi'], db.key('x'), db.length]",
     "[\"x\", \"hi\", 4]", "[nil, nil, 4]"},
    {"(db['k'] = 'v' * 1008).size", "CLSError: CLS_store failed", "1008"},
};

TEST_F(Databases, HashLikeMethodsOnBothClasses) {
    std::string path = kxt::temp_path("hashlike");
    for (const char *cls : {"PAGEDB", "DBM"}) {
        bool is_dbm = std::string(cls) == "DBM";
        for (const Case &c : hash_like_cases) {
            // Cases delete, clear or close what they are given, so a new database is made before
            // each one and no case sees another's changes.
            remove_db(path);
            // The local db is for the case's code, while $db lets the later clean-up evaluation
            // reach the same object, even after the case has raised.
            std::string setup = "db = $db = CLS.open(PATH, 0644); db['a'] = '1'; db['b'] = '2'; db['c'] = '3'; ";
            // CLS is replaced before PATH is filled in, so letters in the temporary path cannot be
            // taken for the placeholder.
            std::string code = replace_all(replace_all(setup + c.code, "CLS", cls), "PATH", "'" + path + "'");
            std::string expect = is_dbm && c.dbm ? c.dbm : c.pagedb;
            // The longer placeholder has to go first. Replacing CLS beforehand would turn
            // "CLS_store failed" into "PAGEDB_store failed", where "pagedb_store failed" is
            // expected.
            expect = replace_all(expect, "CLS_store", is_dbm ? "dbm_store" : "pagedb_store");
            expect = replace_all(expect, "CLS", cls);
            EXPECT_EQ(kxt::script_outcome(code), expect) << cls << ": " << c.code;
            // Some cases close the database themselves, and closing twice raises, hence the
            // condition.
            kxt::eval("$db.close unless $db.closed?");
        }
    }
    remove_db(path);
}

TEST_F(Databases, OpeningModesAndFlags) {
    std::string path = kxt::temp_path("modes");
    // This is the mode a file gets when the call names none: with a umask of 022, 0666 becomes
    // 0644. It is computed from the running process so that the test does not depend on the
    // caller's umask.
    mode_t plain = 0666 & ~current_umask();
    // The file member is the suffix of the one file to examine. PAGEDB makes two files, and the
    // cases look at .pag in some and .dir in another.
    struct Opening {
        const char *code, *file, *outcome;
        mode_t mode;  // of the file made, 0 when none may be made
    } cases[] = {
        {"PAGEDB.open(PATH)", ".pag", "[PAGEDB, false]", plain},
        {"PAGEDB.open(PATH, 0600)", ".dir", "[PAGEDB, false]", 0600},
        {"PAGEDB.open(PATH, nil)", ".pag", "nil", 0},
        {"PAGEDB.new(PATH, nil)", ".pag", "[PAGEDB, true]", 0},
        {"DBM.open(PATH)", ".db", "[DBM, false]", plain},
        {"DBM.open(PATH, nil)", ".db", "nil", 0},
        {"DBM.open(PATH, nil, DBM::READER)", ".db", "nil", 0},
        // A nil mode with creating flags makes a plain data file.
        {"DBM.open(PATH, nil, DBM::WRCREAT)", ".db", "[DBM, false]", plain},
        {"DBM.open(PATH, 0640, DBM::NEWDB)", ".db", "[DBM, false]", 0640},
        // Flags without the constants' marker bit are not used.
        {"DBM.open(PATH, 0600, 2)", ".db", "[DBM, false]", 0600},
        {"DBM.open(PATH, 0600, DBM::WRITER)", ".db", "Errno::ENOENT: No such file or directory - PATH", 0},
    };
    for (const Opening &c : cases) {
        remove_db(path);
        // The script ends in r, taken before the clean-up close, so it records the state that
        // opening left. PAGEDB.new with a nil mode on a missing database still gives an object,
        // already closed, whereas open gives nil.
        std::string code = "o = " + replace_all(c.code, "PATH", "'" + path + "'") +
                           "; r = o.nil? ? nil : [o.class, o.closed?]; o.close if o && !o.closed?; r";
        // In the outcome PATH becomes the bare path, without the quotes used in the code, because
        // the exception message shows it unquoted.
        EXPECT_EQ(kxt::script_outcome(code), replace_all(c.outcome, "PATH", path)) << c.code;
        // A mode of 0 demands that the attempt left no file behind, which matters for the nil
        // modes and for WRITER on a missing database.
        if (c.mode == 0) {
            EXPECT_FALSE(exists(path + c.file)) << c.code;
        } else {
            EXPECT_EQ(mode_of(path + c.file), c.mode) << c.code;
        }
    }
    // Each constant is the marker bit, 536870912 or 1 << 29, plus low bits: 0, 2, 66 and 578. The
    // bare 2 passed in a case above has the low bits of WRITER but lacks the marker.
    EXPECT_EQ(kxt::inspect(kxt::eval("[DBM::READER, DBM::WRITER, DBM::WRCREAT, DBM::NEWDB]")),
              "[536870912, 536870914, 536870978, 536871490]");
    remove_db(path);
}

TEST_F(Databases, NewdbTruncatesAndVersionIsTheLibrarys) {
    std::string path = kxt::temp_path("newdb");
    remove_db(path);
    std::string p = "'" + path + "'";
    // The first open stores a pair and closes, so the length of 0 after the second open can only
    // come from the truncation that NEWDB asks for.
    EXPECT_EQ(kxt::script_outcome("d = DBM.open(" + p + "); d['k'] = 'v'; d.close; d = DBM.open(" + p +
                                  ", 0644, DBM::NEWDB); r = [d.length, d['k']]; d.close; r"),
              "[0, nil]");
    // The library is asked directly through ctypes, so the expected version need not be written
    // here. The result type must be declared because ctypes otherwise takes a return value for an
    // int.
    std::vector<std::string> version = oracle::run_script(
        oracle::kPython3, "import ctypes\nlib = ctypes.CDLL('libdb-5.3.so')\nlib.db_version.restype = ctypes.c_char_p\n"
                       "print(lib.db_version(None, None, None).decode())\n",
        {});
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(kxt::text(kxt::eval("DBM::VERSION")), version[0]);
    remove_db(path);
}

// Keys and values of every byte, written by one side and read by the other.
TEST_F(Databases, DbmFilesAgainstPythonNdbm) {
    // Python's ndbm module can be built on other libraries, whose files DBM could not share. The
    // test stops here unless it is Berkeley DB.
    std::vector<std::string> library = oracle::run_script(oracle::kPython3, "import dbm.ndbm\nprint(dbm.ndbm.library)\n", {});
    ASSERT_EQ(library, std::vector<std::string>{"Berkeley DB"});
    std::string ours = kxt::temp_path("ours"), theirs = kxt::temp_path("theirs");
    remove_db(ours);
    remove_db(theirs);
    // The 300 keys are distinct, since two of them would need the same i modulo 256 and modulo 9,
    // which first happens 2304 apart. With the empty key and 'nul' that makes 302. Where i is a
    // multiple of 40 the value is empty.
    kxt::eval("d = DBM.open('" + ours + "'); 300.times { |i| d[(i * 7919 % 256).chr * (i % 9 + 1)] = i.to_s * (i % 40) }; "
              "d[''] = 'empty'; d['nul'] = \"a\\0b\"; d.close");
    // python3 lists our file and writes its own.
    std::string script = kxt::temp_path("ndbm.py");
    {
        FILE *f = std::fopen(script.c_str(), "w");
        // Hex keeps zero bytes and newlines from breaking the line-based output. Of the 500 stores
        // for the other direction, the 100 with i % 5 == 0 share the empty key and the other 400
        // keys are distinct, giving 401 pairs. The last store wins, so the empty key ends up
        // holding 495 written three times.
        std::fputs("import dbm.ndbm, sys\nd = dbm.ndbm.open(sys.argv[1])\n"
                   "print(len(d.keys()))\nfor k in sorted(d.keys()): print(k.hex() + '=' + d[k].hex())\n"
                   "e = dbm.ndbm.open(sys.argv[2], 'n')\n"
                   "for i in range(500): e[bytes([i % 256, 0, 255]) * (i % 5)] = str(i).encode() * 3\n"
                   "e.close()\n",
                   f);
        std::fclose(f);
    }
    std::vector<std::string> out;
    if (FILE *p = popen((std::string(oracle::kPython3) + " " + script + " " + ours + " " + theirs).c_str(), "r")) {
        // The longest possible line fits easily: nine key bytes and 117 value bytes make 252 hex
        // digits, plus the equals sign and the newline.
        char line[4096];
        while (std::fgets(line, sizeof line, p)) out.push_back(std::string(line, std::strcspn(line, "\n")));
        pclose(p);
    }
    std::remove(script.c_str());
    // A Python run that failed to start or printed nothing stops the test here, before out[0] is
    // read.
    ASSERT_FALSE(out.empty());
    // The expected text is built by DBM from the same file in the script's format: the count, then
    // the sorted pairs in hex. Both languages sort these keys by byte value, so the lists can be
    // compared whole.
    std::string expect = kxt::text(kxt::eval(
        "d = DBM.open('" + ours + "', nil); l = d.to_a.sort.map { |k, v| k.unpack('H*')[0] + '=' + v.unpack('H*')[0] }; "
        "d.close; ([l.size.to_s] + l).join(\"\\n\")"));
    std::string got;
    for (size_t i = 0; i < out.size(); i++) got += (i ? "\n" : "") + out[i];
    EXPECT_EQ(got, expect);
    EXPECT_EQ(out[0], "302");
    // Python's database, read by DBM: the same pairs python3 computes.
    EXPECT_EQ(kxt::script_outcome("d = DBM.open('" + theirs + "', nil, DBM::READER); "
                                  "ok = (0...500).all? { |i| d[[i % 256, 0, 255].pack('C*') * (i % 5)] == "
                                  "(((0...500).select { |j| j % 5 == i % 5 && (j % 5 == 0 || j % 256 == i % 256) }.last).to_s * 3) }; "
                                  "r = [d.length, ok]; d.close; r"),
              "[401, true]");
    remove_db(ours);
    remove_db(theirs);
}

// Databases that may only be read (opened by a user without write access):
// a store raises the errno exception, and a shift loop ends with the delete
// failure instead of returning the first pair forever.
TEST_F(Databases, ReadOnlyDatabasesRefuseChanges) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the child as another user";
    std::string path = kxt::temp_path("readonly");
    remove_db(path);
    std::string p = "'" + path + "'";
    // The files are made by the current user, root, with mode 0644, so the child's user can read
    // them but not write.
    kxt::eval("d = PAGEDB.open(" + p + ", 0644); d['k'] = 'v'; d.close; d = DBM.open(" + p + ", 0644); d['k'] = 'v'; d.close");
    struct Child {
        const char *code, *out;
    } cases[] = {
        {"d = PAGEDB.open(PATH); begin; d['x'] = 'y'; rescue SystemCallError => e; p e.class; end",
         "Errno::EPERM"},
        {"d = PAGEDB.open(PATH); begin; n = 0; n += 1 while d.shift && n < 5; rescue => e; p [e.class, e.message, n]; end",
         "[PAGEDBError, \"dbm_delete failed\", 0]"},
        {"d = DBM.open(PATH); begin; d['x'] = 'y'; rescue SystemCallError => e; p e.class; end", "Errno::EACCES"},
        {"d = DBM.open(PATH); begin; n = 0; n += 1 while d.shift && n < 5; rescue => e; p [e.class, e.message, n]; end",
         "[DBMError, \"dbm_delete failed\", 0]"},
    };
    // In the shift cases n counts the pairs handed out. The bound of 5 ends the loop if shift
    // keeps returning the same pair, and the expected 0 means that the very first shift raised.
    for (const Child &c : cases) {
        std::string code = replace_all(c.code, "PATH", p);
        // The code is placed between double quotes for the shell, so a case must not contain
        // double quotes, dollar signs or backquotes. Supplementary groups are cleared so that they
        // cannot grant write access, and the timeout ends a child that hangs.
        std::string cmd = "timeout 20 setpriv --reuid=65534 --regid=65534 --clear-groups " KESTRIN_LAUNCHER
                          " -r pagedb -r dbm -e \"" + code + "\" 2>&1";
        std::string out;
        if (FILE *f = popen(cmd.c_str(), "r")) {
            // The character is kept in an int so that EOF stays distinct from the byte 0xFF.
            for (int ch; (ch = std::fgetc(f)) != EOF;) out.push_back((char)ch);
            pclose(f);
        }
        EXPECT_EQ(out, std::string(c.out) + "\n") << c.code;
    }
    remove_db(path);
}

// The descriptors of this process open on a file, each with whether it is
// close-on-exec.
std::vector<bool> cloexec_of_descriptors_on(const std::string &file) {
    std::vector<bool> found;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *e = readdir(dir)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // The entries "." and ".." are not links, so readlink fails on them and they are skipped.
        // readlink adds no terminating zero, which is why the target is built from its length.
        if (n <= 0 || std::string(target, (size_t)n) != file) continue;
        found.push_back((fcntl(atoi(e->d_name), F_GETFD) & FD_CLOEXEC) != 0);
    }
    closedir(dir);
    return found;
}

TEST_F(Databases, DescriptorsAreCloseOnExec) {
    std::string path = kxt::temp_path("cloexec");
    struct Case {
        const char *cls, *file;
    } cases[] = {{"PAGEDB", ".pag"}, {"PAGEDB", ".dir"}, {"DBM", ".db"}};
    for (const Case &c : cases) {
        remove_db(path);
        kxt::eval(std::string("$cloexec_db = ") + c.cls + ".open('" + path + "')");
        // The comparison with a vector of one true value checks two things: exactly one descriptor
        // is open on the file, and it has the flag. An empty list, as from a database that failed
        // to open, fails too.
        EXPECT_EQ(cloexec_of_descriptors_on(path + c.file), std::vector<bool>{true}) << c.cls << c.file;
        kxt::eval("$cloexec_db.close");
    }
    remove_db(path);
}

// A second writer, in this process or another, hears of the first one's
// lock instead of losing stores to it; once the first closes, it opens.
TEST_F(Databases, PagedbWritersExcludeEachOther) {
    std::string path = kxt::temp_path("two_writers");
    remove_db(path);
    std::string p = "'" + path + "'";
    std::string locked = "PAGEDBError: database locked by another handle (one writer or any number of readers): " + path;
    // The global keeps the first handle open across the following evaluations, and its store is
    // made before the others try to open.
    kxt::eval("$first = PAGEDB.open(" + p + "); $first['mine'] = '1'");
    // The child prints the error in the same "class: message" form that script_outcome gives, so
    // one expected string serves both the attempts in this process and those in another.
    std::string child = "begin; d = PAGEDB.open(" + p + "); d['theirs'] = '2'; d.close; puts 'opened'; "
                        "rescue PAGEDBError => e; puts e.class.name + ': ' + e.message; end";
    for (const char *code : {"PAGEDB.open(PATH)", "PAGEDB.new(PATH, nil)", "PAGEDB.open(PATH, 0600) { |d| d }"})
        EXPECT_EQ(kxt::script_outcome(replace_all(code, "PATH", p)), locked) << code;
    kxt::RunResult r = kxt::run_kestrin({"-r", "pagedb", "-e", child});
    EXPECT_EQ(r.out, locked + "\n") << r.err;
    kxt::eval("$first.close");
    r = kxt::run_kestrin({"-r", "pagedb", "-e", child});
    EXPECT_EQ(r.out, "opened\n") << r.err;
    // Finding both pairs shows that the refused attempts did no harm to the first writer's store
    // and that the child's later store was kept.
    EXPECT_EQ(kxt::script_outcome("PAGEDB.open(" + p + ") { |d| d.to_hash.sort }"),
              "[[\"mine\", \"1\"], [\"theirs\", \"2\"]]");
    remove_db(path);
}

// What Berkeley DB made for an open that fails is released (the sanitizer's
// leak check in the child, no suppression), and the error is the errno the
// library met: descriptors used up give EMFILE, not a missing file.
TEST_F(Databases, FailedDbmOpensReleaseWhatTheyMadeAndKeepTheirErrno) {
    // The directory itself does not exist, so neither form can create or find a file. With a nil
    // mode the failure gives nil, with WRITER it raises ENOENT; 300 of each add up to the 600
    // expected below.
    std::string missing = kxt::temp_path("no_such_dir") + "/db";
    kxt::RunResult r = kxt::run_kestrin(
        {"-r", "dbm", "-e",
         "n = 0; 300.times { n += 1 if DBM.open(ARGV[0], nil).nil? }; "
         "300.times { begin; DBM.open(ARGV[0], 0600, DBM::WRITER); rescue Errno::ENOENT; n += 1; end }; p n",
         missing});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "600\n");
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;

    // The second half takes away this process's descriptors and lets both classes try to open a
    // database. The outcomes are stored first and compared after the limit is restored, so that
    // reporting a mismatch does not itself run short of descriptors.
    std::string path = kxt::temp_path("no_descriptors");
    remove_db(path);
    std::string outcomes[2];
    const char *classes[] = {"DBM", "PAGEDB"};
    // Whatever the interpreter loads on first use is loaded while descriptors
    // remain: only the databases' own opens are to meet the shortage.
    for (const char *cls : classes)
        kxt::script_outcome(std::string("Errno::EMFILE; ") + cls + ".open('" + missing + "', 0644)");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // Lowering just the soft limit lets the process raise it again without privileges. A low
    // number also keeps the loop that uses up the descriptors short.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    // Descriptor 0 is duplicated until dup fails, which leaves no number free below the limit. The
    // copies are kept so that they can be closed again.
    for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
    for (int i = 0; i < 2; i++) outcomes[i] = kxt::script_outcome(std::string(classes[i]) + ".open('" + path + "', 0644)");
    // The copies are closed and the old limit put back before anything is checked, since the
    // following tests run in this same process.
    for (int fd : held) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(outcomes[i], "Errno::EMFILE: Too many open files - " + path) << classes[i];
    remove_db(path);
}

// A database left open is closed at exit: Berkeley DB holds changes in its
// cache until then.
TEST_F(Databases, ExitClosesOpenDatabases) {
    std::string path = kxt::temp_path("atexit");
    remove_db(path);
    // The script ends without calling close, so the 1000 pairs reach the file only if the exit
    // itself closes the database.
    kxt::RunResult r = kxt::run_kestrin(
        {"-r", "dbm", "-e", "d = DBM.open('" + path + "'); 1000.times { |i| d['k' + i.to_s] = 'v' }"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string script = kxt::temp_path("count.py");
    {
        FILE *f = std::fopen(script.c_str(), "w");
        // Python counts the keys from the file after the child has ended, so pairs that stayed in
        // the child's cache would be missing. The keys k0 to k999 are distinct, hence 1000.
        std::fputs("import dbm.ndbm, sys\nprint(len(dbm.ndbm.open(sys.argv[1]).keys()))\n", f);
        std::fclose(f);
    }
    std::string out;
    if (FILE *p = popen((std::string(oracle::kPython3) + " " + script + " " + path).c_str(), "r")) {
        for (int ch; (ch = std::fgetc(p)) != EOF;) out.push_back((char)ch);
        pclose(p);
    }
    std::remove(script.c_str());
    EXPECT_EQ(out, "1000\n");
    remove_db(path);
}

TEST_F(Databases, IndexWarnsAtEveryCall) {
    std::string path = kxt::temp_path("index");
    for (const char *cls : {"PAGEDB", "DBM"}) {
        remove_db(path);
        // The first call finds the value and answers its key, the second finds nothing and answers
        // nil. Both have to warn, whatever they return.
        kxt::RunResult r = kxt::run_kestrin(
            {"-r", "pagedb", "-r", "dbm", "-e",
             replace_all("d = CLS.open('" + path + "'); d['k'] = 'v'; p d.index('v'); p d.index('w')", "CLS", cls)});
        std::string warning = std::string("warning: ") + cls + "#index is deprecated; use " + cls + "#key";
        EXPECT_EQ(r.out, "\"k\"\nnil\n");
        size_t first = r.err.find(warning);
        ASSERT_NE(first, std::string::npos) << r.err;
        // Searching again from one position past the first match finds a second, separate warning.
        // A warning given once per process would fail here.
        EXPECT_NE(r.err.find(warning, first + 1), std::string::npos) << r.err;
    }
    remove_db(path);
}

}  // namespace
