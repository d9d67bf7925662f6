// dl/callback: the tables, the words a trampoline hands a procedure, its
// return conversions, and raises that unwind through native callers.
#include "concat.h"
#include "dl_test_support.h"

using dl_test::show;

// Script code stores lambdas in DL::CdeclCallbackProcs and passes the address at the same
// [type][index] to a native function, which calls back into the interpreter. The tests share one
// interpreter, so a stored procedure stays in its slot after the test that put it there. The table
// test expects empty slots and therefore has to run before the tests that fill them. Fixture
// counters, read before and after, show whether a raise skipped the rest of a native frame.
class DLCallbackTest : public dl_test::DLTest {};

// Script text: store proc at [type][index] and call the fixture's caller
// `caller` with that trampoline and the extra words.
static std::string through(int type, int index, const std::string &proc, const std::string &caller,
                           const std::string &ret, const std::string &words = "") {
    // The same subscript goes to both tables, which is what ties the procedure to the trampoline.
    // The extra words must start with a comma, because they are pasted right after the address.
    std::string at = kxt::concat({"[", std::to_string(type), "][", std::to_string(index), "]"});
    return "DL::CdeclCallbackProcs" + at + " = " + proc + "; DL::CFunc.new(FX['" + caller + "'], DL::TYPE_" + ret +
           ").call([DL::CdeclCallbackAddrs" + at + words + "])";
}

// Nine result types with 100 addresses each give 900. If two slots shared an entry point, the uniq
// count would drop below that. The last element is empty only while no procedure has been stored.
TEST_F(DLCallbackTest, TablesHoldNineHundredDistinctEntryPoints) {
    EXPECT_EQ(show("a = DL::CdeclCallbackAddrs; [a.size, a.map(&:size).uniq, a.flatten.uniq.size, "
                   "a.flatten.all? { |x| x > 0 }, DL::CdeclCallbackProcs.map(&:size).uniq, "
                   "DL::CdeclCallbackProcs.flatten.compact]"),
              "[9, [100], 900, true, [100], []]");
}

// An index is slot * 20 + word count, so 43 is 2 * 20 + 3.
TEST_F(DLCallbackTest, WordsArriveWholeAtTheirTableIndex) {
    // Index 43 of element 4: int result, three words, slot 2.
    EXPECT_EQ(show("$got = nil; " +
                   through(4, 43, "lambda { |a, b, c| $got = [a, b, c]; 7 }", "fx_call3", "LONG",
                           ", 1, 0xFFFFFFFF, 0x40000000") +
                   "; [$got, DL::CdeclCallbackProcs[4][43].nil?]"),
              "[[1, 4294967295, 1073741824], false]");
    // The sum, 2**63 + 3, is above the largest signed long, so a result read as signed would print
    // as a negative number.
    EXPECT_EQ(show(through(1, 3, "lambda { |a, b, c| a + b + c }", "fx_call3", "VOIDP", ", 2**63, 1, 2")),
              "9223372036854775811");
}

TEST_F(DLCallbackTest, ResultsConvertToTheTrampolinesType) {
    // The fields are type code, lambda body, native caller, its return type and the printed
    // result. Integers are cut to the width of the type and read as signed: 70000 - 65536 = 4464,
    // 40000 - 65536 = -25536 and 200 - 256 = -56.
    const std::tuple<int, const char *, const char *, const char *, const char *> cases[] = {
        {3, "70000", "fx_call_short", "INT", "4464"}, {3, "-1", "fx_call_short", "INT", "-1"},
        {3, "40000", "fx_call_short", "INT", "-25536"}, {2, "200", "fx_call_char", "INT", "-56"},
        {2, "'A'", "fx_call_char", "INT", "65"},        {8, "2", "fx_call_double", "DOUBLE", "2.0"},
        {8, "0.25", "fx_call_double", "DOUBLE", "0.25"},
    };
    // Index 0 is slot 0 with no words, matching callers that invoke fn().
    for (auto &[type, value, caller, ret, expected] : cases)
        EXPECT_EQ(show(through(type, 0, std::string("lambda { ") + value + " }", caller, ret)), expected)
            << type << " " << value;
    EXPECT_RAISES(kxt::eval(through(2, 0, "lambda { '' }", "fx_call_char", "INT")), "TypeError",
                  "can't convert String into Integer");
}

TEST_F(DLCallbackTest, RaisesUnwindThroughTheNativeCaller) {
    std::string returned = "DL::CFunc.new(FX['fx_calls_returned'], DL::TYPE_INT).call([])";
    // The counter lives as long as the loaded library and other tests raise it too, so only the
    // difference counts.
    long before = FIX2LONG(kxt::eval(returned));
    // With nil in the slot, the trampoline still sends call, and the error has to travel through
    // fx_call3.
    EXPECT_RAISES(kxt::eval("DL::CdeclCallbackProcs[4][23] = nil; DL::CFunc.new(FX['fx_call3'], DL::TYPE_LONG)"
                            ".call([DL::CdeclCallbackAddrs[4][23], 1, 2, 3])"),
                  "NoMethodError", "undefined method `call' for nil:NilClass");
    EXPECT_RAISES(kxt::eval(through(4, 43, "lambda { |a, b, c| raise ArgumentError, 'mid-call' }", "fx_call3", "LONG",
                                    ", 1, 2, 3")),
                  "ArgumentError", "mid-call");
    // fx_call3 increments after its callback returns, so an equal count proves that both raises
    // jumped over that line.
    EXPECT_EQ(FIX2LONG(kxt::eval(returned)), before);
}

// Sorts ints 0..127 in native memory with a comparator procedure through a
// sorter (the fixture's, or libc's qsort); the comparator reads each int's
// low byte.
static std::string sort_with(const std::string &sorter, const std::string &comparator) {
    // Each assignment writes one byte. The other three bytes of the int are zero from the
    // allocation, so small values are also correct as whole little-endian ints.
    return "v = [5, 3, 9, 1, 7, 2]; m = DL::CPtr.malloc(4 * v.size, DL::KESTRIN_FREE); v.each_with_index { |x, i| m[4 * i] = x }; "
           "DL::CdeclCallbackProcs[4][2] = " + comparator + "; DL::CFunc.new(DL::Handle::DEFAULT['" + sorter +
           "'] , DL::TYPE_VOID).call([m, v.size, 4, DL::CdeclCallbackAddrs[4][2]]); (0...v.size).map { |i| m[4 * i] }";
}

TEST_F(DLCallbackTest, SortersCallBackForEachComparison) {
    std::string cmp = "lambda { |a, b| DL::CPtr.new(a)[0] <=> DL::CPtr.new(b)[0] }";
    EXPECT_EQ(show(sort_with("qsort", cmp)), "[1, 2, 3, 5, 7, 9]");
    EXPECT_EQ(show(sort_with("fx_sort", cmp)), "[1, 2, 3, 5, 7, 9]");
    std::string returned = "DL::CFunc.new(FX['fx_sorts_returned'], DL::TYPE_INT).call([])";
    long before = FIX2LONG(kxt::eval(returned));
    // Answering 0 makes the insertion sort do one comparison per outer step, so the third comes at
    // i = 3, in the middle of the sort.
    EXPECT_RAISES(kxt::eval(sort_with("fx_sort", "lambda { |a, b| ($n = ($n || 0) + 1) == 3 ? raise('third') : 0 }")),
                  "RuntimeError", "third");
    EXPECT_EQ(FIX2LONG(kxt::eval(returned)), before);
}

TEST_F(DLCallbackTest, TrampolinesReadTheTablesTheyWereBuiltWith) {
    // The constant is swapped for a table of nils while the lambda goes into the old inner array.
    // Getting 11 shows that the trampoline uses the old array; a lookup through the constant would
    // find nil. The original table is put back and the slot cleared so that later scripts find
    // them as before.
    EXPECT_EQ(show("orig = DL::CdeclCallbackProcs; inner = orig[4]; DL.send(:remove_const, :CdeclCallbackProcs); "
                   "DL.const_set(:CdeclCallbackProcs, [[nil] * 100] * 9); inner[3] = lambda { |a, b, c| 11 }; "
                   "r = DL::CFunc.new(FX['fx_call3'], DL::TYPE_LONG).call([DL::CdeclCallbackAddrs[4][3], 0, 0, 0]); "
                   "DL.send(:remove_const, :CdeclCallbackProcs); DL.const_set(:CdeclCallbackProcs, orig); "
                   "inner[3] = nil; r"),
              "11");
}
