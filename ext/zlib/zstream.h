// The stream record every compression object of the zlib module owns, and
// the buffer, input and run operations over it.
#ifndef KESTRIN_EXT_ZLIB_ZSTREAM_H
#define KESTRIN_EXT_ZLIB_ZSTREAM_H

#include <zlib.h>

#include <climits>

#include "kestrin.h"

namespace zlibext {

enum : unsigned long {
    ZS_READY = 0x1,
    ZS_IN_STREAM = 0x2,
    ZS_FINISHED = 0x4,
    ZS_CLOSING = 0x8,
    ZS_GZFILE = 0x10,
};

struct zstream_funcs {
    int (*reset)(z_streamp);
    int (*end)(z_streamp);
    int (*run)(z_streamp, int);
};

extern const zstream_funcs deflate_funcs;
extern const zstream_funcs inflate_funcs;

struct zstream {
    unsigned long flags;
    VALUE buf;         // hidden output String, or nil
    long buf_filled;   // bytes of buf holding output, from buf_head on
    long buf_head;     // bytes at buf's start already taken; see zstream_settle_buffer
    VALUE input;       // hidden String of bytes not yet consumed, or nil
    z_stream stream;
    const zstream_funcs *func;
    // Runs before the bytes taken from the buffer's head are dropped (by
    // settling or a reset), or null: the gzip reader counts the bytes it
    // handed out into its CRC then, many pieces in one call.
    void (*drop_taken)(zstream *);
};

// Module state set by Init_zlib.
extern VALUE cZError, cStreamEnd, cNeedDict, cDataError, cStreamError, cMemError, cBufError, cVersionError;
extern VALUE cZStream, cDeflate, cInflate;
extern ID id_dictionaries;

void zstream_init(zstream *z, const zstream_funcs *func);
VALUE zstream_new(VALUE klass, const zstream_funcs *func);
zstream *get_zstream(VALUE obj);   // raises Zlib::Error "stream is not ready"
zstream *unwrap_zstream(VALUE obj);  // a data-object check only

[[noreturn]] void raise_zlib_error(int status, const char *message);

void zstream_run(zstream *z, const char *bytes, size_t len, int flush);
// As zstream_run over src's bytes; with no input pending they are read in
// place, not copied first.
void zstream_run_string(zstream *z, VALUE src, int flush);
void zstream_expand_buffer(zstream *z);
void zstream_expand_buffer_into(zstream *z, unsigned long size);
void zstream_append_buffer(zstream *z, const char *bytes, long len);
VALUE zstream_detach_buffer(zstream *z);
// The first n buffered bytes as a String; one shorter than the buffer is
// made in enc (bytes when null).  The rest stays where it is, so taking
// short pieces of a large buffer costs the pieces only.
VALUE zstream_shift_buffer(zstream *z, long n, kx_encoding *enc = nullptr);
// Moves the buffered bytes back to buf's start; every other buffer operation
// does so first.
void zstream_settle_buffer(zstream *z);
// The first buffered byte.
inline const char *zstream_buffered(const zstream *z) { return KSTRING_PTR(z->buf) + z->buf_head; }
void zstream_buffer_ungets(zstream *z, const char *bytes, long n);
void zstream_append_input(zstream *z, const char *bytes, long len);
void zstream_discard_input(zstream *z, long n);
void zstream_passthrough_input(zstream *z);
VALUE zstream_detach_input(zstream *z);
void zstream_reset(zstream *z);
// Ends the library stream of a record being freed, reporting on standard
// error a state the library found broken; nothing when it was not ready.
void zstream_end_in_finalizer(zstream *z);
// The finalizer's report line: "zlib(finalizer): TEXT".
void zstream_finalizer_note(const char *text);
VALUE zstream_end(zstream *z);
bool zstream_sync(zstream *z, const char *bytes, long len);

// The stream object a record belongs to (nil for a one-shot stack record).
inline VALUE zstream_object(const zstream *z) {
    return z->stream.opaque ? reinterpret_cast<VALUE>(z->stream.opaque) : Qnil;
}

// An integer parameter for the library: nil gives the default, anything
// but an immediate integer of int range is refused.
inline int int_param(VALUE v, int dflt) {
    if (NIL_P(v)) return dflt;
    kx_check_type(v, T_FIXNUM);
    long n = FIX2LONG(v);
    if (n < INT_MIN || n > INT_MAX) kx_raise(kx_eRangeError, "integer %ld too big for the library", n);
    return (int)n;
}

void init_zstream_methods(VALUE mZlib);

}  // namespace zlibext

#endif
