/* The coverage table: internal interface for the coverage module.
 *
 * While a table is installed, the interpreter counts executed lines of each
 * script file it loads into table[file name] = Array of per-line counts
 * (nil for lines that hold no code).
 */
#ifndef KESTRIN_INTERNAL_COVERAGE_H
#define KESTRIN_INTERNAL_COVERAGE_H

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif

VALUE kx_get_coverages(void);       /* the table in force, or nil when none */
void kx_set_coverages(VALUE table);
void kx_reset_coverages(void);      /* ends measurement */

#ifdef __cplusplus
}
#endif

#endif
