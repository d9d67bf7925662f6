/* Heap walking and object sizes: internal interface for heap introspection.
 *
 * Only the heapscope module includes this: it reads object records and walks
 * the collector's regions, which ordinary modules must not rely on.  All
 * calls need the interpreter lock.  The walkers visit the heap as it is when
 * they run; a callback may allocate (and so run the collector), which may
 * free slots not yet visited (they then read as free) or fill them.  A
 * callback may raise: the walk ends and the exception passes through.
 */
#ifndef KESTRIN_INTERNAL_HEAP_H
#define KESTRIN_INTERNAL_HEAP_H

#include <stddef.h>

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* Per heap region: the first slot, the end of the region, the slot stride.
 * A slot whose flags word is 0 is free.  Return 0 to go on, else to stop. */
typedef int kx_heapscope_region_func(void *start, void *end, size_t stride, void *data);
/* Calls callback once per heap region.  [gc: only through the callback] */
void kx_heapscope_each_objects(kx_heapscope_region_func *callback, void *data); /* [raises: what callback raises; lock: held] */

/* Calls callback with each object obj refers to directly, as its marking
 * reports them (its class, its fields, a data object's mark function).
 * The references are gathered first, so the callback may allocate.
 * obj must be markable.  [raises: NoMemoryError, what callback raises;
 * gc: only through the callback; lock: held] */
void kx_heapscope_reachable_objects_from(VALUE obj, void (*callback)(VALUE ref, void *data),
                                         void *data);

/* Object tests and reads.  Block tag: [raises: none; gc: none; lock: held] */
/* Non-zero for a live heap object: one the collector can reach and mark. */
int kx_heapscope_markable_object_p(VALUE obj);
/* Non-zero for an object scripts must not hold: parse nodes, include
 * records, zombies and hidden objects (class word 0). */
int kx_heapscope_internal_object_p(VALUE obj);

/* The descriptor name of a typed data object; NULL for a plain one.
 * [raises: none; gc: none; lock: held] */
const char *kx_heapscope_data_type_name(VALUE obj);
/* Bytes of a data object's native record as its descriptor's size function
 * reports them; 0 for plain data objects, which carry no size function.
 * [raises: what the size function raises; gc: none; lock: held] */
size_t kx_heapscope_data_type_memsize(VALUE obj);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
