// Copies of a long String share its bytes until one of them is written:
// every write, through a script method or the C interface, shows only in
// the String written.  The reference for each write is the same write on a
// String that never shared its bytes.
#include <cstring>
#include <string>

#include "script_cases.h"

namespace {

// Makes t from s, and whether t may be written.
struct Source {
    // A script expression evaluated as t = (code) with s already set. It may also reassign s, as
    // the entry with a frozen middle String does so that s and t are both copies of f.
    const char *code;
    // False for the hash key and the match's string, which are frozen; the test then writes only
    // to s.
    bool writable;
};

const Source kSources[] = {
    {"s.dup", true},
    {"s.clone", true},
    {"String.new(s)", true},
    {"''.replace(s)", true},
    {"s[3..-1]", true},
    {"s.byteslice(1, s.bytesize - 1)", true},
    {"h = {}; h[s] = 1; h.keys[0]", false},
    {"s.match(/b/).string", false},
    {"s.match(/b/).post_match", true},
    {"f = s.dup.freeze; s = f.dup; f.dup", true},
    {"t = ''; t << s", true},
};

// Writes to x, in place.
const char *kWrites[] = {
    "x << '!'",
    "x << 0x263a",
    "x.concat('more')",
    "x[3] = 'Z'",
    "x[2, 4] = ''",
    "x.setbyte(0, 65)",
    "x.setbyte(-1, 0xff)",
    "x.force_encoding('ASCII-8BIT')",
    "x.replace('another text, long enough to need a buffer')",
    "x.replace('tiny')",
    "x[2, 0] = 'ins'",
    "x.slice!(0, 5)",
    "x.slice!(-3..-1)",
    "x.sub!('c', 'see')",
    "x.gsub!(/[a-c]/) { |m| m.upcase * 2 }",
    "x.upcase!",
    "x.swapcase!",
    "x.reverse!",
    "x.squeeze!",
    "x.tr!('a-e', 'A-E')",
    "x.succ!",
    "x.chop!",
    "x.slice!(0..-1)",
    "x.encode!('UTF-16LE')",
    "x.unpack('C*'); x << 'after unpack'",
    "Encoding::Converter.new('UTF-8', 'UTF-16LE').primitive_convert(x, '', nil, 10)",
};

// 16 characters in 17 bytes, three times over: 51 bytes, well past what a String holds without a
// buffer. The two-byte é lets a write by byte or a change of encoding affect validity too.
const char *kBase = "'abcdeé0123456789' * 3";

TEST(StringSharing, AWriteShowsOnlyInTheStringWritten) {
    for (const Source &src : kSources) {
        for (const char *write : kWrites) {
            // Both directions matter, since a write must separate the two Strings whether it lands
            // on the original or on the copy.
            for (bool write_copy : {false, true}) {
                if (write_copy && !src.writable) continue;
                std::string victim = write_copy ? "t" : "s", other = write_copy ? "s" : "t";
                // The order counts: keep and r are taken before the write. r is rebuilt from the
                // victim's byte values, so it shares nothing, and needs force_encoding because
                // pack('C*') does not carry the victim's encoding over. x then names the victim
                // and r in turn, so the same write text runs on both.
                std::string code = std::string("s = ") + kBase + "; t = (" + src.code + "); keep = " + other +
                                   ".bytes; r = " + victim + ".bytes.pack('C*').force_encoding(" + victim +
                                   ".encoding); x = " + victim + "; " + write + "; x = r; " + write + "; [" +
                                   victim + " == r, " + victim + ".encoding == r.encoding, " + other +
                                   ".bytes == keep, " + victim + ".valid_encoding? == r.valid_encoding?]";
                EXPECT_EQ(kxt::script_outcome(code), "[true, true, true, true]")
                    << src.code << " / " << write << (write_copy ? " on the copy" : " on the original");
            }
        }
    }
}

// These cases use the Strings after the write instead of comparing with a reference. In the third,
// u is a piece of a piece, and byte 15 of t is byte 5 of u, so the C may show only in t. The GC
// case drops s and allocates Strings of the same size, which would expose bytes freed too early.
// The last two match before the write, so validity learnt from one String must not be kept for the
// other.
TEST(StringSharing, KeysAndMatchesKeepWhatTheyWereGiven) {
    kxt::check_scripts({
        {"s = 'key of some length'; h = {s => 1}; s << '!'; s.setbyte(0, 75); "
         "[h['key of some length'], h[s], h.keys[0], h.keys[0].frozen?]",
         "[1, nil, \"key of some length\", true]"},
        {"s = 'prefix 12345 suffix text'; m = s.match(/(\\d+) (.*)/); s.replace('x' * 30); s.upcase!; "
         "[m[0], m[1], m[2], m.pre_match, m.post_match, m.string]",
         "[\"12345 suffix text\", \"12345\", \"suffix text\", \"prefix \", \"\", \"prefix 12345 suffix text\"]"},
        {"s = 'a' * 20 + 'b' * 20; t = s[10..-1]; u = t[10..-1]; t.setbyte(15, 67); [s, t, u]",
         "[\"aaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbb\", \"aaaaaaaaaabbbbbCbbbbbbbbbbbbbb\", "
         "\"bbbbbbbbbbbbbbbbbbbb\"]"},
        {"a = ('q' * 30).dup; b = a.dup; c = b.dup; b << 'b'; c << 'c'; [a, b[-2..-1], c[-2..-1]]",
         "[\"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqq\", \"qb\", \"qc\"]"},
        {"s = 'x' * 40; t = s.dup; s = nil; GC.start; 100.times { 'y' * 40 }; t", "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\""},
        {"s = 'é' * 20; t = s.dup; s =~ /é/; s.setbyte(1, 0xff); [t =~ /é/, t.valid_encoding?, s.valid_encoding?]",
         "[0, true, false]"},
        {"s = 'é' * 20; s =~ /é/; t = s.dup; t.setbyte(1, 0xff); [s =~ /é/, (t =~ /é/ rescue $!.class)]",
         "[0, ArgumentError]"},
    });
}

// Where the bytes stop living in the record, and where a piece stops being
// worth sharing (half of its String).
TEST(StringSharing, LongCopiesAndLongTailsShareShortOnesCopy) {
    // The lengths straddle the limit: 6 and 7 bytes are copied, 8 and more are shared.
    for (long len : {6L, 7L, 8L, 9L, 40L}) {
        VALUE s = kx_str_new(std::string((size_t)len, 'm').data(), len);
        VALUE dup = kx_str_dup(s), frozen = kx_str_new_frozen(s);
        EXPECT_EQ(KSTRING_PTR(dup) == KSTRING_PTR(s), len > 7) << len;
        EXPECT_EQ(KSTRING_PTR(frozen) == KSTRING_PTR(s), len > 7) << len;
        EXPECT_EQ(KSTRING_PTR(dup)[len], '\0') << len;
        // The checks above work on raw pointers, so the guards come after the last of them to keep
        // the Strings reachable until then.
        KB_GC_GUARD(dup);
        KB_GC_GUARD(frozen);
    }
    VALUE s = kx_str_new(std::string(40, 'p').data(), 40);
    struct Piece {
        long beg, len;
        // Sharing takes both at least half of the 40 bytes and a piece that runs to the end. 20+20
        // just qualifies and 21+19 is too short. 0+39 is long enough but stops one byte early,
        // where the shared buffer holds a 'p' and not the terminating zero.
        bool shared;
    } pieces[] = {{20, 20, true}, {21, 19, false}, {0, 39, false}, {32, 8, false}, {1, 39, true}};
    for (const Piece &p : pieces) {
        VALUE piece = kx_str_subseq(s, p.beg, p.len);
        EXPECT_EQ(KSTRING_PTR(piece) == KSTRING_PTR(s) + p.beg, p.shared) << p.beg << "+" << p.len;
        EXPECT_EQ(KSTRING_LEN(piece), p.len);
        EXPECT_EQ(KSTRING_PTR(piece)[p.len], '\0') << p.beg << "+" << p.len;
        KB_GC_GUARD(piece);
    }
    KB_GC_GUARD(s);
}

// Appending to an empty String takes the bytes as a copy would, unless
// they fill less than a quarter of their buffer (a short message in a large
// receive buffer) or the String has room of its own for them.
TEST(StringSharing, AppendsToAnEmptyStringShareLongBytes) {
    struct Case {
        long room, len;  // the appended String's
        long own_room;   // the String appended to (0: a literal '')
        // 25 bytes in a room of 100 are exactly a quarter and are shared; 24 are copied. With 40
        // bytes to append, an own room of 64 is used, but one of 39 is too small, so the bytes are
        // shared.
        bool shared;
    } cases[] = {{0, 6, 0, false}, {0, 8, 0, true},     {0, 40, 0, true},   {100, 25, 0, true},
                 {100, 24, 0, false}, {0, 40, 64, false}, {0, 40, 39, true}};
    for (const Case &c : cases) {
        VALUE src = c.room ? kx_str_buf_new(c.room) : kx_str_new(nullptr, 0);
        kx_str_cat(src, std::string((size_t)c.len, 'b').data(), c.len);
        VALUE dst = c.own_room ? kx_str_buf_new(c.own_room) : kx_str_new("", 0);
        kx_str_append(dst, src);
        EXPECT_EQ(KSTRING_PTR(dst) == KSTRING_PTR(src), c.shared) << c.room << "/" << c.len << "/" << c.own_room;
        EXPECT_EQ(kxt::text(dst), kxt::text(src));
        EXPECT_EQ(KSTRING_PTR(dst)[c.len], '\0');
        // If the buffer is shared, this append has to give dst its own bytes first, or the "!"
        // would land in the source's.
        kx_str_cat(dst, "!", 1);
        EXPECT_EQ(kxt::text(src), std::string((size_t)c.len, 'b')) << "the source keeps its bytes";
        KB_GC_GUARD(src);
        KB_GC_GUARD(dst);
    }
    // An empty String takes over the encoding of what is appended, and a frozen one still raises
    // although sharing would copy no bytes.
    kxt::check_scripts({
        {"s = 'é' * 20; t = ''.force_encoding('ASCII-8BIT'); t << s; [t.encoding, t == s, t.valid_encoding?]",
         "[#<Encoding:UTF-8>, true, true]"},
        {"s = 'abc' * 10; t = ''.freeze; (t << s rescue $!.class)", "RuntimeError"},
        {"s = 'abc' * 10; t = ''; t << s; s << 'd'; t.setbyte(0, 65); [s[0, 2], t[0, 2], s.size, t.size]",
         "[\"ab\", \"Ab\", 31, 30]"},
    });
}

// A cut at the start that leaves most of the bytes moves the start, as a
// piece shares them; the String then writes as a piece does, and one that
// leaves few copies them.
TEST(StringSharing, ACutAtTheStartKeepsTheRestWhereItIs) {
    VALUE s = kx_str_new(std::string(40, 'p').append("tail").data(), 44), empty = kx_str_new("", 0);
    // The start of the original 44-byte buffer, against which the later positions are measured.
    // The first cut leaves 34 of 44 bytes and the second 29 of 34, so the start moves to 10 and
    // then 15.
    const char *bytes = KSTRING_PTR(s);
    kx_str_update(s, 0, 10, empty);
    EXPECT_EQ(KSTRING_PTR(s), bytes + 10);
    kx_str_update(s, 0, 5, empty);
    EXPECT_EQ(KSTRING_PTR(s), bytes + 15);
    EXPECT_EQ(kxt::text(s), std::string(25, 'p') + "tail");
    EXPECT_EQ(KSTRING_PTR(s)[KSTRING_LEN(s)], '\0');
    kx_str_update(s, 0, 20, empty);  // 9 of 29 bytes stay: copied
    // A copy must lie wholly outside the old buffer, so the pointer is tested against both of its
    // ends.
    EXPECT_TRUE(KSTRING_PTR(s) < bytes || KSTRING_PTR(s) >= bytes + 44);
    kx_str_cat(s, "!", 1);
    EXPECT_EQ(kxt::text(s), "ppppptail!");
    // Here the moved start meets real sharing: t is copied before the cuts in the first case and
    // between them in the second, and later writes to either String must stay its own.
    kxt::check_scripts({
        {"s = 'a' * 30 + 'b' * 30; t = s.dup; s.slice!(0, 10); s.slice!(0, 10); s << 'c'; s.setbyte(0, 65); "
         "[s, t.size, t[0, 1]]",
         "[\"Aaaaaaaaaabbbbbbbbbbbbbbbbbbbbbbbbbbbbbbc\", 60, \"a\"]"},
        {"s = 'q' * 40; s.slice!(0, 8); t = s.dup; s.slice!(0, 8); t << 'x'; s.reverse!; [s.size, t.size, t[-2, 2]]",
         "[24, 33, \"qx\"]"},
    });
    KB_GC_GUARD(s);
    KB_GC_GUARD(empty);
}

// A module writes through KSTRING_PTR after one of the gates; the String it
// shares bytes with never sees it.
TEST(StringSharing, WritesThroughThePointerAfterTheGateStayPrivate) {
    struct Write {
        const char *name;
        void (*apply)(VALUE s);
    };
    const Write writes[] = {
        {"kx_str_modify", [](VALUE s) {
             // The gate comes before KSTRING_PTR is read, because it may move the bytes to a
             // private buffer; a pointer fetched earlier could still lead to the shared ones.
             kx_str_modify(s);
             memset(KSTRING_PTR(s), 'w', (size_t)KSTRING_LEN(s));
         }},
        {"kx_str_modify_expand", [](VALUE s) {
             // This gate reserves 10 bytes beyond the length without changing it. The digits are
             // written into that room, and the new length is set last.
             kx_str_modify_expand(s, 10);
             memcpy(KSTRING_PTR(s) + KSTRING_LEN(s), "0123456789", 10);
             KSTRING_PTR(s)[0] = 'w';
             kx_str_set_len(s, KSTRING_LEN(s) + 10);
         }},
        {"kx_str_resize to the same length", [](VALUE s) {
             // No byte count changes here, yet the call must still separate the String, since the
             // write that follows relies on it.
             kx_str_resize(s, KSTRING_LEN(s));
             KSTRING_PTR(s)[1] = 'w';
         }},
        {"kx_str_resize shorter", [](VALUE s) {
             // 12 bytes are still too long to live in the record, so the shortened String keeps
             // needing a buffer.
             kx_str_resize(s, 12);
             KSTRING_PTR(s)[0] = 'w';
         }},
        {"kx_str_set_len", [](VALUE s) {
             kx_str_set_len(s, KSTRING_LEN(s) - 1);
             KSTRING_PTR(s)[0] = 'w';
         }},
        {"kx_str_cat", [](VALUE s) { kx_str_cat(s, "tail", 4); }},
        {"kx_str_update", [](VALUE s) { kx_str_update(s, 0, 3, kx_str_new_cstr("W")); }},
    };
    const std::string bytes = "shared bytes, long enough for a buffer";
    struct Maker {
        VALUE (*make)(VALUE);
        bool writable;
    } makers[] = {{kx_str_dup, true},
                  {kx_str_new_frozen, false},
                  {kx_str_resurrect, true},
                  {[](VALUE s) { return kx_str_subseq(s, 4, KSTRING_LEN(s) - 4); }, true}};
    for (const Write &w : writes) {
        for (const Maker &maker : makers) {
            for (bool write_copy : {false, true}) {
                if (write_copy && !maker.writable) continue;
                VALUE s = kxt::str(bytes);
                VALUE t = maker.make(s);
                VALUE victim = write_copy ? t : s, other = write_copy ? s : t;
                // Both texts are taken as std::string before the write. fresh is then built from
                // the victim's, so the same write on it shows the expected result with no sharing
                // involved.
                std::string before = kxt::text(other), reference = kxt::text(victim);
                VALUE fresh = kxt::str(reference);
                w.apply(victim);
                w.apply(fresh);
                EXPECT_EQ(kxt::text(other), before) << w.name;
                EXPECT_EQ(kxt::text(victim), kxt::text(fresh)) << w.name;
                EXPECT_EQ(KSTRING_PTR(victim)[KSTRING_LEN(victim)], '\0') << w.name;
                // The capacity has to cover the length after each write, including those that
                // shrink the String or replace its buffer.
                EXPECT_GE(KSTRING(victim)->capa, KSTRING_LEN(victim)) << w.name;
                KB_GC_GUARD(s);
                KB_GC_GUARD(t);
                KB_GC_GUARD(fresh);
            }
        }
    }
}

}  // namespace
