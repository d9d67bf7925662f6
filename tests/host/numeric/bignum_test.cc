// Integers of any size: arithmetic against python3 on random operands, the
// Fixnum/Bignum boundary, and the digit layout modules read directly.
#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"

namespace {

// The value alone decides the type: "-4611686018427387904" comes out as a Fixnum and
// "4611686018427387904" as a Bignum.
VALUE num(const std::string &text) { return kx_cstr_to_inum(text.c_str(), 10, 1); }
std::string show(VALUE v) { return kxt::text(kx_obj_as_string(v)); }
VALUE op(VALUE a, const char *name, VALUE b) { return kxt::call(a, name, {b}); }

// Decimal operands of every size, with boundary values among them.
std::vector<std::string> random_operands(size_t n) {
    // The fixed seed makes a failing run repeatable. The order std::shuffle gives may differ
    // between standard libraries, which is harmless because the oracle reads the same operands.
    std::mt19937_64 rng(20240611);
    // KX_FIXNUM_MAX is 2**62 - 1, and adding "1" to its text appends a digit, giving
    // 46116860184273879031. Doubles from 2**80 up are 2**28 apart, so 2**80 + 2**27 is an exact
    // tie that goes down to the even 2**80, while one more unit must push it up.
    const std::vector<std::string> edges = {
        "0", "1", "-1",
        std::to_string(KX_FIXNUM_MAX), std::to_string(KX_FIXNUM_MIN),
        std::to_string(KX_FIXNUM_MAX) + "1", "4611686018427387904", "-4611686018427387905",
        "18446744073709551616", "-18446744073709551615", "4294967296", "-4294967295",
        // Conversions to double: a tie below the last kept bit with and without
        // lower bits set, a tie that rounds up to even, one just past a word.
        "1208925819614629308923905", "-1208925819614629308923905", "1208925819614629308923904",
        "1208925819614629577359360", "18446744073709552641",
    };
    std::vector<std::string> out(edges);
    // n is a minimum, since the edges are kept even when they alone exceed it.
    while (out.size() < n) {
        // One to 70 digits reach about 233 bits, so operands span one to eight 32-bit words.
        size_t len = 1 + rng() % 70;
        std::string text = rng() % 2 ? "-" : "";
        // A nonzero first digit means zero is only ever spelt "0", with no "-0" or "00". The tests
        // compare text with "0" to find zero divisors and depend on this.
        text.push_back((char)('1' + rng() % 9));
        for (size_t i = 1; i < len; i++) text.push_back((char)('0' + rng() % 10));
        out.push_back(text);
    }
    // 0, 1 and -1 stay at indexes 0 to 2, while the other edges scatter among the random operands
    // so that the index formulas pair them with varied partners.
    std::shuffle(out.begin() + 3, out.end(), rng);
    return out;
}

// The fields of out must stay in the order in which the test pushes its own. The quotient and
// remainder appear twice, for / and % and then for divmod. The term t carries the sign of the
// dividend, as remainder does: -7 by 3 gives -1, where % gives 2. Negative numbers are
// complemented before bit_length because python measures the magnitude: -4 needs 2 bits here, but
// python's own answer would be 3.
const char *kArithmeticOracle = R"(
import sys
def tobase(n, b):
    digits = '0123456789abcdefghijklmnopqrstuvwxyz'
    s, m = '', abs(n)
    while True:
        s = digits[m % b] + s
        m //= b
        if m == 0: break
    return ('-' if n < 0 else '') + s
def tofloat(n):
    try: return float(n)
    except OverflowError: return float('inf') if n > 0 else float('-inf')
for line in open(sys.argv[1]):
    a, b, s, e = map(int, line.split())
    out = [a + b, a - b, a * b]
    if b:
        q, r = divmod(a, b)
        t = abs(a) % abs(b)
        out += [q, r, q, r, -t if a < 0 else t]
    else:
        out += ['Z'] * 5
    fb = tofloat(b)
    out += [a & b, a | b, a ^ b, a << s, a >> s, a ** e, (a > b) - (a < b), (a > fb) - (a < fb),
            tobase(a, 2), tobase(a, 36), -a, ~a, rb(tofloat(a)), rb(tofloat(a) + 0.5),
            str(a == b).lower(), (~a if a < 0 else a).bit_length(), (a >> s) & 1]
    print(' '.join(map(str, out)))
)";

// Each operand pair becomes one input line for python and one line of space-separated results, and
// the two lists are compared as text. A new operation needs a field at the same position in both
// this loop and the oracle.
TEST(BignumOracle, ArithmeticMatchesPython) {
    std::vector<std::string> operands = random_operands(160);
    std::vector<std::string> input, actual;
    for (size_t i = 0; i < operands.size(); i++) {
        // The first partner is the operand itself, which covers a - a and a / a. Since 7 and 13
        // share no factor with 160, each of the other two formulas uses every operand exactly once
        // as b.
        for (size_t j : {i, (i * 7 + 3) % operands.size(), (i * 13 + 5) % operands.size()}) {
            // Shifts run from 0 to 96, so they cross up to three 32-bit word boundaries. Exponents
            // stop at 5, which keeps a 70-digit base within 350 digits.
            long s = (long)((i + j) % 97), e = (long)(i % 6);
            input.push_back(operands[i] + " " + operands[j] + " " + std::to_string(s) + " " +
                            std::to_string(e));
            VALUE a = num(operands[i]), b = num(operands[j]);
            std::vector<std::string> out;
            for (const char *name : {"+", "-", "*"}) out.push_back(show(op(a, name, b)));
            if (std::string(operands[j]) != "0") {
                VALUE qr = op(a, "divmod", b);
                for (const char *name : {"/", "%"}) out.push_back(show(op(a, name, b)));
                out.push_back(show(kx_ary_entry(qr, 0)));
                out.push_back(show(kx_ary_entry(qr, 1)));
                out.push_back(show(op(a, "remainder", b)));
            }
            else {
                // Five methods raise here, matching the five 'Z' fields of the oracle, so later
                // fields stay aligned.
                for (const char *name : {"/", "%", "divmod", "remainder", "div"}) {
                    EXPECT_EQ(kxt::raised([&] { op(a, name, b); }),
                              "ZeroDivisionError: divided by 0");
                    out.push_back("Z");
                }
            }
            for (const char *name : {"&", "|", "^"}) out.push_back(show(op(a, name, b)));
            out.push_back(show(op(a, "<<", LONG2FIX(s))));
            out.push_back(show(op(a, ">>", LONG2FIX(s))));
            out.push_back(show(op(a, "**", LONG2FIX(e))));
            out.push_back(show(op(a, "<=>", b)));
            // The comparison has to be exact, without rounding a to a double first: 2**62 - 1
            // converts to 2**62, so comparing it with its own to_f must give -1, as python does.
            out.push_back(show(op(a, "<=>", kxt::call(b, "to_f"))));
            out.push_back(show(kxt::call(a, "to_s", {LONG2FIX(2)})));
            out.push_back(show(kxt::call(a, "to_s", {LONG2FIX(36)})));
            out.push_back(show(kxt::call(a, "-@")));
            out.push_back(show(kxt::call(a, "~")));
            out.push_back(show(kxt::call(a, "to_f")));
            out.push_back(show(op(a, "+", DBL2NUM(0.5))));
            out.push_back(show(op(a, "==", b)));
            out.push_back(show(kxt::call(a, "bit_length")));
            // Bit s is read as if in two's complement, so a negative number shows 1 for positions
            // above its top bit.
            out.push_back(show(op(a, "[]", LONG2FIX(s))));
            std::string line;
            for (const std::string &field : out) line += (line.empty() ? "" : " ") + field;
            actual.push_back(line);
        }
    }
    std::vector<std::string> expected =
        oracle::python(std::string(oracle::kFloatText) + kArithmeticOracle, input);
    // The loop indexes both lists together, so a short answer from python has to stop the test
    // here.
    ASSERT_EQ(expected.size(), actual.size()) << "python3 failed";
    for (size_t i = 0; i < actual.size(); i++) EXPECT_EQ(actual[i], expected[i]) << input[i];
}

// A value from -2**62 to 2**62 - 1 must come back as a Fixnum, whichever operation made it. The
// range is lopsided, so negating or dividing the minimum by -1 gives 2**62, which needs a Bignum,
// and negating again must shrink it back.
TEST(Bignum, ResultsThatFitAreFixnums) {
    VALUE max = LONG2FIX(KX_FIXNUM_MAX), min = LONG2FIX(KX_FIXNUM_MIN), one = LONG2FIX(1);
    VALUE above = op(max, "+", one), below = op(min, "-", one);
    struct Case {
        const char *what;
        VALUE value;
        int type;
    } cases[] = {
        {"max + 1", above, T_BIGNUM},
        {"max + 1 - 1", op(above, "-", one), T_FIXNUM},
        {"min - 1", below, T_BIGNUM},
        {"min - 1 + 1", op(below, "+", one), T_FIXNUM},
        {"-min", kxt::call(min, "-@"), T_BIGNUM},
        {"-(-min)", kxt::call(kxt::call(min, "-@"), "-@"), T_FIXNUM},
        {"min / -1", op(min, "/", LONG2FIX(-1)), T_BIGNUM},
        {"2**62", op(LONG2FIX(2), "**", LONG2FIX(62)), T_BIGNUM},
        {"2**61", op(LONG2FIX(2), "**", LONG2FIX(61)), T_FIXNUM},
        {"1 << 62", op(one, "<<", LONG2FIX(62)), T_BIGNUM},
        {"(1 << 62) >> 1", op(op(one, "<<", LONG2FIX(62)), ">>", one), T_FIXNUM},
        {"2**64 / 2**10", op(num("18446744073709551616"), "/", LONG2FIX(1024)), T_FIXNUM},
        {"2**64 & 0xff", op(num("18446744073709551617"), "&", LONG2FIX(0xff)), T_FIXNUM},
        {"max * 2 / 2", op(op(max, "*", LONG2FIX(2)), "/", LONG2FIX(2)), T_FIXNUM},
        {"norm(int2big(5))", kx_big_norm(kx_int2big(5)), T_FIXNUM},
        {"norm(int2big(min))", kx_big_norm(kx_int2big(KX_FIXNUM_MIN)), T_FIXNUM},
        {"int2inum(max + 1)", kx_int2inum(KX_FIXNUM_MAX + 1), T_BIGNUM},
        {"uint2inum(max)", kx_uint2inum(KX_FIXNUM_MAX), T_FIXNUM},
        {"dbl2big(2.0**62)", kx_dbl2big(0x1p62), T_BIGNUM},
        {"dbl2big(-2.0**62)", kx_dbl2big(-0x1p62), T_FIXNUM},
        {"(2.0**70).to_i / 2**60", op(kxt::call(DBL2NUM(0x1p70), "to_i"), "/",
                                      op(LONG2FIX(2), "**", LONG2FIX(60))), T_FIXNUM},
        {"from_bytes 8 x 0xff", kx_big_from_bytes((const unsigned char *)"\xff\xff\xff\xff\xff\xff\xff\x3f", 8, 0), T_FIXNUM},
        {"Integer('4611686018427387904')", num("4611686018427387904"), T_BIGNUM},
        {"Integer('-4611686018427387904')", num("-4611686018427387904"), T_FIXNUM},
    };
    for (const Case &c : cases) EXPECT_EQ(KX_TYPE(c.value), c.type) << c.what;
    EXPECT_EQ(kx_obj_class(above), kx_cBignum);
    EXPECT_EQ(kx_obj_class(max), kx_cFixnum);
}

// Digits are 32-bit words, least significant first, with the sign held apart: 2**62 is 0x40000000
// * 2**32, hence {0, 0x40000000}, and 2**64 has the same words as its negative.
TEST(Bignum, DigitsAreTrimmedLittleEndianWords) {
    struct Case {
        const char *text;
        std::vector<BDIGIT> digits;
        bool positive;
    } cases[] = {
        {"18446744073709551616", {0, 0, 1}, true},                 // 2**64
        {"-18446744073709551616", {0, 0, 1}, false},
        {"79228162514264337593543950335", {0xffffffff, 0xffffffff, 0xffffffff}, true},
        {"4611686018427387904", {0, 0x40000000}, true},            // 2**62
        {"-340282366920938463463374607431768211456", {0, 0, 0, 0, 1}, false},
    };
    for (const Case &c : cases) {
        VALUE b = num(c.text);
        // The digit macros below are meaningful only for a Bignum, so a Fixnum has to end the test
        // before they run.
        ASSERT_EQ(KX_TYPE(b), T_BIGNUM) << c.text;
        // Comparing the whole vector checks the length too, so an untrimmed zero word at the top
        // would fail.
        EXPECT_EQ(std::vector<BDIGIT>(KBIGNUM_DIGITS(b), KBIGNUM_DIGITS(b) + KBIGNUM_LEN(b)), c.digits)
            << c.text;
        EXPECT_EQ(KBIGNUM_POSITIVE_P(b), c.positive) << c.text;
        EXPECT_FALSE(KBASIC(b)->flags & KX_BIGNUM_EMBED);
    }
    // A difference that cancels the top words leaves no zero digits behind.
    VALUE diff = op(num("340282366920938463463374607431768211457"), "-",
                    num("340282366920938463463374607431768211456"));
    // Comparing VALUEs directly passes only if the result was reduced all the way to a Fixnum.
    EXPECT_EQ(diff, LONG2FIX(1));
    // Here 2**128 - (2**128 - 1) makes the borrow run through all four lower words before the top
    // one vanishes.
    VALUE shorter = op(num("340282366920938463463374607431768211456"), "-",
                       num("340282366920938463463374607431768211455"));
    EXPECT_EQ(shorter, LONG2FIX(1));
    // 2**128 >> 64 is 2**64, whose digits {0, 0, 1} take three words.
    VALUE two_words = op(num("340282366920938463463374607431768211456"), ">>", LONG2FIX(64));
    EXPECT_EQ(KBIGNUM_LEN(two_words), 3);
}

TEST(Bignum, BytesAndTextInterfaces) {
    // Nine bytes, one more than a 64-bit word, with the least significant first: 0x09 is the top
    // byte, and its leading zero drops out of the hex text. A nonzero last argument makes the
    // number negative.
    const unsigned char le[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    EXPECT_EQ(show(kx_big2str(kx_big_from_bytes(le, sizeof le, 0), 16)), "90807060504030201");
    EXPECT_EQ(show(kx_big2str(kx_big_from_bytes(le, sizeof le, 1), 16)), "-90807060504030201");
    EXPECT_EQ(kx_big_from_bytes(le, 0, 0), LONG2FIX(0));
    EXPECT_EQ(show(kx_integer_to_s(LONG2FIX(-255), 16)), "-ff");
    // The pack form keeps the low 64 bits in two's complement: 2**64 + 5 leaves 5, and -(2**64 +
    // 1) leaves all ones.
    EXPECT_EQ(kx_big2ulong_pack(num("18446744073709551621")), 5UL);
    EXPECT_EQ(kx_big2ulong_pack(num("-18446744073709551617")), ~0UL);
    EXPECT_EQ(kx_big2ulong(num("18446744073709551615")), ~0UL);
    // -2**63 is the lowest value a long holds, and the unsigned conversion accepts it as its bit
    // pattern.
    EXPECT_EQ(kx_big2ulong(num("-9223372036854775808")), 1UL << 63);
    EXPECT_EQ(kx_big2long(num("-9223372036854775808")), LONG_MIN);
    EXPECT_DOUBLE_EQ(kx_big2dbl(num("-36893488147419103232")), -0x1p65);
    EXPECT_RAISES(kx_big2str(num("18446744073709551616"), 1), "ArgumentError", "invalid radix 1");
    EXPECT_RAISES(kx_dbl2big(NAN), "FloatDomainError", "NaN");
    EXPECT_RAISES(kx_dbl2big(-HUGE_VAL), "FloatDomainError", "-Infinity");
}

TEST(Bignum, HugeExponentGivesInfinity) {
    // The exponent is itself a Bignum, and the exact power could never be stored, so the answer is
    // a Float.
    VALUE r = op(LONG2FIX(2), "**", num("1000000000000000000000"));
    ASSERT_EQ(KX_TYPE(r), T_FLOAT);
    EXPECT_EQ(KFLOAT_VALUE(r), HUGE_VAL);
    // Bases whose powers stay small are exact, whatever the exponent.
    EXPECT_EQ(op(LONG2FIX(-1), "**", num("1000000000000000000001")), LONG2FIX(-1));
    EXPECT_EQ(op(LONG2FIX(1), "**", num("1000000000000000000001")), LONG2FIX(1));
    EXPECT_EQ(op(LONG2FIX(0), "**", num("1000000000000000000001")), LONG2FIX(0));
    EXPECT_RAISES(op(LONG2FIX(1), "<<", num("1000000000000000000000")), "RangeError",
                  "shift width too big");
    // Shifting right rounds towards minus infinity, so any negative number ends at -1, not 0.
    EXPECT_EQ(op(LONG2FIX(-5), ">>", num("1000000000000000000000")), LONG2FIX(-1));
}

}  // namespace

// Integer#fdiv against python3's true division of ints, which is the exact
// quotient rounded once (and overflows where the quotient exceeds doubles).
constexpr const char *kFdivOracle = R"(
import sys
for line in open(sys.argv[1]):
    a, b = map(int, line.split())
    try:
        print(rb(a / b))
    except OverflowError:
        print('Infinity' if (a < 0) == (b < 0) else '-Infinity')
)";

// Dividing after converting each operand to a double would fail on the first edge: 10**400 and
// 10**399 both become infinity and their quotient NaN, where the answer is 10.0.
TEST(BignumOracle, FdivIsTheRoundedExactQuotient) {
    std::vector<std::string> operands = random_operands(120);
    auto shifted = [](std::string digits, size_t zeros) { return digits.append(zeros, '0'); };
    const std::vector<std::pair<std::string, std::string>> edges = {
        {shifted("1", 400), shifted("1", 399)},   // both past the double range
        {shifted("-1", 400), shifted("3", 399)},
        {"7", shifted("1", 400)},                 // underflows to zero
        {shifted("1", 330), "3"},                 // overflows
        {"18446744073709551617", "3"},            // operands beyond 53 bits
        {"9007199254740993", "1"},                // a tie that must round to even
    };
    std::vector<std::pair<std::string, std::string>> pairs(edges);
    // A zero divisor would raise an uncaught error in python and end its output. Zero sits only at
    // index 0, so just i = 51 is dropped (51 * 7 + 3 = 360, a multiple of 120).
    for (size_t i = 0; i < operands.size(); i++)
        if (operands[(i * 7 + 3) % operands.size()] != "0") pairs.emplace_back(operands[i], operands[(i * 7 + 3) % operands.size()]);
    std::vector<std::string> input, actual;
    for (auto &[a, b] : pairs) {
        input.push_back(a + " " + b);
        actual.push_back(show(op(num(a), "fdiv", num(b))));
    }
    std::vector<std::string> expected = oracle::python(std::string(oracle::kFloatText) + kFdivOracle, input);
    ASSERT_EQ(expected.size(), actual.size()) << "python3 failed";
    for (size_t i = 0; i < actual.size(); i++) EXPECT_EQ(actual[i], expected[i]) << input[i];
}
