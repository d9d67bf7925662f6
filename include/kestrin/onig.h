/* The regular-expression engine's encoding types.
 *
 * An encoding definition (OnigEncodingType) is a record of functions that
 * tell the interpreter how long a character is, what its code value is, how
 * it folds case and which classes it belongs to.  Encoding modules fill one
 * record per encoding and register it; the interpreter keeps the record's
 * address for the life of the process.  Nothing here raises or allocates.
 */
#ifndef KESTRIN_ONIG_H
#define KESTRIN_ONIG_H

#include <stddef.h>
#include <stdint.h>

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

typedef unsigned char OnigUChar;
typedef unsigned int OnigCodePoint;
typedef unsigned int OnigCtype;
typedef unsigned int OnigCaseFoldType;
typedef ptrdiff_t OnigPosition;

#define ONIGENC_CASE_FOLD_MULTI_CHAR (1 << 30)
#define ONIGENC_MAX_COMP_CASE_FOLD_CODE_LEN 3
#define ONIGENC_GET_CASE_FOLD_CODES_MAX_NUM 13
/* Room a code_to_mbc buffer must have. */
#define ONIGENC_CODE_TO_MBC_MAXLEN 7

typedef struct {
    int byte_len;
    int code_len;
    OnigCodePoint code[ONIGENC_MAX_COMP_CASE_FOLD_CODE_LEN];
} OnigCaseFoldCodeItem;

typedef struct {
    OnigCodePoint from;
    OnigCodePoint to;
} OnigPairCaseFoldCodes;

/* Callback of apply_all_case_fold: nonzero stops the walk and is its result. */
typedef int (*OnigApplyAllCaseFoldFunc)(OnigCodePoint from, OnigCodePoint *to, int to_len,
                                        void *arg);

/* An encoding record.  Its functions read only the bytes they are given,
 * never past end, and touch no VALUE.  Contract of every field function:
 * [raises: none; gc: none; lock: any]. */
typedef struct OnigEncodingTypeST {
    int (*precise_mbc_enc_len)(const OnigUChar *p, const OnigUChar *e,
                               const struct OnigEncodingTypeST *enc);
    const char *name;
    int max_enc_len;
    int min_enc_len;
    int (*is_mbc_newline)(const OnigUChar *p, const OnigUChar *end,
                          const struct OnigEncodingTypeST *enc);
    OnigCodePoint (*mbc_to_code)(const OnigUChar *p, const OnigUChar *end,
                                 const struct OnigEncodingTypeST *enc);
    int (*code_to_mbclen)(OnigCodePoint code, const struct OnigEncodingTypeST *enc);
    int (*code_to_mbc)(OnigCodePoint code, OnigUChar *buf, const struct OnigEncodingTypeST *enc);
    int (*mbc_case_fold)(OnigCaseFoldType flag, const OnigUChar **pp, const OnigUChar *end,
                         OnigUChar *to, const struct OnigEncodingTypeST *enc);
    int (*apply_all_case_fold)(OnigCaseFoldType flag, OnigApplyAllCaseFoldFunc f, void *arg,
                               const struct OnigEncodingTypeST *enc);
    int (*get_case_fold_codes_by_str)(OnigCaseFoldType flag, const OnigUChar *p,
                                      const OnigUChar *end, OnigCaseFoldCodeItem acs[],
                                      const struct OnigEncodingTypeST *enc);
    int (*property_name_to_ctype)(const struct OnigEncodingTypeST *enc, OnigUChar *p,
                                  OnigUChar *end);
    int (*is_code_ctype)(OnigCodePoint code, OnigCtype ctype, const struct OnigEncodingTypeST *enc);
    int (*get_ctype_code_range)(OnigCtype ctype, OnigCodePoint *sb_out,
                                const OnigCodePoint *ranges[], const struct OnigEncodingTypeST *enc);
    OnigUChar *(*left_adjust_char_head)(const OnigUChar *start, const OnigUChar *s,
                                        const OnigUChar *end, const struct OnigEncodingTypeST *enc);
    int (*is_allowed_reverse_match)(const OnigUChar *p, const OnigUChar *end,
                                    const struct OnigEncodingTypeST *enc);
    int kestrin_encoding_index;
    unsigned int flags;
} OnigEncodingType;

typedef OnigEncodingType *OnigEncoding;
#define ONIGENC_FLAG_UNICODE 1U

/* Length results: n >= 1 a complete character, -1 invalid, -1-k needs k more. */
#define ONIGENC_CONSTRUCT_MBCLEN_CHARFOUND(n) (n)
#define ONIGENC_CONSTRUCT_MBCLEN_INVALID() (-1)
#define ONIGENC_CONSTRUCT_MBCLEN_NEEDMORE(n) (-1 - (n))
#define ONIGENC_MBCLEN_CHARFOUND_P(r) (0 < (r))
#define ONIGENC_MBCLEN_CHARFOUND_LEN(r) (r)
#define ONIGENC_MBCLEN_INVALID_P(r) ((r) == -1)
#define ONIGENC_MBCLEN_NEEDMORE_P(r) ((r) < -1)
#define ONIGENC_MBCLEN_NEEDMORE_LEN(r) (-1 - (r))

/* Class numbers. */
#define ONIGENC_CTYPE_NEWLINE 0
#define ONIGENC_CTYPE_ALPHA 1
#define ONIGENC_CTYPE_BLANK 2
#define ONIGENC_CTYPE_CNTRL 3
#define ONIGENC_CTYPE_DIGIT 4
#define ONIGENC_CTYPE_GRAPH 5
#define ONIGENC_CTYPE_LOWER 6
#define ONIGENC_CTYPE_PRINT 7
#define ONIGENC_CTYPE_PUNCT 8
#define ONIGENC_CTYPE_SPACE 9
#define ONIGENC_CTYPE_UPPER 10
#define ONIGENC_CTYPE_XDIGIT 11
#define ONIGENC_CTYPE_WORD 12
#define ONIGENC_CTYPE_ALNUM 13
#define ONIGENC_CTYPE_ASCII 14
#define ONIGENC_MAX_STD_CTYPE ONIGENC_CTYPE_ASCII

/* Match regions. */
typedef struct OnigRegion {
    int allocated;
    int num_regs;
    OnigPosition *beg;
    OnigPosition *end;
    void *history_root;
} OnigRegion;

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
