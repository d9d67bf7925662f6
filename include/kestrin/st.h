/* st: the interpreter's native hash tables.
 *
 * Tables keep their entries in insertion order: st_foreach and every walk
 * visit them oldest first.  Memory comes from kestrin_xmalloc, so an insert
 * raises NoMemoryError rather than failing.  The tables never call into the
 * interpreter except through the hash and compare functions of their type;
 * they need no lock of their own.
 *
 * Calls take the interpreter lock only when they allocate (kestrin_xmalloc
 * may collect) or when the table's type functions call into the
 * interpreter, as the VALUE-keyed table of a Hash does (kx_objhash_type
 * runs hash and eql?).  A table the caller owns exclusively needs no lock
 * for the calls tagged "lock: any".  Entries hold plain words: the tables
 * never mark what they hold.
 */
#ifndef KESTRIN_ST_H
#define KESTRIN_ST_H

#include <stddef.h>
#include <stdint.h>

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

typedef uintptr_t st_data_t;
typedef st_data_t st_index_t;
#define ST_DATA_T_DEFINED

struct st_hash_type {
    int (*compare)(st_data_t, st_data_t); /* 0 when equal */
    st_index_t (*hash)(st_data_t);
};

typedef struct st_table_entry st_table_entry;

typedef struct st_table {
    const struct st_hash_type *type;
    st_index_t num_bins;    /* slots of the index */
    st_index_t num_entries; /* live entries */
    st_index_t *bins;       /* the index: open addressing, each slot an entry's position and part of its hash */
    st_table_entry *head;   /* the entries, in insertion order, in one block */
    st_table_entry *tail;   /* past the last entry taken */
    st_index_t iter_lev;    /* walks and lookups in progress: deletions leave tombstones */
    st_index_t num_deleted; /* tombstones left by deletions during them */
} st_table;

/* What an st_foreach callback returns. */
enum st_retval { ST_CONTINUE = 0, ST_STOP = 1, ST_DELETE = 2, ST_CHECK = 3 };

/* Construction and copies: the caller owns the table and frees it with
 * st_free_table.  [raises: NoMemoryError; gc: may run; lock: held] */
st_table *st_init_numtable(void);           /* keys compared as words */
void st_free_table(st_table *table);     /* [raises: none; gc: none; lock: any] */
size_t st_memsize(const st_table *table);   /* bytes of the table and its entries [raises: none; gc: none; lock: any] */

/* Updates and lookups call the type's hash and compare functions on the
 * key; inserts may grow the table.  Block tag: [raises: NoMemoryError, and
 * what the type's functions raise; gc: may run when inserting; lock: held,
 * or any for a table the caller owns whose type runs no script code;
 * runs: the type's hash and compare (kx_objhash_type: #hash, #eql?)] */
/* Insert or replace; returns 1 when the key was present. */
int st_insert(st_table *table, st_data_t key, st_data_t value);
/* Calls func for each entry, oldest first.  The callback may return
 * ST_DELETE to remove the entry; it may insert into or delete from the
 * table otherwise too: the walk stays on live entries.  Both forms:
 * [raises: what func raises; gc: as func; lock: as func needs; runs: func] */
int st_foreach(st_table *table, int (*func)(st_data_t key, st_data_t val, st_data_t arg),
               st_data_t arg);

/* Plain text helpers.  [raises: none; gc: none; lock: any] */
int st_strcasecmp(const char *s1, const char *s2);
int st_strncasecmp(const char *s1, const char *s2, size_t n);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
