// The tree walker.  Local variables live in environments: hidden Arrays
// [parent environment, slot 0, slot 1, ...] that blocks reference, so the
// collector sees every local of every live closure.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>

#include "lang/lang_internal.h"
#include "lang/parser.h"
#include "string/string_internal.h"
#include "vm/vm_internal.h"

namespace kx::lang {
namespace {

// ---- records -----------------------------------------------------------------

struct Program {
    std::unique_ptr<Tree> tree;
    const char *file;           // interned: frames keep it past the program
    VALUE cover_path = Qnil;    // key in the coverage table, or nil
    std::vector<VALUE> regexps; // literals made once, by RegexpNode::slot
    std::vector<VALUE> strings; // hidden frozen originals, by StringNode::slot
};

// File names live as long as the process: a frame names its file, and a
// suspended fiber can keep frames of a program long collected.
const char *intern_file_name(const std::string &name) {
    static auto *names = new std::set<std::string>();
    return names->insert(name).first->c_str();
}

void program_mark(void *p) {
    auto *prog = static_cast<Program *>(p);
    kx_gc_mark(prog->cover_path);
    for (VALUE re : prog->regexps) kx_gc_mark(re);
    for (VALUE str : prog->strings) kx_gc_mark(str);
}
void program_free(void *p) { delete static_cast<Program *>(p); }
const kx_data_type_t program_type = {"kestrin.program", {program_mark, program_free, nullptr, {}}, nullptr, nullptr};

// A method or program run in progress: its serial, which stays exact after
// it returns, and where it stood in the thread's list when it began, where
// a lookup finds it at once unless fibers have interleaved their runs.
struct RunRef {
    uint64_t serial = 0;
    size_t at = 0;
};

// A block as created by one evaluation of a call with a literal block.
// What every run reads of its program and parameters is kept here once.
struct Closure {
    const BlockNode *node;
    VALUE program;
    Program *prog;              // program's record
    VALUE env;
    VALUE self;
    VALUE cref;
    VALUE outer_block;          // Proc of the enclosing method's block, for yield
    const Block *outer;         // that Proc's block (the Proc keeps it), or null
    RunRef invocation;          // the enclosing method's run
    ID frame_mid;
    VALUE spare_env;            // an environment a finished run handed back, or nil
    bool spreads_one;           // a lone Array argument spreads over the parameters
    bool plain_params;          // required parameters alone
};

void closure_mark(void *p) {
    auto *c = static_cast<Closure *>(p);
    kx_gc_mark(c->program);
    kx_gc_mark(c->env);
    kx_gc_mark(c->self);
    kx_gc_mark(c->cref);
    kx_gc_mark(c->outer_block);
    kx_gc_mark(c->spare_env);
}
const kx_data_type_t closure_type = {"kestrin.closure", {closure_mark, KX_DEFAULT_FREE, nullptr, {}}, nullptr, nullptr};

// A method defined by `def`: the body of its method entry.
struct MethodDef {
    const DefNode *node;
    VALUE program;
    Program *prog;              // program's record
    VALUE cref;
    VALUE spare_env;            // an environment a finished run handed back, or nil
    bool plain_params;          // required parameters alone
};

void method_mark(void *p) {
    auto *m = static_cast<MethodDef *>(p);
    kx_gc_mark(m->program);
    kx_gc_mark(m->cref);
    kx_gc_mark(m->spare_env);
}
const kx_data_type_t method_type = {"kestrin.method", {method_mark, KX_DEFAULT_FREE, nullptr, {}}, nullptr, nullptr};

// Non-local exits of while loops.
struct LoopBreak {
    explicit LoopBreak(VALUE v) : pin{v} {}
    PinnedValues pin;
};
struct LoopNext {};
// retry in a rescue clause: its begin runs again.
struct RetryBegin {};

// The method runs (and programs) in progress, innermost last.  Blocks name
// their method by serial number, which stays exact after it returns.
struct Invocation {
    uint64_t serial;
    Frame *frame;           // the method's frame, or null for a program
    const Params *params;   // the method's parameters, whose current values a bare super passes
    VALUE env;              // where they live (the run keeps it alive)
};
// Read at every block call: a fixed-model pointer, not the list itself,
// whose guarded construction costs a call into the dynamic linker.
KX_TLS_FAST thread_local std::vector<Invocation> *invocation_list = nullptr;
std::vector<Invocation> &invocations() {
    if (__builtin_expect(invocation_list != nullptr, 1)) return *invocation_list;
    static thread_local std::vector<Invocation> v;
    return *(invocation_list = &v);
}
class InvocationScope {
  public:
    explicit InvocationScope(Frame *f, const Params *params = nullptr, VALUE env = Qnil) {
        static uint64_t next = 0;
        serial = ++next;
        auto &v = invocations();
        at = v.size();
        v.push_back({serial, f, params, env});
    }
    ~InvocationScope() {
        // Fibers interleave their runs: the innermost entry may be another fiber's.
        auto &v = invocations();
        if (__builtin_expect(!v.empty() && v.back().serial == serial, 1)) {
            v.pop_back();
            return;
        }
        for (auto it = v.end(); it != v.begin();) {
            if ((--it)->serial == serial) {
                v.erase(it);
                break;
            }
        }
    }
    InvocationScope(const InvocationScope &) = delete;
    InvocationScope &operator=(const InvocationScope &) = delete;
    RunRef ref() const { return {serial, at}; }
    uint64_t serial;
    size_t at;
};

// The run when it is still in progress on this thread: where it began,
// unless runs of other fibers moved it.
const Invocation *find_invocation(RunRef run) {
    auto &v = invocations();
    if (__builtin_expect(run.at < v.size() && v[run.at].serial == run.serial, 1)) return &v[run.at];
    for (auto it = v.rbegin(); it != v.rend(); ++it)
        if (it->serial == run.serial) return &*it;
    return nullptr;
}

// The frame of a method run still in progress, or null.
Frame *running_method(RunRef ref) {
    const Invocation *run = find_invocation(ref);
    return run ? run->frame : nullptr;
}

VALUE main_obj = Qnil;

// A program's own run is a frame named like "<main>", which no method is
// (operator names such as `<=>` never have a letter second).
bool is_top_level_frame(const Frame *f) {
    const char *name = kx_id2name(f->mid);
    return name && name[0] == '<' && isalpha(static_cast<unsigned char>(name[1]));
}

ID intern(const Name &n) {
    if (!n.id) n.id = kx_intern2(n.text.data(), (long)n.text.size());
    return n.id;
}

// ---- evaluation context ------------------------------------------------------

struct Ctx {
    VALUE self;
    VALUE env;
    VALUE cref;                 // where def and constants go
    VALUE program;
    Program *prog;
    const Block *block;         // the running method's block
    RunRef invocation;          // the method or program run that `return` ends
    Frame *frame;               // receives the line of each statement
    VALUE break_target;         // the closure a `break` leaves, or nil
};

VALUE eval(Ctx &c, const Node *n);
VALUE eval_seq(Ctx &c, const ListNode *seq);

// The body of a block or method, most often a list of statements.
inline VALUE eval_body(Ctx &c, const Node *body) {
    return body->kind == NodeKind::Seq ? eval_seq(c, static_cast<const ListNode *>(body)) : eval(c, body);
}

VALUE new_env(int nlocals, VALUE parent) {
    VALUE env = kx_ary_tmp_new(nlocals + 1);
    kx_ary_push(env, parent);
    for (int i = 0; i < nlocals; i++) kx_ary_push(env, Qnil);
    return env;
}

// Evaluated arguments.  The first few live in this object, on the machine
// stack the collector scans; a longer list moves to a rooted vector.
class Args {
  public:
    Args() = default;
    Args(const Args &) = delete;
    Args &operator=(const Args &) = delete;
    void push(VALUE v) {
        if (!spill_ && n_ < kInline) {
            inline_[n_++] = v;
            return;
        }
        if (!spill_) spill_.emplace().v.assign(inline_, inline_ + n_);
        spill_->v.push_back(v);
    }
    const VALUE *data() const { return spill_ ? spill_->v.data() : inline_; }
    int size() const { return spill_ ? (int)spill_->v.size() : n_; }
    VALUE back() const { return data()[size() - 1]; }

  private:
    static constexpr int kInline = 8;
    VALUE inline_[kInline];
    int n_ = 0;
    std::optional<RootedValues> spill_;
};

VALUE *slot(VALUE env, int depth, int index) {
    while (depth-- > 0) env = KARRAY_PTR(env)[0];
    return &KARRAY_PTR(env)[index + 1];
}

bool truthy(VALUE v) { return KTEST(v); }

VALUE call(VALUE recv, const char *name, int argc, const VALUE *argv) {
    return call_method(recv, kx_intern(name), argc, argv, nullptr, CallScope::Public);
}

// !v: the object's own ! when it defines one, else plain truthiness.
VALUE negate(VALUE v) {
    if (SPECIAL_CONST_P(v)) return truthy(v) ? Qfalse : Qtrue;
    return call_method(v, kx_intern("!"), 0, nullptr, nullptr, CallScope::Public);
}

void push_splat(VALUE v, Args &out) {
    if (NIL_P(v)) return;
    VALUE ary = kx_check_array_type(v);
    if (NIL_P(ary)) {
        VALUE a = kx_check_funcall(v, kx_intern("to_a"), 0, nullptr);
        if (a != Qundef && KX_TYPE_P(a, T_ARRAY)) ary = a;
    }
    if (NIL_P(ary)) {
        out.push(v);
        return;
    }
    for (long i = 0; i < KARRAY_LEN(ary); i++) out.push(KARRAY_PTR(ary)[i]);
}

// A local variable's value, read without a trip through eval: the most
// common argument and receiver.
inline VALUE eval_operand(Ctx &c, const Node *n) {
    if (n->kind != NodeKind::LocalVar) return eval(c, n);
    auto *v = static_cast<const VarNode *>(n);
    return *slot(c.env, v->depth, v->index);
}

void eval_args(Ctx &c, const std::vector<Node *> &items, Args &out) {
    for (const Node *a : items) {
        if (a->kind == NodeKind::Splat) push_splat(eval(c, static_cast<const PairNode *>(a)->a), out);
        else out.push(eval_operand(c, a));
    }
}

// ---- blocks ------------------------------------------------------------------

VALUE block_entry(VALUE, VALUE data, int argc, const VALUE *argv, VALUE blockarg);

// Raises ArgumentError unless argc suits the parameters.
void check_arity(const Params &p, int argc) {
    int req = p.needed();
    if (argc < req || (p.rest < 0 && argc > p.count())) kx_error_arity(argc, req, p.rest < 0 ? p.count() : -1);
}

// A lambda counts optional parameters and a rest as -(required + 1).
int lambda_arity(const Params &p) {
    int req = p.needed();
    return (p.optional.empty() && p.rest < 0) ? req : -(req + 1);
}

// A proc takes any count, so only a rest makes its arity negative.
int proc_arity(const Params &p) { return p.rest < 0 ? p.needed() : -(p.needed() + 1); }

// "block in NAME" for a block made in the frame named base.
ID block_frame_name(ID base) {
    const char *text = base ? kx_id2name(base) : nullptr;
    if (!text) text = "<main>";
    std::string name = std::strncmp(text, "block in ", 9) == 0 ? text : std::string("block in ") + text;
    return kx_intern(name.c_str());
}

VALUE new_closure(Ctx &c, const BlockNode *b) {
    VALUE outer = (b->uses_yield && c.block) ? block_to_proc(c.block) : Qnil;
    ID base = c.frame ? c.frame->mid : 0;
    if (!b->frame_mid || b->made_in != base) {
        b->frame_mid = block_frame_name(base);
        b->made_in = base;
    }
    auto *cl = ZALLOC(Closure);
    VALUE obj = kx_data_typed_object_alloc(0, cl, &closure_type);
    const Params &p = b->params;
    bool spreads = p.count() + (p.rest >= 0) > 1 || p.trailing_comma || (p.rest >= 0 && p.count() > 0);
    *cl = Closure{b, c.program, c.prog, c.env, c.self, c.cref, outer, NIL_P(outer) ? nullptr : proc_block(outer),
                  c.invocation, b->frame_mid, Qnil, spreads, p.only_required()};
    return obj;
}

Closure *closure_of(VALUE obj) { return static_cast<Closure *>(KTYPEDDATA(obj)->data); }

void eval_multi_assign(Ctx &c, const MultiAsgnNode *m, VALUE value);

// Binds the arguments of one run of a block or method to its parameters:
// required ones first, then those after the rest, then optional ones and
// the rest from what remains.
[[gnu::noinline]] void bind_all_params(Ctx &c, const Params &p, int argc, const VALUE *argv, VALUE blockarg) {
    VALUE *slots = KARRAY_PTR(c.env) + 1;
    int nreq = (int)p.required.size(), npost = (int)p.post.size();
    int i = 0;
    for (; i < nreq; i++) slots[p.required[i]] = i < argc ? argv[i] : Qnil;
    for (auto &[s, def] : p.optional) {
        VALUE v = argc - i > npost ? argv[i++] : eval(c, def);
        KARRAY_PTR(c.env)[s + 1] = v;
    }
    if (p.rest >= 0) {
        int n = argc - i - npost > 0 ? argc - i - npost : 0;
        VALUE rest = kx_ary_new4(n, argv + i);
        i += n;
        KARRAY_PTR(c.env)[p.rest + 1] = rest;
    }
    for (int j = 0; j < npost; j++, i++) KARRAY_PTR(c.env)[p.post[j] + 1] = i < argc ? argv[i] : Qnil;
    if (p.block >= 0) KARRAY_PTR(c.env)[p.block + 1] = blockarg;
    for (const Node *u : p.unpack) {
        auto *m = static_cast<const MultiAsgnNode *>(u);
        eval_multi_assign(c, m, eval(c, m->value));
    }
}

// The common shape, required parameters alone, binds by copying into the
// run's fresh environment, whose slots start nil.
inline void bind_params(Ctx &c, const Params &p, bool plain, int argc, const VALUE *argv, VALUE blockarg) {
    if (!plain) return bind_all_params(c, p, argc, argv, blockarg);
    VALUE *slots = KARRAY_PTR(c.env) + 1;
    const int *req = p.required.data();
    int n = std::min((int)p.required.size(), argc);
    for (int i = 0; i < n; i++) slots[req[i]] = argv[i];
}

// The environment of one run of a block or method.  A body without block
// literals cannot keep it past the run, so its closure or method keeps it
// for the next run (a run that starts while another is in progress makes
// its own).
class RunEnv {
  public:
    RunEnv(int nlocals, VALUE parent, bool holds_blocks, VALUE &spare)
        : spare_(holds_blocks ? nullptr : &spare) {
        if (!spare_ || NIL_P(spare)) {
            env = new_env(nlocals, parent);
            return;
        }
        env = spare;
        spare = Qnil;
        VALUE *slots = KARRAY_PTR(env) + 1;
        for (int i = 0; i < nlocals; i++) slots[i] = Qnil;
    }
    ~RunEnv() {
        if (spare_) *spare_ = env;
    }
    RunEnv(const RunEnv &) = delete;
    RunEnv &operator=(const RunEnv &) = delete;
    VALUE env;

  private:
    VALUE *spare_;
};

VALUE block_entry(VALUE, VALUE data, int argc, const VALUE *argv, VALUE blockarg) {
    Closure *cl = closure_of(data);
    const BlockNode *b = cl->node;
    const Params &p = b->params;
    const Block *running = running_block();
    bool lambda = running && running->lambda;
    // The body of a method made by define_method: the method's own run.
    Frame *caller = current_frame();
    bool method_body = running && caller && caller->method_body == running;
    // The method's receiver, or the block's self (which instance_eval rebinds).
    VALUE self = method_body ? caller->self : running ? running->self : cl->self;
    if (lambda) check_arity(p, argc);
    VALUE spread = Qnil;
    if (!lambda && argc == 1 && cl->spreads_one) {
        spread = kx_check_array_type(argv[0]);
        if (!NIL_P(spread)) {
            argc = (int)KARRAY_LEN(spread);
            argv = KARRAY_PTR(spread);
        }
    }
    Frame f;
    f.self = self;
    f.mid = f.callee = cl->frame_mid;
    f.block = cl->outer;
    f.file = cl->prog->file;
    f.line = b->line;
    // A block shares its method's last match while that run lasts.
    Frame *home = running_method(cl->invocation);
    f.backref = home && home->backref ? home->backref : &f.own_backref;
    FrameScope scope(f);
    RunEnv env(b->nlocals, cl->env, b->holds_blocks, cl->spare_env);
    // A lambda is a run of its own for return; super still finds the
    // method around it, or the method it is the body of.
    std::optional<InvocationScope> own;
    if (method_body) {
        own.emplace(caller, &p, env.env);
    } else if (lambda) {
        const Invocation *around = find_invocation(cl->invocation);
        if (around) own.emplace(around->frame, around->params, around->env);
        else own.emplace(nullptr);
    }
    RunRef invocation = own ? own->ref() : cl->invocation;
    Ctx c{self, env.env, cl->cref, cl->program, cl->prog, cl->outer, invocation, &f, data};
    bind_params(c, p, cl->plain_params, argc, argv, blockarg);
    if (!NIL_P(spread)) KB_GC_GUARD(spread);  // referenced from here while the params bind
    try {
        return eval_body(c, b->body);
    } catch (NextException &e) {
        return e.value();
    } catch (ReturnSignal &r) {
        if (!own || r.tag != own->serial) throw;
        return r.value();
    } catch (BreakException &e) {
        if (!own || e.target != (const void *)data) throw;
        return e.value();
    }
}

// ---- calls ---------------------------------------------------------------------

// Runs invoke(block) with the block of n: a literal block or &expr.
template <class F> VALUE with_block(Ctx &c, const CallNode *n, F invoke) {
    if (n->block) {
        VALUE closure = new_closure(c, n->block);
        Block blk;
        blk.fn = block_entry;
        blk.data = closure;
        blk.self = c.self;
        blk.arity = lambda_arity(n->block->params);
        blk.proc_arity = proc_arity(n->block->params);
        try {
            return invoke(&blk);
        } catch (BreakException &e) {
            if (e.target == (const void *)closure || e.target == &blk) return e.value();
            throw;
        }
    }
    if (!n->block_pass) return invoke(nullptr);
    VALUE proc = eval(c, n->block_pass);
    if (!NIL_P(proc) && !KTEST(kx_obj_is_proc(proc))) {
        VALUE p = kx_check_funcall(proc, kx_intern("to_proc"), 0, nullptr);
        if (p == Qundef || !KTEST(kx_obj_is_proc(p)))
            kx_raise(kx_eTypeError, "wrong argument type %s (expected Proc)", type_name_of(proc));
        proc = p;
    }
    VALUE v = invoke(NIL_P(proc) ? nullptr : proc_block(proc));
    KB_GC_GUARD(proc);
    return v;
}

CallScope scope_of(const CallNode *n) {
    return (!n->recv || n->recv->kind == NodeKind::Self) ? CallScope::Function : CallScope::Public;
}

// recv OP arg, for a binary operator with a small-integer shortcut.
VALUE basic_op_on(Ctx &c, const CallNode *n, VALUE recv) {
    VALUE arg = eval_operand(c, n->args[0]);
    VALUE v = fixnum_op(n->op, recv, arg);
    return v != Qundef ? v : call_method_cached(n->cache, recv, intern(n->name), 1, &arg, nullptr, scope_of(n));
}

// The call n made on recv, its receiver already evaluated.
VALUE eval_call_on(Ctx &c, const CallNode *n, VALUE recv) {
    if (n->op != BasicOp::None) return basic_op_on(c, n, recv);
    ID mid = intern(n->name);
    // A lone identifier that names no method reads as a missing variable.
    if (n->bare && !method_lookup(kx_class_of(recv), mid)) {
        std::string desc = inspect_std(recv);
        if (desc[0] != '#') desc += std::string(":") + kx_obj_classname(recv);
        kx_name_error(mid, "undefined local variable or method `%s' for %s", n->name.text.c_str(), desc.c_str());
    }
    Args args;
    eval_args(c, n->args, args);
    CallScope scope = scope_of(n);
    int argc = args.size();
    const VALUE *argv = args.data();
    VALUE v = with_block(c, n, [&](const Block *b) { return call_method_cached(n->cache, recv, mid, argc, argv, b, scope); });
    return n->assign ? args.back() : v;
}

[[gnu::noinline]] VALUE eval_call(Ctx &c, const CallNode *n) {
    return eval_call_on(c, n, n->recv ? eval_operand(c, n->recv) : c.self);
}

[[gnu::noinline]] VALUE eval_yield(Ctx &c, const CallNode *n) {
    if (!c.block) kx_raise(kx_eLocalJumpError, "no block given (yield)");
    Args args;
    eval_args(c, n->args, args);
    return yield_block(c.block, args.size(), args.data());
}

// What a bare super passes: the parameters' values as they are now.
void push_current_args(const Params &p, VALUE env, Args &out) {
    const VALUE *slots = KARRAY_PTR(env) + 1;
    for (int s : p.required) out.push(slots[s]);
    for (auto &opt : p.optional) out.push(slots[opt.first]);
    if (p.rest >= 0) push_splat(slots[p.rest], out);
    for (int s : p.post) out.push(slots[s]);
}

// super: the method of the same name above the one running, found from
// the method's own frame so that it also works inside blocks.
[[gnu::noinline]] VALUE eval_super(Ctx &c, const CallNode *n) {
    // The method must still be running: a Proc may outlive it.
    Frame *m = running_method(c.invocation);
    if (!m || NIL_P(m->found_in)) kx_raise(kx_eRuntimeError, "super called outside of method");
    Args args;
    const Invocation *run = find_invocation(c.invocation);
    if (n->has_parens || !n->args.empty()) eval_args(c, n->args, args);
    else if (run->params) push_current_args(*run->params, run->env, args);
    else for (int i = 0; i < m->argc; i++) args.push(m->argv[i]);
    VALUE start = KCLASS_SUPER(m->found_in);
    VALUE found_in = Qnil;
    const MethodEntry *me = start ? method_lookup(start, m->mid, &found_in) : nullptr;
    if (!me) kx_raise(kx_eNoMethodError, "super: no superclass method `%li' for %+li", kx_id2str(m->mid), c.self);
    int argc = args.size();
    const VALUE *argv = args.data();
    if (!n->block && !n->block_pass) return invoke_method(c.self, m->mid, me, found_in, argc, argv, m->block);
    return with_block(c, n, [&](const Block *b) { return invoke_method(c.self, m->mid, me, found_in, argc, argv, b); });
}

// ---- methods and classes ---------------------------------------------------------

VALUE method_entry(int argc, const VALUE *argv, VALUE self) {
    Frame *f = current_frame();
    VALUE obj = f->entry_body;
    if (NIL_P(obj)) kx_bug("method body of %s missing", kx_id2name(f->mid));
    auto *md = static_cast<MethodDef *>(KTYPEDDATA(obj)->data);
    const DefNode *d = md->node;
    const Params &p = d->params;
    check_arity(p, argc);
    Program *prog = md->prog;
    f->file = prog->file;
    f->line = d->line;
    f->backref = &f->own_backref;
    RunEnv run_env(d->nlocals, Qnil, d->holds_blocks, md->spare_env);
    VALUE env = run_env.env;
    InvocationScope run(f, &p, env);
    Ctx c{self, env, md->cref, md->program, prog, f->block, run.ref(), f, Qnil};
    bind_params(c, p, md->plain_params, argc, argv, f->block && !md->plain_params ? block_to_proc(f->block) : Qnil);
    try {
        return eval_body(c, d->body);  // the frame keeps obj, its entry_body
    } catch (ReturnSignal &r) {
        if (r.tag != run.serial) throw;
        return r.value();
    }
}

[[gnu::noinline]] VALUE eval_def(Ctx &c, const DefNode *d) {
    VALUE target = d->singleton ? kx_singleton_class(eval(c, d->singleton)) : c.cref;
    ID mid = intern(d->name);
    auto *md = ZALLOC(MethodDef);
    VALUE obj = kx_data_typed_object_alloc(0, md, &method_type);
    *md = MethodDef{d, c.program, c.prog, c.cref, Qnil, d->params.only_required()};
    bool top = !d->singleton && target == kx_cObject && c.self == main_obj;
    // A bare private (and its kin) earlier in this body applies to its defs;
    // initialize and initialize_copy are always private.
    int visibility = d->singleton ? KX_METHOD_PUBLIC : c.frame->def_visibility;
    const std::string &name = d->name.text;
    if (top || name == "initialize" || name == "initialize_copy") visibility = KX_METHOD_PRIVATE;
    MethodEntry me;
    me.func = KX_METHOD_FUNC(method_entry);
    me.arity = -1;
    me.visibility = visibility;
    me.body = obj;
    add_method(target, mid, me);
    if (!d->singleton && c.frame->def_module_function) {
        VALUE sym = ID2SYM(mid);
        kx_funcall2(target, kx_intern("module_function"), 1, &sym);
    }
    return ID2SYM(mid);
}

VALUE const_base(Ctx &c, const VarNode *v) {
    if (v->top) return kx_cObject;
    if (!v->scope) return c.cref;
    VALUE base = eval(c, v->scope);
    if (!KX_TYPE_P(base, T_CLASS) && !KX_TYPE_P(base, T_MODULE))
        kx_raise(kx_eTypeError, "%+li is not a class/module", base);
    return base;
}

// A constant's value, from the node's cache while no constant, ancestor
// chain or class has changed since it was found from the same class.  A
// miss through const_missing is not kept: it runs every time.
VALUE eval_const(Ctx &c, const VarNode *v) {
    VALUE base = const_base(c, v);
    ConstCache &k = v->cache;
    if (__builtin_expect(k.base == base && k.const_state == const_state_serial &&
                         k.method_state == method_state_serial, 1))
        return k.value;
    // Taken before the lookup, which may autoload: a change during it leaves the cache stale.
    uint64_t const_state = const_state_serial, method_state = method_state_serial;
    ID id = intern(v->name);
    VALUE value;
    if (!const_find(base, id, !v->scope, &value))
        return v->scope ? kx_const_get_from(base, id) : kx_const_get(base, id);
    k = {const_state, method_state, base, value};
    return value;
}

[[gnu::noinline]] VALUE eval_class(Ctx &c, const ClassNode *n) {
    VALUE outer = const_base(c, n->path);
    ID id = intern(n->path->name);
    VALUE super = n->super ? eval(c, n->super) : Qnil;
    VALUE klass;
    if (n->module) {
        klass = kx_define_module_id_under(outer, id);
    } else {
        if (!NIL_P(super) && !KX_TYPE_P(super, T_CLASS))
            kx_raise(kx_eTypeError, "superclass must be a Class (%s given)", type_name_of(super));
        if (NIL_P(super) && kx_const_defined_at(outer, id)) {
            klass = kx_const_get_at(outer, id);
            if (!KX_TYPE_P(klass, T_CLASS)) kx_raise(kx_eTypeError, "%s is not a class", n->path->name.text.c_str());
        } else {
            klass = kx_define_class_id_under(outer, id, NIL_P(super) ? kx_cObject : super);
        }
    }
    Frame f;
    f.self = klass;
    f.mid = f.callee = kx_intern(("<class:" + n->path->name.text + ">").c_str());
    f.file = c.prog->file;
    f.line = n->line;
    f.backref = &f.own_backref;
    FrameScope scope(f);
    Ctx body{klass, new_env(n->nlocals, Qnil), klass, c.program, c.prog, nullptr, {}, &f, Qnil};
    return eval(body, n->body);
}

// ---- assignment ----------------------------------------------------------------

void assign_var(Ctx &c, const VarNode *v, VALUE val) {
    switch (v->kind) {
    case NodeKind::LocalVar: case NodeKind::LocalAsgn: *slot(c.env, v->depth, v->index) = val; break;
    case NodeKind::InstanceVar: case NodeKind::InstanceAsgn: kx_ivar_set(c.self, intern(v->name), val); break;
    case NodeKind::GlobalVar: case NodeKind::GlobalAsgn: kx_gvar_set(intern(v->name), val); break;
    default: kx_const_set(const_base(c, v), intern(v->name), val); break;
    }
}

VALUE combine(Ctx &c, const OpAsgnNode *n, VALUE old, bool *done) {
    *done = n->how == OpAsgnKind::OrElse ? truthy(old) : n->how == OpAsgnKind::AndThen && !truthy(old);
    if (*done) return old;
    VALUE rhs = eval(c, n->value);
    if (n->how != OpAsgnKind::Method) return rhs;
    VALUE v = fixnum_op(n->basic, old, rhs);
    return v != Qundef ? v : call_method(old, intern(n->op), 1, &rhs, nullptr, CallScope::Public);
}

[[gnu::noinline]] VALUE eval_op_asgn(Ctx &c, const OpAsgnNode *n) {
    bool done;
    if (n->target->kind != NodeKind::Call) {
        auto *v = static_cast<const VarNode *>(n->target);
        VALUE old = Qnil;
        if (v->kind != NodeKind::Const || kx_const_defined(const_base(c, v), intern(v->name)))
            old = eval(c, v);
        VALUE val = combine(c, n, old, &done);
        if (!done) assign_var(c, v, val);
        return val;
    }
    auto *t = static_cast<const CallNode *>(n->target);
    VALUE recv = eval(c, t->recv);
    Args args;
    eval_args(c, t->args, args);
    int argc = args.size();
    ID reader = intern(t->name);
    VALUE old = call_method(recv, reader, argc, args.data(), nullptr, CallScope::Public);
    VALUE val = combine(c, n, old, &done);
    if (done) return old;
    args.push(val);
    std::string setter = t->name.text == "[]" ? "[]=" : t->name.text + "=";
    call_method(recv, kx_intern(setter.c_str()), argc + 1, args.data(), nullptr, CallScope::Public);
    return val;
}

// ---- multiple assignment ----------------------------------------------------------

// One target of a multiple assignment gets v.
void assign_target(Ctx &c, const Node *t, VALUE v) {
    switch (t->kind) {
    case NodeKind::Nil: return;  // a bare *
    case NodeKind::MultiAsgn: eval_multi_assign(c, static_cast<const MultiAsgnNode *>(t), v); return;
    case NodeKind::Call: {
        auto *r = static_cast<const CallNode *>(t);
        VALUE recv = eval(c, r->recv);
        Args args;
        eval_args(c, r->args, args);
        args.push(v);
        std::string setter = r->name.text == "[]" ? "[]=" : r->name.text + "=";
        call_method(recv, kx_intern(setter.c_str()), args.size(), args.data(), nullptr, scope_of(r));
        return;
    }
    default: assign_var(c, static_cast<const VarNode *>(t), v);
    }
}

// Spreads value over the targets: an Array (or what to_ary makes) by
// element, anything else as a list of itself.
void eval_multi_assign(Ctx &c, const MultiAsgnNode *m, VALUE value) {
    VALUE ary = kx_check_array_type(value);
    if (NIL_P(ary)) ary = kx_ary_new_from_values(1, &value);
    else ary = kx_ary_dup(ary);  // the targets may change the original
    long len = KARRAY_LEN(ary), npre = (long)m->pre.size(), npost = (long)m->post.size();
    auto at = [&](long i) { return i < KARRAY_LEN(ary) ? KARRAY_PTR(ary)[i] : Qnil; };
    for (long i = 0; i < npre; i++) assign_target(c, m->pre[i], at(i));
    long post_start = npre;
    if (m->splat) {
        long n = len - npre - npost > 0 ? len - npre - npost : 0;
        VALUE rest = kx_ary_new4(n, n ? KARRAY_PTR(ary) + npre : nullptr);
        assign_target(c, m->splat, rest);
        post_start = npre + n;
    }
    for (long j = 0; j < npost; j++) assign_target(c, m->post[j], at(post_start + j));
    KB_GC_GUARD(ary);
}

// The value of a multiple assignment is its right side, as an Array when
// it lists several values.
[[gnu::noinline]] VALUE eval_masgn(Ctx &c, const MultiAsgnNode *m) {
    VALUE v = eval(c, m->value);
    eval_multi_assign(c, m, v);
    return v;
}

// ---- defined? ----------------------------------------------------------------------

VALUE description(const char *what) { return kx_str_new_cstr(what); }

VALUE defined_expr(Ctx &c, const Node *n);

bool defined_value(Ctx &c, const Node *n, VALUE *value);

// What defined? says of the receiver of a call: evaluated, with failures
// answering false.
bool defined_receiver(Ctx &c, const CallNode *n, VALUE *recv) {
    if (!n->recv) {
        *recv = c.self;
        return true;
    }
    return defined_value(c, n->recv, recv);
}

// Whether call, made on recv, names a method it may call, its arguments
// all defined.
bool call_defined(Ctx &c, const CallNode *call, VALUE recv) {
    for (const Node *a : call->args)
        if (NIL_P(defined_expr(c, a->kind == NodeKind::Splat ? static_cast<const PairNode *>(a)->a : a)))
            return false;
    const MethodEntry *me = method_lookup(kx_class_of(recv), intern(call->name));
    if (!me) return false;
    return scope_of(call) != CallScope::Public || me->visibility == KX_METHOD_PUBLIC;
}

// Whether n is defined, and if so its value.  A call's receiver is judged
// and evaluated once, from the innermost out: judging each receiver of a
// chain and then evaluating it again would make a chain cost its square.
// Only evaluating answers false for an exception: a chain too deep for the
// stack still raises SystemStackError from the judging.
bool defined_value(Ctx &c, const Node *n, VALUE *value) {
    stack_check();  // receivers nest: defined?(x.succ.succ...)
    auto *call = n->kind == NodeKind::Call ? static_cast<const CallNode *>(n) : nullptr;
    VALUE recv = Qnil;
    if (call ? !defined_receiver(c, call, &recv) || !call_defined(c, call, recv) : NIL_P(defined_expr(c, n)))
        return false;
    try {
        *value = call ? eval_call_on(c, call, recv) : eval(c, n);
    } catch (RaiseException &) {
        return false;
    }
    return true;
}

VALUE defined_expr(Ctx &c, const Node *n) {
    stack_check();  // receivers nest: defined?(x.succ.succ...)
    switch (n->kind) {
    case NodeKind::Nil: return description("nil");
    case NodeKind::True: return description("true");
    case NodeKind::False: return description("false");
    case NodeKind::Self: return description("self");
    case NodeKind::LocalVar: return description("local-variable");
    case NodeKind::InstanceVar:
        return KTEST(kx_ivar_defined(c.self, intern(static_cast<const VarNode *>(n)->name)))
                   ? description("instance-variable") : Qnil;
    case NodeKind::GlobalVar:
        return KTEST(kx_gvar_defined(intern(static_cast<const VarNode *>(n)->name))) ? description("global-variable")
                                                                                     : Qnil;
    case NodeKind::Const: {
        auto *v = static_cast<const VarNode *>(n);
        if (v->scope && NIL_P(defined_expr(c, v->scope))) return Qnil;
        bool found;
        try {
            VALUE base = const_base(c, v);
            ID id = intern(v->name);
            found = v->scope || v->top ? kx_const_defined_at(base, id) : kx_const_defined(base, id);
        } catch (RaiseException &) {
            return Qnil;
        }
        return found ? description("constant") : Qnil;
    }
    case NodeKind::Call: {
        auto *call = static_cast<const CallNode *>(n);
        VALUE recv;
        return defined_receiver(c, call, &recv) && call_defined(c, call, recv) ? description("method") : Qnil;
    }
    case NodeKind::Yield: return c.block ? description("yield") : Qnil;
    case NodeKind::Super: {
        Frame *m = running_method(c.invocation);
        if (!m || NIL_P(m->found_in)) return Qnil;
        VALUE start = KCLASS_SUPER(m->found_in);
        return start && method_lookup(start, m->mid) ? description("super") : Qnil;
    }
    case NodeKind::LocalAsgn: case NodeKind::InstanceAsgn: case NodeKind::GlobalAsgn: case NodeKind::ConstAsgn:
    case NodeKind::OpAsgn: case NodeKind::MultiAsgn:
        return description("assignment");
    case NodeKind::Seq: {
        auto *seq = static_cast<const ListNode *>(n);
        return seq->items.empty() ? description("nil") : description("expression");
    }
    default: return description("expression");
    }
}

// ---- control -------------------------------------------------------------------

[[gnu::noinline]] VALUE eval_seq(Ctx &c, const ListNode *seq) {
    VALUE v = Qnil;
    for (const Node *s : seq->items) {
        c.frame->line = s->line;
        if (!NIL_P(c.prog->cover_path)) kx_coverage_line_hit(c.prog->cover_path, s->line);
        // The commonest statements, a call and a variable, go straight to their
        // evaluation (a call checks the stack where it nests).
        v = s->kind == NodeKind::Call ? eval_call(c, static_cast<const CallNode *>(s)) : eval_operand(c, s);
    }
    return v;
}

[[gnu::noinline]] VALUE eval_while(Ctx &c, const PairNode *n) {
    for (;;) {
        kx_thread_check_ints();  // a safe point: a loop that calls nothing still lets others in
        if (truthy(eval(c, n->a)) == n->flag) return Qnil;
        try {
            eval_body(c, n->b);
        } catch (LoopNext &) {
        } catch (LoopBreak &b) {
            return b.pin.vals[0];
        }
    }
}

[[gnu::noinline]] VALUE eval_case(Ctx &c, const CaseNode *n) {
    VALUE subject = n->subject ? eval(c, n->subject) : Qundef;
    for (auto &[values, body] : n->whens) {
        for (const Node *w : values) {
            VALUE pat = eval(c, w);
            bool hit = subject == Qundef ? truthy(pat) : truthy(call(pat, "===", 1, &subject));
            if (hit) return eval(c, body);
        }
    }
    return n->else_ ? eval(c, n->else_) : Qnil;
}

bool rescues(Ctx &c, const RescueClause &r, VALUE exc) {
    if (r.classes.empty()) return KTEST(kx_obj_is_kind_of(exc, kx_eStandardError));
    Args classes;
    eval_args(c, r.classes, classes);
    for (int i = 0; i < classes.size(); i++) {
        VALUE k = classes.data()[i];
        if (!KX_TYPE_P(k, T_CLASS) && !KX_TYPE_P(k, T_MODULE))
            kx_raise(kx_eTypeError, "class or module required for rescue clause");
        if (KTEST(kx_obj_is_kind_of(exc, k))) return true;
    }
    return false;
}

VALUE eval_rescue(Ctx &c, const BeginNode *n) {
    for (;;) {
        VALUE v = Qnil;
        const RescueClause *handler = nullptr;
        VALUE exc = Qnil;
        try {
            v = eval(c, n->body);
        } catch (RaiseException &e) {
            exc = e.exc();
            for (const RescueClause &r : n->rescues) {
                if (rescues(c, r, exc)) {
                    handler = &r;
                    break;
                }
            }
            if (!handler) throw;
        }
        if (!handler) return n->else_ ? eval(c, n->else_) : v;
        // Outside the catch block, so the handler may raise afresh.
        VALUE saved = kx_errinfo();
        kx_set_errinfo(exc);
        if (handler->var) assign_var(c, static_cast<const VarNode *>(handler->var), exc);
        try {
            v = eval(c, handler->body);
        } catch (RetryBegin &) {
            kx_set_errinfo(saved);
            continue;
        }
        kx_set_errinfo(saved);
        return v;
    }
}

[[gnu::noinline]] VALUE eval_begin(Ctx &c, const BeginNode *n) {
    if (!n->ensure) return eval_rescue(c, n);
    VALUE v = Qnil;
    try {
        v = eval_rescue(c, n);
    } catch (...) {
        eval(c, n->ensure);
        throw;
    }
    eval(c, n->ensure);
    return v;
}

[[noreturn, gnu::noinline]] void jump(Ctx &c, const PairNode *n) {
    VALUE v = n->a ? eval(c, n->a) : Qnil;
    switch (n->kind) {
    case NodeKind::Next:
        if (n->flag) throw LoopNext{};
        throw NextException(v);
    case NodeKind::Break:
        if (n->flag) throw LoopBreak(v);
        throw BreakException((const void *)c.break_target, v);
    default:
        // The method (or lambda) may have returned, or run on another thread.
        if (!find_invocation(c.invocation)) kx_raise(kx_eLocalJumpError, "unexpected return");
        throw ReturnSignal(c.invocation.serial, v);
    }
}

// ---- literals ------------------------------------------------------------------

// A fresh String of the literal's bytes and code range.  The bytes are
// copied, not shared: the original stays what the program says even when
// a native method writes a String's bytes without asking first.  Short
// ones too go to a buffer of the String's own, as a literal's always have,
// not into its record: a first write moves bytes out of the record, which
// a search running over the String would take for a change of its text.
VALUE copy_literal(VALUE original) {
    const char *ptr = KSTRING_PTR(original);
    long len = KSTRING_LEN(original);
    VALUE str;
    if (len > kStrEmbedMax) {
        str = str_alloc_with(kx_cString, ptr, len, KX_ENCINDEX_UTF_8);
    } else {
        str = kx_str_buf_new(kStrEmbedMax + 1);
        memcpy(KSTRING_PTR(str), ptr, (size_t)len + 1);  // with the NUL
        KSTRING(str)->len = len;
        str_set_encidx(str, KX_ENCINDEX_UTF_8);
    }
    KBASIC(str)->flags |= KBASIC(original)->flags & KX_ENC_CODERANGE_MASK;
    return str;
}

// The literal's text with its interpolations, as a new String.
VALUE build_string(Ctx &c, const StringNode *n) {
    VALUE s = kx_utf8_str_new("", 0);
    for (const StringPart &p : n->parts) {
        if (p.expr) kx_str_append(s, kx_obj_as_string(eval(c, p.expr)));
        else kx_str_cat(s, p.text.data(), (long)p.text.size());
    }
    return s;
}

// A literal without interpolation is kept as a hidden frozen original of
// which every evaluation gives a fresh copy.  Its code range is judged when
// it is evaluated a second time (one evaluated once costs no scan), and
// every copy from then on starts with it known.
[[gnu::noinline]] VALUE eval_string(Ctx &c, const StringNode *n) {
    if (n->slot >= 0) {
        VALUE original = c.prog->strings[(size_t)n->slot];
        if (!(KBASIC(original)->flags & KX_ENC_CODERANGE_MASK)) str_coderange(original);
        return copy_literal(original);
    }
    bool interpolated = false;
    for (const StringPart &p : n->parts) interpolated |= p.expr != nullptr;
    if (interpolated || n->symbol) {
        VALUE s = build_string(c, n);
        return n->symbol ? kx_str_intern(s) : s;
    }
    VALUE original = build_string(c, n);
    KBASIC(original)->klass = 0;  // out of the program's reach, as ObjectSpace walks
    OBJ_FREEZE(original);
    n->slot = (int)c.prog->strings.size();
    c.prog->strings.push_back(original);
    return copy_literal(original);
}

[[gnu::noinline]] VALUE eval_regexp(Ctx &c, const RegexpNode *n) {
    if (n->slot >= 0) return c.prog->regexps[(size_t)n->slot];
    int options = 0;
    for (char o : n->options) {
        if (o == 'i') options |= ONIG_OPTION_IGNORECASE;
        else if (o == 'x') options |= ONIG_OPTION_EXTEND;
        else if (o == 'm') options |= ONIG_OPTION_MULTILINE;
        else if (o == 'n') options |= KX_REG_NOENCODING;
    }
    VALUE re = kx_reg_new_str(build_string(c, n->source), options);
    bool interpolated = false;
    for (const StringPart &p : n->source->parts) interpolated |= p.expr != nullptr;
    if (!interpolated || n->options.find('o') != std::string::npos) {
        kx_obj_freeze(re);
        n->slot = (int)c.prog->regexps.size();
        c.prog->regexps.push_back(re);
    }
    return re;
}

[[gnu::noinline]] VALUE eval_integer(const IntegerNode *n) {
    if (n->small) return FIXABLE(n->value) ? LONG2FIX(n->value) : LL2NUM(n->value);
    std::string text = (n->negative ? "-" : "") + n->digits;
    return kx_cstr_to_inum(text.c_str(), n->base, 0);
}

// Out of eval's own body, whose frame every node pays for.
[[gnu::noinline]] VALUE eval_array(Ctx &c, const ListNode *n) {
    Args items;
    eval_args(c, n->items, items);
    return kx_ary_new4(items.size(), items.data());
}

[[gnu::noinline]] VALUE eval_hash(Ctx &c, const HashNode *n) {
    VALUE h = kx_hash_new();
    for (auto &[k, v] : n->pairs) {
        VALUE key = eval(c, k);
        kx_hash_aset(h, key, eval(c, v));
    }
    return h;
}

VALUE eval(Ctx &c, const Node *n) {
    // Receivers and operands nest without a method call between them (a
    // long `1 + 1 + ...` or `x.succ.succ...`), so the walk checks itself.
    stack_check();
    switch (n->kind) {
    case NodeKind::Nil: return Qnil;
    case NodeKind::True: return Qtrue;
    case NodeKind::False: return Qfalse;
    case NodeKind::Self: return c.self;
    case NodeKind::File: return kx_str_new_cstr(c.prog->file);
    case NodeKind::Integer: {
        auto *i = static_cast<const IntegerNode *>(n);
        return i->small && FIXABLE(i->value) ? LONG2FIX(i->value) : eval_integer(i);
    }
    case NodeKind::Float: return DBL2NUM(static_cast<const FloatNode *>(n)->value);
    case NodeKind::String: return eval_string(c, static_cast<const StringNode *>(n));
    case NodeKind::Symbol: return ID2SYM(intern(static_cast<const SymbolNode *>(n)->name));
    case NodeKind::Array: return eval_array(c, static_cast<const ListNode *>(n));
    case NodeKind::Hash: return eval_hash(c, static_cast<const HashNode *>(n));
    case NodeKind::Range: {
        auto *r = static_cast<const PairNode *>(n);
        VALUE a = eval(c, r->a);
        return kx_range_new(a, eval(c, r->b), r->flag);
    }
    case NodeKind::Const: return eval_const(c, static_cast<const VarNode *>(n));
    case NodeKind::LocalVar: {
        auto *v = static_cast<const VarNode *>(n);
        return *slot(c.env, v->depth, v->index);
    }
    case NodeKind::InstanceVar: return kx_ivar_get(c.self, intern(static_cast<const VarNode *>(n)->name));
    case NodeKind::GlobalVar: return kx_gvar_get(intern(static_cast<const VarNode *>(n)->name));
    case NodeKind::LocalAsgn: case NodeKind::InstanceAsgn: case NodeKind::GlobalAsgn:
    case NodeKind::ConstAsgn: {
        auto *v = static_cast<const VarNode *>(n);
        VALUE val = eval(c, v->value);
        assign_var(c, v, val);
        return val;
    }
    case NodeKind::OpAsgn: return eval_op_asgn(c, static_cast<const OpAsgnNode *>(n));
    case NodeKind::And: {
        auto *p = static_cast<const PairNode *>(n);
        VALUE l = eval(c, p->a);
        return truthy(l) ? eval(c, p->b) : l;
    }
    case NodeKind::Or: {
        auto *p = static_cast<const PairNode *>(n);
        VALUE l = eval(c, p->a);
        return truthy(l) ? l : eval(c, p->b);
    }
    case NodeKind::Not: return negate(eval(c, static_cast<const PairNode *>(n)->a));
    case NodeKind::If: {
        auto *i = static_cast<const IfNode *>(n);
        const Node *branch = truthy(eval(c, i->cond)) ? i->then_ : i->else_;
        return branch ? eval(c, branch) : Qnil;
    }
    case NodeKind::While: return eval_while(c, static_cast<const PairNode *>(n));
    case NodeKind::Case: return eval_case(c, static_cast<const CaseNode *>(n));
    case NodeKind::Seq: return eval_seq(c, static_cast<const ListNode *>(n));
    case NodeKind::Call: return eval_call(c, static_cast<const CallNode *>(n));
    case NodeKind::Yield: return eval_yield(c, static_cast<const CallNode *>(n));
    case NodeKind::Super: return eval_super(c, static_cast<const CallNode *>(n));
    case NodeKind::Splat: case NodeKind::BlockPass: return eval(c, static_cast<const PairNode *>(n)->a);
    case NodeKind::Begin: return eval_begin(c, static_cast<const BeginNode *>(n));
    case NodeKind::Def: return eval_def(c, static_cast<const DefNode *>(n));
    case NodeKind::ClassDef: return eval_class(c, static_cast<const ClassNode *>(n));
    case NodeKind::Next: case NodeKind::Break: case NodeKind::Return:
        jump(c, static_cast<const PairNode *>(n));
    case NodeKind::Retry: throw RetryBegin{};
    case NodeKind::MultiAsgn: return eval_masgn(c, static_cast<const MultiAsgnNode *>(n));
    case NodeKind::Defined: return defined_expr(c, static_cast<const PairNode *>(n)->a);
    case NodeKind::CurrentMethod: {
        Frame *m = running_method(c.invocation);
        return m && !is_top_level_frame(m) ? ID2SYM(m->mid) : Qnil;
    }
    case NodeKind::Regexp: return eval_regexp(c, static_cast<const RegexpNode *>(n));
    }
    return Qnil;
}

long count_lines(std::string_view src) {
    long n = 0;
    for (char ch : src) n += ch == '\n';
    return n + (!src.empty() && src.back() != '\n');
}

}  // namespace

int ReturnSignal::state() const { return KX_TAG_RETURN; }
VALUE ReturnSignal::exception() const { return kx_exc_new2(kx_eLocalJumpError, "unexpected return"); }

VALUE compile(std::string_view src, const std::string &file, bool script_file) {
    auto prog = std::make_unique<Program>();
    prog->tree = parse(src);
    prog->file = intern_file_name(file);
    Program *p = prog.get();
    VALUE obj = kx_data_typed_object_alloc(0, prog.release(), &program_type);
    if (script_file) {
        VALUE path = kx_str_new(file.data(), (long)file.size());
        if (coverage_start_file(path, p->tree->code_lines, count_lines(src))) p->cover_path = path;
    }
    return obj;
}

VALUE run(VALUE program, const char *frame_name) {
    auto *prog = static_cast<Program *>(KTYPEDDATA(program)->data);
    Frame f;
    f.self = main_obj;
    f.mid = f.callee = kx_intern(frame_name);
    f.owner = kx_cObject;
    f.file = prog->file;
    f.line = 1;
    f.backref = &f.own_backref;
    FrameScope scope(f);
    InvocationScope run_scope(&f);
    Ctx c{main_obj, new_env(prog->tree->nlocals, Qnil), kx_cObject, program, prog, nullptr, run_scope.ref(),
          &f, Qnil};
    try {
        return eval(c, prog->tree->root);
    } catch (ReturnSignal &r) {
        if (r.tag != run_scope.serial) throw;
        return r.value();
    }
}

VALUE eval_text(std::string_view src, const std::string &file, bool script_file, const char *frame_name) {
    VALUE program;
    try {
        program = compile(src, file, script_file);
    } catch (ParseError &e) {
        std::string msg = file + ":" + std::to_string(e.line) + ": " + e.message;
        raise_str(kx_eSyntaxError, kx_str_new(msg.data(), (long)msg.size()));
    }
    VALUE v = run(program, frame_name);
    KB_GC_GUARD(program);
    return v;
}

VALUE main_object() { return main_obj; }

namespace {
VALUE main_to_s(VALUE) { return kx_usascii_str_new_cstr("main"); }
}  // namespace

void init_main_object() {
    kx_gc_register_address(&main_obj);
    main_obj = kx_obj_alloc(kx_cObject);
    kx_define_singleton_method(main_obj, "to_s", KX_METHOD_FUNC(main_to_s), 0);
    kx_define_singleton_method(main_obj, "inspect", KX_METHOD_FUNC(main_to_s), 0);
}

}  // namespace kx::lang
