// The Ripper class: its tables, the life of a parser record from
// allocation through parse, the running-parse guards, positions, and the
// interpreter's methods bound to the record.
#include "kestrin/internal/parser.h"
#include "script_cases.h"

namespace {

class RipperLifecycle : public testing::Test {
  protected:
    static void SetUpTestSuite() { kx_require("ripper"); }
};

TEST_F(RipperLifecycle, ClassAndEventTables) {
    kxt::check_scripts({
        {"[Ripper::Version, Ripper::Version.encoding.to_s, Ripper.superclass]", "[\"0.1.0\", \"US-ASCII\", Object]"},
        {"t = Ripper::PARSER_EVENT_TABLE; [t.size, t[:params], t[:defs], t[:zsuper], t[:bodystmt], t[:magic_comment], "
         "t[:parse_error], t.keys.first, t.keys.last]",
         "[131, 7, 5, 0, 4, 2, 1, :BEGIN, :zsuper]"},
        {"t = Ripper::SCANNER_EVENT_TABLE; [t.size, t.values.uniq, t[:sp], t[:__end__], t.keys.first, t.keys.last]",
         "[48, [1], 1, 1, :CHAR, :words_sep]"},
        // Both tables are filled in ascending byte order of the names.
        {"[Ripper::PARSER_EVENT_TABLE, Ripper::SCANNER_EVENT_TABLE].map { |t| n = t.keys.map { |k| k.to_s }; n == n.sort }",
         "[true, true]"},
        {"[0, 1, 2, 3, 4, 5, 7].map { |n| Ripper::PARSER_EVENT_TABLE.values.count(n) }", "[19, 44, 51, 12, 3, 1, 1]"},
    });
}

TEST_F(RipperLifecycle, UninitialisedObjectsAndDefaults) {
    kxt::check_scripts({
        {"Ripper.allocate.parse", "ArgumentError: method called for uninitialized object"},
        {"Ripper.allocate.column", "ArgumentError: method called for uninitialized object"},
        {"Ripper.allocate.lineno", "ArgumentError: method called for uninitialized object"},
        {"Ripper.allocate.filename", "ArgumentError: method called for uninitialized object"},
        {"Ripper.new(1)", "TypeError: can't convert Fixnum into String"},
        // The default file name is text of a real encoding even before the record has one.
        {"r = Ripper.new(\"x\"); [r.filename, r.filename.encoding.to_s, r.lineno, r.column, r.parse, r.lineno]",
         "[\"(ripper)\", \"US-ASCII\", nil, nil, nil, nil]"},
        {"Ripper.new(\"x\", \"a.k\").filename", "\"a.k\""},
        // Handlers and callbacks a subclass does not define are skipped.
        {"[Ripper.new(\"x = 1 + $%\").parse, Ripper.new(\"'\\\\u{110000}'\").parse]", "[nil, nil]"},
    });
}

TEST_F(RipperLifecycle, PositionsDuringParse) {
    kxt::check_scripts({
        {"class P < Ripper; def on_ident(t); $pos << [lineno, column]; end; end; $pos = []; "
         "r = P.new(\"a\\n b\", nil, 10); r.parse; $pos + [r.lineno, r.column]",
         "[[10, 0], [11, 1], nil, nil]"},
        // Line numbers saturate instead of running past the int range.
        {"class L < Ripper; def on_ident(t); $l << lineno; end; end; $l = []; "
         "L.new(\"a\\nb\\nc\", nil, 2**31 - 1).parse; L.new(\"d\", nil, -5).parse; $l",
         "[2147483647, 2147483647, 2147483647, -5]"},
        // A token far longer than the token buffer, then short ones.
        {"class Lg < Ripper; def on_ident(t); $l << t.size; end; end; $l = []; "
         "Lg.new(\"a\" * 10000 + \" b \" + \"c\" * 5000 + \" d\").parse; $l",
         "[10000, 1, 5000, 1]"},
    });
}

TEST_F(RipperLifecycle, RunningParseGuards) {
    kxt::check_scripts({
        {"class Re < Ripper; def on_int(t); parse; end; end; r = Re.new(\"1\"); "
         "m = begin; r.parse; rescue ArgumentError => e; e.message; end; [m, r.parse]",
         "[\"Ripper#parse is not reentrant\", nil]"},
        {"class Mt < Ripper; def on_int(t); Thread.new { begin; parse; rescue ArgumentError => e; $m = e.message; end }.join; "
         "t; end; end; Mt.new(\"1\").parse; $m",
         "\"Ripper#parse is not multithread-safe\""},
        // Resetting the record under a running parse is refused; the parse goes on.
        {"class Ri < Ripper; def on_int(t); begin; send(:initialize, \"zz\"); rescue ArgumentError => e; $m = e.message; "
         "end; $ints << t; t; end; end; $ints = []; Ri.new(\"1 2\").parse; [$m, $ints]",
         "[\"Ripper#initialize called while Ripper#parse runs\", [\"1\", \"2\"]]"},
        // initialize after a parse resets the record and reads the new source.
        {"class Rn < Ripper; def on_int(t); $ints << t; end; end; $ints = []; r = Rn.new(\"1\"); r.parse; "
         "r.send(:initialize, \"2\"); r.parse; $ints",
         "[\"1\", \"2\"]"},
    });
}

TEST_F(RipperLifecycle, HandlersThatChangeOrAbandonTheParse) {
    kxt::check_scripts({
        // A handler that shortens the source ends the input where it stands.
        {"$s = \"a\\nbb\\nccc\\n\"; class Sh < Ripper; def on_nl(t); $s.replace(\"x\"); $seen << t; t; end; "
         "def on_ident(t); $seen << t; t; end; end; $seen = []; Sh.new($s).parse; $seen",
         "[\"a\", \"\\n\", \"bb\", \"\\n\"]"},
        // The name and value of every marker pair are Strings of their own.
        {"class Mc < Ripper; def on_magic_comment(k, v); $pairs << [k, v]; end; end; $pairs = []; "
         "Mc.new(\"# -*- mode: kestrin; foo-bar: 2 -*-\\n\").parse; $pairs",
         "[[\"mode\", \"kestrin\"], [\"foo_bar\", \"2\"]]"},
        // A handler raising while text held over from an earlier line is
        // reported: the next parse goes on after that text, reporting each
        // byte once and at its place.
        {"class Boom < Ripper; def rec(t); $seen << [lineno, column, t]; t; end; "
         "def on_tstring_beg(t); rec(t); end; def on_tstring_end(t); rec(t); end; "
         "def on_tstring_content(t); rec(t); raise \"boom\" if $seen.size == 2; t; end; end; $seen = []; "
         "r = Boom.new(\"'a\\nb' + 'c'\"); e = begin; r.parse; rescue RuntimeError => x; x.message; end; r.parse; [e, $seen]",
         "[\"boom\", [[1, 0, \"'\"], [1, 1, \"a\\nb\"], [2, 1, \"'\"], [2, 5, \"'\"], [2, 6, \"c\"], [2, 7, \"'\"]]]"},
    });
}

TEST_F(RipperLifecycle, InterpreterMethodsOnTheRecord) {
    kxt::check_scripts({
        {"r = Ripper.new(\"a\\n__END__\\nzz\"); [r.end_seen?, r.parse, r.end_seen?, r.encoding.to_s]",
         "[false, nil, true, \"UTF-8\"]"},
        {"r = Ripper.new(\"# coding: euc-jp\\nx\"); r.parse; r.encoding.to_s", "\"EUC-JP\""},
        {"r = Ripper.new(\"x\"); [r.yydebug, (r.yydebug = 1), r.yydebug, (r.yydebug = nil), r.yydebug]",
         "[false, 1, true, nil, false]"},
        {"Ripper.new(\"x\".force_encoding(\"UTF-16LE\")).parse", "ArgumentError: invalid source encoding"},
    });
    // The interpreter's own record answers the same methods; other objects are refused.
    VALUE record = kx_parser_new();
    EXPECT_EQ(kx_parser_get_yydebug(record), Qfalse);
    EXPECT_EQ(kx_parser_set_yydebug(record, Qtrue), Qtrue);
    EXPECT_EQ(kx_parser_get_yydebug(record), Qtrue);
    EXPECT_EQ(kx_parser_end_seen_p(record), Qfalse);
    EXPECT_EQ(kxt::inspect(kx_parser_encoding(record)), "#<Encoding:UTF-8>");
    EXPECT_RAISES(kx_parser_encoding(kxt::str("x")), "TypeError", "wrong argument type String (expected parser)");
}

// Blocks tied to a record live until freed or released, and the collector
// keeps the objects they hold.
TEST(ParserServices, BlocksTiedToARecord) {
    VALUE record = kx_parser_new();
    auto *p = static_cast<kx_parser_params *>(DATA_PTR(record));
    auto *slots = static_cast<VALUE *>(kx_parser_malloc(p, 3 * sizeof(VALUE)));
    ASSERT_NE(slots, nullptr);
    slots[1] = kx_str_new_cstr("kept");
    void *other = kx_parser_malloc(p, 16);
    kx_parser_free(p, other);
    kx_gc_start();
    EXPECT_EQ(kxt::text(slots[1]), "kept");
    EXPECT_EQ(kx_parser_malloc(p, SIZE_MAX), nullptr);
    kx_parser_heap_release(p);
    EXPECT_EQ(p->heap, nullptr);
    KB_GC_GUARD(record);
}

// Keywords: the two tokens and the state after each; the ones with a
// modifier form are exactly those the grammar has modifiers for.
TEST(ParserServices, KeywordTable) {
    struct Keyword {
        const char *name;
        int first, modifier;
        kx_lex_state state;
    };
    const Keyword expected[] = {
        {"if", KX_KEYWORD_IF, KX_MODIFIER_IF, KX_EXPR_VALUE},
        {"unless", KX_KEYWORD_UNLESS, KX_MODIFIER_UNLESS, KX_EXPR_VALUE},
        {"while", KX_KEYWORD_WHILE, KX_MODIFIER_WHILE, KX_EXPR_VALUE},
        {"until", KX_KEYWORD_UNTIL, KX_MODIFIER_UNTIL, KX_EXPR_VALUE},
        {"rescue", KX_KEYWORD_RESCUE, KX_MODIFIER_RESCUE, KX_EXPR_MID},
        {"class", KX_KEYWORD_CLASS, KX_KEYWORD_CLASS, KX_EXPR_CLASS},
        {"def", KX_KEYWORD_DEF, KX_KEYWORD_DEF, KX_EXPR_FNAME},
        {"defined?", KX_KEYWORD_DEFINED, KX_KEYWORD_DEFINED, KX_EXPR_ARG},
        {"__ENCODING__", KX_KEYWORD__ENCODING__, KX_KEYWORD__ENCODING__, KX_EXPR_END},
        {"BEGIN", KX_KEYWORD_BEGIN_UPPER, KX_KEYWORD_BEGIN_UPPER, KX_EXPR_END},
    };
    for (const Keyword &k : expected) {
        const kx_kwtable *kw = kx_reserved_word(k.name, (unsigned)strlen(k.name));
        ASSERT_NE(kw, nullptr) << k.name;
        EXPECT_EQ(kw->id[0], k.first) << k.name;
        EXPECT_EQ(kw->id[1], k.modifier) << k.name;
        EXPECT_EQ(kw->state, k.state) << k.name;
    }
    // 41 names, each with a distinct first token between class and __ENCODING__,
    // no do variants among them; only five have a modifier form.
    const char *names[] = {"class", "module", "def", "undef", "begin", "rescue", "ensure", "end", "if", "unless",
                           "then", "elsif", "else", "case", "when", "while", "until", "for", "break", "next",
                           "redo", "retry", "in", "do", "return", "yield", "super", "self", "nil", "true",
                           "false", "and", "or", "not", "alias", "defined?", "BEGIN", "END", "__LINE__", "__FILE__",
                           "__ENCODING__"};
    int modifiers = 0;
    for (const char *n : names) {
        const kx_kwtable *kw = kx_reserved_word(n, (unsigned)strlen(n));
        ASSERT_NE(kw, nullptr) << n;
        EXPECT_STREQ(kw->name, n);
        modifiers += kw->id[0] != kw->id[1];
    }
    EXPECT_EQ(modifiers, 5);
    for (const char *n : {"If", "fo", "defined", "do_", "", "__END__"}) EXPECT_EQ(kx_reserved_word(n, (unsigned)strlen(n)), nullptr) << n;
    EXPECT_EQ(kx_reserved_word("endx", 3), kx_reserved_word("end", 3));
}

TEST(ParserServices, RegexpOptionLettersAndPunctuationNames) {
    int option = -1, kcode = -1;
    std::string options, kcodes;
    for (int c = 'a'; c <= 'z'; c++) {
        kcode = -1;
        if (!kx_char_to_option_kcode(c, &option, &kcode)) continue;
        (kcode == -1 ? options : kcodes) += (char)c;
    }
    EXPECT_EQ(options, "imx");
    EXPECT_EQ(kcodes, "ensu");
    // The one-character global names, and the match references.
    std::string punct;
    for (int c = 33; c < 127; c++)
        if ((kestrin_global_name_punct_bits[(c - 32) / 32] >> ((c - 32) % 32)) & 1) punct += (char)c;
    EXPECT_EQ(punct, "!\"$&'*+,./:;<=>?@\\`~");
}

}  // namespace
