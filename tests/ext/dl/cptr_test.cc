// DL::CPtr: allocation, byte and string access, arithmetic, free
// functions, conversions and the null cases.
#include <unistd.h>

#include "dl_test_support.h"

using dl_test::show;

// Scripts allocate native blocks, read and write them through DL::CPtr and print what they find.
// Most blocks carry DL::KESTRIN_FREE as their free function, so the memory is released with the
// pointer object. Pointers made by arithmetic carry no free function, which leaves a single owner.
// The fixture's counting function stands in for a real free where the number of calls matters.
class DLCPtrTest : public dl_test::DLTest {};

TEST_F(DLCPtrTest, MallocZeroFillsAndBytesAreSigned) {
    // Without a second argument the block has no free function. One is set at the end so that the
    // memory is released, after r has recorded the nil.
    EXPECT_EQ(show("m = DL::CPtr.malloc(8); r = [m.size, m.to_str, m.null?, m.free, m.tainted?]; "
                   "m.free = DL::KESTRIN_FREE; r"),
              "[8, \"\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\", false, nil, true]");
    // Bytes read back as signed: 200 - 256 = -56.
    EXPECT_EQ(show("m = DL::CPtr.malloc(8, DL::KESTRIN_FREE); m[0] = 200; [m[0], m[1]]"), "[-56, 0]");
    EXPECT_EQ(show("f = DL::CPtr.malloc(8, DL::KESTRIN_FREE).free; [f.class, f.ptr == DL::KESTRIN_FREE, f.name]"),
              "[DL::CFunc, true, \"free<anonymous>\"]");
}

TEST_F(DLCPtrTest, StringsAroundNulBytes) {
    // The five bytes written contain a NUL. to_s without a length stops there, while to_s(5),
    // to_str and the [1, 3] slice go by count. to_str covers all 6 bytes, including the zero left
    // from allocation.
    EXPECT_EQ(show("m = DL::CPtr.malloc(6, DL::KESTRIN_FREE); m[0, 5] = \"ab\\0cd\"; [m.to_s, m.to_s(5), m.to_str, m.to_str(2), m[1, 3]]"),
              "[\"ab\", \"ab\\x00cd\", \"ab\\x00cd\\x00\", \"ab\", \"b\\x00c\"]");
    // A source shorter than the length copies only its own bytes.
    EXPECT_EQ(show("m = DL::CPtr.malloc(8, DL::KESTRIN_FREE); m[0, 4] = 'zzzz'; m[0, 8] = 'ab'; m.to_str"),
              "\"abzz\\x00\\x00\\x00\\x00\"");
    EXPECT_EQ(show("a = DL::CPtr.malloc(4, DL::KESTRIN_FREE); b = DL::CPtr.malloc(4, DL::KESTRIN_FREE); b[0, 3] = 'xyz'; a[1, 3] = b; a.to_str"),
              "\"\\x00xyz\"");
}

TEST_F(DLCPtrTest, NullDereferencesRaise) {
    // A pointer built from 0 must raise just like the shared DL::NULL constant.
    for (const char *code : {"DL::NULL[0]", "DL::NULL[0] = 1", "DL::NULL[0, 1, 'x']", "DL::NULL.ptr", "DL::NULL.to_s",
                             "DL::NULL.to_str", "DL::CPtr.new(0).to_s"})
        EXPECT_RAISES(kxt::eval(code), "DL::DLError", "NULL pointer dereference") << code;
    EXPECT_EQ(show("[DL::NULL.null?, DL::NULL.to_i, DL::NULL.tainted?, DL::CPtr.new(0).tainted?]"),
              "[true, 0, true, false]");
}

TEST_F(DLCPtrTest, ArithmeticAndComparison) {
    // The size follows the address so that the end stays put: 8 - 3 = 5 after m + 3, then 5 + 1 =
    // 6 after p - 1. eql? with an Integer is false and <=> gives nil, even though the addresses
    // could be compared.
    EXPECT_EQ(show("m = DL::CPtr.malloc(8, DL::KESTRIN_FREE); p = m + 3; q = p - 1; [p.to_i - m.to_i, p.size, q.to_i - m.to_i, q.size, "
                   "p.free, p <=> m, m <=> p, m <=> m, m == DL::CPtr.new(m.to_i), m.eql?(m.to_i), m <=> 1]"),
              "[3, 5, 2, 6, nil, 1, -1, 0, true, false, nil]");
    // ref points at the place where m keeps its address, so following it once leads back to m;
    // unary minus and plus are the same two steps.
    EXPECT_EQ(show("m = DL::CPtr.malloc(8, DL::KESTRIN_FREE); [m.ref.ptr == m, (-m).to_i == m.ref.to_i, (+m.ref) == m]"),
              "[true, true, true]");
    EXPECT_EQ(show("m = DL::CPtr.malloc(8, DL::KESTRIN_FREE); m.size = 3; m.inspect =~ /\\A#<DL::CPtr:0x\\h+ ptr=0x\\h+ size=3 "
                   "free=0x\\h+>\\z/ ? :ok : m.inspect"),
              ":ok");
}

TEST_F(DLCPtrTest, ConversionsToPointers) {
    // Two conversions of one string give the same address, so the pointer refers to the string's
    // own bytes and is not a copy.
    EXPECT_EQ(show("s = 'abc'; p = DL::CPtr[s]; [p.size, p.to_s, p.to_i == DL::CPtr.to_ptr(s).to_i]"),
              "[3, \"abc\", true]");
    EXPECT_EQ(show("[DL::CPtr[1234].to_i, DL::CPtr[1234].tainted?, DL::CPtr['x'.taint].tainted?]"), "[1234, true, true]");
    // equal? tests identity: the object returned by to_ptr is handed on without a new wrapper.
    EXPECT_EQ(show("o = Object.new; def o.to_ptr; DL::NULL; end; DL::CPtr[o].equal?(DL::NULL)"), "true");
    EXPECT_RAISES(kxt::eval("o = Object.new; def o.to_ptr; 'no'; end; DL::CPtr[o]"), "DL::DLError",
                  "to_ptr should return a CPtr object");
    // The stream of an IO: the fixture's fileno reads the descriptor from the FILE itself.
    EXPECT_EQ(show("DL::CFunc.new(FX['fx_fileno'], DL::TYPE_INT).call([DL::CPtr[$stderr]])"),
              std::to_string(STDERR_FILENO));
}

TEST_F(DLCPtrTest, FreeFunctionsRunOnceAtCollectionOrReinitialisation) {
    std::string calls = "DL::CFunc.new(FX['fx_free_calls'], DL::TYPE_INT).call([])";
    long before = FIX2LONG(kxt::eval(calls));
    // The first initialize replaces an address that has a free function, so it runs once. The
    // second finds neither address nor function left, hence before + 1. The counting function
    // releases nothing, so m remains the sole owner of the block.
    kxt::eval("m = DL::CPtr.malloc(8, DL::KESTRIN_FREE); p = DL::CPtr.new(m.to_i, 8, FX['fx_counting_free']); "
              "p.send(:initialize, 0); p.send(:initialize, m.to_i + 1)");
    EXPECT_EQ(FIX2LONG(kxt::eval(calls)), before + 1);
    // The free function may also be a CFunc. It is cleared because address 8 was never allocated.
    EXPECT_EQ(show("p = DL::CPtr.new(8, 0, DL::CFunc.new(FX['fx_counting_free'])); [p.free.ptr == FX['fx_counting_free'], "
                   "(p.free = nil), p.free]"),
              "[true, nil, nil]");
}
