// Recursive descent over the token list.  Precedence, lowest first:
// statement modifiers; not; and/or; assignment; ?:; .. ...; ||; &&;
// equality; comparison; | ^; &; << >>; + -; * / %; unary minus; **; ! ~ +.
#include "lang/parser.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <initializer_list>
#include <iterator>

namespace kx::lang {
namespace {

using Ends = std::initializer_list<std::string_view>;

// Binary operator levels handled by Parser::binary, lowest first.
const std::initializer_list<std::string_view> kBinaryLevels[] = {
    {"||"}, {"&&"}, {"<=>", "==", "===", "!=", "=~", "!~"}, {"<", "<=", ">", ">="},
    {"|", "^"}, {"&"}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"},
};
// A row's index in the table is its level, from 0 for || to 8 for * / %, so moving a row changes
// precedence. ** is absent because pow() reads it, grouping to the right.
constexpr int kBinaryLevelCount = sizeof(kBinaryLevels) / sizeof(kBinaryLevels[0]);

// Operator method names accepted after '.' and 'def'.
constexpr std::string_view kOperatorMethods[] = {
    "==", "!=", "<=>", "===", "=~", "<", "<=", ">", ">=", "+", "-", "*", "/", "%", "**",
    "<<", ">>", "&", "|", "^", "~", "!",
};

// op_assignment drops the last character to get the operator, so <<= yields << and ||= yields ||.
// An entry must therefore end in its =.
constexpr std::string_view kOpAssign[] = {
    "+=", "-=", "*=", "/=", "%=", "**=", "||=", "&&=", "|=", "&=", "^=", "<<=", ">>=",
};

// The variables of one method, class body, block or program. A name's position in `names` is its
// slot, and names are only ever appended, so a slot handed to a node stays right while later
// statements add variables. Each Scope is a local of the function that parses its construct.
struct Scope {
    std::vector<std::string> names;
    Scope *parent;
    bool block;     // sees the enclosing scope's variables
};

// Builds nodes in the Tree it is given, with one token of position (pos_) and a set of context
// members that say what surrounds that position. Functions that open a construct change these
// members and put them back before returning. After a ParseError they are not restored, so the
// parse cannot be resumed.
class Parser {
  public:
    explicit Parser(Tree &tree) : t_(tree) {}

    // The callback runs whenever the reader asks about a name, and it answers from scope_ at that
    // moment. Tokens are thus read under the declarations made so far, and a name has to be
    // declared before the tokens that depend on it are read.
    void program(std::string_view src) {
        TokenReader reader(src, 1, [this](const std::string &name) {
            int depth, index;
            return lookup(name, &depth, &index);
        });
        // reader_ and scope_ point at locals of this call. The nodes keep depths and indexes, not
        // pointers to a Scope.
        reader_ = &reader;
        Scope top{{}, nullptr, false};
        scope_ = &top;
        t_.root = statements({});
        if (tok().kind != Tok::End) unexpected();
        // Taken after the whole program is parsed, since any statement may add a variable.
        t_.nlocals = (int)top.names.size();
        reader_ = nullptr;
    }

  private:
    // ---- tokens ----
    // Token i of the current list, read from the source as needed; past
    // the end, the Tok::End.  A deque: references to read tokens stay good.
    Token &at(size_t i) {
        while (i >= toks_.size() && (toks_.empty() || toks_.back().kind != Tok::End)) toks_.push_back(reader_->next());
        // Past the end the answer is the last token, which is Tok::End. An interpolation's list
        // ends in its own Tok::End, so the loop above does not go on to the reader while such a
        // list is current.
        return toks_[i < toks_.size() ? i : toks_.size() - 1];
    }
    const Token &tok(size_t ahead = 0) { return at(pos_ + ahead); }
    // Stays put on Tok::End, so taking it again yields it again. The reference remains good while
    // more tokens are read, which lets callers use a taken token after looking further.
    Token &take() {
        Token &t = at(pos_);
        if (t.kind != Tok::End) pos_++;
        return t;
    }
    bool accept_op(std::string_view s) {
        if (!tok().op(s)) return false;
        pos_++;
        return true;
    }
    bool accept_kw(std::string_view s) {
        if (!tok().kw(s)) return false;
        pos_++;
        return true;
    }
    void expect_op(std::string_view s) {
        if (!accept_op(s)) unexpected();
    }
    void expect_kw(std::string_view s) {
        if (!accept_kw(s)) unexpected();
    }
    void skip_newlines() {
        while (tok().kind == Tok::Newline) pos_++;
    }

    // Reports the current token, the first one not consumed. A caller that has already taken the
    // offending token must step back first, as keyword() does.
    [[noreturn, gnu::noinline]] void unexpected() {
        const Token &t = tok();
        std::string what;
        switch (t.kind) {
        case Tok::End: what = "end-of-input"; break;
        case Tok::Newline: what = t.text == ";" ? "';'" : "'\\n'"; break;
        case Tok::Integer: case Tok::Float: what = "numeric literal"; break;
        case Tok::String: what = "string literal"; break;
        case Tok::Label: what = "label"; break;
        default: what = "'" + t.text + "'";
        }
        throw ParseError{t.line, "unexpected " + what};
    }

    // Tok::End counts as an end whatever `ends` holds, so loops stop there; statements() then
    // decides whether that was allowed. Only keywords and operators are compared, so a string
    // literal "end" does not close a body.
    bool at_end_of(Ends ends) {
        const Token &t = tok();
        if (t.kind == Tok::End) return true;
        if (t.kind != Tok::Keyword && t.kind != Tok::Op) return false;
        for (auto e : ends)
            if (t.text == e) return true;
        return false;
    }

    // ---- scopes ----
    bool lookup(const std::string &name, int *depth, int *index) const {
        // depth counts the scopes walked outward and index is the slot in the one that matched.
        // With x in slot 0 of a method, a use of x two blocks down gives depth 2, index 0.
        int d = 0;
        for (const Scope *s = scope_; s; s = s->parent, d++) {
            for (size_t i = 0; i < s->names.size(); i++) {
                if (s->names[i] == name) {
                    *depth = d;
                    *index = (int)i;
                    return true;
                }
            }
            // The scope of a method, class body or program is searched itself, but nothing beyond
            // it: a def inside a block does not see the block's variables.
            if (!s->block) break;
        }
        return false;
    }
    // A variable for an assignment: the visible one of that name, else a
    // new one in this scope.
    void declare(const std::string &name) {
        int depth, index;
        if (!lookup(name, &depth, &index)) scope_->names.push_back(name);
    }
    // A parameter: always this scope's own, shadowing outer variables.
    int declare_param(const std::string &name) {
        // A repeated name shares one slot: the second a of |a, a| gets the index of the first.
        for (size_t i = 0; i < scope_->names.size(); i++)
            if (scope_->names[i] == name) return (int)i;
        scope_->names.push_back(name);
        return (int)scope_->names.size() - 1;
    }
    // For an assignment the name is declared first, so the lookup below finds it. For a read the
    // caller must know the name is visible; otherwise lookup leaves depth and index untouched.
    VarNode *local(NodeKind kind, int line, const std::string &name) {
        auto *v = t_.make<VarNode>(kind, line, name);
        if (kind == NodeKind::LocalAsgn) declare(name);
        lookup(name, &v->depth, &v->index);
        return v;
    }

    [[gnu::noinline]] void mark_code_line(int line) {
        if ((int)t_.code_lines.size() < line) t_.code_lines.resize(line, false);
        t_.code_lines[line - 1] = true;
    }

    // ---- statements ----
    ListNode *statements(Ends ends) {
        // Reads statements until a token in `ends`, which is left for the caller to take. An empty
        // `ends` means the list runs to Tok::End, as for a program or an interpolation.
        auto *seq = t_.make<ListNode>(NodeKind::Seq, tok().line);
        for (;;) {
            skip_newlines();
            if (at_end_of(ends)) break;
            mark_code_line(tok().line);
            seq->items.push_back(statement());
            // Two statements need a newline or ; between them, though the last may be followed
            // directly by the closing token, as in { a }.
            if (tok().kind != Tok::Newline && !at_end_of(ends)) unexpected();
        }
        // at_end_of also stops the loop at the end of input, which is an error when a closing
        // token was due.
        if (ends.size() && tok().kind == Tok::End) unexpected();
        return seq;
    }

    Node *statement() {
        // A leading * or a group of targets can only be recognized before parsing, since neither
        // reads as an ordinary expression. Other multiple assignments show themselves by the comma
        // after a first assignable expression.
        if (tok().op("*") || (tok().op("(") && starts_nested_targets())) return modifiers(multi_assign(nullptr));
        Node *n = expr_stmt();
        if (tok().op(",") && assignable(n)) n = multi_assign(n);
        return modifiers(n);
    }

    // ---- multiple assignment ----

    // Whether the ( here opens a group of targets: `(a, b), c = x`.  A
    // group is short: the look ahead stays within a few tokens, so nested
    // parentheses do not cost a scan each.
    bool starts_nested_targets() {
        constexpr size_t kLookAhead = 32;
        const Token &first = tok(1);
        // The token after the ( must be able to begin a target; this turns away most parenthesized
        // expressions after one token.
        if (first.kind != Tok::Ident && first.kind != Tok::IVar && first.kind != Tok::GVar && !first.op("*"))
            return false;
        int depth = 0;
        for (size_t i = 0; i < kLookAhead; i++) {
            const Token &t = tok(i);
            if (t.kind == Tok::End || t.kind == Tok::Newline) return false;
            if (t.op("(") || t.op("[") || t.op("{")) depth++;
            else if (t.op(")") || t.op("]") || t.op("}")) {
                // The bracket that brings depth back to 0 closes the group, and the token after it
                // decides. In `(a, b), c = x` the ) is token 4 and token 5 is a comma, so it is a
                // group; in `(a + b) * c` a * follows, so it is not.
                if (--depth == 0) return tok(i + 1).op(",") || tok(i + 1).op("=");
            }
        }
        return false;
    }

    // The target a parsed left-hand expression stands for.
    Node *target(Node *lhs) {
        // Attribute and index targets such as a.b and a[0] stay as the call that was read.
        // Variables and constants become assignment nodes with a null value, because the
        // right-hand side is kept once, in the MultiAsgnNode.
        if (!assignable(lhs)) unexpected();
        if (lhs->kind == NodeKind::Call && !static_cast<CallNode *>(lhs)->bare) return lhs;
        if (lhs->kind == NodeKind::Call) declare(static_cast<CallNode *>(lhs)->name.text);
        return assignment(lhs, nullptr);
    }

    // Targets up to `=` (or the `)` of a nested group), the first already read.
    void targets(MultiAsgnNode *m, Node *first, std::string_view close) {
        kx_stack_check();  // groups nest: a, ((b)) = x
        // Targets before the splat go to pre and later ones to post: `a, *b, c = x` gives pre [a],
        // splat b, post [c].
        auto add = [&](Node *t) { (m->splat ? m->post : m->pre).push_back(t); };
        if (first) {
            add(target(first));
            if (!accept_op(",")) return;
        }
        for (;;) {
            if (tok().op(close) || tok().op("=")) return;  // a, = x
            int line = tok().line;
            if (accept_op("*")) {
                if (m->splat) unexpected();
                bool named = !tok().op(",") && !tok().op("=") && !tok().op(close);
                // A splat without a name still stores a Nil node. m->splat must be non-null for
                // later targets to go to post and for a second * to be rejected.
                m->splat = named ? target(unary()) : t_.make<Node>(NodeKind::Nil, line);
            } else if (accept_op("(")) {
                auto *inner = t_.make<MultiAsgnNode>(line);
                targets(inner, nullptr, ")");
                expect_op(")");
                add(inner);
            } else {
                // unary() stops before a comma or =, so it reads a single target and leaves the
                // assignment to this function's caller.
                add(target(unary()));
            }
            if (!accept_op(",")) return;
        }
    }

    // `first` is null when the statement begins with * or (, in which case targets() reads them
    // all.
    [[gnu::noinline]] Node *multi_assign(Node *first) {
        auto *m = t_.make<MultiAsgnNode>(first ? first->line : tok().line);
        targets(m, first, "=");
        expect_op("=");
        skip_newlines();
        int line = tok().line;
        auto *list = t_.make<ListNode>(NodeKind::Array, line);
        for (;;) {
            if (accept_op("*")) list->items.push_back(t_.make<PairNode>(NodeKind::Splat, line, ternary()));
            else list->items.push_back(rhs());
            if (!accept_op(",")) break;
            skip_newlines();
        }
        // A single plain value is stored as it is, while several values, or one splat, stay in an
        // Array node. `a, b = x` keeps x itself; `a, b = 1, 2` and `a, b = *x` keep a list.
        m->value = list->items.size() == 1 && list->items[0]->kind != NodeKind::Splat ? list->items[0] : list;
        return m;
    }

    // Trailing `if`, `unless`, `while`, `until` and `rescue` of a statement.
    [[gnu::noinline]] Node *modifiers(Node *n) {
        // Each turn wraps what has been read so far, so in `x if a unless b` the unless encloses
        // the if. n is the entire statement: `a = b rescue c` guards the assignment, not just b.
        for (;;) {
            int line = tok().line;
            if (accept_kw("if")) {
                n = t_.make<IfNode>(line, expr_stmt(), n, nullptr);
            } else if (accept_kw("unless")) {
                // The same node as for `if`, with the statement in the else place.
                n = t_.make<IfNode>(line, expr_stmt(), nullptr, n);
            } else if (tok().kw("while") || tok().kw("until")) {
                bool until = take().text == "until";
                auto *w = t_.make<PairNode>(NodeKind::While, line, expr_stmt(), n);
                w->flag = until;
                n = w;
            } else if (accept_kw("rescue")) {
                auto *b = t_.make<BeginNode>(line);
                b->body = n;
                // Marks the fallback expression as rescue code, so that a retry in it is accepted.
                // The clause names no classes and no variable.
                jumps_.push_back('r');
                b->rescues.push_back(RescueClause{{}, nullptr, expr_stmt()});
                jumps_.pop_back();
                n = b;
            } else {
                return n;
            }
        }
    }

    Node *expr_stmt() {
        Node *n = not_expr();
        // `and` and `or` share one level and group to the left: `a or b and c` is (a or b) and c.
        while (tok().kw("and") || tok().kw("or")) {
            NodeKind k = take().text == "and" ? NodeKind::And : NodeKind::Or;
            skip_newlines();
            n = t_.make<PairNode>(k, n->line, n, not_expr());
        }
        return n;
    }

    Node *not_expr() {
        kx_stack_check();
        int line = tok().line;
        if (accept_kw("not")) return t_.make<PairNode>(NodeKind::Not, line, not_expr());
        return expr();
    }

    // ---- assignment ----
    static bool assignable(const Node *n) {
        // Decides on the parsed node whether an = may follow. A bare name, a.b and a[1] qualify;
        // foo(), a.b() and a.b 1 do not, nor does a call with a block or one that is already an
        // assignment. Code that casts a target to VarNode relies on this check.
        switch (n->kind) {
        case NodeKind::LocalVar: case NodeKind::InstanceVar: case NodeKind::GlobalVar:
        case NodeKind::Const:
            return true;
        case NodeKind::Call: {
            auto *c = static_cast<const CallNode *>(n);
            if (c->block || c->block_pass || c->assign) return false;
            if (c->bare) return true;
            if (!c->recv) return false;
            return c->name.text == "[]" || (c->args.empty() && !c->has_parens);
        }
        default:
            return false;
        }
    }

    // The node that reads the target of an op-assignment.
    Node *as_target(Node *lhs) {
        // A name not seen before was parsed as a bare call. In `x ||= 1` it has to become a
        // variable, so it is declared and replaced by a read of the new slot.
        if (lhs->kind == NodeKind::Call && static_cast<CallNode *>(lhs)->bare) {
            auto *c = static_cast<CallNode *>(lhs);
            declare(c->name.text);
            return local(NodeKind::LocalVar, c->line, c->name.text);
        }
        return lhs;
    }

    // Expects lhs to have passed assignable(). A null value comes from target() and only for
    // variables and constants, never for the call case that appends it to the arguments.
    [[gnu::noinline]] Node *assignment(Node *lhs, Node *value) {
        int line = lhs->line;
        switch (lhs->kind) {
        case NodeKind::Call: {
            auto *c = static_cast<CallNode *>(lhs);
            if (c->bare) {
                auto *v = local(NodeKind::LocalAsgn, line, c->name.text);
                v->value = value;
                return v;
            }
            // a[i] = v becomes a call of []= with arguments i, v, and a.b = v a call of b= with v.
            // The assign flag stops the result from being taken as a target again.
            auto *set = t_.make<CallNode>(line, c->recv, c->name.text == "[]" ? "[]=" : c->name.text + "=");
            set->args = c->args;
            set->args.push_back(value);
            set->assign = true;
            return set;
        }
        case NodeKind::LocalVar: {
            auto *v = local(NodeKind::LocalAsgn, line, static_cast<VarNode *>(lhs)->name.text);
            v->value = value;
            return v;
        }
        default: {
            auto *old = static_cast<VarNode *>(lhs);
            NodeKind k = lhs->kind == NodeKind::InstanceVar ? NodeKind::InstanceAsgn
                         : lhs->kind == NodeKind::GlobalVar ? NodeKind::GlobalAsgn
                                                            : NodeKind::ConstAsgn;
            auto *v = t_.make<VarNode>(k, line, old->name.text);
            // Keeps the path of a constant, so A::B = 1 and ::B = 1 still name the right place.
            v->scope = old->scope;
            v->top = old->top;
            v->value = value;
            return v;
        }
        }
    }

    Node *expr() {
        Node *lhs = ternary();
        const Token &t = tok();
        if (t.kind != Tok::Op || !assignable(lhs)) return lhs;
        if (t.text == "=") {
            // Declares the name before anything after the = is read. Both the lookups of the
            // right-hand side and the reader's questions must already see it: in `n = n /2` the
            // second n is a variable, and the slash divides.
            if (lhs->kind == NodeKind::Call && static_cast<CallNode *>(lhs)->bare)
                declare(static_cast<CallNode *>(lhs)->name.text);
            take();
            skip_newlines();
            return assignment(lhs, rhs());
        }
        for (auto op : kOpAssign)
            if (t.text == op) return op_assignment(lhs, op);
        return lhs;
    }

    [[gnu::noinline]] Node *op_assignment(Node *lhs, std::string_view op) {
        // The operator token is taken and its target declared before rhs() runs, so a new name is
        // already visible in its own right-hand side.
        take();
        skip_newlines();
        Node *target = as_target(lhs);
        std::string name(op.substr(0, op.size() - 1));
        return t_.make<OpAsgnNode>(lhs->line, target, name, rhs());
    }

    // Recursing through expr() makes assignment group to the right: a = b = 1 assigns b first. A
    // `not` is accepted here although expr() alone would take it as a primary.
    Node *rhs() { return tok().kw("not") ? not_expr() : expr(); }

    // ---- operators ----
    Node *ternary() {
        // Both branches are full expressions, so `a ? b : c ? d : e` nests in the last branch.
        // Newlines may follow the ? and stand on either side of the colon.
        Node *c = range();
        if (!tok().op("?")) return c;
        take();
        skip_newlines();
        Node *a = expr();
        skip_newlines();
        expect_op(":");
        skip_newlines();
        return t_.make<IfNode>(c->line, c, a, expr());
    }

    Node *range() {
        Node *l = binary(0);
        // Ranges do not chain and need both ends; a second .. is left for the caller. flag is set
        // for ..., which excludes the end.
        if (tok().op("..") || tok().op("...")) {
            bool excl = take().text == "...";
            skip_newlines();
            auto *r = t_.make<PairNode>(NodeKind::Range, l->line, l, binary(0));
            r->flag = excl;
            return r;
        }
        return l;
    }

    // A null recv stands for a call without an explicit receiver, as used for plain names, lambda
    // and the backquote method.
    [[gnu::noinline]] CallNode *call(int line, Node *recv, std::string name, std::vector<Node *> args = {}) {
        auto *c = t_.make<CallNode>(line, recv, std::move(name));
        c->args = std::move(args);
        return c;
    }

    // The level of a binary operator token, or -1.
    static int binary_level(const Token &t) {
        // The -1 for other tokens is below any min_level passed to binary(), which is how its loop
        // ends.
        if (t.kind != Tok::Op) return -1;
        for (int level = 0; level < kBinaryLevelCount; level++)
            for (auto op : kBinaryLevels[level])
                if (t.text == op) return level;
        return -1;
    }

    // Operators of `min_level` and above, left-associative: one frame per
    // operand rather than per level, so deep nesting stays shallow here.
    Node *binary(int min_level) {
        // For `1 + 2 * 3 - 4`, the + (level 7) reads its right side with binary(8). That takes 2 *
        // 3 and stops at the -, whose level 7 is too low. The loop here then applies the - to the
        // sum, giving (1 + 2 * 3) - 4.
        Node *l = unary_minus();
        for (;;) {
            int level = binary_level(tok());
            if (level < min_level) return l;
            std::string op = take().text;
            skip_newlines();
            // Asking for level + 1 on the right leaves an operator of the same level to this loop,
            // which is what makes a - b - c group to the left.
            l = binary_node(op, l, binary(level + 1));
        }
    }

    // || and && become nodes of their own because they are not method calls. != and !~ are read as
    // the negation of an == or =~ call, so written as operators they never call a method named !=
    // or !~.
    [[gnu::noinline]] Node *binary_node(const std::string &op, Node *l, Node *r) {
        if (op == "||") return t_.make<PairNode>(NodeKind::Or, l->line, l, r);
        if (op == "&&") return t_.make<PairNode>(NodeKind::And, l->line, l, r);
        if (op == "!=") {
            auto *eq = call(l->line, l, "==", {r});
            eq->op = BasicOp::Eq;
            return t_.make<PairNode>(NodeKind::Not, l->line, eq);
        }
        if (op == "!~") return t_.make<PairNode>(NodeKind::Not, l->line, call(l->line, l, "=~", {r}));
        auto *c = call(l->line, l, op, {r});
        c->op = basic_op_of(c->name.text);
        return c;
    }

    // lit must be a Float or Integer node. An integer's value fits int64_t and is at least 0
    // before the first negation, so this cannot overflow. For one kept as digits, `negative` alone
    // carries the sign.
    static void negate(Node *lit) {
        if (lit->kind == NodeKind::Float) {
            auto *f = static_cast<FloatNode *>(lit);
            f->value = -f->value;
        } else {
            auto *i = static_cast<IntegerNode *>(lit);
            i->value = -i->value;
            i->negative = !i->negative;
        }
    }

    Node *unary_minus() {
        kx_stack_check();
        if (!tok().op("-")) return pow();
        const Token &minus = take();
        int line = minus.line;
        // With no space after it the minus joins the number: -2 is a literal, while - 2 is a call
        // of -@ on 2. The operand of -@ is read by unary_minus(), so -x ** 2 is -(x ** 2).
        if (!minus.space_after && (tok().kind == Tok::Integer || tok().kind == Tok::Float))
            return negative_literal(line);
        return call(line, unary_minus(), "-@");
    }

    // The sign belongs to the literal, except before **: -2 ** 2 is -(2 ** 2).
    [[gnu::noinline]] Node *negative_literal(int line) {
        // lit is kept apart from n because the sign is put on the literal in place, after the
        // calls on it are read: -2.abs is the call of abs on -2. When n == lit nothing was
        // applied, and only then is a following ** handled here.
        Node *lit = primary();
        Node *n = postfix(lit);
        if (n == lit && tok().op("**")) {
            take();
            skip_newlines();
            return call(line, call(line, lit, "**", {unary_minus()}), "-@");
        }
        negate(lit);
        return n;
    }

    Node *pow() {
        Node *b = unary();
        if (!tok().op("**")) return b;
        take();
        skip_newlines();
        // The right operand may itself start with a minus or contain **, so 2 ** -1 is accepted
        // and 2 ** 3 ** 2 is 2 ** 9.
        return call(b->line, b, "**", {unary_minus()});
    }

    Node *unary() {
        kx_stack_check();
        int line = tok().line;
        if (accept_op("!")) return t_.make<PairNode>(NodeKind::Not, line, unary());
        if (accept_op("~")) return call(line, unary(), "~");
        if (tok().op("+")) {
            take();
            Node *n = unary();
            // A plus before a number is dropped; before anything else it is a call of +@.
            return (n->kind == NodeKind::Integer || n->kind == NodeKind::Float) ? n : call(line, n, "+@");
        }
        // Reached when a minus follows another prefix, as in !-a, since unary_minus() handles a
        // leading one before coming here.
        if (tok().op("-")) return unary_minus();
        return postfix(primary());
    }

    // ---- calls ----
    bool method_name_token(std::string *name) {
        // Consumes tokens and sets *name only when it succeeds. Keywords are accepted, so a.class
        // and a.end are method calls.
        const Token &t = tok();
        if (t.kind == Tok::Ident || t.kind == Tok::Const || t.kind == Tok::Keyword) {
            *name = take().text;
            return true;
        }
        if (t.op("[") && tok(1).op("]")) {
            pos_ += 2;
            *name = "[]";
            // The = belongs to the name only when it touches the ], so `def []=(k, v)` defines
            // []=.
            if (tok().op("=") && !tok().space_before) {
                pos_++;
                *name = "[]=";
            }
            return true;
        }
        if (t.kind == Tok::Op) {
            for (auto op : kOperatorMethods) {
                if (t.text == op) {
                    *name = take().text;
                    return true;
                }
            }
        }
        return false;
    }

    Node *postfix(Node *n) {
        // Each turn makes the expression so far the receiver or scope of the next part, so
        // a.b[0].c nests from the left.
        for (;;) {
            const Token &t = tok();
            int line = t.line;
            if (t.op(".")) {
                take();
                skip_newlines();
                std::string name;
                if (tok().op("(") && !tok().space_before) name = "call";  // f.(x)
                else if (!method_name_token(&name)) unexpected();
                n = call_rest(call(line, n, name));
            } else if (t.op("::")) {
                take();
                // A::B is a constant, while A::B(x), with the parenthesis touching, is a method
                // call. So is A::b, whatever follows.
                if (tok().kind == Tok::Const && !(tok(1).op("(") && !tok(1).space_before)) {
                    auto *c = t_.make<VarNode>(NodeKind::Const, line, take().text);
                    c->scope = n;
                    n = c;
                } else {
                    std::string name;
                    if (!method_name_token(&name)) unexpected();
                    n = call_rest(call(line, n, name));
                }
            } else if (t.op("[") && !(t.space_before && n->kind == NodeKind::Call &&
                                      static_cast<CallNode *>(n)->bare)) {
                // An index is a call of [] with everything up to the ] as arguments. For a local
                // variable `a [1]` lands here as well; for a name that is no variable, call_rest
                // has already taken [1] as an argument.
                take();
                auto *c = call(line, n, "[]");
                arg_list_in(c, "]");
                n = c;
            } else {
                return n;
            }
        }
    }

    // Whether the token after a method name starts an argument of a call
    // without parentheses: `foo -1`, `foo [1]`, `foo *a` but not `foo - 1`.
    bool command_arg_start() {
        const Token &t = tok();
        switch (t.kind) {
        case Tok::Integer: case Tok::Float: case Tok::String: case Tok::Symbol: case Tok::DSymbol:
        case Tok::Ident: case Tok::Const: case Tok::IVar: case Tok::GVar: case Tok::Label:
        case Tok::Words: case Tok::Symbols: case Tok::XString:
        case Tok::Regexp:
            return true;
        case Tok::Keyword:
            // Only keywords that can begin a value are listed. `if`, `while`, `and` or `do` after
            // a name must not start an argument, or `foo if x` would lose its modifier.
            for (auto k : {"nil", "true", "false", "self", "not", "__FILE__", "__LINE__", "super",
                           "yield", "case", "begin", "def"})
                if (t.text == k) return true;
            return false;
        case Tok::Op:
            // Without a space before it the operator continues the expression: foo-1 subtracts. A
            // bracket, parenthesis or -> after a space starts an argument, so `foo (1), 2` passes
            // two. The other operators also need no space after them.
            if (!t.space_before) return false;
            if (t.text == "[" || t.text == "(" || t.text == "->") return true;
            for (auto o : {"-", "+", "*", "&", "::", "!", "~"})
                if (t.text == o) return !t.space_after;
            return false;
        default:
            return false;
        }
    }

    // Arguments, then a block, of a call whose name has been read.
    [[gnu::noinline]] CallNode *call_rest(CallNode *c) {
        // An empty pair of parentheses still sets has_parens, which tells a.b() from a.b and keeps
        // it from being an assignment target.
        if (tok().op("(") && !tok().space_before) {
            take();
            c->has_parens = true;
            arg_list_in(c, ")");
        } else if (command_arg_start()) {
            // While the arguments are read, a `do` is left alone, so in `foo bar do ... end` the
            // block goes to foo. The count is lowered before block_part so that this call may
            // claim it, unless something further out also holds it back. A { block still goes to
            // bar.
            no_do_++;
            arg_list(c, false);
            no_do_--;
        }
        block_part(c);
        return c;
    }

    [[gnu::noinline]] void arg_list_in(CallNode *c, std::string_view close) {
        // Inside brackets a `do` cannot belong to a command or loop outside them, so the count
        // starts again from 0 and is put back afterwards. `foo bar(baz do ... end)` gives the
        // block to baz.
        int saved = no_do_;
        no_do_ = 0;
        skip_newlines();
        if (!tok().op(close)) arg_list(c, true);
        skip_newlines();
        expect_op(close);
        no_do_ = saved;
    }

    void arg_list(CallNode *c, bool bracketed) {
        // All key and value pairs of one call share a single hash, made at the first pair and
        // appended last: `f 1, a: 2, "b" => 3` has two arguments, 1 and a hash of two pairs.
        HashNode *hash = nullptr;
        auto pair = [&](Node *k, Node *v) {
            if (!hash) hash = t_.make<HashNode>(k->line);
            hash->pairs.emplace_back(k, v);
        };
        for (;;) {
            const Token &t = tok();
            int line = t.line;
            if (t.op("*")) {
                take();
                c->args.push_back(t_.make<PairNode>(NodeKind::Splat, line, expr()));
            } else if (t.op("&")) {
                take();
                // The block argument is kept apart from args; array_literal uses this to reject
                // it.
                c->block_pass = expr();
            } else if (t.kind == Tok::Label) {
                std::string key = take().text;
                skip_newlines();
                pair(t_.make<SymbolNode>(line, key), expr());
            } else {
                Node *e = expr();
                if (accept_op("=>")) {
                    skip_newlines();
                    pair(e, expr());
                } else {
                    c->args.push_back(e);
                }
            }
            if (!accept_op(",")) break;
            skip_newlines();
            // A trailing comma is allowed only before a closing bracket. Without brackets the next
            // argument must follow, though it may be on the next line.
            if (bracketed && (tok().op(")") || tok().op("]"))) break;
        }
        if (hash) c->args.push_back(hash);
    }

    void block_part(CallNode *c) {
        if (tok().op("{")) {
            c->block = block("}");
            // A name with a block is a call for certain and can no longer turn into a variable.
            c->bare = false;
        } else if (tok().kw("do") && no_do_ == 0) {
            c->block = block("end");
            c->bare = false;
        }
    }

    BlockNode *block(std::string_view close) {
        return block_scope(take().line, [&](BlockNode *b) {
            // The reader delivers two bars side by side as one operator, which here means an empty
            // parameter list.
            if (accept_op("||")) {
            } else if (accept_op("|")) {
                params(b->params, "|");
            }
            b->body = statements({close});
            expect_close(close);
        });
    }

    // ->(params) { body } and -> params do body end: a block for `lambda`.
    [[gnu::noinline]] Node *lambda_literal(int line) {
        BlockNode *blk = block_scope(line, [&](BlockNode *b) {
            // Without parentheses the list has no closing token and ends at the first parameter
            // with no comma after it. The `do` is taken here regardless of no_do_, because it is
            // part of the literal.
            if (accept_op("(")) params(b->params, ")");
            else if (tok().kind == Tok::Ident || tok().op("*") || tok().op("&")) params(b->params, "");
            std::string_view close = accept_op("{") ? "}" : "end";
            if (close == "end") expect_kw("do");
            b->body = statements({close});
            expect_close(close);
        });
        auto *c = call(line, nullptr, "lambda");
        c->block = blk;
        return c;
    }

    // The scope of a block literal around parse(block), which reads its
    // parameters and body.
    template <class F> BlockNode *block_scope(int line, F parse) {
        // Sets up a new scope and block context, then puts the previous one back. parse() must
        // read the parameters as well as the body, since both take slots in this scope.
        BlockNode *b = t_.make_block();
        b->line = line;
        Scope s{{}, scope_, true};
        scope_ = &s;
        int saved = no_do_;
        no_do_ = 0;
        // Every block already open in this method, and the method itself, learns that it contains
        // a block. This runs before b is pushed, so b is marked only by blocks nested in it.
        for (BlockNode *outer : block_stack_) outer->holds_blocks = true;
        if (def_) def_->holds_blocks = true;
        block_stack_.push_back(b);
        jumps_.push_back('b');
        parse(b);
        jumps_.pop_back();
        block_stack_.pop_back();
        no_do_ = saved;
        // Counts parameters, hidden slots and variables first assigned in the body, so it is read
        // after parse().
        b->nlocals = (int)s.names.size();
        scope_ = s.parent;
        return b;
    }

    void expect_close(std::string_view close) {
        // `end` arrives as a keyword and } as an operator, so the two need different checks.
        if (close == "end") expect_kw("end");
        else expect_op(close);
    }

    // Parameter list up to `close` ("" for a def without parentheses).
    void params(Params &p, std::string_view close) {
        bool block = close == "|";
        if (!(close.size() && tok().op(close))) {
            for (;;) {
                if (accept_op("*")) {
                    // A nameless rest parameter still takes a slot, under the name *, which no
                    // identifier can match.
                    p.rest = declare_param(tok().kind == Tok::Ident ? take().text : "*");
                } else if (accept_op("&")) {
                    if (tok().kind != Tok::Ident) unexpected();
                    p.block = declare_param(take().text);
                } else if (tok().kind == Tok::Ident) {
                    int slot = declare_param(take().text);
                    // Inside bars the default is read by unary_minus(), which does not take binary
                    // operators; otherwise the closing | of |a = 1| would be read as an operator.
                    // The parameter is declared first, and later defaults can refer to it.
                    if (accept_op("=")) p.optional.emplace_back(slot, block ? unary_minus() : ternary());
                    else (after_optional(p) ? p.post : p.required).push_back(slot);
                } else if (tok().op("(")) {
                    // Plain parameters and groups are required until an optional or rest one has
                    // been read, and post after that. For `a, b = 1, c`: required holds slot 0,
                    // optional slot 1, post slot 2.
                    int slot = param_group(p);
                    (after_optional(p) ? p.post : p.required).push_back(slot);
                } else {
                    unexpected();
                }
                if (!accept_op(",")) break;
                if (block && tok().op("|")) {
                    // Records |a,| as different from |a|; the parameter lists alone would be
                    // equal.
                    p.trailing_comma = true;
                    break;
                }
            }
        }
        // Names after a ; in the bars are variables of the block itself. They get slots, so they
        // hide outer ones, but enter no parameter list. A real line break has a different text and
        // is not accepted here.
        if (block && tok().kind == Tok::Newline && tok().text == ";") {
            take();
            do {
                if (tok().kind != Tok::Ident) unexpected();
                declare_param(take().text);
            } while (accept_op(","));
        }
        if (close.size()) expect_op(close);
    }

    // Whether a required parameter read now comes after optional ones or the rest.
    static bool after_optional(const Params &p) { return p.rest >= 0 || !p.optional.empty(); }

    // A parameter (a, *b, (c, d)): a slot of its own that a MultiAsgn
    // spreads over the named ones once the arguments are bound.
    int param_group(Params &p) {
        int line = take().line;
        // The count makes the name unique in this scope, and its parentheses keep program text
        // from naming it. For |(a, b), c| the slots are: 0 hidden, 1 a, 2 b, 3 c.
        std::string hidden = "()" + std::to_string(scope_->names.size());
        int slot = declare_param(hidden);
        MultiAsgnNode *m = param_targets(line);
        auto *value = t_.make<VarNode>(NodeKind::LocalVar, line, hidden);
        value->index = slot;
        m->value = value;
        // Only the hidden slot is returned as a parameter; the spreading waits in `unpack`.
        p.unpack.push_back(m);
        return slot;
    }

    // The names of a parameter group after its `(`, through its `)`.
    MultiAsgnNode *param_targets(int line) {
        kx_stack_check();
        auto *m = t_.make<MultiAsgnNode>(line);
        do {
            int l = tok().line;
            bool splat = accept_op("*");
            Node *t;
            if (!splat && accept_op("(")) {
                t = param_targets(l);
            } else if (tok().kind == Tok::Ident) {
                // Unlike targets(), which may assign a variable of an outer scope, a name here
                // always gets a slot of the scope being read.
                auto *v = t_.make<VarNode>(NodeKind::LocalAsgn, l, tok().text);
                v->index = declare_param(take().text);
                t = v;
            } else if (splat) {
                // As in targets(), a Nil node marks a splat without a name, so that later names go
                // to post.
                t = t_.make<Node>(NodeKind::Nil, l);
            } else {
                unexpected();
            }
            if (splat) {
                if (m->splat) unexpected();
                m->splat = t;
            } else {
                (m->splat ? m->post : m->pre).push_back(t);
            }
        } while (accept_op(","));
        expect_op(")");
        return m;
    }

    // ---- primaries ----
    [[gnu::noinline]] Node *integer(const Token &t) {
        auto *n = t_.make<IntegerNode>(t.line);
        uint64_t mag = 0;
        auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), mag, t.base);
        // Up to 9223372036854775807 the value is stored directly. One more, or a number that
        // overflows 64 bits, keeps its digits and base instead. The sign is added later by
        // negate().
        if (r.ec == std::errc() && mag <= (uint64_t)INT64_MAX) {
            n->value = (int64_t)mag;
        } else {
            n->small = false;
            n->digits = t.text;
            n->base = t.base;
        }
        return n;
    }

    // A literal's pieces, its code pieces parsed (and their tokens used up).
    [[gnu::noinline]] StringNode *string(Token &t) {
        // t stays usable while a piece is parsed, although sub_program swaps the token list:
        // moving a deque hands over its elements without relocating them.
        auto *s = t_.make<StringNode>(t.line);
        for (StrPiece &p : t.pieces) {
            if (p.code) s->parts.push_back(StringPart{"", sub_program(p.tokens)});
            else s->parts.push_back(StringPart{p.text, nullptr});
        }
        return s;
    }

    // The statements of an interpolation, parsed in the current scope.
    Node *sub_program(std::vector<Token> &tokens) {
        // The piece's tokens stand in for the current list, and list and position are put back
        // together. scope_ is left as it is, so #{x} sees the variables around the literal, and an
        // assignment inside it declares one there.
        std::deque<Token> saved = std::move(toks_);
        size_t saved_pos = pos_;
        toks_.assign(std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end()));
        tokens.clear();
        pos_ = 0;
        Node *n = statements({});
        if (tok().kind != Tok::End) unexpected();
        toks_ = std::move(saved);
        pos_ = saved_pos;
        return n;
    }

    Node *primary() {
        const Token &t = tok();
        int line = t.line;
        switch (t.kind) {
        case Tok::Integer: return integer(take());
        case Tok::Float: return t_.make<FloatNode>(line, take().fval);
        case Tok::String: return string_literal();
        case Tok::Symbol: return t_.make<SymbolNode>(line, take().text);
        case Tok::DSymbol: {
            StringNode *s = string(take());
            s->symbol = true;
            return s;
        }
        case Tok::Regexp: return regexp_literal();
        case Tok::IVar: return t_.make<VarNode>(NodeKind::InstanceVar, line, take().text);
        case Tok::GVar: return t_.make<VarNode>(NodeKind::GlobalVar, line, take().text);
        case Tok::Const: return constant(line);
        case Tok::Ident: return identifier();
        case Tok::Keyword: return keyword();
        case Tok::Words: case Tok::Symbols: return word_list(take());
        case Tok::XString: return command_output(take());
        case Tok::Op: break;
        // A newline, a label or the end of input cannot begin an operand.
        default: unexpected();
        }
        if (accept_op("(")) return parenthesized(line);
        if (accept_op("->")) return lambda_literal(line);
        if (tok().op("[")) return array_literal(line);
        if (accept_op("{")) return hash(line);
        if (accept_op("::")) {
            if (tok().kind != Tok::Const) unexpected();
            auto *c = t_.make<VarNode>(NodeKind::Const, line, take().text);
            c->top = true;
            return c;
        }
        unexpected();
    }

    // %w[] %W[] %i[] %I[]: an Array of Strings or Symbols, one a word, a
    // word being the pieces from one that starts a word to the next.
    [[gnu::noinline]] Node *word_list(Token &t) {
        auto *a = t_.make<ListNode>(NodeKind::Array, t.line);
        StringNode *s = nullptr;
        for (StrPiece &p : t.pieces) {
            // The first piece must start a word, since s is null until one does. %W[a b#{c}d] has
            // four pieces but two words: a, and one made of b, the code c, and d.
            if (p.starts_word) {
                s = t_.make<StringNode>(t.line);
                s->symbol = t.kind == Tok::Symbols;
                a->items.push_back(s);
            }
            s->parts.push_back(p.code ? StringPart{"", sub_program(p.tokens)} : StringPart{p.text, nullptr});
        }
        return a;
    }

    // `cmd` and %x(cmd): self.`(cmd), with the command interpolated.
    [[gnu::noinline]] Node *command_output(Token &t) {
        return call(t.line, nullptr, "`", {string(t)});
    }

    // defined?(expr) and defined? expr.
    [[gnu::noinline]] Node *defined(int line) {
        Node *e;
        // With the parenthesis touching, only its contents are tested: `defined?(a) && b` is an &&
        // of two values. With a space, the operand is the whole expression after it.
        if (tok().op("(") && !tok().space_before) {
            take();
            skip_newlines();
            e = expr_stmt();
            skip_newlines();
            expect_op(")");
        } else {
            e = expr();
        }
        return t_.make<PairNode>(NodeKind::Defined, line, e);
    }

    // The cases of primary live apart, so that its frame, on the path of
    // every nesting, stays small.
    [[gnu::noinline]] StringNode *string_literal() {
        StringNode *s = string(take());
        while (tok().kind == Tok::String) {  // "a" "b" is one literal
            StringNode *more = string(take());
            // The parts are joined in order into the first node, so interpolations in any of the
            // literals keep their place.
            s->parts.insert(s->parts.end(), more->parts.begin(), more->parts.end());
        }
        return s;
    }

    [[gnu::noinline]] Node *regexp_literal() {
        Token &t = take();
        return t_.make<RegexpNode>(t.line, string(t), t.text);
    }

    [[gnu::noinline]] Node *constant(int line) {
        std::string name = take().text;
        // Only a touching parenthesis makes a capitalized name a call, as in Integer("3");
        // otherwise it is a constant.
        if (tok().op("(") && !tok().space_before) return call_rest(call(line, nullptr, name));
        return t_.make<VarNode>(NodeKind::Const, line, name);
    }

    Node *parenthesized(int line) {
        int saved = no_do_;
        no_do_ = 0;
        ListNode *seq = statements({")"});
        expect_op(")");
        no_do_ = saved;
        // Empty parentheses are nil, and a single statement stands for itself without a sequence
        // around it.
        if (seq->items.empty()) return t_.make<Node>(NodeKind::Nil, line);
        return seq->items.size() == 1 ? seq->items[0] : seq;
    }

    [[gnu::noinline]] Node *array_literal(int line) {
        take();
        // A throwaway call collects the elements, so arrays follow the rules of argument lists:
        // splats, a trailing comma, and pairs gathered in a hash, as in [1, a: 2].
        auto *c = call(line, nullptr, "");
        arg_list_in(c, "]");
        if (c->block_pass) throw ParseError{line, "block argument should not be given"};
        auto *a = t_.make<ListNode>(NodeKind::Array, line);
        a->items = std::move(c->args);
        return a;
    }

    [[gnu::noinline]] Node *hash(int line) {
        auto *h = t_.make<HashNode>(line);
        int saved = no_do_;
        no_do_ = 0;
        skip_newlines();
        // Tested again after each comma, which permits a trailing one. A { gets here only where an
        // operand is expected; after a call, block_part reads it as a block.
        while (!tok().op("}")) {
            if (tok().kind == Tok::Label) {
                int kline = tok().line;
                std::string key = take().text;
                skip_newlines();
                h->pairs.emplace_back(t_.make<SymbolNode>(kline, key), expr());
            } else {
                Node *k = expr();
                skip_newlines();
                expect_op("=>");
                skip_newlines();
                h->pairs.emplace_back(k, expr());
            }
            skip_newlines();
            if (!accept_op(",")) break;
            skip_newlines();
        }
        skip_newlines();
        expect_op("}");
        no_do_ = saved;
        return h;
    }

    [[gnu::noinline]] Node *identifier() {
        const Token &t = take();
        int line = t.line;
        int depth, index;
        // A touching parenthesis makes x(1) a call even when a variable x is visible.
        bool paren = tok().op("(") && !tok().space_before;
        if (!paren && lookup(t.text, &depth, &index)) return local(NodeKind::LocalVar, line, t.text);
        if (t.text == "defined?") return defined(line);
        if (t.text == "__method__" && !paren) return t_.make<Node>(NodeKind::CurrentMethod, line);
        auto *c = call(line, nullptr, t.text);
        // Worked out before call_rest takes the arguments. A bare name may still turn out to be a
        // variable if an = follows, so expr() and as_target() look at this flag.
        c->bare = !paren && !command_arg_start();
        // Asking for the method's block counts as using it, just like a yield.
        if (c->name.text == "block_given?") mark_yield();
        return call_rest(c);
    }

    void mark_yield() {
        // A yield inside nested blocks refers to the method's block, so every open block on the
        // way is marked. def() empties the stack, which keeps blocks outside the method out of
        // this.
        for (BlockNode *b : block_stack_) b->uses_yield = true;
    }

    [[gnu::noinline]] Node *keyword() {
        const Token &t = take();
        int line = t.line;
        const std::string &k = t.text;
        if (k == "nil") return t_.make<Node>(NodeKind::Nil, line);
        if (k == "true") return t_.make<Node>(NodeKind::True, line);
        if (k == "false") return t_.make<Node>(NodeKind::False, line);
        if (k == "self") return t_.make<Node>(NodeKind::Self, line);
        if (k == "__FILE__") return t_.make<Node>(NodeKind::File, line);
        if (k == "__LINE__") {
            auto *n = t_.make<IntegerNode>(line);
            n->value = line;
            return n;
        }
        if (k == "not") return t_.make<PairNode>(NodeKind::Not, line, expr());
        if (k == "if" || k == "unless") return if_tail(line, k == "unless");
        if (k == "while" || k == "until") return while_loop(line, k == "until");
        if (k == "case") return case_when(line);
        if (k == "begin") {
            Node *b = begin_body(line);
            expect_kw("end");
            return b;
        }
        if (k == "def") return def(line);
        if (k == "class" || k == "module") return class_def(line, k == "module");
        if (k == "yield" || k == "super") {
            auto *c = call(line, nullptr, k);
            // Both keep the shape of a call, with arguments and a block, but the changed kind
            // means they are not assignable. `super` and `super()` differ only in has_parens.
            c->kind = k == "yield" ? NodeKind::Yield : NodeKind::Super;
            if (k == "yield") mark_yield();
            return call_rest(c);
        }
        if (k == "next" || k == "break" || k == "return") return jump(line, k);
        if (k == "retry") return retry(line);
        // Steps back so that the error names this keyword, such as a stray `end`, and not the
        // token after it.
        pos_--;
        unexpected();
    }

    // The innermost loop, block or body around the code here, past rescue clauses.
    char jump_context() const {
        // A rescue clause does not change where a jump goes: with 'l' then 'r' on the stack the
        // answer is 'l'. The 't' for an empty stack stands for the top of the program.
        for (auto it = jumps_.rbegin(); it != jumps_.rend(); ++it)
            if (*it != 'r') return *it;
        return 't';
    }

    Node *jump(int line, const std::string &k) {
        NodeKind kind = k == "next" ? NodeKind::Next : k == "break" ? NodeKind::Break : NodeKind::Return;
        char ctx = jump_context();
        // next and break need a loop or block between them and the nearest method or class body;
        // return is not restricted here.
        if (kind != NodeKind::Return && ctx != 'l' && ctx != 'b') throw ParseError{line, "Invalid " + k};
        // The value follows the rule for command arguments, so `break if x` has none and `return
        // -1` has one.
        Node *value = command_arg_start() ? expr() : nullptr;
        auto *j = t_.make<PairNode>(kind, line, value);
        j->flag = ctx == 'l';   // leaves a while loop rather than a block
        return j;
    }

    // retry: in a rescue clause (loops between allowed), not in a block or body inside one.
    Node *retry(int line) {
        // Loops are skipped and the next mark must be a rescue: 'r' 'l' is accepted, 'r' 'b' is
        // not.
        auto it = std::find_if(jumps_.rbegin(), jumps_.rend(), [](char c) { return c != 'l'; });
        if (it == jumps_.rend() || *it != 'r') throw ParseError{line, "Invalid retry"};
        return t_.make<Node>(NodeKind::Retry, line);
    }

    Node *if_tail(int line, bool unless) {
        kx_stack_check();
        Node *cond = expr_stmt();
        accept_kw("then");
        Node *body = statements({"elsif", "else", "end"});
        Node *other = nullptr;
        if (!unless && tok().kw("elsif")) {
            int l = take().line;
            // An elsif is a nested if in the else place. The innermost call takes the one `end`
            // they all share, so this one returns without expecting its own. The recursion is why
            // the stack is checked above.
            other = if_tail(l, false);
            return t_.make<IfNode>(line, cond, body, other);
        }
        if (accept_kw("else")) other = statements({"end"});
        expect_kw("end");
        return unless ? t_.make<IfNode>(line, cond, other, body) : t_.make<IfNode>(line, cond, body, other);
    }

    Node *while_loop(int line, bool until) {
        // Keeps a `do` after the condition for the loop: in `while foo do` it must not become a
        // block of foo.
        no_do_++;
        Node *cond = expr_stmt();
        no_do_--;
        accept_kw("do");
        // Pushed after the condition is read, so a break in the condition refers to whatever
        // encloses the loop.
        jumps_.push_back('l');
        Node *body = statements({"end"});
        jumps_.pop_back();
        expect_kw("end");
        auto *w = t_.make<PairNode>(NodeKind::While, line, cond, body);
        w->flag = until;
        return w;
    }

    Node *case_when(int line) {
        auto *c = t_.make<CaseNode>(line);
        // A newline right after `case` means there is no subject.
        if (tok().kind != Tok::Newline) c->subject = expr_stmt();
        skip_newlines();
        while (accept_kw("when")) {
            std::vector<Node *> values;
            do {
                skip_newlines();
                values.push_back(ternary());
            } while (accept_op(","));
            accept_kw("then");
            // The body stops at the next when, at else or at end, none of which it takes. At least
            // one when is required, checked below.
            c->whens.emplace_back(std::move(values), statements({"when", "else", "end"}));
        }
        if (c->whens.empty()) unexpected();
        if (accept_kw("else")) c->else_ = statements({"end"});
        expect_kw("end");
        return c;
    }

    // The body of begin or def, up to (not including) its `end`.
    Node *begin_body(int line) {
        Ends ends = {"rescue", "else", "ensure", "end"};
        auto *b = t_.make<BeginNode>(line);
        b->body = statements(ends);
        while (tok().kw("rescue")) {
            take();
            RescueClause r;
            // The class list may be empty. ternary() leaves a => untaken, so the variable after it
            // can be read below.
            while (tok().kind != Tok::Newline && !tok().kw("then") && !tok().op("=>")) {
                r.classes.push_back(ternary());
                if (!accept_op(",")) break;
                skip_newlines();
            }
            if (accept_op("=>")) {
                if (tok().kind != Tok::Ident) unexpected();
                const Token &v = take();
                r.var = local(NodeKind::LocalAsgn, v.line, v.text);
            }
            accept_kw("then");
            // Covers the clause's body only: a retry in the main body, the else or the ensure part
            // does not count as being in this clause.
            jumps_.push_back('r');
            r.body = statements(ends);
            jumps_.pop_back();
            b->rescues.push_back(std::move(r));
        }
        if (accept_kw("else")) b->else_ = statements({"ensure", "end"});
        if (accept_kw("ensure")) b->ensure = statements({"end"});
        // With no clauses the plain statement list is returned, without a node around it.
        if (b->rescues.empty() && !b->else_ && !b->ensure) return b->body;
        return b;
    }

    Node *def(int line) {
        Node *singleton = nullptr;
        // The dot after the first token tells `def a.b` from `def a`. The object is resolved here,
        // before the new scope is set, because the method's own scope cannot see outer variables.
        if ((tok().kw("self") || tok().kind == Tok::Ident || tok().kind == Tok::Const) && tok(1).op(".")) {
            int depth, index;
            if (tok().kw("self")) singleton = t_.make<Node>(NodeKind::Self, line);
            else if (tok().kind == Tok::Const) singleton = t_.make<VarNode>(NodeKind::Const, line, tok().text);
            else if (lookup(tok().text, &depth, &index)) singleton = local(NodeKind::LocalVar, line, tok().text);
            else singleton = call(line, nullptr, tok().text);
            pos_ += 2;
        }
        std::string name;
        if (!method_name_token(&name)) unexpected();
        // name=( with nothing between name and = defines a setter, called name=.
        if (tok().op("=") && !tok().space_before && tok(1).op("(")) {
            take();
            name += "=";
        }
        auto *d = t_.make<DefNode>(line, name);
        d->singleton = singleton;
        Scope s{{}, scope_, false};
        scope_ = &s;
        // Blocks around the def are not part of the method, so a yield or block inside it must not
        // mark them. They return once the method is read.
        std::vector<BlockNode *> saved_blocks = std::move(block_stack_);
        block_stack_.clear();
        DefNode *saved_def = def_;
        def_ = d;
        jumps_.push_back('d');
        if (accept_op("(")) {
            skip_newlines();
            params(d->params, ")");
        } else if (tok().kind != Tok::Newline) {
            params(d->params, "");
        }
        // begin_body lets a method have rescue, else and ensure without a begin of its own.
        d->body = begin_body(line);
        expect_kw("end");
        jumps_.pop_back();
        def_ = saved_def;
        block_stack_ = std::move(saved_blocks);
        d->nlocals = (int)s.names.size();
        scope_ = s.parent;
        return d;
    }

    Node *class_def(int line, bool module) {
        // A constant path only: `class Foo()` is no call.
        bool top = accept_op("::");
        // The path grows outward: for A::B::C the result is C, whose scope is B, whose scope is A.
        // `top` is set on the first name only.
        if (tok().kind != Tok::Const) unexpected();
        auto *path = t_.make<VarNode>(NodeKind::Const, line, take().text);
        path->top = top;
        while (tok().op("::")) {
            take();
            if (tok().kind != Tok::Const) unexpected();
            auto *c = t_.make<VarNode>(NodeKind::Const, line, take().text);
            c->scope = path;
            path = c;
        }
        auto *n = t_.make<ClassNode>(line, path);
        n->module = module;
        if (!module && accept_op("<")) n->super = expr();
        // A ; also arrives as a newline token, so `class A; end` is accepted.
        if (!module && tok().kind != Tok::Newline) unexpected();  // the body starts on its own
        Scope s{{}, scope_, false};
        scope_ = &s;
        jumps_.push_back('d');
        // A class body is a plain statement list: unlike a method body, it takes no rescue or
        // ensure directly.
        n->body = statements({"end"});
        expect_kw("end");
        jumps_.pop_back();
        n->nlocals = (int)s.names.size();
        scope_ = s.parent;
        return n;
    }

    Tree &t_;
    TokenReader *reader_ = nullptr;  // the program's source, read on demand
    std::deque<Token> toks_;         // the tokens read of the program, or those of an interpolation
    // Index of the current token in toks_. The two only make sense together, so sub_program saves
    // both.
    size_t pos_ = 0;
    // The innermost scope, a local of whichever function is reading that construct.
    Scope *scope_ = nullptr;
    int no_do_ = 0;                        // > 0: `do` belongs to an outer command or loop
    std::vector<BlockNode *> block_stack_; // blocks open in the current method
    DefNode *def_ = nullptr;                // the method being read, if any
    std::vector<char> jumps_;              // 'l' loop, 'b' block, 'd' method or class body, 'r' rescue clause
};

}  // namespace

// A ParseError passes to the caller, and the partly built tree is freed on the way.
std::unique_ptr<Tree> parse(std::string_view src) {
    auto tree = std::make_unique<Tree>();
    Parser(*tree).program(src);
    return tree;
}

}  // namespace kx::lang
