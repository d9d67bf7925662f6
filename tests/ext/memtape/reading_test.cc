// Memtape readers: bytes, characters, code points, push-back and lines.
#include "memtape_test_support.h"

namespace {

using memtape_test::MemtapeTest;

// getbyte splits the accented letter into 195 and 169, while getc takes it whole. Reads at the end
// keep answering nil, but readchar and readbyte raise EOFError. In the row that writes inside
// each_byte, the position has already passed "a", so "c" replaces "b". With reading closed and no
// block, each_byte raises at once, whereas each_char still hands back an Enumerator.
TEST_F(MemtapeTest, BytesCharactersAndCodePoints) {
    kxt::check_scripts({
        {"m = Memtape.new(\"a\\u00e9\"); [m.getbyte, m.getbyte, m.getbyte, m.getbyte, m.getbyte]",
         "[97, 195, 169, nil, nil]"},
        {"m = Memtape.new(\"a\\u00e9\\u20ac\"); [m.getc, m.getc, m.getc, m.getc]", "[\"a\", \"\xc3\xa9\", \"\xe2\x82\xac\", nil]"},
        {"m = Memtape.new(\"a\\u00e9\"); r = []; m.each_char { |c| r << c }; [r, m.each_char.class]",
         "[[\"a\", \"\xc3\xa9\"], Enumerator]"},
        {"m = Memtape.new(\"a\\u00e9\"); r = []; [m.each_byte { |c| r << c }.equal?(m), r]", "[true, [97, 195, 169]]"},
        {"m = Memtape.new(\"a\\u00e9\\u{1f600}\"); m.each_codepoint.to_a", "[97, 233, 128512]"},
        {"m = Memtape.new(\"ab\"); m.each_byte { |b| m.write(\"c\") if b == 97 }; m.string", "\"ac\""},
        {"m = Memtape.new(\"a\"); m.close_read; m.each_byte", "IOError: not opened for reading"},
        {"m = Memtape.new(\"a\"); m.close_read; m.each_char.class", "Enumerator"},
        {"m = Memtape.new(\"a\"); [m.readchar, m.readchar]", "EOFError: end of file reached"},
        {"m = Memtape.new(\"ab\"); [m.readchar, m.readbyte]", "[\"a\", 98]"},
        {"m = Memtape.new(\"\"); m.readbyte", "EOFError: end of file reached"},
    });
}

// ungetc replaces the one character before the position, whatever its width: a two-byte letter
// gives way to "a", and after "ab" the "b" gives way to a two-byte letter. ungetbyte instead
// replaces as many bytes as it pushes, and grows the string at the front when fewer precede the
// position. 0x161 is cut to 0x61, "a"; the "xb" row is there because pushing "a" over "a" changes
// nothing visible.
TEST_F(MemtapeTest, PushBack) {
    kxt::check_scripts({
        {"s = \"\\u00e9x\"; m = Memtape.new(s); m.getc; m.ungetc(\"a\"); [s, m.pos, m.read]", "[\"ax\", 0, \"ax\"]"},
        {"s = \"abc\"; m = Memtape.new(s); m.ungetc(\"zz\"); [s, m.pos]", "[\"zzabc\", 0]"},
        {"s = \"a\"; m = Memtape.new(s); m.pos = 3; m.ungetc(\"q\"); [s, m.pos]", "[\"a\\u0000q\", 2]"},
        {"s = \"abc\"; m = Memtape.new(s); m.read(2); m.ungetc(0xe9); [s, m.pos, m.getc]",
         "[\"a\xc3\xa9" "c\", 1, \"\xc3\xa9\"]"},
        {"s = \"abc\"; m = Memtape.new(s); m.read(2); m.ungetc(nil); [s, m.pos]", "[\"abc\", 2]"},
        {"s = \"abc\"; m = Memtape.new(s); m.read(1); s.freeze; m.ungetc(\"x\")", "IOError: not modifiable string"},
        {"s = \"abcd\"; m = Memtape.new(s); m.getc; m.ungetbyte(\"xyz\"); [s, m.pos]", "[\"xyzbcd\", 0]"},
        {"s = \"abcd\"; m = Memtape.new(s); m.read(3); m.ungetbyte(\"xy\"); [s, m.pos]", "[\"axyd\", 1]"},
        {"s = \"ab\"; m = Memtape.new(s); m.read(1); m.ungetbyte(0x161); [s, m.pos]", "[\"ab\", 0]"},
        {"s = \"xb\"; m = Memtape.new(s); m.read(1); m.ungetbyte(0x161); s", "\"ab\""},
        {"s = \"ab\"; m = Memtape.new(s); m.read(1); [m.ungetbyte(\"\"), m.ungetbyte(nil), m.pos]", "[nil, nil, 1]"},
    });
}

// ungetbyte past the end pads with NUL bytes up to the position, as ungetc
// does, so the pushed bytes land inside the string.
TEST_F(MemtapeTest, UngetbytePastTheEndPads) {
    // At position 5 "ab" is padded to 5 bytes and "xy" takes bytes 3 and 4, leaving the position
    // at 3. At position 3 the four pushed bytes outnumber the three before them, so they replace
    // the lot and the position becomes 0.
    kxt::check_scripts({
        {"s = \"ab\"; m = Memtape.new(s); m.pos = 5; m.ungetbyte(\"xy\"); [s, m.pos, m.read]",
         "[\"ab\\u0000xy\", 3, \"xy\"]"},
        {"s = \"ab\"; m = Memtape.new(s); m.pos = 3; m.ungetbyte(\"wxyz\"); [s, m.pos]", "[\"wxyz\", 0]"},
    });
}

// lineno moves when a line is returned, not when gets answers nil. Paragraph reading skips leading
// newlines, but with nothing except newlines it returns nil and leaves the position at 0. gets(0)
// gives an empty string, while the readers that loop reject a zero limit, under which they could
// not advance.
TEST_F(MemtapeTest, Lines) {
    // A limit of 2 on a three-byte character still returns it whole. In "a--b--c" with "--" and
    // limit 2, the first piece "a-" cuts the separator in half, so the leftover "-" starts the
    // next piece, "-b".
    kxt::check_scripts({
        {"m = Memtape.new(\"ab\\nc\"); [m.gets, m.lineno, m.gets, m.lineno, m.gets, m.lineno]",
         "[\"ab\\n\", 1, \"c\", 2, nil, 2]"},
        {"m = Memtape.new(\"ab\\nc\"); m.gets; $_", "\"ab\\n\""},
        {"m = Memtape.new(\"\\n\\nx\\n\\n\\ny\"); [m.gets(\"\"), m.gets(\"\"), m.gets(\"\")]", "[\"x\\n\\n\", \"y\", nil]"},
        {"m = Memtape.new(\"\\n\\n\\n\"); [m.gets(\"\"), m.pos, m.lineno]", "[nil, 0, 0]"},
        {"m = Memtape.new(\"a\\nb\\n\\nc\"); m.gets(\"\")", "\"a\\nb\\n\\n\""},
        {"m = Memtape.new(\"\\u20acb\"); m.gets(2)", "\"\xe2\x82\xac\""},
        {"m = Memtape.new(\"a\\nb\"); m.gets(nil)", "\"a\\nb\""},
        {"m = Memtape.new(\"a\\nb\"); [m.gets(0), m.pos, m.lineno]", "[\"\", 0, 0]"},
        {"m = Memtape.new(\"a--b--c\"); m.readlines(\"--\")", "[\"a--\", \"b--\", \"c\"]"},
        {"m = Memtape.new(\"a--b--c\"); m.readlines(\"--\", 2)", "[\"a-\", \"-b\", \"--\", \"c\"]"},
        {"m = Memtape.new(\"a\\nb\"); m.each_line(0) { }", "ArgumentError: invalid limit: 0 for each_line"},
        {"m = Memtape.new(\"a\\nb\"); m.readlines(nil, 0)", "ArgumentError: invalid limit: 0 for readlines"},
        {"m = Memtape.new(\"a\\nb\"); m.each.to_a", "[\"a\\n\", \"b\"]"},
        {"m = Memtape.new(\"a\\nb\"); m.each_line(\"a\").to_a", "[\"a\", \"\\nb\"]"},
        {"m = Memtape.new(\"a\\nb\"); [m.readline, m.readline]", "[\"a\\n\", \"b\"]"},
        {"m = Memtape.new(\"a\"); m.readline; m.readline", "EOFError: end of file reached"},
        {"m = Memtape.new(\"a\\nb\"); m.map(&:upcase)", "[\"A\\n\", \"B\"]"},
        {"m = Memtape.new(\"ab\"); m.close_read; m.readlines", "IOError: not opened for reading"},
    });
}

// A separator of several bytes is found the same way whether the rest of
// the text is short (plain comparison) or long (skip-table search).
TEST_F(MemtapeTest, LongSeparatorsBelowAndAboveTheSearchThreshold) {
    // After the last separator exactly pad bytes remain, so the sizes give short, middling and
    // long tails to search. The "<se" just before a full "<sep>" is a false start that a search
    // skipping too far would miss. Splitting after each "<sep>" keeps the separator on its piece,
    // giving four pieces, one of them a bare "<sep>".
    for (long pad : {5L, 1000L, 1020L, 1030L, 5000L}) {
        std::string code = "t = (\"q\" * " + std::to_string(pad) + ") + \"<sep>x<se<sep><sep>\" + (\"z\" * " +
                           std::to_string(pad) + "); m = Memtape.new(t); m.readlines(\"<sep>\") == t.split(/(?<=<sep>)/)";
        EXPECT_EQ(kxt::script_outcome(code), "true") << pad;
    }
}

TEST_F(MemtapeTest, DeprecatedNamesWarnAndDelegate) {
    // The script runs in a process of its own so that its warnings can be read from the error
    // stream. Each rewind is needed because the reader before it leaves the position at the end.
    // The last call passes a separator and a block, to show that both reach the newer method.
    kxt::RunResult r = kxt::run_kestrin(
        {"-r", "memtape", "-e",
         "m = Memtape.new(\"a\\u00e9\\nb\"); p m.bytes.to_a; m.rewind; p m.chars.to_a; m.rewind; "
         "p m.codepoints.to_a; m.rewind; p m.lines.to_a; m.rewind; r = []; m.lines(\"b\") { |l| r << l }; p r"});
    EXPECT_EQ(r.out,
              "[97, 195, 169, 10, 98]\n[\"a\", \"\xc3\xa9\", \"\\n\", \"b\"]\n[97, 233, 10, 98]\n"
              "[\"a\xc3\xa9\\n\", \"b\"]\n[\"a\xc3\xa9\\nb\"]\n");
    // Each warning is searched for instead of comparing the whole error stream, so other text
    // there does not fail the test.
    for (const char *w : {"Memtape#bytes is deprecated; use #each_byte instead",
                          "Memtape#chars is deprecated; use #each_char instead",
                          "Memtape#codepoints is deprecated; use #each_codepoint instead",
                          "Memtape#lines is deprecated; use #each_line instead"})
        EXPECT_NE(r.err.find(w), std::string::npos) << w << "\n" << r.err;
}

TEST_F(MemtapeTest, OtherEncodingsReadByCharacter) {
    // Character width comes from the string's encoding: in EUC-JP the second getc takes the two
    // bytes 198, 252. Pushing "x" back over a two-byte character shortens the string by one,
    // leaving 120 and then the untouched 203, 220.
    kxt::check_scripts({
        {"s = \"h\\u00e9\\u20ac\".encode(\"UTF-16LE\"); m = Memtape.new(s); r = []; m.each_char { |c| r << c.encode(\"UTF-8\") }; r",
         "[\"h\", \"\xc3\xa9\", \"\xe2\x82\xac\"]"},
        {"s = \"h\\u00e9\\u20ac\".encode(\"UTF-16LE\"); Memtape.new(s).each_codepoint.to_a", "[104, 233, 8364]"},
        {"s = \"a\\u65e5\\u672c\".encode(\"EUC-JP\"); m = Memtape.new(s); [m.getc, m.getc.bytes, m.getc.encode(\"UTF-8\"), m.getc]",
         "[\"a\", [198, 252], \"\xe6\x9c\xac\", nil]"},
        {"s = \"\\u65e5\\u672c\".encode(\"EUC-JP\"); m = Memtape.new(s); m.getc; m.ungetc(\"x\"); [m.pos, m.string.bytes]",
         "[0, [120, 203, 220]]"},
    });
}

}  // namespace
