/* Loading features, and the arguments of native methods.
 *
 * A feature is a module library at <extension dir>/<feature>.so, or a
 * native stand-in registered under its name.  kx_require loads it once and
 * runs its Init_<last component of the name>; it raises LoadError "cannot
 * load such file -- NAME" when the feature cannot be found or entered.
 */
#ifndef KESTRIN_LOAD_H
#define KESTRIN_LOAD_H

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

VALUE kx_require(const char *feature);         /* Qtrue when loaded now, Qfalse when already */
VALUE kx_f_require(VALUE self, VALUE feature);
VALUE kx_load_file(VALUE path, int wrap);       /* runs a script file [raises: LoadError, SyntaxError] */
void kx_provide(const char *feature);          /* marks the feature loaded */
int kx_provided(const char *feature);
int kx_feature_provided(const char *feature, const char **loading);
/* Registers a native stand-in for a feature: require runs init instead of
 * opening a library. */
void kx_register_builtin_feature(const char *feature, void (*init)(void));
/* Calls another entry point of a loaded feature's library, by symbol name;
 * returns 0 when the feature or the symbol is missing. */
int kx_call_feature_entry(const char *feature, const char *symbol);
const char *kx_extension_dir(void);
VALUE kx_get_load_path(void);
VALUE kx_loaded_features(void);

/* Unpacks the arguments of a method of arity -1.  fmt: up to three digits
 * (mandatory, optional, mandatory after the rest), "*" for the rest, ":" for
 * a trailing options Hash, "&" for the block; each unset optional gets nil.
 * Returns argc.  [raises: ArgumentError "wrong number of arguments (N for M)"] */
int kx_scan_args(int argc, const VALUE *argv, const char *fmt, ...);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
