/* IO objects and their open-file records.
 *
 * An IO object (T_FILE, KFile) points to a kx_io_t, which owns the
 * descriptor: the IO layer closes it when the object is closed or
 * collected.  Modules may build a kx_io_t themselves (kestrin_xmalloc) and
 * hand it to an object.  Reads are buffered in rbuf, writes in wbuf.  Calls
 * that wait for a descriptor let other threads run.
 *
 * Every call here needs the interpreter lock, except the descriptor helpers
 * tagged "lock: any".  System-call failures raise the errno exception
 * (Errno::E*) with the path, if any, as its label.  The generic writers
 * call the receiver's write, so they run script code.  Records and FILE
 * streams belong to the IO object: never free or fclose them yourself.
 */
#ifndef KESTRIN_IO_H
#define KESTRIN_IO_H

#include <stdio.h>
#include "kestrin/value.h"
#include "kestrin/encoding.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

typedef struct kx_io_buffer_t {
    char *ptr;
    int off;
    int len;
    int capa;
} kx_io_buffer_t;

typedef struct kx_io_enc_t {
    kx_encoding *enc;   /* of the Strings read; the file's when nothing is converted */
    kx_encoding *enc2;  /* the file's encoding when it is converted into enc, else NULL */
    int ecflags;
    VALUE ecopts;
} kx_io_enc_t;

typedef struct kx_io_t {
    int fd;
    FILE *stdio_file;
    int mode;                 /* KX_IO_* */
    int pid;                  /* child of a pipe, or 0 */
    int lineno;
    VALUE pathv;              /* the path, or nil */
    void (*finalize)(struct kx_io_t *, int);
    kx_io_buffer_t wbuf, rbuf, cbuf;
    VALUE tied_io_for_writing;
    kx_io_enc_t encs;
    void *readconv;
    void *writeconv;
    VALUE writeconv_asciicompat;
    int writeconv_pre_ecflags;
    VALUE writeconv_pre_ecopts;
    int writeconv_initialized;
    VALUE write_lock;
} kx_io_t;

typedef struct KFile {
    KBasic basic;
    kx_io_t *fptr;
} KFile;
#define KFILE(obj) ((KFile *)(obj))

/* Mode bits.  0x100 is left to modules (the socket's reverse-lookup bit). */
#define KX_IO_READABLE 0x00000001
#define KX_IO_WRITABLE 0x00000002
#define KX_IO_READWRITE (KX_IO_READABLE | KX_IO_WRITABLE)
#define KX_IO_BINMODE 0x00000004
#define KX_IO_SYNC 0x00000008
#define KX_IO_TTY 0x00000010
#define KX_IO_DUPLEX 0x00000020
#define KX_IO_APPEND 0x00000040
#define KX_IO_CREATE 0x00000080
#define KX_IO_TRUNC 0x00000800
#define KX_IO_TEXTMODE 0x00001000
#define KX_IO_SETENC_BY_BOM 0x00100000

/* The open record of an IO object [raises: TypeError; IOError "uninitialized stream"; gc: none; lock: held]. */
kx_io_t *kx_io_get_fptr(VALUE io);
#define GetOpenFile(obj, fp) ((fp) = kx_io_get_fptr(obj))
#define MakeOpenFile(obj, fp) ((fp) = kx_io_make_open_file(obj))
/* The open record of an IO object a method may change: taint-checked, then
 * not closed.  [raises: TypeError; SecurityError at level 4, RuntimeError
 * when frozen; IOError "uninitialized stream", "closed stream"; gc: none; lock: held] */
kx_io_t *kx_io_open_record(VALUE io);
/* A fresh record for obj, closing and replacing any old one.
 * [raises: NoMemoryError, the errno exception of closing the old one; gc: may run; lock: held] */
kx_io_t *kx_io_make_open_file(VALUE obj);
/* State checks.  Block tag: [raises: as named; gc: none; lock: held] */
void kx_io_check_closed(kx_io_t *fptr);    /* IOError "closed stream" */
void kx_io_check_readable(kx_io_t *fptr);  /* IOError "not opened for reading", "closed stream" */
void kx_io_check_writable(kx_io_t *fptr);  /* IOError "not opened for writing", "closed stream" */
void kx_io_taint_check(VALUE io);          /* SecurityError at level 4, RuntimeError when frozen */
int kx_io_read_pending(kx_io_t *fptr);     /* bytes already in rbuf [raises: none; gc: none; lock: held] */
void kx_io_set_nonblock(kx_io_t *fptr);    /* [raises: the errno exception; gc: none; lock: held] */
/* Closes the descriptor (and a tied writer), flushing first; nil.  Block
 * tag (close, finalize, flush): [raises: the errno exception; gc: may run; lock: held] */
VALUE kx_io_close(VALUE io);
/* Mode bits.  Block tag: [raises: TypeError, IOError "uninitialized stream"
 * (the VALUE forms); gc: none; lock: held] */
VALUE kx_io_ascii8bit_binmode(VALUE io);
void kx_io_synchronized(kx_io_t *fptr);
/* Writers through out.write.  Block tag: [raises: any; gc: may run; lock:
 * held; runs: out.write, #to_s of the values (puts: #to_ary too)] */
VALUE kx_io_write(VALUE io, VALUE str);
VALUE kx_io_puts(int argc, const VALUE *argv, VALUE out);
VALUE kx_io_print(int argc, const VALUE *argv, VALUE out);
/* Generic writers: each writes through out.write, so any object with a write
 * method may bind them.  printf formats as Kernel#format; addstr returns out;
 * putc writes the first character of a String or the byte of an Integer. */
VALUE kx_io_printf(int argc, const VALUE *argv, VALUE out);
VALUE kx_io_addstr(VALUE out, VALUE str);
/* Readers; the wait for input lets other threads run.  Block tag: [raises:
 * IOError, the errno exception, TypeError; gc: may run; lock: held] */
VALUE kx_io_gets(VALUE io);                /* the next line by $/, or nil at the end */
/* An IO (a File when path names one) over fd, which it now owns.
 * [raises: NoMemoryError; gc: may run; lock: held] */
size_t kx_io_memsize(const kx_io_t *fptr); /* [raises: none; gc: none; lock: held] */
/* After EAGAIN or EINTR: waits for fd and returns nonzero to retry the
 * call; 0 for any other errno.  [raises: none; gc: none; lock: held] */
int kx_io_wait_readable(int fd);
int kx_io_wait_writable(int fd);
/* The buffer size for one read(2) or recv(2) of at most len bytes from fd:
 * what fd holds now (FIONREAD: the bytes a pipe, socket or terminal holds,
 * the next datagram, the rest of a regular file), at most len; a chunk of
 * at most KX_IO_READ_CHUNK bytes when fd does not say or holds nothing (an
 * end of file, a device, a pseudo-file).  Asked after fd is readable, so
 * that a large len reserves no more than the call can return.
 * [raises: none; gc: none; lock: any] */
#define KX_IO_READ_CHUNK 65536
long kx_io_read_size(int fd, long len);
/* Mode texts and open(2) flags to KX_IO_* bits.  [raises: ArgumentError
 * "invalid access mode X" (modestr); gc: none; lock: held] */
int kx_io_modestr_fmode(const char *modestr);
int kx_io_oflags_fmode(int oflags);
/* sep as the line readers of text in enc look for it: ASCII written in
 * enc's own form ("\n" is "\n\0" for UTF-16LE text), other text converted
 * to enc (kx_str_conv_enc); nil, and every separator of ASCII-8BIT text,
 * stay as they are.  [raises: as kx_str_conv_enc; gc: may run; lock: held] */
VALUE kx_io_separator_in(VALUE sep, kx_encoding *enc);
/* $_, the last line gets read.  [raises: none; gc: none; lock: held] */
void kx_lastline_set(VALUE line);
/* Reads the :external_encoding, :internal_encoding and :encoding ("EXT" or
 * "EXT:INT") options of opt into *enc_p and *enc2_p in the kx_io_enc_t
 * sense; fmode_p is reserved.  Returns 1 when opt named an encoding, else 0
 * (nothing written).  [raises: ArgumentError "unknown encoding name - X";
 * gc: may run; lock: held] */
int kx_io_extract_encoding_option(VALUE opt, kx_encoding **enc_p, kx_encoding **enc2_p, int *fmode_p);
/* Opens a File.  Block tag: [raises: ArgumentError, the errno exception,
 * TypeError, any (fname's to_str); gc: may run; lock: held] */
VALUE kx_file_open_str(VALUE fname, const char *modestr);
/* A stdio stream over the record's descriptor, made on first use and
 * closed with it.  [raises: IOError "closed stream", the errno exception; gc: none; lock: held] */
FILE *kx_io_stdio_file(kx_io_t *fptr);

/* Descriptors: close-on-exec, and the highest one opened so far.  These
 * are plain system calls: -1 with errno on failure.  Block tag:
 * [raises: none; gc: none; lock: any] */
void kx_update_max_fd(int fd);
void kx_fd_fix_cloexec(int fd);
void kx_maygvl_fd_fix_cloexec(int fd);
int kx_cloexec_open(const char *pathname, int flags, unsigned int mode);
int kx_cloexec_dup(int oldfd);

/* The extension of the last name in the path [name, name + *len): its dot,
 * with *len set to its length (1 for a trailing dot), or NULL with *len 0.
 * Trailing slashes are not part of the name; nor are its leading dots.
 * [raises: none; gc: none; lock: any] */
const char *kestrin_enc_find_extname(const char *name, long *len, kx_encoding *enc);

/* The record separators; read them with the lock held. */
extern VALUE kx_rs, kx_default_rs;

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
