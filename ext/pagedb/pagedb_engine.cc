// The page-file engine.  Every change is written through at once (a page
// after each store or delete, a directory block after each bit set), so the
// files are complete after every call and closing has nothing to flush.
// Pages read from the file are validated before any offset in them is used.
// A handle keeps the pages and directory blocks it read or wrote in bounded
// caches that mirror the files (block_cache.h), so a look-up reads the file
// only for a block it has not seen; the lock on the page file keeps any
// other writer out while the handle is open.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "block_cache.h"
#include "pagedb.h"

struct pagedb_caches {
    pagedb::BlockCache pages, dir;
    explicit pagedb_caches(long page_slots)
        : pages(PAGEDB_PBLKSIZ, page_slots), dir(PAGEDB_DBLKSIZ, page_slots > 0 ? PAGEDB_DIRCACHE : 0) {}
};

extern "C" const datum nullitem = {nullptr, 0};

namespace {

// Caches of page_slots pages, or nullptr with errno ENOMEM.
pagedb_caches *new_caches(long page_slots) {
    try {
        return new pagedb_caches(page_slots);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
}

constexpr int PBLKSIZ = PAGEDB_PBLKSIZ;
constexpr int DBLKSIZ = PAGEDB_DBLKSIZ;
constexpr long BYTESIZ = 8;
constexpr int64_t DIRBITS = DBLKSIZ * BYTESIZ;
constexpr int MAXENTRIES = PBLKSIZ / 2;
constexpr int MAXDEPTH = 31;

// 2^i - 1: the page-number mask after a lookup that walked i levels.
constexpr long mask_of(int depth) { return (long)((1UL << depth) - 1); }

// The 16-bit integers of a page, in the host's byte order.
int16_t ino_get(const char *pag, int i) {
    int16_t v;
    memcpy(&v, pag + 2 * i, sizeof v);
    return v;
}
void ino_set(char *pag, int i, int v) {
    int16_t s = (int16_t)v;
    memcpy(pag + 2 * i, &s, sizeof s);
}

// Two writers would each keep their own copy of pages and lose each other's
// stores: a handle locks the whole page file, shared for reading and
// exclusive for writing, on its own open file (so two handles of one process
// exclude each other too), without waiting; a conflict fails with
// EWOULDBLOCK.  The lock lives with the descriptor and goes with its close.
int lock_pages(int fd, bool shared) {
    struct flock lock = {};
    lock.l_type = shared ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno == EACCES || errno == EAGAIN) errno = EWOULDBLOCK;
    return -1;
}

int fd_set_cloexec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags == -1) return -1;
    if (fd <= 2 || (flags & FD_CLOEXEC)) return 0;
    return fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1 ? -1 : 0;
}

// Reads a whole block at off into buf (zero beyond the end of the file).
// Result: the bytes read, or -1.
ssize_t read_block(int fd, int64_t off, char *buf, int size) {
    ssize_t got;
    do got = pread(fd, buf, (size_t)size, (off_t)off);
    while (got < 0 && errno == EINTR);
    memset(buf + (got > 0 ? got : 0), 0, (size_t)(size - (got > 0 ? got : 0)));
    return got;
}

// Block b of fd into buf, from cache when it holds it; only a block read
// whole is kept, so a cached block always lies within the file.  Result as
// read_block's (a cached block counts as read whole).
ssize_t read_cached(pagedb::BlockCache &cache, int fd, long b, char *buf, int size) {
    if (const char *held = cache.find(b)) {
        memcpy(buf, held, (size_t)size);
        return size;
    }
    ssize_t got = read_block(fd, (int64_t)b * size, buf, size);
    if (got == size) cache.keep(b, buf);
    return got;
}

bool write_block(int fd, int64_t off, const char *buf, int size) {
    ssize_t done = 0;
    while (done < size) {
        ssize_t w = pwrite(fd, buf + done, (size_t)(size - done), (off_t)(off + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += w;
    }
    return true;
}

bool write_cached(pagedb::BlockCache &cache, int fd, long b, const char *buf, int size) {
    if (!write_block(fd, (int64_t)b * size, buf, size)) {
        cache.forget(b);
        return false;
    }
    cache.keep(b, buf);
    return true;
}

bool write_page(DBM *db, long pagno, const char *pag) {
    return write_cached(db->caches->pages, db->pagf, pagno, pag, PBLKSIZ);
}

// ---- page operations ---------------------------------------------------

// The free space of a page: below its lowest offset, above its offset table.
int page_free(const char *pag) {
    int n = ino_get(pag, 0);
    return (n > 0 ? ino_get(pag, n) : PBLKSIZ) - 2 * (n + 1);
}

bool fitpair(const char *pag, int need) { return page_free(pag) >= need + 4; }

void putpair(char *pag, datum key, datum val) {
    int n = ino_get(pag, 0);
    int off = (n > 0 ? ino_get(pag, n) : PBLKSIZ) - key.dsize;
    if (key.dsize > 0) memcpy(pag + off, key.dptr, (size_t)key.dsize);
    ino_set(pag, n + 1, off);
    off -= val.dsize;
    if (val.dsize > 0) memcpy(pag + off, val.dptr, (size_t)val.dsize);
    ino_set(pag, n + 2, off);
    ino_set(pag, 0, n + 2);
}

// The entry index of the key's offset (1, 3, 5, ...), or 0.
int seepair(const char *pag, int n, const char *key, int siz) {
    int end = PBLKSIZ;
    for (int i = 1; i < n; i += 2) {
        int off = ino_get(pag, i);
        if (end - off == siz && (siz == 0 || memcmp(pag + off, key, (size_t)siz) == 0)) return i;
        end = ino_get(pag, i + 1);
    }
    return 0;
}

datum getpair(const char *pag, datum key) {
    int n = ino_get(pag, 0);
    int i;
    if (n == 0 || (i = seepair(pag, n, key.dptr, key.dsize)) == 0) return nullitem;
    int voff = ino_get(pag, i + 1);
    // The caller's datum does not write through dptr.
    return datum{const_cast<char *>(pag) + voff, ino_get(pag, i) - voff};
}

bool duppair(const char *pag, datum key) {
    int n = ino_get(pag, 0);
    return n > 0 && seepair(pag, n, key.dptr, key.dsize) > 0;
}

datum getnkey(char *pag, int num) {
    int n = ino_get(pag, 0);
    int i = 2 * num - 1;
    if (n == 0 || i > n) return nullitem;
    int off = ino_get(pag, i);
    int end = i > 1 ? ino_get(pag, i - 1) : PBLKSIZ;
    return datum{pag + off, end - off};
}

bool delpair(char *pag, datum key) {
    int n = ino_get(pag, 0);
    int i;
    if (n == 0 || (i = seepair(pag, n, key.dptr, key.dsize)) == 0) return false;
    if (i < n - 1) {
        // Later pairs move up over the removed one, keeping their order.
        int end = i > 1 ? ino_get(pag, i - 1) : PBLKSIZ;
        int size = end - ino_get(pag, i + 1);
        int low = ino_get(pag, n), high = ino_get(pag, i + 1);
        memmove(pag + low + size, pag + low, (size_t)(high - low));
        for (int m = i; m <= n - 2; m++) ino_set(pag, m, ino_get(pag, m + 2) + size);
    }
    ino_set(pag, 0, n - 2);
    return true;
}

// Whether a page read from the file keeps the page invariants.
bool chkpage(const char *pag) {
    int n = ino_get(pag, 0);
    if (n < 0 || n > MAXENTRIES || (n & 1)) return false;
    int limit = PBLKSIZ, floor = 2 * (n + 1);
    for (int i = 1; i < n; i += 2) {
        int koff = ino_get(pag, i), voff = ino_get(pag, i + 1);
        if (koff > limit || voff > koff || voff < floor) return false;
        limit = voff;
    }
    return true;
}

// Page pagno into buf, checked; the bytes read (0 past the end of the file)
// or -1, which a page breaking the layout also gives.
ssize_t read_page(DBM *db, long pagno, char *buf) {
    ssize_t got = read_cached(db->caches->pages, db->pagf, pagno, buf, PBLKSIZ);
    if (got >= 0 && !chkpage(buf)) {
        db->caches->pages.forget(pagno);
        return -1;
    }
    return got;
}

void splpage(char *pag, char *newpag, long sbit) {
    char cur[PBLKSIZ];
    memcpy(cur, pag, PBLKSIZ);
    memset(pag, 0, PBLKSIZ);
    memset(newpag, 0, PBLKSIZ);
    int n = ino_get(cur, 0);
    int off = PBLKSIZ;
    for (int i = 1; i < n; i += 2) {
        int koff = ino_get(cur, i), voff = ino_get(cur, i + 1);
        datum key{cur + koff, off - koff};
        datum val{cur + voff, koff - voff};
        putpair((pagedb_hash(key.dptr, key.dsize) & sbit) ? newpag : pag, key, val);
        off = voff;
    }
}

// ---- directory ------------------------------------------------------------

// Makes the block of directory bit dbit current; false when it cannot be read.
bool load_dirblock(DBM *db, int64_t dbit, long *byte_in_block) {
    int64_t byte = dbit / BYTESIZ;
    long block = (long)(byte / DBLKSIZ);
    if (block != db->dirbno) {
        if (read_cached(db->caches->dir, db->dirf, block, db->dirbuf, DBLKSIZ) < 0) {
            db->dirbno = -1;
            return false;
        }
        db->dirbno = block;
    }
    *byte_in_block = (long)(byte % DBLKSIZ);
    return true;
}

// 1 set, 0 clear, -1 the block could not be read.  A cached block is read
// in place: a look-up's walk crosses blocks, and copying each one it
// enters into dirbuf would cost more than the walk.
int getdbit(DBM *db, int64_t dbit) {
    long block = (long)(dbit / BYTESIZ / DBLKSIZ);
    const char *held = block == db->dirbno ? db->dirbuf : db->caches->dir.find(block);
    long at;
    if (held == nullptr) {
        if (!load_dirblock(db, dbit, &at)) return -1;
        held = db->dirbuf;
    }
    at = (long)(dbit / BYTESIZ % DBLKSIZ);
    return (held[at] & (1 << (dbit % BYTESIZ))) != 0;
}

bool setdbit(DBM *db, int64_t dbit) {
    long at;
    if (!load_dirblock(db, dbit, &at)) return false;
    db->dirbuf[at] = (char)(db->dirbuf[at] | (1 << (dbit % BYTESIZ)));
    if (db->maxbno < (db->dirbno + 1) * DIRBITS) db->maxbno = (db->dirbno + 1) * DIRBITS;
    return write_cached(db->caches->dir, db->dirf, db->dirbno, db->dirbuf, DBLKSIZ);
}

// Walks the directory for hash: sets curbit and hmask to the page's node
// and answers the page number, or -1 when a block cannot be read.
long page_of(DBM *db, long hash) {
    int64_t dbit = 0;
    int depth = 0;
    for (;;) {
        if (dbit >= db->maxbno) break;
        int bit = getdbit(db, dbit);
        if (bit < 0) return -1;
        if (!bit) break;
        if (depth == MAXDEPTH) return -1;
        dbit = 2 * dbit + ((hash & (1L << depth)) ? 2 : 1);
        depth++;
    }
    db->curbit = (long)dbit;
    db->hmask = mask_of(depth);
    return hash & db->hmask;
}

// Makes page pagb current.
bool load_page(DBM *db, long pagb) {
    if (pagb != db->pagbno) {
        if (read_page(db, pagb, db->pagbuf) < 0) {
            db->pagbno = -1;
            return false;
        }
        db->pagbno = pagb;
    }
    return true;
}

// Makes the page of hash h current.
bool getpage(DBM *db, long hash) {
    long pagb = page_of(db, hash);
    return pagb >= 0 && load_page(db, pagb);
}

// The page of hash h for reading, or nullptr: a cached page is read in
// place (it was checked when it entered the cache), saving the copy into
// pagbuf; any other is made current.
const char *page_to_read(DBM *db, long hash) {
    long pagb = page_of(db, hash);
    if (pagb < 0) return nullptr;
    if (pagb != db->pagbno) {
        if (const char *held = db->caches->pages.find(pagb)) {
            // The key sought may lie anywhere on the page: its lines are
            // asked for at once, not one cache miss after another.
            for (int line = 64; line < PBLKSIZ; line += 64) __builtin_prefetch(held + line);
            return held;
        }
    }
    return load_page(db, pagb) ? db->pagbuf : nullptr;
}

// Splits the current page until a pair of `need` bytes fits on the page of h.
bool makroom(DBM *db, long hash, int need) {
    char newpag[PBLKSIZ];
    for (int pass = 0; pass < PAGEDB_SPLTMAX; pass++) {
        if (db->hmask == mask_of(MAXDEPTH)) return false;
        long sbit = db->hmask + 1;
        splpage(db->pagbuf, newpag, sbit);
        long newp = (hash & db->hmask) | sbit;
        if (hash & sbit) {
            if (!write_page(db, db->pagbno, db->pagbuf)) return false;
            db->pagbno = newp;
            memcpy(db->pagbuf, newpag, PBLKSIZ);
        } else if (!write_page(db, newp, newpag)) {
            return false;
        }
        if (!setdbit(db, db->curbit)) return false;
        if (fitpair(db->pagbuf, need)) return true;
        db->curbit = 2 * db->curbit + ((hash & sbit) ? 2 : 1);
        db->hmask |= sbit;
        if (!write_page(db, db->pagbno, db->pagbuf)) return false;
    }
    return false;
}

bool bad_key(const DBM *db, datum key) { return db == nullptr || key.dptr == nullptr || key.dsize < 0; }

// Rejects changes the handle may not make; errno tells why.
bool refuses_change(const DBM *db, datum key) {
    if (bad_key(db, key)) {
        errno = EINVAL;
        return true;
    }
    if (db->flags & PAGEDB_RDONLY) {
        errno = EPERM;
        return true;
    }
    return false;
}

datum ioerr(DBM *db) {
    db->flags |= PAGEDB_IOERR;
    return nullitem;
}

// Reads page blkptr for iteration; false at the end of the file or on a
// failure (which alone sets the flag), with no page current then.
bool load_iter_page(DBM *db) {
    ssize_t got = read_page(db, db->blkptr, db->pagbuf);
    if (got <= 0) {
        db->pagbno = -1;
        if (got < 0) db->flags |= PAGEDB_IOERR;
        return false;
    }
    db->pagbno = db->blkptr;
    return true;
}

datum getnext(DBM *db) {
    for (;;) {
        db->keyptr++;
        datum key = getnkey(db->pagbuf, db->keyptr);
        if (key.dptr != nullptr) return key;
        db->keyptr = 0;
        db->blkptr++;
        if (!load_iter_page(db)) return nullitem;
    }
}

}  // namespace

extern "C" {

long pagedb_hash(const char *str, int len) {
    uint32_t n = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(str);
    for (int i = 0; i < len; i++) n = p[i] + 65587u * n;
    return (long)n;
}

DBM *pagedb_open(const char *name, int flags, int mode) {
    if (name == nullptr || *name == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    size_t len = strlen(name);
    char *names = static_cast<char *>(malloc(2 * (len + 5)));
    if (names == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    char *dirname = names, *pagname = names + len + 5;
    strcpy(dirname, name);
    strcat(dirname, ".dir");
    strcpy(pagname, name);
    strcat(pagname, ".pag");
    DBM *db = pagedb_prep(dirname, pagname, flags, mode);
    free(names);
    return db;
}

DBM *pagedb_prep(const char *dirname, const char *pagname, int flags, int mode) {
    DBM *db = static_cast<DBM *>(malloc(sizeof(DBM)));
    if (db == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    db->caches = new_caches(PAGEDB_PAGECACHE);
    if (db->caches == nullptr) {
        free(db);
        return nullptr;
    }
    db->pagf = db->dirf = -1;
    db->flags = 0;
    db->hmask = 0;
    db->blkptr = 0;
    db->keyptr = 0;
    db->blkno = 0;
    db->curbit = 0;
    if ((flags & O_ACCMODE) == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
    if ((flags & O_ACCMODE) == O_RDONLY) db->flags |= PAGEDB_RDONLY;
    struct stat st;
    if ((db->pagf = open(pagname, flags, mode)) >= 0 && fd_set_cloexec(db->pagf) == 0 &&
        lock_pages(db->pagf, (db->flags & PAGEDB_RDONLY) != 0) == 0 &&
        (db->dirf = open(dirname, flags, mode)) >= 0 && fd_set_cloexec(db->dirf) == 0 && fstat(db->dirf, &st) == 0) {
        db->dirbno = st.st_size == 0 ? 0 : -1;
        db->pagbno = -1;
        db->maxbno = (int64_t)st.st_size * BYTESIZ;
        memset(db->pagbuf, 0, PBLKSIZ);
        memset(db->dirbuf, 0, DBLKSIZ);
        return db;
    }
    int saved = errno;
    if (db->dirf >= 0) close(db->dirf);
    if (db->pagf >= 0) close(db->pagf);
    delete db->caches;
    free(db);
    errno = saved;
    return nullptr;
}

void pagedb_close(DBM *db) {
    if (db == nullptr) {
        errno = EINVAL;
        return;
    }
    close(db->dirf);
    close(db->pagf);
    delete db->caches;
    free(db);
}

int pagedb_set_cache(DBM *db, long pages) {
    if (db == nullptr || pages < 0) {
        errno = EINVAL;
        return -1;
    }
    pagedb_caches *fresh = new_caches(pages);
    if (fresh == nullptr) return -1;
    delete db->caches;
    db->caches = fresh;
    return 0;
}

datum pagedb_fetch(DBM *db, datum key) {
    if (bad_key(db, key)) {
        errno = EINVAL;
        return nullitem;
    }
    const char *pag = page_to_read(db, pagedb_hash(key.dptr, key.dsize));
    if (pag == nullptr) return ioerr(db);
    return getpair(pag, key);
}

int pagedb_store(DBM *db, datum key, datum val, int mode) {
    if (refuses_change(db, key)) return -1;
    // Each size alone, then their sum in 64 bits: neither may wrap.
    if (val.dsize < 0 || (val.dptr == nullptr && val.dsize > 0) ||
        (int64_t)key.dsize + (int64_t)val.dsize > PAGEDB_PAIRMAX) {
        errno = EINVAL;
        return -1;
    }
    long hash = pagedb_hash(key.dptr, key.dsize);
    if (!getpage(db, hash)) {
        ioerr(db);
        return -1;
    }
    if (mode == PAGEDB_REPLACE) {
        (void)delpair(db->pagbuf, key);
    } else if (duppair(db->pagbuf, key)) {
        return 1;
    }
    int need = key.dsize + val.dsize;
    if (!fitpair(db->pagbuf, need) && !makroom(db, hash, need)) {
        ioerr(db);
        return -1;
    }
    putpair(db->pagbuf, key, val);
    if (!write_page(db, db->pagbno, db->pagbuf)) {
        ioerr(db);
        return -1;
    }
    return 0;
}

int pagedb_delete(DBM *db, datum key) {
    if (refuses_change(db, key)) return -1;
    if (!getpage(db, pagedb_hash(key.dptr, key.dsize))) {
        ioerr(db);
        return -1;
    }
    if (!delpair(db->pagbuf, key)) return -1;
    if (!write_page(db, db->pagbno, db->pagbuf)) {
        ioerr(db);
        return -1;
    }
    return 0;
}

datum pagedb_firstkey(DBM *db) {
    if (db == nullptr) {
        errno = EINVAL;
        return nullitem;
    }
    // Page 0 may lie beyond the end of the file: an empty database.
    if (read_page(db, 0, db->pagbuf) < 0) {
        db->pagbno = -1;
        return ioerr(db);
    }
    db->pagbno = 0;
    db->blkptr = 0;
    db->keyptr = 0;
    return getnext(db);
}

datum pagedb_nextkey(DBM *db) {
    if (db == nullptr) {
        errno = EINVAL;
        return nullitem;
    }
    return getnext(db);
}

}  // extern "C"
