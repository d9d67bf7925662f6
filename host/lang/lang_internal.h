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

// a op b computed directly when both are Fixnums, the result is a Fixnum
// and Fixnum's method for op is the original; Qundef: call the method.
VALUE fixnum_op(BasicOp op, VALUE a, VALUE b);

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
