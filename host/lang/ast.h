// The syntax tree of the command-line language.  Nodes are plain structs
// owned by their Tree; they hold no VALUEs, so the collector never needs to
// see them (a call site's cache names a class only to compare it).  Names keep their interned ID once the evaluator first asks.
#ifndef KESTRIN_HOST_LANG_AST_H
#define KESTRIN_HOST_LANG_AST_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal.h"

namespace kx {
namespace lang KX_HIDDEN {

enum class NodeKind {
    Nil, True, False, Self, Integer, Float, String, Symbol, Array, Hash, Range,
    Const, LocalVar, InstanceVar, GlobalVar,
    LocalAsgn, InstanceAsgn, GlobalAsgn, ConstAsgn, OpAsgn,
    And, Or, Not, If, While, Case, Seq, Call, Super, Yield, Splat, BlockPass,
    Begin, Def, ClassDef, Next, Break, Return, Retry, File,
    MultiAsgn, Defined, CurrentMethod, Regexp,
};

// The operators the evaluator computes itself on small integers while
// Fixnum's own methods for them stand.
enum class BasicOp : uint8_t { None, Plus, Minus, Mul, Lt, Le, Gt, Ge, Eq };
constexpr int kBasicOpCount = 9;
inline constexpr std::string_view kBasicOpNames[kBasicOpCount] = {"", "+", "-", "*", "<", "<=", ">", ">=", "=="};

// The BasicOp of an operator method name, or BasicOp::None.
inline BasicOp basic_op_of(std::string_view name) {
    for (int i = 1; i < kBasicOpCount; i++)
        if (kBasicOpNames[i] == name) return (BasicOp)i;
    return BasicOp::None;
}

struct Node {
    Node(NodeKind k, int l) : kind(k), line(l) {}
    virtual ~Node() = default;
    NodeKind kind;
    int line;
};

// A name with its ID, interned on first use.
struct Name {
    std::string text;
    mutable ID id = 0;
};

struct IntegerNode : Node {
    IntegerNode(int l) : Node(NodeKind::Integer, l) {}
    bool small = true;      // fits `value`; otherwise digits/base/negative
    int64_t value = 0;
    std::string digits;
    int base = 10;
    bool negative = false;
};

struct FloatNode : Node {
    FloatNode(int l, double v) : Node(NodeKind::Float, l), value(v) {}
    double value;
};

// A string literal: text pieces and interpolated expressions, in order.
struct StringPart {
    std::string text;
    Node *expr = nullptr;
};
// One without interpolation is copied from a String made once per program;
// `slot` is its index among the program's strings once made.
struct StringNode : Node {
    StringNode(int l) : Node(NodeKind::String, l) {}
    std::vector<StringPart> parts;
    bool symbol = false;    // :"..." makes a Symbol of the text
    mutable int slot = -1;
};

// A regexp literal: its source pieces and option letters.  One without
// interpolation (or with the `o` option) is made once per program; `slot`
// is its index among the program's regexps once made.
struct RegexpNode : Node {
    RegexpNode(int l, StringNode *s, std::string o) : Node(NodeKind::Regexp, l), source(s), options(std::move(o)) {}
    StringNode *source;
    std::string options;
    mutable int slot = -1;
};

struct SymbolNode : Node {
    SymbolNode(int l, std::string n) : Node(NodeKind::Symbol, l), name{std::move(n)} {}
    Name name;
};

// Array literals, Seq (statements), Yield arguments.
struct ListNode : Node {
    ListNode(NodeKind k, int l) : Node(k, l) {}
    std::vector<Node *> items;
};

struct HashNode : Node {
    HashNode(int l) : Node(NodeKind::Hash, l) {}
    std::vector<std::pair<Node *, Node *>> pairs;
};

// Range, And, Or, Not, Splat, BlockPass, Next, Break, Return, While (a: the
// condition, b: the body).
struct PairNode : Node {
    PairNode(NodeKind k, int l, Node *a_, Node *b_ = nullptr) : Node(k, l), a(a_), b(b_) {}
    Node *a;
    Node *b;
    bool flag = false;      // Range: exclusive; While: until
};

struct IfNode : Node {
    IfNode(int l, Node *c, Node *t, Node *e) : Node(NodeKind::If, l), cond(c), then_(t), else_(e) {}
    Node *cond, *then_, *else_;
};

struct CaseNode : Node {
    CaseNode(int l) : Node(NodeKind::Case, l) {}
    Node *subject = nullptr;
    std::vector<std::pair<std::vector<Node *>, Node *>> whens;
    Node *else_ = nullptr;
};

// A constant reference's last lookup: the class it started from and the
// value found, good while both states are unchanged.  Like a CallCache it
// keeps nothing alive: base is only compared with a live class, and value
// stays in the constant table of one of base's ancestors while the states
// stand.
struct ConstCache {
    uint64_t const_state = 0, method_state = 0;
    VALUE base = 0;
    VALUE value = 0;
};

// Const: scope (nullptr: lexical lookup; top: ::Name).  Variables and
// assignments: name, value, and for locals the scope depth and slot.
struct VarNode : Node {
    VarNode(NodeKind k, int l, std::string n) : Node(k, l), name{std::move(n)} {}
    Name name;
    Node *scope = nullptr;
    bool top = false;
    int depth = 0;
    int index = 0;
    Node *value = nullptr;
    mutable ConstCache cache;   // Const only
};

struct BlockNode;

// A method call; also index (name "[]") and attribute assignment, which
// give the assigned (last) argument as their value.  Kind Super and Yield
// use the arguments and block only (super without parentheses passes the
// method's own arguments).
struct CallNode : Node {
    CallNode(int l, Node *r, std::string n) : Node(NodeKind::Call, l), recv(r), name{std::move(n)} {}
    Node *recv;             // nullptr: a call on self, private methods allowed
    Name name;
    std::vector<Node *> args;   // may hold Splat nodes and a trailing Hash
    Node *block_pass = nullptr;
    BlockNode *block = nullptr;
    bool assign = false;    // value is the last argument
    bool has_parens = false;
    bool bare = false;      // an identifier alone: could become a local
    BasicOp op = BasicOp::None;  // a binary operator with a small-integer shortcut
    mutable CallCache cache;     // the method the last call here found
};

// target op= value: target is a variable node or a CallNode of "[]" or an
// attribute reader (recv and args evaluated once).
enum class OpAsgnKind : uint8_t { Method, OrElse, AndThen };
struct OpAsgnNode : Node {
    OpAsgnNode(int l, Node *t, std::string o, Node *v)
        : Node(NodeKind::OpAsgn, l), target(t), op{std::move(o)}, value(v),
          how(op.text == "||" ? OpAsgnKind::OrElse : op.text == "&&" ? OpAsgnKind::AndThen : OpAsgnKind::Method),
          basic(basic_op_of(op.text)) {}
    Node *target;
    Name op;                // "||", "&&" or an operator method
    Node *value;
    OpAsgnKind how;
    BasicOp basic;
};

// Parameters of a method or block: slots in the local environment.
struct Params {
    std::vector<int> required;
    std::vector<std::pair<int, Node *>> optional;
    int rest = -1;
    int block = -1;
    bool trailing_comma = false;    // |a,|: destructure like two parameters
    std::vector<int> post;          // required ones after the rest: |*a, b|
    std::vector<Node *> unpack;     // (a, b) parameters: MultiAsgn from their slots, run after binding
    int count() const { return (int)(required.size() + optional.size() + post.size()); }
    // Required parameters alone: binding copies the arguments into their slots.
    bool only_required() const {
        return optional.empty() && rest < 0 && block < 0 && post.empty() && unpack.empty() && !trailing_comma;
    }
    int needed() const { return (int)(required.size() + post.size()); }
};

// a, (b, c), *d, e = value.  Targets are assignment nodes without a value,
// attribute or index readers (CallNode: assigned through the writer), or
// nested MultiAsgn nodes; splat is the * target (a Nil node for a bare *).
// value is an Array node when the right side lists several values.
struct MultiAsgnNode : Node {
    MultiAsgnNode(int l) : Node(NodeKind::MultiAsgn, l) {}
    std::vector<Node *> pre;
    Node *splat = nullptr;
    std::vector<Node *> post;
    Node *value = nullptr;
};

struct BlockNode {
    int line = 0;
    Params params;
    Node *body = nullptr;
    int nlocals = 0;
    bool uses_yield = false;    // body yields to the enclosing method's block
    bool holds_blocks = false;  // body has a block literal, which keeps the run's environment
    // The frame name of the last closure made ("block in m") and of the frame it was made in.
    mutable ID frame_mid = 0, made_in = 0;
};

struct DefNode : Node {
    DefNode(int l, std::string n) : Node(NodeKind::Def, l), name{std::move(n)} {}
    Name name;
    Node *singleton = nullptr;  // def obj.name
    Params params;
    Node *body = nullptr;
    int nlocals = 0;
    bool holds_blocks = false;  // body has a block literal, which keeps the run's environment
};

struct ClassNode : Node {
    ClassNode(int l, VarNode *p) : Node(NodeKind::ClassDef, l), path(p) {}
    VarNode *path;
    Node *super = nullptr;
    bool module = false;
    Node *body = nullptr;
    int nlocals = 0;
};

struct RescueClause {
    std::vector<Node *> classes;    // empty: StandardError
    Node *var = nullptr;            // an assignment taking the exception
    Node *body = nullptr;
};
struct BeginNode : Node {
    BeginNode(int l) : Node(NodeKind::Begin, l) {}
    Node *body = nullptr;
    std::vector<RescueClause> rescues;
    Node *else_ = nullptr;
    Node *ensure = nullptr;
};

// A parsed program: the nodes, the top-level scope size and the lines
// that hold the start of a statement.
struct Tree {
    // Out of line: the parser's recursive functions keep small frames.
    template <class T, class... A> [[gnu::noinline]] T *make(A &&...args) {
        auto n = std::make_unique<T>(std::forward<A>(args)...);
        T *p = n.get();
        nodes.push_back(std::move(n));
        return p;
    }
    BlockNode *make_block() {
        blocks.push_back(std::make_unique<BlockNode>());
        return blocks.back().get();
    }
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<BlockNode>> blocks;
    Node *root = nullptr;
    int nlocals = 0;
    std::vector<bool> code_lines;   // index line-1
};

}  // namespace lang
}  // namespace kx

#endif
