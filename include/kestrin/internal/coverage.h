/* The coverage table: internal interface for the coverage module.
 *
 * While a table is installed, the interpreter counts executed lines of each
 * script file it loads into table[file name] = Array of per-line counts
 * (nil for lines that hold no code).  Every call needs the interpreter
 * lock; the table is a collector root while installed.
 */
#ifndef KESTRIN_INTERNAL_COVERAGE_H
#define KESTRIN_INTERNAL_COVERAGE_H

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* Block tag: [raises: NoMemoryError (the first kx_set_coverages); gc: none; lock: held] */
VALUE kx_get_coverages(void);       /* the table in force, or nil when none */
void kx_set_coverages(VALUE table);
void kx_reset_coverages(void);      /* ends measurement */
/* Counts one run of a statement starting on line (from 1) of path; no-op
 * while no table is installed.  [gc: may run] */
void kx_coverage_line_hit(VALUE path, int line);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
