// The decimal engine on its own records: arithmetic, comparison and
// rounding against python3's decimal (libmpdec) on random operands, the
// text forms, the double conversions, and the edge cases of carries, zeros,
// specials and exponent limits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "exactum_engine.h"
#include "kx_test.h"
#include "python_oracle.h"

// The address checker lets an impossible allocation fail as the allocator's
// own failure, as it does without the checker.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Lets unique_ptr release a record through the engine's VpFree, the counterpart of VpAlloc. The
// engine calls get the bare pointer from get() and the Rec stays the owner, so a test must not
// free a record itself.
struct Free {
    void operator()(Real *p) const { VpFree(p); }
};
using Rec = std::unique_ptr<Real, Free>;

// Reads text into a new record. With digits at 0 the text decides the capacity: 40 digits get six
// words.
Rec make(const std::string &text, size_t digits = 0) { return Rec(VpAlloc(digits, text.c_str())); }
// A zero with capacity for a result. The leading # keeps the precision limit from cutting the
// request: under a limit of 10, 100 digits still get 13 words, where "0" without it gets 4.
// Results made while a limit is set thus have room for their digits.
Rec room(size_t digits) { return Rec(VpAlloc(digits, "#0")); }

// Copies the record itself instead of going through text, so it also works for exponents that text
// cannot carry.
Rec copy_of(const Real *x) {
    Rec c = room(x->Prec * BASE_FIG);
    VpAsgn(c.get(), x, 10);
    return c;
}

// The grouped form needs room for its spaces on top of the plain count: a count of 20 in groups of
// 3 adds 20 / 3 + 2 = 8 characters. Group 0 means no grouping and must not reach the division.
// Returning c_str() drops the unused end of the buffer.
std::string e_text(const Real *r, size_t group = 0, int fPlus = 0) {
    std::string buf(VpNumOfChars(r, "E") + (group ? VpNumOfChars(r, "E") / group + 2 : 0), '\0');
    VpToString(r, buf.data(), group, fPlus);
    return buf.c_str();
}

// The size has to be asked for with "F", since the plain form can be much longer than the exponent
// form: 1E10 is 0.1E11 in one and 10000000000.0 in the other.
std::string f_text(const Real *r, size_t group = 0, int fPlus = 0) {
    std::string buf(VpNumOfChars(r, "F") + (group ? VpNumOfChars(r, "F") / group + 2 : 0), '\0');
    VpToFString(r, buf.data(), group, fPlus);
    return buf.c_str();
}

// Sets up the engine once and returns the thread's three settings to their defaults after each
// test. The settings test expects to find exactly these defaults.
class ExactumEngine : public testing::Test {
protected:
    static void SetUpTestSuite() { VpInit(BASE); }
    void TearDown() override {
        VpSetException(0);
        VpSetRoundMode(VP_ROUND_HALF_UP);
        VpSetPrecLimit(0);
    }
};

// A record made from text and moved by shift words, with its text for the
// oracle: text cannot carry exponents beyond 238609294 digits, records can.
struct Operand {
    // Has to stay the same number as rec, exponent included, because the oracle computes from the
    // text and the engine from the record.
    std::string text;
    Rec rec;
};

// Moving by one word is a factor of 10 to the ninth. For "0.5", e10 3 and a shift of 2 the record
// is read from 0.5E3, its exponent is raised by 2 and the text becomes 0.5E21.
Operand shifted(const std::string &mantissa, int64_t e10, int64_t shift_words) {
    Rec r = make(mantissa + "E" + std::to_string(e10));
    // Written straight into the field, past the range check made when text is read. The caller has
    // to choose a shift whose sum still fits 32 bits.
    r->exponent = static_cast<int32_t>(r->exponent + shift_words);
    return {mantissa + "E" + std::to_string(e10 + BASE_FIG * shift_words), std::move(r)};
}

// Random operand: 1 to max_digits significant digits, moved by shift_words;
// runs of nines and zeros are frequent so that carries and borrows cross
// whole words.
Operand random_operand(std::mt19937_64 &rng, int max_digits, int64_t shift_words) {
    int n = std::uniform_int_distribution<int>(1, max_digits)(rng);
    int style = std::uniform_int_distribution<int>(0, 3)(rng);
    std::string digits;
    for (int i = 0; i < n; ++i) {
        // Style 0 gives nines throughout, style 1 a random first digit followed by zeros, and the
        // other two random digits.
        int d = style == 0 ? 9 : style == 1 && i > 0 ? 0 : std::uniform_int_distribution<int>(0, 9)(rng);
        digits.push_back(static_cast<char>('0' + d));
    }
    // A nonzero first digit makes n the true number of significant digits and keeps the operand
    // from being zero, so it can serve as a divisor.
    if (digits[0] == '0') digits[0] = '1';
    int64_t e = std::uniform_int_distribution<int64_t>(-40, 40)(rng);
    return shifted(std::string(rng() & 1 ? "-" : "") + "0." + digits, e, shift_words);
}

// Word shifts near the top and the bottom of the exponent range, or none.
int64_t random_shift(std::mt19937_64 &rng) {
    // 238609294 words are 2147483646 digits, just below the 32-bit maximum of 2147483647. The
    // distance of 200 words leaves space for the operand's own exponent and for its 1000 digits,
    // which fill about 112 words.
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
    case 0: return 238609294 - 200;
    case 1: return -238609294 + 200;
    default: return 0;
    }
}

// Reads lines whose last field is the engine's result. Sums and products are computed exactly and
// rounded once if there is a limit. A quotient must equal the true one cut off at the place
// 10**low; in addition quotient * b + r must give a exactly, r must be smaller than b times that
// unit, and a nonzero r must have the sign of a. The keys 1 to 7 of modes are the engine's
// rounding mode numbers.
constexpr const char *kOracle = R"(
import sys
from decimal import *
modes = {1: ROUND_UP, 2: ROUND_DOWN, 3: ROUND_HALF_UP, 4: ROUND_HALF_DOWN,
         5: ROUND_CEILING, 6: ROUND_FLOOR, 7: ROUND_HALF_EVEN}
big = 10**18 - 1
exact = Context(prec=200000, Emax=big, Emin=-big, traps=[InvalidOperation, Overflow])
setcontext(exact)
def ctx(prec, mode):
    return Context(prec=prec, rounding=modes[mode], Emax=big, Emin=-big, traps=[InvalidOperation])
for line in open(sys.argv[1]):
    f = line.split()
    op, got = f[0], Decimal(f[-1])
    if op in ('add', 'sub', 'mul'):
        a, b, limit, mode = Decimal(f[1]), Decimal(f[2]), int(f[3]), int(f[4])
        want = {'add': exact.add, 'sub': exact.subtract, 'mul': exact.multiply}[op](a, b)
        if limit: want = ctx(limit, mode).plus(want)
        ok = got == want
    elif op == 'div':
        a, b, low, r = Decimal(f[1]), Decimal(f[2]), int(f[3]), Decimal(f[4])
        unit = Decimal(1).scaleb(low)
        want = ctx(max(a.adjusted() - b.adjusted() - low + 5, 1), 2).divide(a, b)
        want = want.quantize(unit, rounding=ROUND_DOWN, context=exact)
        ok = (got == want and exact.add(exact.multiply(got, b), r) == a and abs(r) < abs(b) * unit
              and (r == 0 or (r < 0) == (a < 0)))
    elif op == 'cmp':
        a, b = Decimal(f[1]), Decimal(f[2])
        ok = int(f[-1]) == (a > b) - (a < b)
    elif op == 'mid':
        a, nf, mode = Decimal(f[1]), int(f[2]), int(f[3])
        ok = got == a.quantize(Decimal(1).scaleb(-nf), rounding=modes[mode], context=exact)
    elif op == 'left':
        a, n, mode = Decimal(f[1]), int(f[2]), int(f[3])
        ok = got == ctx(n, mode).plus(a)
    print('ok' if ok else 'BAD ' + line.strip())
)";

// Failures are counted in full but just the first five are shown, cut to 600 characters, since a
// case can hold thousands of digits. A wrong number of answers ends this helper, not the calling
// test.
void expect_oracle_agrees(const std::vector<std::string> &cases) {
    std::vector<std::string> out = oracle::python(kOracle, cases);
    ASSERT_EQ(out.size(), cases.size());
    int bad = 0;
    for (const std::string &line : out) {
        if (line != "ok" && bad++ < 5) ADD_FAILURE() << line.substr(0, 600);
    }
    EXPECT_EQ(bad, 0);
}

// Operand texts that put carries and borrows through whole words.
const std::vector<std::string> kCarryOperands = {
    "0.999999999999999999999999999E27", "0.1E-26", "-0.1E-26", "999999999.999999999", "0.000000001",
    "0.999999999E0", "0.1E1", "1000000000000000000", "-1", "0.5", "0.999999999999999999E18",
};

TEST_F(ExactumEngine, AddSubtractMultiplyMatchDecimalExactlyAndUnderEveryLimitAndMode) {
    std::mt19937_64 rng(20261227);
    std::vector<std::string> cases;
    // Runs one pair through the three operations under the given limit and mode, and queues a line
    // for each.
    auto add_case = [&](const Operand &x, const Operand &y, size_t limit, unsigned short mode) {
        const Real *a = x.rec.get(), *b = y.rec.get();
        VpSetPrecLimit(limit);
        VpSetRoundMode(mode);
        const char *names[] = {"add", "sub", "mul"};
        for (int op = 0; op < 3; ++op) {
            // The distance between the operands in words. A sum can span the longer operand plus
            // this distance: for 0.999...E27 (three words, exponent 3) and 0.1E-26 (one word,
            // exponent -2) that is 3 + 5 = 8 words. Ten digits a word instead of nine leave some
            // to spare.
            int64_t shift = std::abs(static_cast<int64_t>(a->exponent) - b->exponent);
            Rec c = op < 2 ? room((std::max(a->Prec, b->Prec) + shift) * 10) : room((a->Prec + b->Prec) * 10);
            if (op < 2) VpAddSub(c.get(), a, b, op == 0 ? 1 : -1);
            else VpMult(c.get(), a, b);
            cases.push_back(std::string(names[op]) + " " + x.text + " " + y.text + " " + std::to_string(limit) + " " +
                            std::to_string(mode) + " " + e_text(c.get()));
        }
        // The operands of the next case are then read without a limit. The rounding mode may stay,
        // as every case sets its own.
        VpSetPrecLimit(0);
    };
    // Takes each ordered pair of the eleven texts, so both orders of a subtraction are tried, and
    // also a value minus itself.
    for (const std::string &x : kCarryOperands)
        for (const std::string &y : kCarryOperands) add_case({x, make(x)}, {y, make(y)}, 0, VP_ROUND_HALF_UP);
    for (int i = 0; i < 300; ++i) {
        // Sums near either end of the range; products of operands each half way there.
        int64_t shift = random_shift(rng);
        // The offset of 0 to 2 words puts the operands out of step. Near the bottom of the range
        // shift / 2 is negative and the addition is unsigned; it wraps and turns back into the
        // intended negative number when passed as int64_t.
        Operand x = random_operand(rng, 1000, shift / 2), y = random_operand(rng, 1000, shift / 2 + (rng() % 3));
        // Every third case has a limit, while the modes go round in steps of seven. As 3 and 7
        // share no factor, 21 cases bring each mode together with a limit once.
        size_t limit = i % 3 ? 0 : std::uniform_int_distribution<size_t>(1, 300)(rng);
        add_case(x, y, limit, static_cast<unsigned short>(1 + i % 7));
    }
    expect_oracle_agrees(cases);
}

TEST_F(ExactumEngine, DivisionTruncatesTheQuotientAndKeepsTheExactRemainder) {
    std::mt19937_64 rng(99);
    std::vector<std::string> cases;
    auto div_case = [&](const Operand &x, const Operand &y, size_t quotient_words) {
        const Real *a = x.rec.get(), *b = y.rec.get();
        // VpAlloc adds one word to the digits asked for, so asking for one word less gives a
        // MaxPrec of quotient_words.
        Rec c(VpAlloc((quotient_words - 1) * BASE_FIG, "#0"));
        Rec r(VpAlloc((a->Prec + b->Prec + quotient_words + 2) * 2 * BASE_FIG, "#0"));
        // The power of ten of the last quotient digit kept, which the script needs to cut its own
        // quotient at the same place. For 1 / 3 with three words both exponents are 1, so low = 9
        // * (1 + 2 - 1 - 3) = -9: the quotient is 0.333333333 and the remainder 1E-9.
        int64_t low = BASE_FIG * (static_cast<int64_t>(a->exponent) + 2 - b->exponent - static_cast<int64_t>(c->MaxPrec));
        VpDivd(c.get(), r.get(), a, b);
        // The remainder goes before the quotient because the script takes the last field as the
        // result.
        cases.push_back("div " + x.text + " " + y.text + " " + std::to_string(low) + " " + e_text(r.get()) + " " +
                        e_text(c.get()));
    };
    for (const std::string &x : kCarryOperands)
        for (const std::string &y : kCarryOperands) div_case({x, make(x)}, {y, make(y)}, 6);
    div_case({"1", make("1")}, {"3", make("3")}, 3);
    for (int i = 0; i < 200; ++i) {
        int64_t shift = random_shift(rng);
        // Opposite halves of the shift, since division subtracts exponents: the quotient then lies
        // near the chosen end of the range.
        Operand x = random_operand(rng, 1000, shift / 2), y = random_operand(rng, 1000, -shift / 2);
        div_case(x, y, std::uniform_int_distribution<size_t>(2, 150)(rng));
    }
    expect_oracle_agrees(cases);
}

// Divisors of eight words and more take the lazy form, whose quotient
// words are estimated and made good afterwards: divisors whose leading words
// make the estimates err most, against dividends just beside their
// multiples, against python3's decimal; and each against the same divisor
// held in three words and zero words after them, which the word-by-word
// form divides.
TEST_F(ExactumEngine, LongDivisorsGiveTheQuotientAndRemainderOfTheWordByWordForm) {
    const std::vector<std::string> divisors = {
        "0." + std::string(90, '9'), "0.1" + std::string(88, '0') + "1", "0.1000000009" + std::string(80, '9'),
        "0.5" + std::string(89, '0') + "1", "0.3" + std::string(150, '3'), "0.142857" + std::string(84, '1'),
    };
    // The loop below adds nine dividends for each divisor: three multiples and the two neighbours
    // of each. Every dividend is later divided by every divisor, not just by the one it came from.
    std::vector<std::string> dividends = {"0.1", "0.999999999999999999", "0." + std::string(300, '9'),
                                          "0.1" + std::string(300, '0') + "1", "0.7" + std::string(200, '6')};
    for (const std::string &y : divisors) {
        // One unit of the last word above and below the divisor's multiples.
        for (const char *k : {"7", "999999999", "123456789123456789"}) {
            Rec b = make(y), m = make(k), p = room((b->Prec + m->Prec) * BASE_FIG);
            VpMult(p.get(), b.get(), m.get());
            dividends.push_back(e_text(p.get()));
            for (int sign : {1, -1}) {
                // The step is taken from the first significant digit, so it can fall below the
                // last word of the product. 90 nines times 7 is 6.99...93 in 11 words; the step is
                // 1E(1 - 99) = 1E-98, which lies in a twelfth word. Hence the two extra words
                // given to q.
                Rec ulp = make("1E" + std::to_string(VpExponent10(p.get()) - static_cast<ptrdiff_t>(p->Prec * BASE_FIG)));
                Rec q = room((p->Prec + 2) * BASE_FIG);
                VpAddSub(q.get(), p.get(), ulp.get(), sign);
                dividends.push_back(e_text(q.get()));
            }
        }
    }
    std::vector<std::string> cases;
    for (const std::string &y : divisors)
        for (const std::string &x : dividends)
            for (size_t quotient_words : {3, 12, 40}) {
                Rec a = make(x), b = make(y);
                // Guards the test's purpose: a shorter divisor would not reach the lazy form, and
                // the results would still agree.
                ASSERT_GE(b->Prec, 8u);
                Rec c(VpAlloc((quotient_words - 1) * BASE_FIG, "#0"));
                Rec r(VpAlloc((a->Prec + b->Prec + quotient_words + 2) * 2 * BASE_FIG, "#0"));
                int64_t low = BASE_FIG * (static_cast<int64_t>(a->exponent) + 2 - b->exponent -
                                          static_cast<int64_t>(c->MaxPrec));
                VpDivd(c.get(), r.get(), a.get(), b.get());
                cases.push_back("div " + x + " " + y + " " + std::to_string(low) + " " + e_text(r.get()) + " " +
                                e_text(c.get()));
            }
    expect_oracle_agrees(cases);

    // The same divisor as three words and zeros: the lazy form against the word-by-word one.
    for (const std::string &x : dividends)
        for (const char *lead : {"0.999999999999999999999999999", "0.100000000000000000000000001",
                                        "0.500000000999999999000000001"}) {
            Rec a = make(x), short_b = make(lead), long_b(VpAlloc(10 * BASE_FIG, "#0"));
            ASSERT_EQ(short_b->Prec, 3u);
            VpAsgn(long_b.get(), short_b.get(), 10);
            // The form is chosen by the word count, so the count is raised by hand from 3 to 8.
            // The added words have to be cleared first, since they now belong to the number, and
            // the ten words asked for above provide the space.
            std::fill(long_b->frac + 3, long_b->frac + 8, 0u);
            long_b->Prec = 8;
            for (size_t quotient_words : {3, 20}) {
                std::string texts[2];
                for (int lazy = 0; lazy < 2; ++lazy) {
                    Rec c(VpAlloc((quotient_words - 1) * BASE_FIG, "#0"));
                    // Uses 8 for the divisor's length in both runs, so that the two remainders get
                    // equal room. The quotients have equal capacity too and are cut off at the
                    // same place, which makes the texts comparable.
                    Rec r(VpAlloc((a->Prec + 8 + quotient_words + 2) * 2 * BASE_FIG, "#0"));
                    VpDivd(c.get(), r.get(), a.get(), lazy ? long_b.get() : short_b.get());
                    texts[lazy] = e_text(c.get()) + " " + e_text(r.get());
                }
                EXPECT_EQ(texts[1], texts[0]) << x << " / " << lead;
            }
        }
}

// A divisor of one word takes the short form: against the same divisor
// held in two words, which the word-by-word form divides.
TEST_F(ExactumEngine, OneWordDivisorsGiveTheQuotientAndRemainderOfTheWordByWordForm) {
    const std::vector<std::string> dividends = {"0.1", "0.999999999999999999", "0." + std::string(300, '9'),
                                                "0.1" + std::string(300, '0') + "1", "-0.7" + std::string(200, '6'),
                                                "123456789123456789.5", "0.1E-20"};
    for (const std::string &x : dividends)
        for (const char *divisor : {"1E9", "2", "7", "999999999", "0.5", "-3", "1E900", "0.000000001"}) {
            Rec a = make(x), short_b = make(divisor), long_b(VpAlloc(4 * BASE_FIG, "#0"));
            // Holds for 1E900 as well: the trailing zeros are carried by the exponent and not
            // stored as words.
            ASSERT_EQ(short_b->Prec, 1u);
            VpAsgn(long_b.get(), short_b.get(), 10);
            // A zero second word leaves the value alone but makes the length 2, which takes the
            // divisor out of the short form.
            long_b->frac[1] = 0;
            long_b->Prec = 2;
            for (size_t quotient_words : {2, 3, 40}) {
                std::string texts[2];
                for (int padded = 0; padded < 2; ++padded) {
                    Rec c(VpAlloc((quotient_words - 1) * BASE_FIG, "#0"));
                    Rec r(VpAlloc((a->Prec + 2 + quotient_words + 2) * 2 * BASE_FIG, "#0"));
                    VpDivd(c.get(), r.get(), a.get(), padded ? long_b.get() : short_b.get());
                    texts[padded] = e_text(c.get()) + " " + e_text(r.get());
                }
                EXPECT_EQ(texts[0], texts[1]) << x << " / " << divisor << " to " << quotient_words << " words";
            }
        }
}

TEST_F(ExactumEngine, ComparisonAndRoundingToPlacesAndSignificantDigitsMatchDecimal) {
    std::mt19937_64 rng(7);
    std::vector<std::string> cases;
    for (int i = 0; i < 400; ++i) {
        int64_t shift = random_shift(rng);
        Operand x = random_operand(rng, i % 2 ? 1000 : 30, shift);
        // Random operands would hardly ever be equal, so every fifth pair is a value and its copy,
        // for which VpComp must give 0. The copy is taken from the record because the text may lie
        // outside the range that can be read.
        Operand y = i % 5 == 0 ? Operand{x.text, copy_of(x.rec.get())} : random_operand(rng, 30, shift);
        const Real *a = x.rec.get(), *b = y.rec.get();
        cases.push_back("cmp " + x.text + " " + y.text + " " + std::to_string(VpComp(a, b)));
        for (unsigned short mode = 1; mode <= 7; ++mode) {
            ptrdiff_t e10 = VpExponent10(a);
            // Places the cut relative to the first significant digit: -e10 + k keeps k digits. For
            // 12.345 e10 is 2, so k = 3 gives nf = 1 and 12.3. Negative k cuts before the first
            // digit. Without -e10, operands near the ends of the range would be cut billions of
            // places away from their digits.
            ptrdiff_t nf = -e10 + std::uniform_int_distribution<int>(-3, 60)(rng);
            Rec y1 = room(a->Prec * BASE_FIG), y2 = room(a->Prec * BASE_FIG);
            VpActiveRound(y1.get(), a, mode, nf);
            cases.push_back("mid " + x.text + " " + std::to_string(nf) + " " + std::to_string(mode) + " " + e_text(y1.get()));
            int n = std::uniform_int_distribution<int>(1, 40)(rng);
            // VpLeftRound rounds in place, so it gets a copy; a is needed unchanged for the next
            // mode. VpActiveRound above writes to a separate result.
            VpAsgn(y2.get(), a, 10);
            VpLeftRound(y2.get(), mode, n);
            cases.push_back("left " + x.text + " " + std::to_string(n) + " " + std::to_string(mode) + " " + e_text(y2.get()));
        }
    }
    expect_oracle_agrees(cases);
}

TEST_F(ExactumEngine, RoundingTableOfTiesCarriesAndPositionsBeforeTheFirstDigit) {
    struct Case {
        const char *value;
        unsigned short mode;
        ptrdiff_t nf;
        // Says how nf is counted: true means significant digits, through VpLeftRound; false means
        // places after the point, through VpActiveRound, where -1 stands for the tens. So 0.5 at
        // -1 becomes 10 when rounded up, but 0 by half up, as it is far below 5.
        bool significant;
        const char *want;
    } cases[] = {
        {"123.456", VP_ROUND_HALF_UP, 4, true, "0.1235E3"},  {"123.456", VP_ROUND_HALF_UP, 2, true, "0.12E3"},
        {"2.5", VP_ROUND_HALF_EVEN, 0, false, "0.2E1"},      {"3.5", VP_ROUND_HALF_EVEN, 0, false, "0.4E1"},
        {"2.51", VP_ROUND_HALF_EVEN, 0, false, "0.3E1"},     {"-2.5", VP_ROUND_HALF_UP, 0, false, "-0.3E1"},
        {"-2.5", VP_ROUND_HALF_DOWN, 0, false, "-0.2E1"},    {"0.5", VP_ROUND_CEIL, -1, false, "0.1E2"},
        {"0.5", VP_ROUND_FLOOR, -1, false, "0.0"},           {"0.5", VP_ROUND_HALF_UP, -1, false, "0.0"},
        {"0.5", VP_ROUND_UP, -1, false, "0.1E2"},            {"999999999.9", VP_ROUND_HALF_UP, 0, false, "0.1E10"},
        {"-0.000001", VP_ROUND_FLOOR, 2, false, "-0.1E-1"},  {"-0.000001", VP_ROUND_DOWN, 2, false, "-0.0"},
        {"999999999999999999.5", VP_ROUND_HALF_EVEN, 0, false, "0.1E19"},
        {"1000000000.5", VP_ROUND_HALF_EVEN, 0, false, "0.1E10"},
    };
    for (const Case &c : cases) {
        Rec x = make(c.value), y = room(x->Prec * BASE_FIG);
        // The comma makes both calls the one statement of this branch: the value is copied first
        // and then rounded in place.
        if (c.significant) VpAsgn(y.get(), x.get(), 10), VpLeftRound(y.get(), c.mode, c.nf);
        else VpActiveRound(y.get(), x.get(), c.mode, c.nf);
        EXPECT_EQ(e_text(y.get()), c.want) << c.value << " mode " << c.mode << " at " << c.nf;
    }
}

TEST_F(ExactumEngine, TextIsReadByItsRules) {
    // Reading stops at the first character that does not fit and keeps what came before, so
    // "12abc" is 12 and "abc" is 0. Underscores are skipped between digits but not at the start.
    // Names of specials must match in case, and NaN takes no sign. An exponent too large gives an
    // infinity with the sign of the number, one too small gives zero, and a zero stays zero
    // whatever its exponent.
    const char *cases[][2] = {
        {"1_000_000", "0.1E7"}, {"_1", "0.0"},         {"1__2", "0.12E2"},          {" 12.5 \t", "0.125E2"},
        {"12abc", "0.12E2"},    {"abc", "0.0"},        {"", "0.0"},                 {"-", "-0.0"},
        {".5", "0.5E0"},        {"1.", "0.1E1"},       {"1.5e3", "0.15E4"},         {"1.5E+3", "0.15E4"},
        {"1.5D3", "0.15E4"},    {"15e-1", "0.15E1"},   {" Infinity ", "Infinity"},  {"infinity", "0.0"},
        {"+NaN", "0.0"},        {"NaN", "NaN"},        {"-Infinity", "-Infinity"},  {"+Infinity", "Infinity"},
        {"1E999999999", "Infinity"}, {"-1E999999999", "-Infinity"}, {"0E999999999", "0.0"},
        {"1E-999999999", "0.0"}, {"1E238609294", "0.1E238609295"}, {"-0.00123", "-0.123E-2"},
        {"#12.5", "0.125E2"},   {"0.000000000000000000001", "0.1E-20"}, {"-0", "-0.0"},
    };
    for (auto &c : cases) EXPECT_EQ(e_text(make(c[0]).get()), c[1]) << '"' << c[0] << '"';

    // With this mode on, the overflow that gave Infinity in the table has to raise instead.
    VpSetException(VP_EXCEPTION_INFINITY);
    EXPECT_RAISES(make("1E999999999"), "FloatDomainError", "exponent overflow");
}

TEST_F(ExactumEngine, CapacityFollowsTheRequestTheTextAndTheLimit) {
    VpSetPrecLimit(10);
    // The limit of 10 cuts the request for 100 digits to 4 words. With # the full request counts:
    // 12 words for 100 digits and one more.
    EXPECT_EQ(make("0", 100)->MaxPrec, 4u);
    EXPECT_EQ(make("#0", 100)->MaxPrec, 13u);
    // The digits of a text are not cut by the limit: 40 of them take 5 words, plus one, here and
    // again below without a limit.
    EXPECT_EQ(make(std::string(40, '7'))->MaxPrec, 6u);
    VpSetPrecLimit(0);
    EXPECT_EQ(make(std::string(40, '7'))->MaxPrec, 6u);
    // A request too large for the machine word fails in the allocator
    // instead of allocating a wrapped size.
    std::string raised = kxt::raised([] { Rec(VpAlloc(SIZE_MAX, "1")); });
    // Compares the class name before the colon and leaves the wording of the message open.
    EXPECT_EQ(raised.substr(0, raised.find(':')), "NoMemoryError");
    // A size that does not fit into size_t becomes SIZE_MAX instead of wrapping to a small number,
    // so the allocation fails rather than coming out too short.
    EXPECT_EQ(VpRecordSize(SIZE_MAX / 2), SIZE_MAX);
}

TEST_F(ExactumEngine, TextFormsWithSignsAndGrouping) {
    struct Case {
        const char *value;
        bool plain;
        size_t group;
        // 0 puts nothing before a value that is not negative, 1 a space and 2 a plus sign.
        // Negative values keep their minus sign, and NaN gets no mark.
        int fPlus;
        const char *want;
    } cases[] = {
        {"1234.5", false, 0, 0, "0.12345E4"},      {"-0.001", false, 0, 0, "-0.1E-2"},
        {"1", true, 0, 0, "1.0"},                  {"1E10", true, 0, 0, "10000000000.0"},
        {"0.001", true, 0, 0, "0.001"},            {"1234567", false, 3, 0, "0.123 456 7E7"},
        {"1234567.891", true, 3, 0, "123 456 7.891"}, {"1234.5", true, 3, 2, "+123 4.5"},
        {"1234.5", false, 0, 1, " 0.12345E4"},     {"1234.5", false, 3, 0, "0.123 45E4"},
        {"-1234.5", true, 0, 2, "-1234.5"},        {"0", false, 0, 2, "+0.0"},
        {"0", true, 0, 1, " 0.0"},                 {"-0", true, 0, 0, "-0.0"},
        {"Infinity", false, 0, 2, "+Infinity"},    {"Infinity", true, 0, 1, " Infinity"},
        {"NaN", true, 0, 2, "NaN"},                {"123456789012.000000000001", true, 0, 0, "123456789012.000000000001"},
        {"1E-20", true, 0, 0, "0.00000000000000000001"},
    };
    for (const Case &c : cases) {
        Rec x = make(c.value);
        EXPECT_EQ(c.plain ? f_text(x.get(), c.group, c.fPlus) : e_text(x.get(), c.group, c.fPlus), c.want) << c.value;
    }
    // VpSzMantissa writes the sign and the significant digits without point or exponent, so 100
    // gives "1". Specials give their names.
    const char *digits[][2] = {{"-0.0123", "-123"}, {"100", "1"}, {"0", "0"}, {"-0", "-0"},
                               {"NaN", "NaN"},      {"-Infinity", "-Infinity"}};
    for (auto &d : digits) {
        Rec x = make(d[0]);
        std::string buf(VpNumOfChars(x.get(), "E"), '\0');
        VpSzMantissa(x.get(), buf.data());
        EXPECT_EQ(std::string(buf.c_str()), d[1]);
    }
    EXPECT_EQ(VpExponent10(make("-0.00123").get()), -2);
}

TEST_F(ExactumEngine, ZerosSpecialsAndExponentLimitsByExceptionMode) {
    struct Case {
        const char *a;
        char op;
        const char *b;
        const char *want;
        unsigned short raising_mode;  // the mode that makes the operation raise, 0 when none does
        const char *message;
        // Shifts bring operands to limits that text cannot reach. In the last two rows the sum
        // carries into a new word: from exponent 238609294 that passes the maximum, while one word
        // lower it lands exactly on it, and 10 to the 9 * 238609293 = 2147483637 prints as
        // 0.1E2147483638.
        int64_t a_shift = 0, b_shift = 0;  // words added to the operands' exponents
    } cases[] = {
        {"1", '+', "-1", "0.0", 0, ""},
        {"-0", '+', "-0", "-0.0", 0, ""},
        {"-0", '-', "0", "-0.0", 0, ""},
        {"0", '+', "0", "0.0", 0, ""},
        {"12.75", '-', "12.75", "0.0", 0, ""},
        {"-3", '*', "0", "-0.0", 0, ""},
        {"2", '*', "0.5", "0.1E1", 0, ""},
        {"Infinity", '+', "-Infinity", "NaN", VP_EXCEPTION_NaN, "Computation results to 'NaN'"},
        {"Infinity", '*', "0", "NaN", VP_EXCEPTION_NaN, "Computation results to 'NaN'"},
        {"Infinity", '-', "1", "Infinity", VP_EXCEPTION_INFINITY, "Computation results to 'Infinity'"},
        {"5", '/', "-Infinity", "-0.0", VP_EXCEPTION_INFINITY, "Computation results to 'Infinity'"},
        {"NaN", '+', "1", "NaN", VP_EXCEPTION_NaN, "Computation results to 'NaN'"},
        {"0", '/', "0", "NaN", VP_EXCEPTION_NaN, "(VpDivd) 0/0 not defined(NaN)"},
        {"-1", '/', "0", "-Infinity", VP_EXCEPTION_ZERODIVIDE, "(VpDivd) Divide by zero"},
        {"1", '*', "1", "Infinity", VP_EXCEPTION_OVERFLOW, "Exponent overflow", 119304647, 119304648},
        {"-1", '*', "1", "-Infinity", VP_EXCEPTION_OVERFLOW, "Exponent overflow", 238609294, 1},
        {"1", '*', "1", "0.0", VP_EXCEPTION_UNDERFLOW, "Exponent underflow", -119304648, -119304648},
        {"1", '/', "1", "Infinity", VP_EXCEPTION_OVERFLOW, "Exponent overflow", 238609290, -10},
        {"0.999999999", '+', "0.000000001", "Infinity", VP_EXCEPTION_OVERFLOW, "Exponent overflow", 238609294,
         238609294},
        {"0.999999999", '+', "0.000000001", "0.1E2147483638", 0, "", 238609293, 238609293},
    };
    for (const Case &c : cases) {
        // First the quiet run, which must give the listed value, then the same operation with its
        // mode on, which must raise.
        for (unsigned short mode : {static_cast<unsigned short>(0), c.raising_mode}) {
            VpSetException(mode);
            // Made anew for each run, because the exponents are shifted in place just below.
            Rec a = make(c.a), b = make(c.b), r = room(100);
            a->exponent = static_cast<int32_t>(a->exponent + c.a_shift);
            b->exponent = static_cast<int32_t>(b->exponent + c.b_shift);
            Rec result = room((a->Prec + b->Prec + 4) * 10);
            auto run = [&] {
                if (c.op == '+' || c.op == '-') VpAddSub(result.get(), a.get(), b.get(), c.op == '+' ? 1 : -1);
                else if (c.op == '*') VpMult(result.get(), a.get(), b.get());
                else VpDivd(result.get(), r.get(), a.get(), b.get());
            };
            if (mode == 0) {
                run();
                EXPECT_EQ(e_text(result.get()), c.want) << c.a << ' ' << c.op << ' ' << c.b;
            } else {
                EXPECT_RAISES(run(), "FloatDomainError", c.message) << c.a << ' ' << c.op << ' ' << c.b;
            }
            // With no raising mode the second entry of the list is 0 again and would repeat the
            // first run.
            if (!c.raising_mode) break;
        }
    }
    // An operation error is raised whatever the mode; memory failures are fatal.
    EXPECT_RAISES(VpException(VP_EXCEPTION_OP, "undefined", 0), "FloatDomainError", "undefined");
    // Relies on the mode left by the last row of the table, which is 0. A last row that switches
    // on the NaN mode would make this call raise.
    EXPECT_EQ(VpException(VP_EXCEPTION_NaN, "quiet", 0), 0);
    EXPECT_EQ(VpComp(make("0").get(), make("-0").get()), 0);
    // 999 marks operands that cannot be ordered, apart from the results -1, 0 and 1.
    EXPECT_EQ(VpComp(make("NaN").get(), make("1").get()), 999);
    EXPECT_EQ(VpComp(make("-Infinity").get(), make("Infinity").get()), -1);
}

TEST_F(ExactumEngine, SettingsStartAtTheirDefaultsAndRejectUnknownModes) {
    EXPECT_EQ(VpGetException(), 0);
    EXPECT_EQ(VpGetRoundMode(), VP_ROUND_HALF_UP);
    EXPECT_EQ(VpGetPrecLimit(), 0u);
    // An unknown mode is ignored, and the return value is the mode in force afterwards.
    // VpSetPrecLimit below works the other way and returns the limit it replaced, hence 0 and then
    // 20.
    EXPECT_EQ(VpSetRoundMode(0), VP_ROUND_HALF_UP);
    EXPECT_EQ(VpSetRoundMode(8), VP_ROUND_HALF_UP);
    EXPECT_EQ(VpSetRoundMode(VP_ROUND_HALF_EVEN), VP_ROUND_HALF_EVEN);
    EXPECT_EQ(VpSetPrecLimit(20), 0u);
    EXPECT_EQ(VpSetPrecLimit(0), 20u);
    // The limit rounds results that run past it, by the thread's mode.
    VpSetPrecLimit(5);
    VpSetRoundMode(VP_ROUND_HALF_UP);
    Rec a = make("1.23456"), b = make("1"), c = make("0", 100);
    // The exact sum 2.23456 has six digits; cut to five with half up it is 2.2346.
    VpAddSub(c.get(), a.get(), b.get(), 1);
    EXPECT_EQ(e_text(c.get()), "0.22346E1");
}

TEST_F(ExactumEngine, DoublesConvertWithinTheirPrecision) {
    // Exact cases first: the words a double's value fills.
    Rec m = room(40);
    // The words hold nine digits each and the fraction starts at the first word, so 0.5 is the
    // single word 500000000 with exponent 0.
    VpDtoV(m.get(), 0.5);
    EXPECT_EQ(m->Prec, 1u);
    EXPECT_EQ(m->frac[0], 500000000u);
    EXPECT_EQ(m->exponent, 0);
    // The sign of a negative zero is not kept by the conversion, unlike the signs of the
    // infinities.
    const std::pair<double, const char *> specials[] = {
        {std::nan(""), "NaN"}, {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"}, {-0.0, "0.0"}, {0.0, "0.0"}};
    for (auto &s : specials) {
        VpDtoV(m.get(), s.first);
        EXPECT_EQ(e_text(m.get()), s.second);
    }

    std::mt19937_64 rng(5);
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i) {
        double d;
        uint64_t bits = rng();
        // Random bits spread the doubles over the whole range of exponents and both signs. The
        // patterns that are not finite, or are zero, are dropped below, as the table above covers
        // them.
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d) || d == 0) continue;
        VpDtoV(m.get(), d);
        double v;
        ptrdiff_t e;
        // VpVtoD splits the value into a double and a power of ten, v * 10^e, and returns 1 for an
        // ordinary number.
        EXPECT_EQ(VpVtoD(&v, &e, m.get()), 1);
        char hex[64], back[64];
        // The hexadecimal form carries the double to Python without rounding, and 17 significant
        // digits are enough to do the same for v.
        std::snprintf(hex, sizeof hex, "%a", d);
        std::snprintf(back, sizeof back, "%.17g", v);
        lines.push_back(std::string(hex) + " " + e_text(m.get()) + " " + back + " " + std::to_string(e));
    }
    // The record holds the double to 15 significant digits, and VpVtoD's
    // mantissa and exponent give it back to about the same.
    std::vector<std::string> out = oracle::python(R"(
import sys
from decimal import Decimal, getcontext
getcontext().prec = 60
for line in open(sys.argv[1]):
    h, text, back, e = line.split()
    d = Decimal(float.fromhex(h))
    rec = Decimal(text)
    again = Decimal(float(back)).scaleb(int(e))
    ok = abs(rec - d) <= abs(d) * Decimal('1e-15') and abs(again - d) <= abs(d) * Decimal('1e-9')
    print('ok' if ok else 'BAD ' + line.strip() + ' ' + repr(float.fromhex(h)))
)",
                                                  lines);
    // One answer for each line is required, otherwise doubles that were not checked would go
    // unnoticed.
    ASSERT_EQ(out.size(), lines.size());
    for (const std::string &line : out) EXPECT_EQ(line, "ok");
}

}  // namespace
