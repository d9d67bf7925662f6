/* Loading features, and the arguments of native methods.
 *
 * A feature is a module library at <extension dir>/<feature>.so, or a
 * native stand-in registered under its name.  kx_require loads it once and
 * runs its Init_<last component of the name>; it raises LoadError "cannot
 * load such file -- NAME" when the feature cannot be found or entered.
 *
 * Every call here needs the interpreter lock, except the registration of a
 * stand-in, which start-up code may make before the interpreter runs.
 * Loading runs the feature's initialiser or script and so may raise
 * anything and run the collector.  Returned C strings are the
 * interpreter's.
 */
#ifndef KESTRIN_LOAD_H
#define KESTRIN_LOAD_H

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* Loading.  Block tag: [raises: LoadError, SyntaxError, any; gc: may run;
 * lock: held; runs: the feature's Init_ or script] */
VALUE kx_require(const char *feature);         /* Qtrue when loaded now, Qfalse when already */

/* Unpacks the arguments of a method of arity -1.  fmt: up to three digits
 * (mandatory, optional, mandatory after the rest), "*" for the rest, ":" for
 * a trailing options Hash, "&" for the block; each unset optional gets nil.
 * Returns argc.  [raises: ArgumentError "wrong number of arguments (N for M)",
 * any; gc: may run; lock: held; runs: #to_hash of a trailing options argument] */
int kx_scan_args(int argc, const VALUE *argv, const char *fmt, ...);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
