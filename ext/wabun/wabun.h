/* The wabun module's C entry points. */
#ifndef KESTRIN_EXT_WABUN_H
#define KESTRIN_EXT_WABUN_H

#include <kestrin.h>

KX_API_BEGIN
/* The interpreter's encoding for a filter encoding name: the interpreter's own, else the
 * name's base encoding, else a new dummy.  [raises: NoMemoryError; gc: may run; lock: held] */
KX_EXPORT kx_encoding *wabun_enc_get(const char *name);
KX_API_END

#endif
