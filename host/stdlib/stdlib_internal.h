// Native stand-ins for script libraries that modules load with kx_require.
#ifndef KESTRIN_HOST_STDLIB_INTERNAL_H
#define KESTRIN_HOST_STDLIB_INTERNAL_H

#include "internal.h"

namespace kx {

// Registers "psych/syntax_error": Psych::SyntaxError and Psych::Parser::Mark.
void register_psych_syntax_error();

// Registers "json/common": the JSON module's errors, constants and helpers.
void register_json_common();

}  // namespace kx

#endif
