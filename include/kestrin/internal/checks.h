/* Probes of the checking mode: internal interface for its tests.
 *
 * Only the tests of KESTRIN_CHECK=1 include this.  It lets them run code
 * under a contract the host enforces, to see that a broken contract is
 * reported.
 */
#ifndef KESTRIN_INTERNAL_CHECKS_H
#define KESTRIN_INTERNAL_CHECKS_H

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* Runs body(data) as an entry point tagged [raises: none] that trusts body
 * not to raise: in the checking mode a raise out of body is a fatal report
 * naming kx_check_no_raise_entry.  [raises: none, unless body breaks that;
 * gc: as body; lock: held] */
void kx_check_no_raise_entry(void (*body)(void *), void *data);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
