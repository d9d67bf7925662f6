// Etc against python3's pwd and grp: every entry through each way of
// reaching it, the walk guards, and the lookup errors.
#include <unistd.h>

#include "concat.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace {

// Expected entries come from a python3 run on the same host, so nothing depends on which accounts
// exist beyond a few assumptions such as root being first. Both sides reduce an entry to one line
// of text, and whole lists are compared, order included. The databases have one enumeration
// position per process, which is why the tests also check nested walks and where the next read
// starts. The login test runs a child interpreter so that it can control USER.
class EtcTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { kx_require("etc"); }
};

// One line per entry, fields joined by ':' (group members by ',').
constexpr const char *kPasswdLine =
    "|e| [e.name, e.passwd, e.uid, e.gid, e.gecos, e.dir, e.shell, e.age, e.comment].join(':')";
// The text begins with the block parameter, so it can be placed directly between the braces of a
// map call. The field order has to match what python_group prints.
constexpr const char *kGroupLine = "|g| [g.name, g.passwd, g.gid, g.mem.join(',')].join(':')";

// The script must evaluate to an array of strings; each element becomes one line, in order.
std::vector<std::string> lines_of(const std::string &code) {
    std::vector<std::string> out;
    VALUE ary = kxt::eval(code);
    for (long i = 0; i < KARRAY_LEN(ary); i++) out.push_back(kxt::text(KARRAY_PTR(ary)[i]));
    return out;
}

std::vector<std::string> python_passwd() {
    // Python's entries have no age or comment, so two empty strings fill those places. On the
    // script side nil joins as an empty string, and both lines end in "::".
    return oracle::python(R"(
import pwd
for p in pwd.getpwall():
    print(':'.join(map(str, [p.pw_name, p.pw_passwd, p.pw_uid, p.pw_gid, p.pw_gecos, p.pw_dir, p.pw_shell, '', ''])))
)", {});
}

std::vector<std::string> python_group() {
    return oracle::python(R"(
import grp
for g in grp.getgrall():
    print(':'.join(map(str, [g.gr_name, g.gr_passwd, g.gr_gid, ','.join(g.gr_mem)])))
)", {});
}

TEST_F(EtcTest, EveryWayOfWalkingThePasswordDatabaseGivesPythonsEntries) {
    auto expect = python_passwd();
    // With an empty list, a walk that found nothing would pass.
    ASSERT_FALSE(expect.empty());
    std::string line = kPasswdLine;
    // Each script returns the complete list of lines. The last one looks every entry up again by
    // name, so it matches only while no two entries share a name.
    for (std::string walk : {
             "a = []; Etc.passwd { |e| a << e }; a.map { " + line + " }",
             "Etc::Passwd.map { " + line + " }",
             "Etc::Passwd.each.to_a.map { " + line + " }",
             "a = []; Etc.setpwent; while (e = Etc.getpwent); a << e; end; Etc.endpwent; a.map { " + line + " }",
             "Etc.setpwent; a = []; while (e = Etc.passwd); a << e; end; Etc.endpwent; a.map { " + line + " }",
             "Etc::Passwd.map { |e| Etc.getpwnam(e.name) }.map { " + line + " }",
         })
        EXPECT_EQ(lines_of(walk), expect) << walk;
    // By uid the first entry of that uid answers, as in python.
    auto by_uid = oracle::python(R"(
import pwd
for p in pwd.getpwall():
    q = pwd.getpwuid(p.pw_uid)
    print(':'.join(map(str, [q.pw_name, q.pw_uid, q.pw_dir])))
)", {});
    // Two accounts may share a uid, and then a lookup gives the first for both. For this reason
    // the result is compared with python's own lookups and not with the plain list.
    EXPECT_EQ(lines_of("Etc::Passwd.map { |e| q = Etc.getpwuid(e.uid); [q.name, q.uid, q.dir].join(':') }"), by_uid);
    // Without an argument the lookup uses the real uid of the process, as getuid returns it.
    EXPECT_EQ(kxt::inspect(kxt::eval("Etc.getpwuid.uid")), std::to_string(getuid()));
}

TEST_F(EtcTest, EveryWayOfWalkingTheGroupDatabaseGivesPythonsEntries) {
    auto expect = python_group();
    ASSERT_FALSE(expect.empty());
    std::string line = kGroupLine;
    // The loop over Etc.group has no endgrent after it, so the walk that follows also shows that a
    // new walk starts from the first entry.
    for (std::string walk : {
             "a = []; Etc.group { |g| a << g }; a.map { " + line + " }",
             "Etc::Group.map { " + line + " }",
             "Etc::Group.each.to_a.map { " + line + " }",
             "a = []; Etc.setgrent; while (g = Etc.getgrent); a << g; end; Etc.endgrent; a.map { " + line + " }",
             "Etc.setgrent; a = []; while (g = Etc.group); a << g; end; a.map { " + line + " }",
             "Etc::Group.map { |g| Etc.getgrnam(g.name) }.map { " + line + " }",
         })
        EXPECT_EQ(lines_of(walk), expect) << walk;
    auto by_gid = oracle::python(R"(
import grp
for g in grp.getgrall():
    print(grp.getgrgid(g.gr_gid).gr_name)
)", {});
    // Names are enough here, because the full fields were compared in the walks above.
    EXPECT_EQ(lines_of("Etc::Group.map { |g| Etc.getgrgid(g.gid).name }"), by_gid);
    EXPECT_EQ(kxt::inspect(kxt::eval("Etc.getgrgid.gid")), std::to_string(getgid()));
}

TEST_F(EtcTest, WalksAreGuardedAgainstNestingAndRewindTheEnumeration) {
    // Each pair holds a script and its expected outcome, either the printed value or "Class:
    // message". There is one guard per database, so a group walk may run inside a passwd walk, but
    // a second passwd walk may not. The guard must also come down after a raise or a break, or
    // later walks would fail. In the last two scripts, a position left open would make the next
    // read return a later entry and not root.
    kxt::check_scripts({
        {"Etc.passwd { Etc.passwd { } }", "RuntimeError: parallel passwd iteration"},
        {"Etc::Passwd.each { Etc::Passwd.first }", "RuntimeError: parallel passwd iteration"},
        {"Etc.group { Etc.group { } }", "RuntimeError: parallel group iteration"},
        {"Etc::Group.each { Etc::Group.to_a }", "RuntimeError: parallel group iteration"},
        // The other kind may run inside, and the guard is down once a walk
        // has ended, however it ended.
        {"n = 0; Etc.passwd { Etc.group { n += 1 } if n == 0 }; n > 0", "true"},
        {"begin; Etc.passwd { raise 'x' }; rescue; end; Etc::Passwd.first.name", "\"root\""},
        {"Etc.group { break }; Etc::Group.first.name", "\"root\""},
        {"Etc.passwd { }", "nil"},
        {"Etc::Passwd.each { }.equal?(Etc::Passwd)", "true"},
        {"Etc::Group.each { }.equal?(Etc::Group)", "true"},
        // A walk starts from the first entry and leaves the enumeration closed.
        {"Etc.setpwent; Etc.getpwent; Etc.getpwent; Etc.passwd { break }; Etc.getpwent.name", "\"root\""},
        {"Etc.setgrent; Etc.getgrent; Etc::Group.first; Etc.getgrent.name", "\"root\""},
    });
}

TEST_F(EtcTest, LookupErrorsTaintAndFixedDirectories) {
    // The id 4012345 is assumed to be unused on the host. The group taint check looks for a group
    // that has members, so that their names are tested too; if there is none, it falls back to gid
    // 0 and checks just the name and password.
    kxt::check_scripts({
        {"Etc.getpwnam('no such user here')", "ArgumentError: can't find user for no such user here"},
        {"Etc.getgrnam('no such group here')", "ArgumentError: can't find group for no such group here"},
        {"Etc.getpwuid(4012345)", "ArgumentError: can't find user for 4012345"},
        {"Etc.getgrgid(4012345)", "ArgumentError: can't find group for 4012345"},
        {"Etc.getpwnam(nil)", "TypeError: can't convert nil into String"},
        {"Etc.getpwuid('0')", "TypeError: can't convert String into Integer"},
        {"Etc.getpwuid(0, 1)", "ArgumentError: wrong number of arguments (2 for 0..1)"},
        {"e = Etc.getpwnam('root'); [e.name, e.passwd, e.gecos, e.dir, e.shell, e.age, e.comment].all? { |s| "
         "s.tainted? }",
         "true"},
        {"g = Etc::Group.find { |g| !g.mem.empty? } || Etc.getgrgid(0); ([g.name, g.passwd] + g.mem).all? { |s| "
         "s.tainted? }",
         "true"},
        {"Etc::Passwd.members", "[:name, :passwd, :uid, :gid, :gecos, :dir, :shell, :age, :comment]"},
        {"Etc::Group.members", "[:name, :passwd, :gid, :mem]"},
        {"[Etc.systmpdir, Etc.systmpdir.tainted?]", "[\"/tmp\", false]"},
        {"Etc.sysconfdir", "\"/usr/local/etc\""},
    });
}

TEST_F(EtcTest, LoginNameFallsBackToUserThenNil) {
    // Without a login record (no controlling terminal, as under setsid) the
    // name comes from USER.
    auto r = kxt::run_kestrin_timed(20, {"-r", "etc", "-e", "p Etc.getlogin; ENV.delete('USER'); p Etc.getlogin"},
                                    {"USER=someone"});
    // The test process and the child should see the same login record, so getlogin here decides
    // which output to expect. With a record, deleting USER changes nothing and the name is printed
    // twice. Without one, the first line comes from USER and the second is nil.
    if (getlogin() == nullptr) EXPECT_EQ(r.out, "\"someone\"\nnil\n") << r.err;
    else EXPECT_EQ(r.out, kxt::concat({"\"", getlogin(), "\"\n\"", getlogin(), "\"\n"})) << r.err;
}

}  // namespace
