// String and Symbol methods: bytes and characters by encoding, inspect
// escapes, slicing, splitting, case mapping, stripping, justification,
// conversions and the errors of frozen and unconvertible values.
#include <cstring>
#include <string>
#include <vector>

#include "hex.h"
#include "python_oracle.h"
#include "kx_test.h"
#include "script_cases.h"

namespace {

// The case tables keep their values in native memory, out of the
// collector's sight: every value they hold is kept alive for good.
VALUE keep(VALUE v) {
    // Registering the object tells the collector about a reference it cannot find by itself, since
    // a vector's heap storage is not scanned. Without it a String in a case table could be freed
    // while later rows are still being built.
    kx_gc_register_mark_object(v);
    return v;
}
// The three makers differ only in encoding: bytes c3 a9 are two characters from bin but one from
// u8, and a byte above 7f is invalid from ascii. Each takes a std::string, so a NUL survives when
// the caller gives an explicit length.
VALUE bin(const std::string &s) { return keep(kxt::str(s)); }
VALUE u8(const std::string &s) { return keep(kx_utf8_str_new(s.data(), (long)s.size())); }
VALUE ascii(const std::string &s) { return keep(kx_usascii_str_new(s.data(), (long)s.size())); }
// A Fixnum lives in the VALUE itself rather than on the heap, so it needs no keep and two equal
// ones compare equal as plain VALUEs.
VALUE I(long n) { return LONG2FIX(n); }
// The end is included unless excl is set: on "hello", range(1, -2) selects "ell", while range(1,
// 1, true) selects nothing.
VALUE range(long a, long b, bool excl = false) { return keep(kx_range_new(I(a), I(b), excl)); }

// A row is one call and its outcome. As args sits in native memory, whatever is put in it must be
// an immediate or come from a maker that keeps it.
struct Case {
    VALUE recv;
    const char *method;
    std::vector<VALUE> args;
    const char *expected;  // inspect text of the result
};

// Rows run in order, and a receiver shared by several rows is not rebuilt between them, so shared
// receivers suit only methods that leave them unchanged.
void run(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        // The receiver is rendered before the call because methods such as upcase! and << alter
        // it, and a failure message should show what the call started from.
        std::string recv = kxt::inspect(c.recv);
        // Comparing inspect text lets one table hold results of different types: the String "5"
        // would read "\"5\"" and the Integer 5 reads "5".
        EXPECT_EQ(kxt::inspect(kxt::call(c.recv, c.method, c.args)), c.expected)
            << recv << "." << c.method << " (" << c.args.size() << " args)";
    }
}

TEST(String, BytesAndCharactersByEncoding) {
    // Bytes that form no valid character count as one character each, so "a\xff" "b" has length 3
    // and the cut-off "\xe3\x81" has length 2. That literal is written in two pieces because a hex
    // escape would take the b as another digit. In sum, 97 + 98 + 99 gives 294, and with 8 bits 3
    // * 255 = 765 is reduced modulo 256 to 253. For ord, e2 82 ac decodes to 0x20ac = 8364 in
    // UTF-8, while the byte string gives its first byte, 226.
    run({
        {bin("ab\xff"), "bytes", {}, "[97, 98, 255]"},
        {u8("h\xc3\xa9llo"), "size", {}, "5"},
        {u8("h\xc3\xa9llo"), "bytesize", {}, "6"},
        {bin("h\xc3\xa9llo"), "length", {}, "6"},
        {u8("a\xff" "b"), "length", {}, "3"},
        {u8("\xe3\x81"), "length", {}, "2"},
        {u8("\xe3\x81\x82!"), "chars", {}, "[\"\xe3\x81\x82\", \"!\"]"},
        {u8("abc"), "getbyte", {I(-1)}, "99"},
        {u8("abc"), "getbyte", {I(3)}, "nil"},
        {u8("\xe2\x82\xac"), "ord", {}, "8364"},
        {bin("\xe2\x82\xac"), "ord", {}, "226"},
        {u8("ok"), "valid_encoding?", {}, "true"},
        {u8("\xc3("), "valid_encoding?", {}, "false"},
        {ascii("\x80"), "valid_encoding?", {}, "false"},
        {bin("\x80"), "valid_encoding?", {}, "true"},
        {u8("abc"), "ascii_only?", {}, "true"},
        {u8("\xc3\xa9"), "ascii_only?", {}, "false"},
        {bin("abc"), "sum", {}, "294"},
        {bin("\xff\xff\xff"), "sum", {I(8)}, "253"},
        {bin(""), "empty?", {}, "true"},
    });
}

TEST(String, InspectAndDumpEscapes) {
    // Both renderings are stored side by side because they agree on most rows and part only where
    // UTF-8 is involved.
    struct Esc {
        VALUE str;
        const char *inspect, *dump;
    };
    const Esc cases[] = {
        {bin("a\nb"), "\"a\\nb\"", "\"a\\nb\""},
        {bin("\t\r\a\b\f\v"), "\"\\t\\r\\a\\b\\f\\v\"", "\"\\t\\r\\a\\b\\f\\v\""},
        {bin("q\"\\"), "\"q\\\"\\\\\"", "\"q\\\"\\\\\""},
        {bin("#{x} #$y #@z #a #"), "\"\\#{x} \\#$y \\#@z #a #\"", "\"\\#{x} \\#$y \\#@z #a #\""},
        {bin("\x01\x7f"), "\"\\x01\\x7F\"", "\"\\x01\\x7F\""},
        {bin(std::string("\0", 1)), "\"\\x00\"", "\"\\x00\""},
        {u8(std::string("\0", 1)), "\"\\u0000\"", "\"\\x00\""},
        {bin("\xc3\xa9"), "\"\\xC3\\xA9\"", "\"\\xC3\\xA9\""},
        {u8("\xc3\xa9!"), "\"\xc3\xa9!\"", "\"\\xC3\\xA9!\""},
        {u8("a\xff" "b\xe3\x81"), "\"a\\xFFb\\xE3\\x81\"", "\"a\\xFFb\\xE3\\x81\""},
        {ascii("\x80"), "\"\\x80\"", "\"\\x80\""},
        {bin("\x1b[0m"), "\"\\e[0m\"", "\"\\e[0m\""},
    };
    for (const Esc &c : cases) {
        // The result is read with text, not inspect, because inspecting an already escaped String
        // would escape it a second time.
        EXPECT_EQ(kxt::text(kxt::call(c.str, "inspect")), c.inspect);
        EXPECT_EQ(kxt::text(kxt::call(c.str, "dump")), c.dump);
    }
    // The result's encoding follows what it may contain: UTF-8 when é is kept as a character,
    // US-ASCII when a byte string's high bytes have been turned into escapes.
    EXPECT_EQ(kx_enc_get_index(kx_str_inspect(u8("\xc3\xa9"))), KX_ENCINDEX_UTF_8);
    EXPECT_EQ(kx_enc_get_index(kx_str_inspect(bin("\xc3\xa9"))), KX_ENCINDEX_US_ASCII);
}

TEST(String, Slicing) {
    // Both receivers serve many rows below, which works because no row calls a method that changes
    // them. In e the é takes bytes 1 and 2, so character and byte offsets differ after it.
    VALUE s = bin("hello"), e = u8("h\xc3\xa9llo");
    // The end of the string is the edge to watch: on "hello" a lone index 5 gives nil, but (5, 2)
    // gives an empty String, and only a start of 6 gives nil again. Character methods count é as
    // one, while byteslice(1) cuts it in half and returns a lone \xC3. A suffix must begin on a
    // character boundary, so "\xa9llo" does not end e although the bytes match. Searching for "l"
    // from -1 starts at the final "o" and finds nothing.
    run({
        {s, "[]", {I(1)}, "\"e\""},
        {s, "[]", {I(-1)}, "\"o\""},
        {s, "[]", {I(5)}, "nil"},
        {s, "[]", {I(-6)}, "nil"},
        {s, "[]", {I(1), I(3)}, "\"ell\""},
        {s, "[]", {I(5), I(2)}, "\"\""},
        {s, "[]", {I(6), I(1)}, "nil"},
        {s, "[]", {I(-3), I(2)}, "\"ll\""},
        {s, "[]", {I(1), I(-1)}, "nil"},
        {s, "[]", {range(1, -2)}, "\"ell\""},
        {s, "[]", {range(1, 1, true)}, "\"\""},
        {s, "[]", {range(6, 7)}, "nil"},
        {s, "slice", {bin("ll")}, "\"ll\""},
        {s, "slice", {bin("z")}, "nil"},
        {e, "[]", {I(1)}, "\"\xc3\xa9\""},
        {e, "[]", {I(1), I(3)}, "\"\xc3\xa9ll\""},
        {e, "byteslice", {I(1), I(2)}, "\"\xc3\xa9\""},
        {e, "byteslice", {I(1)}, "\"\\xC3\""},
        {e, "byteslice", {range(-2, -1)}, "\"lo\""},
        {s, "byteslice", {I(9)}, "nil"},
        {e, "reverse", {}, "\"oll\xc3\xa9h\""},
        {e, "index", {bin("l")}, "2"},
        {s, "index", {bin("l"), I(3)}, "3"},
        {s, "index", {bin("l"), I(-1)}, "nil"},
        {s, "index", {bin("")}, "0"},
        {s, "rindex", {bin("l")}, "3"},
        {s, "rindex", {bin("l"), I(2)}, "2"},
        {e, "rindex", {bin("o")}, "4"},
        {s, "include?", {bin("ell")}, "true"},
        {s, "include?", {bin("elo")}, "false"},
        {s, "start_with?", {bin("x"), bin("he")}, "true"},
        {s, "start_with?", {bin("lo")}, "false"},
        {s, "end_with?", {bin("lo")}, "true"},
        {e, "end_with?", {bin("\xa9llo")}, "false"},
    });
}

TEST(String, ElementAssignment) {
    // This local type hides the outer Case. The last element of args is the replacement, and those
    // before it choose what is replaced.
    struct Case {
        std::vector<VALUE> args;
        const char *after;
    };
    // Index 5 with length 0 is just past the end and appends, giving "hello+". The range 0..1 with
    // an empty replacement deletes "he" and leaves "llo".
    const Case cases[] = {
        {{I(0), bin("J")}, "Jello"},
        {{I(-1), bin("!!")}, "hell!!"},
        {{I(1), I(3), bin("EL")}, "hELo"},
        {{I(5), I(0), bin("+")}, "hello+"},
        {{range(0, 1), bin("")}, "llo"},
        {{bin("ll"), bin("LL")}, "heLLo"},
    };
    // Each row gets its own "hello" because the assignment changes the receiver in place. The
    // value of the call is ignored and the receiver is read back.
    for (const Case &c : cases) {
        VALUE s = bin("hello");
        kxt::call(s, "[]=", c.args);
        EXPECT_EQ(kxt::text(s), c.after);
    }
    // One character is replaced by one character, yet the two bytes of é become the single byte of
    // e, so the tail has to move down and the length drops from 6 bytes to 5.
    VALUE e = u8("h\xc3\xa9llo");
    kxt::call(e, "[]=", {I(1), bin("e")});
    EXPECT_EQ(kxt::text(e), "hello");

    VALUE s = bin("abc");
    // A lone index must name an existing character, so 3 is refused on a three-character string,
    // and -4 reaches before the start. With a length given, a start equal to the size is allowed,
    // as in the "hello+" row, and only 4 is out of range here.
    EXPECT_RAISES(kxt::call(s, "[]=", {I(3), bin("x")}), "IndexError", "index 3 out of string");
    EXPECT_RAISES(kxt::call(s, "[]=", {I(-4), bin("x")}), "IndexError", "index -4 out of string");
    EXPECT_RAISES(kxt::call(s, "[]=", {bin("z"), bin("x")}), "IndexError", "string not matched");
    EXPECT_RAISES(kxt::call(s, "[]=", {I(4), I(1), bin("x")}), "IndexError", "index 4 out of string");
    EXPECT_RAISES(kxt::call(s, "[]=", {I(0), I(-1), bin("x")}), "IndexError", "negative length -1");
    EXPECT_RAISES(kxt::call(s, "setbyte", {I(3), I(1)}), "IndexError", "index 3 out of string");
    // -1 names the last byte, and 0x41 is "A". The result "abA" also shows that the refused
    // assignments above left s untouched.
    kxt::call(s, "setbyte", {I(-1), I(0x41)});
    EXPECT_EQ(kxt::text(s), "abA");
}

TEST(String, SplitLinesAndCharacters) {
    // The empty fields in the middle and at the end make this value tell the limit rules apart.
    VALUE csv = bin("a,b,,c,,");
    // With no limit, trailing empty fields are dropped but inner ones stay; -1 keeps them too; a
    // positive limit n stops after n fields and leaves the rest unsplit, so 2 gives "a" and
    // "b,,c,,". A single space as separator skips leading blanks and treats runs as one. An empty
    // separator splits by character, and with limit 2 "abc" gives "a" and "bc". For lines, an
    // empty separator means paragraphs, and the whole run of newlines stays with the paragraph
    // before it.
    run({
        {bin(" a  b\tc\n"), "split", {}, "[\"a\", \"b\", \"c\"]"},
        {bin(" a  b c "), "split", {bin(" ")}, "[\"a\", \"b\", \"c\"]"},
        {bin(" a  b c "), "split", {bin(" "), I(2)}, "[\"a\", \"b c \"]"},
        {bin(" a b "), "split", {bin(" "), I(-1)}, "[\"a\", \"b\", \"\"]"},
        {bin("   "), "split", {}, "[]"},
        {bin(""), "split", {bin(",")}, "[]"},
        {csv, "split", {bin(",")}, "[\"a\", \"b\", \"\", \"c\"]"},
        {csv, "split", {bin(","), I(-1)}, "[\"a\", \"b\", \"\", \"c\", \"\", \"\"]"},
        {csv, "split", {bin(","), I(2)}, "[\"a\", \"b,,c,,\"]"},
        {csv, "split", {bin(","), I(1)}, "[\"a,b,,c,,\"]"},
        {bin("a::b::c"), "split", {bin("::")}, "[\"a\", \"b\", \"c\"]"},
        {u8("\xc3\xa9t\xc3\xa9"), "split", {bin("")}, "[\"\xc3\xa9\", \"t\", \"\xc3\xa9\"]"},
        {bin("abc"), "split", {bin(""), I(2)}, "[\"a\", \"bc\"]"},
        {bin("a\nb\n"), "lines", {}, "[\"a\\n\", \"b\\n\"]"},
        {bin("a\nb"), "lines", {}, "[\"a\\n\", \"b\"]"},
        {bin("a--b--"), "lines", {bin("--")}, "[\"a--\", \"b--\"]"},
        {bin("p1\n\n\np2\n"), "lines", {bin("")}, "[\"p1\\n\\n\\n\", \"p2\\n\"]"},
        {bin("ab"), "chars", {}, "[\"a\", \"b\"]"},
    });
    // One list gathers what three iterators yield, so the single check further down covers their
    // order as well as their values.
    std::vector<std::string> seen;
    kxt::call_with_block(bin("x\ny"), "each_line", {}, [&](std::vector<VALUE> a) {
        seen.push_back(kxt::text(a.at(0)));
        return Qnil;
    });
    kxt::call_with_block(u8("\xc3\xa9!"), "each_char", {}, [&](std::vector<VALUE> a) {
        seen.push_back(kxt::text(a.at(0)));
        return Qnil;
    });
    // each_byte yields Integers rather than Strings, hence inspect in place of text: "AB" arrives
    // as "65" and "66".
    kxt::call_with_block(bin("AB"), "each_byte", {}, [&](std::vector<VALUE> a) {
        seen.push_back(kxt::inspect(a.at(0)));
        return Qnil;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"x\n", "y", "\xc3\xa9", "!", "65", "66"}));

    // each_char reads the string afresh at each step: a block that empties it ends the walk.
    VALUE shrinking = bin("abc");
    // Results of the earlier walks must go first, or the comparison below would include them.
    seen.clear();
    kxt::call_with_block(shrinking, "each_char", {}, [&](std::vector<VALUE> a) {
        seen.push_back(kxt::text(a.at(0)));
        // Emptying the receiver during the first step leaves no second character to read, so only
        // "a" is seen. A walk that had stored the pointer or length beforehand would read stale
        // bytes.
        kxt::call(shrinking, "replace", {bin("")});
        return Qnil;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
}

TEST(String, CaseStripChompAndJustify) {
    // Case mapping touches ASCII letters only, so é stays lower case under upcase. A bang form
    // returns nil when nothing changed. Plain chomp removes one line ending (\n, \r\n or \r), an
    // empty argument removes the whole trailing run, and nil removes nothing. rstrip takes NULs as
    // well as blanks. When centring, an odd space goes to the right: width 7 leaves 5, split 2 and
    // 3. With width 8 each side gets 3, and the pad "12" starts again on each side as "121".
    run({
        {bin("Hello World"), "upcase", {}, "\"HELLO WORLD\""},
        {bin("Hello World"), "downcase", {}, "\"hello world\""},
        {bin("hELLO wORLD"), "capitalize", {}, "\"Hello world\""},
        {bin("Hello World"), "swapcase", {}, "\"hELLO wORLD\""},
        {u8("\xc3\xa9t\xc3\xa9"), "upcase", {}, "\"\xc3\xa9T\xc3\xa9\""},
        {bin("ABC"), "upcase!", {}, "nil"},
        {bin("abc"), "upcase!", {}, "\"ABC\""},
        {bin(" \t x y \n"), "strip", {}, "\"x y\""},
        {bin(" x "), "lstrip", {}, "\"x \""},
        {bin(std::string(" x \0 \0", 6)), "rstrip", {}, "\" x\""},
        {bin("x"), "strip!", {}, "nil"},
        {bin("line\r\n"), "chomp", {}, "\"line\""},
        {bin("line\n\n"), "chomp", {}, "\"line\\n\""},
        {bin("line\r"), "chomp", {}, "\"line\""},
        {bin("line\n\r\n\n"), "chomp", {bin("")}, "\"line\""},
        {bin("file.kx"), "chomp", {bin(".kx")}, "\"file\""},
        {bin("line"), "chomp", {Qnil}, "\"line\""},
        {bin("line"), "chomp!", {}, "nil"},
        {bin("ab\r\n"), "chop", {}, "\"ab\""},
        {u8("a\xc3\xa9"), "chop", {}, "\"a\""},
        {bin(""), "chop!", {}, "nil"},
        {bin("ab"), "center", {I(7)}, "\"  ab   \""},
        {bin("ab"), "center", {I(8), bin("12")}, "\"121ab121\""},
        {bin("ab"), "ljust", {I(5), bin(".")}, "\"ab...\""},
        {bin("ab"), "rjust", {I(5)}, "\"   ab\""},
        {bin("abc"), "rjust", {I(2)}, "\"abc\""},
        {u8("\xc3\xa9"), "rjust", {I(3), u8("\xe2\x80\xa2")}, "\"\xe2\x80\xa2\xe2\x80\xa2\xc3\xa9\""},
    });
}

TEST(String, AgreesWithPythonBytes) {
    // Each input line is hex; python prints the same operations on bytes.
    const std::vector<std::string> inputs = {
        "  Hello, World!  ", "\tMiXeD cAsE\n", "already lower", "UPPER", "", "a\x0b" "b\x0c" "c",
        "\xff\xfe high Bytes \x80", "one  two   three", "x", "  ", "Tab\tSeparated\tText\r\n",
    };
    // Hex keeps tabs, newlines and high bytes from disturbing the one-input-per-line format. The
    // empty input becomes an empty line, which the program still reads, since it drops only the
    // piece after the final newline.
    std::vector<std::string> hex;
    for (const std::string &s : inputs) hex.push_back(kxt::hex(s));
    const char *program = R"(
import sys
for line in open(sys.argv[1]).read().split('\n')[:-1]:
    b = bytes.fromhex(line)
    print(' '.join(x.hex() for x in [b.upper(), b.lower(), b.swapcase(), b.capitalize(), b.strip(), b.lstrip(), b.rstrip()]))
    print('|'.join(x.hex() for x in b.split()))
)";
    std::vector<std::string> expected = oracle::python(program, hex);
    // This has to stop the test, not just record a failure, because the loop below indexes
    // expected without checking. Eleven inputs need 22 lines.
    ASSERT_EQ(expected.size(), 2 * inputs.size()) << "python3 failed";
    auto tohex = [](VALUE v) { return kxt::hex(kxt::text(v)); };
    for (size_t i = 0; i < inputs.size(); ++i) {
        VALUE s = bin(inputs[i]);
        std::string got;
        // The order must match the list in the python program, since results are compared by
        // position on one line.
        const char *methods[] = {"upcase", "downcase", "swapcase", "capitalize", "strip", "lstrip", "rstrip"};
        // The pointer comparison is true only for the first entry, which gets no space before it,
        // giving the same layout as python's ' '.join.
        for (const char *m : methods) got.append(m == methods[0] ? "" : " ").append(tohex(kxt::call(s, m)));
        EXPECT_EQ(got, expected[2 * i]) << hex[i];
        VALUE fields = kxt::call(s, "split");
        std::string joined;
        // Fields are joined with | just as the program does it. A blank input has no fields, so
        // both sides give an empty line.
        for (long k = 0; k < KARRAY_LEN(fields); ++k) joined.append(k ? "|" : "").append(tohex(KARRAY_PTR(fields)[k]));
        EXPECT_EQ(joined, expected[2 * i + 1]) << hex[i];
    }
}

TEST(String, ConcatenationComparisonAndConversion) {
    // Strings of plain ASCII are equal across encodings, but é in UTF-8 differs from the same two
    // bytes in a byte string. Appending an Integer appends the character with that code: 0x41 adds
    // "A", and 0x20ac adds three bytes in UTF-8. Numeric parsing stops at the first unusable
    // character, so "12abc" gives 12 and "junk" gives 0. Radix 0 takes the base from the prefix,
    // so "-0b101" is -5. In "%05.2f", 3.14 is padded with zeros to width 5, "03.14".
    run({
        {bin("ab"), "+", {bin("cd")}, "\"abcd\""},
        {bin("ab"), "*", {I(3)}, "\"ababab\""},
        {bin("ab"), "*", {I(0)}, "\"\""},
        {bin("ab"), "<<", {I(0x41)}, "\"abA\""},
        {u8("a"), "<<", {I(0x20ac)}, "\"a\xe2\x82\xac\""},
        {bin("ab"), "concat", {bin("c")}, "\"abc\""},
        {bin("a"), "<=>", {bin("b")}, "-1"},
        {bin("b"), "<=>", {bin("a")}, "1"},
        {bin("ab"), "<=>", {bin("a")}, "1"},
        {bin("a"), "<=>", {bin("a")}, "0"},
        {bin("a"), "<=>", {I(1)}, "nil"},
        {bin("a"), "==", {bin("a")}, "true"},
        {bin("a"), "==", {kxt::sym("a")}, "false"},
        {u8("abc"), "==", {ascii("abc")}, "true"},
        {u8("\xc3\xa9"), "==", {bin("\xc3\xa9")}, "false"},
        {bin("a"), "eql?", {bin("a")}, "true"},
        {bin("a"), "===", {bin("b")}, "false"},
        {bin("12abc"), "to_i", {}, "12"},
        {bin("ff"), "to_i", {I(16)}, "255"},
        {bin("  -0b101"), "to_i", {I(0)}, "-5"},
        {bin("1.5e3x"), "to_f", {}, "1500.0"},
        {bin("junk"), "to_i", {}, "0"},
        {bin("name"), "to_sym", {}, ":name"},
        {bin("a b"), "intern", {}, ":\"a b\""},
        {bin("x"), "to_s", {}, "\"x\""},
        {bin("%05.2f|%s"), "%", {keep(kx_ary_new3(2, keep(kx_float_new(3.14159)), bin("s")))}, "\"03.14|s\""},
    });
    EXPECT_EQ(kxt::call(bin("abc"), "hash"), kxt::call(bin("abc"), "hash"));
    EXPECT_NE(kxt::call(bin("abc"), "hash"), kxt::call(bin("abd"), "hash"));
    // Hashes have to agree with equality for Hash lookup to work: ASCII text that is equal across
    // encodings must hash alike, while the two forms of é, which are unequal, are expected to
    // differ.
    EXPECT_EQ(kx_str_hash(u8("abc")), kx_str_hash(bin("abc")));
    EXPECT_NE(kx_str_hash(u8("\xc3\xa9")), kx_str_hash(bin("\xc3\xa9")));
}

TEST(String, NewDupReplaceAndEncoding) {
    VALUE init[] = {u8("x\xc3\xa9")};
    // Building through the class runs the normal constructor: the content and the encoding come
    // from the argument, and with no argument the String is empty.
    VALUE made = kx_class_new_instance(1, init, kx_cString);
    EXPECT_EQ(kxt::text(made), "x\xc3\xa9");
    EXPECT_EQ(kx_enc_get_index(made), KX_ENCINDEX_UTF_8);
    EXPECT_EQ(kxt::text(kx_class_new_instance(0, nullptr, kx_cString)), "");
    VALUE orig = kx_tainted_str_new_cstr("orig");
    VALUE copy = kxt::call(orig, "dup");
    // Appending to the copy is what proves the buffers are separate, as orig must still read
    // "orig". The taint mark is expected to travel with the copy.
    kx_str_cat2(copy, "+");
    EXPECT_EQ(kxt::text(orig), "orig");
    EXPECT_EQ(kxt::text(copy), "orig+");
    EXPECT_TRUE(OBJ_TAINTED(copy));
    VALUE frozen = kx_str_freeze(kx_str_new_cstr("f"));
    // The two ways of copying part here: clone carries the frozen state over, dup gives a String
    // that can be written.
    EXPECT_TRUE(OBJ_FROZEN(kxt::call(frozen, "clone")));
    EXPECT_FALSE(OBJ_FROZEN(kxt::call(frozen, "dup")));
    VALUE s = bin("\xc3\xa9");
    // replace takes over the encoding along with the bytes. The new content is plain ASCII, so
    // only the encoding index can show the change.
    kxt::call(s, "replace", {u8("ab")});
    EXPECT_EQ(kxt::text(s), "ab");
    EXPECT_EQ(kx_enc_get_index(s), KX_ENCINDEX_UTF_8);
    VALUE f = bin("\xc3\xa9");
    // Relabelling leaves the bytes alone and changes how they are counted: c3 a9 is one character
    // as UTF-8 and two again as a byte string.
    kxt::call(f, "force_encoding", {kxt::str("utf-8")});
    EXPECT_EQ(kx_str_strlen(f), 1);
    EXPECT_EQ(kxt::inspect(kxt::call(f, "encoding")), "#<Encoding:UTF-8>");
    // The argument may be an Encoding object as well as a name; here it is taken from a byte
    // string.
    kxt::call(f, "force_encoding", {kxt::call(bin(""), "encoding")});
    EXPECT_EQ(kx_str_strlen(f), 2);
}

TEST(String, Errors) {
    VALUE frozen = kx_str_freeze(kx_str_new_cstr("ice"));
    // On "ice" strip! and chomp! would find nothing to remove, yet they must still raise, so the
    // frozen check cannot wait until a change is known to be needed.
    for (const char *m : {"upcase!", "strip!", "chomp!", "reverse!"})
        EXPECT_RAISES(kxt::call(frozen, m), "RuntimeError", "can't modify frozen String") << m;
    EXPECT_RAISES(kxt::call(frozen, "<<", {bin("x")}), "RuntimeError", "can't modify frozen String");
    EXPECT_RAISES(kxt::call(frozen, "[]=", {I(0), bin("x")}), "RuntimeError", "can't modify frozen String");
    EXPECT_RAISES(kxt::call(frozen, "replace", {bin("x")}), "RuntimeError", "can't modify frozen String");
    EXPECT_RAISES(kxt::call(frozen, "force_encoding", {bin("UTF-8")}), "RuntimeError", "can't modify frozen String");
    EXPECT_RAISES(kxt::call(frozen, "setbyte", {I(0), I(1)}), "RuntimeError", "can't modify frozen String");
    // The C functions have to refuse a frozen String themselves, since modules call them without
    // going through a method.
    EXPECT_RAISES(kx_str_cat2(frozen, "x"), "RuntimeError", "can't modify frozen String");
    EXPECT_RAISES(kx_str_resize(frozen, 1), "RuntimeError", "can't modify frozen String");

    EXPECT_RAISES(kxt::call(bin("a"), "+", {I(1)}), "TypeError", "can't convert Fixnum into String");
    EXPECT_RAISES(kxt::call(bin("a"), "+", {Qnil}), "TypeError", "can't convert nil into String");
    EXPECT_RAISES(kxt::call(bin("a"), "include?", {Qtrue}), "TypeError", "can't convert true into String");
    EXPECT_RAISES(kxt::call(bin("a"), "*", {I(-1)}), "ArgumentError", "negative argument");
    EXPECT_RAISES(kxt::call(bin("a"), "center", {I(9), bin("")}), "ArgumentError", "zero width padding");
    EXPECT_RAISES(kxt::call(bin("a"), "to_i", {I(1)}), "ArgumentError", "invalid radix 1");
    EXPECT_RAISES(kxt::call(bin(""), "ord"), "ArgumentError", "empty string");
    EXPECT_RAISES(kxt::call(u8("\xff"), "ord"), "ArgumentError", "invalid byte sequence in UTF-8");
    // A byte string holds codes up to 255, so 256 is the first one refused; the same operator
    // accepts 0x20ac on a UTF-8 String.
    EXPECT_RAISES(kxt::call(bin("a"), "<<", {I(256)}), "RangeError", "256 out of char range");
    EXPECT_RAISES(kxt::call(bin("a"), "[]", {}), "ArgumentError", "wrong number of arguments (0 for 1..2)");
    EXPECT_RAISES(kxt::call(bin("a"), "upcase", {I(1)}), "ArgumentError", "wrong number of arguments (1 for 0)");
    EXPECT_RAISES(kxt::call(bin("a"), "force_encoding", {bin("nope")}), "ArgumentError", "unknown encoding name - nope");

    // The explicit length 3 is needed because a std::string built from the bare literal would stop
    // at the NUL.
    VALUE with_nul = bin(std::string("a\0b", 3));
    // The function takes the address of the VALUE. A C string ends at its first NUL, so handing
    // out this pointer would silently lose the "b"; it raises instead.
    EXPECT_RAISES(kx_string_value_cstr(&with_nul), "ArgumentError", "string contains null byte");
    VALUE fine = bin("ab");
    EXPECT_STREQ(kx_string_value_cstr(&fine), "ab");
    VALUE num = I(5);
    EXPECT_RAISES(kx_string_value(&num), "TypeError", "can't convert Fixnum into String");
    // Unlike kx_string_value just above, this check reports a value that is not a String by
    // returning nil, so a caller can try something else.
    EXPECT_EQ(kx_check_string_type(I(5)), Qnil);
}

TEST(StringC, BufferOperations) {
    // The argument is room to reserve, not a length: the String starts empty, and the hundred
    // appends below go far beyond the 2 bytes asked for.
    VALUE s = kx_str_buf_new(2);
    EXPECT_EQ(KSTRING_LEN(s), 0);
    for (int i = 0; i < 100; ++i) kx_str_cat(s, "0123456789", 10);
    EXPECT_EQ(KSTRING_LEN(s), 1000);
    // The byte after the content must be NUL even after repeated growth, because C callers read
    // the pointer as a C string.
    EXPECT_EQ(KSTRING_PTR(s)[1000], '\0');
    kx_str_cat(s, KSTRING_PTR(s), 10);  // from its own buffer, which moves
    // From offset 990 there are the last ten original bytes followed by the ten just appended, 20
    // in total.
    EXPECT_EQ(kxt::text(s).substr(990), "01234567890123456789");
    kx_str_resize(s, 3);
    EXPECT_EQ(kxt::text(s), "012");
    // Growing again must expose NUL bytes, not the old "34" that stood at those offsets before the
    // cut to 3.
    kx_str_resize(s, 5);
    EXPECT_EQ(kxt::text(s), std::string("012\0\0", 5));
    VALUE fixed = kx_str_new(nullptr, 8);
    EXPECT_EQ(kxt::text(fixed), std::string(8, '\0'));
    kx_str_set_len(fixed, 4);
    EXPECT_EQ(KSTRING_LEN(fixed), 4);
    // The limit is the capacity, not the current length: the length is 4 by now, yet the message
    // counts against 8.
    EXPECT_RAISES(kx_str_set_len(fixed, 9), "ArgumentError", "probable buffer overflow: 9 for 8");
    EXPECT_RAISES(kx_str_new(nullptr, -1), "ArgumentError", "negative string size (or size too big)");
    // The extra room is counted from the current length, so 4 + 100 gives the 104 expected below.
    kx_str_modify_expand(fixed, 100);
    EXPECT_GE(KSTRING(fixed)->capa, 104);

    // A temporary String has class 0, which keeps it apart from ordinary objects. kx_str_resurrect
    // yields one with the String class, whereas kx_str_dup copies the hidden state along.
    VALUE hidden = kx_str_tmp_new(3);
    EXPECT_EQ(KBASIC_CLASS(hidden), 0u);
    VALUE visible = kx_str_resurrect(hidden);
    EXPECT_EQ(KBASIC_CLASS(visible), kx_cString);
    EXPECT_EQ(KBASIC_CLASS(kx_str_dup(hidden)), 0u);
    VALUE single = bin("s");
    // Once it has a singleton class, the object's class pointer no longer names String directly. A
    // copy must get the plain class, not share the singleton.
    kx_singleton_class(single);
    EXPECT_EQ(KBASIC_CLASS(kx_str_dup(single)), kx_cString);
    VALUE snap = kx_str_new_frozen(s);
    EXPECT_TRUE(OBJ_FROZEN(snap));
    // A String that is already frozen is handed back as it is, with no second object; only an
    // unfrozen one, like s above, needs a snapshot.
    EXPECT_EQ(kx_str_new_frozen(snap), snap);
    // Offsets are in characters and a length that is too long is clipped: 5 from character 1 gives
    // the two that remain. A start beyond the end, 4 on "abc", gives nil.
    EXPECT_EQ(kxt::text(kx_str_substr(u8("a\xc3\xa9z"), 1, 5)), "\xc3\xa9z");
    EXPECT_EQ(kx_str_substr(u8("abc"), 4, 1), Qnil);
    VALUE upd = u8("a\xc3\xa9z");
    kx_str_update(upd, 1, 1, bin("e"));
    EXPECT_EQ(kxt::text(upd), "aez");
    EXPECT_EQ(kx_memcicmp("HeLLo", "hello", 5), 0);
    EXPECT_LT(kx_memcicmp("abc", "abd", 3), 0);
    EXPECT_EQ(kx_usascii_str_new_cstr("x") != Qnil, true);
    EXPECT_EQ(kx_enc_get_index(kx_usascii_str_new_cstr("x")), KX_ENCINDEX_US_ASCII);
    EXPECT_EQ(kx_enc_get_index(kx_str_new_cstr("x")), KX_ENCINDEX_ASCII_8BIT);
    EXPECT_EQ(kxt::inspect(kx_str_split(bin("a-b"), "-")), "[\"a\", \"b\"]");
}

// Short Strings keep their bytes in their record until written: the
// pointer and length read the same, and after kx_str_modify a module finds
// a buffer of capa bytes to write, as with a long String.
TEST(StringC, ShortAndLongStringsKeepThePointerAndLengthContract) {
    // The lengths run from empty to 40 so that the same steps are checked on Strings kept in the
    // record and on those with a separate buffer.
    for (long len : {0L, 3L, 7L, 8L, 40L}) {
        std::string bytes((size_t)len, 'q');
        VALUE s = kx_str_new(bytes.data(), len);
        // The copy is taken before any write, so if it still shared storage with s when the writes
        // come, the final checks would find "w" in it.
        VALUE copy = kx_str_dup(s);
        EXPECT_EQ(KSTRING_PTR(s)[len], '\0') << len;
        // This call must come before the write through KSTRING_PTR: it gives s bytes of its own.
        // The pointer is then fetched again, because the bytes may have moved.
        kx_str_modify(s);
        EXPECT_GE(KSTRING(s)->capa, len) << len;
        memset(KSTRING_PTR(s), 'w', (size_t)len);
        kx_str_modify_expand(s, 10);
        EXPECT_GE(KSTRING(s)->capa, len + 10) << len;
        // The write begins at the old terminator and goes beyond the current length, which is
        // allowed only after the expand. kx_str_set_len then makes the new bytes part of the
        // String and ends it properly.
        memcpy(KSTRING_PTR(s) + len, "0123456789", 10);
        kx_str_set_len(s, len + 10);
        EXPECT_EQ(kxt::text(s), std::string((size_t)len, 'w') + "0123456789") << len;
        EXPECT_EQ(kxt::text(copy), bytes) << len;
        EXPECT_EQ(KSTRING_PTR(copy)[len], '\0') << len;
        // The last reads go through a raw pointer into copy, so the guard keeps the VALUE itself
        // visible to the collector until they are done.
        KB_GC_GUARD(copy);
    }
    VALUE fresh = kx_str_new(nullptr, 5);  // len writable bytes
    memcpy(KSTRING_PTR(fresh), "hello", 5);
    kx_str_set_len(fresh, 4);
    EXPECT_EQ(kxt::text(fresh), "hell");
    VALUE buf = kx_str_buf_new(5);  // room for 5, written before the length is set
    memcpy(KSTRING_PTR(buf), "world", 5);
    kx_str_set_len(buf, 5);
    EXPECT_EQ(kxt::text(buf), "world");
}

// Writes to a String never show through a copy of it, nor writes to the
// copy through the String, short or long, whatever made the copy.
TEST(String, WritesToOneCopyNeverShowInAnother) {
    // Each entry makes t from s in a different way. Several could let both share storage, such as
    // the slice covering the whole String, so a write has to separate them first.
    const char *copies[] = {
        "t = s.dup", "t = s[0, s.size]", "t = String.new(s)", "t = {s => 1}.keys[0]",
        "t = s.match(/.*/m).string", "t = s.clone", "t = s + ''",
    };
    // X stands for the variable to write to and must be the first character of each entry, since
    // only that position is substituted.
    const char *writes[] = {
        "X << 'Z'", "X[0] = 'Z'", "X.setbyte(0, 90)", "X.force_encoding('ASCII-8BIT')", "X.replace('Z')",
        "X.upcase!", "X.slice!(0, 2)",
    };
    // The write is taken by value so the table entry stays intact. The rescue lets a write that
    // raises, as on a frozen t, count as no change instead of ending the script.
    auto on = [](std::string write, char who) {
        write[0] = who;
        return "(" + write + " rescue nil)";
    };
    // One repeat gives 5 bytes and twenty give 62, covering short and long storage.
    for (int repeat : {1, 20}) {
        for (const char *copy : copies) {
            for (const char *write : writes) {
                // orig records the expected content before the copy and the write. This prefix
                // appears twice in the script, so the second half starts from a fresh s and t
                // instead of ones already written to.
                std::string make = "s = 'é' + 'abc' * " + std::to_string(repeat) + "; orig = s.dup; " + copy + "; ";
                // The first half writes to s and checks t, the second writes to t and checks s.
                // Encodings are compared as well, because force_encoding changes no bytes.
                std::string code = make + on(write, 's') + "; a = t == orig && t.encoding == orig.encoding; " +
                                   make + on(write, 't') + "; [a, s == orig && s.encoding == orig.encoding]";
                EXPECT_EQ(kxt::script_outcome(code), "[true, true]") << copy << "; " << write << " x" << repeat;
            }
        }
    }
}

TEST(Symbol, Methods) {
    // The expected text is the inspect of a String that is itself an inspect result, hence the
    // doubled escapes. Operators, and names with a valid sigil or one final ?, ! or =, print bare;
    // "9x", "a?b", a lone "@" and the empty name need quotes to be read back as Symbols.
    run({
        {kxt::sym("foo"), "inspect", {}, "\":foo\""},
        {kx_str_intern(bin("foo bar")), "inspect", {}, "\":\\\"foo bar\\\"\""},
        {kxt::sym("+"), "inspect", {}, "\":+\""},
        {kxt::sym("[]"), "inspect", {}, "\":[]\""},
        {kxt::sym("[]="), "inspect", {}, "\":[]=\""},
        {kxt::sym("foo="), "inspect", {}, "\":foo=\""},
        {kxt::sym("foo?"), "inspect", {}, "\":foo?\""},
        {kxt::sym("save!"), "inspect", {}, "\":save!\""},
        {kxt::sym("@iv"), "inspect", {}, "\":@iv\""},
        {kxt::sym("@@cv"), "inspect", {}, "\":@@cv\""},
        {kxt::sym("$g"), "inspect", {}, "\":$g\""},
        {kxt::sym("$1"), "inspect", {}, "\":$1\""},
        {kxt::sym("Const"), "inspect", {}, "\":Const\""},
        {kxt::sym("9x"), "inspect", {}, "\":\\\"9x\\\"\""},
        {kxt::sym("a?b"), "inspect", {}, "\":\\\"a?b\\\"\""},
        {kxt::sym("@"), "inspect", {}, "\":\\\"@\\\"\""},
        {kxt::sym(""), "inspect", {}, "\":\\\"\\\"\""},
        {kxt::sym("foo"), "to_s", {}, "\"foo\""},
        {kxt::sym("foo"), "id2name", {}, "\"foo\""},
        {kxt::sym("foo"), "to_sym", {}, ":foo"},
        {kxt::sym("foo"), "size", {}, "3"},
        {kxt::sym("foo"), "==", {kxt::sym("foo")}, "true"},
        {kxt::sym("foo"), "==", {bin("foo")}, "false"},
        {kxt::sym("a"), "<=>", {kxt::sym("b")}, "-1"},
        {kxt::sym("a"), "<=>", {bin("a")}, "nil"},
    });
    EXPECT_EQ(kxt::call(kxt::sym("x"), "hash"), kxt::call(kxt::sym("x"), "hash"));
    // The proc takes its receiver from the first argument and passes the rest on: [2, 3] through
    // :+ becomes 2 + 3 = 5. With an empty list there is nothing to call the method on, hence the
    // ArgumentError below.
    VALUE proc = kxt::call(kxt::sym("upcase"), "to_proc");
    EXPECT_EQ(kxt::text(kx_proc_call(proc, kx_ary_new3(1, bin("shout")))), "SHOUT");
    VALUE plus = kxt::call(kxt::sym("+"), "to_proc");
    EXPECT_EQ(kx_proc_call(plus, kx_ary_new3(2, I(2), I(3))), I(5));
    EXPECT_RAISES(kx_proc_call(proc, kx_ary_new()), "ArgumentError", "no receiver given");
    EXPECT_RAISES(kxt::call(kxt::cls("Symbol"), "new"), "NoMethodError", "undefined method `new' for Symbol:Class");
}

}  // namespace
