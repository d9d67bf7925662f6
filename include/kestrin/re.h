/* Regular-expression and match records.
 *
 * A Regexp (T_REGEXP) holds its compiled pattern and its source text; a
 * MatchData (T_MATCH) holds the matched String, the pattern it matched
 * and the match record with its region of group offsets.  Modules may read
 * these fields; the pattern itself is opaque.  Nothing here raises or
 * allocates.
 */
#ifndef KESTRIN_RE_H
#define KESTRIN_RE_H

#include <stddef.h>

#include "kestrin/value.h"
#include "kestrin/onig.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* A compiled pattern: the engine's own record. */
typedef struct re_pattern_buffer regex_t;

typedef struct KRegexp {
    KBasic basic;
    struct re_pattern_buffer *ptr; /* compiled pattern, or NULL before compilation */
    VALUE src;                     /* the source String */
    unsigned long usecnt;          /* matches running on ptr */
} KRegexp;
#define KREGEXP(obj) ((KRegexp *)(obj))

/* Byte offset to character offset, cached per group end. */
struct kmatch_offset {
    long byte_pos;
    long char_pos;
};

struct kmatch {
    OnigRegion regs;
    struct kmatch_offset *char_offset;
    int char_offset_updated;
    int char_offset_num_allocated;
};

typedef struct KMatch {
    KBasic basic;
    VALUE str;            /* the String matched against */
    struct kmatch *kmatch; /* NULL until a match is stored */
    VALUE regexp;         /* the Regexp that matched */
} KMatch;
#define KMATCH(obj) ((KMatch *)(obj))

/* Sizes, for memsize reports.  Block tag: [raises: none; gc: none; lock: any] */
size_t onig_memsize(const regex_t *reg);              /* bytes the compiled pattern owns */
size_t onig_region_memsize(const OnigRegion *region); /* the region and its offset arrays */

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
