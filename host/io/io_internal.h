// The IO layer's shared pieces: the buffered descriptor core (io.cc) used by
// the IO methods (io_methods.cc), the writers (io_output.cc) and File
// (file.cc).
#ifndef KESTRIN_HOST_IO_IO_INTERNAL_H
#define KESTRIN_HOST_IO_IO_INTERNAL_H

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "internal.h"

namespace kx KX_HIDDEN {

constexpr int kIoBufSize = 8192;

// An IO object over fd, owning it.  [gc: may run]
VALUE io_new(VALUE klass, int fd, int fmode, VALUE path);
// IO#initialize over a descriptor; mode nil takes the descriptor's own (or
// opts' mode:); opts may also hold autoclose: and the encoding options.
VALUE io_initialize_fd(VALUE io, VALUE fd, VALUE mode, VALUE opts);
// A mode bit of the host's own: the descriptor outlives the IO (autoclose
// off), so closing or collecting the IO leaves it open.
constexpr int kIoNoAutoclose = 0x00400000;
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
// Puts n bytes back in front of the read buffer [raises: IOError
// "ungetbyte failed" past INT_MAX buffered bytes].
void io_unread(kx_io_t *fptr, const char *ptr, long n);
// read(2) waiting for data while letting other threads run; -1 with errno.
ssize_t io_sysread(kx_io_t *fptr, void *buf, size_t len);
// The next line by sep (nil: the rest; "": a paragraph) of at most limit
// bytes (negative: no limit); nil at the end.  Counts lineno.
VALUE io_getline(kx_io_t *fptr, VALUE sep, long limit);
// The separator and limit of gets-style arguments: (), (sep), (limit),
// (sep, limit); $/ and -1 (no limit) where left out.
void io_line_args(int argc, const VALUE *argv, VALUE *sep, long *limit);
// A loop over lines with limit 0 would take empty lines forever
// [raises: ArgumentError "invalid limit: 0 for <method>"].
void io_check_loop_limit(long limit, const char *method);
// Every line left, as io_getline reads them, pushed onto the Array lines.
void io_getlines(kx_io_t *fptr, VALUE sep, long limit, VALUE lines);
// The encoding of read text: the IO's own, else binary in binmode, else
// the default external.
kx_encoding *io_read_encoding(kx_io_t *f);
// A new String of read bytes, in the IO's external encoding.
VALUE io_read_str(kx_io_t *fptr, long capa);
void io_tag_read_enc(kx_io_t *fptr, VALUE str);

// Writing.  io_write buffers (flushing when full or synchronized);
// io_flush_wbuf empties wbuf onto the descriptor [raises: errno exceptions].
void io_write(kx_io_t *fptr, VALUE str);
void io_flush_wbuf(kx_io_t *fptr);
// One write(2) of up to len bytes, waiting while the descriptor is full;
// -1 with errno.  Bytes written are always reported: an interrupt arriving
// meanwhile is taken at the next check, never raised over the count.
ssize_t io_syswrite(kx_io_t *fptr, const char *ptr, long len);
// Before reading: flush pending writes.  Before writing: give back unread
// buffered bytes of a seekable file.
void io_prepare_read(kx_io_t *fptr);
void io_prepare_write(kx_io_t *fptr);

// Closing: flushes and closes the descriptor (never 0, 1 or 2); keeps the
// record.  [raises: errno exceptions unless noraise]
void io_close_fptr(kx_io_t *fptr, bool noraise);
// Writes wbuf without releasing the lock or raising: the path of
// finalization, which runs inside the collector, and of the exit flush.
// Gives up, dropping the rest, when the descriptor fails or takes nothing
// for kQuietFlushPatienceMs.
void io_flush_quietly(kx_io_t *fptr);
constexpr int kQuietFlushPatienceMs = 10000;

// The records of live IO objects (registry.cc), so that the exit flush
// reaches every buffered output, in the order the records were made.
void io_register(kx_io_t *fptr);
void io_unregister(kx_io_t *fptr);

// After closing the IO of a command (popen.cc): waits for it, setting $?.
void io_reap_child(kx_io_t *fptr);
// The same for a pipe IO collected unclosed: its end is closed by then, so
// the command sees end of file and ends; a thread of its own waits for it,
// off the collector's path.
void io_detach_child(kx_io_t *fptr);

// Part initialisers, called by init_io.
// Encodings (encodings.cc): set from a mode string's ":EXT:INT" part or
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

// A path argument: a String, or an object answering to_path [raises:
// TypeError, ArgumentError for a NUL byte].
VALUE io_path_arg(VALUE obj);
// Closes io unless already closed; nil (an ensure step).
VALUE io_close_if_open(VALUE io);
// The errno exception of an operation on two paths, labelled "(from, to)".
[[noreturn]] void io_fail_paths(VALUE from, VALUE to);
// stat(2) (lstat(2) unless follow) of a path argument, fstat(2) of an IO;
// false with errno on failure.
bool io_stat(VALUE file_or_path, struct stat *st, bool follow);
// The home directory of user ("" for $HOME) [raises: ArgumentError], and
// the working directory [raises: errno exceptions].
std::string io_home_of(std::string_view user);
std::string io_cwd();
// A File::Stat of st.  [gc: may run]
VALUE io_stat_new(const struct stat &st);
// A Time of ts [raises: NotImplementedError while Time is not defined].
VALUE io_time_of(const struct timespec &ts);

// File.fnmatch flags (glob.cc).
constexpr int kFnmNoEscape = 0x01, kFnmPathname = 0x02, kFnmDotMatch = 0x04, kFnmCaseFold = 0x08,
              kFnmExtGlob = 0x10;

void init_io_methods();
void init_io_output();
void init_file();
void init_file_stat();
void init_file_ops();
void init_dir();
void init_glob();
void init_io_select();
void init_io_fd_methods();
void init_io_whole_files();

}  // namespace kx

#endif
