// Local scopes and block levels of the event parser: which names are
// variables at each point, and the checks on assigned and parameter names.
#ifndef KESTRIN_EXT_RIPPER_SCOPES_H
#define KESTRIN_EXT_RIPPER_SCOPES_H

#include "ripper.h"

void local_push(parser_params *p);
void local_pop(parser_params *p);  // warns of variables never read
VALUE dyna_push(parser_params *p);  // the new level's handle
void dyna_pop(parser_params *p, VALUE handle);  // closes levels down to the handle's
void scopes_release(parser_params *p);  // closes every open scope silently
bool lvar_defined(parser_params *p, ID id);
bool id_is_var(parser_params *p, ID id);
VALUE assignable(parser_params *p, VALUE target);  // the target's value
ID shadowing_lvar(parser_params *p, ID id);
ID formal_argument(parser_params *p, ID id);
void new_bv(parser_params *p, ID id);
void arg_var(parser_params *p, ID id);
ID internal_id(parser_params *p);

#endif
