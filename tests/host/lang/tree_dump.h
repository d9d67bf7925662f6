// Test support: a syntax tree as a compact S-expression, so parser tests
// can state the expected shape in one line.
#ifndef KESTRIN_TESTS_LANG_TREE_DUMP_H
#define KESTRIN_TESTS_LANG_TREE_DUMP_H

#include <string>

#include "lang/ast.h"

namespace kxt {
std::string dump(const kx::lang::Node *n);
}

#endif
