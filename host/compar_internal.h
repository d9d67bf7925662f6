// Comparison helpers shared by the collection classes and Comparable.
#ifndef KESTRIN_HOST_COMPAR_INTERNAL_H
#define KESTRIN_HOST_COMPAR_INTERNAL_H

#include "internal.h"

namespace kx KX_HIDDEN {

// The Comparable module, defined on first use: classes set up before it
// (String, the numbers) may include it early.
VALUE comparable_module();

// ArgumentError "comparison of X with Y failed": X's class name, Y's class
// name or, for an immediate, its inspect text.
[[noreturn]] void cmperr(VALUE x, VALUE y);

// A <=> result as -1, 0 or 1 (nil raises cmperr(a, b)).
int cmpint(VALUE result, VALUE a, VALUE b);

// a <=> b as -1, 0 or 1.  [raises: cmperr when incomparable; anything <=> raises]
int compare(VALUE a, VALUE b);

}  // namespace kx

#endif
