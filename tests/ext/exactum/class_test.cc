// The Exactum class from scripts: construction from text, the operators
// and the text forms.
#include "script_cases.h"

namespace {

class ExactumClass : public testing::Test {
protected:
    static void SetUpTestSuite() { kxt::eval("require 'exactum'"); }
};

TEST(ExactumLauncher, PrintsSumsAndTextForms) {
    kxt::RunResult r = kxt::run_kestrin(
        {"-r", "exactum", "-e", R"(p (Exactum("1.1") + Exactum("2.2")).to_s, Exactum("1234.5").to_s("F"), Exactum("-0.001").to_s)"});
    EXPECT_EQ(r.out, "\"0.33E1\"\n\"1234.5\"\n\"-0.1E-2\"\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ExactumClass, OperatorsAndTextForms) {
    kxt::check_scripts({
        {"(Exactum('1') / Exactum('3')).to_s", "\"0.333333333333333333E0\""},
        {"(Exactum('2') / Exactum('3')).to_s", "\"0.666666666666666667E0\""},
        {"(Exactum('1') + Exactum('1E-20')).to_s('F')", "\"1.00000000000000000001\""},
        {"(Exactum('1.5') - Exactum('2.25')).to_s", "\"-0.75E0\""},
        {"(Exactum('123456789.123456789') * Exactum('987654321.987654321')).to_s('F')",
         "\"121932631356500531.347203169112635269\""},
        {"(Exactum('-1') / Exactum('0')).to_s", "\"-Infinity\""},
        {"Exactum('1234.5').to_s('+3F')", "\"+123 4.5\""},
        {"Exactum('1234.5').to_s(' ')", "\" 0.12345E4\""},
        {"Exactum('1234.5').to_s(3)", "\"0.123 45E4\""},
        {"Exactum(Exactum('7.5')).to_s", "\"0.75E1\""},
        {"Exactum('1', 10).to_s", "\"0.1E1\""},
        {"Exactum('1').to_s(-1)", "ArgumentError: argument must be positive"},
        {"Exactum('1', -1)", "ArgumentError: argument must be positive"},
    });
}

}  // namespace
