/* Encoding helpers for encoding modules.
 *
 * Generic helpers that encoding records put into their fields or call: byte
 * structure of single-byte and byte-oriented multi-byte encodings, ASCII and
 * map-driven case folding, the standard class names and tables, and the
 * lazily built property lists of encodings with script properties.  Where a
 * helper needs a length or a code value it asks the record it is given, so
 * one helper serves every encoding.  Nothing here raises; errors are the
 * negative numbers below.  Internal interface: only encoding modules (and
 * the host) include this.
 *
 * Every function declared below has the contract [raises: none; gc: none;
 * lock: any] unless its own tag says otherwise: they read only the bytes
 * and tables they are given and touch no VALUE.  Output buffers belong to
 * the caller.
 */
#ifndef KESTRIN_INTERNAL_ONIGENC_H
#define KESTRIN_INTERNAL_ONIGENC_H

#include "kestrin/onig.h"
#include "kestrin/st.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* Error numbers of record functions and helpers. */
#define ONIG_NORMAL 0
#define ONIG_NO_SUPPORT_CONFIG (-2)            /* no code-range table for this class */
#define ONIGERR_MEMORY (-5)                    /* allocation failed */
#define ONIGERR_TYPE_BUG (-6)                  /* a property number the encoding lacks */
#define ONIGERR_INVALID_CHAR_PROPERTY_NAME (-223)
#define ONIGERR_INVALID_CODE_POINT_VALUE (-400) /* not a character of the encoding */
#define ONIGERR_TOO_BIG_WIDE_CHAR_VALUE (-401)  /* code value too wide */

/* Room an mbc_case_fold output must have (three code values of up to six bytes). */
#define ONIGENC_MBC_CASE_FOLD_MAXLEN 18

/* The largest number of bytes a property name may have; longer names are unknown. */
#define ONIGENC_PROPERTY_NAME_MAX_SIZE 32

#define ONIGENC_CTYPE_BIT(ctype) (1U << (ctype))
#define ONIGENC_IS_ASCII_CODE(code) ((code) < 0x80)
#define ONIGENC_ASCII_CODE_TO_LOWER_CASE(c) (OnigEncAsciiToLowerCaseTable[(c) & 0xFF])
#define ONIGENC_IS_ASCII_CODE_CTYPE(code, ctype) \
    ((OnigEncAsciiCtypeTable[(code) & 0xFF] & ONIGENC_CTYPE_BIT(ctype)) != 0)

/* Name table of a property list: keys are names, values class numbers. */
typedef st_table hash_table_type;
typedef st_data_t hash_data_type;

/* Constant tables. */
extern const OnigUChar OnigEncAsciiToLowerCaseTable[256];      /* A-Z to a-z, others themselves */
extern const OnigUChar OnigEncISO_8859_1_ToLowerCaseTable[256]; /* also C0-D6, D8-DE plus 0x20 */
extern const unsigned short OnigEncAsciiCtypeTable[256];        /* class bits of 00-7F; 0 above */

/* Every declaration from here on: [raises: none; gc: none; lock: any]
 * unless tagged otherwise. */
/* 1 when p < end and the byte at p is 0x0A. */
int onigenc_is_mbc_newline_0x0a(const OnigUChar *p, const OnigUChar *end, const OnigEncodingType *enc);

/* Byte length of a code value in a two-byte encoding: 1 up to 0xFF; 2 up to
 * 0xFFFF when enc reads its two bytes as one character, else -400; -401 above. */
int onigenc_mb2_code_to_mbclen(OnigCodePoint code, const OnigEncodingType *enc);
/* The same for up to four bytes: the position of the highest nonzero byte. */
int onigenc_mb4_code_to_mbclen(OnigCodePoint code, const OnigEncodingType *enc);
/* Writes code big-endian from its highest nonzero byte; the count, or -400
 * when enc does not read the written bytes as one character of that length. */
int onigenc_mb2_code_to_mbc(const OnigEncodingType *enc, OnigCodePoint code, OnigUChar *buf);
int onigenc_mb4_code_to_mbc(const OnigEncodingType *enc, OnigCodePoint code, OnigUChar *buf);

/* Code value of the character at p: its bytes big-endian, never read past end. */
OnigCodePoint onigenc_mbn_mbc_to_code(const OnigEncodingType *enc, const OnigUChar *p,
                                      const OnigUChar *end);
/* Lower-cases an ASCII byte, copies any other character; advances *pp past
 * what it read (at least one byte) and returns the bytes written. */
int onigenc_mbn_mbc_case_fold(const OnigEncodingType *enc, OnigCaseFoldType flag, const OnigUChar **pp,
                              const OnigUChar *end, OnigUChar *out);
/* Class test: ASCII codes by the ASCII table; wider codes are word, graph
 * and print when enc can write them as a multi-byte character. */
int onigenc_mb2_is_code_ctype(const OnigEncodingType *enc, OnigCodePoint code, OnigCtype ctype);
int onigenc_mb4_is_code_ctype(const OnigEncodingType *enc, OnigCodePoint code, OnigCtype ctype);

/* ASCII-only case folding (record signatures). */
int onigenc_ascii_apply_all_case_fold(OnigCaseFoldType flag, OnigApplyAllCaseFoldFunc f, void *arg,
                                      const OnigEncodingType *enc);
int onigenc_ascii_get_case_fold_codes_by_str(OnigCaseFoldType flag, const OnigUChar *p,
                                             const OnigUChar *end, OnigCaseFoldCodeItem items[],
                                             const OnigEncodingType *enc);
int onigenc_ascii_mbc_case_fold(OnigCaseFoldType flag, const OnigUChar **pp, const OnigUChar *end,
                                OnigUChar *out, const OnigEncodingType *enc);

/* Case folding by a map of pairs: the ASCII letters, then every pair both
 * ways; with ess set and the multi-character flag, sharp s (0xDF) and "ss". */
int onigenc_apply_all_case_fold_with_map(int map_size, const OnigPairCaseFoldCodes map[], int ess,
                                         OnigCaseFoldType flag, OnigApplyAllCaseFoldFunc f, void *arg);
/* Case-fold alternatives of the single-byte character at p by the map; returns their count. */
int onigenc_get_case_fold_codes_by_str_with_map(int map_size, const OnigPairCaseFoldCodes map[],
                                                int ess, OnigCaseFoldType flag, const OnigUChar *p,
                                                const OnigUChar *end, OnigCaseFoldCodeItem items[]);

/* The standard class names (Alnum ... XDigit, Word, ASCII, Newline), ASCII
 * case ignored, to class numbers 0-14; -223 for any other name. */
int onigenc_minimum_property_name_to_ctype(const OnigEncodingType *enc, OnigUChar *p, OnigUChar *end);
/* Always -2: the encoding has no code-range tables. */
int onigenc_not_support_get_ctype_code_range(OnigCtype ctype, OnigCodePoint *sb_out,
                                             const OnigCodePoint *ranges[], const OnigEncodingType *enc);
int onigenc_always_true_is_allowed_reverse_match(const OnigUChar *s, const OnigUChar *end,
                                                 const OnigEncodingType *enc);
int onigenc_always_false_is_allowed_reverse_match(const OnigUChar *s, const OnigUChar *end,
                                                  const OnigEncodingType *enc);

/* Single-byte byte structure: every byte one character whose code is the byte. */
int onigenc_monocode_mbc_enc_len(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *enc);
OnigCodePoint onigenc_monocode_mbc_to_code(const OnigUChar *p, const OnigUChar *end,
                                           const OnigEncodingType *enc);
int onigenc_monocode_code_to_mbclen(OnigCodePoint code, const OnigEncodingType *enc); /* 1, or -401 */
int onigenc_monocode_code_to_mbc(OnigCodePoint code, OnigUChar *buf, const OnigEncodingType *enc);
OnigUChar *onigenc_monocode_left_adjust_char_head(const OnigUChar *start, const OnigUChar *s,
                                                  const OnigUChar *end, const OnigEncodingType *enc);

/* Approximate length of the character at p (p < e), always 1 to
 * max_enc_len: the precise length when complete, the full length an
 * incomplete start asks for, 1 for invalid bytes. */
int onigenc_mbclen_approximate(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *enc);

/* Property lists.  onigenc_property_list_init runs the module's builder and
 * returns its result.  onigenc_property_list_add_property adds name (NUL-
 * terminated, copied) as class 15 + *num with its code-range table, creating
 * *table and growing *list on first use; 0 or ONIGERR_MEMORY.  The one call
 * here that may raise: creating *table.  Block tag: [raises: NoMemoryError
 * (add_property), what init raises (init); gc: may run; lock: held] */
int onigenc_property_list_init(int (*init)(void));
int onigenc_property_list_add_property(const OnigUChar *name, const OnigCodePoint *ranges,
                                       hash_table_type **table, const OnigCodePoint ***list, int *num,
                                       int *size);
/* Looks up the name p..end (not NUL-terminated) in a property name table;
 * 1 when found.  [raises: none; gc: none; lock: any] */
int onig_st_lookup_strend(hash_table_type *table, const OnigUChar *p, const OnigUChar *end,
                          hash_data_type *value);
/* 1 when code lies in a code-range table (count, then count ascending pairs first, last). */
int onig_is_in_code_range(const OnigCodePoint *ranges, OnigCodePoint code);

/* Unicode helpers of the Unicode encodings (UTF-8, UTF-16, UTF-32), by the
 * host's Unicode data (Unicode 14.0).  Case folding is Unicode's: simple
 * (C+S), or full (C+F) under ONIGENC_CASE_FOLD_MULTI_CHAR.  Classes 0-14 are
 * the POSIX-compatible Unicode classes; from 15 up come Any, Assigned and
 * the general categories.  Text, property names included, is read and
 * written through enc and never past end. */
/* Writes the fold of the character at *pp, advances *pp past it, returns the
 * bytes written (at most ONIGENC_MBC_CASE_FOLD_MAXLEN); broken bytes are copied. */
int onigenc_unicode_mbc_case_fold(const OnigEncodingType *enc, OnigCaseFoldType flag, const OnigUChar **pp,
                                  const OnigUChar *end, OnigUChar *out);
/* Every other spelling of the character at p (and, under the multi-character
 * flag, of the two or three characters from p that spell a character's full
 * fold); their number, at most ONIGENC_GET_CASE_FOLD_CODES_MAX_NUM. */
int onigenc_unicode_get_case_fold_codes_by_str(const OnigEncodingType *enc, OnigCaseFoldType flag,
                                               const OnigUChar *p, const OnigUChar *end,
                                               OnigCaseFoldCodeItem items[]);
/* Calls f for every ordered pair of codes that fold alike, then (multi-character
 * flag) for every character with its full fold; 0 or the first nonzero result of f. */
int onigenc_unicode_apply_all_case_fold(OnigCaseFoldType flag, OnigApplyAllCaseFoldFunc f, void *arg,
                                        const OnigEncodingType *enc);
/* Class number of a class or property name, ignoring case, spaces, '-' and
 * '_'; -223 for unknown names and names of more than
 * ONIGENC_PROPERTY_NAME_MAX_SIZE characters. */
int onigenc_unicode_property_name_to_ctype(const OnigEncodingType *enc, OnigUChar *p, OnigUChar *end);
/* 1 when code is in class ctype, 0 when not; -6 for a class number without a table. */
int onigenc_unicode_is_code_ctype(OnigCodePoint code, OnigCtype ctype, const OnigEncodingType *enc);
/* *sb_out = 0 and *ranges = the class's code-range table; 0, or -6 as above. */
int onigenc_widechars_get_ctype_code_range(OnigCtype ctype, OnigCodePoint *sb_out, const OnigCodePoint *ranges[],
                                           const OnigEncodingType *enc);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
