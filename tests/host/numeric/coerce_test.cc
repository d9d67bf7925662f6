// The coercion protocol: every built-in real (Fixnum, Bignum, Float,
// Rational) meeting a toy numeric class that only knows coerce, and the
// errors when coercion is missing or fails.
#include <string>

#include "kx_test.h"
#include "script_cases.h"

namespace {

// Toy's operators answer the text "a OP b", so a result shows which
// operand the coercion put on each side.
const char kToy[] = R"(
class Toy < Numeric
  def initialize(v); @v = v; end
  def v; @v; end
  def coerce(o); [Toy.new(o), self]; end
  def show(op, o); "#{@v.inspect} #{op} #{o.v.inspect}"; end
  def +(o); show("+", o); end
  def -(o); show("-", o); end
  def *(o); show("*", o); end
  def /(o); show("/", o); end
  def **(o); show("**", o); end
  def %(o); show("%", o); end
  def quo(o); show("quo", o); end
  def div(o); show("div", o); end
  def <=>(o); @v <=> o.v; end
  def ==(o); @v == (o.is_a?(Toy) ? o.v : o); end
end
class Stranger; end
class Liar; def coerce(o); raise "no"; end; end
class Cheat; def coerce(o); :nothing; end; end
)";

// The scripts name Toy, Stranger, Liar and Cheat as constants, so their source is evaluated before
// each test body runs.
class Coerce : public ::testing::Test {
  protected:
    void SetUp() override { kxt::eval(kToy); }
};

// The built-in receiver calls coerce on the operand with itself as argument, gets
// [Toy.new(receiver), toy] back, and sends the operator to the first with the second. For 1 -
// Toy.new(2) that gives "1 - 2"; a swapped pair would read "2 - 1". Toy has <=> but no < or >= of
// its own, so the ordering rows also rely on operators it inherits.
TEST_F(Coerce, EveryRealHandsForeignOperandsToCoerce) {
    kxt::check_scripts({
        {"1 + Toy.new(2)", "\"1 + 2\""},
        {"1 - Toy.new(2)", "\"1 - 2\""},
        {"(2 ** 70) * Toy.new(2)", "\"1180591620717411303424 * 2\""},
        {"1 / Toy.new(2)", "\"1 / 2\""},
        {"2 ** Toy.new(3)", "\"2 ** 3\""},
        {"7 % Toy.new(3)", "\"7 % 3\""},
        {"7.quo(Toy.new(3))", "\"7 quo 3\""},
        {"7.div(Toy.new(3))", "\"7 div 3\""},
        {"1.5 + Toy.new(2)", "\"1.5 + 2\""},
        {"1.5 ** Toy.new(2)", "\"1.5 ** 2\""},
        {"1.5 % Toy.new(2)", "\"1.5 % 2\""},
        {"Rational(1, 2) * Toy.new(3)", "\"(1/2) * 3\""},
        {"Rational(1, 2) - Toy.new(3)", "\"(1/2) - 3\""},
        {"Rational(1, 2) ** Toy.new(3)", "\"(1/2) ** 3\""},
        {"Rational(1, 2).div(Toy.new(3))", "\"(1/2) div 3\""},
        {"[1 < Toy.new(2), 1.5 < Toy.new(1), Rational(1, 2) >= Toy.new(0), (2 ** 70) > Toy.new(1)]",
         "[true, false, true, true]"},
        {"[1 <=> Toy.new(2), 1.5 <=> Toy.new(1.5), Rational(3) <=> Toy.new(2)]", "[-1, 0, 1]"},
        {"[1 == Toy.new(1), 1.0 == Toy.new(2), Rational(1) == Toy.new(1)]", "[true, false, true]"},
    });
}

// Stranger has no coerce, Liar raises from it, and Cheat returns something other than a pair. The
// outcome depends on the operator: arithmetic raises TypeError, ordering raises ArgumentError, <=>
// answers nil and == answers false. Liar's own message "no" does not surface. For nil and symbols
// the message shows the value itself instead of its class.
TEST_F(Coerce, FailuresNameBothClasses) {
    kxt::check_scripts({
        {"1 + Stranger.new", "TypeError: Stranger can't be coerced into Fixnum"},
        {"(2 ** 70) - Stranger.new", "TypeError: Stranger can't be coerced into Bignum"},
        {"1.5 * Stranger.new", "TypeError: Stranger can't be coerced into Float"},
        {"Rational(1, 2) / Stranger.new", "TypeError: Stranger can't be coerced into Rational"},
        {"Complex(1, 2) * Stranger.new", "TypeError: Stranger can't be coerced into Complex"},
        {"1 + nil", "TypeError: nil can't be coerced into Fixnum"},
        {"1.5 ** :sym", "TypeError: :sym can't be coerced into Float"},
        {"1 + Liar.new", "TypeError: Liar can't be coerced into Fixnum"},
        {"1 + Cheat.new", "TypeError: coerce must return [x, y]"},
        {"1 < Stranger.new", "ArgumentError: comparison of Fixnum with Stranger failed"},
        {"1.5 >= Liar.new", "ArgumentError: comparison of Float with Liar failed"},
        {"Rational(1, 2) > nil", "ArgumentError: comparison of Rational with nil failed"},
        {"[1 <=> Stranger.new, 1.5 <=> Liar.new, Rational(1) <=> Cheat.new]", "[nil, nil, nil]"},
        {"[1 == Stranger.new, Rational(1) == Stranger.new]", "[false, false]"},
    });
}

// The same protocol called directly from C++. The three functions differ in how they treat an
// operand that cannot be coerced: the bin form raises TypeError, the cmp form returns nil, and the
// relop form raises ArgumentError because a true or false answer is not possible.
TEST_F(Coerce, InterfaceFunctions) {
    VALUE toy = kxt::eval("Toy.new(5)"), stranger = kxt::eval("Stranger.new");
    EXPECT_EQ(kxt::inspect(kx_num_coerce_bin(LONG2FIX(2), toy, kx_intern("-"))), "\"2 - 5\"");
    // Toy.new(7) <=> Toy.new(5) compares the wrapped numbers, hence 1.
    EXPECT_EQ(kx_num_coerce_cmp(LONG2FIX(7), toy, kx_intern("<=>")), LONG2FIX(1));
    EXPECT_EQ(kx_num_coerce_relop(DBL2NUM(7.5), toy, kx_intern("<")), Qfalse);
    EXPECT_EQ(kx_num_coerce_cmp(LONG2FIX(7), stranger, kx_intern("<=>")), Qnil);
    EXPECT_RAISES(kx_num_coerce_bin(LONG2FIX(2), stranger, kx_intern("+")), "TypeError",
                  "Stranger can't be coerced into Fixnum");
    EXPECT_RAISES(kx_num_coerce_relop(kx_rational_new(LONG2FIX(1), LONG2FIX(2)), stranger, kx_intern("<")),
                  "ArgumentError", "comparison of Rational with Stranger failed");
}

}  // namespace
