// Comparable over a native <=>: the operators, between?, and what happens
// when <=> answers nil or raises; the shared order of the sorting methods
// over mixed numbers, against python3.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "collection_test.h"
#include "concat.h"
#include "python_oracle.h"

namespace {

using namespace coll;

// <=> compares "@v" with another Version's, answers nil for anything else,
// and raises for the Symbol :boom.
VALUE version_cmp(VALUE self, VALUE other) {
    // The Symbol is tested before the kind check: :boom is no Version either, so in the other
    // order it would get nil and the case of a raising <=> could not be set up.
    if (other == kxt::sym("boom")) kx_raise(kx_eRuntimeError, "boom");
    if (!KTEST(kx_obj_is_kind_of(other, kxt::cls("Version")))) return Qnil;
    // Both sides hold a Fixnum in "@v", so the answer is Fixnum's own: version(1) against
    // version(2) gives -1.
    return call(kx_iv_get(self, "@v"), "<=>", {kx_iv_get(other, "@v")});
}

// Looks the class up by name, so it works only once the suite's setup has defined Version.
VALUE version(long v) {
    VALUE obj = kx_class_new_instance(0, nullptr, kxt::cls("Version"));
    kx_iv_set(obj, "@v", I(v));
    return obj;
}

class ComparableTest : public testing::Test {
  protected:
    // The class defines nothing but <=>; the operators and between? under test come from including
    // Comparable. Googletest runs this once, before the first test of the fixture.
    static void SetUpTestSuite() {
        VALUE c = kx_define_class("Version", kx_cObject);
        kx_include_module(c, kx_mComparable);
        kx_define_method(c, "<=>", KX_METHOD_FUNC(version_cmp), 1);
    }
};

TEST_F(ComparableTest, OperatorsFollowTheComparison) {
    // This local Case hides coll::Case, which the using directive brings in.
    struct Case {
        long a;
        const char *op;
        long b;
        bool expect;
    } cases[] = {
        {1, "<", 2, true},   {2, "<", 2, false}, {2, "<=", 2, true}, {3, "<=", 2, false},
        {3, ">", 2, true},   {2, ">", 2, false}, {2, ">=", 2, true}, {1, ">=", 2, false},
        {2, "==", 2, true},  {1, "==", 2, false},
    };
    // Answers are compared with Qtrue and Qfalse themselves, so a merely truthy result, such as a
    // leaked 0 from <=>, fails.
    for (auto &c : cases)
        EXPECT_EQ(call(version(c.a), c.op, {version(c.b)}), c.expect ? Qtrue : Qfalse) << c.a << c.op << c.b;
    EXPECT_EQ(call(version(2), "between?", {version(1), version(3)}), Qtrue);
    EXPECT_EQ(call(version(4), "between?", {version(1), version(3)}), Qfalse);
    // Both bounds count as inside, even when they are the same value.
    EXPECT_EQ(call(version(1), "between?", {version(1), version(1)}), Qtrue);
}

TEST_F(ComparableTest, EqualityNeverRaises) {
    VALUE v = version(1);
    EXPECT_EQ(call(v, "==", {v}), Qtrue);
    // With a Fixnum <=> answers nil, and with :boom below it raises; == has to turn both into
    // false.
    EXPECT_EQ(call(v, "==", {I(1)}), Qfalse);
    EXPECT_EQ(call(v, "==", {kxt::sym("boom")}), Qfalse);
}

TEST_F(ComparableTest, IncomparableValuesRaise) {
    struct Case {
        const char *op;
        VALUE other;
        const char *klass, *message;
    } cases[] = {
        {"<", I(1), "ArgumentError", "comparison of Version with 1 failed"},
        {">=", Qnil, "ArgumentError", "comparison of Version with nil failed"},
        {"<=", Qtrue, "ArgumentError", "comparison of Version with true failed"},
        {">", kxt::str("x"), "ArgumentError", "comparison of Version with String failed"},
        {"<", kxt::sym("boom"), "RuntimeError", "boom"},
    };
    // The messages show 1, nil and true by their text but a String by its class. In the :boom row
    // the error of <=> itself must come through, not an ArgumentError.
    for (auto &c : cases) EXPECT_RAISES(call(version(1), c.op, {c.other}), c.klass, c.message) << c.op;
    // The message names 0, so the lower bound is the comparison that has to fail first.
    EXPECT_RAISES(call(version(1), "between?", {I(0), I(2)}), "ArgumentError", "comparison of Version with 0 failed");
}

// Arrays of Fixnums of both signs (small and at the Fixnum bounds),
// Bignums and Floats, one per line; a Float's token starts with "f".
std::vector<std::string> mixed_number_lines(size_t count) {
    // The seed is fixed, so a failing line comes back when the same build runs again.
    std::mt19937_64 rng(46);
    auto pick = [&rng](uint64_t n) { return rng() % n; };
    // The first two are 2^62-1 and -2^62; the next two lie one step outside them.
    const char *edges[] = {"4611686018427387903", "-4611686018427387904", "4611686018427387904",
                           "-4611686018427387905", "0", "-1", "1"};
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; i++) {
        std::string line;
        // Each line gets 1 to 8 tokens and is never empty, since Python's min() and max() raise on
        // an empty list.
        for (uint64_t n = 1 + pick(8); n > 0; n--) {
            std::string tok;
            switch (pick(6)) {
            case 0: tok = std::to_string((long)pick(2001) - 1000); break;
            // Dropping one bit keeps the cast to a 64-bit long non-negative, and the shift of 0 to
            // 62 spreads the sizes from tiny to 63 bits. The largest value is 2^63-1, so changing
            // the sign cannot overflow.
            case 1: tok = std::to_string(((long)(rng() >> 1) >> pick(63)) * (pick(2) ? -1 : 1)); break;
            case 2: tok = edges[pick(std::size(edges))]; break;
            // Two decimal texts are joined, giving up to 39 digits, far beyond a machine word.
            case 3: tok = kxt::concat({pick(2) ? "-" : "", std::to_string(rng()), std::to_string(rng() >> 1)}); break;
            case 4: {
                // 53 random bits fit a double exactly, and the exponent runs from -120 to 79.
                // Seventeen significant digits are enough for strtod and Python to read back the
                // same double.
                double d = std::ldexp((double)(rng() >> 11), (int)pick(200) - 120) * (pick(2) ? -1 : 1);
                char buf[40];
                std::snprintf(buf, sizeof buf, "f%.17g", d);
                tok = buf;
                break;
            }
            default: tok = kxt::concat({"f", std::to_string((long)pick(21) - 10)}); break;  // ties with Integers
            }
            line += (line.empty() ? "" : " ") + tok;
        }
        lines.push_back(line);
    }
    return lines;
}

// A number as text both sides print alike: an Integer's digits, a
// Float's "%.17g" (so a Float equal to a small Integer prints as it does).
std::string number_text(VALUE v) {
    // As 3.0 and 3 both print "3", the order of such tied values does not affect the comparison
    // with Python.
    if (KX_TYPE_P(v, T_FLOAT)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", KFLOAT_VALUE(v));
        return buf;
    }
    return kxt::to_s(v);
}

std::string numbers_text(VALUE ary) {
    std::string out;
    for (long i = 0; i < KARRAY_LEN(ary); i++) out.append(i ? " " : "").append(number_text(KARRAY_PTR(ary)[i]));
    return out;
}

// sort, sort_by, min, max, min_by and max_by order negative and
// non-negative Fixnums, Bignums and Floats as python3's sorted() does.
TEST(SortOrder, MixedNumbersMatchPython) {
    // Only the presence of the variable counts, so setting it to 0 also selects the shorter run.
    std::vector<std::string> lines = mixed_number_lines(std::getenv("KESTRIN_GC_STRESS") ? 2000 : 100000);
    // The script prints six fields per line, repeating the sorted list, the minimum and the
    // maximum, because the block forms use the element as its own key and must agree with the
    // plain ones.
    std::vector<std::string> expected = oracle::run_script(oracle::kPython3, R"(
import sys
def num(t): return float(t[1:]) if t[0] == 'f' else int(t)
def text(v): return '%.17g' % v if isinstance(v, float) else str(v)
for line in open(sys.argv[1]):
    vs = [num(t) for t in line.split()]
    s = ' '.join(text(v) for v in sorted(vs))
    print('|'.join([s, s, text(min(vs)), text(max(vs)), text(min(vs)), text(max(vs))]))
)", lines);
    // Stops the test here on a length mismatch, as the loop below indexes expected by line number.
    ASSERT_EQ(expected.size(), lines.size());
    auto itself = [](std::vector<VALUE> args) { return args[0]; };
    size_t wrong = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        VALUE vs = kx_ary_new();
        size_t at = 0;
        while (at < lines[i].size()) {
            size_t end = lines[i].find(' ', at);
            // The last token has no space after it; taking the line's length as its end puts at
            // one past the line, which ends the loop.
            if (end == std::string::npos) end = lines[i].size();
            std::string tok = lines[i].substr(at, end - at);
            kx_ary_push(vs, tok[0] == 'f' ? kx_float_new(std::strtod(tok.c_str() + 1, nullptr))
                                          : kx_cstr_to_inum(tok.c_str(), 10, 1));
            at = end + 1;
        }
        // The fields must stay in the order the script prints them: sort, sort_by, min, max,
        // min_by, max_by.
        std::string ours = numbers_text(call(vs, "sort")) + "|" + numbers_text(with_block(vs, "sort_by", {}, itself)) +
                           "|" + number_text(call(vs, "min")) + "|" + number_text(call(vs, "max")) + "|" +
                           number_text(with_block(vs, "min_by", {}, itself)) + "|" +
                           number_text(with_block(vs, "max_by", {}, itself));
        // Every mismatch is counted, but only the first five are printed; the total shows in the
        // final check.
        if (ours != expected[i] && ++wrong <= 5)
            ADD_FAILURE() << lines[i] << "\n ours:   " << ours << "\n python: " << expected[i];
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
