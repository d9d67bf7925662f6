// Parser events through the grammar: a handler that answers every parser
// event with [event, *values] and every scanner event with its text, so a
// parse gives the nested tree; the trees are derived by hand from the
// grammar's rules and precedence.  Problems are collected in $notes.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "script_cases.h"

namespace {

class ParserEvents : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        kx_require("ripper");
        kxt::eval(
            "class Sx < Ripper\n"
            "  PARSER_EVENT_TABLE.each_key { |ev| define_method(\"on_#{ev}\") { |*a| [ev, *a] } }\n"
            "  SCANNER_EVENT_TABLE.each_key { |ev| define_method(\"on_#{ev}\") { |t| t } }\n"
            "  def note(*a); $notes << a; a; end\n"
            "  def on_parse_error(m); note(:parse_error, m); end\n"
            "  def on_assign_error(v); note(:assign_error, v); end\n"
            "  def warn(f, *a); note(:warn, f, *a); end\n"
            "  def warning(f, *a); note(:warning, f, *a); end\n"
            "  def compile_error(m); note(:compile_error, m); end\n"
            "end\n"
            "def tree(src); $notes = []; Sx.new(src).parse; end\n"
            "def stmt(src); tree(src)[1][2]; end\n"
            "def notes(src, verbose = false)\n"
            "  $notes = []; v = $VERBOSE; $VERBOSE = verbose\n"
            "  begin; Sx.new(src).parse; ensure; $VERBOSE = v; end\n"
            "  $notes\n"
            "end\n");
    }
};

TEST_F(ParserEvents, WholeProgramsAndStatementLists) {
    kxt::check_scripts({
        {"tree('1 + 2 * 3')", "[:program, [:stmts_add, [:stmts_new], [:binary, \"1\", :+, [:binary, \"2\", :*, \"3\"]]]]"},
        {"tree('')", "[:program, [:stmts_add, [:stmts_new], [:void_stmt]]]"},
        // An assigned name is a variable afterwards; an unknown one a call.
        {"tree('x = 1; x; y')",
         "[:program, [:stmts_add, [:stmts_add, [:stmts_add, [:stmts_new], [:assign, [:var_field, \"x\"], \"1\"]], "
         "[:var_ref, \"x\"]], [:vcall, \"y\"]]]"},
        // The lexer sees a known variable: "x -1" is a subtraction after x = 1, a command before.
        {"[stmt('x -1'), tree('x = 1; x -1')[1][2]]",
         "[[:command, \"x\", [:args_add_block, [:args_add, [:args_new], [:unary, :-@, \"1\"]], false]], "
         "[:binary, [:var_ref, \"x\"], :-, \"1\"]]"},
    });
}

TEST_F(ParserEvents, PrecedenceAndAssociativityOfEveryLevel) {
    kxt::check_scripts({
        {"stmt('!a == b')", "[:binary, [:unary, :!, [:vcall, \"a\"]], :==, [:vcall, \"b\"]]"},
        {"stmt('2 ** 3 ** 4')", "[:binary, \"2\", :**, [:binary, \"3\", :**, \"4\"]]"},
        {"stmt('-2 ** 2')", "[:unary, :-@, [:binary, \"2\", :**, \"2\"]]"},
        {"stmt('-a ** 2')", "[:unary, :-@, [:binary, [:vcall, \"a\"], :**, \"2\"]]"},
        {"stmt('1 - 2 * 3 - 4')", "[:binary, [:binary, \"1\", :-, [:binary, \"2\", :*, \"3\"]], :-, \"4\"]"},
        {"stmt('a << b + c')", "[:binary, [:vcall, \"a\"], :<<, [:binary, [:vcall, \"b\"], :+, [:vcall, \"c\"]]]"},
        {"stmt('a & b ^ c')", "[:binary, [:binary, [:vcall, \"a\"], :&, [:vcall, \"b\"]], :^, [:vcall, \"c\"]]"},
        {"stmt('a < b | c')", "[:binary, [:vcall, \"a\"], :<, [:binary, [:vcall, \"b\"], :|, [:vcall, \"c\"]]]"},
        {"stmt('a == b < c')", "[:binary, [:vcall, \"a\"], :==, [:binary, [:vcall, \"b\"], :<, [:vcall, \"c\"]]]"},
        {"stmt('a || b && c')",
         "[:binary, [:vcall, \"a\"], :\"||\", [:binary, [:vcall, \"b\"], :\"&&\", [:vcall, \"c\"]]]"},
        {"stmt('1..2 + 3')", "[:dot2, \"1\", [:binary, \"2\", :+, \"3\"]]"},
        {"stmt('a ? b : c ? d : e')",
         "[:ifop, [:vcall, \"a\"], [:vcall, \"b\"], [:ifop, [:vcall, \"c\"], [:vcall, \"d\"], [:vcall, \"e\"]]]"},
        {"stmt('a = b rescue c')", "[:assign, [:var_field, \"a\"], [:rescue_mod, [:vcall, \"b\"], [:vcall, \"c\"]]]"},
        {"stmt('a = b = 1')", "[:assign, [:var_field, \"a\"], [:assign, [:var_field, \"b\"], \"1\"]]"},
        {"stmt('defined? a && b')", "[:defined, [:binary, [:vcall, \"a\"], :\"&&\", [:vcall, \"b\"]]]"},
        {"stmt('not a and b')", "[:binary, [:unary, :not, [:vcall, \"a\"]], :and, [:vcall, \"b\"]]"},
        {"stmt('a or b and c')", "[:binary, [:binary, [:vcall, \"a\"], :or, [:vcall, \"b\"]], :and, [:vcall, \"c\"]]"},
        {"stmt('x = 1 if y')", "[:if_mod, [:vcall, \"y\"], [:assign, [:var_field, \"x\"], \"1\"]]"},
        {"stmt('a if b if c')", "[:if_mod, [:vcall, \"c\"], [:if_mod, [:vcall, \"b\"], [:vcall, \"a\"]]]"},
        {"stmt('a rescue b if c')", "[:if_mod, [:vcall, \"c\"], [:rescue_mod, [:vcall, \"a\"], [:vcall, \"b\"]]]"},
    });
}

TEST_F(ParserEvents, DefinitionsCallsBlocksAndLiterals) {
    kxt::check_scripts({
        {"stmt('class A < B; end')",
         "[:class, [:const_ref, \"A\"], [:var_ref, \"B\"], [:bodystmt, [:stmts_add, [:stmts_new], [:void_stmt]], nil, "
         "nil, nil]]"},
        {"stmt('def f(a, b = 1) a end')",
         "[:def, \"f\", [:paren, [:params, [\"a\"], [[\"b\", \"1\"]], nil, nil, nil, nil, nil]], [:bodystmt, "
         "[:stmts_add, [:stmts_new], [:var_ref, \"a\"]], nil, nil, nil]]"},
        {"stmt('foo(1, 2) { |x| x }')",
         "[:method_add_block, [:method_add_arg, [:fcall, \"foo\"], [:arg_paren, [:args_add_block, [:args_add, "
         "[:args_add, [:args_new], \"1\"], \"2\"], false]]], [:brace_block, [:block_var, [:params, [\"x\"], nil, nil, "
         "nil, nil, nil, nil], false], [:stmts_add, [:stmts_new], [:var_ref, \"x\"]]]]"},
        // The interpolated code is lexed as code, the literal resumes after it.
        {"stmt('\"a#{b}c\"')",
         "[:string_literal, [:string_add, [:string_add, [:string_add, [:string_content], \"a\"], [:string_embexpr, "
         "[:stmts_add, [:stmts_new], [:vcall, \"b\"]]]], \"c\"]]"},
        {"stmt('a.b ::C')", "[:command_call, [:vcall, \"a\"], :\".\", \"b\", [:args_add_block, [:args_add, "
                            "[:args_new], [:top_const_ref, \"C\"]], false]]"},
    });
}

TEST_F(ParserEvents, SyntaxErrorsAndRecovery) {
    kxt::check_scripts({
        // parse returns normally after the error; the empty optional newline
        // is reduced first, so only the parenthesis is expected.
        {"[notes('def f('), tree('def f(')]",
         "[[[:parse_error, \"syntax error, unexpected end-of-input, expecting ')'\"]], nil]"},
        {"notes('1 +')", "[[:parse_error, \"syntax error, unexpected end-of-input\"]]"},
        {"notes('alias $a')",
         "[[:parse_error, \"syntax error, unexpected end-of-input, expecting tGVAR or tNTH_REF or tBACK_REF\"]]"},
        // Equality does not associate; the statement after the error is kept.
        {"[notes('a == b == c'), tree('a == b == c')]",
         "[[[:parse_error, \"syntax error, unexpected ==\"]], [:program, [:vcall, \"c\"]]]"},
        {"[notes('1 +; 2'), tree('1 +; 2')]", "[[[:parse_error, \"syntax error, unexpected ';'\"]], [:program, \"2\"]]"},
        // Within three tokens of an error no other is reported; a statement
        // and its semicolon end recovery, so the next error is reported.
        {"notes('1 +; 2 +; 3')", "[[:parse_error, \"syntax error, unexpected ';'\"]]"},
        {"notes('1 +; 2; 3 +; 4')",
         "[[:parse_error, \"syntax error, unexpected ';'\"], [:parse_error, \"syntax error, unexpected ';'\"]]"},
        {"notes('(' * 10000)", "[[:parse_error, \"memory exhausted\"]]"},
        {"notes('(' * 4000 + '1' + ')' * 4000)", "[]"},
    });
}

TEST_F(ParserEvents, ScopeErrorsAndWarnings) {
    kxt::check_scripts({
        {"notes('def f(a, a); end')", "[[:parse_error, \"duplicated argument name\"]]"},
        {"notes('def f(_a, _a); end')", "[]"},
        {"notes('a = 1; proc { |a| a }')", "[[:warning, \"shadowing outer local variable - %s\", \"a\"]]"},
        {"notes('def f; A = 1; end')", "[[:assign_error, \"A\"]]"},
        {"notes('A = 1')", "[]"},
        {"notes('class A; def f; class B; end; end; end')", "[[:parse_error, \"class definition in method body\"]]"},
        {"notes('def f; BEGIN { }; end')", "[[:parse_error, \"BEGIN is permitted only at toplevel\"]]"},
        {"notes('def f; END { }; end')", "[[:warn, \"END in method; use at_exit\"]]"},
        // Unread variables, in verbose mode only, private names never.
        {"notes('def f; x = 1; _y = 2; z = 3; z; end', true)",
         "[[:warn, \"assigned but unused variable - %s\", \"x\"]]"},
        {"[notes('def f; x = 1; end', false), notes('def f; x = 1; end', nil)]", "[[], []]"},
        {"notes('x = 1; proc { y = 2 }; y', true)",
         "[[:warn, \"assigned but unused variable - %s\", \"y\"], [:warn, \"assigned but unused variable - %s\", "
         "\"x\"]]"},
    });
}

// The driver's trace of a one-token program: every state entered, the
// reductions with their rule numbers (minus one) and the clean-up.
TEST_F(ParserEvents, TraceOfASmallProgram) {
    std::ifstream in(std::string(KESTRIN_SOURCE_DIR) + "/tests/ext/ripper/golden/trace_of_1.txt");
    std::stringstream golden;
    golden << in.rdbuf();
    kxt::RunResult r = kxt::run_kestrin({"-r", "ripper", "-e", "r = Ripper.new('1'); r.yydebug = true; r.parse"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, golden.str());
    kxt::RunResult quiet = kxt::run_kestrin({"-r", "ripper", "-e", "Ripper.new('1 +').parse"});
    EXPECT_EQ(quiet.err, "");
}

// The committed tables are the ones the grammar gives.
TEST(ParseTables, MatchTheGrammar) {
    if (std::system("command -v bison >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bison";
    std::string cmd = "python3 " + std::string(KESTRIN_SOURCE_DIR) + "/tools/ripper/make_parse_tables.py --check";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
