// Running programs of the command-line language, for options.cc and the
// loaders.  A compiled program is a hidden data object owning its syntax
// tree; blocks and methods made by the program keep it alive.
#ifndef KESTRIN_HOST_LANG_LANG_INTERNAL_H
#define KESTRIN_HOST_LANG_LANG_INTERNAL_H

#include <cstdint>
#include <string>
#include <string_view>

#include "internal.h"
#include "lang/ast.h"
#include "lang/lexer.h"

namespace kx {
namespace lang KX_HIDDEN {

// Parses src as the program of `file`.  A script file (not -e, stdin or
// eval text) gets its lines counted while a coverage table is installed.
// [throws: ParseError; gc: may run]
VALUE compile(std::string_view src, const std::string &file, bool script_file);

// Runs a compiled program at top level: self is the main object, locals
// are fresh, the frame is named frame_name.  Returns the last value.
// [raises: anything]
VALUE run(VALUE program, const char *frame_name);

// Compiles and runs; a parse error raises SyntaxError "FILE:LINE: MESSAGE".
VALUE eval_text(std::string_view src, const std::string &file, bool script_file,
                const char *frame_name);

// The main object: self at top level, whose to_s and inspect are "main".
VALUE main_object();
void init_main_object();

// Takes note of Fixnum's methods for the operators of BasicOp, once the
// numeric classes exist.
void init_fast_ops();

// Whether Fixnum's method for op is still the original: the answer kept
// for the method state fast_ops_checked_at, or found anew.
extern uint64_t fast_ops_checked_at;
extern bool fast_ops_intact[kBasicOpCount];
bool fast_op_intact_recheck(BasicOp op);
inline bool fast_op_intact(BasicOp op) {
    if (__builtin_expect(fast_ops_checked_at == method_state_serial, 1)) return fast_ops_intact[(int)op];
    return fast_op_intact_recheck(op);
}

// a op b computed directly when both are Fixnums, the result is a Fixnum
// and Fixnum's method for op is the original; Qundef: call the method.
inline VALUE fixnum_op(BasicOp op, VALUE a, VALUE b) {
    if (!FIXNUM_P(a) || !FIXNUM_P(b) || !fast_op_intact(op)) return Qundef;
    long x = FIX2LONG(a), y = FIX2LONG(b), r;
    switch (op) {
    case BasicOp::Plus: r = x + y; break;   // two Fixnums: cannot leave a long
    case BasicOp::Minus: r = x - y; break;
    case BasicOp::Mul:
        if (__builtin_mul_overflow(x, y, &r)) return Qundef;
        break;
    case BasicOp::Lt: return x < y ? Qtrue : Qfalse;
    case BasicOp::Le: return x <= y ? Qtrue : Qfalse;
    case BasicOp::Gt: return x > y ? Qtrue : Qfalse;
    case BasicOp::Ge: return x >= y ? Qtrue : Qfalse;
    case BasicOp::Eq: return x == y ? Qtrue : Qfalse;
    default: return Qundef;
    }
    return FIXABLE(r) ? LONG2FIX(r) : Qundef;
}

// A `return` (from a method, or through its blocks): ends the run of the
// method (or program) whose invocation has serial number `tag`.
struct ReturnSignal : HostExit {
    ReturnSignal(uint64_t t, VALUE val) : tag(t), pin{val} {}
    uint64_t tag;
    VALUE value() const { return pin.vals[0]; }
    int state() const override;
    VALUE exception() const override;
    PinnedValues pin;
};

}  // namespace lang
}  // namespace kx

#endif
