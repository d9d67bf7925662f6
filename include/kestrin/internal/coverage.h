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

/* Block tag: [raises: NoMemoryError (the first kx_set_coverages); gc: none; lock: held] */
VALUE kx_get_coverages(void);       /* the table in force, or nil when none */
void kx_set_coverages(VALUE table);
void kx_reset_coverages(void);      /* ends measurement */

#ifdef __cplusplus
}
#endif

#endif
