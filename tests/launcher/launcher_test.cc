// The launcher: the order of its interpreter calls, the command line
// passed through, and the exit status.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "kx_test.h"

namespace {

// Runs the launcher as a child process and checks what it leaves behind: its output, its exit
// status and the trace file named by KESTRIN_HOST_TRACE. Tests that use a trace delete the file
// first, let the child run to its end, then read the file back whole, so the text compared comes
// from that run alone. A trace that was never written reads as an empty string and fails the
// comparison.
std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Launcher, CallsTheInterpreterInOrder) {
    std::string trace = kxt::temp_path("launcher_trace.txt");
    std::remove(trace.c_str());
    auto r = kxt::run_kestrin({"-e", "p 1"}, "", {"KESTRIN_HOST_TRACE=" + trace});
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(read_file(trace), "sysinit\ninit_stack\ninit\noptions -e p 1\nrun_node\n");
}

// The command line reaches the options as the process got it, word for
// word: no variable of the environment replaces it.
TEST(Launcher, OptionsSeeTheProcessArguments) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-e", "p 1", "-e", "p 2"}, "1\n2\n"},
        {{"-e", "p \"a  b\\tc\"", "--"}, "\"a  b\\tc\"\n"},
        {{"-e", "p ARGV", "x y", "", "-e"}, "[\"x y\", \"\", \"-e\"]\n"},
    };
    std::string trace = kxt::temp_path("launcher_args_trace.txt");
    for (const auto &c : cases) {
        std::string options = "options";
        // Joining with spaces loses the word boundaries: the third case ends in "x y", two spaces
        // and "-e", the empty word showing only as the doubled space. The printed ARGV is what
        // proves where each word ends.
        for (const auto &a : c.args) options += " " + a;
        std::remove(trace.c_str());
        auto r = kxt::run_kestrin(c.args, "", {"KESTRIN_HOST_TRACE=" + trace, "KESTRIN_TEST_ARGV=-e\x1fp 42"});
        EXPECT_EQ(r.out, c.out) << options;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(trace), "sysinit\ninit_stack\ninit\n" + options + "\nrun_node\n");
    }
}

TEST(Launcher, ExitStatusIsTheInterpreters) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-e", "exit(3)"}, 3, ""},
        {{"-e", "exit"}, 0, ""},
        {{"-e", "exit(255)"}, 255, ""},
        {{"-e", "raise \"boom\""}, 1, "-e:1:in `<main>': boom (RuntimeError)\n"},
        {{"-r", "no/such/thing", "-e", "p 1"}, 1, "cannot load such file -- no/such/thing (LoadError)"},
    };
    for (auto &c : cases) {
        auto r = kxt::run_kestrin(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        // An empty err is found at position 0, so the rows that exit quietly check the status
        // alone; the others need only a fragment of the error output.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST(Launcher, FeatureSwitchModulesLoad) {
    for (const char *feature : {"fiber", "continuation", "quotix/rational"}) {
        std::string trace = kxt::temp_path("switch_trace.txt");
        std::remove(trace.c_str());
        auto r = kxt::run_kestrin({"-r", feature, "-e", "p 1"}, "", {"KESTRIN_HOST_TRACE=" + trace});
        EXPECT_EQ(r.out, "1\n") << feature;
        EXPECT_EQ(r.status, 0) << r.err;
        std::string t = read_file(trace);
        // Wrapping feature in std::string makes == compare the text; two const char pointers would
        // compare addresses.
        const char *expected = std::string(feature) == "fiber"          ? "Init_Fiber_as_Coroutine"
                               : std::string(feature) == "continuation" ? "Init_Continuation_body"
                                                                        : "nurat_canonicalization 1";
        EXPECT_NE(t.find(expected), std::string::npos) << t;
    }
}

TEST(Launcher, BigIntegersPrint) {
    auto r = kxt::run_kestrin({"-e", "p 2 ** 100"});
    // 2 ** 100 needs 101 bits, more than a 64-bit integer holds.
    EXPECT_EQ(r.out, "1267650600228229401496703205376\n");
}

}  // namespace
