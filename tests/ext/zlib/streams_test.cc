// Deflate and Inflate streams against python3's zlib both ways, the
// stream protocol's edge cases and the bound on block-mode memory.
#include <cstdlib>

#include "script_cases.h"
#include "zlib_test_support.h"

namespace {

using zlib_test::hex;
using zlib_test::mixed_input;
using zlib_test::unhex;
using zlib_test::ZlibTest;

VALUE deflate_class() { return kxt::cls("Zlib::Deflate"); }
VALUE inflate_class() { return kxt::cls("Zlib::Inflate"); }

// Feeds data to a stream in pieces of the given sizes, cycling, through
// `method`, and returns everything it produced, the finish included.
std::string run_in_pieces(VALUE stream, const std::string &data, const std::vector<size_t> &pieces,
                          const char *method = "<<") {
    std::string out;
    for (size_t off = 0, i = 0; off < data.size(); i++) {
        size_t n = std::min(pieces[i % pieces.size()], data.size() - off);
        VALUE piece = kxt::str(data.substr(off, n));
        VALUE produced = kxt::call(stream, method, {piece});
        if (KX_TYPE_P(produced, T_STRING)) out += kxt::text(produced);
        off += n;
    }
    return out + kxt::text(kxt::call(stream, "finish"));
}

TEST_F(ZlibTest, EveryLevelStrategyAndWindowInflatesInPython) {
    const std::string data = mixed_input(40000, 1);
    std::vector<std::string> lines = {hex(data)};
    for (int wbits : {15, -15, 31, 9}) {
        for (int level = -1; level <= 9; level++) {
            for (int strategy = 0; strategy <= 4; strategy++) {
                VALUE z = kxt::call(deflate_class(), "new",
                                    {INT2FIX(level), INT2FIX(wbits), INT2FIX(8), INT2FIX(strategy)});
                std::string out = run_in_pieces(z, data, {1, 4099, 333});
                lines.push_back(std::to_string(wbits) + " " + hex(out));
            }
        }
    }
    auto got = oracle::python(R"(
import sys, zlib
lines = open(sys.argv[1]).read().split('\n')
data = bytes.fromhex(lines[0])
bad = [l[:20] for l in lines[1:] if l and zlib.decompress(bytes.fromhex(l.split(' ')[1]), int(l.split(' ')[0])) != data]
print('%d bad' % len(bad))
)", lines);
    EXPECT_EQ(got, std::vector<std::string>{"0 bad"});
}

// python3 compresses with each level and window, flushing between the
// parts; the stream is fed one byte at a time and in odd chunks.
TEST_F(ZlibTest, PythonStreamsInflateFedInPieces) {
    const std::string data = mixed_input(30000, 2);
    auto got = oracle::python(R"(
import sys, zlib
data = bytes.fromhex(open(sys.argv[1]).read().strip())
for wbits in (15, -15, 31):
    for level in (0, 1, 6, 9):
        for flush in (zlib.Z_NO_FLUSH, zlib.Z_SYNC_FLUSH, zlib.Z_FULL_FLUSH):
            c = zlib.compressobj(level, zlib.DEFLATED, wbits)
            out = b''
            for i in range(0, len(data), 7000):
                out += c.compress(data[i:i + 7000])
                if flush != zlib.Z_NO_FLUSH: out += c.flush(flush)
            print(wbits, (out + c.flush()).hex())
)", {hex(data)});
    ASSERT_EQ(got.size(), 36u);
    for (size_t i = 0; i < got.size(); i++) {
        size_t sp = got[i].find(' ');
        int wbits = std::stoi(got[i].substr(0, sp));
        std::string compressed = unhex(got[i].substr(sp + 1));
        std::vector<size_t> pieces = i == 0 ? std::vector<size_t>{1} : std::vector<size_t>{1, 7, 1000, 3};
        VALUE z = kxt::call(inflate_class(), "new", {INT2FIX(wbits)});
        EXPECT_EQ(run_in_pieces(z, compressed, pieces, i % 2 ? "inflate" : "<<"), data) << i;
        EXPECT_EQ(kxt::inspect(kxt::call(z, "finished?")), "true") << i;
    }
}

TEST_F(ZlibTest, DictionariesWorkBothWaysWithPython) {
    const std::string dict = "inflate deflate stream window checksum";
    const std::string data = mixed_input(5000, 3);
    VALUE z = kxt::call(deflate_class(), "new", {INT2FIX(9)});
    kxt::call(z, "set_dictionary", {kxt::str(dict)});
    std::string ours = kxt::text(kxt::call(z, "deflate", {kxt::str(data), INT2FIX(4)}));
    auto got = oracle::python(R"(
import sys, zlib
dict, data, ours = (bytes.fromhex(l.strip()) for l in open(sys.argv[1]))
d = zlib.decompressobj(zdict=dict)
print(d.decompress(ours) + d.flush() == data)
c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, 0, dict)
print((c.compress(data) + c.flush()).hex())
)", {hex(dict), hex(data), hex(ours)});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "True");
    VALUE i = kxt::call(inflate_class(), "new");
    kxt::call(i, "add_dictionary", {kxt::str(dict)});
    EXPECT_EQ(kxt::text(kxt::call(i, "inflate", {kxt::str(unhex(got[1]))})), data);
    EXPECT_RAISES(kxt::call(inflate_class(), "inflate", {kxt::str(unhex(got[1]))}), "Zlib::NeedDict",
                  "need dictionary");
    EXPECT_RAISES(kxt::call(kxt::call(inflate_class(), "new"), "inflate", {kxt::str(unhex(got[1]))}),
                  "Zlib::NeedDict", "need dictionary");
}

// A sync flush makes everything given so far decodable by a peer at once.
TEST_F(ZlibTest, FlushModesMakeOutputDecodableMidStream) {
    const std::string part = mixed_input(3000, 4);
    std::vector<std::string> lines;
    for (int flush : {2, 3}) {
        VALUE z = kxt::call(deflate_class(), "new");
        std::string out = kxt::text(kxt::call(z, "deflate", {kxt::str(part), INT2FIX(flush)}));
        EXPECT_EQ(out.substr(out.size() - 4), std::string("\0\0\xff\xff", 4)) << flush;
        // A second flush in a row has nothing to add.
        out += kxt::text(kxt::call(z, "flush", {INT2FIX(flush)}));
        lines.push_back(hex(out));
    }
    auto got = oracle::python(R"(
import sys, zlib
for l in open(sys.argv[1]):
    print(zlib.decompressobj().decompress(bytes.fromhex(l.strip())).hex())
)", lines);
    EXPECT_EQ(got, (std::vector<std::string>{hex(part), hex(part)}));
}

TEST_F(ZlibTest, SyncFindsTheNextFullFlushPoint) {
    const std::string a = mixed_input(6000, 5), b = mixed_input(6000, 6);
    VALUE z = kxt::call(deflate_class(), "new", {INT2FIX(6), INT2FIX(-15)});
    std::string first = kxt::text(kxt::call(z, "deflate", {kxt::str(a), INT2FIX(3)}));
    std::string second = kxt::text(kxt::call(z, "deflate", {kxt::str(b), INT2FIX(4)}));

    VALUE i = kxt::call(inflate_class(), "new", {INT2FIX(-15)});
    EXPECT_EQ(kxt::inspect(kxt::call(i, "sync_point?")), "false");
    // Bytes cut from the middle of the first part hold no flush point.
    EXPECT_EQ(kxt::inspect(kxt::call(i, "sync", {kxt::str(first.substr(10, 100))})), "false");
    EXPECT_EQ(kxt::inspect(kxt::call(i, "avail_in")), "0");
    // From the middle of the first part on, the flush marker is found and
    // the second part inflates from there.
    EXPECT_EQ(kxt::inspect(kxt::call(i, "sync", {kxt::str(first.substr(200) + second)})), "true");
    EXPECT_EQ(kxt::text(kxt::call(i, "inflate", {kxt::str("")})) + kxt::text(kxt::call(i, "finish")), b);
}

// Block mode: 16384-byte chunks during the run, the rest at the end, nil
// as the result, and the chunks together the stream python3 inflates.
TEST_F(ZlibTest, BlockModeYieldsFixedChunks) {
    const std::string data = mixed_input(300000, 7);
    std::vector<std::string> chunks;
    VALUE result = kxt::call_with_block(deflate_class(), "deflate", {kxt::str(data), INT2FIX(0)},
                                        [&](std::vector<VALUE> args) {
                                            chunks.push_back(kxt::text(args.at(0)));
                                            return Qnil;
                                        });
    EXPECT_EQ(result, Qnil);
    ASSERT_GT(chunks.size(), 2u);
    std::string all;
    for (size_t k = 0; k < chunks.size(); k++) {
        if (k + 1 < chunks.size()) {
            EXPECT_EQ(chunks[k].size(), 16384u) << k;
        }
        all += chunks[k];
    }
    EXPECT_EQ(kxt::text(kxt::call(inflate_class(), "inflate", {kxt::str(all)})), data);
    std::string inflated;
    EXPECT_EQ(kxt::call_with_block(inflate_class(), "inflate", {kxt::str(all)},
                                   [&](std::vector<VALUE> args) {
                                       inflated += kxt::text(args.at(0));
                                       return Qnil;
                                   }),
              Qnil);
    EXPECT_EQ(inflated, data);
}

TEST_F(ZlibTest, StreamProtocolEdgeCases) {
    kxt::check_scripts({
        {"Zlib::Inflate.inflate(Zlib::Deflate.deflate(\"\"))", "\"\""},
        {"Zlib::Deflate.deflate(\"\") == Zlib::Deflate.new.finish", "true"},
        {"Zlib::Deflate.deflate(\"\").bytesize", "8"},
        // The library reads a String's bytes in place: a block given the
        // output that rewrites the input leaves what is read unchanged.
        {"src = 'abcdefgh' * 25000; orig = src.dup; out = ''; n = 0; "
         "Zlib::Deflate.new(0).deflate(src, Zlib::FINISH) { |c| n += 1; out << c; src.replace('x' * 70000) }; "
         "packed = Zlib::Deflate.deflate(orig, 0); back = ''; "
         "Zlib::Inflate.new.inflate(packed) { |c| back << c; packed.replace('z' * 50) }; "
         "[n > 2, Zlib::Inflate.inflate(out) == orig, back == orig]",
         "[true, true, true]"},
        {"Zlib.inflate(Zlib.deflate(\"abc\" * 10, 9))", "\"abcabcabcabcabcabcabcabcabcabc\""},
        {"Zlib::Deflate.new(10)", "Zlib::StreamError: stream error"},
        {"Zlib::Deflate.new(\"1\")", "TypeError: wrong argument type String (expected Fixnum)"},
        {"Zlib::Deflate.new(6, 2 ** 40)", "RangeError: integer 1099511627776 too big for the library"},
        {"Zlib::ZStream.new", "TypeError: allocator undefined for Zlib::ZStream"},
        {"z = Zlib::Deflate.new; z.close; [z.closed?, z.ended?]", "[true, true]"},
        {"z = Zlib::Deflate.new; z.close; z.close", "Zlib::Error: stream is not ready"},
        {"z = Zlib::Inflate.new; z.end; z.inflate(\"x\")", "Zlib::Error: stream is not ready"},
        {"z = Zlib::Deflate.new; [z.deflate(\"\", Zlib::NO_FLUSH), z.flush(Zlib::NO_FLUSH), z.total_in]",
         "[\"\", \"\", 0]"},
        {"Zlib.inflate(\"not zlib data\")", "Zlib::DataError: incorrect header check"},
        {"Zlib.inflate(\"\\x78\\x9c\\xff\\xff\")", "Zlib::DataError: invalid block type"},
        {"Zlib.inflate(Zlib.deflate(\"abcdef\" * 100)[0, 10])", "Zlib::BufError: buffer error"},
        {"i = Zlib::Inflate.new; [i.inflate(Zlib.deflate(\"hi\") + \"TAIL\"), i.finish, i.finished?]",
         "[\"hi\", \"TAIL\", true]"},
        {"i = Zlib::Inflate.new; i << Zlib.deflate(\"hi\"); i << \"more\"; [i.finish, i.stream_end?]",
         "[\"himore\", true]"},
        {"z = Zlib::Deflate.new; z << \"abc\"; z.flush; z.reset; "
         "[z.total_in, z.total_out, z.finished?, z.avail_in, Zlib.inflate(z.finish)]",
         "[0, 0, false, 0, \"\"]"},
        {"z = Zlib::Deflate.new; z << \"abc\" * 100; d = z.finish; [z.total_in, z.total_out == d.bytesize, "
         "z.adler == Zlib.adler32(\"abc\" * 100), z.finished?]",
         "[300, true, true, true]"},
        {"z = Zlib::Deflate.new; z.avail_out = 100000; a = z.avail_out; z.avail_out = 0; [a, z.avail_out]",
         "[100000, 0]"},
        {"Zlib::Deflate.new.avail_out = \"1\"", "TypeError: wrong argument type String (expected Fixnum)"},
        {"i = Zlib::Inflate.new; [i.flush_next_in, i.flush_next_in, i.flush_next_out]", "[\"\", \"\", \"\"]"},
        {"i = Zlib::Inflate.new; i << Zlib.deflate(\"abc\" * 50)[0, 5]; [i.avail_in, i.flush_next_in.bytesize]",
         "[0, 0]"},
        // A copy goes on from the source's state without touching it.
        {"z = Zlib::Deflate.new; a = z.deflate(\"abc\" * 100); c = z.dup; z << \"xyz\"; "
         "[Zlib.inflate(a + c.finish) == \"abc\" * 100, Zlib.inflate(a + z.finish)[-6, 6]]",
         "[true, \"abcxyz\"]"},
        {"Zlib::Deflate.new.send(:initialize_copy, Zlib::Inflate.new)",
         "TypeError: wrong argument type Zlib::Inflate (expected Zlib::Deflate)"},
        {"[Zlib::ZLIB_VERSION == Zlib.zlib_version, Zlib::VERSION, Zlib::MAX_WBITS, Zlib::FINISH, Zlib::OS_CODE]",
         "[true, \"0.6.0\", 15, 4, 3]"},
        {"[Zlib::StreamError.superclass, Zlib::Error.superclass, Zlib::Deflate.superclass]",
         "[Zlib::Error, StandardError, Zlib::ZStream]"},
    });
}

// The library wants an output position for the flush params makes, which a
// detached buffer does not leave; a valid change of level must still work.
TEST_F(ZlibTest, ParamsAfterOutputWasHandedOut) {
    kxt::check_scripts({
        {"z = Zlib::Deflate.new; a = z.deflate(\"x\" * 5000); z.params(1, 0); "
         "Zlib.inflate(a + z.deflate(\"y\" * 5000) + z.finish) == \"x\" * 5000 + \"y\" * 5000",
         "true"},
        {"z = Zlib::Deflate.new; a = z.deflate(\"x\" * 5000, Zlib::SYNC_FLUSH); z.params(Zlib::NO_COMPRESSION, "
         "Zlib::HUFFMAN_ONLY); b = z.flush; z.params(nil, nil); Zlib.inflate(a + b + z.deflate(\"z\", Zlib::FINISH))"
         ".bytesize",
         "5001"},
        {"Zlib::Deflate.new.params(10, 0)", "Zlib::StreamError: stream error"},
    });
}

// A raise or throw from the block during a run comes out after the run; the
// input not consumed yet is kept and the stream goes on with it.
TEST_F(ZlibTest, BlockRaiseAfterTheRun) {
    const std::string data = mixed_input(200000, 8);
    kx_gv_set("$zlib_test_data", kxt::str(data));
    kxt::check_scripts({
        {"n = 0; begin; Zlib::Deflate.deflate($zlib_test_data, 0) { |c| n += 1; raise \"boom\" }; "
         "rescue => e; [e.message, n]; end",
         "[\"boom\", 1]"},
        {"z = Zlib::Deflate.new(0); r = catch(:done) { z.deflate($zlib_test_data) { |c| throw :done, c.bytesize } }; "
         "[r, z.total_in + z.avail_in, z.finish.bytesize > 0, z.total_in]",
         "[16384, 200000, true, 200000]"},
    });
}

// Inflating a zip bomb in block mode holds one chunk at a time, whether the
// chunks go to a block or come back from inflate one input piece at a
// time: the collector counts the dropped chunks' bodies and keeps up.
TEST_F(ZlibTest, BlockModeInflateOfAZipBombStaysBounded) {
    const bool stressed = std::getenv("KESTRIN_GC_STRESS") != nullptr;
    const long mib = stressed ? 64 : 1024;
    std::string bomb = kxt::temp_path("bomb.z");
    auto made = oracle::python(R"(
import sys, zlib
path, mib = open(sys.argv[1]).read().split()
c = zlib.compressobj(9)
zero = bytes(1 << 20)
with open(path, 'wb') as f:
    for _ in range(int(mib)):
        f.write(c.compress(zero))
    f.write(c.flush())
print('ok')
)", {bomb + " " + std::to_string(mib)});
    ASSERT_EQ(made, std::vector<std::string>{"ok"});
    // Each form in a process of its own: the sanitizer's allocator keeps
    // blocks of one size for that size alone.
    const char *const forms[] = {
        "Zlib::Inflate.inflate(d) { |c| n += c.bytesize }",
        "z = Zlib::Inflate.new; i = 0; while i < d.bytesize; n += z.inflate(d.byteslice(i, 256)).bytesize; "
        "i += 256; end; n += z.finish.bytesize",
    };
    for (const char *form : forms) {
        std::string code =
            "def hwm; File.read(\"/proc/self/status\").split(\"\\n\").find { |l| l.start_with?(\"VmHWM\") }"
            ".split[1].to_i; end; d = File.binread(ARGV[0]); before = hwm; n = 0; " +
            std::string(form) + "; puts n, hwm - before";
        // The sanitizer's quarantine would keep every freed chunk.
        std::string asan = "ASAN_OPTIONS=quarantine_size_mb=0:abort_on_error=1";
        kxt::RunResult r = kxt::run_kestrin_timed(240, {"-r", "zlib", "-e", code, bomb}, {asan});
        ASSERT_EQ(r.status, 0) << form << "\n" << r.err;
        size_t nl = r.out.find('\n');
        EXPECT_EQ(r.out.substr(0, nl), std::to_string(mib << 20)) << form;
        EXPECT_LT(std::stol(r.out.substr(nl + 1)), 8 * 1024) << "KiB of growth: " << form;
    }
    std::remove(bomb.c_str());
}

}  // namespace
