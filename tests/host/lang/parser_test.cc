// The parser's tree shapes for precedence, calls, blocks and statements,
// and its error messages.
#include <gtest/gtest.h>

#include "lang/parser.h"
#include "tree_dump.h"

namespace {

// Turns source text into one comparable string: the dumped tree, or "line: message" if parsing
// fails. The object returned by parse lives until the end of the full expression, so dump has
// finished with the nodes before it is destroyed.
std::string shape(const std::string &src) {
    try {
        return kxt::dump(kx::lang::parse(src)->root);
    } catch (kx::lang::ParseError &e) {
        return std::to_string(e.line) + ": " + e.message;
    }
}

using namespace std::string_literals;

// src is a plain pointer and ends at its first NUL, while tree is a std::string because the
// escapes case expects a NUL inside the tree.
struct Case {
    const char *src;
    std::string tree;
};

void check(const std::vector<Case> &cases) {
    // The root is a sequence of statements, so the rows leave its wrapper out: for "a; b" the row
    // would hold "(a) (b)". A source that fails to parse shows its error message in the mismatch.
    for (const Case &c : cases) EXPECT_EQ(shape(c.src), "(seq " + c.tree + ")") << c.src;
}

// Trees are written with the operator first, and a name that was never assigned appears as a call
// without arguments, (a). There is no node for !=, which becomes a negated ==. The words and, or
// and not give the same nodes as the symbols and differ only in how tightly they bind.
TEST(LangParser, OperatorPrecedenceAndAssociativity) {
    check({
        {"2 + 3 * 4 ** 2", "(+ 2 (* 3 (** 4 2)))"},
        {"-2 ** 2", "(-@ (** 2 2))"},
        {"2 ** 3 ** 2", "(** 2 (** 3 2))"},
        {"2 ** -1", "(** 2 -1)"},
        {"-2.abs", "(. -2 abs)"},
        {"-x.abs", "(-@ (. (x) abs))"},
        {"10 - 2 - 3", "(- (- 10 2) 3)"},
        {"1 | 2 & 3", "(| 1 (& 2 3))"},
        {"1 << 2 + 1", "(<< 1 (+ 2 1))"},
        {"a < b == c", "(== (< (a) (b)) (c))"},
        {"a != b", "(! (== (a) (b)))"},
        {"!a == b", "(== (! (a)) (b))"},
        {"a && b || c && d", "(|| (&& (a) (b)) (&& (c) (d)))"},
        {"not a and b or c", "(|| (&& (! (a)) (b)) (c))"},
        {"a ? b : c ? d : e", "(if (a) (b) (if (c) (d) (e)))"},
        {"1..2 + 3", "(.. 1 (+ 2 3))"},
        {"a...b", "(... (a) (b))"},
        {"~a + +1", "(+ (~ (a)) 1)"},
    });
}

// An integer too large for the small form keeps its digits and base, as in
// 12345678901234567890123_b10. Adjacent string literals become parts of a single string node, and
// __LINE__ is already replaced by its number in the tree.
TEST(LangParser, LiteralsAndEscapes) {
    check({
        {"0x1f; 0b101; 0o17; 017; 1_000; 0", "31 5 15 15 1000 0"},
        {"12345678901234567890123; -0x10000000000000000", "12345678901234567890123_b10 -10000000000000000_b16"},
        {"1.5; 1e3; 2.5e-3; -1.0", "1.5f 1000f 0.0025f -1f"},
        {R"("a\tb\n\e\s\0\x41\101")", "(str \"a\tb\n\x1b \0AA\")"s},
        {R"("\u00e9\u{48 49}")", "(str \"\xc3\xa9HI\")"},
        {R"('a\'b\\c\n')", R"((str "a'b\c\n"))"},
        {R"("x#{1 + 2}y#{z}")", "(str \"x\" (seq (+ 1 2)) \"y\" (seq (z)))"},
        {R"("a" 'b')", "(str \"a\" \"b\")"},
        {":a; :b?; :c=; :+; :[]; :<=>; :@iv", ":a :b? :c= :+ :[] :<=> :@iv"},
        {R"(:"a#{1}")", "(dsym \"a\" (seq 1))"},
        {"[1, 2,]; []", "[array 1 2] [array]"},
        {"{1 => 2, k: 3,}", "{hash 1=>2 :k=>3}"},
        {"A::B; ::C; A::b(1)", "(:: A B) ::C (. A b 1)"},
        {"nil; true; false; self; __LINE__", "nil true false self 1"},
    });
}

// Spacing and earlier assignments decide how a name is read. foo -1 passes -1 as an argument and
// foo - 1 subtracts, but once x has been assigned, x -1 subtracts and x [1] indexes.
TEST(LangParser, CallsAndArguments) {
    // Braces attach a block to the nearest call, so in puts [1].map { ... } it goes to map, while
    // a do block goes to the command call a.b. With a space before the parenthesis, foo (1 + 2) *
    // 3 passes the whole product.
    check({
        {"puts 1, 2", "(puts 1 2)"},
        {"foo -1", "(foo -1)"},
        {"foo - 1", "(- (foo) 1)"},
        {"foo [1]", "(foo [array 1])"},
        {"foo[1]", "(. (foo) [] 1)"},
        {"foo *a", "(foo (* (a)))"},
        {"foo (1 + 2) * 3", "(foo (* (+ 1 2) 3))"},
        {"x = 1; x -1", "(= x@0.0 1) (- x@0.0 1)"},
        {"x = 1; x [1]", "(= x@0.0 1) (. x@0.0 [] 1)"},
        {"p(*a, 1, k: 2, 'x' => 3, &b)", "(p (* (a)) 1 {hash :k=>2 (str \"x\")=>3} &(b))"},
        {"require \"digest\"", "(require (str \"digest\"))"},
        {"a.b.c", "(. (. (a) b) c)"},
        {"a.b\n  .c(1)\n  .d", "(. (. (. (a) b) c 1) d)"},
        {"a.b 1 do |x| end", "(. (a) b 1 {(params 0) (seq)})"},
        {"puts [1].map { |x| x }", "(puts (. [array 1] map {(params 0) (seq x@0.0)}))"},
        {"Integer(\"3\")", "(Integer (str \"3\"))"},
        {"a.b = 1", "(. (a) b= 1)"},
        {"a[1, 2] = 3", "(. (a) []= 1 2 3)"},
    });
}

TEST(LangParser, AssignmentAndScopes) {
    // A block sees outer locals, but its own end with it, so the t after f { t = 1 } is a call. A
    // def sees none from outside: x inside m is a call too. Parameters take slots in order, and a
    // default may read an earlier one, as b = a does.
    check({
        {"a = b = 1", "(= a@0.0 (= b@0.1 1))"},
        {"a ||= 1; a += 2", "(||= a@0.0 1) (+= a@0.0 2)"},
        {"h[k] ||= []", "(||= (. (h) [] (k)) [array])"},
        {"o.n += 1", "(+= (. (o) n) 1)"},
        {"@x = 1; $y = @x; C = 2", "(= @x 1) (= $y @x) (= C 2)"},
        {"s = 0; f { |x| s += x }", "(= s@0.0 0) (f {(params 0) (seq (+= s@1.0 x@0.0))})"},
        {"f { |x; y| y = x }", "(f {(params 0) (seq (= y@0.1 x@0.0))})"},
        {"f { t = 1 }; t", "(f {(params) (seq (= t@0.0 1))}) (t)"},
        {"x = 1; def m; x; end", "(= x@0.0 1) (def m (params) (seq (x)))"},
        {"def m(a, b = a, *r, &k) end", "(def m (params 0 (= 1 a@0.0) *2 &3) (seq))"},
        {"def self.m=(v) end", "(def self.m= (params 0) (seq))"},
        {"o = 1; def o.m; end; def C.m; end", "(= o@0.0 1) (def o@0.0.m (params) (seq)) (def C.m (params) (seq))"},
        {"def ==(o) end; def [](i) end", "(def == (params 0) (seq)) (def [] (params 0) (seq))"},
    });
}

// Modifier forms give the same nodes as the block forms, only without a sequence around the body.
// unless has no node of its own: it is an if with the branches swapped, and the empty one is
// printed as _.
TEST(LangParser, Statements) {
    // next and break print with -loop inside while, and plainly inside a block. In a rescue the _
    // stands for the missing variable, not for a missing class. Text after __END__ is not parsed,
    // which is why "b c" leaves no trace.
    check({
        {"x if y; x unless y", "(if (y) (x) _) (if (y) _ (x))"},
        {"x while y", "(while (y) (x))"},
        {"x rescue y", "(begin (x) (rescue _ (y)))"},
        {"if a then b elsif c\n d else e end", "(if (a) (seq (b)) (if (c) (seq (d)) (seq (e))))"},
        {"unless a\n b\nelse\n c\nend", "(if (a) (seq (c)) (seq (b)))"},
        {"until a do b end", "(until (a) (seq (b)))"},
        {"while a\n next if b\n break 1\nend", "(while (a) (seq (if (b) (next-loop _) _) (break-loop 1)))"},
        {"f { next 1; break }", "(f {(params) (seq (next 1) (break _))})"},
        {"case x\nwhen 1, 2 then :a\nwhen 3\n :b\nelse :c\nend",
         "(case (x) (when 1 2 (seq :a)) (when 3 (seq :b)) (seq :c))"},
        {"begin\n a\nrescue A, B => e\n b\nrescue\n c\nelse\n d\nensure\n f\nend",
         "(begin (seq (a)) (rescue A B (= e@0.0 _) (seq (b))) (rescue _ (seq (c))) (else (seq (d))) (ensure (seq (f))))"},
        {"class A::B < C; X = 1; end", "(class (:: A B) C (seq (= X 1)))"},
        {"module M\nend", "(module M _ (seq))"},
        {"def m\n yield 1\nrescue\n 2\nend", "(def m (params) (begin (seq (yield 1)) (rescue _ (seq 2))))"},
        {"a = 1 # note\n=begin\nx\n=end\nb", "(= a@0.0 1) (b)"},
        {"a; b\n\nc", "(a) (b) (c)"},
        {"a\n__END__\nb c", "(a)"},
    });
}

TEST(LangParser, ErrorsCarryLineAndMessage) {
    struct ErrorCase {
        const char *src;
        const char *error;
    };
    const ErrorCase cases[] = {
        {"p(1", "1: unexpected end-of-input"},
        {"1 +", "1: unexpected end-of-input"},
        {"x = 1\nend", "2: unexpected 'end'"},
        {"if a\n b\n", "3: unexpected end-of-input"},
        {"\"abc", "1: unterminated string meets end of file"},
        {"'abc\n\n", "3: unterminated string meets end of file"},
        {"a = (1\n\n", "3: unexpected end-of-input"},
        {"break", "1: Invalid break"},
        {"def m; next; end", "1: Invalid next"},
        {"x = 1 \\", "1: Invalid char `\\' in expression"},
        {"x = 1 `", "1: unterminated string meets end of file"},
        {"1x", "1: trailing `x' in number"},
        {"\"\\u{110000}\"", "1: invalid Unicode codepoint"},
        {"[1, 2", "1: unexpected end-of-input"},
        {"f(a: 1 2)", "1: unexpected numeric literal"},
        {"class Foo(); end", "1: unexpected '('"},
        {"class A::B(x)\nend", "1: unexpected '('"},
        {"class Foo end", "1: unexpected 'end'"},
        {"class foo; end", "1: unexpected 'foo'"},
    };
    // Compares shape directly, because check would wrap the expected text in (seq ...), which an
    // error message does not have.
    for (const ErrorCase &c : cases) EXPECT_EQ(shape(c.src), c.error) << c.src;
}

TEST(LangParser, CodeLinesAreThoseWhereStatementsStart) {
    auto tree = kx::lang::parse("# c\nx = 1\n\n[1].each do |i|\n  x += i\nend\nif x\n  y\nend\n");
    std::vector<bool> expect = {false, true, false, true, true, false, true, true};
    EXPECT_EQ(tree->code_lines, expect);
}

}  // namespace
