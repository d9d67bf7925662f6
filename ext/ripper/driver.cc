// The LALR(1) driver: runs the generated tables over the token reader,
// calls the rule actions on each reduction and recovers from syntax errors,
// which it reports as parse_error events.
#include <cstdio>
#include <cstring>

#include "ripper.h"

namespace {

#include "parse_tables.inc"

constexpr int initial_depth = 200;
constexpr int max_depth = 10000;
constexpr int error_symbol = 1;
// Stands for token numbers beyond the translation table, so an unknown token leads to a syntax
// error and not to a read outside yytranslate.
constexpr int undefined_symbol = 2;
// Marks an empty lookahead. It is negative like an end-of-input result may be, so run() has to
// test for it before it tests for token_ <= 0.
constexpr int no_token = -2;

// Such a state acts without a lookahead. Since yylex also dispatches scanner events, not reading a
// token here affects the order in which handlers run.
bool pact_is_default(int n) { return n == YYPACT_NINF; }
bool table_is_error(int n) { return n == YYTABLE_NINF; }

int token_symbol(int token) {
    if (token <= 0) return 0;
    return token <= YYMAXUTOK && token <= tLAST_TOKEN ? yytranslate[token] : undefined_symbol;
}

void print_symbol(int symbol) {
    std::fprintf(stderr, "%s %s ()", symbol < YYNTOKENS ? "token" : "nterm", yytname[symbol]);
}

void trace_symbol(const parser_params *p, const char *label, int symbol) {
    if (!p->parser_yydebug) return;
    std::fprintf(stderr, "%s ", label);
    print_symbol(symbol);
    std::fprintf(stderr, "\n");
}

// A token's name as a message shows it: quoted names lose their double
// quotes unless they hold an apostrophe, a comma or a lone backslash.
size_t message_name(char *out, const char *name) {
    // With a null out this only measures. report_error sizes its buffer with that pass and fills
    // it with a second one, so both must count alike; two backslashes count as one character in
    // either pass.
    if (*name == '"') {
        size_t n = 0;
        for (const char *s = name + 1;; s++) {
            if (*s == '\'' || *s == ',') break;
            if (*s == '\\' && *++s != '\\') break;
            if (*s == '"') {
                if (out) out[n] = '\0';
                return n;
            }
            if (out) out[n] = *s;
            n++;
        }
    }
    // The name is taken whole, quotes included. The copy starts again at out, so it overwrites
    // whatever the loop above had already written.
    size_t n = std::strlen(name);
    if (out) std::memcpy(out, name, n + 1);
    return n;
}

// The state stacks with their capacity; the first area lives in the frame.
struct Stacks {
    int16_t *states;
    VALUE *values;
    int capacity;
    void *block;  // grown area, or null
};

class Driver {
  public:
    explicit Driver(parser_params *p) : p_(p) {
        stacks_ = {initial_states_, initial_values_, initial_depth, nullptr};
        message_ = initial_message_;
        message_size_ = sizeof initial_message_;
    }
    // The first stack area and the first message buffer are members of the driver, so only their
    // grown replacements are freed.
    ~Driver() {
        if (stacks_.block) kx_parser_free(p_, stacks_.block);
        if (message_ != initial_message_) kx_parser_free(p_, message_);
    }
    int run();

  private:
    int grow();
    int report_error(int state, int symbol);
    void cleanup(int symbol);
    void print_stack() const {
        std::fprintf(stderr, "Stack now");
        for (int i = 0; i <= top_; i++) std::fprintf(stderr, " %d", stacks_.states[i]);
        std::fprintf(stderr, "\n");
    }

    parser_params *p_;
    int16_t initial_states_[initial_depth];
    VALUE initial_values_[initial_depth];
    char initial_message_[128];
    Stacks stacks_;
    char *message_;
    size_t message_size_;
    // Index of the top entry in both stacks. Entry 0 holds the start state, so 0 means that
    // nothing is left to pop.
    int top_ = 0;
    int token_ = no_token;
};

// Doubles both stacks up to the limit; 0 on success, else the end code.
int Driver::grow() {
    if (stacks_.capacity >= max_depth) {
        parser_yyerror(p_, "memory exhausted");
        return 2;
    }
    // From 200 the capacity goes to 400, 800, 1600, 3200 and 6400; the next doubling would give
    // 12800 and is cut to 10000. A further request fails in the test above.
    int capacity = stacks_.capacity * 2 > max_depth ? max_depth : stacks_.capacity * 2;
    // One block holds both stacks. The values come first because they need the stricter alignment;
    // the states follow directly after the last value.
    void *block = kx_parser_malloc(p_, (size_t)capacity * (sizeof(VALUE) + sizeof(int16_t)));
    if (!block) {
        parser_yyerror(p_, "memory exhausted");
        return 2;
    }
    VALUE *values = static_cast<VALUE *>(block);
    int16_t *states = reinterpret_cast<int16_t *>(values + capacity);
    // Copies the top_ + 1 live entries. The old block may be freed only after this, as it is the
    // source of both copies.
    std::memcpy(values, stacks_.values, (size_t)(top_ + 1) * sizeof(VALUE));
    std::memcpy(states, stacks_.states, (size_t)(top_ + 1) * sizeof(int16_t));
    if (stacks_.block) kx_parser_free(p_, stacks_.block);
    stacks_ = {states, values, capacity, block};
    if (p_->parser_yydebug) std::fprintf(stderr, "Stack size increased to %lu\n", (unsigned long)capacity);
    return top_ >= capacity - 1 ? 1 : 0;
}

// Reports a syntax error; 0, or 2 when its message could not be built.
int Driver::report_error(int state, int symbol) {
    int n = yypact[state];
    // A state that decides without a lookahead, or an error before any token was read, offers no
    // token to name, so the plain message is used.
    if (pact_is_default(n) || symbol < 0) {
        parser_yyerror(p_, "syntax error");
        return 0;
    }
    int expected[4];
    int count = 0;
    // These bounds keep x + n inside 0..YYLAST and x below the number of tokens. With n = -5, for
    // example, the scan starts at x = 5, where the index is 0.
    int first = n < 0 ? -n : 0;
    int limit = YYLAST - n + 1 < YYNTOKENS ? YYLAST - n + 1 : YYNTOKENS;
    for (int x = first; x < limit; x++) {
        if (yycheck[x + n] != x || x == error_symbol || table_is_error(yytable[x + n])) continue;
        // Up to four expected tokens are listed. A fifth match sets count to 5, which makes the
        // later steps leave out the whole list, not just the surplus.
        if (count == 4) {
            count = 5;
            break;
        }
        expected[count++] = x;
    }
    static const char unexpected[] = "syntax error, unexpected ";
    // Each sizeof includes a NUL, and ", expecting " is longer than " or ", so the sum is an upper
    // bound for the finished text and its terminator.
    size_t size = sizeof unexpected + message_name(nullptr, yytname[symbol]);
    if (count <= 4)
        for (int i = 0; i < count; i++) size += sizeof ", expecting " + message_name(nullptr, yytname[expected[i]]);
    if (size > message_size_) {
        // Allocating twice the need lets later, somewhat longer messages reuse the buffer. The old
        // one is released only once the new one exists.
        char *grown = static_cast<char *>(kx_parser_malloc(p_, size * 2));
        if (!grown) {
            parser_yyerror(p_, "syntax error");
            parser_yyerror(p_, "memory exhausted");
            return 2;
        }
        if (message_ != initial_message_) kx_parser_free(p_, message_);
        message_ = grown;
        message_size_ = size * 2;
    }
    char *out = message_;
    std::memcpy(out, unexpected, sizeof unexpected - 1);
    out += sizeof unexpected - 1;
    out += message_name(out, yytname[symbol]);
    if (count <= 4) {
        for (int i = 0; i < count; i++) {
            // Two expected tokens A and B after an unexpected X give "syntax error, unexpected X,
            // expecting A or B".
            const char *sep = i ? " or " : ", expecting ";
            std::memcpy(out, sep, std::strlen(sep));
            out += std::strlen(sep);
            out += message_name(out, yytname[expected[i]]);
        }
    }
    *out = '\0';
    parser_yyerror(p_, message_);
    return 0;
}

// Apart from lowering top_ to 0 this only writes trace lines; no semantic value is released here.
void Driver::cleanup(int symbol) {
    if (token_ > 0) trace_symbol(p_, "Cleanup: discarding lookahead", symbol);
    for (; top_ > 0; top_--) trace_symbol(p_, "Cleanup: popping", yystos[stacks_.states[top_]]);
}

int Driver::run() {
    // References, not copies: grow() replaces both pointers in stacks_, and ss and vs must follow
    // them to the new block.
    int16_t *&ss = stacks_.states;
    VALUE *&vs = stacks_.values;
    // Recovery counter: 3 right after an error, one less for each token shifted, and 0 in normal
    // running. Rule actions receive its address and can change it too.
    int errstatus = 0;
    int symbol = -1;
    VALUE lval = Qundef;
    int state = 0;
    int code = 0;
    top_ = 0;
    ss[0] = 0;
    vs[0] = Qundef;
    if (p_->parser_yydebug) std::fprintf(stderr, "Starting parse\n");
    for (;;) {
        // A state was pushed at top_.
        if (p_->parser_yydebug) std::fprintf(stderr, "Entering state %d\n", state);
        // Pushes do not check for room themselves. Each one returns to this test, which grows a
        // 200-entry stack as soon as top_ reaches its last index, 199.
        if (top_ >= stacks_.capacity - 1 && (code = grow()) != 0) break;
        int n = yypact[state];
        int rule;
        if (pact_is_default(n)) {
            rule = yydefact[state];
        } else {
            if (token_ == no_token) {
                if (p_->parser_yydebug) std::fprintf(stderr, "Reading a token: ");
                lval = Qundef;
                token_ = yylex(&lval, p_);
            }
            if (token_ <= 0) {
                // Negative results are folded into 0, so the later comparisons need to know one
                // end value only.
                token_ = symbol = 0;
                if (p_->parser_yydebug) std::fprintf(stderr, "Now at end of input.\n");
            } else {
                symbol = token_symbol(token_);
                trace_symbol(p_, "Next token is", symbol);
            }
            n += symbol;
            // The rows of different states overlap in yytable. Only a yycheck entry equal to the
            // symbol shows that the slot belongs to this state; otherwise the state's default rule
            // applies, where 0 means an error.
            if (n < 0 || n > YYLAST || yycheck[n] != symbol) {
                rule = yydefact[state];
            } else {
                n = yytable[n];
                if (n == YYFINAL) break;  // accepted
                if (n > 0) {  // shift
                    if (errstatus) errstatus--;
                    trace_symbol(p_, "Shifting", symbol);
                    // The end token is kept after its shift, so yylex is not called again once the
                    // input has ended.
                    if (token_ != 0) token_ = no_token;
                    state = n;
                    ss[++top_] = (int16_t)state;
                    vs[top_] = lval;
                    continue;
                }
                rule = table_is_error(n) ? 0 : -n;
            }
        }
        if (rule != 0) {
            int len = yyr2[rule];
            // The right-hand side occupies base[1] to base[len]. The result starts out as the
            // first of these values, or as Qundef for an empty rule, and the action may replace
            // it.
            VALUE *base = vs + top_ - len;
            VALUE val = len ? base[1] : Qundef;
            if (p_->parser_yydebug) {
                std::fprintf(stderr, "Reducing stack by rule %d (line %lu):\n", rule - 1, (unsigned long)yyrline[rule]);
                for (int i = 1; i <= len; i++) {
                    std::fprintf(stderr, "   $%d = ", i);
                    print_symbol(yystos[ss[top_ - len + i]]);
                    std::fprintf(stderr, "\n");
                }
            }
            ripper_rule_action(p_, rule, base, &val, &errstatus);
            top_ -= len;
            int lhs = yyr1[rule];
            if (p_->parser_yydebug) {
                std::fprintf(stderr, "-> $$ = ");
                print_symbol(lhs);
                std::fprintf(stderr, "\n");
            }
            // The state uncovered by the pop, together with the left-hand symbol, selects the next
            // state. If the shared table has no entry for that pair, the symbol's default goto is
            // used.
            int g = yypgoto[lhs - YYNTOKENS] + ss[top_];
            state = 0 <= g && g <= YYLAST && yycheck[g] == ss[top_] ? yytable[g] : yydefgoto[lhs - YYNTOKENS];
            ss[++top_] = (int16_t)state;
            vs[top_] = val;
            if (p_->parser_yydebug) print_stack();
            continue;
        }
        // A syntax error.
        if (errstatus == 0) {
            if ((code = report_error(state, symbol)) != 0) break;
        } else if (errstatus == 3) {
            if (token_ == 0) {
                code = 1;
                break;
            }
            trace_symbol(p_, "Error: discarding", symbol);
            token_ = no_token;
        }
        errstatus = 3;
        // Pops states until one can shift the error symbol. Running out of stack at entry 0 ends
        // the parse with code 1.
        for (;;) {
            int e = yypact[state];
            if (!pact_is_default(e)) {
                e += error_symbol;
                if (0 <= e && e <= YYLAST && yycheck[e] == error_symbol && yytable[e] > 0) {
                    state = yytable[e];
                    break;
                }
            }
            if (top_ == 0) {
                code = 1;
                break;
            }
            trace_symbol(p_, "Error: popping", yystos[ss[top_]]);
            state = ss[--top_];
            if (p_->parser_yydebug) print_stack();
        }
        if (code) break;
        trace_symbol(p_, "Shifting", error_symbol);
        ss[++top_] = (int16_t)state;
        vs[top_] = lval;
    }
    cleanup(symbol);
    return code;
}

}  // namespace

int ripper_yyparse(parser_params *p) {
    Driver d(p);
    return d.run();
}
