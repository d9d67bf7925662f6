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

bool is_original(const Original &o) {
    const MethodEntry *me = method_lookup(kx_cFixnum, o.mid);
    return me && o.func && me->kind == o.kind && me->func == o.func && me->owner == o.owner;
}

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
    fast_ops_checked_at = ~uint64_t{0};
}

uint64_t fast_ops_checked_at = ~uint64_t{0};
bool fast_ops_intact[kBasicOpCount];

bool fast_op_intact_recheck(BasicOp op) {
    for (int i = 1; i < kBasicOpCount; i++) fast_ops_intact[i] = is_original(originals[i]);
    fast_ops_checked_at = method_state_serial;
    return fast_ops_intact[(int)op];
}

}  // namespace kx::lang
