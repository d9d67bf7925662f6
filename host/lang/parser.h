// The parser: tokens to a syntax tree, by recursive descent with one
// function per precedence level.  Local variables are resolved while
// parsing, to a scope depth and slot.
#ifndef KESTRIN_HOST_LANG_PARSER_H
#define KESTRIN_HOST_LANG_PARSER_H

#include <memory>
#include <string_view>

#include "lang/ast.h"
#include "lang/lexer.h"

namespace kx {
namespace lang KX_HIDDEN {

// The tree of a whole program.  [throws: ParseError]
std::unique_ptr<Tree> parse(std::string_view src);

}  // namespace lang
}  // namespace kx

#endif
