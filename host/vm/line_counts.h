// Line counting for the coverage table (see kestrin/internal/coverage.h).
#ifndef KESTRIN_HOST_VM_LINE_COUNTS_H
#define KESTRIN_HOST_VM_LINE_COUNTS_H

#include <vector>

#include "internal.h"

// Exported, so that tests and the coverage module's tests can count lines.
namespace kx {

// Starts counting a script file about to run, when a table is installed:
// table[path] = Array of nlines slots, 0 for the lines in code_lines (index
// line-1), nil for the others.  Returns whether counting is on.  [gc: may run]
KX_EXPORT bool coverage_start_file(VALUE path, const std::vector<bool> &code_lines, long nlines);

// Counts one run of a statement starting on `line` (from 1) of path; no-op
// while no table is installed.  [gc: may run]
KX_EXPORT void coverage_line_hit(VALUE path, int line);

}  // namespace kx

#endif
