/*
 * Writes a syntax tree as one line of parenthesised text that the parser tests compare with
 * expected strings. dump starts a string stream and hands the root to out, which switches on the
 * node's kind and comes back to itself for children, directly or through the helpers for lists,
 * parameters and calls. All of them append to the same stream, so the order of the writes is the
 * order of the text. The format is part of the tests: a changed space or bracket here breaks
 * expected strings there.
 */
#include "tree_dump.h"

#include <sstream>

namespace kxt {
using namespace kx::lang;

namespace {

// Declared ahead because the helpers below call it and it calls them.
void out(std::ostringstream &o, const Node *n);

// Puts the space before each item, so an empty list adds nothing and callers need no separator of
// their own: a sequence prints as (seq) or (seq 1 2).
void list(std::ostringstream &o, const std::vector<Node *> &items) {
    for (const Node *i : items) {
        o << ' ';
        out(o, i);
    }
}

void params(std::ostringstream &o, const Params &p) {
    o << "(params";
    for (int r : p.required) o << " " << r;
    for (auto &[slot, def] : p.optional) {
        o << " (= " << slot << ' ';
        out(o, def);
        o << ')';
    }
    // A negative slot means there is no such parameter. The test must include 0, which is a valid
    // slot when the rest parameter is the only one.
    if (p.rest >= 0) o << " *" << p.rest;
    for (int r : p.post) o << " " << r;
    list(o, p.unpack);
    if (p.block >= 0) o << " &" << p.block;
    o << ')';
}

// Judges by the first character alone: +, -@ and [] count as operators, names starting with a
// letter or underscore do not. The cast is needed because isalpha is undefined for negative char
// values.
bool is_operator(const std::string &name) {
    return !name.empty() && !(std::isalpha((unsigned char)name[0]) || name[0] == '_');
}

void call(std::ostringstream &o, const CallNode *c) {
    const char *head = c->kind == NodeKind::Yield ? "yield" : c->kind == NodeKind::Super ? "super" : nullptr;
    // The forms are tried in this order: yield and super print their keyword, an operator with a
    // receiver goes first as in (+ 1 2), and other calls with a receiver use a dot, as in (. (a)
    // b). Indexing is kept out of the operator form, so a[1] gives (. (a) [] 1). Without a
    // receiver just the name is printed.
    if (head) {
        o << '(' << head;
    } else if (c->recv && is_operator(c->name.text) && c->name.text != "[]" && c->name.text != "[]=") {
        o << '(' << c->name.text << ' ';
        out(o, c->recv);
    } else if (c->recv) {
        o << "(. ";
        out(o, c->recv);
        o << ' ' << c->name.text;
    } else {
        o << '(' << c->name.text;
    }
    list(o, c->args);
    // A passed block such as &b follows the arguments as &(b), while a literal block is printed in
    // braces with its parameters and body.
    if (c->block_pass) {
        o << " &";
        out(o, c->block_pass);
    }
    if (c->block) {
        o << " {";
        params(o, c->block->params);
        o << ' ';
        out(o, c->block->body);
        o << '}';
    }
    o << ')';
}

void out(std::ostringstream &o, const Node *n) {
    // An absent child still gets a mark, so the remaining ones keep their position: x unless y
    // prints (if (y) _ (x)), with _ for the empty then branch.
    if (!n) {
        o << "_";
        return;
    }
    // The casts below are unchecked, so each kind must be paired with the node class the parser
    // creates for it. A new kind needs a case here, or it would print nothing.
    switch (n->kind) {
    case NodeKind::Nil: o << "nil"; break;
    case NodeKind::True: o << "true"; break;
    case NodeKind::False: o << "false"; break;
    case NodeKind::Self: o << "self"; break;
    case NodeKind::File: o << "__FILE__"; break;
    case NodeKind::Retry: o << "retry"; break;
    case NodeKind::Integer: {
        auto *i = static_cast<const IntegerNode *>(n);
        // An integer without the small flag is printed from its stored digits, with sign and base,
        // instead of from value: -0x10000000000000000 becomes -10000000000000000_b16.
        if (i->small) o << i->value;
        else o << (i->negative ? "-" : "") << i->digits << "_b" << i->base;
        break;
    }
    // The f keeps floats apart from integers, since the stream prints 1e3 as 1000. Default stream
    // precision applies, so digits beyond the sixth significant one do not show.
    case NodeKind::Float: o << static_cast<const FloatNode *>(n)->value << 'f'; break;
    case NodeKind::String: {
        auto *s = static_cast<const StringNode *>(n);
        o << (s->symbol ? "(dsym" : "(str");
        for (auto &p : s->parts) {
            o << ' ';
            // A part is an interpolated expression if expr is set and plain text otherwise. Text
            // is written as it is, without escaping, so a newline or NUL in it lands in the dump.
            if (p.expr) out(o, p.expr);
            else o << '"' << p.text << '"';
        }
        o << ')';
        break;
    }
    case NodeKind::Symbol: o << ':' << static_cast<const SymbolNode *>(n)->name.text; break;
    case NodeKind::Regexp: {
        auto *r = static_cast<const RegexpNode *>(n);
        o << "(regexp/" << r->options << ' ';
        out(o, r->source);
        o << ')';
        break;
    }
    case NodeKind::Array: o << "[array"; list(o, static_cast<const ListNode *>(n)->items); o << ']'; break;
    case NodeKind::Seq: o << "(seq"; list(o, static_cast<const ListNode *>(n)->items); o << ')'; break;
    case NodeKind::Hash: {
        o << "{hash";
        for (auto &[k, v] : static_cast<const HashNode *>(n)->pairs) {
            o << ' ';
            out(o, k);
            o << "=>";
            out(o, v);
        }
        o << '}';
        break;
    }
    case NodeKind::Range: case NodeKind::And: case NodeKind::Or: case NodeKind::Not:
    case NodeKind::Splat: case NodeKind::BlockPass: case NodeKind::Next: case NodeKind::Break:
    case NodeKind::Return: case NodeKind::While: {
        auto *p = static_cast<const PairNode *>(n);
        // names and kinds are parallel arrays: an entry added to one needs its partner at the same
        // index in the other, and the loop bound of 10 has to follow.
        const char *names[] = {"..", "&&", "||", "!", "*", "&", "next", "break", "return", "while"};
        NodeKind kinds[] = {NodeKind::Range, NodeKind::And, NodeKind::Or, NodeKind::Not,
                            NodeKind::Splat, NodeKind::BlockPass, NodeKind::Next, NodeKind::Break,
                            NodeKind::Return, NodeKind::While};
        std::string name;
        for (int i = 0; i < 10; i++)
            if (kinds[i] == n->kind) name = names[i];
        // The flag means something different for each kind: a range that excludes its end prints
        // as ..., a while becomes until, and the others get a suffix, as in next-loop.
        if (p->flag) name = n->kind == NodeKind::Range ? "..." : n->kind == NodeKind::While ? "until" : name + "-loop";
        o << '(' << name << ' ';
        out(o, p->a);
        // The first operand is always printed, so a bare break gives (break _). The second is
        // printed only if present, except for ranges and loops, which always have two positions.
        if (p->b || n->kind == NodeKind::Range || n->kind == NodeKind::While) {
            o << ' ';
            out(o, p->b);
        }
        o << ')';
        break;
    }
    case NodeKind::If: {
        auto *i = static_cast<const IfNode *>(n);
        o << "(if ";
        out(o, i->cond);
        o << ' ';
        out(o, i->then_);
        o << ' ';
        out(o, i->else_);
        o << ')';
        break;
    }
    case NodeKind::Case: {
        auto *c = static_cast<const CaseNode *>(n);
        o << "(case ";
        out(o, c->subject);
        for (auto &[vals, body] : c->whens) {
            o << " (when";
            list(o, vals);
            o << ' ';
            out(o, body);
            o << ')';
        }
        // The else branch is always written, as _ when there is none, while the when clauses
        // before it are marked by their own brackets.
        o << ' ';
        out(o, c->else_);
        o << ')';
        break;
    }
    case NodeKind::Const: {
        auto *v = static_cast<const VarNode *>(n);
        // Tells three spellings apart: A::B prints (:: A B), ::C keeps its leading colons, and a
        // plain constant is just its name.
        if (v->scope) {
            o << "(:: ";
            out(o, v->scope);
            o << ' ' << v->name.text << ')';
        } else {
            o << (v->top ? "::" : "") << v->name.text;
        }
        break;
    }
    case NodeKind::LocalVar: case NodeKind::InstanceVar: case NodeKind::GlobalVar: {
        auto *v = static_cast<const VarNode *>(n);
        o << v->name.text;
        if (n->kind == NodeKind::LocalVar) o << '@' << v->depth << '.' << v->index;
        break;
    }
    case NodeKind::LocalAsgn: case NodeKind::InstanceAsgn: case NodeKind::GlobalAsgn:
    case NodeKind::ConstAsgn: {
        auto *v = static_cast<const VarNode *>(n);
        o << "(= " << v->name.text;
        if (n->kind == NodeKind::LocalAsgn) o << '@' << v->depth << '.' << v->index;
        o << ' ';
        out(o, v->value);
        o << ')';
        break;
    }
    case NodeKind::OpAsgn: {
        auto *a = static_cast<const OpAsgnNode *>(n);
        // The stored operator lacks the equals sign, so || is printed as ||=.
        o << '(' << a->op.text << "= ";
        out(o, a->target);
        o << ' ';
        out(o, a->value);
        o << ')';
        break;
    }
    case NodeKind::Call: case NodeKind::Yield: case NodeKind::Super:
        call(o, static_cast<const CallNode *>(n));
        break;
    case NodeKind::MultiAsgn: {
        auto *m = static_cast<const MultiAsgnNode *>(n);
        o << "(masgn";
        list(o, m->pre);
        // The targets before and after the splat are printed the same way, and only the starred
        // one between them shows where they divide.
        if (m->splat) {
            o << " *";
            out(o, m->splat);
        }
        list(o, m->post);
        if (m->value) {
            o << " = ";
            out(o, m->value);
        }
        o << ')';
        break;
    }
    case NodeKind::Defined:
        o << "(defined? ";
        out(o, static_cast<const PairNode *>(n)->a);
        o << ')';
        break;
    case NodeKind::CurrentMethod: o << "__method__"; break;
    case NodeKind::Begin: {
        auto *b = static_cast<const BeginNode *>(n);
        o << "(begin ";
        out(o, b->body);
        for (auto &r : b->rescues) {
            o << " (rescue";
            list(o, r.classes);
            o << ' ';
            // The variable is always written after the classes, so a bare rescue gives (rescue _
            // ...) with _ for the variable.
            out(o, r.var);
            o << ' ';
            out(o, r.body);
            o << ')';
        }
        // else and ensure carry a label of their own and can be left out when absent, without the
        // _ that unlabelled positions need.
        if (b->else_) { o << " (else "; out(o, b->else_); o << ')'; }
        if (b->ensure) { o << " (ensure "; out(o, b->ensure); o << ')'; }
        o << ')';
        break;
    }
    case NodeKind::Def: {
        auto *d = static_cast<const DefNode *>(n);
        o << "(def ";
        // A method defined on an object shows that object before a dot, as in (def self.m= ...),
        // and a plain def prints only the name.
        if (d->singleton) {
            out(o, d->singleton);
            o << '.';
        }
        o << d->name.text << ' ';
        params(o, d->params);
        o << ' ';
        out(o, d->body);
        o << ')';
        break;
    }
    case NodeKind::ClassDef: {
        auto *c = static_cast<const ClassNode *>(n);
        o << (c->module ? "(module " : "(class ");
        out(o, c->path);
        o << ' ';
        // Printed for modules as well, so a module always shows _ here: (module M _ (seq)).
        out(o, c->super);
        o << ' ';
        out(o, c->body);
        o << ')';
        break;
    }
    }
}

}  // namespace

std::string dump(const Node *n) {
    std::ostringstream o;
    out(o, n);
    return o.str();
}

}  // namespace kxt
