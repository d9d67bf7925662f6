// Small-integer arithmetic and comparison without a method call.  The
// shortcut gives what Fixnum's own method gives, so it applies only while
// lookup of that operator on Fixnum still finds the method the runtime
// started with: a redefinition, alias, undef or include anywhere on the
// chain turns it off until the method is back.
#include "lang/ast.h"
#include "lang/lang_internal.h"
#include "vm/vm_internal.h"

namespace kx::lang {
namespace {

struct Original {
    ID mid = 0;
    MethodKind kind = MethodKind::CFunc;
    kx_method_func_t func = nullptr;
    VALUE owner = Qnil;
};
Original originals[kBasicOpCount];

// Whether each operator still finds its original, as of method_state_serial == checked_at.
bool intact[kBasicOpCount];
uint64_t checked_at = ~uint64_t{0};

bool is_original(const Original &o) {
    const MethodEntry *me = method_lookup(kx_cFixnum, o.mid);
    return me && o.func && me->kind == o.kind && me->func == o.func && me->owner == o.owner;
}

bool op_intact(BasicOp op) {
    if (checked_at != method_state_serial) {
        for (int i = 1; i < kBasicOpCount; i++) intact[i] = is_original(originals[i]);
        checked_at = method_state_serial;
    }
    return intact[(int)op];
}

VALUE boolean(bool b) { return b ? Qtrue : Qfalse; }

}  // namespace

void init_fast_ops() {
    for (int i = 1; i < kBasicOpCount; i++) {
        Original &o = originals[i];
        o.mid = kx_intern2(kBasicOpNames[i].data(), (long)kBasicOpNames[i].size());
        if (const MethodEntry *me = method_lookup(kx_cFixnum, o.mid)) {
            o.kind = me->kind;
            o.func = me->func;
            o.owner = me->owner;
        }
    }
    checked_at = ~uint64_t{0};
}

VALUE fixnum_op(BasicOp op, VALUE a, VALUE b) {
    if (!FIXNUM_P(a) || !FIXNUM_P(b) || !op_intact(op)) return Qundef;
    long x = FIX2LONG(a), y = FIX2LONG(b), r;
    switch (op) {
    case BasicOp::Plus: r = x + y; break;   // two Fixnums: cannot leave a long
    case BasicOp::Minus: r = x - y; break;
    case BasicOp::Mul:
        if (__builtin_mul_overflow(x, y, &r)) return Qundef;
        break;
    case BasicOp::Lt: return boolean(x < y);
    case BasicOp::Le: return boolean(x <= y);
    case BasicOp::Gt: return boolean(x > y);
    case BasicOp::Ge: return boolean(x >= y);
    case BasicOp::Eq: return boolean(x == y);
    default: return Qundef;
    }
    return FIXABLE(r) ? LONG2FIX(r) : Qundef;
}

}  // namespace kx::lang
