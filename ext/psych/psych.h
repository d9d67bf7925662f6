// psych: the pieces of the module, each set up by its initialiser from
// Init_psych.
#ifndef KESTRIN_EXT_PSYCH_H
#define KESTRIN_EXT_PSYCH_H

#include "kestrin.h"

extern VALUE mPsych;

void Init_psych_parser(void);
void Init_psych_emitter(void);
void Init_psych_to_kestrin(void);
void Init_psych_yaml_tree(void);

#endif
