// Line counting for the coverage table (see kestrin/internal/coverage.h).
#ifndef KESTRIN_HOST_VM_LINE_COUNTS_H
#define KESTRIN_HOST_VM_LINE_COUNTS_H

#include <vector>

#include "internal.h"
#include "kestrin/internal/coverage.h"

namespace kx KX_HIDDEN {

// Starts counting a script file about to run, when a table is installed:
// table[path] = Array of nlines slots, 0 for the lines in code_lines (index
// line-1), nil for the others.  Returns whether counting is on.  [gc: may run]
bool coverage_start_file(VALUE path, const std::vector<bool> &code_lines, long nlines);

}  // namespace kx

#endif
