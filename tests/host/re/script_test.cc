// Regexp, MatchData, the last match and the String methods over patterns,
// as scripts of the command-line language use them.
#include "kx_test.h"
#include "script_cases.h"

namespace {

// A row pairs a script with the inspected value of its last expression, or with the class and
// message of the error it raises. The numbers are character offsets: in "2026-12-26" group 2
// starts at 5. $+ is the last group that took part, so (a)(x)? on "ab" gives "a", while a pattern
// without groups gives nil. A failed match clears $~, which is why $1 is nil after "a" =~ /(b)/.
TEST(RegexpScript, LiteralsAndTheLastMatchGlobals) {
    // The division row guards the parser: a is a local variable there, so the slash after it must
    // divide (6 / 2 is 3) and not open a pattern. The /x row runs over a line break on purpose,
    // because its comment ends only at the newline and the c on the next line is still part of the
    // pattern.
    kxt::check_scripts({
        {R"("2026-12-26" =~ /(\d+)-(\d+)/; [$1, $2, $~.begin(2)])", R"(["2026", "12", 5])"},
        {R"("abc" =~ /b/; [$~[0], $&, $`, $', $+])", R"(["b", "b", "a", "c", nil])"},
        {R"("ab" =~ /(a)(x)?/; [$+, $2, $9])", R"(["a", nil, nil])"},
        {R"(x = "ll"; ["hello" =~ /#{x}o/, %r{l/l}.source, %r[a(b)c]i.inspect, /a\/b/.source])",
         R"([2, "l/l", "/a(b)c/i", "a/b"])"},
        {R"([/a.c/m.match("a\nc")[0], /a.c/.match("a\nc"), /a b # note
             c/x =~ "abc", /A/i === "a", /x/ !~ "y"])",
         R"(["a\nc", nil, 0, true, true])"},
        {R"(case "hello" when /^x/ then 1 when /^h(.)/ then $1 end)", R"("e")"},
        {R"(a = 6; b = 2; [a / b, a/b, a./(b)])", "[3, 3, 3]"},
        {R"("a" =~ /(b)/; [$~, $1])", "[nil, nil]"},
        {R"($~ = 1)", "TypeError: wrong argument type (expected MatchData)"},
    });
}

// Regexp.union escapes plain strings but embeds a Regexp with its own options, so "a.b" becomes
// a\.b and /c|d/i becomes (?i-mx:c|d); with no arguments it gives (?!), which can't match. A start
// position moves the search but not the origin of the offsets: /b/ on "abcb" from 2 reports 3, and
// a start past the end gives nil.
TEST(RegexpScript, RegexpMethods) {
    // Expected text such as "(?mix:a)" holds a parenthesis followed by a quote, which would end a
    // plain raw string early, hence the R"~( delimiter on some rows.
    kxt::check_scripts({
        {R"([Regexp.new("a+", true).match("xAAy")[0], Regexp.new("a", Regexp::EXTENDED).options, Regexp.compile(/b/i).source])",
         R"(["AA", 2, "b"])"},
        {R"([Regexp.escape("a.b*c?[d] e\n"), Regexp.quote("+")])", R"(["a\\.b\\*c\\?\\[d\\]\\ e\\n", "\\+"])"},
        {R"([Regexp.union, Regexp.union("a.b", /c|d/i), Regexp.union(["x", "y"])])",
         R"~([/(?!)/, /a\.b|(?i-mx:c|d)/, /x|y/])~"},
        {R"([/a/mix.to_s, /a/.to_s, /a/i.inspect, /\//.inspect, /x/i.casefold?, /x/.casefold?])",
         R"~(["(?mix:a)", "(?-mix:a)", "/a/i", "/\\//", true, false])~"},
        {R"([/x/ == /x/, /x/ == /x/i, /x/.hash == /x/.hash, /x/.eql?(/x/)])", "[true, false, true, true]"},
        {R"([/(?<y>\d+)-(?<m>\d+)/.names, /(a)/.names, /a/.encoding, /é/.encoding, /é/.fixed_encoding?, /a/.fixed_encoding?])",
         R"([["y", "m"], [], #<Encoding:US-ASCII>, #<Encoding:UTF-8>, true, false])"},
        {R"("xyz" =~ /y/; [Regexp.last_match[0], Regexp.last_match(0)])", R"(["y", "y"])"},
        {R"([/b/.match("abcb", 2).begin(0), /b/.match("ab", 5), /b/.match(nil), /b/ =~ nil, /b/ === 3])",
         "[3, nil, nil, nil, false]"},
        {R"($_ = "xay"; ~/a/)", "1"},
        {R"~(Regexp.new("("))~", "RegexpError: missing closing parenthesis: /(/"},
        {R"(Regexp.new(3))", "TypeError: can't convert Fixnum into String"},
    });
}

// Once a pattern has named groups, plain parentheses stop capturing: (x)? adds nothing, so size is
// 3 and m[-1] is the group m. A group that exists but took no part answers nil, whereas a number
// or name the pattern lacks raises IndexError. Where two groups share a name, the one that took
// part answers. Offsets count characters: in "aéb" the match ends at 3, though é takes two bytes.
TEST(RegexpScript, MatchDataMethods) {
    kxt::check_scripts({
        {R"(m = /(?<y>\d+)-(?<m>\d+)(x)?/.match("on 2026-12!"); [m[:y], m["m"], m[0], m[-1], m[1..2], m.size])",
         R"(["2026", "12", "2026-12", "12", ["2026", "12"], 3])"},
        {R"(m = /(\d)(\d)/.match("ab12cd"); [m.pre_match, m.post_match, m.captures, m.to_a, m.to_s, m.begin(1), m.end(2), m.offset(2)])",
         R"(["ab", "cd", ["1", "2"], ["12", "1", "2"], "12", 2, 4, [3, 4]])"},
        {R"(m = /(\d)(x)?/.match("a1"); [m.values_at(0, 1, 2), m.begin(2), m.offset(2), m.string, m.regexp])",
         R"([["1", "1", nil], nil, [nil, nil], "a1", /(\d)(x)?/])"},
        {R"(/(?<y>\d+)(?<m>x)?/.match("7").inspect)", R"("#<MatchData \"7\" y:\"7\" m:nil>")"},
        {R"(/(?<y>\d+)/.match("7").names)", R"(["y"])"},
        {R"([/(?<a>x)|(?<a>y)/.match("y")[:a], "xy".sub(/(?<a>x)|(?<a>y)/, '<\k<a>>')])", R"(["y", "<x>y"])"},
        {R"(/(\d)/.match("7").begin(2))", "IndexError: index 2 out of matches"},
        {R"(/(\d)/.match("7")[:nope])", "IndexError: undefined group name reference: nope"},
        {R"(m = /é(.)/.match("aéb"); [m.begin(0), m.end(1), m.pre_match])", R"([1, 3, "a"])"},
        {R"(MatchData.new)", "NoMethodError: undefined method `new' for MatchData:Class"},
    });
}

// A MatchData answers for the text it matched, however the String changes
// afterwards: it keeps a frozen copy (the String itself when frozen).
TEST(RegexpScript, MatchDataKeepsTheTextItMatched) {
    // The first row shrinks the text to two characters while the match began at 6, so reading the
    // live String would go out of bounds or give wrong text. The block rows collect $~ on each
    // pass and read it after the loop: they need a separate MatchData per match, or both entries
    // would show the last one.
    kxt::check_scripts({
        {R"(s = "hello world"; m = s.match(/w(or)/); s.replace("hi"); [m[0], m[1], m.begin(0), m.pre_match, m.post_match, m.string, m.string.frozen?])",
         R"(["wor", "or", 6, "hello ", "ld", "hello world", true])"},
        {R"(s = "abc"; s =~ /b/; s << "xyz"; s.replace(""); [$~[0], $`, $', $~.string])", R"(["b", "a", "c", "abc"])"},
        {R"(s = "a1b2"; ms = []; s.scan(/\d/) { ms << $~ }; s.replace("zz"); ms.map { |m| [m[0], m.pre_match] })",
         R"([["1", "a"], ["2", "a1b"]])"},
        {R"(s = "a1b2"; ms = []; s.gsub(/\d/) { ms << $~; "" }; s.upcase!; ms.map { |m| m.post_match })",
         R"(["b2", ""])"},
        {R"(s = "abc".freeze; m = s.match(/b/); m.string.equal?(s))", "true"},
        {R"(s = "abc"; m = s.match(/b/); [m.string.equal?(s), m.string == s])", "[false, true]"},
    });
}

TEST(RegexpScript, SubstitutionAndScanning) {
    kxt::check_scripts({
        {R"("foo bar".gsub(/(\w+)/) { $1.upcase + $~.begin(0).to_s })", R"("FOO0 BAR4")"},
        {R"(["foo bar".sub(/(?<w>o+)/, '<\k<w>>'), "abc".gsub(/b/, '[\0\&\\\\]'), "abc".sub(/b/, "\\`\\'")])",
         R"(["f<oo> bar", "a[bb\\]c", "aacc"])"},
        {R"(["hello".gsub(/l/, "l" => "1"), "hello".gsub("l", "L"), "a.b".sub(".", "-"), "aaa".gsub(/a*/, "-"), "abc".gsub(//, "-")])",
         R"(["he11o", "heLLo", "a-b", "--", "-a-b-c-"])"},
        {R"(s = "hello"; [s.sub!(/l/, "L").dup, s.sub!(/z/, ""), s.gsub!(/l/) { "!" }, s, $~[0]])",
         R"(["heLlo", nil, "heL!o", "heL!o", "l"])"},
        {R"("日本語".gsub(/本/, "x"))", R"("日x語")"},
        {R"(["a1b22c333".scan(/\d+/), "k1=v1,k2=v2".scan(/(\w)(\d)=/), "abc".scan(//), "ab".scan(/x/)])",
         R"([["1", "22", "333"], [["k", "1"], ["k", "2"]], ["", "", "", ""], []])"},
        {R"(r = []; "a1b2".scan(/[a-z](\d)/) { |d| r << d[0] + $~[0] }; r)", R"(["1a1", "2b2"])"},
        {R"("a1b2".scan(/\d/); $~[0])", R"("2")"},
        {R"("abc".freeze.sub!(/b/, "x"))", "RuntimeError: can't modify frozen String"},
        {R"("abc".gsub(/b/).class)", "Enumerator"},
        // Binary text, then EUC-JP text in the block: two more compiles of the
        // pattern, the second while the first is still searching.
        {R"(re = /./; "ab".force_encoding("BINARY").gsub(re) { |c| "\xa4\xa2".force_encoding("EUC-JP").scan(re).size.to_s + c })",
         R"("1a1b")"},
    });
}

// scan makes its pieces from flags worked out once per loop: each piece
// equals the one MatchData#[] makes (class, encoding, taint, ASCII-only,
// validity), over short pieces kept in the record and longer ones, groups
// that did not take part, empty matches and several encodings.  A block that
// taints the text taints the pieces after it; one that writes a byte in
// place is seen by the next search, which no longer trusts the text.
TEST(RegexpScript, ScanPiecesMatchTheirMatchData) {
    // These definitions must run before the rows below, which call them. zre_pieces collects each
    // piece twice, as scan yields it and as $~ gives it, then scans again without a block. It
    // returns the number of pieces when all three lists agree, and the lists themselves otherwise,
    // so a failing row shows where they differ.
    kxt::eval(R"(def zre_props(x); x && [x, x.class, x.encoding, x.tainted?, x.ascii_only?, x.valid_encoding?]; end
class ZreString < String; end
def zre_pieces(s, re)
  props = ->(x) { x.is_a?(Array) ? x.map { |y| zre_props(y) } : zre_props(x) }
  yielded = []; plain = []
  s.scan(re) { |x| yielded << props.(x); plain << ($~.size > 1 ? (1...$~.size).map { |i| zre_props($~[i]) } : zre_props($~[0])) }
  listed = s.scan(re).map(&props)
  yielded == plain && listed == plain ? plain.size : [yielded, plain, listed]
end)");
    // In the last row the first block call overwrites byte 1 with 0xff. That byte is no longer a
    // character the dot can match, so it is copied through unchanged and the result has three x,
    // not four.
    kxt::check_scripts({
        {R"(zre_pieces("ab cdefghij klmnopqrstu", /\w+/))", "3"},
        {R"(zre_pieces("\u00e9 abcdefg \u00fc", /\S+/))", "3"},
        {R"(zre_pieces("\xff\xfe abc".force_encoding("BINARY"), /\S+/n))", "2"},
        {R"(zre_pieces("\xa4\xa2 ab".force_encoding("EUC-JP"), /\S+/))", "2"},
        {R"(zre_pieces(ZreString.new("aa bbbbbbbbb"), /\w+/))", "2"},
        {R"(zre_pieces("aa bbbbbbbbbb".taint, /b+/))", "1"},
        {R"(zre_pieces("abc", //))", "4"},
        {R"(zre_pieces("a bc defghijkl", /(\w)(\w+)?/))", "3"},
        {R"(s = "ab cd"; r = []; s.scan(/\w+/) { |w| r << w.tainted?; s.taint }; r)", "[false, true]"},
        {R"(s = "aaaa"; s.gsub(/./) { s.setbyte(1, 0xff) if $~.begin(0) == 0; "x" })", R"("x\xFFxx")"},
    });
}

// split drops trailing empty fields unless the limit is negative, and puts captured separators
// among the fields. Assigning through a group number replaces that group alone: "hello" with
// (e)(l) and 2 becomes "he_lo". start_with? matches only at the beginning, so /e/ fails on
// "hello"; its row reads $~ before the next call can replace it.
TEST(RegexpScript, SplittingAndSlicing) {
    kxt::check_scripts({
        {R"(["a,b,,c,,".split(/,/), "a,b,,c,,".split(/,/, -1), "a1b2c3".split(/(\d)/), "abc".split(//)])",
         R"([["a", "b", "", "c"], ["a", "b", "", "c", "", ""], ["a", "1", "b", "2", "c", "3"], ["a", "b", "c"]])"},
        {R"([" a  b ".split(nil), " a  b ".split(" "), "a b c".split(/ /, 2), "a  b".split(/\s*/), "".split(/,/), "日本".split(//)])",
         R"([["a", "b"], ["a", "b"], ["a", "b c"], ["a", "b"], [], ["日", "本"]])"},
        {R"(["hello".index(/l/), "hello".index(/l/, 3), "hello".rindex(/l/), "hello".rindex(/l/, 2), "hello".index(/z/), "héllo".index(/l/)])",
         "[2, 3, 3, 2, nil, 2]"},
        {R"(["hello"[/l+/], "hello"[/(h)(e)/, 2], "hello"[/(?<v>[aeiou])/, "v"], "hello".slice(/z/)])",
         R"(["ll", "e", "e", nil])"},
        {R"(s = "hello"; s[/l+/] = "LL"; t = "hello"; t[/(e)(l)/, 2] = "_"; [s, t])", R"(["heLLo", "he_lo"])"},
        {R"(s = "hello"; [s.slice!(/e../), s, "abc".slice!(1), "abc".slice!(/z/)])", R"(["ell", "ho", "b", nil])"},
        {R"(s = "hello"; s[/z/] = "x")", "IndexError: regexp not matched"},
        {R"(["hello".partition(/l+/), "hello".rpartition(/l/), "hello".partition(/z/), "a-b-c".partition("-"), "a-b-c".rpartition("-")])",
         R"([["he", "ll", "o"], ["hel", "l", "o"], ["hello", "", ""], ["a", "-", "b-c"], ["a-b", "-", "c"]])"},
        {R"(["hello".start_with?(/h./), $~[0], "hello".start_with?(/e/), "hello".start_with?("x", "he")])",
         R"([true, "he", false, true])"},
        {R"(["hello" =~ /ll/, "hello".match(/l(l)/)[1], "hello".match("l+")[0], "hello".match?(/z/)])",
         R"([2, "l", "ll", false])"},
        {R"("hello" =~ "ll")", "TypeError: type mismatch: String given"},
    });
}

// A native method's match is its calling frame's; another method's frame
// keeps its own, and so does each thread.
TEST(RegexpScript, LastMatchIsFrameLocal) {
    // A block shares the last match of the method around it, so the match inside each replaces "b"
    // with "z", and the sub block in k sees the match of sub. A called method starts with nil, as
    // n shows, and leaves its caller's match alone.
    kxt::check_scripts({
        {R"(def m; "xyz" =~ /y/; $~[0]; end; "abc" =~ /c/; [m, $~[0]])", R"(["y", "c"])"},
        {R"(def n; $~; end; "abc" =~ /c/; n)", "nil"},
        {R"(def k; "ab".sub(/b/) { $~[0] * 2 }; end; "q" =~ /q/; [k, $~[0]])", R"(["abb", "q"])"},
        {R"("abc" =~ /b/; [1].each { "xyz" =~ /z/ }; $~[0])", R"("z")"},
        {R"("abc" =~ /b/; t = Thread.new { [$~, ("q" =~ /q/), $~[0]] }; [t.value, $~[0]])", R"([[nil, 0, "q"], "b"])"},
    });
}

TEST(RegexpScript, ObjectsSurviveCollectionAtEveryAllocation) {
    // keep alternates a Regexp and its MatchData, since keep.last is read after the new pattern is
    // appended. For i = 0 the group is "00" and the source (\d+)-0 has 7 characters, giving "007".
    // Only the first 20 characters are printed, but the loop reads all 40 pairs, so a later object
    // lost to collection can still make the run fail.
    const char *program = R"(
      keep = []
      40.times { |i| keep << Regexp.new("(\\d+)-#{i}") << "#{i}0-#{i}".match(keep.last) }
      out = []
      i = 0
      while i < keep.size
        out << keep[i + 1][1] + keep[i].source.size.to_s
        i += 2
      end
      s = out.join(",")
      t = "a1b22c333".gsub(/\d+/) { |d| d.size.to_s } + "x-y".split(/-/).join
      puts s[0, 20], t, keep[1].pre_match.size, $~.inspect
    )";
    // The stress setting goes to a child process, leaving this process and its other tests without
    // it.
    kxt::RunResult r = kxt::run_kestrin_timed(120, {"-e", program}, {"KESTRIN_GC_STRESS=1"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "007,107,207,307,407,\na1b2c3xy\n0\nnil\n");
    EXPECT_EQ(r.status, 0);
}

// The comparison is made inside the script and only a lower bound is tested, so the exact size may
// change without breaking this.
TEST(RegexpScript, MemsizeOfARegexpCountsItsPattern) {
    kxt::RunResult r = kxt::run_kestrin({"-r", "heapscope", "-e", "p ObjectSpace.memsize_of(/a(b)c/) > 64"});
    EXPECT_EQ(r.out, "true\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
