// UTF-8 to and from the decomposed UTF8-MAC: the decomposition of every
// character against perl's Unicode::Normalize (the tables were made from
// python3's unicodedata) with the characters this form treats otherwise
// stated below, composition back, the composer's buffering, and streaming.
#include <dlfcn.h>

#include <map>

#include "python_oracle.h"
#include "transcode_test.h"

namespace {

using kxt::hex;
using kxt::unhex;
using kxt::utf8_of;

// Both ends belong to the range, so a single character is written with the same value twice, as
// {0x0400, 0x0400}.
struct Range {
    unsigned first, last;
};

// A plain scan that stops at the first match, so the ranges may stand in any order. An empty list
// contains nothing.
bool within(unsigned cp, const std::vector<Range> &ranges) {
    for (const Range &r : ranges)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

// Characters with a canonical decomposition that UTF8-MAC keeps whole.
const std::vector<Range> kKept = {
    {0x01F8, 0x01F9}, {0x0218, 0x021B}, {0x021E, 0x021F}, {0x0226, 0x0233}, {0x0400, 0x0400}, {0x040D, 0x040D},
    {0x0450, 0x0450}, {0x045D, 0x045D}, {0x04EC, 0x04ED}, {0x0622, 0x0626}, {0x06C0, 0x06C0}, {0x06C2, 0x06C2},
    {0x06D3, 0x06D3}, {0x0A33, 0x0A33}, {0x0A36, 0x0A36}, {0x0DDA, 0x0DDA}, {0x0DDC, 0x0DDE}, {0x1026, 0x1026},
    {0x1B06, 0x1B06}, {0x1B08, 0x1B08}, {0x1B0A, 0x1B0A}, {0x1B0C, 0x1B0C}, {0x1B0E, 0x1B0E}, {0x1B12, 0x1B12},
    {0x1B3B, 0x1B3B}, {0x1B3D, 0x1B3D}, {0x1B40, 0x1B41}, {0x1B43, 0x1B43}, {0x2000, 0x2001}, {0x2126, 0x2126},
    {0x212A, 0x212B}, {0x219A, 0x219B}, {0x21AE, 0x21AE}, {0x21CD, 0x21CF}, {0x2204, 0x2204}, {0x2209, 0x2209},
    {0x220C, 0x220C}, {0x2224, 0x2224}, {0x2226, 0x2226}, {0x2241, 0x2241}, {0x2244, 0x2244}, {0x2247, 0x2247},
    {0x2249, 0x2249}, {0x2260, 0x2260}, {0x2262, 0x2262}, {0x226D, 0x2271}, {0x2274, 0x2275}, {0x2278, 0x2279},
    {0x2280, 0x2281}, {0x2284, 0x2285}, {0x2288, 0x2289}, {0x22AC, 0x22AF}, {0x22E0, 0x22E3}, {0x22EA, 0x22ED},
    {0x2329, 0x232A}, {0x2ADC, 0x2ADC}, {0xAC00, 0xD7A3}, {0xF900, 0xFA0D}, {0xFA10, 0xFA10}, {0xFA12, 0xFA12},
    {0xFA15, 0xFA1E}, {0xFA20, 0xFA20}, {0xFA22, 0xFA22}, {0xFA25, 0xFA26}, {0xFA2A, 0xFA6D}, {0xFA70, 0xFAD9},
    {0xFB1D, 0xFB1D},
};

// Characters UTF8-MAC decomposes otherwise than the canonical way.
const std::map<unsigned, std::vector<unsigned>> kAltered = {
    {0x0310, {0x0306, 0x0307}}, {0x0344, {0x0308, 0x030D}}, {0x0385, {0x00A8, 0x030D}},
    {0x0386, {0x0391, 0x030D}}, {0x0388, {0x0395, 0x030D}}, {0x0389, {0x0397, 0x030D}},
    {0x038A, {0x0399, 0x030D}}, {0x038C, {0x039F, 0x030D}}, {0x038E, {0x03A5, 0x030D}},
    {0x038F, {0x03A9, 0x030D}}, {0x0390, {0x03B9, 0x0308, 0x030D}}, {0x03AC, {0x03B1, 0x030D}},
    {0x03AD, {0x03B5, 0x030D}}, {0x03AE, {0x03B7, 0x030D}}, {0x03AF, {0x03B9, 0x030D}},
    {0x03B0, {0x03C5, 0x0308, 0x030D}}, {0x03CC, {0x03BF, 0x030D}}, {0x03CD, {0x03C5, 0x030D}},
    {0x03CE, {0x03C9, 0x030D}}, {0x03D3, {0x03D2, 0x030D}}, {0x04D4, {0x00C6}}, {0x04D5, {0x00E6}},
    {0x04D8, {0x018F}}, {0x04D9, {0x0259}}, {0x04DA, {0x018F, 0x0308}}, {0x04DB, {0x0259, 0x0308}},
    {0x04E0, {0x01B7}}, {0x04E1, {0x0292}}, {0x04E8, {0x019F}}, {0x04E9, {0x0275}},
    {0x04EA, {0x019F, 0x0308}}, {0x04EB, {0x0275, 0x0308}}, {0x09B0, {0x09AC, 0x09BC}},
    {0x0A5C, {0x0A21, 0x0A3C}}, {0x0B5F, {0x0B2F, 0x0B3C}}, {0x0E33, {0x0E4D, 0x0E32}},
    {0x0EB3, {0x0ECD, 0x0EB2}}, {0x0F73, {0x0F72, 0x0F71}}, {0x0F75, {0x0F74, 0x0F71}},
    {0x0F77, {0x0FB2, 0x0F80, 0x0F71}}, {0x0F79, {0x0FB3, 0x0F80, 0x0F71}}, {0x0F81, {0x0F80, 0x0F71}},
};

// Greek letters with ypogegrammeni, whose iota mark U+0345 UTF8-MAC puts
// right after the base letter.
const std::vector<Range> kIotaFirst = {{0x1F80, 0x1FAF}, {0x1FB2, 0x1FB2}, {0x1FB4, 0x1FB4}, {0x1FB7, 0x1FB7},
                                       {0x1FC2, 0x1FC2}, {0x1FC4, 0x1FC4}, {0x1FC7, 0x1FC7}, {0x1FF2, 0x1FF2},
                                       {0x1FF4, 0x1FF4}, {0x1FF7, 0x1FF7}};

// Splits UTF-8 text into its code points.
std::vector<unsigned> code_points(const std::string &utf8) {
    // The input must be well-formed UTF-8. Nothing is checked here: a stray continuation byte
    // would be taken for a two-byte lead, and a cut-off character would read past the end of the
    // text.
    std::vector<unsigned> cps;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = (unsigned char)utf8[i];
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For E3 81 82, n is 3 and the lead gives 3; the next byte makes that 0xC1
        // and the last one 0x3042.
        unsigned cp = n == 1 ? b : b & (0x3F >> (n - 1));
        for (size_t k = 1; k < n; k++) cp = cp << 6 | ((unsigned char)utf8[i + k] & 0x3F);
        cps.push_back(cp);
        i += n;
    }
    return cps;
}

std::string utf8_text(const std::vector<unsigned> &cps) {
    std::string s;
    for (unsigned cp : cps) s += utf8_of(cp);
    return s;
}

// The decomposed form of every character of the Basic Multilingual Plane
// from U+0080: perl's NFD over U+00C0 to U+FB4E, with the changes above.
std::map<unsigned, std::vector<unsigned>> expected_decompositions() {
    // Perl prints one line for each character, the code point and then the UTF-8 bytes of its NFD
    // in hex, as "e9 65cc81" for U+00E9. The surrogates are left out of the loop because they have
    // no UTF-8 form. A character without a decomposition is printed as itself, so it still gets an
    // entry in the table.
    auto lines = oracle::perl(
        "use Unicode::Normalize;\n"
        "for my $cp (0x80 .. 0xD7FF, 0xE000 .. 0xFFFF) {\n"
        "    my $d = NFD(chr $cp); utf8::encode($d); printf \"%x %s\\n\", $cp, unpack('H*', $d);\n"
        "}\n");
    std::map<unsigned, std::vector<unsigned>> table;
    for (const std::string &line : lines) {
        size_t space = line.find(' ');
        unsigned cp = (unsigned)std::stoul(line.substr(0, space), nullptr, 16);
        std::vector<unsigned> d = code_points(unhex(line.substr(space + 1)));
        // From here the canonical form is corrected in steps. A character outside the range or in
        // kKept goes back to itself, whatever perl gave for it.
        if (cp < 0xC0 || cp > 0xFB4E || within(cp, kKept)) d = {cp};
        // Replaces the whole sequence and doesn't patch perl's, because some of these characters,
        // such as U+0310, have no canonical decomposition to start from.
        if (kAltered.count(cp)) d = kAltered.at(cp);
        // NFD puts U+0345 last because of its high combining class. U+1FF4 comes from perl as 03C9
        // 0301 0345; taking the iota out and putting it back at index 1 gives 03C9 0345 0301. The
        // base letter is still there after the erase, so begin() + 1 is a valid place to insert.
        if (within(cp, kIotaFirst)) {
            std::erase(d, 0x0345u);
            d.insert(d.begin() + 1, 0x0345);
        }
        table[cp] = d;
    }
    return table;
}

TEST(Utf8Mac, DecomposesEveryCharacterAsPerlsNfdWithItsOwnChanges) {
    auto table = expected_decompositions();
    // The two loops in the perl script cover 63,360 code points: 65,536 less the 128 of ASCII and
    // the 2,048 surrogates. A script that died early leaves a shorter table, and the comparisons
    // below would then pass over too few characters.
    ASSERT_EQ(table.size(), 0x10000u - 0x80 - 0x800) << "perl failed";
    std::vector<std::string> in, out;
    std::map<size_t, int> by_length;
    for (auto &[cp, d] : table) {
        in.push_back(utf8_of(cp));
        out.push_back(utf8_text(d));
        // Counts only characters that change. Length 1 therefore means one character replaced by
        // another, as U+04D4 by U+00C6, and not a character that was kept.
        if (d != std::vector<unsigned>{cp}) by_length[d.size()]++;
    }
    // The exact counts, 942 characters in all, pin the expected table itself. An entry lost from
    // or added to the lists above shows here, even if the transcoder's own tables were changed in
    // the same way.
    EXPECT_EQ(by_length, (std::map<size_t, int>{{1, 17}, {2, 674}, {3, 215}, {4, 36}}));
    kxt::expect_pieces_convert("UTF-8", "UTF8-MAC", in, out);
    std::string all_in, all_out;
    // Joined into one text, each character is followed directly by the next one. The expected
    // output is simply the joined pieces, so a decomposition must not depend on its neighbours or
    // on where the input is cut.
    for (size_t i = 0; i < in.size(); i++) all_in += in[i], all_out += out[i];
    kxt::Conversion bytewise = kxt::convert_bytewise("UTF-8", "UTF8-MAC", all_in);
    EXPECT_EQ(bytewise.result, econv_finished);
    // Compared as a bool, so that a failure prints the message and not two texts of many thousand
    // bytes.
    EXPECT_TRUE(bytewise.out == all_out) << "byte by byte, the decomposition differs";
    // ASCII, and above the plane every character but the last plane's, is copied.
    std::vector<std::string> same;
    // Steps through ASCII one by one, then from U+0080 in jumps of 0x10007, which land once in
    // each of the planes 1 to 15: 0x10087, 0x2008E and so on up to 0xF00E9.
    for (unsigned cp = 0; cp < 0x100000; cp += cp < 0x80 ? 1 : 0x10000 + 7) same.push_back(utf8_of(cp));
    // A denser sample of the same planes, every 61st character. It stops before U+100000 because
    // the last plane isn't copied but reported as undefined, which EdgeCases checks.
    for (unsigned cp = 0x10000; cp < 0x100000; cp += 61) same.push_back(utf8_of(cp));
    kxt::expect_pieces_convert("UTF-8", "UTF8-MAC", same, same);
}

// Each two- and three-character decomposition composes back to its
// character; the others come back as a text that decomposes the same.
TEST(Utf8Mac, ComposesEveryDecompositionBack) {
    auto table = expected_decompositions();
    ASSERT_FALSE(table.empty()) << "perl failed";
    std::vector<std::string> in, out;
    for (auto &[cp, d] : table) {
        // A decomposition of length 1 can't lead back: U+00C6 stays U+00C6 and doesn't become
        // U+04D4. Those of length 4 compose only in part and are checked separately below.
        if (d.size() < 2 || d.size() > 3) continue;
        in.push_back(utf8_text(d) + "\n");  // ASCII ends each, so each composes alone
        out.push_back(utf8_of(cp) + "\n");
    }
    // The same 674 and 215 as in the decomposition test, so the length filter has dropped none of
    // them.
    EXPECT_EQ(in.size(), 674u + 215u);
    kxt::expect_pieces_convert("UTF8-MAC", "UTF-8", in, out);
    std::string all_in, all_out;
    for (size_t i = 0; i < in.size(); i++) all_in += in[i], all_out += out[i];
    kxt::Conversion bytewise = kxt::convert_bytewise("UTF8-MAC", "UTF-8", all_in);
    EXPECT_EQ(bytewise.result, econv_finished);
    EXPECT_TRUE(bytewise.out == all_out) << "byte by byte, the composition differs";
    // For four characters the composed text isn't fixed in advance. It must be shorter than what
    // went in and must decompose to the same sequence again. U+1F82, for one, goes 03B1 0345 0313
    // 0300 to 1F80 0300 and back.
    for (auto &[cp, d] : table) {
        if (d.size() != 4) continue;
        kxt::Conversion composed = kxt::convert("UTF8-MAC", "UTF-8", utf8_text(d));
        ASSERT_EQ(composed.result, econv_finished) << std::hex << cp;
        EXPECT_LT(code_points(composed.out).size(), 4u) << "U+" << std::hex << cp << " composed nothing";
        kxt::Conversion again = kxt::convert("UTF-8", "UTF8-MAC", composed.out);
        EXPECT_EQ(hex(again.out), hex(utf8_text(d))) << "U+" << std::hex << cp;
    }
}

// Lets a row mix character literals and code points in one list, as u({'a', 0x100000}).
std::string u(std::initializer_list<unsigned> cps) { return utf8_text(cps); }

TEST(Utf8Mac, EdgeCases) {
    // Each row gives source, destination, input, result, output, and the bytes the error reports.
    // U+03B1 composes with U+030D to U+03AC but with U+0301 to U+1F71, so the two accents must
    // stay apart. The six kana take 18 bytes, more than the composer's 16-byte buffer holds, and
    // must still come through in order. In the two failing rows that compose, the output is empty
    // although "e" was read: what the composer holds is not delivered along with the error.
    kxt::expect_conversions({
        {"UTF-8", "UTF8-MAC", u({0xE9}), econv_finished, "e\xCC\x81", ""},
        {"UTF-8", "UTF8-MAC", u({0xAC00}), econv_finished, u({0xAC00}), ""},
        {"UTF-8", "UTF8-MAC", u({0x0386}), econv_finished, u({0x0391, 0x030D}), ""},
        {"UTF-8", "UTF8-MAC", u({0x1FF4}), econv_finished, u({0x03C9, 0x0345, 0x0301}), ""},
        {"UTF-8", "UTF8-MAC", u({0x1F82}), econv_finished, u({0x03B1, 0x0345, 0x0313, 0x0300}), ""},
        {"UTF-8", "UTF8-MAC", u({0x1D15E}), econv_finished, u({0x1D15E}), ""},
        {"UTF-8", "UTF8-MAC", u({'a', 0x100000}), econv_undefined_conversion, "a", u({0x100000})},
        {"UTF-8", "UTF8-MAC", u({0x10FFFF}), econv_undefined_conversion, "", u({0x10FFFF})},
        {"UTF-8", "UTF8-MAC", "\xED\xA0\x80", econv_invalid_byte_sequence, "", "\xED"},
        {"UTF8-MAC", "UTF-8", "e\xCC\x81", econv_finished, u({0xE9}), ""},
        {"UTF8-MAC", "UTF-8", "e\xCC\x81x", econv_finished, u({0xE9}) + "x", ""},
        {"UTF8-MAC", "UTF-8", u({0x03B9, 0x0308, 0x030D}), econv_finished, u({0x0390}), ""},
        {"UTF8-MAC", "UTF-8", u({0x03B1, 0x030D}), econv_finished, u({0x03AC}), ""},
        {"UTF8-MAC", "UTF-8", u({0x03B1, 0x0301}), econv_finished, u({0x1F71}), ""},
        {"UTF8-MAC", "UTF-8", u({0x03B1, 0x0345, 0x0313, 0x0300}), econv_finished, u({0x1F80, 0x0300}), ""},
        {"UTF8-MAC", "UTF-8", u({0x03B1, 0x030D, 0x03B5, 0x030D}), econv_finished, u({0x03AC, 0x03AD}), ""},
        {"UTF8-MAC", "UTF-8", u({'e', 0x0301, 0x1F600, 'e', 0x0301}), econv_finished,
         u({0xE9, 0x1F600, 0xE9}), ""},
        {"UTF8-MAC", "UTF-8", u({0x00C6, 0x0308}), econv_finished, u({0x00C6, 0x0308}), ""},
        {"UTF8-MAC", "UTF-8", u({0x3042, 0x3044, 0x3046, 0x3048, 0x304A, 0x304B}), econv_finished,
         u({0x3042, 0x3044, 0x3046, 0x3048, 0x304A, 0x304B}), ""},
        {"UTF8-MAC", "UTF-8", "e\xCC\x81\xFF", econv_invalid_byte_sequence, "", "\xFF"},
        {"UTF8-MAC", "UTF-8", "e\xCC", econv_incomplete_input, "", "\xCC"},
    });
}

// What is written at each step: the pending pair waits for the ASCII byte,
// which waits in turn for the end of the input.
TEST(Utf8Mac, AsciiFlushesThePendingCharacters) {
    kx_econv_t *ec = kx_econv_open("UTF8-MAC", "UTF-8", 0);
    ASSERT_NE(ec, nullptr);
    std::string out;
    // Runs one step on the shared converter, which carries the pending characters from call to
    // call. The output buffer is new each time and has ample room for these few bytes, so the
    // result depends only on the input and the flags.
    auto feed = [&](const std::string &bytes, int flags) {
        unsigned char buf[64], *dp = buf;
        auto sp = reinterpret_cast<const unsigned char *>(bytes.data());
        kx_econv_result_t r = kx_econv_convert(ec, &sp, sp + bytes.size(), &dp, buf + sizeof buf, flags);
        out.append(reinterpret_cast<char *>(buf), dp - buf);
        return r;
    };
    // KX_ECONV_PARTIAL_INPUT says that more may follow. A complete pair is therefore held back,
    // since a further mark could still join it.
    EXPECT_EQ(feed("e\xCC\x81", KX_ECONV_PARTIAL_INPUT), econv_source_buffer_empty);
    EXPECT_EQ(hex(out), "");
    EXPECT_EQ(feed("x", KX_ECONV_PARTIAL_INPUT), econv_source_buffer_empty);
    EXPECT_EQ(hex(out), hex(u({0xE9})));
    // An empty feed without the partial flag marks the end of the input, and that alone releases
    // the "x".
    EXPECT_EQ(feed("", 0), econv_finished);
    EXPECT_EQ(hex(out), hex(u({0xE9}) + "x"));
    // The checks after the opening are all EXPECTs, which don't leave the test, so the converter
    // is closed even when one fails.
    kx_econv_close(ec);
}

// Byte by byte gives what one call gives, both ways, over a text of every
// kind of character with long runs that never reach ASCII.
TEST(Utf8Mac, StreamingGivesWhatOneCallGives) {
    // U+00C5 and U+212B stand together on purpose: the first is decomposed and the second kept, so
    // both must come back as they were, where NFC would turn U+212B into U+00C5.
    std::string text = "Caf" + u({0xE9, 0x0390, 0x1F82, 0xAC00, 0x1F600, 0x04DA, 0x0F77, 0x3042, 0x30AC,
                                  0x1FF4, 0x00C5, 0x212B, 0x0958}) + "!" +
                       u({0x1E69, 0x1E69, 0x1E69, 0x0344, 0x03B0}) + "z";
    for (const char *dir : {"to", "from"}) {
        bool to = dir[0] == 't';
        // For the way back, the input is the decomposed form of the same text, so both directions
        // see the same characters.
        std::string in = to ? text : kxt::convert("UTF-8", "UTF8-MAC", text).out;
        const char *src = to ? "UTF-8" : "UTF8-MAC", *dst = to ? "UTF8-MAC" : "UTF-8";
        kxt::Conversion whole = kxt::convert(src, dst, in);
        // Two conversions that failed alike could have equal output, so the whole one must finish
        // before it serves as the measure.
        ASSERT_EQ(whole.result, econv_finished) << dir;
        kxt::Conversion bytewise = kxt::convert_bytewise(src, dst, in);
        EXPECT_EQ(bytewise.result, econv_finished) << dir;
        EXPECT_EQ(hex(bytewise.out), hex(whole.out)) << dir;
    }
    // Composing what was decomposed gives the text back but for the
    // four-character form of U+1F82, of which only the first three compose.
    std::string decomposed = kxt::convert("UTF-8", "UTF8-MAC", text).out;
    EXPECT_EQ(hex(kxt::convert("UTF8-MAC", "UTF-8", decomposed).out),
              hex("Caf" + u({0xE9, 0x0390, 0x1F80, 0x0300, 0xAC00, 0x1F600, 0x04DA, 0x0F77, 0x3042, 0x30AC,
                             0x1FF4, 0x00C5, 0x212B, 0x0958}) + "!" +
                  u({0x1E69, 0x1E69, 0x1E69, 0x0344, 0x03B0}) + "z"));
}

// The composer's buffer as the module exports it: a ring of 16 bytes that
// wraps, counting characters by their lead bytes.
TEST(Utf8Mac, ExportsItsRingBuffer) {
    // The layout must match the module's own structure byte for byte, because the functions below
    // work on it through a bare pointer. Zeroed, it is an empty buffer.
    struct Status {
        unsigned char buf[16];
        int beg, end, len;
    } st{};
    // RTLD_LOCAL keeps the module's names out of the global scope, so they are looked up through
    // this handle. RTLD_NOW makes an unresolved function fail here and not at a later call.
    void *lib = dlopen(KESTRIN_EXT_DIR "/enc/trans/utf8_mac.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name : {"buf_bytesize", "buf_push", "buf_shift", "buf_shift_char", "buf_clear", "buf_at",
                             "buf_output_char", "buf_output_all", "get_info", "buf_apply"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    auto bytesize = reinterpret_cast<int (*)(Status *)>(dlsym(lib, "buf_bytesize"));
    auto push = reinterpret_cast<void (*)(Status *, const unsigned char *, size_t)>(dlsym(lib, "buf_push"));
    auto shift_char = reinterpret_cast<void (*)(Status *)>(dlsym(lib, "buf_shift_char"));
    auto output_all = reinterpret_cast<ssize_t (*)(Status *, unsigned char *)>(dlsym(lib, "buf_output_all"));
    // The loop above only records a missing name and goes on; this stops the test before a null
    // pointer is called.
    ASSERT_TRUE(bytesize && push && shift_char && output_all);
    // Five three-byte characters pushed, each after the one before was
    // dropped, take the ring past its end.
    std::string kana = u({0x3042, 0x3044, 0x3046, 0x3048, 0x304A, 0x304B});
    auto at = [&](int i) { return reinterpret_cast<const unsigned char *>(kana.data()) + 3 * i; };
    push(&st, at(0), 3);
    for (int i = 1; i < 5; i++) {
        // Pushing before shifting means that two characters are held for a moment, six bytes at
        // most, and the buffer never runs empty between rounds.
        push(&st, at(i), 3);
        shift_char(&st);
        EXPECT_EQ(st.len, 1);
        EXPECT_EQ(bytesize(&st), 3);
    }
    // Fifteen bytes have gone in so far. The sixth character would take bytes 15 to 17, so it is
    // split over the end of the ring and the end index comes out below the start.
    push(&st, at(5), 3);
    EXPECT_EQ(st.len, 2);
    EXPECT_EQ(bytesize(&st), 6);
    EXPECT_LT(st.end, st.beg) << "the ring has wrapped";
    unsigned char o[16];
    ssize_t n = output_all(&st, o);
    // The four oldest characters, 12 bytes, were dropped, so the last two remain. They must come
    // out in order and in one piece although the second is split in the ring.
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(o), n)), hex(kana.substr(12)));
    EXPECT_EQ(st.len, 0);
    EXPECT_EQ(bytesize(&st), 0);
    dlclose(lib);
}

// A replacement comes after the characters the composer still held when
// the bad byte came, whichever step of the conversion it is.
TEST(Utf8Mac, ReplacementFollowsThePendingCharacters) {
    // The code is script source in raw strings, so escapes such as \xFF reach the interpreter
    // unchanged. The expected text is what inspect prints for the result.
    struct Case {
        const char *code, *expected;
    } cases[] = {
        {R"("ae\u0301\xFFb".force_encoding("UTF8-MAC").encode("UTF-8", invalid: :replace))", R"("aé�b")"},
        {R"("ab\xFF".force_encoding("UTF8-MAC").encode("UTF-8", invalid: :replace))", R"("ab�")"},
        {R"("\u03B1\u030D\xCC".force_encoding("UTF8-MAC").encode("UTF-8", invalid: :replace))", R"("ά�")"},
        {R"("ae\u0301\xFFb".force_encoding("UTF8-MAC").encode("UTF-16LE", invalid: :replace).encode("UTF-8"))",
         R"("aé�b")"},
        {R"("e\u0301\xFF".force_encoding("UTF8-MAC").encode("ISO-8859-1", invalid: :replace, replace: "*"))",
         R"("\xE9*")"},
    };
    for (const Case &c : cases) EXPECT_EQ(kxt::inspect(kxt::eval(c.code)), c.expected) << c.code;
}

}  // namespace
