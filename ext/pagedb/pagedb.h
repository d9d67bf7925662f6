// The page-file engine: a hashed store of byte-string pairs in two files,
// name.pag (1024-byte pages of pairs) and name.dir (a bitmap trie telling
// which pages have been split).  Plain functions over a handle; failures
// come back through results, errno and the handle's flag bits.
#ifndef KESTRIN_EXT_PAGEDB_PAGEDB_H
#define KESTRIN_EXT_PAGEDB_PAGEDB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PAGEDB_PBLKSIZ 1024  /* page size */
#define PAGEDB_DBLKSIZ 4096  /* directory block size */
#define PAGEDB_PAIRMAX 1008  /* largest key size plus value size */
#define PAGEDB_SPLTMAX 10    /* most splits one store may make */

#define PAGEDB_RDONLY 0x1  /* flags: store and delete refuse */
#define PAGEDB_IOERR 0x2   /* flags: a file operation failed (sticky) */

#define PAGEDB_INSERT 0
#define PAGEDB_REPLACE 1

typedef struct {
    char *dptr;
    int dsize;
} datum;

struct pagedb_caches;

typedef struct {
    int dirf;
    int pagf;
    int flags;
    int keyptr;
    int64_t maxbno;
    long curbit;
    long hmask;
    long blkptr;
    long blkno;
    long pagbno;
    alignas(int16_t) char pagbuf[PAGEDB_PBLKSIZ];
    long dirbno;
    char dirbuf[PAGEDB_DBLKSIZ];
    struct pagedb_caches *caches; /* pages and directory blocks as on disk */
} DBM;

/* The default bound of a handle's page cache, in pages (256 MiB; memory is
 * taken only as pages are cached); its directory blocks are cached up to
 * PAGEDB_DIRCACHE. */
#define PAGEDB_PAGECACHE 262144
#define PAGEDB_DIRCACHE 256

extern const datum nullitem;

DBM *pagedb_open(const char *name, int flags, int mode);
DBM *pagedb_prep(const char *dirname, const char *pagname, int flags, int mode);
void pagedb_close(DBM *db);
datum pagedb_fetch(DBM *db, datum key);
int pagedb_store(DBM *db, datum key, datum val, int mode);
int pagedb_delete(DBM *db, datum key);
datum pagedb_firstkey(DBM *db);
datum pagedb_nextkey(DBM *db);
long pagedb_hash(const char *str, int len);
/* Bounds the handle's caches to pages pages (0: no caching of pages or
 * directory blocks); what they held is dropped.  0, or -1 with errno. */
int pagedb_set_cache(DBM *db, long pages);

#ifdef __cplusplus
}
#endif

#endif
