// Scanner events for source fragments: the event, its line and column and
// its text, derived by hand from the lexer's rules.  The fragments are runs
// of tokens rather than programs, so they are read without the grammar.
#include "event_recorder.h"

namespace {

// One row of a table: a fragment and the complete listing expected for it. A fragment need not be
// a valid program, as the row holding just "end / 2" shows.
struct Case {
    // A plain C string carries no length, so a fragment ends at its first NUL byte and a row
    // cannot hold one in the middle.
    const char *source;
    // One line per event, each closed by a newline: the name, then line:column with lines counted
    // from 1 and columns in bytes from 0, then the argument. Token text is quoted and escaped, so
    // one backslash of the source becomes two in the listing and four in this literal. Reports
    // such as warning and magic_comment show a bracketed list instead, and arg_ambiguous shows
    // nil.
    const char *events;
};

// Compares whole listings, so a missing event, an additional one, a changed order or a shifted
// column all fail the row. Reports of errors and warnings stand in the same sequence as the
// tokens, which fixes their order relative to the text they concern.
void check(std::initializer_list<Case> cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // source tells which row failed. Scan is passed explicitly because record called without an
    // entry, as the generated programs do, is expected to yield grammar results for whole
    // programs.
    for (const Case &c : cases) EXPECT_EQ(rip::listing(rip::record(c.source, rip::Source::String, rip::Entry::Scan)), c.events) << c.source;
}

// Where no heredoc or error intervenes, each token starts where the one before it ended, which is
// how to derive a new row: in "x += 1" the name is at 0, the space at 1, the two-byte operator at
// 2 and the next space at 4. Blanks are events too, and a carriage return with its newline forms a
// single two-byte nl.
TEST(ScannerEvents, OperatorsIdentifiersAndNumbers) {
    // Signs differ before a digit: "-1" is an operator and an int, while "+1" is one int. A blank
    // and a backslash-newline after it stay two sp events, and a backslash followed by anything
    // else on the line is reported as CHAR.
    check({
        {"x = 42", "ident 1:0 \"x\"\nsp 1:1 \" \"\nop 1:2 \"=\"\nsp 1:3 \" \"\nint 1:4 \"42\"\n"},
        {"a\r\nb", "ident 1:0 \"a\"\nnl 1:1 \"\\r\\n\"\nident 2:0 \"b\"\n"},
        {"a&&b||!c", "ident 1:0 \"a\"\nop 1:1 \"&&\"\nident 1:3 \"b\"\nop 1:4 \"||\"\nop 1:6 \"!\"\nident 1:7 \"c\"\n"},
        {"a::B.c(*d, **e, &f)",
         "ident 1:0 \"a\"\nop 1:1 \"::\"\nconst 1:3 \"B\"\nperiod 1:4 \".\"\nident 1:5 \"c\"\nlparen 1:6 \"(\"\n"
         "op 1:7 \"*\"\nident 1:8 \"d\"\ncomma 1:9 \",\"\nsp 1:10 \" \"\nop 1:11 \"**\"\nident 1:13 \"e\"\n"
         "comma 1:14 \",\"\nsp 1:15 \" \"\nop 1:16 \"&\"\nident 1:17 \"f\"\nrparen 1:18 \")\"\n"},
        {"x += 1; y ||= 2", "ident 1:0 \"x\"\nsp 1:1 \" \"\nop 1:2 \"+=\"\nsp 1:4 \" \"\nint 1:5 \"1\"\n"
                           "semicolon 1:6 \";\"\nsp 1:7 \" \"\nident 1:8 \"y\"\nsp 1:9 \" \"\nop 1:10 \"||=\"\n"
                           "sp 1:13 \" \"\nint 1:14 \"2\"\n"},
        {"$1 $& $_ $-w $stdout @a @@b", "backref 1:0 \"$1\"\nsp 1:2 \" \"\nbackref 1:3 \"$&\"\nsp 1:5 \" \"\n"
                                         "gvar 1:6 \"$_\"\nsp 1:8 \" \"\ngvar 1:9 \"$-w\"\nsp 1:12 \" \"\n"
                                         "gvar 1:13 \"$stdout\"\nsp 1:20 \" \"\nivar 1:21 \"@a\"\nsp 1:23 \" \"\n"
                                         "cvar 1:24 \"@@b\"\n"},
        {"0x1F 0b10 0o17 017 1_000 1.5e-3 1e3 3.0", "int 1:0 \"0x1F\"\nsp 1:4 \" \"\nint 1:5 \"0b10\"\nsp 1:9 \" \"\n"
                                                   "int 1:10 \"0o17\"\nsp 1:14 \" \"\nint 1:15 \"017\"\nsp 1:18 \" \"\n"
                                                   "int 1:19 \"1_000\"\nsp 1:24 \" \"\nfloat 1:25 \"1.5e-3\"\n"
                                                   "sp 1:31 \" \"\nfloat 1:32 \"1e3\"\nsp 1:35 \" \"\n"
                                                   "float 1:36 \"3.0\"\n"},
        // 1.e3 is the integer 1 and a method call.
        {"1.e3", "int 1:0 \"1\"\nperiod 1:1 \".\"\nident 1:2 \"e3\"\n"},
        {"-1 + -x", "op 1:0 \"-\"\nint 1:1 \"1\"\nsp 1:2 \" \"\nop 1:3 \"+\"\nsp 1:4 \" \"\nop 1:5 \"-\"\nident 1:6 \"x\"\n"},
        {"+1", "int 1:0 \"+1\"\n"},
        {"foo! bar? Baz", "ident 1:0 \"foo!\"\nsp 1:4 \" \"\nident 1:5 \"bar?\"\nsp 1:9 \" \"\nconst 1:10 \"Baz\"\n"},
        // The lambda arrow, its parameter list and its body brace.
        {"->(a) { a }", "tlambda 1:0 \"->\"\nlparen 1:2 \"(\"\nident 1:3 \"a\"\nrparen 1:4 \")\"\nsp 1:5 \" \"\n"
                       "tlambeg 1:6 \"{\"\nsp 1:7 \" \"\nident 1:8 \"a\"\nsp 1:9 \" \"\nrbrace 1:10 \"}\"\n"},
        {"a[1] = {b: 2}", "ident 1:0 \"a\"\nlbracket 1:1 \"[\"\nint 1:2 \"1\"\nrbracket 1:3 \"]\"\nsp 1:4 \" \"\n"
                         "op 1:5 \"=\"\nsp 1:6 \" \"\nlbrace 1:7 \"{\"\nlabel 1:8 \"b:\"\nsp 1:10 \" \"\nint 1:11 \"2\"\n"
                         "rbrace 1:12 \"}\"\n"},
        // At the start of a statement a name followed by a colon is no label.
        {"f(a: 1)\na ? b : c", "ident 1:0 \"f\"\nlparen 1:1 \"(\"\nlabel 1:2 \"a:\"\nsp 1:4 \" \"\nint 1:5 \"1\"\n"
                              "rparen 1:6 \")\"\nnl 1:7 \"\\n\"\nident 2:0 \"a\"\nsp 2:1 \" \"\nop 2:2 \"?\"\n"
                              "sp 2:3 \" \"\nident 2:4 \"b\"\nsp 2:5 \" \"\nop 2:6 \":\"\nsp 2:7 \" \"\nident 2:8 \"c\"\n"},
        {"a: 1", "ident 1:0 \"a\"\nop 1:1 \":\"\nsp 1:2 \" \"\nint 1:3 \"1\"\n"},
        {"a \\\nb \\ c", "ident 1:0 \"a\"\nsp 1:1 \" \"\nsp 1:2 \"\\\\\\n\"\nident 2:0 \"b\"\nsp 2:1 \" \"\n"
                        "CHAR 2:2 \"\\\\\"\nsp 2:3 \" \"\nident 2:4 \"c\"\n"},
    });
}

// The same bytes become different tokens depending on what came before, so each row pairs a
// keyword with an ambiguous follower. Changing the state left by one keyword shows up in the token
// after it, not in the keyword's own event.
TEST(ScannerEvents, KeywordsSteerTheStateAfterThem) {
    // Useful contrasts with the other tables: "x=" is one identifier after def but a name and an
    // operator in an assignment; "<<" after class is an operator, whereas in "a <<b" it starts a
    // heredoc; and the minus in "return -1" brings no arg_ambiguous, whereas the one in "a -b"
    // does. A newline gives nl after return but ignored_nl after while.
    check({
        // A modifier leaves an expression beginning: the slash opens a regexp.
        {"a if /x/", "ident 1:0 \"a\"\nsp 1:1 \" \"\nkw 1:2 \"if\"\nsp 1:4 \" \"\nregexp_beg 1:5 \"/\"\n"
                     "tstring_content 1:6 \"x\"\nregexp_end 1:7 \"/\"\n"},
        // After end an operand is complete: the slash divides.
        {"end / 2", "kw 1:0 \"end\"\nsp 1:3 \" \"\nop 1:4 \"/\"\nsp 1:5 \" \"\nint 1:6 \"2\"\n"},
        // After return a minus before a digit is unary, and its newline ends the statement.
        {"return -1\nx", "kw 1:0 \"return\"\nsp 1:6 \" \"\nop 1:7 \"-\"\nint 1:8 \"1\"\nnl 1:9 \"\\n\"\nident 2:0 \"x\"\n"},
        {"return\nx", "kw 1:0 \"return\"\nnl 1:6 \"\\n\"\nident 2:0 \"x\"\n"},
        // def wants a method name: operators, setters and keywords are names.
        {"def +(x)", "kw 1:0 \"def\"\nsp 1:3 \" \"\nop 1:4 \"+\"\nlparen 1:5 \"(\"\nident 1:6 \"x\"\nrparen 1:7 \")\"\n"},
        {"def x=(v)", "kw 1:0 \"def\"\nsp 1:3 \" \"\nident 1:4 \"x=\"\nlparen 1:6 \"(\"\nident 1:7 \"v\"\nrparen 1:8 \")\"\n"},
        {"def end; self.class", "kw 1:0 \"def\"\nsp 1:3 \" \"\nkw 1:4 \"end\"\nsemicolon 1:7 \";\"\nsp 1:8 \" \"\n"
                               "kw 1:9 \"self\"\nperiod 1:13 \".\"\nident 1:14 \"class\"\n"},
        // class is no heredoc start; nil completes an operand, so ?x is the operator.
        // A match reference where a method name is expected is a global variable.
        {"def $1; $1", "kw 1:0 \"def\"\nsp 1:3 \" \"\ngvar 1:4 \"$1\"\nsemicolon 1:6 \";\"\nsp 1:7 \" \"\n"
                       "backref 1:8 \"$1\"\n"},
        {"class <<self", "kw 1:0 \"class\"\nsp 1:5 \" \"\nop 1:6 \"<<\"\nkw 1:8 \"self\"\n"},
        {"nil ?x :y", "kw 1:0 \"nil\"\nsp 1:3 \" \"\nop 1:4 \"?\"\nident 1:5 \"x\"\nsp 1:6 \" \"\nsymbeg 1:7 \":\"\n"
                      "ident 1:8 \"y\"\n"},
        // while, and and other value keywords still allow a newline inside.
        {"while\nx do end", "kw 1:0 \"while\"\nignored_nl 1:5 \"\\n\"\nident 2:0 \"x\"\nsp 2:1 \" \"\nkw 2:2 \"do\"\n"
                           "sp 2:4 \" \"\nkw 2:5 \"end\"\n"},
        {"?a ?ab", "CHAR 1:0 \"?a\"\nsp 1:2 \" \"\nop 1:3 \"?\"\nident 1:4 \"ab\"\n"},
    });
}

// A newline is nl when it ends a statement and ignored_nl when it does not, and for a leading-dot
// line that depends on what follows the newline. A comment swallows its newline, so no nl event
// comes after it, whether the statement goes on ("a = # c") or ends ("a # c").
TEST(ScannerEvents, NewlinesCommentsAndDocuments) {
    // A document opens at column 0 alone: the first "=begin" in "x =begin" is an operator and a
    // keyword. Its lines are separate events, unlike string content. After __end__ the listing
    // stops and "rest" is never reported, which is why the round trip accepts that event as a
    // reason for unreported bytes. With a byte-order mark the first text has four bytes from
    // column -3, so the next event is at -3 + 4 = 1.
    check({
        // A newline before a leading-dot line ends nothing: it is ignored, the indentation is space.
        {"foo\n  .bar", "ident 1:0 \"foo\"\nignored_nl 1:3 \"\\n\"\nsp 2:0 \"  \"\nperiod 2:2 \".\"\nident 2:3 \"bar\"\n"},
        {"a = # c\n1", "ident 1:0 \"a\"\nsp 1:1 \" \"\nop 1:2 \"=\"\nsp 1:3 \" \"\ncomment 1:4 \"# c\\n\"\nint 2:0 \"1\"\n"},
        {"a # c\nb", "ident 1:0 \"a\"\nsp 1:1 \" \"\ncomment 1:2 \"# c\\n\"\nident 2:0 \"b\"\n"},
        {"x =begin\n=begin\ndoc\n=end\ny",
         "ident 1:0 \"x\"\nsp 1:1 \" \"\nop 1:2 \"=\"\nkw 1:3 \"begin\"\nignored_nl 1:8 \"\\n\"\n"
         "embdoc_beg 2:0 \"=begin\\n\"\nembdoc 3:0 \"doc\\n\"\nembdoc_end 4:0 \"=end\\n\"\nident 5:0 \"y\"\n"},
        {"=begin\nx", "embdoc_beg 1:0 \"=begin\\n\"\nembdoc 2:0 \"x\"\n"
                      "compile_error 2:1 \"embedded document meets end of file\"\n"},
        {"a\n__END__\nrest", "ident 1:0 \"a\"\nnl 1:1 \"\\n\"\n__end__ 2:0 \"__END__\\n\"\n"},
        {"__END__x", "ident 1:0 \"__END__x\"\n"},
        // The byte-order mark belongs to the first event, which begins before column 0.
        {"\xef\xbb\xbfx y", "ident 1:-3 \"\\xEF\\xBB\\xBFx\"\nsp 1:1 \" \"\nident 1:2 \"y\"\n"},
    });
}

// Content is reported as written, with escapes left undecoded, so columns follow from source
// bytes. In the row of escapes the content starts at column 1 and measures 9 + 6 + 4 + 4 + 4 + 4 +
// 3 = 34 bytes, which puts the closing quote at 35.
TEST(ScannerEvents, StringsAndInterpolation) {
    // An interpolated variable gives embvar with the "#" alone and then the variable as its own
    // token, while embexpr_beg takes both bytes of "#{". The listing itself writes a backslash
    // before a "#" that is followed by "{" or "@" inside a text; that backslash is not in the
    // source. In "%q(a (b) c)" the inner pair is counted, so the literal closes at the second ")",
    // column 10.
    check({
        {"'a\\'b\\n'", "tstring_beg 1:0 \"'\"\ntstring_content 1:1 \"a\\\\'b\\\\n\"\ntstring_end 1:7 \"'\"\n"},
        {"\"a#{b}c\"", "tstring_beg 1:0 \"\\\"\"\ntstring_content 1:1 \"a\"\nembexpr_beg 1:2 \"\\#{\"\n"
                       "ident 1:4 \"b\"\nembexpr_end 1:5 \"}\"\ntstring_content 1:6 \"c\"\ntstring_end 1:7 \"\\\"\"\n"},
        // #@x interpolates a variable; #@1 is plain text.
        {"\"a#@x\" \"#@1\"", "tstring_beg 1:0 \"\\\"\"\ntstring_content 1:1 \"a\"\nembvar 1:2 \"#\"\nivar 1:3 \"@x\"\n"
                             "tstring_end 1:5 \"\\\"\"\nsp 1:6 \" \"\ntstring_beg 1:7 \"\\\"\"\n"
                             "tstring_content 1:8 \"\\#@1\"\ntstring_end 1:11 \"\\\"\"\n"},
        {"\"#$& #$1\"", "tstring_beg 1:0 \"\\\"\"\nembvar 1:1 \"#\"\nbackref 1:2 \"$&\"\ntstring_content 1:4 \" \"\n"
                        "embvar 1:5 \"#\"\nbackref 1:6 \"$1\"\ntstring_end 1:8 \"\\\"\"\n"},
        // Content over two lines is one event, at its first byte.
        {"\"a\nb\" x", "tstring_beg 1:0 \"\\\"\"\ntstring_content 1:1 \"a\\nb\"\ntstring_end 2:1 \"\\\"\"\n"
                      "sp 2:2 \" \"\nident 2:3 \"x\"\n"},
        {"\"a\\\nb\"", "tstring_beg 1:0 \"\\\"\"\ntstring_content 1:1 \"a\\\\\\nb\"\ntstring_end 2:1 \"\\\"\"\n"},
        {"%q(a (b) c)", "tstring_beg 1:0 \"%q(\"\ntstring_content 1:3 \"a (b) c\"\ntstring_end 1:10 \")\"\n"},
        {"%Q[x], %[y], `ls`, %x{z}", "tstring_beg 1:0 \"%Q[\"\ntstring_content 1:3 \"x\"\ntstring_end 1:4 \"]\"\n"
                                     "comma 1:5 \",\"\nsp 1:6 \" \"\ntstring_beg 1:7 \"%[\"\n"
                                     "tstring_content 1:9 \"y\"\ntstring_end 1:10 \"]\"\ncomma 1:11 \",\"\n"
                                     "sp 1:12 \" \"\nbacktick 1:13 \"`\"\ntstring_content 1:14 \"ls\"\n"
                                     "tstring_end 1:16 \"`\"\ncomma 1:17 \",\"\nsp 1:18 \" \"\n"
                                     "backtick 1:19 \"%x{\"\ntstring_content 1:22 \"z\"\ntstring_end 1:23 \"}\"\n"},
        // After an operand a percent sign divides.
        {"1 %[y]", "int 1:0 \"1\"\nsp 1:1 \" \"\noperator_ambiguous 1:2 [:\"%%\", \"string literal\"]\n"
                   "op 1:2 \"%\"\nlbracket 1:3 \"[\"\nident 1:4 \"y\"\nrbracket 1:5 \"]\"\n"},
        // A name that may be a command takes a percent literal as its argument.
        {"x %[y]", "ident 1:0 \"x\"\nsp 1:1 \" \"\ntstring_beg 1:2 \"%[\"\ntstring_content 1:4 \"y\"\n"
                   "tstring_end 1:5 \"]\"\n"},
        {"\"\\u{41 42}\\u00e9\\x41\\101\\M-a\\C-a\\c?\"",
         "tstring_beg 1:0 \"\\\"\"\ntstring_content 1:1 \"\\\\u{41 42}\\\\u00e9\\\\x41\\\\101\\\\M-a\\\\C-a\\\\c?\"\n"
         "tstring_end 1:35 \"\\\"\"\n"},
    });
}

TEST(ScannerEvents, WordListsSymbolsRegexpsAndCharacters) {
    // Option letters belong to regexp_end. Unknown ones are gathered into one compile_error at the
    // closing delimiter's column, reported before a regexp_end that still carries them, so no byte
    // is lost. The last row relies on this file being stored as UTF-8, since the listing shows the
    // character's three bytes.
    check({
        {"%w(a b)", "qwords_beg 1:0 \"%w(\"\ntstring_content 1:3 \"a\"\nwords_sep 1:4 \" \"\n"
                    "tstring_content 1:5 \"b\"\nwords_sep 1:6 \")\"\n"},
        {"%W[ a#{1} ]", "words_beg 1:0 \"%W[ \"\ntstring_content 1:4 \"a\"\nembexpr_beg 1:5 \"\\#{\"\nint 1:7 \"1\"\n"
                        "embexpr_end 1:8 \"}\"\nwords_sep 1:9 \" ]\"\n"},
        {"%i<x>, %I{y}", "qsymbols_beg 1:0 \"%i<\"\ntstring_content 1:3 \"x\"\nwords_sep 1:4 \">\"\n"
                         "comma 1:5 \",\"\nsp 1:6 \" \"\nsymbols_beg 1:7 \"%I{\"\ntstring_content 1:10 \"y\"\n"
                         "words_sep 1:11 \"}\"\n"},
        {"%w(a\\ b)", "qwords_beg 1:0 \"%w(\"\ntstring_content 1:3 \"a\\\\ b\"\nwords_sep 1:7 \")\"\n"},
        {":a, :\"b\", :'c', %s(d), :+, :[]=",
         "symbeg 1:0 \":\"\nident 1:1 \"a\"\ncomma 1:2 \",\"\nsp 1:3 \" \"\nsymbeg 1:4 \":\\\"\"\n"
         "tstring_content 1:6 \"b\"\ntstring_end 1:7 \"\\\"\"\ncomma 1:8 \",\"\nsp 1:9 \" \"\n"
         "symbeg 1:10 \":'\"\ntstring_content 1:12 \"c\"\ntstring_end 1:13 \"'\"\ncomma 1:14 \",\"\n"
         "sp 1:15 \" \"\nsymbeg 1:16 \"%s(\"\ntstring_content 1:19 \"d\"\ntstring_end 1:20 \")\"\n"
         "comma 1:21 \",\"\nsp 1:22 \" \"\nsymbeg 1:23 \":\"\nop 1:24 \"+\"\ncomma 1:25 \",\"\n"
         "sp 1:26 \" \"\nsymbeg 1:27 \":\"\nop 1:28 \"[]=\"\n"},
        // After an operand a colon before a quote is the operator.
        {"a :'b'", "ident 1:0 \"a\"\nsp 1:1 \" \"\nsymbeg 1:2 \":'\"\ntstring_content 1:4 \"b\"\n"
                   "tstring_end 1:5 \"'\"\n"},
        {"1 :'b'", "int 1:0 \"1\"\nsp 1:1 \" \"\noperator_ambiguous 1:2 [:\":\", \"symbol literal\"]\n"
                   "op 1:2 \":\"\ntstring_beg 1:3 \"'\"\ntstring_content 1:4 \"b\"\ntstring_end 1:5 \"'\"\n"},
        {"/a\\/b\\d/io", "regexp_beg 1:0 \"/\"\ntstring_content 1:1 \"a\\\\/b\\\\d\"\nregexp_end 1:7 \"/io\"\n"},
        {"%r{a{1}}x, /x/q", "regexp_beg 1:0 \"%r{\"\ntstring_content 1:3 \"a{1}\"\nregexp_end 1:7 \"}x\"\n"
                            "comma 1:9 \",\"\nsp 1:10 \" \"\nregexp_beg 1:11 \"/\"\ntstring_content 1:12 \"x\"\n"
                            "compile_error 1:13 \"unknown regexp option - q\"\nregexp_end 1:13 \"/q\"\n"},
        {"/x/qz", "regexp_beg 1:0 \"/\"\ntstring_content 1:1 \"x\"\ncompile_error 1:2 \"unknown regexp options - qz\"\n"
                  "regexp_end 1:2 \"/qz\"\n"},
        {"?\\n, ?\\C-a, ?\\u{41}, ?あ", "CHAR 1:0 \"?\\\\n\"\ncomma 1:3 \",\"\nsp 1:4 \" \"\n"
                                        "CHAR 1:5 \"?\\\\C-a\"\ncomma 1:10 \",\"\nsp 1:11 \" \"\n"
                                        "CHAR 1:12 \"?\\\\u{41}\"\ncomma 1:19 \",\"\nsp 1:20 \" \"\n"
                                        "CHAR 1:21 \"?\\xE3\\x81\\x82\"\n"},
    });
}

TEST(ScannerEvents, Heredocs) {
    // The terminator's text includes its newline and, with the dash, its indentation. A
    // single-quoted name turns interpolation off, so "#{b}" stays content. Without a terminator
    // the error comes first, any body is still reported as content, and no heredoc_end follows.
    // The blank before "<<" matters: "a <<b" starts a heredoc and "a<<b" is an operator between
    // two names.
    check({
        {"<<A\nx\nA\ny", "heredoc_beg 1:0 \"<<A\"\ntstring_content 2:0 \"x\\n\"\n"
                         "heredoc_end 3:0 \"A\\n\"\nnl 1:3 \"\\n\"\nident 4:0 \"y\"\n"},
        // The body is reported before the rest of its starting line.
        {"f(<<-A, 1)\n  a\n  b\n  A\nz", "ident 1:0 \"f\"\nlparen 1:1 \"(\"\nheredoc_beg 1:2 \"<<-A\"\n"
                                        "tstring_content 2:0 \"  a\\n  b\\n\"\nheredoc_end 4:0 \"  A\\n\"\n"
                                        "comma 1:6 \",\"\nsp 1:7 \" \"\nint 1:8 \"1\"\nrparen 1:9 \")\"\n"
                                        "nl 1:10 \"\\n\"\nident 5:0 \"z\"\n"},
        // Two heredocs on one line: the code after them continues after the second terminator.
        {"<<A + <<'B'\na\nA\n#{b}\nB\nc", "heredoc_beg 1:0 \"<<A\"\ntstring_content 2:0 \"a\\n\"\n"
                                          "heredoc_end 3:0 \"A\\n\"\nsp 1:3 \" \"\nop 1:4 \"+\"\nsp 1:5 \" \"\n"
                                          "heredoc_beg 1:6 \"<<'B'\"\ntstring_content 4:0 \"\\#{b}\\n\"\n"
                                          "heredoc_end 5:0 \"B\\n\"\nnl 1:11 \"\\n\"\nident 6:0 \"c\"\n"},
        {"<<\"A\"\nx#{y}z\nA\n", "heredoc_beg 1:0 \"<<\\\"A\\\"\"\ntstring_content 2:0 \"x\"\n"
                                  "embexpr_beg 2:1 \"\\#{\"\nident 2:3 \"y\"\nembexpr_end 2:4 \"}\"\n"
                                  "tstring_content 2:5 \"z\\n\"\nheredoc_end 3:0 \"A\\n\"\nnl 1:5 \"\\n\"\n"},
        {"<<`A`\nls\nA\n", "heredoc_beg 1:0 \"<<`A`\"\ntstring_content 2:0 \"ls\\n\"\n"
                           "heredoc_end 3:0 \"A\\n\"\nnl 1:5 \"\\n\"\n"},
        // Without the dash the terminator must start the line.
        {"<<A\n  A\nA\n", "heredoc_beg 1:0 \"<<A\"\ntstring_content 2:0 \"  A\\n\"\n"
                          "heredoc_end 3:0 \"A\\n\"\nnl 1:3 \"\\n\"\n"},
        {"<<A\nx\n", "heredoc_beg 1:0 \"<<A\"\ncompile_error 2:0 \"can't find string \\\"A\\\" anywhere before EOF\"\n"
                     "tstring_content 2:0 \"x\\n\"\n"},
        {"a <<b", "ident 1:0 \"a\"\nsp 1:1 \" \"\nheredoc_beg 1:2 \"<<b\"\n"
                  "compile_error 1:5 \"can't find string \\\"b\\\" anywhere before EOF\"\n"},
        {"a<<b", "ident 1:0 \"a\"\nop 1:1 \"<<\"\nident 1:3 \"b\"\n"},
    });
}

// Two outcomes must be kept apart. After some errors the text is still reported, as "08" still
// gives an int; after others, such as "0x" or "$%", the listing ends and the bytes go unreported.
// The round trip accepts such a gap because a parse_error or compile_error stands among the
// events.
TEST(ScannerEvents, ErrorsAndWarningsAtTheirPositions) {
    check({
        {"0x", "parse_error 1:0 \"numeric literal without digits\"\n"},
        {"0x_1", "parse_error 1:0 \"numeric literal without digits\"\n"},
        {"0b12", "int 1:0 \"0b1\"\nint 1:3 \"2\"\n"},
        {"1__2", "parse_error 1:0 \"trailing `_' in number\"\nint 1:0 \"1_\"\nident 1:2 \"_2\"\n"},
        {"08", "parse_error 1:0 \"Invalid octal digit\"\nint 1:0 \"08\"\n"},
        {".5", "parse_error 1:0 \"no .<digit> floating literal anymore; put 0 before dot\"\nperiod 1:0 \".\"\n"
               "int 1:1 \"5\"\n"},
        {"$%", "compile_error 1:0 \"`$%' is not allowed as a global variable name\"\n"},
        {"@1", "compile_error 1:0 \"`@1' is not allowed as an instance variable name\"\n"},
        {"@@1", "compile_error 1:0 \"`@@1' is not allowed as a class variable name\"\n"},
        {"a\x01" "b", "ident 1:0 \"a\"\ncompile_error 1:1 \"Invalid char `\\\\x01' in expression\"\n"
                   "ident 1:1 \"\\x01b\"\n"},
        {"? ", "warn 1:0 [\"invalid character syntax; use ?\\\\%c\", 115]\nop 1:0 \"?\"\nsp 1:1 \" \"\n"},
        {"?", "compile_error 1:0 \"incomplete character syntax\"\n"},
        {"%z(", "parse_error 1:0 \"unknown type of %string\"\n"},
        {"%", "compile_error 1:0 \"unterminated quoted string meets end of file\"\n"},
        // The text read up to the end is the end token's.
        {"'abc", "tstring_beg 1:0 \"'\"\ncompile_error 1:1 \"unterminated string meets end of file\"\n"
                 "tstring_end 1:1 \"abc\"\n"},
        // The error names the literal's line; the text after it keeps its own place.
        {"'a\nb", "tstring_beg 1:0 \"'\"\ncompile_error 1:0 \"unterminated string meets end of file\"\n"
                  "tstring_end 1:1 \"a\\nb\"\n"},
        {"\"a\n#{", "tstring_beg 1:0 \"\\\"\"\ntstring_content 1:1 \"a\\n\"\n"
                    "compile_error 1:0 \"unterminated string meets end of file\"\ntstring_end 2:0 \"\\#{\"\n"},
        {"/ab", "regexp_beg 1:0 \"/\"\ncompile_error 1:1 \"unterminated regexp meets end of file\"\n"
                "regexp_end 1:1 \"ab\"\n"},
        {"\"\\xz\\u{110000}\"", "tstring_beg 1:0 \"\\\"\"\nparse_error 1:1 \"invalid hex escape\"\n"
                                "parse_error 1:1 \"invalid Unicode codepoint (too large)\"\n"
                                "tstring_content 1:1 \"\\\\xz\\\\u{110000}\"\ntstring_end 1:14 \"\\\"\"\n"},
        {"?\\u{41 42}", "parse_error 1:0 \"unterminated Unicode escape\"\nCHAR 1:0 \"?\\\\u{41\"\nsp 1:6 \" \"\n"
                        "int 1:7 \"42\"\nembexpr_end 1:9 \"}\"\n"},
        {"\"\\M\"", "tstring_beg 1:0 \"\\\"\"\nparse_error 1:1 \"Invalid escape character syntax\"\n"
                    "tstring_content 1:1 \"\\\\M\"\ntstring_end 1:3 \"\\\"\"\n"},
        {"f *a, &b", "ident 1:0 \"f\"\nsp 1:1 \" \"\nwarning 1:2 [\"`*' interpreted as argument prefix\"]\n"
                     "op 1:2 \"*\"\nident 1:3 \"a\"\ncomma 1:4 \",\"\nsp 1:5 \" \"\n"
                     "op 1:6 \"&\"\nident 1:7 \"b\"\n"},
        {"f &b", "ident 1:0 \"f\"\nsp 1:1 \" \"\nwarning 1:2 [\"`&' interpreted as argument prefix\"]\nop 1:2 \"&\"\n"
                 "ident 1:3 \"b\"\n"},
        {"a -b", "ident 1:0 \"a\"\nsp 1:1 \" \"\narg_ambiguous 1:2 nil\nop 1:2 \"-\"\nident 1:3 \"b\"\n"},
        {"a.b -c", "ident 1:0 \"a\"\nperiod 1:1 \".\"\nident 1:2 \"b\"\nsp 1:3 \" \"\narg_ambiguous 1:4 nil\n"
                   "op 1:4 \"-\"\nident 1:5 \"c\"\n"},
        {"1 *a", "int 1:0 \"1\"\nsp 1:1 \" \"\noperator_ambiguous 1:2 [:*, \"argument prefix\"]\nop 1:2 \"*\"\n"
                 "ident 1:3 \"a\"\n"},
        {"1e999", "warning 1:0 [\"Float %s out of range\", \"1e999\"]\nfloat 1:0 \"1e999\"\n"},
    });
}

// Each pair is reported before the comment that holds it, and at the comment's own position rather
// than the pair's. A value loses its outer quotes but keeps the backslashes inside them.
TEST(ScannerEvents, MagicAndCodingComments) {
    // The two bytes after the marker comment would form one character in EUC-JP, so the errors
    // naming UTF-8 prove that the source encoding stayed as it was. The first bad byte ends up in
    // tstring_end; the second is then met outside the string, and the listing ends there.
    check({
        // Marker pairs are reported and change nothing; names get underscores.
        {"# -*- mode: x; coding: euc-jp; foo-bar: \"q\\\"r\" -*-\n'\xa4\xa2'",
         "magic_comment 1:0 [\"mode\", \"x\"]\nmagic_comment 1:0 [\"coding\", \"euc-jp\"]\n"
         "magic_comment 1:0 [\"foo_bar\", \"q\\\\\\\"r\"]\n"
         "comment 1:0 \"# -*- mode: x; coding: euc-jp; foo-bar: \\\"q\\\\\\\"r\\\" -*-\\n\"\n"
         "tstring_beg 2:0 \"'\"\ncompile_error 2:1 \"invalid multibyte char (UTF-8)\"\ntstring_end 2:1 \"\\xA4\"\n"
         "compile_error 2:2 \"invalid multibyte char (UTF-8)\"\n"},
        {"# -*-x-*-", "comment 1:0 \"# -*-x-*-\"\n"},
    });
}

// The sources reach the lexer as UTF-8 unless a plain coding comment says otherwise, as the
// encoding named in the errors shows. A character cut short inside a string behaves like any bad
// byte: its first byte goes into tstring_end, and the next one raises a second error outside the
// literal.
TEST(ScannerEvents, InvalidBytesAndMixedEncodings) {
    // Escape first or raw text first makes no difference: either order gives one parse_error at
    // the start of the content, and the content is still reported whole. With the escape first it
    // is 6 + 4 = 10 bytes from column 1, so the quote closes at 11. The single-quoted string
    // beside the second case passes, as it has no escape to conflict with.
    check({
        {"a \xff", "ident 1:0 \"a\"\nsp 1:1 \" \"\ncompile_error 1:2 \"invalid multibyte char (UTF-8)\"\n"},
        {"\"\xe3\x81\"", "tstring_beg 1:0 \"\\\"\"\ncompile_error 1:1 \"invalid multibyte char (UTF-8)\"\n"
                         "tstring_end 1:1 \"\\xE3\"\ncompile_error 1:2 \"invalid multibyte char (UTF-8)\"\n"},
        // A Unicode escape makes the literal UTF-8: other non-ASCII text of an
        // EUC-JP source cannot join it, reported once per content run.
        {"# coding: euc-jp\n\"\\u3042\xa4\xa2\xa4\xa2\"",
         "comment 1:0 \"# coding: euc-jp\\n\"\ntstring_beg 2:0 \"\\\"\"\n"
         "parse_error 2:1 \"UTF-8 mixed within EUC-JP source\"\n"
         "tstring_content 2:1 \"\\\\u3042\\xA4\\xA2\\xA4\\xA2\"\ntstring_end 2:11 \"\\\"\"\n"},
        {"# coding: euc-jp\n'\xa4\xa2' \"\xa4\xa2\\u3042\"",
         "comment 1:0 \"# coding: euc-jp\\n\"\ntstring_beg 2:0 \"'\"\ntstring_content 2:1 \"\\xA4\\xA2\"\n"
         "tstring_end 2:3 \"'\"\nsp 2:4 \" \"\ntstring_beg 2:5 \"\\\"\"\n"
         "parse_error 2:6 \"UTF-8 mixed within EUC-JP source\"\n"
         "tstring_content 2:6 \"\\xA4\\xA2\\\\u3042\"\ntstring_end 2:14 \"\\\"\"\n"},
        // In a UTF-8 source the escape and the text agree.
        {"\"\\u3042\xe3\x81\x82\"", "tstring_beg 1:0 \"\\\"\"\n"
                                   "tstring_content 1:1 \"\\\\u3042\\xE3\\x81\\x82\"\ntstring_end 1:10 \"\\\"\"\n"},
    });
}

// Coding comments: the encoding of the text after them, or the error.
TEST(ScannerEvents, CodingCommentsSetTheSourceEncoding) {
    // This test evaluates script of its own instead of calling rip::record, and the scripts need
    // Recorder and Ripper to exist, so setup comes before the first of them.
    rip::setup();
    // A listing shows bytes but no encoding, so these rows cannot go through check and have their
    // own type.
    struct Coding {
        // A source expected to succeed ends in a one-letter name after the comment, so the last
        // event is a token read once the comment has taken effect, not the comment itself.
        const char *source;
        const char *expect;  // the encoding of the last event's text, or the error
    };
    // The source is binary text: only a coding comment or a byte-order mark gives it another encoding.
    const Coding cases[] = {
        {"# coding: euc-jp\nx", "EUC-JP"},
        {"#!/bin/sh\n# coding: euc-jp\nx", "EUC-JP"},
        {"\n# coding: euc-jp\nx", "ASCII-8BIT"},
        {"# x\n# coding: euc-jp\nx", "ASCII-8BIT"},
        {"x # coding: euc-jp\ny", "ASCII-8BIT"},
        {"  # encoding: euc-jp\nx", "EUC-JP"},
        {"# vim: fileencoding=euc-jp\nx", "EUC-JP"},
        {"# coding = euc-jp\nx", "EUC-JP"},
        {"# coding :euc-jp\nx", "EUC-JP"},
        {"# CODING:euc-jp\nx", "EUC-JP"},
        {"# coding: utf-8-unix\nx", "UTF-8"},
        {"# coding: us-ascii-dos\nx", "US-ASCII"},
        {"# coding: euc-jp-mac\nx", "EUC-JP"},
        {"# codingeuc-jp\nx", "ASCII-8BIT"},
        {"# coding: utf8-mac\nx", "UTF8-MAC"},
        {"# coding: nonesuch\nx", "ArgumentError: unknown encoding name: nonesuch"},
        {"# coding: utf-16le\nx", "ArgumentError: UTF-16LE is not ASCII compatible"},
        {"\xef\xbb\xbfx", "UTF-8"},
    };
    for (const Coding &c : cases) {
        // Handing the source over in a global keeps its newlines, quotes and raw bytes out of the
        // evaluated script, where they would need escaping.
        kx_gv_set("$source", kxt::str(c.source));
        // Declared inside the loop so that a row whose script raises leaves it empty instead of
        // holding the previous row's encoding.
        std::string got;
        // The lambda stores the result by reference because the return value is taken up by the
        // error, which is an empty string when nothing was raised and otherwise reads "Class:
        // message".
        std::string err = kxt::raised([&] {
            // The event list is emptied first so that the last entry cannot come from an earlier
            // row. Index 3 of an event is its text, and the binary encoding is forced so that a
            // change of encoding can be told from the default.
            got = kxt::text(kxt::eval("$events = []; Recorder.new($source.force_encoding(\"ASCII-8BIT\")).parse; "
                                      "$events[-1][3].encoding.to_s"));
        });
        // One comparison covers both kinds of row: an unexpected error is printed in place of the
        // encoding, and a row that expects an error fails with the encoding name if nothing was
        // raised.
        EXPECT_EQ(err.empty() ? got : err, c.expect) << c.source;
    }
    // The error's backtrace starts with the source position of the comment.
    EXPECT_EQ(kxt::text(kxt::eval("begin; Ripper.new(\"\\n\\n#!x\\n\", \"f.k\", 7).parse; "
                                  "rescue ArgumentError; end; begin; Ripper.new(\"# coding: bad\", \"f.k\", 7).parse; "
                                  "rescue ArgumentError => e; e.backtrace[0]; end")),
              "f.k:7");
}

}  // namespace
