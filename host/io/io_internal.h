// The IO layer's shared pieces: the buffered descriptor core (io.cc) used by
// the IO methods (io_methods.cc), the writers (io_output.cc) and File
// (file.cc).
#ifndef KESTRIN_HOST_IO_IO_INTERNAL_H
#define KESTRIN_HOST_IO_IO_INTERNAL_H

#include "internal.h"

namespace kx KX_HIDDEN {

constexpr int kIoBufSize = 8192;

// An IO object over fd, owning it.  [gc: may run]
VALUE io_new(VALUE klass, int fd, int fmode, VALUE path);
// IO#initialize over a descriptor; mode nil takes the descriptor's own.
VALUE io_initialize_fd(VALUE io, VALUE fd, VALUE mode);
// The open record of io [raises: TypeError; IOError "uninitialized stream",
// "closed stream"].
kx_io_t *io_open_fptr(VALUE io);
// The descriptor writes go to (the tied IO's, when there is one).
int io_write_fd(kx_io_t *fptr);
// open(2) flags for an fmode.
int io_fmode_oflags(int fmode);
// fmode from a mode argument: a mode String, open(2) flags, or nil (dflt).
int io_mode_arg(VALUE mode, int dflt);

// Reading.  io_fill returns the bytes now in rbuf, 0 at the end of file
// [raises: errno exceptions].
long io_fill(kx_io_t *fptr);
// Moves up to len buffered bytes to the end of str; returns the count.
long io_take(kx_io_t *fptr, VALUE str, long len);
// read(2) waiting for data while letting other threads run; -1 with errno.
ssize_t io_sysread(kx_io_t *fptr, void *buf, size_t len);
// The next line by sep (nil: the rest; "": a paragraph) of at most limit
// bytes (negative: no limit); nil at the end.  Counts lineno.
VALUE io_getline(kx_io_t *fptr, VALUE sep, long limit);
// A new String of read bytes, in the IO's external encoding.
VALUE io_read_str(kx_io_t *fptr, long capa);
void io_tag_read_enc(kx_io_t *fptr, VALUE str);

// Writing.  io_write buffers (flushing when full or synchronized);
// io_flush_wbuf empties wbuf onto the descriptor [raises: errno exceptions].
void io_write(kx_io_t *fptr, VALUE str);
void io_flush_wbuf(kx_io_t *fptr);
// write(2) of all bytes, waiting while the descriptor is full; -1 with errno.
ssize_t io_syswrite(kx_io_t *fptr, const char *ptr, long len, bool all);
// Before reading: flush pending writes.  Before writing: give back unread
// buffered bytes of a seekable file.
void io_prepare_read(kx_io_t *fptr);
void io_prepare_write(kx_io_t *fptr);

// Closing: flushes and closes the descriptor (never 0, 1 or 2); keeps the
// record.  [raises: errno exceptions unless noraise]
void io_close_fptr(kx_io_t *fptr, bool noraise);

// After closing the IO of a command (popen.cc): waits for it, setting $?.
void io_reap_child(kx_io_t *fptr);

// Part initialisers, called by init_io.
// Encodings (encoding.cc): set from a mode string's ":EXT:INT" part or
// from IO#set_encoding; what is read converted from the file's encoding
// (encs.enc2, when set) into encs.enc; what is written converted into the
// file's encoding.  [raises: ArgumentError for unknown names, the
// conversion errors; gc: may run]
void io_set_encodings(kx_io_t *fptr, kx_encoding *ext, kx_encoding *intern);
void io_set_mode_encodings(kx_io_t *fptr, const char *modestr);
long io_fill_converted(kx_io_t *fptr);
VALUE io_str_for_write(kx_io_t *fptr, VALUE str);
void io_release_converters(kx_io_t *fptr);
void init_io_encoding();

void init_io_methods();
void init_io_output();
void init_file();

}  // namespace kx

#endif
