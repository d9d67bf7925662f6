// The LALR core loop: generated grammars accept and reject what python3-ply's
// own parser does, through both entry points; error recovery and its
// three-shift suppression; the jump tag; the debug hooks; the errors for
// tables, token pairs and iterators that do not fit.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "script_cases.h"

namespace {

const std::string kGrammars = std::string(KESTRIN_SOURCE_DIR) + "/tests/ext/lalrix/grammars/";

// The generator's output lines for its arguments (Debian's python3, where
// python3-ply is installed).
std::vector<std::string> run_generator(const std::string &args) {
    std::vector<std::string> out;
    std::string cmd = "/usr/bin/python3 " + std::string(KESTRIN_SOURCE_DIR) + "/tools/lalr_tables.py " + args;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        std::string line;
        for (int c; (c = std::fgetc(p)) != EOF;) {
            if (c == '\n') out.push_back(line), line.clear();
            else line.push_back((char)c);
        }
        if (pclose(p) != 0) out.clear();
    }
    return out;
}

// The parser class of the tests: tokens from an Array, each reduction's
// value the tree [method, values...], syntax errors recorded.
constexpr const char *kParser = R"(
class TreeParser < Lalrix::Parser
  def initialize(tables, words)
    @tables = tables
    @toks = words.split.map { |w| n, v = w.split(":"); [n.to_sym, v ? v.to_i : n] } + [nil]
    @errors = []
    @trace = []
  end
  attr_reader :errors, :trace
  def next_token; @toks.shift; end
  def on_error(t, v, vs); @errors << [t, v]; end
  def method_missing(m, v, vs, r = nil); [m.to_s, *v]; end
  def parse; _lalrix_do_parse_c(@tables, false); end
  def each_token; @toks.each { |t| yield t }; end
  def parse_yielded; _lalrix_yyparse_c(self, :each_token, @tables, false); end
  def outcome(r); @errors.empty? ? r.inspect : "reject"; end
end
)";

class LrcoreTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        kx_require("lalrix/lrcore");
        kxt::eval(kParser);
        for (const char *g : {"expr", "recover", "empty"}) {
            std::vector<std::string> t = run_generator(kGrammars + g + ".y");
            ASSERT_EQ(t.size(), 1u) << g;
            kxt::eval(std::string("$") + g + " = " + t[0]);
        }
    }
    // code run with p = TreeParser.new($grammar, words).
    static std::string outcome(const char *grammar, const std::string &words, const std::string &code) {
        return kxt::script_outcome(std::string("p = TreeParser.new($") + grammar + ", " +
                                   kxt::inspect(kxt::str(words)) + "); " + code);
    }
};

TEST_F(LrcoreTest, GrammarsParseAndRejectAsPlyDoes) {
    const std::map<std::string, std::vector<std::string>> inputs = {
        {"expr",
         {"NUM:1 + NUM:2 * NUM:3", "NUM:1 * NUM:2 + NUM:3", "( NUM:1 + NUM:2 ) * NUM:3", "NUM:1 - NUM:2 - NUM:3",
          "NUM:8 / NUM:4 / NUM:2", "NUM:5", "( ( NUM:7 ) )", "NUM:1 +", "+ NUM:1", "( NUM:1", "NUM:1 NUM:2", "",
          ") (", "NUM:1 + * NUM:2"}},
        {"recover", {"NUM:1 ;", "NUM:1 ; NUM:2 = NUM:3 ; NUM:4 ;", "NUM:1 = NUM:2", "; NUM:1", "", "NUM:1 = = ;"}},
        {"empty", {"ID", "MOD ID", "MOD MOD ID = NUM:3", "ID = NUM:1", "= NUM:1", "ID ID", "MOD", "", "ID ="}},
    };
    for (const auto &[grammar, lines] : inputs) {
        std::string path = kxt::temp_path("lalr_inputs");
        std::ofstream(path) << [&] {
            std::string all;
            for (const std::string &l : lines) all += l + "\n";
            return all;
        }();
        std::vector<std::string> want = run_generator(kGrammars + grammar + ".y " + path);
        std::remove(path.c_str());
        ASSERT_EQ(want.size(), lines.size()) << grammar;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string expect(1, '"');
            for (char c : want[i]) {
                if (c == '"') expect += '\\';
                expect += c;
            }
            expect += '"';
            EXPECT_EQ(outcome(grammar.c_str(), lines[i], "p.outcome(p.parse)"), expect) << grammar << ": " << lines[i];
            EXPECT_EQ(outcome(grammar.c_str(), lines[i], "p.outcome(p.parse_yielded)"), expect)
                << grammar << " yielded: " << lines[i];
        }
    }
}

TEST_F(LrcoreTest, ErrorRecovery) {
    const char *recover = "recover";
    // One report, then silence until three tokens are shifted: the second
    // error comes one shift after the first.  The error terminal's value is
    // the lookahead's.
    EXPECT_EQ(outcome(recover, "NUM:1 = ; = ; NUM:2 ;", "[p.parse, p.errors]"),
              R"([["more", ["more", ["first", ["bad", ";", ";"]], ["bad", "=", ";"]], ["num", 2, ";"]], [[3, ";"]]])");
    EXPECT_EQ(outcome(recover, "NUM:1 = ; NUM:2 ; NUM:3 ; = ;", "[p.parse.size, p.errors]"), R"([3, [[3, ";"], [4, "="]]])");
    // A reduce method that clears the counter re-enables the reports at once.
    EXPECT_EQ(outcome(recover, "NUM:1 = ; = ;",
                      "def p.bad(v, vs, r); @lalrix_error_status = 0; ['bad']; end; p.parse; p.errors"),
              R"([[3, ";"], [4, "="]])");
    // Tokens end during recovery: false; no state shifts the error terminal: nil.
    EXPECT_EQ(outcome(recover, "NUM:1", "[p.parse, p.errors]"), R"([false, [[0, "$"]]])");
    EXPECT_EQ(outcome("expr", "NUM:1 +", "[p.parse, p.errors]"), R"([nil, [[0, "$"]]])");
    // A token the table does not know is the error terminal.
    EXPECT_EQ(outcome("expr", "NUM:1 BOGUS:2", "[p.parse, p.errors]"), "[nil, [[1, 2]]]");
}

TEST_F(LrcoreTest, ReduceMethodsAndTheJumpTag) {
    kxt::check_scripts({
        // 2 accepts at once with the bottom value; 1 starts recovery without a report.
        {R"(p = TreeParser.new($expr, "( NUM:1 + NUM:2 ) * NUM:3"); def p.add(v, vs, r); throw :lalrix_jump, 2; end; p.parse)",
         R"("(")"},
        {R"(p = TreeParser.new($expr, "NUM:1 + NUM:2"); def p.add(v, vs, r); throw :lalrix_jump, 1; end;
            [p.parse, p.errors, p.instance_variable_get(:@lalrix_error_status)])",
         "[nil, [], 3]"},
        // The third argument is the provisional result (the first value);
        // with use_result_var false there are two.
        {R"(p = TreeParser.new($expr, "NUM:4 * NUM:5"); def p.mul(v, vs, r); [r, v.size, vs.size]; end; p.parse)", "[4, 3, 0]"},
        {R"(p = TreeParser.new($expr + [false], "NUM:4 * NUM:5"); def p.mul(v, vs); v; end; p.parse)", R"([4, "*", 5])"},
        {R"(p = TreeParser.new($expr, "NUM:4"); p.parse; [p.instance_variable_get(:@vstack), p.instance_variable_get(:@tstack),
            p.instance_variable_get(:@lalrix_error_status)])",
         "[[4], nil, 0]"},
    });
}

TEST_F(LrcoreTest, DebugHooks) {
    const char *hooks = R"(
        p.instance_variable_set(:@yydebug, true)
        def p.lalrix_read_token(t, tok, v); trace << [:read, t, tok]; end
        def p.lalrix_shift(t, ts, vs); trace << [:shift, t, ts.dup]; end
        def p.lalrix_reduce(syms, nt, ts, vs); trace << [:reduce, syms, nt]; end
        def p.lalrix_accept; trace << [:accept]; end
        def p.lalrix_e_pop(s, ts, vs); trace << [:pop, s.dup]; end
        def p.lalrix_next_state(c, s); end
        [p.parse, p.trace]
    )";
    EXPECT_EQ(outcome("expr", "NUM:2", hooks),
              R"([2, [[:read, 2, :NUM], [:shift, 2, [2]], [:reduce, [2], 9], [:read, 0, false], [:accept]]])");
    // The error terminal goes onto the symbol stack as 1.
    EXPECT_EQ(outcome("recover", "= ;", hooks),
              R"([["first", ["bad", "=", ";"]], [[:read, 4, :"="], [:shift, 1, [1]], [:pop, [0]], [:shift, 1, [1]], )"
              R"([:read, 3, :";"], [:shift, 3, [1, 3]], )"
              R"([:reduce, [1, 3], 6], [:reduce, [6], 5], [:read, 0, false], [:accept]]])");
}

TEST_F(LrcoreTest, TablesTokensAndIteratorsThatDoNotFit) {
    kxt::check_scripts({
        {R"(TreeParser.new($expr.take(12), "").parse)", "RuntimeError: [Lalrix Bug] wrong arg.size 12"},
        {R"(TreeParser.new($expr + [true, 1], "").parse)", "RuntimeError: [Lalrix Bug] wrong arg.size 15"},
        {R"(TreeParser.new(3, "").parse)", "TypeError: wrong argument type Fixnum (expected Array)"},
        {R"(p = TreeParser.new($expr, ""); def p.next_token; "x"; end; p.parse)",
         "TypeError: next_token() returned String (must be Array[2])"},
        {R"(p = TreeParser.new($expr, ""); def p.next_token; [1]; end; p.parse)",
         "ArgumentError: next_token() returned wrong size of array (1 for 2)"},
        {R"(p = TreeParser.new($expr, "NUM:1"); def p.each_token; yield [:NUM, 1]; yield nil; yield nil; end; p.parse_yielded)",
         "ArgumentError: extra token after EndOfToken"},
        {R"(p = TreeParser.new($expr, "NUM:1"); def p.each_token; yield [:NUM, 1]; end; p.parse_yielded)",
         "ArgumentError: each_token() is finished before EndOfToken"},
        {R"(p = TreeParser.new($expr, "NUM:1"); def p.each_token; yield 5; end; p.parse_yielded)",
         "TypeError: each_token() yielded Fixnum (must be Array[2])"},
        {R"(p = TreeParser.new($expr, "+ NUM:1"); def p.each_token; @n = 0; loop { @n += 1; yield [:"+", 1] }; end; [p.parse_yielded, p.errors.size])",
         "[nil, 1]"},
        {R"(TreeParser.new($expr, "").send(:_lalrix_yyparse_c, nil, "each_token", $expr, false))", "TypeError: not symbol"},
        {R"(t = $expr.dup; t[9] = t[9].dup; t[9][20] = "none"; TreeParser.new(t, "NUM:1").parse)", "TypeError: not symbol"},
        {R"(t = $expr.dup; t[2] = [99] * 14; TreeParser.new(t, "NUM:1").parse)", "RuntimeError: [Lalrix Bug] unknown act value 99"},
        {R"([Lalrix::Parser::Lalrix_Runtime_Core_Version_C, Lalrix::Parser.private_method_defined?(:_lalrix_do_parse_c),
            Lalrix::LrcoreParams.superclass])",
         R"(["1.4.5", true, Object])"},
    });
}

// The feature finds a Lalrix::Parser defined by the script half first, and
// needs one when Lalrix exists.
TEST_F(LrcoreTest, LoadingIntoAnExistingParserClass) {
    kxt::RunResult r = kxt::run_kestrin(
        {"-e", "module Lalrix; class Parser; def mine; end; end; end; require 'lalrix/lrcore'; "
               "p [Lalrix::Parser.method_defined?(:mine), Lalrix::Parser.private_method_defined?(:_lalrix_yyparse_c)]"});
    EXPECT_EQ(r.out, "[true, true]\n") << r.err;
    r = kxt::run_kestrin({"-e", "module Lalrix; end; begin; require 'lalrix/lrcore'; rescue NameError => e; p e.class; end"});
    EXPECT_EQ(r.out, "NameError\n") << r.err;
}

}  // namespace
