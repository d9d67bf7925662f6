// The code range cached on a String: matches over one String scan its
// bytes once, and every way of changing the String drops what was cached,
// so a match after the change judges the new bytes.
#include <cstring>

#include "script_cases.h"

namespace {

// A String valid as UTF-8 turned broken, and a broken one mended, by each
// mutator, with a match before the change (which caches the range) and one
// after it.
TEST(StringCodeRange, EveryScriptMutatorDropsTheCachedRange) {
    const char *breaking[] = {
        "s.setbyte(1, 0xff)",
        "s << \"\\xff\"",
        "s.concat(\"\\xff\")",
        "s[0] = \"\\xff\"",
        "s.replace(\"\\xff\")",
        "s.force_encoding(\"ASCII-8BIT\"); s.force_encoding(\"UTF-8\"); s.setbyte(0, 0xff)",
        "s.sub!(/a/, \"\\xff\")",
        "s.gsub!(/a/) { s =~ /b/; \"\\xff\" }",
        "s.tr!(\"a\", \"\\xff\")",
        "IO.pipe { |r, w| w.write(\"\\xff\\xfe\"); w.close; r.read(2, s); s.force_encoding(\"UTF-8\") }",
        "m = Memtape.new(s); m.seek(1); m.write(\"\\xff\")",
        "m = Memtape.new(s); m.getc; m.ungetbyte(0xff)",
    };
    kx_require("memtape");
    for (const char *change : breaking) {
        std::string code = std::string("s = \"aé\" * 3; s =~ /é/; ") + change + "; s =~ /é/";
        EXPECT_EQ(kxt::script_outcome(code), "ArgumentError: invalid byte sequence in UTF-8") << change;
    }
    const kxt::ScriptCase mending[] = {
        {"s.setbyte(1, 0x41)", "2"},
        {"s[1] = \"x\"", "2"},
        {"s.replace(\"ab\")", "1"},
        {"s.slice!(1, 1)", "1"},
        {"m = Memtape.new(s); m.seek(1); m.write(\"b\")", "1"},
        {"s.force_encoding(\"ISO-8859-1\")", "2"},
    };
    for (const kxt::ScriptCase &c : mending) {
        std::string code = std::string("s = \"a\\xffb\"; (s =~ /b/ rescue nil); ") + c.code + "; s =~ /b/";
        EXPECT_EQ(kxt::script_outcome(code), c.expect) << c.code;
    }
}

// Whether a match over s finds its bytes broken.
bool judged_broken(VALUE re, VALUE s) {
    std::string err = kxt::raised([&] { kx_reg_search(re, s, 0, 0); });
    if (!err.empty() && err != "ArgumentError: invalid byte sequence in UTF-8") ADD_FAILURE() << err;
    return !err.empty();
}

TEST(StringCodeRange, EveryCMutatorDropsTheCachedRange) {
    VALUE re = kx_reg_new_str(kx_utf8_str_new_cstr("b"), 0);
    struct Change {
        const char *name;
        void (*apply)(VALUE s);
    };
    const Change changes[] = {
        {"write through the pointer, then kx_str_modify", [](VALUE s) { KSTRING_PTR(s)[0] = '\xff'; kx_str_modify(s); }},
        {"kx_str_modify, then write through the pointer", [](VALUE s) { kx_str_modify(s); KSTRING_PTR(s)[0] = '\xff'; }},
        {"kx_str_resize to its own length, then write", [](VALUE s) {
             kx_str_resize(s, KSTRING_LEN(s));
             KSTRING_PTR(s)[0] = '\xff';
         }},
        {"kx_str_resize longer, then write", [](VALUE s) { kx_str_resize(s, 8); KSTRING_PTR(s)[7] = '\xc3'; }},
        {"write past the length, then kx_str_set_len", [](VALUE s) {
             kx_str_modify_expand(s, 1);
             KSTRING_PTR(s)[KSTRING_LEN(s)] = '\xe2';
             kx_str_set_len(s, KSTRING_LEN(s) + 1);
         }},
        {"kx_str_cat", [](VALUE s) { kx_str_cat(s, "\xff", 1); }},
        {"kx_str_buf_cat2", [](VALUE s) { kx_str_buf_cat2(s, "\xff"); }},
        {"kx_str_append", [](VALUE s) { kx_str_append(s, kx_utf8_str_new("\xff", 1)); }},
        {"kx_str_concat of a byte", [](VALUE s) {
             kx_enc_associate(s, kx_ascii8bit_encoding());
             kx_str_concat(s, INT2FIX(0xff));
             kx_enc_associate(s, kx_utf8_encoding());
         }},
        {"kx_str_update", [](VALUE s) { kx_str_update(s, 0, 1, kx_utf8_str_new("\xff", 1)); }},
    };
    for (const Change &c : changes) {
        VALUE s = kx_utf8_str_new_cstr("ab\xc3\xa9");
        EXPECT_FALSE(judged_broken(re, s)) << c.name;
        EXPECT_EQ(kxt::raised([&] { c.apply(s); }), "") << c.name;
        EXPECT_TRUE(judged_broken(re, s)) << c.name;
    }
}

// size, index and each_char read the cached range too: an ASCII String,
// short enough to live in its record or not, whose range is cached by
// all three, then made to hold an "é" by each write.
TEST(StringCodeRange, SizeIndexAndCharsFollowEveryWrite) {
    const kxt::ScriptCase cases[] = {
        {"s << 'é'", "[5, 4, \"é\"]"},
        {"s.concat('é')", "[5, 4, \"é\"]"},
        {"s[-3] = 'é'", "[4, 1, \"d\"]"},
        {"s.setbyte(-4, 0xc3); s.setbyte(-3, 0xa9)", "[3, 0, \"d\"]"},
        {"s.replace(s[0, n] + 'éé')", "[2, 0, \"é\"]"},
        {"s.force_encoding('ASCII-8BIT'); s << \"\\xC3\\xA9\"; s.force_encoding('UTF-8')", "[5, 4, \"é\"]"},
        {"s.sub!('b', 'é')", "[4, 1, \"d\"]"},
    };
    for (int pad : {0, 30}) {
        for (const kxt::ScriptCase &c : cases) {
            std::string code = "n = " + std::to_string(pad) + "; s = '-' * n + 'abcd'; s.size; s.index('c'); " +
                               "s.each_char { }; " + c.code + "; [s.size - n, s.index('é') - n, s.chars.last]";
            EXPECT_EQ(kxt::script_outcome(code), c.expect) << c.code << " (" << pad << " before)";
        }
    }
}

// The same through the C interface: a module's write after kx_str_modify.
TEST(StringCodeRange, LengthFollowsWritesThroughThePointer) {
    for (long pad : {0L, 30L}) {
        std::string ascii = std::string((size_t)pad, '-') + "abcd";
        VALUE s = kx_utf8_str_new(ascii.data(), (long)ascii.size());
        EXPECT_EQ(kx_str_strlen(s), pad + 4);
        kx_str_modify(s);
        memcpy(KSTRING_PTR(s) + pad, "\xc3\xa9", 2);
        EXPECT_EQ(kx_str_strlen(s), pad + 3) << pad;
        kx_str_resize(s, pad + 6);
        memcpy(KSTRING_PTR(s) + pad + 4, "\xc3\xa9", 2);
        EXPECT_EQ(kx_str_strlen(s), pad + 4) << pad;
    }
}

// size, each_char and index over a large String scan it once, however
// often they are asked; an ASCII String's size then comes from the cache
// alone: bytes changed behind its back (no kx_str_modify, against the
// contract) show only once kx_str_modify is called.
TEST(StringCodeRange, SizeCharsAndIndexScanALargeStringOnce) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "\xc3\xa9" "a";
    // Text in a single-byte encoding is walked by bytes without a scan.
    const struct {
        const char *enc;
        std::string bytes, needle;
        size_t scans;
    } cases[] = {{"UTF-8", text, "a\xc3\xa9", 1}, {"US-ASCII", std::string(300000, 'a'), "aa", 0}};
    for (const auto &c : cases) {
        VALUE s = kx_str_new(c.bytes.data(), (long)c.bytes.size());
        VALUE needle = kx_str_new(c.needle.data(), (long)c.needle.size());
        kx_enc_associate(s, kx_enc_find(c.enc));
        kx_enc_associate(needle, kx_enc_find(c.enc));
        kx_str_strlen(needle);
        size_t before = kx_str_coderange_scans();
        for (int i = 0; i < 20; ++i) kxt::call(s, "size");
        kxt::call_with_block(s, "each_char", {}, [](std::vector<VALUE>) { return Qnil; });
        for (int i = 0; i < 20; ++i) kxt::call(s, "index", {needle, LONG2FIX(1000 + i)});
        EXPECT_EQ(kx_str_coderange_scans() - before, c.scans) << c.enc;
        KB_GC_GUARD(s);
        KB_GC_GUARD(needle);
    }
    VALUE ascii = kx_utf8_str_new(std::string(1000, 'a').data(), 1000);
    EXPECT_EQ(kx_str_strlen(ascii), 1000);
    memcpy(KSTRING_PTR(ascii), "\xc3\xa9", 2);
    EXPECT_EQ(kx_str_strlen(ascii), 1000);
    kx_str_modify(ascii);
    EXPECT_EQ(kx_str_strlen(ascii), 999);
}

// Text in a single-byte encoding counts its bytes: no code range is
// judged for it, however often a loop asks its size.
TEST(StringCodeRange, SingleByteTextCountsWithoutAScan) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += std::string("\xff\x00\x80" "a", 4);
    for (const char *enc : {"ASCII-8BIT", "ISO-8859-1", "US-ASCII"}) {
        VALUE s = kx_str_new(bytes.data(), (long)bytes.size());
        kx_enc_associate(s, kx_enc_find(enc));
        size_t before = kx_str_coderange_scans();
        for (int i = 0; i < 20; ++i) EXPECT_EQ(kxt::call(s, "size"), LONG2FIX(4000)) << enc;
        EXPECT_EQ(kx_str_coderange_scans() - before, 0u) << enc;
        KB_GC_GUARD(s);
    }
}

// A repetition of whole characters and a copy judge the same as their
// source without a scan of their own; broken bytes are scanned again.
TEST(StringCodeRange, RepeatsAndCopiesCarryTheRange) {
    const struct {
        const char *unit;
        long chars;  // in 1000 copies of the unit
        bool valid, ascii;
        size_t scans;
    } cases[] = {{"\xc3\xa9", 1000, true, false, 1},
                 {"ab", 2000, true, true, 1},
                 {"\xe4\xb8\xad\xc3", 2000, false, false, 3}};  // the unit, the repeat, the copy
    for (const auto &c : cases) {
        VALUE unit = kx_utf8_str_new_cstr(c.unit);
        size_t before = kx_str_coderange_scans();
        VALUE s = kxt::call(unit, "*", {LONG2FIX(1000)});
        VALUE copy = kx_str_dup(s);
        EXPECT_EQ(kx_str_strlen(s), c.chars) << c.unit;
        EXPECT_EQ(kx_str_strlen(copy), c.chars) << c.unit;
        EXPECT_EQ(kxt::call(s, "valid_encoding?"), c.valid ? Qtrue : Qfalse) << c.unit;
        EXPECT_EQ(kxt::call(copy, "ascii_only?"), c.ascii ? Qtrue : Qfalse) << c.unit;
        EXPECT_EQ(kx_str_coderange_scans() - before, c.scans) << c.unit;
        EXPECT_EQ(kx_str_strlen(kxt::call(unit, "*", {LONG2FIX(0)})), 0) << c.unit;
        KB_GC_GUARD(copy);
    }
}

TEST(StringCodeRange, ManyMatchesOverOneStringScanItOnce) {
    VALUE s = kx_utf8_str_new(nullptr, 0);
    for (int i = 0; i < 2000; ++i) kx_str_cat2(s, "word é ");
    VALUE re = kx_reg_new_str(kx_utf8_str_new_cstr("\\Gé"), 0);
    size_t before = kx_str_coderange_scans();
    for (long pos = 0; pos < KSTRING_LEN(s); pos += 8) kx_reg_search(re, s, pos, 0);
    EXPECT_EQ(kx_str_coderange_scans() - before, 1u);
    kx_str_cat2(s, "x");
    kx_reg_search(re, s, 0, 0);
    EXPECT_EQ(kx_str_coderange_scans() - before, 2u);
}

// A loop of anchored matches at increasing positions judges the text's
// bytes a fixed number of times however long the text is (a rescan of the
// rest at each match would make the count grow with it).
TEST(StringCodeRange, TokenisingALargeTextScansItAFixedNumberOfTimes) {
    kx_require("textprobe");
    auto scans_to_tokenise = [](int copies) {
        std::string code = "s = StringScanner.new(\"abc = 12 + fé(x, y);\\n\" * " + std::to_string(copies) +
                           "); n = 0; until s.eos?; s.skip(/\\s+/); "
                           "n += 1 if s.scan(/\\w+/) || s.scan(/\\d+/) || s.getch; end; n";
        size_t before = kx_str_coderange_scans();
        EXPECT_EQ(kxt::script_outcome(code), std::to_string(12 * copies));
        return kx_str_coderange_scans() - before;
    };
    size_t small = scans_to_tokenise(200);
    EXPECT_EQ(scans_to_tokenise(2000), small);
    EXPECT_LE(small, 2u);
}

}  // namespace
