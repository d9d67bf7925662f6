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
VALUE kx_f_require(VALUE self, VALUE feature); /* also runs #to_str of feature */
VALUE kx_load_file(VALUE path, int wrap);       /* runs a script file */
/* Calls another entry point of a loaded feature's library, by symbol name;
 * returns 0 when the feature or the symbol is missing.  [raises: what the
 * entry raises; gc: may run; lock: held; runs: the entry point] */
int kx_call_feature_entry(const char *feature, const char *symbol);
void kx_provide(const char *feature);          /* marks the feature loaded [raises: NoMemoryError; gc: may run; lock: held] */
/* Queries.  Block tag: [raises: none; gc: none; lock: held] */
int kx_provided(const char *feature);
int kx_feature_provided(const char *feature, const char **loading);
const char *kx_extension_dir(void);
VALUE kx_get_load_path(void);                  /* the $LOAD_PATH Array itself */
VALUE kx_loaded_features(void);                /* the $LOADED_FEATURES Array itself */
/* Registers a native stand-in for a feature: require runs init instead of
 * opening a library.  [raises: none; gc: none; lock: held, or any before start-up] */
void kx_register_builtin_feature(const char *feature, void (*init)(void));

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
