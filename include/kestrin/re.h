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

/* Options of a pattern (also Regexp#options and Regexp::IGNORECASE...). */
typedef unsigned int OnigOptionType;
#define ONIG_OPTION_NONE 0U
#define ONIG_OPTION_IGNORECASE 1U
#define ONIG_OPTION_EXTEND 2U
#define ONIG_OPTION_MULTILINE 4U   /* `.` matches a newline too */
#define KX_REG_FIXEDENCODING 16U   /* the source holds non-ASCII text of its encoding */
#define KX_REG_NOENCODING 32U      /* the source is binary (`n`) */

/* The pattern syntax: the one the host knows. */
typedef struct OnigSyntaxType {
    unsigned int options;
} OnigSyntaxType;

/* Where a compile error names its part of the pattern. */
typedef struct OnigErrorInfo {
    OnigEncoding enc;
    OnigUChar *par;
    OnigUChar *par_end;
} OnigErrorInfo;
#define ONIG_MAX_ERROR_MESSAGE_LEN 256

/* Result codes: >= 0 a match, ONIG_MISMATCH none, other negatives errors;
 * ONIGERR_MATCH_LIMIT when a match gave up at the engine's limit. */
#define ONIG_NORMAL 0
#define ONIG_MISMATCH (-1)
#define ONIGERR_MATCH_LIMIT (-2)
#define ONIGERR_MEMORY (-5)
#define ONIGERR_INVALID_PATTERN (-100)
#define ONIG_OPTION_FIND_NOT_EMPTY 0x100U  /* onig_search: no empty match */

/* Compiles [pattern, pattern_end) in enc.  ONIG_NORMAL or an error code
 * whose text onig_error_code_to_str gives.
 * Block tag: [raises: none; gc: none; lock: any] */
void onig_free(regex_t *reg);
/* Anchored match at `at`: the match length, ONIG_MISMATCH, or an error.
 * str is the text start that \A and lookbehind cannot see before. */
int onig_match(regex_t *reg, const OnigUChar *str, const OnigUChar *end, const OnigUChar *at, OnigRegion *region,
               OnigOptionType option);
/* Leftmost match starting in [start, range]: its offset from str,
 * ONIG_MISMATCH, or an error.  range below start searches backwards. */
OnigPosition onig_search(regex_t *reg, const OnigUChar *str, const OnigUChar *end, const OnigUChar *start,
                         const OnigUChar *range, OnigRegion *region, OnigOptionType option);

/* Regions: offsets of each group, -1 for a group that did not take part.
 * Block tag: [raises: none; gc: none; lock: any] */
void onig_region_init(OnigRegion *region);
void onig_region_free(OnigRegion *region, int free_self); /* free_self 0: the arrays only */
void onig_region_copy(OnigRegion *to, const OnigRegion *from);
void onig_region_clear(OnigRegion *region);
int onig_region_set(OnigRegion *region, int at, int beg, int end);

/* Sizes, for memsize reports.  Block tag: [raises: none; gc: none; lock: any] */
size_t onig_memsize(const regex_t *reg);              /* bytes the compiled pattern owns */
size_t onig_region_memsize(const OnigRegion *region); /* the region and its offset arrays */

/* Regexp and MatchData objects.  Block tag: [raises: RegexpError, TypeError;
 * gc: may run; lock: held] */
VALUE kx_reg_new(const char *src, long len, int options); /* a module's pattern: never raises on text */
/* A pattern for str's encoding: re's own or a new one the caller frees or
 * installs.  [raises: Encoding::CompatibilityError, RegexpError] */
regex_t *kx_reg_prepare_re(VALUE re, VALUE str);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
