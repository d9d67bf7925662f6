// Everyday forms of the command-line language: multiple assignment and
// destructuring block parameters, word lists, heredocs, lambda literals,
// defined?, __method__, the enumerators of the counting iterators,
// ObjectSpace.each_object and command strings.
#include "kx_test.h"
#include "script_cases.h"

namespace {

using kxt::check_scripts;

// The right side is evaluated in full before any target is set, which is what makes the swap work.
TEST(LangForms, MultipleAssignment) {
    // Targets before and after a splat are filled first and the splat takes what remains: `a, *b,
    // c = 1, 2` leaves b empty, and with a single value c is nil. Surplus values are dropped, as
    // the 3 in `*x, 3`. A lone object that has to_ary is spread through it, and the assignment as
    // an expression gives its right side, as the parenthesised cases show.
    check_scripts({
        {"a, b = 1, 2; a, b = b, a; [a, b]", "[2, 1]"},
        {"a, *b = [1, 2, 3]; [a, b]", "[1, [2, 3]]"},
        {"*a, b = 1, 2, 3; [a, b]", "[[1, 2], 3]"},
        {"a, *b, c = 1, 2; [a, b, c]", "[1, [], 2]"},
        {"a, *b, c = 1; [a, b, c]", "[1, [], nil]"},
        {"a, (b, c), d = 1, [2, 3], 4; [a, b, c, d]", "[1, 2, 3, 4]"},
        {"a, (b, *c), d = 1, [2, 3, 4], 5; [a, b, c, d]", "[1, 2, [3, 4], 5]"},
        {"(a, b), c = [1, 2], 3; [a, b, c]", "[1, 2, 3]"},
        {"a, b = 5; [a, b]", "[5, nil]"},
        {"a, b = nil; [a, b]", "[nil, nil]"},
        {"a, = [7, 8]; a", "7"},
        {"a, * = [7, 8]; a", "7"},
        {"x = [1, 2]; a, b = *x, 3; [a, b]", "[1, 2]"},
        {"(a, b = 1, 2)", "[1, 2]"},
        {"(a, b = [3, 4])", "[3, 4]"},
        {"h = {}; h[:x], h[:y] = 1, 2; h", "{:x=>1, :y=>2}"},
        {"o = Struct.new(:p, :q).new; o.p, o.q = :a, :b; [o.p, o.q]", "[:a, :b]"},
        {"@a, $g_masgn = 1, 2; [@a, $g_masgn]", "[1, 2]"},
        {"class Pt; def to_ary; [3, 4]; end; end; a, b = Pt.new; [a, b]", "[3, 4]"},
        {"ary = [1, 2]; a, b = ary; a = 9; ary", "[1, 2]"},
        {"a, b = 1, 2 if true; [a, b]", "[1, 2]"},
        // A comma after a command's first argument still separates arguments.
        {"def f(*a); a; end; a = 1; b = 2; f a, b", "[1, 2]"},
        {"def f(*a); a; end; x = f 1, 2; x", "[1, 2]"},
    });
}

TEST(LangForms, BlockAndMethodParametersDestructure) {
    // A parenthesised parameter takes one argument and spreads it, to any depth shown here: [1,
    // [2, 3]] gives 1 + 2 * 3 = 7. Required parameters after a splat or an optional one are served
    // first, so m(1, 2) with `b = 5` in the middle keeps the 5 and sets c to 2. A method with a,
    // *b and c needs two arguments, hence "1 for 2+", and the arity of such a proc is -(2 + 1) =
    // -3.
    check_scripts({
        {"[[1, [2, 3]], [4, [5, 6]]].map { |i, (j, k)| i + j * k }", "[7, 34]"},
        {"{a: 1, b: 2}.each_with_index.map { |(k, v), i| [k, v, i] }", "[[:a, 1, 0], [:b, 2, 1]]"},
        {"[[1, 2, 3, 4]].map { |f, *g, l| [f, g, l] }", "[[1, [2, 3], 4]]"},
        {"[[1, [2, [3, 4]]]].map { |a, (b, (c, d))| [a, b, c, d] }", "[[1, 2, 3, 4]]"},
        {"[[1, 2]].map { |(a, b)| b }", "[2]"},
        {"[[[1, 2, 3], 9]].map { |(a, *b), c| [a, b, c] }", "[[1, [2, 3], 9]]"},
        {"def m(a, *b, c); [a, b, c]; end; [m(1, 2), m(1, 2, 3, 4)]", "[[1, [], 2], [1, [2, 3], 4]]"},
        {"def m(a, (b, c)); [a, b, c]; end; m(1, [2, 3])", "[1, 2, 3]"},
        {"def m(a, *b, c); end; m(1)", "ArgumentError: wrong number of arguments (1 for 2+)"},
        {"def m(a, b = 5, c); [a, b, c]; end; [m(1, 2), m(1, 2, 3)]", "[[1, 5, 2], [1, 2, 3]]"},
        {"proc { |a, *b, c| }.arity", "-3"},
    });
}

// Interpolating word lists, and the quoted forms whose paired delimiters nest.
TEST(LangForms, PercentLiterals) {
    // The raw strings keep backslashes as the evaluated program sees them. Words are split on the
    // spaces of the source text and not on those of an interpolated value, so `#{"x y"}z` stays
    // one word, while a backslash before a space joins two. Nested delimiters must balance but do
    // not hold words together: `(b c)` becomes "(b" and "c)". The last case defines the backquote
    // method itself, so %x returns its text and runs no command.
    check_scripts({
        {R"~(x = 5; %W[a#{x}b c\ d \n #{x}#{x} e\tf #{x} g])~", R"~(["a5b", "c d", "\n", "55", "e\tf", "5", "g"])~"},
        {R"~(x = 5; %I[a#{x} b c\ d #{x}])~", R"~([:a5, :b, :"c d", :"5"])~"},
        {R"~(%W(a (b) c) + %W{} + %I<p>)~", R"~(["a", "(b)", "c", :p])~"},
        {R"~(%W[#{"x y"}z])~", R"~(["x yz"])~"},
        {R"~([%q[a [b] \] c], %q(it's \\ \n), %Q{a{#{1 + 1}}b\t}, %(x(y)z), %q|a\|b|])~",
         R"~(["a [b] ] c", "it's \\ \\n", "a{2}b\t", "x(y)z", "a|b"])~"},
        {R"~(%w(a (b c) d))~", R"~(["a", "(b", "c)", "d"])~"},
        // After an operand, % is the operator.
        {R"~(x = 3; ["%d" %(x), "%02d" %[7], 10 %(3), [5] [0] %(2)])~", R"~(["3", "07", 1, 1])~"},
        {R"~(Object.send(:define_method, '`') { |c| c }; %x{echo {#{1}}})~", R"~("echo {1}")~"},
    });
}

// Covers where a heredoc body begins and ends and what is stripped from it. The rest of the
// opening line is still parsed, which lets `.upcase` or a second heredoc follow the marker; bodies
// are then read in the order of their markers.
TEST(LangForms, WordListsAndHeredocs) {
    // `<<~` removes the smallest indentation found, ignoring blank lines: 4, 6 and 4 columns leave
    // "a", "  b" and "c". Counting a tab as eight columns, the tabbed lines are indented by 16 and
    // 10, so 10 are removed; the second tab of the first line reaches past that and stays whole.
    // In `7 %w` the percent follows an operand and divides, so w is looked up as a name. Likewise
    // `a <<2` appends, because a is a local variable.
    check_scripts({
        {"%w[a b  c]", "[\"a\", \"b\", \"c\"]"},
        {"%w(x\\ y z) + %w{} + %w<p q>", "[\"x y\", \"z\", \"p\", \"q\"]"},
        {"%w[a\n b]", "[\"a\", \"b\"]"},
        {"%i[one two]", "[:one, :two]"},
        {"%w[(a) [b]].size", "2"},
        {"x = 7 %w; 1", "NameError: undefined local variable or method `w' for main:Object"},
        {"s = <<EOS\n  one #{1 + 1}\n two\nEOS\ns", "\"  one 2\\n two\\n\""},
        {"s = <<-EOS\n    dash\n    EOS\ns", "\"    dash\\n\""},
        {"s = <<~EOS\n    a\n      b\n\n    c\n  EOS\ns", "\"a\\n  b\\n\\nc\\n\""},
        {"s = <<~EOS\n\t\tx\n\t  y\n  EOS\ns", "\"\\tx\\ny\\n\""},
        {"s = <<~'EOS'\n  raw #{x} \\n\n  EOS\ns", "\"raw \\#{x} \\\\n\\n\""},
        {"s = <<\"EOS\"\nq\\tr\nEOS\ns", "\"q\\tr\\n\""},
        {"[<<A, <<B].join('|')\nfirst\nA\nsecond\nB\n", "\"first\\n|second\\n\""},
        {"s = <<EOS.upcase\nlow\nEOS\ns", "\"LOW\\n\""},
        {"def f(a, b); a + b; end; f(<<X, 'tail')\nhead\nX\n", "\"head\\ntail\""},
        {"s = <<EOS\nEOS\ns", "\"\""},
        // The lines after a heredoc keep their numbers.
        {"s = <<EOS\na\nb\nEOS\n__LINE__", "5"},
        {"s = <<EOS\nno end", "SyntaxError: (eval):1: can't find string \"EOS\" anywhere before EOF"},
        {"a = [1]; a <<2; a", "[1, 2]"},
        {"a = 1 << 3; b = 2<<1; [a, b]", "[8, 4]"},
    });
}

TEST(LangForms, LambdaLiterals) {
    // A lambda checks its argument count and its return ends the lambda alone, so m goes on to
    // give 2. It shares the variable n instead of copying it, so setting n to 20 later makes
    // add.(1) 21. `.()` is a plain call of the method named call, as the object with its own call
    // shows.
    check_scripts({
        {"f = ->(x) { x * 2 }; [f.(4), f.call(5), f[6], f.lambda?]", "[8, 10, 12, true]"},
        {"-> { 42 }.()", "42"},
        {"f = -> x, y do x + y end; f.(1, 2)", "3"},
        {"f = ->(a, b = 2, *c) { [a, b, c] }; [f.(1), f.(1, 3, 4)]", "[[1, 2, []], [1, 3, [4]]]"},
        {"->(x) { x }.(1, 2)", "ArgumentError: wrong number of arguments (2 for 1)"},
        {"def m; l = -> { return 1 }; l.(); 2; end; m", "2"},
        {"n = 10; add = ->(x) { x + n }; n = 20; add.(1)", "21"},
        {"[1, 2].map(&->(x) { x + 1 })", "[2, 3]"},
        {"o = Object.new; def o.call(*a); a; end; o.(1, 2)", "[1, 2]"},
    });
}

TEST(LangForms, DefinedAndMethodName) {
    // The operand of defined? is examined and not run, so a stays 1 after `defined?(a = 2)`.
    // Receivers are the exception. The first chain runs f three times; the second adds two before
    // nope stops it, giving 5; the third adds two more, giving 7, and its last f is not called
    // because its argument zz is undefined. An error in a receiver gives nil, and a private method
    // counts as defined when called without a receiver.
    check_scripts({
        {"[defined?(zz), defined?(String), defined?(Nope), defined?(Nope::X)]",
         "[nil, \"constant\", nil, nil]"},
        {"a = 1; [defined?(a), defined?(a = 2), a]", "[\"local-variable\", \"assignment\", 1]"},
        {"[defined?(puts), defined?(3 + 3), defined?(String.new), defined?(String.nope)]",
         "[\"method\", \"method\", \"method\", nil]"},
        {"[defined?(@iv), (@iv = 1; defined?(@iv))]", "[nil, \"instance-variable\"]"},
        {"[defined?(nil), defined?(self), defined?(true), defined?(1), defined?('s')]",
         "[\"nil\", \"self\", \"true\", \"expression\", \"expression\"]"},
        {"[defined?($no_such_global), defined?($stdout)]", "[nil, \"global-variable\"]"},
        // Assignment defines a global, whatever it holds; reading one does not.
        {"$g_read; a = defined?($g_read); $g_nil = nil; $g_false = false; [a, defined?($g_nil), defined?($g_false)]",
         "[nil, \"global-variable\", \"global-variable\"]"},
        {"def y; defined?(yield); end; [y, y { }]", "[nil, \"yield\"]"},
        // A chain's receivers are evaluated once each, and not at all past
        // the first that is not defined.
        {"$n = 0; o = Object.new; def o.f; $n += 1; self; end; r = [defined?(o.f.f.f.to_s), $n]; "
         "[r, defined?(o.f.f.nope.f.f), $n, defined?(o.f.f.f(zz)), $n]",
         "[[\"method\", 3], nil, 5, nil, 7]"},
        {"class P0; def m; end; end; class P1 < P0; def m; defined?(super); end; def n; defined?(super); end; end; "
         "[P1.new.m, P1.new.n]",
         "[\"super\", nil]"},
        {"defined?(undefined_receiver.foo)", "nil"},
        {"defined?(raise_in_recv.x) rescue :raised", "nil"},
        {"class Q; def t; defined?(hid); end; private; def hid; end; end; [defined?(Q.new.hid), Q.new.t]",
         "[nil, \"method\"]"},
        {"defined? String", "\"constant\""},
        {"def mm; [__method__, [1].map { __method__ }]; end; [mm, __method__]", "[[:mm, [:mm]], nil]"},
    });
}

TEST(LangForms, CountingIteratorsAnswerEnumerators) {
    // Without a block these return an enumerator. A step may overshoot its limit: 10.step(1, -4)
    // stops at 2, since -2 would pass 1. A Float step makes the Integer receiver start as 1.0.
    // `1.step` has no limit, so first(3) must be able to stop it early, and a zero step is refused
    // even though a block is given.
    check_scripts({
        {"3.times.to_a", "[0, 1, 2]"},
        {"1.upto(3).map { |x| x * x }", "[1, 4, 9]"},
        {"3.downto(1).to_a", "[3, 2, 1]"},
        {"[1.step(10, 3).to_a, 10.step(1, -4).to_a, 1.step(3).to_a]", "[[1, 4, 7, 10], [10, 6, 2], [1, 2, 3]]"},
        {"1.0.step(2.0, 0.5).to_a", "[1.0, 1.5, 2.0]"},
        {"0.step(1, 0.1).to_a.size", "11"},
        {"a = []; 1.step(2, 0.5) { |x| a << x }; a", "[1.0, 1.5, 2.0]"},
        {"1.step.first(3)", "[1, 2, 3]"},
        {"1.step(3, 0) { }", "ArgumentError: step can't be 0"},
        {"%w[a b].each_with_index.to_a", "[[\"a\", 0], [\"b\", 1]]"},
        {"3.times.class", "Enumerator"},
        {"(2**64).upto(2**64 + 1).to_a", "[18446744073709551616, 18446744073709551617]"},
    });
}

TEST(LangForms, RetryRunsTheBeginAgain) {
    // The counters live outside the begin, or in @t for the method, so they survive the rerun and
    // end the loop. In the nested case the first pass logs :inner, :outer and :ensure, and the
    // second raises nothing, leaving n at 2. In m the retry sits inside a `while true` and must
    // leave that loop to restart the body. A retry in the begin body, in a block inside the clause
    // or in else is rejected as a syntax error.
    check_scripts({
        {"n = 0; begin; n += 1; raise 'x' if n < 3; n; rescue; retry; end", "3"},
        {"n = 0; v = begin; n += 1; raise 'x' if n < 2; :done; rescue => e; retry; end; [v, n, $!]",
         "[:done, 2, nil]"},
        // The innermost rescue clause's begin; ensure clauses on the way run.
        {"log = []; n = 0; begin; n += 1; begin; raise 'in' if n < 2; rescue; log << :inner; raise 'out'; end; "
         "rescue; log << :outer; begin; retry; ensure; log << :ensure; end; end; [n, log]",
         "[2, [:inner, :outer, :ensure]]"},
        {"n = 0; (n += 1; raise 'x' if n < 4; n) rescue retry", "4"},
        {"def m; @t = (@t || 0) + 1; raise 'x' if @t < 3; @t; rescue; while true; retry; end; end; m", "3"},
        {"retry", "SyntaxError: (eval):1: Invalid retry"},
        {"begin; retry; rescue; end", "SyntaxError: (eval):1: Invalid retry"},
        {"begin; rescue; [1].each { retry }; end", "SyntaxError: (eval):1: Invalid retry"},
        {"begin; raise 'a'; rescue; x = 1; else; retry; end", "SyntaxError: (eval):1: Invalid retry"},
        {"a = [1, 2]; begin; raise 'x'; rescue; a.each { |i| next if i == 1; break }; :after; end", ":after"},
    });
}

// As the interpreter counts them: a proc takes any count, so its optional
// parameters do not count; a lambda's make the arity negative.
TEST(LangForms, ProcArityCountsTheDeclaredParameters) {
    // For a lambda with optional parameters or a splat the arity is -(required + 1), so |x, y = 1|
    // gives -2; the same list on a proc gives 1. A splat makes both kinds negative. The group (a,
    // b) counts as one parameter, a trailing comma adds none, and neither does &b.
    check_scripts({
        {"[proc {}, proc { || }, proc { |x| }, proc { |x, y| }, proc { |x, | }, proc { |(a, b), c| }].map(&:arity)",
         "[0, 0, 1, 2, 1, 2]"},
        {"[proc { |*a| }, proc { |a, *b| }, proc { |a, *b, c| }, proc { |&b| }].map(&:arity)", "[-1, -2, -3, 0]"},
        {"[proc { |x = 1| }, proc { |x, y = 1| }, proc { |x = 1, *r| }].map(&:arity)", "[0, 1, -1]"},
        {"[lambda {}, lambda { |x| }, lambda { |x = 1| }, lambda { |x, y = 1| }, ->(a, b = 1) {}, -> {}].map(&:arity)",
         "[0, 1, -1, -2, -2, 0]"},
        {"[->(*a) {}, ->(a, *b) {}, ->(a, b) {}].map(&:arity)", "[-1, -2, 2]"},
    });
}

// After a local variable `/` divides, as `%` and `<<` operate; after a
// method name with a space before and none after, it starts a regexp.
TEST(LangForms, SlashAfterALocalVariableDivides) {
    // Being a parameter or a block parameter is enough to make a name a local variable, as in `a
    // /2` and `n /3`. With c = a /b/ 2 both slashes divide: 12 / 3 / 2 is 2. After a dot the name
    // is a method even when a local of that name exists, so `o.a /b/` passes a regexp.
    check_scripts({
        {"a = 12; b = 4; a /b", "3"},
        {"a = 12; b = 3; c = a /b/ 2; c", "2"},
        {"def f(*x); x; end; b = 1; f /b/", "[/b/]"},
        {"def f(a); a /2; end; f(8)", "4"},
        {"[6, 9].map { |n| n /3 }", "[2, 3]"},
        {"def g; 10; end; a = 5; [g / 2, a /5]", "[5, 1]"},
        {"x = 7; x %(3)", "1"},
        {"s = 'a'; t = 2; s <<t; s.bytes", "[97, 2]"},
        {"a = 8; b = 2; \"#{a /b}\"", "\"4\""},
        {"o = Object.new; def o.a(x = 1); x; end; a = 2; o.a /b/", "/b/"},
    });
}

// A method made by define_method: super calls the method of that name
// above it; a bare super passes the parameters' values as they are now.
TEST(LangForms, SuperInsideDefineMethod) {
    // In SdB the explicit super passes 10 alone, so the upper method uses its own default 2, not
    // the 5 of the block. In SdC the bare form passes the changed x and the default y, giving 7
    // and 5. Empty parentheses pass nothing, hence "0 for 1..2". A super inside a nested block
    // still belongs to the defined method. SdG defines inspect so that the receiver in the message
    // is a fixed "g".
    check_scripts({
        {"class SdA; def m(x, y = 2); [:a, x, y]; end; end; "
         "class SdB < SdA; define_method(:m) { |x, y = 5| [:b] + super(x * 10) }; end; SdB.new.m(1)",
         "[:b, :a, 10, 2]"},
        {"class SdC < SdA; define_method(:m) { |x, y = 5| x = 7; super }; end; SdC.new.m(1)", "[:a, 7, 5]"},
        {"class SdD < SdA; define_method(:m) { |*r| [r, super()] }; end; SdD.new.m", "ArgumentError: wrong number of "
                                                                                      "arguments (0 for 1..2)"},
        {"class SdE < SdA; define_method(:m) { |*r| super(*r) }; end; SdE.new.m(3, 4)", "[:a, 3, 4]"},
        {"class SdF < SdA; define_method(:m) { |x| [1].map { super(x, x) } }; end; SdF.new.m(6)", "[[:a, 6, 6]]"},
        {"class SdG < SdA; def inspect; 'g'; end; define_method(:other) { super() }; end; SdG.new.other",
         "NoMethodError: super: no superclass method `other' for g"},
        {"class SdI < SdA; define_method(:m) { |x| @v = x; [self.class, super(@v, 0)] }; end; o = SdI.new; "
         "[o.m(1), o.instance_variable_get(:@v)]",
         "[[SdI, [:a, 1, 0]], 1]"},
        {"['abc'.instance_eval { size }, 5.instance_eval { self + 1 }]", "[3, 6]"},
        {"class SdH < SdA; def m(x, y = 1); y = 9; super; end; end; SdH.new.m(4)", "[:a, 4, 9]"},
    });
}

TEST(LangForms, ObjectSpaceAndCommandStrings) {
    // The objects are held in keep so that a collection cannot remove them before they are
    // counted. each_object returns the number of objects it visited, which must agree with n. A
    // module also matches instances of classes that include it. The backquote method is replaced
    // before the command strings are evaluated, so the text, with x already interpolated, comes
    // back and no command is started.
    check_scripts({
        {"class Tracked; end; keep = [Tracked.new, Tracked.new]; n = 0; "
         "c = ObjectSpace.each_object(Tracked) { |o| n += 1 if o.is_a?(Tracked) }; [c, n]",
         "[2, 2]"},
        {"module Mk; end; class WithMk; include Mk; end; keep = WithMk.new; ObjectSpace.each_object(Mk).to_a.size",
         "1"},
        {"class Cls9; end; ObjectSpace.each_object(Class).include?(Cls9)", "true"},
        {"ObjectSpace.each_object(3) { }", "TypeError: class or module required"},
        // Backquotes call the method ` on self with the command text.
        {"Object.send(:define_method, '`') { |cmd| \"ran:#{cmd}\" }; x = 2; [`ls #{x}`, %x(echo hi), %x{a b}]",
         "[\"ran:ls 2\", \"ran:echo hi\", \"ran:a b\"]"},
    });
}

}  // namespace
